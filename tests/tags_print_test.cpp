// The printed dump of a directory, compared character for character: whole
// dumps of a few directories, a table of the per-tag lines, the custom tag
// printers by type, the three print flags and the codec hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "builder.h"
#include "capture.h"
#include "memio.h"
#include "quarvel_private.h"
#include "scratch.h"

namespace {

// Fills or reads a directory, prints it to a stream whose text is captured, and compares that text
// with a literal. dump does the printing for whole-directory checks. The tests on the Print
// fixture set fields on a writable handle and mostly compare through body, which removes the lines
// a fresh directory prints anyway, so each expected string holds just what the fields add. The
// tests at the end call the ASCII helpers directly and open files built in memory, where strip and
// tile tables and the codec hook come into play.
std::string dump(TIFF* tif, long flags = TIFFPRINT_NONE)
{
    return printedBy([&](FILE* fd) { TIFFPrintDirectory(tif, fd, flags); });
}

// A directory filled through TIFFSetField on a handle open for writing.
class Print : public ScratchHandle {
protected:
    // The dump without its first line and without the Compression line of a
    // fresh directory, which every dump of such a directory holds.
    std::string body(long flags = TIFFPRINT_NONE)
    {
        // Returns what the fields set by the test contribute. The first line is checked before it
        // is cut, and with EXPECT because ASSERT cannot be used in a function that returns a
        // value. Offset 0 there belongs to a directory that has not been written to a file.
        std::string s = dump(tif, flags);
        const std::string head = "TIFF Directory at offset 0x0 (0)\n";
        EXPECT_EQ(s.substr(0, head.size()), head);
        s.erase(0, head.size());
        const std::string none = "  Compression Scheme: None\n";
        // Removed only when it reads None. A case that sets another scheme keeps its line, which
        // is how the PackBits and 12345 cases can check it.
        if (size_t at = s.find(none); at != std::string::npos)
            s.erase(at, none.size());
        return s;
    }
};

// Built-in fields print in a fixed order whatever the order of the calls: the resolution is set
// after the photometric interpretation here but printed well before it. Changing the printer's
// order, spacing or number format breaks this one comparison.
TEST_F(Print, WholeDirectory)
{
    uint16 alpha[] = {EXTRASAMPLE_UNASSALPHA};
    // The two bits combine to 3, and the dump gives the name of each bit, joined by a slash,
    // followed by the number in decimal and hex.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE | FILETYPE_PAGE), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 640), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 480), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_RGB), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha), 1);
    // Resolutions and positions print in the shortest form, 300 and 150.5, while the custom
    // BaselineNoise below prints with six fixed decimals, 0.500000.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.5), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_XPOSITION, 1.5), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_YPOSITION, 0.0), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG), 1);
    // One tag with two values, passed as separate arguments and printed as 2-5.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PAGENUMBER, 2, 5), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SOFTWARE, "quarvel\ttest"), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "two\nlines"), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BASELINENOISE, 0.5), 1);

    // Custom values come last, in the order they were set, and unescaped.
    EXPECT_EQ(dump(tif), "TIFF Directory at offset 0x0 (0)\n"
                         "  Subfile Type: reduced-resolution image/multi-page document (3 = 0x3)\n"
                         "  Image Width: 640 Image Length: 480\n"
                         "  Resolution: 300, 150.5 pixels/inch\n"
                         "  Position: 1.5, 0\n"
                         "  Bits/Sample: 8\n"
                         "  Compression Scheme: None\n"
                         "  Photometric Interpretation: RGB color\n"
                         "  Extra Samples: 1<unassoc-alpha>\n"
                         "  Orientation: row 0 bottom, col 0 lhs\n"
                         "  Samples/Pixel: 4\n"
                         "  Rows/Strip: 16\n"
                         "  Planar Configuration: single image plane\n"
                         "  Page Number: 2-5\n"
                         "  Software: quarvel\ttest\n"
                         "  ImageDescription: two\nlines\n"
                         "  BaselineNoise: 0.500000\n");
}

// A table of small directories, each with the exact text it adds to a dump. The setters ignore the
// result of TIFFSetField, so a refused value shows up as a line missing from the text. To cover
// another tag or value, add a row.
TEST_F(Print, OneLinePerTag)
{
    // Static, so the lambdas below can name these arrays without capturing them.
    static uint16 threeExtras[] = {0, 1, 2};
    static uint32 subifds[] = {100, 2000};
    struct Case {
        const char* name;
        std::function<void(TIFF*)> set;
        std::string text;
    };
    const Case cases[] = {
        {"subfile type 0", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0); },
         "  Subfile Type: (0 = 0x0)\n"},
        {"subfile type mask", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, 4); },
         "  Subfile Type: transparency mask (4 = 0x4)\n"},
        {"subfile type all bits", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0xf); },
         "  Subfile Type: reduced-resolution image/multi-page document/transparency mask "
         "(15 = 0xf)\n"},
        {"image depth",
         [](TIFF* t) {
             // Width and length share a line, so the length appears as 0 although it was never
             // set. The depth joins the same line when it is set.
             TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
             TIFFSetField(t, TIFFTAG_IMAGEDEPTH, 4);
         },
         "  Image Width: 2 Image Length: 0 Image Depth: 4\n"},
        {"tiles",
         [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
             TIFFSetField(t, TIFFTAG_TILELENGTH, 32);
             TIFFSetField(t, TIFFTAG_TILEDEPTH, 2);
         },
         "  Tile Width: 16 Tile Length: 32 Tile Depth: 2\n"},
        {"resolution without unit",
         [](TIFF* t) {
             // With no unit set, nothing follows the numbers. The next two cases set units 1 and 3
             // and get "(unitless)" and "pixels/cm".
             TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0);
             TIFFSetField(t, TIFFTAG_YRESOLUTION, 0.25);
         },
         "  Resolution: 72, 0.25\n"},
        {"resolution unitless",
         [](TIFF* t) {
             // Y is not set, yet the line still shows both values, with 0 for the missing one.
             TIFFSetField(t, TIFFTAG_XRESOLUTION, 1.0);
             TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, 1);
         },
         "  Resolution: 1, 0 (unitless)\n"},
        {"resolution per cm",
         [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_XRESOLUTION, 1.0);
             TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, 3);
         },
         "  Resolution: 1, 0 pixels/cm\n"},
        {"sample format float", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, 3); },
         "  Sample Format: IEEE floating point\n"},
        {"sample format complex float", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, 6); },
         "  Sample Format: complex IEEE floating point\n"},
        {"compression by name", [](TIFF* t) { TIFFSetField(t, TIFFTAG_COMPRESSION, 32773); },
         "  Compression Scheme: PackBits\n"},
        {"compression unknown", [](TIFF* t) { TIFFSetField(t, TIFFTAG_COMPRESSION, 12345); },
         "  Compression Scheme: 12345 (0x3039)\n"},
        {"photometric 7 from the table",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, 7); },
         "  Photometric Interpretation: 7 (0x7)\n"},
        {"photometric 8", [](TIFF* t) { TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, 8); },
         "  Photometric Interpretation: CIE L*a*b*\n"},
        {"photometric 9 falls back",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, 9); },
         "  Photometric Interpretation: 9 (0x9)\n"},
        {"photometric logl",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, 32844); },
         "  Photometric Interpretation: CIE Log2(L)\n"},
        {"photometric logluv",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, 32845); },
         "  Photometric Interpretation: CIE Log2(L) (u',v')\n"},
        {"no extra samples", [](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 0, nullptr); },
         ""},
        {"three extra samples",
         [](TIFF* t) {
             // The samples line in the expected text comes from this call. It prints after the
             // extra samples, although it is set first.
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
             TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 3, threeExtras);
         },
         "  Extra Samples: 3<unspecified, assoc-alpha, unassoc-alpha>\n  Samples/Pixel: 4\n"},
        {"ink names escaped",
         [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 2);
             // The count of 10 covers both names with their terminators: "cyan" and its NUL make 5
             // bytes, "ma", tab, "g" and NUL another 5. The dump separates the names with a comma
             // and escapes the tab, unlike the Software string in WholeDirectory.
             TIFFSetField(t, TIFFTAG_INKNAMES, 10, "cyan\0ma\tg\0");
         },
         "  Ink Names: cyan, ma\\tg\n  Samples/Pixel: 2\n"},
        {"thresholding", [](TIFF* t) { TIFFSetField(t, TIFFTAG_THRESHHOLDING, 2); },
         "  Thresholding: halftone or dithered scan\n"},
        {"thresholding unknown", [](TIFF* t) { TIFFSetField(t, TIFFTAG_THRESHHOLDING, 4); },
         "  Thresholding: 4 (0x4)\n"},
        {"fill order", [](TIFF* t) { TIFFSetField(t, TIFFTAG_FILLORDER, 2); },
         "  FillOrder: lsb-to-msb\n"},
        {"ycbcr subsampling", [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 1); },
         "  YCbCr Subsampling: 2, 1\n"},
        {"ycbcr positioning", [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, 2); },
         "  YCbCr Positioning: cosited\n"},
        {"ycbcr positioning unknown", [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, 3); },
         "  YCbCr Positioning: 3 (0x3)\n"},
        {"halftone hints", [](TIFF* t) { TIFFSetField(t, TIFFTAG_HALFTONEHINTS, 10, 200); },
         "  Halftone Hints: light 10 dark 200\n"},
        {"orientation", [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, 8); },
         "  Orientation: row 0 lhs, col 0 bottom\n"},
        {"rows per strip infinite",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 0xffffffffu); },
         "  Rows/Strip: (infinite)\n"},
        {"sample value range",
         [](TIFF* t) {
             // Set in the reverse of the printed order, to show that the minimum comes before the
             // maximum regardless. The SMin and SMax pair holds fractions and a negative number,
             // which the integer pair cannot.
             TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, 254);
             TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, 1);
             TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, 2.25);
             TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, -1.5);
         },
         "  Min Sample Value: 1\n  Max Sample Value: 254\n"
         "  SMin Sample Value: -1.5\n  SMax Sample Value: 2.25\n"},
        {"separate planes", [](TIFF* t) { TIFFSetField(t, TIFFTAG_PLANARCONFIGURATION, 2); },
         "  Planar Configuration: separate image planes\n"},
        {"subifds", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBIFD, 2, subifds); },
         "  SubIFD Offsets:   100  2000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns 0 on success, unlike TIFFSetField, which returns 1. Starting each case from a
        // new directory keeps the fields of one case out of the text of the next.
        ASSERT_EQ(TIFFCreateDirectory(tif), 0);
        c.set(tif);
        EXPECT_EQ(body(), c.text);
        // Releases the values this case stored before the next pass creates another directory on
        // the same handle.
        TIFFFreeDirectory(tif);
    }
}

// These tags have a layout of their own in the printer instead of the plain comma-separated list
// that GenericValuesByType checks. Binary blocks such as profiles are reported by size, without
// their contents.
TEST_F(Print, CustomTagsWithTheirOwnLayout)
{
    static float whitePoint[] = {0.3127f, 0.329f};
    // Three pairs of black and white. The number of rows printed follows the samples per pixel, so
    // the same array gives three rows with 3 samples and just "0: 0 255" with the default of one.
    static float refBW[] = {0, 255, 128, 255, 128, 255};
    // Shared by two cases that pass counts of 10 and 7; the printed size is the count passed, not
    // the size of the array.
    static uint8 bytes[10] = {};
    // The count for this tag is in 32-bit units while the dump speaks of bytes, so 3 prints as 12.
    static uint32 iptc[3] = {};
    struct Case {
        const char* name;
        std::function<void(TIFF*)> set;
        std::string text;
    };
    // The XML packet is written by length, not as a C string: its 6 bytes are five characters and
    // the terminating NUL, so the NUL appears in the dump. The expected text has to be a
    // std::string with '\0' appended, since a plain literal would be cut off at that point.
    const Case cases[] = {
        {"ink set cmyk", [](TIFF* t) { TIFFSetField(t, TIFFTAG_INKSET, 1); }, "  Ink Set: CMYK\n"},
        {"ink set other", [](TIFF* t) { TIFFSetField(t, TIFFTAG_INKSET, 2); },
         "  Ink Set: 2 (0x2)\n"},
        {"dot range", [](TIFF* t) { TIFFSetField(t, TIFFTAG_DOTRANGE, 3, 255); },
         "  Dot Range: 3-255\n"},
        {"white point", [](TIFF* t) { TIFFSetField(t, TIFFTAG_WHITEPOINT, whitePoint); },
         "  White Point: 0.3127-0.329\n"},
        {"reference black white, three samples",
         [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
             TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, refBW);
         },
         "  Samples/Pixel: 3\n  Reference Black/White:\n"
         "     0:     0   255\n     1:   128   255\n     2:   128   255\n"},
        {"reference black white, one sample",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, refBW); },
         "  Reference Black/White:\n     0:     0   255\n"},
        {"xml packet written as is",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_XMLPACKET, uint32(6), "<x\n/>"); },
         std::string("  XMLPacket (XMP Metadata):\n<x\n/>") + '\0' + "\n"},
        {"photoshop", [](TIFF* t) { TIFFSetField(t, TIFFTAG_PHOTOSHOP, uint32(10), bytes); },
         "  Photoshop Data: <present>, 10 bytes\n"},
        {"icc profile", [](TIFF* t) { TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32(7), bytes); },
         "  ICC Profile: <present>, 7 bytes\n"},
        {"iptc counts longs",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, uint32(3), iptc); },
         "  RichTIFFIPTC Data: <present>, 12 bytes\n"},
        {"sample to nits", [](TIFF* t) { TIFFSetField(t, TIFFTAG_STONITS, 123.456); },
         "  Sample to Nits conversion factor: 1.2346e+02\n"},
        {"fixed-length string",
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_DATETIME, "2024:01:02 03:04:05"); },
         "  DateTime: 2024:01:02 03:04:05\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TIFFCreateDirectory(tif), 0);
        c.set(tif);
        EXPECT_EQ(body(), c.text);
        TIFFFreeDirectory(tif);
    }
}

// Private tags of every type, with and without a passed count, take the
// generic printer.
TEST_F(Print, GenericValuesByType)
{
    // The name member of TIFFFieldInfo is a plain char*, which a string literal does not convert
    // to, hence the cast.
    auto n = [](const char* s) { return const_cast<char*>(s); };
    // The counts and the pass-count column decide how TIFFSetField must be called below. A fixed
    // count of 1 takes the value itself, a larger fixed count takes an array, and a passed count
    // goes before the array: TIFF_VARIABLE with a 16-bit count, TIFF_VARIABLE2 with a 32-bit one.
    // Static storage keeps the table valid after the test body returns.
    static const TIFFFieldInfo extra[] = {
        {65100, 3, 3, TIFF_SHORT, FIELD_CUSTOM, 1, 0, n("ShortTriple")},
        {65101, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SSHORT, FIELD_CUSTOM, 1, 1, n("SShortList")},
        {65102, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SLONG, FIELD_CUSTOM, 1, 1, n("SLongList")},
        {65103, 2, 2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 0, n("UndefPair")},
        {65104, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, n("OneDouble")},
        {65105, 1, 1, TIFF_IFD, FIELD_CUSTOM, 1, 0, n("OneIFD")},
        {65106, 2, 2, TIFF_SBYTE, FIELD_CUSTOM, 1, 0, n("SBytePair")},
        {65107, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, n("OneLong")},
        {65108, 1, 1, TIFF_FLOAT, FIELD_CUSTOM, 1, 0, n("OneFloat")},
        {65109, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, n("ByteList")},
        {65110, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0, n("OneSRational")},
        {65111, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 1, n("CountedText")},
    };
    // Has to come before the TIFFSetField calls, because the library knows these private tag
    // numbers, their types and their counts from this table alone.
    TIFFMergeFieldInfo(tif, extra, int(sizeof extra / sizeof extra[0]));

    // Values at the ends of each range expose a wrong width or sign: 65535 read as signed would
    // print -1, and -1 read as unsigned would print 65535.
    uint16 shorts[] = {1, 2, 65535};
    int16 sshorts[] = {-1, 0, 32767};
    int32 slongs[] = {-70000, 5};
    // Undefined bytes print in hex, 0x0,0xab, while the TIFF_BYTE list below prints in decimal.
    uint8 undef[] = {0, 0xab};
    int8 sbytes[] = {-128, 127};
    uint8 blist[] = {0, 9, 255};
    Capture cap;
    ASSERT_EQ(TIFFSetField(tif, 65100, shorts), 1);
    ASSERT_EQ(TIFFSetField(tif, 65101, 3, sshorts), 1);
    ASSERT_EQ(TIFFSetField(tif, 65102, uint32(2), slongs), 1);
    ASSERT_EQ(TIFFSetField(tif, 65103, undef), 1);
    ASSERT_EQ(TIFFSetField(tif, 65104, 2.5), 1);
    ASSERT_EQ(TIFFSetField(tif, 65105, uint32(500)), 1);
    ASSERT_EQ(TIFFSetField(tif, 65106, sbytes), 1);
    // Larger than a signed 32-bit integer can hold, so a signed conversion would print a negative
    // number.
    ASSERT_EQ(TIFFSetField(tif, 65107, uint32(4000000000u)), 1);
    // Like 2.5 and -0.25, an exact binary fraction, so the six printed decimals do not depend on
    // rounding.
    ASSERT_EQ(TIFFSetField(tif, 65108, 0.125), 1);
    ASSERT_EQ(TIFFSetField(tif, 65109, uint32(3), blist), 1);
    ASSERT_EQ(TIFFSetField(tif, 65110, -0.25), 1);
    // The count of 4 includes the terminating NUL, which the dump does not show.
    ASSERT_EQ(TIFFSetField(tif, 65111, 4, "abc"), 1);

    EXPECT_EQ(body(), "  ShortTriple: 1,2,65535\n"
                      "  SShortList: -1,0,32767\n"
                      "  SLongList: -70000,5\n"
                      "  UndefPair: 0x0,0xab\n"
                      "  OneDouble: 2.500000\n"
                      "  OneIFD: 0x1f4\n"
                      "  SBytePair: -128,127\n"
                      "  OneLong: 4000000000\n"
                      "  OneFloat: 0.125000\n"
                      "  ByteList: 0,9,255\n"
                      "  OneSRational: -0.250000\n"
                      "  CountedText: abc\n");
    EXPECT_TRUE(cap.errors.empty());
}

TEST_F(Print, ColorMapAndTransferFunctionFlags)
{
    uint16 r[] = {0, 1, 2, 65535}, g[] = {10, 11, 12, 13}, b[] = {20, 21, 22, 23};
    // Two bits per sample mean 1 << 2 = 4 entries, the length of the arrays above. This is set
    // first because the map and curve calls pass no length of their own.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 2), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b), 1);
    // With one sample per pixel the tag takes a single curve, here g, so each row printed under
    // the curves flag has one number.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, g), 1);

    const std::string head = "  Bits/Sample: 2\n";
    // Without flags both tables shrink to "(present)". Each of the next two dumps passes one flag
    // and expands that table alone.
    EXPECT_EQ(body(), head + "  Color Map: (present)\n  Transfer Function: (present)\n");
    EXPECT_EQ(body(TIFFPRINT_COLORMAP), head + "  Color Map: \n"
                                               "       0:     0    10    20\n"
                                               "       1:     1    11    21\n"
                                               "       2:     2    12    22\n"
                                               "       3: 65535    13    23\n"
                                               "  Transfer Function: (present)\n");
    EXPECT_EQ(body(TIFFPRINT_CURVES), head + "  Color Map: (present)\n"
                                             "  Transfer Function: \n"
                                             "     0:    10\n"
                                             "     1:    11\n"
                                             "     2:    12\n"
                                             "     3:    13\n");

    // Three samples of colour hold three curves, printed side by side.
    TIFFFreeDirectory(tif);
    ASSERT_EQ(TIFFCreateDirectory(tif), 0);
    // One bit gives 1 << 1 = 2 rows, so the last two entries of each array are left unused.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, r, g, b), 1);
    // The strips flag adds nothing here because this directory has no strips to list.
    EXPECT_EQ(body(TIFFPRINT_CURVES | TIFFPRINT_STRIPS), "  Bits/Sample: 1\n"
                                                         "  Samples/Pixel: 3\n"
                                                         "  Transfer Function: \n"
                                                         "     0:     0    10    20\n"
                                                         "     1:     1    11    21\n");
}

TEST(PrintAscii, Escapes)
{
    // Control characters with a C escape use it, and other unprintable bytes become three octal
    // digits. Byte 0377 is negative where char is signed, and must still print as \377 without
    // sign extension. Quotes and backslashes pass through unchanged.
    EXPECT_EQ(printedBy([](FILE* fd) { _TIFFprintAscii(fd, "a\tb\bc\rd\ne\vf\001g\377 ~\"\\"); }),
              "a\\tb\\bc\\rd\\ne\\vf\\001g\\377 ~\"\\");
    // The tag form escapes the value in the same way and adds the indent, the name, the quotes and
    // the newline. An empty value still prints its pair of quotes.
    EXPECT_EQ(printedBy([](FILE* fd) { _TIFFprintAsciiTag(fd, "Name", "two\nlines"); }),
              "  Name: \"two\\nlines\"\n");
    EXPECT_EQ(printedBy([](FILE* fd) { _TIFFprintAsciiTag(fd, "Empty", ""); }), "  Empty: \"\"\n");
}

// ---- Directories read from files ------------------------------------------

long g_hookFlags = -1;
void hook(TIFF*, FILE* fd, long flags)
{
    // Kept in a global because the hook is a plain function pointer and has no other way to hand
    // the flags back to the test.
    g_hookFlags = flags;
    fputs("  (codec lines)\n", fd);
}

// Uses files opened for reading, since the strip and tile tables need real offsets and sizes. Both
// byte orders must produce the same text, as the dump shows values and not stored bytes.
TEST(PrintRead, StripsTilesAndTheCodecHook)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        TiffBuilder b(big);
        uint32_t at = b.simpleImage(2, 2, 8, 1, {1, 2, 3, 4}, PHOTOMETRIC_MINISBLACK,
                                    {b.asciiEntry(TIFFTAG_SOFTWARE, "me")});
        // The 8-byte header and 4 bytes of pixels put the directory at 12, which the first line
        // prints as 0xc. The strip table relies on the same layout: offset 8, size 4.
        ASSERT_EQ(at, 12u);
        MemFile file(b.bytes());
        TIFF* tif = file.open("r");
        ASSERT_NE(tif, nullptr);

        const std::string text = "TIFF Directory at offset 0xc (12)\n"
                                 "  Image Width: 2 Image Length: 2\n"
                                 "  Bits/Sample: 8\n"
                                 "  Compression Scheme: None\n"
                                 "  Photometric Interpretation: min-is-black\n"
                                 "  Samples/Pixel: 1\n"
                                 "  Rows/Strip: 2\n"
                                 "  Planar Configuration: single image plane\n"
                                 "  Software: me\n";
        const std::string strips = "  1 Strips:\n"
                                   "      0: [       8,        4]\n";
        EXPECT_EQ(dump(tif), text);
        EXPECT_EQ(dump(tif, TIFFPRINT_STRIPS), text + strips);

        // The codec's lines come after the custom tags and before the strip
        // table; the hook receives every flag, its own included.
        TIFFAccessTagMethods(tif)->printdir = hook;
        // The extra bit 0x100 leaves the generic text as it was; it is there to show that the
        // printer passes on bits besides the strips flag.
        EXPECT_EQ(dump(tif, TIFFPRINT_STRIPS | 0x100), text + "  (codec lines)\n" + strips);
        EXPECT_EQ(g_hookFlags, TIFFPRINT_STRIPS | 0x100);
        TIFFClose(tif);
    }

    // A tiled image lists tiles.
    TiffBuilder b;
    // Writes the header with an empty first-directory link. The put32 at offset 4 fills it in once
    // the directory has been placed.
    b.header(0);
    // One 16 by 16 tile of 8-bit samples takes 256 bytes. It follows the 8-byte header, hence the
    // offset 8 in the tile table.
    uint32_t data = b.pad(256, 9);
    // Entries are given in ascending tag order, as TIFF requires. Tags 322 to 325 hold the tile
    // width, length, offsets and byte counts, and they take the place of the strip tags.
    b.put32(4, b.ifd({b.longEntry(256, {16}), b.longEntry(257, {16}), b.shortEntry(258, {8}),
                      b.shortEntry(259, {1}), b.shortEntry(262, {1}), b.shortEntry(277, {1}),
                      b.longEntry(322, {16}), b.longEntry(323, {16}), b.longEntry(324, {data}),
                      b.longEntry(325, {256})}));
    MemFile file(b.bytes());
    TIFF* tif = file.open("r");
    ASSERT_NE(tif, nullptr);
    const std::string s = dump(tif, TIFFPRINT_STRIPS);
    EXPECT_NE(s.find("  Tile Width: 16 Tile Length: 16\n"), std::string::npos) << s;
    // Comparing from the heading to the end of the dump also proves that nothing follows the tile
    // table. If the heading is missing, substr throws and the test fails.
    EXPECT_EQ(s.substr(s.find("  1 Tiles:")), "  1 Tiles:\n      0: [       8,      256]\n") << s;
    TIFFClose(tif);
}

} // namespace
