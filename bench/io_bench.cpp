// Image data I/O against the machine's own limits: reading a 64 MiB
// uncompressed image strip by strip from a mapped file next to memcpy of
// the same bytes, writing it next to plain write(2), and writing many small
// pages, whose cost per page must not grow with the number of pages.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarvel.h"

namespace {

// The image divides evenly into 8192 / 64 = 128 strips of 64 * 8192 = 524,288 bytes, so no strip
// is short. The loops and the size checks below rely on this.
constexpr uint32 kWidth = 8192, kLength = 8192, kRows = 64; // 64 MiB, 512 KiB strips
constexpr size_t kBytes = size_t(kWidth) * kLength;

// The process id keeps runs at the same time from sharing a file. An empty TMPDIR counts as unset.
std::string benchPath(const char* what)
{
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/quarvel_io_bench_" + what + "_" +
           std::to_string(getpid()) + ".tif";
}

const std::vector<uint8_t>& image()
{
    static std::vector<uint8_t> img = [] {
        std::vector<uint8_t> v(kBytes);
        // A row is 2^13 bytes, so i >> 13 is the row number. Byte 0 is 0 and byte 8192, the start
        // of the next row, is 1, so a row that lands in its neighbour's place is noticed when the
        // data is compared.
        for (size_t i = 0; i < v.size(); i++)
            v[i] = uint8_t(i * 31 + (i >> 13));
        return v;
    }();
    return img;
}

// Writes the whole image and tells whether each step succeeded. BM_ReadEncodedStripMapped uses it
// to prepare its file, while BM_WriteEncodedStrip times it from open to close.
bool writeImage(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLength);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
    // The writer may swap the caller's buffer in place for the other byte
    // order; this file is in the host's, so the shared image stays intact.
    uint8_t* data = const_cast<uint8_t*>(image().data());
    bool ok = true;
    // After a failed strip the short circuit skips the remaining writes, but control still reaches
    // TIFFClose, so the handle is released on failure too.
    for (uint32 s = 0; s < kLength / kRows; s++)
        ok = ok && TIFFWriteEncodedStrip(tif, s, data + size_t(s) * kRows * kWidth,
                                         int32(kRows * kWidth)) == int32(kRows * kWidth);
    // The directory is written explicitly because TIFFClose returns nothing, and a failure there
    // could not be reported.
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t>& src = image();
    std::vector<uint8_t> dst(kBytes);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), kBytes);
        // Making the destination's address escape and then clobbering memory keeps the compiler
        // from dropping a copy whose result is never read.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadEncodedStripMapped(benchmark::State& state)
{
    std::string path = benchPath("read");
    if (!writeImage(path)) {
        state.SkipWithError("could not write the image");
        return;
    }
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        state.SkipWithError("could not open the image");
        return;
    }
    std::vector<uint8_t> dst(kBytes);
    const uint32 strips = TIFFNumberOfStrips(tif);
    // Strips are placed size bytes apart: 128 * 524,288 = 67,108,864 bytes, exactly kBytes, so the
    // last one ends at the end of dst.
    const int32 size = TIFFStripSize(tif);
    for (auto _ : state) {
        for (uint32 s = 0; s < strips; s++)
            if (TIFFReadEncodedStrip(tif, s, dst.data() + size_t(s) * size_t(size), size) != size) {
                state.SkipWithError("read failed");
                break;
            }
        benchmark::ClobberMemory();
    }
    // Checked once after the loop, outside the timing, against the image the file was made from.
    if (memcmp(dst.data(), image().data(), kBytes) != 0)
        state.SkipWithError("data read back differs");
    TIFFClose(tif);
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ReadEncodedStripMapped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWrite(benchmark::State& state)
{
    std::string path = benchPath("plain");
    for (auto _ : state) {
        // Truncating in each iteration makes every pass write a new file from the start, as
        // opening with "w" does in writeImage.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        size_t done = 0;
        // The same 512 KiB pieces as the strips.
        while (fd >= 0 && done < kBytes) {
            ssize_t n = write(fd, image().data() + done, size_t(kRows) * kWidth);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        if (fd >= 0)
            close(fd);
        // This one test covers a failed open as well, since done then stays 0.
        if (done != kBytes) {
            state.SkipWithError("write failed");
            break;
        }
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteEncodedStrip(benchmark::State& state)
{
    std::string path = benchPath("write");
    for (auto _ : state)
        if (!writeImage(path)) {
            state.SkipWithError("write failed");
            break;
        }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_WriteEncodedStrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// N pages of 16 x 16 pixels, one after another into one file; "per_page"
// is the time each page took.
void BM_WritePages(benchmark::State& state)
{
    const int64_t pages = state.range(0);
    std::string path = benchPath("pages");
    uint8_t px[256];
    // The 256 values fill one 16 x 16 page exactly.
    for (int i = 0; i < 256; i++)
        px[i] = uint8_t(i);
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        if (!tif) {
            state.SkipWithError("open failed");
            break;
        }
        bool ok = true;
        // The first failed page ends the loop; the file is still closed before the error is
        // reported.
        for (int64_t p = 0; ok && p < pages; p++) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16u);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16u);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK);
            // The tag holds two 16-bit numbers. The largest run, 60000 pages, fits below 65536; a
            // larger argument would have to respect that limit.
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, int(p), int(pages));
            ok = TIFFWriteEncodedStrip(tif, 0, px, 256) == 256 && TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    unlink(path.c_str());
    // The rate flag gives pages per second over the iterations, and the invert flag turns it into
    // seconds per page. If 1000 pages take 10 ms, the rate is 100,000 per second and the counter
    // shows 10 microseconds.
    state.counters["per_page"] = benchmark::Counter(
        double(pages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WritePages)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
