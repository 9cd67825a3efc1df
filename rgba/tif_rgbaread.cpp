// The RGBA image reader: checks whether the current directory can be
// converted, sets up a reader record for it, walks its strips or tiles
// through the put routines into a caller's raster in the orientation asked
// for, and wraps that in one-call reads of the image, a strip or a tile.
//
// The raster and the decoded data are both bounded here, once: a Get only
// ever writes its w x h rectangle, and every put routine is handed a source
// that holds the rows and columns it will read.
#include <stdio.h>

#include "rgba.h"

namespace {

const char kPhotometricName[] = "PhotometricInterpretation";
// The JPEG codec's colour-mode pseudo-tag; no JPEG codec is configured, so
// setting it is reported as an unknown tag.
constexpr uint32 kJpegColorModeTag = 65538;
constexpr int kJpegColorModeRGB = 1;

constexpr int kFlipVertically = 1;
constexpr int kFlipHorizontally = 2;

__attribute__((format(printf, 2, 3))) int sorry(char* emsg, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(emsg, 1024, fmt, ap);
    va_end(ap);
    return 0;
}

bool isCCITT(uint16 compression)
{
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
           compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

bool knownDepth(uint16 bps) { return bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16; }

// Entries of each colormap table the directory holds: the count stored
// with the tables, which a later BitsPerSample may exceed.
uint32 colormapEntries(TIFF* tif)
{
    const TIFFDirectory& td = tif->tif_dir;
    const uint64_t implied = uint64_t(1) << td.td_bitspersample;
    return uint32(td.td_colormapcount < implied ? td.td_colormapcount : implied);
}

// ---- Orientation --------------------------------------------------------

// The flips that take the image's orientation to the requested one;
// orientations 5 to 8 (transposed) are treated as 1 to 4.
int setorientation(const TIFFRGBAImage* img)
{
    static constexpr int V = kFlipVertically, H = kFlipHorizontally;
    static constexpr int flips[4][4] = {
        {0, H, V | H, V},
        {H, 0, V, V | H},
        {V | H, V, 0, H},
        {V, V | H, H, 0},
    };
    int from = img->orientation, to = img->reqOrientation;
    if (from < 1 || from > 8 || to < 1 || to > 8)
        return 0;
    return flips[(from - 1) % 4][(to - 1) % 4];
}

void flipRows(uint32* raster, uint32 w, uint32 h)
{
    for (uint32 y = 0; y < h; y++) {
        uint32* left = raster + size_t(y) * w;
        uint32* right = left + w;
        while (left + 1 < right) {
            uint32 t = *left;
            *left++ = *--right;
            *right = t;
        }
    }
}

// ---- The source layout --------------------------------------------------

// How decoded data are laid out, in units of blockW pixels along a row and
// blockH rows (YCbCr blocks; the bytes of 1-, 2- and 4-bit samples; else
// one pixel of one row).  A unit takes unitBytes.
struct Layout {
    uint32 blockW = 1, blockH = 1, unitBytes = 1;

    // Bytes of one row of units of a strip or tile 'pixels' wide.
    uint64_t rowBytes(uint32 pixels) const
    {
        return (uint64_t(pixels) + blockW - 1) / blockW * unitBytes;
    }
    // Bytes that 'rows' rows of such a strip or tile occupy, or UINT64_MAX
    // when that does not fit (no buffer can be that large).
    uint64_t bytes(uint32 pixels, uint32 rows) const
    {
        uint64_t total;
        if (__builtin_mul_overflow((uint64_t(rows) + blockH - 1) / blockH, rowBytes(pixels),
                                   &total))
            return UINT64_MAX;
        return total;
    }
    // Offset of the sample of row r, column c; both start a unit.
    uint64_t offset(uint32 pixels, uint32 r, uint32 c) const
    {
        return uint64_t(r / blockH) * rowBytes(pixels) + uint64_t(c / blockW) * unitBytes;
    }
};

Layout layoutOf(const TIFFRGBAImage* img)
{
    const TIFFDirectory& td = img->tif->tif_dir;
    Layout l;
    const uint32 sampleBytes = img->bitsPerSample / 8;
    if (!img->isContig) {
        l.unitBytes = sampleBytes;
    } else if (img->photometric == PHOTOMETRIC_YCBCR && td.td_photometric == PHOTOMETRIC_YCBCR &&
               !isUpSampled(img->tif)) {
        l.blockW = td.td_ycbcrsubsampling[0];
        l.blockH = td.td_ycbcrsubsampling[1];
        l.unitBytes = l.blockW * l.blockH + 2;
    } else if (img->bitsPerSample < 8) {
        l.blockW = 8 / img->bitsPerSample;
    } else {
        // Planar data of one colour channel are read from the first plane.
        const uint32 samples =
            td.td_planarconfig == PLANARCONFIG_SEPARATE ? 1 : img->samplesPerPixel;
        l.unitBytes = samples * sampleBytes;
    }
    return l;
}

// The part of a w x h Get that holds image data, and where it goes.
struct Window {
    uint32 w, h;   // the raster rectangle, rows w apart
    uint32 cw, ch; // the columns and rows of it that image data fill
    int flip;
    Layout layout;

    // Raster row y (0 at the top of the rectangle) of the band that starts
    // 'row' rows into the image data, and the skip after each row put.
    uint32 firstRow(uint32 row) const { return flip & kFlipVertically ? h - 1 - row : row; }
    int32 dstSkip(uint32 npix) const
    {
        return flip & kFlipVertically ? -int32(w + npix) : int32(w - npix);
    }
};

// ---- Get routines -------------------------------------------------------

// A zeroed buffer of n decoded strips or tiles of 'size' bytes each, or
// nullptr after reporting.
uint8* sourceBuffer(TIFF* tif, uint64_t size, uint32 n, const char* what)
{
    const uint64_t total = size <= 0x7FFFFFFF / n ? size * n : UINT64_MAX;
    uint8* buf = total <= 0x7FFFFFFF ? static_cast<uint8*>(_TIFFmalloc(int32(total))) : nullptr;
    if (buf == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, TIFFFileName(tif), "%s", what);
        return nullptr;
    }
    _TIFFmemset(buf, 0, int32(total));
    return buf;
}

uint32 rowsPerStrip(TIFF* tif)
{
    uint32 rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    return rps == 0 || rps > tif->tif_dir.td_imagelength ? tif->tif_dir.td_imagelength : rps;
}

// The planes a get routine reads: one for contiguous data, else red, green,
// blue and, with alpha, the alpha plane.
uint16 planesRead(const TIFFRGBAImage* img) { return img->isContig ? 1 : img->alpha ? 4 : 3; }

// Planes of a separate read, 'size' bytes apart; without alpha data the
// alpha plane is opaque.
void putBand(TIFFRGBAImage* img, uint32* dst, uint32 col, uint32 y, uint32 npix, uint32 nrow,
             int32 srcSkip, int32 dstSkip, uint8* src, uint64_t planeSize)
{
    if (img->isContig) {
        img->put.contig(img, dst, col, y, npix, nrow, srcSkip, dstSkip, src);
        return;
    }
    img->put.separate(img, dst, col, y, npix, nrow, srcSkip, dstSkip, src, src + planeSize,
                      src + 2 * planeSize, src + 3 * planeSize);
}

int gtStrip(TIFFRGBAImage* img, uint32* raster, const Window& win)
{
    TIFF* tif = img->tif;
    const Layout& lay = win.layout;
    const uint32 rps = rowsPerStrip(tif);
    // A strip holds whole units of rows, so a last strip that ends inside a
    // block of subsampled rows still holds that block.
    const int32 decoded = TIFFStripSize(tif);
    uint64_t planeSize = lay.bytes(img->width, rps);
    if (decoded > 0 && uint64_t(decoded) > planeSize)
        planeSize = uint64_t(decoded);
    const uint16 planes = planesRead(img);
    uint8* buf =
        sourceBuffer(tif, planeSize, img->isContig ? 1 : 4,
                     img->isContig ? "No space for strip buffer" : "No space for tile buffer");
    if (buf == nullptr)
        return 0;
    if (planes == 3)
        _TIFFmemset(buf + 3 * planeSize, 255, int32(planeSize));

    const int32 srcSkip = int32(img->width - win.cw);
    const uint64_t rowBytes = lay.rowBytes(img->width);
    int ok = 1;
    for (uint32 row = 0; row < win.ch;) {
        const uint32 r = row + uint32(img->rowOffset);
        const uint32 inStrip = r % rps;
        const uint32 nrow = rps - inStrip < win.ch - row ? rps - inStrip : win.ch - row;
        // Decode no further than the rows this band needs.
        uint64_t need = lay.bytes(img->width, inStrip + nrow);
        int32 request = decoded > 0 && need > uint64_t(decoded) ? decoded : int32(need);
        bool failed = false;
        for (uint16 s = 0; s < planes && !failed; s++)
            failed = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, r, s), buf + s * planeSize,
                                          request) < 0 &&
                     img->stopOnError;
        if (failed) {
            ok = 0;
            break;
        }
        const uint32 y = win.firstRow(row);
        putBand(img, raster + size_t(y) * win.w, 0, y, win.cw, nrow, srcSkip, win.dstSkip(win.cw),
                buf + uint64_t(inStrip / lay.blockH) * rowBytes +
                    lay.offset(img->width, 0, uint32(img->colOffset)),
                planeSize);
        row += nrow;
    }
    _TIFFfree(buf);
    return ok;
}

int gtTile(TIFFRGBAImage* img, uint32* raster, const Window& win)
{
    TIFF* tif = img->tif;
    const Layout& lay = win.layout;
    uint32 tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    uint64_t planeSize = lay.bytes(tw, th);
    const int32 sizes[] = {TIFFTileSize(tif), tif->tif_tilesize};
    for (int32 size : sizes)
        if (size > 0 && uint64_t(size) > planeSize)
            planeSize = uint64_t(size);
    const uint16 planes = planesRead(img);
    uint8* buf = sourceBuffer(tif, planeSize, img->isContig ? 1 : 4, "No space for tile buffer");
    if (buf == nullptr)
        return 0;
    if (planes == 3)
        _TIFFmemset(buf + 3 * planeSize, 255, int32(planeSize));

    int ok = 1;
    for (uint32 row = 0; row < win.ch;) {
        const uint32 r = row + uint32(img->rowOffset);
        const uint32 inTile = r % th;
        const uint32 nrow = th - inTile < win.ch - row ? th - inTile : win.ch - row;
        const uint32 y = win.firstRow(row);
        for (uint32 col = 0; col < win.cw;) {
            // The rectangle's columns start at colOffset, anywhere in a tile.
            const uint32 x = col + uint32(img->colOffset);
            const uint32 inCol = x % tw;
            const uint32 npix = tw - inCol < win.cw - col ? tw - inCol : win.cw - col;
            bool failed = false;
            for (uint16 s = 0; s < planes && !failed; s++)
                failed = TIFFReadTile(tif, buf + s * planeSize, x, r, 0, s) < 0 && img->stopOnError;
            if (failed) {
                ok = 0; // the rest of this band stays as it was
                break;
            }
            putBand(img, raster + size_t(y) * win.w + col, col, y, npix, nrow, int32(tw - npix),
                    win.dstSkip(npix), buf + lay.offset(tw, inTile, inCol), planeSize);
            col += npix;
        }
        row += nrow;
    }
    _TIFFfree(buf);
    return ok;
}

// The four get routines share the two walks above (the put routine handles
// interleaved and separate samples); a horizontal flip follows the walk.
int getWindow(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h, Window* win);

int walk(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h,
         int (*walker)(TIFFRGBAImage*, uint32*, const Window&))
{
    Window win;
    if (!getWindow(img, raster, w, h, &win))
        return 0;
    int ok = walker(img, raster, win);
    if (win.flip & kFlipHorizontally)
        flipRows(raster, w, h);
    return ok;
}

int gtStripContig(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h)
{
    return walk(img, raster, w, h, gtStrip);
}
int gtStripSeparate(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h)
{
    return walk(img, raster, w, h, gtStrip);
}
int gtTileContig(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h)
{
    return walk(img, raster, w, h, gtTile);
}
int gtTileSeparate(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h)
{
    return walk(img, raster, w, h, gtTile);
}

// Checks that the rectangle at (colOffset, rowOffset) can be read, clips it
// to the image, and zeroes the raster pixels image data will not fill.
int getWindow(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h, Window* win)
{
    TIFF* tif = img->tif;
    const char* module = TIFFFileName(tif);
    const int row = img->rowOffset, col = img->colOffset;
    if (row < 0 || col < 0 || uint32(row) >= img->height || uint32(col) >= img->width) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module, "Row %d, column %d is outside the image",
                         row, col);
        return 0;
    }
    win->layout = layoutOf(img);
    const Layout& lay = win->layout;
    // Reading starts at the first row and column of a unit within its strip
    // or tile.
    uint32 across = img->width, down = rowsPerStrip(tif);
    if (isTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &across);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &down);
    }
    if (across == 0 || down == 0 || lay.blockW == 0 || lay.blockH == 0 ||
        (uint32(row) % down) % lay.blockH != 0 || (uint32(col) % across) % lay.blockW != 0) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "Row %d, column %d does not start a block of the image's samples", row,
                         col);
        return 0;
    }
    // Skips between raster rows and source rows are int32.
    if (uint64_t(w) + across > 0x7FFFFFFF) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module, "Raster rows of %lu pixels are too wide",
                         (unsigned long)w);
        return 0;
    }
    win->w = w;
    win->h = h;
    win->cw = img->width - uint32(col) < w ? img->width - uint32(col) : w;
    win->ch = img->height - uint32(row) < h ? img->height - uint32(row) : h;
    win->flip = setorientation(img);
    // Rows image data fill are at the top of the rectangle, or at its
    // bottom when it is filled upward.
    for (uint32 y = 0; y < h; y++) {
        bool filled = (win->flip & kFlipVertically) ? y >= h - win->ch : y < win->ch;
        uint32* line = raster + size_t(y) * w;
        if (!filled)
            memset(line, 0, size_t(w) * sizeof(uint32));
        else if (win->cw < w)
            memset(line + win->cw, 0, size_t(w - win->cw) * sizeof(uint32));
    }
    return 1;
}

// ---- Check and Begin ----------------------------------------------------

// What the check and Begin look at to decide whether an image can be
// converted.
struct Shape {
    uint16 photometric, spp, bps, planar, compression;
    int colorchannels;
};

// The rules both apply, by photometric interpretation: 1, or 0 with the
// message in emsg.
int acceptable(TIFF* tif, const Shape& s, char* emsg)
{
    switch (s.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
        if (s.planar == PLANARCONFIG_CONTIG && s.spp != 1 && s.bps < 8)
            return sorry(emsg,
                         "Sorry, can not handle contiguous data with %s=%d, and %s=%d and "
                         "Bits/Sample=%d",
                         kPhotometricName, s.photometric, "Samples/pixel", s.spp, s.bps);
        return 1;
    case PHOTOMETRIC_YCBCR:
        if (s.planar != PLANARCONFIG_CONTIG)
            return sorry(emsg, "Sorry, can not handle YCbCr images with %s=%d",
                         "Planarconfiguration", s.planar);
        return 1;
    case PHOTOMETRIC_RGB:
        if (s.colorchannels < 3)
            return sorry(emsg, "Sorry, can not handle RGB image with %s=%d", "Color channels",
                         s.colorchannels);
        return 1;
    case PHOTOMETRIC_SEPARATED: {
        uint16 inkset = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK)
            return sorry(emsg, "Sorry, can not handle separated image with %s=%d", "InkSet",
                         inkset);
        if (s.spp < 4)
            return sorry(emsg, "Sorry, can not handle separated image with %s=%d", "Samples/pixel",
                         s.spp);
        return 1;
    }
    case PHOTOMETRIC_LOGL:
        if (s.compression != COMPRESSION_OVKLOG)
            return sorry(emsg, "Sorry, LogL data must have %s=%d", "Compression",
                         COMPRESSION_OVKLOG);
        return 1;
    case PHOTOMETRIC_LOGLUV:
        if (s.compression != COMPRESSION_OVKLOG && s.compression != COMPRESSION_OVKLOG24)
            return sorry(emsg, "Sorry, LogLuv data must have %s=%d or %d", "Compression",
                         COMPRESSION_OVKLOG, COMPRESSION_OVKLOG24);
        if (s.planar != PLANARCONFIG_CONTIG)
            return sorry(emsg, "Sorry, can not handle LogLuv images with %s=%d",
                         "Planarconfiguration", s.planar);
        return 1;
    case PHOTOMETRIC_CIELAB:
        return 1;
    }
    return sorry(emsg, "Sorry, can not handle image with %s=%d", kPhotometricName, s.photometric);
}

// The reader's own copies of the colormap, 2^bitsPerSample entries each;
// entries a shorter colormap lacks stay 0.
int copyColormap(TIFFRGBAImage* img, char* emsg)
{
    TIFF* tif = img->tif;
    // The directory's own tables: the getter refuses tables set for another
    // BitsPerSample, the reader uses the entries they hold.
    const TIFFDirectory& td = tif->tif_dir;
    uint16* red = td.td_colormap[0];
    uint16* green = td.td_colormap[1];
    uint16* blue = td.td_colormap[2];
    if (!TIFFFieldSet(tif, FIELD_COLORMAP) || !red || !green || !blue)
        return sorry(emsg, "Missing required \"Colormap\" tag");
    const uint32 n = uint32(1) << img->bitsPerSample;
    const int32 bytes = int32(n * sizeof(uint16));
    img->redCmap = static_cast<uint16*>(_TIFFmalloc(bytes));
    img->greenCmap = static_cast<uint16*>(_TIFFmalloc(bytes));
    img->blueCmap = static_cast<uint16*>(_TIFFmalloc(bytes));
    if (!img->redCmap || !img->greenCmap || !img->blueCmap)
        return sorry(emsg, "Out of memory for colormap copy");
    const uint32 stored = colormapEntries(tif);
    const int32 copied = int32((stored < n ? stored : n) * sizeof(uint16));
    uint16* copies[3] = {img->redCmap, img->greenCmap, img->blueCmap};
    const uint16* maps[3] = {red, green, blue};
    for (int c = 0; c < 3; c++) {
        _TIFFmemset(copies[c], 0, bytes);
        _TIFFmemcpy(copies[c], maps[c], copied);
    }
    return 1;
}

// Check and Begin for the one-call reads, which report the message
// through the error handler; img is always safe to End afterwards.
bool beginOneCall(TIFFRGBAImage* img, TIFF* tif, int stop)
{
    char emsg[1024] = "";
    _TIFFmemset(img, 0, sizeof(*img));
    if (TIFFRGBAImageOK(tif, emsg) && TIFFRGBAImageBegin(img, tif, stop, emsg))
        return true;
    _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, TIFFFileName(tif), "%s", emsg);
    return false;
}

} // namespace

extern "C" {

int TIFFRGBAImageOK(TIFF* tif, char emsg[1024])
{
    const TIFFDirectory& td = tif->tif_dir;
    if (!tif->tif_decodestatus)
        return sorry(emsg, "Sorry, requested compression method is not configured");
    if (!knownDepth(td.td_bitspersample))
        return sorry(emsg, "Sorry, can not handle images with %d-bit samples", td.td_bitspersample);
    Shape s{0,
            td.td_samplesperpixel,
            td.td_bitspersample,
            td.td_planarconfig,
            td.td_compression,
            td.td_samplesperpixel - td.td_extrasamples};
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, &s.photometric)) {
        switch (s.colorchannels) {
        case 1:
            s.photometric = PHOTOMETRIC_MINISBLACK;
            break;
        case 3:
            s.photometric = PHOTOMETRIC_RGB;
            break;
        default:
            return sorry(emsg, "Missing needed %s tag", kPhotometricName);
        }
    }
    return acceptable(tif, s, emsg);
}

int TIFFRGBAImageBegin(TIFFRGBAImage* img, TIFF* tif, int stop, char emsg[1024])
{
    _TIFFmemset(img, 0, sizeof(*img));
    img->tif = tif;
    img->stopOnError = stop;
    img->reqOrientation = ORIENTATION_BOTLEFT;

    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img->bitsPerSample);
    if (!knownDepth(img->bitsPerSample))
        return sorry(emsg, "Sorry, can not handle images with %d-bit samples", img->bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img->samplesPerPixel);
    uint16 extrasamples = 0;
    uint16* sampleinfo = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extrasamples, &sampleinfo);
    if (extrasamples >= 1) {
        switch (sampleinfo[0]) {
        case EXTRASAMPLE_UNSPECIFIED:
            // Most likely associated alpha data.
            if (img->samplesPerPixel > 3)
                img->alpha = EXTRASAMPLE_ASSOCALPHA;
            break;
        case EXTRASAMPLE_ASSOCALPHA:
        case EXTRASAMPLE_UNASSALPHA:
            img->alpha = sampleinfo[0];
            break;
        }
    }
    const bool havePhotometric =
        TIFFGetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, &img->photometric) != 0;
    if (!havePhotometric)
        img->photometric = PHOTOMETRIC_MINISWHITE;
    if (extrasamples == 0 && img->samplesPerPixel == 4 && img->photometric == PHOTOMETRIC_RGB) {
        img->alpha = EXTRASAMPLE_ASSOCALPHA;
        extrasamples = 1;
    }
    Shape s{0, img->samplesPerPixel, img->bitsPerSample, 0, 0, img->samplesPerPixel - extrasamples};
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIGURATION, &s.planar);
    if (!havePhotometric) {
        switch (s.colorchannels) {
        case 1:
            img->photometric =
                isCCITT(s.compression) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            break;
        case 3:
            img->photometric = PHOTOMETRIC_RGB;
            break;
        default:
            return sorry(emsg, "Missing needed %s tag", kPhotometricName);
        }
    }
    s.photometric = img->photometric;
    if (img->photometric == PHOTOMETRIC_PALETTE && !copyColormap(img, emsg))
        return 0;
    if (!acceptable(tif, s, emsg))
        return 0;
    switch (img->photometric) {
    case PHOTOMETRIC_YCBCR:
        // A JPEG codec would deliver RGB.
        if (s.compression == COMPRESSION_OJPEG || s.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, kJpegColorModeTag, kJpegColorModeRGB);
            img->photometric = PHOTOMETRIC_RGB;
        }
        break;
    case PHOTOMETRIC_LOGL:
        // The codec delivers 8-bit grey levels.
        TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_8BIT);
        img->photometric = PHOTOMETRIC_MINISBLACK;
        img->bitsPerSample = 8;
        break;
    case PHOTOMETRIC_LOGLUV:
        // The codec delivers 8-bit RGB and nothing else: whatever
        // ExtraSamples says, its pixels hold no alpha sample to read.
        TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_8BIT);
        img->photometric = PHOTOMETRIC_RGB;
        img->bitsPerSample = 8;
        img->alpha = 0;
        break;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &img->orientation);
    img->isContig = !(s.planar == PLANARCONFIG_SEPARATE && s.colorchannels > 1);
    if (img->isContig)
        img->get = TIFFIsTiled(tif) ? gtTileContig : gtStripContig;
    else
        img->get = TIFFIsTiled(tif) ? gtTileSeparate : gtStripSeparate;
    if (!rgbaBuildMap(img) || !rgbaPickPut(img))
        return sorry(emsg, "Sorry, can not handle image");
    return 1;
}

int TIFFRGBAImageGet(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h)
{
    TIFF* tif = img->tif;
    if (img->get == nullptr) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, TIFFFileName(tif), "No \"get\" routine setup");
        return 0;
    }
    if (img->put.any == nullptr) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, TIFFFileName(tif),
                         "No \"put\" routine setupl; probably can not handle image format");
        return 0;
    }
    return (*img->get)(img, raster, w, h);
}

void TIFFRGBAImageEnd(TIFFRGBAImage* img)
{
    _TIFFfree(img->sampleMap);
    _TIFFfree(img->bwMap);
    _TIFFfree(img->palMap);
    _TIFFfree(img->ycbcr);
    _TIFFfree(img->cielab);
    _TIFFfree(img->redCmap);
    _TIFFfree(img->greenCmap);
    _TIFFfree(img->blueCmap);
    img->sampleMap = nullptr;
    img->bwMap = img->palMap = nullptr;
    img->ycbcr = nullptr;
    img->cielab = nullptr;
    img->redCmap = img->greenCmap = img->blueCmap = nullptr;
}

int TIFFReadRGBAImageOriented(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster,
                              int orientation, int stop)
{
    TIFFRGBAImage img;
    int ok = 0;
    if (beginOneCall(&img, tif, stop)) {
        img.reqOrientation = uint16(orientation);
        // The image fills the raster's last rows; a raster shorter than
        // the image takes its first rheight rows.
        const uint32 rows = img.height < rheight ? img.height : rheight;
        ok = TIFFRGBAImageGet(&img, raster + size_t(rheight - rows) * rwidth, rwidth, rows);
    }
    TIFFRGBAImageEnd(&img);
    return ok;
}

int TIFFReadRGBAImage(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster, int stop)
{
    return TIFFReadRGBAImageOriented(tif, rwidth, rheight, raster, ORIENTATION_BOTLEFT, stop);
}

int TIFFReadRGBAStrip(TIFF* tif, uint32 row, uint32* raster)
{
    const char* module = TIFFFileName(tif);
    if (TIFFIsTiled(tif)) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "Can't use TIFFReadRGBAStrip() with tiled file.");
        return 0;
    }
    uint32 rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || row % rps != 0) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "Row passed to TIFFReadRGBAStrip() must be first in a strip.");
        return 0;
    }
    if (row >= tif->tif_dir.td_imagelength) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "Row passed to TIFFReadRGBAStrip() is outside the image.");
        return 0;
    }
    TIFFRGBAImage img;
    int ok = 0;
    if (beginOneCall(&img, tif, 0)) {
        img.rowOffset = int(row);
        img.colOffset = 0;
        const uint32 rows = uint64_t(row) + rps > img.height ? img.height - row : rps;
        ok = TIFFRGBAImageGet(&img, raster, img.width, rows);
    }
    TIFFRGBAImageEnd(&img);
    return ok;
}

int TIFFReadRGBATile(TIFF* tif, uint32 col, uint32 row, uint32* raster)
{
    const char* module = TIFFFileName(tif);
    if (!TIFFIsTiled(tif)) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "Can't use TIFFReadRGBATile() with stripped file.");
        return 0;
    }
    uint32 tw = 0, th = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetFieldDefaulted(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0 || col % tw != 0 || row % th != 0) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile.");
        return 0;
    }
    if (col >= tif->tif_dir.td_imagewidth || row >= tif->tif_dir.td_imagelength) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "Row/col passed to TIFFReadRGBATile() is outside the image.");
        return 0;
    }
    TIFFRGBAImage img;
    if (!beginOneCall(&img, tif, 0)) {
        TIFFRGBAImageEnd(&img);
        return 0;
    }
    const uint32 ry = uint64_t(row) + th > img.height ? img.height - row : th;
    const uint32 rx = uint64_t(col) + tw > img.width ? img.width - col : tw;
    img.rowOffset = int(row);
    img.colOffset = int(col);
    int ok = TIFFRGBAImageGet(&img, raster, rx, ry);
    TIFFRGBAImageEnd(&img);
    if (rx == tw && ry == th)
        return ok;
    // An edge tile: into full-tile shape, the image part in the last ry
    // rows, left-aligned.  Moving the bottom row first keeps every source
    // row intact until it has moved.
    for (uint32 i = 0; i < ry; i++) {
        uint32* to = raster + size_t(th - 1 - i) * tw;
        memmove(to, raster + size_t(ry - 1 - i) * rx, size_t(rx) * sizeof(uint32));
        memset(to + rx, 0, size_t(tw - rx) * sizeof(uint32));
    }
    for (uint32 i = ry; i < th; i++)
        memset(raster + size_t(th - 1 - i) * tw, 0, size_t(tw) * sizeof(uint32));
    return ok;
}

} // extern "C"
