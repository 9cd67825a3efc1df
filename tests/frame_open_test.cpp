// Opening and closing: mode letters, the header written for new files, the
// header checks with their messages, the byte-order decisions, mapping, the
// POSIX procedures and the accessors.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"
#include "tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 'big' only chooses how the version and offset are laid out. The mark is passed separately as two
// bytes, so a case can pair one mark with numbers in an order that does not match it, or use a
// mark that is not valid at all.
Bytes headerBytes(uint8_t m0, uint8_t m1, uint16_t version, uint32_t diroff, bool big)
{
    TiffBuilder b(big);
    b.rawHeader(m0, m1, version, diroff);
    return b.bytes();
}

// A one-strip 2x2 8-bit image in the given byte order.
Bytes smallImage(bool big)
{
    TiffBuilder b(big);
    // Width 2, length 2, 8 bits and 1 sample need exactly the four pixel bytes given.
    b.simpleImage(2, 2, 8, 1, {1, 2, 3, 4});
    return b.bytes();
}

// The count includes "." and ".." as well as the descriptor opendir() itself holds, so it is
// higher than the true number by a fixed amount. Only compare two calls with each other; the
// absolute value means nothing.
int openDescriptorCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// The file access comes from the first letter and a '+' directly behind it. 'w' truncates and 'a'
// does not, which is what lets an append open find an existing header. Letters such as 'b' and 'h'
// leave these flags alone.
TEST(FrameMode, FirstLetterGivesOpenFlags)
{
    struct Case {
        const char* mode;
        int flags;
    } cases[] = {
        {"r", O_RDONLY},
        {"r+", O_RDWR},
        {"rh+", O_RDONLY}, // only the second character makes 'r+'
        {"w", O_RDWR | O_CREAT | O_TRUNC},
        {"wb+", O_RDWR | O_CREAT | O_TRUNC},
        {"a", O_RDWR | O_CREAT},
        {"ab", O_RDWR | O_CREAT},
    };
    for (const Case& c : cases) {
        Capture cap;
        EXPECT_EQ(_TIFFgetMode(c.mode, "mod"), c.flags) << c.mode;
        EXPECT_TRUE(cap.errors.empty()) << c.mode;
    }
}

// Only the first character is judged, and case matters: "R" is refused, and "+r" and "hr" fail
// although a valid letter follows. For the empty string that character is the terminating null,
// which fails the same way.
TEST(FrameMode, BadFirstLetterIsReportedUnderTheModule)
{
    for (const char* mode : {"x", "", "+r", "R", "hr"}) {
        Capture cap;
        EXPECT_EQ(_TIFFgetMode(mode, "mymodule"), -1);
        EXPECT_EQ(cap.errorLines(),
                  std::vector<std::string>{"mymodule: \"" + std::string(mode) + "\": Bad mode"});
    }
}

TEST(FrameOpen, BadModeAndNullProcedureFailBeforeAnyIO)
{
    // The content is a valid image, so a failure below can only come from the mode or from the
    // missing procedure.
    MemFile f(smallImage(false));
    {
        Capture cap;
        EXPECT_EQ(f.open("q"), nullptr);
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{"TIFFClientOpen: \"q\": Bad mode"});
    }
    // Each row withholds one of the five required procedures. The map and unmap procedures are
    // passed every time, because an open without them is allowed and is covered by the tests that
    // use openUnmapped.
    struct Case {
        bool read, write, seek, close, size;
    } cases[] = {
        {false, true, true, true, true}, {true, false, true, true, true},
        {true, true, false, true, true}, {true, true, true, false, true},
        {true, true, true, true, false},
    };
    for (const Case& c : cases) {
        Capture cap;
        TIFF* tif = TIFFClientOpen("m.tif", "r", &f, c.read ? memRead : nullptr,
                                   c.write ? memWrite : nullptr, c.seek ? memSeek : nullptr,
                                   c.close ? memClose : nullptr, c.size ? memSize : nullptr, memMap,
                                   memUnmap);
        EXPECT_EQ(tif, nullptr);
        EXPECT_EQ(cap.errorLines(),
                  std::vector<std::string>{
                      "TIFFClientOpen: One of the client procedures is NULL pointer."});
    }
    // The same MemFile served every attempt above, so one check at the end covers them all: the
    // position has not moved, nothing was mapped and the handle was not closed.
    EXPECT_EQ(f.pos, 0u);
    EXPECT_EQ(f.mapCalls, 0);
    EXPECT_EQ(f.closeCalls, 0);
}

// The checks run in order: eight bytes must be readable, then the mark must be known, then the
// version must fit. The mark is reported as a little-endian number, so 'A' (0x41) and 'B' (0x42)
// give 0x4241, or 16961. The version is brought to host order first, so the big-endian bytes 0, 41
// are reported as 41. An 'EP' mark passes the mark check and fails only on its version.
TEST(FrameOpen, BadHeadersFailWithExactMessages)
{
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"empty file", {}, "Cannot read TIFF header"},
        {"short header", {'I', 'I', 42, 0, 8, 0, 0}, "Cannot read TIFF header"},
        {"bad mark", headerBytes('A', 'B', 42, 8, false),
         "Not a TIFF or MDI file, bad magic number 16961 (0x4241)"},
        {"mixed mark", headerBytes('I', 'M', 42, 8, false),
         "Not a TIFF or MDI file, bad magic number 19785 (0x4d49)"},
        {"BigTIFF, little-endian", headerBytes('I', 'I', 43, 16, false),
         "This is a BigTIFF file.  This format not supported\nby this version of ostrand."},
        {"BigTIFF, big-endian", headerBytes('M', 'M', 43, 16, true),
         "This is a BigTIFF file.  This format not supported\nby this version of ostrand."},
        {"version bytes in the other order", headerBytes('I', 'I', 0x2a00, 8, false),
         "Not a TIFF file, bad version number 10752 (0x2a00)"},
        {"other version, big-endian", headerBytes('M', 'M', 41, 8, true),
         "Not a TIFF file, bad version number 41 (0x29)"},
        {"MDI mark, bad version", headerBytes('E', 'P', 7, 8, false),
         "Not a TIFF file, bad version number 7 (0x7)"},
    };
    for (const Case& c : cases) {
        // Full, header-only and unmapped opens share the header checks, so each bad header must
        // give the same single message in all three.
        for (const char* mode : {"r", "rh", "rm"}) {
            // A fresh file for each attempt keeps the call counters at 0 to start with and lets
            // the bytes be compared with the original.
            MemFile f(c.bytes);
            Capture cap;
            EXPECT_EQ(f.open(mode, "bad.tif"), nullptr) << c.what << " " << mode;
            EXPECT_EQ(cap.errorLines(),
                      std::vector<std::string>{"bad.tif: " + std::string(c.message)})
                << c.what << " " << mode;
            EXPECT_EQ(f.closeCalls, 0) << "a failed open never closes the client handle";
            EXPECT_EQ(f.mapCalls, 0) << "nothing is mapped before the header is good";
            EXPECT_EQ(f.bytes, c.bytes) << "a read-only open never writes";
        }
    }
}

TEST(FrameOpen, OpenErrorsCarryTheClientHandle)
{
    MemFile f;
    // The handler must convert to a plain function pointer, so the lambda cannot capture; statics
    // are the way to get its results out. They are reset by hand because they would keep their
    // values if the test ran again in the same process.
    static thandle_t seen;
    static int calls;
    seen = nullptr;
    calls = 0;
    Capture cap; // silences the plain slot, then an extended handler is added
    TIFFErrorHandlerExt old =
        TIFFSetErrorHandlerExt([](thandle_t cd, const char*, const char*, va_list) {
            seen = cd;
            ++calls;
        });
    // The file is empty, so the open fails while reading the header and reports exactly once. No
    // TIFF handle is ever returned, yet the handler still gets the client handle.
    EXPECT_EQ(f.open("r"), nullptr);
    // Put back before 'cap' is destroyed, so the slots are undone in the reverse of the order in
    // which they were set.
    TIFFSetErrorHandlerExt(old);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, static_cast<thandle_t>(&f));
}

// A creating mode, or "r+" on an empty file, writes an eight-byte header: the mark, version 42 and
// a first directory offset of 0, meaning no directory yet. The expected values take the host to be
// little-endian, so "byte-swapped" and "big-endian" agree in every row.
TEST(FrameOpen, NewFileHeaderBytes)
{
    struct Case {
        const char* mode;
        Bytes header;
        int swapped;
    } cases[] = {
        {"w", {'I', 'I', 0x2a, 0, 0, 0, 0, 0}, 0},
        {"wb", {'M', 'M', 0, 0x2a, 0, 0, 0, 0}, 1},
        {"wl", {'I', 'I', 0x2a, 0, 0, 0, 0, 0}, 0},
        {"wh", {'I', 'I', 0x2a, 0, 0, 0, 0, 0}, 0},
        {"a", {'I', 'I', 0x2a, 0, 0, 0, 0, 0}, 0},
        {"ab", {'M', 'M', 0, 0x2a, 0, 0, 0, 0}, 1},
        {"r+", {'I', 'I', 0x2a, 0, 0, 0, 0, 0}, 0},
        {"r+b", {'I', 'I', 0x2a, 0, 0, 0, 0, 0}, 0}, // 'b' needs a creating mode
    };
    for (const Case& c : cases) {
        MemFile f;
        Capture cap;
        TIFF* tif = f.open(c.mode);
        ASSERT_NE(tif, nullptr) << c.mode;
        EXPECT_TRUE(cap.errors.empty()) << c.mode;
        // Guards the iterator range below, which needs at least eight bytes. The header is
        // compared while the file is still open, since closing a writable file may flush more data
        // into it.
        ASSERT_GE(f.bytes.size(), 8u);
        EXPECT_EQ(Bytes(f.bytes.begin(), f.bytes.begin() + 8), c.header) << c.mode;
        EXPECT_EQ(TIFFIsByteSwapped(tif), c.swapped) << c.mode;
        EXPECT_EQ(TIFFIsBigEndian(tif), c.swapped) << c.mode;
        EXPECT_EQ(TIFFGetMode(tif), O_RDWR) << c.mode;
        // 0xffff marks that there is no current directory; the first real one has index 0.
        EXPECT_EQ(TIFFCurrentDirectory(tif), 0xffff) << c.mode;
        EXPECT_EQ(TIFFCurrentDirOffset(tif), 0u) << c.mode;
        // The typeshift table follows the byte order; the in-memory version
        // stays in file order for a new file.
        EXPECT_EQ(tif->tif_typeshift[TIFF_SHORT], c.swapped ? 16 : 0) << c.mode;
        // Version 42 is stored big-endian as the bytes 0x00 0x2a. Read back on a little-endian
        // host without swapping, they give 0x2a00.
        EXPECT_EQ(tif->tif_header.tiff_version, c.swapped ? 0x2a00 : 42) << c.mode;
        // 'h' does not skip setting up the default directory.
        EXPECT_EQ(tif->tif_dir.td_bitspersample, 1) << c.mode;
        TIFFClose(tif);
        EXPECT_EQ(f.closeCalls, 1);
    }
}

TEST(FrameOpen, WriteOpenWritesANewHeaderOverOldContent)
{
    // The old image is big-endian on purpose: finding 'I', 'I' afterwards proves that the header
    // was rewritten and not kept.
    MemFile f(smallImage(true));
    Capture cap;
    TIFF* tif = f.open("w");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(Bytes(f.bytes.begin(), f.bytes.begin() + 4), (Bytes{'I', 'I', 42, 0}));
    EXPECT_EQ(TIFFIsByteSwapped(tif), 0) << "the old file's byte order plays no part";
    TIFFClose(tif);
}

TEST(FrameOpen, HeaderWriteFailureIsReported)
{
    MemFile f;
    Capture cap;
    // Only the write procedure is replaced. It returns 0 bytes written, and that short count alone
    // has to be treated as a failure, with no negative result needed.
    TIFF* tif = TIFFClientOpen(
        "ro.tif", "w", &f, memRead, [](thandle_t, void*, int32) -> int32 { return 0; }, memSeek,
        memClose, memSize, memMap, memUnmap);
    EXPECT_EQ(tif, nullptr);
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{"ro.tif: Error writing TIFF header"});
    EXPECT_EQ(f.closeCalls, 0);
}

TEST(FrameOpen, HeaderOnlyReadOpen)
{
    for (bool big : {false, true}) {
        MemFile f(smallImage(big));
        // The expected offset is assembled by hand from bytes 4 to 7 in the file's own order, so
        // it does not depend on the library's swapping.
        uint32_t firstDir = big ? (uint32_t(f.bytes[4]) << 24 | uint32_t(f.bytes[5]) << 16 |
                                   uint32_t(f.bytes[6]) << 8 | f.bytes[7])
                                : (uint32_t(f.bytes[7]) << 24 | uint32_t(f.bytes[6]) << 16 |
                                   uint32_t(f.bytes[5]) << 8 | f.bytes[4]);
        Capture cap;
        TIFF* tif = f.open("rh");
        ASSERT_NE(tif, nullptr);
        EXPECT_TRUE(cap.errors.empty());
        EXPECT_EQ(TIFFCurrentDirectory(tif), 0xffff);
        EXPECT_EQ(TIFFIsByteSwapped(tif), big ? 1 : 0);
        EXPECT_EQ(TIFFIsBigEndian(tif), big ? 1 : 0);
        EXPECT_EQ(tif->tif_header.tiff_version, 42) << "swapped to host order";
        EXPECT_EQ(tif->tif_header.tiff_diroff, firstDir);
        EXPECT_EQ(tif->tif_nextdiroff, firstDir);
        EXPECT_FALSE(TIFFFieldSet(tif, FIELD_IMAGEDIMENSIONS)) << "no directory is read";
        // A single byte sits at the start of the four-byte value field. In a big-endian file that
        // is the top of the 32-bit number, so it has to be shifted down by 24; in a little-endian
        // file it is already at the bottom.
        EXPECT_EQ(tif->tif_typeshift[TIFF_BYTE], big ? 24 : 0);
        EXPECT_EQ(tif->tif_typemask[TIFF_SHORT], 0xffffu);
        // A header-only read open still maps, so that the flag tells the truth
        // and later directory reads take bytes from memory.
        EXPECT_EQ(f.mapCalls, 1);
        EXPECT_TRUE(isMapped(tif));
        // The mapping hands out the vector's own storage and not a copy. While the handle is open,
        // f must stay alive and f.bytes must not be resized.
        EXPECT_EQ(tif->tif_base, f.bytes.data());
        EXPECT_EQ(tif->tif_size, f.bytes.size());
        EXPECT_TRUE(tif->tif_flags & TIFF_MYBUFFER);
        TIFFClose(tif);
        EXPECT_EQ(f.closeCalls, 1);
    }
}

// There are three ways to end up unmapped: the 'm' letter, so the procedure is not called; a
// procedure that is called once and refuses; and no procedure at all. In each case the flag must
// be clear and the base null, because code that trusts the flag would read through tif_base.
TEST(FrameOpen, HeaderOnlyWithoutMappingClearsTheFlag)
{
    struct Case {
        const char* mode;
        bool allowMap;
        bool nullMapProc;
        int mapCalls;
    } cases[] = {
        {"rhm", true, false, 0},
        {"rh", false, false, 1},
        {"rh", true, true, 0},
    };
    for (const Case& c : cases) {
        MemFile f(smallImage(false));
        // Must be set before the open, because that is when the mapping is tried.
        f.allowMap = c.allowMap;
        TIFF* tif = c.nullMapProc ? f.openUnmapped(c.mode) : f.open(c.mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(f.mapCalls, c.mapCalls) << c.mode;
        EXPECT_FALSE(isMapped(tif)) << c.mode;
        EXPECT_EQ(tif->tif_base, nullptr);
        EXPECT_NE(TIFFGetMapFileProc(tif), nullptr) << "a dummy stands in";
        EXPECT_NE(TIFFGetUnmapFileProc(tif), nullptr);
        TIFFClose(tif);
    }
}

TEST(FrameOpen, MdiMarkIsReadLittleEndian)
{
    // Only the two mark bytes change. Version, offset and image stay little-endian, so the open
    // succeeds only if 'EP' selects that order. "rh" keeps the directory reader out of it.
    Bytes b = smallImage(false);
    b[0] = 'E';
    b[1] = 'P';
    MemFile f(b);
    TIFF* tif = f.open("rh");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFIsByteSwapped(tif), 0);
    EXPECT_EQ(TIFFIsBigEndian(tif), 0);
    EXPECT_EQ(tif->tif_header.tiff_magic, MDI_LITTLEENDIAN);
    EXPECT_EQ(tif->tif_typeshift[TIFF_SHORT], 0);
    TIFFClose(tif);
}

// Letters are applied from left to right and the last one wins: in "rhmM" the 'm' drops mapping
// and 'M' brings it back, and in "rhLB" the 'B' overrides the 'L'. 'H' asks for the host's fill
// order, which is expected to be LSB2MSB here. In modes that can write, the letters m, M, c and C
// change nothing, so "r+hMmc" still has strip chopping on.
TEST(FrameOpen, ModifierLettersSetFlags)
{
    const uint32 kChopMapFill = TIFF_STRIPCHOP | TIFF_MAPPED | TIFF_FILLORDER;
    struct Case {
        const char* mode;
        bool emptyFile;
        uint32 flags; // the bits of kChopMapFill expected
    } cases[] = {
        {"rh", false, TIFF_STRIPCHOP | TIFF_MAPPED | FILLORDER_MSB2LSB},
        {"rhc", false, TIFF_MAPPED | FILLORDER_MSB2LSB},
        {"rhcC", false, TIFF_STRIPCHOP | TIFF_MAPPED | FILLORDER_MSB2LSB},
        {"rhmM", false, TIFF_STRIPCHOP | TIFF_MAPPED | FILLORDER_MSB2LSB},
        {"rhL", false, TIFF_STRIPCHOP | TIFF_MAPPED | FILLORDER_LSB2MSB},
        {"rhH", false, TIFF_STRIPCHOP | TIFF_MAPPED | FILLORDER_LSB2MSB},
        {"rhLB", false, TIFF_STRIPCHOP | TIFF_MAPPED | FILLORDER_MSB2LSB},
        // Mapping and strip chopping belong to read-only opens.
        {"r+h", false, TIFF_STRIPCHOP | FILLORDER_MSB2LSB},
        {"r+hMmc", false, TIFF_STRIPCHOP | FILLORDER_MSB2LSB},
        {"r+hMC", false, TIFF_STRIPCHOP | FILLORDER_MSB2LSB},
        {"w", true, FILLORDER_MSB2LSB},
        {"wMC", true, FILLORDER_MSB2LSB},
        {"wL", true, FILLORDER_LSB2MSB},
        {"a", true, FILLORDER_MSB2LSB},
        {"aMCmc", true, FILLORDER_MSB2LSB},
    };
    for (const Case& c : cases) {
        // The "w" and "a" rows start from an empty file; the others need a valid header to get
        // through the open.
        MemFile f(c.emptyFile ? Bytes{} : smallImage(false));
        TIFF* tif = f.open(c.mode);
        ASSERT_NE(tif, nullptr) << c.mode;
        // The mask drops other flags, such as the header-only bit, so a row lists just the three
        // settings it is about.
        EXPECT_EQ(tif->tif_flags & kChopMapFill, c.flags) << c.mode;
        EXPECT_EQ(TIFFIsMSB2LSB(tif), (c.flags & FILLORDER_MSB2LSB) ? 1 : 0) << c.mode;
        // This works in one direction only: a mode containing 'h' must set the flag, while for the
        // other modes the second half makes the check pass whatever the flag says.
        EXPECT_TRUE(tif->tif_flags & TIFF_HEADERONLY || !strchr(c.mode, 'h')) << c.mode;
        TIFFClose(tif);
    }
}

TEST(FrameOpen, AppendKeepsTheExistingByteOrder)
{
    // The existing header decides: 'b' asks for big-endian only for a file
    // that does not exist yet.
    struct Case {
        const char* mode;
        bool big;
    } cases[] = {{"a", false}, {"ab", false}, {"a", true}, {"ab", true}};
    for (const Case& c : cases) {
        // A copy is kept for comparison, because the MemFile's own bytes are what the library
        // would change.
        Bytes before = smallImage(c.big);
        MemFile f(before);
        Capture cap;
        TIFF* tif = f.open(c.mode);
        ASSERT_NE(tif, nullptr) << c.mode << " big=" << c.big;
        EXPECT_TRUE(cap.errors.empty());
        EXPECT_EQ(TIFFIsByteSwapped(tif), c.big ? 1 : 0);
        EXPECT_EQ(tif->tif_header.tiff_version, 42);
        // The file does contain a directory, but an append open does not queue it for reading: the
        // next offset is 0 and there is no current directory.
        EXPECT_EQ(tif->tif_nextdiroff, 0u);
        EXPECT_EQ(TIFFCurrentDirectory(tif), 0xffff);
        EXPECT_EQ(Bytes(f.bytes.begin(), f.bytes.begin() + 8),
                  Bytes(before.begin(), before.begin() + 8));
        TIFFSetMode(tif, O_RDONLY); // nothing to append: no flush
        TIFFClose(tif);
    }
}

// These go through the directory reader.
TEST(FrameOpen, ReadOpenReadsTheFirstDirectory)
{
    // Both byte orders are read through the mapping and through the read procedure; the resulting
    // state must be the same apart from the mapping itself.
    for (bool big : {false, true}) {
        for (bool mapped : {true, false}) {
            MemFile f(smallImage(big));
            Capture cap;
            TIFF* tif = mapped ? f.open("r") : f.open("rm");
            ASSERT_NE(tif, nullptr);
            EXPECT_TRUE(cap.errors.empty());
            EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
            EXPECT_EQ(f.mapCalls, mapped ? 1 : 0);
            EXPECT_EQ(isMapped(tif), mapped);
            // No raw strip data has been loaded by the open; -1 keeps that state distinct from a
            // buffer that has run down to 0 bytes.
            EXPECT_EQ(tif->tif_rawcc, -1);
            EXPECT_TRUE(tif->tif_flags & TIFF_BUFFERSETUP);
            EXPECT_EQ(tif->tif_dir.td_imagewidth, 2u);
            // The image is the only one in the file, so the link after its directory is 0 and the
            // chain ends there.
            EXPECT_EQ(tif->tif_nextdiroff, 0u);
            TIFFClose(tif);
            EXPECT_EQ(f.closeCalls, 1);
        }
    }
}

TEST(FrameOpen, ReadOpenWithoutMapProcedureUsesReads)
{
    MemFile f(smallImage(false));
    // The mode has no 'm', so mapping is still wanted; it is the missing procedure that sends the
    // directory reader to the read procedure.
    TIFF* tif = f.openUnmapped("r");
    ASSERT_NE(tif, nullptr);
    EXPECT_FALSE(isMapped(tif));
    EXPECT_EQ(tif->tif_dir.td_imagelength, 2u);
    TIFFClose(tif);
}

TEST(FrameOpen, FailedFirstDirectoryFailsTheOpen)
{
    // The mark and version are good, so the header checks pass and the failure comes from the
    // directory step. As with a bad header, the client handle is left for the caller to close.
    MemFile f(headerBytes('I', 'I', 42, 0, false)); // no directory at all
    TIFF* tif = f.open("r");
    EXPECT_EQ(tif, nullptr);
    EXPECT_EQ(f.closeCalls, 0);
}

TEST(FrameOpen, HeaderOnlyOpenThenNavigate)
{
    TiffBuilder b(true);
    uint32_t first = b.simpleImage(2, 2, 8, 1, {1, 2, 3, 4});
    uint32_t second = b.simpleImage(5, 1, 8, 1, {1, 2, 3, 4, 5});
    // A directory is a two-byte count, twelve bytes per entry and then a four-byte link to the
    // next one. With ten entries the link lies at first + 2 + 120, that is first + 122. It is
    // patched by hand to chain the second image to the first. If simpleImage ever writes a
    // different number of entries, the 10 must change with it.
    b.put32(first + 2 + 12 * 10, second); // the simple image has ten entries
    MemFile f(b.bytes());
    TIFF* tif = f.open("rh");
    ASSERT_NE(tif, nullptr);
    // After "rh" there is no current directory, so this has to find its way from the header offset
    // through the first directory's link. Going back to 0 afterwards shows that the chain can be
    // walked again from the start.
    EXPECT_EQ(TIFFSetDirectory(tif, 1), 1);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 1);
    EXPECT_EQ(tif->tif_dir.td_imagewidth, 5u);
    EXPECT_EQ(TIFFSetDirectory(tif, 0), 1);
    EXPECT_EQ(tif->tif_dir.td_imagewidth, 2u);
    TIFFClose(tif);
}

TEST(FrameOpen, CleanupDoesNotCallClose)
{
    MemFile f(smallImage(false));
    TIFF* tif = f.open("rh");
    ASSERT_NE(tif, nullptr);
    // Cleanup releases the TIFF handle but leaves the client handle alone, whereas TIFFClose calls
    // the close procedure once. After either call tif must not be used again.
    TIFFCleanup(tif);
    EXPECT_EQ(f.closeCalls, 0);
}

TEST(FrameAccessors, SettersReturnThePreviousValue)
{
    MemFile f(smallImage(false));
    TIFF* tif = f.open("rh", "first.tif");
    ASSERT_NE(tif, nullptr);

    EXPECT_STREQ(TIFFFileName(tif), "first.tif");
    // Static, because the handle keeps this very pointer: a buffer that went out of scope earlier
    // would leave the handle with a dangling name.
    static const char other[] = "other.tif";
    EXPECT_STREQ(TIFFSetFileName(tif, other), "first.tif");
    EXPECT_EQ(TIFFFileName(tif), other) << "the pointer is taken, not copied";

    EXPECT_EQ(TIFFFileno(tif), 0) << "client opens leave the descriptor 0";
    // 17 and 3 are just distinct values. The memory procedures work on the client handle, so these
    // numbers are not used as real descriptors.
    EXPECT_EQ(TIFFSetFileno(tif, 17), 0);
    EXPECT_EQ(TIFFSetFileno(tif, 3), 17);
    EXPECT_EQ(TIFFFileno(tif), 3);

    int dummy;
    EXPECT_EQ(TIFFClientdata(tif), static_cast<thandle_t>(&f));
    // The address of 'dummy' serves only as a different value. The real handle is put back at
    // once, because the client procedures receive it and would otherwise treat an int as a
    // MemFile.
    EXPECT_EQ(TIFFSetClientdata(tif, &dummy), static_cast<thandle_t>(&f));
    EXPECT_EQ(TIFFSetClientdata(tif, &f), static_cast<thandle_t>(&dummy));

    EXPECT_EQ(TIFFGetMode(tif), O_RDONLY);
    EXPECT_EQ(TIFFSetMode(tif, O_RDWR), O_RDONLY);
    // Ends on read-only, so that the close below has nothing to flush.
    EXPECT_EQ(TIFFSetMode(tif, O_RDONLY), O_RDWR);

    EXPECT_EQ(TIFFGetReadProc(tif), &memRead);
    EXPECT_EQ(TIFFGetWriteProc(tif), &memWrite);
    EXPECT_EQ(TIFFGetSeekProc(tif), &memSeek);
    EXPECT_EQ(TIFFGetCloseProc(tif), &memClose);
    EXPECT_EQ(TIFFGetSizeProc(tif), &memSize);
    EXPECT_EQ(TIFFGetMapFileProc(tif), &memMap);
    EXPECT_EQ(TIFFGetUnmapFileProc(tif), &memUnmap);

    // Row and strip start at the largest 32-bit value, meaning none yet, while the tile number
    // starts at 0.
    EXPECT_EQ(TIFFCurrentRow(tif), 0xffffffffu);
    EXPECT_EQ(TIFFCurrentStrip(tif), 0xffffffffu);
    EXPECT_EQ(TIFFCurrentTile(tif), 0u);

    // The flag accessors report exactly their bit.
    tif->tif_flags |= TIFF_ISTILED | TIFF_UPSAMPLED;
    // The accessors return 1 and not the raw flag bit, so callers may compare the result with 1.
    EXPECT_EQ(TIFFIsTiled(tif), 1);
    EXPECT_EQ(TIFFIsUpSampled(tif), 1);
    tif->tif_flags &= ~(TIFF_ISTILED | TIFF_UPSAMPLED);
    EXPECT_EQ(TIFFIsTiled(tif), 0);
    EXPECT_EQ(TIFFIsUpSampled(tif), 0);

    TIFFSetFileName(tif, "first.tif");
    TIFFClose(tif);
}

TEST(FramePosix, OpenFailuresAndDescriptors)
{
    {
        Capture cap;
        // The parent directory does not exist, so open() itself fails. This message is reported
        // under "TIFFOpen" with the path in the text, whereas header errors use the file name as
        // the module.
        EXPECT_EQ(TIFFOpen("/nonexistent-dir/x.tif", "r"), nullptr);
        EXPECT_EQ(cap.errorLines(),
                  std::vector<std::string>{"TIFFOpen: /nonexistent-dir/x.tif: Cannot open"});
    }
    std::string path = tempPath("badmode.tif");
    {
        Capture cap;
        EXPECT_EQ(TIFFOpen(path.c_str(), "z"), nullptr);
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{"TIFFOpen: \"z\": Bad mode"});
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "a bad mode creates nothing";
    }
    // TIFFOpen closes its descriptor when the open fails after open().
    std::string junk = tempPath("junk.tif");
    // Ten bytes are enough for a full header read, so the failure comes from the mark: 'n' (0x6e)
    // and 'o' (0x6f) read as 0x6f6e, or 28526.
    writeFileBytes(junk, {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    {
        Capture cap;
        // Taken right before the open and compared right after it, so that a descriptor left
        // behind by the failed open would show up as a difference of one.
        int before = openDescriptorCount();
        EXPECT_EQ(TIFFOpen(junk.c_str(), "r"), nullptr);
        EXPECT_EQ(openDescriptorCount(), before);
        EXPECT_EQ(cap.errors.size(), 1u);
    }
    // TIFFFdOpen leaves the caller's descriptor open.
    {
        Capture cap;
        int fd = open(junk.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The name is only a label for messages; the data comes from the descriptor, and
        // "named.tif" need not exist.
        EXPECT_EQ(TIFFFdOpen(fd, "named.tif", "r"), nullptr);
        EXPECT_EQ(cap.errorLines(),
                  std::vector<std::string>{
                      "named.tif: Not a TIFF or MDI file, bad magic number 28526 (0x6f6e)"});
        // F_GETFD returns -1 for a descriptor that is not open, so any other result shows that the
        // caller's descriptor survived the failed open.
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
        close(fd);
    }
    unlink(junk.c_str());
}

TEST(FramePosix, WriteThenHeaderOnlyReadThroughDescriptors)
{
    std::string path = tempPath("posix.tif");
    // Both rounds use the same path, so the "wb" open has to replace the little-endian header the
    // first round left. For "w", mode[1] is the terminating null and compares unequal to 'b'.
    for (const char* mode : {"w", "wb"}) {
        {
            TIFF* tif = TIFFOpen(path.c_str(), mode);
            ASSERT_NE(tif, nullptr);
            EXPECT_GT(TIFFFileno(tif), 2);
            // Read through a separate open while tif is still open: the header must already have
            // reached the file and must not wait for the close.
            Bytes onDisk = readFileBytes(path);
            ASSERT_GE(onDisk.size(), 8u);
            Bytes want = mode[1] == 'b' ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 0}
                                        : Bytes{'I', 'I', 42, 0, 0, 0, 0, 0};
            EXPECT_EQ(Bytes(onDisk.begin(), onDisk.begin() + 8), want);
            TIFFSetMode(tif, O_RDONLY); // leave the file as just the header
            TIFFClose(tif);
        }
        // The file is a bare header with directory offset 0. Header-only mode is needed here,
        // since a plain "r" would look for a first directory and fail.
        TIFF* tif = TIFFOpen(path.c_str(), "rh");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(TIFFIsBigEndian(tif), mode[1] == 'b' ? 1 : 0);
        // The POSIX map procedure maps the whole file read-only.
        EXPECT_TRUE(isMapped(tif));
        ASSERT_NE(tif->tif_base, nullptr);
        EXPECT_EQ(tif->tif_size, 8u);
        EXPECT_EQ(tif->tif_base[0], mode[1] == 'b' ? 'M' : 'I');
        EXPECT_EQ(TIFFGetSizeProc(tif)(TIFFClientdata(tif)), 8u);
        // Saved first, because tif cannot be asked for it once it is closed.
        int fd = TIFFFileno(tif);
        TIFFClose(tif);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "TIFFClose closes the descriptor";
    }
    // An empty file cannot be read, and is not mapped.
    writeFileBytes(path, {});
    {
        Capture cap;
        EXPECT_EQ(TIFFOpen(path.c_str(), "r"), nullptr);
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{path + ": Cannot read TIFF header"});
    }
    unlink(path.c_str());
}

} // namespace
