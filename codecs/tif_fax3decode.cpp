// Decoding the CCITT fax streams: every row becomes a list of run lengths,
// alternately white and black from a white one, looked up code by code in
// the state tables, and the fill function paints the runs into the row.
//
// Every bound here holds on any input: a row never stores more runs than
// its array holds, positions never move backwards, the reference array is
// never read outside its entries, and each code looked up consumes at least
// one bit of the strip, so the work per strip is linear in its size and in
// the rows asked for.
#include "fax3.h"

namespace {

// The stream as the decoder reads it: bits from the least significant end
// of a 64-bit accumulator that holds only bits of the strip (every bit
// above the `bits` valid ones is zero, so a look-up near the end of the
// data sees zeros for the missing bits without counting them).
struct BitReader {
    const uint8* cp;
    const uint8* ep;
    const unsigned char* rev;
    uint64_t data;
    int bits;

    inline void refill()
    {
        while (bits <= 56 && cp < ep) {
            data |= uint64_t(rev[*cp++]) << bits;
            bits += 8;
        }
    }
    // Makes n bits visible when the data allows; false once no bit is left.
    inline bool need(int n)
    {
        if (bits < n) [[unlikely]] {
            refill();
            return bits > 0;
        }
        return true;
    }
    inline uint32 peek(int n) const { return uint32(data) & ((1u << n) - 1); }
    inline void drop(int n)
    {
        if (n > bits)
            n = bits;
        data >>= n;
        bits -= n;
    }
};

enum class Scheme { RLE, G3_1D, G3_2D, G4 };

enum class End {
    Done,      // the row reached its width
    AtEOL,     // an EOL code ended the row
    BadCode,   // reported; the row is complete
    Premature, // no bit left during a look-up
    NoData,    // the data ended before the row began (EOL search, tag bit)
    Reported,  // uncompressed mode, reported; the row is complete
};

// One row being decoded.  Positions are 64-bit so that no stream, however
// formed, overflows them; stored runs are the differences, and a0 is the
// sum of the runs stored plus the pending make-up length.
struct RowState {
    uint32* thisrun;
    uint32* pa;
    uint32* paEnd; // stores stop here; the entries behind stay for the clean-up
    int64_t a0;
    int64_t pending;
    int64_t width;

    inline bool store(int64_t r)
    {
        if (pa >= paEnd) [[unlikely]]
            return false;
        *pa++ = uint32(pending + r);
        a0 += r;
        pending = 0;
        return true;
    }
    inline bool append(int64_t v)
    {
        if (pa >= paEnd) [[unlikely]]
            return false;
        *pa++ = uint32(v);
        return true;
    }
};

const char* unitWord(TIFF* tif) { return isTiled(tif) ? "tile" : "strip"; }
unsigned long unitNumber(TIFF* tif)
{
    return (unsigned long)(isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip);
}

void reportBadCode(TIFF* tif, const char* module, uint32 line, int64_t a0)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, module,
                     "%s: Bad code word at line %lu of %s %lu (x %lu)", tif->tif_name,
                     (unsigned long)line, unitWord(tif), unitNumber(tif), (unsigned long)a0);
}

void reportUncompressed(TIFF* tif, const char* module, uint32 line, int64_t a0)
{
    _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                     "%s: Uncompressed data (not supported) at line %lu of %s %lu (x %lu)",
                     tif->tif_name, (unsigned long)line, unitWord(tif), unitNumber(tif),
                     (unsigned long)a0);
}

void reportPrematureEOF(TIFF* tif, const char* module, uint32 line, int64_t a0)
{
    _TIFFReportWarning(tif, TIFFMSG_MALFORMED, module,
                       "%s: Premature EOF at line %lu of %s %lu (x %lu)", tif->tif_name,
                       (unsigned long)line, unitWord(tif), unitNumber(tif), (unsigned long)a0);
}

// One run of the given colour: make-up codes, then one terminating code.
// A code of the other colour, or no code, is a bad code word and consumes
// nothing.
template <bool White> inline End readRun(BitReader& in, RowState& r)
{
    constexpr int lookBits = White ? 12 : 13;
    const TIFFFaxTabEnt* const table = White ? faxWhiteTable : faxBlackTable;
    constexpr unsigned char term = White ? S_TermW : S_TermB;
    constexpr unsigned char makeUp = White ? S_MakeUpW : S_MakeUpB;
    for (;;) {
        if (!in.need(lookBits))
            return End::Premature;
        const TIFFFaxTabEnt& e = table[in.peek(lookBits)];
        if (e.State == term) {
            in.drop(e.Width);
            return r.store(e.Param) ? End::Done : End::BadCode;
        }
        if (e.State != makeUp && e.State != S_MakeUp)
            return e.State == S_EOL ? End::AtEOL : End::BadCode;
        in.drop(e.Width);
        r.a0 += e.Param;
        r.pending += e.Param;
    }
}

// White and black runs alternately, up to the row's width or an EOL.
[[gnu::always_inline]] inline End expand1DRuns(BitReader& in, RowState& r, Fax3CodecState* sp)
{
    // Whether the row ends after a run: at its width, or at what stopped
    // the run (an EOL code is taken, but for its final 1 bit).
    auto ends = [&](End e) {
        if (e == End::AtEOL) {
            in.drop(11);
            sp->EOLcnt = 1;
        }
        return e != End::Done || r.a0 >= r.width;
    };
    for (;;) {
        End e = readRun<true>(in, r);
        if (ends(e))
            return e;
        e = readRun<false>(in, r);
        if (ends(e))
            return e;
        // A white 0 followed by a black 0 says nothing; dropping the pair
        // keeps such rows from filling the run array.
        if (r.pa - r.thisrun >= 2 && r.pa[-1] == 0 && r.pa[-2] == 0)
            r.pa -= 2;
    }
}

// The row expanders work on local copies of the reader and the row, so
// that stores into the run array cannot be taken to change them and every
// working value stays in a register; the copies go back on return.
End expand1D(BitReader& inOut, RowState& rOut, Fax3CodecState* sp)
{
    BitReader in = inOut;
    RowState r = rOut;
    const End e = expand1DRuns(in, r, sp);
    inOut = in;
    rOut = r;
    return e;
}

// A two-dimensional row, coded against the reference row's runs.  b1 is
// the reference's next changing element of the colour opposite to a0's,
// and always the sum of the reference entries before pb.
[[gnu::always_inline]] inline End expand2DRuns(BitReader& in, RowState& r, Fax3CodecState* sp,
                                               const char* module, uint32 line, TIFF* tif)
{
    const uint32* const refStart = sp->refruns;
    const uint32* const refEnd = sp->refruns + sp->nref;
    const uint32* pb = refStart;
    const int64_t width = r.width;
    int64_t b1 = *pb++;
    auto nextRef = [&]() -> int64_t { return pb < refEnd ? *pb++ : 0; };
    auto advanceB1 = [&]() {
        while (b1 <= r.a0 && b1 < width && pb + 1 < refEnd) {
            b1 += int64_t(pb[0]) + pb[1];
            pb += 2;
        }
    };

    while (r.a0 < width) {
        if (!in.need(7))
            return End::Premature;
        const TIFFFaxTabEnt& e = faxMainTable[in.peek(7)];
        switch (e.State) {
        case S_Pass: {
            in.drop(e.Width);
            if (r.pa != r.thisrun)
                advanceB1();
            b1 += nextRef();
            if (b1 < r.a0)
                return End::BadCode;
            r.pending += b1 - r.a0;
            r.a0 = b1;
            b1 += nextRef();
            break;
        }
        case S_Horiz: {
            in.drop(e.Width);
            End got = ((r.pa - r.thisrun) & 1) == 0 ? readRun<true>(in, r) : readRun<false>(in, r);
            if (got == End::Done)
                got = ((r.pa - r.thisrun) & 1) == 1 ? readRun<false>(in, r) : readRun<true>(in, r);
            if (got != End::Done)
                return got == End::AtEOL ? End::BadCode : got;
            advanceB1();
            break;
        }
        case S_V0:
        case S_VR:
        case S_VL: {
            in.drop(e.Width);
            if (r.pa != r.thisrun)
                advanceB1();
            const int64_t offset = e.State == S_VR   ? int64_t(e.Param)
                                   : e.State == S_VL ? -int64_t(e.Param)
                                                     : 0;
            const int64_t run = b1 - r.a0 + offset;
            // A changing element before a0 would move the row backwards.
            if (run < 0 || !r.store(run))
                return End::BadCode;
            if (e.State == S_VL) {
                if (pb > refStart)
                    b1 -= *--pb;
            } else {
                b1 += nextRef();
            }
            break;
        }
        case S_Ext:
            in.drop(e.Width);
            r.append(width - r.a0);
            reportUncompressed(tif, module, line, r.a0);
            sp->EOLcnt = 0;
            return End::Reported;
        case S_EOL:
            in.drop(e.Width);
            r.append(width - r.a0);
            // The rest of the eleven zeros of the EOL code.
            in.need(4);
            if (in.peek(4) != 0)
                return End::BadCode;
            in.drop(4);
            sp->EOLcnt = 1;
            return End::AtEOL;
        default:
            return End::BadCode;
        }
    }
    return End::Done;
}

End expand2D(BitReader& inOut, RowState& rOut, Fax3CodecState* sp, const char* module, uint32 line,
             TIFF* tif)
{
    BitReader in = inOut;
    RowState r = rOut;
    const End e = expand2DRuns(in, r, sp, module, line, tif);
    inOut = in;
    rOut = r;
    return e;
}

// Drops `step` bits at a time for as long as the next `look` bits are
// all zero (zeros) or not all zero (!zeros); false when the data ends.
inline bool dropWhile(BitReader& in, int look, int step, bool zeros)
{
    for (;;) {
        if (!in.need(look))
            return false;
        if ((in.peek(look) == 0) != zeros)
            return true;
        in.drop(step);
    }
}

// Finds the EOL before a Group 3 row, skipping whatever precedes it (unless
// the previous row ended at one) and the fill bits, and takes its final 1
// bit; false when the data ends first.
bool findEOL(BitReader& in, Fax3CodecState* sp)
{
    if (!sp->EOLcnt && !dropWhile(in, 11, 1, false))
        return false;
    if (!dropWhile(in, 8, 8, true) || !dropWhile(in, 1, 1, true))
        return false;
    in.drop(1);
    sp->EOLcnt = 0;
    return true;
}

// Completes a row whatever ended it: the pending length is stored, and a
// row shorter or longer than its width is padded or cut to it.
void cleanUp(TIFF* tif, RowState& r, const char* module, uint32 line)
{
    if (r.pending != 0) {
        *r.pa++ = uint32(r.pending);
        r.pending = 0;
    }
    const int64_t width = r.width;
    if (r.a0 != width) {
        _TIFFReportWarning(tif, TIFFMSG_MALFORMED, module,
                           "%s: %s at line %lu of %s %lu (got %lu, expected %lu)", tif->tif_name,
                           r.a0 < width ? "Premature EOL" : "Line length mismatch",
                           (unsigned long)line, unitWord(tif), unitNumber(tif), (unsigned long)r.a0,
                           (unsigned long)width);
        while (r.a0 > width && r.pa > r.thisrun)
            r.a0 -= *--r.pa;
        if (r.a0 < width) {
            if (r.a0 < 0)
                r.a0 = 0;
            if ((r.pa - r.thisrun) & 1)
                *r.pa++ = 0;
            *r.pa++ = uint32(width - r.a0);
        } else if (r.a0 > width) {
            *r.pa++ = uint32(width);
            *r.pa++ = 0;
        }
    }
}

template <Scheme S> constexpr const char* moduleOf()
{
    if constexpr (S == Scheme::RLE)
        return "Fax3DecodeRLE";
    else if constexpr (S == Scheme::G3_1D)
        return "Fax3Decode1D";
    else if constexpr (S == Scheme::G3_2D)
        return "Fax3Decode2D";
    else
        return "Fax4Decode";
}

// Drops the bits up to the next byte or 16-bit word of the stream after an
// RLE row; counted on the bits actually read, never on missing ones.
void alignRow(BitReader& in, const Fax3CodecState* sp)
{
    if (sp->mode & FAXMODE_BYTE_ALIGN)
        in.drop(in.bits % 8);
    if (sp->mode & FAXMODE_WORD_ALIGN) {
        const uint64_t consumed = uint64_t(in.cp - sp->streamStart) * 8 - uint64_t(in.bits);
        const int pad = int((16 - consumed % 16) % 16);
        if (pad != 0) {
            in.need(pad);
            in.drop(pad);
        }
    }
}

template <Scheme S> int decode(TIFF* tif, uint8* buf, int32 occ)
{
    constexpr const char* module = moduleOf<S>();
    constexpr bool twoD = S == Scheme::G3_2D || S == Scheme::G4;
    Fax3CodecState* sp = Fax3State(tif);
    if (sp == nullptr || sp->curruns == nullptr || (twoD && sp->refruns == nullptr)) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module, "%s: Fax decoder not set up",
                         tif->tif_name);
        return -1;
    }
    if (sp->rowbytes == 0 || occ <= 0)
        return 1;
    const uint32 rows = uint32(occ) / sp->rowbytes;

    BitReader in{tif->tif_rawcp, tif->tif_rawcp + tif->tif_rawcc, sp->bitmap, sp->data, sp->bit};
    const uint8* const start = tif->tif_rawcp;
    int result = 1;

    for (uint32 line = 0; line < rows; line++) {
        RowState r{sp->curruns, sp->curruns, sp->curruns + sp->nruns - 4,
                   0,           0,           int64_t(sp->rowpixels)};
        End end = End::Done;
        if constexpr (S == Scheme::G3_1D || S == Scheme::G3_2D) {
            if (!findEOL(in, sp))
                end = End::NoData;
        }
        bool oneD = !twoD;
        if constexpr (S == Scheme::G3_2D) {
            if (end == End::Done) {
                if (in.need(1)) {
                    oneD = in.peek(1) != 0;
                    in.drop(1);
                } else {
                    end = End::NoData;
                }
            }
        }
        const bool dataEnded = end == End::NoData;
        if (end == End::Done)
            end = oneD ? expand1D(in, r, sp) : expand2D(in, r, sp, module, line, tif);

        bool stop = dataEnded;
        if (end == End::BadCode) {
            reportBadCode(tif, module, line, r.a0);
            sp->EOLcnt = 0;
        } else if (end == End::Premature) {
            reportPrematureEOF(tif, module, line, r.a0);
            stop = true;
        }
        cleanUp(tif, r, module, line);
        if constexpr (S == Scheme::G4) {
            if (end == End::AtEOL) {
                // The end of the facsimile block: the rest of its two EOLs.
                in.need(13);
                in.drop(13);
                stop = true;
            }
        }
        (*sp->fill)(buf, r.thisrun, r.pa, sp->rowpixels);
        if constexpr (twoD) {
            *r.pa++ = 0;
            sp->nref = uint32(r.pa - r.thisrun);
            uint32* t = sp->curruns;
            sp->curruns = sp->refruns;
            sp->refruns = t;
        }
        if constexpr (S == Scheme::RLE)
            alignRow(in, sp);
        buf += sp->rowbytes;
        if (stop) {
            result = -1;
            break;
        }
    }

    // Hand back the bytes loaded but not used, so that the state keeps
    // fewer than eight bits and the raw position counts only what was read.
    while (in.bits >= 8) {
        in.cp--;
        in.bits -= 8;
    }
    in.data &= (uint64_t(1) << in.bits) - 1;
    sp->data = uint32(in.data);
    sp->bit = in.bits;
    tif->tif_rawcc -= int32(in.cp - start);
    tif->tif_rawcp = const_cast<uint8*>(in.cp);
    return result;
}

// Paints a row 64 pixels at a time: the word being painted is held in a
// register (first pixel in its top bit) and every word of the row is
// stored once, in order, white words as zeros.  Whole words are stored
// where all eight bytes lie in the row; the last, partial one byte by byte,
// keeping the bits of the last byte that lie past the row's width.
struct RowPainter {
    uint8* row;
    uint32 lastx;
    uint32 rowBytes;
    uint32 fullWords; // words whose 64 pixels all lie inside the row
    uint32 word = 0;  // the word held in acc
    uint64_t acc = 0;

    RowPainter(uint8* r, uint32 x) : row(r), lastx(x), rowBytes((x + 7) / 8), fullWords(x / 64) {}

    void store(uint32 w, uint64_t v)
    {
        if (w < fullWords) [[likely]] {
            v = __builtin_bswap64(v);
            memcpy(row + 8 * size_t(w), &v, 8);
            return;
        }
        for (uint32 i = 8 * w; i < rowBytes; i++) {
            const uint8 b = uint8(v >> (56 - 8 * (i - 8 * w)));
            const bool last = i + 1 == rowBytes && (lastx & 7) != 0;
            row[i] = last ? uint8((row[i] & (0xFFu >> (lastx & 7))) | b) : b;
        }
    }
    // Stores the word held and the white words up to word w, which it holds.
    inline void moveTo(uint32 w)
    {
        if (w == word)
            return;
        store(word, acc);
        for (uint32 i = word + 1; i < w; i++)
            store(i, 0);
        word = w;
        acc = 0;
    }
    // Pixels [x, x + n) black; n > 0 and x + n <= lastx.
    inline void black(uint32 x, uint32 n)
    {
        const uint64_t end = uint64_t(x) + n;
        moveTo(x >> 6);
        uint32 bit = x & 63;
        for (;;) {
            const uint64_t base = uint64_t(word) * 64;
            if (end <= base + 64) {
                const uint32 stop = uint32(end - base);
                acc |=
                    (~uint64_t(0) >> bit) & (stop == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> stop));
                return;
            }
            acc |= ~uint64_t(0) >> bit;
            moveTo(word + 1);
            bit = 0;
        }
    }
    void finish() { moveTo((rowBytes + 7) / 8); }
};

} // namespace

int Fax3DecodeRLE(TIFF* tif, uint8* buf, int32 occ, uint16)
{
    return decode<Scheme::RLE>(tif, buf, occ);
}
int Fax3Decode1D(TIFF* tif, uint8* buf, int32 occ, uint16)
{
    return decode<Scheme::G3_1D>(tif, buf, occ);
}
int Fax3Decode2D(TIFF* tif, uint8* buf, int32 occ, uint16)
{
    return decode<Scheme::G3_2D>(tif, buf, occ);
}
int Fax4Decode(TIFF* tif, uint8* buf, int32 occ, uint16)
{
    return decode<Scheme::G4>(tif, buf, occ);
}

extern "C" {

void _TIFFFax3fillruns(unsigned char* buf, uint32* runs, uint32* erun, uint32 lastx)
{
    if ((erun - runs) & 1)
        *erun++ = 0;
    RowPainter paint(buf, lastx);
    uint32 x = 0;
    for (; runs < erun; runs += 2) {
        uint32 white = runs[0];
        if (uint64_t(x) + white > lastx)
            runs[0] = white = lastx - x;
        x += white;
        uint32 black = runs[1];
        if (uint64_t(x) + black > lastx)
            runs[1] = black = lastx - x;
        if (black != 0)
            paint.black(x, black);
        x += black;
    }
    paint.finish();
}

} // extern "C"
