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

// The encoder's string table: open addressing, first probe by XOR of the
// byte and the prefix, second probe by stepping HSIZE - h.
constexpr int HSIZE = 9001;
constexpr int HSHIFT = 13 - 8;
static_assert(((255 << HSHIFT) ^ CODE_MAX) < HSIZE, "the first probe must land inside the table");

// Input bytes between two looks at the compression ratio.
constexpr int32 CHECK_GAP = 10000;

// One decoder table entry: the string is this entry's byte preceded by the
// string of the entry it links to.
struct Code {
    Code* next;
    // Where the string already stands in the output of the decode call
    // that formed the entry, or null; trusted only for entries that call
    // formed, and only while it runs.
    const uint8* src;
    uint16 length; // bytes of the string, this entry's included
    uint8 value;   // last byte of the string
    uint8 firstchar;
};

// One slot: the key (byte << 12) + prefix code in the high 20 bits and the
// string's code in the low 12, so the whole table (36 KB) stays close to
// the core.  No key has prefix 4095 (codes stop at 4093), so all ones marks
// an empty slot.
typedef uint32 HashEntry;
constexpr HashEntry HASH_EMPTY = 0xFFFFFFFFu;
static_assert(((255u << BITS_MAX) + CODE_MAX) >> 20 == 0, "the key fits in 20 bits");

enum class DecoderChoice : uint8 { None, Standard, OldStyle };

struct LZWCodecState {
    TIFFPredictorState predict; // first: the predictor finds its state here

    uint16 nbits;    // current code width
    uint16 maxcode;  // encoder: largest code at this width
    uint16 free_ent; // encoder: next free code
    uint32 nextdata; // bit accumulator; only its low bits matter
    int32 nextbits;  // bits pending in the accumulator

    // Decoder.
    int32 nbitsmask;
    int32 restart; // bytes of the pending string already delivered
    DecoderChoice choice;
    Code* codep;     // the string whose output is pending across calls
    Code* oldcodep;  // previous code's entry; null before the first Clear
    Code* free_entp; // next entry to form
    Code* maxcodep;  // last entry formed before the width grows
    Code* codetab;

    // Encoder.
    int32 oldcode; // pending prefix code; -1 = none, so a strip starts with Clear
    int32 checkpoint;
    int32 ratio; // last compression ratio, 24.8 fixed point
    int32 incount;
    int32 outcount; // in bits
    HashEntry* hashtab;
};
static_assert(offsetof(LZWCodecState, predict) == 0);

LZWCodecState* LZWState(TIFF* tif) { return static_cast<LZWCodecState*>(tif->tif_data); }

// ---- Decoding -------------------------------------------------------------

// Strip (or tile) number for diagnostics.
int currentStrip(TIFF* tif)
{
    return static_cast<int>(isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip);
}

// The decoder's working state, held in locals for the hot loop.  Bits left
// in the strip are derived from tif_rawcc, so no code is ever read from
// beyond the raw data however the stream is formed.
template <bool Compat> struct BitReader {
    const uint8* bp;
    uint32 nextdata;
    int32 nextbits;
    int64_t bitsleft;

    // The next code of nbits, or EOI when the strip has run out.
    inline int get(TIFF* tif, int nbits, int32 nbitsmask)
    {
        if (bitsleft < nbits) {
            TIFFWarningExt(tif->tif_clientdata, tif->tif_name,
                           "LZWDecode: Strip %d not terminated with EOI code", currentStrip(tif));
            return CODE_EOI;
        }
        int code;
        if constexpr (Compat) {
            nextdata |= uint32(*bp++) << nextbits;
            nextbits += 8;
            if (nextbits < nbits) {
                nextdata |= uint32(*bp++) << nextbits;
                nextbits += 8;
            }
            code = int(nextdata & uint32(nbitsmask));
            nextdata >>= nbits;
        } else {
            nextdata = (nextdata << 8) | *bp++;
            nextbits += 8;
            if (nextbits < nbits) {
                nextdata = (nextdata << 8) | *bp++;
                nextbits += 8;
            }
            code = int((nextdata >> (nextbits - nbits)) & uint32(nbitsmask));
        }
        nextbits -= nbits;
        bitsleft -= nbits;
        return code;
    }
};

// Writes up to n bytes of the string ending at entry e backwards into
// [op, op + n), following the prefix links; stops early when the chain
// ends.  Returns what is left of the chain (null when it ended) and sets
// *written to the bytes stored.
inline const Code* writeBackwards(uint8* op, const Code* e, int32 n, int32* written)
{
    uint8* tp = op + n;
    while (e != nullptr && tp > op) {
        *--tp = e->value;
        e = e->next;
    }
    *written = int32((op + n) - tp);
    return e;
}

// Copies a string that already stands earlier in the output (src < op);
// the two may overlap (a code naming the entry being formed), which the
// forward copy handles.  Whole 16-byte chunks are used when the distance
// allows and the chunks stay inside the caller's buffer [.., end).
inline void copyForward(uint8* op, const uint8* src, int32 len, const uint8* end)
{
    const size_t dist = size_t(op - src);
    const size_t chunks = (size_t(len) + 15) & ~size_t(15);
    if (dist >= 16 && chunks <= size_t(end - op)) {
        uint8* d = op;
        uint8* const stop = op + len;
        do {
            memcpy(d, src, 16);
            d += 16;
            src += 16;
        } while (d < stop);
        return;
    }
    for (int32 i = 0; i < len; i++)
        op[i] = src[i];
}

// Every byte value, at its own index, readable 16 bytes on from any of them.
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

// Follows n prefix links from e (fewer if the chain ends: then null).
inline const Code* skipLinks(const Code* e, int32 n)
{
    while (e != nullptr && n-- > 0)
        e = e->next;
    return e;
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

// Decodes occ0 bytes into op0.  Standard and old-style streams differ in
// the bit order, in where the width grows, and in that only the standard
// decoder reports a chain longer than its recorded length.
template <bool Compat> int decode(TIFF* tif, uint8* op0, int32 occ0)
{
    constexpr const Messages& msg = Compat ? compatMessages : standardMessages;
    constexpr int widenLag = Compat ? 0 : 1; // the widen point is mask - widenLag
    LZWCodecState* sp = LZWState(tif);
    uint8* op = op0;
    int32 occ = occ0;
    if (occ <= 0)
        return 1;

    // The rest of a string cut off by the previous request.
    if (sp->restart > 0) {
        const Code* codep = sp->codep;
        const int32 residue = codep->length - sp->restart;
        int32 written;
        if (residue > occ) {
            // Deliver the part of the string right after what went before.
            codep = skipLinks(codep, residue - occ);
            writeBackwards(op, codep, occ, &written);
            sp->restart += occ;
            return 1;
        }
        writeBackwards(op, codep, residue, &written);
        op += residue;
        occ -= residue;
        sp->restart = 0;
    }

    BitReader<Compat> in{tif->tif_rawcp, sp->nextdata, sp->nextbits,
                         int64_t(tif->tif_rawcc) * 8 + sp->nextbits};
    const uint8* const bp0 = tif->tif_rawcp;
    int nbits = sp->nbits;
    int32 nbitsmask = sp->nbitsmask;
    Code* const codetab = sp->codetab;
    Code* free_entp = sp->free_entp;
    Code* maxcodep = sp->maxcodep;
    Code* oldcodep = sp->oldcodep;
    bool failed = false;
    uint8* const opEnd = op0 + occ0;
    // Strings of entries formed during this call are copied from where they
    // already stand in the output instead of being walked: entries from
    // validFrom up to free_entp were formed by this call, and prevOut is
    // where the previous code's string starts when it was output whole.
    Code* validFrom = free_entp;
    const uint8* prevOut = nullptr;

    while (occ > 0) {
        int code = in.get(tif, nbits, nbitsmask);
        if (code == CODE_EOI)
            break;
        if (code == CODE_CLEAR) {
            free_entp = codetab + CODE_FIRST;
            nbits = BITS_MIN;
            nbitsmask = MAXCODE(BITS_MIN);
            maxcodep = codetab + nbitsmask - widenLag;
            code = in.get(tif, nbits, nbitsmask);
            if (code == CODE_EOI)
                break;
            validFrom = free_entp;
            prevOut = code < 256 ? op : nullptr;
            *op++ = uint8(code);
            occ--;
            oldcodep = codetab + code;
            continue;
        }
        Code* codep = codetab + code;

        // Form the entry the encoder made one code earlier: the previous
        // string plus the first byte of this one.  A code naming the entry
        // being formed (KwKwK) takes the previous string's first byte.
        if (free_entp < codetab + CODE_FIRST || free_entp >= codetab + CSIZE ||
            oldcodep == nullptr) {
            TIFFErrorExt(tif->tif_clientdata, tif->tif_name, msg.corrupted, int(tif->tif_row));
            return 0;
        }
        free_entp->next = oldcodep;
        free_entp->src = prevOut;
        free_entp->firstchar = oldcodep->firstchar;
        free_entp->length = uint16(oldcodep->length + 1);
        free_entp->value = codep < free_entp ? codep->firstchar : free_entp->firstchar;
        if (++free_entp > maxcodep) {
            if (++nbits > BITS_MAX)
                nbits = BITS_MAX;
            nbitsmask = MAXCODE(nbits);
            maxcodep = codetab + nbitsmask - widenLag;
        }
        oldcodep = codep;

        // The common case in one branch: a single byte, or a short string
        // already in this call's output, stored with one 16-byte move.
        // Single bytes come from a table of the 256 byte values.  The
        // string must not overlap its destination (a code naming the entry
        // just formed does) and the move must stay inside the buffer.
        {
            const uint8* src = codep->src;
            const int32 n = codep->length;
            const bool known =
                (code < 256) | ((codep >= validFrom) & (codep < free_entp) & (src != nullptr));
            if (known && n <= 16 && n <= occ && opEnd - op >= 16 &&
                uintptr_t(op) - uintptr_t(src) >= uintptr_t(n)) [[likely]] {
                uint8 chunk[16];
                memcpy(chunk, src, 16);
                memcpy(op, chunk, 16);
                prevOut = op;
                op += n;
                occ -= n;
                continue;
            }
        }

        if (code < 256) {
            prevOut = op;
            *op++ = uint8(code);
            occ--;
            continue;
        }
        const int32 len = codep->length;
        if (codep->src != nullptr && codep >= validFrom && codep < free_entp && len <= occ) {
            copyForward(op, codep->src, len, opEnd);
            prevOut = op;
            op += len;
            occ -= len;
            continue;
        }
        if (len == 0) {
            TIFFErrorExt(tif->tif_clientdata, tif->tif_name, msg.wrongLength, int(tif->tif_row));
            return 0;
        }
        int32 written;
        if (len > occ) {
            // The string straddles this request and the next: deliver its
            // first occ bytes now, the rest on the next call.
            sp->codep = codep;
            const Code* head = skipLinks(codep, len - occ);
            if (head == nullptr)
                break;
            sp->restart = occ;
            const Code* rest = writeBackwards(op, head, occ, &written);
            if (!Compat && rest != nullptr) {
                TIFFErrorExt(tif->tif_clientdata, tif->tif_name, loopMessage, int(tif->tif_row));
                failed = true;
                break;
            }
            occ = Compat ? 0 : occ - written;
            break;
        }
        const Code* rest = writeBackwards(op, codep, len, &written);
        if (!Compat && rest != nullptr) {
            TIFFErrorExt(tif->tif_clientdata, tif->tif_name, loopMessage, int(tif->tif_row));
            failed = true;
            break;
        }
        // Only a chain that held exactly its recorded length gave the
        // string whole.
        prevOut = rest == nullptr && written == len ? op : nullptr;
        op += len;
        occ -= len;
    }

    tif->tif_rawcc -= int32(in.bp - bp0);
    tif->tif_rawcp = const_cast<uint8*>(in.bp);
    sp->nextdata = in.nextdata;
    sp->nextbits = in.nextbits;
    sp->nbits = uint16(nbits);
    sp->nbitsmask = nbitsmask;
    sp->free_entp = free_entp;
    sp->maxcodep = maxcodep;
    sp->oldcodep = oldcodep;

    if (failed)
        return 0;
    if (occ > 0) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, msg.notEnough, int(tif->tif_row), occ);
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
        TIFFErrorExt(tif->tif_clientdata, module, "No space for LZW state block");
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
        sp->codetab = static_cast<Code*>(_TIFFmalloc(CSIZE * sizeof(Code)));
        if (sp->codetab == nullptr) {
            TIFFErrorExt(tif->tif_clientdata, " LZWSetupDecode", "No space for LZW code table");
            return 0;
        }
        // Entries 256 and 257 are never formed; zeroed they hold no string.
        _TIFFmemset(sp->codetab, 0, CSIZE * sizeof(Code));
        for (int code = 0; code < 256; code++) {
            sp->codetab[code].value = uint8(code);
            sp->codetab[code].firstchar = uint8(code);
            sp->codetab[code].length = 1;
            sp->codetab[code].next = nullptr;
            sp->codetab[code].src = &byteValues.v[code];
        }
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
            TIFFWarningExt(tif->tif_clientdata, tif->tif_name, "Old-style LZW codes, convert file");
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

    sp->nbits = BITS_MIN;
    sp->nextbits = 0;
    sp->nextdata = 0;
    sp->restart = 0;
    sp->nbitsmask = MAXCODE(BITS_MIN);
    sp->free_entp = sp->codetab + CODE_FIRST;
    // Entries not formed yet must read as empty strings.
    _TIFFmemset(sp->free_entp, 0, (CSIZE - CODE_FIRST) * sizeof(Code));
    sp->oldcodep = nullptr;
    sp->maxcodep = sp->codetab + MAXCODE(BITS_MIN) - 1;
    sp->codep = nullptr;
    return 1;
}

// ---- Encoding -------------------------------------------------------------

int LZWSetupEncode(TIFF* tif)
{
    LZWCodecState* sp = LZWState(tif);
    // A table left from an earlier set-up is reused: pre-encode empties it
    // for every strip anyway.
    if (sp->hashtab == nullptr) {
        sp->hashtab = static_cast<HashEntry*>(_TIFFmalloc(HSIZE * sizeof(HashEntry)));
        if (sp->hashtab == nullptr) {
            TIFFErrorExt(tif->tif_clientdata, "LZWSetupEncode", "No space for LZW hash table");
            return 0;
        }
    }
    return 1;
}

void clearHash(LZWCodecState* sp) { _TIFFmemset(sp->hashtab, 0xFF, HSIZE * sizeof(HashEntry)); }

int LZWPreEncode(TIFF* tif, uint16)
{
    if (tif->tif_data == nullptr)
        return 0;
    LZWCodecState* sp = LZWState(tif);
    if (sp->hashtab == nullptr && !LZWSetupEncode(tif))
        return 0;
    if (tif->tif_rawdata == nullptr || tif->tif_rawdatasize <= 0) {
        TIFFErrorExt(tif->tif_clientdata, "LZWPreEncode", "%s: No output buffer for LZW data",
                     tif->tif_name);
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
    clearHash(sp);
    sp->oldcode = -1;
    return 1;
}

// The encoder's output: codes packed most significant bit first into the
// raw buffer.  A full buffer is handed to the write path before the next
// byte goes in, so nothing is ever written past tif_rawdatasize whatever
// the buffer's size.
struct BitWriter {
    TIFF* tif;
    uint8* op;
    uint8* end;
    uint32 nextdata;
    int32 nextbits;
    int32 outcount;
    bool failed; // a flush failed: what follows is never written

    [[gnu::noinline]] void flush()
    {
        tif->tif_rawcc = int32(op - tif->tif_rawdata);
        // The write path has reported a failing flush; the encoder fails
        // too, and until it returns goes on at the start of the buffer so
        // that nothing is written past its end.
        if (!TIFFFlushData1(tif))
            failed = true;
        op = tif->tif_rawdata;
        end = tif->tif_rawdata + tif->tif_rawdatasize;
    }

    inline void put(uint8 b)
    {
        if (op == end) [[unlikely]]
            flush();
        *op++ = b;
    }

    inline void code(int c, int nbits)
    {
        nextdata = (nextdata << nbits) | uint32(c);
        nextbits += nbits;
        put(uint8(nextdata >> (nextbits - 8)));
        nextbits -= 8;
        if (nextbits >= 8) {
            put(uint8(nextdata >> (nextbits - 8)));
            nextbits -= 8;
        }
        outcount += nbits;
    }
};

BitWriter openWriter(TIFF* tif, LZWCodecState* sp)
{
    return BitWriter{tif,          tif->tif_rawcp, tif->tif_rawdata + tif->tif_rawdatasize,
                     sp->nextdata, sp->nextbits,   sp->outcount,
                     false};
}

void closeWriter(TIFF* tif, LZWCodecState* sp, const BitWriter& out)
{
    tif->tif_rawcp = out.op;
    sp->nextdata = out.nextdata;
    sp->nextbits = out.nextbits;
    sp->outcount = out.outcount;
}

int LZWEncode(TIFF* tif, uint8* bp, int32 cc, uint16)
{
    LZWCodecState* sp = LZWState(tif);
    if (sp == nullptr)
        return 0;
    BitWriter out = openWriter(tif, sp);
    int32 ent = sp->oldcode;
    int32 incount = sp->incount;
    int32 checkpoint = sp->checkpoint;
    int nbits = sp->nbits;
    int32 maxcode = sp->maxcode;
    int32 free_ent = sp->free_ent;
    HashEntry* const hashtab = sp->hashtab;

    const uint8* const end = bp + (cc > 0 ? cc : 0);
    if (ent == -1 && bp < end) {
        // The start of a strip: the stream begins with Clear.
        out.code(CODE_CLEAR, nbits);
        ent = *bp++;
        incount++;
    }
    // The input count is kept as a base plus the bytes read since 'mark',
    // so the loop that extends the current string does nothing but look up.
    const uint8* mark = bp;
    while (bp < end) {
        const int32 c = *bp++;
        const uint32 fcode = uint32((c << BITS_MAX) + ent);
        int32 h = (c << HSHIFT) ^ ent;
        HashEntry slot = hashtab[h];
        if ((slot >> BITS_MAX) == fcode) {
            ent = int32(slot & CODE_MAX);
            continue;
        }
        if (slot != HASH_EMPTY) {
            const int32 disp = h == 0 ? 1 : HSIZE - h;
            do {
                if ((h -= disp) < 0)
                    h += HSIZE;
                slot = hashtab[h];
            } while ((slot >> BITS_MAX) != fcode && slot != HASH_EMPTY);
            if (slot != HASH_EMPTY) {
                ent = int32(slot & CODE_MAX);
                continue;
            }
        }
        // A new string: emit its prefix and give it the next code.
        out.code(ent, nbits);
        if (out.failed) [[unlikely]]
            break;
        ent = c;
        hashtab[h] = (fcode << BITS_MAX) | uint32(free_ent++);

        bool reset = false;
        if (free_ent == CODE_MAX - 1) {
            reset = true;
        } else if (free_ent > maxcode) {
            nbits++;
            maxcode = MAXCODE(nbits);
        } else if (incount + int32(bp - mark) >= checkpoint) {
            // Start over when the compression ratio stops improving.
            incount += int32(bp - mark);
            mark = bp;
            checkpoint = incount + CHECK_GAP;
            int32 rat;
            if (incount > 0x007fffff) {
                rat = out.outcount >> 8;
                rat = rat == 0 ? 0x7fffffff : incount / rat;
            } else
                rat = (incount << 8) / out.outcount;
            if (rat <= sp->ratio)
                reset = true;
            else
                sp->ratio = rat;
        }
        if (reset) {
            clearHash(sp);
            sp->ratio = 0;
            out.code(CODE_CLEAR, nbits);
            incount = 0;
            mark = bp;
            out.outcount = nbits;
            free_ent = CODE_FIRST;
            nbits = BITS_MIN;
            maxcode = MAXCODE(BITS_MIN);
        }
    }
    incount += int32(bp - mark);

    closeWriter(tif, sp, out);
    sp->oldcode = ent;
    sp->incount = incount;
    sp->checkpoint = checkpoint;
    sp->nbits = uint16(nbits);
    sp->maxcode = uint16(maxcode);
    sp->free_ent = uint16(free_ent);
    return out.failed ? -1 : 1;
}

// Finishes the strip: the pending prefix, EOI (both at the current width,
// since no entry is formed between them) and the last bits, zero padded.
int LZWPostEncode(TIFF* tif)
{
    LZWCodecState* sp = LZWState(tif);
    BitWriter out = openWriter(tif, sp);
    if (sp->oldcode != -1) {
        out.code(sp->oldcode, sp->nbits);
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
        _TIFFfree(sp->hashtab);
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
