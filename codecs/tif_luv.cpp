// The LogLuv codec for high-dynamic-range images: LogL (16-bit log
// luminance) and LogLuv (luminance with (u', v') chromaticity, in a 32-bit
// or a 24-bit code).  16- and 32-bit codes are stored row by row as byte
// planes, most significant first, each plane run-length coded; 24-bit codes
// as plain 3-byte groups.  The caller hands over or receives pixels in a
// user data format chosen with the OVKLogDataFmt pseudo-tag; the
// translators of tif_luvconv convert between it and the native codes.
//
// The native codes live in host order whatever the file's byte order (the
// stored planes are byte-order free), so both set-ups take the byte swap of
// the data engine away.
#include "luv.h"

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "native codes are assembled byte by byte in little-endian order");

inline LogLuvState* stateOf(TIFF* tif) { return static_cast<LogLuvState*>(tif->tif_data); }

char dataFmtName[] = "OVKLogDataFmt";
char encodeName[] = "OVKLogEncode";

const TIFFFieldInfo LogLuvFieldInfo[] = {
    {TIFFTAG_OVKLOGDATAFMT, 0, 0, TIFF_SHORT, FIELD_PSEUDO, 1, 0, dataFmtName},
    {TIFFTAG_OVKLOGENCODE, 0, 0, TIFF_SHORT, FIELD_PSEUDO, 1, 0, encodeName},
};

// Bytes of one native code, and how many of them are stored per pixel.
constexpr int kPlanesL16 = 2;
constexpr int kPlanesLuv32 = 4;

// Whether the user format is the native code itself, decoded straight into
// and encoded straight from the caller's buffer.
bool isNative(const TIFF* tif, const LogLuvState* sp)
{
    return tif->tif_dir.td_photometric == PHOTOMETRIC_LOGL ? sp->userDataFmt == OVKLOGDATAFMT_16BIT
                                                           : sp->userDataFmt == OVKLOGDATAFMT_RAW;
}

// ---- Decoding ---------------------------------------------------------------

// Where a row's native codes go: the caller's buffer for the native format,
// else tbuf, which must hold the row.
uint8* decodeTarget(TIFF* tif, LogLuvState* sp, uint8* op, int32 n, const char* module)
{
    if (isNative(tif, sp))
        return op;
    if (n > sp->tbufLen) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "%s: Row of %d pixels is longer than the translation buffer (%d)", module,
                         int(n), int(sp->tbufLen));
        return nullptr;
    }
    return sp->tbuf;
}

// Run-length decoding of the byte planes of n codes of width bytes each.
// Invariant: every byte written lies in dst[0 .. n * width); a run or a
// literal longer than what is left of its plane is cut at the plane's end.
template <int width> int decodePlanes(TIFF* tif, uint8* dst, int32 n, const char* module)
{
    const uint8* bp = tif->tif_rawcp;
    int32 cc = tif->tif_rawcc;
    memset(dst, 0, size_t(n) * width);
    for (int plane = 0; plane < width; plane++) {
        uint8* out = dst + (width - 1 - plane); // little-endian: most significant byte last
        int32 i = 0;
        while (i < n && cc > 0) {
            int32 k = *bp++;
            cc--;
            if (k >= 128) {
                if (cc == 0)
                    break;
                const uint8 b = *bp++;
                cc--;
                for (k -= 126; k > 0 && i < n; k--, i++)
                    out[i * width] = b;
            } else {
                for (; k > 0 && cc > 0 && i < n; k--, i++, cc--)
                    out[i * width] = *bp++;
            }
        }
        if (i < n) {
            _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                             "%s: Not enough data at row %d (short %d pixels)", module,
                             int(tif->tif_row), int(n - i));
            tif->tif_rawcp = const_cast<uint8*>(bp);
            tif->tif_rawcc = cc;
            return 0;
        }
    }
    tif->tif_rawcp = const_cast<uint8*>(bp);
    tif->tif_rawcc = cc;
    return 1;
}

template <int width> int decodePlaneRow(TIFF* tif, uint8* op, int32 occ, const char* module)
{
    LogLuvState* sp = stateOf(tif);
    const int32 n = occ / sp->pixelSize;
    uint8* codes = decodeTarget(tif, sp, op, n, module);
    if (codes == nullptr || !decodePlanes<width>(tif, codes, n, module))
        return 0;
    (*sp->tfunc)(sp, op, n);
    return 1;
}

int LogL16Decode(TIFF* tif, uint8* op, int32 occ, uint16)
{
    return decodePlaneRow<kPlanesL16>(tif, op, occ, "LogL16Decode");
}

int LogLuvDecode32(TIFF* tif, uint8* op, int32 occ, uint16)
{
    return decodePlaneRow<kPlanesLuv32>(tif, op, occ, "LogLuvDecode32");
}

int LogLuvDecode24(TIFF* tif, uint8* op, int32 occ, uint16)
{
    static const char module[] = "LogLuvDecode24";
    LogLuvState* sp = stateOf(tif);
    const int32 n = occ / sp->pixelSize;
    uint8* codes = decodeTarget(tif, sp, op, n, module);
    if (codes == nullptr)
        return 0;
    const uint8* bp = tif->tif_rawcp;
    int32 cc = tif->tif_rawcc;
    int32 i = 0;
    for (; i < n && cc >= 3; i++, bp += 3, cc -= 3) {
        uint8* c = codes + 4 * i;
        c[0] = bp[2];
        c[1] = bp[1];
        c[2] = bp[0];
        c[3] = 0;
    }
    tif->tif_rawcp = const_cast<uint8*>(bp);
    tif->tif_rawcc = cc;
    if (i < n) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "%s: Not enough data at row %d (short %d pixels)", module,
                         int(tif->tif_row), int(n - i));
        return 0;
    }
    (*sp->tfunc)(sp, op, n);
    return 1;
}

// ---- Encoding ---------------------------------------------------------------

// The output side of an encoder: the raw buffer's free space, flushed to the
// file when a step needs more room than is left.
struct RawOut {
    TIFF* tif;
    uint8* op;
    int32 free;

    explicit RawOut(TIFF* t) : tif(t), op(t->tif_rawcp), free(t->tif_rawdatasize - t->tif_rawcc) {}

    void sync()
    {
        tif->tif_rawcp = op;
        tif->tif_rawcc = tif->tif_rawdatasize - free;
    }
    // Room for need bytes, flushing first if there is less; false when the
    // buffer cannot be written out or cannot hold them even when empty.
    bool room(int32 need)
    {
        if (free >= need)
            return true;
        sync();
        if (!TIFFFlushData1(tif))
            return false;
        op = tif->tif_rawcp;
        free = tif->tif_rawdatasize - tif->tif_rawcc;
        if (free >= need)
            return true;
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "LogLuvEncode: Raw buffer of %d bytes is too small",
                         int(tif->tif_rawdatasize));
        return false;
    }
    void put(uint8 b)
    {
        *op++ = b;
        free--;
    }
};

// Codes shorter than this are kept in literals, unless they stand just
// before a run.
constexpr int32 kMinRun = 4;
constexpr int32 kMaxRun = 129;
constexpr int32 kMaxLiteral = 127;

// Run-length coding of the byte planes of n codes of width bytes each,
// read byte by byte from src.
template <int width> int encodePlanes(TIFF* tif, const uint8* src, int32 n)
{
    RawOut out(tif);
    for (int plane = 0; plane < width; plane++) {
        const uint8* p = src + (width - 1 - plane);
        auto at = [p](int32 i) { return p[i * width]; };
        int32 rc = 0;
        for (int32 i = 0; i < n; i += rc) {
            if (!out.room(kMinRun))
                return -1;
            // The next run of kMinRun or more equal bytes, starting at beg.
            int32 beg = i;
            for (; beg < n; beg += rc) {
                const uint8 b = at(beg);
                rc = 1;
                while (rc < kMaxRun && beg + rc < n && at(beg + rc) == b)
                    rc++;
                if (rc >= kMinRun)
                    break;
            }
            // Two or three equal bytes just before it (or before the end)
            // make a short run of their own.
            if (beg - i > 1 && beg - i < kMinRun) {
                const uint8 b = at(i);
                int32 j = i + 1;
                while (j < beg && at(j) == b)
                    j++;
                if (j == beg) {
                    out.put(uint8(126 + beg - i));
                    out.put(b);
                    i = beg;
                }
            }
            while (i < beg) {
                // Literals no longer than an empty raw buffer holds, for
                // callers who gave the handle a small one.
                int32 k = beg - i < kMaxLiteral ? beg - i : kMaxLiteral;
                if (k > tif->tif_rawdatasize - 3)
                    k = tif->tif_rawdatasize - 3;
                if (!out.room(k + 3))
                    return -1;
                out.put(uint8(k));
                for (; k > 0; k--)
                    out.put(at(i++));
            }
            if (rc >= kMinRun) {
                out.put(uint8(126 + rc));
                out.put(at(beg));
            } else {
                rc = 0; // beg reached n: the plane is done
            }
        }
    }
    out.sync();
    return 1;
}

// The codes a row is encoded from: the caller's data for the native
// format, else tbuf filled from it.
const uint8* encodeSource(TIFF* tif, LogLuvState* sp, uint8* bp, int32 n)
{
    if (isNative(tif, sp))
        return bp;
    if (n > sp->tbufLen) {
        _TIFFReportError(
            tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
            "LogLuvEncode: Row of %d pixels is longer than the translation buffer (%d)", int(n),
            int(sp->tbufLen));
        return nullptr;
    }
    (*sp->tfunc)(sp, bp, n);
    return sp->tbuf;
}

template <int width> int encodePlaneRow(TIFF* tif, uint8* bp, int32 cc)
{
    LogLuvState* sp = stateOf(tif);
    const int32 n = cc / sp->pixelSize;
    const uint8* src = encodeSource(tif, sp, bp, n);
    return src == nullptr ? -1 : encodePlanes<width>(tif, src, n);
}

int LogL16Encode(TIFF* tif, uint8* bp, int32 cc, uint16)
{
    return encodePlaneRow<kPlanesL16>(tif, bp, cc);
}

int LogLuvEncode32(TIFF* tif, uint8* bp, int32 cc, uint16)
{
    return encodePlaneRow<kPlanesLuv32>(tif, bp, cc);
}

int LogLuvEncode24(TIFF* tif, uint8* bp, int32 cc, uint16)
{
    LogLuvState* sp = stateOf(tif);
    const int32 n = cc / sp->pixelSize;
    const uint8* src = encodeSource(tif, sp, bp, n);
    if (src == nullptr)
        return -1;
    RawOut out(tif);
    for (int32 i = 0; i < n; i++) {
        if (!out.room(3))
            return -1;
        const uint8* c = src + 4 * i;
        out.put(c[2]);
        out.put(c[1]);
        out.put(c[0]);
    }
    out.sync();
    return 1;
}

// ---- Strips and tiles -----------------------------------------------------
//
// Row by row.  A request that ends inside a row (a caller asking for fewer
// bytes than the strip) has that row coded whole through a scratch row, so
// the stream keeps its row boundaries.

int eachRow(TIFF* tif, uint8* bp, int32 cc, uint16 s, int32 rowsize, bool decoding)
{
    if (rowsize <= 0)
        return 0;
    TIFFCodeMethod row = decoding ? tif->tif_decoderow : tif->tif_encoderow;
    for (; cc >= rowsize; cc -= rowsize, bp += rowsize)
        if ((*row)(tif, bp, rowsize, s) != 1)
            return 0;
    if (cc <= 0)
        return 1;
    uint8* scratch = static_cast<uint8*>(_TIFFmalloc(rowsize));
    if (scratch == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "%s: No space for a LogLuv row",
                         tif->tif_name);
        return 0;
    }
    TIFFFreeGuard guard(scratch);
    if (!decoding) {
        memcpy(scratch, bp, size_t(cc));
        memset(scratch + cc, 0, size_t(rowsize - cc));
    }
    if ((*row)(tif, scratch, rowsize, s) != 1)
        return 0;
    if (decoding)
        memcpy(bp, scratch, size_t(cc));
    return 1;
}

int LogLuvDecodeStrip(TIFF* tif, uint8* bp, int32 cc, uint16 s)
{
    return eachRow(tif, bp, cc, s, TIFFScanlineSize(tif), true);
}

int LogLuvDecodeTile(TIFF* tif, uint8* bp, int32 cc, uint16 s)
{
    return eachRow(tif, bp, cc, s, TIFFTileRowSize(tif), true);
}

int LogLuvEncodeStrip(TIFF* tif, uint8* bp, int32 cc, uint16 s)
{
    return eachRow(tif, bp, cc, s, TIFFScanlineSize(tif), false);
}

int LogLuvEncodeTile(TIFF* tif, uint8* bp, int32 cc, uint16 s)
{
    return eachRow(tif, bp, cc, s, TIFFTileRowSize(tif), false);
}

// ---- Set-up -----------------------------------------------------------------

// The user format implied by the directory when the caller chose none.
int guessDataFmt(const TIFFDirectory* td)
{
    const int bps = td->td_bitspersample, spp = td->td_samplesperpixel;
    const int fmt = td->td_sampleformat;
    if (td->td_photometric == PHOTOMETRIC_LOGL) {
        if (spp != 1)
            return OVKLOGDATAFMT_UNKNOWN;
        if (bps == 32 && fmt == SAMPLEFORMAT_IEEEFP)
            return OVKLOGDATAFMT_FLOAT;
        if (bps == 16 &&
            (fmt == SAMPLEFORMAT_VOID || fmt == SAMPLEFORMAT_INT || fmt == SAMPLEFORMAT_UINT))
            return OVKLOGDATAFMT_16BIT;
        if (bps == 8 && (fmt == SAMPLEFORMAT_VOID || fmt == SAMPLEFORMAT_UINT))
            return OVKLOGDATAFMT_8BIT;
        return OVKLOGDATAFMT_UNKNOWN;
    }
    int guess = OVKLOGDATAFMT_UNKNOWN;
    if (bps == 32 && fmt == SAMPLEFORMAT_IEEEFP)
        guess = OVKLOGDATAFMT_FLOAT;
    else if (bps == 32 &&
             (fmt == SAMPLEFORMAT_VOID || fmt == SAMPLEFORMAT_UINT || fmt == SAMPLEFORMAT_INT))
        guess = OVKLOGDATAFMT_RAW;
    else if (bps == 16 &&
             (fmt == SAMPLEFORMAT_VOID || fmt == SAMPLEFORMAT_INT || fmt == SAMPLEFORMAT_UINT))
        guess = OVKLOGDATAFMT_16BIT;
    else if (bps == 8 && (fmt == SAMPLEFORMAT_VOID || fmt == SAMPLEFORMAT_UINT))
        guess = OVKLOGDATAFMT_8BIT;
    // One sample holds a raw code, three samples anything else.
    if (spp == 1 ? guess != OVKLOGDATAFMT_RAW : spp != 3 || guess == OVKLOGDATAFMT_RAW)
        return OVKLOGDATAFMT_UNKNOWN;
    return guess;
}

// The translation buffer holds one row: the codec converts a row at a time,
// and a row is never longer than the image (or tile) width.  Any previous
// buffer, from an earlier set-up of the same directory, is replaced.
int allocTranslationBuffer(TIFF* tif, LogLuvState* sp, uint32 codeSize, const char* module)
{
    const TIFFDirectory* td = &tif->tif_dir;
    const uint32 width = isTiled(tif) ? td->td_tilewidth : td->td_imagewidth;
    _TIFFfree(sp->tbuf);
    sp->tbuf = nullptr;
    sp->tbufLen = 0;
    if (width != 0 && width <= uint32(INT32_MAX) / codeSize)
        sp->tbuf = static_cast<uint8*>(_TIFFmalloc(int32(width * codeSize)));
    if (sp->tbuf == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module,
                         "%s: No space for OVKLog translation buffer", tif->tif_name);
        return 0;
    }
    sp->tbufLen = int32(width);
    return 1;
}

// Bytes per pixel of each user format (indexed by OVKLOGDATAFMT_*), 0 for
// a format the image kind does not support.
constexpr int kLogLPixelSize[4] = {4, 2, 0, 1};
constexpr int kLogLuvPixelSize[4] = {12, 6, 4, 3};

// The user format (chosen from the directory if the caller chose none), its
// pixel size, and the translation buffer.
int initState(TIFF* tif, const int (&pixelSize)[4], const char* kind, uint32 codeSize,
              const char* module)
{
    LogLuvState* sp = stateOf(tif);
    if (sp->userDataFmt == OVKLOGDATAFMT_UNKNOWN)
        sp->userDataFmt = guessDataFmt(&tif->tif_dir);
    const int fmt = sp->userDataFmt;
    sp->pixelSize = fmt >= 0 && fmt < 4 ? pixelSize[fmt] : 0;
    if (sp->pixelSize == 0) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "No support for converting user data format to %s", kind);
        return 0;
    }
    return allocTranslationBuffer(tif, sp, codeSize, module);
}

int LogL16InitState(TIFF* tif)
{
    return initState(tif, kLogLPixelSize, "LogL", sizeof(int16), "LogL16InitState");
}

int LogLuvInitState(TIFF* tif)
{
    static const char module[] = "LogLuvInitState";
    if (tif->tif_dir.td_planarconfig != PLANARCONFIG_CONTIG) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "OVKLog compression cannot handle non-contiguous data");
        return 0;
    }
    return initState(tif, kLogLuvPixelSize, "LogLuv", sizeof(uint32), module);
}

int badPhotometric(TIFF* tif)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                     "Inappropriate photometric interpretation %d for OVKLog compression; %s",
                     int(tif->tif_dir.td_photometric), "must be either LogLUV or LogL");
    return 0;
}

int LogLuvSetupDecode(TIFF* tif)
{
    LogLuvState* sp = stateOf(tif);
    tif->tif_postdecode = _TIFFNoPostDecode;
    const bool is24 = tif->tif_dir.td_compression == COMPRESSION_OVKLOG24;
    switch (tif->tif_dir.td_photometric) {
    case PHOTOMETRIC_LOGL:
        if (!LogL16InitState(tif))
            return 0;
        tif->tif_decoderow = LogL16Decode;
        sp->tfunc = sp->userDataFmt == OVKLOGDATAFMT_FLOAT  ? L16toY
                    : sp->userDataFmt == OVKLOGDATAFMT_8BIT ? L16toGry
                                                            : _logLuvNop;
        return 1;
    case PHOTOMETRIC_LOGLUV:
        if (!LogLuvInitState(tif))
            return 0;
        tif->tif_decoderow = is24 ? LogLuvDecode24 : LogLuvDecode32;
        switch (sp->userDataFmt) {
        case OVKLOGDATAFMT_FLOAT:
            sp->tfunc = is24 ? Luv24toXYZ : Luv32toXYZ;
            break;
        case OVKLOGDATAFMT_16BIT:
            sp->tfunc = is24 ? Luv24toLuv48 : Luv32toLuv48;
            break;
        case OVKLOGDATAFMT_8BIT:
            sp->tfunc = is24 ? Luv24toRGB : Luv32toRGB;
            break;
        default:
            sp->tfunc = _logLuvNop;
            break;
        }
        return 1;
    default:
        return badPhotometric(tif);
    }
}

int LogLuvSetupEncode(TIFF* tif)
{
    LogLuvState* sp = stateOf(tif);
    // The caller's pixels are taken in host order: no swap before encoding.
    tif->tif_postdecode = _TIFFNoPostDecode;
    const bool is24 = tif->tif_dir.td_compression == COMPRESSION_OVKLOG24;
    const char* supported;
    switch (tif->tif_dir.td_photometric) {
    case PHOTOMETRIC_LOGL:
        if (!LogL16InitState(tif))
            return 0;
        tif->tif_encoderow = LogL16Encode;
        if (sp->userDataFmt == OVKLOGDATAFMT_FLOAT) {
            sp->tfunc = L16fromY;
            return 1;
        }
        if (sp->userDataFmt == OVKLOGDATAFMT_16BIT) {
            sp->tfunc = _logLuvNop;
            return 1;
        }
        supported = "Y, L";
        break;
    case PHOTOMETRIC_LOGLUV:
        if (!LogLuvInitState(tif))
            return 0;
        tif->tif_encoderow = is24 ? LogLuvEncode24 : LogLuvEncode32;
        if (sp->userDataFmt == OVKLOGDATAFMT_FLOAT) {
            sp->tfunc = is24 ? Luv24fromXYZ : Luv32fromXYZ;
            return 1;
        }
        if (sp->userDataFmt == OVKLOGDATAFMT_16BIT) {
            sp->tfunc = is24 ? Luv24fromLuv48 : Luv32fromLuv48;
            return 1;
        }
        if (sp->userDataFmt == OVKLOGDATAFMT_RAW) {
            sp->tfunc = _logLuvNop;
            return 1;
        }
        supported = "XYZ, Luv";
        break;
    default:
        return badPhotometric(tif);
    }
    _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                     "OVKLog compression supported only for %s, or raw data", supported);
    return 0;
}

// Before the directory is written: the file always holds the native codes,
// whatever user format the caller wrote in.
void LogLuvClose(TIFF* tif)
{
    TIFFDirectory* td = &tif->tif_dir;
    td->td_samplesperpixel = td->td_photometric == PHOTOMETRIC_LOGL ? 1 : 3;
    td->td_bitspersample = 16;
    td->td_sampleformat = SAMPLEFORMAT_INT;
}

void LogLuvCleanup(TIFF* tif)
{
    LogLuvState* sp = stateOf(tif);
    tif->tif_tagmethods.vgetfield = sp->vgetParent;
    tif->tif_tagmethods.vsetfield = sp->vsetParent;
    _TIFFfree(sp->tbuf);
    _TIFFfree(sp);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

// ---- Tag methods ------------------------------------------------------------

// The directory fields that make the rest of the library size rows for the
// user format.  0 when the directory refuses them (while writing).
int describeDataFmt(TIFF* tif, int fmt)
{
    // A raw LogLuv code is one 32-bit sample; every other LogLuv format has
    // three, also after a switch away from raw.
    const bool luv = tif->tif_dir.td_photometric == PHOTOMETRIC_LOGLUV;
    const bool threeSamples = luv && fmt != OVKLOGDATAFMT_RAW;
    if (threeSamples && tif->tif_dir.td_samplesperpixel == 1 &&
        !TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3))
        return 0;
    int ok = 0;
    switch (fmt) {
    case OVKLOGDATAFMT_FLOAT:
        ok = TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) &&
             TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        break;
    case OVKLOGDATAFMT_16BIT:
        ok = TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) &&
             TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
        break;
    case OVKLOGDATAFMT_RAW:
        ok = TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) &&
             TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        break;
    case OVKLOGDATAFMT_8BIT:
        ok = TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
             TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        break;
    default:
        break;
    }
    tif->tif_tilesize = isTiled(tif) ? TIFFTileSize(tif) : -1;
    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    return ok;
}

int LogLuvVSetField(TIFF* tif, uint32 tag, va_list ap)
{
    LogLuvState* sp = stateOf(tif);
    switch (tag) {
    case TIFFTAG_OVKLOGDATAFMT: {
        const int fmt = va_arg(ap, int);
        if (fmt < OVKLOGDATAFMT_FLOAT || fmt > OVKLOGDATAFMT_8BIT) {
            sp->userDataFmt = fmt;
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                             "Unknown data format %d for LogLuv compression", fmt);
            return 0;
        }
        // The image being written keeps its format: the directory refuses
        // the new sample layout before anything changes here.
        if (!describeDataFmt(tif, fmt))
            return 0;
        sp->userDataFmt = fmt;
        // A new format needs a new set-up (translator, pixel size and the
        // data engine's byte swap) before the next strip is coded.
        tif->tif_flags &= ~TIFF_CODERSETUP;
        return 1;
    }
    case TIFFTAG_OVKLOGENCODE:
        sp->encodeMethod = va_arg(ap, int);
        if (sp->encodeMethod != OVKLOGENCODE_NODITHER &&
            sp->encodeMethod != OVKLOGENCODE_RANDITHER) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                             "Unknown encoding %d for LogLuv compression", sp->encodeMethod);
            return 0;
        }
        return 1;
    default:
        return (*sp->vsetParent)(tif, tag, ap);
    }
}

int LogLuvVGetField(TIFF* tif, uint32 tag, va_list ap)
{
    LogLuvState* sp = stateOf(tif);
    if (tag == TIFFTAG_OVKLOGDATAFMT) {
        *va_arg(ap, int*) = sp->userDataFmt;
        return 1;
    }
    return (*sp->vgetParent)(tif, tag, ap);
}

} // namespace

extern "C" int TIFFInitOVKLog(TIFF* tif, int scheme)
{
    auto* sp = static_cast<LogLuvState*>(_TIFFmalloc(sizeof(LogLuvState)));
    if (sp == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, "TIFFInitOVKLog",
                         "%s: No space for LogLuv state block", tif->tif_name);
        return 0;
    }
    memset(sp, 0, sizeof *sp);
    sp->userDataFmt = OVKLOGDATAFMT_UNKNOWN;
    sp->encodeMethod =
        scheme == COMPRESSION_OVKLOG24 ? OVKLOGENCODE_RANDITHER : OVKLOGENCODE_NODITHER;
    sp->tfunc = _logLuvNop;
    tif->tif_data = sp;

    tif->tif_setupdecode = LogLuvSetupDecode;
    tif->tif_decodestrip = LogLuvDecodeStrip;
    tif->tif_decodetile = LogLuvDecodeTile;
    tif->tif_setupencode = LogLuvSetupEncode;
    tif->tif_encodestrip = LogLuvEncodeStrip;
    tif->tif_encodetile = LogLuvEncodeTile;
    tif->tif_close = LogLuvClose;
    tif->tif_cleanup = LogLuvCleanup;

    TIFFMergeFieldInfo(tif, LogLuvFieldInfo,
                       int(sizeof LogLuvFieldInfo / sizeof LogLuvFieldInfo[0]));
    sp->vgetParent = tif->tif_tagmethods.vgetfield;
    tif->tif_tagmethods.vgetfield = LogLuvVGetField;
    sp->vsetParent = tif->tif_tagmethods.vsetfield;
    tif->tif_tagmethods.vsetfield = LogLuvVSetField;
    return 1;
}
