// The `quarvel topng` subcommand, run as a program: the PNG it writes,
// decoded with libpng, holds the pixels the RGBA reader gives; a directory
// the reader refuses gives its message and exit status 1 and leaves no
// file behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "memio.h"
#include "picture.h"
#include "tool.h"

namespace {

std::string examplePath(const char* name)
{
    const char* src = getenv("QUARVEL_SOURCE_DIR");
    return std::string(src ? src : ".") + "/examples/" + name;
}

struct Png {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // RGBA bytes, in the raster's packing
};

// Decodes an 8-bit RGBA PNG file, or fails the test.
Png readPng(const std::string& path)
{
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return out;
    }
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(size_t(image.width) * image.height);
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
        << image.message;
    return out;
}

// The reader's raster of directory dirn, top row first.
std::vector<uint32_t> rasterOf(const std::string& path, uint16 dirn, uint32_t* w, uint32_t* h)
{
    TIFF* t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(TIFFSetDirectory(t, dirn), 1);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, h);
    std::vector<uint32_t> r(size_t(*w) * *h);
    EXPECT_EQ(TIFFReadRGBAImageOriented(t, *w, *h, r.data(), ORIENTATION_TOPLEFT, 1), 1);
    TIFFClose(t);
    return r;
}

// A folder of this test's own, so that another test converting at the same
// time cannot leave temporary files in it.
std::string ownFolder()
{
    std::string tmpl = tempPath("topng_XXXXXX");
    return mkdtemp(tmpl.data()) ? tmpl + "/" : std::string();
}

// Names in the folder that start like the tool's temporary files.
int leftovers(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += std::string(e->d_name).rfind(".quarvel-topng-", 0) == 0;
        closedir(d);
    }
    return n;
}

TEST(TopngTool, EveryDirectoryConvertsToTheReadersPixels)
{
    const std::string dir = ownFolder(), out = dir + "out.png";
    struct Case {
        const char* file;
        uint16 dirn;
    } cases[] = {{"multipage.tif", 0},
                 {"multipage.tif", 1},
                 {"multipage.tif", 2},
                 {"rgb8-packbits-tiles.tif", 0},
                 {"rgb16-big-endian.tif", 0}};
    for (const Case& c : cases) {
        const std::string in = examplePath(c.file);
        ToolRun run =
            runQuarvel(std::string(c.dirn ? "topng -d " + std::to_string(c.dirn) + " " : "topng ") +
                       "'" + in + "' '" + out + "'");
        ASSERT_EQ(run.status, 0) << c.file << ": " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        uint32_t w = 0, h = 0;
        std::vector<uint32_t> want = rasterOf(in, c.dirn, &w, &h);
        Png png = readPng(out);
        EXPECT_EQ(png.width, w);
        EXPECT_EQ(png.height, h);
        EXPECT_TRUE(png.pixels == want) << c.file << " directory " << c.dirn;
    }
    std::remove(out.c_str());
    EXPECT_EQ(leftovers(dir), 0);
    rmdir(dir.c_str());
}

TEST(TopngTool, RefusedDirectoriesAndUsageErrors)
{
    // A transparency mask: the reader refuses it.
    Picture p;
    p.width = p.height = 4;
    p.photometric = PHOTOMETRIC_MASK;
    p.sample = [](uint32_t, uint32_t, uint32_t) { return 1u; };
    MemFile f = writePicture(p);
    const std::string dir = ownFolder(), in = dir + "mask.tif", out = dir + "mask.png";
    writeFileBytes(in, f.bytes);
    writeFileBytes(out, {'o', 'l', 'd'});
    ToolRun run = runQuarvel("topng '" + in + "' '" + out + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, in + ": Sorry, can not handle image with PhotometricInterpretation=4.\n");
    EXPECT_EQ(readFileBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    run = runQuarvel("topng -d 3 '" + in + "' '" + out + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("quarvel topng: " + in + ": no directory 3\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(leftovers(dir), 0);
    for (const char* args :
         {"topng", "topng a.tif", "topng -d x a.tif b.png", "topng -d -1 a.tif b.png",
          "topng -q a.tif b.png", "topng a.tif b.png c"}) {
        run = runQuarvel(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_EQ(run.err, "usage: quarvel topng [-d N] IN OUT.png\n") << args;
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir.c_str());
}

} // namespace
