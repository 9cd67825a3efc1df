// Loading, storing, converting and swapping values by the type table.
#include "tif_types.h"

namespace qvtype {

namespace {

// Copying bytes instead of casting the pointer lets buf have any alignment. The index counts
// values, and widening it to size_t before the multiplication keeps large offsets from wrapping at
// 32 bits.
template <typename T> T loadAs(const void* buf, uint32 i)
{
    T v;
    __builtin_memcpy(&v, static_cast<const char*>(buf) + size_t(i) * sizeof(T), sizeof(T));
    return v;
}

// T is deduced from v and sets both the stride and the bytes written, so callers must pass v
// already in the exact stored type.
template <typename T> void storeAs(void* buf, uint32 i, T v)
{
    __builtin_memcpy(static_cast<char*>(buf) + size_t(i) * sizeof(T), &v, sizeof(T));
}

// A float-to-integer conversion defined for every input.
template <typename T> T clampTo(double v, double lo, double hi)
{
    // NaN would pass both range tests below and reach the cast, which is undefined for it.
    if (!(v == v))
        return T(0);
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    // The cast drops the fraction: for uint8, 2.9 gives 2, while 300 was already lowered to 255.
    return T(v);
}

} // namespace

double load(Mem m, const void* buf, uint32 i)
{
    switch (m) {
    case Mem::U8:
    case Mem::Ascii:
        return loadAs<uint8>(buf, i);
    case Mem::S8:
        return loadAs<int8>(buf, i);
    case Mem::U16:
        return loadAs<uint16>(buf, i);
    case Mem::S16:
        return loadAs<int16>(buf, i);
    case Mem::U32:
        return loadAs<uint32>(buf, i);
    case Mem::S32:
        return loadAs<int32>(buf, i);
    case Mem::F32:
        return loadAs<float>(buf, i);
    case Mem::F64:
        return loadAs<double>(buf, i);
    default:
        return 0;
    }
}

void store(Mem m, void* buf, uint32 i, double v)
{
    switch (m) {
    case Mem::U8:
    case Mem::Ascii:
        storeAs(buf, i, clampTo<uint8>(v, 0, 255));
        break;
    case Mem::S8:
        storeAs(buf, i, clampTo<int8>(v, -128, 127));
        break;
    case Mem::U16:
        storeAs(buf, i, clampTo<uint16>(v, 0, 65535));
        break;
    case Mem::S16:
        storeAs(buf, i, clampTo<int16>(v, -32768, 32767));
        break;
    case Mem::U32:
        storeAs(buf, i, clampTo<uint32>(v, 0, 4294967295.0));
        break;
    case Mem::S32:
        storeAs(buf, i, clampTo<int32>(v, -2147483648.0, 2147483647.0));
        break;
    // The floating forms bypass clampTo, so NaN and infinities are kept.
    case Mem::F32:
        storeAs(buf, i, float(v));
        break;
    case Mem::F64:
        storeAs(buf, i, v);
        break;
    default:
        break;
    }
}

void convert(Mem from, const void* src, Mem to, void* dst, uint32 n)
{
    if (from == to) {
        if (dst != src)
            __builtin_memmove(dst, src, size_t(n) * memSize(to));
        return;
    }
    // Going forward, a widening conversion in place would overwrite sources not yet read: U8 to
    // U16 writes bytes 0 and 1 before reading byte 1.
    for (uint32 i = 0; i < n; i++)
        store(to, dst, i, load(from, src, i));
}

void storeBits(Mem m, void* buf, uint32 i, uint64_t bits)
{
    // Only the width matters, since signed and unsigned forms share their low bits. Unlike store,
    // nothing is clamped: 300 into U8 leaves 44, not 255. An 8-byte form or None writes nothing.
    switch (memSize(m)) {
    case 1:
        storeAs(buf, i, uint8(bits));
        break;
    case 2:
        storeAs(buf, i, uint16(bits));
        break;
    case 4:
        storeAs(buf, i, uint32(bits));
        break;
    default:
        break;
    }
}

void swabFile(uint32 type, void* buf, uint32 n)
{
    const Traits& t = traits(type);
    // Rationals are two 32-bit numbers per value.
    uint32 units = t.swapUnit ? n * (t.fileWidth / t.swapUnit) : 0;
    // Three rationals give 3 * (8 / 4) = 6 longs. Single-byte and unknown types have unit 0 and
    // stay untouched.
    switch (t.swapUnit) {
    case 2:
        TIFFSwabArrayOfShort(static_cast<uint16*>(buf), units);
        break;
    case 4:
        TIFFSwabArrayOfLong(static_cast<uint32*>(buf), units);
        break;
    case 8:
        TIFFSwabArrayOfDouble(static_cast<double*>(buf), units);
        break;
    default:
        break;
    }
}

} // namespace qvtype
