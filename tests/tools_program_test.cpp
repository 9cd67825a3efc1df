// The quarvel program as users meet it, run through the built binary: exit
// statuses and the exact text of its messages, in one table of cases, then
// what 'quarvel copy' does to the files around OUT.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builder.h"
#include "memio.h"
#include "quarvel.h"
#include "tool.h"

namespace {

// A folder of its own for each case, removed with everything in it.
struct Folder {
    std::string path;
    explicit Folder(const std::string& name) : path(tempPath(name))
    {
        removeAll();
        mkdir(path.c_str(), 0700);
    }
    ~Folder() { removeAll(); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    n.push_back(e->d_name);
            closedir(d);
        }
        std::sort(n.begin(), n.end());
        return n;
    }
    void removeAll() const
    {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string f = path + "/" + e->d_name;
                chmod(f.c_str(), 0700);
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    (rmdir(f.c_str()) == 0) || unlink(f.c_str());
            }
            closedir(d);
        }
        rmdir(path.c_str());
    }
};

// The bytes of data encoded by the library with scheme, for building files
// whose strips hold real coded data.
std::vector<uint8_t> encoded(uint16_t scheme, uint32_t width, uint32_t rows, uint16_t bps,
                             const std::vector<uint8_t>& data)
{
    MemFile f;
    TIFF* tif = f.open("w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(data.data()), int32(data.size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    MemFile written(f.bytes);
    TIFF* back = written.open("r");
    uint32* offs = nullptr;
    uint32* counts = nullptr;
    TIFFGetField(back, TIFFTAG_STRIPOFFSETS, &offs);
    TIFFGetField(back, TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::vector<uint8_t> out(f.bytes.begin() + offs[0], f.bytes.begin() + offs[0] + counts[0]);
    TIFFClose(back);
    return out;
}

// The files of the cases.
std::vector<uint8_t> twoPages()
{
    TiffBuilder b;
    uint32_t second = b.simpleImage(5, 1, 8, 1, {1, 2, 3, 4, 5});
    uint32_t first = b.simpleImage(4, 2, 8, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 1, {}, second);
    b.put32(4, first);
    return b.bytes();
}

std::vector<uint8_t> bilevel()
{
    TiffBuilder b;
    b.simpleImage(16, 2, 1, 1, {0xf0, 0x0f, 0xaa, 0x55}, 0);
    return b.bytes();
}

// The header names no directory.
std::vector<uint8_t> noDirectory()
{
    TiffBuilder b;
    b.header(0);
    b.pad(8);
    return b.bytes();
}

// A few bytes of pixels claiming 40000 x 40000 of them.
std::vector<uint8_t> hugeUncompressed()
{
    TiffBuilder b;
    b.simpleImage(40000, 40000, 8, 1, std::vector<uint8_t>(100, 7));
    return b.bytes();
}

// A little LZW data claiming a 65536 x 65536 bilevel plane (512 MiB).
std::vector<uint8_t> hugeLzw()
{
    TiffBuilder b;
    std::vector<uint8_t> lzw = encoded(COMPRESSION_LZW, 4096, 64, 1, std::vector<uint8_t>(32768));
    b.simpleImage(65536, 65536, 1, 1, lzw, 0, {b.shortEntry(259, {COMPRESSION_LZW})});
    return b.bytes();
}

// One strip of 12288 bytes, which the library would hand out in smaller
// ones when chopping strips.
std::vector<uint8_t> oneBigStrip()
{
    TiffBuilder b;
    b.simpleImage(128, 96, 8, 1, std::vector<uint8_t>(128 * 96, 3));
    return b.bytes();
}

// A page whose strip lies past the end of the file, before a good one.
std::vector<uint8_t> brokenThenGood()
{
    TiffBuilder b;
    uint32_t good = b.simpleImage(4, 1, 8, 1, {9, 9, 9, 9});
    uint32_t broken =
        b.simpleImage(4, 1, 8, 1, {1, 1, 1, 1}, 1, {b.longEntry(273, {900000})}, good);
    b.put32(4, broken);
    return b.bytes();
}

// A page with two SubIFDs, the second of which cannot be read.
std::vector<uint8_t> withSubIFDs()
{
    TiffBuilder b;
    b.header(1); // not yet linked: keeps the builder from linking the children
    uint32_t good = b.simpleImage(3, 1, 8, 1, {5, 6, 7});
    uint32_t bad = b.simpleImage(3, 1, 8, 1, {1, 1, 1}, 1, {b.longEntry(273, {900000})});
    uint32_t page = b.simpleImage(4, 1, 8, 1, {1, 2, 3, 4}, 1, {b.longEntry(330, {good, bad})});
    b.put32(4, page);
    return b.bytes();
}

// Pages with a Predictor tag their codecs do not know (PackBits, none):
// the reader holds it as an unknown tag, and the copy keeps it as one.
std::vector<uint8_t> strayPredictors()
{
    TiffBuilder b;
    uint32_t bits = b.simpleImage(16, 1, 1, 1, {0xf0, 0x0f}, 0, {b.shortEntry(317, {2})});
    uint32_t packbits = b.simpleImage(
        4, 1, 8, 1, {3, 1, 2, 3, 4}, 1,
        {b.shortEntry(259, {COMPRESSION_PACKBITS}), b.shortEntry(317, {2}), b.longEntry(279, {5})},
        bits);
    b.put32(4, packbits);
    return b.bytes();
}

// A NeXT page, which this build reads but cannot write.
std::vector<uint8_t> nextPage()
{
    TiffBuilder b;
    b.simpleImage(8, 2, 2, 1, {0x48, 0x00, 0x1B, 0xE4}, 1, {b.shortEntry(259, {COMPRESSION_NEXT})});
    return b.bytes();
}

// One page whose link to the next lies past the end of the file.
std::vector<uint8_t> linkCutOff()
{
    TiffBuilder b;
    b.simpleImage(4, 1, 8, 1, {1, 2, 3, 4});
    b.bytes().resize(b.size() - 3);
    return b.bytes();
}

// A page with an EXIF directory.
std::vector<uint8_t> withExif()
{
    TiffBuilder b;
    b.header(1);
    uint32_t exif = b.ifd({b.shortEntry(34850, {2})});
    uint32_t page = b.simpleImage(4, 1, 8, 1, {1, 2, 3, 4}, 1, {b.longEntry(34665, {exif})});
    b.put32(4, page);
    return b.bytes();
}

// A page the reader warns about: its entries are out of order.
std::vector<uint8_t> unsorted()
{
    TiffBuilder b;
    b.header(0);
    uint32_t data = b.raw({1, 2, 3, 4});
    b.alignEven();
    uint32_t page =
        b.ifd({b.longEntry(257, {1}), b.longEntry(256, {4}), b.shortEntry(258, {8}),
               b.shortEntry(262, {1}), b.longEntry(273, {data}), b.longEntry(279, {4})});
    b.put32(4, page);
    return b.bytes();
}

struct Case {
    const char* name;
    std::vector<std::string> args;            // {dir} stands for the case's folder
    std::function<std::vector<uint8_t>()> in; // written to {dir}/in.tif when given
    int status;
    std::string out; // exact; "X..." starts with X, "...X..." holds X
    std::string err; // exact
    uint64_t addressSpace = 0;
};

std::string fill(std::string s, const std::string& dir)
{
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;)
        s.replace(at, 5, dir);
    return s;
}

bool matches(const std::string& got, const std::string& want)
{
    if (want.size() >= 6 && want.compare(0, 3, "...") == 0 &&
        want.compare(want.size() - 3, 3, "...") == 0)
        return got.find(want.substr(3, want.size() - 6)) != std::string::npos;
    if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0)
        return got.compare(0, want.size() - 3, want, 0, want.size() - 3) == 0;
    return got == want;
}

const std::string kCopyUsage =
    "usage: quarvel copy [-c SCHEME] [-r ROWS | -t WxH] [-B | -L] [-q] [-v] IN OUT\n";

// An address space in which the program runs, but a buffer of the size a
// header claims cannot be had.  The sanitizers reserve far more address
// space than this for themselves, so there the limit is left off.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kSmallAddressSpace = 0;
#else
constexpr uint64_t kSmallAddressSpace = uint64_t(192) << 20;
#endif

class Program : public testing::Test {
protected:
    void SetUp() override
    {
        if (quarvelToolPath().empty())
            GTEST_SKIP() << "the quarvel program is not built next to the tests";
    }
};

TEST_F(Program, ExitStatusesAndMessages)
{
    const std::vector<Case> cases = {
        // Help goes to standard output; usage errors name what was wrong.
        {"help",
         {"--help"},
         nullptr,
         0,
         "usage: quarvel --version | --help | COMMAND [--help] ...\n"
         "  quarvel header FILE\n...",
         ""},
        {"help of a command", {"copy", "--help"}, nullptr, 0, kCopyUsage + "copy every...", ""},
        {"unknown command", {"bogus"}, nullptr, 2, "", "quarvel: unknown command bogus\nusage:..."},
        {"unknown option", {"-x"}, nullptr, 2, "", "quarvel: unknown option -x\nusage:..."},
        {"unknown copy option",
         {"copy", "-x", "a", "b"},
         nullptr,
         2,
         "",
         "quarvel copy: unknown option -x\n" + kCopyUsage},
        {"tile size",
         {"copy", "-t", "17x16", "a", "b"},
         nullptr,
         2,
         "",
         "quarvel copy: -t needs WxH with multiples of 16\n" + kCopyUsage},
        {"unknown scheme",
         {"copy", "-c", "lzz", "a", "b"},
         nullptr,
         2,
         "",
         "quarvel copy: unknown SCHEME lzz (see quarvel copy --help)\n" + kCopyUsage},
        {"rows and tiles",
         {"copy", "-r", "8", "-t", "16x16", "a", "b"},
         nullptr,
         2,
         "",
         "quarvel copy: -r and -t exclude each other\n" + kCopyUsage},
        {"info without a file",
         {"info"},
         nullptr,
         2,
         "",
         "quarvel info: no FILE given\nusage: quarvel info [-s] [-c] [-m] [-d N] FILE...\n"},
        {"info -d without a number",
         {"info", "-d", "x", "f"},
         nullptr,
         2,
         "",
         "quarvel info: -d needs a directory number from 0 to 65535\n"
         "usage: quarvel info [-s] [-c] [-m] [-d N] FILE...\n"},

        // Open failures: the library's message, then the system's reason.
        {"missing file",
         {"info", "{dir}/none.tif"},
         nullptr,
         1,
         "",
         "TIFFOpen: {dir}/none.tif: Cannot open.\n"
         "quarvel info: {dir}/none.tif: No such file or directory\n"},
        {"a directory",
         {"header", "{dir}"},
         nullptr,
         1,
         "",
         "quarvel header: {dir}: Is a directory\n"},
        {"copy from a directory",
         {"copy", "{dir}", "{dir}/out.tif"},
         nullptr,
         1,
         "",
         "quarvel copy: {dir}: Is a directory\n"},
        {"copy into a directory",
         {"copy", "{dir}/in.tif", "{dir}"},
         twoPages,
         1,
         "",
         "quarvel copy: {dir}: Is a directory\n"},
        {"no directory: info",
         {"info", "{dir}/in.tif"},
         noDirectory,
         1,
         "",
         "quarvel info: {dir}/in.tif: no image directory\n"},
        {"no directory: copy",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         noDirectory,
         1,
         "",
         "quarvel copy: {dir}/in.tif: no image directory\n"
         "quarvel copy: {dir}/in.tif: no page could be copied; {dir}/out.tif not written\n"},

        // info: one directory, several files, the file's own strips.
        {"info -d",
         {"info", "-d", "1", "{dir}/in.tif"},
         twoPages,
         0,
         "=== Directory 1 (offset 14) ===\nTIFF Directory at offset 0xe (14)\n"
         "  Image Width: 5 Image Length: 1\n...",
         ""},
        {"info shows the strips the file holds",
         {"info", "{dir}/in.tif"},
         oneBigStrip,
         0,
         "...  Rows/Strip: 96\n...",
         ""},
        {"info -d past the end",
         {"info", "-d", "5", "{dir}/in.tif"},
         twoPages,
         1,
         "",
         "quarvel info: {dir}/in.tif: no directory 5 (the file has 2)\n"},
        {"info of two files",
         {"info", "-d", "0", "{dir}/in.tif", "{dir}/in.tif"},
         twoPages,
         0,
         "...image plane\n\n=== File {dir}/in.tif ===\n=== Directory 0 (offset 148) ===\n...",
         ""},

        // copy: the bad inputs stay within a small address space.
        {"40000 x 40000 claimed",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         hugeUncompressed,
         1,
         "",
         "TIFFReadDirectory: Warning, {dir}/in.tif: Bogus \"StripByteCounts\" field, ignoring and "
         "calculating from imagelength.\n"
         "quarvel copy: {dir}/in.tif: page 0: strip 0 claims 1600000000 bytes from 226 bytes of "
         "data; left out\n"
         "quarvel copy: {dir}/in.tif: no page could be copied; {dir}/out.tif not written\n",
         kSmallAddressSpace},
        {"512 MiB of LZW claimed",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         hugeLzw,
         1,
         "",
         "quarvel copy: {dir}/in.tif: page 0: strip 0 claims 536870912 bytes from 291 bytes of "
         "data; left out\n"
         "quarvel copy: {dir}/in.tif: no page could be copied; {dir}/out.tif not written\n",
         kSmallAddressSpace},
        {"a page left out",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         brokenThenGood,
         1,
         "",
         "TIFFReadDirectory: Warning, {dir}/in.tif: Bogus \"StripByteCounts\" field, ignoring and "
         "calculating from imagelength.\n"
         "quarvel copy: {dir}/in.tif: page 0: strip 0 claims 4 bytes from 0 bytes of data; left "
         "out\n"},
        {"predictor dropped",
         {"copy", "-c", "lzw:2", "{dir}/in.tif", "{dir}/out.tif"},
         bilevel,
         0,
         "",
         "quarvel copy: {dir}/in.tif: page 0: lzw:2 does not fit (horizontal differencing needs 8- "
         "or 16-bit samples); written with lzw\n"},
        {"a SubIFD left out",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         withSubIFDs,
         1,
         "",
         "TIFFReadDirectory: Warning, {dir}/in.tif: Bogus \"StripByteCounts\" field, ignoring and "
         "calculating from imagelength.\n"
         "quarvel copy: {dir}/in.tif: page 0 SubIFD 1: strip 0 claims 3 bytes from 0 bytes of "
         "data; "
         "left out\n"},
        {"unknown tags",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         strayPredictors,
         0,
         "",
         "TIFFReadDirectory: Warning, {dir}/in.tif: unknown field with tag 317 (0x13d) "
         "encountered.\n"
         "TIFFReadDirectory: Warning, {dir}/in.tif: unknown field with tag 317 (0x13d) "
         "encountered.\n"},
        {"a scheme that cannot be written",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         nextPage,
         0,
         "",
         "quarvel copy: {dir}/in.tif: page 0: NeXT cannot be written; written with LZW\n"},
        {"the chain cut off",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         linkCutOff,
         1,
         "",
         "quarvel copy: {dir}/in.tif: page 0: the link to the next page lies outside the file; the "
         "copy ends here\n"},
        {"tags named",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         withExif,
         0,
         "",
         "quarvel copy: {dir}/in.tif: page 0: EXIFIFDOffset not copied\n"},
        {"a warning once",
         {"copy", "{dir}/in.tif", "{dir}/out.tif"},
         unsorted,
         0,
         "",
         "TIFFReadDirectory: Warning, {dir}/in.tif: invalid TIFF directory; tags are not sorted in "
         "ascending order.\n"},
        {"-q", {"copy", "-q", "{dir}/in.tif", "{dir}/out.tif"}, unsorted, 0, "", ""},
        {"-v",
         {"copy", "-v", "-c", "packbits", "{dir}/in.tif", "{dir}/out.tif"},
         twoPages,
         0,
         "page 0: 4x2, 8-bit x 1, None -> PackBits, 8 -> 10 bytes\n"
         "page 1: 5x1, 8-bit x 1, None -> PackBits, 5 -> 6 bytes\n",
         ""},
        {"to standard output",
         {"copy", "{dir}/in.tif", "-"},
         twoPages,
         0,
         std::string("II*\0", 4) + "...",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir("program");
        if (c.in)
            writeFileBytes(dir / "in.tif", c.in());
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(fill(a, dir.path));
        ToolRun r = runQuarvelArgs(args, c.addressSpace);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(matches(r.out, fill(c.out, dir.path))) << r.out;
        EXPECT_TRUE(matches(r.err, fill(c.err, dir.path))) << r.err;
    }
}

// Permission is refused only to others than root.
TEST_F(Program, AnUnreadableFileGivesTheSystemsReason)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Folder dir("program");
    writeFileBytes(dir / "in.tif", twoPages());
    chmod((dir / "in.tif").c_str(), 0);
    ToolRun r = runQuarvelArgs({"info", dir / "in.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "TIFFOpen: " + dir / "in.tif" + ": Cannot open.\nquarvel info: " +
                         dir / "in.tif" + ": Permission denied\n");
}

// The parent keeps the SubIFDs that were copied, with their data.
TEST_F(Program, CopyKeepsTheSubIFDsThatCanBeRead)
{
    Folder dir("program");
    writeFileBytes(dir / "in.tif", withSubIFDs());
    ASSERT_EQ(runQuarvelArgs({"copy", "-q", dir / "in.tif", dir / "out.tif"}).status, 1);
    TIFF* tif = TIFFOpen((dir / "out.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16 n = 0;
    uint32* subs = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &subs));
    ASSERT_EQ(n, 1);
    const uint32 child = subs[0];
    ASSERT_TRUE(TIFFSetSubDirectory(tif, child));
    uint8_t got[3] = {};
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, got, 3), 3);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), (std::vector<uint8_t>{5, 6, 7}));
    TIFFClose(tif);
}

// OUT keeps what it is: a regular file keeps its permissions, a link its
// target, a fifo and a device are written to and stay what they were.
TEST_F(Program, CopyLeavesWhatOutIsInPlace)
{
    Folder dir("copy_out");
    const std::string in = dir / "in.tif";
    writeFileBytes(in, twoPages());
    ASSERT_EQ(runQuarvelArgs({"copy", in, dir / "plain.tif"}).status, 0);
    const std::vector<uint8_t> copy = readFileBytes(dir / "plain.tif");
    ASSERT_GT(copy.size(), 8u);

    // An existing file with its own permissions.
    writeFileBytes(dir / "kept.tif", {1, 2, 3});
    chmod((dir / "kept.tif").c_str(), 0640);
    EXPECT_EQ(runQuarvelArgs({"copy", in, dir / "kept.tif"}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat((dir / "kept.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFileBytes(dir / "kept.tif"), copy);

    // A symbolic link: the target is replaced, the link stays.
    writeFileBytes(dir / "target.tif", {1});
    ASSERT_EQ(symlink("target.tif", (dir / "link.tif").c_str()), 0);
    EXPECT_EQ(runQuarvelArgs({"copy", in, dir / "link.tif"}).status, 0);
    ASSERT_EQ(lstat((dir / "link.tif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFileBytes(dir / "target.tif"), copy);

    // A fifo receives the whole file and stays a fifo.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::vector<uint8_t> through;
    std::thread reader([&] { through = readFileBytes(dir / "fifo"); });
    EXPECT_EQ(runQuarvelArgs({"copy", in, dir / "fifo"}).status, 0);
    reader.join();
    EXPECT_EQ(through, copy);
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A character device (the null device, where one can be made).
    if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_EQ(runQuarvelArgs({"copy", in, dir / "null"}).status, 0);
        ASSERT_EQ(lstat((dir / "null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }

    // Standard output gets the same bytes as a file.
    ToolRun r = runQuarvelArgs({"copy", in, "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), copy);

    // No temporary file is left anywhere.
    for (const std::string& name : dir.names())
        EXPECT_EQ(name.find(".quarvel-copy"), std::string::npos) << name;
}

// Interrupted while writing, the copy removes its temporary file and
// leaves OUT as it was.
TEST_F(Program, CopyRemovesItsTemporaryFileWhenInterrupted)
{
    Folder dir("copy_signal");
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    {
        // Enough data that the copy is still running when the signal comes.
        TIFF* tif = TIFFOpen(in.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        std::vector<uint8_t> row(2048);
        for (int page = 0; page < 16; page++) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2048);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1024);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
            for (uint32 y = 0; y < 1024; y++) {
                for (size_t x = 0; x < row.size(); x++)
                    row[x] = uint8_t(x * y + page);
                TIFFWriteScanline(tif, row.data(), y, 0);
            }
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
    }
    writeFileBytes(out, {1, 2, 3});
    const std::string tool = quarvelToolPath();
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        pid_t pid = fork();
        if (pid == 0) {
            execl(tool.c_str(), tool.c_str(), "copy", "-c", "lzw:2", in.c_str(), out.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Once the temporary file exists, the handler that removes it is in place.
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; i++) {
            for (const std::string& name : dir.names())
                seen = seen || name.find(".quarvel-copy") != std::string::npos;
            if (!seen)
                usleep(100);
        }
        EXPECT_TRUE(seen);
        kill(pid, sig);
        int rc = 0;
        ASSERT_EQ(waitpid(pid, &rc, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(rc)) << "the copy ended before the signal came";
        EXPECT_EQ(WTERMSIG(rc), sig);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.tif", "out.tif"}));
        EXPECT_EQ(readFileBytes(out), (std::vector<uint8_t>{1, 2, 3}));
    }
}

// The README's table of compression schemes is the one 'quarvel codecs'
// prints: a codec that lands must be listed there as it is.
TEST_F(Program, ReadmeListsTheCodecsAsTheProgramDoes)
{
    ToolRun r = runQuarvelArgs({"codecs"});
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> printed;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        // Columns are separated by two blanks or more; names hold single ones.
        std::vector<std::string> f;
        for (size_t at = 0; at < line.size();) {
            size_t gap = line.find("  ", at);
            f.push_back(line.substr(at, gap - at));
            at = gap == std::string::npos ? line.size() : line.find_first_not_of(' ', gap);
        }
        f.resize(5);
        printed.push_back(f[0] + " | " + f[1] + " | " + f[2] + " | " + f[3] + " | " + f[4]);
    }

    const char* src = std::getenv("QUARVEL_SOURCE_DIR");
    std::ifstream readme(std::string(src ? src : ".") + "/README.md");
    std::vector<std::string> listed;
    bool inTable = false;
    while (std::getline(readme, line)) {
        if (line.rfind("| Scheme | Name | Read | Write |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0)
            continue;
        if (line.rfind("| ", 0) != 0)
            break;
        std::string row;
        for (char c : line.substr(2, line.size() - 4))
            if (c != '`')
                row += c;
        listed.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    for (std::string& p : printed)
        p = p.substr(0, p.find_last_not_of(" |") + 1);
    for (std::string& l : listed)
        l = l.substr(0, l.find_last_not_of(" |") + 1);
    EXPECT_EQ(listed, printed) << "update the table in README.md from 'quarvel codecs'";
}

} // namespace
