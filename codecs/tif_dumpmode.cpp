// The uncompressed codec: bytes move between the caller's buffer and the
// handle's raw buffer unchanged.
#include "quarvel_private.h"

namespace {

int DumpModeDecode(TIFF* tif, uint8* buf, int32 cc, uint16)
{
    if (cc < 0 || tif->tif_rawcc < cc) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "DumpModeDecode: Not enough data for scanline %d", int(tif->tif_row));
        return 0;
    }
    // A caller decoding into the raw buffer itself needs no copy.
    if (buf != tif->tif_rawcp)
        _TIFFmemcpy(buf, tif->tif_rawcp, cc);
    tif->tif_rawcp += cc;
    tif->tif_rawcc -= cc;
    return 1;
}

int DumpModeEncode(TIFF* tif, uint8* buf, int32 cc, uint16)
{
    while (cc > 0) {
        int32 room = tif->tif_rawdatasize - tif->tif_rawcc;
        if (room <= 0) {
            // Only a buffer that could never hold a byte stays full after a
            // flush; refuse it instead of writing past its end.
            if (tif->tif_rawdatasize <= 0 || !TIFFFlushData1(tif))
                return -1;
            continue;
        }
        int32 n = cc < room ? cc : room;
        if (buf != tif->tif_rawcp)
            _TIFFmemcpy(tif->tif_rawcp, buf, n);
        tif->tif_rawcp += n;
        tif->tif_rawcc += n;
        buf += n;
        cc -= n;
        if (tif->tif_rawcc >= tif->tif_rawdatasize && !TIFFFlushData1(tif))
            return -1;
    }
    return 1;
}

int DumpModeSeek(TIFF* tif, uint32 nrows)
{
    // A skip past the end of the data stops at the end, so the pointer never
    // leaves the buffer; the next decode then finds no data and reports it.
    uint64_t skip =
        uint64_t(nrows) * uint64_t(tif->tif_scanlinesize > 0 ? tif->tif_scanlinesize : 0);
    int32 avail = tif->tif_rawcc > 0 ? tif->tif_rawcc : 0;
    int32 n = skip < uint64_t(avail) ? int32(skip) : avail;
    tif->tif_rawcp += n;
    tif->tif_rawcc -= n;
    return 1;
}

} // namespace

extern "C" int TIFFInitDumpMode(TIFF* tif, int)
{
    tif->tif_decoderow = DumpModeDecode;
    tif->tif_decodestrip = DumpModeDecode;
    tif->tif_decodetile = DumpModeDecode;
    tif->tif_encoderow = DumpModeEncode;
    tif->tif_encodestrip = DumpModeEncode;
    tif->tif_encodetile = DumpModeEncode;
    tif->tif_seek = DumpModeSeek;
    return 1;
}
