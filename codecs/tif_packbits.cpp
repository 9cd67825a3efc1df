// The PackBits codec: a byte-oriented run-length scheme.  Each item starts
// with a signed header byte h: 0..127 copies the next h+1 bytes, -127..-1
// repeats the next byte 1-h times, -128 is a no-op the encoder never emits.
#include <algorithm>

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
