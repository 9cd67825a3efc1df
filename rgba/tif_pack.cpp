// The put routines, which turn one decoded rectangle of samples into raster
// pixels, the expansion tables the grey-level and palette routines read, and
// the choice of routine for an image.
//
// Every routine converts h rows of w pixels.  After a row the raster moves
// on by dstSkip pixels and the source by srcSkip pixels' worth of data; the
// get routine guarantees that the source holds h such rows and the raster
// room for the rectangle, and no routine looks at x or y.
#include "rgba.h"

namespace {

inline uint16 load16(const uint8* p)
{
    uint16 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline uint32 load32(const uint8* p)
{
    uint32 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// Where the next row starts when data come in units of n pixels (the bytes
// of 1-, 2- and 4-bit samples, YCbCr blocks): a row of w pixels consumes
// its last unit whole, and the source row is w + srcSkip pixels wide.
inline int64_t unitSkip(uint32 w, int32 srcSkip, uint32 n)
{
    return (int64_t(w) + srcSkip + n - 1) / n - (int64_t(w) + n - 1) / n;
}

// ---- Grey levels and palettes: one table lookup per source byte ----------

// 1-, 2- and 4-bit samples, 8 / Bits pixels per byte from map.
template <uint32 Bits> void putPacked(uint32* const* map, uint32* dst, uint32 w, uint32 h,
                                      int32 srcSkip, int32 dstSkip, const uint8* src)
{
    constexpr uint32 n = 8 / Bits;
    const int64_t skip = unitSkip(w, srcSkip, n);
    const uint32 whole = w / n;
    const uint32 rest = w % n;
    for (; h > 0; h--) {
        for (uint32 i = 0; i < whole; i++) {
            const uint32* px = map[*src++];
            for (uint32 k = 0; k < n; k++)
                dst[k] = px[k];
            dst += n;
        }
        if (rest) {
            const uint32* px = map[*src++];
            for (uint32 k = 0; k < rest; k++)
                dst[k] = px[k];
            dst += rest;
        }
        src += skip;
        dst += dstSkip;
    }
}

// 8- or 16-bit samples, the first of every 'stride' looked up (the high byte
// of a 16-bit sample).  Planar data hold one sample per pixel whatever
// SamplesPerPixel is, hence OnePlane.
template <bool Wide, bool OnePlane> void putMapped(TIFFRGBAImage* img, uint32* const* map,
                                                   uint32* dst, uint32 w, uint32 h, int32 srcSkip,
                                                   int32 dstSkip, const uint8* src)
{
    const uint32 stride = (OnePlane ? 1 : img->samplesPerPixel) * (Wide ? 2 : 1);
    const int64_t skip = int64_t(srcSkip) * stride;
    for (; h > 0; h--) {
        for (uint32 i = 0; i < w; i++) {
            dst[i] = map[Wide ? load16(src) >> 8 : *src][0];
            src += stride;
        }
        src += skip;
        dst += w + int64_t(dstSkip);
    }
}

#define PUT_ARGS                                                                                   \
    TIFFRGBAImage *img, uint32 *dst, uint32, uint32, uint32 w, uint32 h, int32 srcSkip,            \
        int32 dstSkip, uint8 *src

void put1bitbwtile(PUT_ARGS) { putPacked<1>(img->bwMap, dst, w, h, srcSkip, dstSkip, src); }
void put2bitbwtile(PUT_ARGS) { putPacked<2>(img->bwMap, dst, w, h, srcSkip, dstSkip, src); }
void put4bitbwtile(PUT_ARGS) { putPacked<4>(img->bwMap, dst, w, h, srcSkip, dstSkip, src); }
void put1bitcmaptile(PUT_ARGS) { putPacked<1>(img->palMap, dst, w, h, srcSkip, dstSkip, src); }
void put2bitcmaptile(PUT_ARGS) { putPacked<2>(img->palMap, dst, w, h, srcSkip, dstSkip, src); }
void put4bitcmaptile(PUT_ARGS) { putPacked<4>(img->palMap, dst, w, h, srcSkip, dstSkip, src); }

template <bool OnePlane> void putgreytile(PUT_ARGS)
{
    putMapped<false, OnePlane>(img, img->bwMap, dst, w, h, srcSkip, dstSkip, src);
}
template <bool OnePlane> void put16bitbwtile(PUT_ARGS)
{
    putMapped<true, OnePlane>(img, img->bwMap, dst, w, h, srcSkip, dstSkip, src);
}
template <bool OnePlane> void put8bitcmaptile(PUT_ARGS)
{
    putMapped<false, OnePlane>(img, img->palMap, dst, w, h, srcSkip, dstSkip, src);
}

// ---- Interleaved colour ---------------------------------------------------

// Rows of pixels of Spp samples of Bytes bytes each, through pixel(p).
// Spp 0 takes the count at run time; the common counts are fixed at compile
// time, which lets the compiler keep the row loop tight.
template <uint32 Bytes, uint32 Spp, typename Pixel>
void putRows(uint32 spp, uint32* __restrict dst, uint32 w, uint32 h, int32 srcSkip, int32 dstSkip,
             const uint8* __restrict src, Pixel pixel)
{
    const uint32 stride = (Spp ? Spp : spp) * Bytes;
    const int64_t skip = int64_t(srcSkip) * stride;
    for (; h > 0; h--) {
        for (uint32 i = 0; i < w; i++)
            dst[i] = pixel(src + size_t(i) * stride);
        src += size_t(w) * stride + skip;
        dst += w + int64_t(dstSkip);
    }
}

template <uint32 Bytes, typename Pixel> void putInterleaved(uint32 spp, uint32* dst, uint32 w,
                                                            uint32 h, int32 srcSkip, int32 dstSkip,
                                                            const uint8* src, Pixel pixel)
{
    if (spp == 3)
        putRows<Bytes, 3>(spp, dst, w, h, srcSkip, dstSkip, src, pixel);
    else if (spp == 4)
        putRows<Bytes, 4>(spp, dst, w, h, srcSkip, dstSkip, src, pixel);
    else
        putRows<Bytes, 0>(spp, dst, w, h, srcSkip, dstSkip, src, pixel);
}

// Unassociated alpha is premultiplied into the colour.
constexpr uint32 premultiply(uint32 c, uint32 a) { return c * a / 255; }

// Plain RGB, the most common image, four pixels from three words at a time
// (the raster pixel is the samples' byte order on this little-endian host).
void putRGB3(uint32* __restrict dst, uint32 w, uint32 h, int32 srcSkip, int32 dstSkip,
             const uint8* __restrict src)
{
    constexpr uint32 opaque = 0xFF000000u;
    for (; h > 0; h--) {
        const uint8* p = src;
        uint32 i = 0;
        for (; i + 4 <= w; i += 4, p += 12) {
            const uint32 a = load32(p), b = load32(p + 4), c = load32(p + 8);
            dst[i] = (a & 0xFFFFFF) | opaque;
            dst[i + 1] = (a >> 24) | ((b & 0xFFFF) << 8) | opaque;
            dst[i + 2] = (b >> 16) | ((c & 0xFF) << 16) | opaque;
            dst[i + 3] = (c >> 8) | opaque;
        }
        for (; i < w; i++, p += 3)
            dst[i] = rgbaPack(p[0], p[1], p[2]);
        src += (size_t(w) + int64_t(srcSkip)) * 3;
        dst += w + int64_t(dstSkip);
    }
}

void putRGBcontig8bittile(PUT_ARGS)
{
    if (img->samplesPerPixel == 3) {
        putRGB3(dst, w, h, srcSkip, dstSkip, src);
        return;
    }
    putInterleaved<1>(img->samplesPerPixel, dst, w, h, srcSkip, dstSkip, src,
                      [](const uint8* p) { return rgbaPack(p[0], p[1], p[2]); });
}

void putRGBAAcontig8bittile(PUT_ARGS)
{
    putInterleaved<1>(img->samplesPerPixel, dst, w, h, srcSkip, dstSkip, src, [](const uint8* p) {
        return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24;
    });
}

void putRGBUAcontig8bittile(PUT_ARGS)
{
    putInterleaved<1>(img->samplesPerPixel, dst, w, h, srcSkip, dstSkip, src, [](const uint8* p) {
        uint32 a = p[3];
        return premultiply(p[0], a) | premultiply(p[1], a) << 8 | premultiply(p[2], a) << 16 |
               a << 24;
    });
}

// 16-bit alpha is not delivered: the pixels are opaque.
void putRGBcontig16bittile(PUT_ARGS)
{
    putInterleaved<2>(img->samplesPerPixel, dst, w, h, srcSkip, dstSkip, src, [](const uint8* p) {
        return rgbaPack(load16(p) >> 8, load16(p + 2) >> 8, load16(p + 4) >> 8);
    });
}

void putRGBcontig8bitCMYKtile(PUT_ARGS)
{
    putInterleaved<1>(img->samplesPerPixel, dst, w, h, srcSkip, dstSkip, src, [](const uint8* p) {
        uint32 k = 255 - p[3];
        return rgbaPack(k * (255 - p[0]) / 255, k * (255 - p[1]) / 255, k * (255 - p[2]) / 255);
    });
}

// Steps SamplesPerPixel samples, so that extra samples after L*, a*, b* are
// skipped rather than read as the next pixel.
void putcontig8bitCIELab(PUT_ARGS)
{
    TIFFCIELabToRGB* lab = img->cielab;
    putInterleaved<1>(img->samplesPerPixel, dst, w, h, srcSkip, dstSkip, src,
                      [lab](const uint8* p) {
                          float X, Y, Z;
                          uint32 r, g, b;
                          TIFFCIELabToXYZ(lab, p[0], int8(p[1]), int8(p[2]), &X, &Y, &Z);
                          TIFFXYZToRGB(lab, X, Y, Z, &r, &g, &b);
                          return rgbaPack(r, g, b);
                      });
}

// ---- Separate planes ------------------------------------------------------

#define PUT_SEPARATE_ARGS                                                                          \
    TIFFRGBAImage *, uint32 *dst, uint32, uint32, uint32 w, uint32 h, int32 srcSkip,               \
        int32 dstSkip, uint8 *r, uint8 *g, uint8 *b, uint8 *a

// All four plane pointers advance together, Bytes per pixel.
template <uint32 Bytes, typename Pixel>
void putPlanes(uint32* dst, uint32 w, uint32 h, int32 srcSkip, int32 dstSkip, const uint8* r,
               const uint8* g, const uint8* b, const uint8* a, Pixel pixel)
{
    const int64_t skip = int64_t(srcSkip) * Bytes;
    for (; h > 0; h--) {
        for (uint32 i = 0; i < w; i++) {
            dst[i] = pixel(r, g, b, a);
            r += Bytes;
            g += Bytes;
            b += Bytes;
            a += Bytes;
        }
        r += skip;
        g += skip;
        b += skip;
        a += skip;
        dst += w + int64_t(dstSkip);
    }
}

void putRGBseparate8bittile(PUT_SEPARATE_ARGS)
{
    putPlanes<1>(dst, w, h, srcSkip, dstSkip, r, g, b, a,
                 [](const uint8* pr, const uint8* pg, const uint8* pb, const uint8*) {
                     return rgbaPack(*pr, *pg, *pb);
                 });
}

void putRGBAAseparate8bittile(PUT_SEPARATE_ARGS)
{
    putPlanes<1>(dst, w, h, srcSkip, dstSkip, r, g, b, a,
                 [](const uint8* pr, const uint8* pg, const uint8* pb, const uint8* pa) {
                     return uint32(*pr) | uint32(*pg) << 8 | uint32(*pb) << 16 | uint32(*pa) << 24;
                 });
}

void putRGBUAseparate8bittile(PUT_SEPARATE_ARGS)
{
    putPlanes<1>(dst, w, h, srcSkip, dstSkip, r, g, b, a,
                 [](const uint8* pr, const uint8* pg, const uint8* pb, const uint8* pa) {
                     uint32 al = *pa;
                     return premultiply(*pr, al) | premultiply(*pg, al) << 8 |
                            premultiply(*pb, al) << 16 | al << 24;
                 });
}

void putRGBseparate16bittile(PUT_SEPARATE_ARGS)
{
    putPlanes<2>(dst, w, h, srcSkip, dstSkip, r, g, b, a,
                 [](const uint8* pr, const uint8* pg, const uint8* pb, const uint8*) {
                     return rgbaPack(load16(pr) >> 8, load16(pg) >> 8, load16(pb) >> 8);
                 });
}

// ---- YCbCr ----------------------------------------------------------------

// Blocks of H x V luma samples, row by row, then the block's Cb and Cr.
// Every block is consumed whole, also a partial one at the rectangle's right
// or bottom edge, of which only the pixels inside the rectangle are written.
// Raster row k of the rectangle starts at dst + k * (w + dstSkip).
template <uint32 H, uint32 V> void putYCbCr(PUT_ARGS)
{
    constexpr uint32 blockBytes = H * V + 2;
    const TIFFYCbCrToRGB* ycbcr = img->ycbcr;
    const int64_t rowStep = int64_t(w) + dstSkip;
    const int64_t skip = unitSkip(w, srcSkip, H) * blockBytes;
    for (uint32 row = 0; row < h; row += V) {
        const uint32 rows = h - row < V ? h - row : V;
        uint32* line = dst + int64_t(row) * rowStep;
        for (uint32 col = 0; col < w; col += H) {
            const uint32 cols = w - col < H ? w - col : H;
            const uint32 cb = src[H * V];
            const uint32 cr = src[H * V + 1];
            for (uint32 j = 0; j < rows; j++) {
                uint32* out = line + j * rowStep + col;
                for (uint32 i = 0; i < cols; i++)
                    out[i] = ycbcrPixel(ycbcr, src[j * H + i], cb, cr);
            }
            src += blockBytes;
        }
        src += skip;
    }
}

#undef PUT_ARGS
#undef PUT_SEPARATE_ARGS

// ---- Expansion tables -----------------------------------------------------

// One allocation: 256 pointers, then n pixels per possible source byte, the
// pixels of the byte's samples from its most significant bits on.
template <typename Pixel> uint32** buildExpansion(uint16 bps, Pixel pixelOf)
{
    const uint32 n = bps < 8 ? 8u / bps : 1u;
    const uint32 mask = bps < 8 ? (1u << bps) - 1 : 0xFFu;
    uint32** map =
        static_cast<uint32**>(_TIFFmalloc(int32(256 * sizeof(uint32*) + 256 * n * sizeof(uint32))));
    if (map == nullptr)
        return nullptr;
    uint32* pixels = reinterpret_cast<uint32*>(map + 256);
    for (uint32 i = 0; i < 256; i++) {
        map[i] = pixels;
        for (uint32 k = 0; k < n; k++)
            *pixels++ = pixelOf((i >> (8 - (bps < 8 ? bps : 8) * (k + 1))) & mask);
    }
    return map;
}

bool buildGreyMap(TIFFRGBAImage* img)
{
    TIFF* tif = img->tif;
    const uint32 range = img->bitsPerSample == 16 ? 255u : (1u << img->bitsPerSample) - 1;
    img->sampleMap = static_cast<uint8*>(_TIFFmalloc(int32(range + 1)));
    if (img->sampleMap == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, TIFFFileName(tif),
                         "No space for photometric conversion table");
        return false;
    }
    const bool minIsWhite = img->photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32 x = 0; x <= range; x++)
        img->sampleMap[x] = uint8(((minIsWhite ? range - x : x) * 255) / range);
    const uint8* level = img->sampleMap;
    img->bwMap = buildExpansion(img->bitsPerSample, [level](uint32 v) {
        uint32 q = level[v];
        return rgbaPack(q, q, q);
    });
    _TIFFfree(img->sampleMap);
    img->sampleMap = nullptr;
    if (img->bwMap == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, TIFFFileName(tif),
                         "No space for B&W mapping table");
        return false;
    }
    return true;
}

bool buildPaletteMap(TIFFRGBAImage* img)
{
    TIFF* tif = img->tif;
    // Colormaps are 16-bit by the format, but some writers store 8-bit
    // values; only an entry of 256 or more proves the wide form.
    const uint32 n = uint32(1) << img->bitsPerSample;
    uint16* maps[3] = {img->redCmap, img->greenCmap, img->blueCmap};
    bool wide = false;
    for (uint16* m : maps)
        for (uint32 i = 0; i < n && !wide; i++)
            wide = m[i] >= 256;
    if (wide) {
        for (uint16* m : maps)
            for (uint32 i = 0; i < n; i++)
                m[i] = uint16(m[i] >> 8);
    } else {
        _TIFFReportWarning(tif, TIFFMSG_MALFORMED, TIFFFileName(tif), "Assuming 8-bit colormap");
    }
    if (img->bitsPerSample > 8)
        return true;
    const uint16 *red = img->redCmap, *green = img->greenCmap, *blue = img->blueCmap;
    img->palMap = buildExpansion(img->bitsPerSample, [=](uint32 v) {
        return rgbaPack(red[v] & 0xFF, green[v] & 0xFF, blue[v] & 0xFF);
    });
    if (img->palMap == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, TIFFFileName(tif),
                         "No space for Palette mapping table");
        return false;
    }
    return true;
}

TIFFRGBAPutContig pickYCbCr(TIFFRGBAImage* img)
{
    if (!rgbaInitYCbCr(img))
        return nullptr;
    uint16 hs = 0, vs = 0;
    TIFFGetFieldDefaulted(img->tif, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
    // Each factor on its own: folded into one key, a vertical factor of 17
    // would pass for 1 with the next horizontal factor.
    if (hs > 4 || vs > 4)
        return nullptr;
    switch ((hs << 4) | vs) {
    case 0x44:
        return putYCbCr<4, 4>;
    case 0x42:
        return putYCbCr<4, 2>;
    case 0x41:
        return putYCbCr<4, 1>;
    case 0x22:
        return putYCbCr<2, 2>;
    case 0x21:
        return putYCbCr<2, 1>;
    case 0x11:
        return putYCbCr<1, 1>;
    }
    return nullptr;
}

TIFFRGBAPutContig pickContig(TIFFRGBAImage* img)
{
    // Planar data of one colour channel are read from the first plane.
    const bool onePlane = img->tif->tif_dir.td_planarconfig == PLANARCONFIG_SEPARATE;
    const uint16 bps = img->bitsPerSample;
    switch (img->photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        switch (bps) {
        case 1:
            return put1bitbwtile;
        case 2:
            return put2bitbwtile;
        case 4:
            return put4bitbwtile;
        case 8:
            return onePlane ? putgreytile<true> : putgreytile<false>;
        case 16:
            return onePlane ? put16bitbwtile<true> : put16bitbwtile<false>;
        }
        return nullptr;
    case PHOTOMETRIC_PALETTE:
        switch (bps) {
        case 1:
            return put1bitcmaptile;
        case 2:
            return put2bitcmaptile;
        case 4:
            return put4bitcmaptile;
        case 8:
            return onePlane ? put8bitcmaptile<true> : put8bitcmaptile<false>;
        }
        return nullptr;
    case PHOTOMETRIC_RGB:
        if (bps == 16)
            return putRGBcontig16bittile;
        if (bps != 8)
            return nullptr;
        return img->alpha == EXTRASAMPLE_ASSOCALPHA   ? putRGBAAcontig8bittile
               : img->alpha == EXTRASAMPLE_UNASSALPHA ? putRGBUAcontig8bittile
                                                      : putRGBcontig8bittile;
    case PHOTOMETRIC_SEPARATED:
        return bps == 8 ? putRGBcontig8bitCMYKtile : nullptr;
    case PHOTOMETRIC_YCBCR:
        return bps == 8 ? pickYCbCr(img) : nullptr;
    case PHOTOMETRIC_CIELAB:
        // The routine reads three samples of every pixel.
        if (bps != 8 || img->samplesPerPixel < 3 || !rgbaInitCIELab(img))
            return nullptr;
        return putcontig8bitCIELab;
    }
    return nullptr;
}

TIFFRGBAPutSeparate pickSeparate(TIFFRGBAImage* img)
{
    if (img->photometric != PHOTOMETRIC_RGB)
        return nullptr;
    if (img->bitsPerSample == 16)
        return putRGBseparate16bittile;
    if (img->bitsPerSample != 8)
        return nullptr;
    return img->alpha == EXTRASAMPLE_ASSOCALPHA   ? putRGBAAseparate8bittile
           : img->alpha == EXTRASAMPLE_UNASSALPHA ? putRGBUAseparate8bittile
                                                  : putRGBseparate8bittile;
}

} // namespace

bool rgbaBuildMap(TIFFRGBAImage* img)
{
    switch (img->photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        return buildGreyMap(img);
    case PHOTOMETRIC_PALETTE:
        return buildPaletteMap(img);
    }
    return true;
}

bool rgbaPickPut(TIFFRGBAImage* img)
{
    if (img->isContig) {
        img->put.contig = pickContig(img);
        return img->put.contig != nullptr;
    }
    img->put.separate = pickSeparate(img);
    return img->put.separate != nullptr;
}
