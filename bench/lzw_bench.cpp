// LZW decode and encode throughput, in MB/s of decoded (image) bytes, on
// images of at least 16 MiB: an 8-bit RGB photograph-like image (smooth
// gradients plus noise) with and without horizontal prediction, an 8-bit
// document page (white paper, black text-like runs), and the interop
// peer's own test pattern.  After the benchmarks the JDK's TIFF plugin
// decodes the same files, and encodes the peer pattern (the one image both
// sides can encode), through the peer's timing mode; the ratios are printed.
//
//   lzw_bench [benchmark flags]   QUARVEL_TIFFPEER_CLASSPATH=<jar> to find the peer
//   QUARVEL_BENCH_PEER_SECONDS=<s> sets the peer's timing (default 5)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quarvel.h"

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

// 2400 x 2400 RGB (17.3 MB): slow colour gradients and shading with a few
// grey levels of sensor-like noise.
Image photo()
{
    Image im{2400, 2400, 3, {}};
    im.samples.resize(size_t(im.width) * im.height * 3);
    uint8_t* p = im.samples.data();
    for (uint32 y = 0; y < im.height; y++)
        for (uint32 x = 0; x < im.width; x++) {
            const double fx = x / 2400.0, fy = y / 2400.0;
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

// 4800 x 3600 grey (17.3 MB): a page of text, lines of words made of short
// black strokes on white, with margins and gaps between the lines.
Image document()
{
    Image im{4800, 3600, 1, {}};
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

// Encodes into m, whose storage is kept from one call to the next (as the
// peer's timing keeps its output stream).
void writeImage(const Image& im, uint16 predictor, Mem& m)
{
    m.bytes.clear();
    TIFF* t = memOpen(m, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, im.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION,
                 im.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (predictor != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    const size_t row = size_t(im.width) * im.spp;
    Bytes scratch(row * kRowsPerStrip);
    for (uint32 s = 0, y = 0; y < im.height; s++, y += kRowsPerStrip) {
        const uint32 rows = std::min(kRowsPerStrip, im.height - y);
        // The predictor works in place: encode a copy.
        memcpy(scratch.data(), &im.samples[y * row], rows * row);
        TIFFWriteEncodedStrip(t, s, scratch.data(), int32(rows * row));
    }
    TIFFClose(t);
}

// Decodes every strip; returns false on any failure.
bool readImage(Mem& m, Bytes& out)
{
    TIFF* t = memOpen(m, "r");
    if (t == nullptr)
        return false;
    size_t at = 0;
    bool ok = true;
    for (uint32 s = 0; s < TIFFNumberOfStrips(t) && ok; s++) {
        int32 n = TIFFReadEncodedStrip(t, s, out.data() + at, -1);
        ok = n > 0;
        at += size_t(n);
    }
    TIFFClose(t);
    return ok && at == out.size();
}

struct Subject {
    const char* name;
    Image image;
    uint16 predictor;
    Mem file;
    std::string path;               // the file on disk, for the peer
    const char* peerKind = nullptr; // encoded by the peer too
    const char* peerCompression = nullptr;
};

std::vector<Subject>& subjects()
{
    static std::vector<Subject> all;
    return all;
}

std::map<std::string, double> g_ours; // benchmark name -> MB/s

void BM_Decode(benchmark::State& state)
{
    Subject& s = subjects()[size_t(state.range(0))];
    state.SetLabel(s.name);
    Bytes out(s.image.samples.size());
    for (auto _ : state) {
        if (!readImage(s.file, out)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != s.image.samples)
        state.SkipWithError("decoded image differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_Encode(benchmark::State& state)
{
    Subject& s = subjects()[size_t(state.range(0))];
    state.SetLabel(s.name);
    size_t encoded = 0;
    Mem m;
    for (auto _ : state) {
        writeImage(s.image, s.predictor, m);
        encoded = m.bytes.size();
        benchmark::DoNotOptimize(m.bytes.data());
    }
    state.counters["ratio"] = double(s.image.samples.size()) / double(encoded);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.image.samples.size()));
}

// Records the measured rates for the comparison with the peer.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Image bytes over the median time of the repetitions, as the peer
        // reports its median.
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "median")
                continue;
            for (const Subject& s : subjects())
                if (r.report_label == s.name)
                    g_ours[r.run_name.function_name + "/" + s.name] =
                        double(s.image.samples.size()) / (r.GetAdjustedRealTime() * 1e-3) / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string peerJar()
{
    if (const char* cp = getenv("QUARVEL_TIFFPEER_CLASSPATH"))
        return cp;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    std::string jar = dir + "/../tests/interop/tiffpeer.jar";
    return access(jar.c_str(), R_OK) == 0 ? jar : std::string();
}

// Runs the peer and returns the "MBps" figure it prints, or -1.
double peerRate(const std::string& jar, const std::string& args)
{
    std::string cmd = "java -cp '" + jar + "' TiffPeer " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    double rate = -1;
    char line[256];
    while (fgets(line, sizeof line, p))
        sscanf(line, "MBps %lf", &rate);
    pclose(p);
    return rate;
}

bool runPeer(const std::string& jar, const std::string& args)
{
    return system(("java -cp '" + jar + "' TiffPeer " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// The peer's test pattern as the peer itself writes it (uncompressed), so
// both sides encode the very same samples.
bool peerPattern(const std::string& jar, const std::string& dir, Image& im)
{
    const std::string tif = dir + "/pattern-none.tif", raw = dir + "/pattern.raw";
    if (!runPeer(jar, "write " + tif + " rgb8 2400 2400 none strips:64 II 1 " + raw))
        return false;
    FILE* f = fopen(raw.c_str(), "rb");
    if (!f)
        return false;
    Bytes all;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        all.insert(all.end(), buf, buf + n);
    fclose(f);
    auto nl = std::find(all.begin(), all.end(), '\n');
    im = Image{2400, 2400, 3, {}};
    const size_t bytes = size_t(2400) * 2400 * 3;
    if (nl == all.end() || size_t(all.end() - nl - 1) < bytes)
        return false;
    im.samples.assign(nl + 1, nl + 1 + long(bytes));
    return true;
}

void save(const Mem& m, const std::string& path)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(m.bytes.data(), 1, m.bytes.size(), f);
        fclose(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);

    const std::string jar = peerJar();
    char tmpl[] = "/tmp/lzwbenchXXXXXX";
    const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";

    Image ph = photo();
    subjects().push_back({"photo", ph, PREDICTOR_NONE, {}, {}});
    subjects().push_back({"photo+predictor", ph, PREDICTOR_HORIZONTAL, {}, {}});
    subjects().push_back({"document", document(), PREDICTOR_NONE, {}, {}});
    Image pattern;
    if (!jar.empty() && peerPattern(jar, dir, pattern)) {
        subjects().push_back({"peer-pattern", pattern, PREDICTOR_NONE, {}, {}, "rgb8", "lzw"});
        subjects().push_back(
            {"peer-pattern+predictor", pattern, PREDICTOR_HORIZONTAL, {}, {}, "rgb8", "lzw2"});
    }
    for (size_t i = 0; i < subjects().size(); i++) {
        Subject& s = subjects()[i];
        writeImage(s.image, s.predictor, s.file);
        s.path = dir + "/" + s.name + ".tif";
        save(s.file, s.path);
        for (auto* b : {benchmark::RegisterBenchmark("BM_Decode", BM_Decode),
                        benchmark::RegisterBenchmark("BM_Encode", BM_Encode)})
            b->Arg(int64_t(i))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
    }

    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    if (jar.empty()) {
        printf("\nInterop peer not found (set QUARVEL_TIFFPEER_CLASSPATH): no comparison.\n");
    } else {
        const char* sec = getenv("QUARVEL_BENCH_PEER_SECONDS");
        const std::string seconds = sec ? sec : "5";
        printf("\nThe same images through the JDK TIFF plugin (TiffPeer time, MB = 1e6 bytes):\n");
        printf("%-8s %-24s %12s %12s %8s\n", "", "image", "quarvel MB/s", "JDK MB/s", "ratio");
        for (size_t i = 0; i < subjects().size(); i++) {
            const Subject& s = subjects()[i];
            const std::string key = std::string("/") + s.name;
            auto ours = g_ours.find("BM_Decode" + key);
            if (ours != g_ours.end()) {
                double jdk = peerRate(jar, "time decode " + s.path + " " + seconds);
                printf("%-8s %-24s %12.1f %12.1f %8.2f\n", "decode", s.name, ours->second, jdk,
                       jdk > 0 ? ours->second / jdk : 0.0);
            }
            ours = g_ours.find("BM_Encode" + key);
            if (ours != g_ours.end() && s.peerKind) {
                double jdk =
                    peerRate(jar, std::string("time encode ") + s.peerKind + " 2400 2400 " +
                                      s.peerCompression + " strips:64 " + seconds);
                printf("%-8s %-24s %12.1f %12.1f %8.2f\n", "encode", s.name, ours->second, jdk,
                       jdk > 0 ? ours->second / jdk : 0.0);
            }
        }
    }
    for (const Subject& s : subjects())
        unlink(s.path.c_str());
    unlink((dir + "/pattern-none.tif").c_str());
    unlink((dir + "/pattern.raw").c_str());
    rmdir(dir.c_str());
    benchmark::Shutdown();
    return 0;
}
