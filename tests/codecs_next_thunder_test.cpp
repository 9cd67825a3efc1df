// The decode-only NeXT and ThunderScan codecs: hand-built streams with
// pixels worked out by hand, every code kind, rows that end early or run
// long, and the refusal to write.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
    const char* what;
    uint32 width;
    int32 scanline;
    size_t request;
    Bytes in;
    Bytes out;
    int32 consumed;
};

// A handle with no file behind it.  The input sits in an exactly sized heap
// block and the output in one of exactly the requested size, so any read or
// write past either is caught by the sanitizers.
struct Decoder : ::testing::Test {
    TIFF tif{};
    Capture cap;
    std::unique_ptr<uint8_t[]> in;
    Bytes input;

    Decoder()
    {
        tif.tif_name = const_cast<char*>("codec.tif");
        tif.tif_row = 7;
        _TIFFSetDefaultCompressionState(&tif);
    }
    void install(int scheme, uint32 width, int32 scanline)
    {
        tif.tif_dir.td_imagewidth = width;
        tif.tif_scanlinesize = scanline;
        ASSERT_EQ(TIFFSetCompressionScheme(&tif, scheme), 1);
    }
    void feed(const Bytes& bytes)
    {
        input = bytes;
        in.reset(new uint8_t[bytes.size() + 1]);
        std::copy(bytes.begin(), bytes.end(), in.get());
        tif.tif_rawdata = tif.tif_rawcp = in.get();
        tif.tif_rawcc = tif.tif_rawdatasize = int32(bytes.size());
    }
    // Decodes size bytes from the input through the strip slot; out holds
    // what the decoder left in a buffer first filled with fill.
    int decode(const Bytes& bytes, size_t size, Bytes* out, uint8_t fill = 0xEE)
    {
        feed(bytes);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
        std::fill(buf.get(), buf.get() + size, fill);
        int r = tif.tif_decodestrip(&tif, buf.get(), int32(size), 0);
        out->assign(buf.get(), buf.get() + size);
        return r;
    }
    int32 consumed() const { return int32(input.size()) - tif.tif_rawcc; }
    // Each case decodes whole, to its pixels, taking its bytes, silently.
    template <size_t N> void expectDecodes(int scheme, const Case (&cases)[N])
    {
        for (const Case& c : cases) {
            install(scheme, c.width, c.scanline);
            Bytes out;
            EXPECT_EQ(decode(c.in, c.request, &out), 1) << c.what;
            EXPECT_EQ(out, c.out) << c.what;
            EXPECT_EQ(consumed(), c.consumed) << c.what;
        }
        EXPECT_TRUE(cap.errors.empty());
    }
    std::vector<std::string> errors() const { return cap.errorLines(); }
};

using NeXT = Decoder;
using ThunderScan = Decoder;

TEST_F(NeXT, RowCodes)
{
    const Case cases[] = {
        {"one run byte", 8, 2, 2, {0x48}, {0x55, 0x55}, 1},
        {"literal span on white",
         16,
         4,
         4,
         {0x40, 0x00, 0x01, 0x00, 0x01, 0xAB},
         {0xFF, 0xAB, 0xFF, 0xFF},
         6},
        {"literal span of nothing", 8, 2, 2, {0x40, 0x00, 0x02, 0x00, 0x00}, {0xFF, 0xFF}, 5},
        {"literal row", 8, 2, 2, {0x00, 0x12, 0x34}, {0x12, 0x34}, 3},
        // 3,3,3 then five 1s then 2,2: the last byte's unused pixels are 0.
        {"several runs", 10, 3, 3, {0xC3, 0x45, 0x82}, {0xFD, 0x55, 0xA0}, 3},
        {"zero-count runs add nothing", 4, 1, 1, {0x80, 0x00, 0xC1, 0x43}, {0xD5}, 4},
        {"run past the width", 4, 1, 1, {0x4A}, {0x55}, 1},
        {"two rows, input left over", 4, 1, 2, {0x84, 0x00, 0x1B, 0x99}, {0xAA, 0x1B}, 3},
        {"partial row stays white", 8, 2, 3, {0x48}, {0x55, 0x55, 0xFF}, 1},
        // A width the row cannot hold (as with a wrong BitsPerSample): the
        // pixels beyond the row's bytes are counted, not written.
        {"width beyond the row", 16, 2, 2, {0x50}, {0x55, 0x55}, 1},
    };
    expectDecodes(COMPRESSION_NEXT, cases);
}

TEST_F(NeXT, MissingDataFailsAndLeavesTheInput)
{
    const Case cases[] = {
        {"literal row cut short", 8, 2, 2, {0x00, 0x12}, {}, 0},
        {"span header cut short", 8, 2, 2, {0x40, 0x00, 0x00}, {}, 0},
        {"span data cut short", 16, 4, 4, {0x40, 0x00, 0x00, 0x00, 0x02, 0xAB}, {}, 0},
        {"span past the row", 16, 4, 4, {0x40, 0x00, 0x03, 0x00, 0x02, 0xAA, 0xBB}, {}, 0},
        {"runs end before the width", 8, 2, 2, {0x43}, {}, 0},
        {"second row missing", 4, 1, 2, {0x44}, {}, 0},
    };
    for (const Case& c : cases) {
        cap.clear();
        install(COMPRESSION_NEXT, c.width, c.scanline);
        Bytes out;
        EXPECT_EQ(decode(c.in, c.request, &out), 0) << c.what;
        EXPECT_EQ(consumed(), 0) << c.what;
        EXPECT_EQ(errors(),
                  std::vector<std::string>{"codec.tif: NeXTDecode: Not enough data for scanline 7"})
            << c.what;
    }
}

TEST_F(ThunderScan, CodeKinds)
{
    const Case cases[] = {
        {"raw then 2-bit deltas of 0", 4, 2, 2, {0xC5, 0x40}, {0x55, 0x55}, 2},
        {"run to the end of the row", 4, 2, 2, {0xC5, 0x03}, {0x55, 0x55}, 2},
        {"odd run from an odd count", 5, 3, 3, {0xC7, 0x04}, {0x77, 0x77, 0x70}, 2},
        {"run of nothing", 2, 1, 1, {0xC3, 0x00, 0xC4}, {0x34}, 3},
        {"2-bit skips add nothing", 2, 1, 1, {0xC3, 0x6A, 0xC4}, {0x34}, 3},
        // 0, then +1, -1; skip, -3; +0, skip.
        {"3-bit deltas", 5, 3, 3, {0xC0, 0x8F, 0xA5, 0x84}, {0x01, 0x0D, 0xD0}, 4},
        // F + 1 wraps to 0.
        {"deltas wrap modulo 16", 4, 2, 2, {0xCF, 0x51}, {0xF0, 0x01}, 2},
        {"rows start from pixel 0", 2, 1, 2, {0x46, 0x46}, {0x01, 0x01}, 2},
        {"width beyond the row", 8, 2, 2, {0xC9, 0x07}, {0x99, 0x99}, 2},
    };
    expectDecodes(COMPRESSION_THUNDERSCAN, cases);
}

TEST_F(ThunderScan, RowsOfTheWrongLength)
{
    struct Bad {
        const char* what;
        uint32 width;
        int32 scanline;
        Bytes in, out;
        const char* error;
    };
    const Bad cases[] = {
        {"three pixels wanted",
         3,
         2,
         {0xC5, 0x40},
         {0x55, 0x50},
         "codec.tif: ThunderDecode: Too much data at scanline 7 (4 != 3)"},
        {"run past the row is not written",
         4,
         2,
         {0xC5, 0x05},
         {0x55, 0xEE},
         "codec.tif: ThunderDecode: Too much data at scanline 7 (6 != 4)"},
        {"input ends early",
         4,
         2,
         {0xC5},
         {0x50, 0xEE},
         "codec.tif: ThunderDecode: Not enough data at scanline 7 (1 != 4)"},
    };
    for (const Bad& c : cases) {
        cap.clear();
        install(COMPRESSION_THUNDERSCAN, c.width, c.scanline);
        Bytes out;
        EXPECT_EQ(decode(c.in, c.out.size(), &out), 0) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << c.what;
        // The input position reflects what was consumed.
        EXPECT_EQ(consumed(), int32(c.in.size())) << c.what;
    }
}

// Through files: strips and scanlines decode, writing and tiles are refused
// with the framework's messages.
TEST(NeXTThunderFiles, ReadAndRefuseToWrite)
{
    Capture cap;
    TiffBuilder b;
    // 8 x 2 NeXT: a run row and a literal row.
    b.simpleImage(8, 2, 2, 1, {0x48, 0x00, 0x1B, 0xE4}, PHOTOMETRIC_MINISBLACK,
                  {b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_NEXT})});
    MemFile f(b.bytes());
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    uint8 strip[4] = {};
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, strip, -1), 4);
    EXPECT_EQ(Bytes(strip, strip + 4), (Bytes{0x55, 0x55, 0x1B, 0xE4}));
    uint8 line[2] = {};
    EXPECT_EQ(TIFFReadScanline(tif, line, 0, 0), 1);
    EXPECT_EQ(TIFFReadScanline(tif, line, 1, 0), 1);
    EXPECT_EQ(Bytes(line, line + 2), (Bytes{0x1B, 0xE4}));
    TIFFClose(tif);
    EXPECT_TRUE(cap.errors.empty());

    for (uint16 scheme : {COMPRESSION_NEXT, COMPRESSION_THUNDERSCAN}) {
        cap.clear();
        MemFile out;
        TIFF* w = out.open("w");
        ASSERT_NE(w, nullptr);
        TIFFSetField(w, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(w, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, scheme == COMPRESSION_NEXT ? 2 : 4);
        TIFFSetField(w, TIFFTAG_COMPRESSION, scheme);
        uint8 row[4] = {};
        EXPECT_EQ(TIFFWriteScanline(w, row, 0, 0), -1);
        EXPECT_EQ(TIFFWriteEncodedStrip(w, 0, row, 4), 0);
        const std::string name = scheme == COMPRESSION_NEXT ? "NeXT" : "ThunderScan";
        EXPECT_EQ(
            cap.errorLines(),
            (std::vector<std::string>{"mem.tif: " + name + " scanline encoding is not implemented",
                                      "mem.tif: " + name + " strip encoding is not implemented"}));
        TIFFSetMode(w, O_RDONLY);
        TIFFClose(w);
    }

    // ThunderScan has no tile decoder.
    cap.clear();
    TiffBuilder t;
    t.header(0);
    uint32 data = t.raw({0xC5, 0x00});
    t.put32(4, t.ifd({t.longEntry(TIFFTAG_IMAGEWIDTH, {16}), t.longEntry(TIFFTAG_IMAGELENGTH, {16}),
                      t.shortEntry(TIFFTAG_BITSPERSAMPLE, {4}),
                      t.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_THUNDERSCAN}),
                      t.shortEntry(TIFFTAG_PHOTOMETRICINTERPRETATION, {PHOTOMETRIC_MINISBLACK}),
                      t.longEntry(TIFFTAG_TILEWIDTH, {16}), t.longEntry(TIFFTAG_TILELENGTH, {16}),
                      t.longEntry(TIFFTAG_TILEOFFSETS, {data}),
                      t.longEntry(TIFFTAG_TILEBYTECOUNTS, {2})}));
    MemFile tf(t.bytes());
    TIFF* tt = tf.open("r");
    ASSERT_NE(tt, nullptr);
    uint8 tile[128];
    EXPECT_EQ(TIFFReadEncodedTile(tt, 0, tile, -1), -1);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{"mem.tif: ThunderScan tile decoding is not implemented"}));
    TIFFClose(tt);
}

} // namespace

namespace {

// Writes the NeXT and ThunderScan seeds of the fuzz corpus (run by hand with
// --gtest_also_run_disabled_tests).  The byte after each file is the fuzz
// target's option byte: access path, strip chopping, scanline reading.
TEST(NeXTThunderFiles, DISABLED_WriteFuzzSeeds)
{
    const char* src = getenv("QUARVEL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    // 16 x 4 NeXT rows: runs, a literal row, a literal span, runs again.
    const Bytes next = {0xC4, 0x48, 0x84, 0x00, 0x12, 0x34, 0x56, 0x78, 0x40,
                        0x00, 0x01, 0x00, 0x02, 0xAB, 0xCD, 0x0F, 0x41};
    // 16 x 3 ThunderScan rows: raw and runs, 2-bit deltas, 3-bit deltas.
    const Bytes thunder = {0xC3, 0x07, 0xCA, 0x07, 0xC0, 0x55, 0x55, 0x55, 0x55, 0x55,
                           0x41, 0xCF, 0x8A, 0x8A, 0x8A, 0x8A, 0x8A, 0x8A, 0x8A, 0x05};
    struct Seed {
        const char* name;
        bool big;
        uint16 scheme, bps;
        uint32 rows;
        const Bytes& data;
        uint8_t options;
    };
    const Seed seeds[] = {
        {"next-gray2-II", false, COMPRESSION_NEXT, 2, 4, next, 0x00},
        {"next-gray2-scanlines-MM", true, COMPRESSION_NEXT, 2, 4, next, 0x05},
        {"thunder-gray4-II", false, COMPRESSION_THUNDERSCAN, 4, 3, thunder, 0x00},
        {"thunder-gray4-scanlines-MM", true, COMPRESSION_THUNDERSCAN, 4, 3, thunder, 0x06},
    };
    for (const Seed& s : seeds) {
        TiffBuilder b(s.big);
        b.simpleImage(16, s.rows, s.bps, 1, s.data, PHOTOMETRIC_MINISBLACK,
                      {b.shortEntry(TIFFTAG_COMPRESSION, {s.scheme})});
        // Each seed decodes cleanly, so the fuzzer starts from valid streams.
        MemFile f(b.bytes());
        TIFF* tif = f.open("r");
        ASSERT_NE(tif, nullptr);
        Bytes strip(size_t(TIFFStripSize(tif)));
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, strip.data(), -1), int32(strip.size())) << s.name;
        TIFFClose(tif);
        Bytes bytes = b.bytes();
        bytes.push_back(s.options);
        writeFileBytes(std::string(src) + "/fuzz/corpus/" + s.name + ".tif", bytes);
    }
}

} // namespace
