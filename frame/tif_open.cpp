// Opening and closing files: the mode string, the handle with its name, the
// header check or the writing of a fresh header, and the release of
// everything a handle owns.
#include <cstdio>
#include <cstring>

#include "quarvel_private.h"

// Byte-order handling assumes the host is little-endian: TIFF_SWAB marks a
// big-endian file, and the MDI mark is compared as read.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian hosts only");
static_assert(sizeof(TIFFHeader) == 8, "the header record is the 8 bytes on disk");

namespace {

// Per data type 0..12: the mask and shift that pick a value smaller than
// four bytes out of a directory entry's value field.
constexpr uint32 kTypeMask[13] = {
    0,          // NOTYPE
    0xff,       // BYTE
    0xffffffff, // ASCII
    0xffff,     // SHORT
    0xffffffff, // LONG
    0xffffffff, // RATIONAL
    0xff,       // SBYTE
    0xff,       // UNDEFINED
    0xffff,     // SSHORT
    0xffffffff, // SLONG
    0xffffffff, // SRATIONAL
    0xffffffff, // FLOAT
    0xffffffff, // DOUBLE
};
// In a big-endian file a left-justified small value sits in the high bytes
// of the swapped field.
constexpr int kBigTypeShift[13] = {0, 24, 0, 16, 0, 0, 24, 24, 16, 0, 0, 0, 0};
constexpr int kLitTypeShift[13] = {};

int dummyMapProc(thandle_t, void**, uint32*) { return 0; }
void dummyUnmapProc(thandle_t, void*, uint32) {}

void installByteOrder(TIFF* tif, bool bigEndian)
{
    tif->tif_typemask = kTypeMask;
    if (bigEndian) {
        tif->tif_typeshift = kBigTypeShift;
        tif->tif_flags |= TIFF_SWAB;
    } else {
        tif->tif_typeshift = kLitTypeShift;
        tif->tif_flags &= ~TIFF_SWAB;
    }
}

// Applies one mode modifier letter; m is the full set of open flags.
void applyModifier(TIFF* tif, char c, int m)
{
    switch (c) {
    case 'b':
        if (m & O_CREAT)
            tif->tif_flags |= TIFF_SWAB;
        break;
    case 'B':
        tif->tif_flags = (tif->tif_flags & ~TIFF_FILLORDER) | FILLORDER_MSB2LSB;
        break;
    case 'L':
    case 'H':
        tif->tif_flags = (tif->tif_flags & ~TIFF_FILLORDER) | FILLORDER_LSB2MSB;
        break;
    case 'M':
        if (m == O_RDONLY)
            tif->tif_flags |= TIFF_MAPPED;
        break;
    case 'm':
        if (m == O_RDONLY)
            tif->tif_flags &= ~TIFF_MAPPED;
        break;
    case 'C':
        if (m == O_RDONLY)
            tif->tif_flags |= TIFF_STRIPCHOP;
        break;
    case 'c':
        if (m == O_RDONLY)
            tif->tif_flags &= ~TIFF_STRIPCHOP;
        break;
    case 'h':
        tif->tif_flags |= TIFF_HEADERONLY;
        break;
    default:
        break;
    }
}

// Maps the file when asked to; a refused map is not an error, the file is
// then read through the read procedure.
void mapIfAsked(TIFF* tif)
{
    if ((tif->tif_flags & TIFF_MAPPED) &&
        !TIFFMapFileContents(tif, (void**)&tif->tif_base, &tif->tif_size)) {
        tif->tif_flags &= ~TIFF_MAPPED;
        tif->tif_base = nullptr;
        tif->tif_size = 0;
    }
}

// A failed open releases the handle without flushing anything and without
// unmapping a file that was never mapped.
TIFF* failOpen(TIFF* tif)
{
    tif->tif_mode = O_RDONLY;
    if (tif->tif_base == nullptr)
        tif->tif_flags &= ~TIFF_MAPPED;
    TIFFCleanup(tif);
    return nullptr;
}

// Writes the header of a new file in the byte order chosen by the mode.
TIFF* newHeader(TIFF* tif)
{
    if (tif->tif_mode == O_RDONLY) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name, "Cannot read TIFF header");
        return failOpen(tif);
    }
    bool big = (tif->tif_flags & TIFF_SWAB) != 0;
    tif->tif_header.tiff_magic = big ? TIFF_BIGENDIAN : TIFF_LITTLEENDIAN;
    tif->tif_header.tiff_version = TIFF_VERSION;
    if (big)
        TIFFSwabShort(&tif->tif_header.tiff_version);
    tif->tif_header.tiff_diroff = 0;

    TIFFSeekFile(tif, 0, SEEK_SET);
    if (!WriteOK(tif, &tif->tif_header, int32(sizeof(TIFFHeader)))) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "Error writing TIFF header");
        return failOpen(tif);
    }
    installByteOrder(tif, big);
    if (!TIFFDefaultDirectory(tif))
        return failOpen(tif);
    tif->tif_diroff = 0;
    tif->tif_dirlist = nullptr;
    tif->tif_dirnumber = 0;
    return tif;
}

// Checks the header just read and carries on with the open.
TIFF* existingHeader(TIFF* tif)
{
    TIFFHeader& h = tif->tif_header;
    if (h.tiff_magic != TIFF_BIGENDIAN && h.tiff_magic != TIFF_LITTLEENDIAN &&
        h.tiff_magic != MDI_LITTLEENDIAN) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "Not a TIFF or MDI file, bad magic number %d (0x%x)", h.tiff_magic,
                         h.tiff_magic);
        return failOpen(tif);
    }
    // The header is the truth about the byte order: it overrides a 'b'
    // given for appending to an existing file.
    installByteOrder(tif, h.tiff_magic == TIFF_BIGENDIAN);
    if (tif->tif_flags & TIFF_SWAB) {
        TIFFSwabShort(&h.tiff_version);
        TIFFSwabLong(&h.tiff_diroff);
    }
    if (h.tiff_version == TIFF_BIGTIFF_VERSION) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "This is a BigTIFF file.  This format not supported\n"
                         "by this version of ostrand.");
        return failOpen(tif);
    }
    if (h.tiff_version != TIFF_VERSION) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "Not a TIFF file, bad version number %d (0x%x)", h.tiff_version,
                         h.tiff_version);
        return failOpen(tif);
    }
    tif->tif_flags |= TIFF_MYBUFFER;
    tif->tif_rawdata = tif->tif_rawcp = nullptr;
    tif->tif_rawdatasize = 0;
    return tif;
}

} // namespace

extern "C" {

int _TIFFgetMode(const char* mode, const char* module)
{
    int m = -1;
    switch (mode != nullptr ? mode[0] : '\0') {
    case 'r':
        m = mode[1] == '+' ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        m = O_RDWR | O_CREAT | O_TRUNC;
        break;
    case 'a':
        m = O_RDWR | O_CREAT;
        break;
    default:
        TIFFErrorExt(nullptr, module, "\"%s\": Bad mode", mode != nullptr ? mode : "(null)");
        break;
    }
    return m;
}

TIFF* TIFFClientOpen(const char* name, const char* mode, thandle_t clientdata,
                     TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc, TIFFSeekProc seekproc,
                     TIFFCloseProc closeproc, TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                     TIFFUnmapFileProc unmapproc)
{
    static const char module[] = "TIFFClientOpen";
    // The name only labels messages; an absent one is treated as empty.
    if (name == nullptr)
        name = "";

    int m = _TIFFgetMode(mode, module);
    if (m == -1)
        return nullptr;

    size_t namelen = strlen(name);
    if (namelen > 0x7fffffffU - sizeof(TIFF) - 1) {
        TIFFErrorExt(clientdata, module, "%s: Out of memory (TIFF structure)", name);
        return nullptr;
    }
    TIFF* tif = static_cast<TIFF*>(_TIFFmalloc(int32(sizeof(TIFF) + namelen + 1)));
    if (tif == nullptr) {
        TIFFErrorExt(clientdata, module, "%s: Out of memory (TIFF structure)", name);
        return nullptr;
    }
    _TIFFmemset(tif, 0, int32(sizeof(TIFF)));
    tif->tif_name = reinterpret_cast<char*>(tif + 1);
    memcpy(tif->tif_name, name, namelen + 1);

    tif->tif_mode = m & ~(O_CREAT | O_TRUNC);
    tif->tif_curdir = uint16(-1);
    tif->tif_curoff = 0;
    tif->tif_curstrip = uint32(-1);
    tif->tif_row = uint32(-1);
    tif->tif_clientdata = clientdata;

    if (!readproc || !writeproc || !seekproc || !closeproc || !sizeproc) {
        TIFFErrorExt(clientdata, module, "One of the client procedures is NULL pointer.");
        _TIFFfree(tif);
        return nullptr;
    }
    tif->tif_readproc = readproc;
    tif->tif_writeproc = writeproc;
    tif->tif_seekproc = seekproc;
    tif->tif_closeproc = closeproc;
    tif->tif_sizeproc = sizeproc;
    tif->tif_mapproc = mapproc ? mapproc : dummyMapProc;
    tif->tif_unmapproc = unmapproc ? unmapproc : dummyUnmapProc;

    _TIFFSetDefaultCompressionState(tif);

    tif->tif_flags = FILLORDER_MSB2LSB;
    if (m == O_RDONLY)
        tif->tif_flags |= TIFF_MAPPED;
    if (m == O_RDONLY || m == O_RDWR)
        tif->tif_flags |= TIFF_STRIPCHOP;
    for (const char* cp = mode; *cp; ++cp)
        applyModifier(tif, *cp, m);

    // 'w' always writes a new header; 'r+' and 'a' do so when the file is
    // too short to hold one.
    if ((m & O_TRUNC) || !ReadOK(tif, &tif->tif_header, int32(sizeof(TIFFHeader))))
        return newHeader(tif);

    if (existingHeader(tif) == nullptr)
        return nullptr;

    if (tif->tif_flags & TIFF_HEADERONLY) {
        // A header-only open leaves the caller to move to a directory with
        // the navigation functions, so a read-only handle is mapped here as
        // a full read open would be; the state matches that of a read open
        // that has not read its first directory.
        if (!(m & O_CREAT)) {
            tif->tif_nextdiroff = tif->tif_header.tiff_diroff;
            mapIfAsked(tif);
            tif->tif_rawcc = -1;
            tif->tif_flags |= TIFF_BUFFERSETUP;
        }
        return tif;
    }

    if (!(m & O_CREAT)) {
        tif->tif_nextdiroff = tif->tif_header.tiff_diroff;
        mapIfAsked(tif);
        if (TIFFReadDirectory(tif)) {
            tif->tif_rawcc = -1;
            tif->tif_flags |= TIFF_BUFFERSETUP;
            return tif;
        }
        return failOpen(tif);
    }

    // Appending: new directories join the existing chain when written.
    if (!TIFFDefaultDirectory(tif))
        return failOpen(tif);
    return tif;
}

void TIFFCleanup(TIFF* tif)
{
    if (tif->tif_mode != O_RDONLY)
        (void)TIFFFlush(tif);
    if (tif->tif_cleanup)
        (*tif->tif_cleanup)(tif);
    TIFFFreeDirectory(tif);
    if (tif->tif_dirlist)
        _TIFFfree(tif->tif_dirlist);
    _TIFFOffsetSetFree(&tif->tif_dirset);

    while (tif->tif_clientinfo) {
        TIFFClientInfoLink* link = tif->tif_clientinfo;
        tif->tif_clientinfo = link->next;
        _TIFFfree(link->name);
        _TIFFfree(link);
    }

    if (tif->tif_rawdata && (tif->tif_flags & TIFF_MYBUFFER))
        _TIFFfree(tif->tif_rawdata);
    if (isMapped(tif))
        TIFFUnmapFileContents(tif, tif->tif_base, tif->tif_size);

    _TIFFFreeFieldInfo(tif);
    _TIFFfree(tif);
}

void TIFFClose(TIFF* tif)
{
    TIFFCloseProc closeproc = tif->tif_closeproc;
    thandle_t fd = tif->tif_clientdata;
    TIFFCleanup(tif);
    (void)(*closeproc)(fd);
}

// ---- Accessors --------------------------------------------------------

const char* TIFFFileName(TIFF* tif) { return tif->tif_name; }

const char* TIFFSetFileName(TIFF* tif, const char* name)
{
    const char* old = tif->tif_name;
    // The handle never frees the name, so a caller's string can stand in.
    tif->tif_name = const_cast<char*>(name);
    return old;
}

int TIFFFileno(TIFF* tif) { return tif->tif_fd; }

int TIFFSetFileno(TIFF* tif, int fd)
{
    int old = tif->tif_fd;
    tif->tif_fd = fd;
    return old;
}

thandle_t TIFFClientdata(TIFF* tif) { return tif->tif_clientdata; }

thandle_t TIFFSetClientdata(TIFF* tif, thandle_t newvalue)
{
    thandle_t old = tif->tif_clientdata;
    tif->tif_clientdata = newvalue;
    return old;
}

int TIFFGetMode(TIFF* tif) { return tif->tif_mode; }

int TIFFSetMode(TIFF* tif, int mode)
{
    int old = tif->tif_mode;
    tif->tif_mode = mode;
    return old;
}

int TIFFIsTiled(TIFF* tif) { return isTiled(tif) ? 1 : 0; }

int TIFFIsByteSwapped(TIFF* tif) { return (tif->tif_flags & TIFF_SWAB) ? 1 : 0; }

int TIFFIsUpSampled(TIFF* tif) { return isUpSampled(tif) ? 1 : 0; }

int TIFFIsMSB2LSB(TIFF* tif) { return isFillOrder(tif, FILLORDER_MSB2LSB) ? 1 : 0; }

int TIFFIsBigEndian(TIFF* tif) { return tif->tif_header.tiff_magic == TIFF_BIGENDIAN ? 1 : 0; }

uint32 TIFFCurrentRow(TIFF* tif) { return tif->tif_row; }

uint16 TIFFCurrentDirectory(TIFF* tif) { return tif->tif_curdir; }

uint32 TIFFCurrentStrip(TIFF* tif) { return tif->tif_curstrip; }

uint32 TIFFCurrentTile(TIFF* tif) { return tif->tif_curtile; }

TIFFReadWriteProc TIFFGetReadProc(TIFF* tif) { return tif->tif_readproc; }

TIFFReadWriteProc TIFFGetWriteProc(TIFF* tif) { return tif->tif_writeproc; }

TIFFSeekProc TIFFGetSeekProc(TIFF* tif) { return tif->tif_seekproc; }

TIFFCloseProc TIFFGetCloseProc(TIFF* tif) { return tif->tif_closeproc; }

TIFFSizeProc TIFFGetSizeProc(TIFF* tif) { return tif->tif_sizeproc; }

TIFFMapFileProc TIFFGetMapFileProc(TIFF* tif) { return tif->tif_mapproc; }

TIFFUnmapFileProc TIFFGetUnmapFileProc(TIFF* tif) { return tif->tif_unmapproc; }

} // extern "C"
