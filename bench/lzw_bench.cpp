// The codecs' speed beside the JDK's TIFF plugin, one core, in MB/s of
// decoded (image) bytes, MB = 1e6 bytes.  Two images: a 4096 x 4096
// photograph-like RGB image (smooth gradients plus noise, 48 MiB) and an A4
// grey document page at 600 dpi (4960 x 7016, white paper, text-like runs).
// Rows:
//   decode  LZW photo in 64-row strips and in 256 x 256 tiles, LZW with
//           horizontal prediction; the JDK decodes the very same files;
//   encode  LZW photo with and without prediction, LZW document, PackBits
//           photo, uncompressed photo; the JDK encodes the same samples
//           (TiffPeer time encode-samples); the uncompressed row also stands
//           beside a plain write(2) of the same bytes to a file;
//   rows    TIFFReadScanline over the LZW files, beside the strip read.
// After the benchmarks the peer's timing mode runs and the ratios are
// printed in one table.
//
//   lzw_bench [benchmark flags]   QUARVEL_TIFFPEER_CLASSPATH=<jar> to find the peer
//   QUARVEL_BENCH_PEER_SECONDS=<s> sets the peer's timing (default 5)
//   QUARVEL_BENCH_NO_PEER=1 leaves the peer out
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quarvel.h"
#include "peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32 kRowsPerStrip = 64;

// ---- An in-memory file --------------------------------------------------

struct Mem {
    Bytes bytes;
    uint32 pos = 0;
};

int32 memRead(thandle_t h, void* buf, int32 n)
{
    Mem* m = static_cast<Mem*>(h);
    if (n <= 0 || m->pos >= m->bytes.size())
        return 0;
    uint32 take = std::min<uint32>(uint32(n), uint32(m->bytes.size()) - m->pos);
    memcpy(buf, m->bytes.data() + m->pos, take);
    m->pos += take;
    return int32(take);
}
int32 memWrite(thandle_t h, void* buf, int32 n)
{
    Mem* m = static_cast<Mem*>(h);
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    if (m->pos == m->bytes.size()) {
        m->bytes.insert(m->bytes.end(), p, p + n);
        m->pos += uint32(n);
        return n;
    }
    if (m->pos + size_t(n) > m->bytes.size())
        m->bytes.resize(m->pos + size_t(n));
    memcpy(m->bytes.data() + m->pos, buf, size_t(n));
    m->pos += uint32(n);
    return n;
}
uint32 memSeek(thandle_t h, uint32 off, int whence)
{
    Mem* m = static_cast<Mem*>(h);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : int64_t(m->bytes.size());
    m->pos = uint32(base + (whence == SEEK_SET ? int64_t(off) : int64_t(int32_t(off))));
    return m->pos;
}
int memClose(thandle_t) { return 0; }
uint32 memSize(thandle_t h) { return uint32(static_cast<Mem*>(h)->bytes.size()); }
int memMap(thandle_t h, void** base, uint32* size)
{
    Mem* m = static_cast<Mem*>(h);
    *base = m->bytes.data();
    *size = uint32(m->bytes.size());
    return 1;
}
void memUnmap(thandle_t, void*, uint32) {}

TIFF* memOpen(Mem& m, const char* mode)
{
    m.pos = 0;
    return TIFFClientOpen("bench.tif", mode, &m, memRead, memWrite, memSeek, memClose, memSize,
                          memMap, memUnmap);
}

// ---- Images ---------------------------------------------------------------

struct Image {
    uint32 width = 0, height = 0;
    uint16 spp = 1;
    Bytes samples;
};

uint32_t g_seed = 12345;
uint32_t rnd() { return g_seed = g_seed * 1664525u + 1013904223u; }

// Slow colour gradients and shading with a few grey levels of sensor-like
// noise.
Image photo(uint32 size)
{
    Image im{size, size, 3, {}};
    im.samples.resize(size_t(im.width) * im.height * 3);
    uint8_t* p = im.samples.data();
    for (uint32 y = 0; y < im.height; y++)
        for (uint32 x = 0; x < im.width; x++) {
            const double fx = double(x) / size, fy = double(y) / size;
            const double shade = 0.6 + 0.4 * std::sin(6.0 * fx + 2.0 * fy) * std::cos(3.0 * fy);
            const double base[3] = {200.0 * fx * shade + 30.0, 180.0 * (1.0 - fy) * shade + 40.0,
                                    120.0 + 90.0 * std::sin(4.0 * fx * fy + 1.0) * shade};
            for (double b : base) {
                int v = int(b) + int(rnd() >> 29) - 4;
                *p++ = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return im;
}

// A page of text: lines of words made of short black strokes on white, with
// margins and gaps between the lines.
Image document(uint32 width, uint32 height)
{
    Image im{width, height, 1, {}};
    im.samples.assign(size_t(im.width) * im.height, 255);
    for (uint32 line = 300; line + 40 < im.height - 300; line += 60) {
        // One line of text: words of glyphs, each glyph a few vertical
        // strokes and a bar, repeated over the 40 rows of the line.
        uint32 x = 400;
        std::vector<std::pair<uint32, uint32>> strokes;
        while (x < im.width - 400) {
            const uint32 word = 3 + rnd() % 8;
            for (uint32 g = 0; g < word && x < im.width - 400; g++) {
                const uint32 w = 14 + rnd() % 10;
                strokes.push_back({x + 2, 3 + rnd() % 3});
                strokes.push_back({x + w - 6, 3 + rnd() % 3});
                x += w;
            }
            x += 20 + rnd() % 10;
        }
        for (uint32 r = 0; r < 40; r++) {
            uint8_t* row = &im.samples[size_t(line + r) * im.width];
            for (auto [sx, sw] : strokes)
                memset(row + sx, 0, sw);
            if (r == 18 || r == 19)
                for (size_t i = 0; i + 1 < strokes.size(); i += 2)
                    memset(row + strokes[i].first, 0, strokes[i + 1].first - strokes[i].first);
        }
    }
    return im;
}

// ---- One row of the table ---------------------------------------------------

constexpr uint32 kTile = 256;

struct Subject {
    const char* name;
    const Image* image;
    uint16 compression;
    uint16 predictor;
    bool tiled;
    const char* peerCompression; // TiffPeer's name for the scheme
    Mem file;                    // written once by the library, for the decoders
    std::string path;            // the same on disk, for the peer
};

void setTags(TIFF* t, const Subject& s)
{
    const Image& im = *s.image;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, im.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION,
                 im.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    if (s.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
    } else
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    if (s.predictor != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
}

// Writes every strip or tile of the image.  The predictor works in place,
// so it gets a copy of each strip in scratch; without it the write leaves
// 8-bit samples as they are and takes the image's own rows, as a caller
// holding the image in memory would (the JDK encodes from its image, too).
// Tiles are always gathered into scratch.
bool writeData(TIFF* t, const Subject& s, Bytes& scratch)
{
    const Image& im = *s.image;
    const size_t row = size_t(im.width) * im.spp;
    bool ok = true;
    if (s.tiled) {
        const size_t trow = size_t(kTile) * im.spp;
        scratch.resize(trow * kTile);
        for (uint32 ty = 0, n = 0; ty < im.height; ty += kTile)
            for (uint32 tx = 0; tx < im.width; tx += kTile, n++) {
                std::fill(scratch.begin(), scratch.end(), 0);
                const uint32 w = std::min(kTile, im.width - tx),
                             h = std::min(kTile, im.height - ty);
                for (uint32 y = 0; y < h; y++)
                    memcpy(&scratch[y * trow], &im.samples[(ty + y) * row + size_t(tx) * im.spp],
                           size_t(w) * im.spp);
                ok = ok && TIFFWriteEncodedTile(t, n, scratch.data(), int32(scratch.size())) > 0;
            }
        return ok;
    }
    const bool inPlace = s.predictor != PREDICTOR_NONE;
    scratch.resize(inPlace ? row * kRowsPerStrip : 0);
    for (uint32 st = 0, y = 0; y < im.height; st++, y += kRowsPerStrip) {
        const uint32 rows = std::min(kRowsPerStrip, im.height - y);
        uint8_t* data = const_cast<uint8_t*>(&im.samples[y * row]);
        if (inPlace)
            data = static_cast<uint8_t*>(memcpy(scratch.data(), data, rows * row));
        ok = ok && TIFFWriteEncodedStrip(t, st, data, int32(rows * row)) > 0;
    }
    return ok;
}

// Encodes into m, whose storage is kept from one call to the next (as the
// peer's timing keeps its output stream).
bool writeImage(const Subject& s, Mem& m, Bytes& scratch)
{
    m.bytes.clear();
    TIFF* t = memOpen(m, "w");
    setTags(t, s);
    bool ok = writeData(t, s, scratch);
    TIFFClose(t);
    return ok;
}

// Decodes every strip or tile into out, laid out as the image.
bool readImage(const Subject& s, Bytes& out, Bytes& scratch)
{
    TIFF* t = memOpen(const_cast<Mem&>(s.file), "r");
    if (t == nullptr)
        return false;
    const Image& im = *s.image;
    const size_t row = size_t(im.width) * im.spp;
    bool ok = true;
    if (s.tiled) {
        const size_t trow = size_t(kTile) * im.spp;
        scratch.resize(trow * kTile);
        for (uint32 ty = 0, n = 0; ok && ty < im.height; ty += kTile)
            for (uint32 tx = 0; ok && tx < im.width; tx += kTile, n++) {
                ok = TIFFReadEncodedTile(t, n, scratch.data(), -1) == int32(scratch.size());
                const uint32 w = std::min(kTile, im.width - tx),
                             h = std::min(kTile, im.height - ty);
                for (uint32 y = 0; ok && y < h; y++)
                    memcpy(&out[(ty + y) * row + size_t(tx) * im.spp], &scratch[y * trow],
                           size_t(w) * im.spp);
            }
    } else {
        size_t at = 0;
        for (uint32 st = 0; st < TIFFNumberOfStrips(t) && ok; st++) {
            int32 n = TIFFReadEncodedStrip(t, st, out.data() + at, -1);
            ok = n > 0;
            at += size_t(n);
        }
        ok = ok && at == out.size();
    }
    TIFFClose(t);
    return ok;
}

bool readScanlines(const Subject& s, Bytes& out)
{
    TIFF* t = memOpen(const_cast<Mem&>(s.file), "r");
    if (t == nullptr)
        return false;
    const size_t row = size_t(s.image->width) * s.image->spp;
    bool ok = true;
    for (uint32 y = 0; ok && y < s.image->height; y++)
        ok = TIFFReadScanline(t, &out[y * row], y, 0) == 1;
    TIFFClose(t);
    return ok;
}

std::vector<Subject>& subjects()
{
    static std::vector<Subject> all;
    return all;
}

std::map<std::string, double> g_ours; // "function/subject" -> MB/s

void BM_Decode(benchmark::State& state)
{
    const Subject& s = subjects()[size_t(state.range(0))];
    state.SetLabel(s.name);
    Bytes out(s.image->samples.size()), scratch;
    for (auto _ : state) {
        if (!readImage(s, out, scratch)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != s.image->samples)
        state.SkipWithError("decoded image differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_Scanlines(benchmark::State& state)
{
    const Subject& s = subjects()[size_t(state.range(0))];
    state.SetLabel(s.name);
    Bytes out(s.image->samples.size());
    for (auto _ : state) {
        if (!readScanlines(s, out)) {
            state.SkipWithError("scanline read failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != s.image->samples)
        state.SkipWithError("decoded image differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_Encode(benchmark::State& state)
{
    const Subject& s = subjects()[size_t(state.range(0))];
    state.SetLabel(s.name);
    size_t encoded = 0;
    Mem m;
    Bytes scratch;
    for (auto _ : state) {
        if (!writeImage(s, m, scratch)) {
            state.SkipWithError("encode failed");
            break;
        }
        encoded = m.bytes.size();
        benchmark::DoNotOptimize(m.bytes.data());
    }
    state.counters["ratio"] = double(s.image->samples.size()) / double(encoded);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.image->samples.size()));
}

std::string g_dir; // scratch folder for the files on disk

// Writing the image to a file on disk, as a caller would.
void BM_EncodeToFile(benchmark::State& state)
{
    const Subject& s = subjects()[size_t(state.range(0))];
    state.SetLabel(s.name);
    const std::string path = g_dir + "/tofile.tif";
    Bytes scratch;
    for (auto _ : state) {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        bool ok = t != nullptr;
        if (ok) {
            setTags(t, s);
            ok = writeData(t, s, scratch);
            TIFFClose(t);
        }
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.image->samples.size()));
}

// The floor for writing uncompressed data: the same bytes, in the same
// strip-sized pieces, written with write(2) to a file in the same folder.
void BM_PlainWrite(benchmark::State& state)
{
    const Subject& s = subjects()[size_t(state.range(0))];
    state.SetLabel(s.name);
    const std::string path = g_dir + "/plain.raw";
    const Bytes& data = s.image->samples;
    const size_t piece = size_t(s.image->width) * s.image->spp * kRowsPerStrip;
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        size_t done = 0;
        while (fd >= 0 && done < data.size()) {
            ssize_t n = write(fd, data.data() + done, std::min(piece, data.size() - done));
            if (n <= 0)
                break;
            done += size_t(n);
        }
        if (fd >= 0)
            close(fd);
        if (done != data.size()) {
            state.SkipWithError("write failed");
            break;
        }
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

using benchpeer::peerJar;
using benchpeer::peerRate;

void save(const Bytes& bytes, const std::string& path)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

double ours(const char* function, const Subject& s)
{
    auto it = g_ours.find(std::string(function) + "/" + s.name);
    return it == g_ours.end() ? -1 : it->second;
}

void printRow(const char* op, const Subject& s, double mine, double theirs, const char* versus)
{
    if (mine < 0)
        return;
    printf("%-9s %-28s %12.1f %12.1f %8.2f  %s\n", op, s.name, mine, theirs,
           theirs > 0 ? mine / theirs : 0.0, versus);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);

    const std::string jar = peerJar();
    char tmpl[] = "/tmp/lzwbenchXXXXXX";
    g_dir = mkdtemp(tmpl) ? tmpl : "/tmp";

    static const Image ph = photo(4096);
    static const Image doc = document(4960, 7016);
    struct Op {
        const char* what; // which benchmarks run on the subject
        Subject subject;
    };
    std::vector<Op> ops = {
        {"decode encode rows",
         {"lzw photo", &ph, COMPRESSION_LZW, PREDICTOR_NONE, false, "lzw", {}, {}}},
        {"decode", {"lzw photo tiles", &ph, COMPRESSION_LZW, PREDICTOR_NONE, true, "lzw", {}, {}}},
        {"decode encode rows",
         {"lzw+predictor photo",
          &ph,
          COMPRESSION_LZW,
          PREDICTOR_HORIZONTAL,
          false,
          "lzw2",
          {},
          {}}},
        {"decode encode",
         {"lzw document", &doc, COMPRESSION_LZW, PREDICTOR_NONE, false, "lzw", {}, {}}},
        {"encode",
         {"packbits photo", &ph, COMPRESSION_PACKBITS, PREDICTOR_NONE, false, "packbits", {}, {}}},
        {"encode file",
         {"none photo", &ph, COMPRESSION_NONE, PREDICTOR_NONE, false, "none", {}, {}}},
    };
    Bytes scratch;
    for (size_t i = 0; i < ops.size(); i++) {
        Subject& s = ops[i].subject;
        writeImage(s, s.file, scratch);
        s.path = g_dir + "/" + std::to_string(i) + ".tif";
        save(s.file.bytes, s.path);
        subjects().push_back(std::move(s));
    }
    for (size_t i = 0; i < ops.size(); i++) {
        const std::string what = ops[i].what;
        std::vector<benchmark::internal::Benchmark*> marks;
        if (what.find("decode") != std::string::npos)
            marks.push_back(benchmark::RegisterBenchmark("BM_Decode", BM_Decode));
        if (what.find("rows") != std::string::npos)
            marks.push_back(benchmark::RegisterBenchmark("BM_Scanlines", BM_Scanlines));
        if (what.find("encode") != std::string::npos)
            marks.push_back(benchmark::RegisterBenchmark("BM_Encode", BM_Encode));
        if (what.find("file") != std::string::npos) {
            marks.push_back(benchmark::RegisterBenchmark("BM_EncodeToFile", BM_EncodeToFile));
            marks.push_back(benchmark::RegisterBenchmark("BM_PlainWrite", BM_PlainWrite));
        }
        for (auto* b : marks)
            b->Arg(int64_t(i))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
    }

    // Image bytes over the median time of the repetitions, as the peer
    // reports its median.
    benchpeer::MedianRecorder recorder(g_ours, [](const std::string& label) -> size_t {
        for (const Subject& s : subjects())
            if (label == s.name)
                return s.image->samples.size();
        return 0;
    });
    benchmark::RunSpecifiedBenchmarks(&recorder);

    const char* sec = getenv("QUARVEL_BENCH_PEER_SECONDS");
    const std::string seconds = sec ? sec : "5";
    if (jar.empty())
        printf(
            "\nInterop peer not found or left out (QUARVEL_TIFFPEER_CLASSPATH): no JDK figures.\n");
    printf("\nMB/s of image bytes (MB = 1e6); JDK = the JDK TIFF plugin through TiffPeer time:\n");
    printf("%-9s %-28s %12s %12s %8s\n", "", "", "quarvel", "other", "ratio");
    for (const Subject& s : subjects()) {
        const Image& im = *s.image;
        const std::string kind = im.spp == 3 ? "rgb8" : "gray8";
        const std::string layout =
            s.tiled ? "tiles:" + std::to_string(kTile) + "x" + std::to_string(kTile)
                    : "strips:" + std::to_string(kRowsPerStrip);
        auto jdk = [&](const std::string& args) { return jar.empty() ? -1 : peerRate(jar, args); };
        if (ours("BM_Decode", s) >= 0)
            printRow("decode", s, ours("BM_Decode", s),
                     jdk("time decode " + s.path + " " + seconds), "JDK");
        if (ours("BM_Encode", s) >= 0) {
            const std::string raw = g_dir + "/samples.raw";
            if (!jar.empty())
                save(im.samples, raw);
            printRow("encode", s, ours("BM_Encode", s),
                     jdk("time encode-samples " + kind + " " + std::to_string(im.width) + " " +
                         std::to_string(im.height) + " " + s.peerCompression + " " + layout + " " +
                         raw + " " + seconds),
                     "JDK");
            unlink(raw.c_str());
        }
        if (ours("BM_EncodeToFile", s) >= 0)
            printRow("to file", s, ours("BM_EncodeToFile", s), ours("BM_PlainWrite", s),
                     "plain write(2)");
        if (ours("BM_Scanlines", s) >= 0)
            printRow("rows", s, ours("BM_Scanlines", s), ours("BM_Decode", s), "strip read");
    }
    for (const Subject& s : subjects())
        unlink(s.path.c_str());
    rmdir(g_dir.c_str());
    benchmark::Shutdown();
    return 0;
}
