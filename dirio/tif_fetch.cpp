/*
 * Turning directory entries into tag values: the count check, the raw data
 * fetch with its bounds checks and byte swapping, the per-type fetchers, the
 * per-sample and strip array fetchers, the generic TIFFFetchNormalTag, and
 * the readers of private (custom and EXIF) directories.
 *
 * Every count and offset here comes from the file.  A buffer sized by an
 * entry's count is only allocated once the data it would hold is known to lie
 * inside the file, and every read is checked against the file's end.  A
 * buffer is always sized by the entry's own type and count; values reach a
 * caller's array of another type only through a conversion, so a descriptor
 * whose type differs from the entry's cannot make a fetch overrun.
 */
#include "fetch.h"

using qvtype::Mem;

namespace {

constexpr uint32 kMaxPerSampleLocal = 10; // per-sample values held without allocating

bool isBigEndianFile(const TIFF* tif) { return tif->tif_header.tiff_magic == TIFF_BIGENDIAN; }

// The bytes of the value field in the file's order (undoing the swap that
// brought the field to host order).
void valueFieldBytes(TIFF* tif, const TIFFDirEntry* dir, uint8 out[4])
{
    uint32 v = dir->tdir_offset;
    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwabLong(&v);
    _TIFFmemcpy(out, &v, 4);
}

// Data that lies outside the file, or of a type without a size, is
// malformed input; only a read of data inside the file that fails is an
// I/O failure.  The text is the same.
void reportFetchError(TIFF* tif, const TIFFDirEntry* dir, TIFFMessageKind kind = TIFFMSG_MALFORMED)
{
    _TIFFReportError(tif, kind, tif->tif_name, "Error fetching data for field \"%s\"",
                     _TIFFFetchFieldName(tif, dir->tdir_tag));
}

// Bytes the entry's values take in the file (at most 2^32 x 8).
uint64_t entryBytes(const TIFFDirEntry* dir)
{
    return uint64_t(qvtype::traits(dir->tdir_type).fileWidth) * dir->tdir_count;
}

} // namespace

int _TIFFEntryWidth(uint16 type) { return qvtype::traits(type).fileWidth; }

const TIFFFieldInfo* _TIFFRegisterAnonEntry(TIFF* tif, const TIFFDirEntry* dir)
{
    if (dir->tdir_type > TIFF_IFD)
        return nullptr;
    TIFFFieldInfo* anon =
        _TIFFCreateAnonFieldInfo(tif, dir->tdir_tag, TIFFDataType(dir->tdir_type));
    if (anon)
        TIFFMergeFieldInfo(tif, anon, 1);
    return anon;
}

int _TIFFIsBuiltInField(const TIFFFieldInfo* fip)
{
    return fip->field_bit != FIELD_PSEUDO && fip->field_bit < FIELD_CUSTOM;
}

int _TIFFSetterTakesBuiltIn(TIFF* tif, uint32 tag)
{
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    return fip != nullptr && _TIFFIsBuiltInField(fip);
}

uint32 _TIFFReaderFileSize(TIFF* tif)
{
    return isMapped(tif) ? tif->tif_size : TIFFGetFileSize(tif);
}

const char* _TIFFFetchFieldName(TIFF* tif, uint32 tag)
{
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    return fip && fip->field_name ? fip->field_name : "unknown";
}

uint32 _TIFFExtractValue(TIFF* tif, const TIFFDirEntry* dir)
{
    uint16 type = dir->tdir_type;
    if (type > TIFF_DOUBLE || !tif->tif_typemask)
        return dir->tdir_offset;
    if (isBigEndianFile(tif) && tif->tif_typeshift)
        return (dir->tdir_offset >> tif->tif_typeshift[type]) & tif->tif_typemask[type];
    return dir->tdir_offset & tif->tif_typemask[type];
}

int _TIFFEntryDataInFile(TIFF* tif, const TIFFDirEntry* dir)
{
    uint64_t width = uint64_t(_TIFFEntryWidth(dir->tdir_type));
    uint64_t size = width * dir->tdir_count;
    if (size <= 4)
        return 1;
    if (uint64_t(dir->tdir_offset) + size <= _TIFFReaderFileSize(tif))
        return 1;
    reportFetchError(tif, dir);
    return 0;
}

int _TIFFReadDirEntries(TIFF* tif, uint32 off, const char* module, const char* purpose,
                        TIFFDirEntry** pdir, uint16* pdircount, uint32* nextdiroff)
{
    const char* name = tif->tif_name;
    *pdir = nullptr;
    *pdircount = 0;
    if (nextdiroff)
        *nextdiroff = 0;

    // The count and the link first: the entries must lie in the file
    // before their array is allocated.  A link field cut off by the end of
    // the file ends the chain here.
    uint16 dircount = 0;
    uint32 next = 0;
    const TIFFDirStep step = _TIFFReadDirLink(tif, off, &dircount, nullptr, &next);
    switch (step) {
    case TIFFSTEP_SEEKFAILED:
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%s: Seek error accessing TIFF directory",
                         name);
        return 0;
    case TIFFSTEP_BADCOUNT:
    case TIFFSTEP_COUNTFAILED: {
        // Beyond the end of the file the offset is wrong; a read that fails
        // is the I/O's fault.  One text for both.
        TIFFMessageKind kind = step == TIFFSTEP_BADCOUNT ? TIFFMSG_MALFORMED : TIFFMSG_IOFAILURE;
        _TIFFReportError(tif, kind, module, "%s: Can not read TIFF directory count", name);
        return 0;
    }
    case TIFFSTEP_BADENTRIES:
        _TIFFReportError(tif, TIFFMSG_MALFORMED, module, "%.100s: Can not read TIFF directory",
                         name);
        return 0;
    case TIFFSTEP_BADLINK:
    case TIFFSTEP_LINKFAILED:
        next = 0;
        break;
    case TIFFSTEP_OK:
        break;
    }
    TIFFDirEntry* dir = nullptr;
    if (dircount > 0) {
        dir = static_cast<TIFFDirEntry*>(
            _TIFFCheckMalloc(tif, dircount, uint32(sizeof(TIFFDirEntry)), purpose));
        if (!dir)
            return 0;
        int32 bytes = int32(dircount * sizeof(TIFFDirEntry));
        if (isMapped(tif) && tif->tif_base != nullptr) {
            _TIFFmemcpy(dir, tif->tif_base + off + 2, bytes);
        } else if (!SeekOK(tif, off + 2) || !ReadOK(tif, dir, bytes)) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "%.100s: Can not read TIFF directory",
                             name);
            _TIFFfree(dir);
            return 0;
        }
    }
    if (tif->tif_flags & TIFF_SWAB) {
        for (uint16 i = 0; i < dircount; i++) {
            TIFFSwabShort(&dir[i].tdir_tag);
            TIFFSwabShort(&dir[i].tdir_type);
            TIFFSwabLong(&dir[i].tdir_count);
            TIFFSwabLong(&dir[i].tdir_offset);
        }
    }
    if (nextdiroff)
        *nextdiroff = next;
    *pdir = dir;
    *pdircount = dircount;
    return 1;
}

int CheckDirCount(TIFF* tif, TIFFDirEntry* dir, uint32 count)
{
    if (dir->tdir_count < count) {
        _TIFFReportWarning(tif, TIFFMSG_MALFORMED, tif->tif_name,
                           "incorrect count for field \"%s\" (%lu, expecting %lu); tag ignored",
                           _TIFFFetchFieldName(tif, dir->tdir_tag), (unsigned long)dir->tdir_count,
                           (unsigned long)count);
        return 0;
    }
    if (dir->tdir_count > count) {
        _TIFFReportWarning(tif, TIFFMSG_MALFORMED, tif->tif_name,
                           "incorrect count for field \"%s\" (%lu, expecting %lu); tag trimmed",
                           _TIFFFetchFieldName(tif, dir->tdir_tag), (unsigned long)dir->tdir_count,
                           (unsigned long)count);
    }
    return 1;
}

int32 TIFFFetchData(TIFF* tif, TIFFDirEntry* dir, char* cp)
{
    uint32 w = qvtype::traits(dir->tdir_type).fileWidth;
    uint32 cc = dir->tdir_count * w;
    bool ok = dir->tdir_count != 0 && w != 0 && cc / w == dir->tdir_count;
    TIFFMessageKind kind = TIFFMSG_MALFORMED;
    if (ok) {
        if (!isMapped(tif)) {
            ok = cc <= 0x7fffffffU && SeekOK(tif, dir->tdir_offset) && ReadOK(tif, cp, int32(cc));
            if (!ok && uint64_t(dir->tdir_offset) + cc <= TIFFGetFileSize(tif))
                kind = TIFFMSG_IOFAILURE;
        } else {
            uint32 off = dir->tdir_offset;
            ok = off + cc >= off && off + cc <= tif->tif_size;
            if (ok)
                _TIFFmemcpy(cp, tif->tif_base + off, int32(cc));
        }
    }
    if (!ok) {
        reportFetchError(tif, dir, kind);
        return 0;
    }
    if (tif->tif_flags & TIFF_SWAB)
        qvtype::swabFile(dir->tdir_type, cp, dir->tdir_count);
    return int32(cc);
}

int32 TIFFFetchString(TIFF* tif, TIFFDirEntry* dir, char* cp)
{
    if (dir->tdir_count > 4)
        return TIFFFetchData(tif, dir, cp);
    uint8 field[4];
    valueFieldBytes(tif, dir, field);
    _TIFFmemcpy(cp, field, int32(dir->tdir_count));
    return 1;
}

int cvtRational(TIFF* tif, TIFFDirEntry* dir, uint32 num, uint32 denom, float* rv)
{
    if (denom == 0) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "%s: Rational with zero denominator (num = %lu)",
                         _TIFFFetchFieldName(tif, dir->tdir_tag), (unsigned long)num);
        return 0;
    }
    if (dir->tdir_type == TIFF_RATIONAL)
        *rv = float(num) / float(denom);
    else
        *rv = float(int32(num)) / float(int32(denom));
    return 1;
}

int TIFFFetchRationalArray(TIFF* tif, TIFFDirEntry* dir, float* v)
{
    if (!_TIFFEntryDataInFile(tif, dir))
        return 0;
    uint32* l = static_cast<uint32*>(
        _TIFFCheckMalloc(tif, dir->tdir_count, 2 * sizeof(uint32), "to fetch array of rationals"));
    if (!l)
        return 0;
    TIFFFreeGuard guard(l);
    int ok = TIFFFetchData(tif, dir, reinterpret_cast<char*>(l)) != 0;
    if (ok) {
        for (uint32 i = 0; i < dir->tdir_count; i++) {
            ok = cvtRational(tif, dir, l[2 * i], l[2 * i + 1], &v[i]);
            if (!ok)
                break;
        }
    }
    return ok;
}

namespace {

// The entry's values in their own type's memory form (rationals as floats)
// into v, which holds count of them: out of the value field when they fit
// in its four bytes, else from the file.
int fetchNative(TIFF* tif, TIFFDirEntry* dir, void* v)
{
    const qvtype::Traits& t = qvtype::traits(dir->tdir_type);
    if (t.mem == Mem::None) {
        reportFetchError(tif, dir);
        return 0;
    }
    if (t.rational)
        return TIFFFetchRationalArray(tif, dir, static_cast<float*>(v));
    if (entryBytes(dir) <= 4) {
        uint8 field[4];
        valueFieldBytes(tif, dir, field);
        _TIFFmemcpy(v, field, int32(entryBytes(dir)));
        if (tif->tif_flags & TIFF_SWAB)
            qvtype::swabFile(dir->tdir_type, v, dir->tdir_count);
        return 1;
    }
    return TIFFFetchData(tif, dir, static_cast<char*>(v)) != 0;
}

// Forms that hold the same bits, so values pass between them uncopied (a
// signed short read into a 16-bit array keeps its bit pattern).
bool sameBits(Mem a, Mem b)
{
    auto isInt = [](Mem m) { return m != Mem::F32 && m != Mem::F64 && m != Mem::None; };
    return a == b || (isInt(a) && isInt(b) && qvtype::memSize(a) == qvtype::memSize(b));
}

} // namespace

int _TIFFFetchAs(TIFF* tif, TIFFDirEntry* dir, Mem to, void* v)
{
    const Mem from = qvtype::memOf(dir->tdir_type);
    if (from == Mem::None) {
        reportFetchError(tif, dir);
        return 0;
    }
    if (sameBits(from, to))
        return fetchNative(tif, dir, v);
    if (!_TIFFEntryDataInFile(tif, dir))
        return 0;
    void* raw = _TIFFCheckMalloc(tif, dir->tdir_count, qvtype::memSize(from), "to fetch tag value");
    if (!raw)
        return 0;
    TIFFFreeGuard guard(raw);
    if (!fetchNative(tif, dir, raw))
        return 0;
    qvtype::convert(from, raw, to, v, dir->tdir_count);
    return 1;
}

int TIFFFetchByteArray(TIFF* tif, TIFFDirEntry* dir, uint8* v)
{
    return _TIFFFetchAs(tif, dir, Mem::U8, v);
}

int TIFFFetchShortArray(TIFF* tif, TIFFDirEntry* dir, uint16* v)
{
    return _TIFFFetchAs(tif, dir, Mem::U16, v);
}

namespace {

// The per-sample scratch buffer: local for up to ten values, else allocated
// once the entry's data is known to lie in the file.
template <typename T> struct PerSampleBuffer {
    T local[kMaxPerSampleLocal];
    T* v = local;
    bool init(TIFF* tif, TIFFDirEntry* dir)
    {
        if (dir->tdir_count <= kMaxPerSampleLocal)
            return true;
        if (!_TIFFEntryDataInFile(tif, dir))
            return false;
        v = static_cast<T*>(
            _TIFFCheckMalloc(tif, dir->tdir_count, sizeof(T), "to fetch per-sample values"));
        return v != nullptr;
    }
    ~PerSampleBuffer()
    {
        if (v != local)
            _TIFFfree(v);
    }
};

template <typename T> bool samplesAgree(TIFF* tif, TIFFDirEntry* dir, const T* v)
{
    uint32 n = dir->tdir_count < tif->tif_dir.td_samplesperpixel ? dir->tdir_count
                                                                 : tif->tif_dir.td_samplesperpixel;
    for (uint32 i = 1; i < n; i++) {
        if (v[i] != v[0]) {
            _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                             "Cannot handle different per-sample values for field \"%s\"",
                             _TIFFFetchFieldName(tif, dir->tdir_tag));
            return false;
        }
    }
    return true;
}

// One value per sample, all equal, delivered as value 0 in form.
template <typename T> int fetchPerSample(TIFF* tif, TIFFDirEntry* dir, Mem form, T* pl)
{
    if (!CheckDirCount(tif, dir, tif->tif_dir.td_samplesperpixel))
        return 0;
    PerSampleBuffer<T> buf;
    if (!buf.init(tif, dir) || !_TIFFFetchAs(tif, dir, form, buf.v) ||
        !samplesAgree(tif, dir, buf.v))
        return 0;
    *pl = buf.v[0];
    return 1;
}

} // namespace

int TIFFFetchPerSampleShorts(TIFF* tif, TIFFDirEntry* dir, uint16* pl)
{
    return fetchPerSample(tif, dir, Mem::U16, pl);
}

int TIFFFetchPerSampleLongs(TIFF* tif, TIFFDirEntry* dir, uint32* pl)
{
    return fetchPerSample(tif, dir, Mem::U32, pl);
}

int TIFFFetchPerSampleAnys(TIFF* tif, TIFFDirEntry* dir, double* pl)
{
    const Mem m = qvtype::memOf(dir->tdir_type);
    if (m == Mem::None || m == Mem::Ascii || dir->tdir_type == TIFF_UNDEFINED ||
        dir->tdir_type == TIFF_IFD) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "cannot read TIFF_ANY type %d for field \"%s\"", int(dir->tdir_type),
                         _TIFFFetchFieldName(tif, dir->tdir_tag));
        return 0;
    }
    return fetchPerSample(tif, dir, Mem::F64, pl);
}

int TIFFFetchStripThing(TIFF* tif, TIFFDirEntry* dir, uint32 nstrips, uint32** lpp)
{
    (void)CheckDirCount(tif, dir, nstrips);
    if (*lpp == nullptr) {
        *lpp =
            static_cast<uint32*>(_TIFFCheckMalloc(tif, nstrips, sizeof(uint32), "for strip array"));
        if (*lpp == nullptr)
            return 0;
    }
    uint32* lp = *lpp;
    _TIFFmemset(lp, 0, int32(sizeof(uint32) * nstrips));
    uint32 count = dir->tdir_count;
    uint32 n = count < nstrips ? count : nstrips;

    if (dir->tdir_type == TIFF_SHORT) {
        if (!_TIFFEntryDataInFile(tif, dir))
            return 0;
        uint16* dp = static_cast<uint16*>(
            _TIFFCheckMalloc(tif, count, sizeof(uint16), "to fetch strip tag"));
        if (!dp)
            return 0;
        TIFFFreeGuard guard(dp);
        if (!TIFFFetchShortArray(tif, dir, dp))
            return 0;
        for (uint32 i = 0; i < n; i++)
            lp[i] = dp[i];
        return 1;
    }
    // Only 32-bit entries reach here from the reader; anything wider would
    // not fit the array.
    if (_TIFFEntryWidth(dir->tdir_type) != 4) {
        reportFetchError(tif, dir);
        return 0;
    }
    if (count == nstrips) {
        if (count == 1) {
            lp[0] = dir->tdir_offset;
            return 1;
        }
        return TIFFFetchData(tif, dir, reinterpret_cast<char*>(lp)) != 0;
    }
    if (!_TIFFEntryDataInFile(tif, dir))
        return 0;
    uint32* dp =
        static_cast<uint32*>(_TIFFCheckMalloc(tif, count, sizeof(uint32), "to fetch strip tag"));
    if (!dp)
        return 0;
    TIFFFreeGuard guard(dp);
    if (count == 1)
        dp[0] = dir->tdir_offset;
    else if (!TIFFFetchData(tif, dir, reinterpret_cast<char*>(dp)))
        return 0;
    for (uint32 i = 0; i < n; i++)
        lp[i] = dp[i];
    return 1;
}

/* ---- TIFFFetchNormalTag ------------------------------------------------- */

namespace {

// Values are always delivered in the memory form of the descriptor the
// setter will use, whatever type the file stored them as.
using qvtype::isByteMem;
using qvtype::load;
using qvtype::memSize;
using qvtype::store;
using Kind = qvtype::Mem;

Kind kindOf(uint32 type) { return qvtype::memOf(type); }

// What the setter reads for a descriptor: a count and an array, a string,
// an array, or separate values.
struct SetterForm {
    bool passCount = false;
    bool pointer = false;
    uint32 values = 0; // values the setter copies or takes
};

SetterForm setterForm(TIFF* tif, const TIFFFieldInfo* fip, uint32 count, Kind kd)
{
    SetterForm f;
    if (fip->field_passcount) {
        f.passCount = true;
        f.pointer = true;
        f.values = count;
        return f;
    }
    int wc = fip->field_writecount;
    if (wc == TIFF_VARIABLE || wc == TIFF_VARIABLE2)
        f.values = 1;
    else if (wc == TIFF_SPP)
        f.values = tif->tif_dir.td_samplesperpixel;
    else
        f.values = wc > 0 ? uint32(wc) : 0;
    f.pointer =
        kd == Kind::Ascii || ((wc < 0 || f.values > 1) && fip->field_tag != TIFFTAG_DOTRANGE);
    return f;
}

// Hands count values of kind ks at src to the setter in the form it expects
// for fip.  Returns the setter's result, or 0 when the values cannot be
// delivered in that form.
int deliver(TIFF* tif, const TIFFFieldInfo* fip, Kind ks, const void* src, uint32 count)
{
    uint32 tag = fip->field_tag;
    Kind kd = kindOf(fip->field_type);
    if (kd == Kind::None)
        kd = ks; // a TIFF_ANY or unsized descriptor: the setter decides
    SetterForm f = setterForm(tif, fip, count, kd);

    if (kd == Kind::Ascii) {
        // src always carries a NUL after its count bytes when byte-sized.
        if (!isByteMem(ks))
            return 0;
        if (f.passCount)
            return TIFFSetField(tif, tag, count, src);
        return TIFFSetField(tif, tag, src);
    }
    if (!f.pointer) {
        if (f.values > 2)
            return 0;
        double v0 = count > 0 ? load(ks, src, 0) : 0;
        double v1 = count > 1 ? load(ks, src, 1) : 0;
        switch (kd) {
        case Kind::U32:
        case Kind::S32: {
            uint32 a = 0, b = 0;
            store(kd, &a, 0, v0);
            store(kd, &b, 0, v1);
            return TIFFSetField(tif, tag, a, b);
        }
        case Kind::F32:
        case Kind::F64:
            return TIFFSetField(tif, tag, v0, v1);
        default: {
            int32 a = 0, b = 0;
            if (kd == Kind::U8 || kd == Kind::U16) {
                uint16 s0 = 0, s1 = 0;
                store(Kind::U16, &s0, 0, v0);
                store(Kind::U16, &s1, 0, v1);
                a = s0, b = s1;
            } else {
                int16 s0 = 0, s1 = 0;
                store(Kind::S16, &s0, 0, v0);
                store(Kind::S16, &s1, 0, v1);
                a = s0, b = s1;
            }
            return TIFFSetField(tif, tag, int(a), int(b));
        }
        }
    }
    // Pointer forms: the array must hold every value the setter copies.
    uint32 n = f.values > count ? f.values : count;
    if (ks == kd && n == count) {
        if (f.passCount)
            return TIFFSetField(tif, tag, count, src);
        return TIFFSetField(tif, tag, src);
    }
    void* buf = _TIFFCheckMalloc(tif, n, memSize(kd), "to fetch tag value");
    if (!buf)
        return 0;
    TIFFFreeGuard guard(buf);
    _TIFFmemset(buf, 0, int32(n * memSize(kd)));
    for (uint32 i = 0; i < count; i++)
        store(kd, buf, i, load(ks, src, i));
    if (f.passCount)
        return TIFFSetField(tif, tag, count, buf);
    return TIFFSetField(tif, tag, buf);
}

int fetchArray(TIFF* tif, TIFFDirEntry* dp, const TIFFFieldInfo* fip)
{
    uint32 count = dp->tdir_count;
    Kind ks = kindOf(dp->tdir_type);
    if (ks == Kind::None)
        return 0;
    if (!_TIFFEntryDataInFile(tif, dp))
        return 0;
    // Byte-sized values get a NUL after them, so they can be handed on as a
    // string.
    uint32 extra = isByteMem(ks) ? 1 : 0;
    if (extra && count + 1 == 0)
        return 0;
    char* cp =
        static_cast<char*>(_TIFFCheckMalloc(tif, count + extra, memSize(ks), "to fetch tag value"));
    if (!cp)
        return 0;
    TIFFFreeGuard guard(cp);
    if (!fetchNative(tif, dp, cp))
        return 0;
    if (extra)
        cp[count] = '\0';
    return deliver(tif, fip, ks, cp, count);
}

int fetchSingle(TIFF* tif, TIFFDirEntry* dp, const TIFFFieldInfo* fip)
{
    if (!CheckDirCount(tif, dp, 1))
        return 0;
    union {
        uint32 u32;
        int32 s32;
        float f;
        double d;
        char s[8];
    } v;
    _TIFFmemset(&v, 0, int32(sizeof v));
    Kind ks;
    switch (dp->tdir_type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_SHORT:
    case TIFF_SSHORT:
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: {
        uint32 x = _TIFFExtractValue(tif, dp);
        // Sign-extend the narrow signed types so conversions keep the value.
        if (dp->tdir_type == TIFF_SBYTE)
            v.s32 = int8(x);
        else if (dp->tdir_type == TIFF_SSHORT)
            v.s32 = int16(x);
        else
            v.u32 = x;
        ks = (dp->tdir_type == TIFF_SBYTE || dp->tdir_type == TIFF_SSHORT ||
              dp->tdir_type == TIFF_SLONG)
                 ? Kind::S32
                 : Kind::U32;
        break;
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL: {
        uint32 l[2];
        if (!TIFFFetchData(tif, dp, reinterpret_cast<char*>(l)) ||
            !cvtRational(tif, dp, l[0], l[1], &v.f))
            v.f = 1.0f;
        ks = Kind::F32;
        break;
    }
    case TIFF_FLOAT:
        _TIFFmemcpy(&v.f, &dp->tdir_offset, 4);
        ks = Kind::F32;
        break;
    case TIFF_DOUBLE:
        if (!TIFFFetchData(tif, dp, v.s))
            return 0;
        ks = Kind::F64;
        break;
    case TIFF_ASCII:
    case TIFF_UNDEFINED:
        if (!TIFFFetchString(tif, dp, v.s))
            return 0;
        v.s[1] = '\0';
        ks = Kind::Ascii;
        break;
    default:
        return 0;
    }
    return deliver(tif, fip, ks, &v, 1);
}

} // namespace

int TIFFFetchNormalTag(TIFF* tif, TIFFDirEntry* dp)
{
    const TIFFFieldInfo* fip = TIFFFieldWithTag(tif, dp->tdir_tag);
    if (!fip)
        return 0;
    if (dp->tdir_count > 1)
        return fetchArray(tif, dp, fip);
    return fetchSingle(tif, dp, fip);
}

/* ---- Private directories ------------------------------------------------ */

namespace {} // namespace

namespace {

// The registry index of the first descriptor whose tag is not below tag,
// starting at fix.
size_t seekTag(TIFF* tif, size_t fix, uint32 tag)
{
    while (fix < tif->tif_nfields && tif->tif_fieldinfo[fix]->field_tag < tag)
        fix++;
    return fix;
}

bool tagAt(TIFF* tif, size_t fix, uint32 tag)
{
    return fix < tif->tif_nfields && tif->tif_fieldinfo[fix]->field_tag == tag;
}

} // namespace

namespace {

// Whether an entry of the given type is read with descriptor fip: its own
// type or any type, and an IFD-typed entry (as several writers store
// SubIFD and EXIFIFD offsets) by a LONG descriptor.
bool takesType(const TIFFFieldInfo* fip, uint16 type)
{
    return fip->field_type == TIFF_ANY || fip->field_type == type ||
           (type == TIFF_IFD && fip->field_type == TIFF_LONG);
}

} // namespace

const TIFFFieldInfo* _TIFFEntryFieldInfo(TIFF* tif, TIFFDirEntry* dp, size_t* pfix,
                                         const char* module)
{
    size_t fix = *pfix >= tif->tif_nfields ? 0 : *pfix;
    fix = seekTag(tif, fix, dp->tdir_tag);
    // A tag behind the index (an unsorted directory) is looked for from the
    // start: a known tag must keep its one descriptor, so that the value the
    // caller gets has the shape that descriptor says.
    if (!tagAt(tif, fix, dp->tdir_tag))
        fix = seekTag(tif, 0, dp->tdir_tag);
    if (!tagAt(tif, fix, dp->tdir_tag)) {
        _TIFFReportWarning(tif, TIFFMSG_MALFORMED, module,
                           "%s: unknown field with tag %d (0x%x) encountered", tif->tif_name,
                           int(dp->tdir_tag), unsigned(dp->tdir_tag));
        const TIFFFieldInfo* anon = _TIFFRegisterAnonEntry(tif, dp);
        fix = seekTag(tif, 0, dp->tdir_tag);
        if (!anon || !tagAt(tif, fix, dp->tdir_tag)) {
            *pfix = fix;
            return nullptr;
        }
    }
    const TIFFFieldInfo* fip = tif->tif_fieldinfo[fix];
    *pfix = fix;
    if (fip->field_bit == FIELD_PSEUDO)
        return nullptr;
    // An exact match wins over the IFD-as-LONG one.
    size_t exact = fix;
    while (tagAt(tif, exact, dp->tdir_tag) &&
           tif->tif_fieldinfo[exact]->field_type != dp->tdir_type &&
           tif->tif_fieldinfo[exact]->field_type != TIFF_ANY)
        exact++;
    if (tagAt(tif, exact, dp->tdir_tag)) {
        fix = exact;
    } else {
        while (tagAt(tif, fix, dp->tdir_tag) && !takesType(tif->tif_fieldinfo[fix], dp->tdir_type))
            fix++;
        if (!tagAt(tif, fix, dp->tdir_tag)) {
            _TIFFReportWarning(tif, TIFFMSG_MALFORMED, module,
                               "%s: wrong data type %d for \"%s\"; tag ignored", tif->tif_name,
                               int(dp->tdir_type), tif->tif_fieldinfo[fix - 1]->field_name);
            *pfix = fix;
            return nullptr;
        }
    }
    fip = tif->tif_fieldinfo[fix];
    *pfix = fix;
    if (fip->field_readcount != TIFF_VARIABLE && fip->field_readcount != TIFF_VARIABLE2) {
        uint32 expected = fip->field_readcount == TIFF_SPP ? uint32(tif->tif_dir.td_samplesperpixel)
                                                           : uint32(fip->field_readcount);
        if (!CheckDirCount(tif, dp, expected))
            return nullptr;
    }
    return fip;
}

extern "C" {

int TIFFReadCustomDirectory(TIFF* tif, uint32 diroff, const TIFFFieldInfo info[], size_t n)
{
    static const char module[] = "TIFFReadCustomDirectory";

    _TIFFSetupFieldInfo(tif, info, n);
    tif->tif_diroff = diroff;

    TIFFDirEntry* dir = nullptr;
    uint16 dircount = 0;
    if (!_TIFFReadDirEntries(tif, diroff, module, "to read TIFF custom directory", &dir, &dircount,
                             nullptr))
        return 0;
    TIFFFreeGuard guard(dir);
    TIFFFreeDirectory(tif);
    // The strip arrays are gone with the old values; nothing may index them.
    tif->tif_dir.td_nstrips = 0;
    tif->tif_dir.td_stripsperimage = 0;

    size_t fix = 0;
    for (uint16 i = 0; i < dircount; i++) {
        TIFFDirEntry* dp = &dir[i];
        const TIFFFieldInfo* fip = _TIFFEntryFieldInfo(tif, dp, &fix, module);
        if (!fip)
            continue;
        // A table that describes a built-in field gets it in the built-in
        // form, the strip arrays excepted: they only mean something in a
        // directory of the main chain.  Anything else, anonymous tags of any
        // number included, is an ordinary custom value.
        if (_TIFFIsBuiltInField(fip)) {
            if (fip->field_bit != FIELD_STRIPOFFSETS && fip->field_bit != FIELD_STRIPBYTECOUNTS)
                (void)_TIFFFetchDirEntry(tif, dp);
        } else {
            (void)TIFFFetchNormalTag(tif, dp);
        }
    }
    return 1;
}

int TIFFReadEXIFDirectory(TIFF* tif, uint32 diroff)
{
    size_t n = 0;
    const TIFFFieldInfo* info = _TIFFGetExifFieldInfo(&n);
    return TIFFReadCustomDirectory(tif, diroff, info, n);
}

} // extern "C"
