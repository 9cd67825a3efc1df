// The RGBA reader against an independent decoder: files of every
// photometric and layout the JDK's TIFF plugin reads are written by the
// library, converted by TIFFReadRGBAImageOriented (top-left) and compared
// pixel by pixel with the plugin's decoded image (TiffPeer rgba).  Where
// the two colour models differ by design the comparison says how, and the
// difference allowed is bounded.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "memio.h"
#include "picture.h"

namespace {

// How the plugin's pixel relates to the library's.
enum class Model {
    Same,          // the same pixel
    Premultiply,   // unassociated alpha: the library premultiplies, the plugin does not
    Unpremultiply, // associated alpha: the plugin divides the colour by alpha, the library does not
    Opaque,        // 16-bit alpha: the library delivers opaque pixels
    // CMYK, YCbCr and L*a*b*: the plugin renders them through its colour
    // spaces (a CMYK profile; linear RGB, which getRGB brightens with the
    // sRGB curve); the library's pixel is compared with the plugin's decoded
    // RGB samples, or its own conversion of decoded CMYK samples, and its
    // difference from the plugin's rendering is bounded by renderBound.
    Samples,
};

struct OracleCase {
    std::string name;
    Picture picture;
    Model model = Model::Same;
    int bound = 0;        // largest channel difference allowed
    int renderBound = 0;  // for Samples: largest difference from the plugin's rendering
    double meanBound = 0; // when set: the mean difference allowed
    // A known difference: in strips of YCbCr blocks more than one row high,
    // the plugin takes the luma of the lower rows of the last block column,
    // which the image's width cuts, from elsewhere than the block's own
    // samples (the library reads the block as the format lays it out, padded
    // to full width).  Those pixels are checked to differ, and left out.
    bool pluginMisreadsCutBlocks = false;
};

uint32_t mix(uint32_t x, uint32_t y, uint32_t s)
{
    uint32_t v = x * 2654435761u ^ y * 40503u ^ s * 977u;
    return v ^ (v >> 15);
}

std::vector<OracleCase> oracleCases()
{
    std::vector<OracleCase> out;
    // Each picture comes in strips of 7 rows and in 16 x 16 tiles, with
    // edge tiles, on 37 x 21 pixels.
    auto add = [&](std::string name, Picture p, Model m = Model::Same, int bound = 0,
                   int renderBound = 0, double meanBound = 0) {
        p.width = 37;
        p.height = 21;
        for (uint32_t tile : {0u, 16u}) {
            Picture q = p;
            // Strips of YCbCr data hold whole rows of blocks.
            q.rps = p.ycbcr() ? 8 : 7;
            q.tile = tile;
            bool cut = p.ycbcr() && p.subV > 1 && !tile && p.width % p.subH != 0;
            out.push_back(
                {name + (tile ? "_tiles" : "_strips"), q, m, bound, renderBound, meanBound, cut});
        }
    };
    auto kind = [](uint16_t bps, uint16_t spp, uint16_t photometric) {
        Picture p;
        p.bps = bps;
        p.spp = spp;
        p.photometric = photometric;
        const uint32_t mask = bps == 16 ? 0xFFFF : (1u << bps) - 1;
        p.sample = [mask](uint32_t x, uint32_t y, uint32_t s) { return mix(x, y, s) & mask; };
        return p;
    };
    auto extra = [](Picture p, uint16_t kind) {
        p.tags = [kind, prev = p.tags](TIFF* t) {
            if (prev)
                prev(t);
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
        };
        return p;
    };
    auto planes = [](Picture p) {
        p.planar = PLANARCONFIG_SEPARATE;
        return p;
    };
    auto palette = [&](uint16_t bps) {
        Picture p = kind(bps, 1, PHOTOMETRIC_PALETTE);
        p.tags = [bps](TIFF* t) {
            const uint32_t n = 1u << bps;
            std::vector<uint16_t> c[3];
            for (int k = 0; k < 3; k++)
                for (uint32_t i = 0; i < n; i++)
                    c[k].push_back(uint16_t(mix(i, k, 7)));
            TIFFSetField(t, TIFFTAG_COLORMAP, c[0].data(), c[1].data(), c[2].data());
        };
        return p;
    };
    add("bilevel_minisblack", kind(1, 1, PHOTOMETRIC_MINISBLACK));
    add("bilevel_miniswhite", kind(1, 1, PHOTOMETRIC_MINISWHITE));
    add("gray2", kind(2, 1, PHOTOMETRIC_MINISBLACK));
    add("gray4", kind(4, 1, PHOTOMETRIC_MINISBLACK));
    add("gray8", kind(8, 1, PHOTOMETRIC_MINISBLACK));
    add("gray8_miniswhite", kind(8, 1, PHOTOMETRIC_MINISWHITE));
    // The library takes the high byte of 16-bit samples; the plugin rounds.
    add("gray16", kind(16, 1, PHOTOMETRIC_MINISBLACK), Model::Same, 1);
    // The library keeps the high byte of 16-bit colormap entries.
    add("palette4", palette(4), Model::Same, 1);
    add("palette8", palette(8), Model::Same, 1);
    add("rgb8", kind(8, 3, PHOTOMETRIC_RGB));
    add("rgb16", kind(16, 3, PHOTOMETRIC_RGB), Model::Same, 1);
    add("rgba8_unassociated", extra(kind(8, 4, PHOTOMETRIC_RGB), EXTRASAMPLE_UNASSALPHA),
        Model::Premultiply);
    // Associated alpha with colours no larger than alpha, as premultiplied
    // data are; the plugin's division and the re-multiplication here round.
    Picture assoc = extra(kind(8, 4, PHOTOMETRIC_RGB), EXTRASAMPLE_ASSOCALPHA);
    assoc.sample = [](uint32_t x, uint32_t y, uint32_t s) {
        uint32_t a = 64 + mix(x, y, 3) % 192;
        return s == 3 ? a : mix(x, y, s) % (a + 1);
    };
    add("rgba8_associated", assoc, Model::Unpremultiply, 1);
    add("rgba16_unassociated", extra(kind(16, 4, PHOTOMETRIC_RGB), EXTRASAMPLE_UNASSALPHA),
        Model::Opaque, 1);
    add("rgb8_planes", planes(kind(8, 3, PHOTOMETRIC_RGB)));
    add("rgba8_planes", planes(extra(kind(8, 4, PHOTOMETRIC_RGB), EXTRASAMPLE_UNASSALPHA)),
        Model::Premultiply);
    add("rgb16_planes", planes(kind(16, 3, PHOTOMETRIC_RGB)), Model::Same, 1);
    add("gray8_planes_alpha", planes(extra(kind(8, 2, PHOTOMETRIC_MINISBLACK), 2)), Model::Opaque,
        0);
    add("cmyk8", kind(8, 4, PHOTOMETRIC_SEPARATED), Model::Samples, 0, 80);
    for (auto [h, v] : {std::pair{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}}) {
        Picture p = kind(8, 3, PHOTOMETRIC_YCBCR);
        p.subH = uint16_t(h);
        p.subV = uint16_t(v);
        add("ycbcr" + std::to_string(h) + std::to_string(v), p, Model::Samples, 1, 80, 0.5);
    }
    // L*a*b*: the library renders through the sRGB display model with a D50
    // white, the plugin through its own colour space; both give sRGB.
    add("cielab8", kind(8, 3, PHOTOMETRIC_CIELAB), Model::Same, 70, 0, 8);
    return out;
}

// ---- Running the peer once for every case ----------------------------------

std::string setting(const char* env, const char* compiled)
{
    const char* v = std::getenv(env);
    return v && *v ? v : compiled;
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct PeerPage {
    std::string error; // the plugin's refusal, or empty
    uint32_t width = 0, height = 0;
    std::string model, alpha;
    std::vector<uint8_t> pixels; // per pixel the rendered R, G, B, A, then four samples
};

// Writes every case's file, runs TiffPeer rgba on all of them, and keeps
// the first page of each.
class PeerResults {
public:
    static const PeerResults& get()
    {
        static PeerResults r;
        return r;
    }
    const PeerPage* page(const std::string& name) const
    {
        auto it = pages_.find(name);
        return it == pages_.end() ? nullptr : &it->second;
    }
    std::string failure;

private:
    std::map<std::string, PeerPage> pages_;

    PeerResults()
    {
        std::string dir = setting("QUARVEL_INTEROP_WORKDIR", QUARVEL_INTEROP_WORKDIR) + "/rgba";
        std::filesystem::create_directories(dir);
        std::vector<std::string> names;
        std::string cmd = quote(setting("QUARVEL_JAVA_EXECUTABLE", QUARVEL_JAVA_EXECUTABLE)) +
                          " -cp " +
                          quote(setting("QUARVEL_TIFFPEER_CLASSPATH", QUARVEL_TIFFPEER_CLASSPATH)) +
                          " TiffPeer rgba " + quote(dir + "/peer.rgba");
        for (const OracleCase& c : oracleCases()) {
            MemFile f = writePicture(c.picture);
            writeFileBytes(dir + "/" + c.name + ".tif", f.bytes);
            cmd += " " + quote(dir + "/" + c.name + ".tif");
            names.push_back(c.name);
        }
        cmd += " 2>" + quote(dir + "/peer.err");
        int rc = std::system(cmd.c_str());
        if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
            failure = "TiffPeer rgba failed: " + cmd;
            return;
        }
        std::vector<uint8_t> raw = readFileBytes(dir + "/peer.rgba");
        size_t at = 0;
        auto line = [&] {
            size_t end = at;
            while (end < raw.size() && raw[end] != '\n')
                end++;
            std::string s(raw.begin() + long(at), raw.begin() + long(end));
            at = end + 1;
            return s;
        };
        for (const std::string& name : names) {
            int file = 0, count = 0;
            if (sscanf(line().c_str(), "file %d pages %d", &file, &count) != 2 || count < 1) {
                failure = "TiffPeer rgba: bad output for " + name;
                return;
            }
            for (int i = 0; i < count; i++) {
                std::string head = line();
                PeerPage p;
                std::istringstream in(head);
                std::string word;
                int index = 0;
                in >> word >> index >> word;
                if (word == "error") {
                    std::getline(in, p.error);
                } else {
                    in >> p.width >> word >> p.height >> word >> p.model >> word >> p.alpha;
                    size_t n = size_t(p.width) * p.height * 8;
                    p.pixels.assign(raw.begin() + long(at), raw.begin() + long(at + n));
                    at += n + 1;
                }
                if (i == 0)
                    pages_[name] = p;
            }
        }
    }
};

void agreeWithThePlugin(const OracleCase& c)
{
    const PeerResults& peer = PeerResults::get();
    ASSERT_EQ(peer.failure, "");
    const PeerPage* page = peer.page(c.name);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->error, "") << "the plugin cannot read " << c.name;

    MemFile f = writePicture(c.picture);
    TIFF* t = f.open("r");
    ASSERT_NE(t, nullptr);
    const uint32_t w = c.picture.width, h = c.picture.height;
    std::vector<uint32_t> raster(size_t(w) * h);
    Capture cap;
    ASSERT_EQ(TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
    TIFFClose(t);
    EXPECT_TRUE(cap.errors.empty());
    ASSERT_EQ(page->width, w);
    ASSERT_EQ(page->height, h);

    // The library's own conversions of decoded samples.
    auto fromSamples = [&](const uint8_t* q, int* want) {
        if (page->model == "cmyk") {
            int k = 255 - q[3];
            for (int c = 0; c < 3; c++)
                want[c] = k * (255 - q[c]) / 255;
        } else {
            EXPECT_TRUE(page->model == "rgb" || page->model == "rgb-linear") << page->model;
            for (int c = 0; c < 3; c++)
                want[c] = q[c];
        }
        want[3] = 255;
    };

    struct Worst {
        int d = 0;
        std::string where;
        double sum = 0; // of the colour channels' differences
    } worst, rendered;
    auto compare = [&](Worst& at, uint32_t i, const int* got, const int* want) {
        for (int k = 0; k < 4; k++) {
            int d = std::abs(got[k] - want[k]);
            at.sum += k < 3 ? d : 0;
            if (d > at.d) {
                at.d = d;
                at.where = "pixel (" + std::to_string(i % w) + ", " + std::to_string(i / w) +
                           ") channel " + std::to_string(k) + ": " + std::to_string(got[k]) +
                           ", the plugin's " + std::to_string(want[k]);
            }
        }
    };
    uint32_t cutDiffering = 0;
    for (uint32_t i = 0; i < w * h; i++) {
        const uint8_t* q = &page->pixels[size_t(i) * 8];
        int want[4] = {q[0], q[1], q[2], q[3]};
        const int a = want[3];
        const uint32_t px = raster[i];
        const int got[4] = {int(TIFFGetR(px)), int(TIFFGetG(px)), int(TIFFGetB(px)),
                            int(TIFFGetA(px))};
        if (c.pluginMisreadsCutBlocks && i % w >= w - w % c.picture.subH &&
            i / w % c.picture.subV != 0) {
            cutDiffering += want[0] != got[0] || want[1] != got[1] || want[2] != got[2];
            continue;
        }
        switch (c.model) {
        case Model::Same:
            break;
        case Model::Premultiply:
            for (int k = 0; k < 3; k++)
                want[k] = want[k] * a / 255;
            break;
        case Model::Unpremultiply:
            for (int k = 0; k < 3; k++)
                want[k] = (want[k] * a + 127) / 255;
            break;
        case Model::Opaque:
            want[3] = 255;
            break;
        case Model::Samples:
            compare(rendered, i, got, want);
            fromSamples(q + 4, want);
            break;
        }
        compare(worst, i, got, want);
    }
    if (c.pluginMisreadsCutBlocks) {
        EXPECT_GT(cutDiffering, 0u) << "the plugin now reads cut blocks as the library does";
    }
    const double n = 3.0 * w * h;
    EXPECT_LE(worst.d, c.bound) << worst.where << " (model " << page->model << ", alpha "
                                << page->alpha << ")";
    if (c.meanBound > 0) {
        EXPECT_LE(worst.sum / n, c.meanBound);
    }
    if (c.model == Model::Samples) {
        std::printf("%s: from the plugin's samples largest difference %d, mean %.2f; from its "
                    "rendering largest %d, mean %.2f\n",
                    c.name.c_str(), worst.d, worst.sum / n, rendered.d, rendered.sum / n);
        EXPECT_LE(rendered.d, c.renderBound) << rendered.where;
    }
}

// One test over the whole table, so that the peer runs once.
TEST(RGBAOracle, PixelsAgreeWithThePlugin)
{
    for (const OracleCase& c : oracleCases()) {
        SCOPED_TRACE(c.name);
        agreeWithThePlugin(c);
    }
}

} // namespace
