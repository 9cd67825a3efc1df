// LogLuv decoding throughput of a 2048 x 2048 image, 32- and 24-bit codes,
// into float XYZ, 8-bit RGB and the raw native codes, next to memcpy of the
// float XYZ image in the same run.  Bytes processed are the decoded bytes
// in the user format of each benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "quarvel.h"

namespace {

// The image divides evenly into 2048 / 16 = 128 strips, so the loops below need no case for a
// short last strip.
constexpr uint32 kSide = 2048;
constexpr uint32 kRowsPerStrip = 16;

uint32_t g_seed = 1;
// Dropping the low 8 bits leaves a 24-bit number, and dividing by 2^24 puts it in the range from 0
// up to but not including 1. The fixed seed repeats the same grain in each run.
double noise() { return double((g_seed = g_seed * 1103515245u + 12345u) >> 8) / double(1 << 24); }

// A high-dynamic-range scene: luminance over 16 stops in smooth bands with
// grain, chromaticity drifting across the visible range.
std::vector<float> scene()
{
    std::vector<float> xyz(size_t(kSide) * kSide * 3);
    for (uint32 y = 0; y < kSide; y++)
        for (uint32 x = 0; x < kSide; x++) {
            // The exponent runs from -8 to just under 8.2, so Y stays positive, between about
            // 0.004 and 294.
            const double Y = std::exp2(8 * std::sin(x * 0.003 + y * 0.002) + 0.2 * noise());
            const double u = 0.16 + 0.1 * std::sin(x * 0.001) + 0.01 * noise();
            const double v = 0.42 + 0.08 * std::cos(y * 0.0013) + 0.01 * noise();
            float* p = &xyz[(size_t(y) * kSide + x) * 3];
            // This turns CIE u', v' and luminance into XYZ. For u = 0.16, v = 0.42 and Y = 1 it
            // gives X = 1.44 / 1.68 = 0.857 and Z = 3.12 / 1.68 = 1.857. Here v stays above 0.33
            // and 12 - 3u - 20v stays positive, so there is no division by zero and no negative X
            // or Z.
            p[0] = float(9 * u / (4 * v) * Y);
            p[1] = float(Y);
            p[2] = float((12 - 3 * u - 20 * v) / (4 * v) * Y);
        }
    return xyz;
}

// Built on first use and then shared by the file writer and BM_Memcpy, so it must not be modified.
const std::vector<float>& sceneXYZ()
{
    static const std::vector<float> s = scene();
    return s;
}

// The scene written once per compression to a file in the temporary folder.
std::string sceneFile(uint16 compression)
{
    // Slot 1 belongs to the 24-bit compression and slot 0 to the other one. A path already filled
    // in means that the file was written by an earlier call.
    static std::string paths[2];
    std::string& path = paths[compression == COMPRESSION_OVKLOG24];
    if (!path.empty())
        return path;
    const char* dir = getenv("TMPDIR");
    path = std::string(dir ? dir : "/tmp") + "/luv_bench_" + std::to_string(getpid()) +
           (compression == COMPRESSION_OVKLOG24 ? "_24.tif" : "_32.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_LOGLUV);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // The data format describes the caller's buffer, here three floats per pixel. It is set after
    // the compression because the tag belongs to that codec.
    TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_FLOAT);
    TIFFSetField(tif, TIFFTAG_OVKLOGENCODE, OVKLOGENCODE_NODITHER);
    const std::vector<float>& xyz = sceneXYZ();
    // Counted in floats, not bytes: 2048 * 16 * 3 = 98,304 floats, or 393,216 bytes handed to the
    // writer.
    const size_t strip = size_t(kSide) * kRowsPerStrip * 3;
    for (uint32 s = 0; s < kSide / kRowsPerStrip; s++) {
        // The writer gets a copy, so whatever it does to its buffer cannot reach the shared scene.
        std::vector<float> copy(xyz.begin() + long(s * strip), xyz.begin() + long((s + 1) * strip));
        TIFFWriteEncodedStrip(tif, s, copy.data(), int32(copy.size() * sizeof(float)));
    }
    // Closing also writes the directory, which is why no TIFFWriteDirectory call comes before it.
    TIFFClose(tif);
    return path;
}

// Decodes every strip of the scene in the given user format.
void decode(benchmark::State& state, uint16 compression, int fmt, int bytesPerPixel)
{
    // The scene file is made here on first use, before the timed loop starts.
    TIFF* tif = TIFFOpen(sceneFile(compression).c_str(), "r");
    if (tif == nullptr) {
        state.SkipWithError("cannot open the scene");
        return;
    }
    // The format must be chosen before the first read, since it decides how many bytes a decoded
    // strip has. The caller's bytesPerPixel has to agree with it, as it sizes both the buffer and
    // the expected strip.
    TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, fmt);
    std::vector<uint8_t> out(size_t(kSide) * kSide * size_t(bytesPerPixel));
    // With 12 bytes per pixel a strip is 393,216 bytes, with 4 it is 131,072 and with 3 it is
    // 98,304.
    const int32 strip = int32(size_t(kSide) * kRowsPerStrip * size_t(bytesPerPixel));
    // A strip of the wrong length clears this for good. The loop goes on and the error is reported
    // after the file is closed.
    bool ok = true;
    for (auto _ : state) {
        for (uint32 s = 0; s < kSide / kRowsPerStrip; s++)
            ok &= TIFFReadEncodedStrip(tif, s, out.data() + size_t(s) * strip, strip) == strip;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    TIFFClose(tif);
    if (!ok)
        state.SkipWithError("decoding failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<float>& xyz = sceneXYZ();
    std::vector<float> out(xyz.size());
    for (auto _ : state) {
        memcpy(out.data(), xyz.data(), xyz.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xyz.size() * sizeof(float)));
}

// The last argument is the decoded pixel size: 12 for three floats, 3 for RGB bytes and 4 for one
// raw code.
void BM_Luv32ToXYZ(benchmark::State& s) { decode(s, COMPRESSION_OVKLOG, OVKLOGDATAFMT_FLOAT, 12); }
void BM_Luv24ToXYZ(benchmark::State& s)
{
    decode(s, COMPRESSION_OVKLOG24, OVKLOGDATAFMT_FLOAT, 12);
}
void BM_Luv32ToRGB(benchmark::State& s) { decode(s, COMPRESSION_OVKLOG, OVKLOGDATAFMT_8BIT, 3); }
void BM_Luv24ToRGB(benchmark::State& s) { decode(s, COMPRESSION_OVKLOG24, OVKLOGDATAFMT_8BIT, 3); }
void BM_Luv32Raw(benchmark::State& s) { decode(s, COMPRESSION_OVKLOG, OVKLOGDATAFMT_RAW, 4); }
// Raw 24-bit codes are also delivered in 4 bytes per pixel, so this row processes as many bytes as
// the 32-bit one.
void BM_Luv24Raw(benchmark::State& s) { decode(s, COMPRESSION_OVKLOG24, OVKLOGDATAFMT_RAW, 4); }

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Luv32ToXYZ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Luv24ToXYZ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Luv32ToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Luv24ToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Luv32Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Luv24Raw)->Unit(benchmark::kMillisecond);

// The scene files go when the run ends.
struct Cleanup {
    ~Cleanup()
    {
        for (uint16 c : {COMPRESSION_OVKLOG, COMPRESSION_OVKLOG24})
            unlink(sceneFile(c).c_str());
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Declared before anything can return, so its destructor runs on the early exit for unknown
    // arguments as well as at the normal end.
    Cleanup cleanup;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
