/*
 * The library's private interface: the open-file handle, the in-memory
 * directory record, the codec method slots and the internal helpers shared
 * between the frame, the tag model, the directory I/O, the data engine and
 * the codecs.  Nothing here is part of the public interface.
 */
#ifndef QUARVEL_PRIVATE_H
#define QUARVEL_PRIVATE_H

#include "quarvel.h"

#include <fcntl.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Directory record -------------------------------------------------- */

/* Field bits: which members of TIFFDirectory hold a value. */
#define FIELD_PSEUDO 0
#define FIELD_IMAGEDIMENSIONS 1
#define FIELD_TILEDIMENSIONS 2
#define FIELD_RESOLUTION 3
#define FIELD_POSITION 4
#define FIELD_SUBFILETYPE 5
#define FIELD_BITSPERSAMPLE 6
#define FIELD_COMPRESSION 7
#define FIELD_PHOTOMETRIC 8
#define FIELD_THRESHHOLDING 9
#define FIELD_FILLORDER 10
#define FIELD_ORIENTATION 15
#define FIELD_SAMPLESPERPIXEL 16
#define FIELD_ROWSPERSTRIP 17
#define FIELD_MINSAMPLEVALUE 18
#define FIELD_MAXSAMPLEVALUE 19
#define FIELD_PLANARCONFIG 20
#define FIELD_RESOLUTIONUNIT 22
#define FIELD_PAGENUMBER 23
#define FIELD_STRIPBYTECOUNTS 24
#define FIELD_STRIPOFFSETS 25
#define FIELD_COLORMAP 26
#define FIELD_EXTRASAMPLES 31
#define FIELD_SAMPLEFORMAT 32
#define FIELD_SMINSAMPLEVALUE 33
#define FIELD_SMAXSAMPLEVALUE 34
#define FIELD_IMAGEDEPTH 35
#define FIELD_TILEDEPTH 36
#define FIELD_HALFTONEHINTS 37
#define FIELD_YCBCRSUBSAMPLING 39
#define FIELD_YCBCRPOSITIONING 40
#define FIELD_TRANSFERFUNCTION 44
#define FIELD_INKNAMES 46
#define FIELD_SUBIFD 49
#define FIELD_CUSTOM 65
#define FIELD_CODEC 66 /* first bit of the codec-private fields */
#define FIELD_SETLONGS 4
#define FIELD_LAST (32 * FIELD_SETLONGS - 1)

/* One custom (non built-in) tag value, owned by the directory. */
typedef struct {
    const TIFFFieldInfo* info;
    int count;
    void* value; /* ASCII values are NUL-terminated copies */
} TIFFTagValue;

typedef struct {
    uint32 td_fieldsset[FIELD_SETLONGS];

    uint32 td_imagewidth, td_imagelength, td_imagedepth;
    uint32 td_tilewidth, td_tilelength, td_tiledepth;
    uint32 td_subfiletype;
    uint16 td_bitspersample;
    uint16 td_sampleformat;
    uint16 td_compression;
    uint16 td_photometric;
    uint16 td_threshholding;
    uint16 td_fillorder;
    uint16 td_orientation;
    uint16 td_samplesperpixel;
    uint32 td_rowsperstrip;
    uint16 td_minsamplevalue, td_maxsamplevalue;
    double td_sminsamplevalue, td_smaxsamplevalue;
    float td_xresolution, td_yresolution;
    uint16 td_resolutionunit;
    uint16 td_planarconfig;
    float td_xposition, td_yposition;
    uint16 td_pagenumber[2];
    uint16* td_colormap[3];
    uint32 td_colormapcount; /* entries in each colour map table; 0 when absent */
    uint16 td_halftonehints[2];
    uint16 td_extrasamples;
    uint16* td_sampleinfo;
    uint32 td_stripsperimage; /* strips (or tiles) per separated plane */
    uint32 td_nstrips;        /* entries in the two strip arrays */
    uint32* td_stripoffset;
    uint32* td_stripbytecount;
    int td_stripbytecountsorted; /* strips lie in ascending file order */
    uint16 td_nsubifd;
    uint32* td_subifd;
    uint16 td_ycbcrsubsampling[2];
    uint16 td_ycbcrpositioning;
    uint16* td_transferfunction[3];
    uint32 td_transfercount; /* entries in each transfer table (set or defaulted); 0 when absent */
    int td_inknameslen;
    char* td_inknames;

    int td_customValueCount;
    TIFFTagValue* td_customValues;
} TIFFDirectory;

#define FIELD_BIT_WORD(b) ((b) / 32)
#define FIELD_BIT_MASK(b) (((uint32)1) << ((b)&0x1f))
#define TIFFFieldSet(tif, field)                                                                   \
    (((tif)->tif_dir.td_fieldsset[FIELD_BIT_WORD(field)] & FIELD_BIT_MASK(field)) != 0)
#define TIFFSetFieldBit(tif, field)                                                                \
    ((tif)->tif_dir.td_fieldsset[FIELD_BIT_WORD(field)] |= FIELD_BIT_MASK(field))
#define TIFFClrFieldBit(tif, field)                                                                \
    ((tif)->tif_dir.td_fieldsset[FIELD_BIT_WORD(field)] &= ~FIELD_BIT_MASK(field))

/* Named client data hung on a handle, newest first. */
typedef struct client_info {
    struct client_info* next;
    void* data;
    char* name; /* owned copy */
} TIFFClientInfoLink;

/* ---- Codec method slots ------------------------------------------------ */

typedef int (*TIFFBoolMethod)(TIFF*);
typedef int (*TIFFPreMethod)(TIFF*, uint16);
typedef int (*TIFFCodeMethod)(TIFF*, uint8*, int32, uint16);
typedef int (*TIFFSeekMethod)(TIFF*, uint32);
typedef void (*TIFFPostMethod)(TIFF*, uint8*, int32);
typedef void (*TIFFVoidMethod)(TIFF*);
typedef uint32 (*TIFFStripMethod)(TIFF*, uint32);
typedef void (*TIFFTileMethod)(TIFF*, uint32*, uint32*);

/* ---- Sets of file offsets ---------------------------------------------- */

/* An open-addressing hash set of 32-bit offsets, for loop detection in
 * chain walks that must stay linear in the number of directories.  A
 * zero-filled record is an empty set. */
typedef struct {
    uint32* slots;   /* capacity entries; 0 marks a free slot */
    uint32 capacity; /* a power of two, or 0 before the first insertion */
    uint32 count;    /* offsets held in slots (offset 0 is kept apart) */
    int haszero;     /* offset 0 is in the set */
} TIFFOffsetSet;

/* ---- Message kinds ------------------------------------------------------- */

/* What a message is about.  Every message the library reports is one of
 * these; the texts stay as they are, the kind travels beside them. */
typedef enum {
    TIFFMSG_MALFORMED,   /* the input breaks the format's rules (data outside the file too) */
    TIFFMSG_UNSUPPORTED, /* valid, but a feature or a use this library does not handle */
    TIFFMSG_IOFAILURE    /* the I/O procedures (or the allocator) failed */
} TIFFMessageKind;

/* ---- The open-file handle ---------------------------------------------- */

struct tiff {
    char* tif_name; /* points behind the record, in the same allocation */
    int tif_fd;
    int tif_mode; /* O_RDONLY or O_RDWR */
    uint32 tif_flags;
    uint32 tif_diroff;
    uint32 tif_nextdiroff;
    uint32* tif_dirlist; /* offsets of directories read, for loop detection */
    uint16 tif_dirnumber;
    TIFFDirectory tif_dir;
    TIFFHeader tif_header;
    const int* tif_typeshift;
    const uint32* tif_typemask;
    uint32 tif_row;
    uint16 tif_curdir;
    uint32 tif_curstrip;
    uint32 tif_curoff;
    uint32 tif_dataoff;
    uint16 tif_nsubifd;
    uint32 tif_subifdoff;
    uint32 tif_col;
    uint32 tif_curtile;
    int32 tif_tilesize;

    int tif_decodestatus;
    TIFFBoolMethod tif_setupdecode;
    TIFFPreMethod tif_predecode;
    TIFFBoolMethod tif_setupencode;
    int tif_encodestatus;
    TIFFPreMethod tif_preencode;
    TIFFBoolMethod tif_postencode;
    TIFFCodeMethod tif_decoderow;
    TIFFCodeMethod tif_encoderow;
    TIFFCodeMethod tif_decodestrip;
    TIFFCodeMethod tif_encodestrip;
    TIFFCodeMethod tif_decodetile;
    TIFFCodeMethod tif_encodetile;
    TIFFVoidMethod tif_close;
    TIFFSeekMethod tif_seek;
    TIFFVoidMethod tif_cleanup;
    TIFFStripMethod tif_defstripsize;
    TIFFTileMethod tif_deftilesize;
    void* tif_data; /* codec private state, owned by the codec */

    int32 tif_scanlinesize;
    uint8* tif_rawdata;
    int32 tif_rawdatasize;
    uint8* tif_rawcp;
    int32 tif_rawcc;
    uint8* tif_base;
    uint32 tif_size;
    TIFFMapFileProc tif_mapproc;
    TIFFUnmapFileProc tif_unmapproc;
    thandle_t tif_clientdata;
    TIFFReadWriteProc tif_readproc;
    TIFFReadWriteProc tif_writeproc;
    TIFFSeekProc tif_seekproc;
    TIFFCloseProc tif_closeproc;
    TIFFSizeProc tif_sizeproc;
    TIFFPostMethod tif_postdecode;
    TIFFFieldInfo** tif_fieldinfo; /* sorted registry */
    size_t tif_nfields;
    const TIFFFieldInfo* tif_foundfield; /* one-entry lookup cache */
    TIFFFieldInfo** tif_anonfields; /* descriptors this handle created, freed with the registry */
    uint32 tif_nanonfields;
    uint32 tif_anonfieldsalloc;
    TIFFTagMethods tif_tagmethods;
    TIFFClientInfoLink* tif_clientinfo;

    /* Directory writer memory (zero = unknown), so that linking page N does
     * not walk the N-1 pages before it.  The memory of the chain's end is
     * trusted only while the field pointing at that directory still does. */
    uint32 tif_lastlinkoff;   /* link field of the last main-chain directory */
    uint32 tif_lastdiroff;    /* that directory ... */
    uint32 tif_lastprevlink;  /* ... and the field that points at it */
    uint32 tif_placeddiroff;  /* the directory this handle last wrote ... */
    uint32 tif_placedsize;    /* ... the bytes it occupies from there ... */
    uint32 tif_placedlinkoff; /* ... and where the offset pointing at it is */

    /* The kind of the last error reported through this handle. */
    TIFFMessageKind tif_lasterrorkind;
    int tif_nerrors; /* errors reported through this handle */

    /* Directory reader: loop detection in linear time. */
    uint32 tif_dirlistsize;   /* allocated entries of tif_dirlist */
    TIFFOffsetSet tif_dirset; /* the offsets tif_dirlist[0..tif_dirnumber) */
};

/* Flag bits of tif_flags. */
#define TIFF_FILLORDER 0x0003U
#define TIFF_DIRTYDIRECT 0x0008U
#define TIFF_BUFFERSETUP 0x0010U
#define TIFF_CODERSETUP 0x0020U
#define TIFF_BEENWRITING 0x0040U
#define TIFF_SWAB 0x0080U
#define TIFF_NOBITREV 0x0100U
#define TIFF_MYBUFFER 0x0200U
#define TIFF_ISTILED 0x0400U
#define TIFF_MAPPED 0x0800U
#define TIFF_POSTENCODE 0x1000U
#define TIFF_INSUBIFD 0x2000U
#define TIFF_UPSAMPLED 0x4000U
#define TIFF_STRIPCHOP 0x8000U
#define TIFF_HEADERONLY 0x10000U

#define isTiled(tif) (((tif)->tif_flags & TIFF_ISTILED) != 0)
#define isMapped(tif) (((tif)->tif_flags & TIFF_MAPPED) != 0)
#define isFillOrder(tif, o) (((tif)->tif_flags & (o)) != 0)
#define isUpSampled(tif) (((tif)->tif_flags & TIFF_UPSAMPLED) != 0)

/* I/O through the client's procedures. */
#define ReadOK(tif, buf, size)                                                                     \
    ((*(tif)->tif_readproc)((tif)->tif_clientdata, (buf), (size)) == (size))
#define WriteOK(tif, buf, size)                                                                    \
    ((*(tif)->tif_writeproc)((tif)->tif_clientdata, (buf), (size)) == (size))
#define SeekOK(tif, off) ((*(tif)->tif_seekproc)((tif)->tif_clientdata, (off), SEEK_SET) == (off))
#define TIFFSeekFile(tif, off, whence)                                                             \
    ((*(tif)->tif_seekproc)((tif)->tif_clientdata, (off), (whence)))
#define TIFFGetFileSize(tif) ((*(tif)->tif_sizeproc)((tif)->tif_clientdata))
#define TIFFMapFileContents(tif, paddr, psize)                                                     \
    ((*(tif)->tif_mapproc)((tif)->tif_clientdata, (paddr), (psize)))
#define TIFFUnmapFileContents(tif, addr, size)                                                     \
    ((*(tif)->tif_unmapproc)((tif)->tif_clientdata, (addr), (size)))

/* ---- Reporting ------------------------------------------------------------ */

/* Report an error or a warning through the handlers, with the handle's
 * client data (none when tif is NULL), and remember its kind on the handle
 * (tif_lasterrorkind, errors only). */
void _TIFFReportError(TIFF* tif, TIFFMessageKind kind, const char* module, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void _TIFFReportWarning(TIFF* tif, TIFFMessageKind kind, const char* module, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* ---- Internal helpers shared between subsystems ------------------------ */

/* a * b, or 0 after "Integer overflow in %s" (module: the file name). */
uint32 _TIFFMultiply32(TIFF* tif, uint32 a, uint32 b, const char* where);
/* a + b, or 0 after the same message. */
uint32 _TIFFAdd32(TIFF* tif, uint32 a, uint32 b, const char* where);

/* The directory's custom value of a tag (it holds at most one per tag),
 * or NULL: the one lookup the getter, the printer and the writer share. */
const TIFFTagValue* _TIFFFindCustomValue(const TIFFDirectory* td, uint32 tag);

/* The codec slot defaults that are not exported. */
int _TIFFtrue(TIFF*);
void _TIFFvoid(TIFF*);

/* Empty the handle's tag registry, freeing the descriptors made for
 * unknown tags (the static tables and arrays merged by callers stay). */
void _TIFFFreeFieldInfo(TIFF* tif);

/* Given the offset of a directory in *nextdir, replace it by the offset of
 * the following one; *off, when given, receives the offset of its link
 * field.  1, or 0 after reporting. */
int TIFFAdvanceDirectory(TIFF* tif, uint32* nextdir, uint32* off);

/* ---- Chain walking (frame/tif_chainwalk.cpp) ---------------------------- */

/* Add off to the set: 1 when it is new, 0 when it was already there, -1
 * when the set could not grow (nothing is reported). */
int _TIFFOffsetSetAdd(TIFFOffsetSet* set, uint32 off);
/* Nonzero when off is in the set. */
int _TIFFOffsetSetContains(const TIFFOffsetSet* set, uint32 off);
/* Release the set's storage and leave it empty. */
void _TIFFOffsetSetFree(TIFFOffsetSet* set);

/* How reading one directory's entry count and link field ended. */
typedef enum {
    TIFFSTEP_OK,
    TIFFSTEP_BADCOUNT,    /* the entry count lies outside the file */
    TIFFSTEP_BADENTRIES,  /* the entries run past the end of the file */
    TIFFSTEP_BADLINK,     /* the entries lie in the file, the link field does not */
    TIFFSTEP_SEEKFAILED,  /* unmapped: the seek to the directory failed */
    TIFFSTEP_COUNTFAILED, /* unmapped: reading the entry count failed */
    TIFFSTEP_LINKFAILED   /* unmapped: seeking to or reading the link field failed */
} TIFFDirStep;

/* Reads the entry count of the directory at off into *count and the link
 * field after its entries into *next, through the mapping or the handle's
 * procedures, each checked against the file's size before it is read.
 * *linkoff (when given) receives the link field's offset once the entries
 * are known to lie in the file.  Reports nothing. */
TIFFDirStep _TIFFReadDirLink(TIFF* tif, uint32 off, uint16* count, uint32* linkoff, uint32* next);

/* Record off in the handle's list of directories read (tif_dirlist): 1 when
 * it is new, 0 when it was read before (a loop), -1 after reporting that the
 * list cannot grow.  Follows a tif_dirnumber reset by the navigation code. */
int _TIFFCheckDirOffset(TIFF* tif, uint32 off);

#ifdef __cplusplus
}

/* Colour map and transfer tables hold 2^BitsPerSample entries, for at most
 * 16 bits per sample: beyond that a per-value table is meaningless, and its
 * size would be driven by a number read from a file.  The setter, the
 * defaulted getter, the reader, the printer and the writer share the limit;
 * each table keeps its own entry count (td_colormapcount, td_transfercount),
 * which is what every consumer goes by. */
constexpr uint16 TIFFMaxTableBits = 16;

/* Entries of a table for bits per sample, or 0 above the limit. */
constexpr uint32 _TIFFTableEntries(uint16 bits)
{
    return bits <= TIFFMaxTableBits ? uint32(1) << bits : 0;
}

/* Scope guard releasing a block obtained from _TIFFmalloc. */
struct TIFFFreeGuard {
    void* p;
    explicit TIFFFreeGuard(void* q) : p(q) {}
    TIFFFreeGuard(const TIFFFreeGuard&) = delete;
    TIFFFreeGuard& operator=(const TIFFFreeGuard&) = delete;
    ~TIFFFreeGuard() { _TIFFfree(p); }
    void* release()
    {
        void* q = p;
        p = nullptr;
        return q;
    }
};
#endif

#endif /* QUARVEL_PRIVATE_H */
