/*
 * Tag value fetching shared by the directory reader (tif_dirread.cpp) and the
 * value fetchers with the custom directory reader (tif_fetch.cpp).  Every
 * entry handed in is already in host byte order.  All fetchers return
 * nonzero on success and 0 after reporting a failure.
 */
#ifndef QUARVEL_DIRIO_FETCH_H
#define QUARVEL_DIRIO_FETCH_H

#include "quarvel_private.h"
#include "../tags/tif_types.h"

/* The size of the file as the reader sees it: the mapping, or the size
 * procedure's answer for an unmapped file. */
uint32 _TIFFReaderFileSize(TIFF* tif);

/* Whether the setter keeps a descriptor's values in a member of the
 * directory record, in a form of its own (tables, pairs, counted arrays, the
 * strip arrays): every descriptor with a built-in field bit, the codecs'
 * fields excepted (their setters take what TIFFFetchNormalTag delivers). */
int _TIFFIsBuiltInField(const TIFFFieldInfo* fip);
/* The same for the descriptor the setter will use for tag. */
int _TIFFSetterTakesBuiltIn(TIFF* tif, uint32 tag);

/* The name of a registered tag for messages, or "unknown". */
const char* _TIFFFetchFieldName(TIFF* tif, uint32 tag);

/* Width in bytes of one value of a type number read from a file; 0 for a
 * type this library does not know (the number is never cast to
 * TIFFDataType unchecked). */
int _TIFFEntryWidth(uint16 type);

/* An anonymous descriptor for an unknown tag met in a file, merged into the
 * registry; NULL (entry to be ignored) when the type number is unknown or
 * the descriptor cannot be made. */
const TIFFFieldInfo* _TIFFRegisterAnonEntry(TIFF* tif, const TIFFDirEntry* dir);

/* The descriptor an entry is read with, searching the registry from *fix
 * (left at the match; a search that ran off the end starts afresh): an
 * unknown tag is reported and registered anonymously, an entry of a type
 * no descriptor of its tag takes, or with too few values, is reported and
 * ignored.  NULL when the entry is to be ignored, pseudo-tags included. */
const TIFFFieldInfo* _TIFFEntryFieldInfo(TIFF* tif, TIFFDirEntry* dir, size_t* fix,
                                         const char* module);

/* A single value held in the entry's value field (types 1 to 12). */
uint32 _TIFFExtractValue(TIFF* tif, const TIFFDirEntry* dir);

/* Reads the entry count and entries of the directory at off (byte-swapped
 * to host order) into *pdir, which the caller frees (NULL for an empty
 * directory), and, when nextdiroff is given, the link field (0 when it
 * cannot be read).  Messages go out under module; purpose names the entry
 * allocation. */
int _TIFFReadDirEntries(TIFF* tif, uint32 off, const char* module, const char* purpose,
                        TIFFDirEntry** pdir, uint16* pdircount, uint32* nextdiroff);

/* 1 when the entry's data lies in the value field or wholly inside the file;
 * otherwise reports the fetch error for the field and returns 0, so that no
 * buffer is sized from a count the file cannot back. */
int _TIFFEntryDataInFile(TIFF* tif, const TIFFDirEntry* dir);

int CheckDirCount(TIFF* tif, TIFFDirEntry* dir, uint32 count);
int32 TIFFFetchData(TIFF* tif, TIFFDirEntry* dir, char* cp);
int32 TIFFFetchString(TIFF* tif, TIFFDirEntry* dir, char* cp);
int cvtRational(TIFF* tif, TIFFDirEntry* dir, uint32 num, uint32 denom, float* rv);
/* The entry's values, whatever type the file stored them as, into v as
 * count values of memory form `form`: the raw buffer is sized by the entry's
 * own type and count, and the values converted from there. */
int _TIFFFetchAs(TIFF* tif, TIFFDirEntry* dir, qvtype::Mem form, void* v);

int TIFFFetchByteArray(TIFF* tif, TIFFDirEntry* dir, uint8* v);
int TIFFFetchShortArray(TIFF* tif, TIFFDirEntry* dir, uint16* v);
int TIFFFetchRationalArray(TIFF* tif, TIFFDirEntry* dir, float* v);
int TIFFFetchPerSampleShorts(TIFF* tif, TIFFDirEntry* dir, uint16* pl);
int TIFFFetchPerSampleLongs(TIFF* tif, TIFFDirEntry* dir, uint32* pl);
int TIFFFetchPerSampleAnys(TIFF* tif, TIFFDirEntry* dir, double* pl);
int TIFFFetchStripThing(TIFF* tif, TIFFDirEntry* dir, uint32 nstrips, uint32** lpp);
int TIFFFetchNormalTag(TIFF* tif, TIFFDirEntry* dir);

/* The reader's handling of the built-in tags whose values need more than
 * TIFFFetchNormalTag (per-sample values, pairs, colour tables, ...); any
 * other tag goes to TIFFFetchNormalTag.  0 when a failure must fail the
 * directory, 1 otherwise (also when the entry was skipped). */
int _TIFFFetchDirEntry(TIFF* tif, TIFFDirEntry* dir);

#endif /* QUARVEL_DIRIO_FETCH_H */
