// The in-memory file behind the seven client procedures.
#include "memio.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The handle is the MemFile address that open() and openUnmapped() pass as client data.
MemFile& mf(thandle_t h) { return *static_cast<MemFile*>(h); }

} // namespace

int32 memRead(thandle_t h, void* buf, int32 size)
{
    MemFile& f = mf(h);
    if (size <= 0)
        return 0;
    // A position at or past the end reads nothing; this check also keeps the subtraction below
    // from wrapping.
    if (f.pos >= f.bytes.size())
        return 0;
    size_t avail = f.bytes.size() - f.pos;
    // Reads are cut short at the end: with 10 bytes and pos 8, a request for 4 returns 2.
    size_t n = size_t(size) < avail ? size_t(size) : avail;
    std::memcpy(buf, f.bytes.data() + f.pos, n);
    f.pos += uint32_t(n);
    return int32(n);
}

int32 memWrite(thandle_t h, void* buf, int32 size)
{
    MemFile& f = mf(h);
    if (size <= 0)
        return 0;
    // The sum is formed in size_t, and a result beyond 32 bits is refused before the buffer or the
    // position changes.
    size_t end = size_t(f.pos) + size_t(size);
    if (end > 0xFFFFFFFFu)
        return -1;
    // Growing zero-fills any gap left by a seek past the end.
    if (end > f.bytes.size())
        f.bytes.resize(end, 0);
    std::memcpy(f.bytes.data() + f.pos, buf, size_t(size));
    f.pos = uint32_t(end);
    return size;
}

uint32 memSeek(thandle_t h, uint32 off, int whence)
{
    MemFile& f = mf(h);
    int64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = f.pos;
        break;
    case SEEK_END:
        base = int64_t(f.bytes.size());
        break;
    default:
        return uint32(-1);
    }
    // Offsets are unsigned 32-bit; relative seeks wrap the way a 32-bit
    // offset arithmetic would.
    int64_t target = whence == SEEK_SET ? int64_t(off) : base + int64_t(int32_t(off));
    // Relative offsets are signed: from position 10, 0xFFFFFFFC means -4 and lands on 6.
    // 0xFFFFFFFF is excluded because it is the error return. Seeking past the end is allowed and
    // does not grow the buffer.
    if (target < 0 || target > int64_t(0xFFFFFFFEu))
        return uint32(-1);
    f.pos = uint32(target);
    return f.pos;
}

int memClose(thandle_t h)
{
    // Closing is only counted, so the bytes remain for inspection afterwards.
    mf(h).closeCalls++;
    return 0;
}

uint32 memSize(thandle_t h) { return uint32(mf(h).bytes.size()); }

int memMap(thandle_t h, void** base, uint32* size)
{
    MemFile& f = mf(h);
    // Refused attempts are counted too.
    f.mapCalls++;
    if (!f.allowMap || f.bytes.empty())
        return 0;
    *base = f.bytes.data();
    *size = uint32(f.bytes.size());
    return 1;
}

// There is nothing to release: memMap lends the vector's own storage, which stays valid only until
// the vector reallocates.
void memUnmap(thandle_t, void*, uint32) {}

TIFF* MemFile::open(const char* mode, const char* name)
{
    pos = 0; // a fresh open, like a fresh descriptor, starts at the beginning
    return TIFFClientOpen(name, mode, this, memRead, memWrite, memSeek, memClose, memSize, memMap,
                          memUnmap);
}

TIFF* MemFile::openUnmapped(const char* mode, const char* name)
{
    pos = 0;
    return TIFFClientOpen(name, mode, this, memRead, memWrite, memSeek, memClose, memSize, nullptr,
                          nullptr);
}

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
