/*
 * The readable dump of the current directory: one line or block per tag
 * that is set, in a fixed order, then the custom tags, the codec's own lines
 * and, on request, the strip table.  The text is an interface: callers and
 * tests compare it byte for byte.
 */
#include "quarvel_private.h"
#include "tif_types.h"

#include <ctype.h>
#include <stdio.h>

namespace {

// Indexed directly by the photometric value, so the order is fixed and a gap must keep its slot:
// value 7 has no name here and carries the text that fallback would print for it.
constexpr const char* photoNames[] = {
    "min-is-white",      "min-is-black", "RGB color", "palette color (RGB from colormap)",
    "transparency mask", "separated",    "YCbCr",     "7 (0x7)",
    "CIE L*a*b*",
};
// Indexed by the orientation value. Slot 0 holds the fallback text for the number 0, so that value
// 1 lands on "row 0 top, col 0 lhs" without any subtraction.
constexpr const char* orientNames[] = {
    "0 (0x0)",
    "row 0 top, col 0 lhs",
    "row 0 top, col 0 rhs",
    "row 0 bottom, col 0 rhs",
    "row 0 bottom, col 0 lhs",
    "row 0 lhs, col 0 top",
    "row 0 rhs, col 0 top",
    "row 0 rhs, col 0 bottom",
    "row 0 lhs, col 0 bottom",
};
// TIFFPrintDirectory tests both values with "< 9" before it indexes these tables. If a table grows
// or shrinks, these asserts stop the build until the matching bound is changed too.
static_assert(sizeof(photoNames) / sizeof(photoNames[0]) == 9);
static_assert(sizeof(orientNames) / sizeof(orientNames[0]) == 9);

/* An enumerated value without a name: the number in decimal and hex. */
void fallback(FILE* fd, unsigned v) { fprintf(fd, "%u (0x%x)\n", v, v); }

/* A name from a table of value/name pairs, or the fallback. */
struct Named {
    // The raw tag value. Tables may list values in any order, since printNamed searches them
    // rather than indexing.
    unsigned value;
    // The text must end with its own newline, because printNamed writes it with fputs and adds
    // nothing.
    const char* name;
};
// Searches the table linearly and ends the line on either path: a match brings the newline in its
// name, and fallback prints one itself. A value of 9 in a three-entry table comes out as "9
// (0x9)".
template <size_t N> void printNamed(FILE* fd, const Named (&names)[N], unsigned v)
{
    for (const Named& n : names) {
        if (n.value == v) {
            fputs(n.name, fd);
            return;
        }
    }
    fallback(fd, v);
}

/* Like _TIFFprintAscii, but never reads beyond n bytes. */
void printAsciiN(FILE* fd, const char* s, size_t n)
{
    // The length is tested before the byte is read, so a field without a terminator ends at n. A
    // terminator found earlier ends it sooner.
    for (size_t i = 0; i < n && s[i] != '\0'; i++) {
        // isprint is defined only for unsigned char values and EOF, so a byte of 0x80 or more must
        // not reach it as a negative char.
        const unsigned char c = (unsigned char)s[i];
        // Printable characters go out unchanged, including a backslash or a double quote. Only the
        // others reach the escape step.
        if (isprint(c)) {
            fputc(c, fd);
            continue;
        }
        const char* esc = nullptr;
        switch (c) {
        case '\t':
            esc = "t";
            break;
        case '\b':
            esc = "b";
            break;
        case '\r':
            esc = "r";
            break;
        case '\n':
            esc = "n";
            break;
        case '\v':
            esc = "v";
            break;
        default:
            break;
        }
        // Control characters with a letter print as that letter after a backslash, so a tab gives
        // \t. Others print as three octal digits, so byte 1 gives \001; the fixed width keeps a
        // following digit from being read as part of the escape.
        if (esc != nullptr)
            fprintf(fd, "\\%c", *esc);
        else
            fprintf(fd, "\\%03o", c);
    }
}

/* The ith value of an in-memory array of the given type, widened. */
double valueAsDouble(TIFFDataType type, const void* data, uint32 i)
{
    // The index counts values, not bytes; the memory layout for the step and the read comes from
    // the type. A double holds every 32-bit integer exactly, so widening loses nothing for those.
    return qvtype::load(qvtype::memOf(type), data, i);
}

// Goes through double and drops any fraction, so it suits tags whose values are whole and fit an
// unsigned.
unsigned valueAsUnsigned(TIFFDataType type, const void* data, uint32 i)
{
    return unsigned(valueAsDouble(type, data, i));
}

/* The generic line of a custom tag: every value by the descriptor's type. */
void printGeneric(FILE* fd, const TIFFFieldInfo* fip, TIFFDataType type, uint32 count,
                  const void* raw)
{
    // A descriptor without a name is still identified, by its tag number in decimal.
    if (fip->field_name != nullptr)
        fprintf(fd, "  %s: ", fip->field_name);
    else
        fprintf(fd, "  Tag %u: ", (unsigned)fip->field_tag);
    // The traits supply both how a value is read (mem) and how it is shown (print). The lookup is
    // the same for all values, so it is made once before the loop.
    const qvtype::Traits& t = qvtype::traits(type);
    // With a count of zero the loop is skipped and the line holds the heading alone, which is also
    // what a null pointer leads to, because printCustom then sets the count to zero.
    for (uint32 j = 0; j < count; j++) {
        if (j > 0)
            fputc(',', fd);
        // Each value travels as a double and is cast back to the integer type its format expects.
        // Without the cast, a double passed for %lu or %ld would be undefined behaviour.
        const double v = qvtype::load(t.mem, raw, j);
        switch (t.print) {
        case qvtype::Print::Unsigned:
            fprintf(fd, "%lu", (unsigned long)v);
            break;
        case qvtype::Print::Signed:
            fprintf(fd, "%ld", (long)v);
            break;
        case qvtype::Print::Hex:
            fprintf(fd, "0x%lx", (unsigned long)v);
            break;
        case qvtype::Print::Float:
            fprintf(fd, "%f", v);
            break;
        case qvtype::Print::String:
            /* The whole string once ends the list. */
            fprintf(fd, "%s\n", static_cast<const char*>(raw));
            return;
        // The message ends the line itself, so this returns at the first value instead of
        // repeating it for each one.
        default:
            fprintf(fd, "<unsupported data type in TIFFPrint>\n");
            return;
        }
    }
    fputc('\n', fd);
}

// Prints one custom tag in three steps: work out how many values to expect, fetch them through
// TIFFGetField with exactly the output arguments the descriptor calls for, then choose a special
// or a generic layout. It takes only the tag number from entry and looks up descriptor and stored
// value again; if either is absent, nothing is printed.
void printCustom(TIFF* tif, FILE* fd, const TIFFTagValue& entry)
{
    const TIFFDirectory* td = &tif->tif_dir;
    const uint32 tag = entry.info->field_tag;
    const TIFFFieldInfo* fip = TIFFFieldWithTag(tif, tag);
    const TIFFTagValue* stored = _TIFFFindCustomValue(td, tag);
    if (fip == nullptr || stored == nullptr)
        return;
    /* The stored value's layout follows the descriptor it was set with. */
    const TIFFDataType type = stored->info->field_type;
    // A negative stored count would turn into a huge number when made unsigned, so it is treated
    // as zero.
    const uint32 held = stored->count > 0 ? uint32(stored->count) : 0;

    uint32 count = 0;
    void* raw = nullptr;
    // Room for values that the getter writes directly rather than by pointer. The double member
    // gives the bytes the alignment and the eight-byte size that the widest scalar needs; the
    // second element serves only the second half of DotRange.
    union {
        uint8 b[8];
        double d;
    } one[2];
    // These descriptors make the getter return a count before the pointer. The count variable must
    // have the width the getter writes, since variadic arguments are not type-checked: 32 bits for
    // TIFF_VARIABLE2, 16 bits otherwise.
    if (fip->field_passcount) {
        if (fip->field_readcount == TIFF_VARIABLE2) {
            uint32 c32 = 0;
            if (TIFFGetField(tif, tag, &c32, &raw) != 1)
                return;
            count = c32;
        } else {
            uint16 c16 = 0;
            if (TIFFGetField(tif, tag, &c16, &raw) != 1)
                return;
            count = c16;
        }
    } else {
        // Without a count from the getter, the number of values follows from the descriptor. A
        // variable count becomes 1, which is enough for text because printGeneric writes the whole
        // string on its first pass.
        if (fip->field_writecount == TIFF_VARIABLE || fip->field_writecount == TIFF_VARIABLE2)
            count = 1;
        else if (fip->field_writecount == TIFF_SPP)
            count = td->td_samplesperpixel;
        else
            count = uint32(fip->field_writecount);
        /* Ask exactly as the getter will answer, so that a pointer is never
         * taken for a value or the other way round. */
        const bool pointer = (type == TIFF_ASCII || fip->field_readcount == TIFF_VARIABLE ||
                              fip->field_readcount == TIFF_SPP ||
                              fip->field_readcount == TIFF_VARIABLE2 || held > 1) &&
                             tag != TIFFTAG_DOTRANGE;
        // The DotRange exclusion applies to the whole condition. Its two stored values would
        // otherwise satisfy held > 1 and be fetched as one pointer, while the getter fills two
        // separate outputs.
        if (pointer) {
            if (TIFFGetField(tif, tag, &raw) != 1)
                return;
        } else if (tag == TIFFTAG_DOTRANGE) {
            /* The getter hands back each value through its own output. */
            if (held != 2 || TIFFGetField(tif, tag, one[0].b, one[1].b) != 1)
                return;
            fprintf(fd, "  Dot Range: %u-%u\n", valueAsUnsigned(type, one[0].b, 0),
                    valueAsUnsigned(type, one[1].b, 0));
            return;
        } else {
            if (held > 1 || TIFFGetField(tif, tag, one[0].b) != 1)
                return;
            // Pointing raw at the local value lets the code below treat a single value and an
            // array alike.
            raw = one[0].b;
        }
        // The expected count may exceed what is stored. With TIFF_SPP, four samples per pixel and
        // one stored value, count drops from 4 to 1, so printing stays within the stored values.
        if (count > held)
            count = held;
    }
    if (raw == nullptr)
        count = 0;

    // Tags whose layout needs a certain number of values print nothing when there are fewer. The
    // others still print their heading or size, so an empty value remains visible.
    switch (tag) {
    case TIFFTAG_INKSET:
        if (count < 1)
            return;
        fputs("  Ink Set: ", fd);
        if (valueAsUnsigned(type, raw, 0) == INKSET_CMYK)
            fputs("CMYK\n", fd);
        else
            fallback(fd, valueAsUnsigned(type, raw, 0));
        return;
    // Reached only when the descriptor passes a count; otherwise DotRange has already been printed
    // from its two separate outputs above.
    case TIFFTAG_DOTRANGE:
        if (count < 2)
            return;
        fprintf(fd, "  Dot Range: %u-%u\n", valueAsUnsigned(type, raw, 0),
                valueAsUnsigned(type, raw, 1));
        return;
    case TIFFTAG_WHITEPOINT:
        if (count < 2)
            return;
        fprintf(fd, "  White Point: %g-%g\n", valueAsDouble(type, raw, 0),
                valueAsDouble(type, raw, 1));
        return;
    case TIFFTAG_REFERENCEBLACKWHITE:
        fputs("  Reference Black/White:\n", fd);
        // Each row uses the pair at 2i and 2i + 1, and a row is printed only if both exist. Three
        // samples per pixel with six values give rows 0 to 2; with four values, only rows 0 and 1.
        for (uint32 i = 0; i < td->td_samplesperpixel && i < 3 && 2 * i + 1 < count; i++)
            fprintf(fd, "    %2d: %5g %5g\n", int(i), valueAsDouble(type, raw, 2 * i),
                    valueAsDouble(type, raw, 2 * i + 1));
        return;
    case TIFFTAG_XMLPACKET:
        fputs("  XMLPacket (XMP Metadata):\n", fd);
        // The packet is written by length, because it need not end in a null byte. Count equals
        // the number of bytes only for one-byte types, so for wider types the heading stands
        // alone.
        if (count > 0 && _TIFFDataSize(type) == 1)
            fwrite(raw, 1, count, fd);
        fputc('\n', fd);
        return;
    case TIFFTAG_RICHTIFFIPTC:
        /* Its values are LONG: the size in bytes is four times the count. */
        fprintf(fd, "  RichTIFFIPTC Data: <present>, %lu bytes\n", (unsigned long)count * 4);
        return;
    case TIFFTAG_PHOTOSHOP:
        fprintf(fd, "  Photoshop Data: <present>, %lu bytes\n", (unsigned long)count);
        return;
    case TIFFTAG_ICCPROFILE:
        fprintf(fd, "  ICC Profile: <present>, %lu bytes\n", (unsigned long)count);
        return;
    case TIFFTAG_STONITS:
        if (count < 1)
            return;
        fprintf(fd, "  Sample to Nits conversion factor: %.4e\n", valueAsDouble(type, raw, 0));
        return;
    default:
        printGeneric(fd, fip, type, count, raw);
        return;
    }
}

/* Rows of a colour map or transfer function: 2 ** BitsPerSample, for the
 * widths such tables can have. */
} // namespace

extern "C" {

// SIZE_MAX removes the length limit, so the string must be null-terminated. Use printAsciiN where
// only a length is known.
void _TIFFprintAscii(FILE* fd, const char* cp) { printAsciiN(fd, cp, SIZE_MAX); }

void _TIFFprintAsciiTag(FILE* fd, const char* name, const char* value)
{
    fprintf(fd, "  %s: \"", name);
    _TIFFprintAscii(fd, value);
    fputs("\"\n", fd);
}

// Most blocks are guarded by the tag's field bit, so a default that was never set is not shown as
// if the file held it. The order of the blocks is part of the output and must not change.
void TIFFPrintDirectory(TIFF* tif, FILE* fd, long flags)
{
    TIFFDirectory* td = &tif->tif_dir;

    fprintf(fd, "TIFF Directory at offset 0x%lx (%lu)\n", (unsigned long)tif->tif_diroff,
            (unsigned long)tif->tif_diroff);
    if (TIFFFieldSet(tif, FIELD_SUBFILETYPE)) {
        // The separator is a space before the first name and a slash after that. A value of 3
        // prints " reduced-resolution image/multi-page document (3 = 0x3)"; a value of 0 prints
        // only the number.
        const char* sep = " ";
        fputs("  Subfile Type:", fd);
        if (td->td_subfiletype & FILETYPE_REDUCEDIMAGE) {
            fprintf(fd, "%sreduced-resolution image", sep);
            sep = "/";
        }
        if (td->td_subfiletype & FILETYPE_PAGE) {
            fprintf(fd, "%smulti-page document", sep);
            sep = "/";
        }
        if (td->td_subfiletype & FILETYPE_MASK)
            fprintf(fd, "%stransparency mask", sep);
        fprintf(fd, " (%lu = 0x%lx)\n", (unsigned long)td->td_subfiletype,
                (unsigned long)td->td_subfiletype);
    }
    if (TIFFFieldSet(tif, FIELD_IMAGEDIMENSIONS)) {
        fprintf(fd, "  Image Width: %lu Image Length: %lu", (unsigned long)td->td_imagewidth,
                (unsigned long)td->td_imagelength);
        // Depth continues the same line, so the newline waits until after this test. The tile
        // block below works the same way.
        if (TIFFFieldSet(tif, FIELD_IMAGEDEPTH))
            fprintf(fd, " Image Depth: %lu", (unsigned long)td->td_imagedepth);
        fputc('\n', fd);
    }
    if (TIFFFieldSet(tif, FIELD_TILEDIMENSIONS)) {
        fprintf(fd, "  Tile Width: %lu Tile Length: %lu", (unsigned long)td->td_tilewidth,
                (unsigned long)td->td_tilelength);
        if (TIFFFieldSet(tif, FIELD_TILEDEPTH))
            fprintf(fd, " Tile Depth: %lu", (unsigned long)td->td_tiledepth);
        fputc('\n', fd);
    }
    if (TIFFFieldSet(tif, FIELD_RESOLUTION)) {
        fprintf(fd, "  Resolution: %g, %g", td->td_xresolution, td->td_yresolution);
        // The unit is added only when it was set itself. Without it the two numbers stand bare,
        // even though the directory holds inches as its default.
        if (TIFFFieldSet(tif, FIELD_RESOLUTIONUNIT)) {
            switch (td->td_resolutionunit) {
            case RESUNIT_NONE:
                fputs(" (unitless)", fd);
                break;
            case RESUNIT_INCH:
                fputs(" pixels/inch", fd);
                break;
            case RESUNIT_CENTIMETER:
                fputs(" pixels/cm", fd);
                break;
            default:
                fprintf(fd, " (unit %u = 0x%x)", td->td_resolutionunit, td->td_resolutionunit);
                break;
            }
        }
        fputc('\n', fd);
    }
    if (TIFFFieldSet(tif, FIELD_POSITION))
        fprintf(fd, "  Position: %g, %g\n", td->td_xposition, td->td_yposition);
    if (TIFFFieldSet(tif, FIELD_BITSPERSAMPLE))
        fprintf(fd, "  Bits/Sample: %u\n", td->td_bitspersample);
    if (TIFFFieldSet(tif, FIELD_SAMPLEFORMAT)) {
        static constexpr Named formats[] = {
            {1, "unsigned integer\n"},       {2, "signed integer\n"},
            {3, "IEEE floating point\n"},    {4, "void\n"},
            {5, "complex signed integer\n"}, {6, "complex IEEE floating point\n"},
        };
        fputs("  Sample Format: ", fd);
        printNamed(fd, formats, td->td_sampleformat);
    }
    if (TIFFFieldSet(tif, FIELD_COMPRESSION)) {
        const TIFFCodec* c = TIFFFindCODEC(td->td_compression);
        fputs("  Compression Scheme: ", fd);
        if (c != nullptr)
            fprintf(fd, "%s\n", c->name);
        else
            fallback(fd, td->td_compression);
    }
    if (TIFFFieldSet(tif, FIELD_PHOTOMETRIC)) {
        fputs("  Photometric Interpretation: ", fd);
        // The table covers 0 to 8. The two Log2 values lie far outside it and are tested by name,
        // and anything else is printed as a number.
        if (td->td_photometric < 9)
            fprintf(fd, "%s\n", photoNames[td->td_photometric]);
        else if (td->td_photometric == PHOTOMETRIC_LOGL)
            fputs("CIE Log2(L)\n", fd);
        else if (td->td_photometric == PHOTOMETRIC_LOGLUV)
            fputs("CIE Log2(L) (u',v')\n", fd);
        else
            fallback(fd, td->td_photometric);
    }
    if (TIFFFieldSet(tif, FIELD_EXTRASAMPLES) && td->td_extrasamples != 0) {
        fprintf(fd, "  Extra Samples: %u<", td->td_extrasamples);
        const char* sep = "";
        // If the count is set but the array is missing, the loop does not run and the line still
        // closes, as in "2<>".
        for (uint16 i = 0; td->td_sampleinfo != nullptr && i < td->td_extrasamples; i++) {
            const unsigned v = td->td_sampleinfo[i];
            switch (v) {
            case EXTRASAMPLE_UNSPECIFIED:
                fprintf(fd, "%sunspecified", sep);
                break;
            case EXTRASAMPLE_ASSOCALPHA:
                fprintf(fd, "%sassoc-alpha", sep);
                break;
            case EXTRASAMPLE_UNASSALPHA:
                fprintf(fd, "%sunassoc-alpha", sep);
                break;
            default:
                fprintf(fd, "%s%u (0x%x)", sep, v, v);
                break;
            }
            sep = ", ";
        }
        fputs(">\n", fd);
    }
    if (TIFFFieldSet(tif, FIELD_INKNAMES)) {
        fputs("  Ink Names: ", fd);
        const char* cp = td->td_inknames;
        // The names lie one after another in a single buffer, each ended by a null byte. left
        // holds the bytes not yet read and starts at zero for a missing buffer or a length that is
        // not positive.
        size_t left = cp != nullptr && td->td_inknameslen > 0 ? size_t(td->td_inknameslen) : 0;
        const char* sep = "";
        for (uint16 i = 0; i < td->td_samplesperpixel && left > 0; i++) {
            fputs(sep, fd);
            printAsciiN(fd, cp, left);
            const size_t len = strnlen(cp, left);
            // Steps over the name and its terminator, or to the end of the buffer if the last name
            // has none. For "Cyan" and "Red" in 9 bytes, the first pass uses 5 and the second 4;
            // left is then 0 and the loop ends, even with four samples per pixel.
            const size_t used = len < left ? len + 1 : left;
            cp += used;
            left -= used;
            sep = ", ";
        }
        fputc('\n', fd);
    }
    if (TIFFFieldSet(tif, FIELD_THRESHHOLDING)) {
        static constexpr Named kinds[] = {
            {1, "bilevel art scan\n"},
            {2, "halftone or dithered scan\n"},
            {3, "error diffused\n"},
        };
        fputs("  Thresholding: ", fd);
        printNamed(fd, kinds, td->td_threshholding);
    }
    if (TIFFFieldSet(tif, FIELD_FILLORDER)) {
        static constexpr Named orders[] = {{1, "msb-to-lsb\n"}, {2, "lsb-to-msb\n"}};
        fputs("  FillOrder: ", fd);
        printNamed(fd, orders, td->td_fillorder);
    }
    if (TIFFFieldSet(tif, FIELD_YCBCRSUBSAMPLING)) {
        /* Through the getter, so that a codec may answer for the file. */
        uint16 h = td->td_ycbcrsubsampling[0], v = td->td_ycbcrsubsampling[1];
        // The result is not checked: h and v already hold the directory's own values, which are
        // printed if the getter leaves them untouched.
        TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        fprintf(fd, "  YCbCr Subsampling: %u, %u\n", h, v);
    }
    if (TIFFFieldSet(tif, FIELD_YCBCRPOSITIONING)) {
        static constexpr Named positions[] = {{1, "centered\n"}, {2, "cosited\n"}};
        fputs("  YCbCr Positioning: ", fd);
        printNamed(fd, positions, td->td_ycbcrpositioning);
    }
    if (TIFFFieldSet(tif, FIELD_HALFTONEHINTS))
        fprintf(fd, "  Halftone Hints: light %u dark %u\n", td->td_halftonehints[0],
                td->td_halftonehints[1]);
    if (TIFFFieldSet(tif, FIELD_ORIENTATION)) {
        fputs("  Orientation: ", fd);
        if (td->td_orientation < 9)
            fprintf(fd, "%s\n", orientNames[td->td_orientation]);
        else
            fallback(fd, td->td_orientation);
    }
    if (TIFFFieldSet(tif, FIELD_SAMPLESPERPIXEL))
        fprintf(fd, "  Samples/Pixel: %u\n", td->td_samplesperpixel);
    if (TIFFFieldSet(tif, FIELD_ROWSPERSTRIP)) {
        fputs("  Rows/Strip: ", fd);
        // The all-ones value is the default from TIFFDefaultDirectory and stands for a single
        // strip without a row limit, so it is shown as a word.
        if (td->td_rowsperstrip == 0xffffffffU)
            fputs("(infinite)\n", fd);
        else
            fprintf(fd, "%lu\n", (unsigned long)td->td_rowsperstrip);
    }
    if (TIFFFieldSet(tif, FIELD_MINSAMPLEVALUE))
        fprintf(fd, "  Min Sample Value: %u\n", td->td_minsamplevalue);
    if (TIFFFieldSet(tif, FIELD_MAXSAMPLEVALUE))
        fprintf(fd, "  Max Sample Value: %u\n", td->td_maxsamplevalue);
    if (TIFFFieldSet(tif, FIELD_SMINSAMPLEVALUE))
        fprintf(fd, "  SMin Sample Value: %g\n", td->td_sminsamplevalue);
    if (TIFFFieldSet(tif, FIELD_SMAXSAMPLEVALUE))
        fprintf(fd, "  SMax Sample Value: %g\n", td->td_smaxsamplevalue);
    if (TIFFFieldSet(tif, FIELD_PLANARCONFIG)) {
        static constexpr Named configs[] = {
            {1, "single image plane\n"},
            {2, "separate image planes\n"},
        };
        fputs("  Planar Configuration: ", fd);
        printNamed(fd, configs, td->td_planarconfig);
    }
    if (TIFFFieldSet(tif, FIELD_PAGENUMBER))
        fprintf(fd, "  Page Number: %u-%u\n", td->td_pagenumber[0], td->td_pagenumber[1]);
    if (TIFFFieldSet(tif, FIELD_COLORMAP)) {
        fputs("  Color Map: ", fd);
        uint16* const* cm = td->td_colormap;
        // The rows need the caller's flag and all three tables, since each row reads the same
        // index from each. Otherwise the line only says that the map is present.
        if ((flags & TIFFPRINT_COLORMAP) && cm[0] != nullptr && cm[1] != nullptr &&
            cm[2] != nullptr) {
            fputc('\n', fd);
            const uint32 n = td->td_colormapcount;
            for (uint32 l = 0; l < n; l++)
                fprintf(fd, "   %5lu: %5u %5u %5u\n", (unsigned long)l, cm[0][l], cm[1][l],
                        cm[2][l]);
        } else
            fputs("(present)\n", fd);
    }
    // The default curve that TIFFVGetFieldDefaulted may leave in the directory does not set this
    // field bit, so asking for the default does not add a block here.
    if (TIFFFieldSet(tif, FIELD_TRANSFERFUNCTION)) {
        fputs("  Transfer Function: ", fd);
        uint16* const* tf = td->td_transferfunction;
        if ((flags & TIFFPRINT_CURVES) && tf[0] != nullptr) {
            fputc('\n', fd);
            /* The second and third tables are printed when they are held. */
            const bool three = tf[1] != nullptr && tf[2] != nullptr;
            const uint32 n = td->td_transfercount;
            for (uint32 l = 0; l < n; l++) {
                fprintf(fd, "    %2lu: %5u", (unsigned long)l, tf[0][l]);
                if (three)
                    fprintf(fd, " %5u %5u", tf[1][l], tf[2][l]);
                fputc('\n', fd);
            }
        } else
            fputs("(present)\n", fd);
    }
    if (TIFFFieldSet(tif, FIELD_SUBIFD)) {
        fputs("  SubIFD Offsets:", fd);
        for (uint16 i = 0; td->td_subifd != nullptr && i < td->td_nsubifd; i++)
            fprintf(fd, " %5lu", (unsigned long)td->td_subifd[i]);
        fputc('\n', fd);
    }
    // Custom tags come out in the order in which the directory holds them.
    for (int i = 0; i < td->td_customValueCount; i++)
        printCustom(tif, fd, td->td_customValues[i]);

    // TIFFDefaultDirectory clears this hook before the extender and the codec are set up, so it is
    // null unless something installed it afterwards. It receives the flags unchanged and writes
    // its own complete lines.
    if (tif->tif_tagmethods.printdir != nullptr)
        (*tif->tif_tagmethods.printdir)(tif, fd, flags);

    if ((flags & TIFFPRINT_STRIPS) && TIFFFieldSet(tif, FIELD_STRIPOFFSETS) &&
        td->td_stripoffset != nullptr) {
        fprintf(fd, "  %lu %s:\n", (unsigned long)td->td_nstrips,
                isTiled(tif) ? "Tiles" : "Strips");
        // td_nstrips counts tiles when the image is tiled, so one loop serves both. Each pair is
        // offset and byte count, and the count shows as 0 when that array is absent.
        for (uint32 s = 0; s < td->td_nstrips; s++)
            fprintf(
                fd, "    %3lu: [%8lu, %8lu]\n", (unsigned long)s,
                (unsigned long)td->td_stripoffset[s],
                (unsigned long)(td->td_stripbytecount != nullptr ? td->td_stripbytecount[s] : 0));
    }
}

} // extern "C"
