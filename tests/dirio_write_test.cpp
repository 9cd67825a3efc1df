// The directory writer, checked byte for byte against the layout rules:
// header, entry order, value placement in both byte orders, even alignment,
// rational conversion and linking of pages and SubIFDs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel.h"
#include "quarvel_private.h"

namespace {

// A minimal independent reader of what the writer produced.
struct Entry {
    // The member order matters: FileView::ifd fills this struct with positional braces, so
    // reordering the fields would silently swap what it reads.
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    // Because it is read as a 32-bit number, a single SHORT comes out directly in a little-endian
    // file only. In a big-endian one the SHORT 3 occupies bytes 0 3 0 0 and reads as 0x30000,
    // which is why ByteOrder checks field() for such entries.
    uint32_t value = 0; // the value field as a number in the file's order
    uint32_t at = 0;    // file offset of the entry
};

// One parsed directory: its offset, its entries in file order and the offset stored after them,
// where 0 ends the chain.
struct Ifd {
    uint32_t off = 0;
    std::vector<Entry> entries;
    uint32_t next = 0;
    const Entry* find(uint16_t tag) const
    {
        // The result points into this Ifd's vector, so it lives no longer than the Ifd. Calls such
        // as v.ifd(x).find(273)->value work because the temporary lasts until the end of the full
        // expression.
        for (const Entry& e : entries)
            if (e.tag == tag)
                return &e;
        // Tests that expect a tag to be absent compare against this null; those that dereference
        // it unchecked rely on the tag having been written.
        return nullptr;
    }
};

// Reads through a reference to the byte vector, so the vector must outlive the view, and bytes
// written later show through an existing view.
struct FileView {
    const std::vector<uint8_t>& b;
    bool big() const { return b[0] == 'M'; }
    uint16_t r16(uint32_t at) const
    {
        // The bytes 01 02 give 258 in a big-endian file and 513 in a little-endian one. at()
        // throws on an offset past the end, so a bad offset fails the test rather than reading
        // stray memory.
        return big() ? uint16_t(b.at(at) << 8 | b.at(at + 1))
                     : uint16_t(b.at(at) | b.at(at + 1) << 8);
    }
    uint32_t r32(uint32_t at) const
    {
        // The high half is widened before the shift; as a promoted int, a half of 0x8000 or more
        // would be shifted into the sign bit.
        return big() ? uint32_t(r16(at)) << 16 | r16(at + 2)
                     : r16(at) | uint32_t(r16(at + 2)) << 16;
    }
    uint32_t first() const { return r32(4); }
    Ifd ifd(uint32_t off) const
    {
        Ifd d;
        d.off = off;
        uint16_t n = r16(off);
        for (uint16_t i = 0; i < n; i++) {
            // A directory is a 2-byte count, 12 bytes per entry, then a 4-byte link. With off 12
            // and 7 entries, the last entry is at 86 and the link at 98.
            uint32_t at = off + 2 + 12 * i;
            d.entries.push_back(Entry{r16(at), r16(at + 2), r32(at + 4), r32(at + 8), at});
        }
        d.next = r32(off + 2 + 12 * n);
        return d;
    }
    std::vector<uint32_t> chain() const
    {
        std::vector<uint32_t> offs;
        // The limit of 100 ends the walk on a looping chain; the result is then too long for the
        // size checks of the tests. A first offset of 0 gives an empty chain.
        for (uint32_t o = first(); o && offs.size() < 100; o = ifd(o).next)
            offs.push_back(o);
        return offs;
    }
    std::vector<uint8_t> field(const Entry& e) const
    {
        // These four bytes are returned unswapped, so a test can see where in the field a value
        // was placed, which the number in Entry::value hides.
        return {b.at(e.at + 8), b.at(e.at + 9), b.at(e.at + 10), b.at(e.at + 11)};
    }
};

// Sets the tags of a small 8-bit greyscale image of w x h.
void setGrey(TIFF* tif, uint32_t w, uint32_t h)
{
    // A failing ASSERT in a helper returns from the helper alone; the calling test carries on with
    // a partly configured handle.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK));
}

std::vector<uint8_t> pixels(size_t n, uint8_t seed = 1)
{
    // Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15. The first byte equals the seed,
    // and later tests use that to tell whose strip an offset leads to.
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; i++)
        p[i] = uint8_t(seed + i * 7);
    return p;
}

// Writes one small page.
void writePage(TIFF* tif, uint32_t w = 3, uint32_t h = 1, uint8_t seed = 1)
{
    setGrey(tif, w, h);
    // One 8-bit sample per pixel means that w * h bytes fill the whole image, which goes out as
    // strip 0.
    std::vector<uint8_t> p = pixels(w * h, seed);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, p.data(), int32(p.size())), int32(p.size()));
    ASSERT_TRUE(TIFFWriteDirectory(tif));
}

// The parameter is true for big-endian output.
class ByteOrder : public ::testing::TestWithParam<bool> {};

// The whole file of a small image, against the bytes the layout rules give.
TEST_P(ByteOrder, SmallFileIsExactlyAsLaidOut)
{
    bool big = GetParam();
    MemFile mf;
    // The b in the mode asks for big-endian output here; it is not the binary flag of fopen.
    TIFF* tif = mf.open(big ? "wb" : "w");
    ASSERT_NE(tif, nullptr);
    setGrey(tif, 3, 2);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SOFTWARE, "quarvel"));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "abc"));
    std::vector<uint8_t> p = pixels(6);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, p.data(), 6), 6);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);

    TiffBuilder b(big);
    // The directory offset is 8 header bytes plus 6 pixel bytes, 14. That is already even, so no
    // padding byte is expected before the directory.
    b.header(14);
    b.raw(p);
    auto shortE = [&](uint16_t tag, uint16_t v) {
        // A SHORT takes the first two bytes of the value field in either byte order, and the last
        // two are zero. Writing it as one 32-bit number would put it in the wrong half of a
        // big-endian field.
        b.u16(tag), b.u16(TIFF_SHORT), b.u32(1), b.u16(v), b.u16(0);
    };
    auto longE = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t v) {
        b.u16(tag), b.u16(type), b.u32(count), b.u32(v);
    };
    b.u16(12);
    shortE(256, 3);
    shortE(257, 2);
    shortE(258, 8);
    shortE(259, 1);
    shortE(262, 1);
    // Three letters and the terminating NUL make 4 bytes, which just fit in the entry, so
    // characters stand where an offset would otherwise be.
    b.u16(269), b.u16(TIFF_ASCII), b.u32(4), b.raw({'a', 'b', 'c', 0});
    longE(273, TIFF_LONG, 1, 8);
    longE(279, TIFF_LONG, 1, 6);
    // 12 entries: the values start at 14 + 2 + 144 + 4 = 164.
    longE(282, TIFF_RATIONAL, 1, 164);
    // The out-of-line values follow in tag order: the two rationals take 8 bytes each, at 164 and
    // 172, which puts the Software string at 180.
    longE(283, TIFF_RATIONAL, 1, 172);
    shortE(296, 2);
    longE(305, TIFF_ASCII, 8, 180);
    // The link to the next directory is 0 for the last page, and comes between the entries and
    // their out-of-line values.
    b.u32(0);
    // 72 * 2^24 = 1207959552, and below 300 * 2^21 = 629145600; both fractions are exact.
    b.u32(1207959552), b.u32(16777216); // 72
    b.u32(629145600), b.u32(2097152);   // 300
    b.raw({'q', 'u', 'a', 'r', 'v', 'e', 'l', 0});
    EXPECT_EQ(mf.bytes, b.bytes());
}

// Short single values, short pairs and byte arrays sit in the value field
// from its first byte, in the file's order.
TEST_P(ByteOrder, ValuesHeldInTheEntry)
{
    bool big = GetParam();
    MemFile mf;
    TIFF* tif = mf.open(big ? "wb" : "w");
    ASSERT_NE(tif, nullptr);
    // 258 is 0x0102, so its two bytes differ and a wrong byte order would show. A width below 256
    // would have a zero byte and test less.
    setGrey(tif, 258, 1);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PAGENUMBER, 1, 2));
    uint8_t cfa[3] = {1, 2, 3};
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, 3, cfa));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ARTIST, "abcd")); // 5 bytes: out of line
    std::vector<uint8_t> p = pixels(258);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, p.data(), 258), 258);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);

    FileView v{mf.bytes};
    Ifd d = v.ifd(v.first());
    const Entry* w = d.find(256);
    ASSERT_NE(w, nullptr);
    using Bytes = std::vector<uint8_t>;
    // Both orders start at the first byte of the field; just the order of the two bytes within the
    // SHORT changes.
    EXPECT_EQ(v.field(*w), big ? Bytes({1, 2, 0, 0}) : Bytes({2, 1, 0, 0}));
    const Entry* pn = d.find(297);
    ASSERT_NE(pn, nullptr);
    EXPECT_EQ(v.field(*pn), big ? Bytes({0, 1, 0, 2}) : Bytes({1, 0, 2, 0}));
    const Entry* c = d.find(50710);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type, TIFF_BYTE);
    EXPECT_EQ(c->count, 3u);
    // Three bytes have no byte order, so the expectation is the same for both parameters; the
    // unused fourth byte must be zero.
    EXPECT_EQ(v.field(*c), (std::vector<uint8_t>{1, 2, 3, 0}));
    const Entry* a = d.find(315);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 5u);
    EXPECT_EQ(a->value % 2, 0u);
    // Building the string from a bare pointer relies on the NUL that the count of 5 includes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&mf.bytes[a->value])), "abcd");
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ByteOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Big" : "Little"; });

// One conversion: the value set, and the numerator and denominator expected in the file.
struct RationalCase {
    const char* name;
    uint16_t tag;
    double value;
    // A negative numerator is kept as its 32-bit two's complement pattern, because the file is
    // read back as unsigned: -1.5 * 2^30 = -1610612736.
    uint32_t num, den;
    bool warns;
};

TEST(DirWrite, RationalConversion)
{
    // The ordinary rows are the value times a power of 8 over that same power: 8^8 for 72, 8^10
    // for 0.5 and -1.5, 8^7 for 300. Zero becomes 0/1, a value above the 32-bit range is clamped
    // to 0xffffffff/1, and a negative value for an unsigned tag becomes 0/1 with a warning.
    const RationalCase cases[] = {
        {"72", TIFFTAG_XRESOLUTION, 72.0, 1207959552u, 16777216u, false},
        {"half", TIFFTAG_XRESOLUTION, 0.5, 536870912u, 1073741824u, false},
        {"300", TIFFTAG_XRESOLUTION, 300.0, 629145600u, 2097152u, false},
        {"zero", TIFFTAG_XRESOLUTION, 0.0, 0u, 1u, false},
        {"huge", TIFFTAG_XRESOLUTION, 1e20, 0xffffffffu, 1u, false},
        {"negative unsigned", TIFFTAG_XRESOLUTION, -1.5, 0u, 1u, true},
        {"negative signed", TIFFTAG_BASELINEEXPOSURE, -1.5, uint32_t(-1610612736), 1073741824u,
         false},
        {"signed zero", TIFFTAG_BASELINEEXPOSURE, 0.0, 0u, 1u, false},
    };
    for (const RationalCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemFile mf;
        TIFF* tif = mf.open("w");
        ASSERT_NE(tif, nullptr);
        setGrey(tif, 1, 1);
        ASSERT_TRUE(TIFFSetField(tif, c.tag, c.value));
        uint8_t px = 0;
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, &px, 1), 1);
        // Capturing starts after the setters and the strip write, so the checks below concern the
        // directory write.
        Capture cap;
        ASSERT_TRUE(TIFFWriteDirectory(tif));
        if (c.warns)
            EXPECT_EQ(cap.warningLines(),
                      std::vector<std::string>{"mem.tif: \"XResolution\": Information lost writing "
                                               "value (-1.5) as (unsigned) RATIONAL"});
        else
            EXPECT_TRUE(cap.warnings.empty());
        EXPECT_TRUE(cap.errors.empty());
        TIFFClose(tif);
        FileView v{mf.bytes};
        Ifd d = v.ifd(v.first());
        const Entry* e = d.find(c.tag);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value % 2, 0u);
        // A rational takes 8 bytes and cannot fit in the entry, so its value field is an offset:
        // numerator there, denominator 4 bytes on.
        EXPECT_EQ(v.r32(e->value), c.num);
        EXPECT_EQ(v.r32(e->value + 4), c.den);
    }
}

TEST(DirWrite, DimensionsChooseShortOrLongByValue)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setGrey(tif, 70000, 100);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 70000u));
    // The checkpoint puts the directory in the file while the handle stays open, so the types can
    // be examined without any image data.
    ASSERT_TRUE(TIFFCheckpointDirectory(tif));
    FileView v{mf.bytes};
    Ifd d = v.ifd(v.first());
    // 70000 exceeds 65535 and needs a LONG, while the height of 100 fits a SHORT although both
    // went through the same setter.
    EXPECT_EQ(d.find(256)->type, TIFF_LONG);
    EXPECT_EQ(d.find(256)->value, 70000u);
    EXPECT_EQ(d.find(257)->type, TIFF_SHORT);
    EXPECT_EQ(d.find(278)->type, TIFF_LONG);
    TIFFClose(tif);
}

TEST(DirWrite, TiledDirectoryWritesTileArraysInTagOrder)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setGrey(tif, 20, 20);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u));
    std::vector<uint8_t> t = pixels(256);
    // A 20 x 20 image needs two 16-pixel tiles each way, so four tiles of 16 * 16 = 256 bytes. The
    // size -1 stands for the whole tile, as the returned 256 confirms.
    for (uint32_t i = 0; i < 4; i++)
        ASSERT_EQ(TIFFWriteEncodedTile(tif, i, t.data(), -1), 256);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
    FileView v{mf.bytes};
    Ifd d = v.ifd(v.first());
    // The strict comparison rejects duplicate tags as well as wrong order.
    for (size_t i = 1; i < d.entries.size(); i++)
        EXPECT_LT(d.entries[i - 1].tag, d.entries[i].tag);
    EXPECT_EQ(d.find(273), nullptr);
    EXPECT_EQ(d.find(279), nullptr);
    ASSERT_NE(d.find(324), nullptr);
    ASSERT_NE(d.find(325), nullptr);
    EXPECT_EQ(d.find(322)->value, 16u);
    const Entry* offs = d.find(324);
    EXPECT_EQ(offs->count, 4u);
    for (uint32_t i = 0; i < 4; i++) {
        // Four LONGs take 16 bytes, so the entry holds an offset to the array. The tiles were
        // written back to back after the 8-byte header: 8, 264, 520, 776.
        EXPECT_EQ(v.r32(offs->value + 4 * i), 8 + 256 * i);
        EXPECT_EQ(v.r32(d.find(325)->value + 4 * i), 256u);
    }
}

// ExtraSamples with no values is left out, yet the values keep the place
// the predicted entry count gave them.
TEST(DirWrite, EmptyExtraSamplesIsNotWritten)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setGrey(tif, 1, 1);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 0, nullptr));
    // A rational has to live outside the entry, so its offset reveals where the writer began the
    // value area.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0));
    uint8_t px = 0;
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, &px, 1), 1);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
    FileView v{mf.bytes};
    Ifd d = v.ifd(v.first());
    EXPECT_EQ(d.find(TIFFTAG_EXTRASAMPLES), nullptr);
    // width, length, bps, compression, photometric, offsets, counts, x/y res
    ASSERT_EQ(d.entries.size(), 9u);
    // The place was computed for 10 entries though 9 are written, so the values start 12 bytes
    // beyond the end of the link.
    EXPECT_EQ(d.find(282)->value, d.off + 2 + 12 * 10 + 4);
}

// A table set for one BitsPerSample and then outlived by a change of it is
// neither handed out, nor printed, nor written past its stored length.
TEST(DirWrite, TablesKeepTheirOwnLength)
{
    std::vector<uint16> map(256 * 3);
    // The largest entry is 767 * 85 = 65195, which still fits in 16 bits.
    for (size_t i = 0; i < map.size(); i++)
        map[i] = uint16(i * 85);
    for (uint32 tag : {uint32(TIFFTAG_COLORMAP), uint32(TIFFTAG_TRANSFERFUNCTION)}) {
        SCOPED_TRACE(tag);
        MemFile mf;
        TIFF* tif = mf.open("w");
        ASSERT_NE(tif, nullptr);
        setGrey(tif, 1, 1);
        ASSERT_TRUE(
            TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, tag == TIFFTAG_COLORMAP ? 3 : 1));
        ASSERT_TRUE(TIFFSetField(tif, tag, map.data(), map.data() + 256, map.data() + 512));
        // One of the two tables is set in each pass, so the sum equals the length stored for that
        // one, 2^8 = 256.
        EXPECT_EQ(tif->tif_dir.td_colormapcount + tif->tif_dir.td_transfercount, 256u);
        // At 16 bits a table would need 65536 entries; a reader that derived the length from
        // BitsPerSample would now run far past the 256 stored.
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16));
        uint16 *a = nullptr, *b = nullptr, *c = nullptr;
        EXPECT_EQ(TIFFGetField(tif, tag, &a, &b, &c), 0);
        FILE* out = fopen("/dev/null", "w");
        ASSERT_NE(out, nullptr);
        // Nothing is asserted about the output. The call is here because the flags ask for the
        // tables, and printing by the new depth would read beyond them.
        TIFFPrintDirectory(tif, out, TIFFPRINT_CURVES | TIFFPRINT_COLORMAP);
        fclose(out);
        Capture cap;
        EXPECT_EQ(TIFFWriteDirectory(tif), 0);
        const char* name = tag == TIFFTAG_COLORMAP ? "ColorMap" : "TransferFunction";
        ASSERT_FALSE(cap.errorLines().empty());
        EXPECT_EQ(cap.errorLines()[0], std::string("mem.tif: \"") + name +
                                           "\" holds 256 entries per table, BitsPerSample 16 "
                                           "needs 65536; not written");
        EXPECT_EQ(tif->tif_lasterrorkind, TIFFMSG_MALFORMED);
        TIFFClose(tif);
    }
    // Above 16 bits per sample no table is taken.
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 17));
    Capture cap;
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data()), 0);
    EXPECT_EQ(cap.errorLines(),
              std::vector<std::string>{"_TIFFVSetField: mem.tif: No space for \"ColorMap\" tag"});
    TIFFClose(tif);
}

TEST(DirWrite, PagesAreLinkedInOrderAtEvenOffsets)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    for (uint8_t i = 0; i < 3; i++)
        writePage(tif, 3, 1, i);
    TIFFClose(tif);
    FileView v{mf.bytes};
    std::vector<uint32_t> chain = v.chain();
    ASSERT_EQ(chain.size(), 3u);
    for (uint32_t off : chain)
        EXPECT_EQ(off % 2, 0u);
    // Each page's strip follows the previous directory; the next directory
    // follows the strip, rounded up to even.
    for (size_t i = 0; i < 3; i++) {
        Ifd d = v.ifd(chain[i]);
        uint32_t strip = d.find(273)->value;
        // Seed i is the first pixel of page i, so this ties the position in the chain to the order
        // of writing.
        EXPECT_EQ(mf.bytes[strip], uint8_t(i));
        // Adding 1 and clearing the low bit rounds up to even. For the first page the strip is at
        // 8 and ends at 11, so the directory is at 12.
        EXPECT_EQ(chain[i], (strip + 3 + 1) & ~1u);
    }
}

// A file opened for appending has no memory of its chain: the new page is
// linked after a walk, and a chain that loops is refused.
TEST(DirWrite, AppendingWalksTheChain)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    writePage(tif, 3, 1, 10);
    writePage(tif, 3, 1, 20);
    TIFFClose(tif);

    // MemFile keeps the position the previous handle left, so it is rewound before the bytes are
    // opened again.
    mf.pos = 0;
    tif = mf.open("a");
    ASSERT_NE(tif, nullptr);
    writePage(tif, 3, 1, 30);
    writePage(tif, 3, 1, 40);
    TIFFClose(tif);
    FileView v{mf.bytes};
    std::vector<uint32_t> chain = v.chain();
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(mf.bytes[v.ifd(chain[3]).find(273)->value], 40);

    // Make the last directory point back at the first.
    TiffBuilder loop;
    loop.bytes() = mf.bytes;
    // The link follows the count and the entries of the last directory. The patch is made in a
    // copy of the bytes, and the builder's default byte order must match that of the file.
    loop.put32(chain[3] + 2 + 12 * uint32_t(v.ifd(chain[3]).entries.size()), chain[0]);
    MemFile looped(loop.bytes());
    tif = looped.open("a");
    ASSERT_NE(tif, nullptr);
    Capture cap;
    setGrey(tif, 1, 1);
    uint8_t px = 0;
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, &px, 1), 1);
    EXPECT_EQ(TIFFWriteDirectory(tif), 0);
    ASSERT_FALSE(cap.errors.empty());
    // The message names the directory the chain comes back to.
    EXPECT_EQ(cap.errorLines().back(),
              "TIFFLinkDirectory: mem.tif: Directory chain loops at offset " +
                  std::to_string(chain[0]));
    TIFFClose(tif);
}

// The writer remembers the end of the chain; unlinking the last directory
// behind its back must not make the next page hang off the removed one.
TEST(DirWrite, PageAfterUnlinkingTheLastJoinsTheChain)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    for (uint8_t i = 1; i <= 3; i++)
        writePage(tif, 3, 1, i);
    // Directories are numbered from 1 here, so 3 is the last of the three pages.
    ASSERT_TRUE(TIFFUnlinkDirectory(tif, 3));
    writePage(tif, 3, 1, 4);
    TIFFClose(tif);
    FileView v{mf.bytes};
    std::vector<uint32_t> chain = v.chain();
    ASSERT_EQ(chain.size(), 3u);
    // Had the new page been linked from the removed directory, the chain would end after two pages
    // and the size check above would fail.
    EXPECT_EQ(mf.bytes[v.ifd(chain[2]).find(273)->value], 4);
}

TEST(DirWrite, SubIFDsFillTheirSlotsThenTheChainResumes)
{
    // One slot and two slots take different paths: a single LONG is held in the entry itself,
    // while two need an array elsewhere in the file, so the writer has to patch different places.
    for (uint16_t m : {uint16_t(1), uint16_t(2)}) {
        SCOPED_TRACE(m);
        MemFile mf;
        TIFF* tif = mf.open("w");
        ASSERT_NE(tif, nullptr);
        // The zeros reserve room for offsets not yet known; the next m directories written fill
        // them in.
        uint32_t slots[2] = {0, 0};
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SUBIFD, m, slots));
        writePage(tif, 3, 1, 0);
        // This writes m children and one more page. The extra page, with seed m + 1, must return
        // to the main chain instead of being taken for a child.
        for (uint8_t i = 1; i <= m + 1; i++)
            writePage(tif, 3, 1, i);
        TIFFClose(tif);
        FileView v{mf.bytes};
        std::vector<uint32_t> chain = v.chain();
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(mf.bytes[v.ifd(chain[1]).find(273)->value], m + 1);
        Ifd parent = v.ifd(chain[0]);
        const Entry* s = parent.find(TIFFTAG_SUBIFD);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, TIFF_LONG);
        ASSERT_EQ(s->count, m);
        for (uint32_t i = 0; i < m; i++) {
            uint32_t child = m == 1 ? s->value : v.r32(s->value + 4 * i);
            Ifd c = v.ifd(child);
            // Children are reached through their slot alone and are not linked to each other.
            EXPECT_EQ(c.next, 0u);
            EXPECT_EQ(mf.bytes[c.find(273)->value], i + 1);
        }
    }
}

TEST(DirWrite, CheckpointThenFinalWriteStaysInPlace)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setGrey(tif, 4, 1);
    ASSERT_TRUE(TIFFCheckpointDirectory(tif));
    // Taken before the strip is written, so that the final directory can be compared with the
    // place of the checkpoint.
    uint32_t at = FileView{mf.bytes}.first();
    std::vector<uint8_t> p = pixels(4);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, p.data(), 4), 4);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
    FileView v{mf.bytes};
    ASSERT_EQ(v.chain(), std::vector<uint32_t>{at});
    Ifd d = v.ifd(at);
    uint32_t strip = d.find(273)->value;
    // The strip was written after the checkpoint and so lies behind the directory, which leaves
    // the directory no room to grow where it is.
    EXPECT_GT(strip, at);
    EXPECT_EQ(std::vector<uint8_t>(mf.bytes.begin() + strip, mf.bytes.begin() + strip + 4), p);
    EXPECT_EQ(d.find(279)->value, 4u);
}

// A checkpointed directory that has grown would overwrite the strip written
// after it: it moves to the end of the file instead, keeping its link.
TEST(DirWrite, GrownCheckpointMovesToTheEnd)
{
    // The link to be changed is in the header for a first page, but in the preceding directory for
    // a second one.
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "second page" : "first page");
        MemFile mf;
        TIFF* tif = mf.open("w");
        ASSERT_NE(tif, nullptr);
        if (second)
            writePage(tif, 3, 1, 9);
        setGrey(tif, 4, 1);
        ASSERT_TRUE(TIFFCheckpointDirectory(tif));
        uint32_t old = FileView{mf.bytes}.chain().back();
        std::vector<uint8_t> p = pixels(4);
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, p.data(), 4), 4);
        // This text needs 26 bytes with its NUL, and the resolution adds out-of-line rationals, so
        // the directory outgrows the space it had.
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ARTIST, "a rather long artist name"));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 10.0));
        ASSERT_TRUE(TIFFWriteDirectory(tif));
        writePage(tif, 3, 1, 7); // linked after the moved directory
        TIFFClose(tif);
        FileView v{mf.bytes};
        std::vector<uint32_t> chain = v.chain();
        // The exact count also shows that the old copy has left the chain; a directory linked both
        // at its old and its new place would add a page.
        ASSERT_EQ(chain.size(), second ? 3u : 2u);
        Ifd d = v.ifd(chain[second ? 1 : 0]);
        EXPECT_GT(d.off, old);
        uint32_t strip = d.find(273)->value;
        EXPECT_EQ(std::vector<uint8_t>(mf.bytes.begin() + strip, mf.bytes.begin() + strip + 4), p);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&mf.bytes[d.find(315)->value])),
                  "a rather long artist name");
        EXPECT_EQ(mf.bytes[v.ifd(chain.back()).find(273)->value], 7);
    }
}

TEST(DirWrite, RewritingMovesTheDirectoryToTheEnd)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    setGrey(tif, 2, 1);
    ASSERT_TRUE(TIFFCheckpointDirectory(tif));
    uint32_t old = FileView{mf.bytes}.first();
    uint8_t px[2] = {5, 6};
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, px, 2), 2);
    // Nothing has grown much here: the move to the end comes from the call itself, unlike the
    // final write after a checkpoint, which stays in place.
    ASSERT_TRUE(TIFFRewriteDirectory(tif));
    writePage(tif, 3, 1, 8);
    TIFFClose(tif);
    FileView v{mf.bytes};
    std::vector<uint32_t> chain = v.chain();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_GT(chain[0], old);
    EXPECT_EQ(mf.bytes[v.ifd(chain[0]).find(273)->value], 5);
    EXPECT_EQ(mf.bytes[v.ifd(chain[1]).find(273)->value], 8);
}

// A directory read from the file has no known extent: writing it back puts
// it at the end of the file, linked where the old copy was, and every page
// still reads.
TEST(DirWrite, DirectoryReadForUpdateIsWrittenAtTheEnd)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    writePage(tif, 3, 1, 1);
    writePage(tif, 3, 1, 2);
    TIFFClose(tif);
    // Copied as plain offsets, because the update below changes the bytes that a view would read.
    std::vector<uint32_t> before = FileView{mf.bytes}.chain();
    mf.pos = 0;
    tif = mf.open("r+");
    ASSERT_NE(tif, nullptr);
    uint8_t px[3];
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, px, 3), 3);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ARTIST, "someone else"));
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
    FileView v{mf.bytes};
    std::vector<uint32_t> chain = v.chain();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_GT(chain[0], before[1]);
    // The moved first directory must carry over its link, or the second page would drop out of the
    // chain.
    EXPECT_EQ(chain[1], before[1]);
    Ifd d = v.ifd(chain[0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&mf.bytes[d.find(315)->value])),
              "someone else");
    // The strip data stays where it was; the rewritten directory refers to the same pixels.
    EXPECT_EQ(mf.bytes[d.find(273)->value], 1);
    EXPECT_EQ(d.find(279)->value, 3u);
}

TEST(DirWrite, ReadOnlyHandleWritesNothing)
{
    MemFile mf;
    TIFF* tif = mf.open("w");
    ASSERT_NE(tif, nullptr);
    writePage(tif);
    TIFFClose(tif);
    std::vector<uint8_t> before = mf.bytes;
    mf.pos = 0;
    tif = mf.open("r");
    ASSERT_NE(tif, nullptr);
    // On a read-only handle both calls report success without doing anything, so the unchanged
    // bytes below are the real check.
    EXPECT_EQ(TIFFWriteDirectory(tif), 1);
    EXPECT_EQ(TIFFRewriteDirectory(tif), 1);
    TIFFClose(tif);
    EXPECT_EQ(mf.bytes, before);
}

// A file whose writes stop after a budget of bytes.
struct ShortFile {
    MemFile mf;
    // It has no initial value and must be set before open(), since the header write already draws
    // on it.
    int64_t budget;
    static int32 write(thandle_t h, void* buf, int32 size)
    {
        ShortFile& f = *static_cast<ShortFile*>(h);
        // The last write that touches the budget is cut short rather than refused: with 3 bytes
        // left and 8 requested, 3 are stored, and later writes return 0.
        int32 n = int32(std::min<int64_t>(size, std::max<int64_t>(f.budget, 0)));
        f.budget -= n;
        return n > 0 ? memWrite(&f.mf, buf, n) : 0;
    }
    static int32 read(thandle_t h, void* b, int32 s)
    {
        return memRead(&static_cast<ShortFile*>(h)->mf, b, s);
    }
    static uint32 seek(thandle_t h, uint32 o, int w)
    {
        return memSeek(&static_cast<ShortFile*>(h)->mf, o, w);
    }
    static uint32 size(thandle_t h) { return memSize(&static_cast<ShortFile*>(h)->mf); }
    static int close(thandle_t) { return 0; }
    TIFF* open()
    {
        // The object passes itself as the client handle, so it must stay in place and outlive the
        // TIFF. The callbacks cast that handle back and forward to the MemFile inside.
        return TIFFClientOpen("short.tif", "w", this, read, write, seek, close, size, nullptr,
                              nullptr);
    }
};

TEST(DirWrite, FailedWritesAreReported)
{
    // Writes: header 8, strip 1, header link 4, values 16, directory 2 + 12 * 9 + 4.
    struct Case {
        // Each budget is the sum of the writes that succeed plus part of the one that fails. 8 + 1
        // + 4 + 10 covers the header, the strip, the link and the 8 bytes of XResolution, then
        // stops 2 bytes into YResolution.
        int64_t budget;
        const char* error;
    } cases[] = {
        {8 + 1 + 2, "short.tif: Error writing TIFF header"},
        {8 + 1 + 4 + 3, "short.tif: Error writing data for field \"XResolution\""},
        {8 + 1 + 4 + 10, "short.tif: Error writing data for field \"YResolution\""},
        {8 + 1 + 4 + 16 + 1, "short.tif: Error writing directory count"},
        {8 + 1 + 4 + 16 + 2 + 50, "short.tif: Error writing directory contents"},
        {8 + 1 + 4 + 16 + 2 + 108 + 2, "short.tif: Error writing directory link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ShortFile f;
        f.budget = c.budget;
        TIFF* tif = f.open();
        ASSERT_NE(tif, nullptr);
        setGrey(tif, 1, 1);
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0));
        uint8_t px = 0;
        // Even the smallest budget, 11, covers the 8 header bytes and this pixel, so the shortage
        // first appears in the directory write.
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, &px, 1), 1);
        Capture cap;
        EXPECT_EQ(TIFFWriteDirectory(tif), 0);
        // Comparing the whole list requires exactly one message: the writer must stop at the first
        // failure and not report the ones that would follow.
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{c.error});
        TIFFClose(tif);
    }
}

} // namespace
