// A byte-level TIFF builder for crafting well-formed and damaged files in
// either byte order.  Entries are written exactly as given (no sorting, no
// checks), so tests can express any damage.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false);

    bool bigEndian() const { return big_; }
    std::vector<uint8_t>& bytes() { return b_; }
    uint32_t size() const { return uint32_t(b_.size()); }

    // The 8-byte header: mark ("II"/"MM" from the byte order unless given),
    // version and first directory offset.
    TiffBuilder& header(uint32_t firstIfd, uint16_t version = 42);
    TiffBuilder& rawHeader(uint8_t m0, uint8_t m1, uint16_t version, uint32_t firstIfd);

    // Append numbers in the file's byte order at the end; each returns the
    // offset where the value was placed.
    uint32_t u8(uint8_t v);
    uint32_t u16(uint16_t v);
    uint32_t u32(uint32_t v);
    uint32_t raw(const std::vector<uint8_t>& data);
    uint32_t pad(uint32_t n, uint8_t fill = 0);
    void alignEven();

    // Overwrite numbers in place.
    void put16(uint32_t at, uint16_t v);
    void put32(uint32_t at, uint32_t v);

    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t value; // value field as a number in host order (used when data is empty)
        std::vector<uint8_t> data; // if non-empty: value field bytes exactly (<= 4), or out-of-line
                                   // data placed automatically (> 4), already in file order
    };
    // Helpers to make entries.  Short/long values given here are encoded in
    // the file's byte order.
    Entry shortEntry(uint16_t tag, std::initializer_list<uint16_t> v) const;
    Entry longEntry(uint16_t tag, std::initializer_list<uint32_t> v) const;
    Entry asciiEntry(uint16_t tag, const char* s) const;
    Entry rationalEntry(uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> v) const;
    Entry bytesEntry(uint16_t tag, uint16_t type, std::vector<uint8_t> data) const;

    // Append a directory at the end (even offset), its out-of-line data after
    // it, and return the directory's offset.  'next' is the next-IFD offset;
    // the link field's offset is stored in *linkAt when given.
    uint32_t ifd(const std::vector<Entry>& entries, uint32_t next = 0, uint32_t* linkAt = nullptr);

    // A small strip-organised image: width x height, bps bits, spp samples,
    // uncompressed, one strip, with the sample bytes given.  Writes a header
    // first when the buffer is empty; links the header to this directory when
    // its first-directory field is still 0.  Extra entries replace defaults of
    // the same tag.  Returns the IFD offset.
    uint32_t simpleImage(uint32_t width, uint32_t height, uint16_t bps, uint16_t spp,
                         const std::vector<uint8_t>& pixels, uint16_t photometric = 1,
                         std::vector<Entry> extra = {}, uint32_t next = 0);

private:
    bool big_;
    std::vector<uint8_t> b_;
    std::vector<uint8_t> enc16(uint16_t v) const;
    std::vector<uint8_t> enc32(uint32_t v) const;
};
