// LogLuv pixel codes and their conversions: 16- and 10-bit log luminance,
// (u', v') chromaticity as a 32-bit pair of bytes or as the number of a cell
// of a fixed grid (24-bit code), CIE XYZ, 16-bit Luv triples and 8-bit RGB.
//
// The conversions are exported for callers and used by the LogLuv codec
// through its translators.  Every double-to-integer conversion is guarded:
// NaN, infinities and values beyond a code's range clamp to the nearest code
// (or to the neutral colour) instead of reaching an undefined conversion.
#include <math.h>
#include <stdlib.h>

#include <array>

#include "luv.h"

namespace {

constexpr double kLog2e = 1.4426950408889634;
inline double log2x(double x) { return log(x) * kLog2e; }

// Quantisation: truncation toward zero, or dithering by a uniform draw from
// the process-wide rand sequence.  x lies well inside the int range.
inline int quantise(double x, int em)
{
    if (em == 0)
        return int(x);
    return int(x + rand() * (1.0 / 2147483647) - 0.5);
}

// Neutral chromaticity: black and colours that cannot be coded.
constexpr double kUNeutral = 0.210526316;
constexpr double kVNeutral = 0.473684211;

// 32-bit code: each of u' and v' in 1/410 steps.
constexpr double kUVScale = 410;
constexpr double kInvUVScale = 0.0024390243902439024;

// ---- The (u', v') cell grid of the 24-bit code ---------------------------
//
// Rows of cells of kCell x kCell, the first row starting at kVStart.  Each
// row lists the u' of its left edge and its number of cells; the code of a
// cell is the count of cells before it (ncum) plus its index in the row.

constexpr float kCell = 0.0035f;
constexpr float kVStart = 0.01694f;
constexpr int kRows = 163;
constexpr int kCells = 16289;
constexpr double kInvCell = 1.0 / double(kCell);
static_assert(kInvCell > 285.7142768952313 && kInvCell < 285.7142768952315);

struct GridRow {
    float ustart;
    int nus;
};

constexpr GridRow kGridRows[kRows] = {
    {0.247663f, 4},   {0.243779f, 6},   {0.241684f, 7},   {0.237874f, 9},   {0.235906f, 10},
    {0.232153f, 12},  {0.228352f, 14},  {0.226259f, 15},  {0.222371f, 17},  {0.220410f, 18},
    {0.214710f, 21},  {0.212714f, 22},  {0.210721f, 23},  {0.204976f, 26},  {0.202986f, 27},
    {0.199245f, 29},  {0.195525f, 31},  {0.193560f, 32},  {0.189878f, 34},  {0.186216f, 36},
    {0.186216f, 36},  {0.182592f, 38},  {0.179003f, 40},  {0.175466f, 42},  {0.172001f, 44},
    {0.172001f, 44},  {0.168612f, 46},  {0.168612f, 46},  {0.163575f, 49},  {0.158642f, 52},
    {0.158642f, 52},  {0.158642f, 52},  {0.153815f, 55},  {0.153815f, 55},  {0.149097f, 58},
    {0.149097f, 58},  {0.142746f, 62},  {0.142746f, 62},  {0.142746f, 62},  {0.138270f, 65},
    {0.138270f, 65},  {0.138270f, 65},  {0.132166f, 69},  {0.132166f, 69},  {0.126204f, 73},
    {0.126204f, 73},  {0.126204f, 73},  {0.120381f, 77},  {0.120381f, 77},  {0.120381f, 77},
    {0.120381f, 77},  {0.112962f, 82},  {0.112962f, 82},  {0.112962f, 82},  {0.107450f, 86},
    {0.107450f, 86},  {0.107450f, 86},  {0.107450f, 86},  {0.100343f, 91},  {0.100343f, 91},
    {0.100343f, 91},  {0.095126f, 95},  {0.095126f, 95},  {0.095126f, 95},  {0.095126f, 95},
    {0.088276f, 100}, {0.088276f, 100}, {0.088276f, 100}, {0.088276f, 100}, {0.081523f, 105},
    {0.081523f, 105}, {0.081523f, 105}, {0.081523f, 105}, {0.074861f, 110}, {0.074861f, 110},
    {0.074861f, 110}, {0.074861f, 110}, {0.068290f, 115}, {0.068290f, 115}, {0.068290f, 115},
    {0.068290f, 115}, {0.063573f, 119}, {0.063573f, 119}, {0.063573f, 119}, {0.063573f, 119},
    {0.057219f, 124}, {0.057219f, 124}, {0.057219f, 124}, {0.057219f, 124}, {0.050985f, 129},
    {0.050985f, 129}, {0.050985f, 129}, {0.050985f, 129}, {0.050985f, 129}, {0.044859f, 134},
    {0.044859f, 134}, {0.044859f, 134}, {0.044859f, 134}, {0.040571f, 138}, {0.040571f, 138},
    {0.040571f, 138}, {0.040571f, 138}, {0.036339f, 142}, {0.036339f, 142}, {0.036339f, 142},
    {0.036339f, 142}, {0.032139f, 146}, {0.032139f, 146}, {0.032139f, 146}, {0.032139f, 146},
    {0.027947f, 150}, {0.027947f, 150}, {0.027947f, 150}, {0.023739f, 154}, {0.023739f, 154},
    {0.023739f, 154}, {0.023739f, 154}, {0.019504f, 158}, {0.019504f, 158}, {0.019504f, 158},
    {0.016976f, 161}, {0.016976f, 161}, {0.016976f, 161}, {0.016976f, 161}, {0.012639f, 165},
    {0.012639f, 165}, {0.012639f, 165}, {0.009991f, 168}, {0.009991f, 168}, {0.009991f, 168},
    {0.009016f, 170}, {0.009016f, 170}, {0.009016f, 170}, {0.006217f, 173}, {0.006217f, 173},
    {0.005097f, 175}, {0.005097f, 175}, {0.005097f, 175}, {0.003909f, 177}, {0.003909f, 177},
    {0.002340f, 177}, {0.002389f, 170}, {0.001068f, 164}, {0.001653f, 157}, {0.000717f, 150},
    {0.001614f, 143}, {0.000270f, 136}, {0.000484f, 129}, {0.001103f, 123}, {0.001242f, 115},
    {0.001188f, 109}, {0.001011f, 103}, {0.000709f, 97},  {0.000301f, 89},  {0.002416f, 82},
    {0.003251f, 76},  {0.003246f, 69},  {0.004141f, 62},  {0.005963f, 55},  {0.008839f, 47},
    {0.010490f, 40},  {0.016994f, 31},  {0.023659f, 21},
};

struct UVRow {
    float ustart;
    int16 nus;
    int16 ncum;
};

constexpr std::array<UVRow, kRows> uv_row = [] {
    std::array<UVRow, kRows> r{};
    int cum = 0;
    for (int i = 0; i < kRows; i++) {
        r[i] = UVRow{kGridRows[i].ustart, int16(kGridRows[i].nus), int16(cum)};
        cum += kGridRows[i].nus;
    }
    return r;
}();

static_assert(uv_row[kRows - 1].ncum + uv_row[kRows - 1].nus == kCells);

// The row of every cell code: the answer of a bisection search over the
// rows' ncum, looked up in one step when decoding.
constexpr std::array<uint8, kCells> cellRow = [] {
    std::array<uint8, kCells> r{};
    for (int vi = 0; vi < kRows; vi++)
        for (int c = uv_row[size_t(vi)].ncum; c < uv_row[size_t(vi)].ncum + uv_row[size_t(vi)].nus;
             c++)
            r[size_t(c)] = uint8(vi);
    return r;
}();
static_assert(cellRow[0] == 0 && cellRow[12266] == 130 && cellRow[kCells - 1] == kRows - 1);
static_assert(uv_row[130].ncum + 57 == 12266, "the neutral point's cell");

// ---- Out-of-gamut colours ------------------------------------------------
//
// A colour outside the grid is given the perimeter cell nearest to it in hue
// around the neutral point: 100 bins of angle, each holding the cell whose
// centre lies nearest to the middle of the bin.

constexpr int kAngleBins = 100;

// Hue angle in bins, strictly between 0 and 100 for any finite input.
inline double angle(double u, double v)
{
    return 15.915494277358546 * atan2(v - kVNeutral, u - kUNeutral) + 50;
}

struct OogTable {
    int16 cell[kAngleBins];
};

OogTable buildOogTable()
{
    OogTable t{};
    double eps[kAngleBins];
    for (double& e : eps)
        e = 2.0;
    for (int vi = kRows - 1; vi >= 0; vi--) {
        const UVRow& row = uv_row[size_t(vi)];
        const double v = kVStart + (vi + 0.5) * kCell;
        // Inner rows contribute their two end cells, the first and last
        // rows every cell.
        int step = row.nus - 1;
        if (vi == 0 || vi == kRows - 1 || step <= 0)
            step = 1;
        for (int ui = row.nus - 1; ui >= 0; ui -= step) {
            const double u = row.ustart + (ui + 0.5) * kCell;
            const double a = angle(u, v);
            const int i = int(a);
            const double d = fabs(a - (i + 0.5));
            if (d < eps[i]) {
                t.cell[i] = int16(row.ncum + ui);
                eps[i] = d;
            }
        }
    }
    // Bins no cell fell into take the nearer of their filled neighbours;
    // only bins filled above count as neighbours.
    for (int i = kAngleBins - 1; i >= 0; i--) {
        if (eps[i] <= 1.5)
            continue;
        int i1 = 1;
        while (i1 < 50 && !(eps[(i + i1) % kAngleBins] < 1.5))
            i1++;
        int i2 = 1;
        while (i2 < 50 && !(eps[(i + kAngleBins - i2) % kAngleBins] < 1.5))
            i2++;
        t.cell[i] =
            i1 < i2 ? t.cell[(i + i1) % kAngleBins] : t.cell[(i + kAngleBins - i2) % kAngleBins];
    }
    return t;
}

int oog_encode(double u, double v)
{
    // Built once, completely, before any thread reads it: the language
    // guarantees a single initialisation of a local static.
    static const OogTable table = buildOogTable();
    const double a = angle(u, v);
    // Only a NaN input fails this; any bin will do for it.
    const int i = a >= 0 && a < kAngleBins ? int(a) : 0;
    return table.cell[i];
}

// The XYZ of luminance Y at chromaticity (u', v').
inline void uvToXYZ(double u, double v, double Y, float XYZ[3])
{
    const double s = 1 / (6 * u - 16 * v + 12);
    const double x = 9 * u * s;
    const double y = 4 * v * s;
    XYZ[0] = float(x / y * Y);
    XYZ[1] = float(Y);
    XYZ[2] = float((1 - x - y) / y * Y);
}

// The chromaticity of XYZ, or the neutral point for black, for a colour
// without a positive sum and for one that is not a number.
inline void xyzToUV(const float XYZ[3], bool black, double* u, double* v)
{
    const double s = XYZ[0] + 15.0 * XYZ[1] + 3.0 * XYZ[2];
    *u = kUNeutral;
    *v = kVNeutral;
    if (black || !(s > 0))
        return;
    const double uu = 4.0 * XYZ[0] / s, vv = 9.0 * XYZ[1] / s;
    if (uu == uu && vv == vv) {
        *u = uu;
        *v = vv;
    }
}

// One byte of the 32-bit code from u' or v'.
inline uint32 uvByte(double w, int em)
{
    if (!(w > 0))
        return 0;
    if (w >= 1) // beyond 255 whatever the dither
        return 255;
    const unsigned b = unsigned(quantise(kUVScale * w, em));
    return b > 255 ? 255 : b;
}

// Gamma 2 coding of a linear value to 8 bits.
inline uint8 gamma8(double w)
{
    if (!(w > 0))
        return 0;
    if (w >= 1)
        return 255;
    return uint8(256 * sqrt(w));
}

// Pixel access in the caller's buffer, which has no alignment guarantee.
template <typename T> inline T load(const uint8* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> inline void store(uint8* p, T v) { memcpy(p, &v, sizeof v); }

inline int16* codes16(LogLuvState* sp) { return reinterpret_cast<int16*>(sp->tbuf); }
inline uint32* codes32(LogLuvState* sp) { return reinterpret_cast<uint32*>(sp->tbuf); }

inline int16 luv48(double w) { return int16(w * 32768); }

} // namespace

extern "C" {

double LogL16toY(int p16)
{
    const int Le = p16 & 0x7FFF;
    if (Le == 0)
        return 0;
    const double Y = exp(0.0027076061740622863 * (Le + 0.5) - 44.3614195558365);
    return (p16 & 0x8000) ? -Y : Y;
}

int LogL16fromY(double Y, int em)
{
    // Below the first bound 256 x (log2 |Y| + 64) stays under 32767.5, so
    // even a dithered code keeps out of the sign bit.
    if (Y >= 1.8371976e19)
        return 0x7FFF;
    if (Y <= -1.8371976e19)
        return 0xFFFF;
    if (Y > 5.4136769e-20)
        return quantise(256 * (log2x(Y) + 64), em);
    if (Y < -5.4136769e-20)
        return ~0x7FFF | quantise(256 * (log2x(-Y) + 64), em);
    return 0; // zero, the smallest magnitudes and NaN
}

double LogL10toY(int p10)
{
    if (p10 == 0)
        return 0;
    return exp(0.010830424696249145 * (p10 + 0.5) - 8.317766166719343);
}

int LogL10fromY(double Y, int em)
{
    if (Y >= 15.742)
        return 0x3FF;
    if (!(Y > 0.00024283)) // NaN included
        return 0;
    return quantise(64 * (log2x(Y) + 12), em);
}

int uv_encode(double u, double v, int em)
{
    if (u != u || v != v)
        return uv_encode(kUNeutral, kVNeutral, 0);
    if (v < kVStart)
        return oog_encode(u, v);
    // v' may be far above the grid: compare before quantising.
    const double vx = (v - kVStart) * kInvCell;
    const int vi = vx < kRows + 1 ? quantise(vx, em) : kRows;
    if (vi >= kRows)
        return oog_encode(u, v);
    const UVRow& row = uv_row[size_t(vi)];
    if (u < row.ustart)
        return oog_encode(u, v);
    const double ux = (u - row.ustart) * kInvCell;
    const int ui = ux < row.nus + 1 ? quantise(ux, em) : row.nus;
    if (ui >= row.nus)
        return oog_encode(u, v);
    return row.ncum + ui;
}

int uv_decode(double* up, double* vp, int c)
{
    if (c < 0 || c >= kCells)
        return -1;
    const int vi = cellRow[size_t(c)];
    const UVRow& row = uv_row[size_t(vi)];
    *up = row.ustart + (c - row.ncum + 0.5) * kCell;
    *vp = kVStart + (vi + 0.5) * kCell;
    return 0;
}

void LogLuv24toXYZ(uint32 p, float XYZ[3])
{
    const double Y = LogL10toY(int(p >> 14 & 0x3FF));
    if (Y <= 0) {
        XYZ[0] = XYZ[1] = XYZ[2] = 0;
        return;
    }
    double u, v;
    if (uv_decode(&u, &v, int(p & 0x3FFF)) < 0) {
        u = kUNeutral;
        v = kVNeutral;
    }
    uvToXYZ(u, v, Y, XYZ);
}

uint32 LogLuv24fromXYZ(float XYZ[3], int em)
{
    const int Le = LogL10fromY(XYZ[1], em);
    double u, v;
    xyzToUV(XYZ, Le == 0, &u, &v);
    int Ce = uv_encode(u, v, em);
    if (Ce < 0)
        Ce = uv_encode(kUNeutral, kVNeutral, 0);
    return uint32(Le) << 14 | uint32(Ce);
}

void LogLuv32toXYZ(uint32 p, float XYZ[3])
{
    const double Y = LogL16toY(int16(p >> 16));
    if (Y <= 0) {
        XYZ[0] = XYZ[1] = XYZ[2] = 0;
        return;
    }
    const double u = kInvUVScale * ((p >> 8 & 0xFF) + 0.5);
    const double v = kInvUVScale * ((p & 0xFF) + 0.5);
    uvToXYZ(u, v, Y, XYZ);
}

uint32 LogLuv32fromXYZ(float XYZ[3], int em)
{
    const uint32 Le = uint32(LogL16fromY(XYZ[1], em));
    double u, v;
    xyzToUV(XYZ, Le == 0, &u, &v);
    return Le << 16 | uvByte(u, em) << 8 | uvByte(v, em);
}

void XYZtoRGB24(float XYZ[3], uint8 RGB[3])
{
    const double X = XYZ[0], Y = XYZ[1], Z = XYZ[2];
    RGB[0] = gamma8(2.690 * X + -1.276 * Y + -0.414 * Z);
    RGB[1] = gamma8(-1.022 * X + 1.978 * Y + 0.044 * Z);
    RGB[2] = gamma8(0.061 * X + -0.224 * Y + 1.163 * Z);
}

} // extern "C"

// ---- Translators ------------------------------------------------------------

void _logLuvNop(LogLuvState*, uint8*, int32) {}

void L16toY(LogLuvState* sp, uint8* op, int32 n)
{
    const int16* l16 = codes16(sp);
    for (int32 i = 0; i < n; i++)
        store<float>(op + 4 * i, float(LogL16toY(l16[i])));
}

void L16toGry(LogLuvState* sp, uint8* op, int32 n)
{
    const int16* l16 = codes16(sp);
    for (int32 i = 0; i < n; i++)
        op[i] = gamma8(LogL16toY(l16[i]));
}

void L16fromY(LogLuvState* sp, uint8* op, int32 n)
{
    int16* l16 = codes16(sp);
    for (int32 i = 0; i < n; i++)
        l16[i] = int16(LogL16fromY(load<float>(op + 4 * i), sp->encodeMethod));
}

// The XYZ conversions of the 24- and 32-bit codes share their loops.
template <void (*toXYZ)(uint32, float*)> void codesToXYZ(LogLuvState* sp, uint8* op, int32 n)
{
    const uint32* luv = codes32(sp);
    for (int32 i = 0; i < n; i++) {
        float xyz[3];
        toXYZ(luv[i], xyz);
        memcpy(op + 12 * i, xyz, sizeof xyz);
    }
}

template <void (*toXYZ)(uint32, float*)> void codesToRGB(LogLuvState* sp, uint8* op, int32 n)
{
    const uint32* luv = codes32(sp);
    for (int32 i = 0; i < n; i++) {
        float xyz[3];
        toXYZ(luv[i], xyz);
        XYZtoRGB24(xyz, op + 3 * i);
    }
}

template <uint32 (*fromXYZ)(float*, int)> void codesFromXYZ(LogLuvState* sp, uint8* op, int32 n)
{
    uint32* luv = codes32(sp);
    for (int32 i = 0; i < n; i++) {
        float xyz[3];
        memcpy(xyz, op + 12 * i, sizeof xyz);
        luv[i] = fromXYZ(xyz, sp->encodeMethod);
    }
}

void Luv24toXYZ(LogLuvState* sp, uint8* op, int32 n) { codesToXYZ<LogLuv24toXYZ>(sp, op, n); }
void Luv32toXYZ(LogLuvState* sp, uint8* op, int32 n) { codesToXYZ<LogLuv32toXYZ>(sp, op, n); }
void Luv24toRGB(LogLuvState* sp, uint8* op, int32 n) { codesToRGB<LogLuv24toXYZ>(sp, op, n); }
void Luv32toRGB(LogLuvState* sp, uint8* op, int32 n) { codesToRGB<LogLuv32toXYZ>(sp, op, n); }
void Luv24fromXYZ(LogLuvState* sp, uint8* op, int32 n) { codesFromXYZ<LogLuv24fromXYZ>(sp, op, n); }
void Luv32fromXYZ(LogLuvState* sp, uint8* op, int32 n) { codesFromXYZ<LogLuv32fromXYZ>(sp, op, n); }

// The 10-bit log luminance is the 16-bit one in steps of 4 from the code
// 13314: 4 x Le + 13314 is the LogL16 code nearest to the same luminance.
constexpr int kL10Base = 13314;

void Luv24toLuv48(LogLuvState* sp, uint8* op, int32 n)
{
    const uint32* luv = codes32(sp);
    for (int32 i = 0; i < n; i++) {
        const uint32 p = luv[i];
        const int Le = int(p >> 14 & 0x3FF);
        double u, v;
        if (uv_decode(&u, &v, int(p & 0x3FFF)) < 0) {
            u = kUNeutral;
            v = kVNeutral;
        }
        const int16 luv48v[3] = {int16(Le == 0 ? 0 : 4 * Le + kL10Base), luv48(u), luv48(v)};
        memcpy(op + 6 * i, luv48v, sizeof luv48v);
    }
}

void Luv24fromLuv48(LogLuvState* sp, uint8* op, int32 n)
{
    uint32* luv = codes32(sp);
    const int em = sp->encodeMethod;
    for (int32 i = 0; i < n; i++) {
        int16 l[3];
        memcpy(l, op + 6 * i, sizeof l);
        int Le;
        if (l[0] < kL10Base)
            Le = 0;
        else if (l[0] >= kL10Base + 4096)
            Le = 0x3FF;
        else if (em == 0)
            Le = (l[0] - kL10Base) >> 2;
        else {
            Le = quantise(0.25 * (l[0] - kL10Base), em);
            Le = Le > 0x3FF ? 0x3FF : Le;
        }
        int Ce = uv_encode((l[1] + 0.5) / 32768, (l[2] + 0.5) / 32768, em);
        if (Ce < 0)
            Ce = uv_encode(kUNeutral, kVNeutral, 0);
        luv[i] = uint32(Le) << 14 | uint32(Ce);
    }
}

void Luv32toLuv48(LogLuvState* sp, uint8* op, int32 n)
{
    const uint32* luv = codes32(sp);
    for (int32 i = 0; i < n; i++) {
        const uint32 p = luv[i];
        const int16 l[3] = {int16(p >> 16), luv48(((p >> 8 & 0xFF) + 0.5) / kUVScale),
                            luv48(((p & 0xFF) + 0.5) / kUVScale)};
        memcpy(op + 6 * i, l, sizeof l);
    }
}

void Luv32fromLuv48(LogLuvState* sp, uint8* op, int32 n)
{
    uint32* luv = codes32(sp);
    const int em = sp->encodeMethod;
    for (int32 i = 0; i < n; i++) {
        int16 l[3];
        memcpy(l, op + 6 * i, sizeof l);
        const uint32 L = uint32(uint16(l[0])) << 16;
        if (em == 0) {
            // In unsigned arithmetic: x 410 / 32768, placed in its byte.
            luv[i] = L | ((uint32(l[1]) * 410) >> 7 & 0xFF00) | ((uint32(l[2]) * 410) >> 15 & 0xFF);
        } else {
            constexpr double k = 410.0 / 32768;
            luv[i] = L | (uint32(quantise(l[1] * k, em)) << 8 & 0xFF00) |
                     (uint32(quantise(l[2] * k, em)) & 0xFF);
        }
    }
}
