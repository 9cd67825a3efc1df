// Memory services every allocation of the library goes through, the
// overflow-checked array allocation, and the version banner.
#include <cstdlib>
#include <cstring>

#include "quarvel_private.h"

namespace {

// The one place the banner text lives.
constexpr char kVersionBanner[] = "Quarvel, Version " QUARVEL_VERSION;

} // namespace

extern "C" {

void* _TIFFmalloc(int32 size)
{
    // A negative size is a caller's arithmetic gone wrong; never turn it
    // into a huge unsigned request.
    if (size < 0)
        return nullptr;
    return malloc(size_t(size));
}

void* _TIFFrealloc(void* p, int32 size)
{
    if (size < 0)
        return nullptr;
    return realloc(p, size_t(size));
}

void _TIFFfree(void* p) { free(p); }

void _TIFFmemset(void* p, int value, int32 count)
{
    if (count > 0)
        memset(p, value, size_t(count));
}

void _TIFFmemcpy(void* dst, const void* src, int32 count)
{
    if (count > 0)
        memcpy(dst, src, size_t(count));
}

int _TIFFmemcmp(const void* p1, const void* p2, int32 count)
{
    const unsigned char* a = static_cast<const unsigned char*>(p1);
    const unsigned char* b = static_cast<const unsigned char*>(p2);
    for (int32 i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return int(a[i]) - int(b[i]);
    }
    return 0;
}

void* _TIFFCheckMalloc(TIFF* tif, uint32 nmemb, uint32 elem_size, const char* what)
{
    void* cp = nullptr;
    uint32 bytes = nmemb * elem_size;
    // The product must also fit the allocator's signed size.
    if (nmemb != 0 && elem_size != 0 && bytes / elem_size == nmemb && bytes <= 0x7fffffffU)
        cp = _TIFFmalloc(int32(bytes));
    if (cp == nullptr)
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "No space %s", what);
    return cp;
}

const char* TIFFGetVersion(void) { return kVersionBanner; }

} // extern "C"
