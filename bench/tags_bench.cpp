// Tag lookups on the hot path: every set, get and directory entry read goes
// through the registry.
#include <benchmark/benchmark.h>

#include "quarvel_private.h"

namespace {

// A handle on a small in-memory file that accepts writes.
struct Buffer {
    unsigned char bytes[64];
    uint32 size = 0, pos = 0;
};

int32 bufRead(thandle_t, void*, int32) { return 0; }
int32 bufWrite(thandle_t h, void* p, int32 n)
{
    auto* b = static_cast<Buffer*>(h);
    if (n < 0 || b->pos + uint32(n) > sizeof(b->bytes))
        return -1;
    for (int32 i = 0; i < n; i++)
        b->bytes[b->pos + uint32(i)] = static_cast<unsigned char*>(p)[i];
    b->pos += uint32(n);
    if (b->pos > b->size)
        b->size = b->pos;
    return n;
}
uint32 bufSeek(thandle_t h, uint32 off, int whence)
{
    auto* b = static_cast<Buffer*>(h);
    b->pos = whence == SEEK_SET ? off : whence == SEEK_END ? b->size + off : b->pos + off;
    return b->pos;
}
int bufClose(thandle_t) { return 0; }
uint32 bufSize(thandle_t h) { return static_cast<Buffer*>(h)->size; }
int noMap(thandle_t, void**, uint32*) { return 0; }
void noUnmap(thandle_t, void*, uint32) {}

struct Handle {
    Buffer buf;
    TIFF* tif;
    Handle()
    {
        tif = TIFFClientOpen("bench.tif", "w", &buf, bufRead, bufWrite, bufSeek, bufClose, bufSize,
                             noMap, noUnmap);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 640u);
        TIFFSetField(tif, TIFFTAG_ARTIST, "bench");
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "bench");
        TIFFSetField(tif, TIFFTAG_XMLPACKET, 4u, "<x/>");
    }
    ~Handle()
    {
        // There is no image to write; leave the file as it is.
        tif->tif_flags &= ~TIFF_DIRTYDIRECT;
        TIFFCleanup(tif);
    }
};

void BM_GetBuiltinTag(benchmark::State& state)
{
    Handle h;
    uint32 width = 0;
    if (!TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &width))
        state.SkipWithError("ImageWidth not set");
    for (auto _ : state) {
        TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &width);
        benchmark::DoNotOptimize(width);
    }
}
BENCHMARK(BM_GetBuiltinTag);

void BM_GetCustomTag(benchmark::State& state)
{
    Handle h;
    uint32 count = 0;
    void* data = nullptr;
    if (!TIFFGetField(h.tif, TIFFTAG_XMLPACKET, &count, &data) || count != 4)
        state.SkipWithError("XMLPacket not set");
    for (auto _ : state) {
        TIFFGetField(h.tif, TIFFTAG_XMLPACKET, &count, &data);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_GetCustomTag);

// Alternating tags defeats the one-entry cache, so this measures the search.
void BM_FindFieldInfoAny(benchmark::State& state)
{
    Handle h;
    const uint32 tags[] = {TIFFTAG_IMAGEWIDTH, TIFFTAG_CURRENTPREPROFILEMATRIX,
                           TIFFTAG_ROWSPERSTRIP, TIFFTAG_COPYRIGHT};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TIFFFindFieldInfo(h.tif, tags[i & 3], TIFF_ANY));
        i++;
    }
}
BENCHMARK(BM_FindFieldInfoAny);

void BM_FindFieldInfoCached(benchmark::State& state)
{
    Handle h;
    for (auto _ : state)
        benchmark::DoNotOptimize(TIFFFindFieldInfo(h.tif, TIFFTAG_COPYRIGHT, TIFF_ANY));
}
BENCHMARK(BM_FindFieldInfoCached);

// What every new page costs before any tag is set: releasing the previous
// directory and starting a fresh one with the built-in registry.
void BM_FreshDirectory(benchmark::State& state)
{
    Handle h;
    for (auto _ : state) {
        TIFFFreeDirectory(h.tif);
        TIFFDefaultDirectory(h.tif);
        benchmark::DoNotOptimize(h.tif->tif_fieldinfo);
    }
}
BENCHMARK(BM_FreshDirectory);

} // namespace

BENCHMARK_MAIN();
