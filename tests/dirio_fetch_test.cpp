// Fetching entries whose type is not the one the built-in reader expects:
// descriptors merged by a tag extender or handed in as a custom directory's
// table, offsets stored with the IFD type, repeated and zero tags in private
// directories.  Run under the sanitizers, the first group overran the value
// buffers before fetches were sized by the entry's own type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"

namespace {

using Entry = TiffBuilder::Entry;
using Lines = std::vector<std::string>;

char* name(const char* s) { return const_cast<char*>(s); }

std::vector<uint8_t> encDoubles(const TiffBuilder& b, std::initializer_list<double> v)
{
    std::vector<uint8_t> out;
    for (double d : v) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; i++)
            out.push_back(uint8_t(bits >> (b.bigEndian() ? 56 - 8 * i : 8 * i)));
    }
    return out;
}

Entry doubleEntry(const TiffBuilder& b, uint16_t tag, std::initializer_list<double> v)
{
    return b.bytesEntry(tag, TIFF_DOUBLE, encDoubles(b, v));
}

// Descriptors with other types for built-in fields, as a caller's extender
// may merge them.
const TIFFFieldInfo kWideFields[] = {
    {TIFFTAG_COLORMAP, -1, -1, TIFF_LONG, FIELD_COLORMAP, 1, 0, name("ColorMap")},
    {TIFFTAG_MAXSAMPLEVALUE, TIFF_SPP, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_MAXSAMPLEVALUE, 1, 0,
     name("MaxSampleValue")},
    {TIFFTAG_REFERENCEBLACKWHITE, 6, 6, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0,
     name("ReferenceBlackWhite")},
    // A built-in field described as a counted custom value.
    {TIFFTAG_MINSAMPLEVALUE, -1, -1, TIFF_LONG, FIELD_CUSTOM, 1, 1, name("MinSampleValue")},
};

TIFFExtendProc previousExtender = nullptr;
void wideExtender(TIFF* tif)
{
    TIFFMergeFieldInfo(tif, kWideFields, 4);
    if (previousExtender)
        previousExtender(tif);
}

struct ExtenderScope {
    ExtenderScope() { previousExtender = TIFFSetTagExtender(wideExtender); }
    ~ExtenderScope() { TIFFSetTagExtender(previousExtender); }
};

class Orders : public testing::TestWithParam<bool> {};

// A 2-bit palette image (a colour map of 3 x 4 values) whose ColorMap,
// MaxSampleValue and ReferenceBlackWhite are stored wider than the built-in
// descriptors say.
TEST_P(Orders, WiderEntriesThroughMergedDescriptorsAreConverted)
{
    ExtenderScope scope;
    TiffBuilder b(GetParam());
    std::vector<uint32_t> map = {0, 1000, 2000, 65535, 5, 6, 7, 8, 40000, 30000, 20000, 10000};
    Entry cmap{TIFFTAG_COLORMAP, TIFF_LONG, 12, 0, {}};
    for (uint32_t v : map) {
        auto x = b.longEntry(0, {v}).data;
        cmap.data.insert(cmap.data.end(), x.begin(), x.end());
    }
    Entry maxv = doubleEntry(b, TIFFTAG_MAXSAMPLEVALUE, {});
    maxv.data = encDoubles(b, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    maxv.count = 12;
    Entry refbw = doubleEntry(b, TIFFTAG_REFERENCEBLACKWHITE, {0, 255, 128, 255, 128, 255});
    refbw.count = 6;
    b.simpleImage(4, 2, 2, 1, {0x1b, 0x1b}, PHOTOMETRIC_PALETTE,
                  {cmap, maxv, refbw, b.longEntry(TIFFTAG_MINSAMPLEVALUE, {1})});
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "unmapped");
        MemFile f(b.bytes());
        Capture cap;
        TIFF* tif = mapped ? f.open("r") : f.openUnmapped("r");
        ASSERT_NE(tif, nullptr);
        uint16 *r = nullptr, *g = nullptr, *bl = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &bl), 1);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(r[i], map[size_t(i)]);
            EXPECT_EQ(g[i], map[size_t(4 + i)]);
            EXPECT_EQ(bl[i], map[size_t(8 + i)]);
        }
        uint16 maxsv = 0;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &maxsv), 1);
        EXPECT_EQ(maxsv, 3);
        uint16 nmin = 0;
        uint32* minv = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MINSAMPLEVALUE, &nmin, &minv), 1);
        ASSERT_EQ(nmin, 1);
        EXPECT_EQ(minv[0], 1u);
        // The value has the shape of the descriptor the getter answers with.
        const TIFFFieldInfo* rfip = TIFFFindFieldInfo(tif, TIFFTAG_REFERENCEBLACKWHITE, TIFF_ANY);
        ASSERT_NE(rfip, nullptr);
        ASSERT_EQ(rfip->field_type, TIFF_DOUBLE);
        double* rbw = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw), 1);
        EXPECT_EQ(rbw[1], 255.0);
        EXPECT_EQ(rbw[2], 128.0);
        EXPECT_EQ(cap.errorLines(), Lines{});
        // Once by the entry check, once by the per-sample fetch.
        const std::string trimmed =
            "mem.tif: incorrect count for field \"MaxSampleValue\" (12, expecting 1); tag trimmed";
        EXPECT_EQ(cap.warningLines(), (Lines{trimmed, trimmed}));
        TIFFClose(tif);
    }
}

// A private directory read with a caller's table that describes ColorMap as
// LONG reaches the table fetch directly.
TEST_P(Orders, CustomTableWithWideColorMap)
{
    TiffBuilder b(GetParam());
    uint32_t main = b.simpleImage(2, 1, 2, 1, {0x1b}, PHOTOMETRIC_MINISBLACK);
    (void)main;
    Entry cmap{TIFFTAG_COLORMAP, TIFF_LONG, 12, 0, {}};
    for (uint32_t v = 0; v < 12; v++) {
        auto x = b.longEntry(0, {v * 5000}).data;
        cmap.data.insert(cmap.data.end(), x.begin(), x.end());
    }
    uint32_t priv = b.ifd({cmap});
    MemFile f(b.bytes());
    Capture cap;
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    static const TIFFFieldInfo table[] = {
        {TIFFTAG_COLORMAP, -1, -1, TIFF_LONG, FIELD_COLORMAP, 1, 0, name("ColorMap")}};
    ASSERT_EQ(TIFFReadCustomDirectory(tif, priv, table, 1), 1);
    uint16 *r = nullptr, *g = nullptr, *bl = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &bl), 1);
    EXPECT_EQ(r[3], 15000);
    EXPECT_EQ(bl[3], 55000);
    EXPECT_EQ(cap.errorLines(), Lines{});
    TIFFClose(tif);
}

// SubIFD and EXIFIFD stored with the IFD type are read as the offsets they
// are, and written back as LONG.
TEST_P(Orders, IfdTypedOffsetsAreRead)
{
    TiffBuilder b(GetParam());
    uint32_t sub = b.simpleImage(2, 1, 8, 1, {1, 2}, PHOTOMETRIC_MINISBLACK);
    uint32_t exif = b.ifd({b.shortEntry(TIFFTAG_METERINGMODE, {3})});
    Entry subEntry = b.longEntry(TIFFTAG_SUBIFD, {sub});
    subEntry.type = TIFF_IFD;
    Entry exifEntry = b.longEntry(TIFFTAG_EXIFIFDOFFSET, {exif});
    exifEntry.type = TIFF_IFD;
    uint32_t first =
        b.simpleImage(2, 1, 8, 1, {3, 4}, PHOTOMETRIC_MINISBLACK, {subEntry, exifEntry});
    b.put32(4, first);
    MemFile f(b.bytes());
    Capture cap;
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    uint16 n = 0;
    uint32* offs = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offs), 1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(offs[0], sub);
    uint32 exifOff = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXIFIFDOFFSET, &exifOff), 1);
    EXPECT_EQ(exifOff, exif);
    EXPECT_EQ(cap.warningLines(), Lines{});

    // Written back, the offset entry is a LONG.
    MemFile out;
    TIFF* w = out.open("w");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(TIFFSetField(w, TIFFTAG_IMAGEWIDTH, 1u), 1);
    ASSERT_EQ(TIFFSetField(w, TIFFTAG_IMAGELENGTH, 1u), 1);
    ASSERT_EQ(TIFFSetField(w, TIFFTAG_EXIFIFDOFFSET, exifOff), 1);
    uint8 px = 0;
    ASSERT_EQ(TIFFWriteEncodedStrip(w, 0, &px, 1), 1);
    TIFFClose(w);
    MemFile back(out.bytes);
    TIFF* r = back.open("r");
    ASSERT_NE(r, nullptr);
    uint32 dir = 0;
    memcpy(&dir, back.bytes.data() + 4, 4);
    uint16 count = 0;
    memcpy(&count, back.bytes.data() + dir, 2);
    bool found = false;
    for (uint16 i = 0; i < count; i++) {
        uint16 tag = 0, type = 0;
        memcpy(&tag, back.bytes.data() + dir + 2 + 12 * i, 2);
        memcpy(&type, back.bytes.data() + dir + 4 + 12 * i, 2);
        if (tag == TIFFTAG_EXIFIFDOFFSET) {
            found = true;
            EXPECT_EQ(type, TIFF_LONG);
        }
    }
    EXPECT_TRUE(found);
    TIFFClose(r);
    TIFFClose(tif);
}

// An unknown tag met again, behind the reader's place and with another type,
// keeps the one descriptor it was registered with; the repeat is ignored, so
// the value has the shape that descriptor says.
TEST_P(Orders, RepeatedCustomTagKeepsOneShape)
{
    TiffBuilder b(GetParam());
    b.simpleImage(2, 1, 8, 1, {1, 2}, PHOTOMETRIC_MINISBLACK);
    uint32_t exif = b.ifd({b.shortEntry(40000, {7, 8}), b.shortEntry(40001, {1}),
                           b.longEntry(40000, {0x12345678, 9, 10})});
    MemFile f(b.bytes());
    Capture cap;
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFReadEXIFDirectory(tif, exif), 1);
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, 40000, TIFF_ANY);
    ASSERT_NE(fip, nullptr);
    EXPECT_EQ(fip->field_type, TIFF_SHORT);
    EXPECT_EQ(TIFFFindFieldInfo(tif, 40000, TIFF_LONG), nullptr);
    uint16 n = 0;
    uint16* v = nullptr;
    ASSERT_EQ(TIFFGetField(tif, 40000, &n, &v), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(v[1], 8);
    EXPECT_EQ(cap.warningLines(),
              (Lines{"TIFFReadCustomDirectory: mem.tif: unknown field with tag 40000 (0x9c40) "
                     "encountered",
                     "TIFFReadCustomDirectory: mem.tif: unknown field with tag 40001 (0x9c41) "
                     "encountered",
                     "TIFFReadCustomDirectory: mem.tif: wrong data type 4 for \"Tag 40000\"; tag "
                     "ignored"}));
    TIFFClose(tif);
}

// DotRange's number in an EXIF directory, where it is an unknown tag: its
// values, however many, are stored and got as a counted array, never taken
// one by one as DotRange's own two are (which read past the values passed).
TEST_P(Orders, DotRangeNumberInPrivateDirectoryIsACountedArray)
{
    TiffBuilder b(GetParam());
    b.simpleImage(2, 1, 8, 1, {1, 2}, PHOTOMETRIC_MINISBLACK);
    uint32_t exif = b.ifd({b.shortEntry(TIFFTAG_DOTRANGE, {3, 4, 5, 6, 7, 8, 9, 10, 11})});
    MemFile f(b.bytes());
    Capture cap;
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFReadEXIFDirectory(tif, exif), 1);
    uint16 n = 0;
    uint16* v = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DOTRANGE, &n, &v), 1);
    ASSERT_EQ(n, 9);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[8], 11);
    EXPECT_EQ(cap.errorLines(), Lines{});
    TIFFClose(tif);
}

// GPSVersionID is tag 0: a GPS directory read with the EXIF table keeps it.
TEST_P(Orders, TagZeroInPrivateDirectoryIsRead)
{
    TiffBuilder b(GetParam());
    b.simpleImage(2, 1, 8, 1, {1, 2}, PHOTOMETRIC_MINISBLACK);
    uint32_t gps = b.ifd({b.bytesEntry(0, TIFF_BYTE, {2, 2, 0, 0})});
    MemFile f(b.bytes());
    Capture cap;
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    static const TIFFFieldInfo gpsTable[] = {
        {0, 4, 4, TIFF_BYTE, FIELD_CUSTOM, 1, 0, name("GPSVersionID")}};
    ASSERT_EQ(TIFFReadCustomDirectory(tif, gps, gpsTable, 1), 1);
    uint8* ver = nullptr;
    ASSERT_EQ(TIFFGetField(tif, 0, &ver), 1);
    EXPECT_EQ(ver[0], 2);
    EXPECT_EQ(ver[1], 2);
    EXPECT_EQ(cap.warningLines(), Lines{});
    EXPECT_EQ(cap.errorLines(), Lines{});
    TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, Orders, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "Big" : "Little");
                         });

} // namespace
