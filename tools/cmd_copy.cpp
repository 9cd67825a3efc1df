// quarvel copy [-c SCHEME] [-r ROWS | -t WxH] [-B|-L] [-q] [-v] IN OUT:
// every directory of IN, with its tags and image data, re-encoded into OUT.
//
// The pages are visited along the chain once each, and their data moves one
// strip or tile at a time (one band of rows when the layout changes), so
// time grows with the pages and memory with the largest strip or tile, never
// with what a header claims: before a buffer is sized by a strip, the raw
// bytes present are checked against the most its codec can expand them to.
//
// OUT is written under a temporary name beside it and renamed only once
// complete, so a failed or interrupted copy never leaves a half-written
// file under the final name.  What is not a regular file is never replaced:
// a symbolic link has its target replaced, a device or fifo (and '-',
// standard output) receives the finished file, anything else is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "tool.h"

namespace {

const char kProg[] = "quarvel copy";

struct Options {
    const CompressionOption* scheme = nullptr; // null: each page's own
    uint32 rows = 0;                           // strips of this many rows
    uint32 tileW = 0, tileH = 0;               // or tiles of this size
    int order = 0;                             // 'B', 'L', or 0 to keep IN's
    bool quiet = false, verbose = false;
};

// ---- The page as the copy sees it ----------------------------------------

struct Page {
    uint32 width = 0, length = 0;
    uint16 bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
    uint16 compression = COMPRESSION_NONE, predictor = 0, photometric = 0, sampleFormat = 1;
    bool tiled = false;
    uint32 tileW = 0, tileH = 0, rps = 0; // rps: rows per strip, at most length
    const uint32* offsets = nullptr;      // IN's strip or tile offsets and byte counts
    const uint32* counts = nullptr;
    int luvFormat = -1; // LogL and LogLuv: the data format of the native codes

    uint32 planes() const { return planar == PLANARCONFIG_SEPARATE ? spp : 1; }
    uint32 perPixel() const { return planar == PLANARCONFIG_SEPARATE ? 1 : spp; }
    uint64_t rowBytes(uint32 w) const { return (uint64_t(w) * perPixel() * bps + 7) / 8; }
    uint32 bandRows() const { return tiled ? tileH : rps; }
    uint32 bandsPerPlane() const
    {
        return uint32((uint64_t(length) + bandRows() - 1) / bandRows());
    }
    uint32 across() const { return tiled ? uint32((uint64_t(width) + tileW - 1) / tileW) : 1; }
    uint32 units() const { return planes() * bandsPerPlane() * across(); }
    // The decoded size of unit u (a strip or a tile).
    uint64_t unitBytes(uint32 u) const
    {
        if (tiled)
            return rowBytes(tileW) * tileH;
        uint32 k = u % bandsPerPlane();
        return rowBytes(width) * std::min(rps, length - k * rps);
    }
    PageKind kind() const { return {bps, spp, sampleFormat, photometric}; }
};

// Reads what the copy needs of IN's current directory; false with the
// reason when the page cannot be copied.
bool readPage(TIFF* in, Page* p, std::string* why)
{
    // Only tags held as what they are can be got into these fields; a tag
    // the file gave another type reads as absent, or as its default.
    auto get = [in](uint32 tag, auto... v) {
        return heldAsBuiltIn(in, tag) && TIFFGetField(in, tag, v...);
    };
    auto defaulted = [in](uint32 tag, auto... v) {
        return heldAsBuiltIn(in, tag) && TIFFGetFieldDefaulted(in, tag, v...);
    };
    defaulted(TIFFTAG_COMPRESSION, &p->compression);
    get(TIFFTAG_PHOTOMETRICINTERPRETATION, &p->photometric);
    // LogL and LogLuv pages are copied as their native codes, which only
    // the LogLuv schemes hold: exact, whatever -c asks for other pages.  The
    // data format decides the sample layout, so it comes first.
    if (p->compression == COMPRESSION_OVKLOG || p->compression == COMPRESSION_OVKLOG24) {
        p->luvFormat = p->photometric == PHOTOMETRIC_LOGL ? OVKLOGDATAFMT_16BIT : OVKLOGDATAFMT_RAW;
        if (!TIFFSetField(in, TIFFTAG_OVKLOGDATAFMT, p->luvFormat)) {
            *why = "LogLuv data cannot be read";
            return false;
        }
    }
    get(TIFFTAG_IMAGEWIDTH, &p->width);
    get(TIFFTAG_IMAGELENGTH, &p->length);
    defaulted(TIFFTAG_BITSPERSAMPLE, &p->bps);
    defaulted(TIFFTAG_SAMPLESPERPIXEL, &p->spp);
    defaulted(TIFFTAG_PLANARCONFIGURATION, &p->planar);
    defaulted(TIFFTAG_SAMPLEFORMAT, &p->sampleFormat);
    if (!get(TIFFTAG_PREDICTOR, &p->predictor))
        p->predictor = 0;
    if (p->planar != PLANARCONFIG_SEPARATE)
        p->planar = PLANARCONFIG_CONTIG;
    if (!p->width || !p->length || !p->bps || !p->spp) {
        *why = "no usable image dimensions";
        return false;
    }
    uint16 sub[2] = {1, 1};
    if (p->photometric == PHOTOMETRIC_YCBCR &&
        defaulted(TIFFTAG_YCBCRSUBSAMPLING, &sub[0], &sub[1]) && (sub[0] != 1 || sub[1] != 1)) {
        *why = "subsampled YCbCr data is not supported";
        return false;
    }
    p->tiled = TIFFIsTiled(in) != 0;
    if (p->tiled) {
        get(TIFFTAG_TILEWIDTH, &p->tileW);
        get(TIFFTAG_TILELENGTH, &p->tileH);
        // Tile columns must start on whole bytes.
        if (!p->tileW || !p->tileH || uint64_t(p->tileW) * p->perPixel() * p->bps % 8) {
            *why = "unusable tile size";
            return false;
        }
    } else {
        defaulted(TIFFTAG_ROWSPERSTRIP, &p->rps);
        if (p->rps == 0 || p->rps > p->length)
            p->rps = p->length;
    }
    uint32* offsets = nullptr;
    uint32* counts = nullptr;
    if (!get(p->tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !get(p->tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets ||
        !counts) {
        *why = "no strip or tile offsets";
        return false;
    }
    uint32 have = p->tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    if (have < p->units()) {
        *why = "fewer strips or tiles than the image needs";
        return false;
    }
    p->offsets = offsets;
    p->counts = counts;
    return true;
}

// The most bytes a scheme can decode from raw bytes of input, for a strip or
// tile whose rows are rowBytes long.
uint64_t mostDecoded(uint16 scheme, uint64_t raw, uint64_t rowBytes)
{
    switch (scheme) {
    case COMPRESSION_NONE:
        return raw;
    case COMPRESSION_PACKBITS: // a two-byte run gives 128 bytes
        return (raw + 1) / 2 * 128;
    case COMPRESSION_LZW: {
        // Codes have at least 9 bits, and the j-th code after a table reset
        // stands for at most j bytes (each table entry is one byte longer
        // than one before it), never more than 4096.
        const uint64_t codes = raw * 8 / 9 + 1;
        return std::min(codes * (codes + 1) / 2, codes * 4096);
    }
    default:
        // Every other scheme spends at least one bit on each row.
        return (raw * 8 + 1) * rowBytes;
    }
}

// The largest strip or tile the copy decodes.
constexpr uint64_t kMostUnitBytes = 0x7fffffff;

// The unit numbers and bytes of a page that cannot be decoded without
// claiming more than the file holds.
bool plausible(const Page& p, uint64_t fileSize, uint64_t* rawTotal, std::string* why)
{
    *rawTotal = 0;
    const uint64_t unitRow = p.rowBytes(p.tiled ? p.tileW : p.width);
    for (uint32 u = 0; u < p.units(); u++) {
        const uint64_t need = p.unitBytes(u);
        uint64_t present = 0;
        if (p.offsets[u] < fileSize)
            present = std::min<uint64_t>(p.counts[u], fileSize - p.offsets[u]);
        *rawTotal += present;
        const char* unit = p.tiled ? "tile" : "strip";
        if (need > kMostUnitBytes) {
            *why = std::string(unit) + " " + std::to_string(u) + " would decode to " +
                   std::to_string(need) + " bytes, more than the copy takes";
            return false;
        }
        if (need > mostDecoded(p.compression, present, unitRow)) {
            *why = std::string(unit) + " " + std::to_string(u) + " claims " + std::to_string(need) +
                   " bytes from " + std::to_string(present) + " bytes of data";
            return false;
        }
    }
    return true;
}

// A buffer whose allocation failure is reported, not thrown.
struct Buffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { free(data); }
    bool reserve(uint64_t n)
    {
        if (n <= size)
            return true;
        free(data);
        data = static_cast<uint8_t*>(n <= SIZE_MAX ? malloc(size_t(n)) : nullptr);
        size = data ? size_t(n) : 0;
        return data != nullptr;
    }
};

// ---- Library messages ----------------------------------------------------

// The library's messages go to standard error as its own handlers print
// them, except while a directory is only being looked at ahead of its turn:
// then they are held, and printed only if the directory turns out to be
// left out, so that each message appears once.
struct Messages {
    bool quiet = false;   // -q: warnings are dropped
    bool holding = false; // hold instead of printing
    std::string held;
};
Messages messages;

void say(const char* module, const char* warning, const char* fmt, va_list ap)
{
    char text[2048];
    vsnprintf(text, sizeof text, fmt, ap);
    std::string line = module ? std::string(module) + ": " : std::string();
    line += warning;
    line += text;
    line += ".\n";
    if (messages.holding)
        messages.held += line;
    else
        fputs(line.c_str(), stderr);
}
void onError(const char* module, const char* fmt, va_list ap) { say(module, "", fmt, ap); }
void onWarning(const char* module, const char* fmt, va_list ap)
{
    if (!messages.quiet)
        say(module, "Warning, ", fmt, ap);
}

// Holds the library's messages for as long as it lives.
struct Hold {
    Hold()
    {
        messages.holding = true;
        messages.held.clear();
    }
    ~Hold() { messages.holding = false; }
    std::string take() { return std::move(messages.held); }
};

// ---- Moving the data -------------------------------------------------------

// How OUT holds a page: strips of rps rows, or tiles.
struct Layout {
    bool tiled = false;
    uint32 tileW = 0, tileH = 0, rps = 0;
    uint32 bandRows() const { return tiled ? tileH : rps; }
};

// Decodes unit u (strip or tile) of IN's page into buf, whole.
bool readUnit(TIFF* in, const Page& p, uint32 u, uint8_t* buf)
{
    const int32 want = int32(p.unitBytes(u));
    const int32 got =
        p.tiled ? TIFFReadEncodedTile(in, u, buf, want) : TIFFReadEncodedStrip(in, u, buf, want);
    return got == want;
}

// Decodes every strip or tile of the page once, so that a page that cannot
// be read is known before any of it is written; false names the first
// unit that failed.
bool decodable(TIFF* in, const Page& p, Buffer& buf, std::string* why)
{
    for (uint32 u = 0; u < p.units(); u++)
        if (!buf.reserve(p.unitBytes(u)) || !readUnit(in, p, u, buf.data)) {
            *why = std::string(p.tiled ? "tile " : "strip ") + std::to_string(u) +
                   (buf.data ? " cannot be decoded" : ": out of memory");
            return false;
        }
    return true;
}

// The same layout in and out: each strip or tile is written as it is read.
bool copyUnits(TIFF* in, TIFF* out, const Page& p, Buffer& buf)
{
    for (uint32 u = 0; u < p.units(); u++) {
        const int32 n = int32(p.unitBytes(u));
        if (!buf.reserve(uint64_t(n)) || !readUnit(in, p, u, buf.data))
            return false;
        // Writing may swap the samples in place: buf is read again next time.
        if ((p.tiled ? TIFFWriteEncodedTile(out, u, buf.data, n)
                     : TIFFWriteEncodedStrip(out, u, buf.data, n)) < 0)
            return false;
    }
    return true;
}

// A new layout: rows pass through one band of IN (a strip, or a row of
// tiles) and one band of OUT at a time, each the image's width wide.
struct BandCopy {
    TIFF* in;
    TIFF* out;
    const Page& p;
    const Layout& to;
    Buffer inBand, outBand, tile;
    uint64_t rb;

    BandCopy(TIFF* i, TIFF* o, const Page& page, const Layout& layout)
        : in(i), out(o), p(page), to(layout), rb(page.rowBytes(page.width))
    {}

    // Fills inBand with band b of plane s of IN.
    bool load(uint32 s, uint32 b)
    {
        const uint32 first = (s * p.bandsPerPlane() + b) * p.across();
        if (!p.tiled)
            return readUnit(in, p, first, inBand.data);
        const uint64_t trb = p.rowBytes(p.tileW);
        const uint32 rows = std::min(p.tileH, p.length - b * p.tileH);
        for (uint32 c = 0; c < p.across(); c++) {
            if (!readUnit(in, p, first + c, tile.data))
                return false;
            const uint64_t at = uint64_t(c) * p.tileW * p.perPixel() * p.bps / 8;
            const uint64_t n = std::min(trb, rb - at);
            for (uint32 r = 0; r < rows; r++)
                memcpy(inBand.data + r * rb + at, tile.data + r * trb, size_t(n));
        }
        return true;
    }

    // Writes the first rows of outBand as band b of plane s of OUT.
    bool store(uint32 s, uint32 b, uint32 rows)
    {
        if (!to.tiled) {
            const uint32 perPlane = uint32((uint64_t(p.length) + to.rps - 1) / to.rps);
            return TIFFWriteEncodedStrip(out, s * perPlane + b, outBand.data, int32(rows * rb)) >=
                   0;
        }
        const uint64_t trb = p.rowBytes(to.tileW);
        for (uint32 x = 0; x < p.width; x += to.tileW) {
            memset(tile.data, 0, size_t(trb * to.tileH));
            const uint64_t at = uint64_t(x) * p.perPixel() * p.bps / 8;
            const uint64_t n = std::min(trb, rb - at);
            for (uint32 r = 0; r < rows; r++)
                memcpy(tile.data + r * trb, outBand.data + r * rb + at, size_t(n));
            const uint32 t = TIFFComputeTile(out, x, b * to.tileH, 0, uint16(s));
            if (TIFFWriteEncodedTile(out, t, tile.data, int32(trb * to.tileH)) < 0)
                return false;
        }
        return true;
    }

    bool run()
    {
        const uint32 ib = p.bandRows(), ob = to.bandRows();
        uint64_t tileBytes = std::max(p.tiled ? p.rowBytes(p.tileW) * p.tileH : 0,
                                      to.tiled ? p.rowBytes(to.tileW) * to.tileH : 0);
        if (!inBand.reserve(rb * ib) || !outBand.reserve(rb * ob) || !tile.reserve(tileBytes))
            return false;
        for (uint32 s = 0; s < p.planes(); s++) {
            uint32 loaded = UINT32_MAX;
            for (uint32 y0 = 0, b = 0; y0 < p.length; y0 += ob, b++) {
                const uint32 rows = std::min(ob, p.length - y0);
                for (uint32 r = 0; r < rows; r++) {
                    const uint32 y = y0 + r;
                    if (y / ib != loaded && !load(s, loaded = y / ib))
                        return false;
                    memcpy(outBand.data + r * rb, inBand.data + (y - loaded * ib) * rb, size_t(rb));
                }
                if (!store(s, b, rows))
                    return false;
            }
        }
        return true;
    }
};

// Descriptors of custom tags that OUT does not know, kept alive for as long
// as OUT is open (the registry references them).
struct TagKeeper {
    std::deque<TIFFFieldInfo> infos;
    std::deque<std::string> names;
    const TIFFFieldInfo* keep(const TIFFFieldInfo* f)
    {
        names.push_back(f->field_name ? f->field_name : "");
        infos.push_back(*f);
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

bool copyCustom(TIFF* in, TIFF* out, uint32 tag, TagKeeper& keeper)
{
    const TIFFFieldInfo* f = TIFFFindFieldInfo(in, tag, TIFF_ANY);
    if (!f)
        return true;
    // A tag the library met without knowing it has a descriptor of the
    // handle's own making: OUT makes its own, which it frees itself.  Any
    // other is copied and kept alive for OUT.
    const bool anonymous = f->field_name && strncmp(f->field_name, "Tag ", 4) == 0;
    if (anonymous) {
        if (!_TIFFFindOrRegisterFieldInfo(out, tag, f->field_type))
            return false;
    } else if (!TIFFFindFieldInfo(out, tag, f->field_type)) {
        TIFFMergeFieldInfo(out, keeper.keep(f), 1);
    }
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
    if (tag == TIFFTAG_DOTRANGE) {
        uint16 a = 0, b = 0;
        return !TIFFGetField(in, tag, &a, &b) || TIFFSetField(out, tag, a, b);
    }
    if (f->field_type == TIFF_ASCII || f->field_readcount < 0 || f->field_readcount > 1) {
        void* p = nullptr;
        return !TIFFGetField(in, tag, &p) || TIFFSetField(out, tag, p);
    }
    // One value, held in the type of the file's entry, which may be another
    // of the tag's types than f's: the getter writes into room for any.
    union {
        uint8 u8;
        uint16 u16;
        uint32 u32;
        float f;
        double d;
        uint64_t any;
    } v{};
    if (!TIFFGetField(in, tag, &v))
        return true;
    switch (f->field_type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return TIFFSetField(out, tag, int(v.u8));
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return TIFFSetField(out, tag, int(v.u16));
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD:
        return TIFFSetField(out, tag, v.u32);
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
        return TIFFSetField(out, tag, double(v.f));
    case TIFF_DOUBLE:
        return TIFFSetField(out, tag, v.d);
    default:
        return true;
    }
}

// Every tag of IN's current directory except those describing the data
// layout, which the copy chooses itself.
bool copyTags(TIFF* in, TIFF* out, const Page& g, TagKeeper& keeper, const std::string& where)
{
    bool ok = TIFFSetField(out, TIFFTAG_IMAGEWIDTH, g.width) &&
              TIFFSetField(out, TIFFTAG_IMAGELENGTH, g.length) &&
              TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, g.bps) &&
              TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, g.spp) &&
              TIFFSetField(out, TIFFTAG_PLANARCONFIGURATION, g.planar);
    uint16 u16 = 0, a = 0, b = 0;
    uint32 u32 = 0;
    float f = 0;
    double d = 0;
    for (uint32 tag : {TIFFTAG_PHOTOMETRICINTERPRETATION, TIFFTAG_THRESHHOLDING, TIFFTAG_FILLORDER,
                       TIFFTAG_ORIENTATION, TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE,
                       TIFFTAG_RESOLUTIONUNIT, TIFFTAG_SAMPLEFORMAT, TIFFTAG_YCBCRPOSITIONING})
        if (heldAsBuiltIn(in, tag) && TIFFGetField(in, tag, &u16))
            ok = ok && TIFFSetField(out, tag, int(u16));
    for (uint32 tag : {TIFFTAG_SUBFILETYPE, TIFFTAG_IMAGEDEPTH})
        if (heldAsBuiltIn(in, tag) && TIFFGetField(in, tag, &u32))
            ok = ok && TIFFSetField(out, tag, u32);
    for (uint32 tag :
         {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION})
        if (heldAsBuiltIn(in, tag) && TIFFGetField(in, tag, &f))
            ok = ok && TIFFSetField(out, tag, double(f));
    for (uint32 tag : {TIFFTAG_SMINSAMPLEVALUE, TIFFTAG_SMAXSAMPLEVALUE})
        if (heldAsBuiltIn(in, tag) && TIFFGetField(in, tag, &d))
            ok = ok && TIFFSetField(out, tag, d);
    for (uint32 tag : {TIFFTAG_PAGENUMBER, TIFFTAG_HALFTONEHINTS, TIFFTAG_YCBCRSUBSAMPLING})
        if (heldAsBuiltIn(in, tag) && TIFFGetField(in, tag, &a, &b))
            ok = ok && TIFFSetField(out, tag, int(a), int(b));
    uint16* extra = nullptr;
    if (heldAsBuiltIn(in, TIFFTAG_EXTRASAMPLES) &&
        TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &u16, &extra))
        ok = ok && TIFFSetField(out, TIFFTAG_EXTRASAMPLES, int(u16), extra);
    uint16 *r = nullptr, *gr = nullptr, *bl = nullptr;
    if (heldAsBuiltIn(in, TIFFTAG_COLORMAP) && TIFFGetField(in, TIFFTAG_COLORMAP, &r, &gr, &bl))
        ok = ok && TIFFSetField(out, TIFFTAG_COLORMAP, r, gr, bl);
    r = gr = bl = nullptr;
    if (heldAsBuiltIn(in, TIFFTAG_TRANSFERFUNCTION) &&
        TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &r, &gr, &bl))
        ok = ok && (gr && bl ? TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, r, gr, bl)
                             : TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, r));
    char* inks = nullptr;
    if (heldAsBuiltIn(in, TIFFTAG_INKNAMES) && TIFFGetField(in, TIFFTAG_INKNAMES, &inks) && inks) {
        // The ink names: one NUL-terminated name per sample.
        uint32 len = 0;
        for (uint16 i = 0; i < g.spp; i++)
            len += uint32(strlen(inks + len)) + 1;
        ok = ok && TIFFSetField(out, TIFFTAG_INKNAMES, len, inks);
    }
    int n = TIFFGetTagListCount(in);
    for (int i = 0; i < n; i++) {
        uint32 tag = TIFFGetTagListEntry(in, i);
        if (isOffsetTag(tag)) {
            const TIFFFieldInfo* f = TIFFFindFieldInfo(in, tag, TIFF_ANY);
            fprintf(stderr, "%s: %s: %s not copied\n", kProg, where.c_str(),
                    f && f->field_name ? f->field_name : std::to_string(tag).c_str());
            continue;
        }
        ok = ok && copyCustom(in, out, tag, keeper);
    }
    return ok;
}

// ---- The copy ----------------------------------------------------------------

// What a page is written with.
struct Choice {
    uint16 scheme, predictor;
    int (*configure)(TIFF*);
    int luvFormat; // for a LogLuv page: its data format, else -1
};

struct Copier {
    TIFF* in;
    TIFF* out;
    const Options& opt;
    const char* inName;
    uint64_t fileSize;
    TagKeeper keeper;
    Buffer buf;
    bool leftOut = false;
    int written = 0;

    void note(const std::string& label, const std::string& what)
    {
        fprintf(stderr, "%s: %s: %s: %s\n", kProg, inName, label.c_str(), what.c_str());
    }
    void leave(const std::string& label, const std::string& why, const std::string& held = "")
    {
        fputs(held.c_str(), stderr);
        note(label, why + "; left out");
        leftOut = true;
    }

    // -c when the page can take it (or what it drops to), else the page's
    // own compression, else LZW when this build cannot write that.
    Choice choose(const Page& p, const std::string& label)
    {
        if (p.luvFormat >= 0) {
            if (opt.scheme)
                note(label,
                     std::string(opt.scheme->name) +
                         " does not fit (LogLuv data is copied as it is coded); written with " +
                         schemeName(p.compression));
            return {p.compression, 0, nullptr, p.luvFormat};
        }
        for (const CompressionOption* o = opt.scheme; o != nullptr;) {
            const char* why = o->unfit ? o->unfit(p.kind()) : nullptr;
            if (why == nullptr)
                return {o->scheme, o->predictor, o->configure, -1};
            const CompressionOption* next = o->dropTo ? findCompressionOption(o->dropTo) : nullptr;
            note(label, std::string(o->name) + " does not fit (" + why + "); written with " +
                            (next ? next->name : schemeName(p.compression).c_str()));
            o = next;
        }
        if (!canEncode(p.compression)) {
            note(label, schemeName(p.compression) + " cannot be written; written with LZW");
            return {COMPRESSION_LZW, 0, nullptr, -1};
        }
        return {p.compression, p.predictor, nullptr, -1};
    }

    // Looks at a page: whether it can be copied, and why not.
    bool check(Page* p, std::string* why)
    {
        uint64_t raw = 0;
        return readPage(in, p, why) && plausible(*p, fileSize, &raw, why) &&
               decodable(in, *p, buf, why);
    }

    // Writes IN's current directory, already checked, with nsub SubIFD slots.
    bool write(const Page& p, const std::string& label, uint16 nsub)
    {
        const Choice c = choose(p, label);
        Layout to;
        if (opt.tileW) {
            to = {true, opt.tileW, opt.tileH, 0};
        } else if (opt.rows) {
            to.rps = std::min(opt.rows, p.length);
        } else {
            to = {p.tiled, p.tileW, p.tileH, p.rps};
        }
        bool ok = copyTags(in, out, p, keeper, std::string(inName) + ": " + label) &&
                  TIFFSetField(out, TIFFTAG_COMPRESSION, c.scheme) &&
                  (c.luvFormat < 0 || TIFFSetField(out, TIFFTAG_OVKLOGDATAFMT, c.luvFormat)) &&
                  (!c.configure || c.configure(out));
        if (ok && c.predictor) {
            // Only codecs that take a predictor register its tag.
            if (TIFFFindFieldInfo(out, TIFFTAG_PREDICTOR, TIFF_ANY))
                ok = TIFFSetField(out, TIFFTAG_PREDICTOR, c.predictor);
            else
                note(label, "predictor " + std::to_string(c.predictor) + " dropped (" +
                                schemeName(c.scheme) + " takes none)");
        }
        if (to.tiled)
            ok = ok && TIFFSetField(out, TIFFTAG_TILEWIDTH, to.tileW) &&
                 TIFFSetField(out, TIFFTAG_TILELENGTH, to.tileH);
        else
            ok = ok && TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, to.rps);
        if (ok && nsub) {
            std::vector<uint32> slots(nsub, 0);
            ok = TIFFSetField(out, TIFFTAG_SUBIFD, int(nsub), slots.data());
        }
        const bool same =
            to.tiled == p.tiled && to.tileW == p.tileW && to.tileH == p.tileH && to.rps == p.rps;
        if (!ok || !(same ? copyUnits(in, out, p, buf) : BandCopy(in, out, p, to).run()))
            return false;
        if (opt.verbose && !summary(p, label, c))
            return false;
        if (!TIFFWriteDirectory(out))
            return false;
        written++;
        return true;
    }

    // -v: one line per page, after its data is written.
    bool summary(const Page& p, const std::string& label, const Choice& c)
    {
        if (!TIFFFlushData(out))
            return false;
        uint64_t in = 0, outBytes = 0;
        for (uint32 u = 0; u < p.units(); u++)
            in += p.counts[u];
        uint32* counts = nullptr;
        const bool tiled = TIFFIsTiled(out) != 0;
        if (TIFFGetField(out, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts))
            for (uint32 u = 0, n = tiled ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out); u < n;
                 u++)
                outBytes += counts[u];
        printf("%s: %ux%u, %u-bit x %u, %s -> %s, %llu -> %llu bytes\n", label.c_str(),
               unsigned(p.width), unsigned(p.length), unsigned(p.bps), unsigned(p.spp),
               schemeName(p.compression).c_str(), schemeName(c.scheme).c_str(),
               (unsigned long long)in, (unsigned long long)outBytes);
        return true;
    }

    // Main-chain page n at off, then its SubIFDs; false on a write failure,
    // which ends the copy.
    bool copyPage(unsigned n, uint32 off)
    {
        const std::string label = "page " + std::to_string(n);
        Page p;
        std::string why = "cannot be read";
        if (!TIFFSetSubDirectory(in, off) || !check(&p, &why)) {
            leave(label, why);
            return true;
        }
        std::vector<uint32> subs;
        uint16 nsub = 0;
        uint32* list = nullptr;
        if (heldAsBuiltIn(in, TIFFTAG_SUBIFD) && TIFFGetField(in, TIFFTAG_SUBIFD, &nsub, &list) &&
            list)
            subs.assign(list, list + nsub);
        if (subs.empty())
            return write(p, label, 0);

        // The parent lists only the SubIFDs that can be copied, and must be
        // written before them: look at each first, holding its messages.
        struct Sub {
            bool ok;
            std::string why, held;
        };
        std::vector<Sub> looked;
        uint16 good = 0;
        for (uint32 s : subs) {
            Hold hold;
            Page sp;
            Sub r{false, "cannot be read", ""};
            r.ok = TIFFSetSubDirectory(in, s) && check(&sp, &r.why);
            r.held = hold.take();
            good += r.ok;
            looked.push_back(r);
        }
        {
            Hold again; // its messages were printed the first time
            if (!TIFFSetSubDirectory(in, off) || !readPage(in, &p, &why))
                return false;
        }
        if (!write(p, label, good))
            return false;
        for (size_t i = 0; i < subs.size(); i++) {
            const std::string sl = label + " SubIFD " + std::to_string(i);
            if (!looked[i].ok) {
                leave(sl, looked[i].why, looked[i].held);
                continue;
            }
            Page sp;
            if (!TIFFSetSubDirectory(in, subs[i]) || !readPage(in, &sp, &why) || !write(sp, sl, 0))
                return false;
        }
        return true;
    }

    // Every page along the main chain; false when writing failed.
    bool run()
    {
        ChainReader chain(in);
        uint32 off = 0;
        if (!chain.firstOffset(&off) || off == 0) {
            fprintf(stderr, "%s: %s: no image directory\n", kProg, inName);
            leftOut = true;
            return true;
        }
        std::unordered_set<uint32> seen;
        for (unsigned n = 0; off != 0; n++) {
            if (!seen.insert(off).second) {
                fprintf(stderr,
                        "%s: %s: the directory chain loops back to offset %lu after page %u\n",
                        kProg, inName, (unsigned long)off, n - 1);
                break;
            }
            if (!copyPage(n, off))
                return false;
            uint16 entries = 0;
            if (!chain.count(off, &entries) || !chain.next(off, entries, &off)) {
                note("page " + std::to_string(n),
                     "the link to the next page lies outside the file; the copy ends here");
                leftOut = true;
                break;
            }
        }
        return true;
    }
};

// ---- Where the copy goes -------------------------------------------------------

// The temporary file, removed by the signal handler: a fixed buffer, since
// the handler may use nothing that allocates.
char tempName[PATH_MAX];

void removeTemp(int sig)
{
    if (tempName[0])
        unlink(tempName);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Follows a chain of symbolic links to the name that is not one, which
// may not exist yet.
bool resolve(const std::string& name, std::string* target, std::string* why)
{
    std::string at = name;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = at;
            return true;
        }
        char link[PATH_MAX];
        ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n < 0) {
            *why = strerror(errno);
            return false;
        }
        std::string to(link, size_t(n));
        size_t slash = at.rfind('/');
        at = to[0] == '/' || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
    *why = strerror(ELOOP);
    return false;
}

// Writes the whole of file descriptor from, from its start, to descriptor to.
bool pour(int from, int to)
{
    if (lseek(from, 0, SEEK_SET) != 0)
        return false;
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = read(from, chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, chunk + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// OUT as the copy writes it: a temporary file that replaces a regular
// file (or takes a new name), or one whose bytes are then written to a
// stream (standard output, a device or a fifo) that cannot be replaced.
struct Destination {
    std::string shown;   // OUT as given
    std::string target;  // the name finally written, links followed
    bool stream = false; // written through target (or standard output)
    bool toStdout = false;
    bool exists = false;
    struct stat st {};
    int fd = -1;         // the temporary file
    bool linked = false; // the temporary file has a name (tempName)

    bool prepare(const char* out)
    {
        shown = out;
        if (shown == "-") {
            stream = toStdout = true;
        } else {
            std::string why;
            if (!resolve(shown, &target, &why))
                return fail(why.c_str());
            exists = stat(target.c_str(), &st) == 0;
            if (exists && S_ISDIR(st.st_mode))
                return fail(strerror(EISDIR));
            if (exists && !S_ISREG(st.st_mode)) {
                if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
                    return fail("not a regular file, character device or fifo; not replaced");
                stream = true;
            }
        }
        if (stream)
            return anonymous();
        // Beside the target, so that the rename stays on one file system.
        size_t slash = target.rfind('/');
        std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
        std::string name = (dir.empty() ? "" : dir) + "/.quarvel-copy-XXXXXX";
        if (name.size() >= sizeof tempName)
            return fail(strerror(ENAMETOOLONG));
        char pattern[PATH_MAX];
        memcpy(pattern, name.c_str(), name.size() + 1);
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGHUP);
        sigprocmask(SIG_BLOCK, &block, &old);
        fd = mkstemp(pattern);
        if (fd >= 0) {
            memcpy(tempName, pattern, name.size() + 1);
            linked = true;
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (fd < 0)
            return fail(
                (std::string("cannot create a temporary file: ") + strerror(errno)).c_str());
        // An existing OUT keeps its permissions (and, where allowed, its
        // owner); a new one gets the usual mode.
        if (exists) {
            fchmod(fd, st.st_mode & 07777);
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {
                // Only the owner's own files can keep their owner: nothing to do.
            }
        } else {
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
        return true;
    }

    // A stream's temporary file is unlinked at once: nothing is left behind
    // whatever ends the process.
    bool anonymous()
    {
        const char* dir = getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/quarvel-copy-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        fd = mkstemp(name.data());
        if (fd < 0)
            return fail(
                (std::string("cannot create a temporary file: ") + strerror(errno)).c_str());
        unlink(name.data());
        return true;
    }

    bool fail(const char* why)
    {
        fprintf(stderr, "%s: %s: %s\n", kProg, shown.c_str(), why);
        return false;
    }

    // Puts the finished copy in place.  The TIFF handle has been closed;
    // fd was kept open for a stream.
    bool finish()
    {
        if (stream) {
            int to = toStdout ? 1 : open(target.c_str(), O_WRONLY);
            bool ok = to >= 0 && pour(fd, to);
            int err = errno;
            if (!toStdout && to >= 0 && close(to) != 0 && ok) {
                ok = false;
                err = errno;
            }
            close(fd);
            return ok || fail(strerror(err));
        }
        if (rename(tempName, target.c_str()) != 0) {
            int err = errno;
            discard();
            return fail(strerror(err));
        }
        tempName[0] = 0;
        return true;
    }

    void discard()
    {
        if (linked && tempName[0]) {
            unlink(tempName);
            tempName[0] = 0;
        }
        if (stream && fd >= 0)
            close(fd);
    }
};

} // namespace

int cmdCopy(int argc, char** argv)
{
    Options opt;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "-c") {
            if (!hasValue)
                return usageError("copy", "-c needs a SCHEME");
            opt.scheme = findCompressionOption(argv[++i]);
            if (!opt.scheme)
                return usageError("copy", "unknown SCHEME %s (see quarvel copy --help)", argv[i]);
        } else if (a == "-r") {
            if (!hasValue || !parseCount(argv[++i], &opt.rows))
                return usageError("copy", "-r needs a number of rows from 1");
        } else if (a == "-t") {
            std::string v = hasValue ? argv[++i] : "";
            size_t x = v.find('x');
            if (x == std::string::npos || !parseCount(v.substr(0, x).c_str(), &opt.tileW) ||
                !parseCount(v.substr(x + 1).c_str(), &opt.tileH) || opt.tileW % 16 ||
                opt.tileH % 16)
                return usageError("copy", "-t needs WxH with multiples of 16");
        } else if (a == "-B" || a == "-L") {
            if (opt.order && opt.order != a[1])
                return usageError("copy", "-B and -L exclude each other");
            opt.order = a[1];
        } else if (a == "-q") {
            opt.quiet = true;
        } else if (a == "-v") {
            opt.verbose = true;
        } else {
            return usageError("copy", "unknown option %s", a.c_str());
        }
    }
    if (opt.rows && opt.tileW)
        return usageError("copy", "-r and -t exclude each other");
    if (argc - i != 2)
        return usageError("copy", argc - i < 2 ? "IN and OUT needed" : "only IN and OUT expected");
    const char* inName = argv[i];
    const char* outName = argv[i + 1];
    if (opt.verbose && strcmp(outName, "-") == 0)
        return usageError("copy", "-v prints to standard output, which '-' takes for the copy");

    messages.quiet = opt.quiet;
    TIFFSetErrorHandler(onError);
    TIFFSetWarningHandler(onWarning);

    // Without strip chopping, the strips are those the file holds; header
    // only, since every directory is read below, once.
    TIFF* in = openInput(kProg, inName, "rhc");
    if (!in)
        return 1;
    // In place before the temporary file exists, which is created with
    // the signals blocked.
    struct sigaction sa {};
    sa.sa_handler = removeTemp;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    Destination dest;
    if (!dest.prepare(outName)) {
        TIFFClose(in);
        return 1;
    }

    const bool big = opt.order ? opt.order == 'B' : TIFFIsBigEndian(in) != 0;
    // The handle closes the descriptor it is given; a stream's temporary
    // file is read again after that.
    const int handed = dest.stream ? dup(dest.fd) : dest.fd;
    // Messages about writing name OUT as the user gave it.
    const char* shownOut = strcmp(outName, "-") == 0 ? "standard output" : outName;
    TIFF* out = handed >= 0 ? TIFFFdOpen(handed, shownOut, big ? "wb" : "w") : nullptr;
    if (!out) {
        if (handed >= 0 && dest.stream)
            close(handed);
        dest.discard();
        TIFFClose(in);
        return 1;
    }
    Copier c{in, out, opt, inName, ChainReader(in).fileSize(), {}, {}};
    bool ok = c.run();
    TIFFClose(out);
    TIFFClose(in);
    if (ok && c.written == 0)
        fprintf(stderr, "%s: %s: no page could be copied; %s not written\n", kProg, inName,
                shownOut);
    if (!ok)
        fprintf(stderr, "%s: %s: writing failed\n", kProg, shownOut);
    if (!ok || c.written == 0) {
        dest.discard();
        return 1;
    }
    if (!dest.finish())
        return 1;
    return c.leftOut ? 1 : 0;
}
