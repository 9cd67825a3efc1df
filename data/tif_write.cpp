/*
 * Writing image data: scanlines, whole strips and tiles through the codec,
 * raw strips and tiles as given, and the flush operations.
 *
 * Encoded bytes collect in the raw buffer and are appended to their strip.
 * A strip is always one contiguous run of bytes in the file: new strips go
 * to the end of the file; a strip written again stays where it is only
 * while it fits before whatever follows it, otherwise the part already
 * written is moved to the end of the file and the strip continues there.
 */
#include "quarvel_private.h"

namespace {

// Rounds up: 10 rows in strips of 4 give (10 + 3) / 4 = 3. The sum is taken in 64 bits so that a
// divisor near the 32-bit maximum can not wrap it. A zero divisor gives 0, which callers must
// expect.
uint32 howMany(uint32 x, uint32 y)
{
    return y ? static_cast<uint32>((uint64_t(x) + y - 1) / y) : 0;
}

// Strips of one plane, raised to at least 1 because callers divide and take remainders by it.
uint32 stripsPerImage(const TIFFDirectory* td)
{
    return td->td_stripsperimage ? td->td_stripsperimage : 1;
}

// Asked just before buffered bytes are appended, by encodeAndAppend and TIFFFlushData1. The raw
// writers never ask, so their bytes go out in the order given.
bool needBitReversal(const TIFF* tif)
{
    return !isFillOrder(tif, tif->tif_dir.td_fillorder) && !(tif->tif_flags & TIFF_NOBITREV);
}

bool bufferReady(TIFF* tif)
{
    // Both tests are needed: a failed TIFFWriteBufferSetup leaves the pointer null while the flag
    // may still be set from an earlier buffer.
    if ((tif->tif_flags & TIFF_BUFFERSETUP) && tif->tif_rawdata)
        return true;
    return TIFFWriteBufferSetup(tif, nullptr, -1) != 0;
}

// Count and position are reset together. Bytes not yet appended are lost, so call this only after
// a flush or when they are meant to be dropped.
void emptyBuffer(TIFF* tif)
{
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
}

// Forget what a strip held, so that it is written anew.
void restartStrip(TIFF* tif, uint32 strip)
{
    // The offset is kept on purpose. For a strip at 8 holding 500 bytes, the next append computes
    // its end as 8 + 0, takes that for the zeroed tif_curoff, and so overwrites in place if the
    // new data fits.
    if (tif->tif_dir.td_stripbytecount[strip] > 0) {
        tif->tif_dir.td_stripbytecount[strip] = 0;
        tif->tif_curoff = 0;
    }
}

// Enlarge both strip arrays by delta zeroed entries.
int growStrips(TIFF* tif, uint32 delta, const char* module)
{
    TIFFDirectory* td = &tif->tif_dir;
    uint64_t n = uint64_t(td->td_nstrips) + delta;
    uint32* offs = nullptr;
    uint32* counts = nullptr;
    // The allocator takes an int32 size, so the byte total is held in 64 bits and checked before
    // it is narrowed.
    if (n * sizeof(uint32) <= 0x7fffffffU) {
        int32 bytes = static_cast<int32>(n * sizeof(uint32));
        offs = static_cast<uint32*>(_TIFFrealloc(td->td_stripoffset, bytes));
        // Each field is updated as soon as its own array has been resized, because the old pointer
        // may no longer be valid even if the other array then fails.
        if (offs)
            td->td_stripoffset = offs;
        counts = static_cast<uint32*>(_TIFFrealloc(td->td_stripbytecount, bytes));
        if (counts)
            td->td_stripbytecount = counts;
    }
    if (!offs || !counts) {
        // The two arrays live or die together. With the count at 0 as well, later range checks
        // refuse every strip instead of following a null array.
        _TIFFfree(td->td_stripoffset);
        _TIFFfree(td->td_stripbytecount);
        td->td_stripoffset = nullptr;
        td->td_stripbytecount = nullptr;
        td->td_nstrips = 0;
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: No space to expand strip arrays",
                         tif->tif_name);
        return 0;
    }
    // td_nstrips still holds the old count here, so only the new tail is cleared. Zero matters:
    // appendToStrip reads an offset of 0 as a strip never written.
    _TIFFmemset(offs + td->td_nstrips, 0, static_cast<int32>(delta * sizeof(uint32)));
    _TIFFmemset(counts + td->td_nstrips, 0, static_cast<int32>(delta * sizeof(uint32)));
    td->td_nstrips = static_cast<uint32>(n);
    return 1;
}

// A strip past the end of the arrays grows them up to it; only a
// contiguous image can grow this way.
int growToStrip(TIFF* tif, uint32 strip, const char* module)
{
    TIFFDirectory* td = &tif->tif_dir;
    if (strip < td->td_nstrips)
        return 1;
    // With separate planes a strip number is sample * strips per plane + strip within the plane,
    // so growing would renumber the later planes. With 4 strips per plane, strip 4 opens plane 1;
    // with 5 it would close plane 0.
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "Can not grow image by strips when using separate planes");
        return 0;
    }
    // The delta makes the wanted strip the last entry: 4 strips and a request for strip 6 add 6 +
    // 1 - 4 = 3.
    if (!growStrips(tif, strip + 1 - td->td_nstrips, module))
        return 0;
    td->td_stripsperimage = howMany(td->td_imagelength, td->td_rowsperstrip);
    return 1;
}

// Unlike strips, tiles never grow the arrays: a number beyond those set up is refused.
bool tileInRange(TIFF* tif, uint32 tile, const char* module)
{
    if (tile < tif->tif_dir.td_nstrips)
        return true;
    _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module, "%s: Tile %lu out of range, max %lu",
                     tif->tif_name, static_cast<unsigned long>(tile),
                     static_cast<unsigned long>(tif->tif_dir.td_nstrips));
    return false;
}

// The offset of the nearest strip (or the current directory) that starts
// after the given offset, or 0 when no strip follows it.
uint32 nextStripAfter(const TIFF* tif, uint32 strip, uint32 offset)
{
    const TIFFDirectory* td = &tif->tif_dir;
    // Zero stands for nothing found yet. Unwritten strips have offset 0 and can not pass the o >
    // offset test, so they need no check of their own.
    uint32 best = 0;
    for (uint32 i = 0; i < td->td_nstrips; i++) {
        uint32 o = td->td_stripoffset[i];
        if (i != strip && o > offset && (best == 0 || o < best))
            best = o;
    }
    // The directory only tightens a limit already found. For a strip at 8 with others at 500 and
    // 900, a directory at 300 lowers the answer from 500 to 300. With no later strip the answer
    // stays 0, and appendToStrip moves the strip.
    if (best && tif->tif_diroff > offset && tif->tif_diroff < best)
        best = tif->tif_diroff;
    return best;
}

// Move the bytes a strip already holds to the end of the file, so that it
// can grow there.  Leaves tif_curoff just past them.
int moveStripToEnd(TIFF* tif, uint32 strip, const char* module)
{
    TIFFDirectory* td = &tif->tif_dir;
    uint32 have = td->td_stripbytecount[strip];
    uint32 eof = TIFFSeekFile(tif, 0, SEEK_END);
    if (eof == 0xffffffffU) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: Seek error at scanline %lu",
                         tif->tif_name, static_cast<unsigned long>(tif->tif_row));
        return 0;
    }
    if (have > 0) {
        // The copy's end has to be expressible as a 32-bit offset, so this is checked before
        // anything is allocated or written.
        if (uint64_t(eof) + have > 0xffffffffU) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                             "%s: Strip %lu would end beyond the 4 GiB limit of the file",
                             tif->tif_name, static_cast<unsigned long>(strip));
            return 0;
        }
        void* buf = _TIFFmalloc(static_cast<int32>(have));
        if (!buf) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: No space to move strip %lu",
                             tif->tif_name, static_cast<unsigned long>(strip));
            return 0;
        }
        // The guard owns the copy from here on, so the returns below need no free of their own.
        TIFFFreeGuard guard(buf);
        if (!SeekOK(tif, td->td_stripoffset[strip]) ||
            !ReadOK(tif, buf, static_cast<int32>(have))) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: Read error moving strip %lu",
                             tif->tif_name, static_cast<unsigned long>(strip));
            return 0;
        }
        // Reading the old bytes moved the file position, so the end must be sought again before
        // writing.
        if (!SeekOK(tif, eof) || !WriteOK(tif, buf, static_cast<int32>(have))) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: Write error at scanline %lu",
                             tif->tif_name, static_cast<unsigned long>(tif->tif_row));
            return 0;
        }
    }
    // The entry changes only after the copy has succeeded; a failure above leaves it pointing at
    // the old bytes. A strip at 8 with 500 bytes in a file of 2000 gets offset 2000 and tif_curoff
    // 2500. The old place is not reused here.
    td->td_stripoffset[strip] = eof;
    tif->tif_curoff = eof + have;
    return 1;
}

// Append cc bytes to a strip (or tile).
int appendToStrip(TIFF* tif, uint32 strip, const uint8* data, int32 cc)
{
    static const char module[] = "TIFFAppendToStrip";
    TIFFDirectory* td = &tif->tif_dir;
    if (strip >= td->td_nstrips || !td->td_stripoffset || !td->td_stripbytecount) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module, "%s: Strip %lu out of range, max %lu",
                         tif->tif_name, static_cast<unsigned long>(strip),
                         static_cast<unsigned long>(td->td_nstrips));
        return 0;
    }
    // Nothing to append counts as success and leaves the strip untouched; a negative count fails.
    if (cc <= 0)
        return cc == 0;
    // Byte counts are handled as int32 when a strip is moved or read back, so a strip may not pass
    // 2^31 - 1 bytes even where the file has room.
    if (uint64_t(td->td_stripbytecount[strip]) + uint32(cc) > 0x7fffffffU) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "%s: Byte count of %s %lu would exceed 2147483647", tif->tif_name,
                         isTiled(tif) ? "tile" : "strip", static_cast<unsigned long>(strip));
        return 0;
    }
    uint32 offset = td->td_stripoffset[strip];
    // Zero can serve as the mark because a TIFF file begins with its header, so no strip's data
    // can start there.
    if (offset == 0) {
        // Never written: the strip starts at the end of the file.
        uint32 eof = TIFFSeekFile(tif, 0, SEEK_END);
        if (eof == 0xffffffffU) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: Seek error at scanline %lu",
                             tif->tif_name, static_cast<unsigned long>(tif->tif_row));
            return 0;
        }
        td->td_stripoffset[strip] = eof;
        td->td_stripbytecount[strip] = 0;
        tif->tif_curoff = eof;
    } else {
        // Resume after what the strip holds; stay there only while the
        // strip is contiguous and does not run into what follows it.
        uint32 end = offset + td->td_stripbytecount[strip];
        // Zero means no position is known, as after restartStrip, so writing resumes at the
        // strip's own end.
        if (tif->tif_curoff == 0)
            tif->tif_curoff = end;
        // tif_curoff may still stand at the end of another strip. If this strip ends at 508 and
        // the last append ended at 900, writing on there would split it, so it is moved first.
        bool stay = tif->tif_curoff == end;
        if (stay) {
            uint32 eof = TIFFGetFileSize(tif);
            // When the strip ends the file nothing can be overwritten, and it may grow freely.
            // Otherwise something lies behind it and the gap has to be measured.
            if (end < eof) {
                uint32 next = nextStripAfter(tif, strip, offset);
                // With the end at 508 and 100 bytes to add, a neighbour at 700 lets the strip
                // stay, while one at 600 forces the move since 608 > 600. A next of 0 means that
                // what follows is no known strip, so its room can not be judged and the strip
                // moves too.
                stay = next != 0 && uint64_t(end) + uint32(cc) <= next;
            }
        }
        if (!stay && !moveStripToEnd(tif, strip, module))
            return 0;
    }
    // Tested only now because a move may just have changed tif_curoff.
    if (uint64_t(tif->tif_curoff) + uint32(cc) > 0xffffffffU) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "%s: Strip %lu would end beyond the 4 GiB limit of the file",
                         tif->tif_name, static_cast<unsigned long>(strip));
        return 0;
    }
    if (!SeekOK(tif, tif->tif_curoff)) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: Seek error at scanline %lu",
                         tif->tif_name, static_cast<unsigned long>(tif->tif_row));
        return 0;
    }
    if (!WriteOK(tif, const_cast<uint8*>(data), cc)) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: Write error at scanline %lu",
                         tif->tif_name, static_cast<unsigned long>(tif->tif_row));
        return 0;
    }
    // Advanced only after the write succeeded, and together, so that tif_curoff equals offset plus
    // byte count. The next append relies on this to see that the strip is still contiguous.
    tif->tif_curoff += static_cast<uint32>(cc);
    td->td_stripbytecount[strip] += static_cast<uint32>(cc);
    return 1;
}

// Encode and append one whole strip or tile; shared tail of the two writers.
int32 encodeAndAppend(TIFF* tif, uint32 strip, uint8* data, int32 cc, uint16 sample,
                      TIFFCodeMethod encode)
{
    (*tif->tif_postdecode)(tif, data, cc);
    // A failed encode returns 0, while a failure to finish or append returns -1. Callers pass both
    // on, so a test for -1 alone misses the first.
    if ((*encode)(tif, data, cc, sample) <= 0)
        return 0;
    if (!(*tif->tif_postencode)(tif))
        return -1;
    // Reversal must wait for the codec's post-encode step, which may still add bytes. Bytes sent
    // out earlier through TIFFFlushData1 were reversed there and cleared from the buffer, so none
    // is turned twice.
    if (needBitReversal(tif))
        TIFFReverseBits(tif->tif_rawdata, static_cast<unsigned long>(tif->tif_rawcc));
    if (tif->tif_rawcc > 0 && !appendToStrip(tif, strip, tif->tif_rawdata, tif->tif_rawcc))
        return -1;
    emptyBuffer(tif);
    return cc;
}

int setupEncoder(TIFF* tif)
{
    // The flag is shared with the decoder set-up on the read side. It is set only on success, so a
    // failed set-up is tried again at the next write.
    if (!(tif->tif_flags & TIFF_CODERSETUP)) {
        if (!(*tif->tif_setupencode)(tif))
            return 0;
        tif->tif_flags |= TIFF_CODERSETUP;
    }
    return 1;
}

// A strip begun by scanline writing is finished before anything else is
// written, so that its buffered bytes are not lost.
int finishPendingStrip(TIFF* tif)
{
    // TIFFWriteScanline sets this flag when it begins a strip. The flush appends to tif_curstrip,
    // so callers must run this before they change it.
    if (tif->tif_flags & TIFF_POSTENCODE)
        return TIFFFlushData(tif);
    return 1;
}

} // namespace

extern "C" {

int TIFFWriteCheck(TIFF* tif, int tiles, const char* module)
{
    TIFFDirectory* td = &tif->tif_dir;
    if (tif->tif_mode == O_RDONLY) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module, "%s: File not open for writing",
                         tif->tif_name);
        return 0;
    }
    if ((tiles != 0) != isTiled(tif)) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         tiles ? "Can not write tiles to a stripped image"
                               : "Can not write scanlines to a tiled image");
        return 0;
    }
    if (!TIFFFieldSet(tif, FIELD_IMAGEDIMENSIONS)) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "%s: Must set \"ImageWidth\" before writing data", tif->tif_name);
        return 0;
    }
    // With a single sample the two layouts are the same, so contiguous is forced and the caller
    // need not set it; with more samples the choice must be explicit.
    if (td->td_samplesperpixel == 1) {
        td->td_planarconfig = PLANARCONFIG_CONTIG;
    } else if (!TIFFFieldSet(tif, FIELD_PLANARCONFIG)) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "%s: Must set \"PlanarConfiguration\" before writing data", tif->tif_name);
        return 0;
    }
    if (!td->td_stripoffset && !TIFFSetupStrips(tif)) {
        td->td_nstrips = 0;
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: No space for %s arrays",
                         tif->tif_name, isTiled(tif) ? "tile" : "strip");
        return 0;
    }
    // The writers skip this function once TIFF_BEENWRITING is set, so both sizes are fixed from
    // the fields as they stand at the first write.
    tif->tif_tilesize = isTiled(tif) ? TIFFTileSize(tif) : -1;
    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    tif->tif_flags |= TIFF_BEENWRITING;
    return 1;
}

int TIFFSetupStrips(TIFF* tif)
{
    TIFFDirectory* td = &tif->tif_dir;
    // An image length of 0 means the length is not known yet, so the count starts from one entry
    // per sample. With 3 separate planes that gives 3 strips in total and, after the division
    // below, 1 per plane.
    if (isTiled(tif))
        td->td_stripsperimage = (TIFFFieldSet(tif, FIELD_TILEDIMENSIONS) && td->td_imagelength == 0)
                                    ? td->td_samplesperpixel
                                    : TIFFNumberOfTiles(tif);
    else
        td->td_stripsperimage = (TIFFFieldSet(tif, FIELD_ROWSPERSTRIP) && td->td_imagelength == 0)
                                    ? td->td_samplesperpixel
                                    : TIFFNumberOfStrips(tif);
    td->td_nstrips = td->td_stripsperimage;
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE && td->td_samplesperpixel)
        td->td_stripsperimage /= td->td_samplesperpixel;
    // At least one entry is allocated, so an image without strips still gets non-null arrays.
    uint64_t bytes = uint64_t(td->td_nstrips ? td->td_nstrips : 1) * sizeof(uint32);
    if (bytes > 0x7fffffffU)
        return 0;
    _TIFFfree(td->td_stripoffset);
    _TIFFfree(td->td_stripbytecount);
    td->td_stripoffset = static_cast<uint32*>(_TIFFmalloc(static_cast<int32>(bytes)));
    td->td_stripbytecount = static_cast<uint32*>(_TIFFmalloc(static_cast<int32>(bytes)));
    if (!td->td_stripoffset || !td->td_stripbytecount) {
        _TIFFfree(td->td_stripoffset);
        _TIFFfree(td->td_stripbytecount);
        td->td_stripoffset = nullptr;
        td->td_stripbytecount = nullptr;
        return 0;
    }
    _TIFFmemset(td->td_stripoffset, 0, static_cast<int32>(bytes));
    _TIFFmemset(td->td_stripbytecount, 0, static_cast<int32>(bytes));
    TIFFSetFieldBit(tif, FIELD_STRIPOFFSETS);
    TIFFSetFieldBit(tif, FIELD_STRIPBYTECOUNTS);
    return 1;
}

int TIFFWriteBufferSetup(TIFF* tif, void* bp, int32 size)
{
    static const char module[] = "TIFFWriteBufferSetup";
    // TIFF_MYBUFFER records ownership: only a buffer allocated by the library is freed, and one
    // supplied by the caller is merely let go. Bytes still waiting in the old buffer are lost, so
    // flush first.
    if (tif->tif_rawdata) {
        if (tif->tif_flags & TIFF_MYBUFFER) {
            _TIFFfree(tif->tif_rawdata);
            tif->tif_flags &= ~TIFF_MYBUFFER;
        }
        tif->tif_rawdata = nullptr;
    }
    if (size <= 0) {
        // The default: one strip or tile, and never less than 8 KiB.
        size = isTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif);
        // A strip of 3000 bytes gets 8192, one of 20000 gets 20000. A buffer passed along with a
        // size of 0 or less is ignored.
        if (size < 8 * 1024)
            size = 8 * 1024;
        bp = nullptr;
    }
    if (!bp) {
        bp = _TIFFmalloc(size);
        if (!bp) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: No space for output buffer",
                             tif->tif_name);
            return 0;
        }
        tif->tif_flags |= TIFF_MYBUFFER;
    } else {
        tif->tif_flags &= ~TIFF_MYBUFFER;
    }
    tif->tif_rawdata = static_cast<uint8*>(bp);
    tif->tif_rawdatasize = size;
    emptyBuffer(tif);
    tif->tif_flags |= TIFF_BUFFERSETUP;
    return 1;
}

int TIFFWriteScanline(TIFF* tif, void* buf, uint32 row, uint16 sample)
{
    static const char module[] = "TIFFWriteScanline";
    TIFFDirectory* td = &tif->tif_dir;
    if (!(tif->tif_flags & TIFF_BEENWRITING) && !TIFFWriteCheck(tif, 0, module))
        return -1;
    if (!bufferReady(tif))
        return -1;
    bool grew = false;
    // Writing past the last row lengthens the image, which works only for contiguous data because
    // separate planes have their strip numbers fixed by the length.
    if (row >= td->td_imagelength) {
        if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                             "Can not change \"ImageLength\" when using separate planes");
            return -1;
        }
        td->td_imagelength = row + 1;
        grew = true;
    }
    uint32 rps = td->td_rowsperstrip ? td->td_rowsperstrip : 1;
    uint32 strip;
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
        if (sample >= td->td_samplesperpixel) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                             "%d: Sample out of range, max %d", sample, td->td_samplesperpixel);
            return -1;
        }
        // With 4 strips per plane and 4 rows per strip, row 10 of sample 1 falls in strip 1 * 4 +
        // 10 / 4 = 6.
        strip = sample * td->td_stripsperimage + row / rps;
    } else {
        strip = row / rps;
    }
    if (strip >= td->td_nstrips && !growStrips(tif, strip + 1 - td->td_nstrips, module))
        return -1;
    if (strip != tif->tif_curstrip) {
        // The old strip must go out before tif_curstrip changes, since the flush appends to
        // whatever strip that names, and before the shared buffer is emptied for the new one.
        if (!TIFFFlushData(tif))
            return -1;
        tif->tif_curstrip = strip;
        if (grew && strip >= td->td_stripsperimage)
            td->td_stripsperimage = howMany(td->td_imagelength, rps);
        // The strip's first row within its plane: strip 6 with 4 per plane gives 2 * 4 = 8.
        // Writing row 10 first then makes the codec seek 2 rows on.
        tif->tif_row = (strip % stripsPerImage(td)) * rps;
        if (!setupEncoder(tif))
            return -1;
        emptyBuffer(tif);
        restartStrip(tif, strip);
        if (!(*tif->tif_preencode)(tif, sample))
            return -1;
        // Marks that the codec's post-encode step is still owed; TIFFFlushData performs it when
        // the strip is left.
        tif->tif_flags |= TIFF_POSTENCODE;
    }
    if (row != tif->tif_row) {
        if (row < tif->tif_row) {
            // Going back within the strip: it is encoded again from its
            // first row, replacing what it held.
            tif->tif_row = (strip % stripsPerImage(td)) * rps;
            emptyBuffer(tif);
            // The offset stays, so the new data goes back to the same place if it fits before what
            // follows.
            td->td_stripbytecount[strip] = 0;
            tif->tif_curoff = 0;
            if (!(*tif->tif_preencode)(tif, sample))
                return -1;
        }
        // The distance can not be negative here, because a backward request has just been reset to
        // the strip's first row.
        if (row != tif->tif_row && !(*tif->tif_seek)(tif, row - tif->tif_row))
            return -1;
        tif->tif_row = row;
    }
    (*tif->tif_postdecode)(tif, static_cast<uint8*>(buf), tif->tif_scanlinesize);
    int status =
        (*tif->tif_encoderow)(tif, static_cast<uint8*>(buf), tif->tif_scanlinesize, sample);
    // The row advances whatever the status, so the next row in sequence needs no seek.
    tif->tif_row = row + 1;
    return status;
}

int32 TIFFWriteEncodedStrip(TIFF* tif, uint32 strip, void* data, int32 cc)
{
    static const char module[] = "TIFFWriteEncodedStrip";
    TIFFDirectory* td = &tif->tif_dir;
    if (!(tif->tif_flags & TIFF_BEENWRITING) && !TIFFWriteCheck(tif, 0, module))
        return -1;
    if (!growToStrip(tif, strip, module))
        return -1;
    // A strip pending from scanline writing is finished while tif_curstrip still names it.
    if (!bufferReady(tif) || !finishPendingStrip(tif))
        return -1;
    tif->tif_curstrip = strip;
    tif->tif_row = (strip % stripsPerImage(td)) * td->td_rowsperstrip;
    if (!setupEncoder(tif))
        return -1;
    emptyBuffer(tif);
    restartStrip(tif, strip);
    // encodeAndAppend calls the post-encode step itself, so the flag must be clear or a later
    // flush would run it a second time.
    tif->tif_flags &= ~TIFF_POSTENCODE;
    // Whole division gives the plane: strip 6 with 4 strips per plane belongs to sample 1.
    uint16 sample = static_cast<uint16>(strip / stripsPerImage(td));
    if (!(*tif->tif_preencode)(tif, sample))
        return -1;
    return encodeAndAppend(tif, strip, static_cast<uint8*>(data), cc, sample, tif->tif_encodestrip);
}

int32 TIFFWriteEncodedTile(TIFF* tif, uint32 tile, void* data, int32 cc)
{
    static const char module[] = "TIFFWriteEncodedTile";
    TIFFDirectory* td = &tif->tif_dir;
    if (!(tif->tif_flags & TIFF_BEENWRITING) && !TIFFWriteCheck(tif, 1, module))
        return -1;
    if (!tileInRange(tif, tile, module) || !bufferReady(tif))
        return -1;
    tif->tif_curtile = tile;
    emptyBuffer(tif);
    restartStrip(tif, tile);
    // The tile's first row and column, for diagnostics.
    uint32 across = howMany(td->td_imagewidth, td->td_tilewidth);
    uint32 down = howMany(td->td_imagelength, td->td_tilelength);
    // A 100 by 70 image in 32 by 32 tiles is 4 across and 3 down, 12 to a slice. Tile 17 of a
    // plane of 24 is number 5 in its slice, so it starts at row 32, column 32.
    uint32 inslice = across && down ? (tile % stripsPerImage(td)) % (across * down) : 0;
    tif->tif_row = across ? (inslice / across) * td->td_tilelength : 0;
    tif->tif_col = across ? (inslice % across) * td->td_tilewidth : 0;
    if (!setupEncoder(tif))
        return -1;
    tif->tif_flags &= ~TIFF_POSTENCODE;
    uint16 sample = static_cast<uint16>(tile / stripsPerImage(td));
    if (!(*tif->tif_preencode)(tif, sample))
        return -1;
    // A tile is encoded at its full size when the count is missing or too large; TIFFWriteTile
    // passes -1 to get this.
    if (cc <= 0 || cc > tif->tif_tilesize)
        cc = tif->tif_tilesize;
    return encodeAndAppend(tif, tile, static_cast<uint8*>(data), cc, sample, tif->tif_encodetile);
}

int32 TIFFWriteTile(TIFF* tif, void* buf, uint32 x, uint32 y, uint32 z, uint16 sample)
{
    if (!TIFFCheckTile(tif, x, y, z, sample))
        return -1;
    return TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, z, sample), buf, -1);
}

// Writes already encoded bytes past the codec and the bit reversal. What the strip holds is not
// restarted, so calls with 100 and then 50 bytes leave a strip of 150.
int32 TIFFWriteRawStrip(TIFF* tif, uint32 strip, void* data, int32 cc)
{
    static const char module[] = "TIFFWriteRawStrip";
    TIFFDirectory* td = &tif->tif_dir;
    if (!(tif->tif_flags & TIFF_BEENWRITING) && !TIFFWriteCheck(tif, 0, module))
        return -1;
    if (!growToStrip(tif, strip, module) || !finishPendingStrip(tif))
        return -1;
    tif->tif_curstrip = strip;
    tif->tif_row = (strip % stripsPerImage(td)) * td->td_rowsperstrip;
    // A count of 0 returns 0 and is a success; only -1 means failure.
    return appendToStrip(tif, strip, static_cast<uint8*>(data), cc) ? cc : -1;
}

int32 TIFFWriteRawTile(TIFF* tif, uint32 tile, void* data, int32 cc)
{
    static const char module[] = "TIFFWriteRawTile";
    if (!(tif->tif_flags & TIFF_BEENWRITING) && !TIFFWriteCheck(tif, 1, module))
        return -1;
    if (!tileInRange(tif, tile, module))
        return -1;
    // As with raw strips, repeated calls add to the tile instead of replacing it.
    return appendToStrip(tif, tile, static_cast<uint8*>(data), cc) ? cc : -1;
}

// Sends out what is buffered without ending the codec's work, so the strip or tile can continue
// afterwards. It relies on tif_curtile or tif_curstrip naming the owner of those bytes.
int TIFFFlushData1(TIFF* tif)
{
    if (tif->tif_rawcc > 0) {
        if (needBitReversal(tif))
            TIFFReverseBits(tif->tif_rawdata, static_cast<unsigned long>(tif->tif_rawcc));
        if (!appendToStrip(tif, isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip,
                           tif->tif_rawdata, tif->tif_rawcc))
            return 0;
        emptyBuffer(tif);
    }
    return 1;
}

int TIFFFlushData(TIFF* tif)
{
    if (!(tif->tif_flags & TIFF_BEENWRITING))
        return 0;
    if (tif->tif_flags & TIFF_POSTENCODE) {
        // Cleared before the call, so the post-encode step is not repeated even if it fails. It
        // comes ahead of the flush because it may put the last bytes into the buffer.
        tif->tif_flags &= ~TIFF_POSTENCODE;
        if (!(*tif->tif_postencode)(tif))
            return 0;
    }
    return TIFFFlushData1(tif);
}

int TIFFFlush(TIFF* tif)
{
    if (tif->tif_mode != O_RDONLY) {
        // Data goes first: appending changes the strip offsets and byte counts that the directory
        // records.
        if (!TIFFFlushData(tif))
            return 0;
        if ((tif->tif_flags & TIFF_DIRTYDIRECT) && !TIFFWriteDirectory(tif))
            return 0;
    }
    return 1;
}

// The value is only a claim about where the next append continues. appendToStrip uses it if it
// equals the strip's end, takes 0 as unknown, moves the strip for any other value, and replaces it
// for a strip never written.
void TIFFSetWriteOffset(TIFF* tif, uint32 off) { tif->tif_curoff = off; }

} // extern "C"
