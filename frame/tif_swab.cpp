// Byte swapping and bit reversal.  Every routine is one linear pass in
// place; the loads and stores go through memcpy so that unaligned buffers
// are fine and the compiler turns each loop into vector shuffles.
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUARVEL_HAVE_SSSE3_PATH 1
#endif

#include "quarvel_private.h"

namespace {

template <typename T> inline T load(const unsigned char* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> inline void store(unsigned char* p, T v) { memcpy(p, &v, sizeof v); }

inline uint16 bswap(uint16 v) { return __builtin_bswap16(v); }
inline uint32 bswap(uint32 v) { return __builtin_bswap32(v); }
inline uint64_t bswap(uint64_t v) { return __builtin_bswap64(v); }

// Reverses the bytes of each of n values of type T starting at p.  For
// 16-bit values a fixed-size inner block lets the compiler use vector
// shifts even where it does not vectorise loops of unknown length; wider
// values are already as fast as the memory with one bswap per value.
template <typename T> void swabArray(unsigned char* p, unsigned long n)
{
    if constexpr (sizeof(T) == 2) {
        constexpr unsigned long kBlock = 32;
        for (; n >= kBlock; n -= kBlock, p += sizeof(T) * kBlock) {
            T v[kBlock];
            memcpy(v, p, sizeof v);
            for (unsigned long i = 0; i < kBlock; ++i)
                v[i] = bswap(v[i]);
            memcpy(p, v, sizeof v);
        }
    }
    for (unsigned long i = 0; i < n; ++i, p += sizeof(T))
        store<T>(p, bswap(load<T>(p)));
}

constexpr unsigned char reverse8(unsigned v)
{
    unsigned r = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (v & (1u << bit))
            r |= 0x80u >> bit;
    return static_cast<unsigned char>(r);
}

constexpr std::array<unsigned char, 256> makeTable(bool reversed)
{
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; ++i)
        t[i] = reversed ? reverse8(i) : static_cast<unsigned char>(i);
    return t;
}

constexpr std::array<unsigned char, 256> TIFFBitRevTable = makeTable(true);
constexpr std::array<unsigned char, 256> TIFFNoBitRevTable = makeTable(false);

static_assert(TIFFBitRevTable[0x01] == 0x80 && TIFFBitRevTable[0x0f] == 0xf0);
static_assert(TIFFBitRevTable[0xa5] == 0xa5 && TIFFBitRevTable[0x12] == 0x48);
static_assert(TIFFNoBitRevTable[0x80] == 0x80);

#ifdef QUARVEL_HAVE_SSSE3_PATH
// The same table lookup sixteen bytes at a time: a byte hi:lo reverses to
// rev(lo):rev(hi), so two 16-entry slices of the table, indexed by each
// nibble through a byte shuffle, give the whole table's answer.  Returns
// the number of bytes done (a multiple of 16).
__attribute__((target("ssse3"))) unsigned long reverseBitsSsse3(unsigned char* cp, unsigned long n)
{
    alignas(16) unsigned char lo[16], hi[16];
    for (int i = 0; i < 16; ++i) {
        lo[i] = TIFFBitRevTable[i];
        hi[i] = TIFFBitRevTable[i << 4];
    }
    const __m128i tlo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i thi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
    const __m128i mask = _mm_set1_epi8(0x0f);
    unsigned long i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cp + i));
        __m128i l = _mm_and_si128(v, mask);
        __m128i h = _mm_and_si128(_mm_srli_epi16(v, 4), mask);
        v = _mm_or_si128(_mm_shuffle_epi8(tlo, l), _mm_shuffle_epi8(thi, h));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cp + i), v);
    }
    return i;
}
#endif

} // namespace

extern "C" {

void TIFFSwabShort(uint16* wp) { *wp = bswap(*wp); }

void TIFFSwabLong(uint32* lp) { *lp = bswap(*lp); }

// Reversing the four bytes of each word and then exchanging the words is a
// plain eight-byte reversal; one 64-bit swap does both.
void TIFFSwabDouble(double* dp) { swabArray<uint64_t>(reinterpret_cast<unsigned char*>(dp), 1); }

void TIFFSwabArrayOfShort(uint16* wp, unsigned long n)
{
    swabArray<uint16>(reinterpret_cast<unsigned char*>(wp), n);
}

void TIFFSwabArrayOfTriples(uint8* tp, unsigned long n)
{
    for (unsigned long i = 0; i < n; ++i, tp += 3) {
        uint8 t = tp[2];
        tp[2] = tp[0];
        tp[0] = t;
    }
}

void TIFFSwabArrayOfLong(uint32* lp, unsigned long n)
{
    swabArray<uint32>(reinterpret_cast<unsigned char*>(lp), n);
}

void TIFFSwabArrayOfDouble(double* dp, unsigned long n)
{
    swabArray<uint64_t>(reinterpret_cast<unsigned char*>(dp), n);
}

const unsigned char* TIFFGetBitRevTable(int reversed)
{
    return reversed ? TIFFBitRevTable.data() : TIFFNoBitRevTable.data();
}

void TIFFReverseBits(unsigned char* cp, unsigned long n)
{
#ifdef QUARVEL_HAVE_SSSE3_PATH
    if (n >= 64 && __builtin_cpu_supports("ssse3")) {
        unsigned long done = reverseBitsSsse3(cp, n);
        cp += done;
        n -= done;
    }
#endif
    const unsigned char* t = TIFFBitRevTable.data();
    for (; n > 8; n -= 8, cp += 8) {
        cp[0] = t[cp[0]];
        cp[1] = t[cp[1]];
        cp[2] = t[cp[2]];
        cp[3] = t[cp[3]];
        cp[4] = t[cp[4]];
        cp[5] = t[cp[5]];
        cp[6] = t[cp[6]];
        cp[7] = t[cp[7]];
    }
    while (n-- > 0) {
        *cp = t[*cp];
        cp++;
    }
}

// Post-decode methods: only whole values are swapped, so a trailing
// partial value is left as it is.
void _TIFFSwab16BitData(TIFF*, uint8* buf, int32 cc)
{
    if (cc > 0)
        swabArray<uint16>(buf, static_cast<unsigned long>(cc) / 2);
}

void _TIFFSwab24BitData(TIFF*, uint8* buf, int32 cc)
{
    if (cc > 0)
        TIFFSwabArrayOfTriples(buf, static_cast<unsigned long>(cc) / 3);
}

void _TIFFSwab32BitData(TIFF*, uint8* buf, int32 cc)
{
    if (cc > 0)
        swabArray<uint32>(buf, static_cast<unsigned long>(cc) / 4);
}

void _TIFFSwab64BitData(TIFF*, uint8* buf, int32 cc)
{
    if (cc > 0)
        swabArray<uint64_t>(buf, static_cast<unsigned long>(cc) / 8);
}

void _TIFFNoPostDecode(TIFF*, uint8*, int32) {}

} // extern "C"
