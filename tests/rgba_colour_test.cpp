// The colour converters: YCbCr through the fixed-point tables, exact to the
// code, and CIE L*a*b* through XYZ and the sRGB display.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quarvel.h"

namespace {

struct Rgb {
    uint32 r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A YCbCr state in its own block, as the reader lays it out.
class YCbCr {
public:
    explicit YCbCr(std::vector<float> luma = {0.299F, 0.587F, 0.114F},
                   std::vector<float> refBlackWhite = {0, 255, 128, 255, 128, 255})
        : block_(TIFFYCBCRTORGB_BLOCKSIZE / sizeof(double) + 1)
    {
        EXPECT_EQ(TIFFYCbCrToRGBInit(state(), luma.data(), refBlackWhite.data()), 0);
    }
    TIFFYCbCrToRGB* state() { return reinterpret_cast<TIFFYCbCrToRGB*>(block_.data()); }
    Rgb operator()(uint32 y, int32 cb, int32 cr)
    {
        Rgb c{};
        TIFFYCbCrtoRGB(state(), y, cb, cr, &c.r, &c.g, &c.b);
        return c;
    }

private:
    std::vector<double> block_; // aligned for every table
};

TEST(YCbCrToRGB, DefaultCoefficientsGiveTheExactCodes)
{
    YCbCr conv;
    struct Case {
        uint32 y;
        int32 cb, cr;
        Rgb want;
    } cases[] = {
        {255, 128, 128, {255, 255, 255}}, {0, 128, 128, {0, 0, 0}},    {76, 85, 255, {254, 0, 0}},
        {128, 0, 255, {255, 81, 0}},      {29, 255, 107, {0, 0, 254}}, {150, 44, 21, {0, 255, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conv(c.y, c.cb, c.cr), c.want) << c.y << " " << c.cb << " " << c.cr;
    // Out-of-range inputs are clamped before the lookup.
    EXPECT_EQ(conv(300, -5, 999), conv(255, 0, 255));
}

TEST(YCbCrToRGB, TablesHoldTheFixedPointFactors)
{
    YCbCr conv;
    TIFFYCbCrToRGB* s = conv.state();
    // Code 129 is one step above the zero of Cb and Cr.
    EXPECT_EQ(s->crGreenTab[129], -46802);
    EXPECT_EQ(s->cbGreenTab[129], -22553 + 32768);
    EXPECT_EQ(s->crRedTab[255], (91881 * 127 + 32768) >> 16);
    EXPECT_EQ(s->cbBlueTab[0], (116130 * -128 + 32768) >> 16);
    EXPECT_EQ(s->yTab[77], 77);
    // The clamp area around clampTab, and the tables right after it.
    EXPECT_EQ(s->clampTab[-256], 0);
    EXPECT_EQ(s->clampTab[-1], 0);
    for (int v = 0; v < 256; v++)
        ASSERT_EQ(s->clampTab[v], v);
    EXPECT_EQ(s->clampTab[256], 255);
    EXPECT_EQ(s->clampTab[767], 255);
    EXPECT_EQ(reinterpret_cast<uint8*>(s->crRedTab), s->clampTab + 768);
    EXPECT_EQ(s->cbBlueTab, s->crRedTab + 256);
    EXPECT_EQ(s->yTab, s->crRedTab + 4 * 256);
}

TEST(YCbCrToRGB, ReferenceBlackWhiteRangesOfZeroDivideByOne)
{
    // Y black = white = 10: yTab[i] = (i - 10) * 255.
    YCbCr conv({0.299F, 0.587F, 0.114F}, {10, 10, 128, 255, 128, 255});
    EXPECT_EQ(conv.state()->yTab[11], 255);
    EXPECT_EQ(conv.state()->yTab[9], -255);
    EXPECT_EQ(conv(11, 128, 128), (Rgb{255, 255, 255}));
    EXPECT_EQ(conv(10, 128, 128), (Rgb{0, 0, 0}));
    EXPECT_EQ(conv(9, 128, 128), (Rgb{0, 0, 0}));
}

TEST(YCbCrToRGB, HostileCoefficientsStayDefined)
{
    // Values a file can hold: the tables saturate instead of overflowing
    // (the sanitizer build checks every conversion).
    YCbCr conv({1e30F, 1e-30F, -1e30F}, {0, 1e-30F, 128, 128.00001F, -1e30F, 1e30F});
    for (uint32 y = 0; y < 256; y += 51)
        for (int32 c = 0; c < 256; c += 51)
            conv(y, c, 255 - c);
    YCbCr nan({NAN, NAN, NAN}, {NAN, NAN, NAN, NAN, NAN, NAN});
    EXPECT_EQ(nan(128, 128, 128), nan(0, 0, 0));
}

// L*a*b* with the sRGB display and the default white point.
class CIELab : public ::testing::Test {
protected:
    TIFFCIELabToRGB state;
    void SetUp() override
    {
        const float x = 0.34574193F, y = 0.35856044F;
        float white[3] = {x / y * 100.0F, 100.0F, (1.0F - x - y) / y * 100.0F};
        ASSERT_EQ(TIFFCIELabToRGBInit(&state, const_cast<TIFFDisplay*>(&display_sRGB), white), 0);
    }
    Rgb convert(uint32 L, int32 a, int32 b)
    {
        float X, Y, Z;
        Rgb c{};
        TIFFCIELabToXYZ(&state, L, a, b, &X, &Y, &Z);
        TIFFXYZToRGB(&state, X, Y, Z, &c.r, &c.g, &c.b);
        return c;
    }
};

TEST_F(CIELab, SRGBDisplayGivesTheKnownCodes)
{
    EXPECT_EQ(convert(255, 0, 0), (Rgb{255, 252, 222}));
    EXPECT_EQ(convert(128, 0, 0), (Rgb{133, 123, 107}));
    EXPECT_EQ(convert(0, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(convert(20, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(state.tableRange, 1500);
    EXPECT_FLOAT_EQ(state.stepR, 99.0F / 1500);
    EXPECT_EQ(state.lumToCodeR[1500], 255.0F);
    EXPECT_EQ(state.lumToCodeR[0], 0.0F);
    // A light level beyond the display's maximum gives the maximum code.
    uint32 r, g, b;
    TIFFXYZToRGB(&state, 1000.0F, 0.0F, 0.0F, &r, &g, &b);
    EXPECT_EQ(r, 255u);
}

TEST_F(CIELab, DarkCodesTakeTheLinearBranch)
{
    float X, Y, Z;
    // Code 22 is L* 8.627, below 8.856; code 23 (9.02) is above.
    TIFFCIELabToXYZ(&state, 22, 0, 0, &X, &Y, &Z);
    EXPECT_FLOAT_EQ(Y, 22.0F * 100.0F / 255.0F * 100.0F / 903.292F);
    TIFFCIELabToXYZ(&state, 23, 0, 0, &X, &Y, &Z);
    float k = (23.0F * 100.0F / 255.0F + 16.0F) / 116.0F;
    EXPECT_FLOAT_EQ(Y, 100.0F * k * k * k);
    // a and b move X and Z only.
    float X2, Y2, Z2;
    TIFFCIELabToXYZ(&state, 23, 40, -40, &X2, &Y2, &Z2);
    EXPECT_EQ(Y2, Y);
    EXPECT_GT(X2, X);
    EXPECT_GT(Z2, Z);
}

TEST(CIELabDisplay, EachPrimaryUsesItsOwnRange)
{
    TIFFDisplay d = display_sRGB;
    d.d_lumMaxG = 50.0F;
    d.d_lumMinB = 10.0F;
    d.d_codeMaxB = 1023;
    d.d_gammaB = 1.0F;
    TIFFCIELabToRGB state;
    float white[3] = {95.0F, 100.0F, 108.0F};
    TIFFCIELabToRGBInit(&state, &d, white);
    EXPECT_FLOAT_EQ(state.stepG, 49.0F / 1500);
    EXPECT_FLOAT_EQ(state.stepB, 90.0F / 1500);
    EXPECT_EQ(state.lumToCodeG[1500], 255.0F);
    EXPECT_EQ(state.lumToCodeB[750], 511.5F);
    // Light at green's and blue's maximum reaches the end of their tables;
    // the identity matrix makes the light levels X, Y, Z.
    for (auto& row : state.display.d_matrix)
        for (float& v : row)
            v = 0.0F;
    state.display.d_matrix[0][0] = state.display.d_matrix[1][1] = state.display.d_matrix[2][2] = 1;
    uint32 r, g, b;
    TIFFXYZToRGB(&state, 1.0F, 50.0F, 100.0F, &r, &g, &b);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(g, 255u);
    EXPECT_EQ(b, 1023u);
    TIFFXYZToRGB(&state, 1.0F, 50.0F, 55.0F, &r, &g, &b);
    EXPECT_EQ(b, 512u); // (55 - 10) / 90 of the linear range
    // A light level that is not a number is taken as the minimum.
    TIFFXYZToRGB(&state, 1.0F, NAN, 55.0F, &r, &g, &b);
    EXPECT_EQ(g, 0u);
}

TEST(CIELabDisplay, SRGBDescription)
{
    EXPECT_FLOAT_EQ(display_sRGB.d_matrix[0][0], 3.2410F);
    EXPECT_FLOAT_EQ(display_sRGB.d_matrix[1][2], 0.0416F);
    EXPECT_FLOAT_EQ(display_sRGB.d_matrix[2][1], -0.2040F);
    EXPECT_EQ(display_sRGB.d_codeMaxG, 255u);
    EXPECT_FLOAT_EQ(display_sRGB.d_lumMinB, 1.0F);
    EXPECT_FLOAT_EQ(display_sRGB.d_gammaR, 2.4F);
}

} // namespace
