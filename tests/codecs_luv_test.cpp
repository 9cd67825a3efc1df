// The LogLuv codec through real files: the exact byte planes it writes,
// round trips in every user data format with the error bounds of each code,
// the 8-bit display formats, byte order, files without RowsPerStrip, tiles,
// small output buffers, and every set-up and decoding failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the elements' memory as it stands, so the result is in host byte order, which is the form
// the codec takes its user data in. The empty check keeps a possibly null data() pointer away from
// memcpy.
template <typename T> Bytes bytesOf(const std::vector<T>& v)
{
    Bytes b(v.size() * sizeof(T));
    if (!b.empty())
        memcpy(b.data(), v.data(), b.size());
    return b;
}

// The inverse of bytesOf. The division drops trailing bytes that do not fill a whole T, so 7 bytes
// read as int16 give 3 values; tests therefore compare whole vectors, where a short result shows
// up as a size mismatch.
template <typename T> std::vector<T> valuesOf(const Bytes& b)
{
    std::vector<T> v(b.size() / sizeof(T));
    if (!v.empty())
        memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

// Has to differ from each format value a test passes, or that format would be skipped without a
// word.
constexpr int kUnset = -2; // leave OVKLogDataFmt alone

// Tests also fill this as an aggregate by position (the big-endian test and the fuzz seeds), so
// reordering the fields or inserting one in the middle changes the meaning of those initialisers.
// The defaults describe one row of four raw 32-bit LogLuv codes.
struct ImageShape {
    uint16 compression = COMPRESSION_OVKLOG;
    uint16 photometric = PHOTOMETRIC_LOGLUV;
    int fmt = OVKLOGDATAFMT_RAW;
    uint32 width = 4, length = 1;
    // "w" or "wb"; the second gives a big-endian file, which starts with 'M'.
    const char* mode = "w";
    int em = -1; // OVKLogEncode, or -1 for the scheme's default
};

// Opens a handle for writing with the image's tags set as a caller would.
TIFF* startImage(MemFile& f, const ImageShape& s)
{
    // The handle writes into f, so f has to outlive it. The caller owns the handle and closes it.
    TIFF* tif = f.open(s.mode);
    if (tif == nullptr)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.length);
    // LogL stores luminance alone; LogLuv carries luminance and two chroma values.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.photometric == PHOTOMETRIC_LOGL ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.length);
    // The compression has to be set before the two tags below, because they are pseudo-tags that
    // the codec itself adds to the handle. They also come after the other tags because choosing a
    // data format rewrites directory fields such as SamplesPerPixel, and a later plain set would
    // undo that.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (s.fmt != kUnset) {
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, s.fmt), 1);
    }
    if (s.em >= 0) {
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGENCODE, s.em), 1);
    }
    return tif;
}

// Writes the image row by row (each row's write must return 1) and returns
// the file.  data is a copy: the caller's rows are checked unchanged.
Bytes writeImage(const ImageShape& s, const Bytes& data)
{
    MemFile f;
    TIFF* tif = startImage(f, s);
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // Bytes. The helpers here record the failure with EXPECT and then leave by hand.
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr)
        return {};
    Bytes rows = data;
    // Depends on the user format chosen in startImage: a row of 4 pixels is 16 bytes as raw codes
    // but 48 bytes as float XYZ. The check below catches test data of the wrong size before the
    // loop walks past its end.
    const int32 line = TIFFScanlineSize(tif);
    EXPECT_EQ(size_t(line) * s.length, data.size());
    for (uint32 r = 0; r < s.length; r++)
        EXPECT_EQ(TIFFWriteScanline(tif, rows.data() + size_t(r) * line, r, 0), 1) << r;
    EXPECT_EQ(rows, data) << "the caller's rows were changed";
    // Closing flushes the last strip and writes the directory, so f.bytes is a complete file only
    // after this call.
    TIFFClose(tif);
    return f.bytes;
}

// The first strip of a file decoded in the given user format (kUnset: the
// one the directory implies).
Bytes readStrip(const Bytes& file, int fmt, int32 size = -1)
{
    MemFile f(file);
    TIFF* tif = f.open("r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr)
        return {};
    // The format has to be chosen before the buffer is sized, since TIFFStripSize follows it.
    if (fmt != kUnset) {
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, fmt), 1);
    }
    Bytes out(size_t(size > 0 ? size : TIFFStripSize(tif)));
    // A size of -1 asks for the whole strip. A failed decode comes back as an empty vector, which
    // the failure tests look for; a good one is cut to the byte count the decoder reported.
    const int32 got = TIFFReadEncodedStrip(tif, 0, out.data(), size);
    TIFFClose(tif);
    if (got < 0)
        return {};
    out.resize(size_t(got));
    return out;
}

// Returns the first strip as stored, without decoding it, so that tests can compare the encoder's
// exact output.
Bytes rawStrip(const Bytes& file)
{
    MemFile f(file);
    TIFF* tif = f.open("r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr)
        return {};
    Bytes out(size_t(TIFFRawStripSize(tif, 0)));
    EXPECT_EQ(TIFFReadRawStrip(tif, 0, out.data(), int32(out.size())), int32(out.size()));
    TIFFClose(tif);
    return out;
}

// Each row is split into byte planes, most significant first, and each plane is coded on its own.
// A count byte of 0x80 or more is a run: that value less 126 copies of the next byte, so 0x80 is 2
// copies and 0xFF is 129. A smaller count byte is followed by that many literal bytes.
TEST(LogLuvCodec, ExactBytePlanes)
{
    Capture cap;
    struct Case {
        const char* what;
        std::vector<int16> codes;
        Bytes stream;
    };
    // The high bytes are five 0x01, written 0x83 0x01 (131 - 126 = 5). The low bytes are four 0x00
    // and a 0x23, written 0x82 0x00 and then the one-byte literal 0x01 0x23.
    const std::vector<int16> five = {0x0100, 0x0100, 0x0100, 0x0100, 0x0123};
    // The cases pin down where the encoder changes from literals to runs. Four equal bytes start a
    // run. A shorter stretch becomes a run of its own only when it is all that stands before the
    // next run or the end of the plane, as in 0x80 0x01; between other bytes it stays in the
    // literal, as in 0x05 0x01 0x02 0x02 0x02 0x03.
    const Case cases[] = {
        {"run of five, then a run of four and a literal",
         five,
         {0x83, 0x01, 0x82, 0x00, 0x01, 0x23}},
        {"129 equal bytes are one run", std::vector<int16>(129, 0x0505), {0xFF, 0x05, 0xFF, 0x05}},
        {"130 equal bytes: a run and a literal",
         std::vector<int16>(130, 0x0505),
         {0xFF, 0x05, 0x01, 0x05, 0xFF, 0x05, 0x01, 0x05}},
        {"two equal bytes before a run",
         {0x0100, 0x0100, 0x0200, 0x0200, 0x0200, 0x0200},
         {0x80, 0x01, 0x82, 0x02, 0x84, 0x00}},
        {"three equal bytes and nothing after", {0x0202, 0x0202, 0x0202}, {0x81, 0x02, 0x81, 0x02}},
        {"negative codes run like any byte",
         std::vector<int16>(5, int16(0x8100)),
         {0x83, 0x81, 0x83, 0x00}},
        {"literal before a run",
         {0x0100, 0x0200, 0x0300, 0x0400, 0x0400, 0x0400, 0x0400},
         {0x03, 0x01, 0x02, 0x03, 0x82, 0x04, 0x85, 0x00}},
        {"short stretch inside a literal",
         {0x0100, 0x0200, 0x0200, 0x0200, 0x0300},
         {0x05, 0x01, 0x02, 0x02, 0x02, 0x03, 0x83, 0x00}},
    };
    for (const Case& c : cases) {
        ImageShape s;
        s.photometric = PHOTOMETRIC_LOGL;
        s.fmt = OVKLOGDATAFMT_16BIT;
        // The whole case is one row, because runs do not cross from one row's planes into the next
        // and the expected streams hold a single row.
        s.width = uint32(c.codes.size());
        const Bytes file = writeImage(s, bytesOf(c.codes));
        EXPECT_EQ(rawStrip(file), c.stream) << c.what;
        // Decoding as well shows that the expected stream is readable and not merely what the
        // encoder happens to write.
        EXPECT_EQ(valuesOf<int16>(readStrip(file, OVKLOGDATAFMT_16BIT)), c.codes) << c.what;
    }

    // 32-bit codes: four planes; 24-bit codes: three bytes a pixel.
    ImageShape s32;
    s32.width = 2;
    // The top bytes agree (0x80 0x11), the second bytes differ and become a literal (0x02 0x22
    // 0xAA), and the last two planes are runs of two again.
    const std::vector<uint32> codes32 = {0x11223344, 0x11AA3344};
    EXPECT_EQ(rawStrip(writeImage(s32, bytesOf(codes32))),
              (Bytes{0x80, 0x11, 0x02, 0x22, 0xAA, 0x80, 0x33, 0x80, 0x44}));
    ImageShape s24 = s32;
    s24.compression = COMPRESSION_OVKLOG24;
    // Only the low 24 bits of each uint32 are stored, high byte first and with no run coding, so
    // two pixels always take 6 bytes.
    const std::vector<uint32> codes24 = {0x123456, 0xABCDEF};
    EXPECT_EQ(rawStrip(writeImage(s24, bytesOf(codes24))),
              (Bytes{0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF}));
    EXPECT_TRUE(cap.errors.empty());
}

// The directory written describes the native code, whatever format the
// caller wrote in.
TEST(LogLuvCodec, FileHoldsTheNativeCode)
{
    // Raw rows are 4 bytes a pixel and float rows 12, but both files must carry the same tags: 16
    // bits, three samples, signed integer.
    for (int fmt : {OVKLOGDATAFMT_RAW, OVKLOGDATAFMT_FLOAT}) {
        ImageShape s;
        s.fmt = fmt;
        const Bytes file =
            writeImage(s, Bytes(size_t(s.width) * (fmt == OVKLOGDATAFMT_RAW ? 4 : 12), 0));
        MemFile f(file);
        TIFF* tif = f.open("r");
        ASSERT_NE(tif, nullptr);
        uint16 bps = 0, spp = 0, sf = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sf);
        EXPECT_EQ(bps, 16);
        EXPECT_EQ(spp, 3);
        EXPECT_EQ(sf, SAMPLEFORMAT_INT);
        // Read with no format chosen: the 16-bit Luv triples.
        int fmtNow = 99;
        // The starting value 99 proves that the call really stores something. The format is still
        // unknown here because the codec works it out from the directory only when decoding is set
        // up, which the first read below triggers.
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_OVKLOGDATAFMT, &fmtNow), 1);
        EXPECT_EQ(fmtNow, OVKLOGDATAFMT_UNKNOWN);
        // Three int16 values a pixel, so 24 bytes for the default width of 4.
        EXPECT_EQ(TIFFScanlineSize(tif), int32(6 * s.width));
        Bytes row(6 * s.width);
        EXPECT_EQ(TIFFReadScanline(tif, row.data(), 0, 0), 1);
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_OVKLOGDATAFMT, &fmtNow), 1);
        EXPECT_EQ(fmtNow, OVKLOGDATAFMT_16BIT);
        TIFFClose(tif);
    }
}

std::vector<float> sampleXYZ()
{
    // Colours across the visible range at luminances from dim to bright.
    const double chroma[][2] = {{0.4507, 0.5229}, {0.1250, 0.5625}, {0.1754, 0.1579},
                                {0.1978, 0.4683}, {0.3, 0.5},       {0.05, 0.55}};
    std::vector<float> xyz;
    for (const auto& uv : chroma)
        for (double Y : {0.001, 0.1, 1.0, 3.7, 15.0}) {
            // Inverts u' = 4X / (X + 15Y + 3Z) and v' = 9Y / (X + 15Y + 3Z) for a given Y. With u'
            // = 0.3, v' = 0.5 and Y = 1 this gives X = 2.7 / 2 = 1.35 and Z = (12 - 0.9 - 10) / 2
            // = 0.55; the sum is then 18, and 5.4 / 18 and 9 / 18 return the chroma. Six chroma
            // pairs at five luminances make 30 pixels.
            xyz.push_back(float(9 * uv[0] / (4 * uv[1]) * Y));
            xyz.push_back(float(Y));
            xyz.push_back(float((12 - 3 * uv[0] - 20 * uv[1]) / (4 * uv[1]) * Y));
        }
    return xyz;
}

// Compares pixels the way the code quantises them: luminance by relative error, since its steps
// are logarithmic, and chroma by absolute error in u' and v'. Each input Y must be non-zero
// because it is a divisor.
void expectXYZNear(const std::vector<float>& in, const std::vector<float>& out, double lumBound,
                   double uvBound, const char* what)
{
    // Guards the indexing below. A failure leaves only this helper; the calling test goes on with
    // its next case.
    ASSERT_EQ(in.size(), out.size()) << what;
    for (size_t i = 0; i < in.size(); i += 3) {
        EXPECT_NEAR(out[i + 1] / in[i + 1], 1, lumBound) << what << " pixel " << i / 3;
        const double si = in[i] + 15.0 * in[i + 1] + 3.0 * in[i + 2];
        const double so = out[i] + 15.0 * out[i + 1] + 3.0 * out[i + 2];
        EXPECT_NEAR(4 * out[i] / so, 4 * in[i] / si, uvBound) << what << " pixel " << i / 3;
        EXPECT_NEAR(9 * out[i + 1] / so, 9 * in[i + 1] / si, uvBound) << what << " pixel " << i / 3;
    }
}

// Float data through both compressions, with the quantisation of each code:
// half a step of the log luminance when truncating, a whole step when
// dithering; half a chroma step (32-bit) or half a cell (24-bit).
TEST(LogLuvCodec, FloatRoundTrips)
{
    Capture cap;
    const std::vector<float> xyz = sampleXYZ();
    const uint32 n = uint32(xyz.size() / 3);
    struct Case {
        const char* what;
        uint16 compression;
        int em;
        double lum, uv;
    };
    // An encoding of -1 leaves the scheme's default, which is no dithering for the 32-bit code and
    // dithering for the 24-bit one. Luminance steps are 1/256 of a doubling in the first and 1/64
    // in the second, so the truncated bounds are about 0.14% and 0.54%, and dithering doubles
    // them.
    const Case cases[] = {
        {"32-bit", COMPRESSION_OVKLOG, -1, std::exp2(0.5 / 256) - 1, 0.5 / 410},
        {"32-bit dithered", COMPRESSION_OVKLOG, 1, std::exp2(1.0 / 256) - 1, 1.0 / 410},
        {"24-bit truncated", COMPRESSION_OVKLOG24, 0, std::exp2(0.5 / 64) - 1, 0.0035 / 2},
        {"24-bit dithered", COMPRESSION_OVKLOG24, -1, std::exp2(1.0 / 64) - 1, 0.0035},
    };
    for (const Case& c : cases) {
        ImageShape s;
        s.compression = c.compression;
        s.fmt = OVKLOGDATAFMT_FLOAT;
        s.width = n;
        s.em = c.em;
        const Bytes file = writeImage(s, bytesOf(xyz));
        // The extra 1e-6 leaves room for float rounding on top of the quantisation error.
        expectXYZNear(xyz, valuesOf<float>(readStrip(file, OVKLOGDATAFMT_FLOAT)), c.lum + 1e-6,
                      c.uv + 1e-6, c.what);
    }

    // LogL: Y alone, negative values included; zero stays zero.
    const std::vector<float> ys = {0.0f, 1e-3f, 0.5f, 1.0f, 100.0f, 1e10f, -2.0f, 3e-15f};
    for (uint16 comp : {COMPRESSION_OVKLOG, COMPRESSION_OVKLOG24}) {
        ImageShape s;
        s.compression = comp;
        s.photometric = PHOTOMETRIC_LOGL;
        s.fmt = OVKLOGDATAFMT_FLOAT;
        s.width = uint32(ys.size());
        const std::vector<float> got =
            valuesOf<float>(readStrip(writeImage(s, bytesOf(ys)), OVKLOGDATAFMT_FLOAT));
        ASSERT_EQ(got.size(), ys.size());
        // LogL uses the same 1/256 steps under both compressions. The bound is twice as wide for
        // the 24-bit scheme only because dithering is its default.
        const double bound = std::exp2((comp == COMPRESSION_OVKLOG24 ? 1.0 : 0.5) / 256) - 1;
        // Zero is compared exactly and left out of the loop, where it would be a divisor.
        EXPECT_EQ(got[0], 0.0f);
        for (size_t i = 1; i < ys.size(); i++)
            EXPECT_NEAR(got[i] / ys[i], 1, bound + 1e-6) << ys[i];
    }
    EXPECT_TRUE(cap.errors.empty());
}

// The native codes and the 16-bit Luv triples come back exactly; the
// 24-bit code through Luv triples keeps its luminance step and its cell.
TEST(LogLuvCodec, IntegerRoundTrips)
{
    Capture cap;
    std::vector<uint32> codes32, codes24;
    for (uint32 i = 0; i < 64; i++) {
        // Luminance sits in the upper 16 bits and the two chroma bytes below it. The largest
        // luminance is 0x4000 + 63 * 37 = 0x491B, so the sign bit stays clear.
        codes32.push_back((0x4000 + i * 37) << 16 | (i * 7 % 256) << 8 | (i * 13 % 256));
        // A 10-bit luminance above a 14-bit chroma index. The luminance runs from 1 to 63 * 16 + 1
        // = 1009, and the index reaches 63 * 251 = 15813, below the 16289 limit.
        codes24.push_back((i * 16 + 1) << 14 | (i * 251 % 16289));
    }
    codes24.push_back(12266); // black: luminance code 0
    codes32.push_back(0x56C2);
    // The top bit is the sign of the luminance and the other 15 are its logarithm, so 0x8001 and
    // 0xC000 are the negatives of 1 and 0x4000.
    const std::vector<int16> l16 = {0, 1, 0x4000, 0x7FFF, int16(0x8001), int16(0xC000)};

    struct Case {
        const char* what;
        uint16 compression, photometric;
        Bytes native;
    };
    const Case cases[] = {
        {"LogL", COMPRESSION_OVKLOG, PHOTOMETRIC_LOGL, bytesOf(l16)},
        {"LogL, 24-bit scheme", COMPRESSION_OVKLOG24, PHOTOMETRIC_LOGL, bytesOf(l16)},
        {"LogLuv 32", COMPRESSION_OVKLOG, PHOTOMETRIC_LOGLUV, bytesOf(codes32)},
        {"LogLuv 24", COMPRESSION_OVKLOG24, PHOTOMETRIC_LOGLUV, bytesOf(codes24)},
    };
    for (const Case& c : cases) {
        const bool logl = c.photometric == PHOTOMETRIC_LOGL;
        // For LogL the 16-bit format is already the stored code. For LogLuv it is a converted
        // form, so the stored code has to be requested as raw, in a uint32 for either scheme.
        const int native = logl ? OVKLOGDATAFMT_16BIT : OVKLOGDATAFMT_RAW;
        ImageShape s;
        s.compression = c.compression;
        s.photometric = c.photometric;
        s.fmt = native;
        s.width = uint32(c.native.size() / (logl ? 2 : 4));
        const Bytes file = writeImage(s, c.native);
        EXPECT_EQ(readStrip(file, native), c.native) << c.what;
        // LogL has no second integer form to convert through.
        if (logl)
            continue;
        // Native codes to Luv triples and back, without dithering.
        const Bytes luv48 = readStrip(file, OVKLOGDATAFMT_16BIT);
        ASSERT_EQ(luv48.size(), size_t(s.width) * 6) << c.what;
        ImageShape back = s;
        back.fmt = OVKLOGDATAFMT_16BIT;
        // Dithering is the 24-bit scheme's default and adds a random offset before truncating,
        // which could move a code to its neighbour and break the exact comparison.
        back.em = OVKLOGENCODE_NODITHER;
        EXPECT_EQ(readStrip(writeImage(back, luv48), native), c.native) << c.what;
    }
    EXPECT_TRUE(cap.errors.empty());
}

// The display formats, as the RGBA reader asks for them: 8-bit grey for
// LogL, 8-bit RGB for LogLuv, decoding only.
TEST(LogLuvCodec, EightBitDisplayFormats)
{
    Capture cap;
    ImageShape l;
    l.photometric = PHOTOMETRIC_LOGL;
    l.fmt = OVKLOGDATAFMT_16BIT;
    // 15872 / 256 - 64 = -2, so the luminance is about 2^-2 = 0.25; the display value follows its
    // square root, 0.5, giving 128. The largest code saturates at 255, and zero and negative
    // luminances are shown as 0.
    const std::vector<int16> codes = {15872, 0, 0x7FFF, int16(0xC000)};
    EXPECT_EQ(readStrip(writeImage(l, bytesOf(codes)), OVKLOGDATAFMT_8BIT),
              (Bytes{128, 0, 255, 0}));

    // Both lists mix saturated, ordinary and zero luminances with different chroma. The 32-bit
    // list also has a negative luminance (0xC000), and the 24-bit list reaches both ends of its
    // chroma index, 0 and 16288.
    const std::vector<uint32> luv32 = {0x48000000 | 0x56C2, 0x3C00A0C0, 0x7FFF56C2,
                                       0x0000A0C0,          0x48007070, 0xC0005050};
    const std::vector<uint32> luv24 = {768 << 14 | 12266, 0,     1023 << 14 | 5000,
                                       500 << 14 | 16288, 12266, 100 << 14 | 1};
    for (uint16 comp : {COMPRESSION_OVKLOG, COMPRESSION_OVKLOG24}) {
        const std::vector<uint32>& native = comp == COMPRESSION_OVKLOG ? luv32 : luv24;
        ImageShape s;
        s.compression = comp;
        s.width = uint32(native.size());
        const Bytes file = writeImage(s, bytesOf(native));
        // The expected pixels come from the library's own single-pixel conversions, so the
        // comparison checks that the row decoder agrees with them, not that the conversions are
        // right. The white check further down is the independent value.
        Bytes want;
        for (uint32 p : native) {
            float xyz[3];
            if (comp == COMPRESSION_OVKLOG24)
                LogLuv24toXYZ(p, xyz);
            else
                LogLuv32toXYZ(p, xyz);
            uint8 rgb[3];
            XYZtoRGB24(xyz, rgb);
            want.insert(want.end(), rgb, rgb + 3);
        }

        MemFile f(file);
        TIFF* tif = f.open("r");
        ASSERT_NE(tif, nullptr);
        // A first read in another format, then the switch to 8 bits.
        Bytes raw(TIFFStripSize(tif) * 2);
        // With no format chosen, the codec implies 16-bit triples here, 6 bytes a pixel, and sets
        // itself up for them.
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, raw.data(), -1), int32(6 * s.width));
        // Changing the format on a handle that has already decoded must also renew its cached
        // sizes. For 6 pixels both the scanline and the strip go from 36 to 18 bytes; a stale size
        // would overrun the buffer below.
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_8BIT), 1);
        EXPECT_EQ(TIFFScanlineSize(tif), int32(3 * s.width));
        EXPECT_EQ(TIFFStripSize(tif), int32(3 * s.width));
        Bytes rgb(3 * s.width);
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, rgb.data(), -1), int32(rgb.size()));
        EXPECT_EQ(rgb, want) << comp;
        if (comp == COMPRESSION_OVKLOG) {
            EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 3), (Bytes{255, 255, 255})) << "white";
        }
        TIFFClose(tif);
    }

    // Writing in the display formats is refused at set-up.
    for (uint16 photometric : {PHOTOMETRIC_LOGL, PHOTOMETRIC_LOGLUV}) {
        cap.clear();
        ImageShape s;
        s.photometric = photometric;
        s.fmt = OVKLOGDATAFMT_8BIT;
        MemFile f;
        TIFF* tif = startImage(f, s);
        Bytes row(size_t(TIFFScanlineSize(tif)));
        // The tag itself was accepted in startImage. The refusal comes only when encoding is set
        // up, on the first write.
        EXPECT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), -1);
        EXPECT_EQ(cap.errorLines(),
                  std::vector<std::string>{
                      std::string("mem.tif: OVKLog compression supported only for ") +
                      (photometric == PHOTOMETRIC_LOGL ? "Y, L" : "XYZ, Luv") + ", or raw data"});
        // A writable handle would try to flush and write its directory on closing. Marking it
        // read-only abandons the failed image without further errors.
        TIFFSetMode(tif, O_RDONLY);
        TIFFClose(tif);
    }
}

// The codec's data is in host order on both sides, and its planes do not
// depend on the file's byte order: a big-endian file holds the same stream.
TEST(LogLuvCodec, BigEndianFilesHoldTheSameStream)
{
    Capture cap;
    const std::vector<float> xyz = sampleXYZ();
    for (int fmt : {OVKLOGDATAFMT_FLOAT, OVKLOGDATAFMT_16BIT}) {
        ImageShape s;
        s.fmt = fmt;
        s.width = uint32(xyz.size() / 3);
        Bytes data = bytesOf(xyz);
        // The XYZ samples are not valid 16-bit data, so they go through a float file first and are
        // read back as Luv triples; those become the input for both byte orders.
        if (fmt == OVKLOGDATAFMT_16BIT)
            data = readStrip(writeImage(ImageShape{COMPRESSION_OVKLOG, PHOTOMETRIC_LOGLUV,
                                             OVKLOGDATAFMT_FLOAT, s.width, 1, "w", -1},
                                        data),
                             OVKLOGDATAFMT_16BIT);
        const Bytes little = writeImage(s, data);
        s.mode = "wb";
        const Bytes big = writeImage(s, data);
        // Without this check a mode string that had no effect would make the comparisons below
        // pass on two identical files.
        ASSERT_EQ(big[0], 'M');
        EXPECT_EQ(rawStrip(big), rawStrip(little)) << fmt;
        EXPECT_EQ(readStrip(big, fmt), readStrip(little, fmt)) << fmt;
    }
    EXPECT_TRUE(cap.errors.empty());
}

// A directory without RowsPerStrip: one strip for the whole image, whose
// RowsPerStrip default times the width is no size of anything.
TEST(LogLuvCodec, NoRowsPerStrip)
{
    Capture cap;
    for (bool big : {false, true}) {
        TiffBuilder b(big);
        // Writes a header with a dummy directory offset. The strip data has to be placed next
        // because its position goes into StripOffsets; put32 then stores the directory's position
        // at byte 4, where a TIFF header keeps it.
        b.header(0);
        // Two rows of 4 LogL codes 0x4000: runs in both planes.
        const uint32 data = b.raw({0x82, 0x40, 0x82, 0x00, 0x82, 0x40, 0x82, 0x00});
        b.put32(4,
                b.ifd({b.longEntry(TIFFTAG_IMAGEWIDTH, {4}), b.longEntry(TIFFTAG_IMAGELENGTH, {2}),
                       b.shortEntry(TIFFTAG_BITSPERSAMPLE, {16}),
                       b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_OVKLOG}),
                       b.shortEntry(TIFFTAG_PHOTOMETRICINTERPRETATION, {PHOTOMETRIC_LOGL}),
                       b.longEntry(TIFFTAG_STRIPOFFSETS, {data}),
                       b.longEntry(TIFFTAG_STRIPBYTECOUNTS, {8}),
                       b.shortEntry(TIFFTAG_SAMPLEFORMAT, {SAMPLEFORMAT_INT})}));
        MemFile f(b.bytes());
        TIFF* tif = f.open("r");
        ASSERT_NE(tif, nullptr) << cap.errorLines()[0];
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_FLOAT), 1);
        float row[4] = {};
        // Both rows come from the same strip, so the second call continues in the stream where the
        // first stopped. Each row takes 4 of the 8 bytes: 0x82 0x40 is four high bytes and 0x82
        // 0x00 four low ones.
        for (uint32 r = 0; r < 2; r++) {
            ASSERT_EQ(TIFFReadScanline(tif, row, r, 0), 1) << big;
            for (float y : row)
                EXPECT_NEAR(y, LogL16toY(0x4000), 1e-6);
        }
        TIFFClose(tif);
    }
    EXPECT_TRUE(cap.errors.empty()) << cap.errorLines()[0];
}

// A 20 x 20 raw LogLuv image in four 16 x 16 tiles; tiles receives the
// codes of each.
Bytes writeTiledImage(std::vector<std::vector<uint32>>* tiles)
{
    MemFile f;
    TIFF* tif = f.open("w");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 20);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 20);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_LOGLUV);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_OVKLOG);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_RAW), 1);
    // 20 pixels need two tiles of 16 in each direction, so four tiles of 256 pixels. Edge tiles
    // are stored at full size, padding included.
    tiles->assign(4, std::vector<uint32>(256));
    // Tiles are 512 luminance codes apart and use 256 each, so no code occurs twice and a tile
    // decoded from the wrong place cannot match. The last code, 0x3000 + 3 * 512 + 255 = 0x36FF,
    // leaves the sign bit clear.
    for (uint32 t = 0; t < 4; t++) {
        for (uint32 i = 0; i < 256; i++)
            (*tiles)[t][i] = (0x3000 + t * 512 + i) << 16 | (i % 7) << 8 | (i / 16);
        Bytes data = bytesOf((*tiles)[t]);
        // The return value counts the caller's bytes, 256 pixels of 4 bytes, not the compressed
        // size.
        EXPECT_EQ(TIFFWriteEncodedTile(tif, t, data.data(), int32(data.size())), 1024);
    }
    TIFFClose(tif);
    return f.bytes;
}

TEST(LogLuvCodec, TilesAndPartialRequests)
{
    Capture cap;
    std::vector<std::vector<uint32>> tiles;
    MemFile f(writeTiledImage(&tiles));
    TIFF* tif;
    tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_RAW), 1);
    for (uint32 t = 0; t < 4; t++) {
        std::vector<uint32> got(256);
        EXPECT_EQ(TIFFReadEncodedTile(tif, t, got.data(), -1), 1024);
        EXPECT_EQ(got, tiles[t]) << t;
    }
    // A request ending inside a row gets that row's first bytes.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_FLOAT), 1);
    // 16 * 3 + 5 floats are one full row of 48 and then one pixel and two thirds of the next. The
    // -1 filling would show any float the decoder left unwritten.
    std::vector<float> whole(16 * 16 * 3), part(16 * 3 + 5, -1.0f);
    EXPECT_EQ(TIFFReadEncodedTile(tif, 2, whole.data(), -1), int32(whole.size() * 4));
    // Reading tile 2 again has to start from its beginning, so the 53 floats must equal the start
    // of the full read.
    EXPECT_EQ(TIFFReadEncodedTile(tif, 2, part.data(), int32(part.size() * 4)),
              int32(part.size() * 4));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
    TIFFClose(tif);
    EXPECT_TRUE(cap.errors.empty());
}

// A raw buffer much smaller than a row: the encoder flushes as it goes and
// the stream is the one a large buffer gives.
TEST(LogLuvCodec, SmallOutputBuffer)
{
    Capture cap;
    // Every fifth pixel has the same byte in all four planes, and the product, which wraps at 32
    // bits, scatters the others. The planes are therefore largely long literals, the pieces
    // hardest to fit into a small buffer.
    std::vector<uint32> codes;
    for (uint32 i = 0; i < 600; i++)
        codes.push_back(i % 5 == 0 ? 0x40404040 : (i * 2654435761u));
    ImageShape s;
    s.width = uint32(codes.size());
    const Bytes expected = rawStrip(writeImage(s, bytesOf(codes)));
    // The longest literal is 127 bytes and its count byte makes 128. Buffers of 4, 5 and 64 cannot
    // hold that, so for them only the decoded codes are compared; at 131 the stream must match
    // byte for byte.
    for (int32 size : {4, 5, 64, 131}) {
        MemFile f;
        TIFF* tif = startImage(f, s);
        ASSERT_NE(tif, nullptr);
        // Has to come before the first write, which would otherwise allocate a buffer of the
        // default size. The null pointer lets the library allocate this one itself.
        ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, size), 1);
        Bytes data = bytesOf(codes);
        EXPECT_EQ(TIFFWriteScanline(tif, data.data(), 0, 0), 1) << size;
        TIFFClose(tif);
        EXPECT_EQ(valuesOf<uint32>(readStrip(f.bytes, OVKLOGDATAFMT_RAW)), codes) << size;
        if (size >= 131) {
            EXPECT_EQ(rawStrip(f.bytes), expected) << size;
        }
    }
    EXPECT_TRUE(cap.errors.empty());
}

// A one-strip file of one row of width pixels holding the given stream.
Bytes streamFile(uint16 compression, uint16 photometric, uint32 width, const Bytes& stream)
{
    TiffBuilder b;
    // Three 16-bit signed samples imply Luv triples and one implies LogL codes, so these files
    // decode without a format being chosen.
    const uint16 spp = photometric == PHOTOMETRIC_LOGLUV ? 3 : 1;
    b.simpleImage(width, 1, 16, spp, stream, photometric,
                  {b.shortEntry(TIFFTAG_COMPRESSION, {compression}),
                   b.shortEntry(TIFFTAG_SAMPLEFORMAT, {SAMPLEFORMAT_INT})});
    return b.bytes();
}

TEST(LogLuvCodec, DamagedStreams)
{
    Capture cap;
    struct Case {
        const char* what;
        uint16 compression, photometric;
        uint32 width;
        Bytes stream;
        const char* error;
    };
    // The count in each message is the pixels still missing from the plane where the data ran out.
    // In the first case one of five high bytes arrives, leaving 4; in the second the high plane is
    // complete and the low one empty, leaving 5. In the 24-bit case 8 bytes hold two whole pixels,
    // and the partial third counts as missing.
    const Case cases[] = {
        {"LogL high plane cut",
         COMPRESSION_OVKLOG,
         PHOTOMETRIC_LOGL,
         5,
         {0x01, 0x40},
         "mem.tif: LogL16Decode: Not enough data at row 0 (short 4 pixels)"},
        {"LogL low plane missing",
         COMPRESSION_OVKLOG,
         PHOTOMETRIC_LOGL,
         5,
         {0x83, 0x40},
         "mem.tif: LogL16Decode: Not enough data at row 0 (short 5 pixels)"},
        {"run without its byte",
         COMPRESSION_OVKLOG,
         PHOTOMETRIC_LOGL,
         5,
         {0x83, 0x40, 0x83},
         "mem.tif: LogL16Decode: Not enough data at row 0 (short 5 pixels)"},
        {"32-bit literal cut",
         COMPRESSION_OVKLOG,
         PHOTOMETRIC_LOGLUV,
         3,
         {0x81, 0x40, 0x81, 0x00, 0x03, 0x01},
         "mem.tif: LogLuvDecode32: Not enough data at row 0 (short 2 pixels)"},
        {"24-bit cut inside a pixel",
         COMPRESSION_OVKLOG24,
         PHOTOMETRIC_LOGLUV,
         3,
         {1, 2, 3, 4, 5, 6, 7, 8},
         "mem.tif: LogLuvDecode24: Not enough data at row 0 (short 1 pixels)"},
        {"photometric not LogL or LogLuv",
         COMPRESSION_OVKLOG,
         PHOTOMETRIC_MINISBLACK,
         3,
         {0},
         "mem.tif: Inappropriate photometric interpretation 1 for OVKLog compression; must be "
         "either LogLUV or LogL"},
    };
    for (const Case& c : cases) {
        cap.clear();
        const Bytes file = streamFile(c.compression, c.photometric, c.width, c.stream);
        MemFile f(file);
        TIFF* tif = f.open("r");
        ASSERT_NE(tif, nullptr) << c.what;
        Bytes out(size_t(TIFFStripSize(tif)) + 16);
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), -1), -1) << c.what;
        // Compares the full list, so a second message for the same failure would also fail the
        // test.
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{c.error}) << c.what;
        TIFFClose(tif);
    }

    // Runs and literals longer than what is left of a plane are cut at the
    // plane's end; nothing is written past the row.
    cap.clear();
    // For a width of 2, 0xFF asks for 129 copies of 0x05 and two are used; 0x7F announces 127
    // literals and the two present are taken. High bytes 05 05 and low bytes 07 08 make 0x0507 and
    // 0x0508.
    const Bytes file =
        streamFile(COMPRESSION_OVKLOG, PHOTOMETRIC_LOGL, 2, {0xFF, 0x05, 0x7F, 0x07, 0x08});
    EXPECT_EQ(valuesOf<int16>(readStrip(file, OVKLOGDATAFMT_16BIT)),
              (std::vector<int16>{0x0507, 0x0508}));
    EXPECT_TRUE(cap.errors.empty());
}

TEST(LogLuvCodec, FormatsThatDoNotFit)
{
    Capture cap;
    // A LogL image asked for raw codes.
    const Bytes logl = streamFile(COMPRESSION_OVKLOG, PHOTOMETRIC_LOGL, 2, {0x81, 0, 0x81, 0});
    EXPECT_TRUE(readStrip(logl, OVKLOGDATAFMT_RAW).empty());
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{
                                    "mem.tif: No support for converting user data format to LogL"});

    // A LogLuv image with one 16-bit sample implies no format.
    cap.clear();
    TiffBuilder b;
    b.simpleImage(2, 1, 16, 1, {0, 0}, PHOTOMETRIC_LOGLUV,
                  {b.shortEntry(TIFFTAG_COMPRESSION, {COMPRESSION_OVKLOG})});
    EXPECT_TRUE(readStrip(b.bytes(), kUnset).empty());
    EXPECT_EQ(
        cap.errorLines(),
        std::vector<std::string>{"mem.tif: No support for converting user data format to LogLuv"});

    // Values the pseudo-tags do not know are refused and kept.
    cap.clear();
    MemFile f(logl);
    TIFF* tif = f.open("r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, 7), 0);
    int fmt = 0;
    // The call that returned 0 still stored its value: reading the tag back gives 7, so callers
    // cannot rely on the old format after a refusal.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_OVKLOGDATAFMT, &fmt), 1);
    EXPECT_EQ(fmt, 7);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGENCODE, 5), 0);
    // A valid value is accepted straight after a refused one, without adding a message.
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGENCODE, OVKLOGENCODE_RANDITHER), 1);
    EXPECT_EQ(cap.errorLines(),
              (std::vector<std::string>{"mem.tif: Unknown data format 7 for LogLuv compression",
                                        "mem.tif: Unknown encoding 5 for LogLuv compression"}));
    TIFFClose(tif);

    // Changing the format while writing is refused with the directory's
    // own message, and the image already begun is unchanged.
    cap.clear();
    ImageShape s;
    MemFile w;
    tif = startImage(w, s);
    ASSERT_NE(tif, nullptr);
    std::vector<uint32> row = {1u << 16, 2u << 16, 3u << 16, 4u << 16};
    EXPECT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), 1);
    // Choosing a format sets SamplesPerPixel underneath, and the directory is frozen once the
    // first row has been written. That is why the message names a tag the caller never touched.
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_OVKLOGDATAFMT, OVKLOGDATAFMT_FLOAT), 0);
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{
                                    "TIFFSetField: mem.tif: Cannot modify tag \"SamplesPerPixel\" "
                                    "while writing"});
    TIFFClose(tif);

    // Separate planes cannot be coded.
    cap.clear();
    MemFile sep;
    s.fmt = OVKLOGDATAFMT_FLOAT;
    tif = startImage(sep, s);
    ASSERT_NE(tif, nullptr);
    // Overrides the contiguous layout that startImage set. The check is made when encoding is set
    // up, so the write fails there and the contents of row do not matter.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_SEPARATE);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, row.data(), 16), -1);
    EXPECT_EQ(cap.errorLines(),
              std::vector<std::string>{
                  "LogLuvInitState: OVKLog compression cannot handle non-contiguous data"});
    TIFFSetMode(tif, O_RDONLY);
    TIFFClose(tif);
}

} // namespace

namespace {

// Writes the LogL and LogLuv seeds of the fuzz corpus (run by hand with
// --gtest_also_run_disabled_tests).  The byte after each file is the fuzz
// target's option byte: access path, strip chopping, scanline reading.
TEST(LogLuvCodec, DISABLED_WriteFuzzSeeds)
{
    const char* src = getenv("QUARVEL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const std::vector<float> xyz = sampleXYZ();
    std::vector<float> ys;
    // Y is the second of each three floats, which gives 30 luminances for the LogL seeds.
    for (size_t i = 1; i < xyz.size(); i += 3)
        ys.push_back(xyz[i]);
    struct Seed {
        const char* name;
        ImageShape shape;
        uint8_t options;
    };
    // The shapes are filled by position as compression, photometric, format, width, length and
    // mode; the encoding keeps its default.
    const Seed seeds[] = {
        {"luv32-float-II",
         {COMPRESSION_OVKLOG, PHOTOMETRIC_LOGLUV, OVKLOGDATAFMT_FLOAT, 10, 3},
         0x00},
        {"luv24-float-MM",
         {COMPRESSION_OVKLOG24, PHOTOMETRIC_LOGLUV, OVKLOGDATAFMT_FLOAT, 10, 3, "wb"},
         0x01},
        {"logl-float-scanlines-II",
         {COMPRESSION_OVKLOG, PHOTOMETRIC_LOGL, OVKLOGDATAFMT_FLOAT, 10, 3},
         0x04},
        {"logl24-float-MM",
         {COMPRESSION_OVKLOG24, PHOTOMETRIC_LOGL, OVKLOGDATAFMT_FLOAT, 10, 3, "wb"},
         0x06},
    };
    for (const Seed& s : seeds) {
        const bool logl = s.shape.photometric == PHOTOMETRIC_LOGL;
        std::vector<float> data;
        // Repeats the samples until the image is full, and the resize cuts any excess. At 10 x 3
        // pixels one pass is exact: 90 floats for LogLuv, 30 for LogL.
        while (data.size() < size_t(s.shape.width) * s.shape.length * (logl ? 1 : 3))
            for (float v : logl ? ys : xyz)
                data.push_back(v);
        data.resize(size_t(s.shape.width) * s.shape.length * (logl ? 1 : 3));
        Bytes bytes = writeImage(s.shape, bytesOf(data));
        // Goes after the finished file. A TIFF is read through its offsets, so a trailing byte
        // does not disturb the image.
        bytes.push_back(s.options);
        writeFileBytes(std::string(src) + "/fuzz/corpus/" + s.name + ".tif", bytes);
    }
    std::vector<std::vector<uint32>> tiles;
    Bytes tiled = writeTiledImage(&tiles);
    tiled.push_back(0x02);
    writeFileBytes(std::string(src) + "/fuzz/corpus/luv32-raw-tiles-II.tif", tiled);
}

} // namespace
