// The NeXT codec, decoding only: 2-bit grey rows (four pixels a byte, the
// first in the two most significant bits, 3 is white), each coded as a
// literal row, a literal span on a white row, or pixel runs.
#include "quarvel_private.h"

namespace {

constexpr uint8 kLiteralRow = 0x00;
constexpr uint8 kLiteralSpan = 0x40;
constexpr uint8 kWhite = 0xFF;

int notEnoughData(TIFF* tif)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                     "NeXTDecode: Not enough data for scanline %ld", long(tif->tif_row));
    return 0;
}

// Decodes occ / tif_scanlinesize rows; the rest of the request stays white.
// The input position moves only when every row decoded.
int NeXTDecode(TIFF* tif, uint8* buf, int32 occ, uint16)
{
    const int32 scanline = tif->tif_scanlinesize;
    if (occ <= 0)
        return 1;
    memset(buf, kWhite, size_t(occ));
    if (scanline <= 0)
        return notEnoughData(tif);
    // Pixels beyond the row's bytes (a width that does not fit the row, as
    // with a wrong BitsPerSample) are counted but never written.
    const uint32 width = tif->tif_dir.td_imagewidth;
    const uint32 rowPixels = uint32(scanline) * 4;
    const uint8* bp = tif->tif_rawcp;
    int32 cc = tif->tif_rawcc;
    uint8* row = buf;
    for (int32 rows = occ / scanline; rows > 0; rows--, row += scanline) {
        if (cc == 0)
            return notEnoughData(tif);
        uint8 code = *bp++;
        cc--;
        if (code == kLiteralRow) {
            if (cc < scanline)
                return notEnoughData(tif);
            memcpy(row, bp, size_t(scanline));
            bp += scanline;
            cc -= scanline;
        } else if (code == kLiteralSpan) {
            if (cc < 4)
                return notEnoughData(tif);
            const int32 off = bp[0] << 8 | bp[1];
            const int32 n = bp[2] << 8 | bp[3];
            if (cc < 4 + n || off + n > scanline)
                return notEnoughData(tif);
            memcpy(row + off, bp + 4, size_t(n));
            bp += 4 + n;
            cc -= 4 + n;
        } else {
            // Pixel runs: value in the top two bits, count in the low six.
            uint32 npixels = 0;
            for (;;) {
                const uint8 grey = code >> 6;
                for (uint32 count = code & 0x3F; count > 0; count--, npixels++) {
                    if (npixels >= rowPixels)
                        continue;
                    const uint32 shift = 6 - 2 * (npixels & 3);
                    uint8* p = row + (npixels >> 2);
                    *p = (npixels & 3) == 0 ? uint8(grey << shift) : uint8(*p | grey << shift);
                }
                if (npixels >= width)
                    break;
                if (cc == 0)
                    return notEnoughData(tif);
                code = *bp++;
                cc--;
            }
        }
    }
    tif->tif_rawcp = const_cast<uint8*>(bp);
    tif->tif_rawcc = cc;
    return 1;
}

} // namespace

extern "C" int TIFFInitNeXT(TIFF* tif, int)
{
    tif->tif_decoderow = NeXTDecode;
    tif->tif_decodestrip = NeXTDecode;
    tif->tif_decodetile = NeXTDecode;
    return 1;
}
