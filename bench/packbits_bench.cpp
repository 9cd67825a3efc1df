// PackBits decode and encode throughput on three kinds of data, next to
// memcpy and memset of the same amount in the same run.  Bytes processed
// are the decoded (image) bytes in every case.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "quarvel_private.h"

namespace {

constexpr uint32 kRow = 2048;
constexpr uint32 kRows = 512; // 1 MiB of image data

using Bytes = std::vector<uint8_t>;

uint32_t g_seed = 1;
uint32_t next() { return g_seed = g_seed * 1103515245u + 12345u; }

Bytes longRuns()
{
    Bytes v;
    while (v.size() < kRow * kRows)
        v.insert(v.end(), 500 + next() % 3000, uint8_t(next() >> 24));
    v.resize(kRow * kRows);
    return v;
}

Bytes randomBytes()
{
    Bytes v(kRow * kRows);
    for (uint8_t& b : v)
        b = uint8_t(next() >> 24);
    return v;
}

// A scanned 8-bit page: white paper with text strokes, whose anti-aliased
// edges give short stretches of varying grey between long white runs.
Bytes scannedPage()
{
    Bytes v;
    v.reserve(kRow * kRows);
    for (uint32 r = 0; r < kRows; ++r) {
        Bytes row;
        bool textLine = (r / 12) % 3 != 2; // blank gaps between lines of text
        while (row.size() < kRow) {
            row.insert(row.end(), textLine ? 8 + next() % 60 : kRow, 0xFF);
            if (!textLine)
                break;
            uint32 stroke = 2 + next() % 12;
            for (uint32 i = 0; i < stroke; ++i)
                row.push_back(i == 0 || i + 1 == stroke ? uint8_t(0x60 + next() % 0x80)
                                                        : uint8_t(next() % 24));
        }
        row.resize(kRow);
        v.insert(v.end(), row.begin(), row.end());
    }
    return v;
}

// A handle with no file: the codec works on the raw buffer fields alone.
struct Handle {
    TIFF tif{};
    Handle()
    {
        tif.tif_name = const_cast<char*>("bench");
        tif.tif_dir.td_imagewidth = kRow;
        tif.tif_dir.td_imagelength = kRows;
        tif.tif_dir.td_bitspersample = 8;
        tif.tif_dir.td_samplesperpixel = 1;
        tif.tif_dir.td_planarconfig = PLANARCONFIG_CONTIG;
        _TIFFSetDefaultCompressionState(&tif);
        TIFFSetCompressionScheme(&tif, COMPRESSION_PACKBITS);
    }
    ~Handle() { tif.tif_cleanup(&tif); }

    // Encodes the image row by row into 'out' (sized for the worst case, so
    // the encoder never needs to flush).
    int32 encode(const Bytes& image, Bytes& out)
    {
        out.resize(2 * image.size() + 16);
        tif.tif_rawdata = tif.tif_rawcp = out.data();
        tif.tif_rawdatasize = int32(out.size());
        tif.tif_rawcc = 0;
        tif.tif_preencode(&tif, 0);
        tif.tif_encodestrip(&tif, const_cast<uint8*>(image.data()), int32(image.size()), 0);
        tif.tif_postencode(&tif);
        return tif.tif_rawcc;
    }
};

const Bytes& input(int which)
{
    static const Bytes inputs[] = {longRuns(), randomBytes(), scannedPage()};
    return inputs[which];
}

const char* kNames[] = {"long_runs", "random", "scanned_page"};

void BM_PackBitsDecode(benchmark::State& state)
{
    const Bytes& image = input(int(state.range(0)));
    Handle h;
    Bytes encoded;
    int32 n = h.encode(image, encoded);
    Bytes out(image.size());
    for (auto _ : state) {
        h.tif.tif_rawcp = encoded.data();
        h.tif.tif_rawcc = n;
        h.tif.tif_decodestrip(&h.tif, out.data(), int32(out.size()), 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != image)
        state.SkipWithError("decoded data differs");
    state.SetLabel(std::string(kNames[state.range(0)]) + ", ratio " +
                   std::to_string(double(n) / double(image.size())).substr(0, 5));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

void BM_PackBitsEncode(benchmark::State& state)
{
    const Bytes& image = input(int(state.range(0)));
    Handle h;
    Bytes encoded;
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.encode(image, encoded));
        benchmark::ClobberMemory();
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

void BM_Memcpy(benchmark::State& state)
{
    const Bytes& image = input(1);
    Bytes out(image.size());
    for (auto _ : state) {
        memcpy(out.data(), image.data(), image.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

void BM_Memset(benchmark::State& state)
{
    Bytes out(kRow * kRows);
    uint8_t v = 0;
    for (auto _ : state) {
        memset(out.data(), v++, out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

BENCHMARK(BM_Memset);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_PackBitsDecode)->DenseRange(0, 2);
BENCHMARK(BM_PackBitsEncode)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();
