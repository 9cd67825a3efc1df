// Interoperability with an independent TIFF implementation: the JDK's
// javax.imageio TIFF plugin, driven through tests/interop/TiffPeer.java.
//
// Direction A: the peer writes a file and the canonical raw form of what it
// stored; Quarvel reads the file (strips or tiles, and scanlines) and must
// produce the same raw form, byte for byte, header lines included.
// Direction B: Quarvel writes a file from its own pattern; the peer reads it
// and must produce the raw form Quarvel computed from what it wrote.
//
// One table of codecs, kinds and layouts drives both directions, and a table
// of known outcomes records, with the reason, every combination one side
// cannot handle. Those rows are assertions too: if a side starts handling a
// combination, its row fails and must be revisited.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "quarvel.h"

namespace {

// ---------------------------------------------------------------------------
// The case table

struct Codec {
    const char* name; // the peer's COMPRESSION argument
    uint16_t compression;
    uint16_t predictor;
    bool bilevelOnly = false; // a fax codec: 1-bit kinds only
    uint32_t group3Options = 0;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
};

// Adding a codec is one line here (and one in TiffPeer's CODECS), e.g.
// {"g4", COMPRESSION_CCITTFAX4, PREDICTOR_NONE, true}.
constexpr Codec kCodecs[] = {
    {"none", COMPRESSION_NONE, PREDICTOR_NONE},
    {"packbits", COMPRESSION_PACKBITS, PREDICTOR_NONE},
    {"lzw", COMPRESSION_LZW, PREDICTOR_NONE},
    {"lzw2", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
    {"rle", COMPRESSION_CCITTRLE, PREDICTOR_NONE, true},
    {"rle2", COMPRESSION_CCITTRLE, PREDICTOR_NONE, true, 0, FILLORDER_LSB2MSB},
    {"g3", COMPRESSION_CCITTFAX3, PREDICTOR_NONE, true},
    {"g3fill", COMPRESSION_CCITTFAX3, PREDICTOR_NONE, true, GROUP3OPT_FILLBITS},
    {"g32d", COMPRESSION_CCITTFAX3, PREDICTOR_NONE, true, GROUP3OPT_2DENCODING},
    {"g32dfill2", COMPRESSION_CCITTFAX3, PREDICTOR_NONE, true,
     GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, FILLORDER_LSB2MSB},
    {"g4", COMPRESSION_CCITTFAX4, PREDICTOR_NONE, true},
    {"g42", COMPRESSION_CCITTFAX4, PREDICTOR_NONE, true, 0, FILLORDER_LSB2MSB},
};

struct Kind {
    const char* name; // the peer's KIND argument
    uint16_t bits;
    uint16_t spp;
    uint16_t photometric;
    uint16_t extra; // ExtraSamples value of the last sample, 0 for none
};

constexpr Kind kKinds[] = {
    {"bilevel", 1, 1, PHOTOMETRIC_MINISBLACK, 0},
    {"bilevelw", 1, 1, PHOTOMETRIC_MINISWHITE, 0},
    {"gray2", 2, 1, PHOTOMETRIC_MINISBLACK, 0},
    {"gray4", 4, 1, PHOTOMETRIC_MINISBLACK, 0},
    {"gray8", 8, 1, PHOTOMETRIC_MINISBLACK, 0},
    {"gray16", 16, 1, PHOTOMETRIC_MINISBLACK, 0},
    {"palette4", 4, 1, PHOTOMETRIC_PALETTE, 0},
    {"palette8", 8, 1, PHOTOMETRIC_PALETTE, 0},
    {"rgb8", 8, 3, PHOTOMETRIC_RGB, 0},
    {"rgb16", 16, 3, PHOTOMETRIC_RGB, 0},
    {"rgba8", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA},
    {"cmyk8", 8, 4, PHOTOMETRIC_SEPARATED, 0},
};

struct Layout {
    const char* name; // test name part
    const char* peer; // the peer's LAYOUT argument
    uint32_t w, h;
    uint32_t rps;    // rows per strip (strips)
    uint32_t tw, th; // tile size (tiles), 0 for strips
    uint16_t planar;
    bool peerWrites; // the peer's writer can produce it
    int pages;
    bool bothOrders; // false: little-endian only
};

// Sizes are not multiples of the strip height or tile size, so the last
// strip is short and the right and bottom tiles are partly outside. "big"
// makes LZW fill its table (code widths up to 12 bits and table resets).
// "oneStrip" is read back through strip chopping when uncompressed.
constexpr Layout kLayouts[] = {
    {"strips", "strips:7", 23, 19, 7, 0, 0, PLANARCONFIG_CONTIG, true, 3, true},
    {"tiles", "tiles:16x16", 37, 21, 0, 16, 16, PLANARCONFIG_CONTIG, true, 2, true},
    {"big", "strips:64", 251, 130, 64, 0, 0, PLANARCONFIG_CONTIG, true, 1, false},
    {"oneStrip", "strips:32", 23, 19, 32, 0, 0, PLANARCONFIG_CONTIG, true, 1, false},
    {"stripsSeparate", "strips:7", 23, 19, 7, 0, 0, PLANARCONFIG_SEPARATE, false, 2, true},
    {"tilesSeparate", "tiles:16x16", 37, 21, 0, 16, 16, PLANARCONFIG_SEPARATE, false, 2, true},
};

enum class Dir { A, B }; // A: peer writes, Quarvel reads. B: Quarvel writes, peer reads.

enum class Expect {
    Match,              // both sides agree byte for byte
    PeerCannotWrite,    // TiffPeer write exits 3 ("unsupported: ...")
    PeerCannotRead,     // TiffPeer read fails with the given message part
    QuarvelCannotWrite, // Quarvel refuses with the given error
};

struct Known {
    Dir dir;
    const char* kinds;   // space-separated kind names, "*" for all
    const char* codecs;  // space-separated codec names, "*" for all
    const char* layouts; // space-separated layout names, "*" for all
    Expect expect;
    const char* detail; // message part or error text the row asserts
    const char* why;
};

// Every combination that does not simply match. First matching row wins.
const Known kKnown[] = {
    {Dir::A, "bilevel bilevelw gray2 gray4 palette4 gray16 rgb16", "lzw2", "*",
     Expect::PeerCannotWrite, "unsupported: the writer stored predictor 1 where 2 was asked for",
     "the plugin's writer drops a Predictor on samples other than 8 bits"},
    {Dir::B, "bilevel bilevelw gray2 gray4 palette4", "lzw2", "*", Expect::QuarvelCannotWrite,
     "Horizontal differencing \"Predictor\" not supported with %d-bit samples",
     "horizontal differencing works on whole 8- and 16-bit samples"},
};

bool listed(const char* list, const char* name)
{
    if (std::strcmp(list, "*") == 0)
        return true;
    std::istringstream in(list);
    std::string word;
    while (in >> word)
        if (word == name)
            return true;
    return false;
}

struct Case {
    Dir dir;
    const Kind* kind;
    const Codec* codec;
    const Layout* layout;
    bool big; // MM
    const Known* known = nullptr;

    Expect expect() const { return known ? known->expect : Expect::Match; }
    std::string name() const
    {
        return std::string(kind->name) + "_" + codec->name + "_" + layout->name +
               (big ? "_MM" : "_II");
    }
};

// gtest prints parameters of failed tests; the name says it all.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << (c.dir == Dir::A ? "A " : "B ") << c.name();
}

std::vector<Case> casesFor(Dir dir)
{
    std::vector<Case> out;
    for (const Layout& l : kLayouts) {
        if (dir == Dir::A && !l.peerWrites)
            continue;
        for (const Kind& k : kKinds) {
            if (l.planar == PLANARCONFIG_SEPARATE && k.spp == 1)
                continue; // the same file as contiguous
            for (const Codec& c : kCodecs)
                for (bool big : {false, true}) {
                    if ((big && !l.bothOrders) || (c.bilevelOnly && k.bits != 1))
                        continue;
                    Case cs{dir, &k, &c, &l, big};
                    for (const Known& kn : kKnown)
                        if (kn.dir == dir && listed(kn.kinds, k.name) &&
                            listed(kn.codecs, c.name) && listed(kn.layouts, l.name)) {
                            cs.known = &kn;
                            break;
                        }
                    out.push_back(cs);
                }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Running the peer

std::string setting(const char* env, const char* compiled)
{
    const char* v = std::getenv(env);
    return v && *v ? v : compiled;
}

std::string workDir()
{
    std::string d = setting("QUARVEL_INTEROP_WORKDIR", QUARVEL_INTEROP_WORKDIR);
    std::filesystem::create_directories(d);
    return d;
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PeerRun {
    int status = -1; // exit status
    std::string err; // its standard error
};

PeerRun runPeer(const std::vector<std::string>& args, const std::string& errFile)
{
    std::string cmd = quote(setting("QUARVEL_JAVA_EXECUTABLE", QUARVEL_JAVA_EXECUTABLE)) + " -cp " +
                      quote(setting("QUARVEL_TIFFPEER_CLASSPATH", QUARVEL_TIFFPEER_CLASSPATH)) +
                      " TiffPeer";
    for (const std::string& a : args)
        cmd += " " + quote(a);
    cmd += " 2>" + quote(errFile);
    int rc = std::system(cmd.c_str());
    PeerRun r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.err = slurp(errFile);
    return r;
}

// ---------------------------------------------------------------------------
// The canonical raw form (described at the top of TiffPeer.java)

std::string headerLine(int page, uint32_t w, uint32_t h, uint16_t bits, uint16_t spp,
                       int photometric, uint16_t compression, uint16_t planar, const float* xres,
                       const float* yres, int resunit)
{
    char buf[256];
    auto num = [](int v) { return v < 0 ? std::string("-") : std::to_string(v); };
    auto res = [](const float* v) {
        if (!v)
            return std::string("-");
        char b[64];
        std::snprintf(b, sizeof b, "%.4f", double(*v));
        return std::string(b);
    };
    std::snprintf(
        buf, sizeof buf,
        "page %d width %u height %u bits %u spp %u photometric %s compression %u planar %u "
        "xres %s yres %s resunit %s\n",
        page, w, h, bits, spp, num(photometric).c_str(), compression, planar, res(xres).c_str(),
        res(yres).c_str(), num(resunit).c_str());
    return buf;
}

void putSample(std::string& out, uint32_t v, uint16_t bits)
{
    int n = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    for (int i = 0; i < n; i++)
        out += char((v >> (8 * i)) & 0xFF);
}

void putColormap(std::string& out, const uint16_t* r, const uint16_t* g, const uint16_t* b,
                 uint32_t n)
{
    out += "colormap " + std::to_string(n) + "\n";
    for (const uint16_t* c : {r, g, b})
        for (uint32_t i = 0; i < n; i++)
            putSample(out, c[i], 16);
    out += "\n";
}

// Decoded image of one page: one buffer per plane, rows of rowBytes packed
// samples (MSB first below 8 bits, host order at 16 bits).
struct Planes {
    uint32_t w = 0, h = 0;
    uint16_t bits = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
    std::vector<std::vector<uint8_t>> plane;

    uint32_t perPixel() const { return planar == PLANARCONFIG_SEPARATE ? 1 : spp; }
    uint32_t rowBytes() const { return (w * perPixel() * bits + 7) / 8; }
    void allocate()
    {
        plane.assign(planar == PLANARCONFIG_SEPARATE ? spp : 1,
                     std::vector<uint8_t>(size_t(rowBytes()) * h));
    }
    uint32_t sample(uint32_t y, uint32_t x, uint32_t s) const
    {
        const std::vector<uint8_t>& p = plane[planar == PLANARCONFIG_SEPARATE ? s : 0];
        uint32_t index = planar == PLANARCONFIG_SEPARATE ? x : x * spp + s;
        const uint8_t* row = p.data() + size_t(y) * rowBytes();
        if (bits == 16) {
            uint16_t v;
            std::memcpy(&v, row + 2 * index, 2);
            return v;
        }
        if (bits == 8)
            return row[index];
        uint32_t bit = index * bits;
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    void put(uint32_t y, uint32_t x, uint32_t s, uint32_t v)
    {
        std::vector<uint8_t>& p = plane[planar == PLANARCONFIG_SEPARATE ? s : 0];
        uint32_t index = planar == PLANARCONFIG_SEPARATE ? x : x * spp + s;
        uint8_t* row = p.data() + size_t(y) * rowBytes();
        if (bits == 16) {
            uint16_t u = uint16_t(v);
            std::memcpy(row + 2 * index, &u, 2);
        } else if (bits == 8) {
            row[index] = uint8_t(v);
        } else {
            uint32_t bit = index * bits, shift = 8 - bits - bit % 8;
            row[bit / 8] = uint8_t((row[bit / 8] & ~(((1u << bits) - 1) << shift)) | (v << shift));
        }
    }
    void appendSamples(std::string& out) const
    {
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                for (uint32_t s = 0; s < spp; s++)
                    putSample(out, sample(y, x, s), bits);
        out += "\n";
    }
};

enum class ReadPath { Encoded, Scanline };

// Reads the page of the current directory through the given path into
// planes; returns an empty string or what went wrong.
std::string decodePage(TIFF* tif, ReadPath path, Planes& img)
{
    img.allocate();
    const uint32_t planes = uint32_t(img.plane.size()), rowBytes = img.rowBytes();
    if (path == ReadPath::Scanline) {
        if (TIFFScanlineSize(tif) != int32(rowBytes))
            return "scanline size " + std::to_string(TIFFScanlineSize(tif));
        for (uint32_t p = 0; p < planes; p++)
            for (uint32_t y = 0; y < img.h; y++)
                if (TIFFReadScanline(tif, img.plane[p].data() + size_t(y) * rowBytes, y,
                                     uint16(p)) != 1)
                    return "scanline " + std::to_string(y) + " of plane " + std::to_string(p);
        return "";
    }
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const uint32_t across = (img.w + tw - 1) / tw, down = (img.h + th - 1) / th;
        const uint32_t tileRow = (tw * img.perPixel() * img.bits + 7) / 8;
        if (TIFFNumberOfTiles(tif) != planes * across * down)
            return "tile count " + std::to_string(TIFFNumberOfTiles(tif));
        std::vector<uint8_t> buf(size_t(TIFFTileSize(tif)));
        for (uint32_t t = 0; t < planes * across * down; t++) {
            if (TIFFReadEncodedTile(tif, t, buf.data(), -1) != int32(buf.size()))
                return "tile " + std::to_string(t);
            const uint32_t p = t / (across * down), col = t % across, row = t / across % down;
            // Tile widths are multiples of 16, so every tile starts on a byte.
            const uint32_t x0 = col * tw * img.perPixel() * img.bits / 8;
            const uint32_t n = std::min(tileRow, rowBytes - x0);
            for (uint32_t y = 0; y < th && row * th + y < img.h; y++)
                std::memcpy(img.plane[p].data() + size_t(row * th + y) * rowBytes + x0,
                            buf.data() + size_t(y) * tileRow, n);
        }
        return "";
    }
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::min(rps, img.h);
    const uint32_t perPlane = (img.h + rps - 1) / rps;
    if (TIFFNumberOfStrips(tif) != planes * perPlane)
        return "strip count " + std::to_string(TIFFNumberOfStrips(tif));
    for (uint32_t s = 0; s < planes * perPlane; s++) {
        const uint32_t p = s / perPlane, y0 = s % perPlane * rps, rows = std::min(rps, img.h - y0);
        uint8_t* dst = img.plane[p].data() + size_t(y0) * rowBytes;
        if (TIFFReadEncodedStrip(tif, s, dst, int32(rows * rowBytes)) != int32(rows * rowBytes))
            return "strip " + std::to_string(s);
    }
    return "";
}

// The canonical raw form of every page of the file, as Quarvel reads it.
std::string canonicalFromQuarvel(const std::string& file, ReadPath path, const char* mode,
                                 std::string& problem)
{
    TIFF* tif = TIFFOpen(file.c_str(), mode);
    if (!tif) {
        problem = "TIFFOpen failed";
        return "";
    }
    std::string out;
    int page = 0;
    do {
        Planes img;
        uint16_t photometric = 0, resunit = 0;
        float xres = 0, yres = 0, *px = nullptr, *py = nullptr;
        uint16_t compression = 1;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img.w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img.h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img.spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIGURATION, &img.planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        const bool hasPhotometric =
            TIFFGetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, &photometric);
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres))
            px = &xres;
        if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres))
            py = &yres;
        const bool hasUnit = TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &resunit);
        out += headerLine(page, img.w, img.h, img.bits, img.spp, hasPhotometric ? photometric : -1,
                          compression, img.planar, px, py, hasUnit ? resunit : -1);
        problem = decodePage(tif, path, img);
        if (!problem.empty()) {
            problem = "page " + std::to_string(page) + ": " + problem;
            break;
        }
        img.appendSamples(out);
        uint16_t *r, *g, *b;
        if (hasPhotometric && photometric == PHOTOMETRIC_PALETTE &&
            TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            putColormap(out, r, g, b, 1u << img.bits);
        page++;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return out;
}

// Header lines of a raw form, for readable failure messages.
std::string headers(const std::string& raw)
{
    std::string out;
    for (size_t i = 0; (i = raw.find("page ", i)) != std::string::npos;) {
        if (i == 0 || raw[i - 1] == '\n') {
            size_t e = raw.find('\n', i);
            out += raw.substr(i, e - i + 1);
            i = e;
        } else {
            i++;
        }
    }
    return out;
}

// Compares two raw forms: the header lines first, then every byte.
void expectSameRaw(const std::string& want, const std::string& got, const std::string& what)
{
    ASSERT_EQ(headers(want), headers(got)) << what;
    if (want == got)
        return;
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i])
        i++;
    ADD_FAILURE() << what << ": raw forms differ at byte " << i << " of " << want.size() << " (got "
                  << got.size() << " bytes)";
}

// ---------------------------------------------------------------------------
// Quarvel's own pattern and writer (direction B)

// Deterministic samples: constant runs of 11 pixels on every third row and
// whole constant rows now and then (for the run-length codecs, runs longer
// than one PackBits run), hashed noise whose high and low bytes differ
// elsewhere, and both extremes.
uint32_t patternSample(int page, uint32_t y, uint32_t x, uint32_t s, uint16_t bits)
{
    const uint32_t max = (1u << bits) - 1;
    if ((y + uint32_t(page)) % 7 == 4)
        x = 0;
    else if ((y + uint32_t(page)) % 3 == 0)
        x = x / 11;
    uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u ^ (s + 1) * 0xC2B2AE3Du ^
                 uint32_t(page + 1) * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    if (h % 23 == 0)
        return max;
    if (h % 23 == 1)
        return 0;
    return (h >> 7) & max;
}

// A 16-bit colour map that differs per page and uses both bytes.
std::vector<uint16_t> patternColormap(int page, uint32_t n)
{
    std::vector<uint16_t> m(3 * n);
    for (uint32_t i = 0; i < 3 * n; i++)
        m[i] = uint16_t(i * 4099u + uint32_t(page) * 613u + (i % n) * 17u);
    return m;
}

constexpr float kXres = 72.0f, kYres = 150.5f;

Planes patternPage(const Case& c, int page, uint32_t w, uint32_t h)
{
    Planes img;
    img.w = w;
    img.h = h;
    img.bits = c.kind->bits;
    img.spp = c.kind->spp;
    img.planar = c.layout->planar;
    img.allocate();
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (uint32_t s = 0; s < img.spp; s++)
                img.put(y, x, s, patternSample(page, y, x, s, img.bits));
    return img;
}

// Writes the case's pages with Quarvel and returns the canonical raw form of
// what was written, built from the pattern and the tags set.
std::string writeWithQuarvel(const Case& c, const std::string& file, std::string& problem)
{
    const Layout& l = *c.layout;
    const Kind& k = *c.kind;
    TIFF* tif = TIFFOpen(file.c_str(), c.big ? "wb" : "w");
    if (!tif) {
        problem = "TIFFOpen failed";
        return "";
    }
    std::string raw;
    for (int page = 0; page < l.pages && problem.empty(); page++) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.spp);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, k.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, l.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, c.codec->compression);
        if (c.codec->predictor != PREDICTOR_NONE)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, c.codec->predictor);
        if (c.codec->compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.codec->group3Options);
        if (c.codec->fillOrder != FILLORDER_MSB2LSB)
            TIFFSetField(tif, TIFFTAG_FILLORDER, c.codec->fillOrder);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(kXres));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(kYres));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (k.extra) {
            uint16_t extra = k.extra;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        std::vector<uint16_t> cmap;
        if (k.photometric == PHOTOMETRIC_PALETTE) {
            const uint32_t n = 1u << k.bits;
            cmap = patternColormap(page, n);
            TIFFSetField(tif, TIFFTAG_COLORMAP, cmap.data(), cmap.data() + n, cmap.data() + 2 * n);
        }
        if (l.tw) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tw);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, l.th);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rps);
        }

        const Planes img = patternPage(c, page, l.w, l.h);
        raw += headerLine(page, l.w, l.h, k.bits, k.spp, k.photometric, c.codec->compression,
                          l.planar, &kXres, &kYres, RESUNIT_INCH);
        img.appendSamples(raw);
        if (!cmap.empty())
            putColormap(raw, cmap.data(), cmap.data() + cmap.size() / 3,
                        cmap.data() + 2 * cmap.size() / 3, uint32_t(cmap.size() / 3));

        const uint32_t planes = uint32_t(img.plane.size()), rowBytes = img.rowBytes();
        if (l.tw) {
            // The parts of edge tiles outside the image carry the pattern
            // continued, which readers must crop away.
            const Planes wide = patternPage(c, page, (l.w + l.tw - 1) / l.tw * l.tw,
                                            (l.h + l.th - 1) / l.th * l.th);
            const uint32_t across = wide.w / l.tw, down = wide.h / l.th;
            const uint32_t tileRow = (l.tw * img.perPixel() * k.bits + 7) / 8;
            std::vector<uint8_t> tile(size_t(tileRow) * l.th);
            for (uint32_t t = 0; t < planes * across * down && problem.empty(); t++) {
                const uint32_t p = t / (across * down), col = t % across, row = t / across % down;
                for (uint32_t y = 0; y < l.th; y++)
                    std::memcpy(tile.data() + size_t(y) * tileRow,
                                wide.plane[p].data() + size_t(row * l.th + y) * wide.rowBytes() +
                                    col * tileRow,
                                tileRow);
                if (TIFFWriteEncodedTile(tif, t, tile.data(), int32(tile.size())) !=
                    int32(tile.size()))
                    problem = "tile " + std::to_string(t);
            }
        } else {
            // Every second page goes through scanline writes, the others
            // through whole strips.
            const uint32_t perPlane = (l.h + l.rps - 1) / l.rps;
            for (uint32_t s = 0; s < planes * perPlane && problem.empty(); s++) {
                const uint32_t p = s / perPlane, y0 = s % perPlane * l.rps,
                               rows = std::min(l.rps, l.h - y0);
                // Writes may swap the buffer in place, so each gets a copy.
                std::vector<uint8_t> data(img.plane[p].begin() + size_t(y0) * rowBytes,
                                          img.plane[p].begin() + size_t(y0 + rows) * rowBytes);
                if (page % 2 == 1) {
                    for (uint32_t y = 0; y < rows && problem.empty(); y++)
                        if (TIFFWriteScanline(tif, data.data() + size_t(y) * rowBytes, y0 + y,
                                              uint16(p)) != 1)
                            problem = "scanline " + std::to_string(y0 + y);
                } else if (TIFFWriteEncodedStrip(tif, s, data.data(), int32(data.size())) !=
                           int32(data.size())) {
                    problem = "strip " + std::to_string(s);
                }
            }
        }
        if (problem.empty() && !TIFFWriteDirectory(tif))
            problem = "TIFFWriteDirectory failed";
        if (!problem.empty())
            problem = "page " + std::to_string(page) + ": " + problem;
    }
    TIFFClose(tif);
    return raw;
}

// ---------------------------------------------------------------------------
// The tests

class Interop : public ::testing::TestWithParam<Case> {
protected:
    std::string base() const
    {
        const Case& c = GetParam();
        return workDir() + "/" + (c.dir == Dir::A ? "A_" : "B_") + c.name();
    }
};

class PeerWritesQuarvelReads : public Interop {};
class QuarvelWritesPeerReads : public Interop {};

TEST_P(PeerWritesQuarvelReads, SameSamplesAndTags)
{
    const Case& c = GetParam();
    const std::string tif = base() + ".tif", peerRaw = base() + ".peer.raw";
    std::filesystem::remove(tif);
    PeerRun run = runPeer({"write", tif, c.kind->name, std::to_string(c.layout->w),
                           std::to_string(c.layout->h), c.codec->name, c.layout->peer,
                           c.big ? "MM" : "II", std::to_string(c.layout->pages), peerRaw},
                          base() + ".err");
    if (c.expect() == Expect::PeerCannotWrite) {
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(c.known->detail), std::string::npos)
            << run.err << "\nknown: " << c.known->why;
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string want = slurp(peerRaw);
    ASSERT_FALSE(want.empty());

    Capture cap;
    std::string problem;
    const std::string encoded = canonicalFromQuarvel(tif, ReadPath::Encoded, "r", problem);
    ASSERT_EQ(problem, "") << "encoded reads";
    expectSameRaw(want, encoded, "strip/tile reads");
    if (!c.layout->tw) {
        const std::string lines = canonicalFromQuarvel(tif, ReadPath::Scanline, "rm", problem);
        ASSERT_EQ(problem, "") << "scanline reads";
        expectSameRaw(want, lines, "scanline reads");
    }
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
    EXPECT_EQ(cap.warningLines(), std::vector<std::string>{});
}

TEST_P(QuarvelWritesPeerReads, SameSamplesAndTags)
{
    const Case& c = GetParam();
    const std::string tif = base() + ".tif", peerRaw = base() + ".peer.raw";
    std::filesystem::remove(tif);
    std::filesystem::remove(peerRaw);
    Capture cap;
    std::string problem;
    const std::string want = writeWithQuarvel(c, tif, problem);
    if (c.expect() == Expect::QuarvelCannotWrite) {
        EXPECT_NE(problem, "");
        char text[256];
        std::snprintf(text, sizeof text, c.known->detail, c.kind->bits);
        ASSERT_FALSE(cap.errors.empty()) << c.known->why;
        EXPECT_EQ(cap.errors.front().text, text) << c.known->why;
        return;
    }
    ASSERT_EQ(problem, "");
    EXPECT_EQ(cap.errorLines(), std::vector<std::string>{});
    EXPECT_EQ(cap.warningLines(), std::vector<std::string>{});

    // Quarvel's own reading of the file is the reference where the peer
    // falls short, so check it always.
    const std::string back = canonicalFromQuarvel(tif, ReadPath::Encoded, "r", problem);
    ASSERT_EQ(problem, "");
    expectSameRaw(want, back, "Quarvel reading its own file");

    PeerRun run = runPeer({"read", tif, peerRaw}, base() + ".err");
    if (c.expect() == Expect::PeerCannotRead) {
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.known->detail), std::string::npos)
            << run.err << "\nknown: " << c.known->why;
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    expectSameRaw(want, slurp(peerRaw), "peer reading Quarvel's file");
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name(); }

INSTANTIATE_TEST_SUITE_P(Table, PeerWritesQuarvelReads, ::testing::ValuesIn(casesFor(Dir::A)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Table, QuarvelWritesPeerReads, ::testing::ValuesIn(casesFor(Dir::B)),
                         caseName);

// The committed sample files (written by tools/make_examples) read the same
// in both implementations.
TEST(InteropExamples, PeerAndQuarvelAgree)
{
    const char* src = std::getenv("QUARVEL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(src) + "/examples")) {
        if (entry.path().extension() != ".tif")
            continue;
        seen++;
        const std::string tif = entry.path().string();
        const std::string peerRaw =
            workDir() + "/example_" + entry.path().stem().string() + ".peer.raw";
        PeerRun run = runPeer({"read", tif, peerRaw}, peerRaw + ".err");
        ASSERT_EQ(run.status, 0) << tif << "\n" << run.err;
        Capture cap;
        std::string problem;
        const std::string ours = canonicalFromQuarvel(tif, ReadPath::Encoded, "r", problem);
        ASSERT_EQ(problem, "") << tif;
        expectSameRaw(slurp(peerRaw), ours, tif);
        EXPECT_EQ(cap.errorLines(), std::vector<std::string>{}) << tif;
        EXPECT_EQ(cap.warningLines(), std::vector<std::string>{}) << tif;
    }
    EXPECT_GE(seen, 5);
}

// Every row of the known-outcome table must still describe some case, so a
// stale row cannot hide behind a renamed kind or codec.
TEST(InteropTable, EveryKnownRowIsUsed)
{
    for (const Known& kn : kKnown) {
        bool used = false;
        for (Dir d : {Dir::A, Dir::B})
            for (const Case& c : casesFor(d))
                used = used || c.known == &kn;
        EXPECT_TRUE(used) << kn.why;
    }
}

} // namespace
