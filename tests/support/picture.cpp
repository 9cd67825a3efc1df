/*
 * Turns a sample function into the raw bytes of strips and tiles, and builds a whole in-memory
 * TIFF from them. writePicture sets the tags first, then walks the planes and their strips or
 * tiles, gets the bytes of each from pictureRegion and hands them to the library's encoded
 * writers. pictureRegion packs ordinary images row by row and emits YCbCr images as blocks of luma
 * followed by one Cb and one Cr.
 */
#include "picture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Appends samples as decoded rows hold them: 8- and 16-bit samples whole
// (host order), narrower ones packed from the most significant bit.
void pack(std::vector<uint8_t>& out, uint16_t bps, const std::vector<uint32_t>& v)
{
    if (bps == 8 || bps == 16) {
        for (uint32_t s : v) {
            if (bps == 8) {
                out.push_back(uint8_t(s));
            } else {
                uint16_t x = uint16_t(s);
                uint8_t b[2];
                std::memcpy(b, &x, 2);
                out.insert(out.end(), b, b + 2);
            }
        }
        return;
    }
    // Only the low 'bits' bits of acc are pending, fewer than 8 between samples. At 12 bits, 0xABC
    // emits AB and keeps C; 0xDEF then emits CD and EF.
    uint64_t acc = 0;
    uint32_t bits = 0;
    for (uint32_t s : v) {
        acc = (acc << bps) | (s & ((1u << bps) - 1));
        for (bits += bps; bits >= 8; bits -= 8)
            out.push_back(uint8_t(acc >> (bits - 8)));
    }
    // Leftover bits move to the top of a last byte padded with zeros: three 1-bit ones give 0xE0.
    if (bits)
        out.push_back(uint8_t(acc << (8 - bits)));
}

} // namespace

std::vector<uint8_t> pictureRegion(const Picture& p, uint32_t x0, uint32_t y0, uint32_t w,
                                   uint32_t h, uint32_t plane)
{
    std::vector<uint8_t> out;
    auto inside = [&](uint32_t x, uint32_t y) { return x < p.width && y < p.height; };
    if (p.ycbcr()) {
        // Block counts round up: 5 rows with subV 2 take 3 block rows.
        for (uint32_t by = 0; by * p.subV < h; by++) {
            for (uint32_t bx = 0; bx * p.subH < w; bx++) {
                for (uint32_t j = 0; j < p.subV; j++) {
                    for (uint32_t i = 0; i < p.subH; i++) {
                        uint32_t x = x0 + bx * p.subH + i, y = y0 + by * p.subV + j;
                        out.push_back(inside(x, y) ? uint8_t(p.sample(x, y, 0)) : 0);
                    }
                }
                // Chroma is indexed by block, so x0 and y0 should be multiples of the subsampling:
                // x0 = 16, subH = 2 and bx = 3 give column 11. Unlike luma it has no bounds check,
                // so sample must accept block coordinates beyond the picture.
                uint32_t gx = x0 / p.subH + bx, gy = y0 / p.subV + by;
                out.push_back(uint8_t(p.sample(gx, gy, 1)));
                out.push_back(uint8_t(p.sample(gx, gy, 2)));
            }
        }
        return out;
    }
    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    for (uint32_t y = y0; y < y0 + h; y++) {
        std::vector<uint32_t> row;
        for (uint32_t x = x0; x < x0 + w; x++)
            for (uint32_t s = separate ? plane : 0; s < (separate ? plane + 1 : p.spp); s++)
                row.push_back(inside(x, y) ? p.sample(x, y, s) : 0);
        // Packing one row at a time makes each row start on a byte boundary: three 1-bit pixels
        // still take a whole byte.
        pack(out, p.bps, row);
    }
    return out;
}

MemFile writePicture(const Picture& p)
{
    MemFile file;
    TIFF* t = file.open("w");
    // ASSERT_NE would need a function returning void, hence the separate early return.
    EXPECT_NE(t, nullptr);
    if (!t)
        return file;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRICINTERPRETATION, p.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIGURATION, p.planar);
    if (p.ycbcr())
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, p.subH, p.subV);
    if (p.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, p.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rps ? p.rps : p.height);
    }
    // Running after the defaults lets the callback override them.
    if (p.tags)
        p.tags(t);
    const uint32_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.spp : 1;
    bool ok = true;
    for (uint32_t plane = 0; plane < planes; plane++) {
        if (p.tile) {
            for (uint32_t y = 0; y < p.height; y += p.tile) {
                // Edge tiles keep their full size: width 20 with tile 16 gives a second tile of 4
                // image columns and 12 zero columns.
                for (uint32_t x = 0; x < p.width; x += p.tile) {
                    std::vector<uint8_t> b = pictureRegion(p, x, y, p.tile, p.tile, plane);
                    ok &= TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, uint16(plane)),
                                               b.data(), int32(b.size())) >= 0;
                }
            }
        } else {
            const uint32_t rps = p.rps ? p.rps : p.height;
            for (uint32_t y = 0; y < p.height; y += rps) {
                // The last strip may be shorter: height 10 with rps 4 gives 4, 4 and 2 rows.
                uint32_t rows = p.height - y < rps ? p.height - y : rps;
                std::vector<uint8_t> b = pictureRegion(p, 0, y, p.width, rows, plane);
                ok &= TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, uint16(plane)), b.data(),
                                            int32(b.size())) >= 0;
            }
        }
    }
    EXPECT_TRUE(ok) << "writing the picture failed";
    // The handle holds the address of 'file', so it must be closed before the file is returned.
    TIFFClose(t);
    return file;
}
