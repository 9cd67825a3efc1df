/*
 * Reading a directory of the main chain: loop detection, the three passes
 * over the entries (SamplesPerPixel first, then the tags that shape the
 * directory and install the codec, then every remaining value), the checks
 * of required fields, the repairs of missing or implausible strip byte
 * counts, and the chop of a single large uncompressed strip.
 */
#include "fetch.h"

namespace {

constexpr uint16 kMaxDirectories = 0xffff; // tif_dirnumber is 16-bit
constexpr uint32 kChopStripBytes = 8192;   // target size of a chopped strip

} // namespace

extern "C" {

int _TIFFCheckDirOffset(TIFF* tif, uint32 off)
{
    static const char module[] = "TIFFReadDirectory";
    TIFFOffsetSet* set = &tif->tif_dirset;
    if (!tif->tif_dirlist)
        tif->tif_dirnumber = 0;
    // The navigation code restarts loop detection by resetting
    // tif_dirnumber; bring the set back in line with the list.
    if (set->count + uint32(set->haszero) != tif->tif_dirnumber) {
        _TIFFOffsetSetFree(set);
        for (uint16 i = 0; i < tif->tif_dirnumber; i++) {
            if (_TIFFOffsetSetAdd(set, tif->tif_dirlist[i]) < 0) {
                _TIFFOffsetSetFree(set);
                _TIFFReportError(tif, TIFFMSG_IOFAILURE, module,
                                 "%s: Failed to allocate space for IFD list", tif->tif_name);
                return -1;
            }
        }
    }
    if (tif->tif_dirnumber == kMaxDirectories) {
        if (_TIFFOffsetSetContains(set, off))
            return 0;
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "%s: Cannot handle more than %u directories", tif->tif_name,
                         unsigned(kMaxDirectories));
        return -1;
    }
    int added = _TIFFOffsetSetAdd(set, off);
    if (added == 0)
        return 0;
    if (added > 0 && tif->tif_dirnumber >= tif->tif_dirlistsize) {
        uint32 size = tif->tif_dirlistsize ? tif->tif_dirlistsize * 2 : 16;
        if (size > kMaxDirectories)
            size = kMaxDirectories;
        uint32* list =
            static_cast<uint32*>(_TIFFrealloc(tif->tif_dirlist, int32(size * sizeof(uint32))));
        if (!list) {
            added = -1;
        } else {
            tif->tif_dirlist = list;
            tif->tif_dirlistsize = size;
        }
    }
    if (added < 0) {
        // The set may now hold off; rebuild it from the list next time.
        _TIFFOffsetSetFree(set);
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module,
                         "%s: Failed to allocate space for IFD list", tif->tif_name);
        return -1;
    }
    tif->tif_dirlist[tif->tif_dirnumber++] = off;
    return 1;
}

} // extern "C"

namespace {

/* ---- Helpers ------------------------------------------------------------ */

void missingRequired(TIFF* tif, const char* tagname)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, "MissingRequired",
                     "%s: TIFF directory is missing required \"%s\" field", tif->tif_name, tagname);
}

// Two 16-bit values of a pair tag (PageNumber, HalftoneHints, DotRange,
// YCbCrSubsampling), stored as shorts or bytes.
void fetchPair(TIFF* tif, TIFFDirEntry* dp)
{
    if (dp->tdir_count < 2 || !_TIFFEntryDataInFile(tif, dp))
        return;
    uint16 v[2];
    switch (dp->tdir_type) {
    case TIFF_SHORT:
    case TIFF_SSHORT: {
        uint16* buf = static_cast<uint16*>(
            _TIFFCheckMalloc(tif, dp->tdir_count, sizeof(uint16), "to fetch tag value"));
        if (!buf)
            return;
        TIFFFreeGuard guard(buf);
        if (!TIFFFetchShortArray(tif, dp, buf))
            return;
        v[0] = buf[0];
        v[1] = buf[1];
        break;
    }
    case TIFF_BYTE:
    case TIFF_SBYTE: {
        uint8* buf = static_cast<uint8*>(
            _TIFFCheckMalloc(tif, dp->tdir_count, sizeof(uint8), "to fetch tag value"));
        if (!buf)
            return;
        TIFFFreeGuard guard(buf);
        if (!TIFFFetchByteArray(tif, dp, buf))
            return;
        v[0] = buf[0];
        v[1] = buf[1];
        break;
    }
    default:
        return;
    }
    (void)TIFFSetField(tif, dp->tdir_tag, int(v[0]), int(v[1]));
}

// ColorMap and TransferFunction: one table of 2^BitsPerSample values, or
// three of them one after another.
void fetchTables(TIFF* tif, TIFFDirEntry* dp)
{
    TIFFDirectory* td = &tif->tif_dir;
    uint16 bps = td->td_bitspersample;
    uint64_t n = bps < 62 ? (uint64_t(1) << bps) : (uint64_t(1) << 61);
    bool single = dp->tdir_tag == TIFFTAG_TRANSFERFUNCTION && dp->tdir_count == n;
    if (!single) {
        if (3 * n > 0xffffffffULL) {
            _TIFFReportWarning(
                tif, TIFFMSG_MALFORMED, tif->tif_name,
                "incorrect count for field \"%s\" (%lu, expecting %llu); tag ignored",
                _TIFFFetchFieldName(tif, dp->tdir_tag), (unsigned long)dp->tdir_count,
                (unsigned long long)(3 * n));
            return;
        }
        if (!CheckDirCount(tif, dp, uint32(3 * n)))
            return;
    }
    if (!_TIFFEntryDataInFile(tif, dp))
        return;
    uint16* cp = static_cast<uint16*>(
        _TIFFCheckMalloc(tif, dp->tdir_count, sizeof(uint16), "to read \"TransferFunction\" tag"));
    if (!cp)
        return;
    TIFFFreeGuard guard(cp);
    if (!TIFFFetchShortArray(tif, dp, cp))
        return;
    if (single)
        (void)TIFFSetField(tif, dp->tdir_tag, cp, cp, cp);
    else
        (void)TIFFSetField(tif, dp->tdir_tag, cp, cp + n, cp + 2 * n);
}

} // namespace

int _TIFFFetchDirEntry(TIFF* tif, TIFFDirEntry* dp)
{
    TIFFDirectory* td = &tif->tif_dir;
    // The forms below are those the setter takes for the built-in fields.
    // A tag that a caller or a codec described otherwise gets its value in
    // its own descriptor's form; the strip arrays never go to the setter.
    const bool stripArray =
        dp->tdir_tag == TIFFTAG_STRIPOFFSETS || dp->tdir_tag == TIFFTAG_TILEOFFSETS ||
        dp->tdir_tag == TIFFTAG_STRIPBYTECOUNTS || dp->tdir_tag == TIFFTAG_TILEBYTECOUNTS;
    if (!stripArray && dp->tdir_tag != TIFFTAG_OLDSUBFILETYPE &&
        !_TIFFSetterTakesBuiltIn(tif, dp->tdir_tag)) {
        (void)TIFFFetchNormalTag(tif, dp);
        return 1;
    }
    switch (dp->tdir_tag) {
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_MINSAMPLEVALUE:
    case TIFFTAG_MAXSAMPLEVALUE:
    case TIFFTAG_SAMPLEFORMAT:
    case TIFFTAG_DATATYPE: {
        if (dp->tdir_count == 1)
            return TIFFSetField(tif, dp->tdir_tag, int(_TIFFExtractValue(tif, dp) & 0xffff));
        if (dp->tdir_tag == TIFFTAG_BITSPERSAMPLE && dp->tdir_type == TIFF_LONG) {
            uint32 v;
            return TIFFFetchPerSampleLongs(tif, dp, &v) &&
                   TIFFSetField(tif, dp->tdir_tag, int(v & 0xffff));
        }
        uint16 v;
        return TIFFFetchPerSampleShorts(tif, dp, &v) && TIFFSetField(tif, dp->tdir_tag, int(v));
    }
    case TIFFTAG_SMINSAMPLEVALUE:
    case TIFFTAG_SMAXSAMPLEVALUE: {
        double v;
        return TIFFFetchPerSampleAnys(tif, dp, &v) && TIFFSetField(tif, dp->tdir_tag, v);
    }
    case TIFFTAG_OLDSUBFILETYPE: {
        uint32 v = _TIFFExtractValue(tif, dp);
        uint32 sub = v == OFILETYPE_REDUCEDIMAGE ? FILETYPE_REDUCEDIMAGE
                     : v == OFILETYPE_PAGE       ? FILETYPE_PAGE
                                                 : 0;
        if (sub && _TIFFSetterTakesBuiltIn(tif, TIFFTAG_SUBFILETYPE))
            (void)TIFFSetField(tif, TIFFTAG_SUBFILETYPE, sub);
        return 1;
    }
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_TILEOFFSETS:
        return TIFFFetchStripThing(tif, dp, td->td_nstrips, &td->td_stripoffset);
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEBYTECOUNTS:
        return TIFFFetchStripThing(tif, dp, td->td_nstrips, &td->td_stripbytecount);
    case TIFFTAG_COLORMAP:
    case TIFFTAG_TRANSFERFUNCTION:
        fetchTables(tif, dp);
        return 1;
    case TIFFTAG_PAGENUMBER:
    case TIFFTAG_HALFTONEHINTS:
    case TIFFTAG_DOTRANGE:
    case TIFFTAG_YCBCRSUBSAMPLING:
        fetchPair(tif, dp);
        return 1;
    default:
        (void)TIFFFetchNormalTag(tif, dp);
        return 1;
    }
}

namespace {

/* ---- Repairs ------------------------------------------------------------ */

// Rows that are stored together: a block row of subsampled packed YCbCr
// data, else a single row.
uint32 rowsPerBlock(TIFF* tif)
{
    const TIFFDirectory* td = &tif->tif_dir;
    bool packedYCbCr = td->td_photometric == PHOTOMETRIC_YCBCR &&
                       td->td_planarconfig == PLANARCONFIG_CONTIG && !isUpSampled(tif);
    return packedYCbCr ? td->td_ycbcrsubsampling[1] : 1;
}

int estimateStripByteCounts(TIFF* tif, TIFFDirEntry* dir, uint16 dircount)
{
    static const char module[] = "EstimateStripByteCounts";
    TIFFDirectory* td = &tif->tif_dir;

    _TIFFfree(td->td_stripbytecount);
    td->td_stripbytecount = static_cast<uint32*>(
        _TIFFCheckMalloc(tif, td->td_nstrips, sizeof(uint32), "for \"StripByteCounts\" array"));
    if (!td->td_stripbytecount)
        return 0;

    if (td->td_compression != COMPRESSION_NONE) {
        uint64_t space = 8 + 2 + 12ULL * dircount + 4;
        for (uint16 i = 0; i < dircount; i++) {
            int w = _TIFFEntryWidth(dir[i].tdir_type);
            if (w == 0) {
                _TIFFReportError(tif, TIFFMSG_MALFORMED, module,
                                 "%s: Cannot determine size of unknown tag type %d", tif->tif_name,
                                 int(dir[i].tdir_type));
                return 0;
            }
            uint64_t cc = uint64_t(w) * dir[i].tdir_count;
            if (cc > 4)
                space += cc;
        }
        uint64_t filesize = TIFFGetFileSize(tif);
        // A directory that claims more out-of-line data than the file holds
        // leaves nothing for the image: the estimate is then 0, not a
        // wrapped-around size.
        uint64_t bytes = filesize > space ? filesize - space : 0;
        if (td->td_planarconfig == PLANARCONFIG_SEPARATE && td->td_samplesperpixel)
            bytes /= td->td_samplesperpixel;
        for (uint32 s = 0; s < td->td_nstrips; s++)
            td->td_stripbytecount[s] = uint32(bytes);
        uint32 last = td->td_nstrips - 1;
        uint64_t off = td->td_stripoffset[last];
        if (off + td->td_stripbytecount[last] > filesize)
            td->td_stripbytecount[last] = off < filesize ? uint32(filesize - off) : 0;
    } else {
        // A separate-planes image with fewer strips than samples has no
        // whole plane per strip; estimate it as one strip per plane.
        uint32 spi = td->td_stripsperimage ? td->td_stripsperimage : 1;
        uint32 rows = td->td_imagelength / spi;
        uint32 bytes;
        if (rowsPerBlock(tif) > 1) {
            // Subsampled YCbCr is stored in whole block rows.
            bytes = uint32(TIFFVStripSize(tif, rows));
            if (bytes == 0 && rows != 0)
                return 0;
        } else {
            bytes = _TIFFMultiply32(tif, uint32(TIFFScanlineSize(tif)), rows, module);
            if (bytes == 0 && rows != 0 && TIFFScanlineSize(tif) != 0)
                return 0;
        }
        for (uint32 s = 0; s < td->td_nstrips; s++)
            td->td_stripbytecount[s] = bytes;
    }
    TIFFSetFieldBit(tif, FIELD_STRIPBYTECOUNTS);
    if (!TIFFFieldSet(tif, FIELD_ROWSPERSTRIP))
        td->td_rowsperstrip = td->td_imagelength;
    return 1;
}

// Breaks a single uncompressed strip into strips of about 8 KiB so that a
// reader can take it a few rows at a time.  The new arrays hold exactly the
// strips the new RowsPerStrip gives the image, so the strip count and the
// arrays always agree.
void chopUpSingleUncompressedStrip(TIFF* tif)
{
    TIFFDirectory* td = &tif->tif_dir;
    uint32 bytecount = td->td_stripbytecount[0];
    uint32 offset = td->td_stripoffset[0];
    uint32 block = rowsPerBlock(tif);
    if (block == 0)
        return;
    int32 blockbytes = TIFFVTileSize(tif, block);
    uint32 stripbytes, rowsperstrip;
    if (blockbytes > int32(kChopStripBytes)) {
        stripbytes = uint32(blockbytes);
        rowsperstrip = block;
    } else if (blockbytes > 0) {
        uint32 blocks = kChopStripBytes / uint32(blockbytes);
        rowsperstrip = blocks * block;
        stripbytes = uint32(blockbytes) * blocks;
    } else {
        return;
    }
    if (rowsperstrip >= td->td_rowsperstrip || rowsperstrip >= td->td_imagelength)
        return;
    uint32 nstrips = td->td_imagelength / rowsperstrip + (td->td_imagelength % rowsperstrip != 0);
    // The strips must describe bytes the file has: a byte count from a
    // damaged file must not size the new arrays, and neither may an
    // ImageLength the data does not back.  A strip too short for its rows
    // stays whole.
    if (uint64_t(offset) + bytecount > _TIFFReaderFileSize(tif))
        return;
    if (uint64_t(bytecount) / stripbytes + (bytecount % stripbytes != 0) < nstrips)
        return;
    uint32* newcounts = static_cast<uint32*>(
        _TIFFCheckMalloc(tif, nstrips, sizeof(uint32), "for chopped \"StripByteCounts\" array"));
    uint32* newoffsets = static_cast<uint32*>(
        _TIFFCheckMalloc(tif, nstrips, sizeof(uint32), "for chopped \"StripOffsets\" array"));
    if (!newcounts || !newoffsets) {
        _TIFFfree(newcounts);
        _TIFFfree(newoffsets);
        return;
    }
    for (uint32 s = 0; s < nstrips; s++) {
        uint32 cc = stripbytes < bytecount ? stripbytes : bytecount;
        newcounts[s] = cc;
        newoffsets[s] = offset;
        offset += cc;
        bytecount -= cc;
    }
    td->td_nstrips = td->td_stripsperimage = nstrips;
    (void)TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsperstrip);
    _TIFFfree(td->td_stripbytecount);
    _TIFFfree(td->td_stripoffset);
    td->td_stripbytecount = newcounts;
    td->td_stripoffset = newoffsets;
    td->td_stripbytecountsorted = 1;
}

/* ---- Pass 1 ------------------------------------------------------------- */

// Registers, type-checks and count-checks every entry, and fetches the tags
// that shape the directory.  Rejected and consumed entries are marked in
// done (every tag number, 0 included, is a tag a file may hold).  0 fails
// the read.
int firstPass(TIFF* tif, TIFFDirEntry* dir, uint16 dircount, uint8* done)
{
    static const char module[] = "TIFFReadDirectory";
    size_t fix = 0;
    bool warnedUnsorted = false;
    for (uint16 i = 0; i < dircount; i++) {
        TIFFDirEntry* dp = &dir[i];
        if (done[i])
            continue;
        if (fix >= tif->tif_nfields)
            fix = 0;
        if (fix < tif->tif_nfields && dp->tdir_tag < tif->tif_fieldinfo[fix]->field_tag) {
            if (!warnedUnsorted) {
                _TIFFReportWarning(
                    tif, TIFFMSG_MALFORMED, module,
                    "%s: invalid TIFF directory; tags are not sorted in ascending order",
                    tif->tif_name);
                warnedUnsorted = true;
            }
            fix = 0;
        }
        const TIFFFieldInfo* fip = _TIFFEntryFieldInfo(tif, dp, &fix, module);
        if (!fip) {
            done[i] = 1;
            continue;
        }
        switch (dp->tdir_tag) {
        case TIFFTAG_COMPRESSION:
            if (!_TIFFSetterTakesBuiltIn(tif, TIFFTAG_COMPRESSION))
                break; // held as a custom value, fetched in pass 2
            if (dp->tdir_count == 1) {
                uint32 v = _TIFFExtractValue(tif, dp);
                if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, int(v & 0xffff)))
                    return 0;
            } else if (dp->tdir_count > 1) {
                uint32 v = 0;
                if (dp->tdir_type == TIFF_LONG) {
                    if (!TIFFFetchPerSampleLongs(tif, dp, &v))
                        return 0;
                } else {
                    uint16 s;
                    if (!TIFFFetchPerSampleShorts(tif, dp, &s))
                        return 0;
                    v = s;
                }
                if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, int(v & 0xffff)))
                    return 0;
                done[i] = 1;
            }
            break;
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEOFFSETS:
        case TIFFTAG_TILEBYTECOUNTS:
            TIFFSetFieldBit(tif, fip->field_bit);
            break;
        case TIFFTAG_IMAGEWIDTH:
        case TIFFTAG_IMAGELENGTH:
        case TIFFTAG_ROWSPERSTRIP:
        case TIFFTAG_PLANARCONFIGURATION:
        case TIFFTAG_TILEWIDTH:
        case TIFFTAG_TILELENGTH:
        case TIFFTAG_EXTRASAMPLES:
        case TIFFTAG_IMAGEDEPTH:
        case TIFFTAG_TILEDEPTH:
            if (!TIFFFetchNormalTag(tif, dp))
                return 0;
            done[i] = 1;
            break;
        default:
            break;
        }
    }
    return 1;
}

// Strip or tile count and layout, between the passes.  0 fails the read.
int setupLayout(TIFF* tif)
{
    static const char module[] = "TIFFReadDirectory";
    TIFFDirectory* td = &tif->tif_dir;
    if (!TIFFFieldSet(tif, FIELD_IMAGEDIMENSIONS)) {
        missingRequired(tif, "ImageLength");
        return 0;
    }
    if (!TIFFFieldSet(tif, FIELD_TILEDIMENSIONS)) {
        td->td_nstrips = TIFFNumberOfStrips(tif);
        td->td_tilewidth = td->td_imagewidth;
        td->td_tilelength = td->td_rowsperstrip;
        td->td_tiledepth = td->td_imagedepth;
        tif->tif_flags &= ~TIFF_ISTILED;
    } else {
        td->td_nstrips = TIFFNumberOfTiles(tif);
        tif->tif_flags |= TIFF_ISTILED;
    }
    const char* what = isTiled(tif) ? "tiles" : "strips";
    if (td->td_nstrips == 0) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, module, "%s: cannot handle zero number of %s",
                         tif->tif_name, what);
        return 0;
    }
    // Every strip needs an offset in the file, so a file cannot describe
    // more strips than it has bytes; this bounds the strip arrays.
    uint32 filesize = _TIFFReaderFileSize(tif);
    if (td->td_nstrips > filesize) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, module,
                         "%s: cannot handle %lu %s in a file of %lu bytes", tif->tif_name,
                         (unsigned long)td->td_nstrips, what, (unsigned long)filesize);
        return 0;
    }
    td->td_stripsperimage = td->td_nstrips;
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
        td->td_stripsperimage /= td->td_samplesperpixel;
    if (!TIFFFieldSet(tif, FIELD_STRIPOFFSETS)) {
        missingRequired(tif, isTiled(tif) ? "TileOffsets" : "StripOffsets");
        return 0;
    }
    return 1;
}

// The bytes an uncompressed image of one strip decodes from: whole block
// rows of subsampled YCbCr data, else a scanline per row.
uint64_t decodedImageBytes(TIFF* tif)
{
    const TIFFDirectory* td = &tif->tif_dir;
    if (rowsPerBlock(tif) > 1)
        return uint32(TIFFVStripSize(tif, td->td_imagelength));
    return uint64_t(uint32(TIFFScanlineSize(tif))) * td->td_imagelength;
}

// The checks and repairs after all values are in.  0 fails the read.
int checkAndRepair(TIFF* tif, TIFFDirEntry* dir, uint16 dircount)
{
    static const char module[] = "TIFFReadDirectory";
    TIFFDirectory* td = &tif->tif_dir;
    const char* sbcName = _TIFFFetchFieldName(tif, TIFFTAG_STRIPBYTECOUNTS);

    if (td->td_photometric == PHOTOMETRIC_PALETTE && !TIFFFieldSet(tif, FIELD_COLORMAP)) {
        missingRequired(tif, "Colormap");
        return 0;
    }
    if (!td->td_stripoffset) {
        missingRequired(tif, isTiled(tif) ? "TileOffsets" : "StripOffsets");
        return 0;
    }
    if (!TIFFFieldSet(tif, FIELD_STRIPBYTECOUNTS) || !td->td_stripbytecount) {
        if ((td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips > 1) ||
            (td->td_planarconfig == PLANARCONFIG_SEPARATE &&
             td->td_nstrips != td->td_samplesperpixel)) {
            missingRequired(tif, sbcName);
            return 0;
        }
        _TIFFReportWarning(tif, TIFFMSG_MALFORMED, module,
                           "%s: TIFF directory is missing required \"%s\" field, calculating from "
                           "imagelength",
                           tif->tif_name, sbcName);
        if (!estimateStripByteCounts(tif, dir, dircount))
            return 0;
    } else if (td->td_nstrips == 1 && td->td_stripoffset[0] != 0) {
        uint64_t bc = td->td_stripbytecount[0];
        // A mapped file's size is known without asking the system again.
        uint64_t filesize = isMapped(tif) ? tif->tif_size : TIFFGetFileSize(tif);
        uint64_t off = td->td_stripoffset[0];
        bool none = td->td_compression == COMPRESSION_NONE;
        bool bogus = bc == 0 || (none && (off > filesize || bc > filesize - off));
        if (!bogus && none && tif->tif_mode == O_RDONLY)
            bogus = bc < decodedImageBytes(tif);
        if (bogus) {
            _TIFFReportWarning(tif, TIFFMSG_MALFORMED, module,
                               "%s: Bogus \"%s\" field, ignoring and calculating from imagelength",
                               tif->tif_name, sbcName);
            if (!estimateStripByteCounts(tif, dir, dircount))
                return 0;
        }
    } else if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips > 2 &&
               td->td_compression == COMPRESSION_NONE &&
               td->td_stripbytecount[0] != td->td_stripbytecount[1]) {
        _TIFFReportWarning(tif, TIFFMSG_MALFORMED, module,
                           "%s: Wrong \"%s\" field, ignoring and calculating from imagelength",
                           tif->tif_name, sbcName);
        if (!estimateStripByteCounts(tif, dir, dircount))
            return 0;
    }
    return 1;
}

} // namespace

extern "C" int TIFFReadDirectory(TIFF* tif)
{
    static const char module[] = "TIFFReadDirectory";

    tif->tif_diroff = tif->tif_nextdiroff;
    if (tif->tif_diroff == 0)
        return 0;
    if (_TIFFCheckDirOffset(tif, tif->tif_diroff) <= 0)
        return 0;
    // tif_curdir 0xffff means "no directory yet"; it must not be reached by
    // counting up.
    if (tif->tif_curdir == 0xfffe) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "%s: Cannot handle more than %u directories", tif->tif_name,
                         unsigned(kMaxDirectories));
        return 0;
    }
    if (tif->tif_cleanup)
        (*tif->tif_cleanup)(tif);
    tif->tif_curdir++;

    TIFFDirEntry* dir = nullptr;
    uint16 dircount = 0;
    uint32 nextdiroff = 0;
    if (!_TIFFReadDirEntries(tif, tif->tif_diroff, module, "to read TIFF directory", &dir,
                             &dircount, &nextdiroff))
        return 0;
    TIFFFreeGuard guard(dir);
    tif->tif_nextdiroff = nextdiroff;
    tif->tif_flags &= ~TIFF_BEENWRITING;

    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    (void)TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFDirectory* td = &tif->tif_dir;

    // One mark per entry once it is consumed or rejected.
    uint8* done = nullptr;
    if (dircount > 0) {
        done = static_cast<uint8*>(_TIFFCheckMalloc(tif, dircount, 1, "to read TIFF directory"));
        if (!done)
            return 0;
        _TIFFmemset(done, 0, dircount);
    }
    TIFFFreeGuard doneGuard(done);

    // SamplesPerPixel first: the count checks of every later pass use it.
    for (uint16 i = 0; i < dircount; i++) {
        if (dir[i].tdir_tag == TIFFTAG_SAMPLESPERPIXEL) {
            if (!TIFFFetchNormalTag(tif, &dir[i]))
                return 0;
            done[i] = 1;
        }
    }
    if (!firstPass(tif, dir, dircount, done) || !setupLayout(tif))
        return 0;

    // Every remaining value, in file order.  The colour tables wait for the
    // rest, since their size follows BitsPerSample wherever that stands.
    for (uint16 i = 0; i < dircount; i++) {
        TIFFDirEntry* dp = &dir[i];
        if (done[i] || dp->tdir_tag == TIFFTAG_COLORMAP || dp->tdir_tag == TIFFTAG_TRANSFERFUNCTION)
            continue;
        if (!_TIFFFetchDirEntry(tif, dp))
            return 0;
    }
    for (uint16 i = 0; i < dircount; i++) {
        if (!done[i] &&
            (dir[i].tdir_tag == TIFFTAG_COLORMAP || dir[i].tdir_tag == TIFFTAG_TRANSFERFUNCTION))
            (void)_TIFFFetchDirEntry(tif, &dir[i]);
    }

    if (!checkAndRepair(tif, dir, dircount))
        return 0;

    if (!TIFFFieldSet(tif, FIELD_MAXSAMPLEVALUE))
        td->td_maxsamplevalue =
            td->td_bitspersample >= 16 ? uint16(0xffff) : uint16((1U << td->td_bitspersample) - 1);
    if (td->td_nstrips > 1) {
        td->td_stripbytecountsorted = 1;
        for (uint32 s = 1; s < td->td_nstrips; s++) {
            if (td->td_stripoffset[s - 1] > td->td_stripoffset[s]) {
                td->td_stripbytecountsorted = 0;
                break;
            }
        }
    }
    if (!TIFFFieldSet(tif, FIELD_COMPRESSION))
        (void)TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (td->td_nstrips == 1 && td->td_compression == COMPRESSION_NONE &&
        (tif->tif_flags & (TIFF_STRIPCHOP | TIFF_ISTILED)) == TIFF_STRIPCHOP)
        chopUpSingleUncompressedStrip(tif);

    tif->tif_row = uint32(-1);
    tif->tif_curstrip = uint32(-1);
    tif->tif_col = uint32(-1);
    tif->tif_curtile = uint32(-1);
    tif->tif_tilesize = -1;

    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    if (!tif->tif_scanlinesize) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, module, "%s: cannot handle zero scanline size",
                         tif->tif_name);
        return 0;
    }
    if (isTiled(tif)) {
        tif->tif_tilesize = TIFFTileSize(tif);
        if (!tif->tif_tilesize) {
            _TIFFReportError(tif, TIFFMSG_MALFORMED, module, "%s: cannot handle zero tile size",
                             tif->tif_name);
            return 0;
        }
    } else if (!TIFFStripSize(tif)) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, module, "%s: cannot handle zero strip size",
                         tif->tif_name);
        return 0;
    }
    return 1;
}
