// Round trips: images of many layouts written by the library, in memory and
// on disk, read back through every read path (scanline, strip, tile, raw)
// and compared sample for sample and tag for tag.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel.h"
#include "quarvel_private.h"
#include "tool.h"

namespace {

// The order matters: Layout::name() uses the enumerator's integer value as an index into its table
// of suffixes, so a new way needs a new suffix at the same position.
enum class WriteBy { Scanline, Strip, Tile, RawStrip, TileXY };

// One image organisation under test, used both to write a file and to work out what a reader must
// see. The default 37 by 23 size is a multiple of neither the tile sizes nor the 5-row strips, so
// edge units are partial: with 16-pixel tiles the last column covers 5 pixels and the last row 7,
// and the last strip has 3 rows.
struct Layout {
    uint16_t bps = 8;
    uint16_t spp = 1;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t tile = 0; // tile width and length; 0: strips
    bool big = false;
    uint16_t compression = COMPRESSION_NONE;
    WriteBy by = WriteBy::Strip;
    uint32_t w = 37, h = 23, rps = 5;

    // The name serves as the test's name, the file's name and the start of the image description,
    // so it keeps to letters, digits and underscores and must differ between entries of layouts().
    // Size and rows per strip are not part of it: two layouts that differ only there would
    // collide. Example: 16bx3_sep_strips_MM_none_stripwrites.
    std::string name() const
    {
        std::string s =
            std::to_string(bps) + (format == SAMPLEFORMAT_IEEEFP ? "f" : "b") + "x" +
            std::to_string(spp) + (planar == PLANARCONFIG_SEPARATE ? "_sep" : "_contig") +
            (tile ? "_tiles" + std::to_string(tile) : "_strips") + (big ? "_MM" : "_II") +
            (compression == COMPRESSION_PACKBITS ? "_packbits" : "_none");
        const char* ways[] = {"_scanlines", "_stripwrites", "_tilewrites", "_rawstrips", "_tilexy"};
        return s + ways[int(by)];
    }
    bool tiled() const { return tile != 0; }
    // Separate planes hold one sample per pixel each, contiguous data has a single plane with all
    // samples side by side. planes() times perPixel() is therefore the sample count in both cases.
    uint32_t planes() const { return planar == PLANARCONFIG_SEPARATE ? spp : 1; }
    uint32_t perPixel() const { return planar == PLANARCONFIG_SEPARATE ? 1 : spp; }
    // Rows are padded to a whole byte. Three contiguous 12-bit samples over 37 pixels take 1332
    // bits, which rounds up to 167 bytes.
    uint32_t rowBytes(uint32_t width) const { return (width * perPixel() * bps + 7) / 8; }
    // Rounds up so that a partly covered tile counts: 37 pixels need 3 tiles of 16, and 23 rows
    // need 2. Both across() and down() divide by the tile size, so they may be called only for
    // tiled layouts.
    uint32_t across() const { return (w + tile - 1) / tile; }
    uint32_t down() const { return (h + tile - 1) / tile; }
    uint32_t stripsPerPlane() const { return (h + rps - 1) / rps; }
    // Units are numbered plane by plane, so the index runs through all of plane 0 before plane 1
    // begins. Three separate planes of the default size give 18 tiles of 16 pixels, or 15 strips.
    uint32_t units() const { return planes() * (tiled() ? across() * down() : stripsPerPlane()); }
};

// The sample at a pixel, as the bits the file holds.
uint32_t sampleAt(const Layout& l, uint32_t x, uint32_t y, uint32_t s, uint32_t page)
{
    // Position, sample and page all enter the value, so a unit fetched from the wrong place or
    // page tends to show up as a mismatch. For x 3, y 2, sample 1, page 1 the sum is 21 + 26 + 29
    // + 3 + 1 = 80.
    uint32_t v = x * 7 + y * 13 + s * 29 + page * 3 + (x * y) % 5;
    if (l.format == SAMPLEFORMAT_IEEEFP) {
        // Subtracting 40 brings in negative values, and a factor of 0.375 is exact in binary, so
        // no rounding occurs: 80 becomes 15.0 and 0 becomes -15.0. The bits are copied rather than
        // converted, which fits 32-bit samples only.
        float f = float(int(v) - 40) * 0.375f;
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    // This depth is handled apart because shifting a 32-bit one by 32 is undefined. The
    // multiplication wraps modulo 2^32 and spreads the small sums over all four bytes, so a wrong
    // byte order changes the value.
    if (l.bps == 32)
        return v * 2654435761u;
    // Keeps the low bits only: 80 stays 80 at 8 bits but becomes 0 at 4 bits.
    return v & ((1u << l.bps) - 1);
}

// One row of samples packed as the library hands them to the caller:
// whole 8/16/32-bit samples in host order, narrower ones bit-packed with
// the first sample in the most significant bits.
void packRow(const Layout& l, const std::vector<uint32_t>& samples, uint8_t* out)
{
    // memcpy is used for the wider samples because the output row need not be aligned for them.
    if (l.bps == 8 || l.bps == 16 || l.bps == 32) {
        for (size_t i = 0; i < samples.size(); i++) {
            if (l.bps == 8)
                out[i] = uint8_t(samples[i]);
            else if (l.bps == 16) {
                uint16_t v = uint16_t(samples[i]);
                std::memcpy(out + 2 * i, &v, 2);
            } else
                std::memcpy(out + 4 * i, &samples[i], 4);
        }
        return;
    }
    // Bits are only ever set here, never cleared, so the caller has to hand in a zeroed row.
    // Samples may straddle bytes: the 12-bit values 0xABC and 0x123 come out as AB C1 23. The
    // count starts again at 0 on each call, which makes every row begin on a byte boundary.
    uint64_t bit = 0;
    for (uint32_t v : samples)
        for (int b = l.bps - 1; b >= 0; b--, bit++)
            if (v >> b & 1)
                out[bit / 8] |= uint8_t(0x80 >> (bit % 8));
}

// The decoded bytes of a strip or tile; tiles are padded with zero samples.
std::vector<uint8_t> unitData(const Layout& l, uint32_t unit, uint32_t page)
{
    // Splits the unit number into a plane and a position within it. With 3 planes of 3 by 2 tiles,
    // unit 8 is plane 1, position 2, which is the tile at x 32, y 0.
    uint32_t perPlane = l.units() / l.planes();
    uint32_t plane = unit / perPlane, k = unit % perPlane;
    uint32_t x0 = 0, y0, width = l.w, rows;
    if (l.tiled()) {
        x0 = (k % l.across()) * l.tile;
        y0 = (k / l.across()) * l.tile;
        // A tile always has its full size, even at the image's edge, while the last strip is cut
        // to the rows that remain: strip 4 starts at row 20 and has 3 rows rather than 5.
        width = rows = l.tile;
    } else {
        y0 = k * l.rps;
        rows = std::min(l.rps, l.h - y0);
    }
    // Starting from zeros is required by packRow(), which only sets bits for the narrow depths.
    std::vector<uint8_t> out(size_t(l.rowBytes(width)) * rows, 0);
    for (uint32_t r = 0; r < rows; r++) {
        std::vector<uint32_t> samples;
        for (uint32_t x = 0; x < width; x++)
            for (uint32_t s = 0; s < l.perPixel(); s++) {
                // With separate planes the inner loop runs once with s at 0, so the sample number
                // has to come from the plane instead.
                uint32_t sample = l.planes() > 1 ? plane : s;
                bool inside = x0 + x < l.w && y0 + r < l.h;
                samples.push_back(inside ? sampleAt(l, x0 + x, y0 + r, sample, page) : 0);
            }
        packRow(l, samples, out.data() + size_t(r) * l.rowBytes(width));
    }
    return out;
}

// The bytes as they sit in the file before compression.
std::vector<uint8_t> fileOrder(const Layout& l, std::vector<uint8_t> d)
{
    // Expects decoded data in little-endian host order, so only big-endian files need a swap.
    // Samples of 8 bits or fewer have no byte order, and 12-bit samples are packed as a stream of
    // bits with the high bits first, so these pass through unchanged.
    if (l.big && l.bps == 16)
        for (size_t i = 0; i + 1 < d.size(); i += 2)
            std::swap(d[i], d[i + 1]);
    if (l.big && l.bps == 32)
        for (size_t i = 0; i + 3 < d.size(); i += 4)
            std::swap(d[i], d[i + 3]), std::swap(d[i + 1], d[i + 2]);
    return d;
}

// An independent PackBits decoder for checking raw data.
std::vector<uint8_t> unpackBits(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size();) {
        // The count byte is signed: 0 to 127 means that many plus one literal bytes follow, -1 to
        // -127 means the next byte is repeated 1 - n times, and -128 does nothing. For example FE
        // AA 02 80 00 2A gives AA AA AA 80 00 2A.
        int8_t n = int8_t(in[i++]);
        if (n >= 0) {
            // The second condition ends a literal run early when the input stops short, so
            // truncated data gives a short result that fails the comparison instead of a read past
            // the end.
            for (int k = 0; k <= n && i < in.size(); k++)
                out.push_back(in[i++]);
        } else if (n != -128 && i < in.size()) {
            out.insert(out.end(), size_t(1 - n), in[i++]);
        }
    }
    return out;
}

// Sets everything that checkTags() later compares, and must run before any image data is written
// because the layout tags decide how the data is divided. A failed ASSERT in this and the other
// helpers leaves only the helper, not the test that called it.
void setTags(TIFF* tif, const Layout& l, uint32_t page, uint32_t pages)
{
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.w));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.h));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bps));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.format));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, l.planar));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION,
                             l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    // Samples beyond those the photometric interpretation accounts for are declared as extra: 2
    // samples are grey plus 1, 4 are RGB plus 1, and 5 are RGB plus 2.
    if (l.spp == 2 || l.spp > 3) {
        std::vector<uint16_t> extra(l.spp == 2 ? 1 : l.spp - 3, EXTRASAMPLE_UNSPECIFIED);
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data()));
    }
    if (l.tiled()) {
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile));
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile));
    } else {
        ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rps));
    }
    // The resolution changes with the page, so tags read from the wrong directory are noticed.
    // Both values are exact in binary, which lets them survive storage as a fraction.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0 + page));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_YRESOLUTION, 0.25));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION,
                             (l.name() + " page " + std::to_string(page)).c_str()));
}

// Writes all units of one page in index order, which means plane after plane, through the call
// that the layout names. Every branch starts from the same unitData(), so the choice of call must
// not affect what is read back.
void writeImage(TIFF* tif, const Layout& l, uint32_t page)
{
    for (uint32_t u = 0; u < l.units(); u++) {
        std::vector<uint8_t> d = unitData(l, u, page);
        switch (l.by) {
        case WriteBy::Strip:
            ASSERT_EQ(TIFFWriteEncodedStrip(tif, u, d.data(), int32(d.size())), int32(d.size()));
            break;
        case WriteBy::Tile:
            ASSERT_EQ(TIFFWriteEncodedTile(tif, u, d.data(), int32(d.size())), int32(d.size()));
            break;
        // Turns the unit number back into pixel coordinates and a plane, the reverse of the index
        // sum in checkData(): unit 8 of 18 is written at x 32, y 0 in plane 1.
        case WriteBy::TileXY: {
            uint32_t perPlane = l.units() / l.planes();
            uint32_t k = u % perPlane;
            ASSERT_EQ(TIFFWriteTile(tif, d.data(), (k % l.across()) * l.tile,
                                    (k / l.across()) * l.tile, 0, uint16_t(u / perPlane)),
                      int32(d.size()));
            break;
        }
        case WriteBy::RawStrip: {
            // A raw write stores the bytes as given, so they must already be in the file's byte
            // order. Nothing is compressed here either, which is why layouts() keeps this way for
            // uncompressed images.
            std::vector<uint8_t> f = fileOrder(l, d);
            ASSERT_EQ(TIFFWriteRawStrip(tif, u, f.data(), int32(f.size())), int32(f.size()));
            break;
        }
        case WriteBy::Scanline: {
            uint32_t perPlane = l.units() / l.planes();
            uint32_t plane = u / perPlane, y0 = (u % perPlane) * l.rps;
            uint32_t rb = l.rowBytes(l.w);
            // The number of rows comes from the size of the data, so a short last strip works
            // without a special case: 111 bytes at 37 per row give rows 0 to 2, written as image
            // rows 20 to 22.
            for (uint32_t r = 0; r * rb < d.size(); r++)
                ASSERT_EQ(TIFFWriteScanline(tif, d.data() + r * rb, y0 + r, uint16_t(plane)), 1);
            break;
        }
        }
    }
}

// Takes over the handle and closes it, so callers pass the result of an open call directly and
// must not use it afterwards. Each page is tags, then data, then TIFFWriteDirectory(), which
// finishes the page; the tags are set anew for the next one.
void writeFile(TIFF* tif, const Layout& l, uint32_t pages)
{
    ASSERT_NE(tif, nullptr);
    for (uint32_t p = 0; p < pages; p++) {
        setTags(tif, l, p, pages);
        writeImage(tif, l, p);
        EXPECT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

// The written parameter is the layout name in the stored description. It differs from the name of
// l when a file was converted, since the description then still carries the source's name; left
// empty, it stands for l's own name.
void checkTags(TIFF* tif, const Layout& l, uint32_t page, uint32_t pages,
               const std::string& written = "")
{
    uint32 w = 0, h = 0;
    uint16 bps = 0, spp = 0, fmt = 0, planar = 0, comp = 0, p0 = 0, p1 = 0;
    float xres = 0, yres = 0;
    char* desc = nullptr;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &fmt));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PLANARCONFIGURATION, &planar));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &comp));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p0, &p1));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &desc));
    EXPECT_EQ(w, l.w);
    EXPECT_EQ(h, l.h);
    EXPECT_EQ(bps, l.bps);
    EXPECT_EQ(spp, l.spp);
    EXPECT_EQ(fmt, l.format);
    EXPECT_EQ(planar, l.planar);
    EXPECT_EQ(comp, l.compression);
    EXPECT_FLOAT_EQ(xres, 150.0f + page);
    EXPECT_FLOAT_EQ(yres, 0.25f);
    EXPECT_EQ(p0, page);
    EXPECT_EQ(p1, pages);
    // Has to stop here on a null pointer, because building a string from one is undefined.
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(std::string(desc),
              (written.empty() ? l.name() : written) + " page " + std::to_string(page));
    EXPECT_EQ(TIFFIsTiled(tif) != 0, l.tiled());
    // Swapped is taken to mean big-endian, which holds on a little-endian host, as in fileOrder().
    EXPECT_EQ(TIFFIsByteSwapped(tif) != 0, l.big);
    // The totals cover all planes: three separate planes of 5 strips each must be reported as 15.
    if (l.tiled())
        EXPECT_EQ(TIFFNumberOfTiles(tif), l.units());
    else
        EXPECT_EQ(TIFFNumberOfStrips(tif), l.units());
}

// Every read path against the expected samples of the current directory.
void checkData(TIFF* tif, const Layout& l, uint32_t page)
{
    for (uint32_t u = 0; u < l.units(); u++) {
        SCOPED_TRACE("unit " + std::to_string(u));
        std::vector<uint8_t> want = unitData(l, u, page);
        // The filler makes bytes that the library failed to write stand out from real data. A size
        // of -1 asks for the whole unit, so the returned count is checked against the expected
        // size before the 16 spare bytes are dropped.
        std::vector<uint8_t> got(want.size() + 16, 0xee);
        int32 n = l.tiled() ? TIFFReadEncodedTile(tif, u, got.data(), -1)
                            : TIFFReadEncodedStrip(tif, u, got.data(), -1);
        ASSERT_EQ(n, int32(want.size()));
        got.resize(want.size());
        EXPECT_EQ(got, want);

        // PackBits can make data longer than it was, so the raw buffer is given more room than the
        // decoded size and then cut to the count returned.
        std::vector<uint8_t> raw(want.size() * 2 + 64);
        int32 rn = l.tiled() ? TIFFReadRawTile(tif, u, raw.data(), int32(raw.size()))
                             : TIFFReadRawStrip(tif, u, raw.data(), int32(raw.size()));
        ASSERT_GT(rn, 0);
        raw.resize(size_t(rn));
        // Raw data is compared in file order, after the test's own decoder has undone the
        // compression. This catches an encoder and a decoder in the library that share the same
        // mistake.
        if (l.compression == COMPRESSION_PACKBITS)
            raw = unpackBits(raw);
        EXPECT_EQ(raw, fileOrder(l, want));
    }
    if (l.tiled()) {
        // TIFFReadTile by pixel coordinates, for every tile and plane.
        for (uint32_t s = 0; s < l.planes(); s++)
            for (uint32_t y = 0; y < l.h; y += l.tile)
                for (uint32_t x = 0; x < l.w; x += l.tile) {
                    // Plane first, then tile row, then tile column: x 32, y 16 in plane 1 of a 3
                    // by 2 grid is 6 + 3 + 2 = unit 11.
                    uint32_t u = s * l.across() * l.down() + (y / l.tile) * l.across() + x / l.tile;
                    std::vector<uint8_t> want = unitData(l, u, page);
                    std::vector<uint8_t> got(want.size());
                    // Any pixel inside a tile should select it, so the call uses x + 1 instead of
                    // the corner. That stays inside the image only while the last tile column is
                    // at least 2 pixels wide, as it is for a width of 37 with tiles of 16 or 32.
                    ASSERT_EQ(TIFFReadTile(tif, got.data(), x + 1, y, 0, uint16_t(s)),
                              int32(want.size()));
                    EXPECT_EQ(got, want);
                }
        return;
    }
}

// Scanline reads, on a freshly read directory.
void checkScanlines(TIFF* tif, const Layout& l, uint32_t page)
{
    uint32_t rb = l.rowBytes(l.w);
    // The plane is the outer loop so that rows are requested in rising order within each strip,
    // the order in which a compressed strip can be decoded without starting over.
    for (uint32_t s = 0; s < l.planes(); s++)
        for (uint32_t y = 0; y < l.h; y++) {
            // Finds the strip that holds the row, and below, the row's place within it: row 22 in
            // plane 1 is strip 5 + 4 = 9, row 2 of that strip.
            uint32_t u = s * l.stripsPerPlane() + y / l.rps;
            std::vector<uint8_t> strip = unitData(l, u, page);
            std::vector<uint8_t> want(strip.begin() + (y % l.rps) * rb,
                                      strip.begin() + (y % l.rps + 1) * rb);
            std::vector<uint8_t> got(rb);
            ASSERT_EQ(TIFFReadScanline(tif, got.data(), y, uint16_t(s)), 1) << "row " << y;
            ASSERT_EQ(got, want) << "row " << y;
        }
}

// Closes the handle at the end, like writeFile(), so each read path needs a newly opened one.
void checkFile(TIFF* tif, const Layout& l, uint32_t pages)
{
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), pages);
    for (uint32_t p = 0; p < pages; p++) {
        SCOPED_TRACE("page " + std::to_string(p));
        // Scanline access applies to strips only, so tiled images skip it.
        if (!l.tiled()) {
            ASSERT_TRUE(TIFFSetDirectory(tif, uint16(p)));
            checkScanlines(tif, l, p);
        }
        // Setting the same directory again drops the reading position left by the scanline pass,
        // so the strip and raw reads begin from a freshly read directory.
        ASSERT_TRUE(TIFFSetDirectory(tif, uint16(p)));
        checkTags(tif, l, p, pages);
        checkData(tif, l, p);
    }
    TIFFClose(tif);
}

// The main table gives 168 layouts: 7 depths, 3 usable pairs of sample count and planar setting,
// and 2 choices each of tiling, byte order and compression. The two loops after it add 4
// floating-point layouts and 6 with other sample counts, 178 in total.
std::vector<Layout> layouts()
{
    std::vector<Layout> out;
    const uint16_t depths[] = {1, 2, 4, 8, 12, 16, 32};
    int i = 0;
    for (uint16_t bps : depths)
        for (uint16_t spp : {1, 3})
            for (uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
                for (uint32_t tile : {0u, 16u})
                    for (bool big : {false, true})
                        for (uint16_t comp : {COMPRESSION_NONE, COMPRESSION_PACKBITS}) {
                            // One sample in separate planes would hold the same data as
                            // contiguous. Skipping it before i is raised keeps the rotation of
                            // write paths even over the layouts that are kept.
                            if (spp == 1 && planar == PLANARCONFIG_SEPARATE)
                                continue;
                            Layout l;
                            l.bps = bps, l.spp = spp, l.planar = planar, l.tile = tile;
                            l.big = big, l.compression = comp;
                            // Spread the write paths over the table.
                            const WriteBy stripWays[] = {WriteBy::Scanline, WriteBy::Strip,
                                                         WriteBy::RawStrip};
                            l.by =
                                tile ? (i % 2 ? WriteBy::TileXY : WriteBy::Tile) : stripWays[i % 3];
                            i++;
                            // Raw bytes are stored without encoding, so they would not match a
                            // PackBits tag. Entry 11, for instance, is big-endian PackBits in
                            // strips and 11 % 3 picks RawStrip, so it falls back to Strip.
                            if (l.by == WriteBy::RawStrip && comp != COMPRESSION_NONE)
                                l.by = WriteBy::Strip;
                            out.push_back(l);
                        }
    // 32-bit float, and the other sample counts.
    for (bool big : {false, true})
        for (uint32_t tile : {0u, 32u}) {
            Layout l;
            l.bps = 32, l.format = SAMPLEFORMAT_IEEEFP, l.spp = 1, l.big = big, l.tile = tile;
            l.by = tile ? WriteBy::Tile : WriteBy::Scanline;
            out.push_back(l);
        }
    for (uint16_t spp : {2, 4, 5})
        for (uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
            Layout l;
            // These keep the default depth of 8 bits, so the byte order affects the tags and
            // directory structure but not the samples.
            l.spp = spp, l.planar = planar, l.big = spp == 4;
            l.by = planar == PLANARCONFIG_SEPARATE ? WriteBy::Scanline : WriteBy::Strip;
            l.compression = spp == 5 ? COMPRESSION_PACKBITS : COMPRESSION_NONE;
            out.push_back(l);
        }
    return out;
}

class RoundTrip : public ::testing::TestWithParam<Layout> {};

// Writes the same pages to memory and to disk, requires identical bytes, then reads both with and
// without mapping. The capture lives through all of it, because the last checks demand that
// neither writing nor reading produced an error or warning.
TEST_P(RoundTrip, InMemoryAndOnDisk)
{
    const Layout& l = GetParam();
    const uint32_t pages = 2;
    Capture cap;

    MemFile mf;
    writeFile(mf.open(l.big ? "wb" : "w"), l, pages);
    // Stops before any reading if writing reported an error. The message is evaluated only on
    // failure, when the list is known to have a first entry.
    ASSERT_TRUE(cap.errors.empty()) << cap.errorLines()[0];

    std::string path = tempPath("rt_" + l.name() + ".tif");
    writeFile(TIFFOpen(path.c_str(), l.big ? "wb" : "w"), l, pages);
    EXPECT_EQ(readFileBytes(path), mf.bytes) << "the same writer gave different files";

    {
        SCOPED_TRACE("memory, mapped");
        // The same MemFile is reused for each pass, so its position has to go back to the start
        // before it is opened again.
        mf.pos = 0;
        checkFile(mf.open("r"), l, pages);
    }
    {
        SCOPED_TRACE("memory, unmapped");
        mf.pos = 0;
        checkFile(mf.openUnmapped("r"), l, pages);
    }
    {
        SCOPED_TRACE("disk, mapped");
        checkFile(TIFFOpen(path.c_str(), "r"), l, pages);
    }
    {
        SCOPED_TRACE("disk, unmapped");
        checkFile(TIFFOpen(path.c_str(), "rm"), l, pages);
    }
    unlink(path.c_str());
    EXPECT_TRUE(cap.errors.empty()) << (cap.errors.empty() ? "" : cap.errorLines()[0]);
    EXPECT_TRUE(cap.warnings.empty()) << (cap.warnings.empty() ? "" : cap.warningLines()[0]);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip, ::testing::ValuesIn(layouts()),
                         [](const auto& info) { return info.param.name(); });

// Custom tags of every type, known and unknown to the registry, in both
// byte orders.
const TIFFFieldInfo kPrivateTags[] = {
    {65000, -1, -1, TIFF_SBYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("PrivateSByte")},
    {65001, -1, -1, TIFF_SSHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("PrivateSShort")},
    {65002, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("PrivateDoubles")},
    {65003, -1, -1, TIFF_IFD, FIELD_CUSTOM, 1, 1, const_cast<char*>("PrivateIfd")},
};

// The parameter is the byte order of the file: true writes big-endian.
class CustomTags : public ::testing::TestWithParam<bool> {};

TEST_P(CustomTags, EveryTypeReadsBack)
{
    bool big = GetParam();
    MemFile mf;
    TIFF* tif = mf.open(big ? "wb" : "w");
    ASSERT_NE(tif, nullptr);
    Layout l;
    // Small enough for a single strip of 8 bytes, as the tags are what matters here.
    l.w = 4, l.h = 2, l.rps = 2;
    setTags(tif, l, 0, 1);
    // The private tags must be registered on this handle before they are set below. The reading
    // handles do not get this call, so there the tags are unknown. The count has to match the
    // length of kPrivateTags.
    TIFFMergeFieldInfo(tif, kPrivateTags, 4);
    const float white[2] = {0.3127f, 0.329f};
    const float matrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -16.5f};
    const float colour[3] = {-1.25f, 0.5f, 2.0f};
    const uint8_t xml[5] = {'<', 'x', '/', '>', 0};
    const uint8_t icc[7] = {1, 2, 3, 4, 5, 6, 7};
    const uint8_t dng[4] = {1, 4, 0, 0};
    const uint16_t lin[3] = {0, 1000, 65535};
    // The signed arrays include their type's minimum, maximum or a negative value, so a lost sign
    // or a wrong width changes the result.
    const int8_t sb[3] = {-1, 0, 127};
    const int16_t ss[3] = {-32768, 5, 32767};
    // Neither value fits a float: a third would lose digits and 1e300 would overflow, so a detour
    // through single precision is caught.
    const double dd[2] = {-1.0 / 3, 1e300};
    const uint32_t ifd[1] = {1234};
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ARTIST, "someone"));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_WHITEPOINT, white));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_MATRIXWORLDTOSCREEN, matrix));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_FIELDOFVIEWCOTANGENT, 0.75));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_STONITS, 123.456789));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XCLIPPATHUNITS, -77));
    // Above the largest signed 32-bit value, so treating it as signed at any step would show.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BAYERGREENSPLIT, 4000000000u));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_CFALAYOUT, 2));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_BASELINEEXPOSURE, -0.5));
    // The argument forms differ by tag and must match the getters below. Arrays of fixed length go
    // without a count, this one takes a 16-bit count, and the XML and ICC data take a 32-bit
    // count. Passing the wrong width through the variable argument list is not caught by the
    // compiler.
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 3, colour));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(5), xml));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(7), icc));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_DNGVERSION, dng));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_LINEARIZATIONTABLE, 3, lin));
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_DOTRANGE, 3, 250));
    ASSERT_TRUE(TIFFSetField(tif, 65000, 3, sb));
    ASSERT_TRUE(TIFFSetField(tif, 65001, 3, ss));
    ASSERT_TRUE(TIFFSetField(tif, 65002, 2, dd));
    ASSERT_TRUE(TIFFSetField(tif, 65003, 1, ifd));
    writeImage(tif, l, 0);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);

    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "unmapped");
        mf.pos = 0;
        // Created anew for each pass, so that the warning count checked at the end covers one
        // reading only.
        Capture cap; // the private tags are unknown to the reader
        tif = mapped ? mf.open("r") : mf.openUnmapped("r");
        ASSERT_NE(tif, nullptr);
        checkData(tif, l, 0);
        char* artist = nullptr;
        float* fp = nullptr;
        float f = 0;
        double d = 0;
        uint32 u32 = 0, n32 = 0;
        uint16 u16 = 0, n16 = 0, lo = 0, hi = 0;
        void* p = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ARTIST, &artist));
        EXPECT_STREQ(artist, "someone");
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &fp));
        // Compared with a tolerance because the values are stored as fractions and these decimals
        // need not come back bit for bit, unlike the exact matrix values below.
        EXPECT_NEAR(fp[0], white[0], 1e-7);
        EXPECT_NEAR(fp[1], white[1], 1e-7);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MATRIXWORLDTOSCREEN, &fp));
        EXPECT_EQ(std::vector<float>(fp, fp + 16), std::vector<float>(matrix, matrix + 16));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_FIELDOFVIEWCOTANGENT, &f));
        EXPECT_EQ(f, 0.75f);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STONITS, &d));
        EXPECT_EQ(d, 123.456789);
        int32 s32 = 0;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_XCLIPPATHUNITS, &s32));
        EXPECT_EQ(s32, -77);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_BAYERGREENSPLIT, &u32));
        EXPECT_EQ(u32, 4000000000u);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_CFALAYOUT, &u16));
        EXPECT_EQ(u16, 2);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_BASELINEEXPOSURE, &f));
        EXPECT_EQ(f, -0.5f);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COLORMATRIX1, &n16, &fp));
        ASSERT_EQ(n16, 3);
        EXPECT_EQ(std::vector<float>(fp, fp + 3), std::vector<float>(colour, colour + 3));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_XMLPACKET, &n32, &p));
        ASSERT_EQ(n32, 5u);
        EXPECT_EQ(std::memcmp(p, xml, 5), 0);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &n32, &p));
        ASSERT_EQ(n32, 7u);
        EXPECT_EQ(std::memcmp(p, icc, 7), 0);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_DNGVERSION, &p));
        EXPECT_EQ(std::memcmp(p, dng, 4), 0);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_LINEARIZATIONTABLE, &n16, &p));
        ASSERT_EQ(n16, 3);
        EXPECT_EQ(std::memcmp(p, lin, 6), 0);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_DOTRANGE, &lo, &hi));
        EXPECT_EQ(lo, 3);
        EXPECT_EQ(hi, 250);
        // The private tags come back as anonymous tags of the same type.
        struct Anon {
            uint32_t tag;
            TIFFDataType type;
            uint16_t count;
            const void* values;
            size_t bytes;
        } anons[] = {
            {65000, TIFF_SBYTE, 3, sb, 3},
            {65001, TIFF_SSHORT, 3, ss, 6},
            {65002, TIFF_DOUBLE, 2, dd, 16},
        };
        for (const Anon& a : anons) {
            SCOPED_TRACE(a.tag);
            const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, a.tag, TIFF_ANY);
            ASSERT_NE(fip, nullptr);
            EXPECT_EQ(fip->field_type, a.type);
            // Cleared so that a count left from an earlier tag, which may well be the expected 3,
            // cannot pass for a new one.
            n16 = 0;
            ASSERT_TRUE(TIFFGetField(tif, a.tag, &n16, &p));
            ASSERT_EQ(n16, a.count);
            EXPECT_EQ(std::memcmp(p, a.values, a.bytes), 0);
        }
        // IFD-typed values are offsets, read back as the LONG values they are.
        n16 = 0;
        ASSERT_EQ(TIFFGetField(tif, 65003, &n16, &p), 1);
        ASSERT_EQ(n16, 1);
        EXPECT_EQ(static_cast<const uint32_t*>(p)[0], 1234u);
        // One warning for each of the four unregistered tags and no others, so reading the known
        // tags must stay silent.
        EXPECT_EQ(cap.warningLines().size(), 4u);
        TIFFClose(tif);
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, CustomTags, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Big" : "Little"; });

// Pages with SubIFDs: the children are found through their parent and the
// chain goes on after them.
TEST(RoundTripPages, SubIFDsAndManyPages)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        MemFile mf;
        TIFF* tif = mf.open(big ? "wb" : "w");
        ASSERT_NE(tif, nullptr);
        Layout l;
        l.big = big;
        // Zeros are placeholders: the two entries only reserve room for the children's offsets,
        // which the library fills in as the next two directories are written.
        uint32_t slots[2] = {0, 0};
        for (uint32_t p = 0; p < 5; p++) {
            setTags(tif, l, p, 5);
            if (p == 1) {
                ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SUBIFD, 2, slots));
            }
            writeImage(tif, l, p);
            ASSERT_TRUE(TIFFWriteDirectory(tif));
            // The children must follow page 1 directly, before page 2, since the directories
            // written right after the parent are the ones taken as its SubIFDs. They are numbered
            // 10 and 11, so their tags and samples differ from those of the main pages.
            for (uint32_t c = 0; p == 1 && c < 2; c++) {
                setTags(tif, l, 10 + c, 5);
                writeImage(tif, l, 10 + c);
                ASSERT_TRUE(TIFFWriteDirectory(tif));
            }
        }
        TIFFClose(tif);

        mf.pos = 0;
        tif = mf.open("r");
        ASSERT_NE(tif, nullptr);
        // Seven directories were written, but the two children hang off page 1 and do not count as
        // part of the main chain.
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 5);
        for (uint32_t p = 0; p < 5; p++) {
            ASSERT_TRUE(TIFFSetDirectory(tif, uint16(p)));
            checkTags(tif, l, p, 5);
            checkData(tif, l, p);
        }
        ASSERT_TRUE(TIFFSetDirectory(tif, 1));
        uint16 n = 0;
        uint32* offs = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offs));
        ASSERT_EQ(n, 2);
        // Copied before moving on, because the array was obtained from the current directory and
        // the loop below replaces that directory.
        std::vector<uint32_t> children(offs, offs + 2);
        for (uint32_t c = 0; c < 2; c++) {
            ASSERT_TRUE(TIFFSetSubDirectory(tif, children[c]));
            checkTags(tif, l, 10 + c, 5);
            checkData(tif, l, 10 + c);
            // A child has no successor of its own, so it must not lead back into the main chain.
            EXPECT_TRUE(TIFFLastDirectory(tif));
        }
        TIFFClose(tif);
    }
}

// The copy tool: every page re-encoded with the chosen organisation,
// compression and byte order, and read back sample for sample.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The directory has to start out empty, because the tests use filesIn() to count everything in it.
std::string tempDir()
{
    std::string d = tempPath("copy");
    mkdir(d.c_str(), 0700);
    return d;
}

// Returns 0 for a directory that cannot be opened. Hidden files count too, so a temporary file
// with a leading dot is still noticed.
size_t filesIn(const std::string& dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        // Adds 1 for every entry except the two names "." and "..": a name such as ".x" or "..x"
        // passes the test on its second or third character.
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' || (e->d_name[1] && (e->d_name[1] != '.' || e->d_name[2]));
        closedir(d);
    }
    return n;
}

TEST(CopyTool, ReencodesEveryPage)
{
    std::string dir = tempDir();
    std::string in = dir + "/in.tif", out = dir + "/out.tif";
    Layout src;
    src.spp = 3, src.bps = 16, src.planar = PLANARCONFIG_SEPARATE;
    writeFile(TIFFOpen(in.c_str(), "w"), src, 3);
    // Pairs the tool's options with the layout they must produce. With no options the source's
    // organisation is expected to carry over, including its 5 rows per strip.
    struct Case {
        const char* args;
        uint32_t tile, rps;
        bool big;
        uint16_t compression;
    } cases[] = {
        {"-c packbits -t 16x16 -B", 16, 5, true, COMPRESSION_PACKBITS},
        {"-r 3 -L", 0, 3, false, COMPRESSION_NONE},
        {"", 0, 5, false, COMPRESSION_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Removes the previous case's output, so a run that writes nothing cannot pass on an old
        // file.
        unlink(out.c_str());
        ASSERT_EQ(runQuarvel(std::string("copy ") + c.args + " " + in + " " + out).status, 0);
        Layout l = src;
        // The expected result is the source with only the requested properties changed. Depth,
        // sample count and separate planes have to survive, so "-r 3" must give 8 strips in each
        // of the 3 planes.
        l.tile = c.tile, l.rps = c.rps, l.big = c.big, l.compression = c.compression;
        TIFF* tif = TIFFOpen(out.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
        for (uint32_t p = 0; p < 3; p++) {
            ASSERT_TRUE(TIFFSetDirectory(tif, uint16(p)));
            // The description is copied as text, so it still names the source layout.
            checkTags(tif, l, p, 3, src.name());
            checkData(tif, l, p);
        }
        TIFFClose(tif);
    }
    EXPECT_EQ(filesIn(dir), 2u) << "a temporary file was left behind";
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
}

TEST(CopyTool, UndecodablePagesAreLeftOut)
{
    std::string dir = tempDir();
    std::string in = dir + "/in.tif", out = dir + "/out.tif";
    TiffBuilder b;
    std::vector<uint8_t> good(8, 0x5a), bad(8, 0x11);
    // Tag 273 holds the strip offsets, and 900000 lies far beyond the end of this small file, so
    // the page's data cannot be read. This page is built first because its offset is needed as the
    // link to the next directory in the good page.
    uint32_t broken = b.simpleImage(4, 2, 8, 1, bad, 1, {b.longEntry(273, {900000})});
    uint32_t first = b.simpleImage(4, 2, 8, 1, good, 1, {}, broken);
    // Bytes 4 to 7 of a TIFF header give the first directory's offset. Pointing them at the good
    // page makes it page 0, with the broken one after it.
    b.put32(4, first);
    writeFileBytes(in, b.bytes());
    // Leaving out a page counts as failure in the exit status, even though the output with the
    // good page is kept.
    EXPECT_EQ(runQuarvel("copy " + in + " " + out).status, 1);
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
    std::vector<uint8_t> got(8);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, got.data(), 8), 8);
    EXPECT_EQ(got, good);
    TIFFClose(tif);

    // Nothing decodable: no output file at all, and no temporary left.
    unlink(out.c_str());
    TiffBuilder only;
    only.simpleImage(4, 2, 8, 1, bad, 1, {only.longEntry(273, {900000})});
    writeFileBytes(in, only.bytes());
    EXPECT_EQ(runQuarvel("copy " + in + " " + out).status, 1);
    EXPECT_FALSE(exists(out));
    // Only the input may remain in the directory.
    EXPECT_EQ(filesIn(dir), 1u);
    unlink(in.c_str());
    rmdir(dir.c_str());
}

TEST(CopyTool, UsageErrors)
{
    // Status 2 stands for a command line that is refused, as opposed to 1 for a run that fails.
    // The cases are missing operands, an unknown compression name, zero rows per strip, a tile
    // width that is not a multiple of 16, and strips and tiles requested together.
    for (const char* args : {"copy", "copy -c lzz a b", "copy -r 0 a b", "copy -t 17x16 a b",
                             "copy -r 8 -t 16x16 a b", "copy a"})
        EXPECT_EQ(runQuarvel(args).status, 2) << args;
    // The command is well formed but its input does not exist, so it has to give 1, not the usage
    // status.
    EXPECT_EQ(runQuarvel("copy /nonexistent/in.tif /nonexistent/out.tif").status, 1);
}

} // namespace
