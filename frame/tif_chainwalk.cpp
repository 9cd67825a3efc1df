/*
 * The two primitives every walk along a chain of directories is built from:
 * a set of the offsets already passed, so that a chain looping back ends in
 * time linear in its length, and the reading of one directory's entry count
 * and link field, checked against the size of the file before anything is
 * read.  Navigation, the directory readers and the writer's chain search
 * all step with these; none of them reports, the callers choose the words.
 */
#include <stdint.h>

#include "quarvel_private.h"

namespace {

/* ---- Offset sets -------------------------------------------------------- */

uint32 hashOffset(uint32 off, uint32 mask)
{
    // Fibonacci hashing spreads the even, clustered offsets of a file.
    return uint32((uint64_t(off) * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

bool insertSlot(uint32* slots, uint32 capacity, uint32 off)
{
    uint32 mask = capacity - 1;
    for (uint32 i = hashOffset(off, mask);; i = (i + 1) & mask) {
        if (slots[i] == off)
            return false;
        if (slots[i] == 0) {
            slots[i] = off;
            return true;
        }
    }
}

bool growSet(TIFFOffsetSet* set)
{
    uint32 capacity = set->capacity ? set->capacity * 2 : 64;
    if (capacity == 0 || capacity > 0x20000000U)
        return false;
    uint32* slots = static_cast<uint32*>(_TIFFmalloc(int32(capacity * sizeof(uint32))));
    if (!slots)
        return false;
    _TIFFmemset(slots, 0, int32(capacity * sizeof(uint32)));
    for (uint32 i = 0; i < set->capacity; i++)
        if (set->slots[i] != 0)
            insertSlot(slots, capacity, set->slots[i]);
    _TIFFfree(set->slots);
    set->slots = slots;
    set->capacity = capacity;
    return true;
}

/* ---- One step ------------------------------------------------------------ */

/* The file as the active read path sees it: the mapping when there is one,
 * else whatever the size procedure reports (no limit without one). */
uint64_t visibleSize(TIFF* tif, bool mapped)
{
    if (mapped)
        return tif->tif_size;
    if (tif->tif_sizeproc == nullptr)
        return UINT64_MAX;
    return TIFFGetFileSize(tif);
}

} // namespace

extern "C" {

int _TIFFOffsetSetAdd(TIFFOffsetSet* set, uint32 off)
{
    if (off == 0) {
        int added = !set->haszero;
        set->haszero = 1;
        return added;
    }
    // Keep the load at most one half so probe runs stay short.
    if (2 * (uint64_t(set->count) + 1) > set->capacity && !growSet(set))
        return -1;
    if (!insertSlot(set->slots, set->capacity, off))
        return 0;
    set->count++;
    return 1;
}

int _TIFFOffsetSetContains(const TIFFOffsetSet* set, uint32 off)
{
    if (off == 0)
        return set->haszero != 0;
    if (set->capacity == 0)
        return 0;
    uint32 mask = set->capacity - 1;
    for (uint32 i = hashOffset(off, mask); set->slots[i] != 0; i = (i + 1) & mask)
        if (set->slots[i] == off)
            return 1;
    return 0;
}

void _TIFFOffsetSetFree(TIFFOffsetSet* set)
{
    _TIFFfree(set->slots);
    set->slots = nullptr;
    set->capacity = 0;
    set->count = 0;
    set->haszero = 0;
}

TIFFDirStep _TIFFReadDirLink(TIFF* tif, uint32 off, uint16* count, uint32* linkoff, uint32* next)
{
    const bool mapped = isMapped(tif) && tif->tif_base != nullptr;
    const uint64_t size = visibleSize(tif, mapped);

    // Every offset is checked against the size first, in 64 bits, so that
    // offsets near the top of the 32-bit range cannot wrap round.
    uint16 n;
    if (uint64_t(off) + 2 > size)
        return TIFFSTEP_BADCOUNT;
    if (mapped) {
        _TIFFmemcpy(&n, tif->tif_base + off, 2);
    } else {
        if (!SeekOK(tif, off))
            return TIFFSTEP_SEEKFAILED;
        if (!ReadOK(tif, &n, 2))
            return TIFFSTEP_COUNTFAILED;
    }
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwabShort(&n);
    *count = n;

    const uint64_t link = uint64_t(off) + 2 + 12 * uint64_t(n);
    if (link > size || link > UINT32_MAX)
        return TIFFSTEP_BADENTRIES;
    if (linkoff != nullptr)
        *linkoff = uint32(link);

    uint32 v;
    if (link + 4 > size)
        return TIFFSTEP_BADLINK;
    if (mapped)
        _TIFFmemcpy(&v, tif->tif_base + link, 4);
    else if (!SeekOK(tif, uint32(link)) || !ReadOK(tif, &v, 4))
        return TIFFSTEP_LINKFAILED;
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwabLong(&v);
    *next = v;
    return TIFFSTEP_OK;
}

} // extern "C"
