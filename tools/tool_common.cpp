// The pieces the subcommands share: numbers from the command line, opening
// an input with the system's reason for a failure, the directory chain, and
// which schemes this build can write.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "tool.h"

// Checks numbers from the command line, opens inputs, reads the directory chain and finds out by
// trial which schemes can be written. ChainReader borrows the handle's client data and I/O
// procedures, so it moves the file position behind that handle and must not be used after the
// handle is closed. canEncode() has encodes() write a tiny image through the probe procedures into
// a Probe, then keeps the answer.
bool parseCount(const char* s, uint32* v)
{
    char* end = nullptr;
    errno = 0;
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit. This refuses an empty string too.
    if (*s < '0' || *s > '9')
        return false;
    unsigned long long n = strtoull(s, &end, 10);
    if (errno || *end || n == 0 || n > 0xffffffffULL)
        return false;
    *v = uint32(n);
    return true;
}

TIFF* openInput(const char* prog, const char* path, const char* mode)
{
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: %s: %s\n", prog, path, strerror(EISDIR));
        return nullptr;
    }
    TIFF* tif = TIFFOpen(path, mode);
    if (tif == nullptr) {
        // The library has said what it could not do; the system says why.
        int why = stat(path, &st) != 0 ? errno : access(path, R_OK) != 0 ? errno : 0;
        // why stays 0 when the path exists and is readable, as with a file in another format; the
        // library's message then stands alone.
        if (why != 0)
            fprintf(stderr, "%s: %s: %s\n", prog, path, strerror(why));
    }
    return tif;
}

ChainReader::ChainReader(TIFF* tif)
    : fd_(TIFFClientdata(tif)), read_(TIFFGetReadProc(tif)), seek_(TIFFGetSeekProc(tif)),
      swab_(TIFFIsByteSwapped(tif) != 0), size_(TIFFGetSizeProc(tif)(fd_))
{}

bool ChainReader::firstOffset(uint32* off) { return read32(4, off); }

bool ChainReader::count(uint32 off, uint16* n)
{
    // The sum is made in 64 bits because an offset such as 0xffffffff would wrap in 32 and pass
    // the size test.
    if (uint64_t(off) + 2 > size_ || seek_(fd_, off, SEEK_SET) != off || read_(fd_, n, 2) != 2)
        return false;
    if (swab_)
        TIFFSwabShort(n);
    return true;
}

bool ChainReader::entriesInFile(uint32 off)
{
    uint16 n;
    // An entry takes 12 bytes: at offset 8 with 3 entries the directory ends at 8 + 2 + 36 = 46.
    // The 4-byte link after it is not covered here; next() checks that.
    return count(off, &n) && uint64_t(off) + 2 + 12 * uint64_t(n) <= size_;
}

bool ChainReader::next(uint32 off, uint16 n, uint32* link)
{
    const uint64_t at = uint64_t(off) + 2 + 12 * uint64_t(n);
    // The size procedure returns 32 bits, so once the test passes, the cast cannot cut the offset
    // short.
    return at + 4 <= size_ && read32(uint32(at), link);
}

bool ChainReader::read32(uint32 at, uint32* v)
{
    if (uint64_t(at) + 4 > size_ || seek_(fd_, at, SEEK_SET) != at || read_(fd_, v, 4) != 4)
        return false;
    if (swab_)
        TIFFSwabLong(v);
    return true;
}

bool heldAsBuiltIn(TIFF* tif, uint32 tag)
{
    const TIFFFieldInfo* f = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (f == nullptr)
        return false;
    // The registry references the static table's own descriptors.
    size_t n = 0;
    const TIFFFieldInfo* builtin = _TIFFGetFieldInfo(&n);
    // The descriptor's address decides, not its contents: one created for an unexpected entry lies
    // outside the static array even if its tag number is the same.
    if (f >= builtin && f < builtin + n)
        return true;
    // A codec's tag (Predictor, say) is a single value passed without a count.
    return tag == TIFFTAG_PREDICTOR && !f->field_passcount && f->field_readcount == 1;
}

std::string schemeName(uint16 scheme)
{
    const TIFFCodec* c = TIFFFindCODEC(scheme);
    return c != nullptr && c->name != nullptr ? c->name : "compression " + std::to_string(scheme);
}

namespace {

// An in-memory file for the encoding probe: writes grow it, reads see it.
struct Probe {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
};

int32 probeRead(thandle_t h, void* buf, int32 n)
{
    Probe* p = static_cast<Probe*>(h);
    if (n < 0 || p->at >= p->bytes.size())
        return 0;
    size_t k = std::min<size_t>(size_t(n), p->bytes.size() - size_t(p->at));
    memcpy(buf, p->bytes.data() + p->at, k);
    p->at += k;
    return int32(k);
}
int32 probeWrite(thandle_t h, void* buf, int32 n)
{
    Probe* p = static_cast<Probe*>(h);
    if (n < 0)
        return -1;
    // A seek may leave the position past the end without growing anything; the resize here fills
    // such a gap with zeros.
    if (p->at + uint64_t(n) > p->bytes.size())
        p->bytes.resize(size_t(p->at) + size_t(n));
    memcpy(p->bytes.data() + p->at, buf, size_t(n));
    p->at += uint64_t(n);
    return n;
}
uint32 probeSeek(thandle_t h, uint32 off, int whence)
{
    Probe* p = static_cast<Probe*>(h);
    uint64_t base = whence == SEEK_CUR ? p->at : whence == SEEK_END ? p->bytes.size() : 0;
    p->at = base + off;
    return uint32(p->at);
}
int probeClose(thandle_t) { return 0; }
uint32 probeSize(thandle_t h) { return uint32(static_cast<Probe*>(h)->bytes.size()); }
// Returning 0 reports that mapping is not available, so the library goes through probeRead
// instead.
int probeMap(thandle_t, void**, uint32*) { return 0; }
void probeUnmap(thandle_t, void*, uint32) {}

void quiet(const char*, const char*, va_list) {}

// The kinds of image the probe tries: bilevel (the fax schemes), 8-bit grey,
// and 16-bit LogL (the log-luminance schemes).
constexpr struct {
    uint16 bps, photometric;
} kProbeKinds[] = {
    {1, PHOTOMETRIC_MINISWHITE}, {8, PHOTOMETRIC_MINISBLACK}, {16, PHOTOMETRIC_LOGL}};

bool encodes(uint16 scheme, uint16 bps, uint16 photometric)
{
    Probe p;
    TIFF* tif = TIFFClientOpen("probe", "w", &p, probeRead, probeWrite, probeSeek, probeClose,
                               probeSize, probeMap, probeUnmap);
    if (tif == nullptr)
        return false;
    const uint32 width = 16, rows = 2;
    // Both rows together: 16 * 2 * 1 / 8 = 4 bytes for bilevel, 32 for 8-bit grey and 64 for
    // 16-bit LogL.
    std::vector<uint8_t> data(size_t(width) * rows * bps / 8, 0);
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, photometric) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme) &&
              TIFFWriteEncodedStrip(tif, 0, data.data(), int32(data.size())) > 0 &&
              TIFFWriteDirectory(tif);
    // Must run while p is still in scope, since closing can call the probe procedures with its
    // address.
    TIFFClose(tif);
    return ok;
}

} // namespace

bool canEncode(uint16 scheme)
{
    static std::map<uint16, bool> known;
    auto it = known.find(scheme);
    if (it != known.end())
        return it->second;
    bool yes = false;
    if (TIFFIsCODECConfigured(scheme)) {
        // The handlers are global to the library, and a scheme is expected to refuse some kinds,
        // so messages are silenced for the trials and the caller's handlers put back afterwards.
        TIFFErrorHandler e = TIFFSetErrorHandler(quiet), w = TIFFSetWarningHandler(quiet);
        for (const auto& k : kProbeKinds)
            yes = yes || encodes(scheme, k.bps, k.photometric);
        TIFFSetErrorHandler(e);
        TIFFSetWarningHandler(w);
    }
    // A negative answer is stored as well, so a scheme is tried at most once.
    return known[scheme] = yes;
}
