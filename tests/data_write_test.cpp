// Writing image data: the first-write checks, strip arrays and their growth,
// the output buffer, appending and rewriting strips, raw writes, flushing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "memio.h"
#include "quarvel.h"
#include "quarvel_private.h"

namespace {

// The asserts here return from this helper alone, so a test goes on after a failed set.
// PlanarConfiguration and RowsPerStrip are left unset on purpose: the first-write checks and the
// single-strip tests depend on their absence.
void setImage(TIFF* tif, uint32_t w, uint32_t h, uint16_t bps = 8, uint16_t spp = 1)
{
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION,
                             spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
}

std::vector<uint8_t> fill(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Copies n bytes of the file image starting at off. There is no range check, so off + n must lie
// within what has already been written out to mf.bytes; data still in the output buffer is not
// there yet.
std::vector<uint8_t> at(const MemFile& mf, uint32_t off, uint32_t n)
{
    return std::vector<uint8_t>(mf.bytes.begin() + off, mf.bytes.begin() + off + n);
}

TEST(DataWrite, FirstWriteChecks)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*prepare)(TIFF*);
        bool tiles;
        const char* error;
    } cases[] = {
        {"no width", [](TIFF*) {}, false,
         "TIFFWriteScanline: mem.tif: Must set \"ImageWidth\" before writing data"},
        {"three samples, no planar configuration", [](TIFF* t) { setImage(t, 4, 4, 8, 3); }, false,
         "TIFFWriteScanline: mem.tif: Must set \"PlanarConfiguration\" before writing data"},
        {"scanlines to tiles",
         [](TIFF* t) {
             setImage(t, 16, 16);
             TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
             TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
         },
         false, "mem.tif: Can not write scanlines to a tiled image"},
        {"tiles to strips", [](TIFF* t) { setImage(t, 16, 16); }, true,
         "mem.tif: Can not write tiles to a stripped image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemFile mf;
        TIFF* tif = mf.open("w");
        ASSERT_NE(tif, nullptr);
        c.prepare(tif);
        // 768 bytes cover a 16 x 16 tile even at three samples, so a check that wrongly let the
        // write through would still not read past the buffer.
        std::vector<uint8_t> buf(16 * 16 * 3);
        // Made after prepare, so that the comparison sees messages of the write call and none from
        // setting the fields.
        Capture cap;
        if (c.tiles)
            EXPECT_EQ(TIFFWriteTile(tif, buf.data(), 0, 0, 0, 0), -1);
        else
            EXPECT_EQ(TIFFWriteScanline(tif, buf.data(), 0, 0), -1);
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{c.error});
        TIFFClose(tif);
    }
}

TEST(DataWrite, OneSampleNeedsNoPlanarConfiguration)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setImage(tif, 4, 1);
    uint8_t row[4] = {1, 2, 3, 4};
    EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    // The write fills in the planar configuration by itself when there is one sample, since both
    // layouts are then the same. With three samples the same omission is an error, as
    // FirstWriteChecks shows.
    EXPECT_EQ(tif->tif_dir.td_planarconfig, PLANARCONFIG_CONTIG);
    TIFFClose(tif);
}

TEST(DataWrite, ReadOnlyHandleRefusesData)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setImage(tif, 4, 1);
    uint8_t row[4] = {1, 2, 3, 4};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    TIFFClose(tif);
    // The memory file keeps its position over the close, so it is rewound before the header is
    // read again.
    mf.pos = 0;
    tif = mf.open("r");
    ASSERT_NE(tif, nullptr);
    Capture cap;
    EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 0), -1);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, row, 4), -1);
    EXPECT_EQ(cap.errorLines(), (std::vector<std::string>{
                                    "TIFFWriteScanline: mem.tif: File not open for writing",
                                    "TIFFWriteEncodedStrip: mem.tif: File not open for writing"}));
    TIFFClose(tif);
}

// Scanlines past ImageLength extend the image strip by strip.
TEST(DataWrite, ScanlinesGrowTheImage)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    // The height starts at 0, so every row written lies past the current end and has to extend the
    // image.
    setImage(tif, 5, 0);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u));
    for (uint32_t r = 0; r < 100; r++) {
        std::vector<uint8_t> row = fill(5, uint8_t(r));
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), r, 0), 1);
        // A strip is added when its first row arrives: row 7 still gives 7 / 8 + 1 = 1 strip, row
        // 8 gives 2, and row 99 gives 13.
        ASSERT_EQ(tif->tif_dir.td_nstrips, r / 8 + 1);
    }
    EXPECT_EQ(tif->tif_dir.td_imagelength, 100u);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);

    mf.pos = 0;
    tif = mf.open("r");
    ASSERT_NE(tif, nullptr);
    uint32 length = 0;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length));
    EXPECT_EQ(length, 100u);
    // 100 rows at 8 per strip make 12 full strips and a last one of 4 rows.
    EXPECT_EQ(TIFFNumberOfStrips(tif), 13u);
    for (uint32_t r = 0; r < 100; r++) {
        uint8_t row[5];
        ASSERT_EQ(TIFFReadScanline(tif, row, r, 0), 1);
        EXPECT_EQ(row[4], uint8_t(r));
    }
    TIFFClose(tif);
}

TEST(DataWrite, SeparatePlanesCannotGrow)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setImage(tif, 4, 100, 8, 3);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_SEPARATE));
    uint8_t row[4] = {};
    Capture cap;
    // Row 150 would need a taller image. In separate planes the strips of one plane follow those
    // of another, so a longer plane would renumber the strips after it.
    EXPECT_EQ(TIFFWriteScanline(tif, row, 150, 0), -1);
    EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 3), -1);
    std::vector<uint8_t> strip(400);
    // With no RowsPerStrip a plane is one strip of 4 x 100 = 400 bytes. The three planes use
    // strips 0 to 2, which makes strip 3 the first one that would need growth.
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 3, strip.data(), 400), -1);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{
                  "TIFFWriteScanline: Can not change \"ImageLength\" when using separate planes",
                  "mem.tif: 3: Sample out of range, max 3",
                  "mem.tif: Can not grow image by strips when using separate planes"}));
    TIFFClose(tif);
}

TEST(DataWrite, DefaultOutputBufferIsAtLeast8K)
{
    struct Case {
        uint32_t w, h;
        int32_t size;
    } cases[] = {{100, 10, 8192}, {1000, 20, 20000}};
    for (const Case& c : cases) {
        MemFile mf;
        TIFF* tif = mf.open("w");
        ASSERT_NE(tif, nullptr);
        setImage(tif, c.w, c.h);
        std::vector<uint8_t> row(c.w);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), 1);
        EXPECT_EQ(tif->tif_rawdatasize, c.size);
        // The flag marks the buffer as allocated by the library, which therefore has to free it.
        EXPECT_TRUE(tif->tif_flags & TIFF_MYBUFFER);
        TIFFClose(tif);
    }
}

// Two strips of 16 bytes written back to back, then strip 0 written again.
struct RewriteFixture {
    MemFile mf;
    TIFF* tif = nullptr;
    uint32_t s0 = 0, s1 = 0;
    // A failed assert leaves this method but not the test that called it. The handle stays open,
    // and the test has to close it.
    void open()
    {
        tif = mf.open("w");
        ASSERT_NE(tif, nullptr);
        setImage(tif, 16, 4);
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u));
        // Two rows of 16 bytes make a strip, so each of these buffers holds one complete strip of
        // 32 bytes.
        std::vector<uint8_t> a = fill(32, 0xaa), b = fill(32, 0xbb);
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, a.data(), 32), 32);
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 1, b.data(), 32), 32);
        s0 = tif->tif_dir.td_stripoffset[0];
        s1 = tif->tif_dir.td_stripoffset[1];
        // The rewrite tests rest on this: with strip 1 directly behind strip 0, one byte more than
        // 32 in strip 0 would damage strip 1.
        ASSERT_EQ(s1, s0 + 32);
    }
};

TEST(DataWrite, RewrittenStripStaysOnlyWhenItFits)
{
    {
        RewriteFixture f;
        f.open();
        // 20 bytes fit in the old 32, so the offset stays and the byte count shrinks to 20.
        std::vector<uint8_t> c = fill(20, 0xcc);
        ASSERT_EQ(TIFFWriteEncodedStrip(f.tif, 0, c.data(), 20), 20);
        EXPECT_EQ(f.tif->tif_dir.td_stripoffset[0], f.s0);
        EXPECT_EQ(f.tif->tif_dir.td_stripbytecount[0], 20u);
        TIFFClose(f.tif);
    }
    {
        RewriteFixture f;
        f.open();
        // 40 bytes exceed the 32 available, so the strip has to move behind strip 1, and its old
        // place is given up.
        std::vector<uint8_t> c = fill(40, 0xcc);
        ASSERT_EQ(TIFFWriteEncodedStrip(f.tif, 0, c.data(), 40), 40);
        uint32_t moved = f.tif->tif_dir.td_stripoffset[0];
        EXPECT_GE(moved, f.s1 + 32);
        EXPECT_EQ(at(f.mf, moved, 40), c);
        EXPECT_EQ(at(f.mf, f.s1, 32), fill(32, 0xbb));
        TIFFClose(f.tif);
    }
}

// A rewritten strip that reaches the file in several appends (the buffer
// is smaller than the strip) must not run into the strip after it.
TEST(DataWrite, RewriteInSeveralAppendsNeverOverrunsTheNextStrip)
{
    RewriteFixture f;
    f.open();
    // Called after the two strips are written, so only the rewrite goes through the 16-byte
    // buffer. The null pointer asks the library to allocate it.
    ASSERT_TRUE(TIFFWriteBufferSetup(f.tif, nullptr, 16));
    std::vector<uint8_t> c(48);
    for (size_t i = 0; i < c.size(); i++)
        c[i] = uint8_t(i);
    // Flushed 16 bytes at a time: the first two pieces fit in strip 0's old
    // place, the third does not.
    ASSERT_EQ(TIFFWriteEncodedStrip(f.tif, 0, c.data(), 48), 48);
    EXPECT_EQ(at(f.mf, f.s1, 32), fill(32, 0xbb));
    uint32_t moved = f.tif->tif_dir.td_stripoffset[0];
    EXPECT_NE(moved, f.s0);
    EXPECT_EQ(f.tif->tif_dir.td_stripbytecount[0], 48u);
    // The two pieces already placed at the old offset have to move along with the third, otherwise
    // the strip would not be one run of 48 bytes.
    EXPECT_EQ(at(f.mf, moved, 48), c);
    TIFFClose(f.tif);
}

TEST(DataWrite, RawWritesToOneStripAppend)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setImage(tif, 4, 6);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u));
    uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5}, x[1] = {9};
    // Six rows at one per strip give strips 0 to 5, so this is the last existing strip and nothing
    // grows yet.
    ASSERT_EQ(TIFFWriteRawStrip(tif, 5, a, 3), 3);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 5, b, 2), 2);
    EXPECT_EQ(tif->tif_dir.td_stripbytecount[5], 5u);
    EXPECT_EQ(at(mf, tif->tif_dir.td_stripoffset[5], 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // Another strip in between: strip 5 stays one piece.
    ASSERT_EQ(TIFFWriteRawStrip(tif, 4, x, 1), 1);
    // Strip 4 now lies behind strip 5's five bytes, so this byte cannot simply follow them. The
    // strip has to be relocated as a whole to remain contiguous.
    ASSERT_EQ(TIFFWriteRawStrip(tif, 5, x, 1), 1);
    EXPECT_EQ(at(mf, tif->tif_dir.td_stripoffset[5], 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 9}));
    // Beyond the strips of the image, the arrays grow to reach it.
    ASSERT_EQ(TIFFWriteRawStrip(tif, 9, x, 1), 1);
    EXPECT_EQ(tif->tif_dir.td_nstrips, 10u);
    TIFFClose(tif);
}

// Stands in for a codec's strip encoder; 0 is the codec's way to report failure.
int failingEncode(TIFF*, uint8*, int32, uint16) { return 0; }

TEST(DataWrite, EncoderFailureReturnsZero)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setImage(tif, 4, 1);
    tif->tif_encodestrip = failingEncode;
    uint8_t row[4] = {};
    // An encoder failure yields 0, which callers can tell from the -1 returned when the checks
    // before writing refuse the call.
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, row, 4), 0);
    TIFFClose(tif);
}

TEST(DataWrite, FlushWithoutDataWritesNoDirectory)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setImage(tif, 4, 1);
    EXPECT_EQ(TIFFFlush(tif), 0);
    // 8 bytes are the header alone.
    EXPECT_EQ(mf.bytes.size(), 8u);
    // With data, the flush writes the directory.
    uint8_t row[4] = {};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    EXPECT_EQ(TIFFFlush(tif), 1);
    // The header and the four data bytes come to 12, so anything beyond that is the directory.
    EXPECT_GT(mf.bytes.size(), 12u);
    TIFFClose(tif);
}

TEST(DataWrite, BigEndianFileSwapsTheCallersSamples)
{
    MemFile mf;
    // The b in the mode asks for a big-endian file.
    TIFF* tif = mf.open("wb");
    ASSERT_NE(tif, nullptr);
    setImage(tif, 2, 1, 16);
    uint16_t row[2] = {0x0102, 0x0304};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    // The swap happens in the caller's own array, so a row cannot be reused after the call without
    // swapping it back. The expected values hold on a little-endian host.
    EXPECT_EQ(row[0], 0x0201);
    EXPECT_EQ(row[1], 0x0403);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    EXPECT_EQ(at(mf, 8, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    TIFFClose(tif);
}

TEST(DataWrite, FillOrderReversesBitsOfEncodedData)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    // 16 pixels of one bit fill exactly two bytes.
    setImage(tif, 16, 1, 1);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB));
    uint8_t row[2] = {0x01, 0x80};
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, row, 2), 2);
    uint8_t raw[2] = {0x01, 0x80};
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, raw, 2), 2); // raw data is never reversed
    // The encoded 0x01, 0x80 arrive as 0x80, 0x01. The raw pair is appended to the same strip
    // unchanged, so both lie together right after the 8-byte header.
    EXPECT_EQ(at(mf, 8, 4), (std::vector<uint8_t>{0x80, 0x01, 0x01, 0x80}));
    TIFFClose(tif);
}

// A checkpoint in the middle of a strip written by scanlines: the strip
// continues as one piece and both directories read back.
TEST(DataWrite, CheckpointInTheMiddleOfAStrip)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setImage(tif, 8, 4);
    // The buffer holds exactly one 8-byte row, so the strip reaches the file in several pieces
    // instead of in one final flush.
    ASSERT_TRUE(TIFFWriteBufferSetup(tif, nullptr, 8));
    std::vector<uint8_t> rows(32);
    for (size_t i = 0; i < rows.size(); i++)
        rows[i] = uint8_t(i + 1);
    ASSERT_EQ(TIFFWriteScanline(tif, rows.data(), 0, 0), 1);
    ASSERT_EQ(TIFFWriteScanline(tif, rows.data() + 8, 1, 0), 1);
    // The directory is written behind the first 16 bytes of the strip, so the last two rows cannot
    // just continue where the first two ended.
    ASSERT_TRUE(TIFFCheckpointDirectory(tif));
    ASSERT_EQ(TIFFWriteScanline(tif, rows.data() + 16, 2, 0), 1);
    ASSERT_EQ(TIFFWriteScanline(tif, rows.data() + 24, 3, 0), 1);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);

    mf.pos = 0;
    tif = mf.open("r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> got(32);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, got.data(), 32), 32);
    EXPECT_EQ(got, rows);
    TIFFClose(tif);
}

} // namespace
