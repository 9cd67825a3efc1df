// CCITT fax decode and encode throughput, in MB/s of decoded (packed
// 1-bit) bytes, on A4 pages at 300 dpi (2480 x 3508) of text-like content:
// Group 4 on one page and on 20 pages, T.4 two- and one-dimensional and RLE
// on one page.  After the benchmarks the JDK's TIFF plugin decodes the same
// files and encodes the same pages through the peer's timing modes; the
// ratios are printed.
//
//   fax_bench [benchmark flags]   QUARVEL_TIFFPEER_CLASSPATH=<jar> to find the peer
//   QUARVEL_BENCH_PEER_SECONDS=<s> sets the peer's timing (default 5)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "memio.h"
#include "peer.h"
#include "quarvel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A row is 2480 / 8 = 310 bytes with no padding bits, so a page is 310 * 3508 = 1,087,480 bytes.
// The rounding up matters only if the width stops being a multiple of 8.
constexpr uint32 kWidth = 2480, kHeight = 3508;
constexpr uint32 kRowBytes = (kWidth + 7) / 8;

// The fixed seed makes the pages the same from run to run. Since the calls share this state,
// adding or dropping one rnd() call in textPage changes everything drawn after it.
uint32_t g_seed = 12345;
uint32_t rnd() { return g_seed = g_seed * 1664525u + 1013904223u; }

// Sets n pixels from x, the leftmost pixel being the high bit of its byte: x = 6, n = 4 ors 0x03
// into byte 0 and 0xC0 into byte 1. Bits are only ever set, so strokes may overlap but the page
// must start zeroed. Pixels past the right edge are dropped.
void setPixels(uint8_t* row, uint32 x, uint32 n)
{
    for (uint32 i = x; i < x + n && i < kWidth; i++)
        row[i / 8] |= uint8_t(0x80 >> (i % 8));
}

// A page of text (1 = black): lines of words made of glyphs, each glyph a
// few vertical strokes 2 to 4 pixels wide, a bar across and serifs, with
// margins, a heading and gaps between paragraphs.
Bytes textPage()
{
    Bytes page(size_t(kRowBytes) * kHeight, 0);
    // Lines start at rows 250, 300 and so on up to 3200. The tallest is 38 rows, so lines neither
    // touch each other nor run off the page.
    for (uint32 line = 250; line + 40 < kHeight - 250; line += 50) {
        if (rnd() % 9 == 0)
            continue; // a paragraph gap
        const uint32 height = 28 + (line == 250 ? 10 : 0);
        struct Glyph {
            uint32 x, w, s1, s2;
        };
        std::vector<Glyph> glyphs;
        uint32 x = 290;
        // The right limit is column 2190, or 1590 for about one line in four, which leaves some
        // lines short as at the end of a paragraph.
        const uint32 end = kWidth - 290 - (rnd() % 4 == 0 ? 600 : 0);
        while (x + 30 < end) {
            // A word has 3 to 9 glyphs. The margin is tested again for each glyph: the widest is
            // 22 pixels, so the 30 pixels of room keep it left of end.
            for (uint32 g = 3 + rnd() % 7; g > 0 && x + 30 < end; g--) {
                const uint32 w = 14 + rnd() % 9;
                // A braced list is evaluated from left to right, so the two stroke widths take
                // their random numbers in a fixed order whatever the compiler.
                glyphs.push_back({x, w, 2 + rnd() % 3, 2 + rnd() % 3});
                x += w + 3;
            }
            x += 18 + rnd() % 8;
        }
        // The glyphs are chosen once per line and drawn again on each row, so neighbouring rows
        // are mostly alike, which is what the two-dimensional codes exploit.
        for (uint32 r = 0; r < height; r++) {
            uint8_t* row = &page[size_t(line + r) * kRowBytes];
            for (const Glyph& g : glyphs) {
                // The left stroke is unbroken, while the right one skips one row in three: for x =
                // 290 it is missing at r = 1, 4, 7. This gives the two-dimensional coders changes
                // between rows to encode. With x = 290 and w = 14, both the right stroke and the
                // bar end at column 302.
                setPixels(row, g.x + 1, g.s1);
                if ((g.x + r) % 3 != 0)
                    setPixels(row, g.x + g.w - g.s2 - 1, g.s2);
                if (r == height / 2 || r == height / 2 + 1 || (r == 0 && g.w > 18))
                    setPixels(row, g.x + 1, g.w - 2);
                if (r == height - 1)
                    setPixels(row, g.x, 6);
            }
        }
    }
    return page;
}

// The options go into the file for Group 3 only; writePages ignores them for the other schemes.
struct Scheme {
    const char* name;
    uint16 compression;
    uint32 options;
    const char* peer; // the peer's compression name
};
constexpr Scheme kG4 = {"g4", COMPRESSION_CCITTFAX4, 0, "g4"};
constexpr Scheme kG32D = {"g3-2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, "g32d"};
constexpr Scheme kG31D = {"g3-1d", COMPRESSION_CCITTFAX3, 0, "g3"};
constexpr Scheme kRLE = {"rle", COMPRESSION_CCITTRLE, 0, "rle"};

// Every page in one strip, as fax files are usually laid out.
void writePages(const std::vector<Bytes>& pages, const Scheme& s, MemFile& f)
{
    // Emptying the buffer first lets BM_Encode write into the same MemFile again and again without
    // keeping the previous file's bytes.
    f.bytes.clear();
    TIFF* t = f.open("w", "bench.tif");
    for (const Bytes& p : pages) {
        // The tags are set for each page, because TIFFWriteDirectory finishes one directory and
        // starts a new one.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        // With this photometric a 0 bit is white, which matches textPage, where set bits are ink.
        TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
        // The tag belongs to the Group 3 codec, so it is set after the compression that brings the
        // codec in, and not for the others.
        if (s.compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, s.options);
        TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(p.data()), int32(p.size()));
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// Decodes the pages one after another into out, which the caller must have sized to the exact
// total. The size of -1 asks for the whole strip, so the library is given no limit from out. True
// means that each strip had its full length and that out was filled exactly.
bool readPages(MemFile& f, Bytes& out)
{
    TIFF* t = f.open("r", "bench.tif");
    if (t == nullptr)
        return false;
    size_t at = 0;
    bool ok = true;
    do {
        const int32 n = TIFFReadEncodedStrip(t, 0, out.data() + at, -1);
        ok = n == int32(kRowBytes * kHeight);
        at += size_t(n);
    } while (ok && at < out.size() && TIFFReadDirectory(t));
    TIFFClose(t);
    return ok && at == out.size();
}

// The pages are held by pointer, so the vectors must outlive the benchmarks; main makes them
// static. The file and path are filled in by main before anything runs.
struct Subject {
    std::string name;
    Scheme scheme;
    const std::vector<Bytes>* pages;
    bool encode;
    MemFile file;
    std::string path;
    size_t bytes() const { return pages->size() * size_t(kRowBytes) * kHeight; }
};

// Benchmarks receive an index into this vector as their argument, so the order of the entries must
// not change after registration.
std::vector<Subject>& subjects()
{
    static std::vector<Subject> all;
    return all;
}

// A benchmark left out by a filter has no entry here, and main then prints no row for it and does
// not start the peer for it.
std::map<std::string, double> g_ours; // benchmark name / subject -> MB/s

void BM_Decode(benchmark::State& state)
{
    Subject& s = subjects()[size_t(state.range(0))];
    state.SetLabel(s.name);
    Bytes out(s.bytes());
    for (auto _ : state) {
        if (!readPages(s.file, out)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The comparison comes after the timed loop, so it costs nothing in the result. It checks the
    // pages left by the last iteration.
    Bytes want;
    for (const Bytes& p : *s.pages)
        want.insert(want.end(), p.begin(), p.end());
    if (out != want)
        state.SkipWithError("decoded pages differ");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_Encode(benchmark::State& state)
{
    Subject& s = subjects()[size_t(state.range(0))];
    state.SetLabel(s.name);
    MemFile m;
    for (auto _ : state) {
        writePages(*s.pages, s.scheme, m);
        benchmark::DoNotOptimize(m.bytes.data());
    }
    // The encoded size is that of the whole TIFF file, headers and directories included.
    state.counters["ratio"] = double(s.bytes()) / double(m.bytes.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes()));
}


} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TIFFSetWarningHandler(nullptr);

    const std::string jar = benchpeer::peerJar();
    char tmpl[] = "/tmp/faxbenchXXXXXX";
    const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";

    // The subjects keep pointers to these vectors. Each textPage call carries on from the shared
    // seed, so the twenty pages differ from each other.
    static std::vector<Bytes> onePage = {textPage()};
    static std::vector<Bytes> twentyPages;
    for (int i = 0; i < 20; i++)
        twentyPages.push_back(textPage());

    // The two empty initialisers are the file and the path, set in the loop below.
    subjects().push_back({"g4-page", kG4, &onePage, true, {}, {}});
    subjects().push_back({"g4-20pages", kG4, &twentyPages, true, {}, {}});
    subjects().push_back({"g3-2d-page", kG32D, &onePage, true, {}, {}});
    subjects().push_back({"g3-1d-page", kG31D, &onePage, true, {}, {}});
    subjects().push_back({"rle-page", kRLE, &onePage, false, {}, {}});
    for (size_t i = 0; i < subjects().size(); i++) {
        Subject& s = subjects()[i];
        writePages(*s.pages, s.scheme, s.file);
        s.path = dir + "/" + s.name + ".tif";
        // The peer reads the same bytes from disk that BM_Decode reads from memory.
        writeFileBytes(s.path, s.file.bytes);
        std::vector<benchmark::internal::Benchmark*> marks = {
            benchmark::RegisterBenchmark("BM_Decode", BM_Decode)};
        if (s.encode)
            marks.push_back(benchmark::RegisterBenchmark("BM_Encode", BM_Encode));
        for (auto* b : marks)
            b->Arg(int64_t(i))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
    }

    // Page bytes over the median time of the repetitions, as the peer
    // reports its median.
    benchpeer::MedianRecorder recorder(g_ours, [](const std::string& label) -> size_t {
        // The label is the subject's name, set by SetLabel, so names must be unique: the first
        // match supplies the byte count.
        for (const Subject& s : subjects())
            if (label == s.name)
                return s.bytes();
        return 0;
    });
    benchmark::RunSpecifiedBenchmarks(&recorder);

    if (jar.empty()) {
        printf("\nInterop peer not found (set QUARVEL_TIFFPEER_CLASSPATH): no comparison.\n");
    } else {
        const char* sec = getenv("QUARVEL_BENCH_PEER_SECONDS");
        const std::string seconds = sec ? sec : "5";
        printf("\nThe same files and pages through the JDK TIFF plugin (TiffPeer time, "
               "MB = 1e6 bytes):\n");
        printf("%-8s %-16s %12s %12s %8s\n", "", "pages", "quarvel MB/s", "JDK MB/s", "ratio");
        for (const Subject& s : subjects()) {
            auto ours = g_ours.find("BM_Decode/" + s.name);
            if (ours != g_ours.end()) {
                const double jdk =
                    benchpeer::peerRate(jar, "time decode " + s.path + " " + seconds);
                printf("%-8s %-16s %12.1f %12.1f %8.2f\n", "decode", s.name.c_str(), ours->second,
                       jdk, jdk > 0 ? ours->second / jdk : 0.0);
            }
            ours = g_ours.find("BM_Encode/" + s.name);
            if (ours != g_ours.end()) {
                // One strip of 3508 rows holds a whole page, the same layout that writePages uses.
                const double jdk = benchpeer::peerRate(
                    jar, "time reencode " + s.path + " " + s.scheme.peer +
                             " strips:" + std::to_string(kHeight) + " " + seconds);
                printf("%-8s %-16s %12.1f %12.1f %8.2f\n", "encode", s.name.c_str(), ours->second,
                       jdk, jdk > 0 ? ours->second / jdk : 0.0);
            }
        }
    }
    // rmdir removes only an empty directory, so the files have to go first.
    for (const Subject& s : subjects())
        unlink(s.path.c_str());
    rmdir(dir.c_str());
    benchmark::Shutdown();
    return 0;
}
