// Moving along the directory chain: counting, selecting a page or a SubIFD,
// unlinking, and the damaged chains (loops, cut-off links, wild offsets)
// that every walk must survive.  Each reading test runs on a mapped and an
// unmapped handle, in both byte orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel.h"

namespace {

uint32_t get16(const std::vector<uint8_t>& b, uint32_t at, bool big)
{
    return big ? (b[at] << 8 | b[at + 1]) : (b[at] | b[at + 1] << 8);
}

uint32_t get32(const std::vector<uint8_t>& b, uint32_t at, bool big)
{
    return big ? (get16(b, at, true) << 16 | get16(b, at + 2, true))
               : (get16(b, at, false) | get16(b, at + 2, false) << 16);
}

// A file of n one-pixel pages of widths 10, 11, ...; records where each
// directory and each link field sits.
struct Pages {
    TiffBuilder b;
    std::vector<uint32_t> dirs, links;

    Pages(int n, bool big, std::vector<TiffBuilder::Entry> extraFirst = {}) : b(big)
    {
        for (int i = 0; i < n; i++)
            add(i == 0 ? extraFirst : std::vector<TiffBuilder::Entry>{});
    }
    uint32_t add(std::vector<TiffBuilder::Entry> extra = {})
    {
        const uint32_t w = uint32_t(10 + dirs.size());
        uint32_t at = b.simpleImage(w, 1, 8, 1, std::vector<uint8_t>(w, 7), 1, std::move(extra));
        if (!links.empty())
            b.put32(links.back(), at);
        dirs.push_back(at);
        links.push_back(linkOf(at));
        return at;
    }
    uint32_t linkOf(uint32_t at) { return at + 2 + 12 * get16(b.bytes(), at, b.bigEndian()); }
};

struct Mode {
    bool mapped;
    bool big;
};

std::string modeName(const testing::TestParamInfo<Mode>& p)
{
    return std::string(p.param.mapped ? "Mapped" : "Unmapped") + (p.param.big ? "Big" : "Little");
}

class Chain : public testing::TestWithParam<Mode> {
protected:
    MemFile file;
    TIFF* tif = nullptr;

    void open(const std::vector<uint8_t>& bytes, const char* mode = "r")
    {
        file.bytes = bytes;
        file.pos = 0;
        tif = GetParam().mapped ? file.open(mode) : file.openUnmapped(mode);
        ASSERT_NE(tif, nullptr);
    }
    void TearDown() override
    {
        if (tif)
            TIFFClose(tif);
    }
    uint32 width()
    {
        uint32 w = 0;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 1);
        return w;
    }
};

TEST_P(Chain, CountsAndSelectsPages)
{
    Pages p(3, GetParam().big);
    open(p.b.bytes());
    Capture cap;

    EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
    EXPECT_EQ(TIFFLastDirectory(tif), 0);

    ASSERT_EQ(TIFFSetDirectory(tif, 2), 1);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 2);
    EXPECT_EQ(TIFFCurrentDirOffset(tif), p.dirs[2]);
    EXPECT_EQ(TIFFLastDirectory(tif), 1);
    EXPECT_EQ(width(), 12u);

    ASSERT_EQ(TIFFSetDirectory(tif, 0), 1);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
    EXPECT_EQ(TIFFCurrentDirOffset(tif), p.dirs[0]);
    EXPECT_EQ(width(), 10u);

    ASSERT_EQ(TIFFSetDirectory(tif, 1), 1);
    // Past the end: fails quietly and leaves the current page usable.
    EXPECT_EQ(TIFFSetDirectory(tif, 3), 0);
    EXPECT_EQ(TIFFSetDirectory(tif, 0xffff), 0);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 1);
    EXPECT_EQ(TIFFCurrentDirOffset(tif), p.dirs[1]);
    EXPECT_EQ(width(), 11u);
    // The walks of the chain do not disturb the reader's own progression.
    ASSERT_EQ(TIFFReadDirectory(tif), 1);
    EXPECT_EQ(width(), 12u);

    EXPECT_TRUE(cap.errors.empty()) << cap.errorLines()[0];
}

TEST_P(Chain, SubDirectories)
{
    const bool big = GetParam().big;
    TiffBuilder scratch(big);
    Pages p(1, big, {scratch.longEntry(TIFFTAG_SUBIFD, {0, 0})});
    p.add();
    // The two SubIFD offsets live out of line; the entry is the last one.
    const uint32_t count = get16(p.b.bytes(), p.dirs[0], big);
    const uint32_t values = get32(p.b.bytes(), p.dirs[0] + 2 + 12 * (count - 1) + 8, big);
    std::vector<uint32_t> kids;
    for (int i = 0; i < 2; i++)
        kids.push_back(p.b.simpleImage(100 + i, 1, 8, 1, std::vector<uint8_t>(100 + i, 1)));
    p.b.put32(values, kids[0]);
    p.b.put32(values + 4, kids[1]);
    open(p.b.bytes());
    Capture cap;

    uint16 n = 0;
    uint32* offs = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offs), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(offs[1], kids[1]);

    // Children are not part of the main chain.
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);

    for (int round = 0; round < 2; round++) { // rereading is not a loop
        ASSERT_EQ(TIFFSetSubDirectory(tif, kids[1]), 1);
        EXPECT_EQ(width(), 101u);
        EXPECT_EQ(TIFFCurrentDirOffset(tif), kids[1]);
        EXPECT_EQ(TIFFLastDirectory(tif), 1);
    }
    // The directory number is not reset, only counted on.
    EXPECT_EQ(TIFFCurrentDirectory(tif), 2);

    ASSERT_EQ(TIFFSetDirectory(tif, 1), 1);
    EXPECT_EQ(width(), 11u);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 1);
    EXPECT_TRUE(cap.errors.empty()) << cap.errorLines()[0];

    EXPECT_EQ(TIFFSetSubDirectory(tif, uint32(file.bytes.size()) + 100), 0);
}

TEST_P(Chain, LoopsEndWithAMessage)
{
    const bool big = GetParam().big;
    {
        Pages p(3, big);
        p.b.put32(p.links[2], p.dirs[0]); // last page links back to the first
        open(p.b.bytes());
        Capture cap;
        const std::string loop =
            "mem.tif: Directory chain loops back to offset " + std::to_string(p.dirs[0]);

        EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
        EXPECT_EQ(cap.warnings, (std::vector<Report>{{"TIFFNumberOfDirectories", loop}}));
        EXPECT_TRUE(cap.errors.empty());

        // The pages exist once: going round the loop is refused.
        cap.clear();
        ASSERT_EQ(TIFFSetDirectory(tif, 2), 1);
        EXPECT_EQ(TIFFSetDirectory(tif, 3), 0);
        EXPECT_EQ(TIFFSetDirectory(tif, 500), 0);
        EXPECT_EQ(cap.errors,
                  (std::vector<Report>{{"TIFFSetDirectory", loop}, {"TIFFSetDirectory", loop}}));
        EXPECT_EQ(width(), 12u);
        TIFFClose(tif);
        tif = nullptr;
    }
    {
        Pages p(1, big);
        p.b.put32(p.links[0], p.dirs[0]); // a page linking to itself
        open(p.b.bytes());
        Capture cap;
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
        EXPECT_EQ(cap.warningLines(),
                  (std::vector<std::string>{"TIFFNumberOfDirectories: mem.tif: Directory chain "
                                            "loops back to offset " +
                                            std::to_string(p.dirs[0])}));
    }
}

// Chains whose second link goes wrong in one way or another.
TEST_P(Chain, DamagedLinks)
{
    const std::string count = "mem.tif: Error fetching directory count";
    const std::string link = "mem.tif: Error fetching directory link";
    struct Case {
        const char* name;
        void (*damage)(Pages&);
        uint16 dirs;         // what TIFFNumberOfDirectories finds
        std::string message; // its one error, under TIFFAdvanceDirectory
    };
    const Case cases[] = {
        // The last page's entries are whole, its link is cut off: it still
        // reads, so it is counted.
        {"link cut off", [](Pages& p) { p.b.bytes().resize(p.b.size() - 2); }, 2, link},
        {"link beyond the end", [](Pages& p) { p.b.put32(p.links[1], 0x7fff0000); }, 2, count},
        // No wrap-around: offset + 2 lies past 4 GiB, not at 0.
        {"link near the top of the range", [](Pages& p) { p.b.put32(p.links[1], 0xfffffffe); }, 2,
         count},
        // A count of 100 entries that the file does not hold.
        {"entries cut off",
         [](Pages& p) {
             p.b.alignEven();
             p.b.put32(p.links[1], p.b.u16(100));
             p.b.pad(10);
         },
         2, link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p(2, GetParam().big);
        c.damage(p);
        open(p.b.bytes());
        Capture cap;
        EXPECT_EQ(TIFFNumberOfDirectories(tif), c.dirs);
        EXPECT_EQ(cap.errors, (std::vector<Report>{{"TIFFAdvanceDirectory", c.message}}));
        cap.clear();
        // The last page counted is the last one that can be selected.
        EXPECT_EQ(TIFFSetDirectory(tif, uint16(c.dirs - 1)), 1);
        EXPECT_TRUE(cap.errors.empty());
        EXPECT_EQ(TIFFSetDirectory(tif, c.dirs + 1), 0);
        TIFFClose(tif);
        tif = nullptr;
    }
}

// A step that fails while selecting a page changes nothing.
TEST_P(Chain, FailedWalkKeepsCurrentDirectory)
{
    Pages p(2, GetParam().big);
    p.b.put32(p.links[1], 0xfffffff0);
    open(p.b.bytes());
    ASSERT_EQ(TIFFSetDirectory(tif, 1), 1);
    Capture cap;
    EXPECT_EQ(TIFFSetDirectory(tif, 5), 0);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{
                  "TIFFAdvanceDirectory: mem.tif: Error fetching directory count"}));
    EXPECT_EQ(TIFFCurrentDirectory(tif), 1);
    EXPECT_EQ(TIFFCurrentDirOffset(tif), p.dirs[1]);
    EXPECT_EQ(width(), 11u);
}

// Long chains of empty directories: every walk is linear in their number
// (a quadratic one would not finish in the test's time), and the count stops
// at what its 16 bits can hold.
TEST_P(Chain, LongChains)
{
    auto build = [&](uint32_t n, Pages& p) {
        for (uint32_t i = 0; i < n; i++) {
            p.b.alignEven();
            uint32_t at = p.b.u16(0);
            p.b.put32(p.links.back(), at);
            p.dirs.push_back(at);
            p.links.push_back(p.b.u32(0));
        }
    };
    {
        Pages p(1, GetParam().big);
        build(60000, p);
        p.b.put32(p.links.back(), p.dirs[30000]); // and loop back into the middle
        open(p.b.bytes());
        Capture cap;
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 60001);
        EXPECT_TRUE(cap.errors.empty());
        ASSERT_EQ(cap.warnings.size(), 1u);
        EXPECT_EQ(cap.warnings[0].module, "TIFFNumberOfDirectories");
        TIFFClose(tif);
        tif = nullptr;
    }
    {
        Pages p(1, GetParam().big);
        build(70000, p);
        open(p.b.bytes());
        Capture cap;
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 65535);
        EXPECT_TRUE(cap.errors.empty());
        EXPECT_EQ(cap.warningLines(),
                  (std::vector<std::string>{"TIFFNumberOfDirectories: mem.tif: More than 65535 "
                                            "directories, counting stops there"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Chain,
                         testing::Values(Mode{true, false}, Mode{false, false}, Mode{true, true},
                                         Mode{false, true}),
                         modeName);

// ---- Unlinking (writable handles are never mapped) -------------------------

class Unlink : public testing::TestWithParam<bool> {};

TEST_P(Unlink, FirstMiddleLast)
{
    const bool big = GetParam();
    struct Case {
        uint16 dirn;
        int patchedLink; // index into links, or -1 for the header field
        int newTarget;   // index into dirs, or -1 for 0
        std::vector<uint32> widths;
    };
    const Case cases[] = {
        {1, -1, 1, {11, 12}},
        {2, 0, 2, {10, 12}},
        {3, 1, -1, {10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirn);
        Pages p(3, big);
        MemFile file(p.b.bytes());
        TIFF* tif = file.openUnmapped("r+");
        ASSERT_NE(tif, nullptr);
        ASSERT_EQ(TIFFSetDirectory(tif, 1), 1);
        Capture cap;

        ASSERT_EQ(TIFFUnlinkDirectory(tif, c.dirn), 1);
        EXPECT_TRUE(cap.errors.empty());

        // Exactly the one link changed.
        std::vector<uint8_t> expected = p.b.bytes();
        TiffBuilder patch(big);
        patch.bytes() = expected;
        patch.put32(c.patchedLink < 0 ? 4 : p.links[c.patchedLink],
                    c.newTarget < 0 ? 0 : p.dirs[c.newTarget]);
        EXPECT_EQ(file.bytes, patch.bytes());

        // The handle is left with a fresh directory, ready for appending.
        EXPECT_EQ(TIFFCurrentDirOffset(tif), 0u);
        EXPECT_EQ(TIFFLastDirectory(tif), 1);
        EXPECT_EQ(TIFFCurrentDirectory(tif), 1);
        uint32 w = 0;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 0);
        TIFFClose(tif);
        EXPECT_EQ(file.bytes, patch.bytes());

        MemFile again(file.bytes);
        tif = again.open("r");
        ASSERT_NE(tif, nullptr);
        std::vector<uint32> widths;
        do {
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            widths.push_back(w);
        } while (TIFFReadDirectory(tif));
        EXPECT_EQ(widths, c.widths);
        TIFFClose(tif);
    }
}

int32 refuseWrite(thandle_t, void*, int32) { return 0; }

TEST_P(Unlink, Errors)
{
    const bool big = GetParam();
    struct Case {
        const char* name;
        const char* mode;
        uint16 dirn;
        bool brokenSecondLink;
        bool failingWrites;
        Report error;
    };
    const Case cases[] = {
        {"read-only",
         "r",
         1,
         false,
         false,
         {"TIFFUnlinkDirectory", "Can not unlink directory in read-only file"}},
        {"past the end",
         "r+",
         4,
         false,
         false,
         {"TIFFUnlinkDirectory", "Directory 4 does not exist"}},
        {"just past the end",
         "r+",
         5,
         false,
         false,
         {"TIFFUnlinkDirectory", "Directory 5 does not exist"}},
        {"zero wraps round",
         "r+",
         0,
         false,
         false,
         {"TIFFUnlinkDirectory", "Directory 0 does not exist"}},
        {"broken chain",
         "r+",
         3,
         true,
         false,
         {"TIFFAdvanceDirectory", "mem.tif: Error fetching directory count"}},
        {"write fails",
         "r+",
         2,
         false,
         true,
         {"TIFFUnlinkDirectory", "Error writing directory link"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p(3, big);
        if (c.brokenSecondLink)
            p.b.put32(p.links[0], 0x40000000);
        MemFile file(p.b.bytes());
        TIFF* tif = TIFFClientOpen("mem.tif", c.mode, &file, memRead,
                                   c.failingWrites ? refuseWrite : memWrite, memSeek, memClose,
                                   memSize, nullptr, nullptr);
        ASSERT_NE(tif, nullptr);
        Capture cap;
        EXPECT_EQ(TIFFUnlinkDirectory(tif, c.dirn), 0);
        EXPECT_EQ(cap.errors, std::vector<Report>{c.error});
        EXPECT_EQ(file.bytes, p.b.bytes());
        // The current directory survives a refused unlink.
        uint32 w = 0;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 1);
        EXPECT_EQ(w, 10u);
        TIFFClose(tif);
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Unlink, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                             return p.param ? "Big" : "Little";
                         });

} // namespace
