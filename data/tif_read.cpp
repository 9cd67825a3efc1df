// Reading image data: raw (still encoded) strips and tiles, decoded strips
// and tiles, and scanlines decoded sequentially within a strip.  Encoded
// bytes are read into the handle's raw buffer or, for a mapped file whose
// bit order needs no reversal, decoded straight from the mapping.
//
// Offsets and byte counts come from the file: every extent is checked
// against the size of the file (or of the mapping) before it drives a read
// or an allocation.
#include "quarvel_private.h"

namespace {

constexpr uint32 kNone = 0xFFFFFFFFu; // no current strip or tile

const char* nameOf(TIFF* tif) { return tif->tif_name; }

int TIFFCheckRead(TIFF* tif, int tiles)
{
    if ((tif->tif_mode & O_ACCMODE) == O_WRONLY) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, nameOf(tif), "File not open for reading");
        return 0;
    }
    if (tiles ^ isTiled(tif)) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, nameOf(tif),
                         tiles ? "Can not read tiles from a stripped image"
                               : "Can not read scanlines from a tiled image");
        return 0;
    }
    return 1;
}

// A strip or tile number the directory's arrays actually hold; any other
// is reported.
bool haveEntry(TIFF* tif, bool tile, uint32 n)
{
    const TIFFDirectory& td = tif->tif_dir;
    if (n < td.td_nstrips && td.td_stripoffset != nullptr && td.td_stripbytecount != nullptr)
        return true;
    _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, nameOf(tif),
                     tile ? "%lu: Tile out of range, max %lu" : "%lu: Strip out of range, max %lu",
                     (unsigned long)n, (unsigned long)td.td_nstrips);
    return false;
}

void reportByteCount(TIFF* tif, bool tile, uint32 n)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, nameOf(tif),
                     tile ? "%lu: Invalid tile byte count, tile %lu"
                          : "%lu: Invalid strip byte count, strip %lu",
                     (unsigned long)tif->tif_dir.td_stripbytecount[n], (unsigned long)n);
}

// Strips (or tiles) of one plane; 0 only in a damaged record, where the
// plane arithmetic falls back to a single plane.
uint32 perPlane(TIFF* tif) { return tif->tif_dir.td_stripsperimage; }
uint32 planeOf(TIFF* tif, uint32 n) { return perPlane(tif) ? n / perPlane(tif) : 0; }
uint32 indexInPlane(TIFF* tif, uint32 n) { return perPlane(tif) ? n % perPlane(tif) : n; }

// A caller's size: -1 (or any negative) asks for everything.
int32 clampRequest(int32 full, int32 asked) { return asked >= 0 && asked < full ? asked : full; }

// The raw buffer points into the mapped file (a strip read in place): it
// must never be written, grown or freed here.
bool rawIsMapping(TIFF* tif)
{
    return tif->tif_base != nullptr && tif->tif_rawdata >= tif->tif_base &&
           tif->tif_rawdata < tif->tif_base + tif->tif_size;
}

// Bytes of the file (or mapping) available at off; 0 when off lies beyond.
uint32 availableAt(TIFF* tif, uint32 off)
{
    uint32 size = isMapped(tif) ? tif->tif_size : TIFFGetFileSize(tif);
    return off < size ? size - off : 0;
}

// Reports the shortfall of a raw read of n bytes of strip or tile 'n'
// exactly as the read itself would, so that the extent check ahead of an
// allocation and the read agree.  The kind tells them apart: data outside
// the file is malformed, a short read from the read procedure an I/O failure.
void reportShort(TIFF* tif, TIFFMessageKind kind, bool tile, uint32 number, uint32 got, uint32 n,
                 const char* module)
{
    if (isMapped(tif)) {
        if (tile)
            _TIFFReportError(
                tif, kind, module,
                "%s: Read error at row %ld, col %ld, tile %ld; got %lu bytes, expected %lu",
                nameOf(tif), long(tif->tif_row), long(tif->tif_col), long(number),
                (unsigned long)got, (unsigned long)n);
        else
            _TIFFReportError(
                tif, kind, module,
                "%s: Read error at scanline %lu, strip %lu; got %lu bytes, expected %lu",
                nameOf(tif), (unsigned long)tif->tif_row, (unsigned long)number, (unsigned long)got,
                (unsigned long)n);
    } else {
        if (tile)
            _TIFFReportError(tif, kind, module,
                             "%s: Read error at row %ld, col %ld; got %lu bytes, expected %lu",
                             nameOf(tif), long(tif->tif_row), long(tif->tif_col),
                             (unsigned long)got, (unsigned long)n);
        else
            _TIFFReportError(
                tif, kind, module, "%s: Read error at scanline %lu; got %lu bytes, expected %lu",
                nameOf(tif), (unsigned long)tif->tif_row, (unsigned long)got, (unsigned long)n);
    }
}

// 1 when n bytes at the entry's offset lie inside the file, else 0 after
// the read error message.
int extentOK(TIFF* tif, bool tile, uint32 number, uint32 n, const char* module)
{
    uint32 avail = availableAt(tif, tif->tif_dir.td_stripoffset[number]);
    if (n > avail) {
        reportShort(tif, TIFFMSG_MALFORMED, tile, number, avail, n, module);
        return 0;
    }
    return 1;
}

// The raw read shared by strips and tiles: n bytes of entry 'number' into
// buf.  n, or -1 after a message.
int32 readRaw(TIFF* tif, bool tile, uint32 number, uint8* buf, int32 n, const char* module)
{
    const uint32 off = tif->tif_dir.td_stripoffset[number];
    if (!extentOK(tif, tile, number, uint32(n), module))
        return -1;
    if (isMapped(tif)) {
        _TIFFmemcpy(buf, tif->tif_base + off, n);
        return n;
    }
    if (!SeekOK(tif, off)) {
        if (tile)
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module,
                             "%s: Seek error at row %ld, col %ld, tile %ld", nameOf(tif),
                             long(tif->tif_row), long(tif->tif_col), long(number));
        else
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module,
                             "%s: Seek error at scanline %lu, strip %lu", nameOf(tif),
                             (unsigned long)tif->tif_row, (unsigned long)number);
        return -1;
    }
    int32 got = (*tif->tif_readproc)(tif->tif_clientdata, buf, n);
    if (got != n) {
        reportShort(tif, TIFFMSG_IOFAILURE, tile, number, uint32(got > 0 ? got : 0), uint32(n),
                    module);
        return -1;
    }
    return n;
}

// The codec's decoder set-up runs once per directory.
bool decoderReady(TIFF* tif)
{
    if (tif->tif_flags & TIFF_CODERSETUP)
        return true;
    if (!(*tif->tif_setupdecode)(tif))
        return false;
    tif->tif_flags |= TIFF_CODERSETUP;
    return true;
}

// Starts a loaded strip for the codec.  A failure leaves no current strip,
// so the next request loads it again.
int TIFFStartStrip(TIFF* tif, uint32 strip)
{
    if (!decoderReady(tif)) {
        tif->tif_curstrip = kNone;
        return 0;
    }
    tif->tif_curstrip = strip;
    tif->tif_row = indexInPlane(tif, strip) * tif->tif_dir.td_rowsperstrip;
    tif->tif_rawcp = tif->tif_rawdata;
    tif->tif_rawcc = int32(tif->tif_dir.td_stripbytecount[strip]);
    if (!(*tif->tif_predecode)(tif, uint16(planeOf(tif, strip)))) {
        tif->tif_curstrip = kNone;
        return 0;
    }
    return 1;
}

int TIFFStartTile(TIFF* tif, uint32 tile)
{
    const TIFFDirectory& td = tif->tif_dir;
    if (!decoderReady(tif)) {
        tif->tif_curtile = kNone;
        return 0;
    }
    tif->tif_curtile = tile;
    // The tile's first row and column, for diagnostics.
    if (td.td_tilewidth != 0 && td.td_tilelength != 0) {
        uint32 across =
            td.td_imagewidth / td.td_tilewidth + (td.td_imagewidth % td.td_tilewidth != 0);
        uint32 down =
            td.td_imagelength / td.td_tilelength + (td.td_imagelength % td.td_tilelength != 0);
        uint32 t = indexInPlane(tif, tile);
        tif->tif_col = across ? (t % across) * td.td_tilewidth : 0;
        tif->tif_row = across && down ? (t / across % down) * td.td_tilelength : 0;
    } else {
        tif->tif_col = 0;
        tif->tif_row = 0;
    }
    tif->tif_rawcp = tif->tif_rawdata;
    tif->tif_rawcc = int32(td.td_stripbytecount[tile]);
    if (!(*tif->tif_predecode)(tif, uint16(planeOf(tif, tile)))) {
        tif->tif_curtile = kNone;
        return 0;
    }
    return 1;
}

// Loads the raw bytes of a strip or tile: in place from the mapping when no
// bit reversal is needed, else into the raw buffer (grown when owned here).
int fillRaw(TIFF* tif, bool tile, uint32 number, const char* module)
{
    const TIFFDirectory& td = tif->tif_dir;
    uint32* current = tile ? &tif->tif_curtile : &tif->tif_curstrip;
    const int32 bytecount = int32(td.td_stripbytecount[number]);
    const uint32 off = td.td_stripoffset[number];
    const bool bitrev = !isFillOrder(tif, td.td_fillorder) && !(tif->tif_flags & TIFF_NOBITREV);

    if (isMapped(tif) && !bitrev) {
        if ((tif->tif_flags & TIFF_MYBUFFER) && tif->tif_rawdata != nullptr)
            _TIFFfree(tif->tif_rawdata);
        tif->tif_rawdata = nullptr;
        tif->tif_rawdatasize = 0;
        tif->tif_flags &= ~TIFF_MYBUFFER;
        uint32 avail = availableAt(tif, off);
        if (uint32(bytecount) > avail) {
            *current = kNone;
            _TIFFReportError(tif, TIFFMSG_MALFORMED, module,
                             tile ? "%s: Read error on tile %lu; got %lu bytes, expected %lu"
                                  : "%s: Read error on strip %lu; got %lu bytes, expected %lu",
                             nameOf(tif), (unsigned long)number, (unsigned long)avail,
                             (unsigned long)bytecount);
            return 0;
        }
        tif->tif_rawdata = tif->tif_base + off;
        tif->tif_rawdatasize = bytecount;
        return 1;
    }

    // A strip read in place earlier left the raw buffer pointing into the
    // mapping; it is not ours to write, so start a buffer of our own.
    if (rawIsMapping(tif)) {
        tif->tif_rawdata = nullptr;
        tif->tif_rawdatasize = 0;
        tif->tif_flags |= TIFF_MYBUFFER;
    }
    if (bytecount > tif->tif_rawdatasize) {
        *current = kNone;
        if (!(tif->tif_flags & TIFF_MYBUFFER)) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                             tile ? "%s: Data buffer too small to hold tile %ld"
                                  : "%s: Data buffer too small to hold strip %lu",
                             nameOf(tif), (unsigned long)number);
            return 0;
        }
        // Never size a buffer from a byte count the file cannot back.
        if (!extentOK(tif, tile, number, uint32(bytecount), module))
            return 0;
        if (!TIFFReadBufferSetup(tif, nullptr, bytecount))
            return 0;
    }
    if (readRaw(tif, tile, number, tif->tif_rawdata, bytecount, module) != bytecount) {
        *current = kNone;
        return 0;
    }
    if (bitrev)
        TIFFReverseBits(tif->tif_rawdata, (unsigned long)bytecount);
    return 1;
}

// Loads strip or tile n and starts the codec on it.  Any failure leaves no
// current strip or tile.
int fillEntry(TIFF* tif, bool tile, uint32 n)
{
    uint32* current = tile ? &tif->tif_curtile : &tif->tif_curstrip;
    if (!haveEntry(tif, tile, n)) {
        *current = kNone;
        return 0;
    }
    if (int32(tif->tif_dir.td_stripbytecount[n]) <= 0) {
        reportByteCount(tif, tile, n);
        *current = kNone;
        return 0;
    }
    if (!fillRaw(tif, tile, n, tile ? "TIFFFillTile" : "TIFFFillStrip"))
        return 0;
    return tile ? TIFFStartTile(tif, n) : TIFFStartStrip(tif, n);
}

} // namespace

extern "C" {

int TIFFReadScanline(TIFF* tif, void* buf, uint32 row, uint16 sample)
{
    const TIFFDirectory& td = tif->tif_dir;
    if (!TIFFCheckRead(tif, 0))
        return -1;
    if (row >= td.td_imagelength) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, nameOf(tif), "%lu: Row out of range, max %lu",
                         (unsigned long)row, (unsigned long)td.td_imagelength);
        return -1;
    }
    const uint32 rps = td.td_rowsperstrip != 0 ? td.td_rowsperstrip : kNone;
    uint32 strip;
    if (td.td_planarconfig == PLANARCONFIG_SEPARATE) {
        if (sample >= td.td_samplesperpixel) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, nameOf(tif),
                             "%lu: Sample out of range, max %lu", (unsigned long)sample,
                             (unsigned long)td.td_samplesperpixel);
            return -1;
        }
        strip = uint32(sample) * td.td_stripsperimage + row / rps;
    } else {
        strip = row / rps;
    }
    if (strip != tif->tif_curstrip) {
        if (!TIFFFillStrip(tif, strip))
            return -1;
    } else if (row < tif->tif_row) {
        // Moving backwards: decode again from the strip's start.
        if (!TIFFStartStrip(tif, strip))
            return -1;
    }
    if (row != tif->tif_row) {
        if (!(*tif->tif_seek)(tif, row - tif->tif_row))
            return -1;
        tif->tif_row = row;
    }
    int e = (*tif->tif_decoderow)(tif, static_cast<uint8*>(buf), tif->tif_scanlinesize, sample);
    tif->tif_row = row + 1;
    if (e > 0)
        (*tif->tif_postdecode)(tif, static_cast<uint8*>(buf), tif->tif_scanlinesize);
    return e > 0 ? 1 : -1;
}

int32 TIFFReadEncodedStrip(TIFF* tif, uint32 strip, void* buf, int32 size)
{
    const TIFFDirectory& td = tif->tif_dir;
    if (!TIFFCheckRead(tif, 0))
        return -1;
    if (strip >= td.td_nstrips) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, nameOf(tif), "%ld: Strip out of range, max %ld",
                         long(strip), long(td.td_nstrips));
        return -1;
    }
    // The last strip of a plane holds what is left of the image.
    const uint32 rps = td.td_rowsperstrip != 0 ? td.td_rowsperstrip : kNone;
    uint32 planeStrips =
        rps >= td.td_imagelength ? 1 : td.td_imagelength / rps + (td.td_imagelength % rps != 0);
    uint32 rows = rps;
    if (strip % planeStrips == planeStrips - 1 && td.td_imagelength % rps != 0)
        rows = td.td_imagelength % rps;
    int32 stripsize = clampRequest(TIFFVStripSize(tif, rows), size);
    if (!TIFFFillStrip(tif, strip))
        return -1;
    int e = (*tif->tif_decodestrip)(tif, static_cast<uint8*>(buf), stripsize,
                                    uint16(planeOf(tif, strip)));
    if (e <= 0) {
        tif->tif_curstrip = kNone;
        return -1;
    }
    // The strip's data is used up: the decoder stands past its last row, so
    // a scanline read of this strip restarts it instead of finding no data.
    tif->tif_row = indexInPlane(tif, strip) * rps + rows;
    (*tif->tif_postdecode)(tif, static_cast<uint8*>(buf), stripsize);
    return stripsize;
}

int32 TIFFReadRawStrip(TIFF* tif, uint32 strip, void* buf, int32 size)
{
    if (!TIFFCheckRead(tif, 0) || !haveEntry(tif, false, strip))
        return -1;
    int32 bytecount = int32(tif->tif_dir.td_stripbytecount[strip]);
    if (bytecount <= 0) {
        reportByteCount(tif, false, strip);
        return -1;
    }
    return readRaw(tif, false, strip, static_cast<uint8*>(buf), clampRequest(bytecount, size),
                   "TIFFReadRawStrip");
}

int32 TIFFReadEncodedTile(TIFF* tif, uint32 tile, void* buf, int32 size)
{
    const TIFFDirectory& td = tif->tif_dir;
    if (!TIFFCheckRead(tif, 1))
        return -1;
    if (tile >= td.td_nstrips) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, nameOf(tif), "%ld: Tile out of range, max %ld",
                         long(tile), long(td.td_nstrips));
        return -1;
    }
    int32 tilesize = clampRequest(tif->tif_tilesize, size);
    if (!TIFFFillTile(tif, tile))
        return -1;
    int e =
        (*tif->tif_decodetile)(tif, static_cast<uint8*>(buf), tilesize, uint16(planeOf(tif, tile)));
    if (e <= 0)
        return -1;
    (*tif->tif_postdecode)(tif, static_cast<uint8*>(buf), tilesize);
    return tilesize;
}

int32 TIFFReadTile(TIFF* tif, void* buf, uint32 x, uint32 y, uint32 z, uint16 sample)
{
    if (!TIFFCheckRead(tif, 1) || !TIFFCheckTile(tif, x, y, z, sample))
        return -1;
    return TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, z, sample), buf, -1);
}

int32 TIFFReadRawTile(TIFF* tif, uint32 tile, void* buf, int32 size)
{
    if (!TIFFCheckRead(tif, 1) || !haveEntry(tif, true, tile))
        return -1;
    // A count of 2^31 or more cannot be a size; refuse it instead of reading.
    int32 bytecount = int32(tif->tif_dir.td_stripbytecount[tile]);
    if (bytecount < 0) {
        reportByteCount(tif, true, tile);
        return -1;
    }
    return readRaw(tif, true, tile, static_cast<uint8*>(buf), clampRequest(bytecount, size),
                   "TIFFReadRawTile");
}

int TIFFFillStrip(TIFF* tif, uint32 strip) { return fillEntry(tif, false, strip); }

int TIFFFillTile(TIFF* tif, uint32 tile) { return fillEntry(tif, true, tile); }

int TIFFReadBufferSetup(TIFF* tif, void* bp, int32 size)
{
    if (tif->tif_rawdata != nullptr && (tif->tif_flags & TIFF_MYBUFFER))
        _TIFFfree(tif->tif_rawdata);
    tif->tif_rawdata = nullptr;
    if (bp != nullptr) {
        tif->tif_rawdatasize = size > 0 ? size : 0;
        tif->tif_rawdata = static_cast<uint8*>(bp);
        tif->tif_flags &= ~TIFF_MYBUFFER;
        return 1;
    }
    // Grown in steps of 1 KiB; a size that cannot be rounded is refused.
    tif->tif_flags |= TIFF_MYBUFFER;
    int64_t rounded = (int64_t(size) + 1023) / 1024 * 1024;
    if (size > 0 && rounded > 0x7FFFFFFF)
        rounded = size;
    if (size > 0)
        tif->tif_rawdata = static_cast<uint8*>(_TIFFmalloc(int32(rounded)));
    if (tif->tif_rawdata == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, "TIFFReadBufferSetup",
                         "%s: No space for data buffer at scanline %ld", nameOf(tif),
                         long(tif->tif_row));
        tif->tif_rawdatasize = 0;
        return 0;
    }
    tif->tif_rawdatasize = int32(rounded);
    return 1;
}

} // extern "C"
