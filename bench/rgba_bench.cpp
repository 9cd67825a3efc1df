// The RGBA reader on 4096 x 4096 uncompressed images already in memory
// (mapped): 8-bit RGB, 8-bit palette and 1-bit bilevel, each converted
// whole with TIFFReadRGBAImageOriented, next to memcpy of the same 64 MiB
// raster.  Rates are bytes of raster written per second.
//
//   build/bench/rgba_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "memio.h"
#include "quarvel.h"

namespace {

constexpr uint32 kSide = 4096, kRows = 64;
constexpr size_t kRasterBytes = size_t(kSide) * kSide * sizeof(uint32);

// An uncompressed little-endian image in strips of 64 rows, samples from a
// cheap hash so that no byte value dominates.
MemFile makeImage(uint16 photometric, uint16 bps, uint16 spp)
{
    MemFile file;
    TIFF* t = file.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, photometric);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows);
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16> r(256), g(256), b(256);
        for (uint32 i = 0; i < 256; i++) {
            r[i] = uint16(i * 257);
            g[i] = uint16((255 - i) * 257);
            b[i] = uint16((i * 7 % 256) * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const size_t stripBytes = size_t(TIFFStripSize(t));
    std::vector<uint8_t> strip(stripBytes);
    for (uint32 s = 0; s < kSide / kRows; s++) {
        for (size_t i = 0; i < stripBytes; i++)
            strip[i] = uint8_t((i + s * 977) * 2654435761u >> 13);
        TIFFWriteEncodedStrip(t, s, strip.data(), int32(stripBytes));
    }
    TIFFClose(t);
    return file;
}

void readRGBA(benchmark::State& state, uint16 photometric, uint16 bps, uint16 spp)
{
    MemFile file = makeImage(photometric, bps, spp);
    TIFF* t = file.open("r");
    if (t == nullptr) {
        state.SkipWithError("cannot open the image");
        return;
    }
    std::vector<uint32> raster(size_t(kSide) * kSide);
    for (auto _ : state) {
        if (!TIFFReadRGBAImageOriented(t, kSide, kSide, raster.data(), ORIENTATION_TOPLEFT, 1)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(raster.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRasterBytes));
    TIFFClose(t);
}

void BM_RGBA_RGB8(benchmark::State& s) { readRGBA(s, PHOTOMETRIC_RGB, 8, 3); }
void BM_RGBA_Palette8(benchmark::State& s) { readRGBA(s, PHOTOMETRIC_PALETTE, 8, 1); }
void BM_RGBA_Bilevel(benchmark::State& s) { readRGBA(s, PHOTOMETRIC_MINISWHITE, 1, 1); }

// The reference: copying a raster of the same size.
void BM_MemcpyRaster(benchmark::State& state)
{
    std::vector<uint32> from(size_t(kSide) * kSide, 0x01020304), to(size_t(kSide) * kSide);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kRasterBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRasterBytes));
}

BENCHMARK(BM_MemcpyRaster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBA_RGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBA_Palette8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBA_Bilevel)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
