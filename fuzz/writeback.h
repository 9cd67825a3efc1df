// The write-back half of the fuzz walk: the current directory of a handle
// opened on fuzz input is copied, tags and image data, through the writer
// into a file in memory, which is then opened and walked like any input.
// Only the public interface is used.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarvel.h"

namespace qvwalk {

// A growable file in memory behind the client procedures.
struct OutFile {
    std::vector<uint8_t> bytes;
    uint32 pos = 0;
};

constexpr uint32 kMaxOutBytes = 16 << 20;   // a write-back larger than this fails
constexpr uint64_t kMaxCopyBytes = 4 << 20; // decoded bytes one write-back copies

inline int32 outRead(thandle_t h, void* buf, int32 n)
{
    OutFile* f = static_cast<OutFile*>(h);
    if (n <= 0 || f->pos >= f->bytes.size())
        return 0;
    uint32 take =
        uint32(n) < f->bytes.size() - f->pos ? uint32(n) : uint32(f->bytes.size() - f->pos);
    memcpy(buf, f->bytes.data() + f->pos, take);
    f->pos += take;
    return int32(take);
}

inline int32 outWrite(thandle_t h, void* buf, int32 n)
{
    OutFile* f = static_cast<OutFile*>(h);
    if (n < 0 || uint64_t(f->pos) + uint32(n) > kMaxOutBytes)
        return -1;
    if (f->pos + uint32(n) > f->bytes.size())
        f->bytes.resize(f->pos + uint32(n));
    memcpy(f->bytes.data() + f->pos, buf, uint32(n));
    f->pos += uint32(n);
    return n;
}

inline uint32 outSeek(thandle_t h, uint32 off, int whence)
{
    OutFile* f = static_cast<OutFile*>(h);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : int64_t(f->bytes.size());
    int64_t to = whence == SEEK_SET ? int64_t(off) : base + int64_t(int32_t(off));
    if (to < 0 || to > int64_t(kMaxOutBytes))
        return uint32(-1);
    f->pos = uint32(to);
    return f->pos;
}

inline int outClose(thandle_t) { return 0; }
inline uint32 outSize(thandle_t h) { return uint32(static_cast<OutFile*>(h)->bytes.size()); }
inline int outMap(thandle_t, void**, uint32*) { return 0; }
inline void outUnmap(thandle_t, void*, uint32) {}

// Descriptors of the input's custom tags, copied so they outlive the input's
// registry for as long as the output is open.
struct KeptFields {
    std::vector<TIFFFieldInfo> infos;
    std::vector<std::string> names;
    explicit KeptFields(size_t n)
    {
        infos.reserve(n);
        names.reserve(n);
    }
    const TIFFFieldInfo* keep(const TIFFFieldInfo* f)
    {
        names.push_back(f->field_name ? f->field_name : "");
        infos.push_back(*f);
        infos.back().field_name = names.back().data();
        return &infos.back();
    }
};

inline void copyCustomTag(TIFF* in, TIFF* out, uint32 tag, KeptFields& kept)
{
    const TIFFFieldInfo* f = TIFFFindFieldInfo(in, tag, TIFF_ANY);
    if (!f || tag == TIFFTAG_DOTRANGE)
        return;
    if (!TIFFFindFieldInfo(out, tag, f->field_type))
        TIFFMergeFieldInfo(out, kept.keep(f), 1);
    void* p = nullptr;
    if (f->field_passcount) {
        if (f->field_readcount == TIFF_VARIABLE2) {
            uint32 n = 0;
            if (TIFFGetField(in, tag, &n, &p))
                TIFFSetField(out, tag, n, p);
        } else {
            uint16 n = 0;
            if (TIFFGetField(in, tag, &n, &p))
                TIFFSetField(out, tag, int(n), p);
        }
        return;
    }
    if (f->field_type == TIFF_ASCII || f->field_readcount < 0 || f->field_readcount > 1) {
        if (TIFFGetField(in, tag, &p))
            TIFFSetField(out, tag, p);
        return;
    }
    // Single values, read in the widest form of their kind.
    union {
        uint8 u8;
        uint16 u16;
        uint32 u32;
        float f;
        double d;
    } v;
    memset(&v, 0, sizeof v);
    if (!TIFFGetField(in, tag, &v))
        return;
    switch (f->field_type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        TIFFSetField(out, tag, int(v.u8));
        break;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        TIFFSetField(out, tag, int(v.u16));
        break;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
        TIFFSetField(out, tag, double(v.f));
        break;
    case TIFF_DOUBLE:
        TIFFSetField(out, tag, v.d);
        break;
    default:
        TIFFSetField(out, tag, v.u32);
        break;
    }
}

// Whether tag is held in in's directory in the built-in form the getter
// calls below assume: a descriptor made for an unknown tag (one a codec
// would have defined, say) passes a count and an array instead.
inline bool builtInForm(TIFF* in, uint32 tag)
{
    const TIFFFieldInfo* f = TIFFFindFieldInfo(in, tag, TIFF_ANY);
    return f && !f->field_passcount;
}

// Every tag of in's current directory that has a setter form, onto out.
inline void copyTags(TIFF* in, TIFF* out, KeptFields& kept)
{
    uint16 u16 = 0, a = 0, b = 0;
    uint32 u32 = 0;
    float f = 0;
    double d = 0;
    for (uint32 tag :
         {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP, TIFFTAG_TILEWIDTH,
          TIFFTAG_TILELENGTH, TIFFTAG_SUBFILETYPE, TIFFTAG_IMAGEDEPTH, TIFFTAG_TILEDEPTH})
        if (builtInForm(in, tag) && TIFFGetField(in, tag, &u32))
            TIFFSetField(out, tag, u32);
    // SamplesPerPixel first: several of the others are checked against it.
    for (uint32 tag : {TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_BITSPERSAMPLE, TIFFTAG_PLANARCONFIGURATION,
                       TIFFTAG_PHOTOMETRICINTERPRETATION, TIFFTAG_THRESHHOLDING, TIFFTAG_FILLORDER,
                       TIFFTAG_ORIENTATION, TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE,
                       TIFFTAG_RESOLUTIONUNIT, TIFFTAG_SAMPLEFORMAT, TIFFTAG_YCBCRPOSITIONING})
        if (builtInForm(in, tag) && TIFFGetField(in, tag, &u16))
            TIFFSetField(out, tag, int(u16));
    for (uint32 tag :
         {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION})
        if (builtInForm(in, tag) && TIFFGetField(in, tag, &f))
            TIFFSetField(out, tag, double(f));
    for (uint32 tag : {TIFFTAG_SMINSAMPLEVALUE, TIFFTAG_SMAXSAMPLEVALUE})
        if (builtInForm(in, tag) && TIFFGetField(in, tag, &d))
            TIFFSetField(out, tag, d);
    for (uint32 tag : {TIFFTAG_PAGENUMBER, TIFFTAG_HALFTONEHINTS, TIFFTAG_YCBCRSUBSAMPLING})
        if (builtInForm(in, tag) && TIFFGetField(in, tag, &a, &b))
            TIFFSetField(out, tag, int(a), int(b));
    uint16* extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &u16, &extra))
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, int(u16), extra);
    uint16 *r = nullptr, *g = nullptr, *bl = nullptr;
    if (builtInForm(in, TIFFTAG_COLORMAP) && TIFFGetField(in, TIFFTAG_COLORMAP, &r, &g, &bl))
        TIFFSetField(out, TIFFTAG_COLORMAP, r, g, bl);
    r = g = bl = nullptr;
    if (builtInForm(in, TIFFTAG_TRANSFERFUNCTION) &&
        TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &r, &g, &bl))
        TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, r, g ? g : r, bl ? bl : r);
    uint16 nsub = 0;
    uint32* subs = nullptr;
    if (TIFFGetField(in, TIFFTAG_SUBIFD, &nsub, &subs))
        TIFFSetField(out, TIFFTAG_SUBIFD, int(nsub), subs);
    int n = TIFFGetTagListCount(in);
    for (int i = 0; i < n; i++)
        copyCustomTag(in, out, TIFFGetTagListEntry(in, i), kept);
}

// Copies in's current directory into a fresh file in memory: its tags, then
// each strip or tile decoded from in and encoded again, with a compression
// and byte order chosen by the options.  Returns the file, empty when the
// copy was not attempted.
inline std::vector<uint8_t> writeBack(TIFF* in, unsigned options, int32 maxBlockBytes,
                                      uint32 maxBlocks)
{
    static const uint16 schemes[] = {0, COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW};
    const bool tiled = TIFFIsTiled(in) != 0;
    const int32 size = tiled ? TIFFTileSize(in) : TIFFStripSize(in);
    const uint32 blocks = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    if (size <= 0 || size > maxBlockBytes || blocks == 0 || blocks > maxBlocks ||
        uint64_t(size) * blocks > kMaxCopyBytes)
        return {};
    OutFile file;
    static const char* const modes[] = {"w", "wb", "wL", "wbL"};
    TIFF* out = TIFFClientOpen("writeback.tif", modes[(options >> 5) & 3], &file, outRead, outWrite,
                               outSeek, outClose, outSize, outMap, outUnmap);
    if (!out)
        return {};
    KeptFields kept(size_t(TIFFGetTagListCount(in)));
    copyTags(in, out, kept);
    uint16 scheme = schemes[(options >> 3) & 3];
    if (scheme == 0)
        TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &scheme);
    TIFFSetField(out, TIFFTAG_COMPRESSION, int(scheme));
    uint16 predictor = 0;
    if (scheme == COMPRESSION_LZW && builtInForm(in, TIFFTAG_PREDICTOR) &&
        TIFFGetField(in, TIFFTAG_PREDICTOR, &predictor))
        TIFFSetField(out, TIFFTAG_PREDICTOR, int(predictor));
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    for (uint32 i = 0; i < blocks; i++) {
        int32 got = tiled ? TIFFReadEncodedTile(in, i, buf.data(), size)
                          : TIFFReadEncodedStrip(in, i, buf.data(), size);
        if (got <= 0) {
            memset(buf.data(), 0, buf.size());
            got = size;
        }
        int32 put = tiled ? TIFFWriteEncodedTile(out, i, buf.data(), got)
                          : TIFFWriteEncodedStrip(out, i, buf.data(), got);
        if (put < 0)
            break;
    }
    TIFFWriteDirectory(out);
    TIFFClose(out);
    return std::move(file.bytes);
}

} // namespace qvwalk
