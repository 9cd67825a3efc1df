/*
 * One table of what each TIFF data type is: its width in a file, how one
 * value is held in memory (rationals as floats), the unit its bytes are
 * swapped in, and loading and storing a value in its memory form.  Setting
 * and getting tag values, printing, fetching from a file and writing a
 * directory all take their per-type facts from here, so they cannot drift.
 */
#ifndef QUARVEL_TAGS_TYPES_H
#define QUARVEL_TAGS_TYPES_H

#include "quarvel_private.h"

namespace qvtype {

// How one value is held in memory, which is what the setter copies and the
// getter hands out.
enum class Mem : uint8 { None, U8, S8, Ascii, U16, S16, U32, S32, F32, F64 };

// How one value travels through the setter's argument list once promoted.
enum class Arg : uint8 { None, Int, UInt32, Double };

// How the directory dump prints one value.
enum class Print : uint8 { None, Unsigned, Signed, Hex, Float, String };

struct Traits {
    uint8 fileWidth; // bytes of one value in a file; 0 for NOTYPE
    uint8 swapUnit;  // the file's bytes are swapped in units of this size (0: never)
    Mem mem;         // the value's form in memory
    bool rational;   // stored as a numerator/denominator pair
    Arg arg;         // the promoted type of a single value passed to the setter
    Print print;     // the dump's notation
};

constexpr Traits kTraits[] = {
    /* NOTYPE    */ {1, 0, Mem::None, false, Arg::None, Print::None},
    /* BYTE      */ {1, 0, Mem::U8, false, Arg::Int, Print::Unsigned},
    /* ASCII     */ {1, 0, Mem::Ascii, false, Arg::None, Print::String},
    /* SHORT     */ {2, 2, Mem::U16, false, Arg::Int, Print::Unsigned},
    /* LONG      */ {4, 4, Mem::U32, false, Arg::UInt32, Print::Unsigned},
    /* RATIONAL  */ {8, 4, Mem::F32, true, Arg::Double, Print::Float},
    /* SBYTE     */ {1, 0, Mem::S8, false, Arg::Int, Print::Signed},
    /* UNDEFINED */ {1, 0, Mem::U8, false, Arg::Int, Print::Hex},
    /* SSHORT    */ {2, 2, Mem::S16, false, Arg::Int, Print::Signed},
    /* SLONG     */ {4, 4, Mem::S32, false, Arg::UInt32, Print::Signed},
    /* SRATIONAL */ {8, 4, Mem::F32, true, Arg::Double, Print::Float},
    /* FLOAT     */ {4, 4, Mem::F32, false, Arg::Double, Print::Float},
    /* DOUBLE    */ {8, 8, Mem::F64, false, Arg::Double, Print::Float},
    /* IFD       */ {4, 4, Mem::U32, false, Arg::UInt32, Print::Hex},
};
static_assert(sizeof(kTraits) / sizeof(kTraits[0]) == TIFF_IFD + 1, "one row per data type");

constexpr Traits kUnknown = {0, 0, Mem::None, false, Arg::None, Print::None};

// The row of a type number read from a file or a descriptor; every number
// outside 0..13 gets the all-zero row, so no caller casts one unchecked.
constexpr const Traits& traits(uint32 type) { return type <= TIFF_IFD ? kTraits[type] : kUnknown; }

constexpr uint32 memSize(Mem m)
{
    switch (m) {
    case Mem::U8:
    case Mem::S8:
    case Mem::Ascii:
        return 1;
    case Mem::U16:
    case Mem::S16:
        return 2;
    case Mem::U32:
    case Mem::S32:
    case Mem::F32:
        return 4;
    case Mem::F64:
        return 8;
    default:
        return 0;
    }
}

// Bytes of one value of a data type as held in memory; 0 when unknown.
constexpr uint32 memSize(uint32 type) { return memSize(traits(type).mem); }

// The memory form a data type's values are read, set and written in.
constexpr Mem memOf(uint32 type) { return traits(type).mem; }

constexpr bool isByteMem(Mem m) { return m == Mem::U8 || m == Mem::S8 || m == Mem::Ascii; }

static_assert(memSize(uint32(TIFF_RATIONAL)) == 4 && traits(TIFF_RATIONAL).fileWidth == 8);
static_assert(memSize(uint32(TIFF_NOTYPE)) == 0 && traits(99).fileWidth == 0);

// Value i of an array of m values, widened to double (exact for every
// integer and float form).
double load(Mem m, const void* buf, uint32 i);

// Stores v as value i of an array of m values; integers are clamped to the
// form's range and NaN becomes 0, so every input has a defined result.
void store(Mem m, void* buf, uint32 i, double v);

// Converts n values of form from at src into form to at dst (the two may not
// overlap unless the forms are equal).
void convert(Mem from, const void* src, Mem to, void* dst, uint32 n);

// Swaps n values of data type type, as laid out in a file, in place.
void swabFile(uint32 type, void* buf, uint32 n);

// Stores a value taken from the setter's argument list (promoted as the
// type's Arg says) as value i of an array of form m, keeping its low bits
// as a conversion to the narrower integer would.
void storeBits(Mem m, void* buf, uint32 i, uint64_t bits);

} // namespace qvtype

#endif /* QUARVEL_TAGS_TYPES_H */
