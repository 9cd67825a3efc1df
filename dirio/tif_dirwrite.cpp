/*
 * Directory writer: turns the current directory record into an IFD.
 *
 * Entries are built in registry (ascending tag) order into host-order
 * records; their out-of-line values collect in one memory block laid out
 * exactly as it will sit after the directory (each value at an even
 * offset).  Only once the whole directory is known is it placed: a new
 * directory goes to the end of the file and is linked into the main chain
 * or a parent's SubIFD slot; a directory written before goes back to its
 * old place when it still fits there and moves to the end of the file when
 * it has grown.  The handle remembers the link field of the last directory
 * of the main chain, so writing many pages never walks the chain.
 */
#include "quarvel_private.h"

#include <math.h>

#include "../tags/tif_types.h"

namespace {

constexpr uint32 kNoOffset = 0xffffffffU;

uint32 fieldWidth(uint16 type) { return qvtype::traits(type).fileWidth; }

// An entry's values sit outside it exactly when they need more than the
// four bytes of the value field.
bool outOfLine(const TIFFDirEntry& e)
{
    return static_cast<uint64_t>(e.tdir_count) * fieldWidth(e.tdir_type) > 4;
}

// Swap n values of a type in place into (or out of) the other byte order.
void swabValues(uint8* p, uint16 type, uint32 count) { qvtype::swabFile(type, p, count); }

// One out-of-line block, remembered to name the field when writing fails.
struct Block {
    uint32 end; // offset just past the block, relative to the data area
    const char* name;
};

// The state of one directory write.
struct DirWriter {
    TIFF* tif;
    TIFFDirEntry* entries = nullptr;
    uint32 npredicted = 0;
    uint32 nbuilt = 0;
    uint8* data = nullptr; // out-of-line values, relative to the data area
    uint32 datalen = 0;    // bytes used, the pad byte of the last block excluded
    uint32 datacap = 0;
    Block* blocks = nullptr;
    uint32 nblocks = 0;
    uint32 blockcap = 0;
    int subifdEntry = -1; // index of the SubIFD entry, when one was built

    explicit DirWriter(TIFF* t) : tif(t) {}
    DirWriter(const DirWriter&) = delete;
    DirWriter& operator=(const DirWriter&) = delete;
    ~DirWriter()
    {
        _TIFFfree(entries);
        _TIFFfree(data);
        _TIFFfree(blocks);
    }

    TIFFDirEntry* next() { return nbuilt < npredicted ? &entries[nbuilt] : nullptr; }
};

bool growTo(void** p, uint32* cap, uint64_t need, uint32 elem)
{
    if (need <= *cap)
        return true;
    uint64_t ncap = *cap ? *cap : 64;
    while (ncap < need)
        ncap *= 2;
    if (ncap * elem > 0x7fffffffU) {
        ncap = need;
        if (ncap * elem > 0x7fffffffU)
            return false;
    }
    void* q = _TIFFrealloc(*p, static_cast<int32>(ncap * elem));
    if (!q)
        return false;
    *p = q;
    *cap = static_cast<uint32>(ncap);
    return true;
}

// The one report for a field whose values cannot be written; returns 0.
int fieldError(TIFF* tif, const char* name)
{
    _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "Error writing data for field \"%s\"",
                     name);
    return 0;
}

// Append a block of file-order bytes at the next even offset of the data
// area; returns its offset relative to the area, or kNoOffset.
uint32 appendData(DirWriter& w, const void* bytes, uint32 n, const char* name)
{
    uint32 at = (w.datalen + 1) & ~1U;
    if (!growTo(reinterpret_cast<void**>(&w.data), &w.datacap, uint64_t(at) + n, 1) ||
        !growTo(reinterpret_cast<void**>(&w.blocks), &w.blockcap, uint64_t(w.nblocks) + 1,
                sizeof(Block))) {
        fieldError(w.tif, name);
        return kNoOffset;
    }
    if (at > w.datalen)
        w.data[w.datalen] = 0; // the pad byte between two blocks
    _TIFFmemcpy(w.data + at, bytes, static_cast<int32>(n));
    w.datalen = at + n;
    w.blocks[w.nblocks++] = Block{w.datalen, name};
    return at;
}

// Store count values of the entry's file type, given in host order and in
// the file type's own layout (rationals already as word pairs), either in
// the value field or in the data area.  The caller's values are not
// changed.
int putValues(DirWriter& w, TIFFDirEntry* e, uint16 tag, uint16 type, uint32 count,
              const void* values, const char* name)
{
    TIFF* tif = w.tif;
    e->tdir_tag = tag;
    e->tdir_type = type;
    e->tdir_count = count;
    e->tdir_offset = 0;
    uint64_t nbytes = uint64_t(count) * fieldWidth(type);
    if (nbytes > 0x7fffffffU)
        return fieldError(tif, name);
    bool swab = (tif->tif_flags & TIFF_SWAB) != 0;
    if (nbytes <= 4) {
        // The field holds the values in file order from its first byte on.
        uint8 field[4] = {0, 0, 0, 0};
        if (nbytes)
            _TIFFmemcpy(field, values, static_cast<int32>(nbytes));
        if (swab)
            swabValues(field, type, count);
        _TIFFmemcpy(&e->tdir_offset, field, 4);
        return 1;
    }
    uint32 at;
    if (swab) {
        uint8* copy = static_cast<uint8*>(_TIFFmalloc(static_cast<int32>(nbytes)));
        if (!copy)
            return fieldError(tif, name);
        TIFFFreeGuard guard(copy);
        _TIFFmemcpy(copy, values, static_cast<int32>(nbytes));
        swabValues(copy, type, count);
        at = appendData(w, copy, static_cast<uint32>(nbytes), name);
    } else {
        at = appendData(w, values, static_cast<uint32>(nbytes), name);
    }
    if (at == kNoOffset)
        return 0;
    e->tdir_offset = at; // made absolute once the directory is placed
    return 1;
}

// A single SHORT or LONG, chosen by the value.
int putShortOrLong(DirWriter& w, TIFFDirEntry* e, uint16 tag, uint32 v, const char* name)
{
    if (v <= 0xffff) {
        uint16 s = static_cast<uint16>(v);
        return putValues(w, e, tag, TIFF_SHORT, 1, &s, name);
    }
    return putValues(w, e, tag, TIFF_LONG, 1, &v, name);
}

uint32 saturateU32(double v)
{
    if (!(v > 0))
        return 0; // negative values and NaN
    if (v >= 4294967295.0)
        return 0xffffffffU;
    return static_cast<uint32>(v);
}

int32 saturateS32(double v)
{
    if (v != v)
        return 0;
    if (v <= -2147483648.0)
        return INT32_MIN;
    if (v >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32>(v);
}

// Floats to numerator/denominator pairs: the denominator is a power of 8
// chosen to keep about 28 bits of the value; 0 is written as 0/1.
int putRationals(DirWriter& w, TIFFDirEntry* e, const char* name, uint16 tag, uint16 type,
                 uint32 count, const float* v)
{
    TIFF* tif = w.tif;
    uint64_t nbytes = uint64_t(count) * 8;
    if (nbytes > 0x7fffffffU) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "No space to write RATIONAL array");
        return 0;
    }
    uint32* words = static_cast<uint32*>(_TIFFmalloc(static_cast<int32>(nbytes ? nbytes : 8)));
    if (!words) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "No space to write RATIONAL array");
        return 0;
    }
    TIFFFreeGuard guard(words);
    for (uint32 i = 0; i < count; i++) {
        double fv = v[i];
        uint32 num = 0, den = 1;
        if (fv < 0 && type == TIFF_RATIONAL) {
            _TIFFReportWarning(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                               "\"%s\": Information lost writing value (%g) as (unsigned) RATIONAL",
                               name, fv);
        } else if (fv != 0 && fv == fv) {
            int sign = 1;
            if (fv < 0) {
                sign = -1;
                fv = -fv;
            }
            for (int k = 0; fv < double(1 << 28) && k < 10; k++) {
                fv *= 8;
                den *= 8;
            }
            double t = trunc(fv + 0.5);
            if (type == TIFF_RATIONAL)
                num = saturateU32(t);
            else
                num = static_cast<uint32>(saturateS32(sign * t));
        }
        words[2 * i] = num;
        words[2 * i + 1] = den;
    }
    return putValues(w, e, tag, type, count, words, name);
}

// Column tables (ColorMap, TransferFunction): each column of 2**bps values
// follows the previous one.
int putShortTable(DirWriter& w, TIFFDirEntry* e, const TIFFFieldInfo* fip, uint32 ncols,
                  uint16** tables, uint32 n)
{
    TIFF* tif = w.tif;
    // A table set for another BitsPerSample would describe the image wrongly
    // (and its stored length, not BitsPerSample, bounds what can be read).
    const uint16 bits = tif->tif_dir.td_bitspersample;
    if (n == 0 || n != _TIFFTableEntries(bits)) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "\"%s\" holds %lu entries per table, BitsPerSample %u needs %lu; not "
                         "written",
                         fip->field_name, (unsigned long)n, unsigned(bits),
                         (unsigned long)_TIFFTableEntries(bits));
        return 0;
    }
    for (uint32 i = 0; i < ncols; i++) {
        if (!tables[i])
            return fieldError(tif, fip->field_name);
    }
    if (ncols == 1)
        return putValues(w, e, fip->field_tag, TIFF_SHORT, n, tables[0], fip->field_name);
    uint64_t nbytes = uint64_t(n) * ncols * 2;
    if (nbytes > 0x7fffffffU)
        return fieldError(tif, fip->field_name);
    uint16* all = static_cast<uint16*>(_TIFFmalloc(static_cast<int32>(nbytes)));
    if (!all)
        return fieldError(tif, fip->field_name);
    TIFFFreeGuard guard(all);
    for (uint32 i = 0; i < ncols; i++)
        _TIFFmemcpy(all + i * n, tables[i], static_cast<int32>(n * 2));
    return putValues(w, e, fip->field_tag, TIFF_SHORT, n * ncols, all, fip->field_name);
}

// One value per sample of a 16-bit field.
int putPerSampleShorts(DirWriter& w, TIFFDirEntry* e, const TIFFFieldInfo* fip)
{
    TIFF* tif = w.tif;
    uint16 v = 0;
    TIFFGetField(tif, fip->field_tag, &v);
    uint32 spp = tif->tif_dir.td_samplesperpixel;
    uint16 local[10];
    uint16* buf = local;
    if (spp > 10) {
        buf = static_cast<uint16*>(_TIFFmalloc(static_cast<int32>(spp * 2)));
        if (!buf) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name,
                             "No space to write per-sample shorts");
            return 0;
        }
    }
    TIFFFreeGuard guard(buf == local ? nullptr : buf);
    for (uint32 i = 0; i < spp; i++)
        buf[i] = v;
    return putValues(w, e, fip->field_tag, TIFF_SHORT, spp, buf, fip->field_name);
}

// SMinSampleValue and SMaxSampleValue: one double per sample, written in the
// type that matches the samples.
int putPerSampleAnys(DirWriter& w, TIFFDirEntry* e, const TIFFFieldInfo* fip)
{
    TIFF* tif = w.tif;
    double v = 0;
    TIFFGetField(tif, fip->field_tag, &v);
    TIFFDataType type = _TIFFSampleToTagType(tif);
    uint32 spp = tif->tif_dir.td_samplesperpixel;
    uint8 local[80];
    uint8* buf = local;
    if (spp * 8U > sizeof local) {
        buf = static_cast<uint8*>(_TIFFmalloc(static_cast<int32>(spp * 8)));
        if (!buf) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name,
                             "No space to write per-sample values");
            return 0;
        }
    }
    TIFFFreeGuard guard(buf == local ? nullptr : buf);
    // Integers are clamped to the type's range, NaN written as 0.
    const qvtype::Mem m = qvtype::memOf(type);
    if (m == qvtype::Mem::None || m == qvtype::Mem::Ascii || qvtype::traits(type).rational) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "Cannot write \"%s\" for SampleFormat %u", fip->field_name,
                         unsigned(tif->tif_dir.td_sampleformat));
        return 0;
    }
    for (uint32 i = 0; i < spp; i++)
        qvtype::store(m, buf, i, v);
    return putValues(w, e, fip->field_tag, static_cast<uint16>(type), spp, buf, fip->field_name);
}

int putShortPair(DirWriter& w, TIFFDirEntry* e, const TIFFFieldInfo* fip)
{
    uint16 v[2] = {0, 0};
    TIFFGetField(w.tif, fip->field_tag, &v[0], &v[1]);
    return putValues(w, e, fip->field_tag, TIFF_SHORT, 2, v, fip->field_name);
}

// Values held in memory in the library's representation of a type (floats
// for rationals); the entry gets the descriptor's tag and type.
int putMemoryValues(DirWriter& w, TIFFDirEntry* e, const TIFFFieldInfo* fip, uint32 count,
                    const void* values)
{
    uint16 type = static_cast<uint16>(fip->field_type);
    uint16 tag = static_cast<uint16>(fip->field_tag);
    if (count && !values)
        return fieldError(w.tif, fip->field_name);
    switch (type) {
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
        return putRationals(w, e, fip->field_name, tag, type, count,
                            static_cast<const float*>(values));
    case TIFF_ASCII: {
        // Always the whole string with its NUL, which is exactly what the
        // directory holds, whatever count came with it.
        const char* s = values ? static_cast<const char*>(values) : "";
        return putValues(w, e, tag, type, static_cast<uint32>(strlen(s)) + 1, s, fip->field_name);
    }
    case TIFF_NOTYPE:
        e->tdir_tag = tag;
        e->tdir_type = type;
        e->tdir_count = count;
        e->tdir_offset = 0;
        return 1;
    default:
        if (fieldWidth(type) == 0)
            return fieldError(w.tif, fip->field_name);
        return putValues(w, e, tag, type, count, values, fip->field_name);
    }
}

// A custom value, taken straight from the directory's list.
int putCustom(DirWriter& w, TIFFDirEntry* e, const TIFFFieldInfo* fip, const TIFFTagValue* tv)
{
    return putMemoryValues(w, e, fip, tv->count > 0 ? static_cast<uint32>(tv->count) : 0,
                           tv->value);
}

// Any other field with its own slot in the directory record (or a codec's),
// fetched through the tag methods.
int putNormal(DirWriter& w, TIFFDirEntry* e, const TIFFFieldInfo* fip)
{
    TIFF* tif = w.tif;
    uint32 tag = fip->field_tag;
    if (fip->field_passcount) {
        void* p = nullptr;
        uint32 count;
        if (fip->field_readcount == TIFF_VARIABLE2) {
            uint32 c = 0;
            if (!TIFFGetField(tif, tag, &c, &p))
                c = 0;
            count = c;
        } else {
            uint16 c = 0;
            if (!TIFFGetField(tif, tag, &c, &p))
                c = 0;
            count = c;
        }
        return putMemoryValues(w, e, fip, count, p);
    }
    if (fip->field_writecount == 1 || fip->field_type == TIFF_ASCII) {
        union {
            uint8 b;
            uint16 s;
            uint32 l;
            float f;
            double d;
            char* a;
        } v;
        _TIFFmemset(&v, 0, sizeof v);
        // The getter writes one value of the descriptor's memory form
        // through the pointer; the union holds every form at its start.
        if (fip->field_type == TIFF_ASCII) {
            TIFFGetField(tif, tag, &v.a);
            return putMemoryValues(w, e, fip, 0, v.a);
        }
        if (qvtype::memSize(fip->field_type) != 0)
            TIFFGetField(tif, tag, &v);
        return putMemoryValues(w, e, fip, 1, &v);
    }
    uint32 count;
    if (fip->field_writecount == TIFF_SPP)
        count = tif->tif_dir.td_samplesperpixel;
    else if (fip->field_writecount > 1)
        count = static_cast<uint32>(fip->field_writecount);
    else {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "Cannot write \"%s\": its number of values is not known", fip->field_name);
        return 0;
    }
    void* p = nullptr;
    TIFFGetField(tif, tag, &p);
    return putMemoryValues(w, e, fip, count, p);
}

// The descriptor's own custom value, if the directory holds one (the
// directory keeps one per tag, under the descriptor it was set with).
const TIFFTagValue* customValueOf(const TIFFDirectory* td, const TIFFFieldInfo* fip)
{
    const TIFFTagValue* tv = _TIFFFindCustomValue(td, fip->field_tag);
    return tv && tv->info == fip ? tv : nullptr;
}

uint32 predictEntries(const TIFF* tif)
{
    const TIFFDirectory* td = &tif->tif_dir;
    uint32 n = 0;
    for (int b = 0; b <= FIELD_LAST; b++) {
        if (b == FIELD_CUSTOM)
            continue;
        if (td->td_fieldsset[FIELD_BIT_WORD(b)] & FIELD_BIT_MASK(b))
            n += (b <= FIELD_POSITION) ? 2 : 1;
    }
    return n + static_cast<uint32>(td->td_customValueCount > 0 ? td->td_customValueCount : 0);
}

// Build every entry, in registry order, into w.
int buildEntries(DirWriter& w)
{
    TIFF* tif = w.tif;
    TIFFDirectory* td = &tif->tif_dir;
    uint32 fields[FIELD_SETLONGS];
    _TIFFmemcpy(fields, td->td_fieldsset, sizeof fields);
    auto isSet = [&](int b) { return (fields[FIELD_BIT_WORD(b)] & FIELD_BIT_MASK(b)) != 0; };
    auto clear = [&](int b) { fields[FIELD_BIT_WORD(b)] &= ~FIELD_BIT_MASK(b); };
    if (isSet(FIELD_EXTRASAMPLES) && td->td_extrasamples == 0)
        clear(FIELD_EXTRASAMPLES);

    for (size_t i = 0; i < tif->tif_nfields; i++) {
        const TIFFFieldInfo* fip = tif->tif_fieldinfo[i];
        int bit = fip->field_bit;
        if (bit == FIELD_PSEUDO || bit > FIELD_LAST)
            continue;
        const TIFFTagValue* tv = nullptr;
        if (bit == FIELD_CUSTOM) {
            tv = customValueOf(td, fip);
            if (!tv)
                continue;
        } else if (!isSet(bit)) {
            continue;
        }
        // The two-entry fields need two free slots.
        uint32 need = (bit >= FIELD_IMAGEDIMENSIONS && bit <= FIELD_POSITION) ? 2 : 1;
        if (w.nbuilt + need > w.npredicted)
            break; // only the predicted entries exist; cannot happen for a sane registry
        TIFFDirEntry* e = w.next();
        int ok = 1;
        switch (bit) {
        case FIELD_CUSTOM:
            ok = putCustom(w, e, fip, tv);
            break;
        case FIELD_IMAGEDIMENSIONS:
            ok = putShortOrLong(w, e, TIFFTAG_IMAGEWIDTH, td->td_imagewidth, "ImageWidth") &&
                 putShortOrLong(w, e + 1, TIFFTAG_IMAGELENGTH, td->td_imagelength, "ImageLength");
            break;
        case FIELD_TILEDIMENSIONS:
            ok = putShortOrLong(w, e, TIFFTAG_TILEWIDTH, td->td_tilewidth, "TileWidth") &&
                 putShortOrLong(w, e + 1, TIFFTAG_TILELENGTH, td->td_tilelength, "TileLength");
            break;
        case FIELD_RESOLUTION:
            ok = putRationals(w, e, "XResolution", TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1,
                              &td->td_xresolution) &&
                 putRationals(w, e + 1, "YResolution", TIFFTAG_YRESOLUTION, TIFF_RATIONAL, 1,
                              &td->td_yresolution);
            break;
        case FIELD_POSITION:
            ok = putRationals(w, e, "XPosition", TIFFTAG_XPOSITION, TIFF_RATIONAL, 1,
                              &td->td_xposition) &&
                 putRationals(w, e + 1, "YPosition", TIFFTAG_YPOSITION, TIFF_RATIONAL, 1,
                              &td->td_yposition);
            break;
        case FIELD_COMPRESSION:
            ok = putValues(w, e, TIFFTAG_COMPRESSION, TIFF_SHORT, 1, &td->td_compression,
                           fip->field_name);
            break;
        case FIELD_PHOTOMETRIC:
            ok = putValues(w, e, TIFFTAG_PHOTOMETRICINTERPRETATION, TIFF_SHORT, 1,
                           &td->td_photometric, fip->field_name);
            break;
        case FIELD_ROWSPERSTRIP:
            ok = putShortOrLong(w, e, TIFFTAG_ROWSPERSTRIP, td->td_rowsperstrip, fip->field_name);
            break;
        case FIELD_STRIPOFFSETS:
        case FIELD_STRIPBYTECOUNTS: {
            bool offsets = bit == FIELD_STRIPOFFSETS;
            uint32 want = isTiled(tif) ? (offsets ? TIFFTAG_TILEOFFSETS : TIFFTAG_TILEBYTECOUNTS)
                                       : (offsets ? TIFFTAG_STRIPOFFSETS : TIFFTAG_STRIPBYTECOUNTS);
            if (fip->field_tag != want)
                continue; // another descriptor of the bit builds it
            const uint32* arr = offsets ? td->td_stripoffset : td->td_stripbytecount;
            if (!arr && td->td_nstrips)
                return fieldError(tif, fip->field_name);
            ok = putValues(w, e, static_cast<uint16>(want), TIFF_LONG, td->td_nstrips, arr,
                           fip->field_name);
            break;
        }
        case FIELD_COLORMAP:
            ok = putShortTable(w, e, fip, 3, td->td_colormap, td->td_colormapcount);
            break;
        case FIELD_BITSPERSAMPLE:
        case FIELD_MINSAMPLEVALUE:
        case FIELD_MAXSAMPLEVALUE:
        case FIELD_SAMPLEFORMAT:
            ok = putPerSampleShorts(w, e, fip);
            break;
        case FIELD_SMINSAMPLEVALUE:
        case FIELD_SMAXSAMPLEVALUE:
            ok = putPerSampleAnys(w, e, fip);
            break;
        case FIELD_PAGENUMBER:
        case FIELD_HALFTONEHINTS:
        case FIELD_YCBCRSUBSAMPLING:
            ok = putShortPair(w, e, fip);
            break;
        case FIELD_INKNAMES:
            if (td->td_inknameslen > 0 && !td->td_inknames)
                return fieldError(tif, fip->field_name);
            ok = putValues(w, e, TIFFTAG_INKNAMES, TIFF_ASCII,
                           static_cast<uint32>(td->td_inknameslen > 0 ? td->td_inknameslen : 0),
                           td->td_inknames, fip->field_name);
            break;
        case FIELD_TRANSFERFUNCTION: {
            // Three columns only when the tables really differ.
            uint32 ncols = 1;
            int k = int(td->td_samplesperpixel) - int(td->td_extrasamples);
            uint16** tf = td->td_transferfunction;
            int32 tbytes = static_cast<int32>(td->td_transfercount * 2);
            auto differ = [&](int a, int b) {
                return !tf[a] || !tf[b] || _TIFFmemcmp(tf[a], tf[b], tbytes) != 0;
            };
            if (k == 2)
                ncols = differ(0, 1) ? 3 : 1;
            else if (k > 2)
                ncols = (differ(0, 2) || differ(0, 1)) ? 3 : 1;
            if (ncols == 3 && (!tf[1] || !tf[2]))
                ncols = 1;
            ok = putShortTable(w, e, fip, ncols, tf, td->td_transfercount);
            break;
        }
        case FIELD_SUBIFD:
            if (td->td_nsubifd && !td->td_subifd)
                return fieldError(tif, fip->field_name);
            ok = putValues(w, e, TIFFTAG_SUBIFD, TIFF_LONG, td->td_nsubifd, td->td_subifd,
                           fip->field_name);
            if (ok && td->td_nsubifd)
                w.subifdEntry = static_cast<int>(w.nbuilt);
            break;
        default:
            ok = putNormal(w, e, fip);
            break;
        }
        if (!ok)
            return 0;
        w.nbuilt += need;
        if (bit != FIELD_CUSTOM)
            clear(bit);
    }
    return 1;
}

uint32 endOfFile(TIFF* tif) { return TIFFSeekFile(tif, 0, SEEK_END); }

// The even offset at the end of the file where a directory is placed.
bool endPlacement(TIFF* tif, uint32* diroff)
{
    uint32 eof = endOfFile(tif);
    if (eof == kNoOffset || eof >= 0xfffffff0U) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, "TIFFLinkDirectory",
                         "%s: Error placing directory at end of file", tif->tif_name);
        return false;
    }
    *diroff = (eof + 1) & ~1U;
    return true;
}

int writeLinkAt(TIFF* tif, uint32 at, uint32 value)
{
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwabLong(&value);
    return SeekOK(tif, at) && WriteOK(tif, &value, 4);
}

// Walk the main chain from the header to the directory whose link is 0 (or,
// when stopAt is given, whose link equals stopAt); *linkoff gets the offset
// of that link field.  A chain that comes back on itself is refused; the
// set of offsets passed keeps the walk linear, as every chain walk does.
int findLink(TIFF* tif, uint32 stopAt, uint32* linkoff, const char* module)
{
    struct Seen {
        TIFFOffsetSet set{};
        ~Seen() { _TIFFOffsetSetFree(&set); }
    } seen;
    uint32 cur = tif->tif_header.tiff_diroff;
    for (;;) {
        int added = _TIFFOffsetSetAdd(&seen.set, cur);
        if (added == 0) {
            _TIFFReportError(tif, TIFFMSG_MALFORMED, module,
                             "%s: Directory chain loops at offset %lu", tif->tif_name,
                             static_cast<unsigned long>(cur));
            return 0;
        }
        if (added < 0) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module,
                             "%s: Failed to allocate space for IFD list", tif->tif_name);
            return 0;
        }
        uint32 next = cur, off = 0;
        if (!TIFFAdvanceDirectory(tif, &next, &off))
            return 0;
        if (next == 0 || (stopAt != 0 && next == stopAt)) {
            *linkoff = off;
            return 1;
        }
        cur = next;
    }
}

// Take the current directory out of the main chain before it is written
// anew at the end of the file; the chain is cut where it pointed at it.
int unlinkCurrent(TIFF* tif, const char* module)
{
    if (tif->tif_header.tiff_diroff == tif->tif_diroff) {
        tif->tif_header.tiff_diroff = 0;
        tif->tif_diroff = 0;
        tif->tif_lastlinkoff = 0;
        if (!writeLinkAt(tif, 4, 0)) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "Error updating TIFF header");
            return 0;
        }
        return 1;
    }
    uint32 linkoff;
    if (!findLink(tif, tif->tif_diroff, &linkoff, module))
        return 0;
    if (!writeLinkAt(tif, linkoff, 0)) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "Error writing directory link");
        return 0;
    }
    tif->tif_diroff = 0;
    tif->tif_lastlinkoff = 0; // the chain now ends at a directory not remembered
    return 1;
}

// Whether the remembered end of the main chain is still its end: unlinking
// the last directory changes the field that pointed at it.
bool chainEndKnown(TIFF* tif)
{
    if (tif->tif_lastlinkoff == 0)
        return false;
    uint32 v = 0;
    if (!SeekOK(tif, tif->tif_lastprevlink) || !ReadOK(tif, &v, 4))
        return false;
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwabLong(&v);
    return v == tif->tif_lastdiroff;
}

// Place a new directory at the end of the file and link it.  *linkoff gets
// the offset of the field that now points at it; *inMain tells whether that
// is the main chain.
int placeDirectory(TIFF* tif, uint32* linkoff, bool* inMain)
{
    static const char module[] = "TIFFLinkDirectory";
    uint32 diroff;
    if (!endPlacement(tif, &diroff))
        return 0;
    if (tif->tif_flags & TIFF_INSUBIFD) {
        if (!writeLinkAt(tif, tif->tif_subifdoff, diroff)) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module,
                             "%s: Error writing SubIFD directory link", tif->tif_name);
            return 0;
        }
        *linkoff = tif->tif_subifdoff;
        *inMain = false;
        if (--tif->tif_nsubifd == 0)
            tif->tif_flags &= ~TIFF_INSUBIFD;
        else
            tif->tif_subifdoff += 4;
        tif->tif_diroff = diroff;
        return 1;
    }
    *inMain = true;
    if (tif->tif_header.tiff_diroff == 0) {
        tif->tif_header.tiff_diroff = diroff;
        if (!writeLinkAt(tif, 4, diroff)) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "Error writing TIFF header");
            return 0;
        }
        *linkoff = 4;
        tif->tif_diroff = diroff;
        return 1;
    }
    uint32 at = chainEndKnown(tif) ? tif->tif_lastlinkoff : 0;
    if (at == 0 && !findLink(tif, 0, &at, module))
        return 0;
    if (!writeLinkAt(tif, at, diroff)) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "Error writing directory link");
        return 0;
    }
    *linkoff = at;
    tif->tif_diroff = diroff;
    return 1;
}

// Write the data area and then the directory itself at tif_diroff.
int writeOut(TIFF* tif, DirWriter& w, uint32 dataoff)
{
    if (w.datalen) {
        int32 done = -1;
        if (SeekOK(tif, dataoff))
            done =
                (*tif->tif_writeproc)(tif->tif_clientdata, w.data, static_cast<int32>(w.datalen));
        if (done != static_cast<int32>(w.datalen)) {
            // Name the field whose block the write failed in.
            uint32 got = done > 0 ? static_cast<uint32>(done) : 0;
            const char* name = w.blocks[0].name;
            for (uint32 i = 0; i < w.nblocks; i++)
                if (got < w.blocks[i].end) {
                    name = w.blocks[i].name;
                    break;
                }
            return fieldError(tif, name);
        }
    }
    uint32 dirsize = 2 + 12 * w.nbuilt + 4;
    uint8* buf = static_cast<uint8*>(_TIFFmalloc(static_cast<int32>(dirsize)));
    if (!buf) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name,
                         "Cannot write directory, out of space");
        return 0;
    }
    TIFFFreeGuard guard(buf);
    bool swab = (tif->tif_flags & TIFF_SWAB) != 0;
    uint16 n16 = static_cast<uint16>(w.nbuilt);
    uint32 next = tif->tif_nextdiroff;
    if (swab) {
        TIFFSwabShort(&n16);
        TIFFSwabLong(&next);
    }
    _TIFFmemcpy(buf, &n16, 2);
    for (uint32 i = 0; i < w.nbuilt; i++) {
        TIFFDirEntry e = w.entries[i];
        if (swab) {
            TIFFSwabShort(&e.tdir_tag);
            TIFFSwabShort(&e.tdir_type);
            TIFFSwabLong(&e.tdir_count);
            if (outOfLine(w.entries[i]))
                TIFFSwabLong(&e.tdir_offset); // in-field values are file order already
        }
        _TIFFmemcpy(buf + 2 + 12 * i, &e, 12);
    }
    _TIFFmemcpy(buf + 2 + 12 * w.nbuilt, &next, 4);
    int32 done = -1;
    if (SeekOK(tif, tif->tif_diroff))
        done = (*tif->tif_writeproc)(tif->tif_clientdata, buf, static_cast<int32>(dirsize));
    if (done != static_cast<int32>(dirsize)) {
        const char* what = done < 2 ? "Error writing directory count"
                           : done < static_cast<int32>(2 + 12 * w.nbuilt)
                               ? "Error writing directory contents"
                               : "Error writing directory link";
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "%s", what);
        return 0;
    }
    return 1;
}

// Finish the image data of the directory before a final write.
int finishData(TIFF* tif)
{
    if (tif->tif_flags & TIFF_POSTENCODE) {
        tif->tif_flags &= ~TIFF_POSTENCODE;
        if (!(*tif->tif_postencode)(tif)) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name,
                             "Error post-encoding before directory write");
            return 0;
        }
    }
    (*tif->tif_close)(tif);
    // Only bytes this handle encoded are flushed; after reading, the raw
    // buffer holds the file's own data.
    if ((tif->tif_flags & TIFF_BEENWRITING) && tif->tif_rawcc > 0 && !TIFFFlushData1(tif)) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name,
                         "Error flushing data before directory write");
        return 0;
    }
    if ((tif->tif_flags & TIFF_MYBUFFER) && tif->tif_rawdata) {
        _TIFFfree(tif->tif_rawdata);
        tif->tif_rawdata = nullptr;
        tif->tif_rawcc = 0;
        tif->tif_rawdatasize = 0;
        tif->tif_rawcp = nullptr;
    }
    tif->tif_flags &= ~(TIFF_BEENWRITING | TIFF_BUFFERSETUP);
    return 1;
}

int writeDirectory(TIFF* tif, int done)
{
    if (tif->tif_mode == O_RDONLY)
        return 1;
    if (done && !finishData(tif))
        return 0;

    DirWriter w(tif);
    w.npredicted = predictEntries(tif);
    if (w.npredicted > 0xffff) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name,
                         "Cannot write directory, out of space");
        return 0;
    }
    w.entries = static_cast<TIFFDirEntry*>(
        _TIFFmalloc(static_cast<int32>((w.npredicted ? w.npredicted : 1) * sizeof(TIFFDirEntry))));
    if (!w.entries) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name,
                         "Cannot write directory, out of space");
        return 0;
    }
    if (!buildEntries(w))
        return 0;

    // The data area follows the room of every predicted entry.
    uint32 head = 2 + 12 * w.npredicted + 4;
    uint32 total = head + w.datalen;

    uint32 olddiroff = tif->tif_diroff;
    bool known = olddiroff != 0 && olddiroff == tif->tif_placeddiroff;
    bool wasLast = known && tif->tif_lastlinkoff > olddiroff &&
                   tif->tif_lastlinkoff < olddiroff + tif->tif_placedsize;
    bool inMain = false;
    bool placedNow = false;
    uint32 linkoff = tif->tif_placedlinkoff;
    if (olddiroff != 0 && !(known && total <= tif->tif_placedsize)) {
        // Rewriting at the old place would overwrite what follows it.
        if (known && linkoff != 0) {
            uint32 diroff;
            if (!endPlacement(tif, &diroff))
                return 0;
            if (!writeLinkAt(tif, linkoff, diroff)) {
                _TIFFReportError(tif, TIFFMSG_IOFAILURE, "TIFFLinkDirectory",
                                 "Error writing directory link");
                return 0;
            }
            if (linkoff == 4)
                tif->tif_header.tiff_diroff = diroff;
            tif->tif_diroff = diroff;
            inMain = wasLast;
            placedNow = true;
        } else {
            if (!unlinkCurrent(tif, "TIFFWriteDirectory"))
                return 0;
        }
    }
    if (tif->tif_diroff == 0) {
        if (!placeDirectory(tif, &linkoff, &inMain))
            return 0;
        placedNow = true;
    }
    if (uint64_t(tif->tif_diroff) + total > 0xffffffffU) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                         "Cannot write directory, file too large");
        return 0;
    }
    uint32 dataoff = tif->tif_diroff + head; // even: directories sit at even offsets
    tif->tif_dataoff = dataoff + w.datalen;
    tif->tif_curdir++;

    for (uint32 i = 0; i < w.nbuilt; i++)
        if (outOfLine(w.entries[i]))
            w.entries[i].tdir_offset += dataoff;
    if (!writeOut(tif, w, dataoff))
        return 0;

    // Remember where this directory lies and, for the last directory of the
    // main chain, where its link is.
    tif->tif_placeddiroff = tif->tif_diroff;
    tif->tif_placedsize =
        known && !placedNow && tif->tif_placedsize > total ? tif->tif_placedsize : total;
    tif->tif_placedlinkoff = linkoff;
    if ((placedNow && inMain) || (!placedNow && wasLast)) {
        if (tif->tif_nextdiroff == 0) {
            tif->tif_lastlinkoff = tif->tif_diroff + 2 + 12 * w.nbuilt;
            tif->tif_lastdiroff = tif->tif_diroff;
            tif->tif_lastprevlink = linkoff;
        } else {
            tif->tif_lastlinkoff = 0;
        }
    }

    if (w.subifdEntry >= 0) {
        const TIFFDirEntry& e = w.entries[w.subifdEntry];
        tif->tif_flags |= TIFF_INSUBIFD;
        tif->tif_nsubifd = tif->tif_dir.td_nsubifd;
        tif->tif_subifdoff = tif->tif_nsubifd == 1
                                 ? tif->tif_diroff + 2 + 12 * uint32(w.subifdEntry) + 8
                                 : e.tdir_offset;
    }

    if (done) {
        TIFFFreeDirectory(tif);
        tif->tif_flags &= ~TIFF_DIRTYDIRECT;
        (*tif->tif_cleanup)(tif);
        // The codec state is gone: the next image sets its coder up anew.
        tif->tif_flags &= ~TIFF_CODERSETUP;
        TIFFCreateDirectory(tif);
    }
    return 1;
}

} // namespace

extern "C" {

int TIFFWriteDirectory(TIFF* tif) { return writeDirectory(tif, 1); }

int TIFFCheckpointDirectory(TIFF* tif)
{
    if (tif->tif_mode == O_RDONLY)
        return 1;
    if (!tif->tif_dir.td_stripoffset)
        (void)TIFFSetupStrips(tif);
    int rc = writeDirectory(tif, 0);
    TIFFSetWriteOffset(tif, endOfFile(tif));
    return rc;
}

int TIFFRewriteDirectory(TIFF* tif)
{
    static const char module[] = "TIFFRewriteDirectory";
    if (tif->tif_mode == O_RDONLY)
        return 1;
    if (tif->tif_diroff != 0) {
        if (!unlinkCurrent(tif, module))
            return 0;
        tif->tif_placeddiroff = 0;
    }
    return TIFFWriteDirectory(tif);
}

} // extern "C"
