// Strip and tile geometry: byte sizes of scanlines, strips, tile rows and
// tiles, strip and tile counts, the strip or tile holding a pixel, and the
// default strip and tile dimensions offered to writers.  Every product and
// sum is checked against 32-bit overflow; a size that cannot be computed is
// reported once and comes back as 0.
#include "quarvel_private.h"

namespace {

constexpr uint32 kWholeImage = 0xFFFFFFFFu; // RowsPerStrip / tile dimension "everything"
constexpr int32 kMaxSize = 0x7FFFFFFF;

void overflow(TIFF* tif, const char* where)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name, "Integer overflow in %s", where);
}

// Quotient rounded up, written so that a dividend near 2^32 cannot wrap.
constexpr uint32 ceilDiv(uint32 x, uint32 y) { return x / y + (x % y != 0); }

// A bit count to a byte count.
constexpr uint32 bitsToBytes(uint32 bits) { return ceilDiv(bits, 8); }

// x rounded up to a multiple of y (y nonzero); 0 after reporting overflow.
uint32 roundUp(TIFF* tif, uint32 x, uint32 y, const char* where)
{
    return _TIFFMultiply32(tif, ceilDiv(x, y), y, where);
}

// Sizes are handed out as signed 32-bit counts; a size that does not fit is
// an overflow as well, so that no caller ever sees a negative size.
int32 asSize(TIFF* tif, uint32 size, const char* where)
{
    if (size > uint32(kMaxSize)) {
        overflow(tif, where);
        return 0;
    }
    return int32(size);
}

bool isPackedYCbCr(const TIFF* tif)
{
    const TIFFDirectory& td = tif->tif_dir;
    return td.td_planarconfig == PLANARCONFIG_CONTIG && td.td_photometric == PHOTOMETRIC_YCBCR &&
           !isUpSampled(tif);
}

void invalidSubsampling(TIFF* tif)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name, "Invalid YCbCr subsampling");
}

// Bytes of a block of packed YCbCr data: 'rows' rows (rounded up to whole
// blocks) of 'width' luma samples (rounded up likewise), plus one Cb and one
// Cr value per block of horizontal x vertical luma samples.
uint32 packedYCbCrSize(TIFF* tif, uint32 width, uint32 rows, const char* where)
{
    const uint32 h = tif->tif_dir.td_ycbcrsubsampling[0];
    const uint32 v = tif->tif_dir.td_ycbcrsubsampling[1];
    const uint32 area = h * v; // both are 16-bit, the product fits
    if (area == 0) {
        invalidSubsampling(tif);
        return 0;
    }
    uint32 w = roundUp(tif, width, h, where);
    uint32 rowBytes = bitsToBytes(_TIFFMultiply32(tif, w, tif->tif_dir.td_bitspersample, where));
    uint32 size = _TIFFMultiply32(tif, roundUp(tif, rows, v, where), rowBytes, where);
    return _TIFFAdd32(tif, size, _TIFFMultiply32(tif, 2, size / area, where), where);
}

// A tile dimension of "everything" stands for the image's own extent.
uint32 tileExtent(uint32 tileDim, uint32 imageDim)
{
    return tileDim == kWholeImage ? imageDim : tileDim;
}

} // namespace

extern "C" {

uint32 _TIFFMultiply32(TIFF* tif, uint32 a, uint32 b, const char* where)
{
    uint64_t p = uint64_t(a) * b;
    if (b != 0 && p > 0xFFFFFFFFu) {
        overflow(tif, where);
        return 0;
    }
    return uint32(p);
}

uint32 _TIFFAdd32(TIFF* tif, uint32 a, uint32 b, const char* where)
{
    uint64_t s = uint64_t(a) + b;
    if (s > 0xFFFFFFFFu) {
        overflow(tif, where);
        return 0;
    }
    return uint32(s);
}

int32 TIFFScanlineSize(TIFF* tif)
{
    static const char where[] = "TIFFScanlineSize";
    const TIFFDirectory& td = tif->tif_dir;
    uint32 size;
    if (td.td_planarconfig == PLANARCONFIG_CONTIG) {
        if (isPackedYCbCr(tif)) {
            const uint32 h = td.td_ycbcrsubsampling[0];
            if (h == 0) {
                invalidSubsampling(tif);
                return 0;
            }
            uint32 w = roundUp(tif, td.td_imagewidth, h, where);
            uint32 s = bitsToBytes(_TIFFMultiply32(tif, w, td.td_bitspersample, where));
            size = _TIFFAdd32(tif, s, _TIFFMultiply32(tif, 2, s / h, where), where);
        } else {
            size = bitsToBytes(_TIFFMultiply32(
                tif, _TIFFMultiply32(tif, td.td_imagewidth, td.td_samplesperpixel, where),
                td.td_bitspersample, where));
        }
    } else {
        size = bitsToBytes(_TIFFMultiply32(tif, td.td_imagewidth, td.td_bitspersample, where));
    }
    return asSize(tif, size, where);
}

int32 TIFFRasterScanlineSize(TIFF* tif)
{
    static const char where[] = "TIFFRasterScanlineSize";
    const TIFFDirectory& td = tif->tif_dir;
    uint32 bits = _TIFFMultiply32(tif, td.td_bitspersample, td.td_imagewidth, where);
    uint32 size;
    if (td.td_planarconfig == PLANARCONFIG_CONTIG)
        size = bitsToBytes(_TIFFMultiply32(tif, bits, td.td_samplesperpixel, where));
    else
        size = _TIFFMultiply32(tif, bitsToBytes(bits), td.td_samplesperpixel, where);
    return asSize(tif, size, where);
}

int32 TIFFVStripSize(TIFF* tif, uint32 nrows)
{
    static const char where[] = "TIFFVStripSize";
    const TIFFDirectory& td = tif->tif_dir;
    if (nrows == kWholeImage)
        nrows = td.td_imagelength;
    uint32 size;
    if (isPackedYCbCr(tif))
        size = packedYCbCrSize(tif, td.td_imagewidth, nrows, where);
    else
        size = _TIFFMultiply32(tif, nrows, uint32(TIFFScanlineSize(tif)), where);
    return asSize(tif, size, where);
}

int32 TIFFStripSize(TIFF* tif)
{
    const TIFFDirectory& td = tif->tif_dir;
    uint32 rps = td.td_rowsperstrip;
    if (rps > td.td_imagelength)
        rps = td.td_imagelength;
    return TIFFVStripSize(tif, rps);
}

int32 TIFFRawStripSize(TIFF* tif, uint32 strip)
{
    const TIFFDirectory& td = tif->tif_dir;
    if (strip >= td.td_nstrips || td.td_stripbytecount == nullptr) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "%lu: Strip out of range, max %lu", (unsigned long)strip,
                         (unsigned long)td.td_nstrips);
        return -1;
    }
    int32 bytecount = int32(td.td_stripbytecount[strip]);
    if (bytecount <= 0) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "%lu: Invalid strip byte count, strip %lu",
                         (unsigned long)td.td_stripbytecount[strip], (unsigned long)strip);
        return -1;
    }
    return bytecount;
}

uint32 TIFFNumberOfStrips(TIFF* tif)
{
    const TIFFDirectory& td = tif->tif_dir;
    // RowsPerStrip 0 is refused when set; treat it as "whole image" rather
    // than dividing by it should a record ever hold one.
    uint32 nstrips = (td.td_rowsperstrip == kWholeImage || td.td_rowsperstrip == 0)
                         ? 1
                         : ceilDiv(td.td_imagelength, td.td_rowsperstrip);
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE)
        nstrips = _TIFFMultiply32(tif, nstrips, td.td_samplesperpixel, "TIFFNumberOfStrips");
    return nstrips;
}

uint32 TIFFComputeStrip(TIFF* tif, uint32 row, uint16 sample)
{
    const TIFFDirectory& td = tif->tif_dir;
    uint32 strip = td.td_rowsperstrip != 0 ? row / td.td_rowsperstrip : 0;
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE) {
        if (sample >= td.td_samplesperpixel) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                             "%lu: Sample out of range, max %lu", (unsigned long)sample,
                             (unsigned long)td.td_samplesperpixel);
            return 0;
        }
        strip += uint32(sample) * td.td_stripsperimage;
    }
    return strip;
}

uint32 _TIFFDefaultStripSize(TIFF* tif, uint32 request)
{
    if (int32(request) >= 1)
        return request;
    int32 scanline = TIFFScanlineSize(tif);
    uint32 rows = 8192u / uint32(scanline > 0 ? scanline : 1); // strips of about 8 KiB
    return rows == 0 ? 1 : rows;
}

uint32 TIFFDefaultStripSize(TIFF* tif, uint32 request)
{
    return (*tif->tif_defstripsize)(tif, request);
}

int32 TIFFTileRowSize(TIFF* tif)
{
    static const char where[] = "TIFFTileRowSize";
    const TIFFDirectory& td = tif->tif_dir;
    if (td.td_tilelength == 0 || td.td_tilewidth == 0)
        return 0;
    uint32 bits = _TIFFMultiply32(tif, td.td_bitspersample, td.td_tilewidth, where);
    if (td.td_planarconfig == PLANARCONFIG_CONTIG)
        bits = _TIFFMultiply32(tif, bits, td.td_samplesperpixel, where);
    return asSize(tif, bitsToBytes(bits), where);
}

int32 TIFFVTileSize(TIFF* tif, uint32 nrows)
{
    static const char where[] = "TIFFVTileSize";
    const TIFFDirectory& td = tif->tif_dir;
    if (td.td_tilelength == 0 || td.td_tilewidth == 0 || td.td_tiledepth == 0)
        return 0;
    uint32 size;
    if (isPackedYCbCr(tif))
        size = packedYCbCrSize(tif, td.td_tilewidth, nrows, where);
    else
        size = _TIFFMultiply32(tif, nrows, uint32(TIFFTileRowSize(tif)), where);
    return asSize(tif, _TIFFMultiply32(tif, size, td.td_tiledepth, where), where);
}

int32 TIFFTileSize(TIFF* tif) { return TIFFVTileSize(tif, tif->tif_dir.td_tilelength); }

uint32 TIFFNumberOfTiles(TIFF* tif)
{
    static const char where[] = "TIFFNumberOfTiles";
    const TIFFDirectory& td = tif->tif_dir;
    uint32 dx = tileExtent(td.td_tilewidth, td.td_imagewidth);
    uint32 dy = tileExtent(td.td_tilelength, td.td_imagelength);
    uint32 dz = tileExtent(td.td_tiledepth, td.td_imagedepth);
    if (dx == 0 || dy == 0 || dz == 0)
        return 0;
    uint32 ntiles = _TIFFMultiply32(
        tif,
        _TIFFMultiply32(tif, ceilDiv(td.td_imagewidth, dx), ceilDiv(td.td_imagelength, dy), where),
        ceilDiv(td.td_imagedepth, dz), where);
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE)
        ntiles = _TIFFMultiply32(tif, ntiles, td.td_samplesperpixel, where);
    return ntiles;
}

uint32 TIFFComputeTile(TIFF* tif, uint32 x, uint32 y, uint32 z, uint16 sample)
{
    const TIFFDirectory& td = tif->tif_dir;
    uint32 dx = tileExtent(td.td_tilewidth, td.td_imagewidth);
    uint32 dy = tileExtent(td.td_tilelength, td.td_imagelength);
    uint32 dz = tileExtent(td.td_tiledepth, td.td_imagedepth);
    if (td.td_imagedepth == 1)
        z = 0;
    if (dx == 0 || dy == 0 || dz == 0)
        return 1;
    // No range check here (TIFFCheckTile does that); the arithmetic wraps
    // like any unchecked tile number would.
    uint32 across = ceilDiv(td.td_imagewidth, dx);
    uint32 down = ceilDiv(td.td_imagelength, dy);
    uint32 deep = ceilDiv(td.td_imagedepth, dz);
    uint32 tile = across * down * (z / dz) + across * (y / dy) + x / dx;
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE)
        tile += across * down * deep * sample;
    return tile;
}

int TIFFCheckTile(TIFF* tif, uint32 x, uint32 y, uint32 z, uint16 sample)
{
    const TIFFDirectory& td = tif->tif_dir;
    if (x >= td.td_imagewidth) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name, "%lu: Col out of range, max %lu",
                         (unsigned long)x, (unsigned long)(td.td_imagewidth - 1));
        return 0;
    }
    if (y >= td.td_imagelength) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name, "%lu: Row out of range, max %lu",
                         (unsigned long)y, (unsigned long)(td.td_imagelength - 1));
        return 0;
    }
    if (z >= td.td_imagedepth) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "%lu: Depth out of range, max %lu", (unsigned long)z,
                         (unsigned long)(td.td_imagedepth - 1));
        return 0;
    }
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE && sample >= td.td_samplesperpixel) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "%lu: Sample out of range, max %lu", (unsigned long)sample,
                         (unsigned long)(td.td_samplesperpixel - 1));
        return 0;
    }
    return 1;
}

void _TIFFDefaultTileSize(TIFF*, uint32* tw, uint32* th)
{
    if (int32(*tw) < 1)
        *tw = 256;
    if (int32(*th) < 1)
        *th = 256;
    // Both are at most 2^31 - 1 here, so rounding up cannot wrap.
    *tw = (*tw + 15) & ~uint32(15);
    *th = (*th + 15) & ~uint32(15);
}

void TIFFDefaultTileSize(TIFF* tif, uint32* tw, uint32* th)
{
    (*tif->tif_deftilesize)(tif, tw, th);
}

} // extern "C"
