/*
 * The predictor: horizontal differencing of 8- and 16-bit integer samples
 * and the floating point predictor (byte planes, then byte-wise
 * differencing), put in front of a codec's encoder and behind its decoder.
 *
 * Byte order: differences are always formed on sample values in host order.
 * When the file's byte order differs from the host's, both set-ups take the
 * swapping away from tif_postdecode and do it themselves: decoding swaps the
 * stored differences into host order before accumulating, encoding swaps the
 * differences into file order after forming them.  The floating point
 * predictor's byte planes are the same whatever the file's byte order.
 */
#include <stdio.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "predict.h"

namespace {

// ---- Row functions --------------------------------------------------------
//
// Each works in place on n elements (bytes or 16-bit values) with stride s;
// no element outside the n given is read or written.  Elements may sit at
// any alignment, so 16-bit values go through memcpy.

template <typename T> inline T load(const uint8* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> inline void store(uint8* p, T v) { memcpy(p, &v, sizeof v); }

#if defined(__SSE2__)
// Accumulation over 16-byte blocks, a prefix sum per block: log2 steps of
// shifting the block by one, two, four pixels and adding, then the running
// pixel added to every lane.  A block holds whole pixels only (15 bytes for
// 3-byte pixels), so the running pixel repeats at the same lanes in every
// block; it grows by the block's own last pixel, which does not depend on
// what came before, so the only chain from block to block is one addition.
// The 16-byte store also writes the lanes past the block's whole pixels,
// the next block's input, which has been loaded before.  Returns the
// number of elements done, at least S; the rest is left to the caller.
template <typename T, int S> int32 accumulateBlocks(uint8* cp, int32 n)
{
    constexpr int W = sizeof(T);
    constexpr int LANES = 16 / W;
    constexpr int STEP = LANES - LANES % S; // elements per block
    constexpr int PIXEL = S * W;            // bytes per pixel
    auto add = [](__m128i a, __m128i b) {
        if constexpr (W == 1)
            return _mm_add_epi8(a, b);
        else
            return _mm_add_epi16(a, b);
    };
    // Each lane plus every lane a whole number of pixels before it.
    auto prefix = [&](__m128i x) {
        x = add(x, _mm_slli_si128(x, PIXEL));
        if constexpr (2 * PIXEL < 16)
            x = add(x, _mm_slli_si128(x, 2 * PIXEL));
        if constexpr (4 * PIXEL < 16)
            x = add(x, _mm_slli_si128(x, 4 * PIXEL));
        if constexpr (8 * PIXEL < 16)
            x = add(x, _mm_slli_si128(x, 8 * PIXEL));
        return x;
    };
    // The same turns a pixel in the lowest lanes (the rest zero) into that
    // pixel repeated over the block.
    auto repeat = prefix;
    auto load = [&](int32 i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cp + i * W));
    };

    int32 i = S;
    if (n - i < LANES)
        return i;
    // The first pixel, alone in the low lanes.
    uint8 first[16] = {};
    memcpy(first, cp, PIXEL);
    __m128i run = repeat(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
    __m128i x = load(i);
    for (;;) {
        const __m128i px = prefix(x);
        const __m128i y = add(px, run);
        // The block's last whole pixel, alone in the low lanes.
        const __m128i last = _mm_srli_si128(_mm_slli_si128(px, 16 - STEP * W), 16 - PIXEL);
        run = add(run, repeat(last));
        const int32 next = i + STEP;
        if (next + LANES > n) {
            // The last block: only its whole pixels go back.
            uint8 block[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block), y);
            memcpy(cp + i * W, block, STEP * W);
            return next;
        }
        x = load(next);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cp + i * W), y);
        i = next;
    }
}
#endif

// Accumulation: element i += element i - s, front to back.  For the common
// pixel sizes the stride is a template parameter: 8-bit samples go through
// the vector prefix sum where there is one, the others hold the running
// pixel in named locals, one dependency chain per sample.
template <typename T, int S> void accumulate(uint8* cp, int32 n, int32 stride)
{
    constexpr int32 w = sizeof(T);
    if constexpr (S == 0) {
        for (int32 i = stride; i < n; i++)
            store<T>(cp + i * w, T(load<T>(cp + i * w) + load<T>(cp + (i - stride) * w)));
    } else {
        static_assert(S >= 1 && S <= 4);
        (void)stride;
        if (n <= S)
            return;
#if defined(__SSE2__)
        // 16-bit samples gain nothing: the scalar chains below keep up.
        if constexpr (sizeof(T) == 1) {
            // What the blocks leave is shorter than one block.
            for (int32 i = accumulateBlocks<T, S>(cp, n); i < n; i++)
                cp[i] = uint8(cp[i] + cp[i - S]);
            return;
        }
#endif
        T r0 = load<T>(cp), r1 = 0, r2 = 0, r3 = 0;
        if constexpr (S > 1)
            r1 = load<T>(cp + w);
        if constexpr (S > 2)
            r2 = load<T>(cp + 2 * w);
        if constexpr (S > 3)
            r3 = load<T>(cp + 3 * w);
        int32 i = S;
        for (; i + S <= n; i += S) {
            uint8* p = cp + i * w;
            r0 = T(r0 + load<T>(p));
            store<T>(p, r0);
            if constexpr (S > 1) {
                r1 = T(r1 + load<T>(p + w));
                store<T>(p + w, r1);
            }
            if constexpr (S > 2) {
                r2 = T(r2 + load<T>(p + 2 * w));
                store<T>(p + 2 * w, r2);
            }
            if constexpr (S > 3) {
                r3 = T(r3 + load<T>(p + 3 * w));
                store<T>(p + 3 * w, r3);
            }
        }
        // A partial pixel at the end of the run.
        const T rest[4] = {r0, r1, r2, r3};
        for (int k = 0; i < n; i++, k++)
            store<T>(cp + i * w, T(load<T>(cp + i * w) + rest[k]));
    }
}

// Differencing, the inverse: element i -= element i - s, back to front, so
// that every difference is formed from values not changed yet; whole
// 16-byte blocks at a time where there are vectors.
template <typename T, int S> void difference(uint8* cp, int32 n, int32 stride)
{
    const int32 s = S > 0 ? S : stride;
    constexpr int32 w = sizeof(T);
    int32 i = n - 1;
#if defined(__SSE2__)
    constexpr int32 LANES = 16 / w;
    for (; i - LANES + 1 >= s; i -= LANES) {
        uint8* p = cp + (i - LANES + 1) * w;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - s * w));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         w == 1 ? _mm_sub_epi8(a, b) : _mm_sub_epi16(a, b));
    }
#endif
    for (; i >= s; i--)
        store<T>(cp + i * w, T(load<T>(cp + i * w) - load<T>(cp + (i - s) * w)));
}

template <typename T> void accumulateAny(uint8* cp, int32 n, int32 stride)
{
    switch (stride) {
    case 1:
        accumulate<T, 1>(cp, n, stride);
        break;
    case 2:
        accumulate<T, 2>(cp, n, stride);
        break;
    case 3:
        accumulate<T, 3>(cp, n, stride);
        break;
    case 4:
        accumulate<T, 4>(cp, n, stride);
        break;
    default:
        accumulate<T, 0>(cp, n, stride);
        break;
    }
}

template <typename T> void differenceAny(uint8* cp, int32 n, int32 stride)
{
    switch (stride) {
    case 1:
        difference<T, 1>(cp, n, stride);
        break;
    case 2:
        difference<T, 2>(cp, n, stride);
        break;
    case 3:
        difference<T, 3>(cp, n, stride);
        break;
    case 4:
        difference<T, 4>(cp, n, stride);
        break;
    default:
        difference<T, 0>(cp, n, stride);
        break;
    }
}

void swab16(uint8* cp, int32 n)
{
    for (int32 i = 0; i < n; i++) {
        uint8 t = cp[2 * i];
        cp[2 * i] = cp[2 * i + 1];
        cp[2 * i + 1] = t;
    }
}

int horAcc8(TIFF* tif, uint8* cp, int32 cc)
{
    accumulateAny<uint8>(cp, cc, PredictorState(tif)->stride);
    return 1;
}

int horAcc16(TIFF* tif, uint8* cp, int32 cc)
{
    accumulateAny<uint16>(cp, cc / 2, PredictorState(tif)->stride);
    return 1;
}

// The stored differences are in file order: swap every value (a row of one
// pixel too, so it is still returned in host order), then accumulate.
int swabHorAcc16(TIFF* tif, uint8* cp, int32 cc)
{
    swab16(cp, cc / 2);
    accumulateAny<uint16>(cp, cc / 2, PredictorState(tif)->stride);
    return 1;
}

int horDiff8(TIFF* tif, uint8* cp, int32 cc)
{
    differenceAny<uint8>(cp, cc, PredictorState(tif)->stride);
    return 1;
}

int horDiff16(TIFF* tif, uint8* cp, int32 cc)
{
    differenceAny<uint16>(cp, cc / 2, PredictorState(tif)->stride);
    return 1;
}

// The inverse of swabHorAcc16: difference host-order values, then swap the
// differences into file order.
int swabHorDiff16(TIFF* tif, uint8* cp, int32 cc)
{
    differenceAny<uint16>(cp, cc / 2, PredictorState(tif)->stride);
    swab16(cp, cc / 2);
    return 1;
}

int32 bytesPerSample(TIFF* tif) { return tif->tif_dir.td_bitspersample / 8; }

// The set-up's row copy, or null after reporting a row longer than it (a
// caller passing more than one row to a row operation).
uint8* scratchFor(TIFF* tif, int32 cc)
{
    TIFFPredictorState* sp = PredictorState(tif);
    if (cc <= sp->scratchsize)
        return sp->scratch;
    _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                     "Floating point \"Predictor\" row of %ld bytes exceeds the row size %ld",
                     long(cc), long(sp->scratchsize));
    return nullptr;
}

// Floating point decoding: undo the byte-wise differences, then gather the
// b byte planes of w bytes (plane 0 holding the most significant byte of
// every sample) back into host-order samples.
int fpAcc(TIFF* tif, uint8* cp, int32 cc)
{
    const int32 b = bytesPerSample(tif);
    const int32 w = cc / b;
    uint8* tmp = scratchFor(tif, cc);
    if (tmp == nullptr)
        return 0;
    accumulateAny<uint8>(cp, cc, PredictorState(tif)->stride);
    _TIFFmemcpy(tmp, cp, cc);
    for (int32 j = 0; j < w; j++) {
        uint8* out = cp + j * b;
        for (int32 k = 0; k < b; k++)
            out[k] = tmp[(b - 1 - k) * w + j];
    }
    return 1;
}

// Floating point encoding: scatter host-order samples into byte planes, most
// significant first, then difference byte-wise.
int fpDiff(TIFF* tif, uint8* cp, int32 cc)
{
    const int32 b = bytesPerSample(tif);
    const int32 w = cc / b;
    uint8* tmp = scratchFor(tif, cc);
    if (tmp == nullptr)
        return 0;
    _TIFFmemcpy(tmp, cp, cc);
    for (int32 j = 0; j < w; j++) {
        const uint8* in = tmp + j * b;
        for (int32 k = 0; k < b; k++)
            cp[(b - 1 - k) * w + j] = in[k];
    }
    differenceAny<uint8>(cp, cc, PredictorState(tif)->stride);
    return 1;
}

// ---- Set-up ---------------------------------------------------------------

constexpr const char setupModule[] = "PredictorSetup";

// Checks that the Predictor value fits the directory and computes the stride
// and the row size.  1, or 0 after reporting.
int PredictorSetup(TIFF* tif)
{
    TIFFPredictorState* sp = PredictorState(tif);
    const TIFFDirectory* td = &tif->tif_dir;

    switch (sp->predictor) {
    case PREDICTOR_NONE:
        return 1;
    case PREDICTOR_HORIZONTAL:
        if (td->td_bitspersample != 8 && td->td_bitspersample != 16) {
            _TIFFReportError(
                tif, TIFFMSG_UNSUPPORTED, setupModule,
                "Horizontal differencing \"Predictor\" not supported with %d-bit samples",
                td->td_bitspersample);
            return 0;
        }
        break;
    case PREDICTOR_FLOATINGPOINT:
        if (td->td_sampleformat != SAMPLEFORMAT_IEEEFP) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, setupModule,
                             "Floating point \"Predictor\" not supported with %d data format",
                             td->td_sampleformat);
            return 0;
        }
        // The byte planes need whole bytes per sample.
        if (td->td_bitspersample < 8 || td->td_bitspersample % 8 != 0) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, setupModule,
                             "Floating point \"Predictor\" not supported with %d-bit samples",
                             td->td_bitspersample);
            return 0;
        }
        break;
    default:
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, setupModule,
                         "\"Predictor\" value %d not supported", sp->predictor);
        return 0;
    }
    sp->stride = td->td_planarconfig == PLANARCONFIG_CONTIG ? td->td_samplesperpixel : 1;
    sp->rowsize = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    // The wrappers walk the data row by row: a row size that could not be
    // computed would never advance.
    if (sp->rowsize <= 0) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, setupModule,
                         "\"Predictor\" needs a row size, which this directory does not give");
        return 0;
    }
    // The floating point predictor rearranges each row through a copy of
    // it: one buffer for the directory, so that no row can fail for memory.
    if (sp->predictor == PREDICTOR_FLOATINGPOINT && sp->scratchsize != sp->rowsize) {
        _TIFFfree(sp->scratch);
        sp->scratchsize = 0;
        sp->scratch = static_cast<uint8*>(_TIFFmalloc(sp->rowsize));
        if (sp->scratch == nullptr) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, setupModule,
                             "No space for floating point \"Predictor\" row buffer");
            return 0;
        }
        sp->scratchsize = sp->rowsize;
    }
    return 1;
}

int PredictorDecodeRow(TIFF*, uint8*, int32, uint16);
int PredictorDecodeTile(TIFF*, uint8*, int32, uint16);
int PredictorEncodeRow(TIFF*, uint8*, int32, uint16);
int PredictorEncodeTile(TIFF*, uint8*, int32, uint16);

// Saves the three slots of one direction and installs the wrappers.  A
// set-up that runs again while the wrappers are installed keeps what they
// wrap, so a wrapper never ends up calling itself.
void wrap(TIFFCodeMethod* slots[3], TIFFCodeMethod* saved[3], TIFFCodeMethod rowWrapper,
          TIFFCodeMethod tileWrapper)
{
    const TIFFCodeMethod wrappers[3] = {rowWrapper, tileWrapper, tileWrapper};
    for (int i = 0; i < 3; i++) {
        if (*slots[i] != wrappers[i])
            *saved[i] = *slots[i];
        *slots[i] = wrappers[i];
    }
}

// The accumulating side: row function, tif_postdecode, decode wrappers.
void prepareDecoding(TIFF* tif, TIFFPredictorState* sp)
{
    const bool swab = (tif->tif_flags & TIFF_SWAB) != 0;
    if (sp->predictor == PREDICTOR_HORIZONTAL) {
        if (tif->tif_dir.td_bitspersample == 8)
            sp->decodepfunc = horAcc8;
        else if (swab) {
            sp->decodepfunc = swabHorAcc16;
            tif->tif_postdecode = _TIFFNoPostDecode;
        } else
            sp->decodepfunc = horAcc16;
    } else {
        sp->decodepfunc = fpAcc;
        // The samples come back in host order already.
        if (swab)
            tif->tif_postdecode = _TIFFNoPostDecode;
    }
    TIFFCodeMethod* slots[3] = {&tif->tif_decoderow, &tif->tif_decodestrip, &tif->tif_decodetile};
    TIFFCodeMethod* saved[3] = {&sp->decoderow, &sp->decodestrip, &sp->decodetile};
    wrap(slots, saved, PredictorDecodeRow, PredictorDecodeTile);
}

// The differencing side.  With a swapped file the caller's samples reach
// the encoder in host order (no swap before it) and the differences are
// swapped instead.
void prepareEncoding(TIFF* tif, TIFFPredictorState* sp)
{
    const bool swab = (tif->tif_flags & TIFF_SWAB) != 0;
    if (sp->predictor == PREDICTOR_HORIZONTAL) {
        if (tif->tif_dir.td_bitspersample == 8)
            sp->encodepfunc = horDiff8;
        else if (swab) {
            sp->encodepfunc = swabHorDiff16;
            tif->tif_postdecode = _TIFFNoPostDecode;
        } else
            sp->encodepfunc = horDiff16;
    } else {
        sp->encodepfunc = fpDiff;
        // The byte planes are split from host-order samples.
        if (swab)
            tif->tif_postdecode = _TIFFNoPostDecode;
    }
    TIFFCodeMethod* slots[3] = {&tif->tif_encoderow, &tif->tif_encodestrip, &tif->tif_encodetile};
    TIFFCodeMethod* saved[3] = {&sp->encoderow, &sp->encodestrip, &sp->encodetile};
    wrap(slots, saved, PredictorEncodeRow, PredictorEncodeTile);
}

// Either set-up prepares both directions: the data engine runs only the
// first one a directory needs, and a handle open for update may read a
// strip and then write one.
int PredictorSetupDecode(TIFF* tif)
{
    TIFFPredictorState* sp = PredictorState(tif);
    if (!(*sp->setupdecode)(tif) || !PredictorSetup(tif))
        return 0;
    if (sp->predictor != PREDICTOR_NONE) {
        prepareDecoding(tif, sp);
        prepareEncoding(tif, sp);
    }
    return 1;
}

int PredictorSetupEncode(TIFF* tif)
{
    TIFFPredictorState* sp = PredictorState(tif);
    if (!(*sp->setupencode)(tif) || !PredictorSetup(tif))
        return 0;
    if (sp->predictor != PREDICTOR_NONE) {
        prepareEncoding(tif, sp);
        prepareDecoding(tif, sp);
    }
    return 1;
}

// ---- Wrappers -------------------------------------------------------------
//
// Invariant while they are installed: their row function is set and
// rowsize > 0.

int PredictorDecodeRow(TIFF* tif, uint8* op0, int32 occ0, uint16 s)
{
    TIFFPredictorState* sp = PredictorState(tif);
    if ((*sp->decoderow)(tif, op0, occ0, s) <= 0)
        return 0;
    return occ0 <= 0 || (*sp->decodepfunc)(tif, op0, occ0);
}

// Serves the strip and the tile slot; each forwards to what it replaced.
int PredictorDecodeTile(TIFF* tif, uint8* op0, int32 occ0, uint16 s)
{
    TIFFPredictorState* sp = PredictorState(tif);
    TIFFCodeMethod decode = isTiled(tif) ? sp->decodetile : sp->decodestrip;
    if ((*decode)(tif, op0, occ0, s) <= 0)
        return 0;
    const int32 rowsize = sp->rowsize;
    while (occ0 > 0) {
        const int32 n = occ0 < rowsize ? occ0 : rowsize;
        if (!(*sp->decodepfunc)(tif, op0, n))
            return 0;
        occ0 -= n;
        op0 += n;
    }
    return 1;
}

// The caller's data is changed in place.
int PredictorEncodeRow(TIFF* tif, uint8* bp, int32 cc, uint16 s)
{
    TIFFPredictorState* sp = PredictorState(tif);
    if (cc > 0 && !(*sp->encodepfunc)(tif, bp, cc))
        return 0;
    return (*sp->encoderow)(tif, bp, cc, s);
}

int PredictorEncodeTile(TIFF* tif, uint8* bp0, int32 cc0, uint16 s)
{
    TIFFPredictorState* sp = PredictorState(tif);
    const int32 rowsize = sp->rowsize;
    uint8* bp = bp0;
    for (int32 cc = cc0; cc > 0;) {
        const int32 n = cc < rowsize ? cc : rowsize;
        if (!(*sp->encodepfunc)(tif, bp, n))
            return 0;
        cc -= n;
        bp += n;
    }
    TIFFCodeMethod encode = isTiled(tif) ? sp->encodetile : sp->encodestrip;
    return (*encode)(tif, bp0, cc0, s);
}

// ---- Tag methods ----------------------------------------------------------

char predictorName[] = "Predictor";

const TIFFFieldInfo predictFieldInfo[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, FIELD_PREDICTOR, 0, 0, predictorName},
};

int PredictorVSetField(TIFF* tif, uint32 tag, va_list ap)
{
    TIFFPredictorState* sp = PredictorState(tif);
    if (tag != TIFFTAG_PREDICTOR)
        return (*sp->vsetparent)(tif, tag, ap);
    // Any value is taken here; set-up judges it against the directory.
    sp->predictor = static_cast<uint16>(va_arg(ap, int));
    TIFFSetFieldBit(tif, FIELD_PREDICTOR);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

int PredictorVGetField(TIFF* tif, uint32 tag, va_list ap)
{
    TIFFPredictorState* sp = PredictorState(tif);
    if (tag != TIFFTAG_PREDICTOR)
        return (*sp->vgetparent)(tif, tag, ap);
    *va_arg(ap, uint16*) = static_cast<uint16>(sp->predictor);
    return 1;
}

void PredictorPrintDir(TIFF* tif, FILE* fd, long flags)
{
    TIFFPredictorState* sp = PredictorState(tif);
    if (TIFFFieldSet(tif, FIELD_PREDICTOR)) {
        fprintf(fd, "  Predictor: ");
        switch (sp->predictor) {
        case PREDICTOR_NONE:
            fprintf(fd, "none ");
            break;
        case PREDICTOR_HORIZONTAL:
            fprintf(fd, "horizontal differencing ");
            break;
        case PREDICTOR_FLOATINGPOINT:
            fprintf(fd, "floating point predictor ");
            break;
        default:
            break;
        }
        fprintf(fd, "%u (0x%x)\n", unsigned(sp->predictor), unsigned(sp->predictor));
    }
    if (sp->printdir != nullptr)
        (*sp->printdir)(tif, fd, flags);
}

} // namespace

extern "C" {

int TIFFPredictorInit(TIFF* tif)
{
    TIFFPredictorState* sp = PredictorState(tif);

    TIFFMergeFieldInfo(tif, predictFieldInfo, 1);

    sp->vgetparent = tif->tif_tagmethods.vgetfield;
    tif->tif_tagmethods.vgetfield = PredictorVGetField;
    sp->vsetparent = tif->tif_tagmethods.vsetfield;
    tif->tif_tagmethods.vsetfield = PredictorVSetField;
    sp->printdir = tif->tif_tagmethods.printdir;
    tif->tif_tagmethods.printdir = PredictorPrintDir;

    sp->setupdecode = tif->tif_setupdecode;
    tif->tif_setupdecode = PredictorSetupDecode;
    sp->setupencode = tif->tif_setupencode;
    tif->tif_setupencode = PredictorSetupEncode;

    sp->predictor = PREDICTOR_NONE;
    sp->stride = 0;
    sp->rowsize = 0;
    sp->scratch = nullptr;
    sp->scratchsize = 0;
    sp->decodepfunc = sp->encodepfunc = nullptr;
    sp->decoderow = sp->decodestrip = sp->decodetile = nullptr;
    sp->encoderow = sp->encodestrip = sp->encodetile = nullptr;
    return 1;
}

int TIFFPredictorCleanup(TIFF* tif)
{
    TIFFPredictorState* sp = PredictorState(tif);

    tif->tif_tagmethods.vgetfield = sp->vgetparent;
    tif->tif_tagmethods.vsetfield = sp->vsetparent;
    tif->tif_tagmethods.printdir = sp->printdir;
    tif->tif_setupdecode = sp->setupdecode;
    tif->tif_setupencode = sp->setupencode;
    _TIFFfree(sp->scratch);
    sp->scratch = nullptr;
    sp->scratchsize = 0;
    return 1;
}

} // extern "C"
