// The predictor on its own, in front of an identity codec: exact row
// transformations in both directions, byte order handling, set-up checks
// with their messages, the tag methods and the printed line, and the
// re-wrapping when the host codec switches decoders.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "../codecs/predict.h"
#include "capture.h"
#include "memio.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The host codec: decoding copies 'source' out, encoding appends to 'sink'.
struct FakeState {
    TIFFPredictorState predict;
    const Bytes* source;
    size_t at;
    Bytes* sink;
    int decodeCalls;
    int result; // what the decoder returns
};

FakeState* fake(TIFF* t) { return static_cast<FakeState*>(t->tif_data); }

int fakeDecode(TIFF* t, uint8* buf, int32 n, uint16)
{
    FakeState* s = fake(t);
    s->decodeCalls++;
    memcpy(buf, s->source->data() + s->at, size_t(n));
    s->at += size_t(n);
    return s->result;
}

int fakeDecodeAlt(TIFF* t, uint8* buf, int32 n, uint16)
{
    fake(t)->decodeCalls += 100;
    return fakeDecode(t, buf, n, 0);
}

int fakeEncode(TIFF* t, uint8* buf, int32 n, uint16)
{
    fake(t)->sink->insert(fake(t)->sink->end(), buf, buf + n);
    return 1;
}

int setupCalls = 0;
int countingSetup(TIFF*)
{
    setupCalls++;
    return 1;
}

int parentSets = 0;
int parentSet(TIFF*, uint32, va_list)
{
    parentSets++;
    return 7;
}
void parentPrint(TIFF*, FILE* fd, long) { fputs("parent\n", fd); }

int callSet(TIFF* t, uint32 tag, ...)
{
    va_list ap;
    va_start(ap, tag);
    int r = (*t->tif_tagmethods.vsetfield)(t, tag, ap);
    va_end(ap);
    return r;
}

int callGet(TIFF* t, uint32 tag, ...)
{
    va_list ap;
    va_start(ap, tag);
    int r = (*t->tif_tagmethods.vgetfield)(t, tag, ap);
    va_end(ap);
    return r;
}

struct Predictor : ::testing::Test {
    TIFF tif{};
    FakeState state{};
    Capture cap;
    Bytes source, sink;

    Predictor()
    {
        tif.tif_name = const_cast<char*>("p.tif");
        _TIFFSetDefaultCompressionState(&tif);
        tif.tif_postdecode = _TIFFSwab16BitData;
        tif.tif_setupdecode = countingSetup;
        tif.tif_setupencode = countingSetup;
        tif.tif_decoderow = tif.tif_decodestrip = tif.tif_decodetile = fakeDecode;
        tif.tif_encoderow = tif.tif_encodestrip = tif.tif_encodetile = fakeEncode;
        tif.tif_tagmethods.vsetfield = parentSet;
        tif.tif_tagmethods.printdir = parentPrint;
        state.source = &source;
        state.sink = &sink;
        state.result = 1;
        tif.tif_data = &state;
        EXPECT_EQ(TIFFPredictorInit(&tif), 1);
        setupCalls = parentSets = 0;
    }
    // As a host codec does on clean-up: the predictor frees what set-up made.
    ~Predictor() override
    {
        TIFFPredictorCleanup(&tif);
        _TIFFfree(tif.tif_fieldinfo);
    }

    void layout(uint16 bps, uint16 spp, uint32 width, uint16 predictor, uint16 format = 1)
    {
        TIFFDirectory& td = tif.tif_dir;
        td.td_bitspersample = bps;
        td.td_samplesperpixel = spp;
        td.td_planarconfig = PLANARCONFIG_CONTIG;
        td.td_sampleformat = format;
        td.td_imagewidth = width;
        td.td_imagelength = 4;
        td.td_rowsperstrip = 4;
        td.td_photometric = PHOTOMETRIC_MINISBLACK;
        ASSERT_EQ(callSet(&tif, TIFFTAG_PREDICTOR, int(predictor)), 1);
    }
    Bytes decodeStrip(const Bytes& stored)
    {
        source = stored;
        state.at = 0;
        Bytes out(stored.size());
        EXPECT_EQ((*tif.tif_decodestrip)(&tif, out.data(), int32(out.size()), 0), 1);
        return out;
    }
    Bytes encodeStrip(Bytes data)
    {
        sink.clear();
        EXPECT_EQ((*tif.tif_encodestrip)(&tif, data.data(), int32(data.size()), 0), 1);
        return sink;
    }
};

Bytes u16s(std::initializer_list<uint16_t> v)
{
    Bytes b(v.size() * 2);
    memcpy(b.data(), std::data(v), b.size());
    return b;
}

Bytes cat(const Bytes& a, const Bytes& b)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

struct RowCase {
    const char* name;
    uint16 bps, spp;
    uint32 width;
    uint16 predictor, format;
    Bytes decoded; // one row, host order
    Bytes stored;  // the same row as the codec sees it
};

// Each strip holds the row twice: every row starts its own differences.
TEST_F(Predictor, RowsBothWays)
{
    const RowCase cases[] = {
        {"8-bit stride 3",
         8,
         3,
         3,
         2,
         1,
         {10, 20, 30, 11, 21, 31, 12, 22, 32},
         {10, 20, 30, 1, 1, 1, 1, 1, 1}},
        {"8-bit wraps", 8, 1, 4, 2, 1, {250, 3, 3, 0}, {250, 9, 0, 253}},
        {"8-bit stride 5",
         8,
         5,
         2,
         2,
         1,
         {1, 2, 3, 4, 5, 6, 8, 10, 12, 14},
         {1, 2, 3, 4, 5, 5, 6, 7, 8, 9}},
        {"one pixel", 8, 3, 1, 2, 1, {9, 8, 7}, {9, 8, 7}},
        {"16-bit", 16, 1, 3, 2, 1, u16s({1000, 1003, 990}), u16s({1000, 3, 65523})},
        {"16-bit stride 2", 16, 2, 2, 2, 1, u16s({1, 65535, 3, 0}), u16s({1, 65535, 2, 1})},
        {"float 1.0 2.0",
         32,
         1,
         2,
         3,
         3,
         {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40},
         {0x3F, 0x01, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00}},
        // Two samples per pixel: planes of 4 bytes, differences two apart.
        {"float stride 2",
         32,
         2,
         2,
         3,
         3,
         {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80,
          0x40},
         {0x3F, 0x40, 0x01, 0x00, 0x40, 0xC0, 0xC0, 0x80, 0xC0, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        layout(c.bps, c.spp, c.width, c.predictor, c.format);
        ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
        EXPECT_EQ(decodeStrip(cat(c.stored, c.stored)), cat(c.decoded, c.decoded));
        Bytes row(c.stored.size());
        source = c.stored;
        state.at = 0;
        ASSERT_EQ((*tif.tif_decoderow)(&tif, row.data(), int32(row.size()), 0), 1);
        EXPECT_EQ(row, c.decoded);
        ASSERT_EQ((*tif.tif_setupencode)(&tif), 1);
        EXPECT_EQ(encodeStrip(cat(c.decoded, c.decoded)), cat(c.stored, c.stored));
        sink.clear();
        Bytes copy = c.decoded;
        ASSERT_EQ((*tif.tif_encoderow)(&tif, copy.data(), int32(copy.size()), 0), 1);
        EXPECT_EQ(sink, c.stored);
        EXPECT_EQ(copy, c.stored) << "the caller's row is changed in place";
    }
    EXPECT_TRUE(cap.errors.empty());
}

// Rows of every length around the block sizes of the vector paths, for
// strides with and without one: accumulation is the sum of each sample with
// the one a pixel before, modulo the sample size, and differencing undoes it.
TEST_F(Predictor, LongRowsMatchTheSampleBySampleSum)
{
    uint32_t seed = 7;
    for (uint16 bps : {8, 16})
        for (uint16 spp = 1; spp <= 6; spp++)
            for (uint32 width = 1; width <= 70; width++) {
                SCOPED_TRACE(std::to_string(bps) + "-bit, " + std::to_string(spp) +
                             " samples, width " + std::to_string(width));
                layout(bps, spp, width, 2);
                ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
                const size_t n = size_t(width) * spp, w = bps / 8;
                Bytes stored(n * w);
                for (uint8_t& b : stored)
                    b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
                Bytes expected = stored;
                for (size_t i = spp; i < n; i++) {
                    if (w == 1)
                        expected[i] = uint8_t(expected[i] + expected[i - spp]);
                    else {
                        uint16_t a, b;
                        memcpy(&a, &expected[2 * i], 2);
                        memcpy(&b, &expected[2 * (i - spp)], 2);
                        a = uint16_t(a + b);
                        memcpy(&expected[2 * i], &a, 2);
                    }
                }
                source = stored;
                state.at = 0;
                Bytes row(stored.size());
                ASSERT_EQ((*tif.tif_decoderow)(&tif, row.data(), int32(row.size()), 0), 1);
                ASSERT_EQ(row, expected);
                ASSERT_EQ((*tif.tif_setupencode)(&tif), 1);
                sink.clear();
                ASSERT_EQ((*tif.tif_encoderow)(&tif, row.data(), int32(row.size()), 0), 1);
                ASSERT_EQ(sink, stored);
            }
}

// A file whose byte order differs from the host's holds the differences of
// the sample values in file order.  Both directions swap inside the
// predictor instead of through tif_postdecode; the float planes do not
// depend on the byte order at all.
TEST_F(Predictor, SwappedFiles)
{
    tif.tif_flags |= TIFF_SWAB;
    layout(16, 1, 2, 2);
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    EXPECT_EQ(tif.tif_postdecode, _TIFFNoPostDecode);
    EXPECT_EQ(decodeStrip({0x01, 0x02, 0x00, 0x03}), u16s({0x0102, 0x0105}));
    tif.tif_postdecode = _TIFFSwab16BitData;
    ASSERT_EQ((*tif.tif_setupencode)(&tif), 1);
    EXPECT_EQ(tif.tif_postdecode, _TIFFNoPostDecode);
    EXPECT_EQ(encodeStrip(u16s({0x0102, 0x0105})), (Bytes{0x01, 0x02, 0x00, 0x03}));

    // A row of a single value is still swapped.
    layout(16, 1, 1, 2);
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    EXPECT_EQ(decodeStrip({0x12, 0x34}), u16s({0x1234}));

    layout(32, 1, 2, 3, 3);
    tif.tif_postdecode = _TIFFSwab32BitData;
    ASSERT_EQ((*tif.tif_setupencode)(&tif), 1);
    EXPECT_EQ(tif.tif_postdecode, _TIFFNoPostDecode);
    const Bytes floats = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40};
    const Bytes planes = {0x3F, 0x01, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(encodeStrip(floats), planes);
    tif.tif_postdecode = _TIFFSwab32BitData;
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    EXPECT_EQ(tif.tif_postdecode, _TIFFNoPostDecode);
    EXPECT_EQ(decodeStrip(planes), floats);

    // 8-bit samples need no swapping: tif_postdecode is left alone.
    layout(8, 1, 2, 2);
    tif.tif_postdecode = _TIFFSwab16BitData;
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    EXPECT_EQ(tif.tif_postdecode, _TIFFSwab16BitData);
}

TEST_F(Predictor, SetupRefusesWhatItCannotDo)
{
    struct Case {
        uint16 bps, format, predictor;
        uint32 width;
        const char* error;
    };
    const Case cases[] = {
        {32, 1, 2, 4,
         "PredictorSetup: Horizontal differencing \"Predictor\" not supported with 32-bit samples"},
        {4, 1, 2, 4,
         "PredictorSetup: Horizontal differencing \"Predictor\" not supported with 4-bit samples"},
        {8, 1, 5, 4, "PredictorSetup: \"Predictor\" value 5 not supported"},
        {8, 1, 0, 4, "PredictorSetup: \"Predictor\" value 0 not supported"},
        {32, 1, 3, 4,
         "PredictorSetup: Floating point \"Predictor\" not supported with 1 data format"},
        {4, 3, 3, 4,
         "PredictorSetup: Floating point \"Predictor\" not supported with 4-bit samples"},
        {12, 3, 3, 4,
         "PredictorSetup: Floating point \"Predictor\" not supported with 12-bit samples"},
        {8, 1, 2, 0,
         "PredictorSetup: \"Predictor\" needs a row size, which this directory does not give"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        layout(c.bps, 1, c.width, c.predictor, c.format);
        for (TIFFBoolMethod setup : {tif.tif_setupdecode, tif.tif_setupencode}) {
            cap.clear();
            EXPECT_EQ((*setup)(&tif), 0);
            ASSERT_FALSE(cap.errorLines().empty());
            EXPECT_EQ(cap.errorLines().back(), c.error);
        }
        EXPECT_EQ(tif.tif_decodestrip, fakeDecode);
        EXPECT_EQ(tif.tif_encodestrip, fakeEncode);
    }
    // A failing codec set-up fails before any check.
    layout(32, 1, 4, 2);
    fake(&tif)->predict.setupdecode = [](TIFF*) { return 0; };
    cap.clear();
    EXPECT_EQ((*tif.tif_setupdecode)(&tif), 0);
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(Predictor, NoneLeavesTheCodecAlone)
{
    layout(8, 1, 4, 1);
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    ASSERT_EQ((*tif.tif_setupencode)(&tif), 1);
    EXPECT_EQ(setupCalls, 2);
    EXPECT_EQ(tif.tif_decoderow, fakeDecode);
    EXPECT_EQ(tif.tif_encodetile, fakeEncode);
}

// The host codec may install another decoder and set up again (as LZW does
// for old-style strips): the wrappers then forward to the new one.  A
// repeated set-up without a switch must not make a wrapper wrap itself.
TEST_F(Predictor, SetupAgainRewraps)
{
    layout(8, 1, 4, 2);
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    EXPECT_EQ(decodeStrip({1, 1, 1, 1}), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(state.decodeCalls, 1);
    tif.tif_decoderow = tif.tif_decodestrip = tif.tif_decodetile = fakeDecodeAlt;
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    EXPECT_EQ(decodeStrip({1, 1, 1, 1}), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(state.decodeCalls, 102);
}

// One set-up flag serves both directions, so a handle open for update that
// reads a strip and then writes one has run only the decoding set-up.
TEST_F(Predictor, EitherSetupServesBothDirections)
{
    layout(16, 1, 3, 2);
    tif.tif_flags |= TIFF_SWAB;
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    EXPECT_EQ(encodeStrip(u16s({0x0102, 0x0105, 0x0100})),
              (Bytes{0x01, 0x02, 0x00, 0x03, 0xFF, 0xFB}));
    EXPECT_EQ(decodeStrip({0x01, 0x02, 0x00, 0x03, 0xFF, 0xFB}), u16s({0x0102, 0x0105, 0x0100}));
    EXPECT_EQ(setupCalls, 1);
}

TEST_F(Predictor, FailedDecodeIsNotTransformed)
{
    layout(8, 1, 4, 2);
    ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
    state.result = 0;
    source = {1, 1, 1, 1};
    Bytes out(4);
    EXPECT_EQ((*tif.tif_decodestrip)(&tif, out.data(), 4, 0), 0);
    EXPECT_EQ(out, source);
    state.at = 0;
    EXPECT_EQ((*tif.tif_decoderow)(&tif, out.data(), 4, 0), 0);
}

TEST_F(Predictor, TagMethods)
{
    tif.tif_flags &= ~TIFF_DIRTYDIRECT;
    EXPECT_FALSE(TIFFFieldSet(&tif, FIELD_PREDICTOR));
    uint16 v = 0;
    ASSERT_EQ(callGet(&tif, TIFFTAG_PREDICTOR, &v), 1);
    EXPECT_EQ(v, 1);
    // Setting the value it already has still marks the directory dirty.
    ASSERT_EQ(callSet(&tif, TIFFTAG_PREDICTOR, 1), 1);
    EXPECT_TRUE(tif.tif_flags & TIFF_DIRTYDIRECT);
    EXPECT_TRUE(TIFFFieldSet(&tif, FIELD_PREDICTOR));
    ASSERT_EQ(callSet(&tif, TIFFTAG_PREDICTOR, 0x10002), 1);
    ASSERT_EQ(callGet(&tif, TIFFTAG_PREDICTOR, &v), 1);
    EXPECT_EQ(v, 2);
    // Other tags go to the parent, whose result comes back.
    EXPECT_EQ(callSet(&tif, TIFFTAG_IMAGEWIDTH, 5), 7);
    EXPECT_EQ(parentSets, 1);

    const TIFFFieldInfo* fip = TIFFFindFieldInfo(&tif, TIFFTAG_PREDICTOR, TIFF_ANY);
    ASSERT_NE(fip, nullptr);
    EXPECT_EQ(fip->field_type, TIFF_SHORT);
    EXPECT_EQ(fip->field_bit, FIELD_PREDICTOR);
    EXPECT_EQ(fip->field_oktochange, 0);
    EXPECT_STREQ(fip->field_name, "Predictor");

    // Clean-up puts back the tag methods and the set-up slots.
    tif.tif_tagmethods.vgetfield = nullptr;
    EXPECT_EQ(TIFFPredictorCleanup(&tif), 1);
    EXPECT_EQ(tif.tif_tagmethods.vsetfield, parentSet);
    EXPECT_EQ(tif.tif_tagmethods.printdir, parentPrint);
    EXPECT_EQ(tif.tif_setupdecode, countingSetup);
    EXPECT_EQ(tif.tif_setupencode, countingSetup);
}

std::string printed(TIFF* t)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* fd = open_memstream(&buf, &len);
    (*t->tif_tagmethods.printdir)(t, fd, 0);
    fclose(fd);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST_F(Predictor, PrintedLine)
{
    EXPECT_EQ(printed(&tif), "parent\n");
    const std::pair<int, const char*> cases[] = {
        {1, "  Predictor: none 1 (0x1)\nparent\n"},
        {2, "  Predictor: horizontal differencing 2 (0x2)\nparent\n"},
        {3, "  Predictor: floating point predictor 3 (0x3)\nparent\n"},
        {17, "  Predictor: 17 (0x11)\nparent\n"},
    };
    for (auto [value, line] : cases) {
        callSet(&tif, TIFFTAG_PREDICTOR, value);
        EXPECT_EQ(printed(&tif), line);
    }
}

// Through a real handle and the directory printer.
TEST(PredictorFile, PrintedOnlyWhenSet)
{
    MemFile f;
    TIFF* t = f.open("w");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
    auto dump = [&] {
        char* buf = nullptr;
        size_t len = 0;
        FILE* fd = open_memstream(&buf, &len);
        TIFFPrintDirectory(t, fd, 0);
        fclose(fd);
        std::string s(buf, len);
        free(buf);
        return s;
    };
    EXPECT_EQ(dump().find("Predictor"), std::string::npos);
    ASSERT_EQ(TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL), 1);
    EXPECT_NE(dump().find("  Predictor: horizontal differencing 2 (0x2)\n"), std::string::npos);
    uint16 v = 0;
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_PREDICTOR, &v), 1);
    EXPECT_EQ(v, PREDICTOR_HORIZONTAL);
    TIFFClose(t);
}

} // namespace
