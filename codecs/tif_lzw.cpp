/*
 * LZW compression: variable-width codes of 9 to 12 bits, packed most
 * significant bit first, with the code width changing one code early.  The
 * decoder also reads the old-style streams of early writers (least
 * significant bit first, width changing one code late), chosen per
 * directory from the first strip decoded.
 *
 * Every strip or tile is an independent stream starting with Clear and
 * ending with EndOfInformation.  The predictor's state leads the codec's
 * state block and its operations wrap the ones installed here.
 */
#include <stddef.h>

#include <algorithm>

#include "predict.h"

namespace {

constexpr int BITS_MIN = 9;
constexpr int BITS_MAX = 12;
constexpr int CODE_CLEAR = 256;
constexpr int CODE_EOI = 257;
constexpr int CODE_FIRST = 258;
constexpr int CODE_MAX = (1 << BITS_MAX) - 1;
constexpr int MAXCODE(int n) { return (1 << n) - 1; }

// A stream that does not send Clear in time can go on forming entries past
// the last code, though no code can name them; the decoder accepts that up
// to this many entries.
constexpr int CSIZE = CODE_MAX + 1024;
static_assert(CSIZE == 5119);

// Input bytes between two looks at the compression ratio.
constexpr int32 CHECK_GAP = 10000;

// One decoder table entry: where the entry's string stands in the strip's
// decoded stream, and its length.  A new entry is the previous code's
// string plus the first byte of the current one, and in the stream the
// current string follows the previous one directly: so the new entry
// starts where the previous string did and is one byte longer, which holds
// for a code naming the very entry being formed (KwKwK) too.
struct Code {
    uint32 offset; // position in the strip's decoded stream
    uint32 length; // bytes of the string
};
static_assert(sizeof(Code) == 8);

// Longest string an entry can hold: one byte more per entry formed.
constexpr uint32 LONGEST = CSIZE;
// Lengths no string has, so that the fast path passes these entries on:
// Clear and EOI, and an entry formed from a code that named no string
// (after a damaged Clear), which is refused.
constexpr uint32 SPECIAL = 0xFFFFFFFFu;
constexpr uint32 POISONED = 0x80000000u;
// What a 16-byte block copy may write past the end of a string.
constexpr uint32 OVERRUN = 16;

enum class DecoderChoice : uint8 { None, Standard, OldStyle };

struct EncoderTables;

struct LZWCodecState {
    TIFFPredictorState predict; // first: the predictor finds its state here

    uint16 nbits;    // current code width
    uint16 maxcode;  // encoder: largest code at this width
    uint16 free_ent; // encoder: next free code
    uint32 nextdata; // encoder's bit accumulator; only its low bits matter
    int32 nextbits;  // bits pending in the accumulator

    // Decoder.  Positions count the bytes of the strip's decoded stream.
    DecoderChoice choice;
    uint64_t bitbuf; // input bits not yet consumed, the next one first
    int32 bitcount;  // valid bits in bitbuf
    int32 freecode;  // next entry to form
    int32 widenat;   // the width grows once freecode passes this
    uint8 started;   // no code is taken before the strip's first Clear
    uint32 pos;      // stream bytes decoded so far
    uint32 clearpos; // where the stream was at the last Clear
    // Once a request ends inside the strip, the stream goes on in a window
    // of the codec's own, holding stream bytes [winbase, pos); the caller
    // has been given the bytes before 'delivered'.
    bool windowed;
    uint8* window;
    uint32 winsize;
    uint32 winbase;
    uint32 delivered;
    Code* codetab;

    // Encoder.
    int32 oldcode; // pending prefix code; -1 = none, so a strip starts with Clear
    int32 checkpoint;
    int32 ratio; // last compression ratio, 24.8 fixed point
    int32 incount;
    int32 outcount; // in bits
    bool encfailed; // a flush failed during this call
    EncoderTables* enctab;
};
static_assert(offsetof(LZWCodecState, predict) == 0);

LZWCodecState* LZWState(TIFF* tif) { return static_cast<LZWCodecState*>(tif->tif_data); }

// ---- Decoding -------------------------------------------------------------

// Strip (or tile) number for diagnostics.
int currentStrip(TIFF* tif)
{
    return static_cast<int>(isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip);
}

struct Messages {
    const char* corrupted;
    const char* wrongLength;
    const char* notEnough;
};
constexpr Messages standardMessages = {
    "LZWDecode: Corrupted LZW table at scanline %d",
    "LZWDecode: Wrong length of decoded string: data probably corrupted at scanline %d",
    "LZWDecode: Not enough data at scanline %d (short %d bytes)",
};
constexpr Messages compatMessages = {
    "LZWDecodeCompat: Corrupted LZW table at scanline %d",
    "LZWDecodeCompat: Wrong length of decoded string: data probably corrupted at scanline %d",
    "LZWDecodeCompat: Not enough data at scanline %d (short %d bytes)",
};
constexpr char loopMessage[] = "LZWDecode: Bogus encoding, loop in the code table; scanline %d";

void reportNoEOI(TIFF* tif)
{
    _TIFFReportWarning(tif, TIFFMSG_MALFORMED, tif->tif_name,
                       "LZWDecode: Strip %d not terminated with EOI code", currentStrip(tif));
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the bit reader loads words little-endian");

// The input bits of a strip, most significant first for standard streams
// (the next bit at the top of the buffer) and least significant first for
// old-style ones (the next bit at the bottom).  The buffer is refilled with
// one 8-byte load when it holds fewer bits than a code; the bits loaded
// past the whole bytes counted are the stream's own and are loaded again,
// unchanged, by the next refill.  The last 7 bytes of the strip are taken
// one at a time: nothing beyond the raw data is ever read.
template <bool Compat> struct BitReader {
    const uint8* bp;
    const uint8* end;
    uint64_t buf;
    int count; // valid bits in buf

    // False when the strip holds fewer than nbits more bits.
    inline bool fill(int nbits)
    {
        if (count >= nbits)
            return true;
        if (end - bp >= 8) {
            uint64_t w;
            memcpy(&w, bp, 8);
            if constexpr (Compat)
                buf |= w << count;
            else
                buf |= __builtin_bswap64(w) >> count;
            bp += (63 - count) >> 3;
            count |= 56; // count + 8 * the whole bytes taken
            return true;
        }
        for (; count <= 56 && bp < end; bp++, count += 8) {
            if constexpr (Compat)
                buf |= uint64_t(*bp) << count;
            else
                buf |= uint64_t(*bp) << (56 - count);
        }
        return count >= nbits;
    }

    // The next code; fill(nbits) must have succeeded.
    inline int peek(int nbits) const
    {
        if constexpr (Compat)
            return int(buf & ((uint64_t(1) << nbits) - 1));
        else
            return int(buf >> (64 - nbits));
    }

    // down is 64 - nbits, which the code loop keeps beside the width so
    // that a standard stream's code comes down with one shift.
    inline int peek(int nbits, int down) const
    {
        if constexpr (Compat)
            return peek(nbits);
        else
            return int(buf >> down);
    }

    // Drops the code peeked.
    inline void skip(int nbits)
    {
        if constexpr (Compat)
            buf >>= nbits;
        else
            buf <<= nbits;
        count -= nbits;
    }

    inline int take(int nbits, int down)
    {
        const int code = peek(nbits, down);
        skip(nbits);
        return code;
    }

    inline int take(int nbits) { return take(nbits, 64 - nbits); }
};

template <bool Compat> BitReader<Compat> openReader(TIFF* tif, const LZWCodecState* sp)
{
    return {tif->tif_rawcp, tif->tif_rawcp + tif->tif_rawcc, sp->bitbuf, sp->bitcount};
}

template <bool Compat> void closeReader(TIFF* tif, LZWCodecState* sp, const BitReader<Compat>& in)
{
    tif->tif_rawcc -= int32(in.bp - tif->tif_rawcp);
    tif->tif_rawcp = const_cast<uint8*>(in.bp);
    sp->bitbuf = in.buf;
    sp->bitcount = in.count;
}

// Copies a string of len bytes from src, earlier in the stream, to op.
// src + len > op for a code naming the entry just formed, whose copy
// reads bytes it has itself written, as the forward copies here do.
// Block copies may write up to OVERRUN bytes past the string when they
// stay below limit; those bytes are overwritten by what follows.
inline void copyString(uint8* op, const uint8* src, uint32 len, const uint8* limit)
{
    const uintptr_t dist = uintptr_t(op) - uintptr_t(src);
    if (dist >= 16 && uint32(limit - op) >= len + OVERRUN) {
        for (uint32 i = 0; i < len; i += 16)
            memcpy(op + i, src + i, 16);
    } else if (dist >= 8 && uint32(limit - op) >= len + OVERRUN) {
        for (uint32 i = 0; i < len; i += 8)
            memcpy(op + i, src + i, 8);
    } else {
        for (uint32 i = 0; i < len; i++)
            op[i] = src[i];
    }
}

// Every byte value at its own index, readable 16 bytes on from any of them.
struct ByteValues {
    uint8 v[256 + 15];
};
constexpr ByteValues makeByteValues()
{
    ByteValues t{};
    for (int i = 0; i < 256; i++)
        t.v[i] = uint8(i);
    return t;
}
constexpr ByteValues byteValues = makeByteValues();

// Where a code's bytes are copied from: literalAt for a literal (a code
// below 256), else stringAt.  Both are formed as integers, and only the one
// picked is a place in memory.  The choice is made without a branch: which
// one a code takes is what the data decides, and a mispredicted branch
// costs more than the code's whole work (compilers turn the plain
// conditional into a branch).
inline uintptr_t sourceOf(int code, uintptr_t literalAt, uintptr_t stringAt)
{
#if defined(__x86_64__)
    asm("cmpl $255, %k[code]\n\tcmovle %[lit], %[src]"
        : [src] "+r"(stringAt)
        : [lit] "r"(literalAt), [code] "r"(code)
        : "cc");
    return stringAt;
#else
    const uintptr_t pick = uintptr_t(0) - uintptr_t(code < 256);
    return (literalAt & pick) | (stringAt & ~pick);
#endif
}

enum class Stop {
    Filled,   // the output reached its end
    Straddle, // the next string does not fit in the output: it is in *pending
    End,      // EOI, or the end of the strip's data
    Failed,   // a damaged stream, reported
};

// Decodes codes into op, whose byte stands at stream position sp->pos,
// until op reaches stop; strings are written only where they end before
// limit (limit >= stop).  The working state lives in locals and goes back
// to sp at the end.
//
// The entry a code forms is the previous string plus this string's first
// byte: it is written as soon as the previous string is output (its
// position, its length + 1), in the slot the next code will claim.  A code
// naming that very entry (KwKwK) finds it ready.
//
// One test decides the common case: a literal, or a string code of an
// entry formed before this code.  Clear, EOI, KwKwK, codes beyond the
// table, any code before the strip's first Clear or after the table is
// full take the second branch.
template <bool Compat> [[gnu::always_inline]] inline Stop runCodes(TIFF* tif, LZWCodecState* sp,
                                                                   uint8* op, uint8* const stop,
                                                                   const uint8* const limit,
                                                                   Code* pending)
{
    constexpr const Messages& msg = Compat ? compatMessages : standardMessages;
    constexpr int widenLag = Compat ? 0 : 1; // the width grows past entry mask - widenLag
    Code* const tab = sp->codetab;
    BitReader<Compat> in = openReader<Compat>(tif, sp);
    int nbits = sp->nbits;
    int down = 64 - nbits;
    int32 freecode = sp->freecode;
    int32 widenat = sp->widenat;
    uint32 pos = sp->pos;
    bool started = sp->started != 0;
    // The fast test: codes below strEnd, literals and strings alike; Clear
    // and EOI are among them but their entries send them on.  The range is
    // empty while every code needs the second branch.
    const bool ready = started && freecode < CSIZE;
    int32 strEnd = ready ? freecode : 0;
    // op <= blockEnd exactly when a 16-byte block at op ends before limit
    // (op only grows, so a run that starts without that room never has it);
    // op <= fastEnd when, besides, op has not reached stop.
    const uintptr_t blockEnd = uintptr_t(limit) - uintptr_t(op) >= 16 ? uintptr_t(limit) - 16 : 0;
    const uintptr_t fastEnd = std::min(blockEnd, uintptr_t(stop) - 1);
    Stop result = Stop::Filled;

    // Claims the entry the previous string prepared; the width grows at the
    // switch points, and a full table sends every further code to the
    // second branch, where anything but Clear and EOI is refused.
    auto claim = [&]() {
        strEnd = ++freecode;
        if (freecode > widenat) [[unlikely]] {
            if (nbits < BITS_MAX) {
                nbits++;
                down--;
                widenat = MAXCODE(nbits) - widenLag;
            } else
                widenat = CSIZE - 1;
            if (freecode >= CSIZE)
                strEnd = 0;
        }
    };
    auto loopError = [&]() {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name, loopMessage, int(tif->tif_row));
        result = Stop::Failed;
    };

    while (op < stop) {
        // The common case, in a loop of its own that tests the output's
        // room once per code: a literal or a string of at most 16 bytes
        // whose entry was formed before this code, copied as one 16-byte
        // block that ends before limit.  Any other code leaves the loop
        // before it is taken and goes through the general steps below.
        while (uintptr_t(op) <= fastEnd && in.fill(nbits)) {
            const int code = in.peek(nbits, down);
            if (code >= strEnd)
                break;
            // A literal is a string of one byte, copied from the table of
            // byte values; a string stands earlier in the stream, wholly
            // before op.
            const Code e = tab[code]; // a literal's entry says length 1
            const uint32 len = e.length;
            if (len > 16)
                break;
            in.skip(nbits);
            const uint8* src = reinterpret_cast<const uint8*>(sourceOf(
                code, uintptr_t(byteValues.v + (code & 0xFF)), uintptr_t(op) - (pos - e.offset)));
            claim();
            tab[freecode] = {pos, len + 1};
            uint8 block[16];
            memcpy(block, src, 16);
            memcpy(op, block, 16);
            op += len;
            pos += len;
        }
        if (op >= stop)
            break;

        if (!in.fill(nbits)) [[unlikely]] {
            reportNoEOI(tif);
            result = Stop::End;
            break;
        }
        const int code = in.take(nbits, down);
        if (code < strEnd) {
            // As in the loop above, but a string longer than a block, or
            // one near the end of the output.
            const Code e = tab[code];
            const uint32 len = e.length;
            const uint8* src = reinterpret_cast<const uint8*>(sourceOf(
                code, uintptr_t(byteValues.v + (code & 0xFF)), uintptr_t(op) - (pos - e.offset)));
            if (len <= LONGEST) {
                claim();
                tab[freecode] = {pos, len + 1};
                if (uint32(limit - op) < len) {
                    *pending = e;
                    result = Stop::Straddle;
                    break;
                }
                copyString(op, src, len, limit);
                op += len;
                pos += len;
                continue;
            }
            if (len == POISONED) {
                loopError();
                break;
            }
            // Clear or EOI.
        }

        // ---- The second branch.
        if (code == CODE_EOI) {
            result = Stop::End;
            break;
        }
        if (code == CODE_CLEAR) {
            freecode = CODE_FIRST;
            nbits = BITS_MIN;
            down = 64 - BITS_MIN;
            widenat = MAXCODE(BITS_MIN) - widenLag;
            sp->clearpos = pos;
            // Until the code after Clear names a string, no entry can be
            // formed: a stream ending here leaves none prepared.
            started = false;
            if (!in.fill(nbits)) {
                reportNoEOI(tif);
                result = Stop::End;
                break;
            }
            const int first = in.take(nbits);
            if (first == CODE_EOI) {
                result = Stop::End;
                break;
            }
            // The first code names a single byte.  A larger one stands for
            // its low 8 bits, and the entry the next code forms from it has
            // no string of its own: the standard decoder refuses any use of
            // it, the old-style one takes it as the first byte of the next
            // string.
            *op++ = uint8(first);
            if (first < 256)
                tab[CODE_FIRST] = {pos, 2};
            else if constexpr (Compat)
                tab[CODE_FIRST] = {pos + 1, 1};
            else
                tab[CODE_FIRST] = {pos, POISONED};
            pos++;
            started = true;
            strEnd = CODE_FIRST;
            continue;
        }
        if (freecode >= CSIZE || !started) {
            _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name, msg.corrupted,
                             int(tif->tif_row));
            result = Stop::Failed;
            break;
        }
        // Only KwKwK and codes naming no entry yet get here.
        const int32 entry = freecode;
        const Code e = tab[entry];
        claim();
        if (code > entry) {
            _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name, msg.wrongLength,
                             int(tif->tif_row));
            result = Stop::Failed;
            break;
        }
        if (e.length > LONGEST) {
            loopError();
            break;
        }
        tab[freecode] = {pos, e.length + 1};
        if (uint32(limit - op) < e.length) {
            *pending = e;
            result = Stop::Straddle;
            break;
        }
        if (e.offset == pos) // old style: the entry formed after a damaged Clear names itself
            *op = 0;
        else
            copyString(op, op - (pos - e.offset), e.length, limit);
        op += e.length;
        pos += e.length;
    }

    closeReader<Compat>(tif, sp, in);
    sp->nbits = uint16(nbits);
    sp->freecode = freecode;
    sp->widenat = widenat;
    sp->pos = pos;
    // A damaged stream may have left the entry the next code would claim
    // unprepared: a further request of the strip takes nothing before the
    // next Clear.
    sp->started = started && result != Stop::Failed;
    return result;
}

#if defined(__x86_64__)
// The same loop for processors with BMI2, whose shifts by a count in any
// register save the bit reader a few instructions per code.
template <bool Compat> [[gnu::target("bmi2")]] Stop runBmi2(TIFF* tif, LZWCodecState* sp, uint8* op,
                                                            uint8* const stop,
                                                            const uint8* const limit, Code* pending)
{
    return runCodes<Compat>(tif, sp, op, stop, limit, pending);
}
#endif

template <bool Compat> Stop run(TIFF* tif, LZWCodecState* sp, uint8* op, uint8* const stop,
                                const uint8* const limit, Code* pending)
{
#if defined(__x86_64__)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2)
        return runBmi2<Compat>(tif, sp, op, stop, limit, pending);
#endif
    return runCodes<Compat>(tif, sp, op, stop, limit, pending);
}

// True when the strip's next code is EOI, or no code is left: a request
// that ended there needs no window for the next one.
template <bool Compat> bool atEnd(TIFF* tif, LZWCodecState* sp)
{
    BitReader<Compat> in = openReader<Compat>(tif, sp);
    const bool end = !in.fill(sp->nbits) || in.peek(sp->nbits) == CODE_EOI;
    closeReader<Compat>(tif, sp, in);
    return end;
}

// Makes the window hold at least 'size' bytes.
bool reserveWindow(TIFF* tif, LZWCodecState* sp, uint64_t size)
{
    if (size <= sp->winsize)
        return true;
    uint64_t grown = std::max<uint64_t>(size, uint64_t(sp->winsize) * 2);
    if (grown > 0x7FFFFFFF)
        grown = size;
    void* p = size <= 0x7FFFFFFF ? _TIFFrealloc(sp->window, int32(grown)) : nullptr;
    if (p == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name,
                         "LZWDecode: No space for LZW window");
        return false;
    }
    sp->window = static_cast<uint8*>(p);
    sp->winsize = uint32(grown);
    return true;
}

// The rest of the strip will be decoded in the window: take over the
// stream since the last Clear (all that later codes can name) from the
// caller's buffer, which holds the strip's stream from its start.
bool openWindow(TIFF* tif, LZWCodecState* sp, const uint8* stream)
{
    const uint32 keep = sp->pos - sp->clearpos;
    if (!reserveWindow(tif, sp, uint64_t(keep) + LONGEST + OVERRUN))
        return false;
    memcpy(sp->window, stream + sp->clearpos, keep);
    sp->winbase = sp->clearpos;
    sp->delivered = sp->pos;
    sp->windowed = true;
    return true;
}

// Drops the window's bytes that were delivered and that no code can name
// any more (those before the last Clear).
void compactWindow(LZWCodecState* sp)
{
    const uint32 drop = std::min(sp->clearpos - sp->winbase, sp->delivered - sp->winbase);
    if (drop == 0)
        return;
    memmove(sp->window, sp->window + drop, sp->pos - sp->winbase - drop);
    sp->winbase += drop;
}

// Decodes occ0 bytes into op0.  The strip's first request decodes straight
// into the caller's buffer, so reading a whole strip costs no copy.  When
// a request ends inside the strip, the strings later codes may name are no
// longer the caller's to keep: the rest of the strip is decoded in a window
// of the codec's own and copied out, a string cut by the end of one request
// delivering its rest to the next.
template <bool Compat> int decode(TIFF* tif, uint8* op0, int32 occ0)
{
    constexpr const Messages& msg = Compat ? compatMessages : standardMessages;
    LZWCodecState* sp = LZWState(tif);
    if (occ0 <= 0)
        return 1;
    const uint32 want = uint32(occ0);
    uint32 got = 0;
    Stop r = Stop::Filled;
    Code pending{};

    if (!sp->windowed) {
        if (sp->pos == 0) {
            r = run<Compat>(tif, sp, op0, op0 + want, op0 + want, &pending);
            got = sp->pos;
            if (r == Stop::Filled) {
                if (atEnd<Compat>(tif, sp)) {
                    return 1;
                }
                return openWindow(tif, sp, op0) ? 1 : 0;
            }
            if (r == Stop::Straddle) {
                if (!openWindow(tif, sp, op0) ||
                    !reserveWindow(tif, sp, uint64_t(sp->pos - sp->winbase) + LONGEST + OVERRUN))
                    return 0;
                uint8* op = sp->window + (sp->pos - sp->winbase);
                copyString(op, op - (sp->pos - pending.offset), pending.length,
                           sp->window + sp->winsize);
                sp->pos += pending.length;
                r = Stop::Filled;
            }
        } else {
            // The request before ended right before EOI (or the end of the
            // data) and kept nothing: what follows must start with Clear.
            if (!reserveWindow(tif, sp, LONGEST + OVERRUN))
                return 0;
            sp->winbase = sp->clearpos = sp->delivered = sp->pos;
            sp->started = false;
            sp->windowed = true;
        }
    }

    while (sp->windowed && got < want && r != Stop::Failed) {
        const uint32 ready = sp->pos - sp->delivered;
        if (ready > 0) {
            const uint32 n = std::min(ready, want - got);
            memcpy(op0 + got, sp->window + (sp->delivered - sp->winbase), n);
            sp->delivered += n;
            got += n;
            continue;
        }
        if (r == Stop::End)
            break;
        compactWindow(sp);
        if (!reserveWindow(tif, sp,
                           uint64_t(sp->pos - sp->winbase) + (want - got) + LONGEST + OVERRUN))
            return 0;
        uint8* op = sp->window + (sp->pos - sp->winbase);
        r = run<Compat>(tif, sp, op, op + (want - got), sp->window + sp->winsize, &pending);
    }

    if (r == Stop::Failed)
        return 0;
    if (got < want) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name, msg.notEnough, int(tif->tif_row),
                         int(want - got));
        return 0;
    }
    return 1;
}

int LZWDecode(TIFF* tif, uint8* op0, int32 occ0, uint16) { return decode<false>(tif, op0, occ0); }

int LZWDecodeCompat(TIFF* tif, uint8* op0, int32 occ0, uint16)
{
    return decode<true>(tif, op0, occ0);
}

bool allocateState(TIFF* tif, const char* module)
{
    auto* sp = static_cast<LZWCodecState*>(_TIFFmalloc(sizeof(LZWCodecState)));
    if (sp == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "No space for LZW state block");
        return false;
    }
    _TIFFmemset(sp, 0, sizeof(LZWCodecState));
    sp->choice = DecoderChoice::None;
    sp->oldcode = -1;
    tif->tif_data = sp;
    return true;
}

int LZWSetupDecode(TIFF* tif)
{
    if (tif->tif_data == nullptr) {
        if (!allocateState(tif, "LZWPreDecode"))
            return 0;
        TIFFPredictorInit(tif);
    }
    LZWCodecState* sp = LZWState(tif);
    if (sp->codetab == nullptr) {
        // One slot more than entries: each string prepares the next entry.
        sp->codetab = static_cast<Code*>(_TIFFmalloc((CSIZE + 1) * sizeof(Code)));
        if (sp->codetab == nullptr) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, " LZWSetupDecode",
                             "No space for LZW code table");
            return 0;
        }
        // Literals take their byte from elsewhere, but the decoder reads
        // their entries too.
        for (int code = 0; code < 256; code++)
            sp->codetab[code] = {0, 1};
        sp->codetab[CODE_CLEAR] = sp->codetab[CODE_EOI] = {0, SPECIAL};
    }
    return 1;
}

int LZWPreDecode(TIFF* tif, uint16)
{
    // The handle may have been set up for encoding only (one set-up flag
    // serves both directions): make sure the table exists.
    if (tif->tif_data == nullptr || LZWState(tif)->codetab == nullptr) {
        if (!LZWSetupDecode(tif))
            return 0;
    }
    LZWCodecState* sp = LZWState(tif);

    // An old-style strip starts with Clear written least significant bit
    // first: 0x00, then a byte with its low bit set.
    const bool oldStyle =
        tif->tif_rawcc >= 2 && tif->tif_rawcp[0] == 0 && (tif->tif_rawcp[1] & 0x1) != 0;
    if (oldStyle) {
        if (sp->choice == DecoderChoice::None) {
            _TIFFReportWarning(tif, TIFFMSG_MALFORMED, tif->tif_name,
                               "Old-style LZW codes, convert file");
            tif->tif_decoderow = LZWDecodeCompat;
            tif->tif_decodestrip = LZWDecodeCompat;
            tif->tif_decodetile = LZWDecodeCompat;
            // Set up again so that the predictor wraps the new decoder.
            if (!(*tif->tif_setupdecode)(tif))
                return 0;
            sp->choice = DecoderChoice::OldStyle;
        }
    } else
        sp->choice = DecoderChoice::Standard;

    // Entries not formed yet are never read (codes naming them take the
    // checked branch), so the table needs no clearing.  Until the first
    // Clear no code is taken.
    sp->nbits = BITS_MIN;
    sp->bitbuf = 0;
    sp->bitcount = 0;
    sp->freecode = CODE_FIRST;
    sp->widenat = MAXCODE(BITS_MIN) - 1;
    sp->started = false;
    sp->pos = 0;
    sp->clearpos = 0;
    sp->windowed = false;
    sp->winbase = 0;
    sp->delivered = 0;
    return 1;
}

// ---- Encoding -------------------------------------------------------------

// The stream is fixed by which strings the table holds and by the two rules
// that empty it (a full table, a compression ratio that stops improving),
// not by how strings are found: the tables below only find them quickly.
// The string made of the string of code 'prefix' followed by byte c has the
// key (c << 12) + prefix.

// Strings of three bytes or more, by open addressing with linear probing.
// Each slot holds the string's key in its high 20 bits and its code in the
// low 12; no key has prefix 4095 (codes stop at 4093), so all ones marks an
// empty slot.  The first probe for the strings that extend a prefix is the
// prefix XOR a spread of the next byte, so the strings that extend one
// prefix never share a slot.  A string just found is its slot's value XOR
// its key shifted left by 12; the key is known before the slot is read, so
// the chain from one byte to the next is a load and one XOR.
constexpr int HBITS = 14;
constexpr int HSIZE = 1 << HBITS;
typedef uint32 HashEntry;
constexpr HashEntry HASH_EMPTY = 0xFFFFFFFFu;
constexpr int KEY_BITS = 20;
static_assert(((255u << BITS_MAX) + CODE_MAX) >> KEY_BITS == 0, "the key fits in 20 bits");
static_assert(32 - KEY_BITS == BITS_MAX, "a slot holds a key and a code");

// Slots are unsigned so that they index without a sign extension.
inline uint32 spread(int32 c) { return (uint32(c) * 0x9E3779B1u) >> (32 - HBITS); }
inline uint32 firstProbe(int32 prefix, int32 c) { return uint32(prefix) ^ spread(c); }
inline uint32 nextProbe(uint32 h) { return (h + 1) & (HSIZE - 1); }

// Codes one table gives out between two Clears: 258 to 4093.
constexpr int STRING_CODES = CODE_MAX - 1 - CODE_FIRST;

// The runs of one byte value b in the table are b, bb, bbb, ... up to some
// length, each formed from the one before, so their codes are kept by length
// in a block of the arena and a run in the input is matched in one step.  A
// full block is replaced by one twice its size, so a list's blocks come to
// less than RUN_BLOCK plus 4 entries per run code it holds: the arena's size.
struct RunList {
    uint16 base;     // the code of the run of length n is arena[base + n]
    uint16 capacity; // lengths the block has room for (0: no block yet)
    uint16 longest;  // longest run of the byte in the table (1: the byte alone)
    uint16 top;      // its code
};
constexpr int RUN_BLOCK = 16;
constexpr int RUN_ARENA = 256 * RUN_BLOCK + 4 * STRING_CODES;
static_assert(RUN_ARENA <= 0xFFFF, "arena offsets fit in 16 bits");

struct EncoderTables {
    HashEntry hash[HSIZE];
    // The key of each string code; all ones for the literals, Clear and EOI.
    // Entries at or past the next free code are left from an earlier table.
    uint32 keys[CODE_MAX + 1];
    // Two-byte strings by their bytes (first << 8 | second): the code that
    // string was last given.  It stands only if it is below the next free
    // code and has that string's key, so this table is never emptied.
    uint16 pairs[256 * 256];
    RunList lists[256];
    uint16 arena[RUN_ARENA];
    uint32 arenaUsed;
};

// Back to the literals alone.
void emptyTable(EncoderTables* t)
{
    _TIFFmemset(t->hash, 0xFF, sizeof t->hash);
    for (int b = 0; b < 256; b++)
        t->lists[b] = {0, 0, 1, uint16(b)};
    t->arenaUsed = 0;
}

// Enters the string prefix + c (not in the table; key and slot as found by
// the lookup) under 'code'.
inline void enterString(EncoderTables* t, int32 prefix, int32 c, uint32 key, uint32 slot,
                        int32 code)
{
    if (prefix < 256)
        t->pairs[slot] = uint16(code);
    else
        t->hash[slot] = key << BITS_MAX | uint32(code);
    t->keys[code] = key;
    // The longest run of c in the table and one more c make the next run.
    RunList& l = t->lists[c];
    if (l.top != prefix) [[likely]]
        return;
    if (l.longest + 1 >= l.capacity) {
        const uint16 capacity = l.capacity == 0 ? RUN_BLOCK : uint16(2 * l.capacity);
        const uint16 base = uint16(t->arenaUsed);
        t->arenaUsed += capacity;
        for (int n = 2; n <= l.longest; n++)
            t->arena[base + n] = t->arena[l.base + n];
        l.base = base;
        l.capacity = capacity;
    }
    l.longest++;
    l.top = uint16(code);
    t->arena[l.base + l.longest] = uint16(code);
}

// The slot for the string prefix + c, known not to be in the table, where
// prefix is a run of c.
inline uint32 freeSlot(const EncoderTables* t, int32 prefix, int32 c)
{
    if (prefix < 256)
        return uint32(prefix << 8 | c);
    uint32 h = firstProbe(prefix, c);
    while (t->hash[h] != HASH_EMPTY)
        h = nextProbe(h);
    return h;
}

int LZWSetupEncode(TIFF* tif)
{
    LZWCodecState* sp = LZWState(tif);
    // Tables left from an earlier set-up are reused: pre-encode empties them
    // for every strip anyway.
    if (sp->enctab == nullptr) {
        auto* t = static_cast<EncoderTables*>(_TIFFmalloc(sizeof(EncoderTables)));
        if (t == nullptr) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, "LZWSetupEncode",
                             "No space for LZW hash table");
            return 0;
        }
        _TIFFmemset(t->keys, 0xFF, sizeof t->keys);
        _TIFFmemset(t->pairs, 0, sizeof t->pairs);
        sp->enctab = t;
    }
    return 1;
}

int LZWPreEncode(TIFF* tif, uint16)
{
    if (tif->tif_data == nullptr)
        return 0;
    LZWCodecState* sp = LZWState(tif);
    if (sp->enctab == nullptr && !LZWSetupEncode(tif))
        return 0;
    if (tif->tif_rawdata == nullptr || tif->tif_rawdatasize <= 0) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, "LZWPreEncode",
                         "%s: No output buffer for LZW data", tif->tif_name);
        return 0;
    }
    sp->nbits = BITS_MIN;
    sp->maxcode = MAXCODE(BITS_MIN);
    sp->free_ent = CODE_FIRST;
    sp->nextbits = 0;
    sp->nextdata = 0;
    sp->checkpoint = CHECK_GAP;
    sp->ratio = 0;
    sp->incount = 0;
    sp->outcount = 0;
    sp->encfailed = false;
    emptyTable(sp->enctab);
    sp->oldcode = -1;
    return 1;
}

// Hands the full raw buffer to the write path; false when that failed (the
// write path has reported it).
[[gnu::noinline]] bool flushRaw(TIFF* tif, uint8* op)
{
    tif->tif_rawcc = int32(op - tif->tif_rawdata);
    return TIFFFlushData1(tif) != 0;
}

// The encoder's output: codes packed most significant bit first into the
// raw buffer.  A full buffer is handed to the write path before the next
// byte goes in, so nothing is ever written past tif_rawdatasize whatever
// the buffer's size.
struct BitWriter {
    TIFF* tif;
    uint8* op;
    uint8* end;
    uint32 nextdata; // only the low 'nextbits' bits matter
    int32 nextbits;  // fewer than 8 between codes
    bool failed;     // a flush failed: what follows is never written

    inline void put(uint8 b)
    {
        if (op == end) [[unlikely]] {
            // The encoder fails too, and until it returns goes on at the
            // start of the buffer so that nothing is written past its end.
            if (!flushRaw(tif, op))
                failed = true;
            op = tif->tif_rawdata;
            end = tif->tif_rawdata + tif->tif_rawdatasize;
        }
        *op++ = b;
    }

    inline void code(uint32 c, int nbits)
    {
        nextdata = (nextdata << nbits) | c;
        nextbits += nbits; // 9 to 19
        if (end - op >= 2) [[likely]] {
            // The one or two whole bytes in one go; a second byte not yet
            // whole is written again with the next code.
            const uint32 top = nextdata << (32 - nextbits);
            op[0] = uint8(top >> 24);
            op[1] = uint8(top >> 16);
            op += nextbits >> 3;
            nextbits &= 7;
            return;
        }
        while (nextbits >= 8) {
            put(uint8(nextdata >> (nextbits - 8)));
            nextbits -= 8;
        }
    }
};

BitWriter openWriter(TIFF* tif, const LZWCodecState* sp)
{
    return BitWriter{tif,          tif->tif_rawcp, tif->tif_rawdata + tif->tif_rawdatasize,
                     sp->nextdata, sp->nextbits,   sp->encfailed};
}

void closeWriter(TIFF* tif, LZWCodecState* sp, const BitWriter& out)
{
    tif->tif_rawcp = out.op;
    sp->nextdata = out.nextdata;
    sp->nextbits = out.nextbits;
    sp->encfailed = out.failed;
}

// The code just formed made the table full, or passed the largest code of
// this width, or the input has reached a checkpoint: start over, widen, or
// look at the compression ratio and start over when it stops improving.
[[gnu::noinline]] void afterNewCode(TIFF* tif, LZWCodecState* sp)
{
    bool reset = false;
    if (sp->free_ent == CODE_MAX - 1) {
        reset = true;
    } else if (sp->free_ent > sp->maxcode) {
        sp->nbits++;
        sp->maxcode = uint16(MAXCODE(sp->nbits));
    } else if (sp->incount >= sp->checkpoint) {
        sp->checkpoint = sp->incount + CHECK_GAP;
        int32 rat;
        if (sp->incount > 0x007fffff) {
            rat = sp->outcount >> 8;
            rat = rat == 0 ? 0x7fffffff : sp->incount / rat;
        } else
            rat = (sp->incount << 8) / sp->outcount;
        if (rat <= sp->ratio)
            reset = true;
        else
            sp->ratio = rat;
    }
    if (reset) {
        emptyTable(sp->enctab);
        sp->ratio = 0;
        BitWriter out = openWriter(tif, sp);
        out.code(CODE_CLEAR, sp->nbits);
        closeWriter(tif, sp, out);
        sp->incount = 0;
        sp->outcount = sp->nbits;
        sp->free_ent = CODE_FIRST;
        sp->nbits = BITS_MIN;
        sp->maxcode = MAXCODE(BITS_MIN);
    }
}

// The length of the run of byte b at p, counting no further than end.
inline size_t runLength(const uint8* p, const uint8* end, uint8 b)
{
    const uint8* const start = p;
    const uint64_t all = 0x0101010101010101ull * b;
    while (end - p >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        if ((w ^= all) != 0)
            return size_t(p - start) + size_t(__builtin_ctzll(w) >> 3);
        p += 8;
    }
    while (p < end && *p == b)
        p++;
    return size_t(p - start);
}

// The string c matched, c follows at bp: when the run ends (or the input
// does) within the table's runs of c, the code of the run it completes,
// with its bytes after the first in *taken; else -1.
inline int32 runInTable(const EncoderTables* t, const uint8* bp, const uint8* end, int32 c,
                        size_t* taken)
{
    const RunList& l = t->lists[c];
    *taken = runLength(bp, end - bp > l.longest ? bp + l.longest : end, uint8(c));
    return *taken < l.longest ? t->arena[l.base + 1 + *taken] : -1;
}

// The string c matched, and the run of c at bp goes further than the
// table's runs of c: the next string is the longest of them plus one more
// c, a new string like any other, and this repeats while c follows.
// Returns where the input goes on, the string matched so far in
// sp->oldcode.
[[gnu::noinline]] const uint8* followRun(TIFF* tif, LZWCodecState* sp, const uint8* bp,
                                         const uint8* end, int32 c)
{
    EncoderTables* const t = sp->enctab;
    for (;;) {
        const RunList& l = t->lists[c];
        const int32 prefix = l.top;
        bp += l.longest;
        sp->incount += l.longest;
        BitWriter out = openWriter(tif, sp);
        out.code(uint32(prefix), sp->nbits);
        closeWriter(tif, sp, out);
        sp->outcount += sp->nbits;
        if (out.failed) [[unlikely]] {
            sp->oldcode = prefix;
            return bp;
        }
        sp->oldcode = c;
        const uint32 key = uint32((c << BITS_MAX) + prefix);
        enterString(t, prefix, c, key, freeSlot(t, prefix, c), sp->free_ent++);
        if (sp->free_ent > sp->maxcode || sp->free_ent == CODE_MAX - 1 ||
            sp->incount >= sp->checkpoint)
            afterNewCode(tif, sp);
        if (bp == end || *bp != c)
            return bp;
        size_t taken;
        const int32 run = runInTable(t, bp, end, c, &taken);
        if (run >= 0) {
            sp->oldcode = run;
            sp->incount += int32(taken);
            return bp + taken;
        }
    }
}

// The working state stays in locals while strings are matched and formed;
// the rare steps (a run, a width change, a checkpoint, a Clear) find it in
// the state block, written back before and read again after.
int LZWEncode(TIFF* tif, uint8* data, int32 cc, uint16)
{
    LZWCodecState* sp = LZWState(tif);
    if (sp == nullptr)
        return 0;
    EncoderTables* const t = sp->enctab;
    HashEntry* const hashtab = t->hash;
    sp->encfailed = false;
    const uint8* bp = data;
    const uint8* const end = bp + (cc > 0 ? cc : 0);
    if (sp->oldcode == -1 && bp < end) {
        // The start of a strip: the stream begins with Clear.
        BitWriter out = openWriter(tif, sp);
        out.code(CODE_CLEAR, sp->nbits);
        closeWriter(tif, sp, out);
        sp->outcount += sp->nbits;
        sp->oldcode = *bp++;
        sp->incount++;
    }

    BitWriter out;
    int32 ent, free_ent, nbits;
    int32 limit;       // the next free code at which afterNewCode runs
    const uint8* mark; // input counted into sp->incount up to here
    uintptr_t checkAt; // where the input reaches the checkpoint
    int32 freeAtSync;  // codes since then, each nbits of output
    auto load = [&] {
        out = openWriter(tif, sp);
        ent = sp->oldcode;
        free_ent = sp->free_ent;
        nbits = sp->nbits;
        limit = std::min(int32(sp->maxcode) + 1, CODE_MAX - 1);
        mark = bp;
        checkAt = uintptr_t(bp) + uintptr_t(std::max(sp->checkpoint - sp->incount, 0));
        freeAtSync = free_ent;
    };
    auto save = [&] {
        closeWriter(tif, sp, out);
        sp->oldcode = ent;
        sp->free_ent = uint16(free_ent);
        sp->incount += int32(bp - mark);
        sp->outcount += (free_ent - freeAtSync) * nbits;
    };
    load();

    int32 c;
    uint32 key;
    uint32 slot; // where the string ent + c goes when it is not in the table
    // At 'extend', ent is found ^ strip: the slot value it was found in and
    // that slot's key shifted left by 12, or ent itself and zero.
    uint32 found, strip;
    if (ent >= 256) {
        found = uint32(ent);
        strip = 0;
        goto extend;
    }
    // Invariant at each label: ent is the string matched so far, a literal
    // at 'literal' and a longer string at 'extend'.
literal:
    if (bp == end)
        goto done;
    c = *bp++;
    key = uint32((c << BITS_MAX) + ent);
    slot = uint32(ent << 8 | c);
    {
        const int32 code = t->pairs[slot];
        if (code < free_ent && t->keys[code] == key) {
            ent = code;
            found = uint32(ent);
            strip = 0;
            goto extend;
        }
    }
    goto miss;
extend:
    if (bp == end)
        goto done;
    c = *bp++;
    key = uint32((c << BITS_MAX) + ent);
    {
        // The first probe, ent ^ spread(c), formed so that only one XOR
        // waits for the slot that gave ent.
        uint32 mix = strip ^ spread(c);
        asm("" : "+r"(mix));
        slot = found ^ mix;
    }
    for (;;) {
        const HashEntry e = hashtab[slot];
        if (e >> BITS_MAX == key) {
            found = e;
            strip = key << BITS_MAX;
            ent = int32(e & CODE_MAX);
            goto extend;
        }
        if (e == HASH_EMPTY)
            break;
        slot = nextProbe(slot);
    }
miss:
    // A new string: emit its prefix and give it the next code.
    out.code(uint32(ent), nbits);
    if (out.failed) [[unlikely]]
        goto done;
    enterString(t, ent, c, key, slot, free_ent++);
    ent = c;
    if (free_ent >= limit || uintptr_t(bp) >= checkAt) [[unlikely]] {
        save();
        afterNewCode(tif, sp);
        load();
    }
    if (bp < end && *bp == c) {
        size_t taken;
        const int32 run = runInTable(t, bp, end, c, &taken);
        if (run >= 0) {
            ent = run;
            bp += taken;
            found = uint32(ent);
            strip = 0;
            goto extend;
        }
        save();
        bp = followRun(tif, sp, bp, end, c);
        load();
        if (out.failed) [[unlikely]]
            goto done;
        if (ent >= 256) {
            found = uint32(ent);
            strip = 0;
            goto extend;
        }
    }
    goto literal;
done:
    save();
    return out.failed ? -1 : 1;
}

// Finishes the strip: the pending prefix, EOI (both at the current width,
// since no entry is formed between them) and the last bits, zero padded.
int LZWPostEncode(TIFF* tif)
{
    LZWCodecState* sp = LZWState(tif);
    sp->encfailed = false;
    BitWriter out = openWriter(tif, sp);
    if (sp->oldcode != -1) {
        out.code(uint32(sp->oldcode), sp->nbits);
        sp->oldcode = -1;
    }
    out.code(CODE_EOI, sp->nbits);
    if (out.nextbits > 0) {
        out.put(uint8(out.nextdata << (8 - out.nextbits)));
        out.nextbits = 0;
    }
    closeWriter(tif, sp, out);
    tif->tif_rawcc = int32(tif->tif_rawcp - tif->tif_rawdata);
    return out.failed ? 0 : 1;
}

// ---- Life cycle -----------------------------------------------------------

void LZWCleanup(TIFF* tif)
{
    LZWCodecState* sp = LZWState(tif);
    if (sp != nullptr) {
        TIFFPredictorCleanup(tif);
        _TIFFfree(sp->codetab);
        _TIFFfree(sp->window);
        _TIFFfree(sp->enctab);
        _TIFFfree(sp);
        tif->tif_data = nullptr;
    }
    _TIFFSetDefaultCompressionState(tif);
}

} // namespace

extern "C" {

int TIFFInitLZW(TIFF* tif, int)
{
    if (!allocateState(tif, "TIFFInitLZW"))
        return 0;
    tif->tif_setupdecode = LZWSetupDecode;
    tif->tif_predecode = LZWPreDecode;
    tif->tif_decoderow = LZWDecode;
    tif->tif_decodestrip = LZWDecode;
    tif->tif_decodetile = LZWDecode;
    tif->tif_setupencode = LZWSetupEncode;
    tif->tif_preencode = LZWPreEncode;
    tif->tif_postencode = LZWPostEncode;
    tif->tif_encoderow = LZWEncode;
    tif->tif_encodestrip = LZWEncode;
    tif->tif_encodetile = LZWEncode;
    tif->tif_cleanup = LZWCleanup;
    (void)TIFFPredictorInit(tif);
    return 1;
}

} // extern "C"
