// Reading directories: the value fetchers in both byte orders, mapped and
// unmapped, the reader's passes, required fields, repairs and the strip chop,
// and the private (EXIF and custom) directories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"

namespace {

using Entry = TiffBuilder::Entry;
using Lines = std::vector<std::string>;

// Little helpers that encode numbers in the builder's byte order.
std::vector<uint8_t> enc32(const TiffBuilder& b, uint32_t v)
{
    // Shifts pick the bytes by value, so the result does not depend on the byte order of the host
    // running the tests.
    if (b.bigEndian())
        return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> encFloats(const TiffBuilder& b, std::initializer_list<float> v)
{
    std::vector<uint8_t> out;
    for (float f : v) {
        // The float is copied into an integer to get its bit pattern; a cast would convert the
        // number instead.
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        auto e = enc32(b, bits);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

std::vector<uint8_t> encDouble(const TiffBuilder& b, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    std::vector<uint8_t> out(8);
    // For a big-endian file the first shift is 56 and takes the top byte; for a little-endian one
    // it is 0 and takes the lowest. For 1.0 the first byte is thus 0x3f or 0x00.
    for (int i = 0; i < 8; i++)
        out[size_t(i)] = uint8_t(bits >> (b.bigEndian() ? 56 - 8 * i : 8 * i));
    return out;
}

std::vector<uint8_t> encShorts(const TiffBuilder& b, std::initializer_list<uint16_t> v)
{
    std::vector<uint8_t> out;
    for (uint16_t s : v) {
        out.push_back(b.bigEndian() ? uint8_t(s >> 8) : uint8_t(s));
        out.push_back(b.bigEndian() ? uint8_t(s) : uint8_t(s >> 8));
    }
    return out;
}

Entry srationalEntry(const TiffBuilder& b, uint16_t tag,
                     std::initializer_list<std::pair<int32_t, int32_t>> v)
{
    // Starts from an empty unsigned entry and changes its type, since both types share one layout
    // of two 32-bit numbers per value. Data and count have to be filled in by hand afterwards.
    Entry e = b.rationalEntry(tag, {});
    e.type = TIFF_SRATIONAL;
    for (auto [n, d] : v) {
        // The cast keeps the two's complement bits, so -1 is stored as 0xffffffff and reads back
        // as -1 under the signed type.
        auto x = enc32(b, uint32_t(n)), y = enc32(b, uint32_t(d));
        e.data.insert(e.data.end(), x.begin(), x.end());
        e.data.insert(e.data.end(), y.begin(), y.end());
    }
    // The count is in fractions, not in bytes or in single numbers: {{1, 1}, {5, 0}} gives 2 for
    // 16 bytes.
    e.count = uint32_t(v.size());
    return e;
}

// A small 8-bit grey image whose entries tests change before writing the
// directory.  Entries stay sorted unless a test asks otherwise.
struct Image {
    TiffBuilder b;
    std::vector<Entry> e;
    // File offset of the pixel bytes, kept so that tests can point strips or tiles at them.
    uint32_t data = 0;

    explicit Image(bool big, uint32_t w = 4, uint32_t h = 2, uint16_t spp = 1) : b(big)
    {
        // The first-directory offset is not known yet; write() fills it in once the directory has
        // been placed.
        b.header(0);
        data = b.raw(std::vector<uint8_t>(size_t(w) * h * spp, 0x5a));
        // Built by hand because shortEntry takes a fixed list, while here the number of values is
        // spp. The count and the data must agree.
        Entry bits{TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, spp, 0, {}};
        for (uint16_t s = 0; s < spp; s++) {
            auto x = encShorts(b, {8});
            bits.data.insert(bits.data.end(), x.begin(), x.end());
        }
        // Listed in ascending tag order, as the format requires. The image is one uncompressed
        // strip whose byte count matches its pixels exactly; Compression and PlanarConfiguration
        // are absent, so the reader's defaults apply.
        e = {b.longEntry(TIFFTAG_IMAGEWIDTH, {w}),
             b.longEntry(TIFFTAG_IMAGELENGTH, {h}),
             bits,
             b.shortEntry(TIFFTAG_PHOTOMETRICINTERPRETATION, {1}),
             b.longEntry(TIFFTAG_STRIPOFFSETS, {data}),
             b.shortEntry(TIFFTAG_SAMPLESPERPIXEL, {spp}),
             b.longEntry(TIFFTAG_ROWSPERSTRIP, {h}),
             b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {w * h * spp})};
    }
    // Replaces the entry with this tag or adds one, then sorts again. A test that wants unsorted
    // tags must therefore reorder the list after its last set().
    Image& set(Entry x)
    {
        drop(x.tag);
        e.push_back(std::move(x));
        std::stable_sort(e.begin(), e.end(),
                         [](const Entry& a, const Entry& c) { return a.tag < c.tag; });
        return *this;
    }
    // Removes the entry if there is one and does nothing otherwise. The order of the remaining
    // entries is kept.
    Image& drop(uint16_t tag)
    {
        std::erase_if(e, [&](const Entry& x) { return x.tag == tag; });
        return *this;
    }
    // Appends the directory at the end of the file and patches its offset into bytes 4 to 7 of the
    // header. A second call appends another directory and makes that one the first.
    uint32_t write(uint32_t next = 0)
    {
        uint32_t at = b.ifd(e, next);
        b.put32(4, at);
        return at;
    }
    // Writes the directory as a side effect, so call it once and after all changes to the entries.
    // Directories a test adds through b beforehand end up in front of it.
    std::vector<uint8_t> bytes(uint32_t next = 0)
    {
        write(next);
        return b.bytes();
    }
};

struct Mode {
    bool big;
    bool mapped;
};

// The test framework requires unique names of letters and digits, hence the joined words, such as
// BigUnmapped.
std::string modeName(const testing::TestParamInfo<Mode>& info)
{
    return std::string(info.param.big ? "Big" : "Little") +
           (info.param.mapped ? "Mapped" : "Unmapped");
}

// Both paths must give the same results and messages: a mapped file is read straight from memory,
// an unmapped one through the read and seek callbacks.
TIFF* openMode(MemFile& f, bool mapped, const char* mode = "r")
{
    return mapped ? f.open(mode) : f.openUnmapped(mode);
}

class ReadModes : public testing::TestWithParam<Mode> {};

// ---- The fetchers, one table run in every byte order and access path ------

struct FetchCase {
    const char* name;
    std::function<void(Image&)> build;
    std::function<void(TIFF*)> check;
    Lines warnings;
    Lines errors;
};

const std::vector<FetchCase>& fetchCases()
{
    // Built once and shared by all modes. The rows hold no encoded bytes; build makes them with
    // the builder it is given, which is what lets one table serve both byte orders.
    static const std::vector<FetchCase> cases = {
        {"AsciiInFieldAndOutOfLine",
         [](Image& im) {
             // With its terminator this takes 4 bytes and fits in the entry's value field. The
             // next string takes 5 and has to be stored elsewhere in the file, with its offset in
             // the field.
             im.set(im.b.asciiEntry(TIFFTAG_IMAGEDESCRIPTION, "abc"));
             im.set(im.b.asciiEntry(TIFFTAG_SOFTWARE, "abcd"));
         },
         [](TIFF* tif) {
             char* s = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &s), 1);
             EXPECT_STREQ(s, "abc");
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &s), 1);
             EXPECT_STREQ(s, "abcd");
         },
         {},
         {}},
        {"AsciiWithoutTerminatorEndsWithNul",
         [](Image& im) {
             // Six bytes lie out of line and the next entry's two in the value field, both without
             // a final NUL. The reader has to supply it, or the string compares would run on into
             // other memory.
             im.set(im.b.bytesEntry(TIFFTAG_ARTIST, TIFF_ASCII, {'x', 'y', 'z', 'w', 'v', 'u'}));
             im.set(im.b.bytesEntry(TIFFTAG_MAKE, TIFF_ASCII, {'q', 'r'}));
         },
         [](TIFF* tif) {
             char* s = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &s), 1);
             EXPECT_STREQ(s, "xyzwvu");
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MAKE, &s), 1);
             EXPECT_STREQ(s, "qr");
         },
         {},
         {}},
        {"ShortsAndBytesInTheValueField",
         [](Image& im) {
             im.set(im.b.shortEntry(TIFFTAG_ORIENTATION, {3}));
             // Two shorts share the 4-byte value field. In a big-endian file they sit at the
             // opposite ends of the 32-bit number, so a fetcher that shifts wrongly would swap or
             // lose one.
             im.set(im.b.shortEntry(TIFFTAG_PAGENUMBER, {2, 5}));
             im.set(im.b.bytesEntry(TIFFTAG_DNGVERSION, TIFF_BYTE, {1, 2, 3, 4}));
             // DotRange is stored here as bytes but handed out as two 16-bit numbers, so the
             // values have to be widened one by one.
             im.set(im.b.bytesEntry(TIFFTAG_DOTRANGE, TIFF_BYTE, {7, 250}));
         },
         [](TIFF* tif) {
             uint16 o = 0, a = 0, c = 0;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &o), 1);
             EXPECT_EQ(o, 3);
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &a, &c), 1);
             EXPECT_EQ(a, 2);
             EXPECT_EQ(c, 5);
             uint8* v = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DNGVERSION, &v), 1);
             EXPECT_EQ(std::vector<uint8>(v, v + 4), (std::vector<uint8>{1, 2, 3, 4}));
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DOTRANGE, &a, &c), 1);
             EXPECT_EQ(a, 7);
             EXPECT_EQ(c, 250);
         },
         {},
         {}},
        {"Rationals",
         [](Image& im) {
             im.set(im.b.rationalEntry(TIFFTAG_XRESOLUTION, {{300, 1}}));
             // 4294967295 has no exact float and rounds to 4294967296, which is the value checked
             // below. Read as signed, the numerator would come out as -1.
             im.set(im.b.rationalEntry(TIFFTAG_YRESOLUTION, {{0xFFFFFFFFu, 1}}));
             // Taken as unsigned, this numerator would give about 2147483648 instead of -0.5.
             im.set(srationalEntry(im.b, TIFFTAG_BASELINEEXPOSURE, {{-1, 2}}));
             im.set(im.b.rationalEntry(TIFFTAG_WHITEPOINT, {{1, 4}, {3, 4}}));
         },
         [](TIFF* tif) {
             float x = 0, y = 0, be = 0;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x), 1);
             EXPECT_EQ(x, 300.0f);
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y), 1);
             EXPECT_EQ(y, 4294967296.0f);
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_BASELINEEXPOSURE, &be), 1);
             EXPECT_EQ(be, -0.5f);
             float* wp = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &wp), 1);
             EXPECT_EQ(wp[0], 0.25f);
             EXPECT_EQ(wp[1], 0.75f);
         },
         {},
         {}},
        {"ZeroDenominators",
         [](Image& im) {
             // A zero denominator is treated differently by shape. The single value is reported
             // and still set, as 1.0, while one such pair in an array drops the whole tag, so the
             // getter then returns 0.
             im.set(im.b.rationalEntry(TIFFTAG_XRESOLUTION, {{1, 0}}));
             im.set(srationalEntry(im.b, TIFFTAG_COLORMATRIX1, {{1, 1}, {5, 0}}));
         },
         [](TIFF* tif) {
             float x = 0;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x), 1);
             EXPECT_EQ(x, 1.0f);
             uint16 n = 0;
             float* m = nullptr;
             EXPECT_EQ(TIFFGetField(tif, TIFFTAG_COLORMATRIX1, &n, &m), 0);
         },
         {},
         {"mem.tif: XResolution: Rational with zero denominator (num = 1)",
          "mem.tif: ColorMatrix1: Rational with zero denominator (num = 5)"}},
        {"FloatsAndDoubles",
         [](Image& im) {
             Entry f{TIFFTAG_FIELDOFVIEWCOTANGENT, TIFF_FLOAT, 1, 0, {}};
             float one5 = 1.5f;
             // A 4-byte value sits in the entry itself, so the float's bits are put in the value
             // member and the data stays empty.
             std::memcpy(&f.value, &one5, 4);
             im.set(f);
             // Sixteen floats take 64 bytes and lie out of line. The values are multiples of a
             // quarter, which a float holds exactly, so 15 / 4 can be compared with plain
             // equality.
             Entry m{TIFFTAG_MATRIXWORLDTOSCREEN, TIFF_FLOAT, 16, 0, {}};
             for (int i = 0; i < 16; i++) {
                 auto x = encFloats(im.b, {float(i) / 4});
                 m.data.insert(m.data.end(), x.begin(), x.end());
             }
             im.set(m);
             // A double is 8 bytes and never fits in the value field, so even a single one goes
             // through an offset.
             im.set(Entry{TIFFTAG_STONITS, TIFF_DOUBLE, 1, 0, encDouble(im.b, -2.125)});
         },
         [](TIFF* tif) {
             float f = 0;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_FIELDOFVIEWCOTANGENT, &f), 1);
             EXPECT_EQ(f, 1.5f);
             float* m = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MATRIXWORLDTOSCREEN, &m), 1);
             EXPECT_EQ(m[15], 3.75f);
             double d = 0;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STONITS, &d), 1);
             EXPECT_EQ(d, -2.125);
         },
         {},
         {}},
        {"PassCountArrays",
         [](Image& im) {
             im.set(im.b.longEntry(TIFFTAG_RICHTIFFIPTC, {7, 8, 9}));
             im.set(im.b.bytesEntry(TIFFTAG_XMLPACKET, TIFF_BYTE, {'<', 'x', '/', '>', '!'}));
         },
         [](TIFF* tif) {
             // These two tags pass a 32-bit count, unlike the 16-bit count of ColorMatrix1 or
             // BlackLevel. The getter stores through an untyped pointer, so a variable of the
             // wrong width would be overrun or half filled.
             uint32 n = 0;
             uint32* l = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &n, &l), 1);
             ASSERT_EQ(n, 3u);
             EXPECT_EQ(l[2], 9u);
             uint8* x = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XMLPACKET, &n, &x), 1);
             ASSERT_EQ(n, 5u);
             EXPECT_EQ(std::string(reinterpret_cast<char*>(x), 5), "<x/>!");
         },
         {},
         {}},
        // Values stored as a type other than the one the setter holds are
        // delivered converted, never as a buffer of the wrong width.
        {"ValuesConvertedToTheSettersType",
         [](Image& im) {
             im.set(im.b.bytesEntry(TIFFTAG_EXTRASAMPLES, TIFF_BYTE, {2}));
             im.set(im.b.shortEntry(TIFFTAG_BLACKLEVEL, {64}));
             im.set(im.b.shortEntry(TIFFTAG_DEFAULTCROPORIGIN, {3, 4}));
             // Reading the main directory stores this number without following it, so it may point
             // past the end of this small file and still cause no message.
             im.set(im.b.longEntry(TIFFTAG_SUBIFD, {0x1234}));
             // Two bytes without a terminator, delivered as a C string because that is what the
             // setter holds for this tag.
             im.set(im.b.bytesEntry(TIFFTAG_LOCALIZEDCAMERAMODEL, TIFF_BYTE, {'a', 'b'}));
             im.set(im.b.longEntry(TIFFTAG_REFERENCEBLACKWHITE, {0, 255, 128, 255, 128, 255}));
         },
         [](TIFF* tif) {
             uint16 n = 0;
             uint16* es = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &es), 1);
             ASSERT_EQ(n, 1);
             EXPECT_EQ(es[0], 2);
             float* bl = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_BLACKLEVEL, &n, &bl), 1);
             ASSERT_EQ(n, 1);
             EXPECT_EQ(bl[0], 64.0f);
             float* co = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DEFAULTCROPORIGIN, &co), 1);
             EXPECT_EQ(co[0], 3.0f);
             EXPECT_EQ(co[1], 4.0f);
             uint32* sub = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &sub), 1);
             ASSERT_EQ(n, 1);
             EXPECT_EQ(sub[0], 0x1234u);
             char* s = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_LOCALIZEDCAMERAMODEL, &s), 1);
             EXPECT_STREQ(s, "ab");
             float* rbw = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw), 1);
             EXPECT_EQ(rbw[1], 255.0f);
             EXPECT_EQ(rbw[2], 128.0f);
         },
         {},
         {}},
        {"CountWarnings",
         [](Image& im) {
             // A count of 0 leaves nothing to set, so the tag is ignored. A count that is too
             // large still gives enough values: WhitePoint keeps 1/2 and 1/4 and drops 1/8.
             im.set(Entry{TIFFTAG_ORIENTATION, TIFF_SHORT, 0, 0, {}});
             im.set(im.b.rationalEntry(TIFFTAG_WHITEPOINT, {{1, 2}, {1, 4}, {1, 8}}));
             im.set(Entry{TIFFTAG_DOCUMENTNAME, TIFF_ASCII, 0, 0, {}});
         },
         [](TIFF* tif) {
             uint16 o = 0;
             EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &o), 0);
             float* wp = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &wp), 1);
             EXPECT_EQ(wp[1], 0.25f);
             char* s = nullptr;
             EXPECT_EQ(TIFFGetField(tif, TIFFTAG_DOCUMENTNAME, &s), 0);
         },
         {"mem.tif: incorrect count for field \"DocumentName\" (0, expecting 1); tag ignored",
          "mem.tif: incorrect count for field \"Orientation\" (0, expecting 1); tag ignored",
          "mem.tif: incorrect count for field \"WhitePoint\" (3, expecting 2); tag trimmed"},
         {}},
        {"UnknownTagBecomesCustom",
         [](Image& im) { im.set(im.b.longEntry(65000, {42})); },
         [](TIFF* tif) {
             // The reader registers a descriptor of its own for an unknown tag, named after the
             // number. It takes its type from the entry, so a LONG is read back through a 16-bit
             // count and a 32-bit pointer.
             const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, 65000, TIFF_ANY);
             ASSERT_NE(fip, nullptr);
             EXPECT_STREQ(fip->field_name, "Tag 65000");
             uint16 n = 0;
             uint32* v = nullptr;
             ASSERT_EQ(TIFFGetField(tif, 65000, &n, &v), 1);
             ASSERT_EQ(n, 1);
             EXPECT_EQ(v[0], 42u);
         },
         {"TIFFReadDirectory: mem.tif: unknown field with tag 65000 (0xfde8) encountered"},
         {}},
        // Type numbers this library does not know are not data types at
        // all: such entries are reported and dropped.
        {"UnknownTypeNumbers",
         [](Image& im) {
             // Both the tag and the type are unknown, so no descriptor is registered, in contrast
             // to UnknownTagBecomesCustom. The second entry has a known tag and fails on its type
             // alone.
             im.set(Entry{65001, 20, 1, 7, {}});
             im.set(Entry{TIFFTAG_ORIENTATION, 5376, 1, 3, {}});
         },
         [](TIFF* tif) {
             EXPECT_EQ(TIFFFindFieldInfo(tif, 65001, TIFF_ANY), nullptr);
             uint16 o = 0;
             EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &o), 0);
         },
         {"TIFFReadDirectory: mem.tif: unknown field with tag 65001 (0xfde9) encountered",
          "TIFFReadDirectory: mem.tif: wrong data type 5376 for \"Orientation\"; tag ignored"},
         {}},
        {"WrongTypeIsIgnored",
         [](Image& im) { im.set(im.b.longEntry(TIFFTAG_ORIENTATION, {3})); },
         [](TIFF* tif) {
             uint16 o = 0;
             // The 3 would fit in 16 bits, but it is not converted, because no descriptor of
             // Orientation accepts LONG.
             EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &o), 0);
         },
         {"TIFFReadDirectory: mem.tif: wrong data type 4 for \"Orientation\"; tag ignored"},
         {}},
        {"DataPastTheEndOfTheFile",
         [](Image& im) {
             Entry s = im.b.asciiEntry(TIFFTAG_IMAGEDESCRIPTION, "x");
             s.count = 40;
             // With the data removed, the value is written as it stands and serves as a raw offset
             // chosen by the test.
             s.data.clear();
             // 0xfffffff0 + 40 wraps to 24, which lies inside the file. A range check that adds in
             // 32 bits would accept this entry.
             s.value = 0xFFFFFFF0u; // offset + size wraps around 32 bits
             im.set(s);
             Entry t = im.b.asciiEntry(TIFFTAG_SOFTWARE, "x");
             t.count = 400;
             t.data.clear();
             // The start is inside the file but 16 + 400 = 416 is past its end, so checking the
             // offset alone would not be enough.
             t.value = 16;
             im.set(t);
         },
         [](TIFF* tif) {
             char* s = nullptr;
             EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &s), 0);
             EXPECT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &s), 0);
         },
         {},
         {"mem.tif: Error fetching data for field \"ImageDescription\"",
          "mem.tif: Error fetching data for field \"Software\""}},
        {"PaletteTablesAndTransferFunction",
         [](Image& im) {
             // Two bits per sample give tables of 2^2 = 4 values, and the fetch takes its sizes
             // from this field. The 12 ColorMap values are four reds, four greens and four blues,
             // so green starts at 10.
             im.set(im.b.shortEntry(TIFFTAG_BITSPERSAMPLE, {2}));
             im.set(im.b.shortEntry(TIFFTAG_PHOTOMETRICINTERPRETATION, {3}));
             im.set(
                 im.b.shortEntry(TIFFTAG_COLORMAP, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
             // A single table of four values, as the image has one sample.
             im.set(im.b.shortEntry(TIFFTAG_TRANSFERFUNCTION, {5, 6, 7, 8}));
         },
         [](TIFF* tif) {
             uint16 *r = nullptr, *g = nullptr, *b = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b), 1);
             EXPECT_EQ(r[3], 3);
             EXPECT_EQ(g[0], 10);
             EXPECT_EQ(b[3], 23);
             uint16* t = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t), 1);
             EXPECT_EQ(t[3], 8);
         },
         {},
         {}},
        {"OldSubfileType",
         [](Image& im) { im.set(im.b.shortEntry(TIFFTAG_OLDSUBFILETYPE, {3})); },
         [](TIFF* tif) {
             // The old tag's code 3 for a page is translated and stored under the newer
             // SubfileType, whose values are bit flags. Hence the getter is asked for a different
             // tag from the one in the file.
             uint32 s = 0;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &s), 1);
             EXPECT_EQ(s, uint32(FILETYPE_PAGE));
         },
         {},
         {}},
        {"StripArraysShortAndLong",
         [](Image& im) {
             // 3 strips of 1 row, but 5 offsets given; counts as SHORTs.
             im.set(im.b.longEntry(TIFFTAG_IMAGELENGTH, {3}));
             im.set(im.b.longEntry(TIFFTAG_ROWSPERSTRIP, {1}));
             // Five offsets for three strips: the first three are used. The array is sized by the
             // strip count and not by the entry, so the extra two must not be copied.
             im.set(im.b.longEntry(TIFFTAG_STRIPOFFSETS, {8, 12, 16, 20, 24}));
             im.set(im.b.shortEntry(TIFFTAG_STRIPBYTECOUNTS, {4, 4, 4}));
         },
         [](TIFF* tif) {
             uint32* off = nullptr;
             uint32* bc = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &off), 1);
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &bc), 1);
             EXPECT_EQ(tif->tif_dir.td_nstrips, 3u);
             EXPECT_EQ(off[2], 16u);
             EXPECT_EQ(bc[2], 4u);
         },
         {"mem.tif: incorrect count for field \"StripOffsets\" (5, expecting 3); tag trimmed"},
         {}},
        {"ShortStripArrayLeavesZeros",
         [](Image& im) {
             im.set(im.b.longEntry(TIFFTAG_IMAGELENGTH, {3}));
             im.set(im.b.longEntry(TIFFTAG_ROWSPERSTRIP, {1}));
             // The reverse case, with fewer offsets than strips. The two given values are kept and
             // the third element reads as zero, so code walking all three strips never meets
             // uninitialized memory.
             im.set(im.b.longEntry(TIFFTAG_STRIPOFFSETS, {8, 12}));
             im.set(im.b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {4, 4, 4}));
         },
         [](TIFF* tif) {
             uint32* off = nullptr;
             ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &off), 1);
             EXPECT_EQ(off[1], 12u);
             EXPECT_EQ(off[2], 0u);
         },
         {"mem.tif: incorrect count for field \"StripOffsets\" (2, expecting 3); tag ignored"},
         {}},
    };
    return cases;
}

TEST_P(ReadModes, FetchesEveryValueForm)
{
    for (const FetchCase& c : fetchCases()) {
        SCOPED_TRACE(c.name);
        // A new image for each row, since build changes its entries.
        Image im(GetParam().big);
        c.build(im);
        MemFile f(im.bytes());
        // Must exist before the open, because opening reads the first directory and that is where
        // the messages arise.
        Capture cap;
        TIFF* tif = openMode(f, GetParam().mapped);
        ASSERT_NE(tif, nullptr) << testing::PrintToString(cap.errorLines());
        c.check(tif);
        // Warnings come in the order of the reader's passes over the entries, which the table does
        // not promise, so both sides are sorted. Errors are compared in the order they are
        // reported.
        auto sorted = [](Lines l) {
            std::sort(l.begin(), l.end());
            return l;
        };
        EXPECT_EQ(sorted(cap.warningLines()), sorted(c.warnings));
        EXPECT_EQ(cap.errorLines(), c.errors);
        TIFFClose(tif);
    }
}

// Per-sample tags collapse to one value; 12 samples are more than the
// fetchers hold without allocating.
TEST_P(ReadModes, PerSampleValues)
{
    Image im(GetParam().big, 2, 2, 12);
    std::vector<uint8_t> smin, smax;
    for (int i = 0; i < 12; i++) {
        // Twelve doubles of 8 bytes make 96 bytes, and all have to be equal for the tag to
        // collapse to one value.
        auto d = encDouble(im.b, -1.5);
        smin.insert(smin.end(), d.begin(), d.end());
        // As a signed short 0xfffe is -2; without sign extension the maximum would read as 65534.
        auto x = encShorts(im.b, {0xfffe});
        smax.insert(smax.end(), x.begin(), x.end());
    }
    im.set(im.b.shortEntry(TIFFTAG_MAXSAMPLEVALUE,
                           {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200}));
    im.set(Entry{TIFFTAG_SMINSAMPLEVALUE, TIFF_DOUBLE, 12, 0, smin});
    im.set(Entry{TIFFTAG_SMAXSAMPLEVALUE, TIFF_SSHORT, 12, 0, smax});
    MemFile f(im.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr) << testing::PrintToString(cap.errorLines());
    uint16 v = 0;
    // The twelve BitsPerSample entries come from the Image constructor and take the same path.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &v), 1);
    EXPECT_EQ(v, 8);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &v), 1);
    EXPECT_EQ(v, 200);
    double d = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &d), 1);
    EXPECT_EQ(d, -1.5);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &d), 1);
    EXPECT_EQ(d, -2.0);
    EXPECT_TRUE(cap.errors.empty());
    EXPECT_TRUE(cap.warnings.empty());
    TIFFClose(tif);
}

// A 200-byte file cannot hold millions of strips: the strip arrays are not
// allocated from such numbers.
TEST_P(ReadModes, MoreStripsThanTheFileHasBytes)
{
    Image im(GetParam().big);
    // 0x10000000 is 268435456 rows, and at one row per strip that many strips. Offsets alone would
    // need a gigabyte at 4 bytes each, so the count is compared with the file size first.
    im.set(im.b.longEntry(TIFFTAG_IMAGELENGTH, {0x10000000}));
    im.set(im.b.longEntry(TIFFTAG_ROWSPERSTRIP, {1}));
    MemFile f(im.bytes());
    Capture cap;
    EXPECT_EQ(openMode(f, GetParam().mapped), nullptr);
    EXPECT_EQ(cap.errorLines(),
              Lines{"TIFFReadDirectory: mem.tif: cannot handle 268435456 strips in a file of " +
                    std::to_string(f.bytes.size()) + " bytes"});
}

// ---- Directories that fail to read, in every mode ---------------------------

struct FailCase {
    const char* name;
    std::function<std::vector<uint8_t>(bool big)> build;
    Lines errors;
};

const std::vector<FailCase>& failCases()
{
    static const std::vector<FailCase> cases = {
        {"FirstDirectoryOutsideTheFile",
         [](bool big) {
             TiffBuilder b(big);
             // The file is the 8-byte header and nothing else, so offset 4000 has no entry count
             // to read.
             b.header(4000);
             return b.bytes();
         },
         {"TIFFReadDirectory: mem.tif: Can not read TIFF directory count"}},
        {"EntriesCutOff",
         [](bool big) {
             Image im(big);
             auto bytes = im.bytes();
             // The directory ends the file and takes 2 + 8 x 12 + 4 = 102 bytes. Cutting 40 leaves
             // the count of 8 readable but 60 bytes where the entries need 96, so the error is
             // about the entries and not the count.
             bytes.resize(bytes.size() - 40);
             return bytes;
         },
         {"TIFFReadDirectory: mem.tif: Can not read TIFF directory"}},
        {"NoDimensions",
         [](bool big) {
             Image im(big);
             // With both dimensions gone a single error is expected, and it names ImageLength.
             im.drop(TIFFTAG_IMAGEWIDTH).drop(TIFFTAG_IMAGELENGTH);
             return im.bytes();
         },
         {"MissingRequired: mem.tif: TIFF directory is missing required \"ImageLength\" field"}},
        {"WidthOnly",
         [](bool big) {
             Image im(big);
             // RowsPerStrip goes too, so the strip size has to come from the image length, which
             // is missing and counts as zero. With RowsPerStrip kept, as in ZeroStrips, the number
             // of strips is what comes out as zero.
             im.drop(TIFFTAG_IMAGELENGTH).drop(TIFFTAG_ROWSPERSTRIP);
             return im.bytes();
         },
         {"TIFFReadDirectory: mem.tif: cannot handle zero strip size"}},
        {"ZeroWidth",
         [](bool big) {
             Image im(big);
             im.set(im.b.longEntry(TIFFTAG_IMAGEWIDTH, {0}));
             return im.bytes();
         },
         {"TIFFReadDirectory: mem.tif: cannot handle zero scanline size"}},
        {"NoStripOffsets",
         [](bool big) {
             Image im(big);
             im.drop(TIFFTAG_STRIPOFFSETS);
             return im.bytes();
         },
         {"MissingRequired: mem.tif: TIFF directory is missing required \"StripOffsets\" field"}},
        {"NoTileOffsets",
         [](bool big) {
             Image im(big, 16, 16);
             im.set(im.b.longEntry(TIFFTAG_TILEWIDTH, {16}));
             im.set(im.b.longEntry(TIFFTAG_TILELENGTH, {16}));
             // Without strip fields the tile dimensions decide which field the message names.
             im.drop(TIFFTAG_STRIPOFFSETS).drop(TIFFTAG_STRIPBYTECOUNTS);
             return im.bytes();
         },
         {"MissingRequired: mem.tif: TIFF directory is missing required \"TileOffsets\" field"}},
        {"PaletteWithoutColormap",
         [](bool big) {
             Image im(big);
             im.set(im.b.shortEntry(TIFFTAG_PHOTOMETRICINTERPRETATION, {3}));
             return im.bytes();
         },
         {"MissingRequired: mem.tif: TIFF directory is missing required \"Colormap\" field"}},
        {"MissingByteCountsForSeveralStrips",
         [](bool big) {
             Image im(big, 4, 4);
             im.set(im.b.longEntry(TIFFTAG_ROWSPERSTRIP, {2}));
             // Two strips without byte counts cannot be repaired, while one strip can: the same
             // omission is a mere warning in RepairsStripByteCounts.
             im.set(im.b.longEntry(TIFFTAG_STRIPOFFSETS, {8, 16}));
             im.drop(TIFFTAG_STRIPBYTECOUNTS);
             return im.bytes();
         },
         {"MissingRequired: mem.tif: TIFF directory is missing required \"StripByteCounts\" "
          "field"}},
        {"DifferentPerSampleValues",
         [](bool big) {
             Image im(big, 2, 2, 3);
             // The library keeps one value for all samples, so 8, 8, 16 cannot be represented.
             // Three equal values are accepted, as CompressionPerSample shows.
             im.set(im.b.shortEntry(TIFFTAG_BITSPERSAMPLE, {8, 8, 16}));
             return im.bytes();
         },
         {"mem.tif: Cannot handle different per-sample values for field \"BitsPerSample\""}},
        {"DifferentPerSampleCompression",
         [](bool big) {
             Image im(big, 2, 2, 3);
             im.set(im.b.shortEntry(TIFFTAG_COMPRESSION, {5, 5, 1}));
             return im.bytes();
         },
         {"mem.tif: Cannot handle different per-sample values for field \"Compression\""}},
        {"ZeroStrips",
         [](bool big) {
             Image im(big);
             im.set(im.b.longEntry(TIFFTAG_IMAGELENGTH, {0}));
             return im.bytes();
         },
         {"TIFFReadDirectory: mem.tif: cannot handle zero number of strips"}},
    };
    return cases;
}

TEST_P(ReadModes, ReportsBrokenDirectories)
{
    for (const FailCase& c : failCases()) {
        SCOPED_TRACE(c.name);
        MemFile f(c.build(GetParam().big));
        Capture cap;
        TIFF* tif = openMode(f, GetParam().mapped);
        // Opening for reading includes reading the first directory, so a broken one gives no
        // handle at all instead of a handle without fields.
        EXPECT_EQ(tif, nullptr);
        // An unexpected handle is closed so that one failing row does not leak into the next.
        if (tif)
            TIFFClose(tif);
        EXPECT_EQ(cap.errorLines(), c.errors);
    }
}

// ---- The reader's passes and repairs ----------------------------------------

TEST_P(ReadModes, ChainLoopsEndAndEveryDirectoryIsCounted)
{
    Image im(GetParam().big);
    TiffBuilder& b = im.b;
    uint32_t ifd0 = im.write();
    // A second directory whose link leads back to the first.
    uint32_t ifd1 = b.ifd(im.e, ifd0);
    // Patches the link field of the first directory, which follows the 2-byte count and the
    // 12-byte entries. It could not be set earlier, because the offset of the second directory was
    // not known.
    b.put32(ifd0 + 2 + 12 * uint32_t(im.e.size()), ifd1);
    MemFile f(b.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
    EXPECT_EQ(TIFFReadDirectory(tif), 1);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 1);
    EXPECT_EQ(TIFFCurrentDirOffset(tif), ifd1);
    // The link leads to a directory already visited, so the chain ends quietly: the result is 0,
    // as at a normal end, with no error or warning.
    EXPECT_EQ(TIFFReadDirectory(tif), 0);
    EXPECT_TRUE(cap.errors.empty());
    EXPECT_TRUE(cap.warnings.empty());
    // Navigation restarts loop detection; the set follows the list.
    EXPECT_EQ(TIFFSetDirectory(tif, 1), 1);
    EXPECT_EQ(TIFFCurrentDirOffset(tif), ifd1);
    // Only the directory just set counts as visited now, so the link back to the first one is
    // followed once. The next read meets ifd1 again and stops.
    EXPECT_EQ(TIFFReadDirectory(tif), 1);
    EXPECT_EQ(TIFFCurrentDirOffset(tif), ifd0);
    EXPECT_EQ(TIFFReadDirectory(tif), 0);
    TIFFClose(tif);
}

TEST_P(ReadModes, LinkFieldCutOffEndsTheChain)
{
    Image im(GetParam().big);
    // The link is an offset far outside the file, so following even part of it would show up as an
    // error.
    auto bytes = im.bytes(0x12345678);
    // The directory is the last thing in the file when it holds no
    // out-of-line data; cut its link field.
    uint32_t ifdAt = uint32_t(bytes.size()) - (2 + 12 * uint32_t(im.e.size()) + 4);
    // Two of the four link bytes remain. They cannot form an offset, so the reader takes the link
    // as 0 and the directory becomes the last one.
    bytes.resize(bytes.size() - 2);
    MemFile f(bytes);
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFCurrentDirOffset(tif), ifdAt);
    EXPECT_EQ(TIFFLastDirectory(tif), 1);
    EXPECT_TRUE(cap.errors.empty());
    TIFFClose(tif);
}

TEST_P(ReadModes, UnsortedTagsWarnOnceAndAreAllRead)
{
    Image im(GetParam().big);
    im.set(im.b.shortEntry(TIFFTAG_ORIENTATION, {4}));
    // Comes after set(), which would sort the entries again. The drop() below keeps the reversed
    // order.
    std::reverse(im.e.begin(), im.e.end());
    im.drop(TIFFTAG_PLANARCONFIGURATION);
    MemFile f(im.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    // All neighbours are out of order, yet one warning is expected for the directory and not one
    // per entry.
    EXPECT_EQ(cap.warningLines(),
              Lines{"TIFFReadDirectory: mem.tif: invalid TIFF directory; tags are not sorted "
                    "in ascending order"});
    uint32 w = 0;
    uint16 o = 0, pc = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 1);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &o), 1);
    EXPECT_EQ(o, 4);
    // No PlanarConfiguration entry: contiguous.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PLANARCONFIGURATION, &pc), 1);
    EXPECT_EQ(pc, PLANARCONFIG_CONTIG);
    // All bits set means that no row, strip or tile has been read yet; 0 would wrongly name the
    // first one as current.
    EXPECT_EQ(TIFFCurrentRow(tif), 0xFFFFFFFFu);
    EXPECT_EQ(TIFFCurrentStrip(tif), 0xFFFFFFFFu);
    EXPECT_EQ(TIFFCurrentTile(tif), 0xFFFFFFFFu);
    // Not stored in the file: the default follows from the 8 bits per sample, 2^8 - 1 = 255.
    EXPECT_EQ(tif->tif_dir.td_maxsamplevalue, 255);
    TIFFClose(tif);
}

TEST_P(ReadModes, CompressionPerSample)
{
    Image im(GetParam().big, 2, 2, 3);
    // Three shorts take 6 bytes and do not fit in the value field, so Compression is fetched
    // through an offset here, and in the first pass at that.
    im.set(im.b.shortEntry(TIFFTAG_COMPRESSION, {32773, 32773, 32773}));
    MemFile f(im.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    uint16 c = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &c), 1);
    EXPECT_EQ(c, COMPRESSION_PACKBITS);
    EXPECT_TRUE(cap.errors.empty());
    TIFFClose(tif);
}

// Setting Compression in the first pass installs the codec, whose own tags
// are then known when the second pass meets them.
TEST_P(ReadModes, CodecTagsAreKnownWhenMet)
{
    Image im(GetParam().big);
    im.set(im.b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_LZW}));
    // Predictor belongs to the codec and not to the basic tags, so without the LZW codec in place
    // it would be reported as unknown. The pixels are not valid LZW data, which does no harm
    // because no strip is decoded.
    im.set(im.b.shortEntry(TIFFTAG_PREDICTOR, {PREDICTOR_HORIZONTAL}));
    MemFile f(im.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr) << testing::PrintToString(cap.errorLines());
    uint16 p = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PREDICTOR, &p), 1);
    EXPECT_EQ(p, PREDICTOR_HORIZONTAL);
    EXPECT_TRUE(cap.warnings.empty()) << testing::PrintToString(cap.warningLines());
    TIFFClose(tif);
}

// Repairs of strip byte counts, each with its warning.
TEST_P(ReadModes, RepairsStripByteCounts)
{
    struct Case {
        const char* name;
        std::function<void(Image&)> build;
        const char* warning;
        // Expected byte counts after the repair; the size of the list is also the expected number
        // of strips.
        std::vector<uint32_t> counts;
    };
    const char* missing = "TIFFReadDirectory: mem.tif: TIFF directory is missing required "
                          "\"StripByteCounts\" field, calculating from imagelength";
    // Unless a row changes it, the image is 4 x 2 at 8 bits in one strip, so the calculated count
    // is 4 x 2 = 8.
    std::vector<Case> cases = {
        {"Missing", [](Image& im) { im.drop(TIFFTAG_STRIPBYTECOUNTS); }, missing, {8}},
        {"Zero",
         [](Image& im) { im.set(im.b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {0})); },
         "TIFFReadDirectory: mem.tif: Bogus \"StripByteCounts\" field, ignoring and "
         "calculating from imagelength",
         {8}},
        {"PastTheEnd",
         [](Image& im) { im.set(im.b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {100000})); },
         "TIFFReadDirectory: mem.tif: Bogus \"StripByteCounts\" field, ignoring and "
         "calculating from imagelength",
         {8}},
        {"TooSmallForTheImage",
         [](Image& im) { im.set(im.b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {3})); },
         "TIFFReadDirectory: mem.tif: Bogus \"StripByteCounts\" field, ignoring and "
         "calculating from imagelength",
         {8}},
        {"FirstTwoDiffer",
         [](Image& im) {
             im.set(im.b.longEntry(TIFFTAG_IMAGELENGTH, {3}));
             im.set(im.b.longEntry(TIFFTAG_ROWSPERSTRIP, {1}));
             im.set(im.b.longEntry(TIFFTAG_STRIPOFFSETS, {8, 12, 16}));
             // Uncompressed strips of equal height must have equal sizes. The first two differ, so
             // all three are recalculated as one row of 4 bytes.
             im.set(im.b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {4, 5, 4}));
         },
         "TIFFReadDirectory: mem.tif: Wrong \"StripByteCounts\" field, ignoring and "
         "calculating from imagelength",
         {4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image im(GetParam().big);
        c.build(im);
        MemFile f(im.bytes());
        Capture cap;
        TIFF* tif = openMode(f, GetParam().mapped);
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(cap.warningLines(), Lines{c.warning});
        uint32* bc = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &bc), 1);
        // Asserted before the array is copied, since the copy below trusts the expected length.
        ASSERT_EQ(tif->tif_dir.td_nstrips, c.counts.size());
        EXPECT_EQ(std::vector<uint32_t>(bc, bc + c.counts.size()), c.counts);
        TIFFClose(tif);
    }
}

// A compressed image without byte counts gets what the file holds beyond
// the header, the directory and its out-of-line data.
TEST_P(ReadModes, EstimatesCompressedStripFromFileSize)
{
    Image im(GetParam().big);
    im.drop(TIFFTAG_STRIPBYTECOUNTS);
    im.set(im.b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_PACKBITS}));
    // Ten characters and the terminator make 11 bytes of out-of-line data, which the estimate has
    // to leave out.
    im.set(im.b.asciiEntry(TIFFTAG_SOFTWARE, "0123456789"));
    auto bytes = im.bytes();
    // The added bytes belong to nothing, yet they count as strip data: the estimate is the file
    // size minus the known parts and cannot tell padding from pixels.
    bytes.resize(bytes.size() + 30, 0);
    uint32_t filesize = uint32_t(bytes.size());
    MemFile f(bytes);
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    uint32* bc = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &bc), 1);
    // Header 8, entry count 2, nine entries of 12, link 4 and the string's 11 bytes: 133 in all.
    // The entry count comes from the list, as one entry was dropped and two were added.
    uint32_t space = 8 + 2 + 12 * uint32_t(im.e.size()) + 4 + 11;
    EXPECT_EQ(bc[0], filesize - space);
    TIFFClose(tif);
}

TEST_P(ReadModes, ChopsASingleUncompressedStrip)
{
    struct Case {
        uint32_t w, h;
        uint32_t rows;    // rows per chopped strip
        uint32_t nstrips; // strips after the chop
        uint32_t lastBytes;
    };
    // A chopped strip aims at 8192 bytes. At 1000 bytes a row 8 rows fit and 9 do not, giving 1000
    // / 8 = 125 strips. A row of 10000 bytes is already larger, so the smallest unit, one row, is
    // used.
    const Case cases[] = {
        {1000, 1000, 8, 125, 8000},
        {10000, 3, 1, 3, 10000},
        {100, 50, 50, 1, 5000}, // one strip of 5000 bytes is already small enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Image im(GetParam().big, c.w, c.h);
        // Without the field the single strip spans the whole image, which is the form the chop
        // looks for.
        im.drop(TIFFTAG_ROWSPERSTRIP);
        MemFile f(im.bytes());
        TIFF* tif = openMode(f, GetParam().mapped);
        ASSERT_NE(tif, nullptr);
        const TIFFDirectory& td = tif->tif_dir;
        ASSERT_EQ(td.td_nstrips, c.nstrips);
        EXPECT_EQ(td.td_stripsperimage, c.nstrips);
        EXPECT_EQ(td.td_stripbytecount[c.nstrips - 1], c.lastBytes);
        // The last strip has to end where the pixels end. For 1000 x 1000 that puts its start at
        // data + 1000000 - 8000, so a drift in the running offset over the 125 strips would show
        // here.
        EXPECT_EQ(td.td_stripoffset[c.nstrips - 1], im.data + c.w * c.h - c.lastBytes);
        EXPECT_EQ(TIFFNumberOfStrips(tif), c.nstrips);
        // With one strip nothing was chopped and the file has no RowsPerStrip entry, so there is
        // no value to compare.
        if (c.nstrips > 1) {
            uint32 rps = 0;
            EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps), 1);
            EXPECT_EQ(rps, c.rows);
        }
        TIFFClose(tif);
    }
}

// Subsampled YCbCr is stored in whole block rows: a single strip of the
// right size is not "bogus", and a chop keeps block rows together.  Whatever
// the chop makes, the strip count and the strip arrays agree, and a strip
// too short for its rows (opened for update, so not "bogus") stays whole.
TEST_P(ReadModes, SingleStripYCbCrAndShortStripsKeepCountAndArraysInStep)
{
    struct Case {
        uint32_t w, h;
        uint16_t spp;
        uint32_t bytes; // the single strip's byte count in the file
        const char* mode;
        uint32_t nstrips, rps;
        std::vector<uint32_t> counts; // of the first strips after the chop
    };
    // With 2 x 2 subsampling a block stores four luma and two chroma bytes. A width of 2048 gives
    // 1024 blocks, or 6144 bytes per block row. Two of those would exceed 8192, so a strip holds
    // one block row of 2 image rows, and 8 rows make 4 strips.
    const Case cases[] = {
        {4, 4, 3, 24, "r", 1, 4, {24}},               // 2x2 blocks of 6 bytes
        {2048, 8, 3, 24576, "r", 4, 2, {6144, 6144}}, // 6144 bytes per block row
        {4096, 6, 1, 4096, "r+", 1, 6, {4096}},       // a strip too short for its rows stays whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Image im(GetParam().big, c.w, c.h, c.spp);
        im.drop(TIFFTAG_ROWSPERSTRIP);
        // Overrides the w x h x spp count of the constructor, which for the 4 x 4 image would be
        // 48 instead of the 24 bytes that subsampled data takes.
        im.set(im.b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {c.bytes}));
        if (c.spp == 3) {
            im.set(im.b.shortEntry(TIFFTAG_PHOTOMETRICINTERPRETATION, {PHOTOMETRIC_YCBCR}));
            im.set(im.b.shortEntry(TIFFTAG_YCBCRSUBSAMPLING, {2, 2}));
        }
        MemFile f(im.bytes());
        Capture cap;
        TIFF* tif = openMode(f, GetParam().mapped, c.mode);
        ASSERT_NE(tif, nullptr) << testing::PrintToString(cap.errorLines());
        // No warning may appear: comparing 24 bytes with the unsubsampled 48 would wrongly call
        // the count bogus.
        EXPECT_EQ(cap.warningLines(), Lines{});
        const TIFFDirectory& td = tif->tif_dir;
        ASSERT_EQ(td.td_nstrips, c.nstrips);
        EXPECT_EQ(TIFFNumberOfStrips(tif), c.nstrips);
        uint32 rps = 0;
        // The defaulted getter is needed because an unchopped strip may have no RowsPerStrip set.
        // The default can exceed the image, so the comparison below limits it to the height.
        EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps), 1);
        EXPECT_EQ(std::min(rps, c.h), c.rps);
        for (size_t s = 0; s < c.counts.size(); s++)
            EXPECT_EQ(td.td_stripbytecount[s], c.counts[s]) << "strip " << s;
        if (c.spp == 3) {
            std::vector<uint8_t> buf(size_t(TIFFStripSize(tif)));
            // A size of -1 asks for the whole strip. The result must equal the byte count, which
            // shows that the strip size calculation and the chopped arrays agree.
            EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), int32(c.counts[0]));
            EXPECT_EQ(buf[0], 0x5a);
        }
        TIFFClose(tif);
    }
}

TEST_P(ReadModes, NoChopForTilesOrWithoutTheFlag)
{
    {
        Image im(GetParam().big, 1000, 1000);
        im.drop(TIFFTAG_ROWSPERSTRIP);
        MemFile f(im.bytes());
        // The c in the mode turns strip chopping off. The same image opened with plain r gives 125
        // strips.
        TIFF* tif = openMode(f, GetParam().mapped, "rc");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(tif->tif_dir.td_nstrips, 1u);
        TIFFClose(tif);
    }
    Image im(GetParam().big, 512, 512);
    im.set(im.b.longEntry(TIFFTAG_TILEWIDTH, {512}));
    im.set(im.b.longEntry(TIFFTAG_TILELENGTH, {512}));
    // All strip fields go, so the tile fields alone describe the data.
    im.drop(TIFFTAG_STRIPOFFSETS).drop(TIFFTAG_STRIPBYTECOUNTS).drop(TIFFTAG_ROWSPERSTRIP);
    im.set(im.b.longEntry(TIFFTAG_TILEOFFSETS, {im.data}));
    // One tile of 262144 bytes is far above the chop size, yet it has to stay whole because a
    // tile's dimensions are fixed by the directory.
    im.set(im.b.longEntry(TIFFTAG_TILEBYTECOUNTS, {512 * 512}));
    MemFile f(im.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr) << testing::PrintToString(cap.errorLines());
    EXPECT_TRUE(TIFFIsTiled(tif));
    // The strip count also counts tiles, which is why it is checked for a tiled image.
    EXPECT_EQ(tif->tif_dir.td_nstrips, 1u);
    EXPECT_EQ(tif->tif_tilesize, 512 * 512);
    TIFFClose(tif);
}

// The tile fields of a stripped directory describe its strips, without
// marking the directory tiled.
TEST_P(ReadModes, StrippedDirectoryTileFields)
{
    Image im(GetParam().big, 6, 4);
    im.set(im.b.longEntry(TIFFTAG_ROWSPERSTRIP, {2}));
    // Two strips of 2 x 6 = 12 bytes: the first at 8, right after the header, the second at 8 + 12
    // = 20.
    im.set(im.b.longEntry(TIFFTAG_STRIPOFFSETS, {8, 20}));
    im.set(im.b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {12, 12}));
    MemFile f(im.bytes());
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    const TIFFDirectory& td = tif->tif_dir;
    // A strip is described as a tile as wide as the image and RowsPerStrip high, so code that
    // works on tiles can handle both layouts.
    EXPECT_EQ(td.td_tilewidth, 6u);
    EXPECT_EQ(td.td_tilelength, 2u);
    EXPECT_EQ(td.td_tiledepth, 1u);
    EXPECT_FALSE(TIFFIsTiled(tif));
    // The dimensions are filled in without setting the field bit; were it set, the directory would
    // look tiled and could be written back that way.
    EXPECT_FALSE(TIFFFieldSet(tif, FIELD_TILEDIMENSIONS));
    EXPECT_EQ(td.td_stripsperimage, 2u);
    // The offsets 8 and 20 ascend, so the strips are known to be in file order.
    EXPECT_EQ(td.td_stripbytecountsorted, 1);
    TIFFClose(tif);
}

// ---- Private directories ----------------------------------------------------

TEST_P(ReadModes, ReadsExifDirectory)
{
    Image im(GetParam().big);
    TiffBuilder& b = im.b;
    std::vector<Entry> exif = {
        b.rationalEntry(TIFFTAG_EXPOSURETIME, {{1, 250}}),
        b.shortEntry(TIFFTAG_ISOSPEEDRATINGS, {100, 200}),
        b.bytesEntry(TIFFTAG_EXIFVERSION, TIFF_UNDEFINED, {'0', '2', '2', '0'}),
        b.longEntry(40000, {5}),                 // unknown to the EXIF table
        b.shortEntry(TIFFTAG_METERINGMODE, {2}), // goes backwards: still the EXIF tag
    };
    // The private directory is written first, because the main one has to store its offset.
    uint32_t exifAt = b.ifd(exif);
    im.set(b.longEntry(TIFFTAG_EXIFIFDOFFSET, {exifAt}));
    MemFile f(im.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    uint32 off = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXIFIFDOFFSET, &off), 1);
    ASSERT_EQ(off, exifAt);
    // Remembered because reading a private directory moves the current offset but must leave the
    // directory number alone: it is not part of the main chain.
    uint16 curdir = TIFFCurrentDirectory(tif);
    ASSERT_EQ(TIFFReadEXIFDirectory(tif, off), 1);
    EXPECT_EQ(TIFFCurrentDirOffset(tif), exifAt);
    EXPECT_EQ(TIFFCurrentDirectory(tif), curdir);
    float et = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXPOSURETIME, &et), 1);
    // 1/250 has no exact binary form, so the comparison allows for rounding.
    EXPECT_FLOAT_EQ(et, 1.0f / 250);
    uint16 n = 0;
    uint16* iso = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ISOSPEEDRATINGS, &n, &iso), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(iso[1], 200);
    uint8* ver = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXIFVERSION, &ver), 1);
    // The four bytes carry no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ver), 4), "0220");
    uint16 metering = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_METERINGMODE, &metering), 1);
    EXPECT_EQ(metering, 2);
    // MeteringMode comes after a higher tag, yet neither an order warning nor a second unknown tag
    // is reported. The search for its descriptor must therefore look behind the current place in
    // the table too.
    EXPECT_EQ(cap.warningLines(),
              (Lines{"TIFFReadCustomDirectory: mem.tif: unknown field with tag 40000 (0x9c40) "
                     "encountered"}));
    // The strip arrays of the main image must be gone, or reads through this handle would use them
    // together with the private directory's fields.
    EXPECT_EQ(tif->tif_dir.td_nstrips, 0u);
    EXPECT_EQ(tif->tif_dir.td_stripoffset, nullptr);
    // Back to the main chain with the ordinary table.
    ASSERT_EQ(TIFFSetDirectory(tif, 0), 1);
    // The width can be read again only because setting the directory brought back the ordinary tag
    // table in place of the EXIF one.
    uint32 w = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 1);
    EXPECT_EQ(w, 4u);
    TIFFClose(tif);
}

// Built-in tag numbers unknown to a private directory's table are custom
// values there, read back and printed in the custom form.
TEST_P(ReadModes, BuiltinTagNumbersInExifDirectoryAreCustomValues)
{
    Image im(GetParam().big);
    TiffBuilder& b = im.b;
    uint32_t exifAt = b.ifd({b.longEntry(TIFFTAG_STRIPOFFSETS, {5, 6}),
                             b.shortEntry(TIFFTAG_TRANSFERFUNCTION, {7}),
                             b.shortEntry(TIFFTAG_COLORMAP, {1, 2, 3}),
                             b.rationalEntry(TIFFTAG_EXPOSURETIME, {{1, 8}})});
    MemFile f(im.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFReadEXIFDirectory(tif, exifAt), 1);
    // All four values are in the custom list, including ExposureTime, which the EXIF table knows.
    // The three warnings below are for the other tags.
    EXPECT_EQ(TIFFGetTagListCount(tif), 4);
    EXPECT_EQ(cap.warnings.size(), 3u);
    // In a main directory StripOffsets is fetched through one pointer. Here it needs a count and a
    // pointer, so the arguments of the call depend on the table the directory was read with.
    uint16 n = 0;
    uint32* offs = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &n, &offs), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(offs[1], 6u);
    uint16* cm = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &n, &cm), 1);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(cm[2], 3);
    // The output is thrown away; what counts is that printing finishes. These flags would normally
    // walk strip arrays and colour tables, which do not exist here, and ColorMap has just three
    // values.
    FILE* devnull = fopen("/dev/null", "w");
    TIFFPrintDirectory(tif, devnull, TIFFPRINT_STRIPS | TIFFPRINT_CURVES | TIFFPRINT_COLORMAP);
    fclose(devnull);
    TIFFClose(tif);
}

TEST_P(ReadModes, CustomDirectoryFailures)
{
    Image im(GetParam().big);
    // Called for its side effect as well: it writes the main directory, so the two count bytes
    // added next end the file.
    auto bytes = im.bytes();
    uint32_t size = uint32_t(bytes.size());
    // A count of 100 entries at the last two bytes of the file.
    TiffBuilder& b = im.b;
    uint32_t at = b.u16(100);
    MemFile f(b.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    size_t n = 0;
    const TIFFFieldInfo* exif = _TIFFGetExifFieldInfo(&n);
    // The file is size + 2 bytes long, so this offset has no count to read. The next call finds
    // its count of 100 but no entries behind it, which gives the other message.
    EXPECT_EQ(TIFFReadCustomDirectory(tif, size + 10, exif, n), 0);
    EXPECT_EQ(TIFFReadCustomDirectory(tif, at, exif, n), 0);
    EXPECT_EQ(cap.errorLines(),
              (Lines{"TIFFReadCustomDirectory: mem.tif: Can not read TIFF directory count",
                     "TIFFReadCustomDirectory: mem.tif: Can not read TIFF directory"}));
    TIFFClose(tif);
}

TEST_P(ReadModes, EmptyCustomDirectoryReads)
{
    Image im(GetParam().big);
    uint32_t at = im.b.ifd({});
    MemFile f(im.bytes());
    Capture cap;
    TIFF* tif = openMode(f, GetParam().mapped);
    ASSERT_NE(tif, nullptr);
    // A directory without entries is valid and reads as success, so callers cannot take a result
    // of 1 to mean that some tag was set.
    EXPECT_EQ(TIFFReadEXIFDirectory(tif, at), 1);
    EXPECT_TRUE(cap.errors.empty());
    TIFFClose(tif);
}

// All four pairs of byte order and access path, so each ReadModes test runs four times.
INSTANTIATE_TEST_SUITE_P(All, ReadModes,
                         testing::Values(Mode{false, true}, Mode{false, false}, Mode{true, true},
                                         Mode{true, false}),
                         modeName);

// ---- Whole-file properties --------------------------------------------------

TEST(DirRead, MdiMarkReadsLittleEndian)
{
    // Built little-endian because this mark implies that order. The two bytes replaced below are
    // the byte-order mark, and the rest of the file stays as it is.
    Image im(false);
    auto bytes = im.bytes();
    bytes[0] = 0x45;
    bytes[1] = 0x50;
    MemFile f(bytes);
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    uint32 w = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 1);
    EXPECT_EQ(w, 4u);
    TIFFClose(tif);
}

TEST(DirRead, FirstDirectoryOffsetZeroCannotBeOpened)
{
    TiffBuilder b;
    // An offset of 0 marks the end of a chain, so this file has no directory at all and opening it
    // for reading has to fail.
    b.header(0);
    MemFile f(b.bytes());
    Capture cap;
    EXPECT_EQ(f.open("r"), nullptr);
}

// Directory numbers are 16-bit: reading stops with an error before they
// wrap, and each directory is still read in constant time.
TEST(DirRead, StopsAfter65535Directories)
{
    TiffBuilder b;
    b.header(8);
    // One directory more than the limit, so the stop is caused by the limit and not by the end of
    // the chain.
    const uint32_t n = 65536;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t at = b.size();
        // Four entries with their values in place make each directory 2 + 4 x 12 + 4 = 54 bytes,
        // so the offset of the next one is known before this one is written. The last gets 0.
        uint32_t next = i + 1 < n ? at + 2 + 4 * 12 + 4 : 0;
        b.ifd({b.longEntry(TIFFTAG_IMAGEWIDTH, {1}), b.longEntry(TIFFTAG_IMAGELENGTH, {1}),
               b.longEntry(TIFFTAG_STRIPOFFSETS, {0}), b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {1})},
              next);
    }
    MemFile f(b.bytes());
    Capture cap;
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    // Starts at 1 because the open has already read the first directory.
    uint32_t read = 1;
    while (TIFFReadDirectory(tif))
        read++;
    EXPECT_EQ(read, 65535u);
    // Numbers start at 0, so the 65535th directory is number 65534. One more would make the count
    // 65536, which wraps to 0 in 16 bits.
    EXPECT_EQ(TIFFCurrentDirectory(tif), 65534);
    EXPECT_EQ(cap.errorLines(),
              Lines{"TIFFReadDirectory: mem.tif: Cannot handle more than 65535 directories"});
    TIFFClose(tif);
}

} // namespace
