// Encoding rows of 1-bit pixels (1 = black) as CCITT fax streams: modified
// Huffman run lengths for one-dimensional rows, T.4/T.6 mode codes for
// two-dimensional ones, written most significant bit first into the raw
// buffer.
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

// The encoder's output.  Pending bits are right-aligned in an accumulator;
// every whole byte goes to the raw buffer at once.  A full buffer is handed
// to the write path before the next byte goes in, so nothing is ever stored
// past tif_rawdatasize.  The row coders work on a local copy whose address
// never escapes, so the byte stores cannot be taken to change it.
struct BitWriter {
    TIFF* tif;
    Fax3CodecState* sp;
    uint8* op;
    uint8* end;
    uint64_t acc;
    int n;          // pending bits, fewer than 8 between calls
    uint32 written; // bytes of the strip before this writer's buffer start
    uint8* start;   // where this writer began in the buffer

    inline void byte(uint8 b)
    {
        if (op >= end) [[unlikely]] {
            written += uint32(op - start);
            op = start = flushRaw(tif, op);
            end = tif->tif_rawdata + tif->tif_rawdatasize;
        }
        *op++ = b;
    }
    inline void put(uint32 code, int length)
    {
        acc = (acc << length) | code;
        n += length;
        while (n >= 8) {
            n -= 8;
            byte(uint8(acc >> n));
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

inline bool pixel(const uint8* row, uint32 x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The first position at or after x whose pixel is not `black`, or width
// when the row ends first.  The row is read 64 bits at a time, from the
// byte holding x, wherever eight bytes lie inside the row; bits of the last
// byte beyond the width never count.
[[gnu::always_inline]] inline uint32 findChange(const uint8* row, uint32 x, uint32 width,
                                                bool black)
{
    if (x >= width)
        return width;
    const uint64_t flip = black ? ~uint64_t(0) : 0;
    const uint32 nbytes = (width + 7) >> 3;
    uint32 i = x >> 3;
    uint32 shift = x & 7;
    for (; i + 8 <= nbytes; i += 8, shift = 0) {
        uint64_t w;
        memcpy(&w, row + i, 8);
        w = (__builtin_bswap64(w) ^ flip) << shift;
        if (w != 0) {
            const uint32 p = i * 8 + shift + uint32(__builtin_clzll(w));
            return p < width ? p : width;
        }
    }
    for (; i < nbytes; i++, shift = 0) {
        const uint32 v = (uint32(row[i] ^ uint8(flip)) << (24 + shift)) & 0xFF000000u;
        if (v != 0) {
            const uint32 p = i * 8 + shift + uint32(__builtin_clz(v));
            return p < width ? p : width;
        }
    }
    return width;
}

// The end of the span of equal pixels that starts at x.
inline uint32 spanEnd(const uint8* row, uint32 x, uint32 width)
{
    return x < width ? findChange(row, x, width, pixel(row, x)) : width;
}

// The row coders take the writer by value and give it back, so that it
// lives in registers while they run.
[[nodiscard]] BitWriter encode1DRow(BitWriter out, const uint8* row, uint32 width, int mode)
{
    uint32 x = 0;
    while (x < width) {
        uint32 end = findChange(row, x, width, false);
        putSpan(out, end - x, faxWhiteCodes);
        x = end;
        if (x >= width)
            break;
        end = findChange(row, x, width, true);
        putSpan(out, end - x, faxBlackCodes);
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

// T.4 two-dimensional coding of a row against the reference row.
[[nodiscard]] BitWriter encode2DRow(BitWriter out, const uint8* row, const uint8* ref, uint32 width)
{
    uint32 a0 = 0;
    uint32 a1 = pixel(row, 0) ? 0 : findChange(row, 0, width, false);
    uint32 b1 = pixel(ref, 0) ? 0 : findChange(ref, 0, width, false);
    for (;;) {
        const uint32 b2 = spanEnd(ref, b1, width);
        if (b2 < a1) {
            out.put(passCode);
            a0 = b2;
        } else {
            const int32 d = int32(b1) - int32(a1);
            if (d < -3 || d > 3) {
                const uint32 a2 = spanEnd(row, a1, width);
                out.put(horizCode);
                if (a0 + a1 == 0 || !pixel(row, a0)) {
                    putSpan(out, a1 - a0, faxWhiteCodes);
                    putSpan(out, a2 - a1, faxBlackCodes);
                } else {
                    putSpan(out, a1 - a0, faxBlackCodes);
                    putSpan(out, a2 - a1, faxWhiteCodes);
                }
                a0 = a2;
            } else {
                out.put(verticalCodes[d + 3]);
                a0 = a1;
            }
        }
        if (a0 >= width)
            return out;
        const bool colour = pixel(row, a0);
        a1 = findChange(row, a0, width, colour);
        b1 = findChange(ref, findChange(ref, a0, width, !colour), width, colour);
    }
}

} // namespace

int Fax3Encode(TIFF* tif, uint8* bp, int32 cc, uint16)
{
    Fax3CodecState* sp = Fax3State(tif);
    if (sp == nullptr)
        return 0;
    BitWriter out = openWriter(tif, sp);
    const bool twoD = (sp->groupoptions & GROUP3OPT_2DENCODING) != 0;
    const int32 rowbytes = int32(sp->rowbytes);
    for (; rowbytes > 0 && cc >= rowbytes; cc -= rowbytes, bp += rowbytes) {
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
        if (!twoD) {
            out = encode1DRow(out, bp, sp->rowpixels, sp->mode);
            continue;
        }
        if (sp->tag == FAX_TAG_1D) {
            out = encode1DRow(out, bp, sp->rowpixels, sp->mode);
            sp->tag = FAX_TAG_2D;
        } else {
            out = encode2DRow(out, bp, sp->refline, sp->rowpixels);
            sp->k--;
        }
        if (sp->k == 0) {
            sp->tag = FAX_TAG_1D;
            sp->k = sp->maxk - 1;
        } else {
            _TIFFmemcpy(sp->refline, bp, int32(sp->rowbytes));
        }
    }
    closeWriter(out);
    return 1;
}

int Fax4Encode(TIFF* tif, uint8* bp, int32 cc, uint16)
{
    Fax3CodecState* sp = Fax3State(tif);
    if (sp == nullptr || sp->refline == nullptr)
        return 0;
    BitWriter out = openWriter(tif, sp);
    const int32 rowbytes = int32(sp->rowbytes);
    for (; rowbytes > 0 && cc >= rowbytes; cc -= rowbytes, bp += rowbytes) {
        out = encode2DRow(out, bp, sp->refline, sp->rowpixels);
        _TIFFmemcpy(sp->refline, bp, int32(sp->rowbytes));
    }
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
