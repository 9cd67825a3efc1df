// Strip and tile geometry on a directory record filled in directly, so each
// case states exactly the tags it depends on.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "quarvel_private.h"

namespace {

// Fixture holding a 100x100 image of one 8-bit sample, with no file behind it. Tests change the
// fields they care about through td, which aliases the directory inside tif, and then compare both
// the returned sizes and the exact messages in cap.
struct Geometry : ::testing::Test {
    TIFF tif{};
    TIFFDirectory& td = tif.tif_dir;
    Capture cap;

    Geometry()
    {
        tif.tif_name = const_cast<char*>("geom.tif");
        td.td_imagewidth = 100;
        td.td_imagelength = 100;
        td.td_imagedepth = 1;
        td.td_tiledepth = 1;
        td.td_bitspersample = 8;
        td.td_samplesperpixel = 1;
        td.td_planarconfig = PLANARCONFIG_CONTIG;
        td.td_photometric = PHOTOMETRIC_MINISBLACK;
        // The largest value means that the whole image is one strip.
        td.td_rowsperstrip = 0xFFFFFFFF;
        // The factors take effect when the data is contiguous YCbCr and not up-sampled; the other
        // cases below give the same sizes as plain samples.
        td.td_ycbcrsubsampling[0] = 2;
        td.td_ycbcrsubsampling[1] = 2;
        _TIFFSetDefaultCompressionState(&tif);
    }
    std::vector<std::string> errors() const { return cap.errorLines(); }
};

struct SizeCase {
    const char* what;
    uint32 width;
    uint16 bps, spp, planar, photometric;
    // Horizontal factor first, then vertical.
    uint16 sub[2];
    bool upsampled;
    // The row count passed to TIFFVStripSize; it is independent of the rows-per-strip tag.
    uint32 stripRows;
    int32 scanline, strip;
};

TEST_F(Geometry, ScanlineAndStripSizes)
{
    // Plain rows are counted in bits and rounded up to bytes: 9 pixels of 1 bit take 2 bytes, and
    // 3 of 12 bits take 36 bits, so 5 bytes. Separate planes count one sample per pixel, giving
    // 100 bytes where contiguous RGB gives 300.
    const SizeCase cases[] = {
        {"rgb contig", 100, 8, 3, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, {2, 2}, false, 3, 300, 900},
        {"rgb separate",
         100,
         8,
         3,
         PLANARCONFIG_SEPARATE,
         PHOTOMETRIC_RGB,
         {2, 2},
         false,
         3,
         100,
         300},
        {"bilevel width 9",
         9,
         1,
         1,
         PLANARCONFIG_CONTIG,
         PHOTOMETRIC_MINISBLACK,
         {2, 2},
         false,
         2,
         2,
         4},
        {"12-bit odd width",
         3,
         12,
         1,
         PLANARCONFIG_CONTIG,
         PHOTOMETRIC_MINISBLACK,
         {2, 2},
         false,
         1,
         5,
         5},
        // Rows round up to whole 2x2 blocks: 4 x 100 luma bytes + 2 x 100.
        {"ycbcr 2x2",
         100,
         8,
         3,
         PLANARCONFIG_CONTIG,
         PHOTOMETRIC_YCBCR,
         {2, 2},
         false,
         3,
         200,
         600},
        // Width 101 rounds up to 102 luma samples, 51 chroma pairs.
        {"ycbcr 2x1 odd",
         101,
         8,
         3,
         PLANARCONFIG_CONTIG,
         PHOTOMETRIC_YCBCR,
         {2, 1},
         false,
         1,
         204,
         204},
        {"ycbcr 4x2",
         100,
         8,
         3,
         PLANARCONFIG_CONTIG,
         PHOTOMETRIC_YCBCR,
         {4, 2},
         false,
         2,
         150,
         250},
        // Up-sampled data is plain pixel data again.
        {"ycbcr upsampled",
         100,
         8,
         3,
         PLANARCONFIG_CONTIG,
         PHOTOMETRIC_YCBCR,
         {2, 2},
         true,
         3,
         300,
         900},
        {"ycbcr separate",
         100,
         8,
         3,
         PLANARCONFIG_SEPARATE,
         PHOTOMETRIC_YCBCR,
         {2, 2},
         false,
         3,
         100,
         300},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        td.td_imagewidth = c.width;
        td.td_bitspersample = c.bps;
        td.td_samplesperpixel = c.spp;
        td.td_planarconfig = c.planar;
        td.td_photometric = c.photometric;
        td.td_ycbcrsubsampling[0] = c.sub[0];
        td.td_ycbcrsubsampling[1] = c.sub[1];
        // Overwrites the whole flag word, so an up-sampled case cannot leak into the next one.
        tif.tif_flags = c.upsampled ? TIFF_UPSAMPLED : 0;
        // For subsampled YCbCr the scanline is one luma row plus two chroma rows shortened by the
        // horizontal factor alone. With 4x2 that is 100 + 2 * 25 = 150, whereas a strip of two
        // rows shares its chroma and takes 200 + 50 = 250, so strip size is not always rows times
        // scanline.
        EXPECT_EQ(TIFFScanlineSize(&tif), c.scanline);
        EXPECT_EQ(TIFFVStripSize(&tif, c.stripRows), c.strip);
    }
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(Geometry, RasterScanlineCountsAllSamplesEvenWhenSeparate)
{
    td.td_imagewidth = 9;
    td.td_bitspersample = 1;
    td.td_samplesperpixel = 3;
    EXPECT_EQ(TIFFRasterScanlineSize(&tif), 4); // 27 bits
    td.td_planarconfig = PLANARCONFIG_SEPARATE;
    // Rounding to bytes happens per plane here, but once for the whole row in contiguous data,
    // which is why the same 27 bits grow from 4 to 6 bytes. TIFFScanlineSize counts a single
    // plane.
    EXPECT_EQ(TIFFRasterScanlineSize(&tif), 6); // 3 planes of 2 bytes
    EXPECT_EQ(TIFFScanlineSize(&tif), 2);
}

TEST_F(Geometry, StripSizeUsesTheSmallerOfRowsPerStripAndLength)
{
    td.td_rowsperstrip = 30;
    // 30 rows of 100 bytes. Without a limit on rows per strip, the image length of 100 rows
    // applies instead and gives 10000.
    EXPECT_EQ(TIFFStripSize(&tif), 3000);
    td.td_rowsperstrip = 0xFFFFFFFF;
    EXPECT_EQ(TIFFStripSize(&tif), 10000);
    EXPECT_EQ(TIFFVStripSize(&tif, 0xFFFFFFFF), 10000); // "whole image"
}

TEST_F(Geometry, InvalidSubsamplingGivesZeroEverywhere)
{
    td.td_photometric = PHOTOMETRIC_YCBCR;
    td.td_samplesperpixel = 3;
    td.td_tilewidth = td.td_tilelength = 16;
    // A zero in either direction must be refused, since the factors serve to divide the image into
    // blocks.
    const uint16 subs[][2] = {{0, 2}, {2, 0}};
    for (const auto& sub : subs) {
        td.td_ycbcrsubsampling[0] = sub[0];
        td.td_ycbcrsubsampling[1] = sub[1];
        cap.clear();
        EXPECT_EQ(TIFFVStripSize(&tif, 4), 0);
        EXPECT_EQ(TIFFVTileSize(&tif, 16), 0);
        EXPECT_EQ(errors(), std::vector<std::string>(2, "geom.tif: Invalid YCbCr subsampling"));
    }
    // The loop left the vertical factor at 0, so both are zero now. One bad pair must still give
    // one message.
    td.td_ycbcrsubsampling[0] = 0;
    cap.clear();
    EXPECT_EQ(TIFFScanlineSize(&tif), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{"geom.tif: Invalid YCbCr subsampling"});
}

TEST_F(Geometry, OverflowIsReportedOnceWithTheOperationName)
{
    struct Case {
        const char* what;
        uint32 width, length;
        uint16 bps, spp;
        // The size function under test; each takes its dimensions from the directory alone.
        int32 (*size)(TIFF*);
        const char* op;
    };
    // 268435456 * 16 bits is exactly 2^32, which would wrap to 0, and so is 65536 * 65536. 40000 *
    // 60000 is 2400000000, above the signed limit of 2147483647. The strip cases expect
    // TIFFVStripSize in the message although TIFFStripSize is called, because the former does the
    // arithmetic.
    const Case cases[] = {
        {"product wraps", 268435456, 1, 16, 1, TIFFScanlineSize, "TIFFScanlineSize"},
        {"strip rows", 65536, 65536, 8, 1, TIFFStripSize, "TIFFVStripSize"},
        // Fits 32 bits unsigned but not a signed size.
        {"above 2^31", 40000, 60000, 8, 1, TIFFStripSize, "TIFFVStripSize"},
        {"raster", 0x40000000u, 1, 16, 1, TIFFRasterScanlineSize, "TIFFRasterScanlineSize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        td.td_imagewidth = c.width;
        td.td_imagelength = c.length;
        td.td_bitspersample = c.bps;
        td.td_samplesperpixel = c.spp;
        cap.clear();
        // Overflow yields 0, the same value as an empty size, so the message is what tells the two
        // apart.
        EXPECT_EQ(c.size(&tif), 0);
        EXPECT_EQ(errors(),
                  std::vector<std::string>{std::string("geom.tif: Integer overflow in ") + c.op});
    }
}

TEST_F(Geometry, TileSizesAndOverflow)
{
    td.td_tilewidth = 16;
    td.td_tilelength = 16;
    td.td_samplesperpixel = 3;
    EXPECT_EQ(TIFFTileRowSize(&tif), 48);
    EXPECT_EQ(TIFFTileSize(&tif), 768);
    td.td_tiledepth = 4;
    // Two rows of 48 bytes in each of the 4 depth slices.
    EXPECT_EQ(TIFFVTileSize(&tif, 2), 96 * 4);
    td.td_tiledepth = 1;
    td.td_planarconfig = PLANARCONFIG_SEPARATE;
    EXPECT_EQ(TIFFTileRowSize(&tif), 16);
    td.td_planarconfig = PLANARCONFIG_CONTIG;
    td.td_photometric = PHOTOMETRIC_YCBCR;
    // A 16x16 tile holds 256 luma samples and, with 2x2 subsampling, two 8x8 chroma blocks of 64.
    EXPECT_EQ(TIFFTileSize(&tif), 16 * 16 + 2 * 64);
    // A zero tile dimension gives size 0 without a message, unlike the overflow tested below.
    td.td_tilelength = 0;
    EXPECT_EQ(TIFFTileRowSize(&tif), 0);
    EXPECT_EQ(TIFFTileSize(&tif), 0);
    EXPECT_TRUE(cap.errors.empty());

    td.td_photometric = PHOTOMETRIC_RGB;
    td.td_tilelength = 0x10000;
    td.td_tilewidth = 0x10000;
    EXPECT_EQ(TIFFTileSize(&tif), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{"geom.tif: Integer overflow in TIFFVTileSize"});
}

TEST_F(Geometry, StripCountsAndStripOfRow)
{
    td.td_imagelength = 1000;
    EXPECT_EQ(TIFFNumberOfStrips(&tif), 1u);
    td.td_rowsperstrip = 64;
    // 1000 / 64 is 15.6, and the partial last strip counts as a whole one. Separate planes then
    // multiply the 16 by three samples.
    EXPECT_EQ(TIFFNumberOfStrips(&tif), 16u);
    td.td_samplesperpixel = 3;
    td.td_planarconfig = PLANARCONFIG_SEPARATE;
    EXPECT_EQ(TIFFNumberOfStrips(&tif), 48u);
    // TIFFComputeStrip takes the strips per plane from this field, so the test has to fill it in.
    // Row 130 lies in strip 130 / 64 = 2, and sample 2 adds 2 * 16, giving 34.
    td.td_stripsperimage = 16;
    EXPECT_EQ(TIFFComputeStrip(&tif, 130, 2), 34u);
    EXPECT_TRUE(cap.errors.empty());
    // The failure value 0 is also a valid strip number; the logged error is the sign that the
    // sample was refused.
    EXPECT_EQ(TIFFComputeStrip(&tif, 130, 3), 0u);
    EXPECT_EQ(errors(), std::vector<std::string>{"geom.tif: 3: Sample out of range, max 3"});
    // Contiguous data ignores the sample.
    td.td_planarconfig = PLANARCONFIG_CONTIG;
    EXPECT_EQ(TIFFComputeStrip(&tif, 130, 7), 2u);
}

TEST_F(Geometry, RawStripSize)
{
    // The byte counts cover a good value, zero, and one too large for a signed 32-bit result.
    // Index 3 is past the end and must be refused before the array is read.
    uint32 counts[] = {10, 0, 0x80000000u};
    td.td_stripbytecount = counts;
    td.td_nstrips = 3;
    EXPECT_EQ(TIFFRawStripSize(&tif, 0), 10);
    EXPECT_EQ(TIFFRawStripSize(&tif, 1), -1);
    EXPECT_EQ(TIFFRawStripSize(&tif, 2), -1);
    EXPECT_EQ(TIFFRawStripSize(&tif, 3), -1);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "geom.tif: 0: Invalid strip byte count, strip 1",
                            "geom.tif: 2147483648: Invalid strip byte count, strip 2",
                            "geom.tif: 3: Strip out of range, max 3",
                        }));
    // The array lives on this function's stack, so the directory must not keep pointing at it.
    td.td_stripbytecount = nullptr;
}

TEST_F(Geometry, TileCountsAndTileOfPixel)
{
    td.td_tilewidth = td.td_tilelength = 16;
    // 100 / 16 rounds up to 7 tiles in each direction, 49 per plane.
    EXPECT_EQ(TIFFNumberOfTiles(&tif), 49u);
    // Column 20 is in tile column 1 and row 40 in tile row 2, so the index is 2 * 7 + 1 = 15.
    EXPECT_EQ(TIFFComputeTile(&tif, 20, 40, 0, 0), 15u);
    EXPECT_EQ(TIFFComputeTile(&tif, 20, 40, 5, 0), 15u); // z ignored for a flat image
    td.td_planarconfig = PLANARCONFIG_SEPARATE;
    td.td_samplesperpixel = 3;
    EXPECT_EQ(TIFFNumberOfTiles(&tif), 147u);
    // Sample 2 skips two planes of 49 tiles.
    EXPECT_EQ(TIFFComputeTile(&tif, 20, 40, 0, 2), 15u + 98u);
    // A volume: 2 slices of depth 4 in an image 8 deep.
    td.td_planarconfig = PLANARCONFIG_CONTIG;
    td.td_imagedepth = 8;
    td.td_tiledepth = 4;
    EXPECT_EQ(TIFFNumberOfTiles(&tif), 98u);
    // Depth 5 falls in the second slice, 5 / 4 = 1, which skips the 49 tiles of the first.
    EXPECT_EQ(TIFFComputeTile(&tif, 20, 40, 5, 0), 49u + 15u);
    // "Whole image" tile dimensions, and zero ones.
    td.td_tilewidth = td.td_tilelength = td.td_tiledepth = 0xFFFFFFFF;
    EXPECT_EQ(TIFFNumberOfTiles(&tif), 1u);
    td.td_tilewidth = 0;
    EXPECT_EQ(TIFFNumberOfTiles(&tif), 0u);
    EXPECT_EQ(TIFFComputeTile(&tif, 20, 40, 0, 0), 1u);
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(Geometry, CheckTileReportsTheFirstCoordinateOutOfRange)
{
    td.td_tilewidth = td.td_tilelength = 16;
    td.td_samplesperpixel = 3;
    td.td_planarconfig = PLANARCONFIG_SEPARATE;
    // The largest valid coordinates: each limit is the image dimension or sample count minus one.
    EXPECT_EQ(TIFFCheckTile(&tif, 99, 99, 0, 2), 1);
    // Here every coordinate is bad, yet just the column is reported. The following calls repair
    // one coordinate at a time, which fixes the checking order as column, row, depth, sample.
    EXPECT_EQ(TIFFCheckTile(&tif, 100, 100, 1, 3), 0);
    EXPECT_EQ(TIFFCheckTile(&tif, 0, 100, 1, 3), 0);
    EXPECT_EQ(TIFFCheckTile(&tif, 0, 0, 1, 3), 0);
    EXPECT_EQ(TIFFCheckTile(&tif, 0, 0, 0, 3), 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "geom.tif: 100: Col out of range, max 99",
                            "geom.tif: 100: Row out of range, max 99",
                            "geom.tif: 1: Depth out of range, max 0",
                            "geom.tif: 3: Sample out of range, max 2",
                        }));
    // Contiguous tiles hold all samples together, so the same sample number is now accepted.
    td.td_planarconfig = PLANARCONFIG_CONTIG;
    EXPECT_EQ(TIFFCheckTile(&tif, 0, 0, 0, 3), 1);
}

TEST_F(Geometry, DefaultStripAndTileSizes)
{
    struct Case {
        uint32 request, width;
        uint32 rows;
    };
    // The default aims at strips of about 8192 bytes: 8192 / 3000 gives 2 rows, and a 10000-byte
    // row still gets 1. A request of 17 is kept, while 0 and 0xFFFFFFFF ask for the default. Width
    // 0 gives 8192 rows rather than a division by zero.
    const Case strips[] = {
        {0, 3000, 2}, {0, 10000, 1}, {17, 3000, 17}, {0xFFFFFFFF, 100, 81}, {0, 0, 8192}};
    for (const Case& c : strips) {
        td.td_imagewidth = c.width;
        EXPECT_EQ(TIFFDefaultStripSize(&tif, c.request), c.rows) << c.request << " " << c.width;
    }
    // Each row is the requested width and height, then the expected pair. Zero, or a value
    // negative as a signed number, becomes 256; others round up to a multiple of 16, so 100
    // becomes 112 and 33 becomes 48.
    const uint32 tiles[][4] = {{0, 0, 256, 256}, {100, 33, 112, 48}, {0x80000000u, 16, 256, 16}};
    for (const auto& t : tiles) {
        uint32 w = t[0], h = t[1];
        TIFFDefaultTileSize(&tif, &w, &h);
        EXPECT_EQ(w, t[2]);
        EXPECT_EQ(h, t[3]);
    }
}

TEST_F(Geometry, DefaultSizesGoThroughTheCodecSlots)
{
    // Replacing the slots shows that the public calls pass the request on and return the answer
    // unaltered: 5 comes back as 1005, and a tile of 8 is not rounded up to 16 afterwards.
    tif.tif_defstripsize = [](TIFF*, uint32 r) -> uint32 { return r + 1000; };
    tif.tif_deftilesize = [](TIFF*, uint32* w, uint32* h) { *w = *h = 8; };
    EXPECT_EQ(TIFFDefaultStripSize(&tif, 5), 1005u);
    uint32 w = 0, h = 0;
    TIFFDefaultTileSize(&tif, &w, &h);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 8u);
}

} // namespace
