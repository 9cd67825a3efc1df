// The horizontal predictor on its own, next to memcpy of the same bytes:
// accumulation (decoding) and differencing (encoding) of 64 rows of a 4096
// pixel wide image in place, for grey, RGB and RGBA 8-bit samples and RGB
// 16-bit samples.  The host codec behind the predictor does nothing, so
// the figures are the predictor's alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../codecs/predict.h"

namespace {

constexpr uint32 kWidth = 4096, kRows = 64;

struct Host {
    TIFFPredictorState predict;
};

int noCode(TIFF*, uint8*, int32, uint16) { return 1; }
int noSetup(TIFF*) { return 1; }

// A handle whose codec leaves the data as it is.
struct Handle {
    TIFF tif{};
    Host host{};
    std::vector<uint8_t> data;

    Handle(uint16 bps, uint16 spp)
    {
        tif.tif_name = const_cast<char*>("bench");
        TIFFDirectory& td = tif.tif_dir;
        td.td_imagewidth = kWidth;
        td.td_imagelength = kRows;
        td.td_rowsperstrip = kRows;
        td.td_bitspersample = bps;
        td.td_samplesperpixel = spp;
        td.td_planarconfig = PLANARCONFIG_CONTIG;
        td.td_sampleformat = SAMPLEFORMAT_UINT;
        _TIFFSetDefaultCompressionState(&tif);
        tif.tif_setupdecode = tif.tif_setupencode = noSetup;
        tif.tif_decoderow = tif.tif_decodestrip = tif.tif_decodetile = noCode;
        tif.tif_encoderow = tif.tif_encodestrip = tif.tif_encodetile = noCode;
        tif.tif_data = &host;
        TIFFPredictorInit(&tif);
        TIFFSetField(&tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        (*tif.tif_setupdecode)(&tif);
        data.resize(size_t(kWidth) * spp * (bps / 8) * kRows);
        uint32_t seed = 1;
        for (uint8_t& b : data)
            b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    }
    ~Handle()
    {
        TIFFPredictorCleanup(&tif);
        _TIFFfree(tif.tif_fieldinfo);
    }
};

void run(benchmark::State& state, bool decode)
{
    Handle h(uint16(state.range(0)), uint16(state.range(1)));
    TIFFCodeMethod m = decode ? h.tif.tif_decodestrip : h.tif.tif_encodestrip;
    for (auto _ : state) {
        (*m)(&h.tif, h.data.data(), int32(h.data.size()), 0);
        benchmark::DoNotOptimize(h.data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(h.data.size()));
}

void BM_Accumulate(benchmark::State& state) { run(state, true); }
void BM_Difference(benchmark::State& state) { run(state, false); }

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> a(size_t(kWidth) * 3 * kRows, 1), b(a.size());
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

// {bits per sample, samples per pixel}
void layouts(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bits", "spp"});
    for (auto [bps, spp] : {std::pair{8, 1}, {8, 3}, {8, 4}, {16, 3}})
        b->Args({bps, spp});
}

} // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Accumulate)->Apply(layouts);
BENCHMARK(BM_Difference)->Apply(layouts);

BENCHMARK_MAIN();
