// The fax codes of ITU-T T.4 and T.6 and the tables built from them at
// compile time: the encoders' code tables (one entry per run length) and
// the decoders' state tables (one entry per possible window of stream bits).
// The code lists below are the only place the codes are written down.
#include "fax3.h"

#include <array>

namespace {

// A code as the recommendation prints it: bits sent first on the left.
struct Code {
    int length;
    unsigned bits; // right-aligned, the first bit sent is the highest
    int run;
};

// Terminating codes, run lengths 0-63.
constexpr Code whiteTerm[64] = {
    {8, 0x35, 0},  {6, 0x07, 1},  {4, 0x07, 2},  {4, 0x08, 3},  {4, 0x0B, 4},  {4, 0x0C, 5},
    {4, 0x0E, 6},  {4, 0x0F, 7},  {5, 0x13, 8},  {5, 0x14, 9},  {5, 0x07, 10}, {5, 0x08, 11},
    {6, 0x08, 12}, {6, 0x03, 13}, {6, 0x34, 14}, {6, 0x35, 15}, {6, 0x2A, 16}, {6, 0x2B, 17},
    {7, 0x27, 18}, {7, 0x0C, 19}, {7, 0x08, 20}, {7, 0x17, 21}, {7, 0x03, 22}, {7, 0x04, 23},
    {7, 0x28, 24}, {7, 0x2B, 25}, {7, 0x13, 26}, {7, 0x24, 27}, {7, 0x18, 28}, {8, 0x02, 29},
    {8, 0x03, 30}, {8, 0x1A, 31}, {8, 0x1B, 32}, {8, 0x12, 33}, {8, 0x13, 34}, {8, 0x14, 35},
    {8, 0x15, 36}, {8, 0x16, 37}, {8, 0x17, 38}, {8, 0x28, 39}, {8, 0x29, 40}, {8, 0x2A, 41},
    {8, 0x2B, 42}, {8, 0x2C, 43}, {8, 0x2D, 44}, {8, 0x04, 45}, {8, 0x05, 46}, {8, 0x0A, 47},
    {8, 0x0B, 48}, {8, 0x52, 49}, {8, 0x53, 50}, {8, 0x54, 51}, {8, 0x55, 52}, {8, 0x24, 53},
    {8, 0x25, 54}, {8, 0x58, 55}, {8, 0x59, 56}, {8, 0x5A, 57}, {8, 0x5B, 58}, {8, 0x4A, 59},
    {8, 0x4B, 60}, {8, 0x32, 61}, {8, 0x33, 62}, {8, 0x34, 63},
};
constexpr Code blackTerm[64] = {
    {10, 0x37, 0},  {3, 0x02, 1},   {2, 0x03, 2},   {2, 0x02, 3},   {3, 0x03, 4},   {4, 0x03, 5},
    {4, 0x02, 6},   {5, 0x03, 7},   {6, 0x05, 8},   {6, 0x04, 9},   {7, 0x04, 10},  {7, 0x05, 11},
    {7, 0x07, 12},  {8, 0x04, 13},  {8, 0x07, 14},  {9, 0x18, 15},  {10, 0x17, 16}, {10, 0x18, 17},
    {10, 0x08, 18}, {11, 0x67, 19}, {11, 0x68, 20}, {11, 0x6C, 21}, {11, 0x37, 22}, {11, 0x28, 23},
    {11, 0x17, 24}, {11, 0x18, 25}, {12, 0xCA, 26}, {12, 0xCB, 27}, {12, 0xCC, 28}, {12, 0xCD, 29},
    {12, 0x68, 30}, {12, 0x69, 31}, {12, 0x6A, 32}, {12, 0x6B, 33}, {12, 0xD2, 34}, {12, 0xD3, 35},
    {12, 0xD4, 36}, {12, 0xD5, 37}, {12, 0xD6, 38}, {12, 0xD7, 39}, {12, 0x6C, 40}, {12, 0x6D, 41},
    {12, 0xDA, 42}, {12, 0xDB, 43}, {12, 0x54, 44}, {12, 0x55, 45}, {12, 0x56, 46}, {12, 0x57, 47},
    {12, 0x64, 48}, {12, 0x65, 49}, {12, 0x52, 50}, {12, 0x53, 51}, {12, 0x24, 52}, {12, 0x37, 53},
    {12, 0x38, 54}, {12, 0x27, 55}, {12, 0x28, 56}, {12, 0x58, 57}, {12, 0x59, 58}, {12, 0x2B, 59},
    {12, 0x2C, 60}, {12, 0x5A, 61}, {12, 0x66, 62}, {12, 0x67, 63},
};

// Make-up codes, run lengths 64, 128, ... 1728.
constexpr Code whiteMakeUp[27] = {
    {5, 0x1B, 64},   {5, 0x12, 128},  {6, 0x17, 192},  {7, 0x37, 256},  {8, 0x36, 320},
    {8, 0x37, 384},  {8, 0x64, 448},  {8, 0x65, 512},  {8, 0x68, 576},  {8, 0x67, 640},
    {9, 0xCC, 704},  {9, 0xCD, 768},  {9, 0xD2, 832},  {9, 0xD3, 896},  {9, 0xD4, 960},
    {9, 0xD5, 1024}, {9, 0xD6, 1088}, {9, 0xD7, 1152}, {9, 0xD8, 1216}, {9, 0xD9, 1280},
    {9, 0xDA, 1344}, {9, 0xDB, 1408}, {9, 0x98, 1472}, {9, 0x99, 1536}, {9, 0x9A, 1600},
    {6, 0x18, 1664}, {9, 0x9B, 1728},
};
constexpr Code blackMakeUp[27] = {
    {10, 0x0F, 64},   {12, 0xC8, 128},  {12, 0xC9, 192},  {12, 0x5B, 256},  {12, 0x33, 320},
    {12, 0x34, 384},  {12, 0x35, 448},  {13, 0x6C, 512},  {13, 0x6D, 576},  {13, 0x4A, 640},
    {13, 0x4B, 704},  {13, 0x4C, 768},  {13, 0x4D, 832},  {13, 0x72, 896},  {13, 0x73, 960},
    {13, 0x74, 1024}, {13, 0x75, 1088}, {13, 0x76, 1152}, {13, 0x77, 1216}, {13, 0x52, 1280},
    {13, 0x53, 1344}, {13, 0x54, 1408}, {13, 0x55, 1472}, {13, 0x5A, 1536}, {13, 0x5B, 1600},
    {13, 0x64, 1664}, {13, 0x65, 1728},
};

// Extended make-up codes, 1792 to 2560, the same for both colours.
constexpr Code extMakeUp[13] = {
    {11, 0x08, 1792}, {11, 0x0C, 1856}, {11, 0x0D, 1920}, {12, 0x12, 1984}, {12, 0x13, 2048},
    {12, 0x14, 2112}, {12, 0x15, 2176}, {12, 0x16, 2240}, {12, 0x17, 2304}, {12, 0x1C, 2368},
    {12, 0x1D, 2432}, {12, 0x1E, 2496}, {12, 0x1F, 2560},
};

// Two-dimensional mode codes; Param is the vertical offset.
struct ModeCode {
    int length;
    unsigned bits;
    FaxState state;
    uint32 param;
};
constexpr ModeCode modeCodes[] = {
    {4, 0x1, S_Pass, 0}, {3, 0x1, S_Horiz, 0}, {1, 0x1, S_V0, 0},  {3, 0x3, S_VR, 1},
    {6, 0x3, S_VR, 2},   {7, 0x3, S_VR, 3},    {3, 0x2, S_VL, 1},  {6, 0x2, S_VL, 2},
    {7, 0x2, S_VL, 3},   {7, 0x1, S_Ext, 0},   {7, 0x0, S_EOL, 0},
};

// ---- Encoder code tables --------------------------------------------------

constexpr int kCodeEntries = 109;
using CodeTable = std::array<TIFFFaxCodeEnt, kCodeEntries>;

constexpr TIFFFaxCodeEnt codeEnt(const Code& c)
{
    return TIFFFaxCodeEnt{static_cast<unsigned short>(c.length),
                          static_cast<unsigned short>(c.bits), static_cast<short>(c.run)};
}

constexpr CodeTable makeCodes(const Code (&term)[64], const Code (&makeUp)[27])
{
    CodeTable t{};
    int i = 0;
    for (const Code& c : term)
        t[i++] = codeEnt(c);
    for (const Code& c : makeUp)
        t[i++] = codeEnt(c);
    for (const Code& c : extMakeUp)
        t[i++] = codeEnt(c);
    t[i++] = TIFFFaxCodeEnt{12, 1, -1}; // EOL
    // Markers of bit patterns that are no code.
    t[i++] = TIFFFaxCodeEnt{9, 1, -2};
    t[i++] = TIFFFaxCodeEnt{10, 1, -2};
    t[i++] = TIFFFaxCodeEnt{11, 1, -2};
    t[i++] = TIFFFaxCodeEnt{12, 0, -2};
    return t;
}

constexpr CodeTable whiteCodes = makeCodes(whiteTerm, whiteMakeUp);
constexpr CodeTable blackCodes = makeCodes(blackTerm, blackMakeUp);

// The encoder finds the code of a multiple of 64 at entry 63 + run / 64.
constexpr bool makeUpsAtTheirIndex(const CodeTable& t)
{
    for (int i = 0; i < 64; i++)
        if (t[i].runlen != i)
            return false;
    for (int n = 1; n <= 40; n++)
        if (t[63 + n].runlen != 64 * n)
            return false;
    return true;
}
static_assert(makeUpsAtTheirIndex(whiteCodes) && makeUpsAtTheirIndex(blackCodes));

// ---- Decoder state tables -------------------------------------------------

template <int Bits> using StateTable = std::array<TIFFFaxTabEnt, (1 << Bits)>;

// The table index of a code: its bits in the order sent, the first in bit 0.
constexpr unsigned reversed(unsigned bits, int length)
{
    unsigned r = 0;
    for (int i = 0; i < length; i++)
        r |= ((bits >> (length - 1 - i)) & 1u) << i;
    return r;
}

// Gives every index whose low `length` bits are the code the entry; false
// when some index already had one (two codes where one is a prefix of the
// other, which the code lists must never contain).
template <int Bits>
constexpr bool place(StateTable<Bits>& t, unsigned bits, int length, FaxState state, uint32 param)
{
    const unsigned low = reversed(bits, length);
    for (unsigned high = 0; high < (1u << (Bits - length)); high++) {
        TIFFFaxTabEnt& e = t[low | (high << length)];
        if (e.State != S_Null)
            return false;
        e = TIFFFaxTabEnt{static_cast<unsigned char>(state), static_cast<unsigned char>(length),
                          param};
    }
    return true;
}

struct MainTable {
    StateTable<7> t{};
    bool ok = true;
};
constexpr MainTable makeMain()
{
    MainTable m;
    for (const ModeCode& c : modeCodes)
        m.ok = place<7>(m.t, c.bits, c.length, c.state, c.param) && m.ok;
    return m;
}

template <int Bits> struct RunTable {
    StateTable<Bits> t{};
    bool ok = true;
};
template <int Bits> constexpr RunTable<Bits>
makeRuns(const Code (&term)[64], const Code (&makeUp)[27], FaxState termState, FaxState makeUpState)
{
    RunTable<Bits> r;
    for (const Code& c : term)
        r.ok = place<Bits>(r.t, c.bits, c.length, termState, uint32(c.run)) && r.ok;
    for (const Code& c : makeUp)
        r.ok = place<Bits>(r.t, c.bits, c.length, makeUpState, uint32(c.run)) && r.ok;
    for (const Code& c : extMakeUp)
        r.ok = place<Bits>(r.t, c.bits, c.length, S_MakeUp, uint32(c.run)) && r.ok;
    // Eleven zero bits start an EOL; its final 1 is taken by the EOL search.
    r.ok = place<Bits>(r.t, 0, 11, S_EOL, 0) && r.ok;
    return r;
}

constexpr MainTable mainTable = makeMain();
constexpr RunTable<12> whiteTable = makeRuns<12>(whiteTerm, whiteMakeUp, S_TermW, S_MakeUpW);
constexpr RunTable<13> blackTable = makeRuns<13>(blackTerm, blackMakeUp, S_TermB, S_MakeUpB);
static_assert(mainTable.ok && whiteTable.ok && blackTable.ok, "no code is a prefix of another");

// Every window of seven bits starts some mode code.
constexpr bool complete(const StateTable<7>& t)
{
    for (const TIFFFaxTabEnt& e : t)
        if (e.State == S_Null)
            return false;
    return true;
}
static_assert(complete(mainTable.t));

// Counts the windows that start a code: one code of length L covers
// 2^(Bits - L) of them, so a lost or doubled code shows here.
template <size_t N> constexpr int covered(const std::array<TIFFFaxTabEnt, N>& t)
{
    int n = 0;
    for (const TIFFFaxTabEnt& e : t)
        n += e.State != S_Null;
    return n;
}
// Every window holds a code but those starting with eight, nine or ten
// zeros and then a 1 (the patterns of the encoder's invalid markers).
static_assert(covered(whiteTable.t) == 4096 - 8 - 4 - 2);
static_assert(covered(blackTable.t) == 8192 - 16 - 8 - 4);

// ---- The decoders' first look ---------------------------------------------

// The decoders look codes up in packed copies of the state tables: Width in
// bits 0-5, State in bits 6-9, Param from bit 10 (signed for the vertical
// offsets of the mode table: right positive, left negative).  The run tables'
// first look takes only kFaxFirstBits bits, 2 KB a colour instead of 32 and
// 64 KB, so that the look-ups stay in the first-level cache; a window the
// short look cannot tell (a longer code, or no code) says S_FaxEscape, and
// the decoder looks again in the full table.
constexpr uint32 packEntry(const TIFFFaxTabEnt& e, int32 param)
{
    return uint32(e.Width) | uint32(e.State) << 6 | uint32(param) << 10;
}

using FirstTable = std::array<uint32, (1 << kFaxFirstBits)>;

// Entry i answers for every window whose low kFaxFirstBits bits are i, so
// it holds the full table's entry only where all of those agree.
template <size_t N> constexpr FirstTable makeFirst(const std::array<TIFFFaxTabEnt, N>& full)
{
    FirstTable t{};
    for (size_t i = 0; i < t.size(); i++) {
        const TIFFFaxTabEnt& e = full[i];
        bool same = true;
        for (size_t j = i; j < N; j += t.size())
            same = same && full[j].State == e.State && full[j].Width == e.Width &&
                   full[j].Param == e.Param;
        t[i] = same ? packEntry(e, int32(e.Param)) : uint32(S_FaxEscape) << 6;
    }
    return t;
}

constexpr std::array<uint32, 128> makeMainPacked(const StateTable<7>& full)
{
    std::array<uint32, 128> t{};
    for (size_t i = 0; i < t.size(); i++) {
        const TIFFFaxTabEnt& e = full[i];
        const int32 offset = e.State == S_VR   ? int32(e.Param)
                             : e.State == S_VL ? -int32(e.Param)
                                               : 0;
        t[i] = packEntry(e, offset);
    }
    return t;
}

constexpr FirstTable whiteFirst = makeFirst(whiteTable.t);
constexpr FirstTable blackFirst = makeFirst(blackTable.t);
constexpr std::array<uint32, 128> mainPacked = makeMainPacked(mainTable.t);

// Every code of up to kFaxFirstBits bits is answered by the first look
// (the terminating codes of all white runs, of black runs up to 15).
constexpr bool shortCodesFirst(const FirstTable& t, const Code (&term)[64], int upTo)
{
    for (int run = 0; run <= upTo; run++) {
        const Code& c = term[run];
        if (c.length > kFaxFirstBits)
            continue;
        const uint32 e = t[reversed(c.bits, c.length)];
        if (((e >> 6) & 15) == S_FaxEscape || int(e >> 10) != run || int(e & 63) != c.length)
            return false;
    }
    return true;
}
static_assert(S_FaxEscape > S_EOL && S_FaxEscape <= 15);
static_assert(shortCodesFirst(whiteFirst, whiteTerm, 63) &&
              shortCodesFirst(blackFirst, blackTerm, 15));

// Two runs in one look: entry i of pairs[c] answers for every window whose
// low kFaxPairBits bits are i and start with a terminating code of colour c
// and then one of the other colour, both within those bits: Width (the two
// codes' bits) in bits 0-5, the first run in bits 6-11, the second in bits
// 12-17.  Every other window is 0.
using PairTable = std::array<uint32, (1 << kFaxPairBits)>;

// The terminating code that the low bits of a window of `bits` bits start
// with, as {length, run}, or {0, 0}.
struct Term {
    int length;
    int run;
};
constexpr Term termAt(const Code (&term)[64], unsigned window, int bits)
{
    for (const Code& c : term)
        if (c.length <= bits && (window & ((1u << c.length) - 1)) == reversed(c.bits, c.length))
            return {c.length, c.run};
    return {0, 0};
}

constexpr PairTable makePairs(const Code (&first)[64], const Code (&second)[64])
{
    PairTable t{};
    for (unsigned i = 0; i < t.size(); i++) {
        const Term a = termAt(first, i, kFaxPairBits);
        if (a.length == 0)
            continue;
        const Term b = termAt(second, i >> a.length, kFaxPairBits - a.length);
        if (b.length == 0)
            continue;
        t[i] = uint32(a.length + b.length) | uint32(a.run) << 6 | uint32(b.run) << 12;
    }
    return t;
}

constexpr PairTable whiteBlackPairs = makePairs(whiteTerm, blackTerm);
constexpr PairTable blackWhitePairs = makePairs(blackTerm, whiteTerm);
// Two runs of 0 take 18 bits, so the decoder never has to drop a pair it
// took in one look as saying nothing.
constexpr bool noEmptyPair(const PairTable& t)
{
    for (uint32 e : t)
        if ((e & 63) != 0 && ((e >> 6) & 63) == 0 && (e >> 12) == 0)
            return false;
    return true;
}
static_assert(noEmptyPair(whiteBlackPairs));
// A white 2 ("0111") then a black 3 ("10"): bits 1110 then 01, first in bit 0.
static_assert(whiteBlackPairs[0b01'1110] == (6u | 2u << 6 | 3u << 12));

} // namespace

// The exported arrays are copies of the tables, entry by entry: a C array
// cannot be initialised from a constexpr object in one piece.
#define FAX_COPY1(t, n) t[n],
#define FAX_COPY2(t, n) FAX_COPY1(t, n) FAX_COPY1(t, (n) + 1)
#define FAX_COPY4(t, n) FAX_COPY2(t, n) FAX_COPY2(t, (n) + 2)
#define FAX_COPY8(t, n) FAX_COPY4(t, n) FAX_COPY4(t, (n) + 4)
#define FAX_COPY16(t, n) FAX_COPY8(t, n) FAX_COPY8(t, (n) + 8)
#define FAX_COPY32(t, n) FAX_COPY16(t, n) FAX_COPY16(t, (n) + 16)
#define FAX_COPY64(t, n) FAX_COPY32(t, n) FAX_COPY32(t, (n) + 32)
#define FAX_COPY128(t, n) FAX_COPY64(t, n) FAX_COPY64(t, (n) + 64)
#define FAX_COPY256(t, n) FAX_COPY128(t, n) FAX_COPY128(t, (n) + 128)
#define FAX_COPY512(t, n) FAX_COPY256(t, n) FAX_COPY256(t, (n) + 256)
#define FAX_COPY1024(t, n) FAX_COPY512(t, n) FAX_COPY512(t, (n) + 512)
#define FAX_COPY2048(t, n) FAX_COPY1024(t, n) FAX_COPY1024(t, (n) + 1024)
#define FAX_COPY4096(t, n) FAX_COPY2048(t, n) FAX_COPY2048(t, (n) + 2048)
#define FAX_COPY8192(t, n) FAX_COPY4096(t, n) FAX_COPY4096(t, (n) + 4096)
#define FAX_COPY109(t)                                                                             \
    FAX_COPY64(t, 0) FAX_COPY32(t, 64) FAX_COPY8(t, 96) FAX_COPY4(t, 104) FAX_COPY1(t, 108)

// The codec reads its own hidden copies, reached without the indirection
// that exported data costs inside a shared library; the exported names are
// aliases of the same storage.
extern "C" {

const TIFFFaxTabEnt faxMainTable[128] = {FAX_COPY128(mainTable.t, 0)};
const TIFFFaxTabEnt faxWhiteTable[4096] = {FAX_COPY4096(whiteTable.t, 0)};
const TIFFFaxTabEnt faxBlackTable[8192] = {FAX_COPY8192(blackTable.t, 0)};
const uint32 faxMainPacked[128] = {FAX_COPY128(mainPacked, 0)};
const uint32 faxRunFirst[2][1 << kFaxFirstBits] = {{FAX_COPY512(whiteFirst, 0)},
                                                   {FAX_COPY512(blackFirst, 0)}};
const uint32 faxRunPairs[2][1 << kFaxPairBits] = {{FAX_COPY1024(whiteBlackPairs, 0)},
                                                  {FAX_COPY1024(blackWhitePairs, 0)}};
const TIFFFaxCodeEnt faxWhiteCodes[kCodeEntries] = {FAX_COPY109(whiteCodes)};
const TIFFFaxCodeEnt faxBlackCodes[kCodeEntries] = {FAX_COPY109(blackCodes)};

extern const TIFFFaxTabEnt TIFFFaxMainTable[128] __attribute__((alias("faxMainTable")));
extern const TIFFFaxTabEnt TIFFFaxWhiteTable[4096] __attribute__((alias("faxWhiteTable")));
extern const TIFFFaxTabEnt TIFFFaxBlackTable[8192] __attribute__((alias("faxBlackTable")));
extern const TIFFFaxCodeEnt TIFFFaxWhiteCodes[kCodeEntries] __attribute__((alias("faxWhiteCodes")));
extern const TIFFFaxCodeEnt TIFFFaxBlackCodes[kCodeEntries] __attribute__((alias("faxBlackCodes")));

} // extern "C"
