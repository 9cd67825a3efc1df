// The RGBA reader and its put routines, on files the library writes: every
// photometric and depth, strips and tiles, planes, YCbCr blocks, windows
// read at offsets and clipped, the eight orientations, the one-call
// wrappers with their messages, and requests that must neither read nor
// write outside their buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "capture.h"
#include "memio.h"
#include "picture.h"
#include "quarvel_private.h"

namespace {

using Raster = std::vector<uint32>;

constexpr uint32 rgba(uint32 r, uint32 g, uint32 b, uint32 a = 255)
{
    return r | g << 8 | b << 16 | a << 24;
}
constexpr uint32 grey(uint32 q) { return rgba(q, q, q); }

std::string hex(uint32 v)
{
    char s[16];
    snprintf(s, sizeof s, "%08x", v);
    return s;
}

// Every pixel of a w x h raster against want(x, y), top row first.
template <typename F>
::testing::AssertionResult matches(const Raster& got, uint32 w, uint32 h, F want)
{
    for (uint32 y = 0; y < h; y++)
        for (uint32 x = 0; x < w; x++)
            if (got[size_t(y) * w + x] != want(x, y))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): " << hex(got[size_t(y) * w + x])
                       << ", want " << hex(want(x, y));
    return ::testing::AssertionSuccess();
}

// The whole image, top row first, read in one call.
Raster readAll(MemFile& file, int orientation = ORIENTATION_TOPLEFT, int* ok = nullptr)
{
    TIFF* t = file.open("r");
    EXPECT_NE(t, nullptr);
    uint32 w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    Raster r(size_t(w) * h, 0xDEADBEEF);
    int res = TIFFReadRGBAImageOriented(t, w, h, r.data(), orientation, 1);
    if (ok)
        *ok = res;
    else
        EXPECT_EQ(res, 1);
    TIFFClose(t);
    return r;
}

// ---- The packing routines --------------------------------------------------

TEST(RGBAPut, BilevelBytesExpandFromTheirHighBit)
{
    // 0xA5: bits 1 0 1 0 0 1 0 1.
    for (uint16 photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
        Picture p;
        p.width = 8;
        p.height = 1;
        p.bps = 1;
        p.photometric = photometric;
        p.sample = [](uint32 x, uint32, uint32) { return (0xA5u >> (7 - x)) & 1; };
        MemFile f = writePicture(p);
        Raster r = readAll(f);
        EXPECT_TRUE(matches(r, 8, 1, [&](uint32 x, uint32) {
            bool set = (0xA5u >> (7 - x)) & 1;
            return grey(set == (photometric == PHOTOMETRIC_MINISBLACK) ? 255 : 0);
        })) << photometric;
    }
}

TEST(RGBAPut, GreyLevelsScaleToEightBits)
{
    struct Case {
        uint16 bps, photometric;
        uint32 sample, level;
    } cases[] = {
        {4, PHOTOMETRIC_MINISBLACK, 15, 255},       {4, PHOTOMETRIC_MINISBLACK, 1, 17},
        {4, PHOTOMETRIC_MINISWHITE, 0, 255},        {2, PHOTOMETRIC_MINISBLACK, 1, 85},
        {2, PHOTOMETRIC_MINISWHITE, 1, 170},        {8, PHOTOMETRIC_MINISWHITE, 200, 55},
        {16, PHOTOMETRIC_MINISBLACK, 0x12AB, 0x12}, {16, PHOTOMETRIC_MINISWHITE, 0x12AB, 0xED},
    };
    for (const Case& c : cases) {
        Picture p;
        p.width = 5;
        p.height = 2;
        p.bps = c.bps;
        p.photometric = c.photometric;
        p.sample = [&](uint32, uint32, uint32) { return c.sample; };
        MemFile f = writePicture(p);
        EXPECT_TRUE(matches(readAll(f), 5, 2, [&](uint32, uint32) { return grey(c.level); }))
            << c.bps << "-bit " << c.photometric << " sample " << c.sample;
    }
}

// A palette image whose colormap entry i is (i * r, i * g, i * b) & 0xFFFF.
Picture palettePicture(uint16 bps, uint32 scale)
{
    Picture p;
    p.width = 9;
    p.height = 3;
    p.bps = bps;
    p.photometric = PHOTOMETRIC_PALETTE;
    const uint32 n = 1u << bps;
    p.sample = [n](uint32 x, uint32 y, uint32) { return (x + 3 * y) % n; };
    p.tags = [n, scale](TIFF* t) {
        std::vector<uint16> red(n), green(n), blue(n);
        for (uint32 i = 0; i < n; i++) {
            red[i] = uint16(i * scale);
            green[i] = uint16((n - 1 - i) * scale);
            blue[i] = uint16(((i * 7) % n) * scale);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    };
    return p;
}

TEST(RGBAPut, PalettesOfEveryDepthAndTheColormapWidth)
{
    for (uint16 bps : {1, 2, 4, 8}) {
        const uint32 n = 1u << bps;
        // 8-bit entries (all below 256) are taken as they are, with a warning.
        for (uint32 scale : {1u, 257u}) {
            if (scale == 1 && n == 256)
                continue; // entry 255 * 1 would still be 8-bit; covered by n < 256
            Picture p = palettePicture(bps, scale == 1 ? 255 / (n - 1) : scale);
            MemFile f = writePicture(p);
            Capture cap;
            Raster r = readAll(f);
            const uint32 k = scale == 1 ? 255 / (n - 1) : 1;
            EXPECT_TRUE(matches(r, p.width, p.height,
                                [&](uint32 x, uint32 y) {
                                    uint32 i = (x + 3 * y) % n;
                                    return rgba(i * k, (n - 1 - i) * k, ((i * 7) % n) * k);
                                }))
                << bps << "-bit, scale " << scale;
            std::vector<std::string> want;
            if (scale == 1)
                want = {"mem.tif: Assuming 8-bit colormap"};
            EXPECT_EQ(cap.warningLines(), want);
        }
    }
    // One entry of 256 makes the whole colormap 16-bit.
    Picture p = palettePicture(2, 1);
    p.tags = [](TIFF* t) {
        uint16 red[4] = {256, 0xFFFF, 0x80FF, 0x00FF}, green[4] = {0, 0, 0, 0}, blue[4] = {};
        TIFFSetField(t, TIFFTAG_COLORMAP, red, green, blue);
    };
    MemFile f = writePicture(p);
    Capture cap;
    Raster r = readAll(f);
    EXPECT_EQ(r[0], rgba(1, 0, 0));
    EXPECT_EQ(r[1], rgba(0xFF, 0, 0));
    EXPECT_EQ(r[2], rgba(0x80, 0, 0));
    EXPECT_EQ(r[3], rgba(0, 0, 0));
    EXPECT_TRUE(cap.warnings.empty());
}

// One pixel of 8-bit RGB with an extra sample, as the ExtraSamples tag (or
// its absence) makes the reader see it.
struct ColourCase {
    const char* what;
    uint16 photometric, bps, spp;
    std::vector<uint16> extra; // ExtraSamples values; empty: no tag
    std::vector<uint32> samples;
    uint32 want;
};

TEST(RGBAPut, ColourPixels)
{
    const ColourCase cases[] = {
        {"RGB", PHOTOMETRIC_RGB, 8, 3, {}, {10, 20, 30}, rgba(10, 20, 30)},
        {"unassociated alpha",
         PHOTOMETRIC_RGB,
         8,
         4,
         {2},
         {200, 100, 50, 128},
         rgba(100, 50, 25, 128)},
        {"associated alpha",
         PHOTOMETRIC_RGB,
         8,
         4,
         {1},
         {200, 100, 50, 128},
         rgba(200, 100, 50, 128)},
        {"four samples, no ExtraSamples",
         PHOTOMETRIC_RGB,
         8,
         4,
         {},
         {1, 2, 3, 4},
         rgba(1, 2, 3, 4)},
        {"unspecified extra sample", PHOTOMETRIC_RGB, 8, 4, {0}, {1, 2, 3, 4}, rgba(1, 2, 3, 4)},
        {"unspecified extra sample of grey", PHOTOMETRIC_MINISBLACK, 8, 2, {0}, {9, 99}, grey(9)},
        {"two extra samples",
         PHOTOMETRIC_RGB,
         8,
         5,
         {2, 0},
         {255, 255, 255, 51, 7},
         rgba(51, 51, 51, 51)},
        {"16-bit RGB",
         PHOTOMETRIC_RGB,
         16,
         3,
         {},
         {0x12AB, 0x34CD, 0x56EF},
         rgba(0x12, 0x34, 0x56)},
        {"16-bit RGBA is opaque",
         PHOTOMETRIC_RGB,
         16,
         4,
         {2},
         {0x12AB, 0x34CD, 0x56EF, 0x1000},
         rgba(0x12, 0x34, 0x56)},
        {"CMYK white", PHOTOMETRIC_SEPARATED, 8, 4, {}, {0, 0, 0, 0}, rgba(255, 255, 255)},
        {"CMY black", PHOTOMETRIC_SEPARATED, 8, 4, {}, {255, 255, 255, 0}, rgba(0, 0, 0)},
        {"K black", PHOTOMETRIC_SEPARATED, 8, 4, {}, {10, 100, 200, 255}, rgba(0, 0, 0)},
        {"CMYK", PHOTOMETRIC_SEPARATED, 8, 4, {}, {51, 102, 0, 51}, rgba(163, 122, 204)},
        {"CMYK with an extra sample",
         PHOTOMETRIC_SEPARATED,
         8,
         5,
         {0},
         {51, 102, 0, 51, 9},
         rgba(163, 122, 204)},
        {"grey with alpha", PHOTOMETRIC_MINISBLACK, 16, 2, {2}, {0x4400, 0x1234}, grey(0x44)},
        {"L*a*b* white", PHOTOMETRIC_CIELAB, 8, 3, {}, {255, 0, 0}, rgba(255, 252, 222)},
        {"L*a*b* with an extra sample",
         PHOTOMETRIC_CIELAB,
         8,
         4,
         {0},
         {128, 0, 0, 255},
         rgba(133, 123, 107)},
    };
    for (const ColourCase& c : cases) {
        for (uint16 planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
            Picture p;
            p.width = 3;
            p.height = 2;
            p.bps = c.bps;
            p.spp = c.spp;
            p.photometric = c.photometric;
            p.planar = planar;
            p.sample = [&](uint32, uint32, uint32 s) { return c.samples[s]; };
            p.tags = [&](TIFF* t) {
                if (!c.extra.empty())
                    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16(c.extra.size()), c.extra.data());
            };
            MemFile f = writePicture(p);
            // Separate planes are read for RGB only (and for one colour
            // channel, from its first plane).
            bool readable = planar == PLANARCONFIG_CONTIG || c.photometric == PHOTOMETRIC_RGB ||
                            c.photometric == PHOTOMETRIC_MINISBLACK;
            int ok = 0;
            Capture cap;
            Raster r = readAll(f, ORIENTATION_TOPLEFT, &ok);
            ASSERT_EQ(ok, readable ? 1 : 0) << c.what << ", planar " << planar;
            if (readable)
                EXPECT_TRUE(matches(r, 3, 2, [&](uint32, uint32) { return c.want; }))
                    << c.what << ", planar " << planar;
            else
                EXPECT_EQ(cap.errorLines(),
                          std::vector<std::string>{"mem.tif: Sorry, can not handle image"});
        }
    }
}

// ---- YCbCr blocks ------------------------------------------------------------

// A YCbCr picture with a different luma for every pixel and a different
// chroma for every block, and the pixel the reader must make of it.
Picture ycbcrPicture(uint16 h, uint16 v, uint32 width, uint32 height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.spp = 3;
    p.photometric = PHOTOMETRIC_YCBCR;
    p.subH = h;
    p.subV = v;
    p.sample = [](uint32 x, uint32 y, uint32 s) {
        if (s == 0)
            return (x * 37 + y * 11) % 256;
        return s == 1 ? (x * 50 + y * 20 + 40) % 256 : (x * 30 + y * 70 + 90) % 256;
    };
    return p;
}

uint32 ycbcrWant(const Picture& p, uint32 x, uint32 y)
{
    static std::vector<double> block(TIFFYCBCRTORGB_BLOCKSIZE / sizeof(double) + 1);
    auto* state = reinterpret_cast<TIFFYCbCrToRGB*>(block.data());
    float luma[3] = {0.299F, 0.587F, 0.114F};
    float ref[6] = {0, 255, 128, 255, 128, 255};
    TIFFYCbCrToRGBInit(state, luma, ref);
    uint32 r, g, b;
    TIFFYCbCrtoRGB(state, p.sample(x, y, 0), int32(p.sample(x / p.subH, y / p.subV, 1)),
                   int32(p.sample(x / p.subH, y / p.subV, 2)), &r, &g, &b);
    return rgba(r, g, b);
}

struct Subsampling {
    uint16 h, v;
};

class RGBAYCbCr : public ::testing::TestWithParam<Subsampling> {};

TEST_P(RGBAYCbCr, EveryPixelOfStripsAndTilesFromItsBlock)
{
    const auto [h, v] = GetParam();
    // Widths and heights that are not multiples of the block; strips of two
    // block rows with a last strip holding part of one.
    for (uint32 tile : {0u, 16u}) {
        Picture p = ycbcrPicture(h, v, 4 * 4 + 2 + (h == 1 ? 0 : 1), v == 1 ? 5 : 5 * v - 1);
        p.rps = 2 * v;
        p.tile = tile;
        MemFile f = writePicture(p);
        EXPECT_TRUE(matches(readAll(f), p.width, p.height, [&](uint32 x, uint32 y) {
            return ycbcrWant(p, x, y);
        })) << (tile ? "tiles" : "strips");
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, RGBAYCbCr,
                         ::testing::Values(Subsampling{1, 1}, Subsampling{2, 1}, Subsampling{2, 2},
                                           Subsampling{4, 1}, Subsampling{4, 2}, Subsampling{4, 4}),
                         [](const auto& info) {
                             return std::to_string(info.param.h) + "x" +
                                    std::to_string(info.param.v);
                         });

TEST(RGBAYCbCrShapes, NarrowRowsAndTheRefusedSubsampling)
{
    // 4x2 blocks on a width of 6, 2x1 on an odd width, 4x1 narrower than a block.
    for (auto [h, v, w] : {std::tuple{4, 2, 6}, {2, 1, 7}, {4, 1, 2}}) {
        Picture p = ycbcrPicture(uint16(h), uint16(v), uint32(w), 4);
        MemFile f = writePicture(p);
        EXPECT_TRUE(matches(readAll(f), p.width, p.height,
                            [&](uint32 x, uint32 y) { return ycbcrWant(p, x, y); }))
            << h << "x" << v << " on width " << w;
    }
    // 1x2 has no routine; a factor of 17 must not pass for 1 (17 = 0x11).
    for (auto [h, v] : {std::pair{1, 2}, {1, 17}, {17, 1}, {2, 17}}) {
        Picture p = ycbcrPicture(uint16(h), uint16(v), 4, 4);
        MemFile f = writePicture(p);
        TIFF* t = f.open("r");
        char emsg[1024] = "";
        TIFFRGBAImage img;
        EXPECT_EQ(TIFFRGBAImageOK(t, emsg), 1);
        EXPECT_EQ(TIFFRGBAImageBegin(&img, t, 0, emsg), 0) << h << "x" << v;
        EXPECT_STREQ(emsg, "Sorry, can not handle image");
        TIFFRGBAImageEnd(&img);
        TIFFClose(t);
    }
}

// ---- Windows, offsets and orientation ----------------------------------------

struct Kind {
    const char* name;
    uint16 bps, spp, photometric, planar;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

const Kind kKinds[] = {
    {"bilevel", 1, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG},
    {"grey2", 2, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG},
    {"grey4", 4, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG},
    {"grey8_alpha", 8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG},
    {"grey8_alpha_planes", 8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE},
    {"grey16_alpha", 16, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG},
    {"grey16_alpha_planes", 16, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE},
    {"palette4", 4, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG},
    {"palette8_alpha", 8, 2, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG},
    {"palette8_alpha_planes", 8, 2, PHOTOMETRIC_PALETTE, PLANARCONFIG_SEPARATE},
    {"rgb8", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG},
    {"rgba8", 8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG},
    {"rgb16", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG},
    {"rgb8_planes", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE},
    {"rgba8_planes", 8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE},
    {"rgb16_planes", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE},
    {"cmyk8", 8, 4, PHOTOMETRIC_SEPARATED, PLANARCONFIG_CONTIG},
    {"lab8", 8, 3, PHOTOMETRIC_CIELAB, PLANARCONFIG_CONTIG},
    {"ycbcr22", 8, 3, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG},
    {"ycbcr42", 8, 3, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG},
};

// A 37 x 21 picture of the kind with samples that differ from pixel to
// pixel, in strips of 6 rows or in 16 x 16 tiles.
Picture kindPicture(const Kind& k, uint32 tile)
{
    Picture p;
    if (k.photometric == PHOTOMETRIC_YCBCR) {
        bool four = std::string(k.name) == "ycbcr42";
        p = ycbcrPicture(four ? 4 : 2, 2, 37, 21);
    } else {
        p.width = 37;
        p.height = 21;
        p.bps = k.bps;
        p.spp = k.spp;
        p.photometric = k.photometric;
        p.planar = k.planar;
        const uint32 mask = k.bps == 16 ? 0xFFFF : (1u << k.bps) - 1;
        p.sample = [mask](uint32 x, uint32 y, uint32 s) {
            return (x * 2654435761u ^ y * 40503u ^ s * 977u) % 65521u & mask;
        };
        if (k.photometric == PHOTOMETRIC_PALETTE)
            p.tags = palettePicture(k.bps, 257).tags;
        if (k.spp == 2)
            p.tags = [prev = p.tags](TIFF* t) {
                if (prev)
                    prev(t);
                uint16 extra = EXTRASAMPLE_UNASSALPHA;
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
            };
    }
    p.rps = 6;
    p.tile = tile;
    return p;
}

class RGBAWindows : public ::testing::TestWithParam<std::tuple<Kind, uint32>> {};

// A rectangle read at an offset, clipped by the raster or by the image's
// edge, is the same part of the whole image; the raster around the image
// data is zeroed and nothing outside the rectangle is touched.
TEST_P(RGBAWindows, ARectangleAtAnOffsetIsThatPartOfTheImage)
{
    const auto& [kind, tile] = GetParam();
    Picture p = kindPicture(kind, tile);
    MemFile f = writePicture(p);
    Capture cap;
    const Raster whole = readAll(f);
    ASSERT_TRUE(cap.errors.empty()) << cap.errorLines()[0];

    TIFF* t = f.open("r");
    char emsg[1024] = "";
    TIFFRGBAImage img;
    ASSERT_EQ(TIFFRGBAImageBegin(&img, t, 1, emsg), 1) << emsg;
    img.reqOrientation = ORIENTATION_TOPLEFT;
    // Column offsets that fall inside a tile, on a byte of 1-bit samples
    // and on a 4x2 block; windows narrower than the image, reaching past
    // its right or bottom edge, and one row high.
    struct Window {
        int row, col;
        uint32 w, h;
    } windows[] = {{0, 0, 8, 21}, {4, 8, 13, 9}, {2, 24, 20, 30}, {18, 16, 3, 1}, {6, 0, 61, 4}};
    for (const Window& win : windows) {
        img.rowOffset = win.row;
        img.colOffset = win.col;
        const uint32 guard = 5;
        Raster r(size_t(win.w) * win.h + 2 * guard, 0xDEADBEEF);
        ASSERT_EQ(TIFFRGBAImageGet(&img, r.data() + guard, win.w, win.h), 1)
            << "at " << win.row << ", " << win.col;
        Raster got(r.begin() + guard, r.end() - guard);
        EXPECT_TRUE(matches(got, win.w, win.h,
                            [&](uint32 x, uint32 y) -> uint32 {
                                uint32 ix = x + uint32(win.col), iy = y + uint32(win.row);
                                return ix < p.width && iy < p.height ? whole[iy * p.width + ix] : 0;
                            }))
            << win.w << "x" << win.h << " at row " << win.row << ", column " << win.col;
        for (uint32 i = 0; i < guard; i++) {
            EXPECT_EQ(r[i], 0xDEADBEEF);
            EXPECT_EQ(r[r.size() - 1 - i], 0xDEADBEEF);
        }
    }
    TIFFRGBAImageEnd(&img);
    TIFFClose(t);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RGBAWindows,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::Values(0u, 16u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_tiles" : "_strips");
                         });

TEST(RGBAOrientation, EveryRequestOfEveryImageOrientation)
{
    // An image with no symmetry, each pixel its own grey level; the file
    // says how its rows and columns are stored.
    const uint32 w = 5, h = 3;
    // Where stored pixel (x, y) appears in a top-left raster, by orientation.
    auto toTopLeft = [&](int o, uint32 x, uint32 y) {
        bool mirror = o == 2 || o == 3 || o == 6 || o == 7;
        bool upside = o == 3 || o == 4 || o == 7 || o == 8;
        return std::pair{mirror ? w - 1 - x : x, upside ? h - 1 - y : y};
    };
    for (int stored = 1; stored <= 8; stored++) {
        Picture p;
        p.width = w;
        p.height = h;
        p.sample = [](uint32 x, uint32 y, uint32) { return 16 * y + x; };
        p.tags = [stored](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, stored); };
        MemFile f = writePicture(p);
        for (int req = 1; req <= 8; req++) {
            Raster r = readAll(f, req);
            // Read as req, the pixel at top-left position (x, y) shows at
            // the position orientation req gives it.
            for (uint32 y = 0; y < h; y++) {
                for (uint32 x = 0; x < w; x++) {
                    auto [tx, ty] = toTopLeft(stored, x, y);
                    auto [rx, ry] = toTopLeft(req, tx, ty);
                    ASSERT_EQ(r[ry * w + rx], grey(16 * y + x))
                        << "stored " << stored << ", requested " << req << ", pixel " << x << ","
                        << y;
                }
            }
        }
    }
}

// ---- The one-call wrappers ---------------------------------------------------

TEST(RGBAWrappers, WholeImageBottomUpAndStripsAndTiles)
{
    Picture p = kindPicture(kKinds[10], 0); // rgb8, strips of 6
    MemFile f = writePicture(p);
    const Raster top = readAll(f);
    TIFF* t = f.open("r");
    // Bottom-left: the top image row is the last raster row, and the image
    // fills the last rows of a taller raster.
    Raster r(size_t(p.width) * (p.height + 2), 7);
    ASSERT_EQ(TIFFReadRGBAImage(t, p.width, p.height + 2, r.data(), 0), 1);
    EXPECT_EQ(r[0], 7u);
    for (uint32 y = 0; y < p.height; y++)
        ASSERT_EQ(0, memcmp(&r[(p.height + 1 - y) * p.width], &top[y * p.width], p.width * 4));
    // A strip: its rows bottom-up from raster row 0, the last strip short.
    for (uint32 row : {0u, 18u}) {
        Raster s(size_t(p.width) * 6);
        ASSERT_EQ(TIFFReadRGBAStrip(t, row, s.data()), 1);
        uint32 rows = row == 18 ? 3 : 6;
        for (uint32 i = 0; i < rows; i++)
            ASSERT_EQ(0,
                      memcmp(&s[i * p.width], &top[(row + rows - 1 - i) * p.width], p.width * 4));
    }
    TIFFClose(t);

    Picture tp = kindPicture(kKinds[10], 16);
    MemFile tf = writePicture(tp);
    const Raster ttop = readAll(tf);
    t = tf.open("r");
    // The bottom-right tile of 37x21 holds 5x5 pixels: left-aligned in the
    // last five rows, upside down, zeros elsewhere.
    Raster tile(16 * 16, 7);
    ASSERT_EQ(TIFFReadRGBATile(t, 32, 16, tile.data()), 1);
    EXPECT_TRUE(matches(tile, 16, 16, [&](uint32 x, uint32 y) -> uint32 {
        if (x >= 5 || y < 11)
            return 0;
        return ttop[(16 + 15 - y) * tp.width + 32 + x];
    }));
    ASSERT_EQ(TIFFReadRGBATile(t, 16, 0, tile.data()), 1);
    EXPECT_TRUE(matches(tile, 16, 16,
                        [&](uint32 x, uint32 y) { return ttop[(15 - y) * tp.width + 16 + x]; }));
    TIFFClose(t);
}

TEST(RGBAWrappers, RequestsThatDoNotFitAreRefused)
{
    Picture p = kindPicture(kKinds[10], 0);
    MemFile f = writePicture(p);
    Picture tp = kindPicture(kKinds[10], 16);
    MemFile tf = writePicture(tp);
    TIFF* t = f.open("r");
    TIFF* tt = tf.open("r");
    Raster r(64 * 64, 7);
    Capture cap;
    EXPECT_EQ(TIFFReadRGBAStrip(t, 5, r.data()), 0);
    EXPECT_EQ(TIFFReadRGBAStrip(t, 24, r.data()), 0);
    EXPECT_EQ(TIFFReadRGBAStrip(tt, 0, r.data()), 0);
    EXPECT_EQ(TIFFReadRGBATile(tt, 8, 0, r.data()), 0);
    EXPECT_EQ(TIFFReadRGBATile(tt, 48, 0, r.data()), 0);
    EXPECT_EQ(TIFFReadRGBATile(tt, 0, 32, r.data()), 0);
    EXPECT_EQ(TIFFReadRGBATile(t, 0, 0, r.data()), 0);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{
                  "mem.tif: Row passed to TIFFReadRGBAStrip() must be first in a strip.",
                  "mem.tif: Row passed to TIFFReadRGBAStrip() is outside the image.",
                  "mem.tif: Can't use TIFFReadRGBAStrip() with tiled file.",
                  "mem.tif: Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile.",
                  "mem.tif: Row/col passed to TIFFReadRGBATile() is outside the image.",
                  "mem.tif: Row/col passed to TIFFReadRGBATile() is outside the image.",
                  "mem.tif: Can't use TIFFReadRGBATile() with stripped file.",
              }));
    EXPECT_EQ(r, Raster(64 * 64, 7)) << "a refused request wrote into the raster";

    // Offsets outside the image or not at a block's start are refused by Get.
    cap.clear();
    char emsg[1024];
    TIFFRGBAImage img;
    ASSERT_EQ(TIFFRGBAImageBegin(&img, t, 0, emsg), 1);
    for (auto [row, col] : {std::pair{21, 0}, {0, 37}, {-1, 0}, {0, -3}}) {
        img.rowOffset = row;
        img.colOffset = col;
        EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), 4, 4), 0);
    }
    TIFFRGBAImageEnd(&img);
    EXPECT_EQ(cap.errorLines(), (std::vector<std::string>{
                                    "mem.tif: Row 21, column 0 is outside the image",
                                    "mem.tif: Row 0, column 37 is outside the image",
                                    "mem.tif: Row -1, column 0 is outside the image",
                                    "mem.tif: Row 0, column -3 is outside the image",
                                }));
    TIFFClose(t);
    TIFFClose(tt);

    Picture yp = ycbcrPicture(2, 2, 8, 8);
    MemFile yf = writePicture(yp);
    t = yf.open("r");
    cap.clear();
    ASSERT_EQ(TIFFRGBAImageBegin(&img, t, 0, emsg), 1);
    img.rowOffset = 1;
    EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), 4, 4), 0);
    img.rowOffset = 2;
    img.colOffset = 3;
    EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), 4, 4), 0);
    img.colOffset = 2;
    EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), 4, 4), 1);
    TIFFRGBAImageEnd(&img);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{
                  "mem.tif: Row 1, column 0 does not start a block of the image's samples",
                  "mem.tif: Row 2, column 3 does not start a block of the image's samples",
              }));
    TIFFClose(t);
}

TEST(RGBAWrappers, RastersSmallerThanTheImageAreClipped)
{
    Picture p = kindPicture(kKinds[0], 0); // bilevel
    MemFile f = writePicture(p);
    const Raster top = readAll(f);
    TIFF* t = f.open("r");
    // 10 rows of 8 pixels: the image's first 10 rows, first 8 columns.
    const uint32 guard = 3;
    Raster r(8 * 10 + 2 * guard, 0xDEADBEEF);
    ASSERT_EQ(TIFFReadRGBAImageOriented(t, 8, 10, r.data() + guard, ORIENTATION_TOPLEFT, 1), 1);
    Raster got(r.begin() + guard, r.end() - guard);
    EXPECT_TRUE(matches(got, 8, 10, [&](uint32 x, uint32 y) { return top[y * p.width + x]; }));
    // Wider than the image: the columns beyond it are zero.
    Raster wide(64 * 21 + guard, 0xDEADBEEF);
    ASSERT_EQ(TIFFReadRGBAImageOriented(t, 64, 21, wide.data(), ORIENTATION_TOPLEFT, 1), 1);
    EXPECT_TRUE(matches(
        wide, 64, 21, [&](uint32 x, uint32 y) { return x < p.width ? top[y * p.width + x] : 0; }));
    EXPECT_EQ(wide.back(), 0xDEADBEEF);
    TIFFClose(t);
}

// ---- Check and Begin ---------------------------------------------------------

struct Refusal {
    const char* what;
    std::function<void(Picture&)> change;
    const char* okMessage;    // from TIFFRGBAImageOK; nullptr: accepted
    const char* beginMessage; // from TIFFRGBAImageBegin; nullptr: accepted
};

TEST(RGBACheck, MessagesOfTheCheckAndOfBegin)
{
    auto tag = [](auto set) { return [set](Picture& p) { p.tags = set; }; };
    const Refusal cases[] = {
        {"3-bit samples", [](Picture& p) { p.bps = 3; },
         "Sorry, can not handle images with 3-bit samples",
         "Sorry, can not handle images with 3-bit samples"},
        {"contiguous 4-bit grey with alpha",
         [](Picture& p) {
             p.bps = 4;
             p.spp = 2;
         },
         "Sorry, can not handle contiguous data with PhotometricInterpretation=1, and "
         "Samples/pixel=2 and Bits/Sample=4",
         "Sorry, can not handle contiguous data with PhotometricInterpretation=1, and "
         "Samples/pixel=2 and Bits/Sample=4"},
        {"planar YCbCr",
         [](Picture& p) {
             p.photometric = PHOTOMETRIC_YCBCR;
             p.spp = 3;
             p.planar = PLANARCONFIG_SEPARATE;
         },
         "Sorry, can not handle YCbCr images with Planarconfiguration=2",
         "Sorry, can not handle YCbCr images with Planarconfiguration=2"},
        {"RGB of two channels",
         [](Picture& p) {
             p.photometric = PHOTOMETRIC_RGB;
             p.spp = 2;
         },
         "Sorry, can not handle RGB image with Color channels=2",
         "Sorry, can not handle RGB image with Color channels=2"},
        {"multi-ink separated",
         [tag](Picture& p) {
             p.photometric = PHOTOMETRIC_SEPARATED;
             p.spp = 4;
             tag([](TIFF* t) { TIFFSetField(t, TIFFTAG_INKSET, INKSET_MULTIINK); })(p);
         },
         "Sorry, can not handle separated image with InkSet=2",
         "Sorry, can not handle separated image with InkSet=2"},
        {"separated of three inks",
         [](Picture& p) {
             p.photometric = PHOTOMETRIC_SEPARATED;
             p.spp = 3;
         },
         "Sorry, can not handle separated image with Samples/pixel=3",
         "Sorry, can not handle separated image with Samples/pixel=3"},
        {"LogL uncompressed", [](Picture& p) { p.photometric = PHOTOMETRIC_LOGL; },
         "Sorry, LogL data must have Compression=34676",
         "Sorry, LogL data must have Compression=34676"},
        {"LogLuv uncompressed",
         [](Picture& p) {
             p.photometric = PHOTOMETRIC_LOGLUV;
             p.spp = 3;
         },
         "Sorry, LogLuv data must have Compression=34676 or 34677",
         "Sorry, LogLuv data must have Compression=34676 or 34677"},
        {"transparency mask", [](Picture& p) { p.photometric = PHOTOMETRIC_MASK; },
         "Sorry, can not handle image with PhotometricInterpretation=4",
         "Sorry, can not handle image with PhotometricInterpretation=4"},
        {"16-bit palette",
         [](Picture& p) {
             p = palettePicture(16, 1);
             p.width = p.height = 2;
         },
         nullptr, "Sorry, can not handle image"},
        {"L*a*b* of one sample", [](Picture& p) { p.photometric = PHOTOMETRIC_CIELAB; }, nullptr,
         "Sorry, can not handle image"},
        {"16-bit CMYK",
         [](Picture& p) {
             p.photometric = PHOTOMETRIC_SEPARATED;
             p.spp = 4;
             p.bps = 16;
         },
         nullptr, "Sorry, can not handle image"},
        {"planar CMYK",
         [](Picture& p) {
             p.photometric = PHOTOMETRIC_SEPARATED;
             p.spp = 4;
             p.planar = PLANARCONFIG_SEPARATE;
         },
         nullptr, "Sorry, can not handle image"},
        {"4-bit RGB",
         [](Picture& p) {
             p.photometric = PHOTOMETRIC_RGB;
             p.spp = 3;
             p.bps = 4;
         },
         nullptr, "Sorry, can not handle image"},
    };
    for (const Refusal& c : cases) {
        Picture p;
        p.width = p.height = 4;
        p.sample = [](uint32, uint32, uint32) { return 1u; };
        c.change(p);
        MemFile f = writePicture(p);
        TIFF* t = f.open("r");
        ASSERT_NE(t, nullptr) << c.what;
        char emsg[1024] = "";
        Capture cap;
        EXPECT_EQ(TIFFRGBAImageOK(t, emsg), c.okMessage ? 0 : 1) << c.what;
        EXPECT_STREQ(emsg, c.okMessage ? c.okMessage : "") << c.what;
        emsg[0] = 0;
        TIFFRGBAImage img;
        EXPECT_EQ(TIFFRGBAImageBegin(&img, t, 0, emsg), c.beginMessage ? 0 : 1) << c.what;
        EXPECT_STREQ(emsg, c.beginMessage ? c.beginMessage : "") << c.what;
        TIFFRGBAImageEnd(&img);
        // The one-call read passes the first message to the error handler.
        cap.clear();
        Raster r(16);
        EXPECT_EQ(TIFFReadRGBAImage(t, 4, 4, r.data(), 0), 0) << c.what;
        EXPECT_EQ(cap.errorLines(),
                  std::vector<std::string>{std::string("mem.tif: ") +
                                           (c.okMessage ? c.okMessage : c.beginMessage)})
            << c.what;
        TIFFClose(t);
    }
}

TEST(RGBACheck, MissingPhotometricAndColormap)
{
    // No PhotometricInterpretation: one channel is MinIsBlack for the check
    // and for Begin unless a fax scheme compressed it; three are RGB.
    Picture p;
    p.width = p.height = 2;
    p.sample = [](uint32, uint32, uint32) { return 40u; };
    MemFile f = writePicture(p);
    TIFF* t = f.open("r");
    TIFFClrFieldBit(t, FIELD_PHOTOMETRIC);
    char emsg[1024] = "";
    TIFFRGBAImage img;
    EXPECT_EQ(TIFFRGBAImageOK(t, emsg), 1);
    ASSERT_EQ(TIFFRGBAImageBegin(&img, t, 0, emsg), 1) << emsg;
    EXPECT_EQ(img.photometric, PHOTOMETRIC_MINISBLACK);
    TIFFRGBAImageEnd(&img);
    t->tif_dir.td_compression = COMPRESSION_CCITTFAX4;
    ASSERT_EQ(TIFFRGBAImageBegin(&img, t, 0, emsg), 1) << emsg;
    EXPECT_EQ(img.photometric, PHOTOMETRIC_MINISWHITE);
    TIFFRGBAImageEnd(&img);
    t->tif_dir.td_compression = COMPRESSION_NONE;
    t->tif_dir.td_samplesperpixel = 2;
    EXPECT_EQ(TIFFRGBAImageOK(t, emsg), 0);
    EXPECT_STREQ(emsg, "Missing needed PhotometricInterpretation tag");
    EXPECT_EQ(TIFFRGBAImageBegin(&img, t, 0, emsg), 0);
    EXPECT_STREQ(emsg, "Missing needed PhotometricInterpretation tag");
    TIFFRGBAImageEnd(&img);
    // A palette image whose colormap is gone.
    t->tif_dir.td_samplesperpixel = 1;
    t->tif_dir.td_photometric = PHOTOMETRIC_PALETTE;
    TIFFSetFieldBit(t, FIELD_PHOTOMETRIC);
    EXPECT_EQ(TIFFRGBAImageBegin(&img, t, 0, emsg), 0);
    EXPECT_STREQ(emsg, "Missing required \"Colormap\" tag");
    TIFFRGBAImageEnd(&img);
    TIFFClose(t);
}

TEST(RGBACheck, GetWithoutRoutines)
{
    Picture p;
    p.sample = [](uint32, uint32, uint32) { return 1u; };
    MemFile f = writePicture(p);
    TIFF* t = f.open("r");
    TIFFRGBAImage img;
    std::memset(&img, 0, sizeof img);
    img.tif = t;
    Raster r(4);
    Capture cap;
    EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), 2, 2), 0);
    img.get = [](TIFFRGBAImage*, uint32*, uint32, uint32) { return 1; };
    EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), 2, 2), 0);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{
                  "mem.tif: No \"get\" routine setup",
                  "mem.tif: No \"put\" routine setupl; probably can not handle image format"}));
    TIFFClose(t);
}

// ---- Read failures -----------------------------------------------------------

TEST(RGBAReadFailures, StopOnErrorDecidesTheResult)
{
    for (uint32 tile : {0u, 16u}) {
        Picture p = kindPicture(kKinds[3], tile); // 8-bit grey with alpha
        MemFile f = writePicture(p);
        // Point the second strip or tile past the end of the file.
        TIFF* t = f.open("r");
        uint32* offsets = nullptr;
        TIFFGetField(t, tile ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
        offsets[1] = uint32(f.bytes.size()) + 100;
        Raster r(size_t(p.width) * p.height, 7);
        Capture cap;
        EXPECT_EQ(TIFFReadRGBAImageOriented(t, p.width, p.height, r.data(), 1, 1), 0);
        EXPECT_FALSE(cap.errors.empty());
        // Without stopping, every pixel is written: the failed piece from
        // what the buffer held, the strip or tile before it.
        cap.clear();
        EXPECT_EQ(TIFFReadRGBAImageOriented(t, p.width, p.height, r.data(), 1, 0), 1);
        EXPECT_FALSE(cap.errors.empty());
        EXPECT_TRUE(matches(r, p.width, p.height, [&](uint32 x, uint32 y) -> uint32 {
            bool failed = tile ? x >= 16 && x < 32 && y < 16 : y >= 6 && y < 12;
            return grey(p.sample(failed ? x - (tile ? 16 : 0) : x, failed && !tile ? y - 6 : y, 0) &
                        0xFF);
        }));
        TIFFClose(t);
    }
}

} // namespace

// ---- LogL and LogLuv -----------------------------------------------------------

// One row of luminance or XYZ values written through the LogLuv codec, read
// back through its 8-bit formats.
MemFile writeLog(uint16 photometric, uint16 compression, const std::vector<float>& values,
                 const std::vector<uint16>& extra = {})
{
    MemFile file;
    TIFF* t = file.open("w");
    const uint16 spp = photometric == PHOTOMETRIC_LOGL ? 1 : 3;
    const uint32 width = uint32(values.size() / spp);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_FLOAT);
    if (!extra.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16(extra.size()), extra.data());
    std::vector<float> row = values;
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, row.data(), int32(row.size() * sizeof(float))),
              int32(row.size() * sizeof(float)));
    TIFFClose(t);
    return file;
}

TEST(RGBALogLuv, LuminanceAndColourThroughTheirEightBitFormats)
{
    if (!TIFFIsCODECConfigured(COMPRESSION_OVKLOG))
        GTEST_SKIP() << "no LogLuv codec in this build";
    // Grey = 256 sqrt(Y) of the decoded luminance, which is Y times 2^(1/512)
    // for these powers of two: 0.25 gives 128.08, 0.0625 gives 64.04.
    MemFile l = writeLog(PHOTOMETRIC_LOGL, COMPRESSION_OVKLOG, {0.0F, 0.0625F, 0.25F, 1.0F, 4.0F});
    Raster r = readAll(l);
    EXPECT_TRUE(matches(r, 5, 1, [](uint32 x, uint32) {
        const uint32 want[] = {0, 64, 128, 255, 255};
        return grey(want[x]);
    }));
    // XYZ (1, 1, 1) is white and 0 black; the matrix of the 8-bit format
    // gives equal channels for equal X, Y and Z, at 256 sqrt(Y) again, within
    // the steps of the code's chromaticity.
    for (uint16 compression : {COMPRESSION_OVKLOG, COMPRESSION_OVKLOG24}) {
        MemFile c = writeLog(PHOTOMETRIC_LOGLUV, compression,
                             {1, 1, 1, 0, 0, 0, 0.25F, 0.25F, 0.25F, 2, 2, 2});
        Capture cap;
        Raster rc = readAll(c);
        EXPECT_TRUE(cap.errors.empty());
        const double want[] = {255, 0, 128, 255};
        for (uint32 x = 0; x < 4; x++) {
            EXPECT_EQ(rc[x] >> 24, 255u);
            for (uint32 k = 0; k < 3; k++)
                EXPECT_NEAR(double(rc[x] >> (8 * k) & 0xFF), want[x], 2.0)
                    << "pixel " << x << ", scheme " << compression;
        }
    }
}

TEST(RGBALogLuv, ExtraSamplesGiveNoAlphaToTheCodecsRGB)
{
    if (!TIFFIsCODECConfigured(COMPRESSION_OVKLOG))
        GTEST_SKIP() << "no LogLuv codec in this build";
    // The codec's 8-bit RGB has three samples a pixel: an alpha routine
    // would take the next pixel's red as alpha, and read past the last one.
    const std::vector<float> xyz = {1, 1, 1, 0, 0, 0, 0.25F, 0.25F, 0.25F};
    MemFile p = writeLog(PHOTOMETRIC_LOGLUV, COMPRESSION_OVKLOG, xyz);
    Raster plain = readAll(p);
    for (const std::vector<uint16>& extra : std::vector<std::vector<uint16>>{
             {EXTRASAMPLE_ASSOCALPHA}, {EXTRASAMPLE_UNASSALPHA}, {2, 2, 2}}) {
        Capture cap;
        MemFile f = writeLog(PHOTOMETRIC_LOGLUV, COMPRESSION_OVKLOG, xyz, extra);
        Raster r = readAll(f);
        EXPECT_TRUE(cap.errors.empty());
        EXPECT_EQ(r, plain) << extra.size() << " extra samples, the first " << extra[0];
    }
}

TEST(RGBAColormap, AColormapShorterThanTheDepthIsNotReadPastItsEnd)
{
    // A 4-bit palette image whose BitsPerSample is raised to 8 after its
    // 16-entry colormap was read: the reader copies the 16 entries and
    // leaves the others black, bounded by the count the directory stores
    // with the tables (the sanitizer build checks the bound).
    Picture p = palettePicture(4, 257);
    MemFile f = writePicture(p);
    TIFF* t = f.open("r");
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    char emsg[1024] = "";
    TIFFRGBAImage img;
    ASSERT_EQ(TIFFRGBAImageBegin(&img, t, 0, emsg), 1) << emsg;
    for (uint32 i = 0; i < 256; i++) {
        ASSERT_EQ(img.redCmap[i], i < 16 ? i : 0) << i;
        ASSERT_EQ(img.greenCmap[i], i < 16 ? 15 - i : 0) << i;
    }
    EXPECT_EQ(img.palMap[200][0], rgba(0, 0, 0));
    TIFFRGBAImageEnd(&img);
    TIFFClose(t);
}

// ---- Inputs that once crashed ----------------------------------------------------

// Every crasher and fuzz seed, each directory converted whole: nothing is
// read or written out of bounds (the sanitizer build checks), and a failed
// conversion says why.
TEST(RGBACrashers, EveryDirectoryConvertsOrReportsWhy)
{
    const char* src = std::getenv("QUARVEL_SOURCE_DIR");
    const std::string root = src ? src : ".";
    int files = 0;
    for (const char* sub : {"/tests/crashers", "/fuzz/corpus"}) {
        for (const auto& e : std::filesystem::directory_iterator(root + sub)) {
            MemFile f(readFileBytes(e.path().string()));
            Capture cap;
            TIFF* t = f.open("r");
            if (!t)
                continue;
            files++;
            for (int d = 0; d < 8; d++) {
                uint32 w = 0, h = 0;
                TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
                TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
                if (uint64_t(w) * h <= (1u << 22)) {
                    Raster r(size_t(w) * h);
                    cap.clear();
                    if (!TIFFReadRGBAImage(t, w, h, r.data(), 0)) {
                        EXPECT_FALSE(cap.errors.empty()) << e.path() << " directory " << d;
                    }
                }
                if (!TIFFReadDirectory(t))
                    break;
            }
            TIFFClose(t);
        }
    }
    EXPECT_GT(files, 0);
}
