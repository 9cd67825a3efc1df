// The codec framework: registry lookups and listing, installation of a
// codec through TIFFSetCompressionScheme, the not-configured scheme and the
// not-implemented stubs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "capture.h"
#include "quarvel_private.h"

namespace {

// Fixture around a zeroed TIFF record with no file behind it. The constructor supplies just the
// name that starts the error texts and the default coding slots, while cap records messages so
// that tests can compare them word for word.
struct Codec : ::testing::Test {
    TIFF tif{};
    Capture cap;
    Codec()
    {
        tif.tif_name = const_cast<char*>("codec.tif");
        _TIFFSetDefaultCompressionState(&tif);
    }
    std::vector<std::string> errors() const { return cap.errorLines(); }
};

// An init that accepts everything. Having one matters: a registration with a null init is found by
// scheme but does not count as configured.
int okInit(TIFF*, int) { return 1; }

// Names and schemes of the listing, checking its terminator on the way.
std::vector<std::pair<std::string, uint16>> listing()
{
    // The list belongs to the caller and is released with _TIFFfree below, so the names are copied
    // into strings first.
    TIFFCodec* list = TIFFGetConfiguredCODECs();
    EXPECT_NE(list, nullptr);
    std::vector<std::pair<std::string, uint16>> out;
    const TIFFCodec* c = list;
    // The array carries no length; a null name marks its end.
    for (; c->name != nullptr; ++c)
        out.emplace_back(c->name, c->scheme);
    EXPECT_EQ(c->scheme, 0);
    EXPECT_EQ(c->init, nullptr);
    _TIFFfree(list);
    return out;
}

TEST_F(Codec, ConfiguredSchemes)
{
    for (uint16 s : {1, 5, 32773, 32766, 32809, 34676, 34677})
        EXPECT_EQ(TIFFIsCODECConfigured(s), 1) << s;
    for (uint16 s : {6, 7, 8, 32909, 32946, 34661, 9, 0})
        EXPECT_EQ(TIFFIsCODECConfigured(s), 0) << s;
    // Having a record and being configured are separate things: scheme 7 has a record named JPEG
    // that cannot code, while 9 has no record whatever.
    ASSERT_NE(TIFFFindCODEC(7), nullptr);
    EXPECT_STREQ(TIFFFindCODEC(7)->name, "JPEG");
    EXPECT_STREQ(TIFFFindCODEC(32773)->name, "PackBits");
    EXPECT_EQ(TIFFFindCODEC(9), nullptr);
}

TEST_F(Codec, ListingFollowsTheTableAndHoldsOnlyConfiguredCodecs)
{
    auto list = listing();
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0], (std::pair<std::string, uint16>{"None", 1}));
    EXPECT_EQ(list[1], (std::pair<std::string, uint16>{"LZW", 5}));
    EXPECT_EQ(list[2], (std::pair<std::string, uint16>{"PackBits", 32773}));
    // Just the first three rows are pinned by position. The rest are checked for being configured,
    // so a further built-in codec does not break this test.
    for (const auto& [name, scheme] : list)
        EXPECT_EQ(TIFFIsCODECConfigured(scheme), 1) << name;
}

TEST_F(Codec, RegisteredCodecShadowsTheBuiltInOneEverywhere)
{
    char name[] = "Mine";
    // Two registrations for scheme 1 can coexist. Lookup returns the newest, and the older one
    // comes back into view when the newest is removed.
    TIFFCodec* older = TIFFRegisterCODEC(1, "Older", okInit);
    TIFFCodec* mine = TIFFRegisterCODEC(1, name, okInit);
    TIFFCodec* jpeg = TIFFRegisterCODEC(7, "MyJPEG", okInit);
    ASSERT_NE(mine, nullptr);
    name[0] = 'X'; // the registry keeps its own copy of the name
    EXPECT_STREQ(mine->name, "Mine");
    EXPECT_EQ(TIFFFindCODEC(1), mine);
    EXPECT_EQ(TIFFFindCODEC(7), jpeg);
    EXPECT_EQ(TIFFIsCODECConfigured(7), 1);

    // Every registration first, newest first, one without an init too; then
    // the built-in records that can code, never the "not configured" JPEG.
    TIFFCodec* named = TIFFRegisterCODEC(40002, "NameOnly", nullptr);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(TIFFIsCODECConfigured(40002), 0);
    auto list = listing();
    ASSERT_GE(list.size(), 5u);
    using Row = std::pair<std::string, uint16>;
    EXPECT_EQ(std::vector<Row>(list.begin(), list.begin() + 5),
              (std::vector<Row>{
                  {"NameOnly", 40002}, {"MyJPEG", 7}, {"Mine", 1}, {"Older", 1}, {"None", 1}}));
    std::multiset<uint16> schemes;
    // Scheme 7 must appear once, for MyJPEG; a second hit would be the built-in record that cannot
    // code.
    for (const auto& e : list)
        schemes.insert(e.second);
    EXPECT_EQ(schemes.count(7), 1u);
    TIFFUnRegisterCODEC(named);

    // The registry is shared by the whole process, not tied to a TIFF, so a registration left
    // behind would change the lookups and listings of later tests.
    TIFFUnRegisterCODEC(mine);
    EXPECT_EQ(TIFFFindCODEC(1), older);
    TIFFUnRegisterCODEC(older);
    TIFFUnRegisterCODEC(jpeg);
    EXPECT_STREQ(TIFFFindCODEC(1)->name, "None");
    EXPECT_STREQ(TIFFFindCODEC(7)->name, "JPEG");
    EXPECT_EQ(TIFFIsCODECConfigured(7), 0);
    EXPECT_EQ(listing()[0].first, "None");
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(Codec, UnregisteringAnUnknownRecordIsReported)
{
    // Uses scheme 1, which has a built-in record, to show that a matching scheme number is not
    // enough: the record itself must have been registered.
    TIFFCodec stranger{const_cast<char*>("Stranger"), 1, okInit};
    TIFFUnRegisterCODEC(&stranger);
    TIFFCodec* once = TIFFRegisterCODEC(40000, "Once", okInit);
    TIFFUnRegisterCODEC(once);
    // One message is expected, for the stranger; registering and removing Once must stay silent.
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "TIFFUnRegisterCODEC: Cannot remove compression scheme Stranger; not registered",
              }));
}

// An init that checks it is called on default slots and installs one.
int g_initScheme = -1;
// The result recordingInit hands back. It is a global because an init is a plain function pointer
// and cannot carry state of its own.
int g_initResult = 1;
int recordingInit(TIFF* tif, int scheme)
{
    g_initScheme = scheme;
    // The test dirties the seek slot and the flag before the call, so these checks fail if the
    // init runs before the slots are reset.
    EXPECT_EQ(tif->tif_decoderow, _TIFFNoRowDecode);
    EXPECT_EQ(tif->tif_seek, _TIFFNoSeek);
    EXPECT_EQ(tif->tif_flags & TIFF_NOBITREV, 0u);
    // The odd return value 7 lets the test recognise this function when it calls through the slot.
    tif->tif_decoderow = [](TIFF*, uint8*, int32, uint16) { return 7; };
    tif->tif_flags |= TIFF_NOBITREV;
    return g_initResult;
}

TEST_F(Codec, SetCompressionSchemeResetsSlotsThenCallsTheInit)
{
    TIFFCodec* rec = TIFFRegisterCODEC(40001, "Recording", recordingInit);
    tif.tif_seek = nullptr; // a leftover of a previous codec
    tif.tif_flags |= TIFF_NOBITREV;
    EXPECT_EQ(TIFFSetCompressionScheme(&tif, 40001), 1);
    EXPECT_EQ(g_initScheme, 40001);
    EXPECT_EQ(tif.tif_decoderow(&tif, nullptr, 0, 0), 7);
    EXPECT_NE(tif.tif_flags & TIFF_NOBITREV, 0u);

    g_initResult = 0;
    EXPECT_EQ(TIFFSetCompressionScheme(&tif, 40001), 0); // a failing init fails the call
    // Restored so that a repeated run in the same process starts with a succeeding init again.
    g_initResult = 1;

    // An unknown scheme is accepted and leaves the defaults.
    EXPECT_EQ(TIFFSetCompressionScheme(&tif, 40002), 1);
    // The previous call installed the lambda and set the flag. Finding the defaults here shows
    // that nothing of the old codec survives a change of scheme, even when the new one has no init
    // to run.
    EXPECT_EQ(tif.tif_decoderow, _TIFFNoRowDecode);
    EXPECT_EQ(tif.tif_flags & TIFF_NOBITREV, 0u);
    EXPECT_EQ(tif.tif_defstripsize, _TIFFDefaultStripSize);
    EXPECT_EQ(tif.tif_deftilesize, _TIFFDefaultTileSize);
    EXPECT_EQ(tif.tif_decodestatus, 1);
    TIFFUnRegisterCODEC(rec);
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(Codec, NotConfiguredSchemeFailsItsFirstSetUp)
{
    tif.tif_dir.td_compression = 7;
    // Choosing the scheme succeeds and logs nothing. The status fields drop to 0, and the two
    // set-up calls then fail with one message each, hence two equal lines below.
    EXPECT_EQ(TIFFSetCompressionScheme(&tif, 7), 1);
    EXPECT_EQ(tif.tif_decodestatus, 0);
    EXPECT_EQ(tif.tif_encodestatus, 0);
    EXPECT_EQ(tif.tif_setupdecode(&tif), 0);
    EXPECT_EQ(tif.tif_setupencode(&tif), 0);
    EXPECT_EQ(errors(),
              std::vector<std::string>(2, "codec.tif: JPEG compression support is not configured"));
}

TEST_F(Codec, StubsNameTheSchemeAndTheMethod)
{
    struct Case {
        uint16 compression;
        // A pointer to member picks the slot to call, so one table covers strip, tile and scanline
        // stubs in both directions.
        TIFFCodeMethod TIFF::*slot;
        const char* text;
    };
    const Case cases[] = {
        {9, &TIFF::tif_decodestrip, "Compression scheme 9 strip decoding is not implemented"},
        {9, &TIFF::tif_encodetile, "Compression scheme 9 tile encoding is not implemented"},
        {9, &TIFF::tif_decoderow, "Compression scheme 9 scanline decoding is not implemented"},
        {7, &TIFF::tif_decodetile, "JPEG tile decoding is not implemented"},
        {7, &TIFF::tif_encoderow, "JPEG scanline encoding is not implemented"},
        {7, &TIFF::tif_encodestrip, "JPEG strip encoding is not implemented"},
    };
    for (const Case& c : cases) {
        // The slots keep their defaults throughout; just the directory's compression changes. The
        // stubs therefore build their text from that field: 7 has a record and prints as JPEG, 9
        // has none and prints as a number.
        tif.tif_dir.td_compression = c.compression;
        cap.clear();
        uint8 buf[4];
        EXPECT_EQ((tif.*c.slot)(&tif, buf, 4, 0), -1);
        EXPECT_EQ(errors(), std::vector<std::string>{std::string("codec.tif: ") + c.text});
    }
    cap.clear();
    // The seek stub signals failure with 0, unlike the coding stubs, which return -1.
    EXPECT_EQ(tif.tif_seek(&tif, 3), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "codec.tif: Compression algorithm does not support random access"});
    // These two defaults are successful no-ops, so a codec that needs no preparation can leave
    // them alone.
    EXPECT_EQ(tif.tif_predecode(&tif, 0), 1);
    EXPECT_EQ(tif.tif_setupdecode(&tif), 1);
}

TEST_F(Codec, OnlyTheUncompressedCodecSeeks)
{
    EXPECT_EQ(TIFFSetCompressionScheme(&tif, COMPRESSION_NONE), 1);
    EXPECT_NE(tif.tif_seek, _TIFFNoSeek);
    EXPECT_EQ(TIFFSetCompressionScheme(&tif, COMPRESSION_PACKBITS), 1);
    EXPECT_EQ(tif.tif_seek, _TIFFNoSeek);
    // The fixture never closes the TIFF, so the codec's own clean-up has to be called by hand.
    tif.tif_cleanup(&tif);
}

} // namespace
