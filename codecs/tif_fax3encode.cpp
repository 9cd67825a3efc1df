// Encoding rows of 1-bit pixels (1 = black) as CCITT fax streams: modified
// Huffman run lengths for one-dimensional rows, T.4/T.6 mode codes for
// two-dimensional ones, written most significant bit first into the raw
// buffer.
#include <cstring>
#include <utility>

#include "fax3.h"

namespace {

// Two-dimensional mode codes: (length, code).
struct Bits {
    int length;
    uint32 code;
};
constexpr Bits passCode = {4, 0x1};
constexpr Bits horizCode = {3, 0x1};
// Indexed by b1 - a1 + 3: vertical right 3, 2, 1, vertical 0, left 1, 2, 3.
constexpr Bits verticalCodes[7] = {{7, 0x3}, {6, 0x3}, {3, 0x3}, {1, 0x1},
                                   {3, 0x2}, {6, 0x2}, {7, 0x2}};
constexpr Bits eolCode = {12, 0x1};

// Hands the full raw buffer to the write path and returns where the next
// byte goes.  When the write path cannot take the buffer (it has reported
// why), its bytes are dropped and encoding goes on at its start.
[[gnu::noinline]] uint8* flushRaw(TIFF* tif, uint8* op)
{
    tif->tif_rawcp = op;
    tif->tif_rawcc = int32(op - tif->tif_rawdata);
    if (!TIFFFlushData1(tif)) {
        tif->tif_rawcc = 0;
        tif->tif_rawcp = tif->tif_rawdata;
    }
    return tif->tif_rawcp;
}

// The encoder's output.  Pending bits are right-aligned in a 64-bit
// accumulator.  While eight bytes of the raw buffer are free, each code is
// followed by one unaligned big-endian store of the pending bits and the
// whole bytes are passed over (the partial byte is stored again, complete,
// by a later code); near the buffer's end bytes go one at a time, and a
// full buffer is handed to the write path before the next byte goes in, so
// nothing is ever stored past tif_rawdatasize.  The row coders work on a
// local copy whose address never escapes, so the byte stores cannot be
// taken to change it.
struct BitWriter {
    TIFF* tif;
    Fax3CodecState* sp;
    uint8* op;
    uint8* end;
    uint64_t acc;
    int n;          // pending bits: fewer than 8 after each code
    uint32 written; // bytes of the strip before this writer's buffer start
    uint8* start;   // where this writer began in the buffer

    // Takes the whole bytes out of the accumulator one at a time.  A copy
    // goes in and comes back, so the writer's own address never escapes.
    [[gnu::noinline]] static BitWriter drained(BitWriter w)
    {
        while (w.n >= 8) {
            if (w.op >= w.end) {
                w.written += uint32(w.op - w.start);
                w.op = w.start = flushRaw(w.tif, w.op);
                w.end = w.tif->tif_rawdata + w.tif->tif_rawdatasize;
            }
            w.n -= 8;
            *w.op++ = uint8(w.acc >> w.n);
        }
        return w;
    }
    // Codes are at most 16 bits, so n stays below 8 + 16 before the store.
    inline void put(uint32 code, int length)
    {
        acc = (acc << length) | code;
        n += length;
        if (end - op >= 8) [[likely]] {
            const uint64_t v = __builtin_bswap64(acc << (64 - n));
            memcpy(op, &v, 8);
            op += n >> 3;
            n &= 7;
        } else {
            *this = drained(*this);
        }
    }
    inline void put(const Bits& b) { put(b.code, b.length); }
    inline void putCode(const TIFFFaxCodeEnt& c) { put(c.code, c.length); }
    // Writes out a partly filled byte, zero padded.
    inline void padByte()
    {
        if (n > 0)
            put(0, 8 - n);
    }
    // Bytes written in this strip so far.
    inline uint32 stripBytes() const { return written + uint32(op - start); }
};

BitWriter openWriter(TIFF* tif, Fax3CodecState* sp)
{
    return BitWriter{tif,      sp,      tif->tif_rawcp, tif->tif_rawdata + tif->tif_rawdatasize,
                     sp->data, sp->bit, sp->stripBytes, tif->tif_rawcp};
}

void closeWriter(const BitWriter& out)
{
    TIFF* tif = out.tif;
    tif->tif_rawcp = out.op;
    tif->tif_rawcc = int32(out.op - tif->tif_rawdata);
    out.sp->stripBytes = out.stripBytes();
    out.sp->data = uint32(out.acc & ((1u << out.n) - 1));
    out.sp->bit = out.n;
}

// The codes of one run: 2560 make-ups while more than a make-up and a
// terminating code remain, one make-up for the rest's multiple of 64, then
// the terminating code.
inline void putSpan(BitWriter& out, uint32 span, const TIFFFaxCodeEnt* table)
{
    while (span >= 2624) {
        out.putCode(table[103]);
        span -= 2560;
    }
    if (span >= 64) {
        const TIFFFaxCodeEnt& m = table[63 + (span >> 6)];
        out.putCode(m);
        span -= uint32(m.runlen);
    }
    out.putCode(table[span]);
}

// Each row is coded from its changing elements: the positions x below the
// width whose pixel differs from the one before (the pixel before the row
// counts as white), in order.  Change number i turns the row black when i
// is even, white when it is odd.  A list ends with kSentinels copies of
// the width, so that the coders may look up to two entries past the last
// change without a bounds test.
constexpr uint32 kSentinels = 3;

// Reverses the bits of every byte: pixel x of a word loaded from the row
// (little-endian, as the library assumes of its host) lands in bit x.
inline uint64_t pixelOrder(uint64_t w)
{
    w = ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
    w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
    return ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// Appends the changes marked in t (bit k for position base + k).
inline uint32* putChanges(uint32* p, uint64_t t, uint32 base)
{
    for (; t != 0; t &= t - 1)
        *p++ = base + uint32(__builtin_ctzll(t));
    return p;
}

// Lists the changing elements of a row, 64 pixels at a time; bits of the
// last byte beyond the width never count.
void findChanges(const uint8* row, uint32 width, uint32* list)
{
    uint32* p = list;
    uint64_t before = 0; // the pixel before the word, in bit 0
    uint32 base = 0;
    for (; width - base >= 64; base += 64, row += 8) {
        uint64_t w;
        memcpy(&w, row, 8);
        // A word of one colour, the colour of the pixel before it, holds
        // no change (blank paper, mostly).
        if (w == (before ? ~uint64_t(0) : 0))
            continue;
        w = pixelOrder(w);
        p = putChanges(p, w ^ ((w << 1) | before), base);
        before = w >> 63;
    }
    if (width > base) {
        const uint32 bits = width - base; // 1 to 63
        uint64_t w = 0;
        memcpy(&w, row, (bits + 7) >> 3);
        w = pixelOrder(w);
        p = putChanges(p, (w ^ ((w << 1) | before)) & ((uint64_t(1) << bits) - 1), base);
    }
    for (uint32 i = 0; i < kSentinels; i++)
        *p++ = width;
}

// The row coders take the writer by value and give it back, so that it
// lives in registers while they run.
[[nodiscard]] BitWriter encode1DRow(BitWriter out, const uint32* changes, uint32 width, int mode)
{
    // Runs alternate white and black from a white one (of 0 when the row
    // starts black) and end at the width.
    uint32 x = 0;
    for (uint32 i = 0; x < width; i++) {
        const uint32 end = changes[i];
        putSpan(out, end - x, (i & 1) ? faxBlackCodes : faxWhiteCodes);
        x = end;
    }
    if (mode & (FAXMODE_BYTE_ALIGN | FAXMODE_WORD_ALIGN)) {
        out.padByte();
        // Rows of RLE/W start on 16-bit words of the strip.
        if ((mode & FAXMODE_WORD_ALIGN) && (out.stripBytes() & 1))
            out.put(0, 8);
    }
    return out;
}

// T.4 two-dimensional coding of a row against the reference row, both
// given by their changes.  a1 is row change ia, the first after a0, so a0
// has the colour that change ia ends (white when ia is even).  b1 is the
// first reference change after a0 that starts the other colour: the first
// reference change after a0 is entry jb, and b1 is it or the next one,
// whichever has the parity of ia.  At the start a0 lies before the row and
// b1 may be at 0.
[[nodiscard]] BitWriter encode2DRow(BitWriter out, const uint32* row, const uint32* ref,
                                    uint32 width)
{
    uint32 a0 = 0;
    uint32 ia = 0, jb = 0;
    for (;;) {
        const uint32 a1 = row[ia];
        const uint32 ib = jb + ((jb ^ ia) & 1);
        const uint32 b1 = ref[ib], b2 = ref[ib + 1];
        if (b2 < a1) {
            out.put(passCode);
            a0 = b2;
        } else if (const int32 d = int32(b1) - int32(a1); d >= -3 && d <= 3) {
            out.put(verticalCodes[d + 3]);
            a0 = a1;
            ia++;
        } else {
            const uint32 a2 = row[ia + 1];
            out.put(horizCode);
            const bool white = (ia & 1) == 0;
            putSpan(out, a1 - a0, white ? faxWhiteCodes : faxBlackCodes);
            putSpan(out, a2 - a1, white ? faxBlackCodes : faxWhiteCodes);
            a0 = a2;
            ia += 2;
        }
        if (a0 >= width)
            return out;
        while (ref[jb] <= a0)
            jb++;
    }
}

// Room for the change lists of a row and of its reference row: a row has
// at most one change per pixel.  Kept with the codec's state; the first
// row of a directory allocates it.  Set-up has checked that the worst
// case for the width fits.
uint32* changeLists(TIFF* tif, Fax3CodecState* sp, uint32 lists)
{
    const uint32 total = (sp->rowpixels + kSentinels) * lists;
    if (sp->changesAllocated < total) {
        _TIFFfree(sp->changes);
        sp->changesAllocated = 0;
        sp->changes = static_cast<uint32*>(
            _TIFFCheckMalloc(tif, total, sizeof(uint32), "for Group 3/4 run arrays"));
        if (sp->changes == nullptr)
            return nullptr;
        sp->changesAllocated = total;
    }
    return sp->changes;
}

} // namespace

// The rows of one call are coded from their change lists; each row's list
// serves as the next row's reference, and the reference row of the first
// is listed from the reference line, which keeps the last row coded for
// the next call.
int Fax3Encode(TIFF* tif, uint8* bp, int32 cc, uint16)
{
    Fax3CodecState* sp = Fax3State(tif);
    if (sp == nullptr)
        return 0;
    const int32 rowbytes = int32(sp->rowbytes);
    if (rowbytes <= 0 || cc < rowbytes)
        return 1;
    const bool twoD = (sp->groupoptions & GROUP3OPT_2DENCODING) != 0;
    if (twoD && sp->refline == nullptr)
        return 0;
    uint32* cur = changeLists(tif, sp, twoD ? 2 : 1);
    if (cur == nullptr)
        return 0;
    const uint32 width = sp->rowpixels;
    uint32* ref = cur + width + kSentinels;
    if (twoD && sp->tag == FAX_TAG_2D)
        findChanges(sp->refline, width, ref);
    BitWriter out = openWriter(tif, sp);
    const uint8* last = bp;
    for (; cc >= rowbytes; cc -= rowbytes, bp += rowbytes) {
        if (!(sp->mode & FAXMODE_NO_EOL)) {
            if (sp->groupoptions & GROUP3OPT_FILLBITS) {
                // Zero bits so that the EOL ends on a byte boundary.
                const int free = 8 - out.n;
                if (free != 4)
                    out.put(0, free > 4 ? free - 4 : free + 4);
            }
            if (twoD)
                out.put((eolCode.code << 1) | (sp->tag == FAX_TAG_1D ? 1 : 0), eolCode.length + 1);
            else
                out.put(eolCode);
        }
        findChanges(bp, width, cur);
        last = bp;
        if (!twoD) {
            out = encode1DRow(out, cur, width, sp->mode);
            continue;
        }
        if (sp->tag == FAX_TAG_1D) {
            out = encode1DRow(out, cur, width, sp->mode);
            sp->tag = FAX_TAG_2D;
        } else {
            out = encode2DRow(out, cur, ref, width);
            sp->k--;
        }
        if (sp->k == 0) {
            sp->tag = FAX_TAG_1D;
            sp->k = sp->maxk - 1;
        }
        std::swap(cur, ref);
    }
    if (twoD)
        _TIFFmemcpy(sp->refline, last, rowbytes);
    closeWriter(out);
    return 1;
}

int Fax4Encode(TIFF* tif, uint8* bp, int32 cc, uint16)
{
    Fax3CodecState* sp = Fax3State(tif);
    if (sp == nullptr || sp->refline == nullptr)
        return 0;
    const int32 rowbytes = int32(sp->rowbytes);
    if (rowbytes <= 0 || cc < rowbytes)
        return 1;
    uint32* cur = changeLists(tif, sp, 2);
    if (cur == nullptr)
        return 0;
    const uint32 width = sp->rowpixels;
    uint32* ref = cur + width + kSentinels;
    findChanges(sp->refline, width, ref);
    BitWriter out = openWriter(tif, sp);
    for (; cc >= rowbytes; cc -= rowbytes, bp += rowbytes) {
        findChanges(bp, width, cur);
        out = encode2DRow(out, cur, ref, width);
        std::swap(cur, ref);
    }
    _TIFFmemcpy(sp->refline, bp - rowbytes, rowbytes);
    closeWriter(out);
    return 1;
}

int Fax3PostEncode(TIFF* tif)
{
    Fax3CodecState* sp = Fax3State(tif);
    BitWriter out = openWriter(tif, sp);
    out.padByte();
    closeWriter(out);
    return 1;
}

// The end of the facsimile block: two EOLs.
int Fax4PostEncode(TIFF* tif)
{
    Fax3CodecState* sp = Fax3State(tif);
    BitWriter out = openWriter(tif, sp);
    out.put(eolCode);
    out.put(eolCode);
    out.padByte();
    closeWriter(out);
    return 1;
}

// Return to control: six EOLs (each with its row tag when rows are coded
// two-dimensionally), unless the fax mode leaves them out.
void Fax3Close(TIFF* tif)
{
    Fax3CodecState* sp = Fax3State(tif);
    if (sp == nullptr || (sp->mode & FAXMODE_NO_RTC) || tif->tif_rawdata == nullptr)
        return;
    BitWriter out = openWriter(tif, sp);
    const bool twoD = (sp->groupoptions & GROUP3OPT_2DENCODING) != 0;
    for (int i = 0; i < 6; i++) {
        if (twoD)
            out.put((eolCode.code << 1) | (sp->tag == FAX_TAG_1D ? 1 : 0), eolCode.length + 1);
        else
            out.put(eolCode);
    }
    out.padByte();
    closeWriter(out);
}
