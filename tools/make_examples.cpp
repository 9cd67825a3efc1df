// make_examples: writes the small sample files of examples/ with the library
// itself, so they double as a check that the writer produces readable files.
// Usage: make_examples DIR   (run from the top of the tree as
//        build/tools/make_examples examples/)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarvel.h"

namespace {

// The settings of one page, filled in by position in main, so a new or moved member shifts the
// meaning of every initialiser there. A nonzero tile selects the tile layout in both setTags and
// writePage, and rps is then not read. The struct does not own description, which has to outlive
// the setTags call.
struct Image {
    uint32_t w, h;
    uint16_t bits, spp, photometric;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    uint32_t rps = 0;  // rows per strip; 0 with tiles
    uint32_t tile = 0; // square tile size; 0 with strips
    const char* description;
};

// Smooth gradients with a ring and a checker corner: compressible, and easy
// to recognise in a viewer.
uint32_t sampleAt(const Image& im, uint32_t x, uint32_t y, uint32_t s, int page)
{
    const uint32_t max = (1u << im.bits) - 1;
    // The casts make the offsets signed: left of or above the centre, the unsigned difference
    // would wrap round.
    const int dx = int(x) - int(im.w / 2), dy = int(y) - int(im.h / 2);
    const int r2 = dx * dx + dy * dy, ring = int(im.h / 3);
    // Squared radii avoid a square root. With h = 64, ring is 21 and the band takes r2 from 362 to
    // 440, so dx = 20, dy = 0 (400) is on it. Being tested first, the ring wins over the checker,
    // and in RGB it comes out pure red, as the other samples get 0.
    if (r2 > (ring - 2) * (ring - 2) && r2 < ring * ring)
        return s == 0 ? max : 0;
    // The squares are 4 pixels wide, and adding page to the parity swaps the two colours from one
    // page to the next.
    if (x < im.w / 4 && y < im.h / 4)
        return ((x / 4 + y / 4 + uint32_t(page)) & 1) ? max : 0;
    const uint64_t ramp = s % 3 == 0 ? x * 2 + y : s % 3 == 1 ? y * 3 : x + 2 * y;
    // The divisor exceeds the largest ramp value plus the page shift for the sizes and page counts
    // used in main, so the result stays within max, as putSample needs. For the 96x64 gray image,
    // the last pixel gives (2 * 95 + 63) * 255 / 376 = 171.
    return uint32_t((ramp + uint64_t(page) * 40) * max / (2 * im.w + im.h + 120));
}

// Stores sample number index, counted across the row with the channels interleaved. Depths below 8
// bits are ORed in, so the row must be zeroed beforehand and v must fit in im.bits.
void putSample(uint8_t* row, const Image& im, uint32_t index, uint32_t v)
{
    if (im.bits == 16) {
        // Stored in the host's byte order; the library swaps the samples when the file uses the
        // other order.
        const uint16_t u = uint16_t(v);
        std::memcpy(row + 2 * index, &u, 2);
    } else if (im.bits == 8) {
        row[index] = uint8_t(v);
    } else {
        // Samples are packed from the high bit down. At 1 bit, index 10 falls in byte 1 with a
        // shift of 8 - 1 - 2 = 5. This works for depths that divide 8, where no sample straddles
        // two bytes.
        const uint32_t bit = index * im.bits;
        row[bit / 8] = uint8_t(row[bit / 8] | v << (8 - im.bits - bit % 8));
    }
}

// Sets the tags of one page; 1, or 0 after the library reported why.
int setTags(TIFF* tif, const Image& im, int page, int pages)
{
    // The chain stops at the first tag refused. The arguments are variadic, so their types must
    // suit the tag: the resolutions are passed as doubles, for example.
    int ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.w) &&
             TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.h) &&
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bits) &&
             TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.spp) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, im.photometric) &&
             TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG) &&
             TIFFSetField(tif, TIFFTAG_COMPRESSION, im.compression) &&
             TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0) &&
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0) &&
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
             TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, im.description) &&
             TIFFSetField(tif, TIFFTAG_SOFTWARE, "quarvel make_examples");
    // Predictor belongs to the codec, so it can be set only after Compression has selected one
    // that knows the tag.
    if (ok && im.predictor != PREDICTOR_NONE)
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, im.predictor);
    if (ok && pages > 1)
        ok = TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16(page), uint16(pages));
    // The library takes the length of each colour array from BitsPerSample, which therefore has to
    // be set already.
    if (ok && im.photometric == PHOTOMETRIC_PALETTE) {
        const uint32_t n = 1u << im.bits;
        std::vector<uint16_t> map(3 * n);
        for (uint32_t i = 0; i < n; i++) {
            // Red rises from 0 to 65535 as green falls; for 8 bits the step is 65535 / 255 = 257.
            map[i] = uint16_t(i * 65535 / (n - 1));
            map[n + i] = uint16_t((n - 1 - i) * 65535 / (n - 1));
            // Blue is a parabola, 0 at both ends and 65533 at i = 127 and 128. The product is
            // widened to 64 bits before the scaling.
            map[2 * n + i] = uint16_t(uint64_t(i) * (n - 1 - i) * 4 * 65535 / ((n - 1) * (n - 1)));
        }
        // The library copies the three arrays, so map may go out of scope here.
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (ok && im.tile)
        ok = TIFFSetField(tif, TIFFTAG_TILEWIDTH, im.tile) &&
             TIFFSetField(tif, TIFFTAG_TILELENGTH, im.tile);
    else if (ok)
        ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, im.rps);
    return ok;
}

// Writes one page: by tiles or by scanlines. 1, or 0.
int writePage(TIFF* tif, const Image& im, int page, int pages)
{
    // The tags come first because the library derives the scanline, strip and tile sizes from
    // them.
    if (!setTags(tif, im, page, pages))
        return 0;
    if (im.tile) {
        // Rounded up to whole bytes: 32 pixels of three 8-bit samples make 96 bytes, and the tile
        // 3072.
        const uint32_t rowBytes = (im.tile * im.spp * im.bits + 7) / 8;
        std::vector<uint8_t> buf(size_t(rowBytes) * im.tile);
        for (uint32_t ty = 0; ty < im.h; ty += im.tile)
            for (uint32_t tx = 0; tx < im.w; tx += im.tile) {
                // Clears the previous tile, so the part of an edge tile beyond the image is
                // written as zeros. An 80x56 image in 32x32 tiles needs 3 by 2 of them, and the
                // last column uses 16 of its 32 pixels.
                std::fill(buf.begin(), buf.end(), 0);
                for (uint32_t y = 0; y < im.tile && ty + y < im.h; y++)
                    for (uint32_t x = 0; x < im.tile && tx + x < im.w; x++)
                        for (uint32_t s = 0; s < im.spp; s++)
                            putSample(buf.data() + size_t(y) * rowBytes, im, x * im.spp + s,
                                      sampleAt(im, tx + x, ty + y, s, page));
                // The library takes a full tile even at the edges, and returns a byte count, or -1
                // on failure.
                if (TIFFWriteTile(tif, buf.data(), tx, ty, 0, 0) < 0)
                    return 0;
            }
    } else {
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < im.h; y++) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < im.w; x++)
                for (uint32_t s = 0; s < im.spp; s++)
                    putSample(row.data(), im, x * im.spp + s, sampleAt(im, x, y, s, page));
            if (TIFFWriteScanline(tif, row.data(), y, 0) != 1)
                return 0;
        }
    }
    // Ends this page and starts an empty directory, which is why setTags sets every tag again for
    // the next one.
    return TIFFWriteDirectory(tif);
}

// Writes pages in order into a single file, stopping at the first that fails. The handle is closed
// either way, and the name is printed only when every page succeeded.
int writeFile(const std::string& path, const char* mode, const std::vector<Image>& pages)
{
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (!tif)
        return 0;
    int ok = 1;
    for (size_t i = 0; i < pages.size() && ok; i++)
        ok = writePage(tif, pages[i], int(i), int(pages.size()));
    TIFFClose(tif);
    if (ok)
        std::printf("wrote %s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    // An empty DIR stays empty, giving paths relative to the current folder; the test also keeps
    // back() from being called on an empty string.
    if (!dir.empty() && dir.back() != '/')
        dir += '/';

    const Image gray{96,
                     64,
                     8,
                     1,
                     PHOTOMETRIC_MINISBLACK,
                     COMPRESSION_NONE,
                     PREDICTOR_NONE,
                     16,
                     0,
                     "ramps and a ring, 8-bit gray in strips of 16 rows"};
    const Image rgbTiles{
        80,
        56,
        8,
        3,
        PHOTOMETRIC_RGB,
        COMPRESSION_PACKBITS,
        PREDICTOR_NONE,
        0,
        32,
        "ramps and a ring, 8-bit RGB in 32x32 tiles (the right and bottom ones partly outside)"};
    const Image bilevel{128,
                        64,
                        1,
                        1,
                        PHOTOMETRIC_MINISWHITE,
                        COMPRESSION_PACKBITS,
                        PREDICTOR_NONE,
                        64,
                        0,
                        "ramps and a ring, bilevel min-is-white"};
    const Image palette{96,
                        64,
                        8,
                        1,
                        PHOTOMETRIC_PALETTE,
                        COMPRESSION_LZW,
                        PREDICTOR_NONE,
                        32,
                        0,
                        "ramps and a ring, 8-bit palette"};
    const Image gray16{96,
                       64,
                       16,
                       1,
                       PHOTOMETRIC_MINISBLACK,
                       COMPRESSION_NONE,
                       PREDICTOR_NONE,
                       64,
                       0,
                       "ramps and a ring, 16-bit gray"};
    const Image rgb16{64,
                      48,
                      16,
                      3,
                      PHOTOMETRIC_RGB,
                      COMPRESSION_NONE,
                      PREDICTOR_NONE,
                      8,
                      0,
                      "ramps and a ring, 16-bit RGB, big-endian, strips of 8 rows"};
    const Image lzw{128,
                    96,
                    8,
                    3,
                    PHOTOMETRIC_RGB,
                    COMPRESSION_LZW,
                    PREDICTOR_HORIZONTAL,
                    24,
                    0,
                    "ramps and a ring, 8-bit RGB"};

    // The first failure skips the remaining files. In the mode "wb", the b asks the library for
    // big-endian byte order, not for binary mode as in fopen.
    const bool ok = writeFile(dir + "gray8-strips.tif", "w", {gray}) &&
                    writeFile(dir + "rgb8-packbits-tiles.tif", "w", {rgbTiles}) &&
                    writeFile(dir + "multipage.tif", "w", {bilevel, palette, gray16}) &&
                    writeFile(dir + "rgb16-big-endian.tif", "wb", {rgb16}) &&
                    writeFile(dir + "rgb8-lzw-predictor.tif", "w", {lzw});
    return ok ? 0 : 1;
}
