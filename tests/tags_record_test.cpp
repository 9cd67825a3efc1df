// The directory record: defaults of a fresh directory, the defaulted
// getter, releasing a directory, the tag extender and the extension
// interface (custom tag list, tag methods, client info).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"
#include "scratch.h"

namespace {

// Gives these tests their own suite name on the shared scratch fixture, which supplies the open
// handle tif. Google Test builds a new fixture object for each test, so values that one body pokes
// into tif_dir do not carry over to the next. Several bodies write tif_dir members directly
// instead of calling TIFFSetField. That changes the value but leaves the tag's bit in td_fieldsset
// alone.
class Record : public ScratchHandle {};

TEST_F(Record, FreshDirectoryHasCompressionNoneAndIsClean)
{
    uint16 compression = 0;
    // The plain getter succeeds because a fresh directory sets Compression outright. That is also
    // why its bit is the one exception in the loop at the end.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression), 1);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(tif->tif_flags & (TIFF_DIRTYDIRECT | TIFF_ISTILED), 0u);
    EXPECT_EQ(tif->tif_tagmethods.vsetfield, &_TIFFVSetField);
    EXPECT_EQ(tif->tif_tagmethods.vgetfield, &_TIFFVGetField);
    EXPECT_EQ(tif->tif_tagmethods.printdir, nullptr);
    EXPECT_EQ(tif->tif_postdecode, &_TIFFNoPostDecode);

    uint16 bits = 0;
    // The same unset tag goes through both getters: the plain one goes by the clear field bit and
    // returns 0, while the defaulted one returns 1 and supplies a value.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits), 0);
    EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits), 1);
    EXPECT_EQ(bits, 1);
    // Only Compression is marked set.
    for (int b = 0; b <= FIELD_LAST; b++)
        EXPECT_EQ(TIFFFieldSet(tif, b), b == FIELD_COMPRESSION) << "bit " << b;
}

// Walks a table of tags with a single default value. The getter takes untyped variable arguments,
// so the pointer passed must have the width it writes, and wide records that for each row. With
// the wrong flag a uint32 store would run past a uint16, or a uint16 store would fill only half of
// a uint32.
TEST_F(Record, ScalarDefaults)
{
    struct Case {
        uint32 tag;
        bool wide; // uint32 output, else uint16
        uint32 want;
    };
    const Case cases[] = {
        {TIFFTAG_SUBFILETYPE, true, 0},
        {TIFFTAG_BITSPERSAMPLE, false, 1},
        {TIFFTAG_THRESHHOLDING, false, 1},
        {TIFFTAG_FILLORDER, false, 1},
        {TIFFTAG_ORIENTATION, false, 1},
        {TIFFTAG_SAMPLESPERPIXEL, false, 1},
        {TIFFTAG_ROWSPERSTRIP, true, 0xffffffffu},
        {TIFFTAG_MINSAMPLEVALUE, false, 0},
        {TIFFTAG_MAXSAMPLEVALUE, false, 0},
        {TIFFTAG_PLANARCONFIGURATION, false, 0},
        {TIFFTAG_RESOLUTIONUNIT, false, 2},
        {TIFFTAG_PREDICTOR, false, 1},
        {TIFFTAG_INKSET, false, 1},
        {TIFFTAG_NUMBEROFINKS, false, 4},
        {TIFFTAG_SAMPLEFORMAT, false, 1},
        {TIFFTAG_YCBCRPOSITIONING, false, 1},
        {TIFFTAG_MATTEING, false, 0},
        {TIFFTAG_DATATYPE, false, 2}, // the TIFFGetField mapping of SampleFormat 1
        {TIFFTAG_IMAGEDEPTH, true, 1},
        {TIFFTAG_TILEDEPTH, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag);
        // Neither start value equals a wanted value, so a default of 0, as for SubfileType, passes
        // only if the getter really stored it.
        uint32 wide = 0xdeadbeef;
        uint16 narrow = 0xbeef;
        if (c.wide) {
            ASSERT_EQ(TIFFGetFieldDefaulted(tif, c.tag, &wide), 1);
            EXPECT_EQ(wide, c.want);
        } else {
            ASSERT_EQ(TIFFGetFieldDefaulted(tif, c.tag, &narrow), 1);
            EXPECT_EQ(narrow, c.want);
        }
    }
}

TEST_F(Record, SetValuesWinOverDefaults)
{
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT), 1);
    uint16 v = 0;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &v), 1);
    EXPECT_EQ(v, 8);
    // DataType is a mapped view of SampleFormat, not a copy: the stored SAMPLEFORMAT_INT reads
    // back as 1, whereas the default SampleFormat of 1 reads as 2 in the table above.
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_DATATYPE, &v), 1);
    EXPECT_EQ(v, 1);
    uint16 lo = 1, hi = 0;
    // DotRange itself was not set; its upper end is worked out from the stored width, so 8 bits
    // give 2^8 - 1 = 255. Starting lo at 1 makes the 0 prove a write.
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_DOTRANGE, &lo, &hi), 1);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
}

TEST_F(Record, TagsWithoutADefault)
{
    Capture cap;
    char* s = nullptr;
    uint32 w = 0;
    EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_ARTIST, &s), 0);
    EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEWIDTH, &w), 0);
    // This tag has no descriptor at all, while the two above are known tags without a value. Both
    // kinds of miss return 0 and report nothing.
    EXPECT_EQ(TIFFGetFieldDefaulted(tif, 65000, &w), 0);
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(Record, DefaultTransferFunction)
{
    // The width fixes the table length, 2^8 = 256 entries. Three samples with no extra ones make
    // three colour channels, so the call has to pass three pointers.
    tif->tif_dir.td_bitspersample = 8;
    tif->tif_dir.td_samplesperpixel = 3;
    uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b), 1);
    ASSERT_TRUE(r && g && b);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0);
    // The values fit a 2.2 power curve scaled to 65535 and rounded. Entry 128 is 65535 *
    // (128/255)^2.2, about 14386; entry 1 comes to about 0.33 and so rounds to 0.
    EXPECT_EQ(r[128], 14386);
    EXPECT_EQ(r[255], 65535);
    // The channels hold equal curves in separate arrays, so writing to one leaves the others as
    // they were.
    EXPECT_NE(r, g);
    EXPECT_EQ(std::memcmp(r, g, 256 * sizeof(uint16)), 0);
    EXPECT_EQ(std::memcmp(r, b, 256 * sizeof(uint16)), 0);
    // Kept by the directory and reused, never marked set.
    uint16 *r2 = nullptr, *g2 = nullptr, *b2 = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r2, &g2, &b2), 1);
    EXPECT_EQ(r2, r);
    EXPECT_FALSE(TIFFFieldSet(tif, FIELD_TRANSFERFUNCTION));

    // With one colour channel only the first pointer is stored; a table
    // built for another sample width is rebuilt to the current width.
    tif->tif_dir.td_samplesperpixel = 2;
    // One of the two samples is now an extra one, which leaves 2 - 1 = 1 colour channel.
    tif->tif_dir.td_extrasamples = 1;
    tif->tif_dir.td_bitspersample = 4;
    // Any non-null address will do, as it is compared and not dereferenced. A null start value
    // could not tell "left alone" from "set to null".
    uint16* sentinel = reinterpret_cast<uint16*>(&r2);
    uint16 *one = nullptr, *second = sentinel;
    // The third output can be left out only because the getter stops after the first pointer here;
    // fetching a third would read an argument that was not passed.
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &one, &second), 1);
    EXPECT_EQ(second, sentinel);
    ASSERT_NE(one, nullptr);
    // Four bits give 16 entries, so index 15 is the top of the curve, and entry 8 is 65535 *
    // (8/15)^2.2, about 16439. In a stale 8-bit table entry 15 would be only about 129.
    EXPECT_EQ(one[15], 65535);
    EXPECT_EQ(one[8], 16439);

    // Widening again with three channels brings the other two tables back.
    tif->tif_dir.td_extrasamples = 0;
    // The width stays at 4 bits, so entry 15 is still the last one in each table.
    tif->tif_dir.td_samplesperpixel = 3;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b), 1);
    ASSERT_TRUE(g && b);
    EXPECT_EQ(g[15], 65535);
}

TEST_F(Record, DefaultTransferFunctionRefusesHugeSampleWidths)
{
    Capture cap;
    tif->tif_dir.td_bitspersample = 17;
    uint16* r = nullptr;
    // One output is enough: the sample count is still at its default of 1, which means a single
    // colour channel.
    EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r), 0);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{"mem.tif: No space for \"TransferFunction\" tag"}));
    // A refused request must leave no table behind, or a later call could take it for a finished
    // one.
    EXPECT_EQ(tif->tif_dir.td_transferfunction[0], nullptr);
    // Sixteen bits is the widest table built.
    tif->tif_dir.td_bitspersample = 16;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r), 1);
    // The table has 2^16 = 65536 entries, so this is the last one and must reach full scale.
    EXPECT_EQ(r[65535], 65535);
}

TEST_F(Record, DefaultColourArrays)
{
    float* wp = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &wp), 1);
    // Compared bit for bit, without a tolerance, so even a change in rounding shows. The patterns
    // are about 0.3457 and 0.3586, the chromaticity of D50 white.
    EXPECT_EQ(std::bit_cast<uint32>(wp[0]), 0x3eb10516u);
    EXPECT_EQ(std::bit_cast<uint32>(wp[1]), 0x3eb7953cu);

    float* coeffs = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &coeffs), 1);
    EXPECT_FLOAT_EQ(coeffs[0], 0.299f);
    EXPECT_FLOAT_EQ(coeffs[1], 0.587f);
    EXPECT_FLOAT_EQ(coeffs[2], 0.114f);

    tif->tif_dir.td_bitspersample = 16;
    tif->tif_dir.td_photometric = PHOTOMETRIC_RGB;
    float* ref = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &ref), 1);
    // The six floats are black and white pairs for three channels. For RGB at 16 bits, white is
    // 2^16 - 1 = 65535.
    EXPECT_EQ(std::vector<float>(ref, ref + 6), (std::vector<float>{0, 65535, 0, 65535, 0, 65535}));
    tif->tif_dir.td_photometric = PHOTOMETRIC_YCBCR;
    // The array has to be worked out again after the photometric change, not handed back as built
    // for RGB. The width is still 16 bits, yet the YCbCr values stay on the 8-bit scale, with 128
    // as the neutral chroma level.
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &ref), 1);
    EXPECT_EQ(std::vector<float>(ref, ref + 6), (std::vector<float>{0, 255, 128, 255, 128, 255}));

    uint16 sub[2] = {0, 0};
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sub[0], &sub[1]), 1);
    EXPECT_EQ(sub[0], 2);
    EXPECT_EQ(sub[1], 2);
}

TEST_F(Record, DotRangeAndExtraSamplesDefaults)
{
    struct Case {
        uint16 bits, high;
    };
    // The high end is 2^bits - 1 as long as it fits the uint16 output: 1 gives 1, 8 gives 255 and
    // 16 gives 65535. At 32 bits the result stays at 65535.
    for (Case c : {Case{1, 1}, Case{8, 255}, Case{16, 65535}, Case{32, 65535}}) {
        tif->tif_dir.td_bitspersample = c.bits;
        uint16 lo = 7, hi = 0;
        ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_DOTRANGE, &lo, &hi), 1);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, c.high) << c.bits << " bits";
    }
    uint16 count = 9;
    // A non-null start value, not dereferenced, so the null check below proves that the getter
    // stored a null pointer along with the zero count.
    uint16* info = reinterpret_cast<uint16*>(&count);
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &info), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(info, nullptr);
}

TEST_F(Record, PredictorDefaultReadsTheLzwState)
{
    // The LZW state starts with its predictor value; stand one in.
    int32 state[4] = {PREDICTOR_HORIZONTAL, 0, 0, 0};
    uint16 pred = 0;
    // The state is a local array, so tif_data must be cleared again before the body ends and the
    // fixture closes the handle.
    tif->tif_data = state;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &pred), 1);
    EXPECT_EQ(pred, 1); // not LZW: the state is not the predictor's
    // Only the compression value changes between the two calls; it alone decides whether tif_data
    // is read as LZW state.
    tif->tif_dir.td_compression = COMPRESSION_LZW;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &pred), 1);
    EXPECT_EQ(pred, PREDICTOR_HORIZONTAL);
    tif->tif_data = nullptr;
    // LZW without any state must fall back to PREDICTOR_NONE and not follow the null pointer.
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &pred), 1);
    EXPECT_EQ(pred, PREDICTOR_NONE);
    // Puts back the value the handle was opened with before the fixture closes it.
    tif->tif_dir.td_compression = COMPRESSION_NONE;
}

// Fills each kind of storage first: a plain scalar, a custom value, the sample info array and a
// default-built transfer table. After the release, the arrays must be gone and the field bits
// clear, while scalars may remain in memory.
TEST_F(Record, FreeDirectoryClearsEveryBitAndArray)
{
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 10u), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ARTIST, "someone"), 1);
    uint16 info[1] = {EXTRASAMPLE_ASSOCALPHA};
    // Two samples, one of them extra, leave one colour channel, so only r is stored by the
    // transfer function call below.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, info), 1);
    uint16 *r, *g, *b;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b), 1);
    // Artist is the one custom value; the other tags set here live in their own directory members
    // and do not count.
    ASSERT_EQ(TIFFGetTagListCount(tif), 1);

    TIFFFreeDirectory(tif);
    for (uint32 w : tif->tif_dir.td_fieldsset)
        EXPECT_EQ(w, 0u);
    const TIFFDirectory& td = tif->tif_dir;
    EXPECT_EQ(td.td_sampleinfo, nullptr);
    EXPECT_EQ(td.td_transferfunction[0], nullptr);
    EXPECT_EQ(td.td_customValues, nullptr);
    EXPECT_EQ(td.td_customValueCount, 0);
    EXPECT_EQ(td.td_imagewidth, 10u); // scalars keep their values
    uint32 w = 0;
    uint16 c = 0;
    char* s = nullptr;
    // The width of 10 is still in memory, but the getter goes by the cleared bit and reports the
    // tag as unset.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 0);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &c), 0);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &s), 0);
    // Releasing twice is harmless; the handle closes from a fresh directory.
    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
}

TEST_F(Record, CreateDirectoryResetsThePosition)
{
    // Each position starts at a value that differs from its reset value, so a member the call
    // skipped would show.
    tif->tif_diroff = 100;
    tif->tif_nextdiroff = 200;
    tif->tif_curoff = 300;
    tif->tif_row = 5;
    tif->tif_curstrip = 6;
    tif->tif_curdir = 3;
    TIFFFreeDirectory(tif);
    // Zero means success here, unlike the setters and getters, which return 1.
    EXPECT_EQ(TIFFCreateDirectory(tif), 0);
    EXPECT_EQ(tif->tif_diroff, 0u);
    EXPECT_EQ(tif->tif_nextdiroff, 0u);
    EXPECT_EQ(tif->tif_curoff, 0u);
    // All bits set stands for "no current row"; 0 would name the first row. The strip below works
    // the same way.
    EXPECT_EQ(tif->tif_row, 0xffffffffu);
    EXPECT_EQ(tif->tif_curstrip, 0xffffffffu);
    EXPECT_EQ(tif->tif_curdir, 3); // not touched
    uint16 c = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &c), 1);
}

// The extender sees the fresh directory before any codec is installed and
// may merge descriptors that the directory then accepts.
const TIFFFieldInfo extenderInfo[] = {
    {61000, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("ExtenderTag")},
};
int extenderCalls = 0;
// Starts as true so that the check for false fails if the extender never ran.
bool compressionSetInExtender = true;
// Records what it sees before merging. The merge keeps pointers to the descriptors, which is why
// extenderInfo has static lifetime.
void testExtender(TIFF* tif)
{
    extenderCalls++;
    compressionSetInExtender = TIFFFieldSet(tif, FIELD_COMPRESSION);
    TIFFMergeFieldInfo(tif, extenderInfo, 1);
}

TEST(RecordExtender, RunsForEveryNewDirectory)
{
    // The extender is global to the process, not tied to a handle, so the earlier one is kept and
    // put back further down.
    TIFFExtendProc before = TIFFSetTagExtender(testExtender);
    extenderCalls = 0;
    MemFile file;
    TIFF* tif = file.open("w");
    ASSERT_NE(tif, nullptr);
    // Opening for writing sets up one directory, so the hook has run once before the caller gets
    // the handle.
    EXPECT_EQ(extenderCalls, 1);
    EXPECT_FALSE(compressionSetInExtender);
    EXPECT_NE(TIFFFindFieldInfo(tif, 61000, TIFF_LONG), nullptr);
    ASSERT_EQ(TIFFSetField(tif, 61000, 42u), 1);
    uint32 v = 0;
    ASSERT_EQ(TIFFGetField(tif, 61000, &v), 1);
    EXPECT_EQ(v, 42u);

    TIFFFreeDirectory(tif);
    TIFFCreateDirectory(tif);
    EXPECT_EQ(extenderCalls, 2);
    // Setting returns the extender being replaced, which both restores the old one and proves that
    // testExtender was still installed.
    EXPECT_EQ(TIFFSetTagExtender(before), testExtender);

    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    // With the hook gone the count stays at 2, and the descriptor it merged goes with the registry
    // of the earlier directory.
    EXPECT_EQ(extenderCalls, 2);
    EXPECT_EQ(TIFFFindFieldInfo(tif, 61000, TIFF_ANY), nullptr);
    TIFFClose(tif);
}

TEST_F(Record, TagListFollowsTheOrderOfSetting)
{
    EXPECT_EQ(TIFFGetTagListCount(tif), 0);
    // An index outside the list yields 0xffffffff instead of an error, and in an empty list even
    // index 0 is outside.
    EXPECT_EQ(TIFFGetTagListEntry(tif, 0), 0xffffffffu);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SOFTWARE, "tests"), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ARTIST, "me"), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SOFTWARE, "again"), 1); // replaced, not added
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u), 1);    // not a custom value
    // Four sets leave two entries. The second Software value reuses slot 0, so replacing a value
    // does not move its tag to the end.
    EXPECT_EQ(TIFFGetTagListCount(tif), 2);
    EXPECT_EQ(TIFFGetTagListEntry(tif, 0), uint32(TIFFTAG_SOFTWARE));
    EXPECT_EQ(TIFFGetTagListEntry(tif, 1), uint32(TIFFTAG_ARTIST));
    EXPECT_EQ(TIFFGetTagListEntry(tif, 2), 0xffffffffu);
    EXPECT_EQ(TIFFGetTagListEntry(tif, -1), 0xffffffffu);
}

// A replacement vsetfield that records the tag and chains to the old one.
TIFFVSetMethod parentSet = nullptr;
std::vector<uint32> hookedTags;
// Passes ap on unread: taking an argument from it here would leave the parent setter starting at
// the wrong one. parentSet must be filled in before this hook is installed.
int hookSet(TIFF* tif, uint32 tag, va_list ap)
{
    hookedTags.push_back(tag);
    return parentSet(tif, tag, ap);
}

TEST_F(Record, TagMethodsCanBeReplacedAndChained)
{
    TIFFTagMethods* m = TIFFAccessTagMethods(tif);
    // The accessor returns the address of the table inside the handle, not a copy. Assigning
    // through m therefore takes effect at once, and m can still be read after the directory is
    // replaced.
    ASSERT_EQ(m, &tif->tif_tagmethods);
    parentSet = m->vsetfield;
    m->vsetfield = hookSet;
    hookedTags.clear();
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 7u), 1);
    EXPECT_EQ(hookedTags, std::vector<uint32>{TIFFTAG_IMAGEWIDTH});
    uint32 w = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 1);
    EXPECT_EQ(w, 7u);
    // A new directory puts the built-in methods back.
    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    EXPECT_EQ(m->vsetfield, &_TIFFVSetField);
}

TEST_F(Record, ClientInfoByName)
{
    // The registry of client data hands back the stored pointers, so only the addresses matter,
    // not the numbers.
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(TIFFGetClientInfo(tif, "first"), nullptr);
    char name[] = "first";
    TIFFSetClientInfo(tif, &a, name);
    name[0] = 'X'; // the link keeps its own copy of the name
    TIFFSetClientInfo(tif, &b, "second");
    // Setting a known name changes the data of its link in place. No third link appears, and
    // "first" stays behind the newer "second".
    TIFFSetClientInfo(tif, &c, "first");
    EXPECT_EQ(TIFFGetClientInfo(tif, "first"), &c);
    EXPECT_EQ(TIFFGetClientInfo(tif, "second"), &b);
    EXPECT_EQ(TIFFGetClientInfo(tif, "Xirst"), nullptr);
    // One link per name, newest first.
    ASSERT_NE(tif->tif_clientinfo, nullptr);
    EXPECT_STREQ(tif->tif_clientinfo->name, "second");
    ASSERT_NE(tif->tif_clientinfo->next, nullptr);
    EXPECT_STREQ(tif->tif_clientinfo->next->name, "first");
    EXPECT_EQ(tif->tif_clientinfo->next->next, nullptr);
}

} // namespace
