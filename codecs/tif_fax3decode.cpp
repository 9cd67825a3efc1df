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
    int order; // kAsStored or kReversed when rev is one of those tables, else 2

    static constexpr int kAsStored = 0, kReversed = 1;

    // Loads whole bytes while at least one more fits; eight at once where
    // eight remain.
    inline void refill()
    {
        if (ep - cp >= 8 && order <= kReversed && bits <= 56) [[likely]] {
            uint64_t w;
            memcpy(&w, cp, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            w = __builtin_bswap64(w);
#endif
            if (order == kReversed) {
                w = ((w >> 1) & 0x5555555555555555u) | ((w & 0x5555555555555555u) << 1);
                w = ((w >> 2) & 0x3333333333333333u) | ((w & 0x3333333333333333u) << 2);
                w = ((w >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((w & 0x0F0F0F0F0F0F0F0Fu) << 4);
            }
            const int n = (56 - bits) / 8 + 1; // as many as the loop below takes
            if (n < 8)
                w &= (uint64_t(1) << (8 * n)) - 1;
            data |= w << bits;
            bits += 8 * n;
            cp += n;
            return;
        }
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
    // Drops n <= 63 bits, or all there are: shifting past the valid bits
    // leaves zeros, as dropping only those would.
    inline void drop(int n)
    {
        data >>= n & 63;
        bits = bits > n ? bits - n : 0;
    }
    // Drops n bits known to be valid.
    inline void dropRead(int n)
    {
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
//
// With Paint, every store also marks its changing element for the row
// painter (below), so that a row that ends exactly at its width is painted
// without walking its runs again.  A position past the width is marked at
// the width, where a mark changes only the bits past the row; such a row
// does not end at its width and is painted from its runs.  a0 never moves
// backwards, so the marks fill the painter's words in order: the word
// being marked is kept in `word` and stored whole at each mark, without
// reading it back.
template <bool Paint> struct RowState {
    uint32* thisrun;
    uint32* pa;
    uint32* paEnd; // stores stop here; the entries behind stay for the clean-up
    int64_t a0;
    int64_t pending;
    int64_t width;
    uint64_t* marks;   // Paint: the painter's marks of this row, all zero at its start
    uint64_t word = 0; // the marks of marks[at]
    uint64_t at = 0;

    inline bool store(int64_t r)
    {
        if (pa >= paEnd) [[unlikely]]
            return false;
        put(r);
        return true;
    }
    // store() where the room is known.
    inline void put(int64_t r)
    {
        *pa++ = uint32(pending + r);
        a0 += r;
        pending = 0;
        mark(a0);
    }
    // Paint: the colour changes at x, no place before the last one marked.
    inline void mark(int64_t x)
    {
        if constexpr (Paint) {
            const uint64_t c = uint64_t(x) < uint64_t(width) ? uint64_t(x) : uint64_t(width);
            word = (c / 64 == at ? word : 0) ^ (uint64_t(1) << 63 >> (c % 64));
            at = c / 64;
            marks[at] = word;
        }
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

inline unsigned entryState(uint32 e) { return (e >> 6) & 15; }
inline int entryWidth(uint32 e) { return int(e & 63); }
inline uint32 entryParam(uint32 e) { return e >> 10; }

// One run of the given colour (black 0 or 1): make-up codes, then one
// terminating code.  A code of the other colour, or no code, is a bad code
// word and consumes nothing.  Short codes are answered by the first look;
// the rest by the full table of 12 (white) or 13 (black) bits.
template <class Row>
[[gnu::always_inline]] inline End readRun(BitReader& in, Row& r, unsigned black)
{
    const int lookBits = 12 + int(black);
    const uint32* const first = faxRunFirst[black];
    const TIFFFaxTabEnt* const full = black ? faxBlackTable : faxWhiteTable;
    const unsigned term = S_TermW + black;
    const unsigned makeUp = S_MakeUpW + black;
    for (;;) {
        if (!in.need(lookBits))
            return End::Premature;
        uint32 e = first[in.peek(kFaxFirstBits)];
        if (entryState(e) == S_FaxEscape) [[unlikely]] {
            const TIFFFaxTabEnt& f = full[in.peek(lookBits)];
            e = uint32(f.Width) | uint32(f.State) << 6 | f.Param << 10;
        }
        const unsigned state = entryState(e);
        if (state == term) [[likely]] {
            in.drop(entryWidth(e));
            return r.store(entryParam(e)) ? End::Done : End::BadCode;
        }
        if (state != makeUp && state != S_MakeUp)
            return state == S_EOL ? End::AtEOL : End::BadCode;
        in.drop(entryWidth(e));
        r.a0 += entryParam(e);
        r.pending += entryParam(e);
    }
}

// Two terminating codes, the first of the given colour, when the next bits
// hold both (every one of their bits read from the strip) and the array has
// room for both runs: what two calls of readRun would store, in one look.
// 0 otherwise.
template <class Row>
[[gnu::always_inline]] inline uint32 pairAt(BitReader& in, const Row& r, unsigned black)
{
    in.need(13);
    const uint32 p = faxRunPairs[black][in.peek(kFaxPairBits)];
    const int width = int(p & 63);
    return width != 0 && width <= in.bits && r.paEnd - r.pa >= 2 ? p : 0;
}
inline uint32 pairFirst(uint32 p) { return (p >> 6) & 63; }
inline uint32 pairSecond(uint32 p) { return p >> 12; }

// White and black runs alternately, up to the row's width or an EOL.
template <class Row>
[[gnu::always_inline]] inline End expand1DRuns(BitReader& in, Row& r, Fax3CodecState* sp)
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
        const uint32 p = pairAt(in, r, 0);
        if (p != 0 && r.a0 + pairFirst(p) < r.width) {
            in.dropRead(int(p & 63));
            r.put(pairFirst(p));
            r.put(pairSecond(p));
            if (r.a0 >= r.width)
                return End::Done;
            continue; // two codes in one look are never a white 0 and a black 0
        } else {
            End e = readRun(in, r, 0);
            if (ends(e))
                return e;
            e = readRun(in, r, 1);
            if (ends(e))
                return e;
        }
        // A white 0 followed by a black 0 says nothing; dropping the pair
        // keeps such rows from filling the run array.
        if (r.pa - r.thisrun >= 2 && r.pa[-1] == 0 && r.pa[-2] == 0)
            r.pa -= 2;
    }
}

// The row expanders work on local copies of the reader and the row, so
// that stores into the run array cannot be taken to change them and every
// working value stays in a register; the copies go back on return.
template <class Row> End expand1D(BitReader& inOut, Row& rOut, Fax3CodecState* sp)
{
    BitReader in = inOut;
    Row r = rOut;
    const End e = expand1DRuns(in, r, sp);
    inOut = in;
    rOut = r;
    return e;
}

// A two-dimensional row, coded against the reference row's runs.  b1 is
// the reference's next changing element of the colour opposite to a0's,
// and always the sum of the reference entries before pb.
//
// The vertical codes, most of the codes of any page, share one path: the
// offset comes signed from the table, and pb steps back one entry after a
// left code and on one after the others, never outside the reference.
template <class Row> [[gnu::always_inline]] inline End
expand2DRuns(BitReader& in, Row& r, Fax3CodecState* sp, const char* module, uint32 line, TIFF* tif)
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
        const uint32 e = faxMainPacked[in.peek(7)];
        const unsigned state = entryState(e);
        if (state - S_V0 <= S_VL - S_V0) [[likely]] {
            in.drop(entryWidth(e));
            if (r.pa != r.thisrun)
                advanceB1();
            const int64_t run = b1 - r.a0 + (int32(e) >> 10);
            // A changing element before a0 would move the row backwards.
            if (run < 0 || !r.store(run))
                return End::BadCode;
            const bool left = state == S_VL;
            const bool can = left ? pb > refStart : pb < refEnd;
            static constexpr uint32 none = 0;
            const uint32* const at = can ? (left ? pb - 1 : pb) : &none;
            const int64_t step = *at;
            b1 += left ? -step : step;
            pb += can ? (left ? -1 : 1) : 0;
            // Vertical 0 is the single bit 1, and the commonest code: a
            // string of them (edges that go straight down) takes a loop
            // without look-ups over the 1 bits read.  Every bit above the
            // valid ones is zero, so the string ends within them.
            const int ones = __builtin_ctzll(~in.data | uint64_t(1) << 63);
            int taken = 0;
            for (; taken < ones && r.a0 < width; taken++) {
                advanceB1();
                const int64_t run0 = b1 - r.a0;
                if (run0 < 0 || !r.store(run0)) {
                    in.dropRead(taken + 1);
                    return End::BadCode;
                }
                b1 += nextRef();
            }
            in.dropRead(taken);
            continue;
        }
        switch (state) {
        case S_Pass: {
            in.drop(entryWidth(e));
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
            in.drop(entryWidth(e));
            const unsigned black = unsigned(r.pa - r.thisrun) & 1;
            if (const uint32 p = pairAt(in, r, black)) {
                in.dropRead(int(p & 63));
                r.put(pairFirst(p));
                r.put(pairSecond(p));
            } else {
                End got = readRun(in, r, black);
                if (got == End::Done)
                    got = readRun(in, r, unsigned(r.pa - r.thisrun) & 1);
                if (got != End::Done)
                    return got == End::AtEOL ? End::BadCode : got;
            }
            advanceB1();
            break;
        }
        case S_Ext:
            in.drop(entryWidth(e));
            r.append(width - r.a0);
            reportUncompressed(tif, module, line, r.a0);
            sp->EOLcnt = 0;
            return End::Reported;
        case S_EOL:
            in.drop(entryWidth(e));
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

template <class Row> End expand2D(BitReader& inOut, Row& rOut, Fax3CodecState* sp,
                                  const char* module, uint32 line, TIFF* tif)
{
    BitReader in = inOut;
    Row r = rOut;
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
template <class Row> void cleanUp(TIFF* tif, Row& r, const char* module, uint32 line)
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

// Paints a row from its changing elements, a chunk of the row at a time:
// every place where the colour changes flips one bit of a mark array (so
// the two ends of an empty run cancel), and each 64-pixel word of the row
// is then the running parity of the marks, first pixel in its top bit.  No
// branch depends on the runs' lengths or colours.  Whole words are stored
// where all eight bytes lie in the row; the last, partial one byte by byte,
// keeping the bits of the last byte that lie past the row's width.
class RowPainter {
public:
    RowPainter(uint8* row, uint32 lastx)
        : row_(row), lastx_(lastx), rowBytes_((lastx + 7) / 8), fullWords_(lastx / 64)
    {
        startChunk(0);
    }

    static constexpr uint32 kChunkPixels = 64 * 128;

    // Whether the whole row is one chunk: then changes need no check.
    bool oneChunk() const { return lastx_ <= kChunkPixels; }
    // A one-chunk row's marks, for a caller that marks the changes itself:
    // the change at x flips bit 63 - x % 64 of word x / 64, for x <= lastx.
    uint64_t* marks() { return marks_; }
    // Starts painting the next row, of the same width, at `row`.
    void nextRow(uint8* row)
    {
        row_ = row;
        carry_ = 0;
        startChunk(0);
    }

    // The colour changes at pixel x (x <= lastx; a change at lastx is none).
    template <bool OneChunk> inline void change(uint32 x)
    {
        if constexpr (!OneChunk) {
            if (x >= limit_) [[unlikely]] {
                while (x >= limit_)
                    flush();
            }
            x -= base_;
        }
        marks_[x / 64] ^= kTop >> (x % 64);
    }
    // Paints a row white.
    static void clearRow(uint8* row, uint32 lastx)
    {
        memset(row, 0, lastx / 8);
        if (lastx % 8 != 0)
            row[lastx / 8] &= uint8(0xFFu >> (lastx % 8));
    }
    void finish()
    {
        while (base_ < lastx_)
            flush();
    }

private:
    static constexpr uint64_t kTop = uint64_t(1) << 63;
    static constexpr uint32 kChunkWords = kChunkPixels / 64;

    uint8* row_;
    uint32 lastx_;
    uint32 rowBytes_;
    uint32 fullWords_; // words whose 64 pixels all lie inside the row
    uint32 base_;      // first pixel of the chunk
    uint32 limit_;     // changes from here on belong to a later chunk
    uint32 words_;     // words of the row in the chunk
    uint64_t carry_ = 0;
    // One word more than a chunk holds: a change at lastx lands there.
    uint64_t marks_[kChunkWords + 1];

    void startChunk(uint32 base)
    {
        base_ = base;
        const uint32 left = lastx_ - base;
        const bool last = left <= kChunkPixels;
        words_ = last ? (left + 63) / 64 : kChunkWords;
        limit_ = last ? lastx_ + 1 : base + kChunkPixels;
        memset(marks_, 0, (words_ + 1) * sizeof(uint64_t));
    }
    // The parity of the marks at and before each pixel of a word.
    static uint64_t parity(uint64_t v)
    {
        v ^= v >> 1;
        v ^= v >> 2;
        v ^= v >> 4;
        v ^= v >> 8;
        v ^= v >> 16;
        v ^= v >> 32;
        return v;
    }
    // Paints the chunk's words (on locals: the row's bytes may be taken to
    // alias the painter's fields) and starts the next chunk.
    void flush()
    {
        uint8* const row = row_;
        const uint32 first = base_ / 64;
        const uint32 words = words_;
        const uint32 inside = fullWords_ > first ? fullWords_ - first : 0;
        const uint32 full = inside < words ? inside : words;
        uint64_t carry = carry_;
        uint32 i = 0;
        for (; i < full; i++) {
            const uint64_t p = parity(marks_[i]);
            const uint64_t v = p ^ carry;
            carry ^= uint64_t(0) - (p & 1); // off the parity's own chain
            const uint64_t bytes = __builtin_bswap64(v);
            memcpy(row + 8 * size_t(first + i), &bytes, 8);
        }
        for (; i < words; i++) {
            const uint64_t p = parity(marks_[i]);
            const uint64_t v = p ^ carry;
            carry ^= uint64_t(0) - (p & 1); // off the parity's own chain
            storePartial(first + i, v);
        }
        carry_ = carry;
        if (limit_ > lastx_)
            base_ = lastx_;
        else
            startChunk(limit_);
    }
    // A word that reaches past the row: its bytes in the row, one by one.
    void storePartial(uint32 w, uint64_t v)
    {
        for (uint32 i = 8 * w; i < rowBytes_; i++) {
            const uint8 b = uint8(v >> (56 - 8 * (i - 8 * w)));
            const bool last = i + 1 == rowBytes_ && (lastx_ & 7) != 0;
            row_[i] = last ? uint8((row_[i] & (0xFFu >> (lastx_ & 7))) | b) : b;
        }
    }
};

// Decodes `rows` rows into buf.  With Paint (the default fill, rows of one
// painter chunk) the expanders mark the changing elements as they store
// them, and a row that ends exactly at its width is painted from those
// marks: its runs are then all within the width and add up to it, so the
// fill would mark the same places.  Any other row is painted by the fill.
template <Scheme S, bool Paint> int decodeRows(TIFF* tif, uint8* buf, uint32 rows)
{
    constexpr const char* module = moduleOf<S>();
    constexpr bool twoD = S == Scheme::G3_2D || S == Scheme::G4;
    Fax3CodecState* sp = Fax3State(tif);
    const int order = sp->bitmap == TIFFGetBitRevTable(0)   ? BitReader::kAsStored
                      : sp->bitmap == TIFFGetBitRevTable(1) ? BitReader::kReversed
                                                            : 2;
    BitReader in{tif->tif_rawcp, tif->tif_rawcp + tif->tif_rawcc, sp->bitmap, sp->data, sp->bit,
                 order};
    const uint8* const start = tif->tif_rawcp;
    int result = 1;
    RowPainter paint(buf, Paint ? sp->rowpixels : 0);

    for (uint32 line = 0; line < rows; line++) {
        if (Paint && line != 0)
            paint.nextRow(buf);
        RowState<Paint> r{
            sp->curruns,  sp->curruns, sp->curruns + sp->nruns - 4, 0, 0, int64_t(sp->rowpixels),
            paint.marks()};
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
        const bool painted = Paint && r.a0 == r.width;
        const bool pendingRun = r.pending != 0;
        cleanUp(tif, r, module, line);
        // The fill marks the end of every run, the pending one and its
        // parity entry included, so the colour past the width is white.
        if (painted && ((r.pa - r.thisrun) - pendingRun) & 1)
            r.mark(r.width);
        if constexpr (S == Scheme::G4) {
            if (end == End::AtEOL) {
                // The end of the facsimile block: the rest of its two EOLs.
                in.need(13);
                in.drop(13);
                stop = true;
            }
        }
        // A painted row left white, as most rows between lines of text are,
        // is cleared at once.
        if (painted && r.thisrun[0] == r.width)
            RowPainter::clearRow(buf, sp->rowpixels);
        else if (painted)
            paint.finish();
        else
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

template <Scheme S> int decode(TIFF* tif, uint8* buf, int32 occ)
{
    constexpr bool twoD = S == Scheme::G3_2D || S == Scheme::G4;
    Fax3CodecState* sp = Fax3State(tif);
    if (sp == nullptr || sp->curruns == nullptr || (twoD && sp->refruns == nullptr)) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, moduleOf<S>(), "%s: Fax decoder not set up",
                         tif->tif_name);
        return -1;
    }
    if (sp->rowbytes == 0 || occ <= 0)
        return 1;
    const uint32 rows = uint32(occ) / sp->rowbytes;
    if (sp->fill == _TIFFFax3fillruns && sp->rowpixels <= RowPainter::kChunkPixels)
        return decodeRows<S, true>(tif, buf, rows);
    return decodeRows<S, false>(tif, buf, rows);
}

// Marks where each run ends, white and black in turn; a run that would
// pass the row's end is cut to it, and the cut length written back.
template <bool OneChunk>
inline void paintRuns(RowPainter& paint, uint32* runs, const uint32* erun, uint32 lastx)
{
    uint32 x = 0;
    for (; runs < erun; runs++) {
        if (*runs > lastx - x) [[unlikely]]
            *runs = lastx - x;
        x += *runs;
        paint.change<OneChunk>(x);
    }
}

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
    // A white row, as most rows between lines of text are.
    if (erun - runs == 2 && runs[0] == lastx && runs[1] == 0) {
        RowPainter::clearRow(buf, lastx);
        return;
    }
    RowPainter paint(buf, lastx);
    if (paint.oneChunk())
        paintRuns<true>(paint, runs, erun, lastx);
    else
        paintRuns<false>(paint, runs, erun, lastx);
    paint.finish();
}

} // extern "C"
