// Byte swapping and bit reversal over a 64 MiB buffer, next to memcpy of
// the same buffer as the memory-bandwidth yardstick.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "quarvel.h"

namespace {

// Times in-place transforms on one shared buffer that is filled once, on first use. Every
// benchmark fetches it before its loop, so the fill is not timed. The transforms are never undone,
// so later runs start from whatever bytes earlier ones left.
constexpr size_t kBytes = size_t(64) << 20;

std::vector<unsigned char>& buffer()
{
    static std::vector<unsigned char> b = [] {
        std::vector<unsigned char> v(kBytes);
        // 131 is odd, so each 256-byte stretch holds every byte value once: 7, 138, 13 and so on.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<unsigned char>(i * 131 + 7);
        return v;
    }();
    return b;
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<unsigned char>& src = buffer();
    // Zero-filled here, before the loop, so first-touch page faults stay out of the timing.
    static std::vector<unsigned char> dst(kBytes);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Counts the bytes copied once, not once read and once written.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_SwabArrayOfShort(benchmark::State& state)
{
    unsigned char* p = buffer().data();
    for (auto _ : state) {
        // The count is in elements: 33554432 shorts cover the buffer exactly.
        TIFFSwabArrayOfShort(reinterpret_cast<uint16*>(p), kBytes / 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_SwabArrayOfLong(benchmark::State& state)
{
    unsigned char* p = buffer().data();
    for (auto _ : state) {
        TIFFSwabArrayOfLong(reinterpret_cast<uint32*>(p), kBytes / 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_ReverseBits(benchmark::State& state)
{
    unsigned char* p = buffer().data();
    for (auto _ : state) {
        // Reversal undoes itself: 0x07 becomes 0xE0, then 0x07 on the next pass.
        TIFFReverseBits(p, kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwabArrayOfShort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwabArrayOfLong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReverseBits)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
