// Images described by a sample function, written by the library into an
// in-memory file in any strip, tile, plane or YCbCr block layout, for the
// tests and benchmarks of the RGBA reader.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "memio.h"
#include "quarvel.h"

// sample(x, y, s): sample s of the pixel at column x, row y, as the bits
// the file holds.  For YCbCr images s = 0 is the luma of pixel (x, y), and
// s = 1, 2 are the Cb and Cr of the block in block column x, block row y.
using SampleFn = std::function<uint32_t(uint32_t x, uint32_t y, uint32_t s)>;

struct Picture {
    uint32_t width = 8, height = 8;
    uint16_t bps = 8, spp = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t rps = 0;            // rows per strip; 0: one strip
    uint32_t tile = 0;           // tile width and length; 0: strips
    uint16_t subH = 1, subV = 1; // YCbCr subsampling
    SampleFn sample;
    std::function<void(TIFF*)> tags; // further tags, set before any data

    bool ycbcr() const { return photometric == PHOTOMETRIC_YCBCR; }
};

// The decoded bytes of the region of w x h pixels at (x0, y0) of one plane
// (plane 0 for contiguous data), as the library hands them to a reader;
// pixels outside the image are 0.  YCbCr regions are whole blocks.
std::vector<uint8_t> pictureRegion(const Picture& p, uint32_t x0, uint32_t y0, uint32_t w,
                                   uint32_t h, uint32_t plane);

// The picture as a little-endian file, uncompressed; fails the current test
// on a write error.
MemFile writePicture(const Picture& p);
