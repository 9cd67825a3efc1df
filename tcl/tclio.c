/*
 * The library's I/O procedures over a Tcl channel and over memory; see
 * tclio.h.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tclio.h"

/* ---- A Tcl channel --------------------------------------------------- */

static int32 channelRead(thandle_t handle, void* buf, int32 size)
{
    return (int32)Tcl_Read((Tcl_Channel)handle, (char*)buf, size);
}

static int32 channelWrite(thandle_t handle, void* buf, int32 size)
{
    return (int32)Tcl_Write((Tcl_Channel)handle, (const char*)buf, size);
}

/* The library's seek offset: from the start, unsigned; from the current
 * position or the end, signed. */
static Tcl_WideInt seekDistance(uint32 offset, int whence)
{
    return whence == SEEK_SET ? (Tcl_WideInt)offset : (Tcl_WideInt)(int32)offset;
}

/* Offsets past 4 GiB cannot be expressed to the library; such a seek
 * fails, which it reports as an I/O error. */
static uint32 channelSeek(thandle_t handle, uint32 offset, int whence)
{
    Tcl_WideInt position = Tcl_Seek((Tcl_Channel)handle, seekDistance(offset, whence), whence);
    return position < 0 || position > 0xffffffffLL ? (uint32)-1 : (uint32)position;
}

/* The channel or the memory belongs to the caller. */
static int keepOpen(thandle_t handle)
{
    (void)handle;
    return 0;
}

static uint32 channelSize(thandle_t handle)
{
    Tcl_Channel chan = (Tcl_Channel)handle;
    Tcl_WideInt here = Tcl_Tell(chan);
    Tcl_WideInt end = Tcl_Seek(chan, 0, SEEK_END);
    Tcl_Seek(chan, here, SEEK_SET);
    return end < 0 || end > 0xffffffffLL ? 0 : (uint32)end;
}

/* Neither kind of client maps: memory is handed out by reads, which keeps
 * the library's reads within the buffer's bounds. */
static int noMap(thandle_t handle, void** base, uint32* size)
{
    (void)handle;
    (void)base;
    (void)size;
    return 0;
}

static void noUnmap(thandle_t handle, void* base, uint32 size)
{
    (void)handle;
    (void)base;
    (void)size;
}

/* A descriptor of its own on the file under chan, positioned at its start,
 * or -1 when chan is not a plain file (a pipe, a socket, a channel of a
 * virtual file system, or one with a transformation stacked on it, whose
 * bytes are not the descriptor's). */
static int fileDescriptor(Tcl_Channel chan)
{
    ClientData handle;
    int fd;

    if (Tcl_GetTopChannel(chan) != chan || Tcl_GetStackedChannel(chan) != NULL ||
        strcmp(Tcl_GetChannelType(chan)->typeName, "file") != 0 ||
        Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) != TCL_OK)
        return -1;
    fd = fcntl((int)(intptr_t)handle, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static TIFF* openChannel(Tcl_Channel chan, const char* name, const char* mode, int* anyThread)
{
    int fd;

    *anyThread = 0;

    /* The seek also drops what the channel has buffered, which a read of
     * the descriptor below would leave stale. */
    if (Tcl_Seek(chan, 0, SEEK_SET) < 0) {
        TIFFError(name, "Cannot seek to the start of the channel");
        return NULL;
    }
    /* A file is read through its descriptor, which spares every read a copy
     * through the channel's small buffers.  Not mapped: a file cut short
     * while it is read then gives a read error, not a fault. */
    if (strcmp(mode, "r") == 0 && (fd = fileDescriptor(chan)) >= 0) {
        TIFF* tif = TIFFFdOpen(fd, name, "rm");
        if (tif == NULL)
            close(fd);
        *anyThread = tif != NULL;
        return tif;
    }
    return TIFFClientOpen(name, mode, (thandle_t)chan, channelRead, channelWrite, channelSeek,
                          keepOpen, channelSize, noMap, noUnmap);
}

TIFF* QuarvelOpenChannel(Tcl_Channel chan, const char* name, const char* mode)
{
    int anyThread;

    return openChannel(chan, name, mode, &anyThread);
}

TIFF* QuarvelOpenChannelReader(Tcl_Channel chan, const char* name, int* anyThread)
{
    return openChannel(chan, name, "r", anyThread);
}

TIFF* QuarvelReopenReader(TIFF* tif)
{
    char path[64];
    struct stat was, is;
    TIFF* again;
    int fd;

    /* Through /proc rather than by name: the same file, even when its name
     * now leads elsewhere.  A duplicate descriptor would share the offset. */
    snprintf(path, sizeof path, "/proc/self/fd/%d", TIFFFileno(tif));
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    if (fstat(TIFFFileno(tif), &was) != 0 || fstat(fd, &is) != 0 || was.st_dev != is.st_dev ||
        was.st_ino != is.st_ino || (again = TIFFFdOpen(fd, TIFFFileName(tif), "rm")) == NULL) {
        close(fd);
        return NULL;
    }
    return again;
}

/* ---- Memory ---------------------------------------------------------- */

static int32 memoryRead(thandle_t handle, void* buf, int32 size)
{
    QuarvelMemory* m = (QuarvelMemory*)handle;
    uint32 n;

    if (size < 0)
        return -1;
    n = m->offset >= m->size ? 0 : m->size - m->offset;
    if ((uint32)size < n)
        n = (uint32)size;
    if (n == 0)
        return 0;
    memcpy(buf, m->data + m->offset, n);
    m->offset += n;
    return (int32)n;
}

/* Grows the buffer to at least need bytes, doubling, within the library's
 * signed 32-bit sizes. */
static int memoryReserve(QuarvelMemory* m, uint32 need)
{
    uint32 capacity = m->capacity != 0 ? m->capacity : 65536;
    unsigned char* data;

    if (need > 0x7fffffffu)
        return 0;
    while (capacity < need)
        capacity = capacity > 0x3fffffffu ? 0x7fffffffu : 2 * capacity;
    if (capacity == m->capacity)
        return 1;
    data = (unsigned char*)_TIFFrealloc(m->data, (int32)capacity);
    if (data == NULL)
        return 0;
    m->data = data;
    m->capacity = capacity;
    return 1;
}

static int32 memoryWrite(thandle_t handle, void* buf, int32 size)
{
    QuarvelMemory* m = (QuarvelMemory*)handle;
    uint32 end;

    if (!m->writable || size < 0 || (uint32)size > 0x7fffffffu - m->offset)
        return -1;
    if (size == 0)
        return 0;
    end = m->offset + (uint32)size;
    if (end > m->capacity && !memoryReserve(m, end))
        return -1;
    /* A seek past the end leaves a gap, which reads as zeros. */
    if (m->offset > m->size)
        memset(m->data + m->size, 0, m->offset - m->size);
    memcpy(m->data + m->offset, buf, (size_t)size);
    m->offset = end;
    if (end > m->size)
        m->size = end;
    return size;
}

/* Positions stay within the library's signed 32-bit sizes. */
static uint32 memorySeek(thandle_t handle, uint32 offset, int whence)
{
    QuarvelMemory* m = (QuarvelMemory*)handle;
    Tcl_WideInt base = whence == SEEK_CUR ? m->offset : whence == SEEK_END ? m->size : 0;
    Tcl_WideInt position = base + seekDistance(offset, whence);

    if (position < 0 || position > 0x7fffffff)
        return (uint32)-1;
    m->offset = (uint32)position;
    return m->offset;
}

static uint32 memorySize(thandle_t handle) { return ((QuarvelMemory*)handle)->size; }

TIFF* QuarvelOpenMemory(QuarvelMemory* memory, const char* name, const char* mode)
{
    memory->offset = 0;
    return TIFFClientOpen(name, mode, (thandle_t)memory, memoryRead, memoryWrite, memorySeek,
                          keepOpen, memorySize, noMap, noUnmap);
}
