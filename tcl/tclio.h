/*
 * The library's I/O procedures over a Tcl channel and over bytes in
 * memory, so that images are read from and written to whatever Tcl can
 * open (virtual file systems included) and to and from Tcl values.
 */
#ifndef QUARVEL_TCLIO_H
#define QUARVEL_TCLIO_H

#include "quarvelDecls.h"

/* Opens the library on a binary channel positioned anywhere; offsets count
 * from the channel's start.  A plain file opened for reading ("r") is read
 * through a descriptor of its own, which TIFFClose closes.  The caller keeps
 * the channel, whose position afterwards is undefined, and closes it after
 * TIFFClose. */
TIFF* QuarvelOpenChannel(Tcl_Channel chan, const char* name, const char* mode);

/* QuarvelOpenChannel for reading.  *anyThread is set to 1 when the handle
 * reads through a descriptor of its own, so that a thread other than the
 * channel's may read through it, and to 0 when it reads through the
 * channel, which only its own thread may use. */
TIFF* QuarvelOpenChannelReader(Tcl_Channel chan, const char* name, int* anyThread);

/* A second handle on the file of tif, a handle QuarvelOpenChannelReader
 * opened on a descriptor of its own, through an open file of its own, so
 * that two threads may read through the two at once; NULL when the file
 * cannot be opened again.  At its first directory. */
TIFF* QuarvelReopenReader(TIFF* tif);

/* Bytes the library reads from or writes into.  Reading: data and size are
 * the caller's and stay untouched.  Writing: start with data NULL and size
 * 0; the buffer grows as the library writes and is the caller's to free
 * with _TIFFfree after TIFFClose. */
typedef struct QuarvelMemory {
    unsigned char* data;
    uint32 size;     /* bytes of the file */
    uint32 capacity; /* bytes allocated, when writing */
    uint32 offset;   /* the library's position */
    int writable;
} QuarvelMemory;

TIFF* QuarvelOpenMemory(QuarvelMemory* memory, const char* name, const char* mode);

#endif /* QUARVEL_TCLIO_H */
