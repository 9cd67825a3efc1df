// The `quarvel info` subcommand, run as a program on small files: every
// directory of the chain with its SubIFDs and EXIF directory, the print
// flags, damaged files (the walk goes on, the exit status says so) and
// usage errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "builder.h"
#include "memio.h"
#include "tool.h"

namespace {

// A file written for one test, removed when the test ends.
struct TempFile {
    std::string path;
    TempFile(const std::vector<uint8_t>& bytes, const char* name) : path(tempPath(name))
    {
        writeFileBytes(path, bytes);
    }
    ~TempFile() { std::remove(path.c_str()); }
};

// Gives the position of the link to the next directory, which follows a 2-byte little-endian entry
// count and 12 bytes for each entry. A directory at 14 with 10 entries has its link at 14 + 2 +
// 120 = 136.
uint32_t linkOf(TiffBuilder& b, uint32_t at)
{
    const std::vector<uint8_t>& v = b.bytes();
    return at + 2 + 12 * uint32_t(v[at] | v[at + 1] << 8);
}

// Two pages; the first has one SubIFD and an EXIF directory.
struct Sample {
    TiffBuilder b;
    uint32_t child, exif, page0, page1;
    Sample()
    {
        b.header(1); // not yet linked: keeps the builder from linking the child
        // The child and the EXIF directory are written before the page, because its entries need
        // their offsets.
        child = b.simpleImage(3, 1, 8, 1, {1, 2, 3});
        exif = b.ifd({b.rationalEntry(33434, {{1, 250}}), b.shortEntry(34850, {2})});
        page0 = b.simpleImage(4, 1, 8, 1, {1, 2, 3, 4}, 1,
                              {b.longEntry(330, {child}), b.longEntry(34665, {exif})});
        page1 = b.simpleImage(5, 1, 8, 1, {1, 2, 3, 4, 5});
        // Offset 4 of the header names the first directory. This replaces the placeholder 1, and
        // the next line chains the second page by hand.
        b.put32(4, page0);
        b.put32(linkOf(b, page0), page1);
    }
};

// The text expected for a one-row, 8-bit page of simpleImage. The offset appears in hex and in
// decimal, so 14 reads "0xe (14)"; extra holds the lines that follow the common ones.
std::string page(uint32_t at, uint32_t width, const std::string& extra = "")
{
    return "TIFF Directory at offset 0x" +
           [&] {
               std::ostringstream s;
               s << std::hex << at;
               return s.str();
           }() +
           " (" + std::to_string(at) + ")\n" + "  Image Width: " + std::to_string(width) +
           " Image Length: 1\n"
           "  Bits/Sample: 8\n"
           "  Compression Scheme: None\n"
           "  Photometric Interpretation: min-is-black\n"
           "  Samples/Pixel: 1\n"
           "  Rows/Strip: 1\n"
           "  Planar Configuration: single image plane\n" +
           extra;
}

TEST(InfoTool, EveryDirectoryWithItsSubIFDsAndExif)
{
    Sample s;
    TempFile file(s.b.bytes(), "sample.tif");
    const std::string& path = file.path;
    ToolRun r = runQuarvel("info '" + path + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string exifHex = [&] {
        std::ostringstream o;
        o << std::hex << s.exif;
        return o.str();
    }();
    // The whole output is compared, which also fixes the order: a directory is followed by its
    // SubIFD and its EXIF directory before the next page starts. The exposure time is 1/250, hence
    // 0.004000.
    EXPECT_EQ(r.out, "=== Directory 0 (offset " + std::to_string(s.page0) + ") ===\n" +
                         page(
                             s.page0, 4,
                             "  SubIFD Offsets: " +
                                 [&] {
                                     char buf[16];
                                     // The printer pads SubIFD offsets to five columns, so 12
                                     // would appear with three blanks before it.
                                     snprintf(buf, sizeof buf, "%5u", s.child);
                                     return std::string(buf);
                                 }() +
                                 "\n  EXIFIFDOffset: " + std::to_string(s.exif) + "\n") +
                         "--- SubIFD 0 of directory 0 (offset " + std::to_string(s.child) +
                         ") ---\n" + page(s.child, 3) +
                         "--- EXIF directory of directory 0 (offset " + std::to_string(s.exif) +
                         ") ---\n" + "TIFF Directory at offset 0x" + exifHex + " (" +
                         std::to_string(s.exif) + ")\n" +
                         "  ExposureTime: 0.004000\n"
                         "  ExposureProgram: 2\n" +
                         "=== Directory 1 (offset " + std::to_string(s.page1) + ") ===\n" +
                         page(s.page1, 5));

    // -s adds the strip table; the flags may be given together.
    r = runQuarvel("info -s '" + path + "'");
    EXPECT_EQ(r.status, 0);
    // This is the strip of the SubIFD, whose 3 bytes come right after the 8-byte header; finding
    // it shows that -s reaches beyond the main chain.
    EXPECT_NE(r.out.find("  1 Strips:\n      0: [       8,        3]\n"), std::string::npos)
        << r.out;
    // Equal output also means that -c and -m add nothing for this sample.
    EXPECT_EQ(runQuarvel("info -scm '" + path + "'").out, r.out);
}

TEST(InfoTool, DamagedFilesGoOnAndFail)
{
    // damage builds the entire file, not just the fault, and is a plain function pointer, so its
    // lambdas cannot capture anything. labels must match in full and in order, while err needs
    // only to occur somewhere in the standard error.
    struct Case {
        const char* name;
        void (*damage)(TiffBuilder&);
        std::vector<std::string> labels; // the label lines of the output
        std::string err;                 // what the standard error holds
    };
    const Case cases[] = {
        // The middle page misses ImageLength: printed as far as read, then
        // the last page.
        {"unreadable middle page",
         [](TiffBuilder& b) {
             uint32_t first = b.simpleImage(4, 1, 8, 1, {1, 2, 3, 4});
             // Tag 257 is the one left out. The strip entries point at the first page's 4 bytes at
             // offset 8, so no data of its own is needed.
             uint32_t bad =
                 b.ifd({b.longEntry(256, {4}), b.shortEntry(258, {8}), b.shortEntry(262, {1}),
                        b.longEntry(273, {8}), b.longEntry(279, {4})});
             b.put32(linkOf(b, first), bad);
             uint32_t last = b.simpleImage(6, 1, 8, 1, {1, 2, 3, 4, 5, 6});
             b.put32(linkOf(b, bad), last);
         },
         {"=== Directory 0", "=== Directory 1", "  Image Width: 4 Image Length: 0",
          "=== Directory 2"},
         "info.tif: cannot handle zero strip size."},
        {"link beyond the end",
         [](TiffBuilder& b) {
             uint32_t first = b.simpleImage(4, 1, 8, 1, {1, 2, 3, 4});
             // The target is over 117 million, far past the end of this tiny file. The label of
             // directory 1 is still expected, as it is printed before the read fails.
             b.put32(linkOf(b, first), 0x7000000);
         },
         {"=== Directory 0", "=== Directory 1"},
         "Can not read TIFF directory count"},
        {"loop back to the first page",
         [](TiffBuilder& b) {
             uint32_t first = b.simpleImage(4, 1, 8, 1, {1, 2, 3, 4});
             uint32_t second = b.simpleImage(5, 1, 8, 1, {1, 2, 3, 4, 5});
             b.put32(linkOf(b, first), second);
             // The second page links back to the first; the walk has to stop there and not print
             // directory 0 again.
             b.put32(linkOf(b, second), first);
         },
         {"=== Directory 0", "=== Directory 1"},
         "directory chain loops back to offset"},
        {"last link cut off",
         [](TiffBuilder& b) {
             b.simpleImage(4, 1, 8, 1, {1, 2, 3, 4});
             // The link is the last 4 bytes of the file, so cutting 3 leaves the entries whole and
             // a single byte of the link.
             b.bytes().resize(b.size() - 3);
         },
         {"=== Directory 0"},
         "the link of directory 0 lies outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        c.damage(b);
        // Lives for one pass, so the file is gone before the next case writes under the same name.
        TempFile file(b.bytes(), "info.tif");
        ToolRun r = runQuarvel("info '" + file.path + "'");
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> labels;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // Keeps the lines that start with a wanted label, in output order. A repeated
            // directory adds its label again, so a walk caught in the loop would give a longer
            // list and fail.
            for (const std::string& want : c.labels)
                if (line.rfind(want, 0) == 0)
                    labels.push_back(want);
        }
        EXPECT_EQ(labels, c.labels) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(InfoTool, UsageAndOpenErrors)
{
    // Status 2 stands for wrong usage, while a file that cannot be opened or read gives 1, as in
    // the damaged cases above.
    EXPECT_EQ(runQuarvel("info").status, 2);
    EXPECT_EQ(runQuarvel("info -x file").status, 2);
    ToolRun r = runQuarvel("info '" + tempPath("does-not-exist.tif") + "'");
    EXPECT_EQ(r.status, 1);
    // Nothing may reach standard output when the file cannot be opened; the wording of the error
    // is left open here.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}

} // namespace
