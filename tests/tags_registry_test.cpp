// The tag registry: table contents as seen through lookups, sort order,
// merging, anonymous descriptors, the type widths and the registry dump.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "quarvel_private.h"
#include "scratch.h"

namespace {

// Gives the registry tests their own suite name. The handle from the scratch fixture arrives with
// its registry already filled, so tests take tif_nfields as a baseline and compare against it
// after merging.
class Registry : public ScratchHandle {};

// Caller-owned descriptors; they outlive every handle of the test binary.
const TIFFFieldInfo customInfo[] = {
    {60000, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("CustomLong")},
    {60000, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, const_cast<char*>("CustomLong")},
    {100, 2, 2, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("LowTag")},
    // Named the way the library names the descriptors it makes.
    {61234, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("Tag 61234")},
};

// Needs no handle, since both functions return static tables and write the entry count through the
// pointer. The name checks use the last index, 165 of 166 and 56 of 57, so a count that is off by
// one shows up.
TEST(RegistryTables, SizesAndFirstEntries)
{
    size_t n = 0;
    const TIFFFieldInfo* builtin = _TIFFGetFieldInfo(&n);
    EXPECT_EQ(n, 166u);
    EXPECT_EQ(builtin[0].field_tag, uint32(TIFFTAG_SUBFILETYPE));
    EXPECT_STREQ(builtin[165].field_name, "CurrentPreProfileMatrix");
    const TIFFFieldInfo* exif = _TIFFGetExifFieldInfo(&n);
    EXPECT_EQ(n, 57u);
    EXPECT_EQ(exif[0].field_tag, uint32(TIFFTAG_EXPOSURETIME));
    EXPECT_STREQ(exif[56].field_name, "ImageUniqueID");
}

TEST_F(Registry, FreshRegistryIsTheBuiltinTableSorted)
{
    size_t n = 0;
    _TIFFGetFieldInfo(&n);
    // The no-compression codec adds no descriptors.
    ASSERT_EQ(tif->tif_nfields, n);
    // Checks neighbouring pairs: tags ascend, and within one tag the type numbers descend. Lookups
    // for any type rely on this order to return the highest type number.
    for (size_t i = 1; i < tif->tif_nfields; i++) {
        const TIFFFieldInfo* a = tif->tif_fieldinfo[i - 1];
        const TIFFFieldInfo* b = tif->tif_fieldinfo[i];
        ASSERT_TRUE(a->field_tag < b->field_tag ||
                    (a->field_tag == b->field_tag && a->field_type >= b->field_type))
            << "entries " << i - 1 << " and " << i << " out of order";
    }
    // 50780 sits between 50741 and 50778 in the table but sorts after 50779.
    const TIFFFieldInfo* bqs = TIFFFindFieldInfo(tif, TIFFTAG_BESTQUALITYSCALE, TIFF_ANY);
    ASSERT_NE(bqs, nullptr);
    EXPECT_STREQ(bqs->field_name, "BestQualityScale");
}

// Both static tables start a registry from an order worked out ahead: the
// result must be every entry of the table exactly once, strictly sorted.
TEST_F(Registry, SetupFromAStaticTableHoldsEachEntryOnceInOrder)
{
    // Runs the setup twice on the same handle. The second pass must end with 57 entries, not 166 +
    // 57 = 223, so the setup replaces the registry and does not add to it.
    for (auto table : {_TIFFGetFieldInfo, _TIFFGetExifFieldInfo}) {
        size_t n = 0;
        const TIFFFieldInfo* info = table(&n);
        _TIFFSetupFieldInfo(tif, info, n);
        ASSERT_EQ(tif->tif_nfields, n);
        std::vector<int> seen(n, 0);
        for (size_t i = 0; i < n; i++) {
            const TIFFFieldInfo* f = tif->tif_fieldinfo[i];
            // The registry holds pointers into the table. This range check has to come first,
            // because the subtraction below gives a valid index only for a pointer inside the
            // table.
            ASSERT_TRUE(f >= info && f < info + n) << "entry " << i << " is not from the table";
            seen[size_t(f - info)]++;
            if (i > 0) {
                const TIFFFieldInfo* a = tif->tif_fieldinfo[i - 1];
                // Stricter than the check on the fresh registry: equal types under one tag fail
                // here, because these tables hold no repeated pair.
                EXPECT_TRUE(a->field_tag < f->field_tag ||
                            (a->field_tag == f->field_tag && a->field_type > f->field_type))
                    << "entries " << i - 1 << " and " << i << " out of order";
            }
        }
        // One count per table slot: a 0 would be a dropped entry and a 2 a repeated one, which the
        // total alone could not tell apart.
        EXPECT_EQ(seen, std::vector<int>(n, 1));
    }
}

// A typed lookup must match exactly, while TIFF_ANY takes the first entry for the tag in sort
// order. ImageWidth is registered as LONG (4) and SHORT (3), so TIFF_ANY gives LONG, and asking
// for DOUBLE finds nothing.
TEST_F(Registry, FindByTagAndType)
{
    struct Case {
        uint32 tag;
        TIFFDataType type;
        bool found;
        TIFFDataType gotType;
        const char* name;
    };
    const Case cases[] = {
        {TIFFTAG_IMAGEWIDTH, TIFF_ANY, true, TIFF_LONG, "ImageWidth"},
        {TIFFTAG_IMAGEWIDTH, TIFF_SHORT, true, TIFF_SHORT, "ImageWidth"},
        {TIFFTAG_IMAGEWIDTH, TIFF_DOUBLE, false, TIFF_NOTYPE, nullptr},
        // Highest type number first: BYTE (1) loses to SHORT (3).
        {TIFFTAG_EXTRASAMPLES, TIFF_ANY, true, TIFF_SHORT, "ExtraSamples"},
        {TIFFTAG_BLACKLEVEL, TIFF_ANY, true, TIFF_RATIONAL, "BlackLevel"},
        {TIFFTAG_BLACKLEVEL, TIFF_LONG, true, TIFF_LONG, "BlackLevel"},
        {TIFFTAG_SUBIFD, TIFF_ANY, true, TIFF_IFD, "SubIFD"},
        {TIFFTAG_ICCPROFILE, TIFF_ANY, true, TIFF_UNDEFINED, "ICC Profile"},
        {TIFFTAG_EXPOSURETIME, TIFF_ANY, false, TIFF_NOTYPE, nullptr}, // EXIF table only
        {65000, TIFF_ANY, false, TIFF_NOTYPE, nullptr},
        {0, TIFF_ANY, false, TIFF_NOTYPE, nullptr},
    };
    Capture cap;
    for (const Case& c : cases) {
        const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, c.tag, c.type);
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << " type " << c.type);
        ASSERT_EQ(fip != nullptr, c.found);
        // Rows for misses have no name to compare, so the field checks run only on a hit.
        if (fip) {
            EXPECT_EQ(fip->field_tag, c.tag);
            EXPECT_EQ(fip->field_type, c.gotType);
            EXPECT_STREQ(fip->field_name, c.name);
        }
    }
    EXPECT_TRUE(cap.errors.empty()); // plain lookups are silent
}

// tif_foundfield remembers the last entry found for any type. A match on the tag alone is not
// enough to reuse it: the type asked for has to agree as well, which the SHORT and FLOAT lookups
// test while the LONG entry is cached.
TEST_F(Registry, CacheNeverAnswersForTheWrongType)
{
    const TIFFFieldInfo* anyWidth = TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY);
    ASSERT_NE(anyWidth, nullptr);
    EXPECT_EQ(tif->tif_foundfield, anyWidth);
    const TIFFFieldInfo* shortWidth = TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_SHORT);
    ASSERT_NE(shortWidth, nullptr);
    EXPECT_EQ(shortWidth->field_type, TIFF_SHORT);
    // Typed lookups do not replace the cached entry.
    EXPECT_EQ(tif->tif_foundfield, anyWidth);
    // LONG happens to be the type of the cached entry, so this lookup must give the same pointer.
    EXPECT_EQ(TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_LONG), anyWidth);
    EXPECT_EQ(TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_FLOAT), nullptr);
    // A by-name lookup of another tag must not be answered by the tag cache.
    const TIFFFieldInfo* len = TIFFFindFieldInfoByName(tif, "ImageLength", TIFF_ANY);
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(len->field_tag, uint32(TIFFTAG_IMAGELENGTH));
    // The lookup by name in between must not make this tag resolve to the ImageLength entry.
    EXPECT_EQ(TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY), anyWidth);
}

TEST_F(Registry, FindByName)
{
    const TIFFFieldInfo* any = TIFFFindFieldInfoByName(tif, "LocalizedCameraModel", TIFF_ANY);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->field_type, TIFF_ASCII); // ASCII (2) sorts before BYTE (1)
    // The two descriptors share a name but differ in calling style: the ASCII one takes no count,
    // while the BYTE one expects a count to be passed along with the data.
    EXPECT_EQ(any->field_passcount, 0);
    const TIFFFieldInfo* bytes = TIFFFindFieldInfoByName(tif, "LocalizedCameraModel", TIFF_BYTE);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->field_type, TIFF_BYTE);
    EXPECT_EQ(bytes->field_passcount, 1);
    EXPECT_EQ(TIFFFindFieldInfoByName(tif, "LocalizedCameraModel", TIFF_SHORT), nullptr);
    // Names are compared with regard to case, so the lower-case spelling is a miss.
    EXPECT_EQ(TIFFFindFieldInfoByName(tif, "localizedcameramodel", TIFF_ANY), nullptr);
    EXPECT_EQ(TIFFFindFieldInfoByName(tif, "NoSuchTag", TIFF_ANY), nullptr);
}

// These two wrap the silent lookups and add an error report on a miss. The tag is printed in
// hexadecimal, so 65000 appears as 0xfde8, while the other message quotes the name.
TEST_F(Registry, FieldWithTagAndNameReportUnknownTags)
{
    Capture cap;
    const TIFFFieldInfo* fip = TIFFFieldWithTag(tif, TIFFTAG_COMPRESSION);
    ASSERT_NE(fip, nullptr);
    EXPECT_EQ(fip->field_type, TIFF_LONG);
    ASSERT_NE(TIFFFieldWithName(tif, "Compression"), nullptr);
    EXPECT_TRUE(cap.errors.empty());

    EXPECT_EQ(TIFFFieldWithTag(tif, 65000), nullptr);
    EXPECT_EQ(TIFFFieldWithName(tif, "Bogus"), nullptr);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{"TIFFFieldWithTag: Internal error, unknown tag 0xfde8",
                                        "TIFFFieldWithName: Internal error, unknown tag Bogus"}));
}

TEST_F(Registry, MergeReferencesSortsAndClearsTheCache)
{
    size_t before = tif->tif_nfields;
    // Prime the cache with an entry the merge outranks.
    const TIFFFieldInfo* low = TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY);
    ASSERT_NE(low, nullptr);
    // Merged descriptors must outlive the handle, which the fixture closes
    // after the test body.
    static const TIFFFieldInfo wider[] = {
        {TIFFTAG_IMAGEWIDTH, 1, 1, TIFF_DOUBLE, FIELD_IMAGEDIMENSIONS, 0, 0,
         const_cast<char*>("WideWidth")},
    };
    TIFFMergeFieldInfo(tif, customInfo, 3);
    TIFFMergeFieldInfo(tif, wider, 1);
    // If the cached LONG entry survived the merge, the next lookup for any type would return it
    // and miss the new DOUBLE entry.
    EXPECT_EQ(tif->tif_foundfield, nullptr);
    // Three entries from customInfo plus one from wider.
    EXPECT_EQ(tif->tif_nfields, before + 4);

    // DOUBLE (12) sorts ahead of LONG (4) within the tag, so the merged entry becomes the answer
    // for any type. Comparing addresses shows that the caller's own descriptor is in use.
    EXPECT_EQ(TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY), &wider[0]);
    EXPECT_EQ(TIFFFindFieldInfo(tif, 60000, TIFF_ANY), &customInfo[1]); // referenced, not copied
    EXPECT_EQ(TIFFFindFieldInfo(tif, 60000, TIFF_LONG), &customInfo[0]);
    // Tag 100 comes before 254, the lowest tag of the built-in table.
    EXPECT_EQ(tif->tif_fieldinfo[0], &customInfo[2]); // tag 100 is now the lowest
    EXPECT_EQ(tif->tif_fieldinfo[tif->tif_nfields - 1], &customInfo[0]); // LONG after DOUBLE
}

TEST_F(Registry, MergingADuplicateKeepsBothEntries)
{
    size_t before = tif->tif_nfields;
    // Static because the registry points at it until the fixture closes the handle, which is after
    // this body has returned.
    static const TIFFFieldInfo dup[] = {
        {TIFFTAG_ARTIST, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("Artist")},
    };
    const TIFFFieldInfo* original = TIFFFindFieldInfo(tif, TIFFTAG_ARTIST, TIFF_ASCII);
    TIFFMergeFieldInfo(tif, dup, 1);
    EXPECT_EQ(tif->tif_nfields, before + 1);
    const TIFFFieldInfo* found = TIFFFindFieldInfo(tif, TIFFTAG_ARTIST, TIFF_ASCII);
    // Both entries have the same tag and type, so the sort order does not say which comes first;
    // either one is a correct answer.
    EXPECT_TRUE(found == original || found == &dup[0]);
    int artists = 0;
    for (size_t i = 0; i < tif->tif_nfields; i++)
        artists += tif->tif_fieldinfo[i]->field_tag == TIFFTAG_ARTIST;
    EXPECT_EQ(artists, 2);
}

TEST_F(Registry, MergeThatCannotGrowKeepsTheRegistry)
{
    size_t before = tif->tif_nfields;
    // Kept to show below that a failed merge neither moves nor replaces the pointer array.
    TIFFFieldInfo** array = tif->tif_fieldinfo;
    Capture cap;
    // The count asks for more pointers than any allocation may hold; the
    // array is never read because the registry cannot grow first.
    TIFFMergeFieldInfo(tif, customInfo, INT_MAX);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{"TIFFMergeFieldInfo: mem.tif: No space for 2147483647 more "
                                        "field descriptors"}));
    EXPECT_EQ(tif->tif_nfields, before);
    EXPECT_EQ(tif->tif_fieldinfo, array);
    // The old entries must still be usable, not just counted.
    EXPECT_NE(TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY), nullptr);
    // Nothing is merged for a count of zero or below, and nothing reported.
    cap.clear();
    TIFFMergeFieldInfo(tif, customInfo, 0);
    TIFFMergeFieldInfo(tif, customInfo, -5);
    EXPECT_EQ(tif->tif_nfields, before);
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(Registry, AnonymousDescriptorsLiveUntilTheNextDirectory)
{
    size_t before = tif->tif_nfields;
    // Nothing is registered for 65000, so the call makes a descriptor and adds it. Its counts are
    // variable and a count is passed with the data, since nothing is known about the length of an
    // unknown tag.
    const TIFFFieldInfo* fip = _TIFFFindOrRegisterFieldInfo(tif, 65000, TIFF_SHORT);
    ASSERT_NE(fip, nullptr);
    EXPECT_EQ(fip->field_tag, 65000u);
    EXPECT_EQ(fip->field_readcount, TIFF_VARIABLE);
    EXPECT_EQ(fip->field_writecount, TIFF_VARIABLE);
    EXPECT_EQ(fip->field_type, TIFF_SHORT);
    EXPECT_EQ(fip->field_bit, FIELD_CUSTOM);
    EXPECT_EQ(fip->field_oktochange, 1);
    EXPECT_EQ(fip->field_passcount, 1);
    EXPECT_STREQ(fip->field_name, "Tag 65000");
    EXPECT_EQ(tif->tif_nfields, before + 1);
    EXPECT_EQ(TIFFFindFieldInfo(tif, 65000, TIFF_ANY), fip);
    // Found, not created again.
    EXPECT_EQ(_TIFFFindOrRegisterFieldInfo(tif, 65000, TIFF_SHORT), fip);
    EXPECT_EQ(tif->tif_nfields, before + 1);
    // A known tag is returned as registered.
    EXPECT_EQ(_TIFFFindOrRegisterFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_SHORT),
              TIFFFindFieldInfo(tif, TIFFTAG_IMAGEWIDTH, TIFF_SHORT));

    // Setting up a new directory frees it (the sanitizer build checks the
    // memory); caller-merged descriptors that look alike are only dropped.
    // That includes one named like the library's own: a static one freed
    // here would crash.
    TIFFMergeFieldInfo(tif, customInfo, 4);
    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    EXPECT_EQ(TIFFFindFieldInfo(tif, 65000, TIFF_ANY), nullptr);
    EXPECT_EQ(TIFFFindFieldInfo(tif, 60000, TIFF_ANY), nullptr);
    // The registry held one anonymous and four merged entries more than at the start, and all five
    // are gone.
    EXPECT_EQ(tif->tif_nfields, before);
    EXPECT_STREQ(customInfo[3].field_name, "Tag 61234");
    // Merges the look-alike on its own and goes through TIFFCreateDirectory this time, without
    // releasing the directory first, so that route must drop it without freeing it too.
    TIFFMergeFieldInfo(tif, customInfo + 3, 1);
    TIFFCreateDirectory(tif);
    EXPECT_EQ(TIFFFindFieldInfo(tif, 61234, TIFF_ANY), nullptr);
}

// The tag is unsigned, but the name prints it as a signed 32-bit number: 0xffffffff becomes -1 and
// 0x80000000 becomes -2147483648. Names for tags that fit 16 bits are not affected.
TEST(RegistryAnon, NameIsTheSignedTagNumber)
{
    struct Case {
        uint32 tag;
        const char* name;
    };
    const Case cases[] = {{0, "Tag 0"},
                          {65535, "Tag 65535"},
                          {0xffffffffu, "Tag -1"},
                          {0x80000000u, "Tag -2147483648"}};
    for (const Case& c : cases) {
        // Created directly with no handle, so no registry owns the result and the test has to free
        // it.
        TIFFFieldInfo* fip = _TIFFCreateAnonFieldInfo(nullptr, c.tag, TIFF_UNDEFINED);
        ASSERT_NE(fip, nullptr);
        EXPECT_STREQ(fip->field_name, c.name);
        // The name is a separate allocation and must go first, since its pointer is read from the
        // descriptor that is freed next.
        _TIFFfree(fip->field_name);
        _TIFFfree(fip);
    }
}

TEST(RegistryTypes, FileWidthAndMemorySize)
{
    // type: file width, in-memory size
    const int expected[][2] = {{1, 0}, {1, 1}, {1, 1}, {2, 2}, {4, 4}, {8, 4}, {1, 1}, {1, 1},
                               {2, 2}, {4, 4}, {8, 4}, {4, 4}, {8, 8}, {4, 4}, {0, 0}};
    // The row index is the type number. The two sizes differ for the rationals, types 5 and 10: 8
    // bytes in the file for two 32-bit integers, but 4 in memory. Type 0 takes 1 byte in the file
    // and none in memory.
    for (int t = 0; t < 15; t++) {
        EXPECT_EQ(TIFFDataWidth(TIFFDataType(t)), expected[t][0]) << "type " << t;
        EXPECT_EQ(_TIFFDataSize(TIFFDataType(t)), expected[t][1]) << "type " << t;
    }
    // Values outside the known types give 0 on either side of the range, so a caller can use 0 as
    // the sign of an unknown type.
    EXPECT_EQ(TIFFDataWidth(TIFFDataType(1000)), 0);
    EXPECT_EQ(_TIFFDataSize(TIFFDataType(-1)), 0);
}

// Integer widths are rounded up to whole bytes before a type is chosen: 12 bits need 2 bytes and
// give SHORT, 24 bits need 3 and give LONG. 64 bits still give LONG, the widest integer type here.
// For floating point, 32 bits give FLOAT, and the 16 and 64 bit rows both give DOUBLE.
TEST_F(Registry, SampleToTagType)
{
    struct Case {
        uint16 bits, format;
        TIFFDataType want;
    };
    const Case cases[] = {
        {0, SAMPLEFORMAT_UINT, TIFF_BYTE},
        {8, SAMPLEFORMAT_UINT, TIFF_BYTE},
        {12, SAMPLEFORMAT_UINT, TIFF_SHORT},
        {24, SAMPLEFORMAT_UINT, TIFF_LONG},
        {64, SAMPLEFORMAT_UINT, TIFF_LONG},
        {1, SAMPLEFORMAT_INT, TIFF_SBYTE},
        {16, SAMPLEFORMAT_INT, TIFF_SSHORT},
        {32, SAMPLEFORMAT_INT, TIFF_SLONG},
        {32, SAMPLEFORMAT_IEEEFP, TIFF_FLOAT},
        {64, SAMPLEFORMAT_IEEEFP, TIFF_DOUBLE},
        {16, SAMPLEFORMAT_IEEEFP, TIFF_DOUBLE},
        {8, SAMPLEFORMAT_VOID, TIFF_UNDEFINED},
        {32, SAMPLEFORMAT_COMPLEXINT, TIFF_UNDEFINED},
    };
    for (const Case& c : cases) {
        // Written straight into the directory, so the function is tested on odd pairs without
        // going through the setters.
        tif->tif_dir.td_bitspersample = c.bits;
        tif->tif_dir.td_sampleformat = c.format;
        EXPECT_EQ(_TIFFSampleToTagType(tif), c.want) << c.bits << " bits, format " << c.format;
    }
}

TEST_F(Registry, PrintFieldInfoDumpsEveryEntryInOrder)
{
    TIFFMergeFieldInfo(tif, customInfo, 3);
    // The dump goes to a FILE, so the helper runs the callback and returns what was printed as a
    // string.
    std::string out = printedBy([&](FILE* fp) { _TIFFPrintFieldInfo(tif, fp); });

    std::vector<std::string> lines;
    size_t start = 0;
    // Cuts the text at each newline. After the loop, start is just past the last newline, so it
    // equals the text size only if nothing follows it.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    EXPECT_EQ(start, out.size()); // every line ends in a newline
    // One heading line with the file name, then one line for each entry, so entry i is found at
    // lines[i + 1].
    ASSERT_EQ(lines.size(), tif->tif_nfields + 1);
    EXPECT_EQ(lines[0], "mem.tif: ");
    // After the index come tag, read count, write count, type, field bit, the change and
    // pass-count flags, and the name. LowTag was declared as 100, 2, 2, TIFF_SHORT (3),
    // FIELD_CUSTOM (65), 1, 0, which prints as shown.
    EXPECT_EQ(lines[1], "field[ 0]   100,  2,  2, 3, 65,  TRUE, FALSE, LowTag");
    EXPECT_EQ(lines[2], "field[ 1]   254,  1,  1, 4,  5,  TRUE, FALSE, SubfileType");
    // Counts that differ between reading and writing, and the flags.
    int clipPaths = 0;
    // The size test has to come before the subtraction, because size() - 10 would wrap round on a
    // shorter line. The suffix is 10 characters long including the comma and space, so only the
    // whole name matches.
    for (const std::string& l : lines)
        if (l.size() > 9 && l.compare(l.size() - 10, 10, ", ClipPath") == 0) {
            // Starts at the closing bracket so that the entry's index, which shifts when
            // descriptors are added, is not part of the comparison.
            EXPECT_EQ(l.substr(l.find(']')), "]   343, -1, -3, 1, 65, FALSE,  TRUE, ClipPath");
            clipPaths++;
        }
    EXPECT_EQ(clipPaths, 1);
    // Tag 60000 is the highest here and its DOUBLE entry sorts ahead of the LONG one, so the LONG
    // entry comes last.
    EXPECT_EQ(lines.back().substr(lines.back().find(']')),
              "] 60000,  1,  1, 4, 65,  TRUE, FALSE, CustomLong");
}

} // namespace
