// Setting and getting tag values: built-in tags, custom values of every type
// and count kind, the write-time change rules, exact messages, and the rule
// that a failed set leaves the directory as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"
#include "scratch.h"

namespace {

// Tests drive TIFFSetField and TIFFGetField on a handle that the fixture prepares: a test sets a
// tag through the varargs setter, reads it back through pointers of the stored type, and looks
// into the directory record through td where the getter cannot show the effect. A Capture in scope
// collects errors and warnings, so both silence and exact wording can be checked. Order inside a
// test matters, because BitsPerSample, SamplesPerPixel and ExtraSamples decide how many entries,
// tables or names a later set reads from its arguments. The rejection tests compare a Snapshot
// taken before a failing set with one taken after it. The array setter and ignore list tests at
// the end need no handle.
class SetGet : public ScratchHandle {
protected:
    // Points into the handle's own directory record, so it shows a set at once and owns nothing.
    // It stays null when the base set-up fails.
    TIFFDirectory* td = nullptr;

    void SetUp() override
    {
        // A fatal assertion in the base SetUp returns from that function alone, so control still
        // comes back here. The check that follows keeps tif from being dereferenced after such a
        // failure; gtest then skips the test body.
        ScratchHandle::SetUp();
        if (!HasFatalFailure())
            td = &tif->tif_dir;
    }
    // Takes a FIELD_ number, not a tag number. One bit can stand for two tags: ImageWidth and
    // ImageLength share FIELD_IMAGEDIMENSIONS, so a true result does not tell which of them was
    // set.
    bool bit(int b) const { return TIFFFieldSet(tif, b); }
};

// ---- Built-in scalars ----------------------------------------------------

enum class Kind { U32, U16, Float, Double, Pair };

// One row of the round-trip table. A double holds each uint32 and uint16 exactly, so one value
// column serves the integer and floating kinds alike.
struct Scalar {
    uint32 tag;
    // Picks both the type passed through the varargs and the type of the variable the getter
    // writes to; a wrong kind would make the setter misread its argument.
    Kind kind;
    double value; // second value of a pair is value + 1
    int fieldBit;
};

// Values are chosen to expose a wrong width: 70000 does not fit 16 bits, 65535 is the largest
// uint16, -1.5e300 is outside float range, and 0.1 has different float and double roundings.
// Values must also pass the setter's checks on a writable handle, so the tile sizes 32 and 48 are
// multiples of 16.
const Scalar kScalars[] = {
    {TIFFTAG_SUBFILETYPE, Kind::U32, 2, FIELD_SUBFILETYPE},
    {TIFFTAG_IMAGEWIDTH, Kind::U32, 70000, FIELD_IMAGEDIMENSIONS},
    {TIFFTAG_IMAGELENGTH, Kind::U32, 480, FIELD_IMAGEDIMENSIONS},
    {TIFFTAG_ROWSPERSTRIP, Kind::U32, 16, FIELD_ROWSPERSTRIP},
    {TIFFTAG_TILEWIDTH, Kind::U32, 32, FIELD_TILEDIMENSIONS},
    {TIFFTAG_TILELENGTH, Kind::U32, 48, FIELD_TILEDIMENSIONS},
    {TIFFTAG_TILEDEPTH, Kind::U32, 2, FIELD_TILEDEPTH},
    {TIFFTAG_IMAGEDEPTH, Kind::U32, 3, FIELD_IMAGEDEPTH},
    {TIFFTAG_BITSPERSAMPLE, Kind::U16, 12, FIELD_BITSPERSAMPLE},
    {TIFFTAG_PHOTOMETRICINTERPRETATION, Kind::U16, 2, FIELD_PHOTOMETRIC},
    {TIFFTAG_THRESHHOLDING, Kind::U16, 2, FIELD_THRESHHOLDING},
    {TIFFTAG_FILLORDER, Kind::U16, 2, FIELD_FILLORDER},
    {TIFFTAG_ORIENTATION, Kind::U16, 8, FIELD_ORIENTATION},
    {TIFFTAG_SAMPLESPERPIXEL, Kind::U16, 3, FIELD_SAMPLESPERPIXEL},
    {TIFFTAG_MINSAMPLEVALUE, Kind::U16, 1, FIELD_MINSAMPLEVALUE},
    {TIFFTAG_MAXSAMPLEVALUE, Kind::U16, 65535, FIELD_MAXSAMPLEVALUE},
    {TIFFTAG_PLANARCONFIGURATION, Kind::U16, 2, FIELD_PLANARCONFIG},
    {TIFFTAG_RESOLUTIONUNIT, Kind::U16, 3, FIELD_RESOLUTIONUNIT},
    {TIFFTAG_SAMPLEFORMAT, Kind::U16, 3, FIELD_SAMPLEFORMAT},
    {TIFFTAG_YCBCRPOSITIONING, Kind::U16, 2, FIELD_YCBCRPOSITIONING},
    {TIFFTAG_XRESOLUTION, Kind::Float, 72.5, FIELD_RESOLUTION},
    {TIFFTAG_YRESOLUTION, Kind::Float, 0.1, FIELD_RESOLUTION},
    {TIFFTAG_XPOSITION, Kind::Float, 1.25, FIELD_POSITION},
    {TIFFTAG_YPOSITION, Kind::Float, 3, FIELD_POSITION},
    {TIFFTAG_SMINSAMPLEVALUE, Kind::Double, -1.5e300, FIELD_SMINSAMPLEVALUE},
    {TIFFTAG_SMAXSAMPLEVALUE, Kind::Double, 0.1, FIELD_SMAXSAMPLEVALUE},
    {TIFFTAG_PAGENUMBER, Kind::Pair, 4, FIELD_PAGENUMBER},
    {TIFFTAG_HALFTONEHINTS, Kind::Pair, 10, FIELD_HALFTONEHINTS},
    {TIFFTAG_YCBCRSUBSAMPLING, Kind::Pair, 1, FIELD_YCBCRSUBSAMPLING},
};

// Runs the whole table on one handle, so later rows see the directory the earlier ones left. A new
// scalar tag needs just a new row, unless its argument shape is not covered by a Kind.
TEST_F(SetGet, BuiltinScalarsRoundTripAndMarkTheirBit)
{
    // Lives outside the loop, so the two checks at the end cover the messages of all rows
    // together.
    Capture cap;
    for (const Scalar& s : kScalars) {
        SCOPED_TRACE(s.tag);
        // Clear the dirty flag and the presence bit before the set, so that finding them raised
        // afterwards proves this row did it. Without this the ImageLength row would pass on the
        // bit that ImageWidth had already raised.
        tif->tif_flags &= ~TIFF_DIRTYDIRECT;
        TIFFClrFieldBit(tif, s.fieldBit);
        int ok = 0;
        switch (s.kind) {
        case Kind::U32: {
            // The cast matters: an uncast double would travel through the varargs as a double,
            // while the setter takes a uint32 for this kind of tag.
            ok = TIFFSetField(tif, s.tag, uint32(s.value));
            uint32 v = 0;
            ASSERT_EQ(TIFFGetField(tif, s.tag, &v), 1);
            EXPECT_EQ(v, uint32(s.value));
            break;
        }
        case Kind::U16: {
            // Integers narrower than int are promoted in a varargs call, so 16-bit tags are passed
            // as int. The getter writes through a pointer, where no promotion happens, and needs a
            // real uint16.
            ok = TIFFSetField(tif, s.tag, int(s.value));
            uint16 v = 0;
            ASSERT_EQ(TIFFGetField(tif, s.tag, &v), 1);
            EXPECT_EQ(v, uint16(s.value));
            break;
        }
        case Kind::Float: {
            // A float argument would be promoted to double anyway, so the double goes in directly.
            // The value comes back as a float, which is why the comparison below rounds 0.1 to
            // float first.
            ok = TIFFSetField(tif, s.tag, s.value);
            float v = 0;
            ASSERT_EQ(TIFFGetField(tif, s.tag, &v), 1);
            EXPECT_EQ(v, float(s.value));
            break;
        }
        case Kind::Double: {
            ok = TIFFSetField(tif, s.tag, s.value);
            double v = 0;
            ASSERT_EQ(TIFFGetField(tif, s.tag, &v), 1);
            EXPECT_EQ(v, s.value);
            break;
        }
        case Kind::Pair: {
            // A pair takes two separate int arguments and two output pointers, not an array.
            // PageNumber, for example, is set to 4 and 5.
            ok = TIFFSetField(tif, s.tag, int(s.value), int(s.value) + 1);
            uint16 a = 0, b = 0;
            ASSERT_EQ(TIFFGetField(tif, s.tag, &a, &b), 1);
            EXPECT_EQ(a, uint16(s.value));
            EXPECT_EQ(b, uint16(s.value) + 1);
            break;
        }
        }
        EXPECT_EQ(ok, 1);
        EXPECT_TRUE(bit(s.fieldBit));
        EXPECT_TRUE(tif->tif_flags & TIFF_DIRTYDIRECT);
    }
    // The tile rows switched the handle to tiled, and none of the rows after them switches it
    // back.
    EXPECT_TRUE(isTiled(tif));
    EXPECT_TRUE(cap.errors.empty());
    EXPECT_TRUE(cap.warnings.empty());
}

TEST_F(SetGet, SixteenBitValuesKeepTheirLowBits)
{
    // 0x10002 is 65538, and its low 16 bits are 2. The set succeeds because the value is cut to 16
    // bits instead of being refused.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, 0x10002), 1);
    uint16 v = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, &v), 1);
    EXPECT_EQ(v, 2);
}

TEST_F(SetGet, UnsetAndUnknownTagsGetNothingSilently)
{
    Capture cap;
    // The starting value 7 acts as a marker: if one of the failing gets wrote to its output, the
    // check below would see another number.
    uint32 v = 7;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &v), 0);
    EXPECT_EQ(TIFFGetField(tif, 60000, &v), 0);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_CELLWIDTH, &v), 0); // pseudo field bit, never set
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(cap.errors.empty());
}

// ---- Special built-in rules ----------------------------------------------

TEST_F(SetGet, OrientationOutOfRangeWarnsAndKeepsThePreviousValue)
{
    Capture cap;
    // 9 lies just above the highest orientation, 8. The set still returns 1, since a bad
    // orientation is a warning and not an error, so the return value does not tell a caller
    // whether the value was stored.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ORIENTATION, 9), 1);
    uint16 v = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &v), 1);
    EXPECT_EQ(v, ORIENTATION_TOPLEFT);
    // A valid value other than the default goes in before the second bad one. Reading 3 afterwards
    // shows that the previous value survives, and not that the tag falls back to top-left.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ORIENTATION, 3), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ORIENTATION, 0), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ORIENTATION, &v), 1);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(cap.warningLines(),
              (std::vector<std::string>{"mem.tif: Bad value 9 for \"Orientation\" tag ignored",
                                        "mem.tif: Bad value 0 for \"Orientation\" tag ignored"}));
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(SetGet, NonstandardTileSizeOnAReadOnlyHandleWarnsAndIsStored)
{
    Capture cap;
    // The mode decides how an odd tile size is treated. On a read-only handle it is stored with a
    // warning, so that existing files stay readable; on a writable one the same width of 100 is an
    // error, as the rejection table further down shows.
    TIFFSetMode(tif, O_RDONLY);
    // Neither size is a multiple of 16: 100 is 6 * 16 + 4 and 33 is 2 * 16 + 1.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32(100)), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32(33)), 1);
    EXPECT_EQ(td->td_tilewidth, 100u);
    EXPECT_EQ(td->td_tilelength, 33u);
    EXPECT_TRUE(isTiled(tif));
    EXPECT_EQ(cap.warningLines(),
              (std::vector<std::string>{"mem.tif: Nonstandard tile width 100, convert file",
                                        "mem.tif: Nonstandard tile length 33, convert file"}));
}

TEST_F(SetGet, RowsPerStripSetsTileSizeOnlyWhileNoTileSizeIsSet)
{
    // Sets the width first, so that it is known when RowsPerStrip describes a strip as a tile: 50
    // wide and 7 high.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32(50)), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32(7)), 1);
    EXPECT_EQ(td->td_tilewidth, 50u);
    EXPECT_EQ(td->td_tilelength, 7u);
    // The derived size must not count as a tile size given by the caller. If this bit were raised
    // here, the next RowsPerStrip would leave the old tile length in place.
    EXPECT_FALSE(bit(FIELD_TILEDIMENSIONS));

    // An explicit tile length raises the bit. From then on RowsPerStrip changes its own field to 9
    // and leaves the tile length at 16.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32(16)), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32(9)), 1);
    EXPECT_EQ(td->td_tilelength, 16u);
    EXPECT_EQ(td->td_rowsperstrip, 9u);
}

TEST_F(SetGet, MatteingAndExtraSamplesDescribeTheSameAlpha)
{
    // Matteing has no storage of its own to check: setting it to 1 builds an ExtraSamples list
    // with one associated alpha entry, which the get below reads back.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_MATTEING, 1), 1);
    uint16 n = 0, m = 0;
    uint16* info = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &info), 1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(info[0], EXTRASAMPLE_ASSOCALPHA);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MATTEING, &m), 1);
    EXPECT_EQ(m, 1);

    // Two extra samples need room in SamplesPerPixel. With one sample per pixel a count of 2 is
    // refused, so this set must come before ExtraSamples.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4), 1);
    uint16 values[2] = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint32(2), values), 1);
    values[0] = 0; // the directory keeps its own copy
    // Fetch info again, because the pointer from the first get referred to the list that the set
    // above has replaced.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &info), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(info[0], EXTRASAMPLE_UNASSALPHA);
    EXPECT_EQ(info[1], EXTRASAMPLE_UNSPECIFIED);
    // Matteing is worked out from the list, so two extras starting with unassociated alpha read as
    // 0.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MATTEING, &m), 1);
    EXPECT_EQ(m, 0);

    // Setting 0 empties the whole list, including the two entries that were stored through
    // ExtraSamples.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_MATTEING, 0), 1);
    EXPECT_EQ(td->td_extrasamples, 0);
}

// DataType is kept as a SampleFormat and translated in both directions. The numbers differ, so a
// plain copy would fail: DataType 1 is signed integer, which SampleFormat numbers as 2.
TEST_F(SetGet, DataTypeMapsOntoSampleFormat)
{
    struct Case {
        int dataType;
        uint16 format;
    };
    for (Case c : {Case{0, SAMPLEFORMAT_VOID}, Case{1, SAMPLEFORMAT_INT},
                   Case{2, SAMPLEFORMAT_UINT}, Case{3, SAMPLEFORMAT_IEEEFP}}) {
        SCOPED_TRACE(c.dataType);
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_DATATYPE, c.dataType), 1);
        // d starts at 99, outside the range of DataType, so a get that returned 1 without writing
        // would be noticed.
        uint16 f = 0, d = 99;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &f), 1);
        EXPECT_EQ(f, c.format);
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DATATYPE, &d), 1);
        EXPECT_EQ(d, c.dataType);
    }
    // Complex formats have no DataType: the get succeeds without storing.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_COMPLEXINT), 1);
    uint16 d = 99;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_DATATYPE, &d), 1);
    EXPECT_EQ(d, 99);
}

// ---- Built-in arrays -------------------------------------------------------

TEST_F(SetGet, ColorMapIsCopiedWithTwoToTheBitsEntries)
{
    // Must come before the colour map: the three arrays carry no length, and the setter reads 1 <<
    // 2 = 4 entries from each of them.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 2), 1);
    uint16 r[4] = {1, 2, 3, 4}, g[4] = {5, 6, 7, 8}, b[4] = {9, 10, 11, 12};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b), 1);
    // Change the caller's arrays after the set. The old numbers still come back below, which shows
    // that the directory holds copies.
    r[3] = g[3] = b[3] = 0;
    uint16 *rr = nullptr, *gg = nullptr, *bb = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &rr, &gg, &bb), 1);
    EXPECT_NE(rr, r);
    EXPECT_EQ(std::vector<uint16>(rr, rr + 4), (std::vector<uint16>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint16>(gg, gg + 4), (std::vector<uint16>{5, 6, 7, 8}));
    EXPECT_EQ(std::vector<uint16>(bb, bb + 4), (std::vector<uint16>{9, 10, 11, 12}));
    EXPECT_TRUE(bit(FIELD_COLORMAP));
}

TEST_F(SetGet, TransferFunctionTakesOneOrThreeTablesBySamples)
{
    // One bit per sample means 1 << 1 = 2 entries in a table, which is why the arrays below have
    // two elements.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1), 1);
    uint16 a[2] = {0, 100}, b[2] = {1, 200}, c[2] = {2, 300};

    // The number of tables comes from SamplesPerPixel less the extra samples. 3 - 0 = 3 is more
    // than one, so the set reads three array arguments and the get writes three pointers.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, a, b, c), 1);
    uint16 *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t0, &t1, &t2), 1);
    EXPECT_EQ(t0[1], 100);
    EXPECT_EQ(t1[1], 200);
    EXPECT_EQ(t2[1], 300);

    // Three samples of which two are extra: one table, and none of the old
    // three is left behind.
    uint16 extra[2] = {0, 0};
    // Now 3 - 2 = 1 colour channel is left, so the next set reads a single array argument. A
    // caller must settle both tags first, since the setter cannot tell how many arrays were really
    // passed.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint32(2), extra), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, c), 1);
    uint16* only = nullptr;
    uint16 sentinel = 0;
    t1 = &sentinel;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &only, &t1), 1);
    EXPECT_EQ(only[1], 300);
    EXPECT_EQ(t1, &sentinel); // one table: the second output is not written
    // The getter hands out just the first table in this state, so the release of the other two has
    // to be checked in the record itself.
    EXPECT_EQ(td->td_transferfunction[1], nullptr);
    EXPECT_EQ(td->td_transferfunction[2], nullptr);
}

TEST_F(SetGet, SubIFDInkNamesAndStripArrays)
{
    // The count goes in as an int but comes back through a uint16 pointer, followed by a pointer
    // to the directory's own copy of the offsets.
    uint32 offs[3] = {100, 200, 300};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SUBIFD, 3, offs), 1);
    uint16 n = 0;
    uint32* got = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &got), 1);
    ASSERT_EQ(n, 3);
    EXPECT_NE(got, offs);
    EXPECT_EQ(std::vector<uint32>(got, got + 3), (std::vector<uint32>{100, 200, 300}));

    // The stored length ends at the NUL of the last expected name, even when
    // the caller's length runs further.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2), 1);
    // With two samples per pixel two names are expected: "cyan" with its NUL takes 5 bytes and
    // "magenta" with its NUL takes 8, so 13 of the 18 bytes passed are kept and "junk" is dropped.
    const char names[] = "cyan\0magenta\0junk";
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_INKNAMES, uint32(sizeof names), names), 1);
    char* ink = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_INKNAMES, &ink), 1);
    EXPECT_EQ(td->td_inknameslen, 13);
    // The value has a NUL in the middle, so both strings are built with an explicit length; a
    // plain C string comparison would stop after "cyan".
    EXPECT_EQ(std::string(ink, 13), std::string("cyan\0magenta\0", 13));

    // Strip arrays are filled by the reader and writer, but read through here.
    uint32 strips[2] = {8, 16};
    // TIFFSetField refuses StripOffsets, so the arrays are put straight into the record. The
    // presence bits must then be raised by hand, or the getter would report the tags as unset.
    _TIFFsetLongArray(&td->td_stripoffset, strips, 2);
    _TIFFsetLongArray(&td->td_stripbytecount, strips, 2);
    TIFFSetFieldBit(tif, FIELD_STRIPOFFSETS);
    TIFFSetFieldBit(tif, FIELD_STRIPBYTECOUNTS);
    // Strip and tile tags read the same two arrays, so the four tags give the same second entry,
    // 16.
    for (uint32 tag : {TIFFTAG_STRIPOFFSETS, TIFFTAG_TILEOFFSETS, TIFFTAG_STRIPBYTECOUNTS,
                       TIFFTAG_TILEBYTECOUNTS}) {
        uint32* p = nullptr;
        ASSERT_EQ(TIFFGetField(tif, tag, &p), 1);
        EXPECT_EQ(p[1], 16u);
    }
}

// ---- Compression ---------------------------------------------------------

int g_cleanups = 0;
// Counts in a global because a codec's cleanup receives nothing but the handle. It then restores
// the default methods, without which tif_cleanup would go on pointing here after the codec has
// been replaced.
void countingCleanup(TIFF* tif)
{
    g_cleanups++;
    _TIFFSetDefaultCompressionState(tif);
}
// Installs the cleanup function and nothing else. That pointer is the mark by which the test below
// recognises which codec is in charge.
int countingInit(TIFF* tif, int)
{
    tif->tif_cleanup = countingCleanup;
    return 1;
}
// Returning 0 tells the library that the codec could not start; the handle is left untouched.
int failingInit(TIFF*, int) { return 0; }

// Follows one handle through four sets: a first codec, the same codec again, one that fails to
// start, and finally none. The cleanup counter must read 0, 1 and 2 after the last three.
TEST_F(SetGet, CompressionInstallsTheCodecAndCleansUpOnlyOnChange)
{
    TIFFCodec* counting = TIFFRegisterCODEC(40000, "Counting", countingInit);
    TIFFCodec* failing = TIFFRegisterCODEC(40001, "Failing", failingInit);
    ASSERT_NE(counting, nullptr);
    ASSERT_NE(failing, nullptr);
    // The counter is a global and outlives a test run, so it starts from zero here, for instance
    // when gtest repeats the tests.
    g_cleanups = 0;

    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 40000), 1);
    EXPECT_EQ(tif->tif_cleanup, countingCleanup);
    // Raise the set-up flag and clear the dirty flag by hand, so that the next set can be seen to
    // keep the one and to raise the other.
    tif->tif_flags = (tif->tif_flags | TIFF_CODERSETUP) & ~TIFF_DIRTYDIRECT;

    // The same value: no cleanup, set-up state kept, still marked dirty.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 40000), 1);
    EXPECT_EQ(g_cleanups, 0);
    EXPECT_TRUE(tif->tif_flags & TIFF_CODERSETUP);
    EXPECT_TRUE(tif->tif_flags & TIFF_DIRTYDIRECT);

    // A codec that fails to start: the old value stays, and so does its codec.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 40001), 0);
    // The old codec is cleaned up before the new one is tried, so a failed change still costs one
    // cleanup.
    EXPECT_EQ(g_cleanups, 1);
    // The codec that comes back has lost its set-up state, so the flag must be down to have it set
    // up again before use.
    EXPECT_FALSE(tif->tif_flags & TIFF_CODERSETUP);
    uint16 c = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &c), 1);
    EXPECT_EQ(c, 40000);
    // countingCleanup had put the default methods back, so finding it here shows that the old
    // codec was installed again after the failure.
    EXPECT_EQ(tif->tif_cleanup, countingCleanup);

    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
    EXPECT_EQ(g_cleanups, 2);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &c), 1);
    EXPECT_EQ(c, COMPRESSION_NONE);

    // Registration belongs to the process and not to the handle, so both entries are removed to
    // keep them from later tests. The handle has already moved to COMPRESSION_NONE and no longer
    // uses either of them.
    TIFFUnRegisterCODEC(counting);
    TIFFUnRegisterCODEC(failing);
}

// ---- Post-decode selection for byte-swapped files ------------------------

TEST_F(SetGet, SwappedFilesPickThePostDecodeSwapBySampleLayout)
{
    // Row order matters, because a SampleFormat set in one row stays for the next. The rows with
    // format 0 therefore come first, while no format has been set by this test.
    struct Case {
        int bits;
        int format; // 0: not set
        TIFFPostMethod expected;
    };
    // BitsPerSample picks a swap by width, and SampleFormat then corrects it for complex data,
    // whose two halves are swapped separately. A 32-bit complex integer is two 16-bit halves, so
    // 32 bits first selects the 32-bit swap and the format changes it to 16. Samples of 128 bits
    // are swapped as 64-bit units.
    const Case cases[] = {
        {8, 0, _TIFFNoPostDecode},
        {16, 0, _TIFFSwab16BitData},
        {24, 0, _TIFFSwab24BitData},
        {32, 0, _TIFFSwab32BitData},
        {64, 0, _TIFFSwab64BitData},
        {128, 0, _TIFFSwab64BitData},
        {32, SAMPLEFORMAT_COMPLEXINT, _TIFFSwab16BitData},
        {32, SAMPLEFORMAT_COMPLEXIEEEFP, _TIFFSwab32BitData},
        {64, SAMPLEFORMAT_COMPLEXINT, _TIFFSwab32BitData},
        {64, SAMPLEFORMAT_COMPLEXIEEEFP, _TIFFSwab32BitData},
        {64, SAMPLEFORMAT_IEEEFP, _TIFFSwab64BitData},
    };
    // Raised by hand to make the handle act as one for a file in the other byte order.
    tif->tif_flags |= TIFF_SWAB;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "/" << c.format);
        // Start from no swap in each row, so that the method found afterwards was chosen by this
        // row and not left by the one before.
        tif->tif_postdecode = _TIFFNoPostDecode;
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits), 1);
        if (c.format) {
            ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format), 1);
        }
        EXPECT_EQ(tif->tif_postdecode, c.expected);
    }

    // SampleFormat first, BitsPerSample after: the plain width decides.
    tif->tif_postdecode = _TIFFNoPostDecode;
    // The table above gave the 16-bit swap for the same two values in the other order. The
    // BitsPerSample step does not look at the format, so code that needs the complex swap has to
    // set SampleFormat last.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_COMPLEXINT), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32), 1);
    EXPECT_EQ(tif->tif_postdecode, _TIFFSwab32BitData);

    // A file in host order never swaps.
    tif->tif_flags &= ~TIFF_SWAB;
    tif->tif_postdecode = _TIFFNoPostDecode;
    // With the flag down the same 16 bits that selected a swap in the table now leave the method
    // alone.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16), 1);
    EXPECT_EQ(tif->tif_postdecode, _TIFFNoPostDecode);
}

// ---- Custom values ---------------------------------------------------------

TEST_F(SetGet, CustomStringsAreCopiedAndReplaced)
{
    char soft[] = "first";
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SOFTWARE, soft), 1);
    // Altering the buffer after the set shows that the directory made its own copy of the string.
    soft[0] = 'X';
    char* got = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &got), 1);
    EXPECT_STREQ(got, "first");
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SOFTWARE, "second"), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_DATETIME, "2024:01:02 03:04:05"), 1);
    // The pointer is fetched again because got still referred to the string that "second"
    // replaced. DateTime was added in between, to check that growing the list leaves the other
    // value intact.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &got), 1);
    EXPECT_STREQ(got, "second");
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DATETIME, &got), 1);
    EXPECT_STREQ(got, "2024:01:02 03:04:05");
    // Three sets leave two entries: the second Software value replaced the first one in its
    // existing entry. All custom tags share the one FIELD_CUSTOM bit, so a tag's own presence has
    // to be found by searching the list.
    EXPECT_EQ(td->td_customValueCount, 2);
    EXPECT_TRUE(bit(FIELD_CUSTOM));

    // Another custom value being set does not make this one present.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &got), 0);
}

TEST_F(SetGet, CustomFixedCountValuesPassAsValuesOrPointers)
{
    // A single RATIONAL is passed as a double and read back as a float.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BASELINENOISE, 0.75), 1);
    float f = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_BASELINENOISE, &f), 1);
    EXPECT_EQ(f, 0.75f);

    // Two rationals go both ways as a float array.
    float wp[2] = {0.3127f, 0.329f};
    // No count is passed for a fixed-count tag; the setter takes 2 from the descriptor, so the
    // array must be at least that long.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_WHITEPOINT, wp), 1);
    float* wpp = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &wpp), 1);
    EXPECT_NE(wpp, wp);
    EXPECT_EQ(wpp[0], 0.3127f);
    EXPECT_EQ(wpp[1], 0.329f);

    // DotRange: count 2, yet two separate values.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_DOTRANGE, 3, 250), 1);
    uint16 lo = 0, hi = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DOTRANGE, &lo, &hi), 1);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 250);

    // The highest type of XClipPathUnits is SLONG.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_XCLIPPATHUNITS, uint32(-5)), 1);
    int32 units = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XCLIPPATHUNITS, &units), 1);
    EXPECT_EQ(units, -5);

    uint8 version[4] = {1, 4, 0, 0};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_DNGVERSION, version), 1);
    uint8* v = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_DNGVERSION, &v), 1);
    EXPECT_EQ(std::vector<uint8>(v, v + 4), (std::vector<uint8>{1, 4, 0, 0}));

    // One value per sample.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3), 1);
    uint32 white[3] = {4095, 4000, 3900};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_WHITELEVEL, white), 1);
    uint32* w = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_WHITELEVEL, &w), 1);
    EXPECT_EQ(std::vector<uint32>(w, w + 3), (std::vector<uint32>{4095, 4000, 3900}));
    // A new custom tag is appended, so the one just set is the last entry, and the count recorded
    // there is the 3 taken from SamplesPerPixel.
    EXPECT_EQ(td->td_customValues[td->td_customValueCount - 1].count, 3);
}

TEST_F(SetGet, PassCountWidthFollowsTheReadCount)
{
    // Read count TIFF_VARIABLE2: the count comes back as a full uint32.
    uint8 xml[5] = {'<', 'a', '/', '>', 0};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32(5), xml), 1);
    // A filled pattern shows how many bytes of the count the getter writes: here all four are
    // replaced by 5.
    uint32 n32 = 0xAAAAAAAA;
    uint8* data = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_XMLPACKET, &n32, &data), 1);
    EXPECT_EQ(n32, 5u);
    EXPECT_EQ(std::memcmp(data, xml, 5), 0);

    // Read count TIFF_VARIABLE: only 16 bits are stored, the rest untouched.
    float m[3] = {1.5f, -2.0f, 0.25f};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 3, m), 1);
    uint32 wide = 0xAAAAAAAA;
    float* mm = nullptr;
    // The getter wants a uint16 here. Pointing it at the first half of a filled uint32 shows that
    // the other half is untouched: on a little-endian host 0xAAAAAAAA becomes 0xAAAA0003.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMATRIX1, reinterpret_cast<uint16*>(&wide), &mm), 1);
    EXPECT_EQ(wide, 0xAAAA0003u);
    EXPECT_EQ(std::vector<float>(mm, mm + 3), (std::vector<float>{1.5f, -2.0f, 0.25f}));

    // ClipPath (read count -1, write count -3) follows the read count too.
    uint8 path[2] = {9, 8};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_CLIPPATH, 2, path), 1);
    wide = 0xAAAAAAAA;
    uint8* pp = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_CLIPPATH, reinterpret_cast<uint16*>(&wide), &pp), 1);
    EXPECT_EQ(wide, 0xAAAA0002u);
    EXPECT_EQ(pp[1], 8);

    // A count of zero stores nothing and needs no array.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMATRIX2, 0, nullptr), 1);
    uint16 n16 = 9;
    // Starts as a valid pointer, so the null found below must have been written by the getter.
    float* none = m;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMATRIX2, &n16, &none), 1);
    EXPECT_EQ(n16, 0);
    EXPECT_EQ(none, nullptr);
}

// Descriptors of every in-memory type, single values passed by value.
const TIFFFieldInfo kTyped[] = {
    {65100, 1, 1, TIFF_BYTE, FIELD_CUSTOM, 1, 0, const_cast<char*>("TByte")},
    {65101, 1, 1, TIFF_SBYTE, FIELD_CUSTOM, 1, 0, const_cast<char*>("TSByte")},
    {65102, 1, 1, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 0, const_cast<char*>("TUndef")},
    {65103, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("TShort")},
    {65104, 1, 1, TIFF_SSHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("TSShort")},
    {65105, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("TLong")},
    {65106, 1, 1, TIFF_SLONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("TSLong")},
    {65107, 1, 1, TIFF_IFD, FIELD_CUSTOM, 1, 0, const_cast<char*>("TIfd")},
    {65108, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("TRational")},
    {65109, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("TSRational")},
    {65110, 1, 1, TIFF_FLOAT, FIELD_CUSTOM, 1, 0, const_cast<char*>("TFloat")},
    {65111, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, const_cast<char*>("TDouble")},
    {65112, 1, 1, TIFF_NOTYPE, FIELD_CUSTOM, 1, 0, const_cast<char*>("TNoType")},
    {65113, 3, 3, TIFF_SSHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("TShort3")},
    {70001, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("TPseudo")},
    {70002, 0, 0, TIFF_LONG, FIELD_CODEC, 1, 0, const_cast<char*>("TCodec")},
};

TEST_F(SetGet, ABuiltinTagNumberRegisteredAsCustomIsHeldAsCustom)
{
    // A file may carry a built-in tag with a type the table does not know;
    // the reader registers it anonymously (DOUBLE sorts before LONG and
    // SHORT) and it must then travel the custom path both ways, never the
    // typed case of that tag number with its differently shaped arguments.
    ASSERT_NE(_TIFFFindOrRegisterFieldInfo(tif, TIFFTAG_TILEBYTECOUNTS, TIFF_DOUBLE), nullptr);
    double v[2] = {1.25, -3.5};
    // Passes a count and an array, the custom shape. The built-in shape of this tag is a bare
    // array pointer.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TILEBYTECOUNTS, 2, v), 1);
    // The built-in slot in the record must stay empty, which shows that the value went to the
    // custom list instead.
    EXPECT_EQ(td->td_stripbytecount, nullptr);
    uint16 n = 0;
    double* got = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &n, &got), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::vector<double>(got, got + 2), (std::vector<double>{1.25, -3.5}));
}

TEST_F(SetGet, CustomSingleValuesOfEveryTypeConvertToTheStoredWidth)
{
    // The test descriptors become known to this handle by being merged into its field table; until
    // then a set of 65100 would be refused as an unknown tag.
    TIFFMergeFieldInfo(tif, kTyped, int(sizeof kTyped / sizeof kTyped[0]));
    // Values too wide for their type are cut, not refused: 0x1FF is kept as 0xFF here, and 0x1FFFF
    // as 0xFFFF for the SHORT tag below.
    ASSERT_EQ(TIFFSetField(tif, 65100, 0x1FF), 1);
    ASSERT_EQ(TIFFSetField(tif, 65101, -3), 1);
    ASSERT_EQ(TIFFSetField(tif, 65102, 0xAB), 1);
    ASSERT_EQ(TIFFSetField(tif, 65103, 0x1FFFF), 1);
    ASSERT_EQ(TIFFSetField(tif, 65104, -300), 1);
    ASSERT_EQ(TIFFSetField(tif, 65105, uint32(0xDEADBEEF)), 1);
    ASSERT_EQ(TIFFSetField(tif, 65106, int32(-70000)), 1);
    ASSERT_EQ(TIFFSetField(tif, 65107, uint32(0x1234)), 1);
    ASSERT_EQ(TIFFSetField(tif, 65108, 2.5), 1);
    ASSERT_EQ(TIFFSetField(tif, 65109, -0.125), 1);
    ASSERT_EQ(TIFFSetField(tif, 65110, 1e-3), 1);
    // 1e-300 would become zero in a float, so getting it back proves that the DOUBLE tag is kept
    // in full width.
    ASSERT_EQ(TIFFSetField(tif, 65111, 1e-300), 1);
    int16 s3[3] = {-1, 2, -3};
    // A fixed count above one is passed as a pointer, unlike the single values around it.
    ASSERT_EQ(TIFFSetField(tif, 65113, s3), 1);
    // Numbers above 65535 are pseudo-tags; with FIELD_CUSTOM in its descriptor such a tag is held
    // in the custom list as well.
    ASSERT_EQ(TIFFSetField(tif, 70001, uint32(77)), 1);

    // The output types must match the stored widths exactly, because the getter writes through a
    // bare pointer and cannot check what is behind it. Both kinds of rational come back as float.
    uint8 b = 0;
    int8 sb = 0;
    uint8 u = 0;
    uint16 s = 0;
    int16 ss = 0;
    uint32 l = 0, ifd = 0, pl = 0;
    int32 sl = 0;
    float r = 0, sr = 0, fl = 0;
    double d = 0;
    int16* arr = nullptr;
    ASSERT_EQ(TIFFGetField(tif, 65100, &b), 1);
    ASSERT_EQ(TIFFGetField(tif, 65101, &sb), 1);
    ASSERT_EQ(TIFFGetField(tif, 65102, &u), 1);
    ASSERT_EQ(TIFFGetField(tif, 65103, &s), 1);
    ASSERT_EQ(TIFFGetField(tif, 65104, &ss), 1);
    ASSERT_EQ(TIFFGetField(tif, 65105, &l), 1);
    ASSERT_EQ(TIFFGetField(tif, 65106, &sl), 1);
    ASSERT_EQ(TIFFGetField(tif, 65107, &ifd), 1);
    ASSERT_EQ(TIFFGetField(tif, 65108, &r), 1);
    ASSERT_EQ(TIFFGetField(tif, 65109, &sr), 1);
    ASSERT_EQ(TIFFGetField(tif, 65110, &fl), 1);
    ASSERT_EQ(TIFFGetField(tif, 65111, &d), 1);
    ASSERT_EQ(TIFFGetField(tif, 65113, &arr), 1);
    ASSERT_EQ(TIFFGetField(tif, 70001, &pl), 1);
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(sb, -3);
    EXPECT_EQ(u, 0xAB);
    EXPECT_EQ(s, 0xFFFF);
    EXPECT_EQ(ss, -300);
    EXPECT_EQ(l, 0xDEADBEEFu);
    EXPECT_EQ(sl, -70000);
    EXPECT_EQ(ifd, 0x1234u);
    EXPECT_EQ(r, 2.5f);
    EXPECT_EQ(sr, -0.125f);
    EXPECT_EQ(fl, float(1e-3));
    EXPECT_EQ(d, 1e-300);
    EXPECT_EQ(std::vector<int16>(arr, arr + 3), (std::vector<int16>{-1, 2, -3}));
    EXPECT_EQ(pl, 77u);
    // Twelve single values from 65100 to 65111, one array and one pseudo-tag make 14 entries.
    // TNoType and TCodec are not set here.
    EXPECT_EQ(td->td_customValueCount, 14);
}

// ---- Failures: exact messages, directory untouched --------------------------

// Everything a failed set could disturb: the record (field bits, scalars,
// array pointers), the handle flags, the custom list and the bytes behind
// every custom value.
struct Snapshot {
    // Raw bytes of the whole record. A changed scalar, field bit or array pointer shows here, but
    // a change inside an array does not, which is why the arrays are copied separately.
    std::vector<uint8> dir;
    uint32 flags;
    // Shallow copies of the list entries: their value pointers still belong to the directory and
    // must not be followed once it has changed.
    std::vector<TIFFTagValue> customs;
    // Deep copies of the bytes behind the entries, in the same order as customs, so that a value
    // overwritten in place is noticed.
    std::vector<std::vector<uint8>> values;
    std::vector<uint16> sampleinfo, colormap0;

    explicit Snapshot(TIFF* tif)
    {
        const TIFFDirectory& td = tif->tif_dir;
        // Adding one to the address of the record gives its end, so the range covers it byte for
        // byte. Both snapshots read the same object, so padding that nobody touched compares
        // equal.
        dir.assign(reinterpret_cast<const uint8*>(&td), reinterpret_cast<const uint8*>(&td + 1));
        flags = tif->tif_flags;
        customs.assign(td.td_customValues, td.td_customValues + td.td_customValueCount);
        for (const TIFFTagValue& tv : customs) {
            // A string is measured up to and including its NUL, so "kept" gives 5 bytes. Other
            // types use the stored count times the size of one element.
            size_t n = tv.info->field_type == TIFF_ASCII
                           ? std::strlen(static_cast<char*>(tv.value)) + 1
                           : size_t(tv.count) * size_t(_TIFFDataSize(tv.info->field_type));
            const uint8* p = static_cast<const uint8*>(tv.value);
            values.emplace_back(p, p + n);
        }
        // The pointer is null while the tag is unset, and the same holds for the colour map below,
        // so neither may be read unchecked. For the map this also avoids the shift when no map
        // exists.
        if (td.td_sampleinfo)
            sampleinfo.assign(td.td_sampleinfo, td.td_sampleinfo + td.td_extrasamples);
        if (td.td_colormap[0])
            colormap0.assign(td.td_colormap[0], td.td_colormap[0] + (1 << td.td_bitspersample));
    }
    bool operator==(const Snapshot& o) const
    {
        // Comparing the sizes of the custom lists here lets the loop below index both of them with
        // one counter.
        if (dir != o.dir || flags != o.flags || values != o.values || sampleinfo != o.sampleinfo ||
            colormap0 != o.colormap0 || customs.size() != o.customs.size())
            return false;
        // Entries are compared as bytes, so a value moved to another address counts as a change
        // even if its content is equal.
        for (size_t i = 0; i < customs.size(); i++)
            if (std::memcmp(&customs[i], &o.customs[i], sizeof(TIFFTagValue)) != 0)
                return false;
        return true;
    }
};

struct Failure {
    const char* what;
    // Holds a call and not its data, because the rows differ in the number and types of their
    // varargs, which no single column could carry. It must return the result of the set.
    std::function<int(TIFF*)> set;
    std::string error; // "module: text"
};

TEST_F(SetGet, RejectedSetsReportExactlyAndLeaveTheDirectoryAsItWas)
{
    // Needed for the rows that use TCodec and TNoType, which would otherwise fail as unknown tags
    // with another message.
    TIFFMergeFieldInfo(tif, kTyped, int(sizeof kTyped / sizeof kTyped[0]));
    // Static, so that the captureless functions in the table can name these arrays. They are real
    // arrays where the row tests a bad count, so that the count and not a null pointer is what
    // gets refused.
    static uint16 table[4];
    static uint32 offsets[1] = {8};
    // 3 is just above the highest kind of extra sample, 2, so the count of 1 is fine and the value
    // is not. The message still reports the count.
    static uint16 extra3[1] = {3};
    // Prefix of refusals that come from the inner setter. Unknown tags and bad ink names are
    // reported under TIFFSetField instead, so those rows spell out their text.
    const std::string E = "_TIFFVSetField: mem.tif: ";
    // A row must fail the same way on the default and on the populated directory, so both keep one
    // sample per pixel. Some reported numbers are derived: 0x10000 samples are cut to 16 bits and
    // reported as 0, while 0x20000000 four-byte values pass as a count but need 2**31 bytes, one
    // more than an int32 holds.
    const std::vector<Failure> cases = {
        {"unknown", [](TIFF* t) { return TIFFSetField(t, 60000, 1); },
         "TIFFSetField: mem.tif: Unknown tag 60000"},
        {"unknown pseudo", [](TIFF* t) { return TIFFSetField(t, 70000, 1); },
         "TIFFSetField: mem.tif: Unknown pseudo-tag 70000"},
        {"fill order", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_FILLORDER, 3); },
         E + "Bad value 3 for \"FillOrder\""},
        {"planar", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_PLANARCONFIGURATION, 0); },
         E + "Bad value 0 for \"PlanarConfiguration\""},
        {"resunit", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, 4); },
         E + "Bad value 4 for \"ResolutionUnit\""},
        {"spp", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 0x10000); },
         E + "Bad value 0 for \"SamplesPerPixel\""},
        {"sampleformat", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, 7); },
         E + "Bad value 7 for \"SampleFormat\""},
        {"datatype", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_DATATYPE, 4); },
         E + "Bad value 4 for \"DataType\""},
        {"rows", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32(0)); },
         E + "Bad value 0 for \"RowsPerStrip\""},
        {"tiledepth", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_TILEDEPTH, uint32(0)); },
         E + "Bad value 0 for \"TileDepth\""},
        {"tilewidth", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32(100)); },
         E + "Bad value 100 for \"TileWidth\""},
        {"tilelength", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_TILELENGTH, uint32(8)); },
         E + "Bad value 8 for \"TileLength\""},
        {"extra count",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint32(2), table); },
         E + "Bad value 2 for \"ExtraSamples\""},
        {"extra null",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint32(1), nullptr); },
         E + "Bad value 1 for \"ExtraSamples\""},
        {"extra value",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint32(1), extra3); },
         E + "Bad value 1 for \"ExtraSamples\""},
        {"inknames empty",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_INKNAMES, uint32(0), "a"); },
         "TIFFSetField: mem.tif: Invalid InkNames value; expecting 1 names, found 0"},
        {"inknames unterminated",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_INKNAMES, uint32(2), "ab"); },
         "TIFFSetField: mem.tif: Invalid InkNames value; expecting 1 names, found 0"},
        {"inknames null",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_INKNAMES, uint32(4), nullptr); },
         "TIFFSetField: mem.tif: Invalid InkNames value; expecting 1 names, found 0"},
        {"colormap null",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_COLORMAP, table, nullptr, table); },
         E + "Null array for \"ColorMap\""},
        {"transfer null",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, nullptr); },
         E + "Null array for \"TransferFunction\""},
        {"subifd null", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SUBIFD, 2, nullptr); },
         E + "Null array for \"SubIFD\""},
        {"subifd count", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SUBIFD, 0x10000, offsets); },
         E + "Bad value 65536 for \"SubIFD\""},
        {"strip offsets", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_STRIPOFFSETS, offsets); },
         E + "Invalid tag \"StripOffsets\" (not supported by codec)"},
        {"old subfile type", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_OLDSUBFILETYPE, 1); },
         E + "Invalid tag \"OldSubfileType\" (not supported by codec)"},
        {"codec pseudo-tag", [](TIFF* t) { return TIFFSetField(t, 70002, uint32(1)); },
         E + "Invalid pseudo-tag \"TCodec\" (not supported by codec)"},
        {"no type", [](TIFF* t) { return TIFFSetField(t, 65112, 1); },
         E + "Bad field type 0 for \"TNoType\""},
        {"null string", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SOFTWARE, nullptr); },
         E + "Null array for \"Software\""},
        {"null custom array",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_COLORMATRIX1, 2, nullptr); },
         E + "Null array for \"ColorMatrix1\""},
        {"negative count", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_COLORMATRIX1, -1, table); },
         E + "Bad value -1 for \"ColorMatrix1\""},
        {"count beyond 16 bits",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_COLORMATRIX1, 0x10000, table); },
         E + "Bad value 65536 for \"ColorMatrix1\""},
        {"count beyond int32",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_XMLPACKET, uint32(0x80000000), table); },
         E + "Bad value 2147483648 for \"XMLPacket\""},
        {"bytes beyond int32",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, uint32(0x20000000), table); },
         E + "Bad value 536870912 for \"RichTIFFIPTC\""},
    };
    // Uses expectations that do not stop the loop, so one bad row does not hide the others. The
    // trace names the directory state and the row.
    auto runAll = [&](const char* state) {
        for (const Failure& f : cases) {
            SCOPED_TRACE(testing::Message() << state << ": " << f.what);
            // Taken anew for each row, so that a change made by one row is blamed on that row and
            // not on the ones after it.
            Snapshot before(tif);
            Capture cap;
            EXPECT_EQ(f.set(tif), 0);
            // Compares the full list, so a second message for the same failure would also be
            // caught.
            EXPECT_EQ(cap.errorLines(), std::vector<std::string>{f.error});
            EXPECT_TRUE(cap.warnings.empty());
            EXPECT_TRUE(Snapshot(tif) == before);
        }
    };
    // On the default directory: no field bit may appear, no custom entry.
    runAll("default");
    EXPECT_FALSE(bit(FIELD_CUSTOM));
    EXPECT_EQ(td->td_customValueCount, 0);

    // A populated directory, so that a failure has something to spoil.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 2), 1);
    uint16 cm[4] = {1, 2, 3, 4};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, cm, cm, cm), 1);
    // Gives the record an extra samples list, so that the refused ExtraSamples rows have a list
    // they could damage.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_MATTEING, 1), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SOFTWARE, "kept"), 1);
    float m[2] = {1, 2};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 2, m), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ORIENTATION, 4), 1);

    runAll("populated");

    char* soft = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &soft), 1);
    EXPECT_STREQ(soft, "kept");
}

TEST_F(SetGet, TablesTooLargeForMemoryFailCleanly)
{
    // 2**31 entries of two bytes cannot be held in one allocation.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 31), 1);
    // One entry is enough, because the set has to fail on the size before it reads from the
    // arrays.
    uint16 r[1] = {0};
    for (int bits : {31, 32, 0xFFFF}) {
        SCOPED_TRACE(bits);
        // Written straight into the record, which changes the width without the other effects of a
        // BitsPerSample set. 1 << 31 entries of two bytes are 2**32 bytes, and the widths 32 and
        // 0xFFFF would shift past a 32-bit integer.
        td->td_bitspersample = uint16(bits);
        // No colour map is set yet, so the snapshot does not compute a table length from these
        // huge widths.
        Snapshot before(tif);
        Capture cap;
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, r, r, r), 0);
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{
                                        "_TIFFVSetField: mem.tif: No space for \"ColorMap\" tag"});
        EXPECT_TRUE(Snapshot(tif) == before);
        EXPECT_FALSE(bit(FIELD_COLORMAP));
    }
}

TEST_F(SetGet, NestedSubIFDIsRefused)
{
    Capture cap;
    uint32 offs[1] = {8};
    // Raised by hand to act as a handle that is inside a SubIFD. Count and array are valid, so the
    // refusal can come from this flag alone.
    tif->tif_flags |= TIFF_INSUBIFD;
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SUBIFD, 1, offs), 0);
    EXPECT_EQ(cap.errorLines(),
              std::vector<std::string>{"_TIFFVSetField: mem.tif: Sorry, cannot nest SubIFDs"});
    EXPECT_FALSE(bit(FIELD_SUBIFD));
}

TEST_F(SetGet, OnlyChangeableTagsMaySetAfterWritingBegan)
{
    // Stands in for real output: the flag alone makes the setter apply its rules for a file being
    // written.
    tif->tif_flags |= TIFF_BEENWRITING;
    Capture cap;
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32(10)), 0);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 0);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{
                  "TIFFSetField: mem.tif: Cannot modify tag \"ImageWidth\" while writing",
                  "TIFFSetField: mem.tif: Cannot modify tag \"Compression\" while writing"}));
    EXPECT_FALSE(bit(FIELD_IMAGEDIMENSIONS));
    // Drop the two expected errors, so that the final check covers just the sets that must pass.
    cap.clear();
    // ImageLength grows while scanlines are appended; ok-to-change tags pass.
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32(10)), 1);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SOFTWARE, "late"), 1);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0), 1);
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(SetGet, CustomGetOfANonCustomTagReportsUnderTheGetter)
{
    TIFFMergeFieldInfo(tif, kTyped, int(sizeof kTyped / sizeof kTyped[0]));
    Capture cap;
    uint32 v = 0;
    // Pseudo-tags skip the field bit test and reach the built-in getter.
    EXPECT_EQ(TIFFGetField(tif, 70002, &v), 0);
    EXPECT_EQ(TIFFGetField(tif, 70001, &v), 0); // custom, never set: silent
    // One line is expected for two failing gets, which also proves that the unset custom
    // pseudo-tag was passed over in silence.
    EXPECT_EQ(
        cap.errorLines(),
        std::vector<std::string>{
            "_TIFFVGetField: mem.tif: Invalid pseudo-tag \"TCodec\" (not supported by codec)"});
}

// ---- Array setters and the ignore list ---------------------------------------

TEST(ArraySetters, CopyReplaceAndRefuseOverflowingCounts)
{
    uint16 src[3] = {1, 2, 3};
    uint16* dst = nullptr;
    _TIFFsetShortArray(&dst, src, 3);
    ASSERT_NE(dst, nullptr);
    EXPECT_NE(dst, src);
    EXPECT_EQ(std::vector<uint16>(dst, dst + 3), (std::vector<uint16>{1, 2, 3}));
    // 0x80000000 * 2 is 2**32, which would wrap to 0 in 32 bits and look like a tiny request. The
    // old array is given up and the pointer left null, not dangling.
    _TIFFsetShortArray(&dst, src, 0x80000000u); // 2**32 bytes: overflow
    EXPECT_EQ(dst, nullptr);
    // Puts an array back first, so that the null source in the next call has something to free.
    _TIFFsetShortArray(&dst, src, 1);
    _TIFFsetShortArray(&dst, nullptr, 1); // a NULL source frees
    EXPECT_EQ(dst, nullptr);

    double dsrc[2] = {0.5, 1e10};
    double* dd = nullptr;
    _TIFFsetDoubleArray(&dd, dsrc, 2);
    EXPECT_EQ(dd[1], 1e10);
    // 0x10000000 * 8 is 2**31. That fits an unsigned 32-bit number but not a signed one, so the
    // limit differs from the wrap-around tested above.
    _TIFFsetDoubleArray(&dd, dsrc, 0x10000000u); // 2**31 bytes: more than an int32
    EXPECT_EQ(dd, nullptr);

    char* s = nullptr;
    char text[] = "abc";
    _TIFFsetString(&s, text);
    EXPECT_STREQ(s, "abc");
    _TIFFsetNString(&s, text, 2);
    // The length is given explicitly because just two bytes were asked for; do not rely on a NUL
    // after them.
    EXPECT_EQ(std::string(s, 2), "ab");
    _TIFFsetString(&s, nullptr);
    EXPECT_EQ(s, nullptr);

    float f[1] = {2.5f};
    float* ff = nullptr;
    _TIFFsetFloatArray(&ff, f, 1);
    EXPECT_EQ(ff[0], 2.5f);
    // The array belongs to whoever holds the pointer. The earlier ones ended as null through a
    // failed or empty set, so these last two are the ones left to free.
    _TIFFfree(ff);
    uint8 bytes[2] = {7, 9};
    // The byte setter takes the address of a void pointer, so the element type has to be restored
    // by a cast on reading.
    void* bb = nullptr;
    _TIFFsetByteArray(&bb, bytes, 2);
    EXPECT_EQ(static_cast<uint8*>(bb)[1], 9);
    _TIFFfree(bb);
}

TEST(IgnoreList, StoresUpTo126TagsOnce)
{
    // The list is shared by the whole process, so it is emptied before the test counts its
    // entries.
    ASSERT_EQ(TIFFReassignTagToIgnore(TIS_EMPTY, 0), 1);
    EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EXTRACT, 300), 0);
    EXPECT_EQ(TIFFReassignTagToIgnore(TIS_STORE, 300), 1);
    // Storing a tag that is already held succeeds without using another place; the count below
    // depends on this.
    EXPECT_EQ(TIFFReassignTagToIgnore(TIS_STORE, 300), 1);
    EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EXTRACT, 300), 1);
    // Adds the 125 tags from 1000 to 1124. Together with 300 that makes 126, which fills the list.
    for (int tag = 1000; tag < 1125; tag++)
        ASSERT_EQ(TIFFReassignTagToIgnore(TIS_STORE, tag), 1) << tag;
    EXPECT_EQ(TIFFReassignTagToIgnore(TIS_STORE, 2000), 0); // 126 held: full
    // The last tag that fitted is still found, and the refused one is not, so the failed store
    // left the list unchanged.
    EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EXTRACT, 1124), 1);
    EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EXTRACT, 2000), 0);
    // An operation outside the known ones returns 0, even for a tag that is held.
    EXPECT_EQ(TIFFReassignTagToIgnore(static_cast<TIFFIgnoreSense>(7), 300), 0);
    // Emptying the list also keeps these tags from being ignored in tests that run later in the
    // same process.
    EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EMPTY, 0), 1);
    EXPECT_EQ(TIFFReassignTagToIgnore(TIS_EXTRACT, 300), 0);
}

} // namespace
