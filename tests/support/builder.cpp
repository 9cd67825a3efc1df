// The byte-level TIFF builder.
#include "builder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
// These are TIFF field type codes, written as they stand into an entry's type field.
constexpr uint16_t kAscii = 2;
constexpr uint16_t kRational = 5;

} // namespace

TiffBuilder::TiffBuilder(bool bigEndian) : big_(bigEndian) {}

std::vector<uint8_t> TiffBuilder::enc16(uint16_t v) const
{
    // The high byte goes first only in big-endian mode: 0x0102 becomes 01 02 here and 02 01 below.
    if (big_)
        return {uint8_t(v >> 8), uint8_t(v)};
    return {uint8_t(v), uint8_t(v >> 8)};
}

std::vector<uint8_t> TiffBuilder::enc32(uint32_t v) const
{
    if (big_)
        return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

TiffBuilder& TiffBuilder::header(uint32_t firstIfd, uint16_t version)
{
    return big_ ? rawHeader('M', 'M', version, firstIfd) : rawHeader('I', 'I', version, firstIfd);
}

TiffBuilder& TiffBuilder::rawHeader(uint8_t m0, uint8_t m1, uint16_t version, uint32_t firstIfd)
{
    // Only a short buffer grows, so a later call rewrites the header in place and keeps everything
    // after it. The mark bytes never change big_: a mark that disagrees with the builder still
    // gets its numbers in the builder's order.
    if (b_.size() < 8)
        b_.resize(8, 0);
    b_[0] = m0;
    b_[1] = m1;
    put16(2, version);
    put32(4, firstIfd);
    return *this;
}

uint32_t TiffBuilder::u8(uint8_t v)
{
    uint32_t at = size();
    b_.push_back(v);
    return at;
}

uint32_t TiffBuilder::u16(uint16_t v) { return raw(enc16(v)); }
uint32_t TiffBuilder::u32(uint32_t v) { return raw(enc32(v)); }

uint32_t TiffBuilder::raw(const std::vector<uint8_t>& data)
{
    // The offset is read before the insert, because afterwards size() is already past the new
    // data.
    uint32_t at = size();
    b_.insert(b_.end(), data.begin(), data.end());
    return at;
}

uint32_t TiffBuilder::pad(uint32_t n, uint8_t fill)
{
    uint32_t at = size();
    b_.insert(b_.end(), n, fill);
    return at;
}

void TiffBuilder::alignEven()
{
    if (b_.size() & 1)
        b_.push_back(0);
}

void TiffBuilder::put16(uint32_t at, uint16_t v)
{
    // Writing past the end extends the buffer with zeros instead of failing. The offset is widened
    // before the addition so that it does not wrap at 32 bits where size_t is larger.
    if (b_.size() < size_t(at) + 2)
        b_.resize(size_t(at) + 2, 0);
    std::vector<uint8_t> e = enc16(v);
    std::memcpy(b_.data() + at, e.data(), 2);
}

void TiffBuilder::put32(uint32_t at, uint32_t v)
{
    if (b_.size() < size_t(at) + 4)
        b_.resize(size_t(at) + 4, 0);
    std::vector<uint8_t> e = enc32(v);
    std::memcpy(b_.data() + at, e.data(), 4);
}

TiffBuilder::Entry TiffBuilder::shortEntry(uint16_t tag, std::initializer_list<uint16_t> v) const
{
    // The count is in values, not bytes: {8, 8, 8} gives count 3 with 6 data bytes, which ifd()
    // places out of line. An empty list leaves data empty, so ifd() writes the value 0 instead.
    Entry e{tag, kShort, uint32_t(v.size()), 0, {}};
    for (uint16_t x : v) {
        std::vector<uint8_t> b = enc16(x);
        e.data.insert(e.data.end(), b.begin(), b.end());
    }
    return e;
}

TiffBuilder::Entry TiffBuilder::longEntry(uint16_t tag, std::initializer_list<uint32_t> v) const
{
    Entry e{tag, kLong, uint32_t(v.size()), 0, {}};
    for (uint32_t x : v) {
        std::vector<uint8_t> b = enc32(x);
        e.data.insert(e.data.end(), b.begin(), b.end());
    }
    return e;
}

TiffBuilder::Entry TiffBuilder::asciiEntry(uint16_t tag, const char* s) const
{
    size_t n = std::strlen(s) + 1; // the terminating NUL is part of the count
    Entry e{tag, kAscii, uint32_t(n), 0, std::vector<uint8_t>(s, s + n)};
    return e;
}

TiffBuilder::Entry
TiffBuilder::rationalEntry(uint16_t tag,
                           std::initializer_list<std::pair<uint32_t, uint32_t>> v) const
{
    // One pair counts as one value but takes 8 bytes, so even a single rational is too big for the
    // value field.
    Entry e{tag, kRational, uint32_t(v.size()), 0, {}};
    for (const auto& [num, den] : v) {
        std::vector<uint8_t> a = enc32(num), b = enc32(den);
        e.data.insert(e.data.end(), a.begin(), a.end());
        e.data.insert(e.data.end(), b.begin(), b.end());
    }
    return e;
}

TiffBuilder::Entry TiffBuilder::bytesEntry(uint16_t tag, uint16_t type,
                                           std::vector<uint8_t> data) const
{
    // Bytes per value, indexed by type code; codes from 14 up count single bytes. The count rounds
    // down while the data is kept whole: 7 bytes of type 3 give count 3 and still store 7 bytes.
    static constexpr uint32_t kWidth[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    uint32_t w = type < 14 ? kWidth[type] : 1;
    Entry e{tag, type, uint32_t(data.size() / w), 0, std::move(data)};
    return e;
}

uint32_t TiffBuilder::ifd(const std::vector<Entry>& entries, uint32_t next, uint32_t* linkAt)
{
    // Padding comes before the offset is taken, so the returned offset is even and points at the
    // entry count.
    alignEven();
    uint32_t at = size();
    u16(uint16_t(entries.size()));
    std::vector<uint32_t> valueAt;
    for (const Entry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        // The value field's position is remembered for the second pass, which fills in offsets not
        // known yet.
        valueAt.push_back(size());
        // The number is written as a full 32 bits, so in a big-endian file 1 becomes 00 00 00 01,
        // whereas shortEntry data of 1 becomes 00 01 00 00.
        if (e.data.empty()) {
            u32(e.value);
        } else if (e.data.size() <= 4) {
            std::vector<uint8_t> field = e.data;
            field.resize(4, 0);
            raw(field);
        } else {
            u32(0); // patched once the data is placed
        }
    }
    // The link must directly follow the last 12-byte entry: a directory at 8 with 10 entries has
    // it at 8 + 2 + 120 = 130.
    uint32_t link = u32(next);
    if (linkAt)
        *linkAt = link;
    // Large values go after the link so that the entries stay contiguous. raw() appends the data
    // and returns its offset before put32() stores that offset in the entry.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].data.size() > 4) {
            alignEven();
            put32(valueAt[i], raw(entries[i].data));
        }
    }
    return at;
}

uint32_t TiffBuilder::simpleImage(uint32_t width, uint32_t height, uint16_t bps, uint16_t spp,
                                  const std::vector<uint8_t>& pixels, uint16_t photometric,
                                  std::vector<Entry> extra, uint32_t next)
{
    // This is decided before pixels are added. An existing header is linked only if its four
    // offset bytes are zero, a test that works in either byte order, so a second image leaves the
    // first link alone.
    bool linkHeader = b_.size() < 8;
    if (linkHeader)
        header(0);
    else
        linkHeader = (b_[4] | b_[5] | b_[6] | b_[7]) == 0;

    alignEven();
    uint32_t data = raw(pixels);

    // Built by hand because the number of values depends on spp: 3 samples of 8 bits give six
    // bytes, stored out of line.
    Entry bits{258, kShort, spp, 0, {}};
    for (uint16_t s = 0; s < spp; ++s) {
        std::vector<uint8_t> b = enc16(bps);
        bits.data.insert(bits.data.end(), b.begin(), b.end());
    }
    std::vector<Entry> entries = {
        longEntry(256, {width}),
        longEntry(257, {height}),
        bits,
        shortEntry(259, {1}),
        shortEntry(262, {photometric}),
        longEntry(273, {data}),
        shortEntry(277, {spp}),
        longEntry(278, {height}),
        longEntry(279, {uint32_t(pixels.size())}),
        shortEntry(284, {1}),
    };
    // Extra entries replace defaults of the same tag; the result stays sorted.
    for (Entry& e : extra) {
        // The search also sees extras added earlier in this loop, so of two extras with the same
        // tag the later one wins.
        auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& x) { return x.tag == e.tag; });
        if (same != entries.end())
            *same = std::move(e);
        else
            entries.push_back(std::move(e));
    }
    // TIFF wants ascending tags and ifd() keeps the order it is given, so sorting has to happen
    // here.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

    uint32_t at = ifd(entries, next);
    // The header can be patched only now, since the directory lies after the pixels and its offset
    // was unknown before.
    if (linkHeader)
        put32(4, at);
    return at;
}
