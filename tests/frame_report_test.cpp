// Reporting, the default handlers' output, the memory services and the
// version banner.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"

namespace {

// Runs fn with the standard error stream sent to a temporary file and
// returns what was written.
template <typename Fn> std::string stderrOf(Fn fn)
{
    // The process id keeps test programs running side by side from writing to the same file.
    std::string path =
        std::string(testing::TempDir()) + "quarvel_stderr_" + std::to_string(getpid()) + ".txt";
    // Text already buffered must go to the real stream before descriptor 2 is switched, or it
    // would end up in the captured output.
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The switch is made on the descriptor and not on the FILE, so whatever fn prints through
    // stderr lands in the file. After it, descriptor 2 keeps the file open and fd is no longer
    // needed.
    dup2(fd, 2);
    close(fd);
    fn();
    // Flushed while descriptor 2 still refers to the file; after the next line the text would go
    // to the real stream and be missing from the result.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::vector<uint8_t> b = readFileBytes(path);
    unlink(path.c_str());
    return std::string(b.begin(), b.end());
}

// Puts the four slots back whatever a test did to them.
struct SlotGuard {
    // The initialisers read the global slots when the guard is created, so it must be declared
    // before a test changes any of them.
    TIFFErrorHandler e = _TIFFerrorHandler, w = _TIFFwarningHandler;
    TIFFErrorHandlerExt ee = _TIFFerrorHandlerExt, we = _TIFFwarningHandlerExt;
    ~SlotGuard()
    {
        TIFFSetErrorHandler(e);
        TIFFSetWarningHandler(w);
        TIFFSetErrorHandlerExt(ee);
        TIFFSetWarningHandlerExt(we);
    }
};

TEST(FrameReport, DefaultHandlersPrintOneLine)
{
    SlotGuard guard;
    // With the extended slots empty, only the plain printing handlers can produce output.
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
    struct Case {
        bool warning;
        const char* module;
        const char* text;
        const char* printed;
    } cases[] = {
        {false, "TIFFOpen", "x.tif: Cannot open", "TIFFOpen: x.tif: Cannot open.\n"},
        {true, "x.tif", "bad value", "x.tif: Warning, bad value.\n"},
        {false, nullptr, "no module", "no module.\n"},
        {true, nullptr, "no module", "Warning, no module.\n"},
        {false, "TIFFClientOpen", "One of the client procedures is NULL pointer.",
         "TIFFClientOpen: One of the client procedures is NULL pointer..\n"},
        {false, "m", "", "m: .\n"},
    };
    // The handler always adds its own full stop, so a text that ends in one is printed with two,
    // and an empty text still gives "m: .". A null module drops the name and its colon, but a
    // warning keeps the word "Warning".
    for (const Case& c : cases) {
        std::string out = stderrOf([&] {
            if (c.warning)
                TIFFWarning(c.module, "%s", c.text);
            else
                TIFFError(c.module, "%s", c.text);
        });
        EXPECT_EQ(out, c.printed);
        // The extended entry points print the same through the plain slot.
        std::string ext = stderrOf([&] {
            if (c.warning)
                TIFFWarningExt(nullptr, c.module, "%s", c.text);
            else
                TIFFErrorExt(nullptr, c.module, "%s", c.text);
        });
        EXPECT_EQ(ext, c.printed);
    }
}

TEST(FrameReport, DefaultSlotsAtStart)
{
    // A fresh process starts with the printing handlers and empty Ext slots;
    // the defaults print formatted arguments.
    EXPECT_NE(_TIFFerrorHandler, nullptr);
    EXPECT_NE(_TIFFwarningHandler, nullptr);
    // Other tests may have run earlier in the same process, so this also relies on each of them
    // putting the slots back.
    EXPECT_EQ(_TIFFerrorHandlerExt, nullptr);
    EXPECT_EQ(_TIFFwarningHandlerExt, nullptr);
    std::string out = stderrOf([] { TIFFError("mod", "%s %d 0x%x", "a", -5, 255u); });
    EXPECT_EQ(out, "mod: a -5 0xff.\n");
}

// Records what each handler saw.
struct Seen {
    std::vector<std::string> plain, ext;
    // Filled by the extended handler alone, since plain handlers are not given a client handle.
    std::vector<void*> clientdata;
};
// Handlers are plain function pointers with no context argument, so their records have to go into
// a global. Tests assign a new Seen{} before they look at it.
Seen g_seen;

// Uses up the caller's va_list, so the caller must not read from it again. Text beyond 255
// characters is cut off, and the buffer is still terminated.
std::string fmt(const char* f, va_list ap)
{
    char buf[256];
    vsnprintf(buf, sizeof buf, f, ap);
    return buf;
}

void plainRec(const char* module, const char* f, va_list ap)
{
    g_seen.plain.push_back(std::string(module ? module : "(null)") + ": " + fmt(f, ap));
}

void extRec(thandle_t cd, const char* module, const char* f, va_list ap)
{
    g_seen.clientdata.push_back(cd);
    g_seen.ext.push_back(std::string(module ? module : "(null)") + ": " + fmt(f, ap));
}

// A va_list can be walked only once. If both handlers were given the same one, the second would
// start where the first had stopped, so each needs its own. Five arguments of mixed types make a
// slip of even one position visible in the text.
TEST(FrameReport, BothHandlersSeeTheWholeArgumentList)
{
    SlotGuard guard;
    for (bool warning : {false, true}) {
        g_seen = Seen{};
        if (warning) {
            TIFFSetWarningHandler(plainRec);
            TIFFSetWarningHandlerExt(extRec);
        } else {
            TIFFSetErrorHandler(plainRec);
            TIFFSetErrorHandlerExt(extRec);
        }
        int cd = 0;
        auto ext = warning ? TIFFWarningExt : TIFFErrorExt;
        auto plain = warning ? TIFFWarning : TIFFError;
        ext(&cd, "m", "%s|%d|%u|%.2f|%s", "one", -2, 3u, 4.5, "five");
        // The plain entry point has no client handle to pass on, so the extended handler sees null
        // for this report; hence the pair {&cd, nullptr} below.
        plain("n", "%d %s", 7, "eight");
        EXPECT_EQ(g_seen.plain, (std::vector<std::string>{"m: one|-2|3|4.50|five", "n: 7 eight"}));
        EXPECT_EQ(g_seen.ext, g_seen.plain);
        EXPECT_EQ(g_seen.clientdata, (std::vector<void*>{&cd, nullptr}));
    }
}

TEST(FrameReport, SettersReturnPreviousAndNullSilences)
{
    SlotGuard guard;
    // Each slot is set twice: the first call must return the value the guard saved, the second the
    // recorder just installed. This leaves all four slots null for the next step.
    EXPECT_EQ(TIFFSetErrorHandler(plainRec), guard.e);
    EXPECT_EQ(TIFFSetErrorHandler(nullptr), &plainRec);
    EXPECT_EQ(TIFFSetWarningHandler(plainRec), guard.w);
    EXPECT_EQ(TIFFSetWarningHandler(nullptr), &plainRec);
    EXPECT_EQ(TIFFSetErrorHandlerExt(extRec), guard.ee);
    EXPECT_EQ(TIFFSetErrorHandlerExt(nullptr), &extRec);
    EXPECT_EQ(TIFFSetWarningHandlerExt(extRec), guard.we);
    EXPECT_EQ(TIFFSetWarningHandlerExt(nullptr), &extRec);
    // All four empty: reports go nowhere.
    std::string out = stderrOf([] {
        TIFFError("m", "e");
        TIFFWarning("m", "w");
        TIFFErrorExt(nullptr, "m", "e");
        TIFFWarningExt(nullptr, "m", "w");
    });
    EXPECT_EQ(out, "");
    // Only the Ext slot set: it alone is called.
    g_seen = Seen{};
    TIFFSetErrorHandlerExt(extRec);
    // The plain slot is still null from the steps above, and an empty plain slot must not keep the
    // extended one from being called.
    TIFFError("m", "only %s", "ext");
    EXPECT_TRUE(g_seen.plain.empty());
    EXPECT_EQ(g_seen.ext, std::vector<std::string>{"m: only ext"});
}

TEST(FrameReport, CaptureRestoresAllFourSlots)
{
    SlotGuard guard;
    // Recorders are installed in place of the default null so that a real restore can be told from
    // slots that were merely cleared.
    TIFFSetErrorHandlerExt(extRec);
    TIFFSetWarningHandlerExt(extRec);
    g_seen = Seen{};
    {
        Capture cap;
        TIFFErrorExt(nullptr, nullptr, "e%d", 1);
        TIFFWarningExt(nullptr, "w", "w%d", 2);
        // A null module is recorded as "(null)", and the text is stored with its arguments already
        // filled in.
        EXPECT_EQ(cap.errors, (std::vector<Report>{Report{"(null)", "e1"}}));
        EXPECT_EQ(cap.warningLines(), std::vector<std::string>{"w: w2"});
        EXPECT_TRUE(g_seen.ext.empty()) << "each report is recorded once";
    }
    // Checked after the inner block, because the slots are put back when 'cap' is destroyed.
    EXPECT_EQ(_TIFFerrorHandler, guard.e);
    EXPECT_EQ(_TIFFwarningHandler, guard.w);
    EXPECT_EQ(_TIFFerrorHandlerExt, &extRec);
    EXPECT_EQ(_TIFFwarningHandlerExt, &extRec);
}

TEST(FrameMemory, CheckMallocRefusesZeroAndOverflow)
{
    // A zeroed handle is enough here: the allocation needs it only for the file name in the error
    // message.
    TIFF tif{};
    char name[] = "arr.tif";
    tif.tif_name = name;
    struct Case {
        uint32 n, size;
        bool ok;
    } cases[] = {
        {10, 4, true},
        {1, 1, true},
        {0, 4, false},
        {4, 0, false},
        {65536, 65536, false},     // wraps to 0
        {0x10001, 0x10000, false}, // wraps to 0x10000
        {0x40000000, 4, false},    // wraps to 0
        {0x80000000u, 1, false},   // beyond what a signed size can ask for
    };
    // The product is formed in 32 bits, so large counts can wrap. 65536 x 65536 gives 0, but
    // 0x10001 x 0x10000 gives 0x10000, a believable small size, so testing the product for zero is
    // not enough. 0x80000000 x 1 does not wrap, yet it is negative as a signed 32-bit size.
    for (const Case& c : cases) {
        Capture cap;
        void* p = _TIFFCheckMalloc(&tif, c.n, c.size, "for test array");
        EXPECT_EQ(p != nullptr, c.ok) << c.n << "x" << c.size;
        if (c.ok) {
            EXPECT_TRUE(cap.errors.empty());
            _TIFFmemset(p, 0xab, int32(c.n * c.size)); // the whole block is usable
            _TIFFfree(p);
        } else {
            EXPECT_EQ(cap.errorLines(),
                      std::vector<std::string>{"arr.tif: No space for test array"});
        }
    }
}

TEST(FrameMemory, ServicesBehave)
{
    unsigned char a[4] = {1, 2, 200, 4}, b[4] = {1, 2, 3, 9};
    EXPECT_EQ(_TIFFmemcmp(a, b, 0), 0);
    EXPECT_EQ(_TIFFmemcmp(a, b, 2), 0);
    // The first difference is at index 2: 200 - 3 = 197. With signed bytes 200 would be -56 and
    // the result -59, so the sign of the result would change too.
    EXPECT_EQ(_TIFFmemcmp(a, b, 4), 197) << "unsigned bytes, first difference";
    EXPECT_EQ(_TIFFmemcmp(b, a, 4), -197);

    // Three bytes are copied, so b[3] keeps its 9; the memset after it touches two, so b[2] keeps
    // the copied 200.
    _TIFFmemcpy(b, a, 3);
    EXPECT_EQ(b[2], 200);
    EXPECT_EQ(b[3], 9);
    _TIFFmemset(b, 7, 2);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[2], 200);

    void* p = _TIFFmalloc(16);
    ASSERT_NE(p, nullptr);
    p = _TIFFrealloc(p, 1 << 20);
    ASSERT_NE(p, nullptr);
    _TIFFfree(p);
    _TIFFfree(nullptr);
    // Sizes are signed, so a negative request can be made, and it must come back as null.
    EXPECT_EQ(_TIFFmalloc(-1), nullptr);
}

TEST(FrameVersion, BannerIsOneConstantString)
{
    const char* v = TIFFGetVersion();
    EXPECT_EQ(std::string(v), "Quarvel, Version " QUARVEL_VERSION);
    // Compares the pointers and not the text: repeated calls return the same storage, so the
    // caller has nothing to free.
    EXPECT_EQ(TIFFGetVersion(), v);
}

// Each message the library reports carries its kind: input that breaks the
// format (data outside the file included), a feature it does not handle,
// or a failure of the I/O.  The same text can be either of the first and
// the last, depending on the cause.
bool g_failReads = false;
bool g_failWrites = false;
// On failure it returns -1 at once and touches neither the buffer nor the file position.
int32 flakyRead(thandle_t h, void* buf, int32 n) { return g_failReads ? -1 : memRead(h, buf, n); }
int32 flakyWrite(thandle_t h, void* buf, int32 n)
{
    return g_failWrites ? -1 : memWrite(h, buf, n);
}

// A one-row, 8-bit grey image of 'width' pixels ready for writing.
void setUpWrite(TIFF* tif, uint16 compression, uint32 width)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    // With 8 bits and one sample, a row takes exactly 'width' bytes; the callers pass a width of 2
    // to match their two-byte row.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

TEST(FrameReport, MessagesKnowTheirKind)
{
    TiffBuilder b;
    b.simpleImage(
        2, 1, 8, 1, {1, 2}, PHOTOMETRIC_MINISBLACK,
        {b.bytesEntry(TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, std::vector<uint8_t>(9, 'x'))});
    // The count itself can be read, but 300 entries of 12 bytes need 3600 bytes, far more than the
    // file holds. The failure therefore comes from the entries and not from the count.
    uint32_t second = b.u16(300); // a directory of 300 entries in a small file
    struct Case {
        const char* what;
        std::function<void(TIFF*)> act;
        std::string error;
        TIFFMessageKind kind;
        // Without mapping, data has to come through flakyRead; from a mapped file it would be
        // taken from memory and g_failReads would have no effect. Cases that write override this
        // with "w".
        const char* mode = "rm";
    };
    uint8_t row[2] = {7, 8};
    const std::vector<Case> cases = {
        {"entries outside the file",
         [&](TIFF* tif) { EXPECT_EQ(TIFFSetSubDirectory(tif, second), 0); },
         "TIFFReadDirectory: mem.tif: Can not read TIFF directory", TIFFMSG_MALFORMED},
        {"a read that fails",
         [&](TIFF* tif) {
             // Switched on only around the one call: the open before it must succeed, and the next
             // case must start with working reads.
             g_failReads = true;
             EXPECT_EQ(TIFFSetDirectory(tif, 0), 0);
             g_failReads = false;
         },
         "TIFFReadDirectory: mem.tif: Can not read TIFF directory count", TIFFMSG_IOFAILURE},
        {"a tag nobody registered", [&](TIFF* tif) { EXPECT_EQ(TIFFSetField(tif, 61999, 1), 0); },
         "TIFFSetField: mem.tif: Unknown tag 61999", TIFFMSG_UNSUPPORTED},
        {"a strip that lies past the end of the file",
         [&](TIFF* tif) {
             // Only the offset held in memory is changed, to 1 MiB, well past the end. The message
             // is word for word the same as for the failing read procedure in the next case, so
             // only the recorded kind tells the two apart.
             tif->tif_dir.td_stripoffset[0] = 1U << 20;
             EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, row, -1), -1);
         },
         "TIFFFillStrip: mem.tif: Read error at scanline 4294967295; got 0 bytes, expected 2",
         TIFFMSG_MALFORMED},
        {"a strip read that the read procedure fails",
         [&](TIFF* tif) {
             g_failReads = true;
             // The 4294967295 in the message is 0xffffffff, the row number before any row has been
             // read. The expected 2 bytes are one row of two 8-bit pixels.
             EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, row, -1), -1);
             g_failReads = false;
         },
         "TIFFFillStrip: mem.tif: Read error at scanline 4294967295; got 0 bytes, expected 2",
         TIFFMSG_IOFAILURE},
        {"an encoder this library does not have",
         [&](TIFF* tif) {
             setUpWrite(tif, COMPRESSION_NEXT, 2);
             EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 0), -1);
         },
         "mem.tif: NeXT scanline encoding is not implemented", TIFFMSG_UNSUPPORTED, "w"},
        {"a write that fails",
         [&](TIFF* tif) {
             setUpWrite(tif, COMPRESSION_NONE, 2);
             // Set after the open, since opening with "w" already writes the header through the
             // same procedure.
             g_failWrites = true;
             EXPECT_EQ(TIFFWriteRawStrip(tif, 0, row, 2), -1);
             g_failWrites = false;
         },
         "TIFFAppendToStrip: mem.tif: Write error at scanline 0", TIFFMSG_IOFAILURE, "w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemFile f(c.mode[0] == 'r' ? b.bytes() : std::vector<uint8_t>{});
        TIFF* tif = TIFFClientOpen("mem.tif", c.mode, &f, flakyRead, flakyWrite, memSeek, memClose,
                                   memSize, memMap, memUnmap);
        ASSERT_NE(tif, nullptr);
        // Created after the open, so it holds only what the action reports, and it stays in place
        // until after the close.
        Capture cap;
        c.act(tif);
        ASSERT_FALSE(cap.errorLines().empty());
        // An action may report more than once. The last message is the one compared, because
        // tif_lasterrorkind holds the kind of the latest report.
        EXPECT_EQ(cap.errorLines().back(), c.error);
        EXPECT_EQ(tif->tif_lasterrorkind, c.kind);
        TIFFClose(tif);
    }
}

} // namespace
