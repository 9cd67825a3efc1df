// The quarvel program's header subcommand, version banner and usage exit
// statuses, run as a separate process.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "builder.h"
#include "memio.h"
#include "quarvel.h"
#include "tool.h"

namespace {

// A skip raised in SetUp keeps the test body from running, so a build without the program reports
// these tests as skipped, not failed.
class Tool : public testing::Test {
protected:
    void SetUp() override
    {
        if (quarvelToolPath().empty())
            GTEST_SKIP() << "the quarvel program is not built next to the library";
    }
};

TEST_F(Tool, VersionPrintsTheBanner)
{
    ToolRun r = runQuarvel("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(TIFFGetVersion()) + "\n");
}

TEST_F(Tool, HeaderOfEitherByteOrder)
{
    for (bool big : {false, true}) {
        TiffBuilder b(big);
        uint32_t ifd = b.simpleImage(3, 1, 8, 1, {9, 8, 7});
        std::string path = tempPath(big ? "be.tif" : "le.tif");
        writeFileBytes(path, b.bytes());
        // Without write permission, an ordinary user's attempt to open the file for writing fails.
        // The content and time checks below still matter when the tests run as root.
        chmod(path.c_str(), 0444);
        struct stat before {};
        stat(path.c_str(), &before);

        ToolRun r = runQuarvel("header '" + path + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("byte order: ") +
                             (big ? "big-endian (MM)" : "little-endian (II)") +
                             "\nversion: 42\nfirst directory: " + std::to_string(ifd) + "\n");
        EXPECT_EQ(r.err, "");
        // Only read: the file is the same, byte for byte and in time.
        struct stat after {};
        stat(path.c_str(), &after);
        EXPECT_EQ(readFileBytes(path), b.bytes());
        // Both halves of the time are needed, since a rewrite within the same second would change
        // only the nanoseconds.
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        unlink(path.c_str());
    }
}

TEST_F(Tool, HeaderOfANonTiffFileGivesTheLibraryMessage)
{
    std::string path = tempPath("junk.tif");
    // The first two bytes, 0x47 and 0x49, read low byte first make 0x4947, which is 73 * 256 + 71
    // = 18759, the number in the expected message.
    writeFileBytes(path, {'G', 'I', 'F', '8', '9', 'a', 0, 0});
    ToolRun r = runQuarvel("header '" + path + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, path + ": Not a TIFF or MDI file, bad magic number 18759 (0x4947).\n");
    unlink(path.c_str());

    // A file that can't be opened gives two lines, the library's and then the program's own, and
    // still exits 1, which keeps it apart from the 2 of a usage error.
    ToolRun missing = runQuarvel("header /nonexistent-dir/none.tif");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "TIFFOpen: /nonexistent-dir/none.tif: Cannot open.\n"
                           "quarvel header: /nonexistent-dir/none.tif: No such file or directory\n");
}

TEST_F(Tool, UsageErrorsExitTwo)
{
    // Covers no subcommand, an unknown one, a missing operand and surplus operands. Standard
    // output must stay empty, so a script capturing it never picks up the usage text.
    for (const char* args : {"", "frobnicate", "header", "header a b", "--version extra"}) {
        ToolRun r = runQuarvel(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_NE(r.err.find("usage: quarvel"), std::string::npos) << args;
    }
    ToolRun r = runQuarvel("");
    EXPECT_NE(r.err.find("header"), std::string::npos) << "the usage lists the subcommands";
}

} // namespace
