// Reading every directory of files with many small directories, and
// counting them: the time per directory must stay flat as the chain grows
// (loop detection and chain walks are linear in the number of directories).
// One file of typical small pages is read from disk, the others from
// memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "builder.h"
#include "memio.h"

namespace {

void silent(const char*, const char*, va_list) {}

// A chain of n one-strip 1x1 images, built once per size.
const std::vector<uint8_t>& chain(uint32_t n)
{
    static std::map<uint32_t, std::vector<uint8_t>> files;
    auto it = files.find(n);
    if (it != files.end())
        return it->second;
    TiffBuilder b;
    b.header(8);
    const uint32_t ifdSize = 2 + 6 * 12 + 4;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t at = b.size();
        uint32_t next = i + 1 < n ? at + ifdSize : 0;
        b.ifd({b.longEntry(256, {1}), b.longEntry(257, {1}), b.shortEntry(258, {8}),
               b.shortEntry(262, {1}), b.longEntry(273, {8}), b.longEntry(279, {1})},
              next);
    }
    return files[n] = b.bytes();
}

void BM_ReadEveryDirectory(benchmark::State& state)
{
    TIFFSetWarningHandler(silent);
    uint32_t n = uint32_t(state.range(0));
    MemFile f(chain(n));
    for (auto _ : state) {
        f.pos = 0;
        TIFF* tif = f.open("r");
        uint32_t read = tif ? 1 : 0;
        while (tif && TIFFReadDirectory(tif))
            read++;
        if (read != n)
            state.SkipWithError("wrong directory count");
        TIFFClose(tif);
    }
    state.counters["ns_per_dir"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NumberOfDirectories(benchmark::State& state)
{
    uint32_t n = uint32_t(state.range(0));
    MemFile f(chain(n));
    TIFF* tif = f.open("r");
    for (auto _ : state) {
        if (TIFFNumberOfDirectories(tif) != n)
            state.SkipWithError("wrong directory count");
    }
    TIFFClose(tif);
    state.counters["ns_per_dir"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A file on disk of n typical small pages (16 x 16 grey, one strip, with
// resolution and a page number), written by the library once per size.
std::string pagesFile(uint32_t n)
{
    static std::map<uint32_t, std::string> files;
    auto it = files.find(n);
    if (it != files.end())
        return it->second;
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/quarvel_dirread_" +
                       std::to_string(getpid()) + "_" + std::to_string(n) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    uint8_t px[256] = {};
    for (uint32_t p = 0; tif && p < n; p++) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, int(p), int(n));
        TIFFWriteEncodedStrip(tif, 0, px, 256);
        TIFFWriteDirectory(tif);
    }
    if (tif)
        TIFFClose(tif);
    atexit([] {
        for (auto& [count, file] : files)
            unlink(file.c_str());
    });
    return files[n] = path;
}

// Reading every directory of such a file through TIFFOpen, as a caller
// would: the per-directory cost of a real, mapped file.
void BM_ReadEveryPageOfAFile(benchmark::State& state)
{
    TIFFSetWarningHandler(silent);
    uint32_t n = uint32_t(state.range(0));
    const std::string path = pagesFile(n);
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        uint32_t read = tif ? 1 : 0;
        while (tif && TIFFReadDirectory(tif))
            read++;
        if (read != n)
            state.SkipWithError("wrong directory count");
        if (tif)
            TIFFClose(tif);
    }
    state.counters["ns_per_dir"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ReadEveryPageOfAFile)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEveryDirectory)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberOfDirectories)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
