// The uncompressed and PackBits codecs working on a handle's raw buffer:
// exact encoder streams, decoding of damaged streams, and, through a real
// file, encoding into raw buffers too small for a row.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The parentheses pick the count-and-value constructor; braces would select the initializer-list
// one.
Bytes rep(size_t n, uint8_t b) { return Bytes(n, b); }
// Neighbouring bytes always differ, so the encoder finds no runs here. Values wrap modulo 256:
// seq(1000) passes 255 and goes on from 0.
Bytes seq(size_t n, uint8_t first = 0)
{
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(first + i);
    return v;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A handle with no file behind it: encoders write into 'raw', decoders read
// from an exactly sized heap copy of the input so any overread is caught by
// the sanitizers.
struct Codec : ::testing::Test {
    TIFF tif{};
    Capture cap;
    Bytes raw = Bytes(4096);
    Bytes input;

    Codec()
    {
        // This name and the row number 7 below reappear in the messages the tests expect, such as
        // "pb.tif: ... for scanline 7".
        tif.tif_name = const_cast<char*>("pb.tif");
        // One contiguous 8-bit sample per pixel makes a row as many bytes as the image is wide,
        // which the strip test relies on for its three-byte rows.
        tif.tif_dir.td_bitspersample = 8;
        tif.tif_dir.td_samplesperpixel = 1;
        tif.tif_dir.td_planarconfig = PLANARCONFIG_CONTIG;
        tif.tif_row = 7;
        _TIFFSetDefaultCompressionState(&tif);
    }
    // A failing ASSERT returns from this helper only; the failure is recorded but the calling test
    // carries on.
    void install(int scheme) { ASSERT_EQ(TIFFSetCompressionScheme(&tif, scheme), 1); }

    // The raw buffer holds the worst case, so these encodes never flush.
    Bytes encodeRow(const Bytes& in)
    {
        // The worst growth is a lone byte, which becomes a header and the byte, so twice the input
        // is enough. Resizing can move the storage, so it has to come before the handle takes its
        // pointers.
        if (raw.size() < 2 * in.size())
            raw.resize(2 * in.size());
        tif.tif_rawdata = tif.tif_rawcp = raw.data();
        tif.tif_rawdatasize = int32(raw.size());
        // While encoding, tif_rawcc counts the bytes written. Resetting it with the cursor makes
        // every call return its own stream only.
        tif.tif_rawcc = 0;
        Bytes copy = in;
        EXPECT_EQ(tif.tif_encoderow(&tif, copy.data(), int32(copy.size()), 0), 1);
        return Bytes(raw.begin(), raw.begin() + tif.tif_rawcc);
    }
    void feed(const Bytes& in)
    {
        input = in;
        heap.reset(new uint8_t[in.size() ? in.size() : 1]);
        // An empty vector may give a null data(), which memcpy must not receive even for zero
        // bytes.
        if (!in.empty())
            memcpy(heap.get(), in.data(), in.size());
        tif.tif_rawdata = tif.tif_rawcp = heap.get();
        // For decoding the same counter means the bytes still unread, and it falls as the decoder
        // consumes them.
        tif.tif_rawcc = tif.tif_rawdatasize = int32(in.size());
    }
    // Owns the bytes that tif_rawcp points into after feed(). The next feed() frees them, so
    // pointers from an earlier feed must not be kept.
    std::unique_ptr<uint8_t[]> heap;
    std::vector<std::string> errors() const { return cap.errorLines(); }
    std::vector<std::string> warnings() const { return cap.warningLines(); }
};

using PackBits = Codec;
using DumpMode = Codec;

TEST_F(PackBits, EncoderStreams)
{
    install(COMPRESSION_PACKBITS);
    struct Case {
        const char* what;
        Bytes in, out;
    };
    // These values run from 1 up to at most 127, so none equals the 0xEE that follows them in the
    // merge cases.
    const Bytes lit125 = seq(125, 1), lit126 = seq(126, 1), lit127 = seq(127, 1);
    // A header h up to 0x7F announces h + 1 literal bytes, and one above 0x80 announces 257 - h
    // copies of the next byte. So 0xFE repeats its byte 3 times, and a run of 300 splits into 128
    // + 128 + 44, the last with header 257 - 44 = 0xD5.
    const Case cases[] = {
        {"run then single", {0x41, 0x41, 0x41, 0x42}, {0xFE, 0x41, 0x00, 0x42}},
        {"two-byte run merged", {0x41, 0x42, 0x42, 0x43}, {0x03, 0x41, 0x42, 0x42, 0x43}},
        {"run at the end stays", {0x41, 0x42, 0x42}, {0x00, 0x41, 0xFF, 0x42}},
        {"three-byte run stays",
         {0x41, 0x42, 0x42, 0x42, 0x43},
         {0x00, 0x41, 0xFE, 0x42, 0x00, 0x43}},
        {"two merges", {1, 2, 2, 3, 2, 2, 4}, {0x06, 1, 2, 2, 3, 2, 2, 4}},
        {"run followed by run", {1, 2, 2, 3, 3}, {0x00, 1, 0xFF, 2, 0xFF, 3}},
        {"single byte", {9}, {0x00, 9}},
        {"nothing", {}, {}},
        {"run of 128", rep(128, 7), {0x81, 7}},
        {"run of 129", rep(129, 7), {0x81, 7, 0x00, 7}},
        {"run of 130", rep(130, 7), {0x81, 7, 0xFF, 7}},
        {"run of 300", rep(300, 7), {0x81, 7, 0x81, 7, 0xD5, 7}},
        {"129 distinct bytes", seq(129), cat({{0x7F}, seq(128), {0x00, 128}})},
        {"literal then long run", cat({{5}, rep(129, 7)}), {0x00, 5, 0x81, 7, 0x00, 7}},
        // The merge limit: the literal must take the run's two bytes and the
        // single byte after it.
        {"merge to 127", cat({lit125, {0xEE, 0xEE, 0xDD}}),
         cat({{0x7F}, lit125, {0xEE, 0xEE, 0xDD}})},
        {"merge closes literal", cat({lit126, {0xEE, 0xEE, 0xDD}}),
         cat({{0x7F}, lit126, {0xEE, 0xEE, 0x00, 0xDD}})},
        {"no merge past 125", cat({lit127, {0xEE, 0xEE, 0xDD}}),
         cat({{0x7E}, lit127, {0xFF, 0xEE, 0x00, 0xDD}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeRow(c.in), c.out) << c.what;
    EXPECT_TRUE(cap.errors.empty());
}

// The encoder's rules one byte at a time, with no buffer limits: the oracle
// for the optimised scans of the library's encoder.
Bytes referenceEncode(const Bytes& in)
{
    // Base has no piece open, Literal has one that can still grow, and Run has just written a run.
    // LiteralRun has written a run straight after a literal and waits for the next byte to decide
    // whether to fold the two together.
    enum { Base, Literal, Run, LiteralRun } state = Base;
    Bytes out;
    // Position of the latest literal's header. It is an index because out reallocates as it grows.
    size_t lit = 0;
    for (size_t i = 0; i < in.size();) {
        uint8_t b = in[i];
        size_t n = 1;
        // Measures the whole group of equal bytes. It is taken from the input at once, while the
        // loop below may need several passes to write it.
        while (i + n < in.size() && in[i + n] == b)
            n++;
        i += n;
        for (bool again = true; again;) {
            again = false;
            // Writes at most 128 copies and asks for another pass if some remain. The header is 1
            // - k as a byte: k = 3 gives 0xFE, k = 128 gives 0x81. A group of 129 leaves one byte,
            // which the next pass treats as a single.
            auto run = [&] {
                size_t k = n > 128 ? 128 : n;
                out.push_back(uint8_t(1 - int(k)));
                out.push_back(b);
                n -= k;
                again = n > 0;
            };
            switch (state) {
            case Base:
            case Run:
                if (n > 1) {
                    state = Run;
                    run();
                } else {
                    lit = out.size();
                    out.push_back(0);
                    out.push_back(b);
                    state = Literal;
                }
                break;
            case Literal:
                if (n > 1) {
                    state = LiteralRun;
                    run();
                } else {
                    // The header holds the length minus one, so 127 means 128 bytes and a full
                    // literal. Base then makes the next single byte open a new one.
                    if (++out[lit] == 127)
                        state = Base;
                    out.push_back(b);
                }
                break;
            case LiteralRun:
                // The last two bytes of out are the run's header and value here. Only a run of two
                // (0xFF) followed by a single byte is folded, and a literal header above 125 would
                // pass 127 after adding 2.
                if (n == 1 && out[out.size() - 2] == 0xFF && out[lit] <= 125) {
                    out[lit] += 2;
                    state = out[lit] == 127 ? Base : Literal;
                    // The run's header becomes its first data byte, so the stream keeps its size.
                    // For 41 42 42 43, 00 41 FF 42 turns into 02 41 42 42, and the next pass
                    // appends 43 and raises the header to 03.
                    out[out.size() - 2] = out.back();
                } else {
                    state = Run;
                }
                // Nothing has been written yet for the current group, so it goes round again under
                // the state just chosen. A run at the end of the input never gets here and stays a
                // run.
                again = true;
                break;
            }
        }
    }
    return out;
}

TEST_F(PackBits, EncoderMatchesTheByteAtATimeRules)
{
    install(COMPRESSION_PACKBITS);
    // A fixed seed and wrapping unsigned arithmetic give the same rows in each execution, so a
    // failing round number can be reproduced.
    uint32_t x = 99;
    for (int round = 0; round < 300; ++round) {
        Bytes in;
        size_t len = 1 + (x >> 8) % 700;
        // Short runs of few distinct values (merges), or of many (long literals).
        while (in.size() < len) {
            x = x * 1103515245u + 12345u;
            // The top four bits choose the length: 0 to 9 a single byte, 10 to 13 a pair, 14 and
            // 15 a run of 1 to 140, which can exceed the 128 limit. The last run may take the row
            // past len.
            size_t run = (x >> 28) < 10 ? 1 : (x >> 28) < 14 ? 2 : 1 + (x >> 16) % 140;
            // Two rounds in three draw from five values, so separate draws often join into longer
            // runs; the third uses all 256.
            in.insert(in.end(), run, uint8_t((x >> 20) % (round % 3 ? 5 : 256)));
        }
        ASSERT_EQ(encodeRow(in), referenceEncode(in)) << "round " << round;
    }
    // Photograph-like rows: a slow ramp with a few levels of noise, so that
    // pairs of equal bytes (folded into literals) are frequent, longer runs
    // rare, and literals meet their 128-byte limit at every offset.
    for (int round = 0; round < 300; ++round) {
        x = x * 1103515245u + 12345u;
        const size_t len = 1 + (x >> 8) % 900;
        const uint32_t levels = 2 + round % 7;
        Bytes in(len);
        for (size_t i = 0; i < len; ++i) {
            x = x * 1103515245u + 12345u;
            // The base level rises by one every 37 bytes and the noise adds 0 to levels - 1, with
            // 2 to 8 levels.
            in[i] = uint8_t(i / 37 + (x >> 16) % levels);
        }
        ASSERT_EQ(encodeRow(in), referenceEncode(in)) << "noisy round " << round;
    }
}

TEST_F(PackBits, StripRowsAreIndependentPieces)
{
    install(COMPRESSION_PACKBITS);
    tif.tif_dir.td_imagewidth = 3;
    // At width 3 the rows are 1 1 2 and 2 2 3. The three 2s straddle the row boundary and must
    // come out as a single and a pair, not as one run.
    Bytes strip = {1, 1, 2, 2, 2, 3};
    tif.tif_rawdata = tif.tif_rawcp = raw.data();
    tif.tif_rawdatasize = int32(raw.size());
    tif.tif_rawcc = 0;
    ASSERT_EQ(tif.tif_preencode(&tif, 0), 1);
    ASSERT_EQ(tif.tif_encodestrip(&tif, strip.data(), int32(strip.size()), 0), 1);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + tif.tif_rawcc),
              (Bytes{0xFF, 1, 0x00, 2, 0xFF, 2, 0x00, 3}));
    EXPECT_EQ(tif.tif_postencode(&tif), 1);
    EXPECT_EQ(tif.tif_data, nullptr);

    // A directory whose row size cannot be computed encodes the request as
    // one piece instead of looping.
    tif.tif_dir.td_imagewidth = 0;
    tif.tif_rawcp = raw.data();
    tif.tif_rawcc = 0;
    ASSERT_EQ(tif.tif_preencode(&tif, 0), 1);
    ASSERT_EQ(tif.tif_encodetile(&tif, strip.data(), int32(strip.size()), 0), 1);
    // With no row boundary the three 2s form one run, header 0xFE. tif_postencode is left out this
    // time so that tif_cleanup has the state to free.
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + tif.tif_rawcc), (Bytes{0xFF, 1, 0xFE, 2, 0x00, 3}));
    tif.tif_cleanup(&tif); // state still attached: freed here
    EXPECT_EQ(tif.tif_data, nullptr);
}

TEST_F(PackBits, RoundTripsVariedData)
{
    install(COMPRESSION_PACKBITS);
    Bytes mixed;
    uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        // About one draw in five gives a run of 0 to 199 bytes, where 0 adds nothing; the others
        // give a single byte.
        size_t run = (x >> 16) % 5 == 0 ? (x >> 8) % 200 : 1;
        mixed.insert(mixed.end(), run, uint8_t(x >> 24));
    }
    // The last input puts a pair after 127 literal bytes, whose header 0x7E is already too large
    // for a merge.
    for (const Bytes& in : {mixed, seq(1000), rep(1000, 0), cat({seq(127), {1, 1}, seq(3)})}) {
        Bytes enc = encodeRow(in);
        feed(enc);
        Bytes out(in.size());
        ASSERT_EQ(tif.tif_decodestrip(&tif, out.data(), int32(out.size()), 0), 1);
        EXPECT_EQ(out, in);
        // The stream must be used up exactly when the output is full.
        EXPECT_EQ(tif.tif_rawcc, 0);
    }
    EXPECT_TRUE(cap.errors.empty());
    EXPECT_TRUE(cap.warnings.empty());
}

TEST_F(PackBits, DecoderOnDamagedStreams)
{
    install(COMPRESSION_PACKBITS);
    struct Case {
        const char* what;
        Bytes in;
        size_t want;
        int result;
        Bytes out;  // the destination afterwards (0xAA = untouched)
        int32 left; // raw bytes not consumed
        const char* warning;
    };
    // Failure can still leave marks. In "literal past the input" the header 0x05 asks for six
    // bytes and only two follow: the header is consumed, the two stay and nothing is written. In
    // "input runs out" the two bytes already decoded remain in the output. Cutting to the room is
    // only a warning, and the result is still 1.
    const Case cases[] = {
        {"no-op header skipped", {0x80, 0x00, 0x41}, 1, 1, {0x41}, 0, nullptr},
        {"run cut to the room",
         {0xFD, 0x55},
         2,
         1,
         {0x55, 0x55},
         0,
         "pb.tif: PackBitsDecode: discarding 2 bytes to avoid buffer overrun"},
        // The rest of a cut literal stays in the input.
        {"literal cut to the room",
         {0x03, 1, 2, 3, 4},
         2,
         1,
         {1, 2},
         2,
         "pb.tif: PackBitsDecode: discarding 2 bytes to avoid buffer overrun"},
        {"run without its byte", {0xFE}, 2, 0, {0xAA, 0xAA}, 0, nullptr},
        {"literal past the input", {0x05, 1, 2}, 3, 0, {0xAA, 0xAA, 0xAA}, 2, nullptr},
        {"input runs out", {0xFF, 0x41}, 4, 0, {0x41, 0x41, 0xAA, 0xAA}, 0, nullptr},
        {"empty input", {}, 1, 0, {0xAA}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cap.clear();
        feed(c.in);
        Bytes out(c.want, 0xAA);
        EXPECT_EQ(tif.tif_decoderow(&tif, out.data(), int32(out.size()), 0), c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(tif.tif_rawcc, c.left);
        // The cursor and the counter must move together: start plus bytes fed minus bytes left.
        EXPECT_EQ(tif.tif_rawcp, heap.get() + c.in.size() - c.left);
        EXPECT_EQ(warnings(),
                  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        EXPECT_EQ(errors(), c.result
                                ? std::vector<std::string>{}
                                : std::vector<std::string>{
                                      "pb.tif: PackBitsDecode: Not enough data for scanline 7"});
    }
}

TEST_F(DumpMode, DecodeNeedsTheWholeRequest)
{
    install(COMPRESSION_NONE);
    feed({1, 2, 3, 4});
    Bytes out(5, 0);
    // Five bytes are asked of four. The refusal consumes nothing, so the four-byte request below
    // succeeds without feeding again.
    EXPECT_EQ(tif.tif_decoderow(&tif, out.data(), 5, 0), 0);
    EXPECT_EQ(tif.tif_rawcc, 4); // nothing consumed
    EXPECT_EQ(errors(),
              std::vector<std::string>{"pb.tif: DumpModeDecode: Not enough data for scanline 7"});
    EXPECT_EQ(tif.tif_decodestrip(&tif, out.data(), 4, 0), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(tif.tif_rawcc, 0);
    // Decoding into the raw buffer itself leaves it as it is.
    feed({5, 6});
    // Source and destination are the same address here.
    EXPECT_EQ(tif.tif_decodetile(&tif, tif.tif_rawcp, 2, 0), 1);
    EXPECT_EQ(heap[0], 5);
}

TEST_F(DumpMode, SeekSkipsRowsAndStopsAtTheEnd)
{
    install(COMPRESSION_NONE);
    tif.tif_scanlinesize = 2;
    feed({1, 2, 3, 4, 5, 6});
    // Two rows of two bytes skip 1 to 4, so the next row read is 5 6.
    EXPECT_EQ(tif.tif_seek(&tif, 2), 1);
    Bytes out(2);
    EXPECT_EQ(tif.tif_decoderow(&tif, out.data(), 2, 0), 1);
    EXPECT_EQ(out, (Bytes{5, 6}));
    feed({1, 2, 3, 4, 5, 6});
    // 0x40000000 rows of two bytes make 0x80000000, more than an int32 holds. The seek must stop
    // at the end of the data and still report success; only the decode after it fails.
    EXPECT_EQ(tif.tif_seek(&tif, 0x40000000u), 1);
    EXPECT_EQ(tif.tif_rawcp, heap.get() + 6);
    EXPECT_EQ(tif.tif_decoderow(&tif, out.data(), 2, 0), 0);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"pb.tif: DumpModeDecode: Not enough data for scanline 7"});
}

TEST_F(DumpMode, EncodeAppends)
{
    install(COMPRESSION_NONE);
    tif.tif_rawdata = tif.tif_rawcp = raw.data();
    tif.tif_rawdatasize = int32(raw.size());
    Bytes a = {1, 2, 3}, b = {4, 5};
    EXPECT_EQ(tif.tif_encoderow(&tif, a.data(), 3, 0), 1);
    // Cursor and counter are not reset between the calls, so the second piece has to land behind
    // the first.
    EXPECT_EQ(tif.tif_encodestrip(&tif, b.data(), 2, 0), 1);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + tif.tif_rawcc), (Bytes{1, 2, 3, 4, 5}));
}

// Writes one strip through a raw buffer of the given size and returns the
// strip's bytes as stored in the file.
Bytes writtenStrip(int scheme, const Bytes& pixels, uint32 width, int32 rawSize)
{
    MemFile f;
    TIFF* tif = f.open("w");
    EXPECT_NE(tif, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so the null case needs its own
    // return.
    if (!tif)
        return {};
    // The pixel count should be a multiple of width; the division drops a partial last row.
    uint32 rows = uint32(pixels.size() / width);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK);
    // One strip holds all the rows, so strip 0 is the whole image.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    // A rawSize of 0 keeps the library's own buffer size, which gives the reference stream.
    if (rawSize > 0) {
        EXPECT_EQ(TIFFWriteBufferSetup(tif, nullptr, rawSize), 1);
    }
    Bytes copy = pixels;
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, copy.data(), int32(copy.size())), int32(copy.size()));
    // Closing writes out what is still buffered and the directory, so f.bytes is complete only
    // after this.
    TIFFClose(tif);

    MemFile g(f.bytes);
    TIFF* in = g.openUnmapped("r");
    EXPECT_NE(in, nullptr);
    if (!in)
        return {};
    int32 n = TIFFRawStripSize(in, 0);
    // A failed size query must not turn into a huge unsigned length.
    Bytes out(n > 0 ? size_t(n) : 0);
    EXPECT_EQ(TIFFReadRawStrip(in, 0, out.data(), n), n);
    TIFFClose(in);
    return out;
}

TEST(PackBitsFile, SmallRawBuffersGiveTheSameStream)
{
    // Rows of 300 bytes: long literals, runs and merges across the flushes.
    Bytes pixels;
    // Each row is 130 + 40 + 4 + 126 = 300 bytes, matching the width passed below. The 130 rising
    // bytes cross the 128-byte literal limit.
    for (int r = 0; r < 8; ++r)
        pixels =
            cat({pixels, seq(130, uint8_t(r)), rep(40, uint8_t(r)), {1, 2, 2, 3}, seq(126, 9)});
    Bytes reference = writtenStrip(COMPRESSION_PACKBITS, pixels, 300, 0);
    ASSERT_FALSE(reference.empty());
    for (int32 size : {131, 64, 3}) {
        SCOPED_TRACE(size);
        Capture cap;
        Bytes small = writtenStrip(COMPRESSION_PACKBITS, pixels, 300, size);
        // A buffer too small for an open literal closes it early: another
        // valid stream of the same pixels.
        if (size >= 131) {
            EXPECT_EQ(small, reference);
        }
        // A bare handle decodes the stored strip, so streams that differ from the reference are
        // still checked pixel by pixel.
        TIFF tif{};
        tif.tif_name = const_cast<char*>("x");
        _TIFFSetDefaultCompressionState(&tif);
        TIFFSetCompressionScheme(&tif, COMPRESSION_PACKBITS);
        tif.tif_rawcp = small.data();
        tif.tif_rawcc = int32(small.size());
        Bytes out(pixels.size());
        EXPECT_EQ(tif.tif_decodestrip(&tif, out.data(), int32(out.size()), 0), 1);
        EXPECT_EQ(out, pixels);
        EXPECT_TRUE(cap.errors.empty());
    }
    // Uncompressed data must survive even a one-byte raw buffer unchanged.
    Bytes tiny = writtenStrip(COMPRESSION_NONE, pixels, 300, 1);
    EXPECT_EQ(tiny, pixels);
}

} // namespace
