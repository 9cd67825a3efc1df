// The POSIX I/O procedures behind TIFFOpen and TIFFFdOpen.  The client
// handle is the file descriptor, carried in the pointer-sized value.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "quarvel_private.h"

namespace {

int fdOf(thandle_t fd) { return int(reinterpret_cast<intptr_t>(fd)); }
thandle_t handleOf(int fd) { return reinterpret_cast<thandle_t>(intptr_t(fd)); }

int32 _tiffReadProc(thandle_t fd, void* buf, int32 size)
{
    if (size < 0)
        return -1;
    return int32(read(fdOf(fd), buf, size_t(size)));
}

int32 _tiffWriteProc(thandle_t fd, void* buf, int32 size)
{
    if (size < 0)
        return -1;
    return int32(write(fdOf(fd), buf, size_t(size)));
}

// Offsets are unsigned 32-bit: the offset is never taken as negative.
uint32 _tiffSeekProc(thandle_t fd, uint32 off, int whence)
{
    return uint32(lseek(fdOf(fd), off_t(off), whence));
}

int _tiffCloseProc(thandle_t fd) { return close(fdOf(fd)); }

uint32 _tiffSizeProc(thandle_t fd)
{
    struct stat sb;
    return fstat(fdOf(fd), &sb) < 0 ? 0 : uint32(sb.st_size);
}

int _tiffMapProc(thandle_t fd, void** pbase, uint32* psize)
{
    uint32 size = _tiffSizeProc(fd);
    // An empty file cannot be mapped; a size that does not fit the 32-bit
    // offsets cannot be addressed.
    if (size == 0 || size == 0xffffffffU)
        return 0;
    void* base = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fdOf(fd), 0);
    if (base == MAP_FAILED)
        return 0;
    *pbase = base;
    *psize = size;
    return 1;
}

void _tiffUnmapProc(thandle_t, void* base, uint32 size) { (void)munmap(base, size_t(size)); }

TIFF* openDescriptor(int fd, const char* name, const char* mode)
{
    TIFF* tif =
        TIFFClientOpen(name, mode, handleOf(fd), _tiffReadProc, _tiffWriteProc, _tiffSeekProc,
                       _tiffCloseProc, _tiffSizeProc, _tiffMapProc, _tiffUnmapProc);
    if (tif)
        tif->tif_fd = fd;
    return tif;
}

} // namespace

extern "C" {

TIFF* TIFFFdOpen(int fd, const char* name, const char* mode)
{
    return openDescriptor(fd, name, mode);
}

TIFF* TIFFOpen(const char* name, const char* mode)
{
    static const char module[] = "TIFFOpen";
    int m = _TIFFgetMode(mode, module);
    if (m == -1)
        return nullptr;
    int fd = name != nullptr ? open(name, m, 0666) : -1;
    if (fd < 0) {
        TIFFErrorExt(nullptr, module, "%s: Cannot open", name != nullptr ? name : "(null)");
        return nullptr;
    }
    TIFF* tif = openDescriptor(fd, name, mode);
    if (tif == nullptr)
        close(fd);
    return tif;
}

} // extern "C"
