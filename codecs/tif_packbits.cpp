// The PackBits codec: a byte-oriented run-length scheme.  Each item starts
// with a signed header byte h: 0..127 copies the next h+1 bytes, -127..-1
// repeats the next byte 1-h times, -128 is a no-op the encoder never emits.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quarvel_private.h"

namespace {

// The row size of the strip or tile being written; every row is encoded as
// an independent piece so a reader can decode row by row.
struct PackBitsState {
    int32 rowsize;
};

int PackBitsPreEncode(TIFF* tif, uint16)
{
    if (tif->tif_data == nullptr) {
        tif->tif_data = _TIFFmalloc(sizeof(PackBitsState));
        if (tif->tif_data == nullptr) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, "PackBitsPreEncode",
                             "No space for PackBits state");
            return 0;
        }
    }
    static_cast<PackBitsState*>(tif->tif_data)->rowsize =
        isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    return 1;
}

int PackBitsPostEncode(TIFF* tif)
{
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    return 1;
}

// The state lives only between pre- and post-encode, but a handle released
// in between must not leak it.
void PackBitsCleanup(TIFF* tif)
{
    PackBitsPostEncode(tif);
    _TIFFSetDefaultCompressionState(tif);
}

enum class Enc { Base, Literal, Run, LiteralRun };

// Writes a replicate run of n (> 1) copies of b, up to 128 of them; the
// remainder is left in n for the caller to encode next.
inline uint8* putRun(uint8* op, int32& n, uint8 b)
{
    if (n > 128) {
        *op++ = uint8(-127);
        *op++ = b;
        n -= 128;
    } else {
        *op++ = uint8(1 - n);
        *op++ = b;
        n = 0;
    }
    return op;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the run scan reads words little-endian");

// How many of the cc bytes at p repeat b, compared eight at a time.
inline int32 repeats(const uint8* p, int32 cc, uint8 b)
{
    const uint64_t pattern = 0x0101010101010101ull * b;
    int32 i = 0;
    for (; i + 8 <= cc; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        if (uint64_t d = w ^ pattern)
            return i + (__builtin_ctzll(d) >> 3); // little-endian host: first differing byte
    }
    while (i < cc && p[i] == b)
        i++;
    return i;
}

// How many of the cc bytes at p, at most limit, are single bytes: each
// differs from the byte after it (the last input byte is single too).  A
// byte that starts a run ends the stretch.
inline int32 singles(const uint8* p, int32 cc, int32 limit)
{
    int32 i = 0;
    if (limit > cc)
        limit = cc;
    // Eight neighbour comparisons at a time: a zero byte in the xor of the
    // words at i and i + 1 marks a byte equal to its successor; the lowest
    // flagged byte is exact.
    for (; i + 9 <= cc && i + 8 <= limit; i += 8) {
        uint64_t a, b;
        memcpy(&a, p + i, 8);
        memcpy(&b, p + i + 1, 8);
        uint64_t x = a ^ b;
        if (uint64_t z = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull)
            return i + (__builtin_ctzll(z) >> 3);
    }
    while (i < limit && (i + 1 == cc || p[i] != p[i + 1]))
        i++;
    return i;
}

// Output room the fast literal path needs: a whole literal, plus what its
// block copies may write past the bytes they take.
constexpr int32 FAST_ROOM = 128 + 16 + 3;

// Copies n bytes from p, whose input holds cc >= n bytes, 16 at a time
// while the block stays inside the input; op has room for n + 15.
inline void copyLiteral(uint8* op, const uint8* p, int32 n, int32 cc)
{
    int32 i = 0;
    for (; i < n && i + 16 <= cc; i += 16)
        memcpy(op + i, p + i, 16);
    for (; i < n; i++)
        op[i] = p[i];
}

// The zero bytes of x, flagged in their top bit (exact for every byte).
inline uint64_t zeroBytes(uint64_t x)
{
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & low7) + low7) | x) & ~low7;
}

// How many of the cc bytes at p one literal takes by the encoder's rules,
// given room for limit more: single bytes, and pairs of equal bytes followed
// by a single byte, which the rules fold into the literal.  The stretch ends
// at the end of the input or before a byte that starts a run of three or
// more, a pair followed by another run, or a pair at the end of the input;
// a result above limit only says the stretch is longer than that.
inline int32 literalStretch(const uint8* p, int32 cc, int32 limit)
{
    int32 i = 0;
    // Byte i ends the stretch when it equals the next one and so does the
    // next or the one after it.
#if defined(__SSE2__)
    for (; i <= limit && i + 19 <= cc; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 3));
        const __m128i end = _mm_and_si128(_mm_cmpeq_epi8(a, b),
                                          _mm_or_si128(_mm_cmpeq_epi8(b, c), _mm_cmpeq_epi8(c, d)));
        if (const int mask = _mm_movemask_epi8(end))
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; i <= limit && i + 11 <= cc; i += 8) {
        uint64_t a, b, c, d;
        memcpy(&a, p + i, 8);
        memcpy(&b, p + i + 1, 8);
        memcpy(&c, p + i + 2, 8);
        memcpy(&d, p + i + 3, 8);
        if (uint64_t end = zeroBytes(a ^ b) & (zeroBytes(b ^ c) | zeroBytes(c ^ d)))
            return i + (__builtin_ctzll(end) >> 3); // little-endian host: first byte flagged
    }
    // The last byte is single, and a pair that ends the input stays a run.
    auto same = [&](int32 j) { return j + 1 < cc ? p[j] == p[j + 1] : j >= cc; };
    for (; i <= limit && i < cc; i++)
        if (same(i) && (same(i + 1) || same(i + 2)))
            return i;
    return i;
}

// Adds b, then the bytes after it, to the open literal whose header is at
// lit and which holds count bytes before b; writes the header.  This is what
// the state machine below does one item at a time, taken in one pass; the
// caller guarantees FAST_ROOM bytes of output.  Returns the new output
// position and whether the literal stays open.
inline uint8* extendLiteral(uint8* op, uint8*& bp, int32& cc, uint8* lit, int32 count, uint8 b,
                            bool& open)
{
    *op++ = b;
    count++;
    const int32 room = 128 - count;
    const int32 stretch = literalStretch(bp, cc, room);
    int32 take;
    if (stretch <= room) {
        take = stretch;
        open = count + take < 128;
    } else if (room > 0 && bp[room - 1] == bp[room]) {
        // A pair at the 128th byte does not fold into a literal of 127.
        take = room - 1;
        open = true;
    } else {
        take = room;
        open = false;
    }
    copyLiteral(op, bp, take, cc);
    *lit = uint8(count + take - 1);
    bp += take;
    cc -= take;
    return op + take;
}

// Most bytes one piece can produce: every item writes at most two bytes per
// input byte (a one-byte literal is the worst case).
inline int64_t worstCase(int32 cc) { return 2 * int64_t(cc); }

int PackBitsEncode(TIFF* tif, uint8* bp, int32 cc, uint16)
{
    // Start the piece in a fresh buffer when its worst case would not fit in
    // the room left; a buffer that cannot hold it even when empty is still
    // handled below, flushing as it fills.
    if (tif->tif_rawcc > 0 && worstCase(cc) > int64_t(tif->tif_rawdatasize) - tif->tif_rawcc) {
        if (!TIFFFlushData1(tif))
            return -1;
    }
    uint8* op = tif->tif_rawcp;
    uint8* const ep = tif->tif_rawdata + tif->tif_rawdatasize;
    Enc state = Enc::Base;
    uint8* lastliteral = nullptr;

    while (cc > 0) {
        uint8 b = *bp++;
        cc--;
        int32 same = repeats(bp, cc, b);
        int32 n = 1 + same;
        bp += same;
        cc -= same;
        for (;;) {
            // Keep room for a header and a data byte.  An open literal is
            // moved to the front of the flushed buffer so that its header can
            // still grow; only a buffer too small to hold it is flushed
            // whole, closing the literal early.
            if (ep - op < 3) {
                if (state == Enc::Literal || state == Enc::LiteralRun) {
                    int32 slop = int32(op - lastliteral);
                    tif->tif_rawcc += int32(lastliteral - tif->tif_rawcp);
                    if (!TIFFFlushData1(tif))
                        return -1;
                    op = tif->tif_rawcp;
                    memmove(op, lastliteral, size_t(slop));
                    lastliteral = op;
                    op += slop;
                }
                if (ep - op < 3) {
                    tif->tif_rawcc += int32(op - tif->tif_rawcp);
                    if (!TIFFFlushData1(tif))
                        return -1;
                    op = tif->tif_rawcp;
                    state = Enc::Base;
                    if (ep - op < 3) {
                        _TIFFReportError(
                            tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                            "PackBitsEncode: Raw data buffer of %ld bytes is too small",
                            long(tif->tif_rawdatasize));
                        return -1;
                    }
                }
            }
            bool again = false;
            switch (state) {
            case Enc::Base:
            case Enc::Run:
                if (n > 1) {
                    state = Enc::Run;
                    op = putRun(op, n, b);
                    again = n > 0;
                } else if (ep - op >= FAST_ROOM) {
                    lastliteral = op++;
                    bool open;
                    op = extendLiteral(op, bp, cc, lastliteral, 0, b, open);
                    state = open ? Enc::Literal : Enc::Base;
                } else {
                    lastliteral = op;
                    *op++ = 0;
                    *op++ = b;
                    state = Enc::Literal;
                }
                break;
            case Enc::Literal:
                if (n > 1) {
                    state = Enc::LiteralRun;
                    op = putRun(op, n, b);
                    again = n > 0;
                } else if (ep - op >= FAST_ROOM) {
                    bool open;
                    op = extendLiteral(op, bp, cc, lastliteral, *lastliteral + 1, b, open);
                    if (!open)
                        state = Enc::Base;
                } else {
                    // b and the single bytes after it join the literal in one
                    // copy, as far as the literal and the room allow (the
                    // room check above holds for each byte copied).
                    int32 take =
                        1 +
                        singles(bp, cc, std::min<int32>(126 - *lastliteral, int32(ep - op) - 3));
                    *op = b;
                    memcpy(op + 1, bp, size_t(take - 1));
                    op += take;
                    bp += take - 1;
                    cc -= take - 1;
                    *lastliteral = uint8(*lastliteral + take);
                    if (*lastliteral == 127)
                        state = Enc::Base; // 128 literal bytes: closed
                }
                break;
            case Enc::LiteralRun:
                // literal, run of two, single byte: fold the run into the
                // literal while the literal can take three more bytes.
                if (n == 1 && op[-2] == uint8(-1) && *lastliteral <= 125) {
                    *lastliteral = uint8(*lastliteral + 2);
                    state = *lastliteral == 127 ? Enc::Base : Enc::Literal;
                    op[-2] = op[-1];
                } else {
                    state = Enc::Run;
                }
                again = true;
                break;
            }
            if (!again)
                break;
        }
    }
    tif->tif_rawcc += int32(op - tif->tif_rawcp);
    tif->tif_rawcp = op;
    return 1;
}

int PackBitsEncodeChunk(TIFF* tif, uint8* bp, int32 cc, uint16 s)
{
    // Without a usable row size the request is one piece: never a loop that
    // makes no progress.
    int32 rowsize =
        tif->tif_data != nullptr ? static_cast<PackBitsState*>(tif->tif_data)->rowsize : 0;
    if (rowsize <= 0)
        rowsize = cc;
    while (cc > 0) {
        int32 chunk = cc < rowsize ? cc : rowsize;
        if (PackBitsEncode(tif, bp, chunk, s) < 0)
            return -1;
        bp += chunk;
        cc -= chunk;
    }
    return 1;
}

void discarding(TIFF* tif, int32 n)
{
    _TIFFReportWarning(tif, TIFFMSG_MALFORMED, tif->tif_name,
                       "PackBitsDecode: discarding %d bytes to avoid buffer overrun", int(n));
}

int PackBitsDecode(TIFF* tif, uint8* op, int32 occ, uint16)
{
    const uint8* bp = tif->tif_rawcp;
    int32 cc = tif->tif_rawcc;
    int32 room = occ > 0 ? occ : 0;
    // Invariant: bp..bp+cc is unread input, op..op+room unwritten output.
    //
    // While a whole item's worth (128 bytes) of room is left, every item is
    // written as a fixed 128-byte store, which compiles to a few vector moves
    // instead of a library call; the bytes past the item are overwritten by
    // the items that follow, so only a failing request can leave them
    // behind, in the part of the destination it did not fill.
    while (cc > 0 && room > 0) {
        int32 h = int8(*bp++);
        cc--;
        if (h < 0) {
            if (h == -128)
                continue;
            if (cc < 1)
                break; // the data byte lies beyond the input
            int32 n = 1 - h;
            uint8 b = *bp++;
            cc--;
            if (room >= 128) {
                memset(op, b, 128);
            } else {
                if (room < n) {
                    discarding(tif, n - room);
                    n = room;
                }
                memset(op, b, size_t(n));
            }
            op += n;
            room -= n;
        } else {
            int32 n = h + 1;
            if (room >= 128 && cc >= 128) {
                memcpy(op, bp, 128);
            } else {
                int32 take = n < room ? n : room;
                if (cc < take)
                    break; // the literal's bytes lie beyond the input
                if (take < n)
                    discarding(tif, n - take);
                n = take;
                // Only the bytes copied are consumed: the rest of a cut
                // literal is what the next request reads first.
                memcpy(op, bp, size_t(n));
            }
            op += n;
            room -= n;
            bp += n;
            cc -= n;
        }
    }
    tif->tif_rawcp = const_cast<uint8*>(bp);
    tif->tif_rawcc = cc;
    if (room > 0) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "PackBitsDecode: Not enough data for scanline %ld", long(tif->tif_row));
        return 0;
    }
    return 1;
}

} // namespace

extern "C" int TIFFInitPackBits(TIFF* tif, int)
{
    tif->tif_decoderow = PackBitsDecode;
    tif->tif_decodestrip = PackBitsDecode;
    tif->tif_decodetile = PackBitsDecode;
    tif->tif_preencode = PackBitsPreEncode;
    tif->tif_postencode = PackBitsPostEncode;
    tif->tif_encoderow = PackBitsEncode;
    tif->tif_encodestrip = PackBitsEncodeChunk;
    tif->tif_encodetile = PackBitsEncodeChunk;
    tif->tif_cleanup = PackBitsCleanup;
    return 1;
}
