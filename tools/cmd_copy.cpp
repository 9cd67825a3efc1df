// quarvel copy [-c SCHEME] [-r ROWS | -t WxH] [-B|-L] IN OUT: every
// directory of IN, with its tags and image data, re-encoded into OUT.
//
// Each image is decoded whole into memory, then written with the chosen
// compression, strip or tile organisation and byte order.  OUT is written
// under a temporary name in its own folder and renamed only once complete,
// so a failed copy never leaves a half-written file under the final name.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "commands.h"
#include "quarvel.h"

namespace {

// Options are parsed into an Options value, then main directories of IN pass one at a time through
// Copier::copyDirectory, which decodes a page into an Image and hands it to writeOne. The pixels
// travel in that Image, but the tags are read straight from IN, so IN must stand at the directory
// the Image came from when writeOne runs. In OUT the tags come first, then the data through
// encode, then the directory entry. A page that cannot be read or coded is reported and left out
// while the copy goes on; a write failure ends it and discards the temporary file.
const char kProg[] = "quarvel copy";

// The -c choices; predictor 0 leaves the Predictor tag alone.  The fax
// codecs code bilevel pages only.
struct Scheme {
    const char* name;
    uint16 compression;
    uint16 predictor;
    bool bilevelOnly = false;
    // Reaches OUT for the two Group 3 entries alone: g3 writes 0 and g3:2d writes the
    // two-dimensional flag.
    uint32 group3Options = 0;
};
constexpr Scheme kSchemes[] = {
    {"none", COMPRESSION_NONE, 0},
    {"packbits", COMPRESSION_PACKBITS, 0},
    {"lzw", COMPRESSION_LZW, 0},
    {"lzw:2", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
    {"lzw:3", COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT},
    {"rle", COMPRESSION_CCITTRLE, 0, true},
    {"rlew", COMPRESSION_CCITTRLEW, 0, true},
    {"g3", COMPRESSION_CCITTFAX3, 0, true},
    {"g3:2d", COMPRESSION_CCITTFAX3, 0, true, GROUP3OPT_2DENCODING},
    {"g4", COMPRESSION_CCITTFAX4, 0, true},
};

// Zero or null means the option was not given, which works because parseU32 refuses 0. Rows and
// tile size exclude each other; cmdCopy enforces that in whichever order -r and -t appear.
struct Options {
    const Scheme* scheme = nullptr; // null: keep IN's
    uint32 rows = 0;                // strips of this many rows
    uint32 tileW = 0, tileH = 0;    // or tiles of this size
    int order = 0;                  // 'B', 'L', or 0 to keep IN's
};

// The scheme list is printed from kSchemes, so a new table entry shows up here by itself. The
// result is the exit status for a bad command line, distinct from the 1 used for a failed or
// partial copy.
int usage()
{
    fprintf(stderr, "usage: quarvel copy [-c ");
    for (const Scheme& s : kSchemes)
        fprintf(stderr, "%s%s", &s == kSchemes ? "" : "|", s.name);
    fprintf(stderr, "] [-r ROWS | -t WxH] [-B|-L] IN OUT\n");
    return 2;
}

bool parseU32(const char* s, uint32* v)
{
    char* end = nullptr;
    errno = 0;
    unsigned long n = strtoul(s, &end, 10);
    // The whole string has to be a number from 1 to 4294967295. "16x" stops at the x and fails on
    // *end, an empty string fails on end == s, and "-5" needs its own test because strtoul accepts
    // a minus sign and wraps the value. On failure *v is left untouched.
    if (errno || end == s || *end || n == 0 || n > 0xffffffffUL || *s == '-')
        return false;
    *v = uint32(n);
    return true;
}

// The geometry of one image as this tool handles it.
struct Geometry {
    uint32 width = 0, length = 0;
    uint16 bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
    // With separate planes there are spp buffers holding one sample per pixel; otherwise one
    // buffer holds spp samples per pixel. The loops and size formulas in decode and encode use
    // these two helpers and so need no further case split.
    uint32 planes() const { return planar == PLANARCONFIG_SEPARATE ? spp : 1; }
    uint32 perPixel() const { return planar == PLANARCONFIG_SEPARATE ? 1 : spp; }
    // Rows are padded to whole bytes: 10 pixels of one 1-bit sample give (10 + 7) / 8 = 2 bytes.
    // Also called with a tile width to get the row stride inside a tile.
    uint64_t rowBytes(uint32 w) const { return (uint64_t(w) * perPixel() * bps + 7) / 8; }
    uint64_t planeBytes() const { return rowBytes(width) * length; }
};

bool readGeometry(TIFF* in, Geometry* g)
{
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &g->width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &g->length);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &g->bps);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &g->spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIGURATION, &g->planar);
    // Any value other than separate is handled as interleaved, so later code has two cases to
    // consider.
    if (g->planar != PLANARCONFIG_SEPARATE)
        g->planar = PLANARCONFIG_CONTIG;
    // Width and length have no default, so a missing tag leaves 0 and the page is rejected here.
    // The later divisions and loops rely on these values being nonzero.
    return g->width && g->length && g->bps && g->spp;
}

// The decoded image: one buffer of whole rows per plane.
struct Image {
    Geometry g;
    std::vector<std::vector<uint8_t>> planes;
};

// LogL and LogLuv pages are copied as their native codes, which only the
// LogLuv schemes hold: exact, and whatever -c asks for the other pages.
// The user data format that is the native code, or -1 for other pages.
int nativeLogLuvFormat(TIFF* tif)
{
    uint16 comp = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, &photometric);
    if (comp != COMPRESSION_OVKLOG && comp != COMPRESSION_OVKLOG24)
        return -1;
    return photometric == PHOTOMETRIC_LOGL ? OVKLOGDATAFMT_16BIT : OVKLOGDATAFMT_RAW;
}

// Schemes that can be read but not written: their pages are re-encoded
// with LZW unless -c chooses.
bool isDecodeOnly(uint16 comp)
{
    return comp == COMPRESSION_NEXT || comp == COMPRESSION_THUNDERSCAN;
}

// Fills img from IN's current directory. On false, *why holds the reason for the report and img
// may be partly filled, so the caller must not use it.
bool decode(TIFF* in, Image* img, std::string* why)
{
    Geometry& g = img->g;
    int luv = nativeLogLuvFormat(in);
    // The data format is set before the geometry is read, because the LogLuv codec changes the
    // bits per sample to match the chosen format.
    if (luv >= 0 && !TIFFSetField(in, TIFFTAG_OVKLOGDATAFMT, luv)) {
        *why = "LogLuv data cannot be read";
        return false;
    }
    if (!readGeometry(in, &g)) {
        *why = "no usable image dimensions";
        return false;
    }
    uint16 photometric = 0, sub[2] = {1, 1};
    TIFFGetField(in, TIFFTAG_PHOTOMETRICINTERPRETATION, &photometric);
    // Subsampled data is stored in blocks, which rowBytes does not describe: a 2x2 block packs
    // four Y, one Cb and one Cr into 6 bytes, where the formula would count 12. The defaulted
    // lookup matters, since an absent tag means 2x2, not 1x1.
    if (photometric == PHOTOMETRIC_YCBCR &&
        TIFFGetFieldDefaulted(in, TIFFTAG_YCBCRSUBSAMPLING, &sub[0], &sub[1]) &&
        (sub[0] != 1 || sub[1] != 1)) {
        *why = "subsampled YCbCr data is not supported";
        return false;
    }
    // Tested before the buffers are allocated, so damaged dimensions cannot ask for a huge amount
    // of memory. The limit of 2 GiB applies to one plane; an image with three separate planes may
    // use three times that.
    if (g.planeBytes() > (uint64_t(1) << 31)) {
        *why = "image too large to copy";
        return false;
    }
    img->planes.assign(g.planes(), std::vector<uint8_t>(size_t(g.planeBytes())));
    uint64_t rb = g.rowBytes(g.width);
    if (TIFFIsTiled(in)) {
        uint32 tw = 0, th = 0;
        TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(in, TIFFTAG_TILELENGTH, &th);
        int32 tsize = TIFFTileSize(in);
        // A tile row must fill whole bytes, since tiles are placed with memcpy: a width of 20 with
        // one 1-bit sample gives 20 bits and is refused.
        if (!tw || !th || tsize <= 0 || (uint64_t(tw) * g.perPixel() * g.bps) % 8) {
            *why = "unusable tile geometry";
            return false;
        }
        std::vector<uint8_t> tile(static_cast<size_t>(tsize));
        uint64_t trb = g.rowBytes(tw);
        for (uint32 p = 0; p < g.planes(); p++)
            for (uint32 y = 0; y < g.length; y += th)
                for (uint32 x = 0; x < g.width; x += tw) {
                    uint32 t = TIFFComputeTile(in, x, y, 0, uint16(p));
                    if (TIFFReadEncodedTile(in, t, tile.data(), tsize) < 0) {
                        *why = "tile " + std::to_string(t) + " cannot be decoded";
                        return false;
                    }
                    // Tile columns start on whole bytes: tile widths are
                    // multiples of 16.
                    uint64_t at = uint64_t(x) * g.perPixel() * g.bps / 8;
                    // Cuts off the padding of tiles that reach past the right edge. For 100 pixels
                    // of 8-bit RGB in tiles 64 wide, rb is 300 and trb 192; the tile at x = 64
                    // starts at byte 192 and gives min(192, 108) = 108 bytes per row. The row loop
                    // trims the bottom edge likewise.
                    uint64_t n = std::min<uint64_t>(trb, rb - at);
                    for (uint32 r = 0; r < th && y + r < g.length; r++)
                        memcpy(img->planes[p].data() + (y + r) * rb + at, tile.data() + r * trb,
                               size_t(n));
                }
        return true;
    }
    uint32 rps = 0;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rps);
    // A file with a single strip may give a very large value here. Clamping it first keeps the
    // rounding-up sum below from wrapping around in 32 bits.
    if (rps == 0 || rps > g.length)
        rps = g.length;
    // Rounds up, so 100 rows in strips of 32 make (100 + 31) / 32 = 4 strips, the last with 100 -
    // 96 = 4 rows. Strips are numbered plane after plane: strip 2 of plane 1 is then 1 * 4 + 2 =
    // 6.
    uint32 perPlane = (g.length + rps - 1) / rps;
    for (uint32 p = 0; p < g.planes(); p++)
        for (uint32 k = 0; k < perPlane; k++) {
            uint32 rows = std::min(rps, g.length - k * rps);
            uint8_t* dst = img->planes[p].data() + uint64_t(k) * rps * rb;
            int32 want = int32(rows * rb);
            int32 got = TIFFReadEncodedStrip(in, p * perPlane + k, dst, want);
            // A short strip rejects the page, so missing rows are not passed off as the zeros the
            // buffer was filled with.
            if (got < want) {
                *why = "strip " + std::to_string(p * perPlane + k) + " cannot be decoded";
                return false;
            }
        }
    return true;
}

// A nonzero tw selects tiles and rows is then ignored; otherwise rows must lie between 1 and the
// image length. The layout tags must already be set on OUT, because tile numbers are computed from
// them.
bool encode(TIFF* out, const Image& img, uint32 rows, uint32 tw, uint32 th)
{
    const Geometry& g = img.g;
    uint64_t rb = g.rowBytes(g.width);
    if (tw) {
        uint64_t trb = g.rowBytes(tw);
        std::vector<uint8_t> tile(size_t(trb * th));
        for (uint32 p = 0; p < g.planes(); p++)
            for (uint32 y = 0; y < g.length; y += th)
                for (uint32 x = 0; x < g.width; x += tw) {
                    // Cleared for each tile, so that the padding of an edge tile is zero and not
                    // the remains of the tile before it. The buffer is scratch space, which also
                    // keeps img unchanged if writing swaps its bytes.
                    std::fill(tile.begin(), tile.end(), 0);
                    uint64_t at = uint64_t(x) * g.perPixel() * g.bps / 8;
                    uint64_t n = std::min<uint64_t>(trb, rb - at);
                    for (uint32 r = 0; r < th && y + r < g.length; r++)
                        memcpy(tile.data() + r * trb, img.planes[p].data() + (y + r) * rb + at,
                               size_t(n));
                    if (TIFFWriteEncodedTile(out, TIFFComputeTile(out, x, y, 0, uint16(p)),
                                             tile.data(), int32(tile.size())) <= 0)
                        return false;
                }
        return true;
    }
    uint32 perPlane = (g.length + rows - 1) / rows;
    for (uint32 p = 0; p < g.planes(); p++)
        for (uint32 k = 0; k < perPlane; k++) {
            uint32 n = std::min(rows, g.length - k * rows);
            // A copy: writing swaps the samples in place for the other byte order.
            std::vector<uint8_t> strip(img.planes[p].begin() + long(uint64_t(k) * rows * rb),
                                       img.planes[p].begin() +
                                           long(uint64_t(k) * rows * rb + n * rb));
            if (TIFFWriteEncodedStrip(out, p * perPlane + k, strip.data(), int32(strip.size())) <=
                0)
                return false;
        }
    return true;
}

// Descriptors of custom tags that OUT does not know, kept alive for as long
// as OUT is open (the registry references them).
struct TagKeeper {
    // Deques, not vectors: push_back leaves existing elements where they are, so the pointers held
    // by OUT's registry and the name pointers inside infos stay valid as more tags are added.
    std::deque<TIFFFieldInfo> infos;
    std::deque<std::string> names;
    const TIFFFieldInfo* keep(const TIFFFieldInfo* f)
    {
        names.push_back(f->field_name ? f->field_name : "");
        infos.push_back(*f);
        // The copied descriptor still points at IN's name, so it is redirected to the string kept
        // here.
        infos.back().field_name = names.back().data();
        return &infos.back();
    }
};

// Tags that point into IN and mean nothing in OUT.
bool isOffsetTag(uint32 tag)
{
    return tag == TIFFTAG_EXIFIFDOFFSET || tag == TIFFTAG_GPSIFDOFFSET ||
           tag == TIFFTAG_INTEROPERABILITYIFDOFFSET;
}

// Returns false only when OUT refuses a value. A tag without a descriptor, without a value or of a
// type not handled below is passed over and counts as success.
bool copyCustom(TIFF* in, TIFF* out, uint32 tag, TagKeeper& keeper)
{
    const TIFFFieldInfo* f = TIFFFindFieldInfo(in, tag, TIFF_ANY);
    if (!f)
        return true;
    // OUT must know a tag before it can be set. Once merged, the lookup finds it, so later pages
    // with the same tag and type do not register it again.
    if (!TIFFFindFieldInfo(out, tag, f->field_type))
        TIFFMergeFieldInfo(out, keeper.keep(f), 1);
    // The tag's value is a count and an array. The library writes the count through an untyped
    // pointer, so the variable must have the exact width the descriptor calls for: 32 bits for
    // TIFF_VARIABLE2, otherwise 16.
    if (f->field_passcount) {
        void* p = nullptr;
        uint32 n = 0;
        if (f->field_readcount == TIFF_VARIABLE2) {
            if (!TIFFGetField(in, tag, &n, &p))
                return true;
        } else {
            uint16 n16 = 0;
            if (!TIFFGetField(in, tag, &n16, &p))
                return true;
            n = n16;
        }
        return f->field_writecount == TIFF_VARIABLE2 ? TIFFSetField(out, tag, n, p)
                                                     : TIFFSetField(out, tag, int(n), p);
    }
    // Handled apart because it is passed as two separate values, not as an array, although its
    // descriptor asks for more than one.
    if (tag == TIFFTAG_DOTRANGE) {
        uint16 a = 0, b = 0;
        return !TIFFGetField(in, tag, &a, &b) || TIFFSetField(out, tag, a, b);
    }
    // Strings and arrays without a passed count travel as a bare pointer; the library works out
    // their length itself.
    if (f->field_type == TIFF_ASCII || f->field_readcount < 0 || f->field_readcount > 1) {
        void* p = nullptr;
        return !TIFFGetField(in, tag, &p) || TIFFSetField(out, tag, p);
    }
    // Single values remain. The variable read into must match the stored width, while the value
    // handed on follows C's variable-argument rules: small integers go as int and float as double.
    switch (f->field_type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED: {
        uint8 v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, int(v));
    }
    case TIFF_SHORT:
    case TIFF_SSHORT: {
        uint16 v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, int(v));
    }
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: {
        uint32 v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, v);
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT: {
        float v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, double(v));
    }
    case TIFF_DOUBLE: {
        double v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, v);
    }
    default:
        return true;
    }
}

// Every tag of IN's current directory except those describing the data
// layout, which the copy chooses itself.
bool copyTags(TIFF* in, TIFF* out, const Image& img, TagKeeper& keeper)
{
    const Geometry& g = img.g;
    // The layout goes first because later tags depend on it; the length of a ColorMap, for
    // example, follows from the bits per sample. The values come from the Image, so they match the
    // buffers encode will write.
    bool ok = TIFFSetField(out, TIFFTAG_IMAGEWIDTH, g.width) &&
              TIFFSetField(out, TIFFTAG_IMAGELENGTH, g.length) &&
              TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, g.bps) &&
              TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, g.spp) &&
              TIFFSetField(out, TIFFTAG_PLANARCONFIGURATION, g.planar);
    uint16 u16 = 0, a = 0, b = 0;
    uint32 u32 = 0;
    float f = 0;
    double d = 0;
    // Tags are grouped by the type the library stores through the pointer, not by meaning. Adding
    // a tag to a list of the wrong type would overrun or half-fill the variable.
    for (uint32 tag : {TIFFTAG_PHOTOMETRICINTERPRETATION, TIFFTAG_THRESHHOLDING, TIFFTAG_FILLORDER,
                       TIFFTAG_ORIENTATION, TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE,
                       TIFFTAG_RESOLUTIONUNIT, TIFFTAG_SAMPLEFORMAT, TIFFTAG_YCBCRPOSITIONING})
        if (TIFFGetField(in, tag, &u16))
            ok = ok && TIFFSetField(out, tag, int(u16));
    for (uint32 tag : {TIFFTAG_SUBFILETYPE, TIFFTAG_IMAGEDEPTH})
        if (TIFFGetField(in, tag, &u32))
            ok = ok && TIFFSetField(out, tag, u32);
    for (uint32 tag :
         {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION})
        if (TIFFGetField(in, tag, &f))
            ok = ok && TIFFSetField(out, tag, double(f));
    for (uint32 tag : {TIFFTAG_SMINSAMPLEVALUE, TIFFTAG_SMAXSAMPLEVALUE})
        if (TIFFGetField(in, tag, &d))
            ok = ok && TIFFSetField(out, tag, d);
    for (uint32 tag : {TIFFTAG_PAGENUMBER, TIFFTAG_HALFTONEHINTS, TIFFTAG_YCBCRSUBSAMPLING})
        if (TIFFGetField(in, tag, &a, &b))
            ok = ok && TIFFSetField(out, tag, int(a), int(b));
    uint16* extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &u16, &extra))
        ok = ok && TIFFSetField(out, TIFFTAG_EXTRASAMPLES, int(u16), extra);
    uint16 *r = nullptr, *gr = nullptr, *bl = nullptr;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &r, &gr, &bl))
        ok = ok && TIFFSetField(out, TIFFTAG_COLORMAP, r, gr, bl);
    // For a single-channel image the library may fill in just the first pointer. Without this
    // reset, the other two could still point at the colour map, and one curve would be taken for
    // three.
    r = gr = bl = nullptr;
    if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &r, &gr, &bl))
        ok = ok && (gr && bl ? TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, r, gr, bl)
                             : TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, r));
    char* inks = nullptr;
    if (TIFFGetField(in, TIFFTAG_INKNAMES, &inks) && inks) {
        // The ink names: one NUL-terminated name per sample.
        uint32 len = 0;
        // Adds up the names with their terminators, so "Cyan" and "Magenta" for two samples give 5
        // + 8 = 13 bytes. The walk depends on there being one name for each sample.
        for (uint16 i = 0; i < g.spp; i++)
            len += uint32(strlen(inks + len)) + 1;
        ok = ok && TIFFSetField(out, TIFFTAG_INKNAMES, len, inks);
    }
    int n = TIFFGetTagListCount(in);
    for (int i = 0; i < n; i++) {
        uint32 tag = TIFFGetTagListEntry(in, i);
        // The notice does not set leftOut, so dropping such a tag leaves the exit status
        // unchanged.
        if (isOffsetTag(tag)) {
            fprintf(stderr, "%s: %s: tag %u points into the input and is not copied\n", kProg,
                    TIFFFileName(in), unsigned(tag));
            continue;
        }
        ok = ok && copyCustom(in, out, tag, keeper);
    }
    return ok;
}

// State of one run. It owns neither file: cmdCopy closes both, and the Copier must outlive OUT
// because keeper holds descriptors that OUT refers to.
struct Copier {
    TIFF* in;
    TIFF* out;
    const Options& opt;
    TagKeeper keeper;
    bool leftOut = false;
    // Counts directories written, SubIFDs included; zero at the end makes the whole copy a
    // failure.
    int written = 0;

    // Write IN's current directory (already decoded into img) to OUT.
    bool writeOne(const Image& img, uint16 nsub)
    {
        uint16 comp = COMPRESSION_NONE, pred = 0;
        TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &comp);
        const int luv = nativeLogLuvFormat(in);
        // Without a codec that defines it, a Predictor entry is an unknown
        // tag held as a count and an array, not the single value asked for.
        const TIFFFieldInfo* pf = TIFFFindFieldInfo(in, TIFFTAG_PREDICTOR, TIFF_ANY);
        bool keepPredictor =
            !opt.scheme && pf && !pf->field_passcount && TIFFGetField(in, TIFFTAG_PREDICTOR, &pred);
        // A scheme from -c replaces the predictor along with the compression, so -c lzw on a page
        // with predictor 2 writes no Predictor tag. LogLuv pages skip this branch and keep their
        // own compression.
        if (opt.scheme && luv < 0) {
            comp = opt.scheme->compression;
            pred = opt.scheme->predictor;
        } else if (isDecodeOnly(comp)) {
            comp = COMPRESSION_LZW;
        }
        // Compression must be set before the LogLuv format and the predictor, because those fields
        // belong to the codec it selects. OUT gets the same data format decode set on IN, so the
        // codes pass through unconverted.
        if (!copyTags(in, out, img, keeper) || !TIFFSetField(out, TIFFTAG_COMPRESSION, comp) ||
            (luv >= 0 && !TIFFSetField(out, TIFFTAG_OVKLOGDATAFMT, luv)) ||
            ((keepPredictor || pred) && !TIFFSetField(out, TIFFTAG_PREDICTOR, pred)))
            return false;
        if (opt.scheme && opt.scheme->compression == COMPRESSION_CCITTFAX3 &&
            !TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, opt.scheme->group3Options))
            return false;
        uint32 rows = opt.rows, tw = opt.tileW, th = opt.tileH;
        // IN's layout is consulted only when neither -r nor -t was given. With -r on a tiled page
        // tw stays 0, and the page is written in strips.
        if (!rows && !tw) {
            if (TIFFIsTiled(in)) {
                TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
                TIFFGetField(in, TIFFTAG_TILELENGTH, &th);
            } else {
                TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rows);
            }
        }
        // Brings the value into the range encode requires: -r 1000 on a 100-row page becomes 100.
        if (rows == 0 || rows > img.g.length)
            rows = img.g.length;
        if (tw) {
            if (!TIFFSetField(out, TIFFTAG_TILEWIDTH, tw) ||
                !TIFFSetField(out, TIFFTAG_TILELENGTH, th))
                return false;
        } else if (!TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows)) {
            return false;
        }
        if (nsub) {
            // The zeros are placeholders. The library takes the next nsub directories written as
            // SubIFDs of this one and fills in their offsets, so the caller must write exactly
            // that many straight afterwards.
            std::vector<uint32> slots(nsub, 0);
            if (!TIFFSetField(out, TIFFTAG_SUBIFD, int(nsub), slots.data()))
                return false;
        }
        if (!encode(out, img, rows, tw, th) || !TIFFWriteDirectory(out))
            return false;
        written++;
        return true;
    }

    // A page the chosen scheme cannot code.
    bool refused(const Image& img, std::string* why) const
    {
        if (!opt.scheme || !opt.scheme->bilevelOnly || (img.g.bps == 1 && img.g.spp == 1))
            return false;
        *why = std::string("-c ") + opt.scheme->name + " codes 1-bit bilevel pages only";
        return true;
    }

    // Records a page that is skipped: the copy goes on, but leftOut makes the final exit status 1.
    void report(const char* what, const std::string& why)
    {
        fprintf(stderr, "%s: %s: %s: %s; left out\n", kProg, TIFFFileName(in), what, why.c_str());
        leftOut = true;
    }

    // Copy main-chain directory dirn with its SubIFDs; false on a write
    // failure, which ends the copy.
    bool copyDirectory(uint16 dirn)
    {
        std::string label = "directory " + std::to_string(dirn);
        if (!TIFFSetDirectory(in, dirn)) {
            report(label.c_str(), "cannot be read");
            return true;
        }
        Image img;
        std::string why;
        if (!decode(in, &img, &why) || refused(img, &why)) {
            report(label.c_str(), why);
            return true;
        }
        // The SubIFDs that decode are kept; the parent lists only those.
        uint16 n = 0;
        uint32* offs = nullptr;
        std::vector<uint32> subs;
        // The array belongs to the library and goes with the current directory, so it is copied
        // before the loop below moves IN elsewhere.
        if (TIFFGetField(in, TIFFTAG_SUBIFD, &n, &offs))
            subs.assign(offs, offs + n);
        std::vector<uint32> good;
        // A trial pass: the parent is written first and must announce how many SubIFDs follow, so
        // their readability has to be known by now. With three SubIFDs and the second undecodable,
        // two slots are reserved. The decoded children are dropped again, so one child image is
        // held at a time.
        for (size_t i = 0; i < subs.size(); i++) {
            Image child;
            std::string cwhy = "cannot be read";
            if (TIFFSetSubDirectory(in, subs[i]) && decode(in, &child, &cwhy) &&
                !refused(child, &cwhy))
                good.push_back(subs[i]);
            else
                report((label + " SubIFD " + std::to_string(i)).c_str(), cwhy);
        }
        // The trial pass moved IN to a SubIFD; writeOne reads the parent's tags from the current
        // directory, so IN has to go back.
        if (!subs.empty() && !TIFFSetDirectory(in, dirn))
            return false;
        if (!writeOne(img, uint16(good.size())))
            return false;
        for (uint32 off : good) {
            Image child;
            // Failure here ends the copy instead of leaving the child out: its slot is already
            // reserved, and the next main directory would be linked into it.
            if (!TIFFSetSubDirectory(in, off) || !decode(in, &child, &why) || !writeOne(child, 0))
                return false;
        }
        return true;
    }
};

} // namespace

int cmdCopy(int argc, char** argv)
{
    Options opt;
    int i = 1;
    // A lone "-" is not an option but a file name. An option missing its value falls through to
    // the usage message.
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        std::string a = argv[i];
        if (a == "-c" && i + 1 < argc) {
            std::string v = argv[++i];
            opt.scheme = nullptr;
            for (const Scheme& s : kSchemes)
                if (v == s.name)
                    opt.scheme = &s;
            if (!opt.scheme)
                return usage();
        } else if (a == "-r" && i + 1 < argc) {
            if (!parseU32(argv[++i], &opt.rows) || opt.tileW)
                return usage();
        } else if (a == "-t" && i + 1 < argc) {
            std::string v = argv[++i];
            // For "256x128" the x is at index 3, giving 256 and 128. Multiples of 16 are what TIFF
            // requires, and they also keep tile columns on byte boundaries in encode: 16 one-bit
            // pixels are 2 bytes.
            size_t x = v.find('x');
            if (x == std::string::npos || opt.rows ||
                !parseU32(v.substr(0, x).c_str(), &opt.tileW) ||
                !parseU32(v.substr(x + 1).c_str(), &opt.tileH) || opt.tileW % 16 || opt.tileH % 16)
                return usage();
        } else if ((a == "-B" || a == "-L") && !opt.order) {
            opt.order = a[1];
        } else {
            return usage();
        }
    }
    if (argc - i != 2)
        return usage();
    const char* inName = argv[i];
    const char* outName = argv[i + 1];

    TIFF* in = TIFFOpen(inName, "r");
    if (!in)
        return 1;
    bool big = opt.order ? opt.order == 'B' : TIFFIsBigEndian(in) != 0;

    // The temporary file sits beside OUT so that the rename stays within
    // one file system.
    std::string dir = outName;
    size_t slash = dir.rfind('/');
    // "out.tif" gives "." and "a/out.tif" gives "a/", so the temporary name becomes
    // "./.quarvel-copy-XXXXXX" or "a/.quarvel-copy-XXXXXX". The slash is kept so that a file in
    // the root folder works too.
    dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
    std::string tmp = dir + (dir.back() == '/' ? "" : "/") + ".quarvel-copy-XXXXXX";
    // mkstemp overwrites the X characters in place, so it needs a writable, terminated buffer;
    // later steps use the name it leaves there.
    std::vector<char> tmpName(tmp.begin(), tmp.end());
    tmpName.push_back(0);
    int fd = mkstemp(tmpName.data());
    if (fd < 0) {
        fprintf(stderr, "%s: %s: cannot create a temporary file: %s\n", kProg, outName,
                strerror(errno));
        TIFFClose(in);
        return 1;
    }
    // The b in the mode asks for big-endian order, not for binary mode as in fopen. Once this
    // succeeds the descriptor belongs to OUT and TIFFClose closes it; on failure it still has to
    // be closed here.
    TIFF* out = TIFFFdOpen(fd, tmpName.data(), big ? "wb" : "w");
    if (!out) {
        close(fd);
        unlink(tmpName.data());
        TIFFClose(in);
        return 1;
    }
    Copier c{in, out, opt, {}, false, 0};
    bool ok = true;
    uint16 ndirs = TIFFNumberOfDirectories(in);
    for (uint16 d = 0; ok && d < ndirs; d++)
        ok = c.copyDirectory(d);
    // OUT is closed before the rename, so pending data is flushed first, and while c and its tag
    // descriptors are still alive.
    TIFFClose(out);
    TIFFClose(in);
    if (ok && c.written == 0)
        fprintf(stderr, "%s: %s: no directory could be copied\n", kProg, inName);
    if (!ok || c.written == 0) {
        if (!ok)
            fprintf(stderr, "%s: %s: writing failed\n", kProg, outName);
        unlink(tmpName.data());
        return 1;
    }
    // mkstemp creates the file private to its owner; give it the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    chmod(tmpName.data(), 0666 & ~mask);
    if (rename(tmpName.data(), outName) != 0) {
        fprintf(stderr, "%s: %s: %s\n", kProg, outName, strerror(errno));
        unlink(tmpName.data());
        return 1;
    }
    // OUT is in place by now even when the status is 1; that value then says some pages or SubIFDs
    // are missing from it.
    return c.leftOut ? 1 : 0;
}
