// Failures inside the codecs reach the caller: an allocation the floating
// point predictor or the PackBits encoder cannot get, and a flush of the
// raw buffer that the file refuses in the middle of a strip, each fail the
// read or write that needed them, with the message saying why.
//
// This program replaces the library's _TIFFmalloc (the library calls it
// through its exported name) with one that can be told to fail requests of
// one size; every other request goes to malloc, as in the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "memio.h"

namespace {

int32 g_failSize = -1; // requests of this many bytes fail; -1 = none
int g_failed = 0;      // requests refused so far

// Makes requests of one size fail while it exists.
struct FailAllocations {
    explicit FailAllocations(int32 size)
    {
        g_failSize = size;
        g_failed = 0;
    }
    ~FailAllocations() { g_failSize = -1; }
};

} // namespace

extern "C" void* _TIFFmalloc(int32 size)
{
    if (size < 0)
        return nullptr;
    if (size == g_failSize) {
        g_failed++;
        return nullptr;
    }
    return malloc(size_t(size));
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes noise(size_t n, uint32_t seed)
{
    Bytes v(n);
    for (uint8_t& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

// ---- The floating point predictor's row buffer ----------------------------

// Rows of 1237 32-bit samples: 4948 bytes, a size nothing else here asks for.
constexpr uint32 kFloatWidth = 1237;
constexpr int32 kFloatRow = int32(kFloatWidth * 4);

void floatTags(TIFF* t, uint32 rows)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kFloatWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
}

const Report kNoRowBuffer{"PredictorSetup", "No space for floating point \"Predictor\" row buffer"};

TEST(PredictorRowBuffer, EncodingFailsWhenItCannotBeHad)
{
    MemFile f;
    TIFF* t = f.open("w");
    floatTags(t, 2);
    Bytes data = noise(2 * kFloatRow, 1);
    Capture cap;
    {
        FailAllocations fail(kFloatRow);
        EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, data.data(), 2 * kFloatRow), -1);
        EXPECT_EQ(g_failed, 1);
    }
    EXPECT_EQ(cap.errors, std::vector<Report>({kNoRowBuffer}));
    TIFFClose(t);
}

TEST(PredictorRowBuffer, DecodingFailsWhenItCannotBeHad)
{
    const Bytes data = noise(3 * kFloatRow, 2);
    MemFile f;
    {
        TIFF* t = f.open("w");
        floatTags(t, 3);
        Bytes copy = data; // the predictor works in place
        ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, copy.data(), 3 * kFloatRow), 3 * kFloatRow);
        TIFFClose(t);
    }
    f.pos = 0;
    TIFF* t = f.open("r");
    ASSERT_NE(t, nullptr);
    Bytes out(data.size());
    Capture cap;
    {
        FailAllocations fail(kFloatRow);
        EXPECT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), -1), -1);
    }
    EXPECT_EQ(cap.errors, std::vector<Report>({kNoRowBuffer}));
    // Once memory is there again the same handle reads the strip, row by
    // row too, with the one buffer the set-up made.
    cap.clear();
    ASSERT_EQ(TIFFReadEncodedStrip(t, 0, out.data(), -1), 3 * kFloatRow);
    EXPECT_EQ(out, data);
    for (uint32 row = 0; row < 3; row++) {
        Bytes line(kFloatRow);
        ASSERT_EQ(TIFFReadScanline(t, line.data(), row, 0), 1);
        EXPECT_TRUE(std::equal(line.begin(), line.end(), data.begin() + row * kFloatRow));
    }
    EXPECT_TRUE(cap.errors.empty());
    TIFFClose(t);
}

// ---- PackBits pre-encode ----------------------------------------------------

TEST(PackBitsState, PreEncodeFailureIsReported)
{
    MemFile f;
    TIFF* t = f.open("w");
    // Three strips, so that the strip arrays (12 bytes each) are not the
    // size of the PackBits state (one 32-bit row size).
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    Bytes row(16, 7);
    Capture cap;
    {
        FailAllocations fail(int32(sizeof(int32)));
        EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, row.data(), 16), -1);
        EXPECT_EQ(g_failed, 1);
    }
    EXPECT_EQ(cap.errors,
              std::vector<Report>({{"PackBitsPreEncode", "No space for PackBits state"}}));
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, row.data(), 16), 16);
    TIFFClose(t);
}

// ---- A flush the file refuses -----------------------------------------------

// A file that takes the first 'budget' bytes written and refuses the rest.
struct RefusingFile : MemFile {
    size_t budget = 0;
    size_t written = 0;
};

int32 refusingWrite(thandle_t h, void* buf, int32 n)
{
    auto* f = static_cast<RefusingFile*>(static_cast<MemFile*>(h));
    if (n > 0 && f->written + size_t(n) > f->budget)
        return 0;
    f->written += size_t(n);
    return memWrite(h, buf, n);
}

TIFF* openRefusing(RefusingFile& f, size_t budget)
{
    f.budget = budget;
    MemFile* m = &f;
    return TIFFClientOpen("refusing.tif", "w", m, memRead, refusingWrite, memSeek, memClose,
                          memSize, memMap, memUnmap);
}

struct Encoder {
    const char* name;
    uint16 compression;
    uint16 predictor;
};

class RefusedFlush : public ::testing::TestWithParam<Encoder> {};

constexpr uint32 kWidth = 256, kRows = 256; // one 64 KiB strip

void setTags(TIFF* t, const Encoder& e)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kRows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows);
    TIFFSetField(t, TIFFTAG_COMPRESSION, e.compression);
    if (e.predictor != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, e.predictor);
}

const Report kWriteError{"TIFFAppendToStrip", "refusing.tif: Write error at scanline 0"};

// Noise does not compress: every encoder fills the raw buffer (the strip's
// size) before the strip ends and flushes it from inside the encoder.
TEST_P(RefusedFlush, FailsTheStripWrite)
{
    RefusingFile f;
    TIFF* t = openRefusing(f, 8); // the header only
    ASSERT_NE(t, nullptr);
    setTags(t, GetParam());
    Bytes data = noise(kWidth * kRows, 3);
    Capture cap;
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, data.data(), int32(data.size())), 0);
    EXPECT_EQ(cap.errors, std::vector<Report>({kWriteError}));
    TIFFClose(t);
}

TEST_P(RefusedFlush, FailsTheScanlineWrite)
{
    RefusingFile f;
    TIFF* t = openRefusing(f, 8);
    ASSERT_NE(t, nullptr);
    setTags(t, GetParam());
    const Bytes data = noise(kWidth * kRows, 4);
    Capture cap;
    uint32 row = 0;
    int result = 1;
    for (; row < kRows && result == 1; row++) {
        Bytes line(data.begin() + row * kWidth, data.begin() + (row + 1) * kWidth);
        result = TIFFWriteScanline(t, line.data(), row, 0);
    }
    EXPECT_EQ(result, -1);
    ASSERT_FALSE(cap.errors.empty());
    EXPECT_EQ(cap.errors[0].module, kWriteError.module);
    TIFFClose(t);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, RefusedFlush,
    ::testing::Values(Encoder{"none", COMPRESSION_NONE, PREDICTOR_NONE},
                      Encoder{"packbits", COMPRESSION_PACKBITS, PREDICTOR_NONE},
                      Encoder{"lzw", COMPRESSION_LZW, PREDICTOR_NONE},
                      Encoder{"lzw_predictor", COMPRESSION_LZW, PREDICTOR_HORIZONTAL}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
