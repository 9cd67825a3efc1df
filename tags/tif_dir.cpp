/*
 * Setting and getting tag values of the current directory.
 *
 * TIFFSetField and TIFFGetField check the tag against the registry and hand
 * over to the handle's tag methods.  The built-in methods below keep every
 * tag that has a typed member in TIFFDirectory, and every other registered
 * tag whose field bit is FIELD_CUSTOM in the directory's custom value list.
 *
 * A set either succeeds completely or leaves the directory as it was: new
 * arrays are copied before the old ones are released, and nothing is stored
 * until every argument has been checked.
 *
 * Width of a pass-count tag's count, one rule for setting, getting, printing
 * and writing: the count travels as a uint32 when the descriptor's read count
 * is TIFF_VARIABLE2, otherwise as a uint16 (promoted to int in the argument
 * list of a set).  A count the getter could not return faithfully is refused
 * on set.
 */
#include "quarvel_private.h"
#include "tif_types.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

namespace {

// Moves tag values between a variable argument list and the current directory, in both directions.
// A set runs from TIFFSetField through TIFFVSetField and the handle's method pointer to
// _TIFFVSetField, which stores simple values itself and gives arrays and custom tags to the
// helpers above it; a get takes the mirrored path. The helpers share one convention, 1 for success
// and 0 after a reported error, so a caller can return their result directly. Several tags are
// interpreted through values already in the directory, so BitsPerSample, SamplesPerPixel and
// ExtraSamples need to be set before the tables and names that depend on them.
constexpr const char kSetModule[] = "_TIFFVSetField";
constexpr const char kGetModule[] = "_TIFFVGetField";

// Directory tag numbers are 16 bits wide, so a number above 0xffff cannot be one stored in a file;
// such tags are labelled "pseudo-" in messages.
inline const char* pseudoPrefix(uint32 tag) { return tag > 0xffff ? "pseudo-" : ""; }

// The caller passes its own module name, since both the set and get paths end here. The constant 0
// lets a failing lookup be written as a single return statement.
int unknownTag(TIFF* tif, const char* module, uint32 tag)
{
    _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module, "%s: Unknown %stag %u", tif->tif_name,
                     pseudoPrefix(tag), tag);
    return 0;
}

// Reached when a tag is registered but is neither a typed case nor marked FIELD_CUSTOM, so the
// built-in methods have nowhere to keep it.
int notSupported(TIFF* tif, const char* module, const TIFFFieldInfo* fip)
{
    _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                     "%s: Invalid %stag \"%s\" (not supported by codec)", tif->tif_name,
                     pseudoPrefix(fip->field_tag), fip->field_name);
    return 0;
}

// Reports as TIFFMSG_MALFORMED, which separates a wrong argument from the allocation failures of
// noSpace. For array setters v is the element count, not the offending element.
int badValue(TIFF* tif, const TIFFFieldInfo* fip, int v)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, kSetModule, "%s: Bad value %d for \"%s\"",
                     tif->tif_name, v, fip->field_name);
    return 0;
}

// Variant for values and counts that travel as uint32, where the int of badValue would be too
// narrow.
int badValueLong(TIFF* tif, const TIFFFieldInfo* fip, long v)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, kSetModule, "%s: Bad value %ld for \"%s\"",
                     tif->tif_name, v, fip->field_name);
    return 0;
}

// Also the answer when a size exceeds what the allocator's int32 argument can express, so it does
// not necessarily mean that memory ran out.
int noSpace(TIFF* tif, const TIFFFieldInfo* fip)
{
    _TIFFReportError(tif, TIFFMSG_IOFAILURE, kSetModule, "%s: No space for \"%s\" tag",
                     tif->tif_name, fip->field_name);
    return 0;
}

// Used where a count greater than zero, or a string, was announced but the pointer for it is NULL;
// checking this first keeps the copy from reading through it.
int nullArray(TIFF* tif, const TIFFFieldInfo* fip)
{
    _TIFFReportError(tif, TIFFMSG_MALFORMED, kSetModule, "%s: Null array for \"%s\"", tif->tif_name,
                     fip->field_name);
    return 0;
}

// A fresh copy of n elements, or false when the block cannot be held in an
// int32 byte count or allocated.  Zero elements give NULL and succeed.
template <class T> bool copyArray(T** out, const T* src, uint32 n)
{
    *out = nullptr;
    // An empty array is a legal value: the caller then installs NULL, which clears the slot. src
    // is not looked at here, so it may be NULL when n is 0.
    if (n == 0)
        return true;
    // Dividing instead of multiplying keeps the test itself from overflowing. For 4-byte elements
    // the limit is 536870911, giving 2147483644 bytes, which still fits an int32.
    if (n > uint32(INT32_MAX) / sizeof(T))
        return false;
    int32 bytes = int32(n * sizeof(T));
    T* p = static_cast<T*>(_TIFFmalloc(bytes));
    if (!p)
        return false;
    _TIFFmemcpy(p, src, bytes);
    *out = p;
    return true;
}

// Takes ownership of fresh, which may be NULL to empty the slot. Call it only after every step
// that can fail has passed, because the old block is gone afterwards.
template <class T> void replaceArray(T** slot, T* fresh)
{
    if (*slot)
        _TIFFfree(*slot);
    *slot = fresh;
}

// Colour map and transfer function tables: n tables of 2**BitsPerSample
// entries each, all copied before any of the directory's is replaced; the
// entry count is stored with them.
int setCurves(TIFF* tif, const TIFFFieldInfo* fip, uint16** dst, uint32* dstcount,
              uint16* const* src, int n)
{
    // The table length comes from BitsPerSample as it stands now, for example 256 entries for 8
    // bits. The caller's arrays must be at least that long, as their length is not passed.
    uint32 entries = _TIFFTableEntries(tif->tif_dir.td_bitspersample);
    // Zero means there is no usable table size for this depth, and is reported as a lack of space
    // before any source pointer is touched.
    if (entries == 0)
        return noSpace(tif, fip);
    for (int i = 0; i < n; i++)
        if (!src[i])
            return nullArray(tif, fip);
    // All three start as NULL because the final loop installs all three. With n = 1, slots 1 and 2
    // are therefore emptied rather than left alone.
    uint16* fresh[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < n; i++) {
        // When copy i fails, copyArray has left fresh[i] NULL, so only the copies before it need
        // releasing. The directory's own tables have not been touched yet.
        if (!copyArray(&fresh[i], src[i], entries)) {
            for (int j = 0; j < i; j++)
                _TIFFfree(fresh[j]);
            return noSpace(tif, fip);
        }
    }
    // Tables beyond n would be stale (and possibly shorter than the new
    // BitsPerSample implies), so they go too.
    for (int i = 0; i < 3; i++)
        replaceArray(&dst[i], fresh[i]);
    *dstcount = entries;
    return 1;
}

// The post-decode step swaps samples of files in the other byte order.
void selectSwabForBits(TIFF* tif, uint16 bps)
{
    // Files already in the machine's byte order need no swap, so the decode hook stays as it is.
    if (!(tif->tif_flags & TIFF_SWAB))
        return;
    // clang-format off
    switch (bps) {
    case 16: tif->tif_postdecode = _TIFFSwab16BitData; break;
    case 24: tif->tif_postdecode = _TIFFSwab24BitData; break;
    case 32: tif->tif_postdecode = _TIFFSwab32BitData; break;
    case 64:
    case 128: tif->tif_postdecode = _TIFFSwab64BitData; break;
    default: break;
    }
    // clang-format on
}

// Complex samples are pairs of half-width values, swapped as such.
void selectSwabForFormat(TIFF* tif, uint16 format)
{
    // Works on the choice made by selectSwabForBits, so BitsPerSample has to be set before
    // SampleFormat. A 64-bit complex sample is two 32-bit halves: swapping all 8 bytes at once
    // would also exchange the real and imaginary parts. Comparing the current hook first means
    // only that standard routine is replaced, not one installed by other code.
    TIFFDirectory* td = &tif->tif_dir;
    if (td->td_bitspersample == 32 && format == SAMPLEFORMAT_COMPLEXINT &&
        tif->tif_postdecode == _TIFFSwab32BitData)
        tif->tif_postdecode = _TIFFSwab16BitData;
    else if ((format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP) &&
             td->td_bitspersample == 64 && tif->tif_postdecode == _TIFFSwab64BitData)
        tif->tif_postdecode = _TIFFSwab32BitData;
}

// Swaps the codec along with the tag value. The order is cleanup of the old codec, then installing
// the new one, then recording the scheme; td_compression keeps the old number until the end
// because the fallback needs it.
int setCompression(TIFF* tif, uint16 scheme)
{
    TIFFDirectory* td = &tif->tif_dir;
    bool wasSet = TIFFFieldSet(tif, FIELD_COMPRESSION);
    if (wasSet) {
        // Setting the same scheme again must not tear down the codec state that is already in use.
        if (td->td_compression == scheme)
            return 1;
        // The old codec has to release its state while its own cleanup hook is still installed;
        // the next step overwrites the hooks.
        if (tif->tif_cleanup)
            (*tif->tif_cleanup)(tif);
        // The setup done so far belonged to the old codec, so the flag is dropped to let the new
        // one be set up in its turn.
        tif->tif_flags &= ~TIFF_CODERSETUP;
    }
    if (!TIFFSetCompressionScheme(tif, scheme)) {
        // The old codec is gone; put it back so the slots agree with the
        // Compression value the directory keeps.
        if (wasSet)
            (void)TIFFSetCompressionScheme(tif, td->td_compression);
        return 0;
    }
    td->td_compression = scheme;
    return 1;
}

// Shared by tile width and tile length. A multiple of 16 is required when the file can be written,
// but a read-only file is accepted with a warning so that existing images still open: 100 leaves
// remainder 4 and is refused in a writable file, while 96 passes in both. fmt must hold exactly
// one %d.
int setTileSize(TIFF* tif, const TIFFFieldInfo* fip, uint32* dst, uint32 v, const char* fmt)
{
    if (v % 16 != 0) {
        if (tif->tif_mode != O_RDONLY)
            return badValueLong(tif, fip, long(v));
        _TIFFReportWarning(tif, TIFFMSG_MALFORMED, tif->tif_name, fmt, int(v));
    }
    *dst = v;
    // Setting either dimension is enough to mark the image as tiled.
    tif->tif_flags |= TIFF_ISTILED;
    return 1;
}

// Names are packed one after another, each ended by a NUL, and there must be at least one per
// sample. Only the part covering the expected names is kept. With 3 samples and "C\0M\0Y\0K\0" of
// length 8, stored moves through 2, 4 and 6, and the fourth name is dropped.
int setInkNames(TIFF* tif, const TIFFFieldInfo* fip, uint32 len, const char* names)
{
    TIFFDirectory* td = &tif->tif_dir;
    int expected = td->td_samplesperpixel;
    int found = 0;
    uint32 stored = 0;
    while (names && found < expected && stored < len) {
        // The search is bounded by the bytes left, so a last name without its NUL ends the count
        // instead of running past the buffer.
        const void* nul = memchr(names + stored, 0, len - stored);
        if (!nul)
            break;
        // Steps to the byte after the NUL, which is both the start of the next name and the length
        // of everything accepted so far.
        stored = uint32(static_cast<const char*>(nul) - names) + 1;
        found++;
    }
    if (len == 0 || found < expected) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, "TIFFSetField",
                         "%s: Invalid InkNames value; expecting %d names, found %d", tif->tif_name,
                         expected, found);
        return 0;
    }
    char* copy;
    if (!copyArray(&copy, names, stored))
        return noSpace(tif, fip);
    replaceArray(&td->td_inknames, copy);
    // Records the length actually copied, which can be smaller than the len passed in.
    td->td_inknameslen = int(stored);
    return 1;
}

// The count is limited by SamplesPerPixel, so that tag must come first. A count of zero is allowed
// with a NULL pointer and removes the existing list.
int setExtraSamples(TIFF* tif, const TIFFFieldInfo* fip, uint32 n, const uint16* v)
{
    TIFFDirectory* td = &tif->tif_dir;
    if (n > td->td_samplesperpixel || (n != 0 && !v))
        return badValue(tif, fip, int(n));
    // Every type is checked before the copy is made, so one bad entry rejects the whole list and
    // keeps the old one.
    for (uint32 i = 0; i < n; i++)
        if (v[i] > EXTRASAMPLE_UNASSALPHA)
            return badValue(tif, fip, int(n));
    uint16* copy;
    if (!copyArray(&copy, v, n))
        return noSpace(tif, fip);
    replaceArray(&td->td_sampleinfo, copy);
    td->td_extrasamples = uint16(n);
    return 1;
}

// Expresses the older Matteing tag through the ExtraSamples members: nonzero becomes a list of one
// associated alpha sample. Both tags therefore share state, and setting one changes what the other
// reports.
int setMatteing(TIFF* tif, const TIFFFieldInfo* fip, int v)
{
    TIFFDirectory* td = &tif->tif_dir;
    if (v) {
        static const uint16 assocAlpha = EXTRASAMPLE_ASSOCALPHA;
        uint16* copy;
        if (!copyArray(&copy, &assocAlpha, 1))
            return noSpace(tif, fip);
        replaceArray(&td->td_sampleinfo, copy);
    }
    td->td_extrasamples = v ? 1 : 0;
    return 1;
}

// Stores the offsets of child directories. A count of 0 with any pointer clears the list.
int setSubIFD(TIFF* tif, const TIFFFieldInfo* fip, int n, const uint32* offsets)
{
    TIFFDirectory* td = &tif->tif_dir;
    // While the handle is itself inside a SubIFD, another level is refused before the arguments
    // are examined.
    if (tif->tif_flags & TIFF_INSUBIFD) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, kSetModule, "%s: Sorry, cannot nest SubIFDs",
                         tif->tif_name);
        return 0;
    }
    // The count arrives as an int but is kept in a uint16 member, so 65535 is the largest value
    // that survives the cast below.
    if (n < 0 || n > 0xffff)
        return badValue(tif, fip, n);
    if (n != 0 && !offsets)
        return nullArray(tif, fip);
    uint32* copy;
    if (!copyArray(&copy, offsets, uint32(n)))
        return noSpace(tif, fip);
    replaceArray(&td->td_subifd, copy);
    td->td_nsubifd = uint16(n);
    return 1;
}

// Gives the setter a writable entry from the shared const lookup. The cast is sound because td is
// not const here.
inline TIFFTagValue* findCustom(TIFFDirectory* td, uint32 tag)
{
    return const_cast<TIFFTagValue*>(_TIFFFindCustomValue(td, tag));
}

// DotRange's two values travel one by one, but only for its own descriptor:
// a tag 336 that a private directory knows only as an anonymous tag comes
// with its count, and its values, however many, in an array.
inline bool passesArray(const TIFFFieldInfo* fip, int count, int tagcount)
{
    // Setter and getter both ask this question, the one with the write count and the other with
    // the read count, and must agree on the shape. A fixed count of 1 travels by value, a fixed
    // count of 3 as one pointer to three values.
    return fip->field_passcount || ((tagcount == TIFF_VARIABLE || tagcount == TIFF_SPP ||
                                     tagcount == TIFF_VARIABLE2 || count > 1) &&
                                    fip->field_tag != TIFFTAG_DOTRANGE);
}

// Any registered tag kept in the custom value list.  Everything is read
// and copied first; the list changes only once nothing can fail.
int setCustom(TIFF* tif, const TIFFFieldInfo* fip, va_list ap)
{
    TIFFDirectory* td = &tif->tif_dir;
    if (fip->field_bit != FIELD_CUSTOM)
        return notSupported(tif, kSetModule, fip);
    // A size of zero marks a type that cannot be stored as elements. Rejecting it here also keeps
    // the division in the size check below from dividing by zero.
    int size = _TIFFDataSize(fip->field_type);
    if (size == 0) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, kSetModule, "%s: Bad field type %d for \"%s\"",
                         tif->tif_name, int(fip->field_type), fip->field_name);
        return 0;
    }

    // Arguments have to be read in the order the caller pushed them: the count first, if the
    // descriptor says one is passed, then the value. Reading one with the wrong width would
    // misplace those after it.
    uint32 count;
    if (fip->field_passcount) {
        if (fip->field_readcount == TIFF_VARIABLE2) {
            count = va_arg(ap, uint32);
        } else {
            int n = va_arg(ap, int);
            // The getter will return this count through a uint16 pointer, so 65536 would come back
            // as 0; it is refused instead.
            if (n < 0 || n > 0xffff)
                return badValueLong(tif, fip, long(n));
            count = uint32(n);
        }
    } else if (fip->field_writecount == TIFF_VARIABLE || fip->field_writecount == TIFF_VARIABLE2) {
        // A variable count that the caller does not pass can only mean one value. For a string
        // this stays 1, and readers find its end by the NUL.
        count = 1;
    } else if (fip->field_writecount == TIFF_SPP) {
        // One value per sample, taken from SamplesPerPixel as it stands at this moment.
        count = td->td_samplesperpixel;
    } else {
        count = fip->field_writecount < 0 ? 1 : uint32(fip->field_writecount);
    }
    // Bounds the block before it is allocated. For 8-byte elements the largest count is 268435455.
    if (count > uint32(INT32_MAX) / uint32(size))
        return badValueLong(tif, fip, long(count));

    void* value = nullptr;
    if (fip->field_type == TIFF_ASCII) {
        const char* s = va_arg(ap, const char*);
        if (!s)
            return nullArray(tif, fip);
        // The length comes from the string, not from a passed count. With "abc" and a count of 10,
        // len is 4 and the stored count becomes 4; a count smaller than len is kept.
        size_t len = strlen(s) + 1;
        char* copy;
        if (len > size_t(INT32_MAX) || !copyArray(&copy, s, uint32(len)))
            return noSpace(tif, fip);
        value = copy;
        // The block holds the string and its NUL: never claim more.
        if (fip->field_passcount && count > len)
            count = uint32(len);
    } else if (count > 0) {
        value = _TIFFmalloc(int32(count * uint32(size)));
        if (!value)
            return noSpace(tif, fip);
        if (passesArray(fip, int(count), fip->field_writecount)) {
            const void* src = va_arg(ap, const void*);
            if (!src) {
                // The block was allocated before the source pointer was known, so it must be
                // released on this way out.
                _TIFFfree(value);
                return nullArray(tif, fip);
            }
            _TIFFmemcpy(value, src, int32(count * uint32(size)));
        } else {
            const qvtype::Traits& t = qvtype::traits(fip->field_type);
            for (uint32 i = 0; i < count; i++) {
                // Small integers are promoted to int and floats to double in an argument list, so
                // each value is read in its promoted type and then narrowed to the form used in
                // memory.
                switch (t.arg) {
                case qvtype::Arg::Int:
                    qvtype::storeBits(t.mem, value, i, uint32(va_arg(ap, int)));
                    break;
                case qvtype::Arg::UInt32:
                    qvtype::storeBits(t.mem, value, i, va_arg(ap, uint32));
                    break;
                case qvtype::Arg::Double:
                    qvtype::store(t.mem, value, i, va_arg(ap, double));
                    break;
                default:
                    break; // sizes above rule out every other type
                }
            }
        }
    }

    // Entries are matched by tag number, as the getter finds them, so a
    // duplicate descriptor merged later cannot leave a stale entry behind.
    TIFFTagValue* tv = findCustom(td, fip->field_tag);
    // The list grows by one entry at a time. Pointer and count are updated only after the
    // allocation succeeds, so a failure keeps the previous list in place.
    if (!tv) {
        int n = td->td_customValueCount + 1;
        TIFFTagValue* grown = static_cast<TIFFTagValue*>(
            td->td_customValues ? _TIFFrealloc(td->td_customValues, int32(n * sizeof(TIFFTagValue)))
                                : _TIFFmalloc(int32(n * sizeof(TIFFTagValue))));
        if (!grown) {
            // The new value is not yet owned by any entry, so it would leak if it were not
            // released here.
            _TIFFfree(value);
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, kSetModule,
                             "%s: Failed to allocate space for list of custom values",
                             tif->tif_name);
            return 0;
        }
        td->td_customValues = grown;
        td->td_customValueCount = n;
        tv = &grown[n - 1];
        // Fresh memory holds arbitrary bytes; without this NULL the release step below would free
        // a garbage pointer.
        tv->value = nullptr;
    }
    if (tv->value)
        _TIFFfree(tv->value);
    // An existing entry is moved to the current descriptor too, because the getter takes the
    // element type from the entry's own info.
    tv->info = fip;
    tv->count = int(count);
    tv->value = value;
    return 1;
}

// Hands out custom values in the shape setCustom accepted. Pointers returned point into the
// directory, so the caller must not free them, and they go stale when the tag is set again.
int getCustom(TIFF* tif, uint32 tag, va_list ap)
{
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (!fip)
        return unknownTag(tif, kGetModule, tag);
    if (fip->field_bit != FIELD_CUSTOM)
        return notSupported(tif, kGetModule, fip);
    const TIFFTagValue* tv = findCustom(&tif->tif_dir, tag);
    // All custom tags share one field bit, so that bit may be set by a different tag. The absence
    // of an entry is the real sign that this one has no value, and it is not reported as an error.
    if (!tv)
        return 0;
    if (fip->field_passcount) {
        // The caller's count variable must have the width chosen here: writing a uint32 through a
        // pointer to a uint16 would overwrite its neighbour.
        if (fip->field_readcount == TIFF_VARIABLE2)
            *va_arg(ap, uint32*) = uint32(tv->count);
        else
            *va_arg(ap, uint16*) = uint16(tv->count);
        *va_arg(ap, void**) = tv->value;
        return 1;
    }
    // Strings and arrays come back as a single pointer without a count; the caller has to know the
    // length from the tag or from the NUL.
    if (fip->field_type == TIFF_ASCII || passesArray(fip, tv->count, fip->field_readcount)) {
        *va_arg(ap, void**) = tv->value;
        return 1;
    }
    // One pointer per value, to the value's memory form.
    const qvtype::Mem m = qvtype::memOf(tv->info->field_type);
    // The caller must supply as many output pointers as there are values. Signed types are written
    // through the unsigned type of equal width, which keeps their bits.
    for (int i = 0; i < tv->count; i++) {
        const uint32 at = uint32(i);
        switch (m) {
        case qvtype::Mem::U8:
        case qvtype::Mem::S8:
            *va_arg(ap, uint8*) = static_cast<uint8*>(tv->value)[at];
            break;
        case qvtype::Mem::U16:
        case qvtype::Mem::S16:
            *va_arg(ap, uint16*) = static_cast<uint16*>(tv->value)[at];
            break;
        case qvtype::Mem::U32:
        case qvtype::Mem::S32:
            *va_arg(ap, uint32*) = static_cast<uint32*>(tv->value)[at];
            break;
        case qvtype::Mem::F32:
            *va_arg(ap, float*) = static_cast<float*>(tv->value)[at];
            break;
        case qvtype::Mem::F64:
            *va_arg(ap, double*) = static_cast<double*>(tv->value)[at];
            break;
        default:
            return 0;
        }
    }
    return 1;
}

// Both ends are included, so a range of named constants can be checked by its first and last
// member.
inline bool inRange(uint16 v, uint16 lo, uint16 hi) { return v >= lo && v <= hi; }

} // namespace

extern "C" {

// Scans linearly and returns a pointer into the list itself. Adding a custom tag may move the
// list, so do not hold the result across a set.
const TIFFTagValue* _TIFFFindCustomValue(const TIFFDirectory* td, uint32 tag)
{
    for (int i = 0; i < td->td_customValueCount; i++)
        if (td->td_customValues[i].info->field_tag == tag)
            return &td->td_customValues[i];
    return nullptr;
}

// Stores one tag without regard to whether the file is being written; TIFFVSetField makes that
// check first. Cases that return early leave both the field bit and the dirty flag alone.
int _TIFFVSetField(TIFF* tif, uint32 tag, va_list ap)
{
    TIFFDirectory* td = &tif->tif_dir;
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (!fip)
        return unknownTag(tif, kSetModule, tag);

    // 16-bit values arrive as int and keep their low 16 bits; 32-bit values
    // as uint32; floats as double.  A tag registered as custom (an unknown
    // type of a built-in tag number, say) is held as custom whatever its
    // number, so the typed cases below only ever see their own descriptors.
    // clang-format off
    int ok = 1;
    // Mapping custom descriptors to 0, which no case uses, sends them to the default branch even
    // when their number equals a built-in tag.
    switch (fip->field_bit == FIELD_CUSTOM ? 0 : tag) {
    case TIFFTAG_SUBFILETYPE: td->td_subfiletype = va_arg(ap, uint32); break;
    case TIFFTAG_IMAGEWIDTH: td->td_imagewidth = va_arg(ap, uint32); break;
    case TIFFTAG_IMAGELENGTH: td->td_imagelength = va_arg(ap, uint32); break;
    case TIFFTAG_BITSPERSAMPLE:
        td->td_bitspersample = uint16(va_arg(ap, int));
        // The swap routine depends on the sample width, so it is chosen again whenever the depth
        // changes.
        selectSwabForBits(tif, td->td_bitspersample);
        break;
    case TIFFTAG_COMPRESSION: ok = setCompression(tif, uint16(va_arg(ap, int))); break;
    case TIFFTAG_PHOTOMETRICINTERPRETATION: td->td_photometric = uint16(va_arg(ap, int)); break;
    case TIFFTAG_THRESHHOLDING: td->td_threshholding = uint16(va_arg(ap, int)); break;
    case TIFFTAG_FILLORDER: {
        uint16 v = uint16(va_arg(ap, int));
        if (!inRange(v, FILLORDER_MSB2LSB, FILLORDER_LSB2MSB))
            return badValue(tif, fip, v);
        td->td_fillorder = v;
        break;
    }
    case TIFFTAG_ORIENTATION: {
        // Unlike FillOrder, a bad orientation is not an error: the old value stays and only a
        // warning is given.
        uint16 v = uint16(va_arg(ap, int));
        if (inRange(v, ORIENTATION_TOPLEFT, ORIENTATION_LEFTBOT))
            td->td_orientation = v;
        else
            _TIFFReportWarning(tif, TIFFMSG_MALFORMED, tif->tif_name,
                           "Bad value %lu for \"%s\" tag ignored", (unsigned long)v,
                           fip->field_name);
        break;
    }
    case TIFFTAG_SAMPLESPERPIXEL: {
        uint16 v = uint16(va_arg(ap, int));
        // Zero samples would leave later per-sample counts without meaning, so it is refused.
        if (v == 0)
            return badValue(tif, fip, v);
        td->td_samplesperpixel = v;
        break;
    }
    case TIFFTAG_ROWSPERSTRIP: {
        uint32 v = va_arg(ap, uint32);
        if (v == 0)
            return badValueLong(tif, fip, long(v));
        td->td_rowsperstrip = v;
        // A stripped image is also described as tiles as wide as the image: width 640 with 16 rows
        // per strip gives tiles of 640 by 16. The width is copied at this moment, so ImageWidth
        // should be set earlier. Real tile dimensions are not overwritten.
        if (!TIFFFieldSet(tif, FIELD_TILEDIMENSIONS)) {
            td->td_tilelength = v;
            td->td_tilewidth = td->td_imagewidth;
        }
        break;
    }
    case TIFFTAG_MINSAMPLEVALUE: td->td_minsamplevalue = uint16(va_arg(ap, int)); break;
    case TIFFTAG_MAXSAMPLEVALUE: td->td_maxsamplevalue = uint16(va_arg(ap, int)); break;
    case TIFFTAG_SMINSAMPLEVALUE: td->td_sminsamplevalue = va_arg(ap, double); break;
    case TIFFTAG_SMAXSAMPLEVALUE: td->td_smaxsamplevalue = va_arg(ap, double); break;
    case TIFFTAG_XRESOLUTION: td->td_xresolution = float(va_arg(ap, double)); break;
    case TIFFTAG_YRESOLUTION: td->td_yresolution = float(va_arg(ap, double)); break;
    case TIFFTAG_PLANARCONFIGURATION: {
        uint16 v = uint16(va_arg(ap, int));
        if (!inRange(v, PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE))
            return badValue(tif, fip, v);
        td->td_planarconfig = v;
        break;
    }
    case TIFFTAG_XPOSITION: td->td_xposition = float(va_arg(ap, double)); break;
    case TIFFTAG_YPOSITION: td->td_yposition = float(va_arg(ap, double)); break;
    case TIFFTAG_RESOLUTIONUNIT: {
        uint16 v = uint16(va_arg(ap, int));
        if (!inRange(v, RESUNIT_NONE, RESUNIT_CENTIMETER))
            return badValue(tif, fip, v);
        td->td_resolutionunit = v;
        break;
    }
    case TIFFTAG_PAGENUMBER:
        td->td_pagenumber[0] = uint16(va_arg(ap, int));
        td->td_pagenumber[1] = uint16(va_arg(ap, int));
        break;
    case TIFFTAG_HALFTONEHINTS:
        td->td_halftonehints[0] = uint16(va_arg(ap, int));
        td->td_halftonehints[1] = uint16(va_arg(ap, int));
        break;
    case TIFFTAG_YCBCRSUBSAMPLING:
        td->td_ycbcrsubsampling[0] = uint16(va_arg(ap, int));
        td->td_ycbcrsubsampling[1] = uint16(va_arg(ap, int));
        break;
    case TIFFTAG_YCBCRPOSITIONING: td->td_ycbcrpositioning = uint16(va_arg(ap, int)); break;
    case TIFFTAG_TRANSFERFUNCTION: {
        // Counts colour samples without the extra ones and must match the test in the getter. RGB
        // with alpha is 4 - 1 = 3, so three tables are read; grey with alpha is 2 - 1 = 1, so only
        // one is.
        int n = td->td_samplesperpixel - td->td_extrasamples > 1 ? 3 : 1;
        uint16* src[3] = {nullptr, nullptr, nullptr};
        for (int i = 0; i < n; i++)
            src[i] = va_arg(ap, uint16*);
        ok = setCurves(tif, fip, td->td_transferfunction, &td->td_transfercount, src, n);
        break;
    }
    case TIFFTAG_COLORMAP: {
        uint16* src[3];
        for (int i = 0; i < 3; i++)
            src[i] = va_arg(ap, uint16*);
        ok = setCurves(tif, fip, td->td_colormap, &td->td_colormapcount, src, 3);
        break;
    }
    case TIFFTAG_TILEWIDTH:
        ok = setTileSize(tif, fip, &td->td_tilewidth, va_arg(ap, uint32),
                         "Nonstandard tile width %d, convert file");
        break;
    case TIFFTAG_TILELENGTH:
        ok = setTileSize(tif, fip, &td->td_tilelength, va_arg(ap, uint32),
                         "Nonstandard tile length %d, convert file");
        break;
    case TIFFTAG_TILEDEPTH: {
        uint32 v = va_arg(ap, uint32);
        if (v == 0)
            return badValueLong(tif, fip, long(v));
        td->td_tiledepth = v;
        break;
    }
    case TIFFTAG_IMAGEDEPTH: td->td_imagedepth = va_arg(ap, uint32); break;
    case TIFFTAG_SUBIFD: {
        // The count is read into a variable first because C++ does not fix the order in which
        // function arguments are evaluated; two va_arg reads in one call could be swapped.
        // InkNames and ExtraSamples follow the same pattern.
        int n = va_arg(ap, int);
        ok = setSubIFD(tif, fip, n, va_arg(ap, uint32*));
        break;
    }
    case TIFFTAG_INKNAMES: {
        uint32 len = va_arg(ap, uint32);
        ok = setInkNames(tif, fip, len, va_arg(ap, const char*));
        break;
    }
    case TIFFTAG_EXTRASAMPLES: {
        uint32 n = va_arg(ap, uint32);
        ok = setExtraSamples(tif, fip, n, va_arg(ap, uint16*));
        break;
    }
    case TIFFTAG_SAMPLEFORMAT: {
        uint16 v = uint16(va_arg(ap, int));
        if (!inRange(v, SAMPLEFORMAT_UINT, SAMPLEFORMAT_COMPLEXIEEEFP))
            return badValue(tif, fip, v);
        td->td_sampleformat = v;
        selectSwabForFormat(tif, v);
        break;
    }
    case TIFFTAG_MATTEING: ok = setMatteing(tif, fip, va_arg(ap, int)); break;
    case TIFFTAG_DATATYPE: {
        int v = va_arg(ap, int);
        // The index is the old DataType number, so 1 becomes signed and 2 unsigned integer. The
        // getter holds the reverse mapping, and the two must be changed together.
        static constexpr uint16 formatOf[] = {SAMPLEFORMAT_VOID, SAMPLEFORMAT_INT,
                                              SAMPLEFORMAT_UINT, SAMPLEFORMAT_IEEEFP};
        if (v < 0 || v > 3)
            return badValue(tif, fip, v);
        td->td_sampleformat = formatOf[v];
        break;
    }
    // setCustom reads from ap itself, after which this function may not use ap again.
    default: ok = setCustom(tif, fip, ap); break;
    }
    // clang-format on
    if (ok) {
        // Marks the value as present for later gets and the directory as needing to be written.
        // Both happen only after success, so a refused set leaves no trace.
        TIFFSetFieldBit(tif, fip->field_bit);
        tif->tif_flags |= TIFF_DIRTYDIRECT;
    }
    return ok;
}

// Does not check whether a typed tag was ever set; TIFFVGetField does that through the field bit.
// A direct caller gets whatever the member currently holds. Array results are the directory's own
// memory, not copies.
int _TIFFVGetField(TIFF* tif, uint32 tag, va_list ap)
{
    TIFFDirectory* td = &tif->tif_dir;
    // As on set: whatever is registered as custom is answered from the
    // custom list, so the output pointers always have the shape stored.
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (fip && fip->field_bit == FIELD_CUSTOM)
        return getCustom(tif, tag, ap);
    // clang-format off
    switch (tag) {
    case TIFFTAG_SUBFILETYPE: *va_arg(ap, uint32*) = td->td_subfiletype; break;
    case TIFFTAG_IMAGEWIDTH: *va_arg(ap, uint32*) = td->td_imagewidth; break;
    case TIFFTAG_IMAGELENGTH: *va_arg(ap, uint32*) = td->td_imagelength; break;
    case TIFFTAG_ROWSPERSTRIP: *va_arg(ap, uint32*) = td->td_rowsperstrip; break;
    case TIFFTAG_TILEWIDTH: *va_arg(ap, uint32*) = td->td_tilewidth; break;
    case TIFFTAG_TILELENGTH: *va_arg(ap, uint32*) = td->td_tilelength; break;
    case TIFFTAG_TILEDEPTH: *va_arg(ap, uint32*) = td->td_tiledepth; break;
    case TIFFTAG_IMAGEDEPTH: *va_arg(ap, uint32*) = td->td_imagedepth; break;
    case TIFFTAG_BITSPERSAMPLE: *va_arg(ap, uint16*) = td->td_bitspersample; break;
    case TIFFTAG_COMPRESSION: *va_arg(ap, uint16*) = td->td_compression; break;
    case TIFFTAG_PHOTOMETRICINTERPRETATION: *va_arg(ap, uint16*) = td->td_photometric; break;
    case TIFFTAG_THRESHHOLDING: *va_arg(ap, uint16*) = td->td_threshholding; break;
    case TIFFTAG_FILLORDER: *va_arg(ap, uint16*) = td->td_fillorder; break;
    case TIFFTAG_ORIENTATION: *va_arg(ap, uint16*) = td->td_orientation; break;
    case TIFFTAG_SAMPLESPERPIXEL: *va_arg(ap, uint16*) = td->td_samplesperpixel; break;
    case TIFFTAG_MINSAMPLEVALUE: *va_arg(ap, uint16*) = td->td_minsamplevalue; break;
    case TIFFTAG_MAXSAMPLEVALUE: *va_arg(ap, uint16*) = td->td_maxsamplevalue; break;
    case TIFFTAG_PLANARCONFIGURATION: *va_arg(ap, uint16*) = td->td_planarconfig; break;
    case TIFFTAG_RESOLUTIONUNIT: *va_arg(ap, uint16*) = td->td_resolutionunit; break;
    case TIFFTAG_SAMPLEFORMAT: *va_arg(ap, uint16*) = td->td_sampleformat; break;
    case TIFFTAG_YCBCRPOSITIONING: *va_arg(ap, uint16*) = td->td_ycbcrpositioning; break;
    case TIFFTAG_SMINSAMPLEVALUE: *va_arg(ap, double*) = td->td_sminsamplevalue; break;
    case TIFFTAG_SMAXSAMPLEVALUE: *va_arg(ap, double*) = td->td_smaxsamplevalue; break;
    case TIFFTAG_XRESOLUTION: *va_arg(ap, float*) = td->td_xresolution; break;
    case TIFFTAG_YRESOLUTION: *va_arg(ap, float*) = td->td_yresolution; break;
    case TIFFTAG_XPOSITION: *va_arg(ap, float*) = td->td_xposition; break;
    case TIFFTAG_YPOSITION: *va_arg(ap, float*) = td->td_yposition; break;
    case TIFFTAG_PAGENUMBER:
        *va_arg(ap, uint16*) = td->td_pagenumber[0];
        *va_arg(ap, uint16*) = td->td_pagenumber[1];
        break;
    case TIFFTAG_HALFTONEHINTS:
        *va_arg(ap, uint16*) = td->td_halftonehints[0];
        *va_arg(ap, uint16*) = td->td_halftonehints[1];
        break;
    case TIFFTAG_YCBCRSUBSAMPLING:
        *va_arg(ap, uint16*) = td->td_ycbcrsubsampling[0];
        *va_arg(ap, uint16*) = td->td_ycbcrsubsampling[1];
        break;
    // A table is handed out only while it holds the 2^BitsPerSample entries
    // a caller will index it by; one set for other BitsPerSample is not.
    case TIFFTAG_COLORMAP:
        // If a map was set at 8 bits and BitsPerSample then becomes 4, the stored 256 differs from
        // 16 and the get fails instead of handing out a table of the wrong length.
        if (td->td_colormapcount != _TIFFTableEntries(td->td_bitspersample))
            return 0;
        for (int i = 0; i < 3; i++)
            *va_arg(ap, uint16**) = td->td_colormap[i];
        break;
    case TIFFTAG_TRANSFERFUNCTION:
        if (td->td_transfercount != _TIFFTableEntries(td->td_bitspersample))
            return 0;
        *va_arg(ap, uint16**) = td->td_transferfunction[0];
        // The number of output pointers written depends on the directory: one for a single colour
        // sample, otherwise three. The caller has to pass enough for its image.
        if (td->td_samplesperpixel - td->td_extrasamples > 1) {
            *va_arg(ap, uint16**) = td->td_transferfunction[1];
            *va_arg(ap, uint16**) = td->td_transferfunction[2];
        }
        break;
    // Strips and tiles share the same two arrays, so either tag name returns the same pointer.
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_TILEOFFSETS: *va_arg(ap, uint32**) = td->td_stripoffset; break;
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEBYTECOUNTS: *va_arg(ap, uint32**) = td->td_stripbytecount; break;
    // The count comes back as a uint16 although the setter takes a uint32. Nothing is lost, since
    // the setter limits it to SamplesPerPixel.
    case TIFFTAG_EXTRASAMPLES:
        *va_arg(ap, uint16*) = td->td_extrasamples;
        *va_arg(ap, uint16**) = td->td_sampleinfo;
        break;
    case TIFFTAG_SUBIFD:
        *va_arg(ap, uint16*) = td->td_nsubifd;
        *va_arg(ap, uint32**) = td->td_subifd;
        break;
    case TIFFTAG_INKNAMES: *va_arg(ap, char**) = td->td_inknames; break;
    // Answers 1 only for exactly one extra sample of associated alpha; any other list has no
    // equivalent in this older tag and gives 0.
    case TIFFTAG_MATTEING:
        *va_arg(ap, uint16*) = td->td_extrasamples == 1 && td->td_sampleinfo &&
                                       td->td_sampleinfo[0] == EXTRASAMPLE_ASSOCALPHA
                                   ? 1
                                   : 0;
        break;
    case TIFFTAG_DATATYPE:
        switch (td->td_sampleformat) {
        case SAMPLEFORMAT_UINT: *va_arg(ap, uint16*) = 2; break;
        case SAMPLEFORMAT_INT: *va_arg(ap, uint16*) = 1; break;
        case SAMPLEFORMAT_IEEEFP: *va_arg(ap, uint16*) = 3; break;
        case SAMPLEFORMAT_VOID: *va_arg(ap, uint16*) = 0; break;
        default: break; // complex formats have no DataType equivalent
        }
        break;
    // An unregistered tag also ends here, and getCustom reports it as unknown.
    default: return getCustom(tif, tag, ap);
    }
    // clang-format on
    return 1;
}

// Gatekeeper for every public set: it checks registration and the writing state, then leaves the
// storing to the handle's method.
int TIFFVSetField(TIFF* tif, uint32 tag, va_list ap)
{
    static const char module[] = "TIFFSetField";
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (!fip)
        return unknownTag(tif, module, tag);
    // ImageLength may grow while scanlines are appended.
    if (tag != TIFFTAG_IMAGELENGTH && (tif->tif_flags & TIFF_BEENWRITING) &&
        !fip->field_oktochange) {
        // Once data is being written, changing a tag could contradict what is already in the file,
        // so only descriptors marked field_oktochange may pass.
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "%s: Cannot modify tag \"%s\" while writing", tif->tif_name,
                         fip->field_name);
        return 0;
    }
    // Going through the pointer lets a codec handle its own tags before the built-in method sees
    // them.
    return (*tif->tif_tagmethods.vsetfield)(tif, tag, ap);
}

// The compiler cannot check the extra arguments: their number and promoted types must match what
// the tag's case reads.
int TIFFSetField(TIFF* tif, uint32 tag, ...)
{
    va_list ap;
    va_start(ap, tag);
    int status = TIFFVSetField(tif, tag, ap);
    va_end(ap);
    return status;
}

// Returns 0 silently for an unknown or unset tag, so callers can use it to probe. The output
// variables are not written in that case.
int TIFFVGetField(TIFF* tif, uint32 tag, va_list ap)
{
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    // Pseudo-tags live in codec state, not behind a field bit.
    if (!fip || (tag <= 0xffff && !TIFFFieldSet(tif, fip->field_bit)))
        return 0;
    return (*tif->tif_tagmethods.vgetfield)(tif, tag, ap);
}

int TIFFGetField(TIFF* tif, uint32 tag, ...)
{
    va_list ap;
    va_start(ap, tag);
    int status = TIFFVGetField(tif, tag, ap);
    va_end(ap);
    return status;
}

/* ---- Array setters --------------------------------------------------- */

static void setByteArray(void** vpp, const void* vp, uint32 nmemb, uint32 elemsize)
{
    // Frees the old block before copying, so vp must not point into it. This differs from the tag
    // setters, which keep the old value on failure; here the slot ends up NULL and no error is
    // reported, so the caller has to test it.
    if (*vpp) {
        _TIFFfree(*vpp);
        *vpp = nullptr;
    }
    if (!vp)
        return;
    // The product may wrap around, and dividing back reveals it: 1073741825 elements of 4 bytes
    // give 4, and 4 / 4 is 1, not the original count.
    uint32 bytes = nmemb * elemsize;
    // The allocator takes an int32 size: larger blocks are refused too.
    if (elemsize != 0 && bytes / elemsize == nmemb && bytes <= uint32(INT32_MAX)) {
        *vpp = _TIFFmalloc(int32(bytes));
        if (*vpp)
            _TIFFmemcpy(*vpp, vp, int32(bytes));
    }
}

void _TIFFsetByteArray(void** vpp, void* vp, uint32 n) { setByteArray(vpp, vp, n, 1); }

void _TIFFsetString(char** cpp, char* cp)
{
    // The extra byte keeps the terminating NUL in the copy. A NULL string skips strlen and only
    // clears the slot.
    setByteArray(reinterpret_cast<void**>(cpp), cp, cp ? uint32(strlen(cp) + 1) : 0, 1);
}

void _TIFFsetNString(char** cpp, char* cp, uint32 n)
{
    // Copies exactly n bytes and adds no NUL, so n has to include one if the result is to be used
    // as a string.
    setByteArray(reinterpret_cast<void**>(cpp), cp, n, 1);
}

void _TIFFsetShortArray(uint16** wpp, uint16* wp, uint32 n)
{
    setByteArray(reinterpret_cast<void**>(wpp), wp, n, sizeof(uint16));
}

void _TIFFsetLongArray(uint32** lpp, uint32* lp, uint32 n)
{
    setByteArray(reinterpret_cast<void**>(lpp), lp, n, sizeof(uint32));
}

void _TIFFsetFloatArray(float** fpp, float* fp, uint32 n)
{
    setByteArray(reinterpret_cast<void**>(fpp), fp, n, sizeof(float));
}

void _TIFFsetDoubleArray(double** dpp, double* dp, uint32 n)
{
    setByteArray(reinterpret_cast<void**>(dpp), dp, n, sizeof(double));
}

/* ---- Ignore list ------------------------------------------------------- */

/* Process-wide and unsynchronised; kept for callers, the readers never
 * consult it. */
static int tagsToIgnore[126];
// Only the first tagsToIgnoreCount elements are meaningful; the rest of the array is unused space.
static int tagsToIgnoreCount = 0;

// One entry point for three operations on the list, chosen by task. TIS_STORE adds a tag,
// TIS_EXTRACT only asks whether it is present and removes nothing, and TIS_EMPTY ignores the tag
// argument.
int TIFFReassignTagToIgnore(enum TIFFIgnoreSense task, int TIFFtagID)
{
    constexpr int capacity = int(sizeof tagsToIgnore / sizeof tagsToIgnore[0]);
    switch (task) {
    case TIS_STORE:
        if (tagsToIgnoreCount >= capacity)
            return 0;
        // A tag already in the list counts as stored, so repeated calls do not use up further
        // places.
        for (int i = 0; i < tagsToIgnoreCount; i++)
            if (tagsToIgnore[i] == TIFFtagID)
                return 1;
        tagsToIgnore[tagsToIgnoreCount++] = TIFFtagID;
        return 1;
    case TIS_EXTRACT:
        for (int i = 0; i < tagsToIgnoreCount; i++)
            if (tagsToIgnore[i] == TIFFtagID)
                return 1;
        return 0;
    case TIS_EMPTY:
        // Resetting the count is enough, since the old numbers beyond it are not read and later
        // stores overwrite them.
        tagsToIgnoreCount = 0;
        return 1;
    default:
        return 0;
    }
}

} // extern "C"
