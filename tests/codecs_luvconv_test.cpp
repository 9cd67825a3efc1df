// The LogLuv pixel conversions: exact codes at the documented points, the
// error bounds of each code over its range, the chromaticity grid cell by
// cell, out-of-gamut colours, and inputs that are not numbers or lie beyond
// a code's range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "quarvel.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kUNeutral = 0.210526316, kVNeutral = 0.473684211;

// The (u', v') chromaticity of an XYZ colour.
void chromaticity(const float XYZ[3], double* u, double* v)
{
    const double s = XYZ[0] + 15.0 * XYZ[1] + 3.0 * XYZ[2];
    *u = 4 * XYZ[0] / s;
    *v = 9 * XYZ[1] / s;
}

// The XYZ of luminance Y at chromaticity (u', v').
void fromChromaticity(double u, double v, double Y, float XYZ[3])
{
    XYZ[0] = float(9 * u / (4 * v) * Y);
    XYZ[1] = float(Y);
    XYZ[2] = float((12 - 3 * u - 20 * v) / (4 * v) * Y);
}

TEST(LogLuvConversions, DocumentedPoints)
{
    EXPECT_EQ(LogL16fromY(1.0, 0), 0x4000);
    EXPECT_NEAR(LogL16toY(0x4000), std::exp2(0.5 / 256), 1e-12);
    EXPECT_EQ(LogL10fromY(1.0, 0), 768);
    EXPECT_EQ(LogL10fromY(15.742, 0), 1023);
    EXPECT_EQ(LogL10fromY(0.0002, 0), 0);
    EXPECT_NEAR(LogL10toY(768), std::exp2(0.5 / 64), 1e-12);
    EXPECT_EQ(LogL16toY(0), 0.0);
    EXPECT_EQ(LogL16toY(0x8000), 0.0);
    EXPECT_EQ(LogL10toY(0), 0.0);
    EXPECT_NEAR(LogL16toY(0xC000), -std::exp2(0.5 / 256), 1e-12);

    double u = -1, v = -1;
    ASSERT_EQ(uv_decode(&u, &v, 0), 0);
    EXPECT_DOUBLE_EQ(u, double(0.247663f) + 0.5 * double(0.0035f));
    EXPECT_DOUBLE_EQ(v, double(0.01694f) + 0.5 * double(0.0035f));

    // The neutral point: row 130, cell 57.
    EXPECT_EQ(uv_encode(kUNeutral, kVNeutral, 0), 12266);
    ASSERT_EQ(uv_decode(&u, &v, 12266), 0);
    EXPECT_DOUBLE_EQ(u, double(0.009016f) + 57.5 * double(0.0035f));
    EXPECT_DOUBLE_EQ(v, double(0.01694f) + 130.5 * double(0.0035f));

    float black[3] = {0, 0, 0};
    EXPECT_EQ(LogLuv32fromXYZ(black, 0), 0x000056C2u);
    EXPECT_EQ(LogLuv24fromXYZ(black, 0), 12266u);

    float white[3] = {1, 1, 1};
    uint8 rgb[3] = {1, 2, 3};
    XYZtoRGB24(white, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 255);
    XYZtoRGB24(black, rgb);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0);
    // Gamma 2: a quarter of full scale is half the 8-bit range.
    float grey[3] = {0.25f / 0.99f, 0.25f / 0.99f, 0.25f / 0.99f};
    XYZtoRGB24(grey, rgb);
    EXPECT_EQ(rgb[1], 128);
}

TEST(LogLuvConversions, CellsOutsideTheGridAreRefused)
{
    double u = 7, v = 8;
    for (int c : {-1, 16289, 1 << 20}) {
        EXPECT_EQ(uv_decode(&u, &v, c), -1) << c;
        EXPECT_EQ(u, 7);
        EXPECT_EQ(v, 8);
    }
    EXPECT_EQ(uv_decode(&u, &v, 16288), 0);
}

// Every cell's centre codes back to that cell, and the centres step by the
// cell size along each row.
TEST(LogLuvConversions, EveryCellRoundTrips)
{
    double prevU = 0, prevV = 0;
    for (int c = 0; c < 16289; c++) {
        double u, v;
        ASSERT_EQ(uv_decode(&u, &v, c), 0) << c;
        ASSERT_EQ(uv_encode(u, v, 0), c) << c;
        if (c > 0 && v == prevV) {
            ASSERT_NEAR(u - prevU, 0.0035, 1e-9) << c;
        } else if (c > 0) {
            ASSERT_NEAR(v - prevV, 0.0035, 1e-9) << c;
        }
        prevU = u;
        prevV = v;
    }
    EXPECT_NEAR(prevV, 0.01694 + 162.5 * 0.0035, 1e-6);
}

// Truncating quantisation: the decoded value lies within half a step of the
// input on the log scale.
TEST(LogLuvConversions, LuminanceErrorBounds)
{
    const double bound16 = std::exp2(0.5 / 256) - 1 + 1e-12;
    for (double e = -62; e < 62; e += 0.0137) {
        const double Y = std::exp2(e);
        const int p = LogL16fromY(Y, 0);
        ASSERT_GE(p, 1);
        ASSERT_LE(p, 0x7FFF);
        ASSERT_LE(std::fabs(LogL16toY(p) / Y - 1), bound16) << Y;
        ASSERT_LE(std::fabs(LogL16toY(LogL16fromY(-Y, 0)) / -Y - 1), bound16) << -Y;
    }
    const double bound10 = std::exp2(0.5 / 64) - 1 + 1e-12;
    // Code 0 is zero luminance: the range starts one step above 2^-12.
    for (double e = -12 + 1.0 / 64; e < 3.97; e += 0.0071) {
        const double Y = std::exp2(e);
        ASSERT_LE(std::fabs(LogL10toY(LogL10fromY(Y, 0)) / Y - 1), bound10) << Y;
    }
}

// Values beyond a code's range, infinities, NaN, zero and negative
// luminance.
TEST(LogLuvConversions, ValuesBeyondTheRange)
{
    struct L16 {
        double Y;
        int code; // low 16 bits
    };
    const L16 l16[] = {
        {0.0, 0},        {-0.0, 0},       {1e-25, 0},     {-1e-25, 0},
        {kNaN, 0},       {2e19, 0x7FFF},  {1e30, 0x7FFF}, {kInf, 0x7FFF},
        {-1e30, 0xFFFF}, {-kInf, 0xFFFF}, {-1.0, 0xC000}, {2.0, 0x4100},
    };
    for (const L16& c : l16)
        EXPECT_EQ(LogL16fromY(c.Y, 0) & 0xFFFF, c.code) << c.Y;
    // Negative codes have every bit from 15 up set.
    EXPECT_EQ(LogL16fromY(-1.0, 0), int(0xFFFFC000));

    struct L10 {
        double Y;
        int code;
    };
    const L10 l10[] = {{0.0, 0}, {-5.0, 0}, {kNaN, 0}, {16.0, 1023}, {kInf, 1023}, {0.0003, 19}};
    for (const L10& c : l10)
        EXPECT_EQ(LogL10fromY(c.Y, 0), c.code) << c.Y;

    // Dithering never takes the largest magnitudes past the code range.
    for (int i = 0; i < 200; i++) {
        ASSERT_GE(LogL16fromY(1.8371975e19, 1), 0x7FFE);
        ASSERT_LE(LogL16fromY(1.8371975e19, 1), 0x7FFF);
        ASSERT_LE(LogL10fromY(15.74, 1), 1023);
    }

    // Zero and negative luminance decode as black; so do the codes of NaN.
    float XYZ[3] = {1, 1, 1};
    LogLuv32toXYZ(uint32(LogL16fromY(-2.0, 0)) << 16 | 0x56C2, XYZ);
    EXPECT_EQ(XYZ[0], 0);
    EXPECT_EQ(XYZ[1], 0);
    EXPECT_EQ(XYZ[2], 0);
    float nanXYZ[3] = {float(kNaN), float(kNaN), float(kNaN)};
    EXPECT_EQ(LogLuv32fromXYZ(nanXYZ, 0), 0x000056C2u);
    EXPECT_EQ(LogLuv24fromXYZ(nanXYZ, 0), 12266u);
    // A NaN chromaticity with a real luminance codes the neutral colour.
    float nanX[3] = {float(kNaN), 1, 1};
    EXPECT_EQ(LogLuv32fromXYZ(nanX, 0), 0x40000000u | 0x56C2u);
    EXPECT_EQ(LogLuv24fromXYZ(nanX, 0) & 0x3FFF, 12266u);
    EXPECT_EQ(uv_encode(kNaN, 0.3, 1), 12266);
    EXPECT_EQ(uv_encode(0.3, kNaN, 0), 12266);
    // Infinite luminance saturates; infinite X leaves no chromaticity.
    float infY[3] = {1, float(kInf), 1};
    EXPECT_EQ(LogLuv32fromXYZ(infY, 0) >> 16, 0x7FFFu);
    EXPECT_EQ(LogLuv24fromXYZ(infY, 0) >> 14, 1023u);
    float infX[3] = {float(kInf), 1, 1};
    EXPECT_EQ(LogLuv32fromXYZ(infX, 0) & 0xFFFF, 0x56C2u);
    // Chromaticity bytes clamp at both ends.
    float red[3] = {1, 0.0001f, 0};
    EXPECT_EQ(LogLuv32fromXYZ(red, 0) >> 8 & 0xFF, 255u);
    float negX[3] = {-1, 1, 1};
    EXPECT_EQ(LogLuv32fromXYZ(negX, 0) >> 8 & 0xFF, 0u);

    uint8 rgb[3] = {9, 9, 9};
    XYZtoRGB24(nanXYZ, rgb);
    EXPECT_EQ(rgb[0] | rgb[1] | rgb[2], 0);
    float huge[3] = {1e30f, 1e30f, 1e30f};
    XYZtoRGB24(huge, rgb);
    EXPECT_EQ(rgb[1], 255);
}

// A colour outside the grid gets a cell on the grid's edge in its own hue
// direction around the neutral point.
TEST(LogLuvConversions, OutOfGamutColoursGoToTheEdgeInTheirHue)
{
    struct Point {
        double u, v;
    };
    const Point points[] = {
        {0.2, 0.6},   // above the last row
        {0.25, 0.0},  // below the first row
        {0.0, 0.3},   // left of every row
        {0.62, 0.52}, // right of its row
        {0.6, 0.05},  {-1.0, -1.0}, {5.0, 5.0}, {0.21, 1e300},
    };
    const double bin = 2 * M_PI / 100;
    for (const Point& p : points) {
        const int c = uv_encode(p.u, p.v, 0);
        double u, v;
        ASSERT_EQ(uv_decode(&u, &v, c), 0) << p.u << "," << p.v;
        const double want = std::atan2(p.v - kVNeutral, p.u - kUNeutral);
        const double got = std::atan2(v - kVNeutral, u - kUNeutral);
        double diff = std::fabs(want - got);
        diff = std::fmin(diff, 2 * M_PI - diff);
        EXPECT_LT(diff, 2 * bin) << p.u << "," << p.v;
        // The cell is on the perimeter: a neighbour one cell further out
        // in u' or v' lies outside the grid.
        const bool edge = uv_encode(u - 0.0035, v, 0) != c - 1 ||
                          uv_encode(u + 0.0035, v, 0) != c + 1 || v < 0.01694 + 0.0035 ||
                          v > 0.01694 + 162 * 0.0035;
        EXPECT_TRUE(edge) << p.u << "," << p.v << " -> " << c;
        // Dithering does not change the out-of-gamut answer.
        EXPECT_EQ(uv_encode(p.u, p.v, 1), c);
    }
}

// Colours of the visible range through both codes: luminance within half a
// step on the log scale, chromaticity within the code's quantisation.
TEST(LogLuvConversions, XYZRoundTrips)
{
    const double chroma[][2] = {{0.4507, 0.5229}, {0.1250, 0.5625}, {0.1754, 0.1579},
                                {0.1978, 0.4683}, {0.3, 0.5},       {0.05, 0.55}};
    for (const auto& uv : chroma) {
        for (double Y : {0.001, 0.1, 1.0, 3.7, 15.0}) {
            float in[3];
            fromChromaticity(uv[0], uv[1], Y, in);
            float out[3];
            double u, v;

            LogLuv32toXYZ(LogLuv32fromXYZ(in, 0), out);
            EXPECT_NEAR(out[1] / Y, 1, std::exp2(0.5 / 256) - 1 + 1e-6) << Y;
            chromaticity(out, &u, &v);
            EXPECT_NEAR(u, uv[0], 0.5 / 410 + 1e-6);
            EXPECT_NEAR(v, uv[1], 0.5 / 410 + 1e-6);

            LogLuv24toXYZ(LogLuv24fromXYZ(in, 0), out);
            EXPECT_NEAR(out[1] / Y, 1, std::exp2(0.5 / 64) - 1 + 1e-6) << Y;
            chromaticity(out, &u, &v);
            EXPECT_NEAR(u, uv[0], 0.0035 / 2 + 1e-6);
            EXPECT_NEAR(v, uv[1], 0.0035 / 2 + 1e-6);
        }
    }
}

// Dithered codes stay within one step of the truncated ones and, for a
// value on the boundary of two codes, take both.
TEST(LogLuvConversions, DitheringStaysWithinAStep)
{
    srand(12);
    // 256 x (log2 Y + 64) on the boundary between 0x4000 and 0x4001.
    const double Y = std::exp2(16385 / 256.0 - 64) * (1 + 1e-9);
    int seen[2] = {0, 0};
    for (int i = 0; i < 400; i++) {
        const int p = LogL16fromY(Y, 1);
        ASSERT_TRUE(p == 0x4000 || p == 0x4001) << p;
        seen[p - 0x4000]++;
        const int c = uv_encode(kUNeutral, kVNeutral, 1);
        double u, v;
        ASSERT_EQ(uv_decode(&u, &v, c), 0);
        ASSERT_NEAR(u, kUNeutral, 1.5 * 0.0035);
        ASSERT_NEAR(v, kVNeutral, 1.5 * 0.0035);
    }
    EXPECT_GT(seen[0], 50);
    EXPECT_GT(seen[1], 50);
}

} // namespace
