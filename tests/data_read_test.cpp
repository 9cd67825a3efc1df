// Reading image data from files built byte by byte: scanlines, strips,
// tiles and raw data, in both byte orders, mapped and unmapped, with bit
// reversal, caller-supplied raw buffers and damaged offsets and counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Entry = TiffBuilder::Entry;

// An image laid out as strips (or tiles) of the given stored bytes.
struct Image {
    // The defaults give 4-byte rows, so two rows per strip make 8-byte strips. The pieces must fit
    // this geometry, as nothing here checks them against it.
    uint32 width = 4, height = 4;
    uint16 bps = 8, spp = 1, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    uint16 fillorder = FILLORDER_MSB2LSB;
    uint32 rps = 2;
    // Only tileWidth selects the layout. When it is nonzero the tile tags are written and rps is
    // ignored.
    uint32 tileWidth = 0, tileLength = 0; // nonzero: tiled
    std::vector<Bytes> pieces;
    // A nonempty list replaces the computed one as a whole, so a test that damages one entry must
    // also list the good ones.
    std::vector<uint32> offsets, counts; // overrides, when given
};

// Writes the values out in the file's byte order by hand, since the entry is made from raw bytes.
// For example 0x01020304 becomes 01 02 03 04 in a big-endian file and 04 03 02 01 in a
// little-endian one.
Entry longs(const TiffBuilder& b, uint16 tag, const std::vector<uint32>& v)
{
    Bytes data;
    for (uint32 x : v) {
        for (int i = 0; i < 4; ++i)
            data.push_back(uint8_t(b.bigEndian() ? x >> (24 - 8 * i) : x >> (8 * i)));
    }
    return b.bytesEntry(tag, TIFF_LONG, data);
}

// Appends the image's data and directory to b; returns the directory offset.
uint32 addImage(TiffBuilder& b, const Image& im, uint32 next = 0)
{
    // Only an empty builder gets a header, so a second image can be appended to the same file.
    if (b.size() < 8)
        b.header(0);
    std::vector<uint32> offsets, counts;
    for (const Bytes& p : im.pieces) {
        // The padding must come before the piece is added, so that the recorded offset is that of
        // the data itself.
        b.alignEven();
        offsets.push_back(b.raw(p));
        counts.push_back(uint32(p.size()));
    }
    // The overrides are applied after the pieces are stored. The file keeps its real data and
    // size, and only the directory's description of it changes.
    if (!im.offsets.empty())
        offsets = im.offsets;
    if (!im.counts.empty())
        counts = im.counts;
    // BitsPerSample needs one value per sample, so the entry is pieced together from single-value
    // ones, whose tag 0 is never used. With spp 3 and bps 8 it holds three 8s in six bytes.
    Entry bits{TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, im.spp, 0, {}};
    for (uint16 s = 0; s < im.spp; ++s) {
        Entry one = b.shortEntry(0, {im.bps});
        bits.data.insert(bits.data.end(), one.data.begin(), one.data.end());
    }
    const bool tiled = im.tileWidth != 0;
    // Three samples are declared as RGB (photometric 2), and any other number as grey with black
    // at zero (1).
    std::vector<Entry> e = {
        b.longEntry(TIFFTAG_IMAGEWIDTH, {im.width}),
        b.longEntry(TIFFTAG_IMAGELENGTH, {im.height}),
        bits,
        b.shortEntry(TIFFTAG_COMPRESSION, {im.compression}),
        b.shortEntry(TIFFTAG_PHOTOMETRICINTERPRETATION, {uint16(im.spp == 3 ? 2 : 1)}),
        b.shortEntry(TIFFTAG_FILLORDER, {im.fillorder}),
        b.shortEntry(TIFFTAG_SAMPLESPERPIXEL, {im.spp}),
        b.shortEntry(TIFFTAG_PLANARCONFIGURATION, {im.planar}),
    };
    if (tiled) {
        e.push_back(b.longEntry(TIFFTAG_TILEWIDTH, {im.tileWidth}));
        e.push_back(b.longEntry(TIFFTAG_TILELENGTH, {im.tileLength}));
        e.push_back(longs(b, TIFFTAG_TILEOFFSETS, offsets));
        e.push_back(longs(b, TIFFTAG_TILEBYTECOUNTS, counts));
    } else {
        e.push_back(longs(b, TIFFTAG_STRIPOFFSETS, offsets));
        e.push_back(b.longEntry(TIFFTAG_ROWSPERSTRIP, {im.rps}));
        e.push_back(longs(b, TIFFTAG_STRIPBYTECOUNTS, counts));
    }
    // TIFF requires directory entries in ascending tag order, and the layout tags were appended
    // after tags with higher numbers.
    std::stable_sort(e.begin(), e.end(),
                     [](const Entry& x, const Entry& y) { return x.tag < y.tag; });
    uint32 at = b.ifd(e, next);
    // Bytes 4 to 7 of the header hold the offset of the first directory. It is filled in only
    // while still zero, so a later image does not displace the first one. The caller has to link
    // it, through next or by patching the earlier directory.
    if ((b.bytes()[4] | b.bytes()[5] | b.bytes()[6] | b.bytes()[7]) == 0)
        b.put32(4, at);
    return at;
}

// Makes a complete file with a single directory. The same image can be built in either byte order,
// but 16-bit and wider pieces must already be stored in that order.
Bytes build(const Image& im, bool big = false)
{
    TiffBuilder b(big);
    addImage(b, im);
    return b.bytes();
}

// How a file is opened: through the mapping, with mapping refused by the
// mode, or without map procedures at all.
enum class Access { Mapped, ModeM, NoMapProcs };
// The names serve both as trace text and, with the spaces replaced, as parts of the parameterized
// test names.
const char* accessName(Access a)
{
    return a == Access::Mapped ? "mapped" : a == Access::ModeM ? "mode rm" : "no map procs";
}

// Holds the file's bytes together with the handle reading them. A mapped handle may point straight
// into mem.bytes, so the bytes must stay in place while it is open. The destructor body closes the
// handle before the member mem is destroyed.
struct File {
    MemFile mem;
    TIFF* tif = nullptr;
    File(Bytes bytes, Access a = Access::Mapped) : mem(std::move(bytes))
    {
        tif = a == Access::Mapped  ? mem.open("r")
              : a == Access::ModeM ? mem.open("rm")
                                   : mem.openUnmapped("r");
        // The ASSERT macros cannot be used in a constructor, so a failed open is only recorded
        // here. Each test checks tif again before using it.
        EXPECT_NE(tif, nullptr);
    }
    ~File()
    {
        if (tif)
            TIFFClose(tif);
    }
    // Tells whether the raw data pointer lies inside the file's own bytes, meaning that data is
    // decoded in place without a copy. It is false for a null pointer and for any separate buffer.
    bool rawInMapping() const
    {
        return tif->tif_rawdata >= mem.bytes.data() &&
               tif->tif_rawdata < mem.bytes.data() + mem.bytes.size();
    }
};

// 16-bit sample value of row r, column c; distinct bytes so a missing or
// extra swap shows.
uint16 sample16(uint32 r, uint32 c) { return uint16(0x1100 * (r + 1) + 0x11 * c + 1); }

// Serializes n rows starting at row first, as they would be stored in the file. Sample (0, 0) is
// 0x1101, which gives 11 01 in big-endian order and 01 11 in little-endian order.
Bytes rows16(uint32 first, uint32 n, uint32 width, bool big)
{
    Bytes out;
    for (uint32 r = first; r < first + n; ++r)
        for (uint32 c = 0; c < width; ++c) {
            uint16 v = sample16(r, c);
            out.push_back(uint8_t(big ? v >> 8 : v));
            out.push_back(uint8_t(big ? v : v >> 8));
        }
    return out;
}

// The same samples as host integers, which is what a reader must deliver whatever the file's byte
// order. Row 1 of width 3 is 0x2201, 0x2212, 0x2223.
std::vector<uint16> hostRow(uint32 r, uint32 width)
{
    std::vector<uint16> v;
    for (uint32 c = 0; c < width; ++c)
        v.push_back(sample16(r, c));
    return v;
}

// Width 3, 16-bit, 5 rows in strips of 2: the last strip has one row.
Image sixteenBit(bool big)
{
    Image im;
    im.width = 3;
    im.height = 5;
    im.bps = 16;
    im.rps = 2;
    // A row takes 3 * 2 = 6 bytes, so the strips hold 12, 12 and 6 bytes.
    im.pieces = {rows16(0, 2, 3, big), rows16(2, 2, 3, big), rows16(4, 1, 3, big)};
    return im;
}

// Each test runs six times, for three kinds of access in two byte orders.
struct ReadPaths : ::testing::TestWithParam<std::tuple<Access, bool>> {};

TEST_P(ReadPaths, ScanlinesSequentialBackwardAndAfterWholeStrip)
{
    auto [access, big] = GetParam();
    File f(build(sixteenBit(big), big), access);
    ASSERT_NE(f.tif, nullptr);
    Capture cap;
    std::vector<uint16> row(3);
    // Rows 0 to 4 run forward across all strips. Going from 1 to 0 steps back within a strip,
    // which has to be restarted. Going from 4 to 3 enters the middle strip at its second row, so
    // the row before it must be skipped.
    for (uint32 r : {0u, 1u, 2u, 3u, 4u, 1u, 0u, 4u, 3u}) {
        ASSERT_EQ(TIFFReadScanline(f.tif, row.data(), r, 0), 1) << r;
        EXPECT_EQ(row, hostRow(r, 3)) << r;
    }
    // Whole strips: the last one is short.
    std::vector<uint16> strip(6);
    // A size of -1 asks for the whole strip. The result is the decoded size, here 6 bytes for the
    // single remaining row, and the rest of the buffer is not compared.
    EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 2, strip.data(), -1), 6);
    EXPECT_EQ(std::vector<uint16>(strip.begin(), strip.begin() + 3), hostRow(4, 3));
    EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 0, strip.data(), -1), 12);
    // A scanline of the strip just decoded whole restarts that strip.
    ASSERT_EQ(TIFFReadScanline(f.tif, row.data(), 1, 0), 1);
    EXPECT_EQ(row, hostRow(1, 3));
    ASSERT_EQ(TIFFReadEncodedStrip(f.tif, 0, strip.data(), -1), 12);
    ASSERT_EQ(TIFFReadScanline(f.tif, row.data(), 0, 0), 1);
    EXPECT_EQ(row, hostRow(0, 3));
    // This holds for both byte orders: swapping samples is no reason to copy the raw data, because
    // it is done on the decoded output.
    EXPECT_EQ(f.rawInMapping(), access == Access::Mapped);
    EXPECT_TRUE(cap.errors.empty());
}

TEST_P(ReadPaths, RawStripsAreTheStoredBytes)
{
    auto [access, big] = GetParam();
    Image im = sixteenBit(big);
    File f(build(im, big), access);
    ASSERT_NE(f.tif, nullptr);
    Bytes raw(12, 0);
    // The comparison is with the bytes as built, so a big-endian strip must come back unswapped.
    EXPECT_EQ(TIFFReadRawStrip(f.tif, 1, raw.data(), -1), 12);
    EXPECT_EQ(raw, im.pieces[1]);
    Bytes part(3, 0);
    // A size smaller than the strip limits the read: 3 of the 6 stored bytes.
    EXPECT_EQ(TIFFReadRawStrip(f.tif, 2, part.data(), 3), 3);
    EXPECT_EQ(part, Bytes(im.pieces[2].begin(), im.pieces[2].begin() + 3));
}

INSTANTIATE_TEST_SUITE_P(AllAccess, ReadPaths,
                         ::testing::Combine(::testing::Values(Access::Mapped, Access::ModeM,
                                                              Access::NoMapProcs),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "mode
                             // rm" in little-endian order becomes mode_rm_II.
                             std::string n = accessName(std::get<0>(info.param));
                             for (char& c : n)
                                 if (c == ' ')
                                     c = '_';
                             return n + (std::get<1>(info.param) ? "_MM" : "_II");
                         });

TEST(Read, StripRowCountsAndCallerSizes)
{
    Image im;
    im.width = 4;
    im.height = 100;
    im.rps = 30;
    for (uint32 s = 0; s < 4; ++s) {
        // 100 rows in strips of 30 leave 100 - 3 * 30 = 10 rows, or 40 bytes, for the last strip.
        uint32 rows = s == 3 ? 10 : 30;
        Bytes p(rows * 4);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(s * 60 + i);
        im.pieces.push_back(p);
    }
    File f(build(im));
    ASSERT_NE(f.tif, nullptr);
    Bytes buf(120, 0);
    EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 3, buf.data(), -1), 40);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 40), im.pieces[3]);
    // Five bytes end inside the second 4-byte row, so a caller's size need not be a multiple of
    // the row size.
    EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 1, buf.data(), 5), 5);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 5),
              Bytes(im.pieces[1].begin(), im.pieces[1].begin() + 5));

    Capture cap;
    // Strips 0 to 3 exist, and the index equal to the count must already be refused. The "max" in
    // the message is that count, not the last valid index.
    EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 4, buf.data(), -1), -1);
    EXPECT_EQ(TIFFReadScanline(f.tif, buf.data(), 100, 0), -1);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{"mem.tif: 4: Strip out of range, max 4",
                                        "mem.tif: 100: Row out of range, max 100"}));
}

TEST(Read, OneStripForTheWholeImage)
{
    Image im;
    im.height = 3;
    // The largest value means one strip for the whole image. Rounding up the strip count in plain
    // 32-bit arithmetic would wrap: 3 + 0xFFFFFFFF - 1 becomes 1, and dividing that by rps gives
    // no strips at all.
    im.rps = 0xFFFFFFFF;
    im.pieces = {Bytes(12, 9)};
    File f(build(im));
    ASSERT_NE(f.tif, nullptr);
    Bytes buf(12);
    EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 0, buf.data(), -1), 12);
    EXPECT_EQ(buf, Bytes(12, 9));
}

TEST(Read, WideSamplesAreSwappedForTheOtherByteOrder)
{
    struct Case {
        uint16 bps;
        Bytes stored;
        Bytes host; // little-endian host
    };
    const Case cases[] = {
        {8, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {16, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {32, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bps);
        Image im;
        im.bps = c.bps;
        // The width is derived so that one row holds exactly the stored bytes: 8 bytes of 32-bit
        // samples make 2 pixels.
        im.width = uint32(c.stored.size() * 8 / c.bps);
        im.height = 1;
        im.rps = 1;
        im.pieces = {c.stored};
        for (bool big : {false, true}) {
            File f(build(im, big));
            ASSERT_NE(f.tif, nullptr);
            Bytes out(c.stored.size());
            ASSERT_EQ(TIFFReadScanline(f.tif, out.data(), 0, 0), 1);
            EXPECT_EQ(out, big ? c.host : c.stored);
            // The strip is decoded a second time from the same raw data. If the swap had been done
            // there in place, this read would swap back and return the stored order.
            ASSERT_EQ(TIFFReadEncodedStrip(f.tif, 0, out.data(), -1), int32(out.size()));
            EXPECT_EQ(out, big ? c.host : c.stored);
        }
    }
}

TEST(Read, SeparatePlanesAreNumberedPlaneByPlane)
{
    Image im;
    im.width = 2;
    im.height = 2;
    im.spp = 3;
    im.planar = PLANARCONFIG_SEPARATE;
    im.rps = 1;
    // The pieces are stored with the plane as the outer loop: both strips of plane 0, then those
    // of plane 1, then plane 2.
    for (uint8_t s = 0; s < 3; ++s)
        for (uint8_t r = 0; r < 2; ++r)
            im.pieces.push_back({uint8_t(s * 16 + r), uint8_t(s * 16 + r + 8)});
    File f(build(im));
    ASSERT_NE(f.tif, nullptr);
    Bytes row(2);
    // Each plane has 2 strips of one row, so row 1 of sample 2 is strip 2 * 2 + 1 = 5. Its bytes
    // are 2 * 16 + 1 = 33 and 33 + 8 = 41.
    ASSERT_EQ(TIFFReadScanline(f.tif, row.data(), 1, 2), 1);
    EXPECT_EQ(row, (Bytes{33, 41}));
    EXPECT_EQ(TIFFCurrentStrip(f.tif), 5u);
    Capture cap;
    EXPECT_EQ(TIFFReadScanline(f.tif, row.data(), 0, 3), -1);
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{"mem.tif: 3: Sample out of range, max 3"});
}

TEST(Read, FillOrderTwoIsReversedIntoAnOwnedBuffer)
{
    Image im;
    im.width = 16;
    im.height = 1;
    im.bps = 1;
    im.rps = 1;
    im.fillorder = FILLORDER_LSB2MSB;
    im.pieces = {{0x01, 0xC0}};
    for (Access a : {Access::Mapped, Access::NoMapProcs}) {
        SCOPED_TRACE(accessName(a));
        File f(build(im), a);
        ASSERT_NE(f.tif, nullptr);
        const Bytes before = f.mem.bytes;
        Bytes out(2);
        ASSERT_EQ(TIFFReadScanline(f.tif, out.data(), 0, 0), 1);
        // Reversing the bits of each byte turns 0x01 into 0x80 and 0xC0 into 0x03.
        EXPECT_EQ(out, (Bytes{0x80, 0x03}));
        EXPECT_FALSE(f.rawInMapping());
        // The flag marks a raw buffer that belongs to the handle, as opposed to the mapping or a
        // caller's buffer.
        EXPECT_NE(f.tif->tif_flags & TIFF_MYBUFFER, 0u);
        EXPECT_EQ(f.mem.bytes, before); // the file is never written
        // Raw reads never reverse.
        EXPECT_EQ(TIFFReadRawStrip(f.tif, 0, out.data(), -1), 2);
        EXPECT_EQ(out, (Bytes{0x01, 0xC0}));
    }
}

TEST(Read, StripInPlaceThenStripNeedingACopy)
{
    // The first directory is decoded from the mapping; the second needs bit
    // reversal, which must go to a buffer of the handle's own.
    Image one;
    one.height = 1;
    one.rps = 1;
    one.pieces = {{1, 2, 3, 4}};
    Image two = one;
    two.fillorder = FILLORDER_LSB2MSB;
    two.pieces = {{0x01, 0x02, 0x04, 0x08, 0x10, 0x20}};
    two.width = 6;
    TiffBuilder b;
    uint32 first = addImage(b, one);
    // The directory starts with a two-byte entry count, read low byte first to match the
    // little-endian file.
    uint32 entries = uint32(b.bytes()[first] | b.bytes()[first + 1] << 8);
    // The link to the next directory follows the count and the 12-byte entries. With the 11
    // entries of a stripped image it lies at first + 2 + 132. The second image is appended before
    // the link is written, as its offset is the value stored.
    b.put32(first + 2 + 12 * entries, addImage(b, two)); // link the first to the second

    File f(b.bytes());
    ASSERT_NE(f.tif, nullptr);
    const Bytes before = f.mem.bytes;
    Bytes out(6);
    ASSERT_EQ(TIFFReadEncodedStrip(f.tif, 0, out.data(), -1), 4);
    EXPECT_TRUE(f.rawInMapping());
    // The handle now moves on while its raw pointer still refers to the mapping. Reversing bits
    // through that pointer would change the file's bytes, which the comparison with before would
    // show.
    ASSERT_EQ(TIFFReadDirectory(f.tif), 1);
    ASSERT_EQ(TIFFReadEncodedStrip(f.tif, 0, out.data(), -1), 6);
    EXPECT_EQ(out, (Bytes{0x80, 0x40, 0x20, 0x10, 0x08, 0x04}));
    EXPECT_FALSE(f.rawInMapping());
    EXPECT_EQ(f.mem.bytes, before);
}

// Two strips of 8 bytes; the second strip's offset or count is damaged.
Image twoStrips()
{
    Image im;
    im.width = 4;
    im.height = 4;
    im.rps = 2;
    // The strips have different fill values, so data from the wrong strip would be noticed.
    im.pieces = {Bytes(8, 1), Bytes(8, 2)};
    return im;
}

TEST(Read, DamagedOffsetsAndCountsAreRefusedBeforeReading)
{
    Image im = twoStrips();
    // The overrides change directory values but not the layout, so the size of the intact file
    // also holds for the damaged ones.
    const uint32 size = uint32(build(im).size());
    const uint32 off0 = 8; // the first strip sits right after the header
    struct Case {
        const char* what;
        uint32 offset, count;
        Access access;
        // The expected error lines for the decoding read and for the raw read, which report under
        // different function names.
        std::vector<std::string> fill, raw;
    };
    auto n = [](uint32 v) { return std::to_string(v); };
    // Still positive as a signed 32-bit number, so a test for counts of zero or less does not
    // catch it; only a comparison with the file size does.
    const uint32 huge = 0x7FFFFFF0u;
    // Mapped and unmapped reads word their errors differently. The row 4294967295 is -1 as an
    // unsigned number, as no scanline has been read. "Got" is what remains after the offset, size
    // - 8 for the first strip's position. In the wrapping case 0xFFFFFFF0 + 0x20 is 0x10 in 32
    // bits, inside the file, so comparing the plain sum with the size would let it through.
    const Case cases[] = {
        {"count past the end, unmapped",
         off0,
         huge,
         Access::NoMapProcs,
         {"TIFFFillStrip: mem.tif: Read error at scanline 4294967295; got " + n(size - off0) +
          " bytes, expected " + n(huge)},
         {"TIFFReadRawStrip: mem.tif: Read error at scanline 4294967295; got " + n(size - off0) +
          " bytes, expected " + n(huge)}},
        {"offset past the end, unmapped",
         size + 100,
         8,
         Access::ModeM,
         {"TIFFFillStrip: mem.tif: Read error at scanline 4294967295; got 0 bytes, expected 8"},
         {"TIFFReadRawStrip: mem.tif: Read error at scanline 4294967295; got 0 bytes, expected 8"}},
        {"count past the end, mapped",
         off0,
         huge,
         Access::Mapped,
         {"TIFFFillStrip: mem.tif: Read error on strip 1; got " + n(size - off0) +
          " bytes, expected " + n(huge)},
         {"TIFFReadRawStrip: mem.tif: Read error at scanline 4294967295, strip 1; got " +
          n(size - off0) + " bytes, expected " + n(huge)}},
        {"offset wraps, mapped",
         0xFFFFFFF0u,
         0x20,
         Access::Mapped,
         {"TIFFFillStrip: mem.tif: Read error on strip 1; got 0 bytes, expected 32"},
         {"TIFFReadRawStrip: mem.tif: Read error at scanline 4294967295, strip 1; got 0 bytes, "
          "expected 32"}},
        {"zero count",
         off0,
         0,
         Access::Mapped,
         {"mem.tif: 0: Invalid strip byte count, strip 1"},
         {"mem.tif: 0: Invalid strip byte count, strip 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image damaged = im;
        damaged.offsets = {off0, c.offset};
        damaged.counts = {8, c.count};
        File f(build(damaged), c.access);
        ASSERT_NE(f.tif, nullptr);
        ASSERT_EQ(f.tif->tif_dir.td_stripbytecount[1], c.count); // not repaired on the way in
        Capture cap;
        Bytes buf(16);
        EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 1, buf.data(), -1), -1);
        EXPECT_EQ(cap.errorLines(), c.fill);
        // After a failed fill no strip is current, so a later read cannot take the old buffer
        // contents for strip 1.
        EXPECT_EQ(TIFFCurrentStrip(f.tif), 0xFFFFFFFFu);
        cap.clear();
        // Checked before anything is read into the (16-byte) caller's buffer.
        EXPECT_EQ(TIFFReadRawStrip(f.tif, 1, buf.data(), -1), -1);
        EXPECT_EQ(cap.errorLines(), c.raw);
        // The intact strip still reads.
        EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 0, buf.data(), -1), 8);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), Bytes(8, 1));
        // An unmapped huge count never grew the raw buffer.
        EXPECT_LE(f.tif->tif_rawdatasize, 1024);
    }
}

TEST(Read, CallerSuppliedRawBuffers)
{
    Image im;
    im.width = 20;
    im.height = 10;
    im.rps = 10;
    Bytes pixels(200);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    im.pieces = {pixels};
    File f(build(im), Access::NoMapProcs);
    ASSERT_NE(f.tif, nullptr);

    ASSERT_EQ(TIFFReadBufferSetup(f.tif, nullptr, 1), 1);
    // The request for one byte is rounded up to 1024.
    EXPECT_EQ(f.tif->tif_rawdatasize, 1024);
    EXPECT_NE(f.tif->tif_flags & TIFF_MYBUFFER, 0u);

    // These vectors are declared after f and so are destroyed before it closes the file. Closing
    // must therefore leave the supplied buffer alone.
    Bytes small(100), big(300), out(200);
    // The strip needs 200 raw bytes. A buffer owned by the handle could be enlarged, but a
    // caller's buffer of 100 cannot, so the read has to fail.
    ASSERT_EQ(TIFFReadBufferSetup(f.tif, small.data(), 100), 1);
    {
        Capture cap;
        EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 0, out.data(), -1), -1);
        EXPECT_EQ(cap.errorLines(),
                  std::vector<std::string>{
                      "TIFFFillStrip: mem.tif: Data buffer too small to hold strip 0"});
    }
    ASSERT_EQ(TIFFReadBufferSetup(f.tif, big.data(), 300), 1);
    EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 0, out.data(), -1), 200);
    EXPECT_EQ(out, pixels);
    // The data was read into the caller's buffer without replacing it. As the image is
    // uncompressed, the raw bytes equal the pixels.
    EXPECT_EQ(f.tif->tif_rawdata, big.data());
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 200), pixels);
    // Closing must not free the caller's buffer (the sanitizers would see it).
}

Image tiledImage()
{
    Image im;
    im.width = 20;
    im.height = 20;
    // 20 by 20 pixels need two tiles across and two down. Edge tiles are stored in full, so each
    // of the four has 16 * 16 = 256 bytes.
    im.tileWidth = im.tileLength = 16;
    for (uint8_t t = 0; t < 4; ++t) {
        Bytes p(256);
        // The values wrap at 256, so the tiles hold the same values but start at 0, 64, 128 and
        // 192, which tells them apart.
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(t * 64 + i);
        im.pieces.push_back(p);
    }
    return im;
}

TEST(Read, Tiles)
{
    Image im = tiledImage();
    for (Access a : {Access::Mapped, Access::NoMapProcs}) {
        SCOPED_TRACE(accessName(a));
        File f(build(im), a);
        ASSERT_NE(f.tif, nullptr);
        Bytes buf(256);
        // Any pixel inside a tile selects it: column 17 falls in the second tile across and row 3
        // in the first row of tiles, which is tile 1.
        EXPECT_EQ(TIFFReadTile(f.tif, buf.data(), 17, 3, 0, 0), 256);
        EXPECT_EQ(buf, im.pieces[1]);
        EXPECT_EQ(TIFFCurrentTile(f.tif), 1u);
        EXPECT_EQ(TIFFReadEncodedTile(f.tif, 3, buf.data(), 10), 10);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 10),
                  Bytes(im.pieces[3].begin(), im.pieces[3].begin() + 10));
        EXPECT_EQ(TIFFReadRawTile(f.tif, 2, buf.data(), -1), 256);
        EXPECT_EQ(buf, im.pieces[2]);

        Capture cap;
        // Column 20 lies in the padding of tile 1, which spans columns 16 to 31, but outside the
        // image, and is refused. This message gives the last valid column, whereas the tile
        // message gives the number of tiles.
        EXPECT_EQ(TIFFReadTile(f.tif, buf.data(), 20, 0, 0, 0), -1);
        EXPECT_EQ(TIFFReadEncodedTile(f.tif, 4, buf.data(), -1), -1);
        EXPECT_EQ(TIFFReadRawTile(f.tif, 4, buf.data(), -1), -1);
        EXPECT_EQ(TIFFReadScanline(f.tif, buf.data(), 0, 0), -1);
        EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 0, buf.data(), -1), -1);
        EXPECT_EQ(TIFFReadRawStrip(f.tif, 0, buf.data(), -1), -1);
        EXPECT_EQ(cap.errorLines(), (std::vector<std::string>{
                                        "mem.tif: 20: Col out of range, max 19",
                                        "mem.tif: 4: Tile out of range, max 4",
                                        "mem.tif: 4: Tile out of range, max 4",
                                        "mem.tif: Can not read scanlines from a tiled image",
                                        "mem.tif: Can not read scanlines from a tiled image",
                                        "mem.tif: Can not read scanlines from a tiled image",
                                    }));
    }
    // The opposite mismatch: each tile call on a stripped image must fail with the same message.
    File stripped(build(twoStrips()));
    ASSERT_NE(stripped.tif, nullptr);
    Capture cap;
    Bytes buf(16);
    EXPECT_EQ(TIFFReadEncodedTile(stripped.tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(TIFFReadTile(stripped.tif, buf.data(), 0, 0, 0, 0), -1);
    EXPECT_EQ(TIFFReadRawTile(stripped.tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(cap.errorLines(),
              std::vector<std::string>(3, "mem.tif: Can not read tiles from a stripped image"));
}

TEST(Read, DamagedTiles)
{
    // PackBits, so that the reader takes the counts as they stand; tile 0 is
    // intact, 1 and 2 have impossible counts, 3 runs past the end of the file.
    Image im = tiledImage();
    im.compression = COMPRESSION_PACKBITS;
    // In PackBits 0x81 is -127, which repeats the next byte 128 times, so two such runs fill the
    // 256-byte tile with 5s.
    im.pieces[0] = {0x81, 5, 0x81, 5};
    // Taken after the compression and the first piece have changed, since the shorter piece moves
    // the end of the file.
    const uint32 size = uint32(build(im).size());
    // 0x80000000 is negative as a signed 32-bit count. Together with zero it is refused by value,
    // before the file size matters.
    im.counts = {4, 0x80000000u, 0, 256};
    // Tile 3 starts 16 bytes before the end of the file, hence "got 16 bytes, expected 256".
    im.offsets = {8, 8, 8, size - 16};
    for (Access a : {Access::Mapped, Access::NoMapProcs}) {
        SCOPED_TRACE(accessName(a));
        File f(build(im), a);
        ASSERT_NE(f.tif, nullptr);
        Capture cap;
        Bytes buf(256);
        EXPECT_EQ(TIFFReadRawTile(f.tif, 1, buf.data(), -1), -1);
        EXPECT_EQ(TIFFReadEncodedTile(f.tif, 1, buf.data(), -1), -1);
        EXPECT_EQ(TIFFReadEncodedTile(f.tif, 2, buf.data(), -1), -1);
        EXPECT_EQ(TIFFReadEncodedTile(f.tif, 3, buf.data(), -1), -1);
        EXPECT_EQ(TIFFCurrentTile(f.tif), 0xFFFFFFFFu);
        const std::string tail =
            a == Access::Mapped
                ? "TIFFFillTile: mem.tif: Read error on tile 3; got 16 bytes, expected 256"
                : "TIFFFillTile: mem.tif: Read error at row 4294967295, col 4294967295; got 16 "
                  "bytes, expected 256";
        EXPECT_EQ(cap.errorLines(), (std::vector<std::string>{
                                        "mem.tif: 2147483648: Invalid tile byte count, tile 1",
                                        "mem.tif: 2147483648: Invalid tile byte count, tile 1",
                                        "mem.tif: 0: Invalid tile byte count, tile 2",
                                        tail,
                                    }));
        // The earlier failures must leave the handle usable for the intact tile.
        EXPECT_EQ(TIFFReadEncodedTile(f.tif, 0, buf.data(), -1), 256);
        EXPECT_EQ(buf, Bytes(256, 5));
    }
}

TEST(Read, SchemesThatCannotDecode)
{
    struct Case {
        uint16 compression;
        const char* error;
    };
    const Case cases[] = {
        {COMPRESSION_JPEG, "mem.tif: JPEG compression support is not configured"},
        {9, "mem.tif: Compression scheme 9 strip decoding is not implemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        Image im = twoStrips();
        im.compression = c.compression;
        File f(build(im));
        // An undecodable scheme does not stop the file from opening; the error comes when data is
        // decoded.
        ASSERT_NE(f.tif, nullptr);
        Capture cap;
        Bytes buf(16);
        EXPECT_EQ(TIFFReadEncodedStrip(f.tif, 0, buf.data(), -1), -1);
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{c.error});
    }
}

TEST(Read, RandomAccessWithinAStripNeedsASeekingCodec)
{
    Image plain;
    plain.width = 2;
    plain.height = 8;
    plain.rps = 8;
    Bytes pixels(16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i);
    plain.pieces = {pixels};
    Image packed = plain;
    packed.compression = COMPRESSION_PACKBITS;
    packed.pieces = {{}};
    // The header 0x01 means that two literal bytes follow, so each packed row takes 3 bytes and
    // the strip 24.
    for (size_t r = 0; r < 8; ++r) // one literal per row, as rows are packed separately
        packed.pieces[0].insert(packed.pieces[0].end(), {0x01, pixels[2 * r], pixels[2 * r + 1]});

    Bytes row(2);
    File a(build(plain));
    ASSERT_NE(a.tif, nullptr);
    // Uncompressed rows have a fixed size, so row 5 is found directly at byte 5 * 2 = 10 of the
    // strip.
    ASSERT_EQ(TIFFReadScanline(a.tif, row.data(), 5, 0), 1);
    EXPECT_EQ(row, (Bytes{10, 11}));

    File b(build(packed));
    ASSERT_NE(b.tif, nullptr);
    Capture cap;
    // The length of a packed row is known only by decoding it, so the reader cannot jump to row 5
    // and reports an error.
    EXPECT_EQ(TIFFReadScanline(b.tif, row.data(), 5, 0), -1);
    EXPECT_EQ(
        cap.errorLines(),
        std::vector<std::string>{"mem.tif: Compression algorithm does not support random access"});
    // Sequential rows decode, and a whole strip too.
    cap.clear();
    ASSERT_EQ(TIFFReadScanline(b.tif, row.data(), 0, 0), 1);
    ASSERT_EQ(TIFFReadScanline(b.tif, row.data(), 1, 0), 1);
    EXPECT_EQ(row, (Bytes{2, 3}));
    Bytes strip(16);
    // Two rows were already decoded, so the whole-strip read has to start again at row 0 instead
    // of going on from row 2.
    EXPECT_EQ(TIFFReadEncodedStrip(b.tif, 0, strip.data(), -1), 16);
    EXPECT_EQ(strip, pixels);
    EXPECT_TRUE(cap.errors.empty());
}

TEST(Read, WriteOnlyHandleIsRefused)
{
    File f(build(twoStrips()));
    ASSERT_NE(f.tif, nullptr);
    // The file is opened for reading, so the mode is switched on the open handle to reach the
    // check.
    TIFFSetMode(f.tif, O_WRONLY);
    Capture cap;
    Bytes buf(16);
    EXPECT_EQ(TIFFReadScanline(f.tif, buf.data(), 0, 0), -1);
    EXPECT_EQ(TIFFReadRawStrip(f.tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>(2, "mem.tif: File not open for reading"));
    // Puts the mode back so that File's destructor closes a read-only handle. The checks above do
    // not return on failure, so this line is still reached when one of them fails.
    TIFFSetMode(f.tif, O_RDONLY);
}

} // namespace
