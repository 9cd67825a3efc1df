// Loading a 4096 x 4096 8-bit RGB LZW file into a Tk photo image through
// the "tiff" photo format, next to TIFFReadRGBAImageOriented alone on the
// same file: the photo path adds the calls through the stub table, Tk's
// allocation and clearing of the photo's pixels, its copy of the rows into
// them and its scan of the finished photo for translucent pixels.
// BM_PhotoOverReader times the three loads in turn and gives the ratios.
// The photo format decodes a file this large on two threads, the reader
// on one: the ratios compare times, not the work done.
//
//   xvfb-run -a build/bench/bench/tkphoto_bench [benchmark flags]
// Tk needs an X server; without one the photo benchmarks report an error.
#include <benchmark/benchmark.h>

#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarvel.h"

namespace {

constexpr uint32 kSide = 4096;

// A photograph-like image: smooth gradients with a little noise, so that
// LZW has work to do on every strip.
std::string makeFile()
{
    std::string path = "/tmp/quarvel-tkphoto-bench-" + std::to_string(getpid()) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(3 * kSide);
    uint32_t seed = 12345;
    for (uint32 y = 0; y < kSide; ++y) {
        for (uint32 x = 0; x < kSide; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint32_t noise = seed >> 29;
            row[3 * x] = uint8_t((x >> 4) + noise);
            row[3 * x + 1] = uint8_t((y >> 4) + noise);
            row[3 * x + 2] = uint8_t(((x + y) >> 5) ^ noise);
        }
        if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) {
            TIFFClose(tif);
            return {};
        }
    }
    TIFFClose(tif);
    return path;
}

const std::string& benchFile()
{
    static const std::string path = makeFile();
    return path;
}

// The whole image, top row first, as the photo format delivers it.
bool readRGBA(const std::string& path, uint32* raster)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return false;
    int ok = TIFFReadRGBAImageOriented(tif, kSide, kSide, raster, ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    return ok != 0;
}

void BM_ReadRGBAImageOriented(benchmark::State& state)
{
    std::vector<uint32> raster(size_t(kSide) * kSide);
    for (auto _ : state) {
        if (!readRGBA(benchFile(), raster.data())) {
            state.SkipWithError("TIFFReadRGBAImageOriented failed");
            break;
        }
        benchmark::DoNotOptimize(raster.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

// The same with a raster allocated for each image, as a program loading
// images pays for it, like the photo path pays for the photo's pixels.
void BM_ReadRGBAImageOrientedFreshRaster(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<uint32> raster(size_t(kSide) * kSide);
        if (!readRGBA(benchFile(), raster.data())) {
            state.SkipWithError("TIFFReadRGBAImageOriented failed");
            break;
        }
        benchmark::DoNotOptimize(raster.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

// An interpreter with Tk and the photo format loaded, or null after
// reporting why to the benchmark.
Tcl_Interp* photoInterp(benchmark::State& state)
{
    Tcl_Interp* interp = Tcl_CreateInterp();
    const char* load = "lappend auto_path {" QUARVEL_BENCH_TCL_DIR "}; package require Tk; "
                       "wm withdraw .; package require quarveltk";
    if (Tcl_Init(interp) != TCL_OK || Tcl_Eval(interp, load) != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(interp));
        Tcl_DeleteInterp(interp);
        return nullptr;
    }
    return interp;
}

std::string photoScript()
{
    return "image delete [image create photo -file {" + benchFile() + "}]";
}

// Times one script that loads the benchmark file into a photo.
void timePhotoScript(benchmark::State& state, const std::string& script)
{
    Tcl_Interp* interp = photoInterp(state);
    if (interp == nullptr)
        return;
    for (auto _ : state) {
        if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
    Tcl_DeleteInterp(interp);
}

void BM_PhotoCreateFromFile(benchmark::State& state) { timePhotoScript(state, photoScript()); }

// The same file read into an empty photo, which the format itself must
// grow to the image's size.
void BM_PhotoReadIntoEmpty(benchmark::State& state)
{
    timePhotoScript(state,
                    "set p [image create photo]; $p read {" + benchFile() + "}; image delete $p");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The three loads of the file one after the other in each iteration, so
// that all three meet the same load of a shared machine, and a blank photo
// of the same size, which is Tk's own share of the photo's cost (it
// allocates and clears the photo's pixels).  The counters are the median
// times (ms) and the median of the per-iteration ratios of the photo to
// each reader.  The iteration's time is the photo's.
void BM_PhotoOverReader(benchmark::State& state)
{
    Tcl_Interp* interp = photoInterp(state);
    if (interp == nullptr)
        return;
    const std::string script = photoScript();
    const std::string blank = "image delete [image create photo -width " + std::to_string(kSide) +
                              " -height " + std::to_string(kSide) + "]";
    std::vector<uint32> reused(size_t(kSide) * kSide);
    std::vector<double> reusedMs, freshMs, photoMs, blankMs, overReused, overFresh;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bool ok = readRGBA(benchFile(), reused.data());
        benchmark::DoNotOptimize(reused.data());
        const auto t1 = Clock::now();
        {
            std::vector<uint32> fresh(size_t(kSide) * kSide);
            ok = ok && readRGBA(benchFile(), fresh.data());
            benchmark::DoNotOptimize(fresh.data());
        }
        const auto t2 = Clock::now();
        ok = ok && Tcl_Eval(interp, script.c_str()) == TCL_OK;
        const auto t3 = Clock::now();
        ok = ok && Tcl_Eval(interp, blank.c_str()) == TCL_OK;
        const auto t4 = Clock::now();
        if (!ok) {
            state.SkipWithError("a load failed");
            break;
        }
        state.SetIterationTime(ms(t2, t3) / 1000);
        reusedMs.push_back(ms(t0, t1));
        freshMs.push_back(ms(t1, t2));
        photoMs.push_back(ms(t2, t3));
        blankMs.push_back(ms(t3, t4));
        overReused.push_back(photoMs.back() / reusedMs.back());
        overFresh.push_back(photoMs.back() / freshMs.back());
    }
    state.counters["reused_ms"] = median(reusedMs);
    state.counters["fresh_ms"] = median(freshMs);
    state.counters["photo_ms"] = median(photoMs);
    state.counters["blank_ms"] = median(blankMs);
    state.counters["photo/reused"] = median(overReused);
    state.counters["photo/fresh"] = median(overFresh);
    Tcl_DeleteInterp(interp);
}

BENCHMARK(BM_ReadRGBAImageOriented)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRGBAImageOrientedFreshRaster)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotoCreateFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotoReadIntoEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotoOverReader)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

} // namespace

int main(int argc, char** argv)
{
    Tcl_FindExecutable(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchFile().empty()) {
        fprintf(stderr, "cannot write the benchmark file\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(benchFile().c_str());
    return 0;
}
