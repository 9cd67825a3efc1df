// The -c choices of quarvel copy, one entry each.  'quarvel copy --help'
// and 'quarvel codecs' list them from here.
#include <cstring>

#include "tool.h"

namespace {

// Describes the compression choices as rows of data, so that callers can list them, look one up
// and test a page without knowing the codecs. A row's unfit function, like this one, returns a
// fixed message or nullptr for a fit; its configure function sets codec tags on the output. Both
// accessors hand out pointers into the constant table, which stay valid for the whole run.
const char* horizontalUnfit(const PageKind& k)
{
    return k.bps == 8 || k.bps == 16 ? nullptr
                                     : "horizontal differencing needs 8- or 16-bit samples";
}

const char* floatingUnfit(const PageKind& k)
{
    if (k.sampleFormat != SAMPLEFORMAT_IEEEFP)
        return "the floating point predictor needs floating point samples";
    // 16, 24 and 32 bits pass and 12 does not; the lower bound is needed because 0 % 8 is also 0.
    return k.bps >= 8 && k.bps % 8 == 0 ? nullptr
                                        : "the floating point predictor needs whole-byte samples";
}

const char* bilevelUnfit(const PageKind& k)
{
    return k.bps == 1 && k.spp == 1 ? nullptr : "the fax schemes code 1-bit bilevel pages only";
}

int group3OneD(TIFF* out) { return TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, uint32(0)); }
int group3TwoD(TIFF* out)
{
    return TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, uint32(GROUP3OPT_2DENCODING));
}

// A dropTo has to name another row. Both predictor rows fall back to "lzw", which has no unfit
// test, so the fallback ends there.
constexpr CompressionOption kOptions[] = {
    {"none", COMPRESSION_NONE, 0, nullptr, nullptr, nullptr, "no compression"},
    {"packbits", COMPRESSION_PACKBITS, 0, nullptr, nullptr, nullptr, "PackBits run lengths"},
    {"lzw", COMPRESSION_LZW, 0, nullptr, nullptr, nullptr, "LZW"},
    {"lzw:2", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, horizontalUnfit, "lzw", nullptr,
     "LZW with horizontal differencing (8- and 16-bit samples)"},
    {"lzw:3", COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, floatingUnfit, "lzw", nullptr,
     "LZW with the floating point predictor (floating point samples)"},
    {"rle", COMPRESSION_CCITTRLE, 0, bilevelUnfit, nullptr, nullptr,
     "CCITT modified Huffman run lengths (bilevel pages)"},
    {"rlew", COMPRESSION_CCITTRLEW, 0, bilevelUnfit, nullptr, nullptr,
     "the same, each row word-aligned (bilevel pages)"},
    {"g3", COMPRESSION_CCITTFAX3, 0, bilevelUnfit, nullptr, group3OneD,
     "CCITT Group 3, one-dimensional (bilevel pages)"},
    {"g3:2d", COMPRESSION_CCITTFAX3, 0, bilevelUnfit, nullptr, group3TwoD,
     "CCITT Group 3, two-dimensional (bilevel pages)"},
    {"g4", COMPRESSION_CCITTFAX4, 0, bilevelUnfit, nullptr, nullptr,
     "CCITT Group 4 (bilevel pages)"},
};

} // namespace

std::span<const CompressionOption> compressionOptions() { return kOptions; }

const CompressionOption* findCompressionOption(const char* name)
{
    // The whole name must match, case included, so "lzw" never selects "lzw:2".
    for (const CompressionOption& c : kOptions)
        if (strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}
