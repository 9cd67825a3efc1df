// The CCITT fax codecs: code and state tables checked against each other,
// exact encoder streams, decoding of hand-built streams (well formed and
// damaged) with the exact messages, round trips through real files, and
// the fax tags.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"
#include "scratch.h"
#include "tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A bit stream written as the recommendation prints codes: "0001 1" etc.,
// most significant bit of each byte first, zero padded.
struct BitStream {
    // Holds nbits bits rounded up to whole bytes. The unused low bits of the last byte stay zero,
    // so a test may compare this vector directly with a strip that the encoder padded with zeros.
    Bytes bytes;
    uint64_t nbits = 0;

    // Appends one bit per '0' or '1' and skips every other character, so spaces may group the
    // codes. Writing "0001 1" to an empty stream leaves the single byte 0x18 and nbits at 5.
    BitStream& operator<<(const std::string& bits)
    {
        for (char c : bits) {
            if (c != '0' && c != '1')
                continue;
            // A new byte starts as zero exactly when the previous one is full. That is why only
            // the 1 bits need storing below, and why back() is valid there.
            if (nbits % 8 == 0)
                bytes.push_back(0);
            if (c == '1')
                bytes.back() |= uint8_t(0x80 >> (nbits % 8));
            nbits++;
        }
        return *this;
    }
    // Pads with zero bits until the count from the start of the stream is a multiple of n, and
    // adds nothing when it already is. n is in bits: 8 ends on a byte, 16 on a word. It must not
    // be zero.
    BitStream& alignTo(int n)
    {
        while (nbits % n)
            *this << "0";
        return *this;
    }
};

// Reverses the bits inside each byte and keeps the order of the bytes: 0x1A becomes 0x58. The
// parameter is a copy, so the caller's stream stays usable in its own bit order.
Bytes reversedBits(Bytes b)
{
    TIFFReverseBits(b.data(), b.size());
    return b;
}

// Eleven zeros and a one. ModelEncoder::eol counts on the length of 12 when it works out fill
// bits, and two of these in a row make the end of block that closes a Group 4 strip.
const std::string EOL = "000000000001";

// A one-strip bilevel file holding the given fax stream.
Bytes faxFile(uint16_t compression, uint32_t width, uint32_t height, const Bytes& stream,
              std::vector<TiffBuilder::Entry> extra = {}, bool big = false)
{
    // The compression entry joins the caller's extra tags, and the image is declared min-is-white,
    // so a 0 bit in the decoded pixels is white. The stream goes in as it is; a stream with
    // reversed bits needs its own FillOrder entry in extra.
    TiffBuilder b(big);
    extra.push_back(b.shortEntry(TIFFTAG_COMPRESSION, {compression}));
    b.simpleImage(width, height, 1, 1, stream, PHOTOMETRIC_MINISWHITE, extra);
    return b.bytes();
}

struct Decoded {
    int32 result = 0;
    Bytes pixels;
};

// Decodes strip 0 with a buffer sized exactly for the request.
Decoded decodeStrip(const Bytes& file, uint32_t rows, const char* mode = "r")
{
    // The file is copied into a MemFile that outlives the handle. EXPECT_NE does not stop the
    // function, so the test for null below is what keeps a failed open from being used; the caller
    // then gets result 0 and no pixels.
    MemFile f(file);
    TIFF* tif = f.open(mode);
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return {};
    Decoded d;
    // The buffer holds exactly the requested rows, so a decoder that writes too far leaves the
    // vector. The 0xA5 filling makes bytes that were never written differ from white (0x00) and
    // black (0xFF).
    d.pixels.assign(size_t(TIFFScanlineSize(tif)) * rows, 0xA5);
    d.result = TIFFReadEncodedStrip(tif, 0, d.pixels.data(), int32(d.pixels.size()));
    TIFFClose(tif);
    return d;
}

// A small page: rows of packed pixels.
struct Page {
    // Pixels are one bit each, 1 for black, the leftmost in the top bit of its byte, and each row
    // starts on a new byte. The vector must hold h times rowBytes() bytes; blankPage sets that up.
    uint32_t w = 0, h = 0;
    Bytes rows;
    uint32_t rowBytes() const { return (w + 7) / 8; }
    // Turns one pixel black and checks no bounds. On a page 16 wide, x 10 of row 1 is byte 1 * 2 +
    // 1 = 3 with mask 0x80 >> 2 = 0x20.
    void set(uint32_t x, uint32_t y)
    {
        rows[size_t(y) * rowBytes() + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
};

Page blankPage(uint32_t w, uint32_t h) { return Page{w, h, Bytes(size_t((w + 7) / 8) * h, 0)}; }

// The pages' deterministic pseudo-random numbers.
struct XorShift {
    // The state must not be zero, because shifts and exclusive-ors of zero give zero for ever. The
    // page makers multiply their seed and add a constant, so that even seed 0 gives a usable
    // state.
    uint32_t s;
    uint32_t operator()()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// Text-like content: short strokes of 1 to 9 pixels, single pixels, a row
// all black, a row all white, runs crossing bytes and the row's end.
Page patternPage(uint32_t w, uint32_t h, uint32_t seed)
{
    // The same width, height and seed give the same page, which keeps the failures of these tests
    // repeatable.
    Page p = blankPage(w, h);
    XorShift rnd{seed * 2654435761u + 1};
    for (uint32_t y = 0; y < h; y++) {
        // Rows 3, 14, 25 and so on are all black, and rows 7, 18, 29 all white. Both kinds leave
        // the loop body early, so the edge pixels set further down do not touch them.
        if (y % 11 == 3) {
            for (uint32_t x = 0; x < w; x++)
                p.set(x, y);
            continue;
        }
        if (y % 11 == 7)
            continue;
        // The body moves x past the stroke and the step then adds at least 1, so two strokes never
        // touch and each keeps its own pair of changing elements. The first stroke starts at x 0
        // to 12.
        for (uint32_t x = rnd() % 13; x < w; x += 1 + rnd() % 23) {
            uint32_t len = 1 + rnd() % 9;
            if (y % 5 == 0 && x + len + 3 >= w)
                len = w - x; // up to the row's end
            // The second condition cuts a stroke at the row's end. Without it a stroke that starts
            // in the last pixels would run into the padding or the next row.
            for (uint32_t i = 0; i < len && x + i < w; i++)
                p.set(x + i, y);
            x += len;
        }
        // A black first pixel makes the encoder begin the row with a white run of length zero. The
        // next test does the same for the far end, where the last run is then black and must end
        // exactly at the width.
        if (y % 7 == 1)
            p.set(0, y);
        if (y % 7 == 2)
            p.set(w - 1, y);
    }
    return p;
}

// The defaults describe a Group 4 file with one strip to a page. The schemes in
// StreamsEqualAPixelModel use designated initialisers, which C++ accepts only in declaration
// order, so reordering these fields breaks that table.
struct WriteSettings {
    uint16_t compression = COMPRESSION_CCITTFAX4;
    uint32_t options = 0; // Group3Options, when given
    uint16_t fillorder = FILLORDER_MSB2LSB;
    uint32_t rps = 0; // 0: one strip
    float yres = 0;   // 0: none
    uint16_t resunit = RESUNIT_INCH;
    int faxmode = -1; // -1: the codec's default
    bool scanlines = false;
    bool big = false;
    uint32_t tile = 0;
    int32 rawBuffer = 0; // bytes of the raw buffer, 0 for the default
};

// Writes each page as a directory of its own, in tiles when s.tile is set, else by scanlines or
// whole strips. All tags are set again for every page, since TIFFWriteDirectory starts the next
// directory afresh.
Bytes writeFax(const std::vector<Page>& pages, const WriteSettings& s)
{
    MemFile f;
    TIFF* tif = f.open(s.big ? "wb" : "w");
    EXPECT_NE(tif, nullptr);
    for (const Page& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
        TIFFSetField(tif, TIFFTAG_FILLORDER, s.fillorder);
        // The fax tags follow the compression because choosing a fax scheme installs the codec's
        // own tag methods. The options are written for Group 3 alone, so a caller may leave them
        // set while it loops over other schemes.
        if (s.compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, s.options);
        if (s.faxmode >= 0)
            TIFFSetField(tif, TIFFTAG_FAXMODE, s.faxmode);
        // Besides being stored, the vertical resolution decides how often a two-dimensional Group
        // 3 stream repeats a one-dimensional row, so a test that sets yres also changes the coded
        // bits.
        if (s.yres > 0) {
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(s.yres));
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, s.resunit);
        }
        if (s.rawBuffer > 0) {
            EXPECT_TRUE(TIFFWriteBufferSetup(tif, nullptr, s.rawBuffer));
        }
        if (s.tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
            // Both counts are rounded up: a page of 70 by 40 with tiles of 32 has 3 across and 2
            // down. The tile side must be a multiple of 8 for tileRow to be exact.
            const uint32_t across = (p.w + s.tile - 1) / s.tile, down = (p.h + s.tile - 1) / s.tile;
            const uint32_t tileRow = s.tile / 8;
            for (uint32_t t = 0; t < across * down; t++) {
                Bytes tile(size_t(tileRow) * s.tile, 0);
                for (uint32_t y = 0; y < s.tile; y++)
                    for (uint32_t x = 0; x < s.tile; x++) {
                        // Tiles are numbered row by row. With 3 across, tile 4 is column 1 of row
                        // 1, so its pixel (0, 0) is page pixel (32, 32). Pixels beyond the page
                        // keep the zero the tile was filled with, which is white.
                        uint32_t px = t % across * s.tile + x, py = t / across * s.tile + y;
                        if (px < p.w && py < p.h &&
                            (p.rows[size_t(py) * p.rowBytes() + px / 8] & (0x80 >> (px % 8))))
                            tile[size_t(y) * tileRow + x / 8] |= uint8_t(0x80 >> (x % 8));
                    }
                EXPECT_EQ(TIFFWriteEncodedTile(tif, t, tile.data(), int32(tile.size())),
                          int32(tile.size()));
            }
        } else {
            const uint32_t rps = s.rps ? s.rps : p.h;
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
            for (uint32_t y0 = 0; y0 < p.h; y0 += rps) {
                // The last strip holds what is left: 37 rows at 5 to a strip end with a strip of
                // 2.
                const uint32_t n = std::min(rps, p.h - y0);
                // The strip is copied out because the library takes a buffer it may write to,
                // while the page is constant and is compared with the decoded result later.
                Bytes data(p.rows.begin() + size_t(y0) * p.rowBytes(),
                           p.rows.begin() + size_t(y0 + n) * p.rowBytes());
                if (s.scanlines) {
                    for (uint32_t y = 0; y < n; y++)
                        EXPECT_EQ(TIFFWriteScanline(tif, data.data() + size_t(y) * p.rowBytes(),
                                                    y0 + y, 0),
                                  1);
                } else {
                    EXPECT_EQ(TIFFWriteEncodedStrip(tif, y0 / rps, data.data(), int32(data.size())),
                              int32(data.size()));
                }
            }
        }
        EXPECT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    return f.bytes;
}

// The raw bytes of strip 0 of the first page.
Bytes rawStrip(const Bytes& file, uint32_t strip = 0)
{
    MemFile f(file);
    TIFF* tif = f.open("r");
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return {};
    // TIFFRawStripSize can report failure as a negative number. Mapping that to zero avoids a
    // conversion to an enormous size_t; the strip's bytes then come back exactly as stored,
    // without undoing the fill order.
    Bytes raw(TIFFRawStripSize(tif, strip) > 0 ? size_t(TIFFRawStripSize(tif, strip)) : 0);
    EXPECT_EQ(TIFFReadRawStrip(tif, strip, raw.data(), int32(raw.size())), int32(raw.size()));
    TIFFClose(tif);
    return raw;
}

// The decoders leave the bits past a row's width as they were.
Bytes withoutPadding(Bytes rows, uint32_t w)
{
    // Clears the bits past the width in the last byte of each row. For width 203 the remainder is
    // 3, so the mask is 0xE0 and three pixels survive. A width that is a multiple of 8 has no
    // padding and returns unchanged. The input must consist of whole rows.
    const uint32_t rowBytes = (w + 7) / 8;
    if (w % 8)
        for (size_t end = rowBytes; end <= rows.size(); end += rowBytes)
            rows[end - 1] &= uint8_t(0xFF << (8 - w % 8));
    return rows;
}

// Every page read back through whole strips (or tiles) and through
// scanlines, compared with what was written.
void expectReadsBack(const Bytes& file, const std::vector<Page>& pages, const char* mode = "r")
{
    // The pages compared here must have zero padding bits, as those of patternPage do, because
    // only the decoded side goes through withoutPadding. A failing ASSERT leaves this helper but
    // not the test that called it.
    MemFile f(file);
    TIFF* tif = f.open(mode);
    ASSERT_NE(tif, nullptr);
    for (size_t n = 0; n < pages.size(); n++) {
        const Page& p = pages[n];
        if (n > 0) {
            ASSERT_TRUE(TIFFReadDirectory(tif));
        }
        // The filling is neither white nor black, so a row the decoder skipped does not compare
        // equal by chance.
        Bytes got(p.rows.size(), 0x5A);
        if (TIFFIsTiled(tif)) {
            uint32_t tw = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            const uint32_t across = (p.w + tw - 1) / tw, tileRow = tw / 8;
            Bytes tile(size_t(TIFFTileSize(tif)));
            for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); t++) {
                ASSERT_EQ(TIFFReadEncodedTile(tif, t, tile.data(), -1), int32(tile.size()));
                for (uint32_t y = 0; y < tw; y++) {
                    // py is a row of the page, while x0 is a byte offset within it. The checks
                    // below drop the parts of the edge tiles that lie outside the page; without
                    // them the copy would run past got.
                    const uint32_t py = t / across * tw + y;
                    const uint32_t x0 = t % across * tileRow;
                    if (py < p.h)
                        for (uint32_t i = 0; i < tileRow && x0 + i < p.rowBytes(); i++)
                            got[size_t(py) * p.rowBytes() + x0 + i] = tile[y * tileRow + i];
                }
            }
            EXPECT_EQ(withoutPadding(got, p.w), p.rows) << "page " << n << " tiles";
            // A tiled image has no strips or scanlines to read, so the rest of the loop does not
            // apply to it.
            continue;
        }
        uint32_t rps = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // RowsPerStrip may exceed the page height, and its default is a very large number. Cutting
        // it to the height keeps the products in the loop from overflowing.
        rps = std::min(rps, p.h);
        for (uint32_t s = 0; s * rps < p.h; s++) {
            // This n is the number of rows in the strip and hides the page number of the outer
            // loop; the messages after the loop use the page number again.
            const uint32_t n = std::min(rps, p.h - s * rps);
            ASSERT_EQ(TIFFReadEncodedStrip(tif, s, got.data() + size_t(s) * rps * p.rowBytes(), -1),
                      int32(n * p.rowBytes()));
        }
        EXPECT_EQ(withoutPadding(got, p.w), p.rows) << "page " << n << " strips";
        // Wipes the pixels the strip pass left, so that the scanline pass has to produce every row
        // itself.
        std::fill(got.begin(), got.end(), 0x5A);
        for (uint32_t y = 0; y < p.h; y++)
            ASSERT_EQ(TIFFReadScanline(tif, got.data() + size_t(y) * p.rowBytes(), y, 0), 1);
        EXPECT_EQ(withoutPadding(got, p.w), p.rows) << "page " << n << " scanlines";
    }
    TIFFClose(tif);
}

// ---------------------------------------------------------------------------
// Tables

// The decoding tables and the encoding tables are built separately from
// the same code lists; each code the encoder writes must be found by the
// decoder, with its length and run, whatever bits follow it.
TEST(FaxTables, DecoderFindsEveryCodeTheEncoderWrites)
{
    // Turns a code into a decoder index. The code lists keep the first transmitted bit highest,
    // the decoder wants it in bit 0, so the bits are reversed. White 0, 8 bits of 0x35 or
    // 00110101, becomes 0xAC. The following bits go above the code and the mask cuts the whole to
    // the table's width.
    auto index = [](const TIFFFaxCodeEnt& c, uint32_t following, int width) {
        uint32_t idx = 0;
        for (int i = 0; i < c.length; i++)
            idx |= ((c.code >> (c.length - 1 - i)) & 1u) << i;
        return (idx | (following << c.length)) & ((1u << width) - 1);
    };
    for (bool white : {true, false}) {
        const TIFFFaxCodeEnt* codes = white ? TIFFFaxWhiteCodes : TIFFFaxBlackCodes;
        const TIFFFaxTabEnt* table = white ? TIFFFaxWhiteTable : TIFFFaxBlackTable;
        // White runs are looked up by 12 bits and black runs by 13, the length of the longest
        // black codes. A smaller number would cut such a code off in the index.
        const int width = white ? 12 : 13;
        // Entries 0 to 63 are the terminating codes, 64 to 90 the make-up codes for 64 to 1728,
        // and 91 to 103 the extended ones for 1792 to 2560. The three fillers put zeros, ones and
        // alternating bits behind each code, to show that the entry does not depend on them.
        for (int i = 0; i <= 103; i++) {
            for (uint32_t following : {0u, 0x1FFFu, 0x0AAAu}) {
                const TIFFFaxTabEnt& e = table[index(codes[i], following, width)];
                // The expected state tells the decoder which kind of run it found: terminating and
                // make-up codes have separate states for white and black, while the extended
                // make-up codes share state 11. White entry 90, a run of 1728, must give state 9.
                const int state = i < 64 ? (white ? 7 : 8) : i < 91 ? (white ? 9 : 10) : 11;
                EXPECT_EQ(e.State, state) << (white ? "white " : "black ") << i;
                EXPECT_EQ(e.Width, codes[i].length) << i;
                EXPECT_EQ(e.Param, uint32_t(codes[i].runlen)) << i;
            }
        }
        // Eleven zero bits are an EOL of width 11, whatever follows.
        EXPECT_EQ(table[0].State, 12);
        EXPECT_EQ(table[0].Width, 11);
        // Index bit 11 is the twelfth bit read, so this index is eleven zeros followed by a one, a
        // complete EOL.
        EXPECT_EQ(table[1u << 11].State, 12);
        // The invalid markers are no code.
        for (int i = 105; i <= 107; i++)
            EXPECT_EQ(table[index(codes[i], 0, width)].State, 0) << i;
    }
}

TEST(FaxTables, CodeTablesHoldTheRecommendationsCodes)
{
    struct Row {
        const TIFFFaxCodeEnt* table;
        int index;
        TIFFFaxCodeEnt want;
    };
    // The samples sit mostly at the ends of the sections, where a list shifted by one entry would
    // show. The index of a make-up run is 63 plus the run divided by 64: for 1664 that is 63 + 26
    // = 89. Run lengths below zero mark entries that are no run, -1 for the EOL and -2 for invalid
    // codes.
    const Row rows[] = {
        {TIFFFaxWhiteCodes, 0, {8, 0x35, 0}},      {TIFFFaxWhiteCodes, 16, {6, 0x2A, 16}},
        {TIFFFaxWhiteCodes, 63, {8, 0x34, 63}},    {TIFFFaxWhiteCodes, 64, {5, 0x1B, 64}},
        {TIFFFaxWhiteCodes, 89, {6, 0x18, 1664}},  {TIFFFaxWhiteCodes, 90, {9, 0x9B, 1728}},
        {TIFFFaxBlackCodes, 0, {10, 0x37, 0}},     {TIFFFaxBlackCodes, 2, {2, 0x3, 2}},
        {TIFFFaxBlackCodes, 64, {10, 0x0F, 64}},   {TIFFFaxBlackCodes, 90, {13, 0x65, 1728}},
        {TIFFFaxWhiteCodes, 91, {11, 0x08, 1792}}, {TIFFFaxBlackCodes, 103, {12, 0x1F, 2560}},
        {TIFFFaxWhiteCodes, 104, {12, 0x1, -1}},   {TIFFFaxBlackCodes, 105, {9, 0x1, -2}},
        {TIFFFaxBlackCodes, 108, {12, 0x0, -2}},
    };
    for (const Row& r : rows) {
        const TIFFFaxCodeEnt& got = r.table[r.index];
        EXPECT_EQ(got.length, r.want.length) << r.index;
        EXPECT_EQ(got.code, r.want.code) << r.index;
        EXPECT_EQ(got.runlen, r.want.runlen) << r.index;
    }
    // Mode codes, first bit in bit 0 of the index.
    EXPECT_EQ(TIFFFaxMainTable[0x1].State, 3); // 1: vertical 0
    EXPECT_EQ(TIFFFaxMainTable[0x4].State, 2); // 001: horizontal
    EXPECT_EQ(TIFFFaxMainTable[0x8].State, 1); // 0001: pass
    // Read first bit lowest, 011 sets bits 1 and 2, which is index 6. State 4 covers the vertical
    // right codes, and Param says by how many pixels.
    EXPECT_EQ(TIFFFaxMainTable[0x6].State, 4); // 011: vertical right 1
    EXPECT_EQ(TIFFFaxMainTable[0x6].Param, 1u);
    EXPECT_EQ(TIFFFaxMainTable[0x10].State, 5); // 000010: vertical left 2
    EXPECT_EQ(TIFFFaxMainTable[0x10].Param, 2u);
    EXPECT_EQ(TIFFFaxMainTable[0x40].State, 6); // 0000001: extension
    // Seven zero bits begin no mode code but can begin an EOL, so the entry has the same state as
    // the EOL entries of the run tables and covers all seven index bits.
    EXPECT_EQ(TIFFFaxMainTable[0].State, 12);
    EXPECT_EQ(TIFFFaxMainTable[0].Width, 7);
}

// ---------------------------------------------------------------------------
// Encoder streams

TEST(FaxEncode, Group3OneDimensionalWhiteRow)
{
    // The row is an EOL (000000000001) and white 16 (101010), 18 bits in all. Cut into bytes these
    // are 00000000, 00011010 and 10 with six zeros of padding, hence 0x00, 0x1A, 0x80.
    WriteSettings s;
    s.compression = COMPRESSION_CCITTFAX3;
    EXPECT_EQ(rawStrip(writeFax({blankPage(16, 1)}, s)), (Bytes{0x00, 0x1A, 0x80}));
}

TEST(FaxEncode, LongRunsUseTheExtendedMakeUpCodes)
{
    const std::string w2560 = "000000011111", w64 = "11011", w0 = "00110101", w63 = "00110100";
    struct Case {
        uint32_t width;
        std::string codes;
    };
    // Every run must end with a terminating code, even one of length zero. 2623 fits one 2560 code
    // and white 63, while 2624 leaves 64, which needs a make-up code and then white 0. For 5184
    // the code for 2560 is used twice.
    const Case cases[] = {
        {2624, w2560 + w64 + w0},
        {2623, w2560 + w63},
        {5184, w2560 + w2560 + w64 + w0},
        {1792, "00000001000" + w0},
    };
    WriteSettings s;
    s.compression = COMPRESSION_CCITTFAX3;
    for (const Case& c : cases) {
        BitStream want;
        want << EOL << c.codes;
        EXPECT_EQ(rawStrip(writeFax({blankPage(c.width, 1)}, s)), want.bytes) << c.width;
    }
}

TEST(FaxEncode, RowStartingBlackBeginsWithWhiteZero)
{
    // A row's first run is by definition white, so a black start is announced by a white run of
    // length zero. Eight black and two white pixels follow.
    Page p = blankPage(10, 1);
    p.rows = {0xFF, 0x00};
    WriteSettings s;
    s.compression = COMPRESSION_CCITTFAX3;
    BitStream want;
    want << EOL << "00110101" /* white 0 */ << "000101" /* black 8 */ << "0111" /* white 2 */;
    EXPECT_EQ(rawStrip(writeFax({p}, s)), want.bytes);
}

TEST(FaxEncode, FillBitsEndEveryEOLOnAByte)
{
    WriteSettings s;
    s.compression = COMPRESSION_CCITTFAX3;
    s.options = GROUP3OPT_FILLBITS;
    Page p = blankPage(16, 3);
    p.rows[2] = 0x80; // row 1: black 1, white 15
    // Zero bits up to four bits before a byte boundary, then the EOL.
    BitStream want;
    want << "0000" << EOL << "101010";
    // The first EOL ends at bit 16 and white 16 takes it to 22. Six zeros make 28, and the 12 bits
    // of the EOL then end at 40, a byte boundary. The row itself is white 0, black 1 and white 15.
    want << "000000" << EOL << "00110101"
         << "010"
         << "110101";
    // Row 1 took 8 + 3 + 6 = 17 bits and ended at bit 57, so three zeros are enough for the EOL to
    // end at 72.
    want << "000" << EOL << "101010";
    EXPECT_EQ(rawStrip(writeFax({p}, s)), want.bytes);
}

TEST(FaxEncode, KFactorFromTheVerticalResolution)
{
    // All-white rows of 8: a one-dimensional row is white 8 (10011), a
    // two-dimensional one is vertical 0 (1).
    struct Case {
        float yres;
        uint16_t unit;
        std::string tags; // of rows 1 to 9
    };
    // A one-dimensional row comes every fourth row at the high resolution and every second row
    // otherwise, also when the file has no resolution. 77.17 per centimetre is about 196 per inch,
    // so the first two cases must agree; that shows the unit is taken into account.
    const Case cases[] = {
        {196, RESUNIT_INCH, "100010001"},
        {77.17f, RESUNIT_CENTIMETER, "100010001"},
        {98, RESUNIT_INCH, "101010101"},
        {0, RESUNIT_INCH, "101010101"},
    };
    for (const Case& c : cases) {
        WriteSettings s;
        s.compression = COMPRESSION_CCITTFAX3;
        s.options = GROUP3OPT_2DENCODING;
        s.yres = c.yres;
        s.resunit = c.unit;
        BitStream want;
        // The tag bit after each EOL names the coding of the row behind it, 1 for one-dimensional,
        // so the string of tags also selects the row's code.
        for (char t : c.tags)
            want << EOL << std::string(1, t) << (t == '1' ? "10011" : "1");
        EXPECT_EQ(rawStrip(writeFax({blankPage(8, 9)}, s)), want.bytes) << c.yres;
    }
}

TEST(FaxEncode, RLERowsAlignToBytesAndRLEWRowsToWords)
{
    Page p = blankPage(16, 3);
    // Row 1 codes to nine bits, 11010101 0, one more than a byte. RLE therefore stores 0xD5, 0x00
    // for it and 0xA8 alone for the six-bit white rows. RLE/W adds a zero byte after 0xA8, so that
    // the next row starts on an even offset.
    p.rows[3] = 0x01; // row 1: white 15, black 1: 110101 + 010
    WriteSettings s;
    s.compression = COMPRESSION_CCITTRLE;
    EXPECT_EQ(rawStrip(writeFax({p}, s)), (Bytes{0xA8, 0xD5, 0x00, 0xA8}));
    s.compression = COMPRESSION_CCITTRLEW;
    EXPECT_EQ(rawStrip(writeFax({p}, s)), (Bytes{0xA8, 0x00, 0xD5, 0x00, 0xA8, 0x00}));
}

// A raw buffer flushed many times within a strip gives the same stream,
// the RLE/W word alignment included, with buffers smaller and larger than
// the eight bytes the writer stores at once.
TEST(FaxEncode, SmallRawBuffersGiveTheSameStream)
{
    const Page p = patternPage(203, 30, 9);
    for (uint16_t scheme : {COMPRESSION_CCITTRLE, COMPRESSION_CCITTRLEW, COMPRESSION_CCITTFAX3,
                            COMPRESSION_CCITTFAX4}) {
        WriteSettings s;
        s.compression = scheme;
        s.options = GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS;
        s.yres = 196;
        // The stream written with the default buffer is the yardstick, so this test shows
        // independence from the buffer size and not correctness; StreamsEqualAPixelModel checks
        // the streams themselves.
        const Bytes reference = rawStrip(writeFax({p}, s));
        for (int32 size : {1, 3, 8, 9, 17, 64}) {
            s.rawBuffer = size;
            EXPECT_EQ(rawStrip(writeFax({p}, s)), reference) << scheme << " " << size;
        }
    }
}

TEST(FaxEncode, Group4RepeatedRowsAreVerticalZeroCodes)
{
    WriteSettings s;
    // All white after an all-white reference: one vertical 0 per row.
    BitStream white;
    // Each 1 is a whole row: both the row and its reference change only at the imaginary element
    // past the end, so the distance is zero. The two EOLs are the end of block.
    white << "1"
          << "1"
          << "1" << EOL << EOL;
    EXPECT_EQ(rawStrip(writeFax({blankPage(8, 3)}, s)), white.bytes);

    // A row with c changing elements codes as c + 1 vertical 0 codes
    // against itself: the stream of the row twice is the stream of the row
    // once, then that many 1 bits, then the EOFB.
    Page one = patternPage(203, 1, 5);
    Page two = one;
    two.h = 2;
    two.rows.insert(two.rows.end(), one.rows.begin(), one.rows.end());
    int changes = 0;
    // Counts the changing elements, taking the pixel before the row as white, so a row that starts
    // black has a change at x 0. The end of the row is not counted here; it is the extra 1 added
    // in the comparison below.
    for (uint32_t x = 0; x < one.w; x++) {
        bool prev = x > 0 && (one.rows[(x - 1) / 8] & (0x80 >> ((x - 1) % 8)));
        bool cur = one.rows[x / 8] & (0x80 >> (x % 8));
        changes += prev != cur;
    }
    auto bits = [](const Bytes& b) {
        std::string s;
        for (uint8_t v : b)
            for (int i = 7; i >= 0; i--)
                s += char('0' + ((v >> i) & 1));
        return s;
    };
    std::string once = bits(rawStrip(writeFax({one}, s)));
    std::string twice = bits(rawStrip(writeFax({two}, s)));
    // Searching from the back finds the end of block itself, behind which there is only zero
    // padding. Everything before it is the coding of the single row.
    const size_t eofb = once.rfind(EOL + EOL);
    ASSERT_NE(eofb, std::string::npos);
    EXPECT_EQ(twice.substr(0, eofb + changes + 1),
              once.substr(0, eofb) + std::string(size_t(changes) + 1, '1'));
    // The end of block must follow the last row at once, with no padding between, since Group 4
    // rows are not aligned.
    EXPECT_EQ(twice.substr(eofb + changes + 1, 24), EOL + EOL);
}

TEST(FaxEncode, ReturnToControlWhenTheFaxModeAsksForIt)
{
    WriteSettings s;
    s.compression = COMPRESSION_CCITTFAX3;
    s.faxmode = FAXMODE_CLASSIC;
    BitStream want;
    // The row takes 18 bits and is padded to 24 before the six EOLs start, because the strip's own
    // bits are completed first. The EOLs add 72 bits, which end on a byte without further padding.
    want << EOL << "101010";
    want.alignTo(8);
    for (int i = 0; i < 6; i++)
        want << EOL;
    EXPECT_EQ(rawStrip(writeFax({blankPage(16, 1)}, s)), want.bytes);

    s.options = GROUP3OPT_2DENCODING;
    BitStream want2;
    want2 << EOL << "1"
          << "101010";
    want2.alignTo(8);
    for (int i = 0; i < 6; i++)
        want2 << EOL << "0"; // the next row would be two-dimensional
    EXPECT_EQ(rawStrip(writeFax({blankPage(16, 1)}, s)), want2.bytes);
}

// A model of the encoders that works a pixel at a time, from the
// recommendations' definitions of the changing elements (a0 starts on an
// imaginary white pixel before the row; b1 is the first change of the
// reference row right of a0 to the colour opposite a0's).  The library's
// streams must equal the model's bit for bit, over pages that exercise
// every mode code, long runs, widths off the byte and word grid and
// padding bits set past the width.
struct ModelEncoder {
    // The settings must match the file under test before strip() is called. mode takes FAXMODE_
    // bits, and maxk is the distance between one-dimensional rows, used for two-dimensional Group
    // 3 alone; left at 0 it would never bring a second one-dimensional row.
    uint16_t compression = COMPRESSION_CCITTFAX4;
    uint32_t options = 0;
    int mode = 0;
    int maxk = 0;
    BitStream out;

    // Writes the code from its highest bit down, the order of transmission. The model shares the
    // library's code tables, so an error in a code itself must be caught by the FaxTables tests.
    void code(const TIFFFaxCodeEnt& c)
    {
        for (int i = c.length - 1; i >= 0; i--)
            out << ((c.code >> i) & 1 ? "1" : "0");
    }
    // Splits a run into make-up codes and one terminating code. The loop stops below 2624 because
    // 2560 + 63 still fits one make-up and one terminating code. A black run of 200 uses entry 63
    // + 3 = 66 for 192 and then entry 8.
    void run(uint32_t span, bool black)
    {
        const TIFFFaxCodeEnt* t = black ? TIFFFaxBlackCodes : TIFFFaxWhiteCodes;
        for (; span >= 2624; span -= 2560)
            code(t[103]);
        if (span >= 64) {
            code(t[63 + span / 64]);
            span %= 64;
        }
        code(t[span]);
    }
    // Position -1 is the imaginary white pixel before the row, which lets change() start there
    // without a special case. The upper end is not checked, so x must lie inside the row.
    static bool pixel(const uint8_t* row, int64_t x)
    {
        return x >= 0 && (row[x / 8] & (0x80 >> (x % 8)));
    }
    // The first changing element right of x (of colour `to`, when given).
    static int64_t change(const uint8_t* row, int64_t x, int64_t w, int to = -1)
    {
        // The search starts one to the right of x, so a change at x itself is not found again.
        // From -1 the first pixel is compared with the imaginary white one. When nothing is found
        // the result is w, the imaginary change behind the row.
        for (x++; x < w; x++)
            if (pixel(row, x) != pixel(row, x - 1) && (to < 0 || pixel(row, x) == bool(to)))
                return x;
        return w;
    }
    // Writes alternating runs, white first, and a row that starts black gets a white run of zero.
    // The end is tested after a run is written, so no empty run follows the last one.
    void row1D(const uint8_t* row, int64_t w)
    {
        bool black = false;
        for (int64_t x = 0;; black = !black) {
            int64_t end = x;
            while (end < w && pixel(row, end) == black)
                end++;
            run(uint32_t(end - x), black);
            x = end;
            if (x >= w)
                break;
        }
        if (mode & (FAXMODE_BYTE_ALIGN | FAXMODE_WORD_ALIGN)) {
            out.alignTo(8);
            // After the alignment to a byte the count is either a multiple of 16 or 8 short of
            // one, so a single zero byte completes the word.
            if ((mode & FAXMODE_WORD_ALIGN) && out.nbits % 16)
                out << "00000000";
        }
    }
    // Codes one row against its reference. a0 is the position reached and colour the colour there;
    // b1 and b2 are the next changes in the reference. Every pass of the loop moves a0 to the
    // right until it reaches the width. The reference may be an all-white row but must have the
    // same width.
    void row2D(const uint8_t* row, const uint8_t* ref, int64_t w)
    {
        static const char* const vertical[7] = {"0000011", "000011", "011",    "1",
                                                "010",     "000010", "0000010"};
        int64_t a0 = -1;
        bool colour = false;
        for (;;) {
            const int64_t a1 = change(row, a0, w);
            const int64_t b1 = change(ref, a0, w, !colour);
            const int64_t b2 = b1 < w ? change(ref, b1, w) : w;
            // Pass mode: a whole run of the reference ends before the row changes. a0 moves under
            // b2 and the colour stays, as no change of the row has been coded yet. When b2 equals
            // a1 this is not a pass.
            if (b2 < a1) {
                out << "0001";
                a0 = b2;
            } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
                // The index falls as a1 moves right: a1 one pixel right of b1 gives index 2, the
                // code 011, and two pixels left gives index 5, the code 000010.
                out << vertical[b1 - a1 + 3];
                a0 = a1;
                colour = !colour;
            } else {
                const int64_t a2 = a1 < w ? change(row, a1, w) : w;
                out << "001";
                // At the start of a row a0 is -1, but the first run is counted from pixel 0, so it
                // is raised to 0 here; otherwise that run would be one too long. The colour is not
                // changed, because two runs bring back the same one.
                run(uint32_t(a1 - std::max<int64_t>(a0, 0)), colour);
                run(uint32_t(a2 - a1), !colour);
                a0 = a2;
            }
            if (a0 >= w)
                return;
        }
    }
    void eol(bool oneD)
    {
        if (mode & FAXMODE_NO_EOL)
            return;
        // The fill is chosen so that the EOL ends on a byte, not starts on one. The tag bit that
        // follows in two-dimensional coding is not part of the count.
        if (options & GROUP3OPT_FILLBITS)
            while ((out.nbits + 12) % 8)
                out << "0";
        out << EOL;
        if (options & GROUP3OPT_2DENCODING)
            out << (oneD ? "1" : "0");
    }
    // One strip of rows; `last` adds the close-time return to control.
    Bytes strip(const uint8_t* rows, uint32_t n, uint32_t w, bool last)
    {
        const size_t rowBytes = (w + 7) / 8;
        out = BitStream();
        // Each strip can be decoded by itself, so its first row is coded against an all-white
        // reference and not against the last row of the strip before.
        Bytes ref(rowBytes, 0);
        const bool g4 = compression == COMPRESSION_CCITTFAX4;
        const bool twoD = !g4 && (options & GROUP3OPT_2DENCODING);
        bool oneD = true;
        // k counts the two-dimensional rows still allowed. With maxk 4 it starts at 3, and rows
        // run one, two, two, two, then one-dimensional again; with maxk 2 they alternate.
        int k = maxk - 1;
        for (uint32_t y = 0; y < n; y++) {
            const uint8_t* row = rows + y * rowBytes;
            if (g4) {
                row2D(row, ref.data(), w);
                ref.assign(row, row + rowBytes);
                continue;
            }
            // Without two-dimensional coding the argument is true but unused, since eol() then
            // writes no tag bit.
            eol(oneD || !twoD);
            if (!twoD) {
                row1D(row, w);
                continue;
            }
            if (oneD) {
                row1D(row, w);
                oneD = false;
            } else {
                row2D(row, ref.data(), w);
                k--;
            }
            if (k == 0) {
                oneD = true;
                k = maxk - 1;
            }
            // A one-dimensional row becomes the reference for the next row too, so the copy is
            // made after either kind of coding.
            ref.assign(row, row + rowBytes);
        }
        if (g4)
            out << EOL << EOL;
        out.alignTo(8);
        // The six EOLs come behind the last strip of the page only. Their tag bit repeats the kind
        // the next row would have had, which is why oneD must still hold the value the loop left.
        if (last && !(mode & FAXMODE_NO_RTC)) {
            for (int i = 0; i < 6; i++) {
                out << EOL;
                if (twoD)
                    out << (oneD ? "1" : "0");
            }
            out.alignTo(8);
        }
        return out.bytes;
    }
};

// Pages for the model: each row either random (changes at a given
// density), all white, all black, or the row above with its edges moved
// by up to five pixels (vertical and pass modes), with the padding bits
// past the width set.
Page modelPage(uint32_t w, uint32_t h, uint32_t seed)
{
    Page p = blankPage(w, h);
    XorShift rnd{seed * 2246822519u + 7};
    std::vector<uint32_t> edges; // changing elements of the row above
    for (uint32_t y = 0; y < h; y++) {
        std::vector<uint32_t> row;
        // Of eight values, one gives a black row, one a white row and three a row derived from the
        // one above. The rest, and a derived row asked for at y 0, are random.
        const uint32_t kind = rnd() % 8;
        if (kind == 0) {
            row = {0}; // all black
        } else if (kind == 1) {
            // all white
        } else if (kind <= 4 && y > 0) {
            for (uint32_t e : edges) {
                // An edge moves by -5 to 5 pixels. Up to 3 can be coded as vertical, more than
                // that cannot. About one edge in 16 is dropped, which creates pass modes, and so
                // is one that would leave the row or not lie right of the edge before it, because
                // the list must stay strictly ascending.
                const int64_t moved = int64_t(e) + int64_t(rnd() % 11) - 5;
                if (rnd() % 16 != 0 && moved >= 0 && moved < int64_t(w) &&
                    (row.empty() || moved > int64_t(row.back())))
                    row.push_back(uint32_t(moved));
            }
        } else {
            // The step between edges is 1 to density pixels. 2 gives runs of one or two pixels,
            // and 900 gives runs long enough for make-up codes.
            const uint32_t density = std::vector<uint32_t>{2, 6, 40, 900}[rnd() % 4];
            for (uint32_t x = rnd() % 3; x < w; x += 1 + rnd() % density)
                row.push_back(x);
        }
        bool black = false;
        // Paints the row by changing colour at each edge. This needs the edges in ascending order;
        // an edge out of order would stop i and lose all that follow.
        for (uint32_t x = 0, i = 0; x < w; x++) {
            while (i < row.size() && row[i] == x) {
                black = !black;
                i++;
            }
            if (black)
                p.set(x, y);
        }
        // Sets the unused bits to black, for width 203 the mask 0xFF >> 3 = 0x1F. An encoder that
        // looked past the width would find a change or a longer run there, and its stream would
        // differ from the model's.
        if (w % 8)
            p.rows[size_t(y) * p.rowBytes() + p.rowBytes() - 1] |= uint8_t(0xFF >> (w % 8));
        edges = row;
    }
    return p;
}

TEST(FaxEncode, StreamsEqualAPixelModel)
{
    struct Scheme {
        const char* name;
        WriteSettings s;
    };
    const uint32_t fill = GROUP3OPT_FILLBITS, twoD = GROUP3OPT_2DENCODING;
    const uint16_t lsb = FILLORDER_LSB2MSB;
    const Scheme schemes[] = {
        {"rle", {.compression = COMPRESSION_CCITTRLE}},
        {"rlew lsb strips", {.compression = COMPRESSION_CCITTRLEW, .fillorder = lsb, .rps = 5}},
        {"g3", {.compression = COMPRESSION_CCITTFAX3}},
        {"g3 fill rtc lsb scanlines",
         {.compression = COMPRESSION_CCITTFAX3,
          .options = fill,
          .fillorder = lsb,
          .faxmode = FAXMODE_CLASSIC,
          .scanlines = true}},
        {"g3 no eol, byte aligned",
         {.compression = COMPRESSION_CCITTFAX3,
          .rps = 7,
          .faxmode = FAXMODE_NO_RTC | FAXMODE_NO_EOL | FAXMODE_BYTE_ALIGN}},
        {"g3 2d k4", {.compression = COMPRESSION_CCITTFAX3, .options = twoD, .yres = 196}},
        {"g3 2d k2 fill rtc strips",
         {.compression = COMPRESSION_CCITTFAX3,
          .options = twoD | fill,
          .rps = 6,
          .yres = 98,
          .faxmode = FAXMODE_CLASSIC}},
        {"g3 2d k4 lsb scanlines",
         {.compression = COMPRESSION_CCITTFAX3,
          .options = twoD,
          .fillorder = lsb,
          .rps = 9,
          .yres = 300,
          .scanlines = true}},
        {"g3 2d word aligned",
         {.compression = COMPRESSION_CCITTFAX3,
          .options = twoD,
          .yres = 196,
          .faxmode = FAXMODE_WORD_ALIGN}},
        {"g4", {}},
        {"g4 lsb strips", {.fillorder = lsb, .rps = 4}},
        {"g4 scanlines", {.rps = 11, .scanlines = true}},
    };
    // Width 1 gives the shortest row, 63 to 65 lie around the first make-up code and a 64-bit
    // word, and 5300 is wide enough for two codes of 2560 in one run.
    const std::vector<Page> pages = {
        modelPage(1, 9, 1),       modelPage(7, 12, 2),    modelPage(63, 20, 3),
        modelPage(64, 20, 4),     modelPage(65, 20, 5),   modelPage(203, 40, 6),
        modelPage(1728, 30, 7),   modelPage(2480, 24, 8), modelPage(5300, 16, 9),
        patternPage(257, 33, 10),
    };
    // Repeats the codec's default modes for settings that leave faxmode at -1. FaxModeOfEachScheme
    // checks the same values on a handle, so the two must be changed together.
    auto defaultMode = [](uint16_t compression) {
        switch (compression) {
        case COMPRESSION_CCITTRLE:
            return FAXMODE_NO_RTC | FAXMODE_NO_EOL | FAXMODE_BYTE_ALIGN;
        case COMPRESSION_CCITTRLEW:
            return FAXMODE_NO_RTC | FAXMODE_NO_EOL | FAXMODE_WORD_ALIGN;
        default:
            return FAXMODE_NO_RTC;
        }
    };
    for (const Scheme& sc : schemes) {
        for (const Page& p : pages) {
            SCOPED_TRACE(std::string(sc.name) + ", width " + std::to_string(p.w));
            const WriteSettings& s = sc.s;
            const Bytes file = writeFax({p}, s);

            ModelEncoder m;
            m.compression = s.compression;
            // writeFax stores the options for Group 3 alone, so the model must ignore them for the
            // other schemes as well.
            m.options = s.compression == COMPRESSION_CCITTFAX3 ? s.options : 0;
            m.mode = s.faxmode >= 0 ? s.faxmode : defaultMode(s.compression);
            // The same limit of 150 lines per inch that KFactorFromTheVerticalResolution shows.
            // All schemes here use inches, so no conversion is needed; 196 and 300 give 4, while
            // 98 and no resolution give 2.
            m.maxk = s.yres > 150 ? 4 : 2;
            const uint32_t rps = s.rps ? s.rps : p.h;
            for (uint32_t y0 = 0, strip = 0; y0 < p.h; y0 += rps, strip++) {
                const uint32_t n = std::min(rps, p.h - y0);
                Bytes want =
                    m.strip(p.rows.data() + size_t(y0) * p.rowBytes(), n, p.w, y0 + n == p.h);
                // The model always builds its bits from the top of the byte down, and rawStrip
                // returns the bytes as stored, so the expected bytes are turned round for a file
                // of the other fill order.
                if (s.fillorder == FILLORDER_LSB2MSB)
                    want = reversedBits(want);
                ASSERT_EQ(rawStrip(file, strip), want) << "strip " << strip;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Round trips

struct RoundTrip {
    const char* name;
    uint16_t compression;
    uint32_t options;
    uint16_t fillorder;
    uint32_t width;
    bool big;
    bool scanlines;
    uint32_t rps;
};

class FaxRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(FaxRoundTrip, ReadsBackWhatWasWritten)
{
    const RoundTrip& c = GetParam();
    // Two pages of different heights make the codec start again for a second directory, with a
    // different last strip.
    std::vector<Page> pages = {patternPage(c.width, 37, 1), patternPage(c.width, 21, 2)};
    WriteSettings s;
    s.compression = c.compression;
    s.options = c.options;
    s.fillorder = c.fillorder;
    s.big = c.big;
    s.scanlines = c.scanlines;
    s.rps = c.rps;
    s.yres = 196;
    // The capture begins before the write, so that a message from the encoder fails the test just
    // as one from either reader does.
    Capture cap;
    const Bytes file = writeFax(pages, s);
    expectReadsBack(file, pages);
    // An update handle lets the read path undo the fill order itself.
    expectReadsBack(file, pages, "r+");
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
    EXPECT_EQ(cap.warningLines(), std::vector<std::string>{});
}

const RoundTrip kRoundTrips[] = {
    {"rle", COMPRESSION_CCITTRLE, 0, FILLORDER_MSB2LSB, 1728, false, false, 0},
    {"rle_lsb_MM", COMPRESSION_CCITTRLE, 0, FILLORDER_LSB2MSB, 61, true, true, 5},
    {"rlew", COMPRESSION_CCITTRLEW, 0, FILLORDER_MSB2LSB, 203, false, false, 8},
    {"rlew_lsb", COMPRESSION_CCITTRLEW, 0, FILLORDER_LSB2MSB, 9, false, true, 0},
    {"g3", COMPRESSION_CCITTFAX3, 0, FILLORDER_MSB2LSB, 1, false, false, 0},
    {"g3_fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FILLORDER_MSB2LSB, 64, true, true, 7},
    {"g3_2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FILLORDER_MSB2LSB, 2592, false, false,
     0},
    {"g3_2d_fill_lsb", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS,
     FILLORDER_LSB2MSB, 65, false, true, 10},
    {"g4", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, 2480, false, false, 0},
    {"g4_lsb_MM", COMPRESSION_CCITTFAX4, 0, FILLORDER_LSB2MSB, 7, true, false, 4},
    {"g4_wide", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, 5300, false, true, 16},
};

// The name of each row becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, FaxRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaxRoundTripTiles, Group4Tiles)
{
    // 70 by 40 pixels in tiles of 32 make six tiles. The right column and the bottom row reach
    // past the page, which exercises the white filling in writeFax and the cutting in
    // expectReadsBack.
    std::vector<Page> pages = {patternPage(70, 40, 3)};
    WriteSettings s;
    s.tile = 32;
    Capture cap;
    expectReadsBack(writeFax(pages, s), pages);
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
    EXPECT_EQ(cap.warningLines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Decoding hand-built streams

TEST(FaxDecode, Group3RowOf1728WhiteInBothFillOrders)
{
    BitStream s;
    // The decoder must skip to the first EOL before it reads a run. 1728 pixels take 216 bytes,
    // which is the result expected for both bit orders.
    s << "0110 1011" /* garbage before the first EOL */ << EOL << "010011011" /* make-up 1728 */
      << "00110101" /* white 0 */;
    Capture cap;
    Decoded d = decodeStrip(faxFile(COMPRESSION_CCITTFAX3, 1728, 1, s.bytes), 1);
    EXPECT_EQ(d.result, 216);
    EXPECT_EQ(d.pixels, Bytes(216, 0));
    d = decodeStrip(faxFile(COMPRESSION_CCITTFAX3, 1728, 1, reversedBits(s.bytes),
                            {TiffBuilder().shortEntry(TIFFTAG_FILLORDER, {2})}),
                    1);
    EXPECT_EQ(d.result, 216);
    EXPECT_EQ(d.pixels, Bytes(216, 0));
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
    EXPECT_EQ(cap.warningLines(), std::vector<std::string>{});
}

TEST(FaxDecode, ShortRowIsPaddedWhiteWithAWarning)
{
    BitStream s;
    // The second EOL arrives after 8 of 16 pixels. The row keeps its four black pixels as 0x0F and
    // the rest turns white, and the next row decodes normally. The strip still returns all 4
    // bytes, so a short row is a warning and not a failure.
    s << EOL << "1011" /* white 4 */ << "011" /* black 4 */ << EOL << "101010" /* white 16 */;
    Capture cap;
    Decoded d = decodeStrip(faxFile(COMPRESSION_CCITTFAX3, 16, 2, s.bytes), 2);
    EXPECT_EQ(d.result, 4);
    EXPECT_EQ(d.pixels, (Bytes{0x0F, 0x00, 0x00, 0x00}));
    EXPECT_EQ(cap.warningLines(),
              std::vector<std::string>{"Fax3Decode1D: mem.tif: Premature EOL at line 0 of strip 0 "
                                       "(got 8, expected 16)"});
}

// What the last row of an RLE strip decodes to must not depend on bits
// the strip does not hold: here white 13 and black 3 end exactly on the
// first byte, and the second row is white 16.
TEST(FaxDecode, RLEAlignsOnTheBitsRead)
{
    Capture cap;
    // 0x0E is 000011 for white 13 and 10 for black 3, so the row uses all eight bits and no
    // alignment is due. A decoder that skipped a further byte here would lose 0xA8, the white 16
    // of the second row.
    Decoded d = decodeStrip(faxFile(COMPRESSION_CCITTRLE, 16, 2, {0x0E, 0xA8}), 2);
    EXPECT_EQ(d.result, 4);
    EXPECT_EQ(d.pixels, (Bytes{0x00, 0x07, 0x00, 0x00}));
    EXPECT_EQ(cap.warningLines(), std::vector<std::string>{});
}

// RLE/W rows start on 16-bit words of the stream, however many bits the
// decoder holds when a row ends.
TEST(FaxDecode, RLEWRowsStartOnWords)
{
    BitStream s;
    s << "1000"
      << "0011"
      << "10011"; // white 3, black 5, white 8
    s.alignTo(16);
    // These eight bits end on a byte but in the middle of a word, so a whole zero byte has to be
    // skipped before the third row. Alignment to bytes alone would take those zeros for code bits.
    s << "000011"
      << "10"; // white 13, black 3: ends inside the word's first byte
    s.alignTo(16);
    s << "101010";
    s.alignTo(16);
    Capture cap;
    Decoded d = decodeStrip(faxFile(COMPRESSION_CCITTRLEW, 16, 3, s.bytes), 3);
    EXPECT_EQ(d.result, 6);
    EXPECT_EQ(d.pixels, (Bytes{0x1F, 0x00, 0x00, 0x07, 0x00, 0x00}));
    EXPECT_EQ(cap.warningLines(), std::vector<std::string>{});
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
}

TEST(FaxDecode, Group4EndOfBlock)
{
    BitStream s;
    s << "1"
      << "1" << EOL << EOL; // two white rows, then EOFB
    Capture cap;
    Decoded d = decodeStrip(faxFile(COMPRESSION_CCITTFAX4, 8, 2, s.bytes), 2);
    EXPECT_EQ(d.result, 2);
    EXPECT_EQ(cap.warningLines(), std::vector<std::string>{});
    // A third row meets the end of the block.
    d = decodeStrip(faxFile(COMPRESSION_CCITTFAX4, 8, 3, s.bytes), 3);
    // Unlike a short row inside the data, a missing row at the end of the block fails the read.
    // The pixels are still checked: the row must have been painted white and not left at the 0xA5
    // of the buffer.
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.pixels, (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(cap.warningLines(),
              std::vector<std::string>{"Fax4Decode: mem.tif: Premature EOL at line 2 of strip 0 "
                                       "(got 0, expected 8)"});
}

TEST(FaxDecode, FillFunctionReceivesTheRunsOfEveryRow)
{
    // The fill function is passed as a plain pointer, so its lambda can capture nothing and has to
    // record into a static. The static outlives the test, hence the clear() for repeated runs.
    static std::vector<std::vector<uint32_t>> seen;
    seen.clear();
    auto fill = [](unsigned char* buf, uint32* runs, uint32* erun, uint32 lastx) {
        seen.emplace_back(runs, erun);
        _TIFFFax3fillruns(buf, runs, erun, lastx);
    };
    BitStream s;
    s << EOL << "0111" /* white 2 */ << "0000110111" /* black 0 */ << "1110" /* white 6 */;
    s << EOL << "00110101 0000110111" /* white 0, black 0 */ << "1011 011"; // white 4 black 4
    s << EOL << "000000001";                                                // no code
    Capture cap;
    const Bytes file = faxFile(COMPRESSION_CCITTFAX3, 8, 3, s.bytes);
    MemFile f(file);
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    // TIFFSetField takes its value as a variable argument, where no conversion to a pointer
    // happens by itself; the cast turns the lambda into the function pointer the tag expects.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_FAXFILLFUNC, static_cast<TIFFFaxFillFunc>(fill)));
    Bytes buf(3);
    TIFFReadEncodedStrip(tif, 0, buf.data(), 3);
    TIFFClose(tif);
    ASSERT_EQ(seen.size(), 3u);
    // The runs handed to a fill function add up to the width whatever the row contained. Row 0 is
    // 2 + 0 + 6, and the bad row 2 is made up with white.
    for (const auto& runs : seen) {
        uint64_t sum = 0;
        for (uint32_t r : runs)
            sum += r;
        EXPECT_EQ(sum, 8u);
    }
    // The zero pair is dropped; the bad row ends white after its warning.
    EXPECT_EQ(seen[1], (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(cap.errorLines(),
              std::vector<std::string>{
                  "Fax3Decode1D: mem.tif: Bad code word at line 2 of strip 0 (x 0)"});
}

// With the default fill the decoders paint a row from the changing elements
// they find, and hand only the rows that do not end at their width to the
// fill.  A fill function that calls the default one sees every row's runs:
// both must give the same pixels (bits past the width included), result and
// messages, on intact and on damaged streams of every scheme, for rows of
// up to the painter's 8192 pixels and wider.
TEST(FaxDecode, PaintingWhileDecodingEqualsTheFill)
{
    struct Scheme {
        uint16_t compression;
        uint32_t options;
    };
    const Scheme schemes[] = {{COMPRESSION_CCITTRLE, 0},
                              {COMPRESSION_CCITTRLEW, 0},
                              {COMPRESSION_CCITTFAX3, 0},
                              {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
                              {COMPRESSION_CCITTFAX4, 0}};
    // It does the same work as the default fill, but as it is another function the decoder cannot
    // use its own painter and hands over every row.
    auto viaFill = [](unsigned char* buf, uint32* runs, uint32* erun, uint32 lastx) {
        _TIFFFax3fillruns(buf, runs, erun, lastx);
    };
    struct Outcome {
        Decoded d;
        std::vector<std::string> errors, warnings;
    };
    // Each call has its own Capture and its own handle, so the messages of the two decodings
    // cannot mix. custom chooses between painting and the fill function.
    auto decode = [&](const Bytes& file, uint32_t rows, bool custom) {
        Capture cap;
        Outcome o;
        MemFile f(file);
        TIFF* tif = f.open("r");
        EXPECT_NE(tif, nullptr);
        if (!tif)
            return o;
        if (custom)
            TIFFSetField(tif, TIFFTAG_FAXFILLFUNC, static_cast<TIFFFaxFillFunc>(viaFill));
        o.d.pixels.assign(size_t(TIFFScanlineSize(tif)) * rows, 0xA5);
        o.d.result = TIFFReadEncodedStrip(tif, 0, o.d.pixels.data(), int32(o.d.pixels.size()));
        TIFFClose(tif);
        o.errors = cap.errorLines();
        o.warnings = cap.warningLines();
        return o;
    };
    XorShift rnd{99};
    for (const Scheme& sc : schemes) {
        // 8192 is the widest row painted while decoding and 8193 the first that is not; 61 ends
        // inside a byte.
        for (uint32_t width : {61u, 8192u, 8193u}) {
            const uint32_t rows = 12;
            WriteSettings s;
            s.compression = sc.compression;
            s.options = sc.options;
            const Bytes intact = rawStrip(writeFax({patternPage(width, rows, width)}, s));
            std::vector<TiffBuilder::Entry> extra;
            if (sc.compression == COMPRESSION_CCITTFAX3)
                extra.push_back(TiffBuilder().longEntry(TIFFTAG_GROUP3OPTIONS, {sc.options}));
            // Trial 0 leaves the stream intact. The others damage it one to four times by flipping
            // a bit, replacing a byte, or overwriting up to six bytes with 0x00 or 0xFF; long
            // zeros can look like an EOL and long ones like vertical 0 codes.
            for (int trial = 0; trial < 60; trial++) {
                Bytes raw = intact;
                for (int k = trial == 0 ? 0 : 1 + int(rnd() % 4); k > 0; k--) {
                    const size_t at = rnd() % raw.size();
                    switch (rnd() % 3) {
                    case 0:
                        raw[at] ^= uint8_t(1 << rnd() % 8);
                        break;
                    case 1:
                        raw[at] = uint8_t(rnd());
                        break;
                    default:
                        for (size_t i = at; i < raw.size() && i < at + 6; i++)
                            raw[i] = rnd() % 2 ? 0x00 : 0xFF;
                    }
                }
                const Bytes file = faxFile(sc.compression, width, rows, raw, extra);
                const Outcome painted = decode(file, rows, false),
                              filled = decode(file, rows, true);
                const std::string where = "scheme " + std::to_string(sc.compression) + " width " +
                                          std::to_string(width) + " trial " + std::to_string(trial);
                ASSERT_EQ(painted.d.result, filled.d.result) << where;
                ASSERT_EQ(painted.d.pixels, filled.d.pixels) << where;
                ASSERT_EQ(painted.errors, filled.errors) << where;
                ASSERT_EQ(painted.warnings, filled.warnings) << where;
                // Two decodings that fail alike would also compare equal, so the intact stream
                // must in addition return the full size without a warning.
                if (trial == 0) {
                    ASSERT_EQ(painted.d.result, int32(painted.d.pixels.size())) << where;
                    ASSERT_EQ(painted.warnings, std::vector<std::string>{}) << where;
                }
            }
        }
    }
}

// The default fill against a pixel-at-a-time painter: random runs over
// widths around byte and word boundaries and around the 8192 pixels the fill
// paints at a time, white and black rows, runs cut at the width (and the cut
// lengths written back), and the bits and bytes past the width left as they
// were.
TEST(FaxFill, PaintsRunsAndNothingElse)
{
    uint32_t seed = 7;
    auto rnd = [&]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (uint32_t width :
         {1u, 7u, 8u, 9u, 63u, 64u, 65u, 127u, 129u, 200u, 1000u, 8191u, 8192u, 8193u, 20003u}) {
        for (int trial = 0; trial < 50; trial++) {
            std::vector<uint32> runs;
            uint32_t sum = 0;
            if (trial == 0)
                runs = {width}; // white
            else if (trial == 1)
                runs = {0, width + 5}; // black, cut
            const uint32_t longest = width > 8192 ? 3000 : 300;
            for (uint32_t r : runs)
                sum += r;
            // Adds runs until they exceed the width by at least 20, so that there is always
            // something to cut. Every third trial uses long runs, the others runs of 0 to 11,
            // which include empty ones.
            while (trial != 0 && sum < width + 20) {
                const uint32_t r = trial % 3 == 0 ? rnd() % longest : rnd() % 12;
                runs.push_back(r);
                sum += r;
            }
            const size_t bytes = (width + 7) / 8;
            // Nine spare bytes follow the row. They start with the same pattern in both buffers,
            // so a fill that writes whole words past the end shows up as a difference.
            Bytes got(bytes + 9, 0xA5), want = got;
            uint32_t x = 0;
            for (size_t i = 0; i < runs.size(); i++)
                for (uint32_t k = 0; k < runs[i] && x < width; k++, x++) {
                    const uint8_t bit = uint8_t(0x80 >> (x % 8));
                    // Runs with an even index are white and clear their bits, odd ones are black
                    // and set them. Bits from the width on are never reached and keep their 0xA5
                    // pattern in the expected buffer.
                    want[x / 8] = uint8_t(i % 2 ? want[x / 8] | bit : want[x / 8] & ~bit);
                }
            runs.push_back(0); // room for the parity entry
            // The end pointer refers to the spare entry just added, behind the last real run. The
            // fill may store a zero there when the number of runs is odd, to complete the last
            // white and black pair.
            _TIFFFax3fillruns(got.data(), runs.data(), runs.data() + runs.size() - 1, width);
            ASSERT_EQ(got, want) << "width " << width << " trial " << trial;
            // Adds up the runs as the fill left them. Runs past the width must have been shortened
            // to nothing: 0 and width + 5 become 0 and width.
            uint64_t painted = 0;
            for (uint32_t r : runs)
                painted += r;
            ASSERT_EQ(painted, width) << "width " << width << " trial " << trial;
        }
    }
}

// One damaged stream and all that its decoding must produce. stream uses the notation of
// BitStream, options matter for Group 3 alone, and result is the byte count of the strip or -1.
struct Damage {
    const char* name;
    uint16_t compression;
    uint32_t options;
    uint32_t width, height;
    std::string stream;
    int32 result;
    std::vector<std::string> errors, warnings;
};

class FaxDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(FaxDamage, ReportsAndStaysInBounds)
{
    const Damage& c = GetParam();
    BitStream s;
    s << c.stream;
    Capture cap;
    std::vector<TiffBuilder::Entry> extra;
    if (c.compression == COMPRESSION_CCITTFAX3)
        extra.push_back(TiffBuilder().longEntry(TIFFTAG_GROUP3OPTIONS, {c.options}));
    Decoded d = decodeStrip(faxFile(c.compression, c.width, c.height, s.bytes, extra), c.height);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(cap.errorLines(), c.errors);
    EXPECT_EQ(cap.warningLines(), c.warnings);
}

// A row that can be finished in white still counts, so a bad code word gives the full size plus an
// error; running out of data, or never finding an EOL, gives -1. In the first entry row 0 is all
// black, so b1 of row 1 is pixel 0 and vertical left 1 points before the row. In EndsMidRow the
// eight bits end with the 1 of black 3 (10), and its 0 is supplied behind the strip's end, which
// is why 7 pixels are reported.
const Damage kDamage[] = {
    {"VerticalLeftBeforeA0",
     COMPRESSION_CCITTFAX3,
     GROUP3OPT_2DENCODING,
     8,
     2,
     EOL + "1" + "00110101 000101" /* black row */ + EOL + "0" + "010",
     2,
     {"Fax3Decode2D: mem.tif: Bad code word at line 1 of strip 0 (x 0)"},
     {"Fax3Decode2D: mem.tif: Premature EOL at line 1 of strip 0 (got 0, expected 8)"}},
    {"UncompressedMode",
     COMPRESSION_CCITTFAX4,
     0,
     8,
     1,
     "0000001 111",
     1,
     {"Fax4Decode: mem.tif: Uncompressed data (not supported) at line 0 of strip 0 (x 0)"},
     {"Fax4Decode: mem.tif: Premature EOL at line 0 of strip 0 (got 0, expected 8)"}},
    {"EndsMidRow",
     COMPRESSION_CCITTFAX4,
     0,
     64,
     1,
     "001 1011 1" /* white 4, black 3 */,
     -1,
     {},
     {"Fax4Decode: mem.tif: Premature EOF at line 0 of strip 0 (x 7)",
      "Fax4Decode: mem.tif: Premature EOL at line 0 of strip 0 (got 7, expected 64)"}},
    {"RunPastTheRow",
     COMPRESSION_CCITTRLE,
     0,
     8,
     1,
     "101010" /* white 16 */,
     1,
     {},
     {"Fax3DecodeRLE: mem.tif: Line length mismatch at line 0 of strip 0 (got 16, expected 8)"}},
    {"NoEOL",
     COMPRESSION_CCITTFAX3,
     0,
     8,
     1,
     "10011 10011 10011",
     -1,
     {},
     {"Fax3Decode1D: mem.tif: Premature EOL at line 0 of strip 0 (got 0, expected 8)"}},
    {"BadHorizontalRun",
     COMPRESSION_CCITTFAX4,
     0,
     8,
     1,
     "001 000000001",
     1,
     {"Fax4Decode: mem.tif: Bad code word at line 0 of strip 0 (x 0)"},
     {"Fax4Decode: mem.tif: Premature EOL at line 0 of strip 0 (got 0, expected 8)"}},
};

INSTANTIATE_TEST_SUITE_P(Table, FaxDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// Zero-length runs cost bits but no pixels; a row that keeps sending them
// is cut off when its run array is full, and the work stays bounded.
TEST(FaxDecodeBounds, EndlessZeroRunsFillTheArrayOnce)
{
    // Each round is 3 + 8 + 10 = 21 bits and moves no pixel, so 4000 of them are far more than a
    // row of 8 pixels can need. One error is expected for the whole stream, and the row comes out
    // white.
    BitStream s;
    for (int i = 0; i < 4000; i++)
        s << "001"
          << "00110101"
          << "0000110111"; // horizontal: white 0, black 0
    Capture cap;
    Decoded d = decodeStrip(faxFile(COMPRESSION_CCITTFAX4, 8, 1, s.bytes), 1);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.pixels, Bytes{0x00});
    EXPECT_EQ(
        cap.errorLines(),
        std::vector<std::string>{"Fax4Decode: mem.tif: Bad code word at line 0 of strip 0 (x 0)"});
}

// A width from the file does not size the run arrays: a page a million
// pixels wide with a ten-byte strip decodes with little memory, and a
// width whose arrays could not be addressed fails at set-up.
TEST(FaxDecodeBounds, WidthFromTheFile)
{
    Capture cap;
    // The one row needs just the first 1 bit, a vertical 0 against the white reference, which
    // makes all 1048576 pixels white: 131072 bytes.
    Decoded d = decodeStrip(faxFile(COMPRESSION_CCITTFAX4, 1u << 20, 1, Bytes(10, 0xFF)), 1);
    EXPECT_EQ(d.result, 131072);
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
    cap.clear();

    const Bytes file = faxFile(COMPRESSION_CCITTFAX4, 1u << 28, 1, Bytes(10, 0xFF));
    MemFile f(file);
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    // 16 bytes are far too few for such a row, but the read must fail at set-up, before any pixel
    // is written.
    uint8_t small[16];
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, small, sizeof small), -1);
    TIFFClose(tif);
    EXPECT_EQ(cap.errorLines(),
              std::vector<std::string>{"mem.tif: No space for Group 3/4 run arrays"});
}

TEST(FaxDecode, BitsPerSampleMustBeOne)
{
    TiffBuilder b;
    // Compression 4 is Group 4 fax, combined here with 8 bits per sample, a pair the codec must
    // refuse at set-up rather than decode.
    b.simpleImage(8, 1, 8, 1, Bytes(8, 0), 1, {b.shortEntry(TIFFTAG_COMPRESSION, {4})});
    Capture cap;
    Decoded d = decodeStrip(b.bytes(), 1);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(
        cap.errorLines(),
        std::vector<std::string>{"mem.tif: Bits/sample must be 1 for Group 3/4 encoding/decoding"});
}

// ---------------------------------------------------------------------------
// Tags

class FaxTags : public ScratchHandle {};

TEST_F(FaxTags, FaxModeOfEachScheme)
{
    const std::pair<uint16_t, int> modes[] = {{COMPRESSION_CCITTRLE, 7},
                                              {COMPRESSION_CCITTRLEW, 11},
                                              {COMPRESSION_CCITTFAX3, 1},
                                              {COMPRESSION_CCITTFAX4, 1}};
    // All schemes are set on the same handle in turn, so the mode must be replaced at each change
    // and not carried over from the scheme before.
    for (auto [scheme, mode] : modes) {
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme));
        int got = -1;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_FAXMODE, &got));
        EXPECT_EQ(got, mode) << scheme;
        EXPECT_TRUE(TIFFIsCODECConfigured(scheme));
    }
}

TEST_F(FaxTags, PrintedLines)
{
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3));
    // 5 is two-dimensional coding (1) plus fill bits (4), and the printed line has to name both.
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 5u);
    TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, 1);
    TIFFSetField(tif, TIFFTAG_BADFAXLINES, 12u);
    TIFFSetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, 3u);
    TIFFSetField(tif, TIFFTAG_FAXRECVPARAMS, 0xABCu);
    TIFFSetField(tif, TIFFTAG_FAXSUBADDRESS, "1234");
    TIFFSetField(tif, TIFFTAG_FAXRECVTIME, 30u);
    TIFFSetField(tif, TIFFTAG_FAXDCS, "dcs");
    uint32_t options = 0;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options));
    EXPECT_EQ(options, 5u);
    // Calls the handle's printdir method directly, so the text holds the fax lines alone and can
    // be compared as a whole.
    const std::string printed =
        printedBy([&](FILE* fd) { (*TIFFAccessTagMethods(tif)->printdir)(tif, fd, 0); });
    EXPECT_EQ(printed, "  Group 3 Options: 2-d encoding+EOL padding (5 = 0x5)\n"
                       "  Fax Data: receiver regenerated (1 = 0x1)\n"
                       "  Bad Fax Lines: 12\n"
                       "  Consecutive Bad Fax Lines: 3\n"
                       "  Fax Receive Parameters: 00000abc\n"
                       "  Fax SubAddress: 1234\n"
                       "  Fax Receive Time: 30 secs\n"
                       "  Fax DCS: dcs\n");
}

TEST_F(FaxTags, Group4OptionsLine)
{
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4));
    TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, 2u);
    EXPECT_EQ(printedBy([&](FILE* fd) { (*TIFFAccessTagMethods(tif)->printdir)(tif, fd, 0); }),
              "  Group 4 Options: uncompressed data (2 = 0x2)\n");
}

TEST_F(FaxTags, LeavingTheCodecPutsBackTheTagMethods)
{
    // This is a copy of the structure, not the pointer. The codec changes the methods of the
    // handle, so a kept pointer would show the changed ones and the comparison would prove
    // nothing.
    const TIFFTagMethods before = *TIFFAccessTagMethods(tif);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3));
    EXPECT_NE(TIFFAccessTagMethods(tif)->vsetfield, before.vsetfield);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE));
    EXPECT_EQ(TIFFAccessTagMethods(tif)->vsetfield, before.vsetfield);
    EXPECT_EQ(TIFFAccessTagMethods(tif)->vgetfield, before.vgetfield);
    EXPECT_EQ(TIFFAccessTagMethods(tif)->printdir, before.printdir);
}

TEST(FaxFile, ReadOnlyHandlesLeaveBitOrderToTheDecoder)
{
    const Bytes file = writeFax({blankPage(8, 1)}, WriteSettings{});
    for (const char* mode : {"r", "r+"}) {
        MemFile f(file);
        TIFF* tif = f.open(mode);
        ASSERT_NE(tif, nullptr);
        // mode[1] is the terminating zero for "r" and '+' for "r+". The flag must be set on the
        // read-only handle, where the decoder deals with either bit order, and clear on the update
        // handle.
        EXPECT_EQ((tif->tif_flags & TIFF_NOBITREV) != 0, mode[1] == 0) << mode;
        TIFFClose(tif);
    }
}

TEST(FaxFile, TagsSurviveAFile)
{
    MemFile f;
    TIFF* tif = f.open("w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 4u);
    // 70000 does not fit 16 bits, so it comes back whole only if the tag is stored as a long.
    TIFFSetField(tif, TIFFTAG_BADFAXLINES, 70000u);
    TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, 2);
    TIFFSetField(tif, TIFFTAG_FAXSUBADDRESS, "sub");
    uint8_t row = 0x3C;
    ASSERT_EQ(TIFFWriteScanline(tif, &row, 0, 0), 1);
    TIFFClose(tif);

    MemFile g(f.bytes);
    TIFF* in = g.open("r");
    ASSERT_NE(in, nullptr);
    uint32_t options = 0, bad = 0;
    // TIFFGetField writes through the pointer with the tag's own type, so clean must be 16 bits
    // wide and the two counts 32.
    uint16_t clean = 0;
    char* sub = nullptr;
    EXPECT_TRUE(TIFFGetField(in, TIFFTAG_GROUP3OPTIONS, &options));
    EXPECT_TRUE(TIFFGetField(in, TIFFTAG_BADFAXLINES, &bad));
    EXPECT_TRUE(TIFFGetField(in, TIFFTAG_CLEANFAXDATA, &clean));
    EXPECT_TRUE(TIFFGetField(in, TIFFTAG_FAXSUBADDRESS, &sub));
    EXPECT_EQ(options, 4u);
    EXPECT_EQ(bad, 70000u);
    EXPECT_EQ(clean, 2);
    // The string belongs to the handle, so it has to be compared before TIFFClose.
    EXPECT_STREQ(sub, "sub");
    uint8_t back = 0;
    EXPECT_EQ(TIFFReadScanline(in, &back, 0, 0), 1);
    EXPECT_EQ(back, 0x3C);
    TIFFClose(in);
}

// BadFaxLines and ConsecutiveBadFaxLines have a descriptor of each type;
// files carry either.
TEST(FaxFile, BadFaxLinesAsShortOrLong)
{
    for (bool asShort : {true, false}) {
        TiffBuilder b;
        BitStream s;
        s << EOL << "10011";
        std::vector<TiffBuilder::Entry> extra;
        if (asShort) {
            extra.push_back(b.shortEntry(TIFFTAG_BADFAXLINES, {7}));
            extra.push_back(b.shortEntry(TIFFTAG_CONSECUTIVEBADFAXLINES, {2}));
        } else {
            extra.push_back(b.longEntry(TIFFTAG_BADFAXLINES, {100000}));
            extra.push_back(b.longEntry(TIFFTAG_CONSECUTIVEBADFAXLINES, {70000}));
        }
        const Bytes file = faxFile(COMPRESSION_CCITTFAX3, 8, 1, s.bytes, extra);
        Capture cap;
        MemFile f(file);
        TIFF* tif = f.open("r");
        ASSERT_NE(tif, nullptr);
        // Both variables are 32 bits wide in either round: the value is widened on the way out,
        // whatever type the file carries. 100000 and 70000 could not pass through a 16-bit field
        // unnoticed.
        uint32_t bad = 0, run = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BADFAXLINES, &bad));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, &run));
        EXPECT_EQ(bad, asShort ? 7u : 100000u);
        EXPECT_EQ(run, asShort ? 2u : 70000u);
        TIFFClose(tif);
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
    }
}

} // namespace

namespace {

// Writes the fax seeds of the fuzz corpus (run by hand with
// --gtest_also_run_disabled_tests): every scheme, both fill orders and byte
// orders, several strips; the last byte is the harness's option byte.
TEST(FaxFile, DISABLED_WriteFuzzSeeds)
{
    const char* src = getenv("QUARVEL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    struct Seed {
        const char* name;
        uint16_t compression;
        uint32_t options;
        uint16_t fillorder;
        bool big;
        uint8_t option;
    };
    const Seed seeds[] = {
        {"fax-rle-II", COMPRESSION_CCITTRLE, 0, FILLORDER_MSB2LSB, false, 0x00},
        {"fax-rlew-lsb-MM", COMPRESSION_CCITTRLEW, 0, FILLORDER_LSB2MSB, true, 0x01},
        {"fax-g3-1d-lsb-II", COMPRESSION_CCITTFAX3, 0, FILLORDER_LSB2MSB, false, 0x00},
        {"fax-g3-2d-fill-MM", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS,
         FILLORDER_MSB2LSB, true, 0x01},
        {"fax-g4-II", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, false, 0x00},
        {"fax-g4-lsb-MM", COMPRESSION_CCITTFAX4, 0, FILLORDER_LSB2MSB, true, 0x01},
    };
    for (const Seed& seed : seeds) {
        WriteSettings s;
        s.compression = seed.compression;
        s.options = seed.options;
        s.fillorder = seed.fillorder;
        s.big = seed.big;
        // Nine rows to a strip cut the first page of 24 rows into strips of 9, 9 and 6, and the
        // second page of 10 rows into 9 and 1.
        s.rps = 9;
        s.yres = 196;
        Bytes file = writeFax({patternPage(77, 24, 4), patternPage(40, 10, 5)}, s);
        // The option byte goes behind the finished TIFF file, so no offset inside the file
        // changes.
        file.push_back(seed.option);
        writeFileBytes(std::string(src) + "/fuzz/corpus/" + seed.name + ".tif", file);
    }
}

} // namespace

namespace {

// quarvel copy -c with the fax schemes: bilevel pages are re-encoded, a
// page of other samples keeps its own compression, and a warning names it.
TEST(FaxCopyTool, FaxSchemesCodeBilevelPagesOnly)
{
    ASSERT_NE(quarvelToolPath(), "");
    const std::string in = tempPath("fax_in.tif"), out = tempPath("fax_out.tif");
    const std::vector<Page> pages = {patternPage(45, 20, 7), patternPage(30, 9, 8)};
    {
        MemFile f;
        TIFF* tif = f.open("w");
        ASSERT_NE(tif, nullptr);
        // Pages 0 and 1 are bilevel. Page 2 has the size of page 0 but 8 bits per sample, so it is
        // the one the fax schemes cannot code.
        for (int n = 0; n < 3; n++) {
            const bool bilevel = n != 2;
            const Page& p = pages[n == 1 ? 1 : 0];
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.w);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.h);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.h);
            Bytes data = bilevel ? p.rows : Bytes(size_t(p.w) * p.h, 0x40);
            ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), int32(data.size())),
                      int32(data.size()));
            ASSERT_TRUE(TIFFWriteDirectory(tif));
        }
        TIFFClose(tif);
        writeFileBytes(in, f.bytes);
    }
    struct Case {
        const char* scheme;
        uint16_t compression;
        uint32_t options;
    };
    const Case cases[] = {{"rle", COMPRESSION_CCITTRLE, 0},
                          {"rlew", COMPRESSION_CCITTRLEW, 0},
                          {"g3", COMPRESSION_CCITTFAX3, 0},
                          {"g3:2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
                          {"g4", COMPRESSION_CCITTFAX4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        // Removes the output of the previous scheme, so that a run which writes nothing cannot
        // pass on an old file.
        std::remove(out.c_str());
        ToolRun run =
            runQuarvel(std::string("copy -c ") + c.scheme + " '" + in + "' '" + out + "'");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "quarvel copy: " + in + ": page 2: " + c.scheme +
                               " does not fit (the fax schemes code 1-bit bilevel pages only); "
                               "written with None\n");
        // Only the two bilevel pages are compared pixel by pixel. The third is checked through the
        // warning, which counts pages from 0, and through the number of directories.
        std::vector<Page> want = {pages[0], pages[1]};
        expectReadsBack(readFileBytes(out), want);
        MemFile f(readFileBytes(out));
        TIFF* tif = f.open("r");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
        uint16_t compression = 0;
        uint32_t options = 0;
        // The handle stands on the first directory after opening, so this checks the compression
        // and options of page 0.
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, c.compression);
        if (compression == COMPRESSION_CCITTFAX3) {
            EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options));
            EXPECT_EQ(options, c.options);
        }
        TIFFClose(tif);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

} // namespace
