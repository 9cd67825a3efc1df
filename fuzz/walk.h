// The open-walk-print path shared by the fuzz target and the crasher replay
// test: opens a buffer through a read-only in-memory client, reads, prints
// and decodes every directory of the main chain (every strip or tile through
// its codec, or scanline by scanline), reads every SubIFD, EXIF, GPS and
// Interoperability directory it finds (also with a caller's table that
// describes built-in fields with other types), and writes the first
// directories back through the writer, walking the written file in turn;
// each main-chain directory is also converted through the RGBA reader.
// Only the public interface is used.
//
// Options (the input's last byte): bits 0-1 mapped access and strip chop,
// bit 2 scanline reads, bits 3-4 the write-back compression (kept, none,
// PackBits, LZW), bit 5 a big-endian write-back, bit 6 the LSB-first fill
// order on write, bit 7 private directories also read with the odd table;
// bits 3-5 also pick the raster orientation of the RGBA conversion.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quarvel.h"
#include "writeback.h"

namespace qvwalk {

// A read-only file over a caller's buffer.
struct Buffer {
    const uint8_t* data;
    uint32 size;
    uint32 pos;
};

inline int32 bufRead(thandle_t h, void* out, int32 n)
{
    Buffer* b = static_cast<Buffer*>(h);
    if (n <= 0 || b->pos >= b->size)
        return 0;
    uint32 avail = b->size - b->pos;
    uint32 take = uint32(n) < avail ? uint32(n) : avail;
    memcpy(out, b->data + b->pos, take);
    b->pos += take;
    return int32(take);
}

inline int32 bufWrite(thandle_t, void*, int32) { return -1; }

inline uint32 bufSeek(thandle_t h, uint32 off, int whence)
{
    Buffer* b = static_cast<Buffer*>(h);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->pos : int64_t(b->size);
    int64_t to = whence == SEEK_SET ? int64_t(off) : base + int64_t(int32_t(off));
    if (to < 0 || to > int64_t(0xFFFFFFFEu))
        return uint32(-1);
    b->pos = uint32(to);
    return b->pos;
}

inline int bufClose(thandle_t) { return 0; }
inline uint32 bufSize(thandle_t h) { return static_cast<Buffer*>(h)->size; }

inline int bufMap(thandle_t h, void** base, uint32* size)
{
    Buffer* b = static_cast<Buffer*>(h);
    if (b->size == 0)
        return 0;
    *base = const_cast<uint8_t*>(b->data);
    *size = b->size;
    return 1;
}

inline void bufUnmap(thandle_t, void*, uint32) {}

inline void silent(const char*, const char*, va_list) {}

constexpr uint16 kMaxDirectories = 64; // keeps one input's run short
constexpr uint16 kMaxSubIFDs = 8;
constexpr uint16 kMaxWriteBacks = 2; // main-chain directories copied through the writer

// Image data decoding is capped so that a tiny input cannot make one run
// allocate or decode without bound.
constexpr int32 kMaxBlockBytes = 16 << 20; // per strip or tile
constexpr uint32 kMaxBlocks = 1024;        // strips or tiles per directory
constexpr uint32 kMaxScanlines = 4096;
// All decoding of one input together, so that a small file describing many
// large strips cannot keep one run busy for seconds.
constexpr uint64_t kMaxDecodedBytes = 64 << 20;
inline uint64_t g_decoded;

inline bool withinBudget(int32 n)
{
    if (g_decoded + uint64_t(n) > kMaxDecodedBytes)
        return false;
    g_decoded += uint64_t(n);
    return true;
}

// Reads every output byte, so that a decoder leaving the buffer half
// written shows up under the memory sanitizer and nothing is optimised out.
inline volatile uint8_t g_consumed;
inline void consume(const uint8_t* p, int32 n)
{
    uint8_t acc = 0;
    for (int32 i = 0; i < n; i++)
        acc ^= p[i];
    g_consumed = acc;
}

// Decodes every strip or tile of the current directory through the codec,
// and, when 'scanlines' is set, the rows of a stripped image one by one.
inline void decodeBlocks(TIFF* tif, bool scanlines)
{
    const bool tiled = TIFFIsTiled(tif) != 0;
    const int32 size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (size <= 0 || size > kMaxBlockBytes)
        return;
    uint8_t* buf = static_cast<uint8_t*>(_TIFFmalloc(size));
    if (!buf)
        return;
    if (scanlines && !tiled) {
        const int32 line = TIFFScanlineSize(tif);
        uint32 rows = 0;
        uint16 spp = 1, planar = PLANARCONFIG_CONTIG;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIGURATION, &planar);
        const uint16 planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
        if (line > 0 && line <= size) {
            uint32 done = 0;
            for (uint16 s = 0; s < planes; s++)
                for (uint32 row = 0; row < rows && done < kMaxScanlines && withinBudget(line);
                     row++, done++)
                    if (TIFFReadScanline(tif, buf, row, s) == 1)
                        consume(buf, line);
        }
    } else {
        uint32 n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        if (n > kMaxBlocks)
            n = kMaxBlocks;
        for (uint32 i = 0; i < n && withinBudget(size); i++) {
            const int32 got = tiled ? TIFFReadEncodedTile(tif, i, buf, -1)
                                    : TIFFReadEncodedStrip(tif, i, buf, -1);
            if (got > 0)
                consume(buf, got);
        }
    }
    _TIFFfree(buf);
}

// As decodeBlocks, and for LogL and LogLuv data once more in each user
// format, since every format has its own conversion path.
inline void decodeImageData(TIFF* tif, bool scanlines = false)
{
    decodeBlocks(tif, scanlines);
    uint16 comp = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    if (comp != COMPRESSION_OVKLOG && comp != COMPRESSION_OVKLOG24)
        return;
    static const int formats[] = {OVKLOGDATAFMT_FLOAT, OVKLOGDATAFMT_RAW, OVKLOGDATAFMT_8BIT};
    for (int fmt : formats)
        if (TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, fmt))
            decodeBlocks(tif, scanlines);
}

// Converts the current directory to RGBA pixels through the RGBA reader,
// over at most a kRGBASide square window at the image's top left, into the
// raster orientation the option bits 3-5 pick.
constexpr uint32 kRGBASide = 256;
inline void convertToRGBA(TIFF* tif, unsigned options)
{
    char emsg[1024];
    const int32 block = TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (block <= 0 || block > kMaxBlockBytes || !withinBudget(block) || !TIFFRGBAImageOK(tif, emsg))
        return;
    TIFFRGBAImage img;
    if (TIFFRGBAImageBegin(&img, tif, 0, emsg)) {
        const uint32 w = img.width < kRGBASide ? img.width : kRGBASide;
        const uint32 h = img.height < kRGBASide ? img.height : kRGBASide;
        img.reqOrientation = uint16(ORIENTATION_TOPLEFT + ((options >> 3) & 7));
        uint32* raster = static_cast<uint32*>(_TIFFmalloc(int32(w * h * sizeof(uint32))));
        if (raster && w && h) {
            if (TIFFRGBAImageGet(&img, raster, w, h))
                consume(reinterpret_cast<const uint8_t*>(raster), int32(w * h * sizeof(uint32)));
        }
        _TIFFfree(raster);
    }
    TIFFRGBAImageEnd(&img);
}

inline void printDirectory(TIFF* tif, FILE* out)
{
    TIFFPrintDirectory(tif, out, TIFFPRINT_STRIPS | TIFFPRINT_CURVES | TIFFPRINT_COLORMAP);
}

// A caller's table for private directories that gives built-in fields
// other types than the built-in table does (the tag numbers are those of
// the common EXIF, GPS and TIFF tags, so inputs meet them).
// Field bits are numbers of the directory record: 65 holds a value as
// custom, the others are the built-in fields of those tags.
inline char* fieldName(const char* s) { return const_cast<char*>(s); }
inline const TIFFFieldInfo oddFields[] = {
    {0, -1, -1, TIFF_BYTE, 65, 1, 1, fieldName("GPSVersionID")},
    {TIFFTAG_BITSPERSAMPLE, -1, -1, TIFF_DOUBLE, 6, 1, 0, fieldName("BitsPerSample")},
    {TIFFTAG_MINSAMPLEVALUE, -2, -1, TIFF_LONG, 18, 1, 0, fieldName("MinSampleValue")},
    {TIFFTAG_PAGENUMBER, 2, 2, TIFF_LONG, 23, 1, 0, fieldName("PageNumber")},
    {TIFFTAG_TRANSFERFUNCTION, -1, -1, TIFF_LONG, 44, 1, 0, fieldName("TransferFunction")},
    {TIFFTAG_COLORMAP, -1, -1, TIFF_LONG, 26, 1, 0, fieldName("ColorMap")},
    {TIFFTAG_COLORMAP, -1, -1, TIFF_DOUBLE, 26, 1, 0, fieldName("ColorMap")},
    {TIFFTAG_REFERENCEBLACKWHITE, 6, 6, TIFF_SHORT, 65, 1, 0, fieldName("ReferenceBlackWhite")},
    {TIFFTAG_EXPOSURETIME, -1, -1, TIFF_ANY, 65, 1, 1, fieldName("ExposureTime")},
    {TIFFTAG_ISOSPEEDRATINGS, -1, -1, TIFF_SRATIONAL, 65, 1, 1, fieldName("ISOSpeedRatings")},
};
constexpr size_t kOddFields = sizeof(oddFields) / sizeof(oddFields[0]);

// Reads the private directories hanging off main-chain directory dirn.
inline void walkPrivateDirectories(TIFF* tif, uint16 dirn, FILE* out, bool scanlines, bool oddTable)
{
    uint32 subifd[kMaxSubIFDs];
    uint16 nsub = 0;
    uint16 n = 0;
    uint32* offs = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offs) && offs) {
        nsub = n < kMaxSubIFDs ? n : kMaxSubIFDs;
        memcpy(subifd, offs, nsub * sizeof(uint32));
    }
    static const uint32 privateTags[] = {TIFFTAG_EXIFIFDOFFSET, TIFFTAG_GPSIFDOFFSET,
                                         TIFFTAG_INTEROPERABILITYIFDOFFSET};
    uint32 priv[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        uint32 off = 0;
        if (TIFFGetField(tif, privateTags[i], &off))
            priv[i] = off;
    }
    for (uint16 i = 0; i < nsub; i++) {
        if (TIFFSetSubDirectory(tif, subifd[i])) {
            printDirectory(tif, out);
            decodeImageData(tif, scanlines);
        }
    }
    size_t nexif = 0;
    const TIFFFieldInfo* exif = _TIFFGetExifFieldInfo(&nexif);
    for (int i = 0; i < 3; i++) {
        if (priv[i] && TIFFReadCustomDirectory(tif, priv[i], exif, nexif))
            printDirectory(tif, out);
        if (priv[i] && oddTable && TIFFReadCustomDirectory(tif, priv[i], oddFields, kOddFields))
            printDirectory(tif, out);
    }
    (void)dirn;
}

// Opens data, walks every directory, prints it to out and decodes its
// image data.  The options choose mapped or unmapped access, whether strips
// are chopped, whether stripped images are read by scanlines, and how the
// first directories are written back; a written-back file is walked with
// writeBacks false, so the copying ends there.
inline void walk(const uint8_t* data, size_t size, unsigned options, FILE* out,
                 bool writeBacks = true)
{
    const bool scanlines = (options & 4) != 0;
    if (size > 0xFFFFFFF0u)
        return;
    if (writeBacks)
        g_decoded = 0; // a new input
    Buffer buf{data, uint32(size), 0};
    const char* modes[] = {"r", "rm", "rc", "rmc"};
    TIFF* tif = TIFFClientOpen("fuzz.tif", modes[options & 3], &buf, bufRead, bufWrite, bufSeek,
                               bufClose, bufSize, bufMap, bufUnmap);
    if (!tif)
        return;
    uint16 ndirs = 1;
    do {
        printDirectory(tif, out);
        decodeImageData(tif, scanlines);
        convertToRGBA(tif, options);
        if (writeBacks && ndirs <= kMaxWriteBacks) {
            std::vector<uint8_t> copy = writeBack(tif, options, kMaxBlockBytes, kMaxBlocks);
            if (!copy.empty())
                walk(copy.data(), copy.size(), options & ~3u, out, false);
        }
    } while (ndirs++ < kMaxDirectories && TIFFReadDirectory(tif));

    uint16 count = TIFFNumberOfDirectories(tif);
    if (count > kMaxDirectories)
        count = kMaxDirectories;
    for (uint16 d = 0; d < count; d++) {
        if (!TIFFSetDirectory(tif, d))
            break;
        walkPrivateDirectories(tif, d, out, scanlines, (options & 0x80) != 0);
    }
    TIFFClose(tif);
}

// Silences the handlers: the walk feeds them millions of messages.
inline void silenceHandlers()
{
    TIFFSetErrorHandler(silent);
    TIFFSetWarningHandler(silent);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
}

} // namespace qvwalk
