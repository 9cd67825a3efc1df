// The quarvel program's header subcommand, version banner and usage exit
// statuses, run as a separate process.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "builder.h"
#include "memio.h"
#include "quarvel.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// The program is built next to the library, in tools/.
std::string toolPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TIFFGetVersion), &info) == 0 || !info.dli_fname)
        return {};
    std::filesystem::path p =
        std::filesystem::path(info.dli_fname).parent_path() / "tools" / "quarvel";
    return std::filesystem::exists(p) ? p.string() : std::string();
}

std::string temp(const char* what)
{
    return std::string(testing::TempDir()) + "quarvel_tool_" + what + "_" +
           std::to_string(getpid());
}

Outcome run(const std::string& args)
{
    std::string out = temp("out"), err = temp("err");
    std::string cmd = "'" + toolPath() + "' " + args + " >'" + out + "' 2>'" + err + "'";
    Outcome r;
    int st = system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    auto o = readFileBytes(out), e = readFileBytes(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

class Tool : public testing::Test {
protected:
    void SetUp() override
    {
        if (toolPath().empty())
            GTEST_SKIP() << "the quarvel program is not built next to the library";
    }
};

TEST_F(Tool, VersionPrintsTheBanner)
{
    Outcome r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(TIFFGetVersion()) + "\n");
}

TEST_F(Tool, HeaderOfEitherByteOrder)
{
    for (bool big : {false, true}) {
        TiffBuilder b(big);
        uint32_t ifd = b.simpleImage(3, 1, 8, 1, {9, 8, 7});
        std::string path = temp(big ? "be.tif" : "le.tif");
        writeFileBytes(path, b.bytes());
        chmod(path.c_str(), 0444);
        struct stat before {};
        stat(path.c_str(), &before);

        Outcome r = run("header '" + path + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("byte order: ") +
                             (big ? "big-endian (MM)" : "little-endian (II)") +
                             "\nversion: 42\nfirst directory: " + std::to_string(ifd) + "\n");
        EXPECT_EQ(r.err, "");
        // Only read: the file is the same, byte for byte and in time.
        struct stat after {};
        stat(path.c_str(), &after);
        EXPECT_EQ(readFileBytes(path), b.bytes());
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        unlink(path.c_str());
    }
}

TEST_F(Tool, HeaderOfANonTiffFileGivesTheLibraryMessage)
{
    std::string path = temp("junk.tif");
    writeFileBytes(path, {'G', 'I', 'F', '8', '9', 'a', 0, 0});
    Outcome r = run("header '" + path + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, path + ": Not a TIFF or MDI file, bad magic number 18759 (0x4947).\n");
    unlink(path.c_str());

    Outcome missing = run("header /nonexistent-dir/none.tif");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "TIFFOpen: /nonexistent-dir/none.tif: Cannot open.\n");
}

TEST_F(Tool, UsageErrorsExitTwo)
{
    for (const char* args : {"", "frobnicate", "header", "header a b", "--version extra"}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_NE(r.err.find("usage: quarvel"), std::string::npos) << args;
    }
    Outcome r = run("");
    EXPECT_NE(r.err.find("header"), std::string::npos) << "the usage lists the subcommands";
}

} // namespace
