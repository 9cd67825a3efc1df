// Colour space conversion: CIE L*a*b* to display RGB through CIE XYZ and a
// display model, and YCbCr to RGB through fixed-point tables.  Both states
// are filled once and only read afterwards, so one state may serve any
// number of readers.
#include <math.h>

#include "rgba.h"

namespace {

// Float to int32 without undefined behaviour for values a file can make out
// of range (huge coefficients, a ReferenceBlackWhite range of almost 0):
// truncation toward zero, saturated, NaN as 0.
int32 toInt32(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483520.0F) // the largest float below 2^31
        return INT32_MAX;
    if (v <= -2147483648.0F)
        return INT32_MIN;
    return int32(v);
}

// Table entries are kept within +-2^29 so that the sum of any two of them
// (the conversion adds two) stays an int32.
int32 tableValue(int64_t v)
{
    constexpr int64_t limit = int64_t(1) << 29;
    return int32(v > limit ? limit : v < -limit ? -limit : v);
}

constexpr int32 kShift = 16;
constexpr int32 kHalf = int32(1) << (kShift - 1);

int32 fix(float x) { return toInt32(float(x * 65536.0F) + 0.5F); }

// The code an 8-bit component stands for on a scale of 'range', given its
// black and white codes; equal codes divide by 1.
int32 codeToValue(int32 c, float black, float white, float range)
{
    float d = white - black;
    return toInt32(float(int64_t(c) - toInt32(black)) * range / (d != 0.0F ? d : 1.0F));
}

// One primary of the XYZ to code step: light level, clipped, to a table
// index, to the rounded code.
uint32 lightToCode(float v, float lumMin, float lumMax, float step, int32 range, const float* table,
                   uint32 codeMax)
{
    if (!(v >= lumMin)) // also NaN
        v = lumMin;
    if (v > lumMax)
        v = lumMax;
    float fi = (v - lumMin) / step;
    int32 i = !(fi >= 0.0F) ? 0 : fi >= float(range) ? range : int32(fi);
    float c = table[i];
    int32 code = toInt32(c > 0.0F ? c + 0.5F : c - 0.5F);
    if (code < 0)
        code = 0;
    return uint32(code) > codeMax ? codeMax : uint32(code);
}

void fillLightTable(float* table, uint32 codeMax, float gamma)
{
    for (int i = 0; i <= CIELABTORGB_TABLE_RANGE; i++)
        table[i] =
            float(codeMax) * float(pow(double(i) / CIELABTORGB_TABLE_RANGE, 1.0 / double(gamma)));
}

// X or Z from the intermediate t of the L*a*b* formulas.
float labComponent(float t, float white)
{
    if (t < 0.2069F)
        return (t - 0.13793F) * white / 7.787F;
    return white * t * t * t;
}

} // namespace

extern "C" {

const TIFFDisplay display_sRGB = {
    {{3.2410F, -1.5374F, -0.4986F}, {-0.9692F, 1.8760F, 0.0416F}, {0.0556F, -0.2040F, 1.0570F}},
    100.0F,
    100.0F,
    100.0F,
    255,
    255,
    255,
    1.0F,
    1.0F,
    1.0F,
    2.4F,
    2.4F,
    2.4F,
};

int TIFFCIELabToRGBInit(TIFFCIELabToRGB* state, TIFFDisplay* display, float* refWhite)
{
    state->tableRange = CIELABTORGB_TABLE_RANGE;
    _TIFFmemcpy(&state->display, display, sizeof(TIFFDisplay));
    const TIFFDisplay& d = state->display;
    state->stepR = (d.d_lumMaxR - d.d_lumMinR) / float(state->tableRange);
    state->stepG = (d.d_lumMaxG - d.d_lumMinG) / float(state->tableRange);
    state->stepB = (d.d_lumMaxB - d.d_lumMinB) / float(state->tableRange);
    fillLightTable(state->lumToCodeR, d.d_codeMaxR, d.d_gammaR);
    fillLightTable(state->lumToCodeG, d.d_codeMaxG, d.d_gammaG);
    fillLightTable(state->lumToCodeB, d.d_codeMaxB, d.d_gammaB);
    state->whiteX = refWhite[0];
    state->whiteY = refWhite[1];
    state->whiteZ = refWhite[2];
    return 0;
}

void TIFFCIELabToXYZ(TIFFCIELabToRGB* state, uint32 l, int32 a, int32 b, float* X, float* Y,
                     float* Z)
{
    float L = float(l) * 100.0F / 255.0F;
    float k;
    if (L < 8.856F) {
        *Y = L * state->whiteY / 903.292F;
        k = 7.787F * (*Y / state->whiteY) + 16.0F / 116.0F;
    } else {
        k = (L + 16.0F) / 116.0F;
        *Y = state->whiteY * k * k * k;
    }
    *X = labComponent(float(a) / 500.0F + k, state->whiteX);
    *Z = labComponent(float(b) / -200.0F + k, state->whiteZ);
}

void TIFFXYZToRGB(TIFFCIELabToRGB* state, float X, float Y, float Z, uint32* r, uint32* g,
                  uint32* b)
{
    const TIFFDisplay& d = state->display;
    const float(*m)[3] = d.d_matrix;
    *r = lightToCode(m[0][0] * X + m[0][1] * Y + m[0][2] * Z, d.d_lumMinR, d.d_lumMaxR,
                     state->stepR, state->tableRange, state->lumToCodeR, d.d_codeMaxR);
    *g = lightToCode(m[1][0] * X + m[1][1] * Y + m[1][2] * Z, d.d_lumMinG, d.d_lumMaxG,
                     state->stepG, state->tableRange, state->lumToCodeG, d.d_codeMaxG);
    *b = lightToCode(m[2][0] * X + m[2][1] * Y + m[2][2] * Z, d.d_lumMinB, d.d_lumMaxB,
                     state->stepB, state->tableRange, state->lumToCodeB, d.d_codeMaxB);
}

int TIFFYCbCrToRGBInit(TIFFYCbCrToRGB* state, float* luma, float* refBlackWhite)
{
    // The clamp area: 256 zeros, the identity, 256 values of 255.
    constexpr size_t recordBytes =
        (sizeof(TIFFYCbCrToRGB) + sizeof(int32) - 1) / sizeof(int32) * sizeof(int32);
    uint8* area = reinterpret_cast<uint8*>(state) + recordBytes;
    _TIFFmemset(area, 0, 256);
    for (int i = 0; i < 256; i++)
        area[256 + i] = uint8(i);
    _TIFFmemset(area + 512, 255, 512);
    state->clampTab = area + 256;
    state->crRedTab = reinterpret_cast<int32*>(area + 1024);
    state->cbBlueTab = state->crRedTab + 256;
    state->crGreenTab = state->cbBlueTab + 256;
    state->cbGreenTab = state->crGreenTab + 256;
    state->yTab = state->cbGreenTab + 256;

    const float lr = luma[0], lg = luma[1], lb = luma[2];
    const float f1 = 2.0F - 2.0F * lr;
    const int64_t d1 = fix(f1);
    const int64_t d2 = -int64_t(fix(lr * f1 / lg));
    const float f3 = 2.0F - 2.0F * lb;
    const int64_t d3 = fix(f3);
    const int64_t d4 = -int64_t(fix(lb * f3 / lg));
    const float* rb = refBlackWhite;
    for (int32 i = 0; i < 256; i++) {
        const int32 x = i - 128;
        const int64_t cr = codeToValue(x, rb[4] - 128.0F, rb[5] - 128.0F, 127.0F);
        const int64_t cb = codeToValue(x, rb[2] - 128.0F, rb[3] - 128.0F, 127.0F);
        state->crRedTab[i] = tableValue((d1 * cr + kHalf) >> kShift);
        state->cbBlueTab[i] = tableValue((d3 * cb + kHalf) >> kShift);
        state->crGreenTab[i] = tableValue(d2 * cr);
        state->cbGreenTab[i] = tableValue(d4 * cb + kHalf);
        state->yTab[i] = tableValue(codeToValue(i, rb[0], rb[1], 255.0F));
    }
    return 0;
}

void TIFFYCbCrtoRGB(TIFFYCbCrToRGB* state, uint32 Y, int32 Cb, int32 Cr, uint32* r, uint32* g,
                    uint32* b)
{
    Y = Y > 255 ? 255 : Y;
    Cb = Cb < 0 ? 0 : Cb > 255 ? 255 : Cb;
    Cr = Cr < 0 ? 0 : Cr > 255 ? 255 : Cr;
    uint32 pixel = ycbcrPixel(state, Y, uint32(Cb), uint32(Cr));
    *r = TIFFGetR(pixel);
    *g = TIFFGetG(pixel);
    *b = TIFFGetB(pixel);
}

} // extern "C"

// The reader's set-ups, from the directory's tags.  Both report under the
// one module name.

static const char kInitModule[] = "initCIELabConversion";

bool rgbaInitCIELab(TIFFRGBAImage* img)
{
    const char* module = kInitModule;
    TIFF* tif = img->tif;
    if (img->cielab == nullptr) {
        img->cielab = static_cast<TIFFCIELabToRGB*>(_TIFFmalloc(sizeof(TIFFCIELabToRGB)));
        if (img->cielab == nullptr) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module,
                             "No space for CIE L*a*b*->RGB conversion state.");
            return false;
        }
    }
    float* whitePoint = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &whitePoint);
    // Chromaticity (x, y) to XYZ with Y = 100.
    float white[3] = {whitePoint[0] / whitePoint[1] * 100.0F, 100.0F,
                      (1.0F - whitePoint[0] - whitePoint[1]) / whitePoint[1] * 100.0F};
    if (TIFFCIELabToRGBInit(img->cielab, const_cast<TIFFDisplay*>(&display_sRGB), white) < 0) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, module,
                         "Failed to initialize CIE L*a*b*->RGB conversion state.");
        _TIFFfree(img->cielab);
        img->cielab = nullptr;
        return false;
    }
    return true;
}

bool rgbaInitYCbCr(TIFFRGBAImage* img)
{
    TIFF* tif = img->tif;
    if (img->ycbcr == nullptr) {
        img->ycbcr = static_cast<TIFFYCbCrToRGB*>(_TIFFmalloc(TIFFYCBCRTORGB_BLOCKSIZE));
        if (img->ycbcr == nullptr) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, kInitModule,
                             "No space for YCbCr->RGB conversion state");
            return false;
        }
    }
    float* luma = nullptr;
    float* refBlackWhite = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
    TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &refBlackWhite);
    return TIFFYCbCrToRGBInit(img->ycbcr, luma, refBlackWhite) >= 0;
}
