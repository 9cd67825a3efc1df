// Byte swapping and bit reversal against straightforward reference code,
// over lengths that cross any unrolled or vectorised block and from
// unaligned starts.
#include <cstring>
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "quarvel_private.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Adding 37 per step, an odd number, runs through all 256 byte values before repeating (11, 48,
// 85, ...), so two bytes less than 256 apart always differ and a missed or misplaced swap shows
// up.
Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 37 + 11);
    return b;
}

// Reverses each group of w bytes of the first n groups.
Bytes reference(Bytes b, size_t w, size_t n)
{
    // Works on a by-value copy, so the caller's buffer keeps its content. Bytes from n * w onwards
    // are left as they came.
    for (size_t i = 0; i < n; ++i)
        std::reverse(b.begin() + long(i * w), b.begin() + long(i * w + w));
    return b;
}

// Moves bit i to bit 7 - i, one at a time: 0x06 has bits 1 and 2 set, which land on 6 and 5 and
// give 0x60.
uint8_t reverseBitsRef(uint8_t v)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = uint8_t(r | (((v >> i) & 1) << (7 - i)));
    return r;
}

TEST(FrameSwab, ArraysMatchReferenceAtEveryLengthAndAlignment)
{
    const size_t kGuard = 9; // untouched bytes after the array
    for (size_t w : {2u, 3u, 4u, 8u}) {
        for (size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 64u, 1000u}) {
            for (size_t offset : {0u, 1u, 3u}) {
                // Width 4, count 3 and offset 1 need 1 + 12 + 9 = 22 bytes. The guard also keeps
                // the vector non-empty at count 0, where the call must change nothing.
                Bytes buf = pattern(offset + n * w + kGuard);
                Bytes want = buf;
                // The reference groups from its first byte, so the part after offset is cut out,
                // reversed and copied back. The leading bytes keep the pattern, and the final
                // comparison therefore also catches writes before the array.
                Bytes middle(want.begin() + long(offset), want.end());
                middle = reference(middle, w, n);
                std::copy(middle.begin(), middle.end(), want.begin() + long(offset));
                uint8_t* p = buf.data() + offset;
                switch (w) {
                case 2:
                    TIFFSwabArrayOfShort(reinterpret_cast<uint16*>(p), n);
                    break;
                case 3:
                    TIFFSwabArrayOfTriples(p, n);
                    break;
                case 4:
                    TIFFSwabArrayOfLong(reinterpret_cast<uint32*>(p), n);
                    break;
                case 8:
                    TIFFSwabArrayOfDouble(reinterpret_cast<double*>(p), n);
                    break;
                }
                EXPECT_EQ(buf, want) << "width " << w << " count " << n << " offset " << offset;
            }
        }
    }
}

TEST(FrameSwab, SingleValuesAndTriplesExample)
{
    uint16 s = 0x1234;
    TIFFSwabShort(&s);
    EXPECT_EQ(s, 0x3412);
    uint32 l = 0x12345678;
    TIFFSwabLong(&l);
    EXPECT_EQ(l, 0x78563412u);
    double d = 1.0; // 0x3ff0000000000000
    TIFFSwabDouble(&d);
    uint64_t bits;
    // The swapped 1.0 is a tiny subnormal number, so its bit pattern is compared as an integer
    // rather than as a double.
    memcpy(&bits, &d, 8);
    EXPECT_EQ(bits, 0x000000000000f03fULL);
    TIFFSwabDouble(&d);
    EXPECT_EQ(d, 1.0);

    uint8 t[6] = {1, 2, 3, 4, 5, 6};
    TIFFSwabArrayOfTriples(t, 2);
    EXPECT_EQ(Bytes(t, t + 6), (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST(FrameSwab, PostDecodeSwapsWholeValuesOnly)
{
    // Here cc counts bytes, unlike the element counts of the array functions. With width 2 and cc
    // 7, three values are swapped and byte 6 stays put.
    struct Case {
        void (*fn)(TIFF*, uint8*, int32);
        size_t w;
        int32 cc;
    } cases[] = {
        {_TIFFSwab16BitData, 2, 6},  {_TIFFSwab16BitData, 2, 7},  {_TIFFSwab24BitData, 3, 7},
        {_TIFFSwab24BitData, 3, 9},  {_TIFFSwab32BitData, 4, 6},  {_TIFFSwab32BitData, 4, 40},
        {_TIFFSwab64BitData, 8, 12}, {_TIFFSwab64BitData, 8, 64}, {_TIFFSwab16BitData, 2, 1},
        {_TIFFSwab32BitData, 4, 0},  {_TIFFSwab64BitData, 8, -8},
    };
    for (const Case& c : cases) {
        Bytes buf = pattern(80);
        // The sign test has to come before the cast: size_t(-8) would be a huge count and send the
        // reference far past the buffer.
        size_t whole = c.cc > 0 ? size_t(c.cc) / c.w : 0;
        Bytes want = reference(buf, c.w, whole);
        c.fn(nullptr, buf.data(), c.cc);
        EXPECT_EQ(buf, want) << "width " << c.w << " cc " << c.cc;
    }
    Bytes buf = pattern(16), before = buf;
    _TIFFNoPostDecode(nullptr, buf.data(), 16);
    EXPECT_EQ(buf, before);
}

TEST(FrameBitRev, TablesAndReverseBits)
{
    const unsigned char* rev = TIFFGetBitRevTable(1);
    const unsigned char* id = TIFFGetBitRevTable(0);
    // Compares addresses, not contents: 42 must select the very table that 1 does.
    EXPECT_EQ(TIFFGetBitRevTable(42), rev);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(rev[i], reverseBitsRef(uint8_t(i))) << i;
        EXPECT_EQ(id[i], i) << i;
    }
    EXPECT_EQ(rev[0x01], 0x80);
    EXPECT_EQ(rev[0x0f], 0xf0);
    EXPECT_EQ(id[0x80], 0x80);

    for (size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 63u, 64u, 65u, 100u, 1000u}) {
        // The four extra bytes are left out of the reference loop, so a write past n makes the
        // comparison fail.
        Bytes buf = pattern(n + 4);
        Bytes want = buf;
        for (size_t i = 0; i < n; ++i)
            want[i] = reverseBitsRef(want[i]);
        TIFFReverseBits(buf.data(), n);
        EXPECT_EQ(buf, want) << n;
    }
}

} // namespace
