// 'quarvel copy' on the schemes that cannot be written back (NeXT and
// ThunderScan, re-encoded) and on LogL and LogLuv (copied as LogLuv, code
// for code).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "builder.h"
#include "memio.h"
#include "tool.h"
#include "quarvel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds small TIFF files, runs the copy subcommand on them and compares input and output page by
// page. pagesOf reduces a file to one Page per directory, so each test reads its input first, then
// reads the output the same way and matches compression and pixels. The first test feeds
// hand-coded strips whose scheme has to change in the copy; the second writes its input through
// the library and expects the compression to stay. Both remove the output before each run, so a
// result cannot stem from the run before.
struct Page {
    uint16 compression;
    Bytes pixels; // the first strip, decoded as the directory implies
};

// Every page of a file: its compression and first strip, LogLuv pages in
// the user format fmt when one is given.
std::vector<Page> pagesOf(const std::string& path, int fmt = -2)
{
    std::vector<Page> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    // EXPECT rather than ASSERT above, because ASSERT returns without a value and this function
    // has to return one; a file that does not open gives an empty list.
    if (tif == nullptr)
        return pages;
    do {
        Page p{};
        uint16 photometric = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, &photometric);
        // -2 means that no format was asked for. The format has to be set before TIFFStripSize,
        // since the decoded size depends on it. LogL pages do not match here and keep their
        // default format.
        if (fmt != -2 && photometric == PHOTOMETRIC_LOGLUV)
            TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, fmt);
        p.pixels.resize(size_t(TIFFStripSize(tif)));
        // A size of -1 asks for the whole strip, so a short or failed read shows up as a different
        // count.
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, p.pixels.data(), -1), int32(p.pixels.size()));
        pages.push_back(p);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

TEST(CopyTool, DecodeOnlySchemesAreReencoded)
{
    const std::string in = tempPath("legacy-in.tif"), out = tempPath("legacy-out.tif");
    TiffBuilder b;
    // An 8 x 2 NeXT page (a run row, a literal row), then a 4 x 1
    // ThunderScan page (raw 5, three deltas of 0).
    const uint32 thunder =
        b.simpleImage(4, 1, 4, 1, {0xC5, 0x40}, PHOTOMETRIC_MINISBLACK,
                      {b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_THUNDERSCAN})});
    // 0x48 holds grey 1 in its top two bits and a run of 8 in the low six, which gives 55 55; 0x00
    // announces a literal row, 1B E4. The page is written second, but the header names it and it
    // links to the ThunderScan page, so it is page 0.
    const uint32 next =
        b.simpleImage(8, 2, 2, 1, {0x48, 0x00, 0x1B, 0xE4}, PHOTOMETRIC_MINISBLACK,
                      {b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_NEXT})}, thunder);
    b.put32(4, next);
    writeFileBytes(in, b.bytes());

    // Pinning the decoded input first tells a decoding error apart from a copying error below.
    const std::vector<Page> src = pagesOf(in);
    ASSERT_EQ(src.size(), 2u);
    EXPECT_EQ(src[0].pixels, (Bytes{0x55, 0x55, 0x1B, 0xE4}));
    EXPECT_EQ(src[1].pixels, (Bytes{0x55, 0x55}));

    struct Case {
        const char* args;
        uint16 compression;
    };
    for (const Case& c :
         {Case{"", COMPRESSION_LZW}, Case{"-c packbits -B", COMPRESSION_PACKBITS}}) {
        unlink(out.c_str());
        ASSERT_EQ(runQuarvel(std::string("copy ") + c.args + " " + in + " " + out).status, 0)
            << c.args;
        const std::vector<Page> got = pagesOf(out);
        ASSERT_EQ(got.size(), 2u);
        for (size_t i = 0; i < 2; i++) {
            EXPECT_EQ(got[i].compression, c.compression) << c.args;
            EXPECT_EQ(got[i].pixels, src[i].pixels) << c.args;
        }
    }
    unlink(in.c_str());
    unlink(out.c_str());
}

TEST(CopyTool, LogLuvStaysLogLuv)
{
    const std::string in = tempPath("luv-in.tif"), out = tempPath("luv-out.tif");
    TIFF* tif = TIFFOpen(in.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    struct Source {
        uint16 compression, photometric;
        int fmt;
    };
    const Source sources[] = {
        {COMPRESSION_OVKLOG, PHOTOMETRIC_LOGLUV, OVKLOGDATAFMT_RAW},
        {COMPRESSION_OVKLOG24, PHOTOMETRIC_LOGLUV, OVKLOGDATAFMT_RAW},
        {COMPRESSION_OVKLOG, PHOTOMETRIC_LOGL, OVKLOGDATAFMT_16BIT},
    };
    for (const Source& s : sources) {
        const uint32 width = 40, rows = 3;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.photometric == PHOTOMETRIC_LOGL ? 1 : 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, s.photometric);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
        // This tag belongs to the codec, so it is accepted only after the compression has been
        // set.
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, s.fmt), 1);
        // Sized after the format is set: a raw code takes 4 bytes, so 40 x 3 pixels need 480.
        Bytes strip(size_t(TIFFStripSize(tif)));
        // The values climb by 3 or 4 and wrap at 256: 0, 3, 6, 10 and so on, with 255 at index 76
        // and 3 again at 77.
        for (size_t i = 0; i < strip.size(); i++)
            strip[i] = uint8_t(i * 37 / 11);
        if (s.compression == COMPRESSION_OVKLOG24)
            for (size_t i = 3; i < strip.size(); i += 4)
                strip[i] = 0; // 24-bit codes
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, strip.data(), int32(strip.size())),
                  int32(strip.size()));
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);

    const std::vector<Page> rawSrc = pagesOf(in, OVKLOGDATAFMT_RAW);
    const std::vector<Page> src = pagesOf(in);
    for (const char* args : {"", "-c lzw -B"}) {
        unlink(out.c_str());
        ASSERT_EQ(runQuarvel(std::string("copy ") + args + " " + in + " " + out).status, 0) << args;
        const std::vector<Page> got = pagesOf(out);
        ASSERT_EQ(got.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            // The source's compression is expected even under -c lzw: the option does not apply to
            // these pages.
            EXPECT_EQ(got[i].compression, sources[i].compression) << args;
            EXPECT_EQ(got[i].pixels, src[i].pixels) << args << " page " << i;
        }
        const std::vector<Page> raw = pagesOf(out, OVKLOGDATAFMT_RAW);
        // Only the first two pages are LogLuv and were read as raw codes; the LogL page is covered
        // by the comparison above.
        for (size_t i = 0; i < 2; i++)
            EXPECT_EQ(raw[i].pixels, rawSrc[i].pixels) << args << " page " << i;
    }
    unlink(in.c_str());
    unlink(out.c_str());
}

} // namespace
