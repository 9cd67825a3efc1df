// Replays every input that once crashed or hung (tests/crashers/) and the
// fuzz seed corpus (fuzz/corpus/) through the fuzz target's open-walk-print
// path, so regressions show up in the normal test run.  The disabled test
// below regenerates the seed corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/walk.h"
#include "builder.h"
#include "memio.h"

namespace {

namespace fs = std::filesystem;
using Entry = TiffBuilder::Entry;

// An unset variable falls back to the current directory, so without it the tests must be started
// from the source root to find their inputs.
std::string sourceDir()
{
    const char* dir = std::getenv("QUARVEL_SOURCE_DIR");
    return dir ? dir : ".";
}

// Collects the regular files directly inside the two directories; subdirectories are not descended
// into.
std::vector<fs::path> inputs()
{
    std::vector<fs::path> files;
    for (const char* sub : {"tests/crashers", "fuzz/corpus"}) {
        fs::path dir = fs::path(sourceDir()) / sub;
        // directory_iterator throws on a missing directory, so one that is absent is skipped and
        // the other still gets replayed.
        if (!fs::is_directory(dir))
            continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                files.push_back(e.path());
    }
    // Directory iteration order is unspecified; sorting gives the same replay order on every
    // machine.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Crashers, ReplayEveryInput)
{
    qvwalk::silenceHandlers();
    // The walk prints what it finds. Sending that to the null device keeps the printing code
    // exercised without filling the test log.
    FILE* devnull = fopen("/dev/null", "w");
    ASSERT_NE(devnull, nullptr);
    std::vector<fs::path> files = inputs();
    // Without this check a wrong source directory would yield an empty list and the test would
    // pass having replayed nothing.
    EXPECT_FALSE(files.empty()) << "no inputs under " << sourceDir();
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.string());
        std::vector<uint8_t> bytes = readFileBytes(p.string());
        // An empty vector has no last byte to read, and size() - 1 would wrap to a huge length. A
        // one-byte file does go through, as a walk over zero bytes.
        if (bytes.empty())
            continue;
        // As the fuzz target: the last byte chooses the options.
        qvwalk::walk(bytes.data(), bytes.size() - 1, bytes.back(), devnull);
    }
    fclose(devnull);
}

// ---- Seed corpus -------------------------------------------------------------

struct Seed {
    // Becomes the file name in the corpus once ".tif" is added, so two seeds must not share a
    // name.
    std::string name;
    std::vector<uint8_t> bytes;
};

// Appends the options byte that ReplayEveryInput splits off again: a 100-byte TIFF is stored as
// 101 bytes, and the walk sees the first 100.
std::vector<uint8_t> withOptions(std::vector<uint8_t> b, uint8_t options)
{
    b.push_back(options);
    return b;
}

// Builds six layouts in both byte orders, twelve seeds in total. The options byte varies between 0
// and 3 across the layouts.
std::vector<Seed> seeds()
{
    std::vector<Seed> out;
    for (bool big : {false, true}) {
        std::string order = big ? "be" : "le";
        {
            TiffBuilder b(big);
            b.simpleImage(4, 3, 8, 1, std::vector<uint8_t>(12, 7));
            out.push_back({order + "-grey", withOptions(b.bytes(), 0)});
        }
        {
            TiffBuilder b(big);
            b.simpleImage(2, 2, 8, 3, std::vector<uint8_t>(12, 9), PHOTOMETRIC_RGB,
                          {b.asciiEntry(TIFFTAG_SOFTWARE, "seed"),
                           b.rationalEntry(TIFFTAG_XRESOLUTION, {{72, 1}}),
                           b.shortEntry(TIFFTAG_EXTRASAMPLES, {}),
                           b.shortEntry(TIFFTAG_PAGENUMBER, {1, 2})});
            out.push_back({order + "-rgb", withOptions(b.bytes(), 1)});
        }
        {
            TiffBuilder b(big);
            // A 4-bit palette image needs 16 entries for red, green and blue, 48 values in total.
            // The largest, 47 * 1000, still fits in 16 bits.
            std::vector<uint16_t> cmap(3 * 16);
            for (size_t i = 0; i < cmap.size(); i++)
                cmap[i] = uint16_t(i * 1000);
            Entry cm{TIFFTAG_COLORMAP, TIFF_SHORT, uint32_t(cmap.size()), 0, {}};
            // The entry is filled by hand, so its values must be laid out in the file's byte
            // order: 1000 (0x03E8) is stored as 03 E8 in the big-endian file and E8 03 in the
            // little-endian one.
            for (uint16_t v : cmap) {
                if (big)
                    cm.data.insert(cm.data.end(), {uint8_t(v >> 8), uint8_t(v)});
                else
                    cm.data.insert(cm.data.end(), {uint8_t(v), uint8_t(v >> 8)});
            }
            // Four pixels of 4 bits take 2 bytes a row, so two rows need 4 bytes. 0x12 holds the
            // palette indices 1 and 2.
            b.simpleImage(4, 2, 4, 1, std::vector<uint8_t>(4, 0x12), PHOTOMETRIC_PALETTE, {cm});
            out.push_back({order + "-palette", withOptions(b.bytes(), 2)});
        }
        {
            // Three directories, the last linking back to the first.
            TiffBuilder b(big);
            uint32_t first = b.simpleImage(2, 2, 8, 1, {1, 2, 3, 4});
            uint32_t second = b.simpleImage(2, 2, 8, 1, {5, 6, 7, 8});
            // The offset of the first directory is known by now, so the backward link can be
            // passed in. The forward links point at directories not yet written when their owner
            // was built, and need patching.
            uint32_t third = b.simpleImage(2, 2, 8, 1, {9, 8, 7, 6}, 1, {}, first);
            (void)third;
            // Link first -> second -> third by patching the link fields.
            uint32_t entries = 10;
            b.put32(first + 2 + 12 * entries, second);
            b.put32(second + 2 + 12 * entries, third);
            out.push_back({order + "-loop", withOptions(b.bytes(), 3)});
        }
        {
            TiffBuilder b(big);
            b.header(0);
            uint32_t pix = b.raw(std::vector<uint8_t>(16 * 16, 3));
            uint32_t sub =
                b.simpleImage(2, 2, 8, 1, {1, 2, 3, 4}, 1, {b.longEntry(TIFFTAG_SUBFILETYPE, {1})});
            // Byte 4 of the header holds the offset of the first directory. It is cleared here and
            // set to the main directory at the end, so the sub-image and the EXIF directory are
            // reached through tags of main.
            b.put32(4, 0);
            uint32_t exif =
                b.ifd({b.rationalEntry(TIFFTAG_EXPOSURETIME, {{1, 60}}),
                       b.shortEntry(TIFFTAG_ISOSPEEDRATINGS, {100}),
                       b.bytesEntry(TIFFTAG_EXIFVERSION, TIFF_UNDEFINED, {'0', '2', '2', '0'})});
            // Refers to the pixels, the sub-image and the EXIF directory by offset, so those must
            // be written first. The single 16x16 tile covers the whole image, and its 256 bytes
            // match the declared byte count.
            uint32_t main = b.ifd(
                {b.longEntry(TIFFTAG_IMAGEWIDTH, {16}), b.longEntry(TIFFTAG_IMAGELENGTH, {16}),
                 b.shortEntry(TIFFTAG_BITSPERSAMPLE, {8}),
                 b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_NONE}),
                 b.shortEntry(TIFFTAG_PHOTOMETRICINTERPRETATION, {1}),
                 b.longEntry(TIFFTAG_TILEWIDTH, {16}), b.longEntry(TIFFTAG_TILELENGTH, {16}),
                 b.longEntry(TIFFTAG_TILEOFFSETS, {pix}),
                 b.longEntry(TIFFTAG_TILEBYTECOUNTS, {256}), b.longEntry(TIFFTAG_SUBIFD, {sub}),
                 b.longEntry(TIFFTAG_EXIFIFDOFFSET, {exif})});
            b.put32(4, main);
            out.push_back({order + "-tiled-subifd-exif", withOptions(b.bytes(), 0)});
        }
        {
            // PackBits data without byte counts, tags out of order.
            TiffBuilder b(big);
            b.header(0);
            // In PackBits 0xfd is -3, which repeats the next byte 4 times. The two pairs thus
            // decode to one row of four 0x11 and one of four 0x22.
            uint32_t pix = b.raw({0xfd, 0x11, 0xfd, 0x22});
            uint32_t at =
                b.ifd({b.longEntry(TIFFTAG_IMAGELENGTH, {2}), b.longEntry(TIFFTAG_IMAGEWIDTH, {4}),
                       b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_PACKBITS}),
                       b.shortEntry(TIFFTAG_BITSPERSAMPLE, {8}),
                       b.longEntry(TIFFTAG_STRIPOFFSETS, {pix}), b.longEntry(65000, {1, 2, 3})});
            b.put32(4, at);
            out.push_back({order + "-packbits-unsorted", withOptions(b.bytes(), 1)});
        }
    }
    return out;
}

// Run with --gtest_also_run_disabled_tests to rewrite fuzz/corpus/.
TEST(Crashers, DISABLED_WriteSeedCorpus)
{
    fs::path dir = fs::path(sourceDir()) / "fuzz/corpus";
    fs::create_directories(dir);
    // Seeds with the same name are rewritten; corpus files under other names are left in place.
    for (const Seed& s : seeds())
        writeFileBytes((dir / (s.name + ".tif")).string(), s.bytes);
}

} // namespace
