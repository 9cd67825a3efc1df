// The LZW codec: exact encoder streams, hand-built decoder streams in both
// bit orders (the codes are packed by a small writer here that follows the
// decoder's width changes independently of the library), damaged streams
// with their exact messages, raw buffers smaller than the encoder needs, and
// round trips through every read path for a table of layouts.  Files written
// here are also read by the independent peer, and the peer's are read here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

// Pseudo-random bytes, reproducible.
Bytes noise(size_t n, uint32_t seed = 1)
{
    Bytes v(n);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

// Packs codes as a stream of the given bit order, changing the width where
// the decoder does: one entry is formed per code except the first after a
// Clear; the width grows when the next entry passes 2^n - 2 (standard) or
// 2^n - 1 (old style), up to 12 bits.  EOI goes out at the width of the code
// before it, as the encoder writes it (no entry is formed in between).
class CodeWriter {
public:
    explicit CodeWriter(bool oldStyle = false) : lsb_(oldStyle) {}

    CodeWriter& operator<<(int code)
    {
        putBits(code, code == 257 ? last_ : width_);
        last_ = width_;
        if (code == 256) {
            width_ = 9;
            next_ = 258;
            fresh_ = true;
        } else if (code != 257) {
            if (fresh_)
                fresh_ = false;
            else if (++next_ > (1 << width_) - 1 - (lsb_ ? 0 : 1) && width_ < 12)
                width_++;
        }
        return *this;
    }
    CodeWriter& operator<<(std::initializer_list<int> codes)
    {
        for (int c : codes)
            *this << c;
        return *this;
    }
    int width() const { return width_; }
    Bytes bytes() const
    {
        Bytes out = out_;
        if (pending_ > 0)
            out.push_back(uint8_t(lsb_ ? acc_ : acc_ << (8 - pending_)));
        return out;
    }

private:
    void putBits(int code, int width)
    {
        if (lsb_) {
            acc_ |= uint64_t(code) << pending_;
            pending_ += width;
            while (pending_ >= 8) {
                out_.push_back(uint8_t(acc_));
                acc_ >>= 8;
                pending_ -= 8;
            }
        } else {
            acc_ = (acc_ << width) | uint64_t(code);
            pending_ += width;
            while (pending_ >= 8) {
                out_.push_back(uint8_t(acc_ >> (pending_ - 8)));
                pending_ -= 8;
            }
        }
    }
    bool lsb_;
    int width_ = 9;
    int last_ = 9;
    int next_ = 258;
    bool fresh_ = true;
    uint64_t acc_ = 0;
    int pending_ = 0;
    Bytes out_;
};

// Reads a standard stream back into codes, following the decoder's widths;
// used to check where the encoder put its Clear codes.  The final EOI may
// sit at the width before the last change.
std::vector<int> parseCodes(const Bytes& s)
{
    std::vector<int> codes;
    int width = 9, next = 258, last = 9;
    bool fresh = true;
    uint64_t acc = 0;
    int pending = 0;
    size_t i = 0;
    for (;;) {
        while (pending < width && i < s.size()) {
            acc = (acc << 8) | s[i++];
            pending += 8;
        }
        if (last != width && pending >= last &&
            ((acc >> (pending - last)) & ((1u << last) - 1)) == 257 &&
            pending - last + 8 * int(s.size() - i) < 8) {
            codes.push_back(257);
            return codes;
        }
        if (pending < width)
            return codes;
        int code = int((acc >> (pending - width)) & ((1u << width) - 1));
        pending -= width;
        last = width;
        codes.push_back(code);
        if (code == 257)
            return codes;
        if (code == 256) {
            width = 9, next = 258, fresh = true;
        } else if (fresh)
            fresh = false;
        else if (++next > (1 << width) - 2 && width < 12)
            width++;
    }
}

// A handle with no file behind it, the codec installed.  Encoders write into
// 'raw'; decoders read from an exactly sized heap copy so that any read past
// the strip is caught by the sanitizers.
struct LzwCodec : ::testing::Test {
    TIFF tif{};
    Capture cap;
    Bytes raw = Bytes(1 << 16);
    std::unique_ptr<uint8_t[]> heap;

    LzwCodec()
    {
        tif.tif_name = const_cast<char*>("lzw.tif");
        tif.tif_dir.td_bitspersample = 8;
        tif.tif_dir.td_samplesperpixel = 1;
        tif.tif_dir.td_planarconfig = PLANARCONFIG_CONTIG;
        tif.tif_curstrip = 0;
        tif.tif_row = 7;
        _TIFFSetDefaultCompressionState(&tif);
        EXPECT_EQ(TIFFSetCompressionScheme(&tif, COMPRESSION_LZW), 1);
    }
    ~LzwCodec() override
    {
        (*tif.tif_cleanup)(&tif);
        _TIFFfree(tif.tif_fieldinfo);
    }

    // Encodes 'in' as one strip, handed to the codec whole or, when 'piece'
    // is given, in calls of that many bytes.
    Bytes encode(const Bytes& in, size_t piece = 0)
    {
        EXPECT_EQ((*tif.tif_setupencode)(&tif), 1);
        tif.tif_rawdata = tif.tif_rawcp = raw.data();
        tif.tif_rawdatasize = int32(raw.size());
        tif.tif_rawcc = 0;
        EXPECT_EQ((*tif.tif_preencode)(&tif, 0), 1);
        Bytes copy = in;
        if (piece == 0) {
            EXPECT_EQ((*tif.tif_encodestrip)(&tif, copy.data(), int32(copy.size()), 0), 1);
        }
        for (size_t at = 0; piece > 0 && at < copy.size(); at += piece)
            EXPECT_EQ((*tif.tif_encoderow)(&tif, copy.data() + at,
                                           int32(std::min(piece, copy.size() - at)), 0),
                      1);
        EXPECT_EQ((*tif.tif_postencode)(&tif), 1);
        return Bytes(raw.begin(), raw.begin() + tif.tif_rawcc);
    }
    // Starts decoding the strip 'in' (set-up on first use).
    void start(const Bytes& in)
    {
        if (!(tif.tif_flags & TIFF_CODERSETUP)) {
            ASSERT_EQ((*tif.tif_setupdecode)(&tif), 1);
            tif.tif_flags |= TIFF_CODERSETUP;
        }
        heap.reset(new uint8_t[in.size() ? in.size() : 1]);
        if (!in.empty())
            memcpy(heap.get(), in.data(), in.size());
        tif.tif_rawdata = tif.tif_rawcp = heap.get();
        tif.tif_rawcc = tif.tif_rawdatasize = int32(in.size());
        ASSERT_EQ((*tif.tif_predecode)(&tif, 0), 1);
    }
    // Decodes n bytes of the started strip; the result code goes to *rc.
    Bytes take(size_t n, int* rc, bool row = false)
    {
        Bytes out(n, 0xEE);
        TIFFCodeMethod m = row ? tif.tif_decoderow : tif.tif_decodestrip;
        *rc = (*m)(&tif, out.data(), int32(n), 0);
        return out;
    }
    Bytes decode(const Bytes& in, size_t n, int* rc)
    {
        start(in);
        return take(n, rc);
    }
};

TEST_F(LzwCodec, EncoderStreamsAreExact)
{
    EXPECT_EQ(encode({0x41}), (Bytes{0x80, 0x10, 0x60, 0x20}));
    EXPECT_EQ(parseCodes(encode({0x41, 0x41, 0x41, 0x41})),
              (std::vector<int>{256, 65, 258, 65, 257}));
    EXPECT_EQ(encode({0x41, 0x41, 0x41, 0x41}), (Bytes{0x80, 0x10, 0x60, 0x44, 0x18, 0x08}));
    // An empty strip is a lone EOI.
    EXPECT_EQ(parseCodes(encode({})), (std::vector<int>{257}));
    EXPECT_TRUE(cap.errors.empty());
}

// Every stream the encoder writes is also what the test's own code writer
// produces for the same codes, so the width changes agree with an
// independent account of them, for lengths around each switch point.
TEST_F(LzwCodec, EncoderWidthsFollowTheDecoder)
{
    for (size_t n : {250u, 254u, 255u, 256u, 257u, 300u, 520u, 1100u, 2300u, 5000u}) {
        Bytes in = noise(n, uint32_t(n));
        Bytes stream = encode(in);
        std::vector<int> codes = parseCodes(stream);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), 257) << n;
        CodeWriter w;
        for (int c : codes)
            w << c;
        EXPECT_EQ(w.bytes(), stream) << n;
        int rc;
        EXPECT_EQ(decode(stream, n, &rc), in) << n;
        EXPECT_EQ(rc, 1);
    }
    EXPECT_TRUE(cap.errors.empty());
    EXPECT_TRUE(cap.warnings.empty());
}

// The encoder starts over when its table is full (Clear after string code
// 4093) and when the compression ratio stops improving at a checkpoint.
TEST_F(LzwCodec, EncoderResets)
{
    struct Case {
        const char* name;
        Bytes data;
        bool fullTable; // a Clear with all 4094 codes assigned
        bool ratio;     // a Clear before the table is full
    };
    Bytes shift = Bytes(30000, 7);
    Bytes tail = noise(12000, 9);
    for (auto& b : tail)
        b &= 0x3;
    shift.insert(shift.end(), tail.begin(), tail.end());
    const Case cases[] = {{"noise", noise(40000, 3), true, false}, {"shift", shift, false, true}};
    for (const Case& c : cases) {
        Bytes stream = encode(c.data);
        std::vector<int> codes = parseCodes(stream);
        bool full = false, early = false;
        int formed = 0;
        for (size_t i = 1; i < codes.size(); i++) {
            if (codes[i] == 256) {
                (formed == 4094 - 258 ? full : early) = true;
                formed = 0;
            } else if (codes[i] != 257)
                formed++;
        }
        EXPECT_EQ(full, c.fullTable) << c.name;
        EXPECT_EQ(early, c.ratio) << c.name;
        int rc;
        EXPECT_EQ(decode(stream, c.data.size(), &rc), c.data) << c.name;
        EXPECT_EQ(rc, 1);
    }
}

// The rules of the stream, written out plainly: a map from (byte, prefix)
// to code, Clear after code 4093 and whenever the compression ratio stops
// improving at a checkpoint (every 10000 input bytes, checked when a string
// ends), codes packed most significant bit first.  The input arrives in the
// given pieces, as successive encoder calls of one strip.
Bytes referenceEncode(const Bytes& in, size_t piece)
{
    std::map<uint32_t, int> table;
    int nbits = 9, maxcode = 511, freeCode = 258;
    int32_t incount = 0, outcount = 0, checkpoint = 10000, ratio = 0;
    uint64_t acc = 0;
    int pending = 0;
    Bytes out;
    auto emit = [&](int code) {
        acc = (acc << nbits) | uint64_t(code);
        pending += nbits;
        while (pending >= 8) {
            out.push_back(uint8_t(acc >> (pending - 8)));
            pending -= 8;
        }
        outcount += nbits;
    };
    int prefix = -1;
    for (size_t at = 0; at < in.size(); at += piece)
        for (size_t i = at; i < std::min(in.size(), at + piece); i++) {
            const int c = in[i];
            incount++;
            if (prefix < 0) {
                emit(256);
                prefix = c;
                continue;
            }
            const uint32_t key = (uint32_t(c) << 12) + uint32_t(prefix);
            auto found = table.find(key);
            if (found != table.end()) {
                prefix = found->second;
                continue;
            }
            emit(prefix);
            prefix = c;
            table[key] = freeCode++;
            bool reset = false;
            if (freeCode == 4094)
                reset = true;
            else if (freeCode > maxcode)
                maxcode = (1 << ++nbits) - 1;
            else if (incount >= checkpoint) {
                checkpoint = incount + 10000;
                int32_t r;
                if (incount > 0x7fffff)
                    r = (outcount >> 8) == 0 ? 0x7fffffff : incount / (outcount >> 8);
                else
                    r = (incount << 8) / outcount;
                if (r <= ratio)
                    reset = true;
                else
                    ratio = r;
            }
            if (reset) {
                table.clear();
                ratio = 0;
                emit(256);
                incount = 0;
                outcount = nbits;
                freeCode = 258;
                nbits = 9;
                maxcode = 511;
            }
        }
    if (prefix >= 0)
        emit(prefix);
    emit(257);
    if (pending > 0)
        out.push_back(uint8_t(acc << (8 - pending)));
    return out;
}

// Whatever the encoder does to find strings quickly, its streams are those
// of the plain rules, byte for byte, in one call or row by row: photo-like
// and document-like images, noise (the table filling up again and again),
// runs long and short of many byte values, lengths around every width
// change, and data whose ratio stops improving at a checkpoint.  One
// handle encodes them all in turn, so each strip starts over tables that
// an earlier one filled.
TEST_F(LzwCodec, EncoderFollowsThePlainRules)
{
    Bytes photo(120000), document(150000, 255), shift(30000, 7), runs;
    for (size_t i = 0; i < photo.size(); i++)
        photo[i] = uint8_t(100 + 60 * std::sin(double(i % 1200) / 190.0) +
                           (noise(1, uint32_t(i))[0] >> 5));
    for (size_t i = 0; i < document.size(); i += 1000 + i % 700)
        std::fill_n(document.begin() + long(i), std::min<size_t>(3 + i % 11, document.size() - i),
                    0);
    Bytes tail = noise(25000, 9);
    for (auto& b : tail)
        b &= 0x3;
    shift.insert(shift.end(), tail.begin(), tail.end());
    for (int r = 0; r < 60; r++)
        runs.insert(runs.end(), size_t(1 + r * 97 % 3000), uint8_t(r * 7));
    // Short runs of every byte value: many values keep runs at once while
    // the table fills up and starts over.
    Bytes mixedRuns;
    for (int r = 0; r < 3000; r++)
        mixedRuns.insert(mixedRuns.end(), size_t(1 + r * 37 % 150), uint8_t(r * 73));
    struct Case {
        const char* name;
        Bytes data;
    };
    std::vector<Case> cases = {{"photo", photo},
                               {"document", document},
                               {"noise", noise(60000, 3)},
                               {"shift", shift},
                               {"runs", runs},
                               {"mixed runs", mixedRuns},
                               {"one long run", Bytes(600000, 0x5A)},
                               {"single", {42}}};
    for (size_t n : {254u, 255u, 256u, 510u, 511u, 766u, 767u, 1790u, 1791u, 3838u, 3839u})
        cases.push_back({"widths", noise(n, uint32_t(n))});
    raw.resize(1 << 20);
    // The encoder picks its loop for a strip from the strip before: noise
    // leads to the one for short strings, a run to the other.
    const Bytes primers[] = {noise(20000, 5), Bytes(20000, 0)};
    for (const Case& c : cases)
        for (size_t piece : {c.data.size(), size_t(1000), size_t(1)})
            for (const Bytes& primer : primers) {
                SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.data.size()) +
                             " pieces " + std::to_string(piece) + " after " +
                             (primer[0] == 0 ? "a run" : "noise"));
                encode(primer);
                ASSERT_TRUE(encode(c.data, piece) == referenceEncode(c.data, piece));
            }
}

struct StreamCase {
    const char* name;
    bool oldStyle;
    std::vector<int> codes;
    size_t request;
    Bytes expected; // the delivered prefix (compared only over its length)
    int rc;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

TEST_F(LzwCodec, HandBuiltStreams)
{
    const std::string corrupted = "lzw.tif: LZWDecode: Corrupted LZW table at scanline 7";
    const std::string wrongLength =
        "lzw.tif: LZWDecode: Wrong length of decoded string: data probably corrupted at scanline 7";
    const std::string noEoi = "lzw.tif: LZWDecode: Strip 0 not terminated with EOI code";
    const StreamCase cases[] = {
        {"single", false, {256, 65, 257}, 1, text("A"), 1, {}, {}},
        {"kwkwk", false, {256, 65, 258, 257}, 3, text("AAA"), 1, {}, {}},
        {"kwkwk chain", false, {256, 65, 258, 259, 257}, 6, text("AAAAAA"), 1, {}, {}},
        {"strings", false, {256, 65, 66, 258, 260, 257}, 7, text("ABABABA"), 1, {}, {}},
        // After the second Clear, 258 is formed anew (KwKwK: "CC").
        {"clear mid-strip",
         false,
         {256, 65, 66, 258, 256, 67, 258, 257},
         7,
         text("ABABCCC"),
         1,
         {},
         {}},
        {"no EOI, request filled", false, {256, 65, 66}, 2, text("AB"), 1, {}, {}},
        {"no EOI, request short",
         false,
         {256, 65, 66},
         3,
         text("AB"),
         0,
         {"lzw.tif: LZWDecode: Not enough data at scanline 7 (short 1 bytes)"},
         {noEoi}},
        {"EOI early",
         false,
         {256, 65, 257},
         4,
         text("A"),
         0,
         {"lzw.tif: LZWDecode: Not enough data at scanline 7 (short 3 bytes)"},
         {}},
        {"no leading Clear", false, {65, 66, 257}, 2, {}, 0, {corrupted}, {}},
        {"undefined entry", false, {256, 65, 300, 257}, 4, text("A"), 0, {wrongLength}, {}},
        {"self loop",
         false,
         {256, 258, 258, 257},
         4,
         {2},
         0,
         {"lzw.tif: LZWDecode: Bogus encoding, loop in the code table; scanline 7"},
         {}},
        {"empty strip",
         false,
         {},
         1,
         {},
         0,
         {"lzw.tif: LZWDecode: Not enough data at scanline 7 (short 1 bytes)"},
         {noEoi}},
        {"old style",
         true,
         {256, 65, 66, 258, 257},
         4,
         text("ABAB"),
         1,
         {},
         {"lzw.tif: Old-style LZW codes, convert file"}},
        {"old style, short",
         true,
         {256, 65, 257},
         2,
         text("A"),
         0,
         {"lzw.tif: LZWDecodeCompat: Not enough data at scanline 7 (short 1 bytes)"},
         {"lzw.tif: Old-style LZW codes, convert file"}},
        {"old style, undefined entry",
         true,
         {256, 65, 300, 257},
         3,
         text("A"),
         0,
         {"lzw.tif: LZWDecodeCompat: Wrong length of decoded string: data probably corrupted at "
          "scanline 7"},
         {"lzw.tif: Old-style LZW codes, convert file"}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own state block: the first strip picks the
        // decoder for the whole directory.
        (*tif.tif_cleanup)(&tif);
        tif.tif_flags &= ~TIFF_CODERSETUP;
        ASSERT_EQ(TIFFSetCompressionScheme(&tif, COMPRESSION_LZW), 1);
        cap.clear();
        CodeWriter w(c.oldStyle);
        for (int code : c.codes)
            w << code;
        int rc;
        Bytes out = decode(w.bytes(), c.request, &rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.expected.size()), c.expected);
        EXPECT_EQ(cap.errorLines(), c.errors);
        EXPECT_EQ(cap.warningLines(), c.warnings);
    }
}

// A request that fails on a damaged code, or ends right after a Clear,
// leaves the strip unusable until the next Clear: a further request of the
// same strip reports the table corrupted instead of naming an entry that
// was never prepared.
TEST_F(LzwCodec, RequestAfterAFailedOne)
{
    CodeWriter w(false);
    for (int code : {256, 65, 66, 300, 259, 256, 67, 257})
        w << code;
    start(w.bytes());
    int rc;
    EXPECT_EQ(take(2, &rc, true), text("AB"));
    EXPECT_EQ(rc, 1);
    take(3, &rc, true);
    EXPECT_EQ(rc, 0);
    take(3, &rc, true);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{"lzw.tif: LZWDecode: Wrong length of decoded string: data "
                                        "probably corrupted at scanline 7",
                                        "lzw.tif: LZWDecode: Corrupted LZW table at scanline 7"}));
    // The Clear further on starts the stream again.
    EXPECT_EQ(take(1, &rc, true), text("C"));
    EXPECT_EQ(rc, 1);

    // The same after a Clear that EOI follows at once: no entry is ready.
    CodeWriter w2(false);
    for (int code : {256, 65, 66, 256, 257, 258, 256, 67, 257})
        w2 << code;
    start(w2.bytes());
    cap.clear();
    EXPECT_EQ(take(2, &rc, true), text("AB"));
    take(1, &rc, true);
    EXPECT_EQ(rc, 0);
    take(1, &rc, true);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{
                  "lzw.tif: LZWDecode: Not enough data at scanline 7 (short 1 bytes)",
                  "lzw.tif: LZWDecode: Corrupted LZW table at scanline 7"}));
    EXPECT_EQ(take(1, &rc, true), text("C"));
    EXPECT_EQ(rc, 1);
}

// Entries go on being formed past code 4095 when no Clear comes; the
// decoder takes that until all 5119 table entries exist.
TEST_F(LzwCodec, TableFullWithoutClear)
{
    for (bool oldStyle : {false, true}) {
        SCOPED_TRACE(oldStyle ? "old style" : "standard");
        (*tif.tif_cleanup)(&tif);
        tif.tif_flags &= ~TIFF_CODERSETUP;
        ASSERT_EQ(TIFFSetCompressionScheme(&tif, COMPRESSION_LZW), 1);
        cap.clear();
        // After the Clear the first code forms no entry, the next 4861 form
        // entries 258 to 5118.
        const int accepted = 1 + (5119 - 258);
        CodeWriter w(oldStyle);
        w << 256;
        for (int i = 0; i < accepted; i++)
            w << (i * 7) % 256;
        EXPECT_EQ(w.width(), 12);
        CodeWriter full = w;
        full << 257;
        int rc;
        Bytes out = decode(full.bytes(), accepted, &rc);
        EXPECT_EQ(rc, 1);
        for (int i = 0; i < accepted; i++)
            ASSERT_EQ(out[size_t(i)], (i * 7) % 256) << i;

        w << 65 << 257;
        decode(w.bytes(), accepted + 1, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(cap.errorLines(),
                  std::vector<std::string>{std::string("lzw.tif: ") +
                                           (oldStyle ? "LZWDecodeCompat" : "LZWDecode") +
                                           ": Corrupted LZW table at scanline 7"});
    }
}

// Old-style strips widen one code later than standard ones; a stream long
// enough to pass every switch point decodes only with the right ones.
TEST_F(LzwCodec, OldStyleWidthChanges)
{
    CodeWriter w(true);
    Bytes expected;
    w << 256;
    for (int i = 0; i < 3000; i++) {
        w << (i * 13) % 256;
        expected.push_back(uint8_t((i * 13) % 256));
    }
    w << 257;
    int rc;
    EXPECT_EQ(decode(w.bytes(), expected.size(), &rc), expected);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(cap.warningLines(),
              std::vector<std::string>{"lzw.tif: Old-style LZW codes, convert file"});

    // The next old-style strip of the same directory warns no more.
    cap.clear();
    EXPECT_EQ(decode(w.bytes(), expected.size(), &rc), expected);
    EXPECT_TRUE(cap.warnings.empty());
}

// A strip handed out in pieces of any size, strings straddling the pieces,
// gives the same bytes as one request for the whole strip.
TEST_F(LzwCodec, PiecewiseDecodingEqualsWhole)
{
    Bytes data =
        text("ABCABCABCABCABCABCABCABCABCABCABCABCABCABCABCABCABCABCAAAAAAAAAAAAAAAAAAAAAA");
    Bytes more = noise(3000, 5);
    data.insert(data.end(), more.begin(), more.end());
    Bytes stream = encode(data);
    for (size_t piece : {1u, 2u, 3u, 5u, 7u, 64u, 1000u}) {
        start(stream);
        Bytes out;
        for (size_t at = 0; at < data.size(); at += piece) {
            int rc;
            Bytes got = take(std::min(piece, data.size() - at), &rc, true);
            ASSERT_EQ(rc, 1) << piece << " at " << at;
            out.insert(out.end(), got.begin(), got.end());
        }
        EXPECT_EQ(out, data) << piece;
    }
    EXPECT_TRUE(cap.errors.empty());
}

// The same over a long strip: many Clears (the table filling up), long
// runs (strings of a hundred bytes and more) and noise between them, pieces
// from one byte to most of the strip.  Once the strip is used up, a further request finds
// nothing, whether or not the last piece ended a string.
TEST_F(LzwCodec, PiecewiseDecodingOfALongStrip)
{
    Bytes data;
    for (uint32_t part = 0; data.size() < 300000; part++) {
        Bytes n = noise(500 + part * 37 % 3000, part + 11);
        data.insert(data.end(), n.begin(), n.end());
        data.insert(data.end(), 2000 + part * 101 % 9000, uint8_t(part));
    }
    raw.resize(1 << 20);
    const Bytes stream = encode(data);
    for (size_t piece : {1u, 13u, 4096u, 65537u, 299999u}) {
        start(stream);
        Bytes out;
        int rc = 1;
        for (size_t at = 0; at < data.size() && rc == 1; at += piece) {
            Bytes got = take(std::min(piece, data.size() - at), &rc, true);
            out.insert(out.end(), got.begin(), got.end());
        }
        EXPECT_EQ(rc, 1) << piece;
        EXPECT_TRUE(out == data) << piece;
        EXPECT_TRUE(cap.errors.empty()) << piece;
        take(1, &rc, true);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{"lzw.tif: LZWDecode: Not enough data "
                                                             "at scanline 7 (short 1 bytes)"})
            << piece;
        cap.clear();
    }
}

// When the last code makes the decoder widen, the encoder wrote EOI at the
// old width; a request filled by the last code never reads that EOI.
TEST_F(LzwCodec, LastCodeAtWidthChange)
{
    // Consecutive byte values: one code per byte.  With 254 bytes the last
    // code makes the decoder form entry 510 and widen to 10 bits, while the
    // encoder wrote EOI at 9: a request for more finds the strip exhausted.
    for (size_t n = 250; n < 262; n++) {
        cap.clear();
        Bytes in(n);
        for (size_t i = 0; i < n; i++)
            in[i] = uint8_t(i);
        Bytes stream = encode(in);
        int rc;
        EXPECT_EQ(decode(stream, n, &rc), in) << n;
        EXPECT_EQ(rc, 1);
        EXPECT_TRUE(cap.warnings.empty() && cap.errors.empty()) << n;
        cap.clear();
        decode(stream, n + 1, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(cap.errorLines(),
                  std::vector<std::string>{"lzw.tif: LZWDecode: Not enough data at "
                                           "scanline 7 (short 1 bytes)"})
            << n;
        EXPECT_EQ(cap.warningLines(),
                  n == 254
                      ? std::vector<
                            std::string>{"lzw.tif: LZWDecode: Strip 0 not terminated with EOI code"}
                      : std::vector<std::string>{})
            << n;
    }
}

// Any byte sequence decodes without touching memory outside the strip, the
// table or the caller's buffer (the sanitizer build checks), and every
// failure says why.
TEST_F(LzwCodec, ArbitraryBytesStayInBounds)
{
    for (uint32_t seed = 1; seed <= 300; seed++) {
        Bytes junk = noise(1 + seed % 97, seed);
        if (seed % 3 == 0)
            junk[0] = 0x80; // starts with Clear
        if (seed % 5 == 0 && junk.size() > 1)
            junk[0] = 0, junk[1] |= 1; // old style
        int rc;
        for (bool row : {false, true}) {
            start(junk);
            take(500, &rc, row);
            if (rc == 0) {
                EXPECT_FALSE(cap.errors.empty()) << seed;
            }
            cap.clear();
        }
    }
}

// ---- Through files --------------------------------------------------------

// Opens a file written through MemFile for reading, from its start.
TIFF* reopen(MemFile& f)
{
    f.pos = 0;
    return f.open("r");
}

enum class Content { Smooth, Noise };

struct Layout {
    uint16_t bps;
    uint16_t spp;
    uint16_t planar;
    bool tiled;
    bool big;
    uint16_t predictor;
    Content content;
    bool scanlines; // written row by row rather than by strips
    uint32_t w = 67, h = 45;
    uint32_t rps = 16, tw = 32, th = 16;

    std::string name() const
    {
        std::ostringstream s;
        s << bps << "bit_" << spp << "spp_" << (planar == 2 ? "separate_" : "contig_")
          << (tiled       ? "tiles_"
              : scanlines ? "scanlines_"
                          : "strips_")
          << (big ? "MM_" : "II_") << "pred" << predictor
          << (content == Content::Smooth ? "_smooth" : "_noise") << "_" << w << "x" << h;
        return s.str();
    }
    bool floating() const { return predictor == 3; }
    uint32_t planes() const { return planar == 2 ? spp : 1; }
    uint32_t bytesPerSample() const { return bps / 8; }
    // Samples and bytes of one row of one plane.
    uint32_t rowSamples() const { return planar == 2 ? w : w * spp; }
    uint32_t rowBytes() const { return rowSamples() * bytesPerSample(); }
};

// One plane's rows as host-order samples.
Bytes makePlane(const Layout& l, uint32_t plane)
{
    Bytes out(size_t(l.rowBytes()) * l.h);
    uint32_t seed = 77 + plane;
    const uint32_t ns = l.planar == 2 ? 1 : l.spp;
    for (uint32_t y = 0; y < l.h; y++)
        for (uint32_t i = 0; i < l.rowSamples(); i++) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t x = i / ns, s = plane + i % ns;
            uint8_t* at = &out[(size_t(y) * l.rowSamples() + i) * l.bytesPerSample()];
            if (l.floating()) {
                float v = l.content == Content::Smooth
                              ? float(x) * 0.5f + float(y) * 0.25f - float(s)
                              : float(int32_t(seed)) * 1e-3f;
                memcpy(at, &v, 4);
            } else if (l.bps == 16) {
                uint16_t v = l.content == Content::Smooth ? uint16_t(x * 300 + y * 200 + s * 1000)
                                                          : uint16_t(seed >> 16);
                memcpy(at, &v, 2);
            } else
                *at = l.content == Content::Smooth ? uint8_t(x * 3 + y * 2 + s * 40)
                                                   : uint8_t(seed >> 24);
        }
    return out;
}

void setTags(TIFF* t, const Layout& l)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION,
                 l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (l.spp == 2 || l.spp == 4) {
        uint16 extra[] = {EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(t, TIFFTAG_PLANARCONFIGURATION, l.planar);
    if (l.floating())
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
    if (l.predictor != 1) {
        EXPECT_EQ(TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor), 1);
    }
    if (l.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tw);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.th);
    } else
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rps);
}

// The tile (tx, ty) of a plane, zero beyond the image.
Bytes cutTile(const Layout& l, const Bytes& plane, uint32_t tx, uint32_t ty)
{
    const uint32_t px = l.rowBytes() / l.w; // bytes per pixel in this plane
    Bytes tile(size_t(l.tw) * l.th * px, 0);
    for (uint32_t y = 0; y < l.th && ty * l.th + y < l.h; y++) {
        const uint32_t cols = std::min(l.tw, l.w - tx * l.tw);
        memcpy(&tile[size_t(y) * l.tw * px],
               &plane[size_t(ty * l.th + y) * l.rowBytes() + size_t(tx) * l.tw * px],
               size_t(cols) * px);
    }
    return tile;
}

bool writeImage(MemFile& f, const Layout& l, const std::vector<Bytes>& planes)
{
    TIFF* t = f.open(l.big ? "wb" : "wl");
    if (t == nullptr)
        return false;
    setTags(t, l);
    bool ok = true;
    for (uint32_t p = 0; p < l.planes(); p++) {
        const Bytes& plane = planes[p];
        if (l.tiled) {
            const uint32_t across = (l.w + l.tw - 1) / l.tw, down = (l.h + l.th - 1) / l.th;
            for (uint32_t ty = 0; ty < down; ty++)
                for (uint32_t tx = 0; tx < across; tx++) {
                    Bytes tile = cutTile(l, plane, tx, ty);
                    uint32 n = (p * down + ty) * across + tx;
                    ok &= TIFFWriteEncodedTile(t, n, tile.data(), int32(tile.size())) ==
                          int32(tile.size());
                }
        } else if (l.scanlines) {
            for (uint32_t y = 0; y < l.h; y++) {
                Bytes row(plane.begin() + size_t(y) * l.rowBytes(),
                          plane.begin() + size_t(y + 1) * l.rowBytes());
                ok &= TIFFWriteScanline(t, row.data(), y, uint16(p)) == 1;
            }
        } else {
            const uint32_t strips = (l.h + l.rps - 1) / l.rps;
            for (uint32_t s = 0; s < strips; s++) {
                const uint32_t rows = std::min(l.rps, l.h - s * l.rps);
                Bytes data(plane.begin() + size_t(s) * l.rps * l.rowBytes(),
                           plane.begin() + size_t(s * l.rps + rows) * l.rowBytes());
                ok &= TIFFWriteEncodedStrip(t, p * strips + s, data.data(), int32(data.size())) ==
                      int32(data.size());
            }
        }
    }
    TIFFClose(t);
    return ok;
}

// Reads the image back through every read path that applies and compares
// with the planes written.
void checkImage(MemFile& f, const Layout& l, const std::vector<Bytes>& planes)
{
    TIFF* t = reopen(f);
    ASSERT_NE(t, nullptr);
    uint16 pred = 0;
    ASSERT_EQ(TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &pred), 1);
    EXPECT_EQ(pred, l.predictor);
    EXPECT_EQ(TIFFIsByteSwapped(t) != 0, l.big);
    if (l.tiled) {
        const uint32_t across = (l.w + l.tw - 1) / l.tw, down = (l.h + l.th - 1) / l.th;
        for (uint32_t p = 0; p < l.planes(); p++)
            for (uint32_t ty = 0; ty < down; ty++)
                for (uint32_t tx = 0; tx < across; tx++) {
                    Bytes want = cutTile(l, planes[p], tx, ty);
                    Bytes got(want.size());
                    uint32 n = (p * down + ty) * across + tx;
                    ASSERT_EQ(TIFFReadEncodedTile(t, n, got.data(), -1), int32(got.size())) << n;
                    const uint32_t px = l.rowBytes() / l.w;
                    const uint32_t cols = std::min(l.tw, l.w - tx * l.tw);
                    for (uint32_t y = 0; y < l.th && ty * l.th + y < l.h; y++)
                        ASSERT_EQ(memcmp(&got[size_t(y) * l.tw * px], &want[size_t(y) * l.tw * px],
                                         size_t(cols) * px),
                                  0)
                            << "tile " << n << " row " << y;
                }
    } else {
        Bytes row(l.rowBytes());
        for (uint32_t p = 0; p < l.planes(); p++)
            for (uint32_t y = 0; y < l.h; y++) {
                ASSERT_EQ(TIFFReadScanline(t, row.data(), y, uint16(p)), 1) << "row " << y;
                ASSERT_EQ(memcmp(row.data(), &planes[p][size_t(y) * l.rowBytes()], row.size()), 0)
                    << "plane " << p << " row " << y;
            }
        const uint32_t strips = (l.h + l.rps - 1) / l.rps;
        for (uint32_t p = 0; p < l.planes(); p++)
            for (uint32_t s = 0; s < strips; s++) {
                const uint32_t rows = std::min(l.rps, l.h - s * l.rps);
                Bytes got(size_t(rows) * l.rowBytes());
                ASSERT_EQ(TIFFReadEncodedStrip(t, p * strips + s, got.data(), -1),
                          int32(got.size()));
                ASSERT_EQ(
                    memcmp(got.data(), &planes[p][size_t(s) * l.rps * l.rowBytes()], got.size()), 0)
                    << "strip " << s;
            }
    }
    TIFFClose(t);
}

std::vector<Layout> layouts()
{
    std::vector<Layout> out;
    for (uint16_t bps : {8, 16})
        for (uint16_t spp : {1, 2, 3, 4})
            for (uint16_t planar : {1, 2})
                for (int org = 0; org < 3; org++) // strips, scanlines, tiles
                    for (bool big : {false, true})
                        for (uint16_t pred : {1, 2}) {
                            if (planar == 2 && spp == 1)
                                continue;
                            Layout l{bps,
                                     spp,
                                     planar,
                                     org == 2,
                                     big,
                                     pred,
                                     (spp + org + pred) % 2 ? Content::Noise : Content::Smooth,
                                     org == 1};
                            out.push_back(l);
                        }
    for (uint16_t spp : {1, 3})
        for (uint16_t planar : {1, 2})
            for (int org = 0; org < 3; org++)
                for (bool big : {false, true}) {
                    if (planar == 2 && spp == 1)
                        continue;
                    out.push_back(Layout{32, spp, planar, org == 2, big, 3,
                                         org == 1 ? Content::Noise : Content::Smooth, org == 1});
                }
    // Long strips and tiles: past the table resets and ratio checkpoints.
    for (uint16_t pred : {1, 2})
        for (Content c : {Content::Smooth, Content::Noise}) {
            Layout l{8, 3, 1, false, pred == 2, pred, c, false, 400, 300, 300};
            out.push_back(l);
            Layout t{16, 1, 1, true, pred == 1, pred, c, false, 300, 260, 300, 256, 256};
            out.push_back(t);
        }
    return out;
}

class LzwRoundTrip : public ::testing::TestWithParam<Layout> {};

TEST_P(LzwRoundTrip, EveryReadPathGivesBackTheSamples)
{
    const Layout& l = GetParam();
    Capture cap;
    std::vector<Bytes> planes;
    for (uint32_t p = 0; p < l.planes(); p++)
        planes.push_back(makePlane(l, p));
    MemFile f;
    ASSERT_TRUE(writeImage(f, l, planes));
    checkImage(f, l, planes);
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
    EXPECT_EQ(cap.warningLines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Layouts, LzwRoundTrip, ::testing::ValuesIn(layouts()),
                         [](const ::testing::TestParamInfo<Layout>& i) { return i.param.name(); });

// The raw buffer may be far smaller than what one strip encodes to (even a
// single byte): the encoder hands it to the file whenever it is full and
// never writes past its end.  The file is the same as with a roomy buffer.
TEST(LzwFile, TinyOutputBuffers)
{
    Capture cap;
    Layout l{8, 3, 1, false, false, 2, Content::Noise, false, 50, 40, 40};
    Bytes plane = makePlane(l, 0);
    auto encoded = [&](int32 bufsize) {
        MemFile f;
        TIFF* t = f.open("w");
        setTags(t, l);
        Bytes buf(size_t(bufsize) + 64, 0xA5);
        if (bufsize > 0) {
            EXPECT_EQ(TIFFWriteBufferSetup(t, buf.data(), bufsize), 1);
        }
        // The strip is written twice: the second time the encoder has seen
        // noise and takes its quick step for short strings.
        for (int pass = 0; pass < 2; pass++) {
            Bytes data = plane;
            EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, data.data(), int32(data.size())),
                      int32(data.size()));
        }
        TIFFClose(t);
        for (size_t i = size_t(bufsize); i < buf.size(); i++)
            EXPECT_EQ(buf[i], 0xA5) << "written past the buffer at " << i;
        t = reopen(f);
        if (t == nullptr) {
            ADD_FAILURE() << "cannot reopen";
            return Bytes();
        }
        Bytes rawStrip(size_t(TIFFRawStripSize(t, 0)));
        EXPECT_EQ(TIFFReadRawStrip(t, 0, rawStrip.data(), -1), int32(rawStrip.size()));
        Bytes got(plane.size());
        EXPECT_EQ(TIFFReadEncodedStrip(t, 0, got.data(), -1), int32(got.size()));
        EXPECT_EQ(got, plane);
        TIFFClose(t);
        return rawStrip;
    };
    const Bytes reference = encoded(0);
    for (int32 size : {1, 2, 3, 5, 6, 7, 100})
        EXPECT_EQ(encoded(size), reference) << size;
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
}

// Strips of one directory, and directories of one file, are independent
// streams: equal data gives equal bytes whatever was encoded before.
TEST(LzwFile, EveryStripStartsAfresh)
{
    Capture cap;
    Layout l{8, 1, 1, false, false, 1, Content::Noise, false, 64, 64, 16};
    Bytes strip = noise(64 * 16, 4);
    Bytes other = noise(64 * 16, 5);
    MemFile f;
    TIFF* t = f.open("w");
    for (int dir = 0; dir < 2; dir++) {
        setTags(t, l);
        for (uint32 s = 0; s < 4; s++) {
            Bytes data = s % 2 ? strip : other;
            EXPECT_EQ(TIFFWriteEncodedStrip(t, s, data.data(), int32(data.size())),
                      int32(data.size()));
        }
        EXPECT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
    t = reopen(f);
    std::vector<Bytes> raws;
    for (int dir = 0; dir < 2; dir++) {
        for (uint32 s = 0; s < 4; s++) {
            Bytes r(size_t(TIFFRawStripSize(t, s)));
            EXPECT_EQ(TIFFReadRawStrip(t, s, r.data(), -1), int32(r.size()));
            raws.push_back(r);
        }
        TIFFReadDirectory(t);
    }
    TIFFClose(t);
    for (size_t i = 2; i < raws.size(); i++)
        EXPECT_EQ(raws[i], raws[i % 2]) << i;
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
}

// A handle open for update that reads a strip and then rewrites another
// has set up for decoding only; the rewritten strip must still carry the
// predictor the directory declares.
TEST(LzwFile, UpdateAfterReading)
{
    Capture cap;
    Layout l{16, 2, 1, false, true, 2, Content::Smooth, false, 40, 16, 8};
    std::vector<Bytes> planes{makePlane(l, 0)};
    MemFile f;
    ASSERT_TRUE(writeImage(f, l, planes));
    Bytes fresh = noise(planes[0].size() / 2, 8);
    TIFF* t = f.open("r+");
    ASSERT_NE(t, nullptr);
    Bytes got(fresh.size());
    ASSERT_EQ(TIFFReadEncodedStrip(t, 0, got.data(), -1), int32(got.size()));
    Bytes data = fresh;
    ASSERT_EQ(TIFFWriteEncodedStrip(t, 1, data.data(), int32(data.size())), int32(data.size()));
    TIFFClose(t);
    t = reopen(f);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(TIFFReadEncodedStrip(t, 1, got.data(), -1), int32(got.size()));
    EXPECT_EQ(got, fresh);
    ASSERT_EQ(TIFFReadEncodedStrip(t, 0, got.data(), -1), int32(got.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), planes[0].begin()));
    TIFFClose(t);
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
}

// A file of two old-style strips of one row each, with the horizontal
// predictor: differences 10 5 5 5 and 1 1 1 1.
Bytes oldStyleFile()
{
    auto stream = [](std::initializer_list<int> bytes) {
        CodeWriter w(true);
        w << 256;
        for (int b : bytes)
            w << b;
        w << 257;
        return w.bytes();
    };
    TiffBuilder b;
    b.header(0);
    uint32_t s0 = b.raw(stream({10, 5, 5, 5}));
    uint32_t s1 = b.raw(stream({1, 1, 1, 1}));
    b.alignEven();
    uint32_t ifd = b.ifd(std::vector<TiffBuilder::Entry>{
        b.shortEntry(TIFFTAG_IMAGEWIDTH, {4}), b.shortEntry(TIFFTAG_IMAGELENGTH, {2}),
        b.shortEntry(TIFFTAG_BITSPERSAMPLE, {8}),
        b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_LZW}),
        b.shortEntry(TIFFTAG_PHOTOMETRICINTERPRETATION, {PHOTOMETRIC_MINISBLACK}),
        b.longEntry(TIFFTAG_STRIPOFFSETS, {s0, s1}), b.shortEntry(TIFFTAG_ROWSPERSTRIP, {1}),
        b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {s1 - s0, uint32_t(b.size()) - s1}),
        b.shortEntry(TIFFTAG_PREDICTOR, {2})});
    b.put32(4, ifd);
    return b.bytes();
}

// An old-style file: the warning comes once for the directory, and the
// predictor wraps the old-style decoder it switched to.
TEST(LzwFile, OldStyleStripsWithPredictor)
{
    Capture cap;
    MemFile f(oldStyleFile());
    TIFF* t = reopen(f);
    ASSERT_NE(t, nullptr);
    Bytes row(4);
    ASSERT_EQ(TIFFReadScanline(t, row.data(), 0, 0), 1);
    EXPECT_EQ(row, (Bytes{10, 15, 20, 25}));
    ASSERT_EQ(TIFFReadScanline(t, row.data(), 1, 0), 1);
    EXPECT_EQ(row, (Bytes{1, 2, 3, 4}));
    TIFFClose(t);
    EXPECT_EQ(cap.warningLines(),
              std::vector<std::string>{"mem.tif: Old-style LZW codes, convert file"});
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
}

// ---- The independent peer -------------------------------------------------

// The peer's jar sits beside this test's build directory; without it (or
// without java) the interop tests are skipped.
std::string peerJar()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    std::string jar = dir + "/interop/tiffpeer.jar";
    return access(jar.c_str(), R_OK) == 0 ? jar : std::string();
}

// A scratch directory removed with the object.
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/lzwpeerXXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d ? d : "/tmp";
    }
    ~TempDir()
    {
        if (path != "/tmp")
            std::filesystem::remove_all(path);
    }
};

int runPeer(const std::string& jar, const std::string& args)
{
    std::string cmd = "java -cp '" + jar + "' TiffPeer " + args + " 2>/dev/null";
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The samples of the first page of the peer's raw form.
Bytes rawSamples(const Bytes& raw, size_t n)
{
    auto nl = std::find(raw.begin(), raw.end(), '\n');
    if (nl == raw.end() || size_t(raw.end() - nl - 1) < n)
        return {};
    return Bytes(nl + 1, nl + 1 + long(n));
}

struct PeerCase {
    const char* kind;
    uint16_t bps, spp;
    const char* compression;
    const char* layout;
    const char* order;
};

// Files the peer writes, read here through the strip or tile path.
TEST(LzwPeer, PeerFilesReadHere)
{
    const std::string jar = peerJar();
    if (jar.empty())
        GTEST_SKIP() << "interop peer not built";
    TempDir scratch;
    const std::string& dir = scratch.path;
    const PeerCase cases[] = {
        {"rgb8", 8, 3, "lzw", "strips:7", "II"},      {"rgb8", 8, 3, "lzw2", "strips:7", "MM"},
        {"gray8", 8, 1, "lzw2", "tiles:16x16", "II"}, {"rgba8", 8, 4, "lzw2", "strips:300", "MM"},
        {"gray16", 16, 1, "lzw", "strips:5", "MM"},   {"rgb16", 16, 3, "lzw", "tiles:32x16", "II"},
    };
    Capture cap;
    for (const PeerCase& c : cases) {
        const std::string name = std::string(c.kind) + "-" + c.compression + "-" + c.order;
        SCOPED_TRACE(name);
        const uint32_t w = 301, h = 203;
        const std::string tif = dir + "/" + name + ".tif", rawName = dir + "/" + name + ".raw";
        ASSERT_EQ(runPeer(jar, "write " + tif + " " + c.kind + " " + std::to_string(w) + " " +
                                   std::to_string(h) + " " + c.compression + " " + c.layout + " " +
                                   c.order + " 1 " + rawName),
                  0);
        const size_t bytes = size_t(w) * h * c.spp * (c.bps / 8);
        Bytes want = rawSamples(readFileBytes(rawName), bytes);
        ASSERT_EQ(want.size(), bytes);
        TIFF* t = TIFFOpen(tif.c_str(), "r");
        ASSERT_NE(t, nullptr);
        Bytes image(bytes);
        if (TIFFIsTiled(t)) {
            uint32 tw = 0, th = 0;
            TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
            const size_t px = size_t(c.spp) * (c.bps / 8);
            Bytes tile(size_t(TIFFTileSize(t)));
            for (uint32 y = 0; y < h; y += th)
                for (uint32 x = 0; x < w; x += tw) {
                    ASSERT_EQ(TIFFReadTile(t, tile.data(), x, y, 0, 0), int32(tile.size()));
                    for (uint32 r = 0; r < th && y + r < h; r++)
                        memcpy(&image[((y + r) * size_t(w) + x) * px], &tile[r * tw * px],
                               std::min(tw, w - x) * px);
                }
        } else {
            size_t at = 0;
            for (uint32 s = 0; s < TIFFNumberOfStrips(t); s++) {
                int32 n = TIFFReadEncodedStrip(t, s, &image[at], -1);
                ASSERT_GT(n, 0);
                at += size_t(n);
            }
            ASSERT_EQ(at, bytes);
        }
        TIFFClose(t);
        // The raw form is little-endian; so is the host.
        EXPECT_TRUE(image == want);
    }
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
}

// Files written here, read by the peer.  The peer reads the horizontal
// predictor for 8-bit samples only, and not the floating point one.
TEST(LzwPeer, FilesWrittenHereReadByPeer)
{
    const std::string jar = peerJar();
    if (jar.empty())
        GTEST_SKIP() << "interop peer not built";
    TempDir scratch;
    const std::string& dir = scratch.path;
    std::vector<Layout> cases;
    for (bool big : {false, true}) {
        cases.push_back(Layout{8, 3, 1, false, big, 2, Content::Smooth, false, 301, 203, 20});
        cases.push_back(Layout{8, 3, 1, false, big, 1, Content::Noise, true, 301, 203, 64});
        cases.push_back(Layout{8, 1, 1, true, big, 2, Content::Noise, false, 301, 203, 16, 32, 48});
        cases.push_back(Layout{16, 1, 1, false, big, 1, Content::Smooth, false, 301, 203, 203});
        cases.push_back(Layout{8, 4, 2, false, big, 2, Content::Smooth, false, 301, 203, 50});
    }
    Capture cap;
    for (const Layout& l : cases) {
        SCOPED_TRACE(l.name());
        std::vector<Bytes> planes;
        for (uint32_t p = 0; p < l.planes(); p++)
            planes.push_back(makePlane(l, p));
        MemFile f;
        ASSERT_TRUE(writeImage(f, l, planes));
        const std::string tif = dir + "/" + l.name() + ".tif", rawName = tif + ".raw";
        writeFileBytes(tif, f.bytes);
        ASSERT_EQ(runPeer(jar, "read " + tif + " " + rawName), 0);
        // Interleave the planes as the raw form has them.
        const size_t bps = l.bytesPerSample();
        Bytes want(size_t(l.w) * l.h * l.spp * bps);
        for (uint32_t y = 0; y < l.h; y++)
            for (uint32_t x = 0; x < l.w; x++)
                for (uint32_t s = 0; s < l.spp; s++) {
                    const uint32_t p = l.planar == 2 ? s : 0;
                    const size_t i = l.planar == 2 ? x : size_t(x) * l.spp + s;
                    memcpy(&want[((size_t(y) * l.w + x) * l.spp + s) * bps],
                           &planes[p][size_t(y) * l.rowBytes() + i * bps], bps);
                }
        EXPECT_TRUE(rawSamples(readFileBytes(rawName), want.size()) == want);
    }
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
}

// Writes the LZW seeds of the fuzz corpus (run by hand with
// --gtest_also_run_disabled_tests).  The byte after each file is the fuzz
// target's option byte: access path, strip chopping, scanline reading.
TEST(LzwFile, DISABLED_WriteFuzzSeeds)
{
    const char* src = getenv("QUARVEL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    struct Seed {
        const char* name;
        Layout layout;
        uint8_t options;
    };
    const Seed seeds[] = {
        {"lzw-gray8-strips-II", Layout{8, 1, 1, false, false, 1, Content::Smooth, false, 32, 24, 8},
         0x00},
        {"lzw-rgb8-pred2-scanlines-II",
         Layout{8, 3, 1, false, false, 2, Content::Noise, true, 24, 16, 8}, 0x05},
        {"lzw-gray16-pred2-tiles-MM",
         Layout{16, 1, 1, true, true, 2, Content::Smooth, false, 40, 20, 8, 16, 16}, 0x01},
        {"lzw-float-pred3-MM", Layout{32, 1, 1, false, true, 3, Content::Smooth, false, 16, 8, 8},
         0x04},
        {"lzw-rgb8-separate-pred2-II",
         Layout{8, 3, 2, false, false, 2, Content::Smooth, false, 20, 12, 8}, 0x06},
    };
    for (const Seed& s : seeds) {
        std::vector<Bytes> planes;
        for (uint32_t p = 0; p < s.layout.planes(); p++)
            planes.push_back(makePlane(s.layout, p));
        MemFile f;
        ASSERT_TRUE(writeImage(f, s.layout, planes));
        f.bytes.push_back(s.options);
        writeFileBytes(std::string(src) + "/fuzz/corpus/" + s.name + ".tif", f.bytes);
    }
    Bytes old = oldStyleFile();
    old.push_back(0x04);
    writeFileBytes(std::string(src) + "/fuzz/corpus/lzw-oldstyle-pred2-II.tif", old);
}

} // namespace
