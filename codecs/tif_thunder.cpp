// The ThunderScan codec, decoding only: 4-bit grey rows (two pixels a byte,
// the first in the high nibble), each a sequence of code bytes holding a
// 2-bit code and 6 data bits: a run of the last pixel, three 2-bit or two
// 3-bit deltas from it, or one raw pixel.  Every row starts from pixel 0.
#include "quarvel_private.h"

namespace {

constexpr uint8 kRun = 0x00;
constexpr uint8 kDelta2 = 0x40;
constexpr uint8 kDelta3 = 0x80;

constexpr int kDelta2Skip = 2;
constexpr int kDelta3Skip = 4;
constexpr int twoBitDeltas[4] = {0, 1, 0, -1};
constexpr int threeBitDeltas[8] = {0, 1, 2, 3, 0, -3, -2, -1};

// One row being decoded.  Invariant: a pixel is written only when it lies
// within both the image width and the row's bytes.
struct Row {
    uint8* op;
    uint32 limit;       // pixels that may be written
    uint32 npixels = 0; // pixels produced, written or not
    uint8 last = 0;

    void put(uint8 v)
    {
        last = v & 0xF;
        if (npixels < limit) {
            uint8* p = op + (npixels >> 1);
            *p = (npixels & 1) ? uint8(*p | last) : uint8(last << 4);
        }
        npixels++;
    }
    // A run is written only when all of it fits the row; it is counted in
    // any case.
    void run(uint32 n, uint32 width)
    {
        if (n == 0)
            return;
        if (npixels & 1) {
            put(last);
            n--;
        }
        if (npixels + n <= width)
            for (uint32 i = 0; i < n; i++)
                put(last);
        else
            npixels += n;
    }
};

int ThunderDecode(TIFF* tif, uint8* op, int32 scanline)
{
    const uint32 width = tif->tif_dir.td_imagewidth;
    const uint32 rowPixels = uint32(scanline) * 2;
    Row row{op, width < rowPixels ? width : rowPixels};
    const uint8* bp = tif->tif_rawcp;
    int32 cc = tif->tif_rawcc;
    while (cc > 0 && row.npixels < width) {
        const uint8 n = *bp++;
        cc--;
        switch (n & 0xC0) {
        case kRun:
            row.run(n & 0x3F, width);
            break;
        case kDelta2:
            for (int shift = 4; shift >= 0; shift -= 2) {
                const int d = n >> shift & 3;
                if (d != kDelta2Skip)
                    row.put(uint8(row.last + twoBitDeltas[d]));
            }
            break;
        case kDelta3:
            for (int shift = 3; shift >= 0; shift -= 3) {
                const int d = n >> shift & 7;
                if (d != kDelta3Skip)
                    row.put(uint8(row.last + threeBitDeltas[d]));
            }
            break;
        default: // raw pixel
            row.put(n & 0xF);
            break;
        }
    }
    tif->tif_rawcp = const_cast<uint8*>(bp);
    tif->tif_rawcc = cc;
    if (row.npixels != width) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "ThunderDecode: %s data at scanline %ld (%lu != %lu)",
                         row.npixels < width ? "Not enough" : "Too much", long(tif->tif_row),
                         (unsigned long)row.npixels, (unsigned long)width);
        return 0;
    }
    return 1;
}

// Decodes occ / tif_scanlinesize rows.
int ThunderDecodeRow(TIFF* tif, uint8* buf, int32 occ, uint16)
{
    const int32 scanline = tif->tif_scanlinesize;
    if (scanline <= 0)
        return occ <= 0;
    for (int32 rows = occ / scanline; rows > 0; rows--, buf += scanline)
        if (!ThunderDecode(tif, buf, scanline))
            return 0;
    return 1;
}

} // namespace

extern "C" int TIFFInitThunderScan(TIFF* tif, int)
{
    tif->tif_decoderow = ThunderDecodeRow;
    tif->tif_decodestrip = ThunderDecodeRow;
    return 1;
}
