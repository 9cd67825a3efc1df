// The codec framework: the default contents of a handle's codec slots, the
// built-in codec table, the process-wide list of codecs registered at run
// time, lookup by scheme, installation of a codec when Compression is set,
// and the stubs that report schemes which are known but cannot code data.
#include "quarvel_private.h"

namespace {

// The init of a scheme this build knows by name but cannot code.
int NotConfigured(TIFF*, int);

// Table entries name codecs by string literals; the record's field is not
// const for the sake of the C interface, but nobody writes through it.
constexpr char* codecName(const char* s) { return const_cast<char*>(s); }

} // namespace

extern "C" {

// Searched in this order after the registered codecs.  Schemes whose
// codecs are not built here are known but not configured.
const TIFFCodec _TIFFBuiltinCODECS[] = {
    {codecName("None"), COMPRESSION_NONE, TIFFInitDumpMode},
    {codecName("LZW"), COMPRESSION_LZW, TIFFInitLZW},
    {codecName("PackBits"), COMPRESSION_PACKBITS, TIFFInitPackBits},
    {codecName("ThunderScan"), COMPRESSION_THUNDERSCAN, TIFFInitThunderScan},
    {codecName("NeXT"), COMPRESSION_NEXT, TIFFInitNeXT},
    {codecName("JPEG"), COMPRESSION_JPEG, NotConfigured},
    {codecName("Old-style JPEG"), COMPRESSION_OJPEG, NotConfigured},
    {codecName("CCITT RLE"), COMPRESSION_CCITTRLE, TIFFInitCCITTRLE},
    {codecName("CCITT RLE/W"), COMPRESSION_CCITTRLEW, TIFFInitCCITTRLEW},
    {codecName("CCITT Group 3"), COMPRESSION_CCITTFAX3, TIFFInitCCITTFax3},
    {codecName("CCITT Group 4"), COMPRESSION_CCITTFAX4, TIFFInitCCITTFax4},
    {codecName("ISO JBIG"), COMPRESSION_JBIG, NotConfigured},
    {codecName("Deflate"), COMPRESSION_DEFLATE, NotConfigured},
    {codecName("AdobeDeflate"), COMPRESSION_ADOBE_DEFLATE, NotConfigured},
    {codecName("PixarLog"), COMPRESSION_PIXARLOG, NotConfigured},
    {codecName("OVKLog"), COMPRESSION_OVKLOG, TIFFInitOVKLog},
    {codecName("OVKLog24"), COMPRESSION_OVKLOG24, TIFFInitOVKLog},
    {nullptr, 0, nullptr},
};

} // extern "C"

namespace {

// One registration: the link, the record handed to the caller and, right
// behind the node in the same allocation, the copy of the name.
struct CodecNode {
    CodecNode* next;
    TIFFCodec info;
};

// Newest first.  Process-wide and unguarded: callers register codecs before
// handles are shared between threads.
CodecNode* registeredCODECS = nullptr;

// Reports "<scheme> <what>": the directory's scheme by name when it is
// known, by number otherwise.
void reportScheme(TIFF* tif, const char* what)
{
    const TIFFCodec* c = TIFFFindCODEC(tif->tif_dir.td_compression);
    if (c != nullptr)
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name, "%s %s", c->name, what);
    else
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name, "Compression scheme %u %s",
                         unsigned(tif->tif_dir.td_compression), what);
}

// The set-up slot of a scheme that is not configured: it fails the first
// strip or tile read or written, naming the scheme.
int _notConfigured(TIFF* tif)
{
    reportScheme(tif, "compression support is not configured");
    return 0;
}

int NotConfigured(TIFF* tif, int)
{
    tif->tif_decodestatus = 0;
    tif->tif_encodestatus = 0;
    tif->tif_setupdecode = _notConfigured;
    tif->tif_setupencode = _notConfigured;
    return 1;
}

bool isConfigured(const TIFFCodec* c)
{
    return c != nullptr && c->init != nullptr && c->init != NotConfigured;
}

// The coding slots of a scheme that cannot code data fail the call.
int notImplemented(TIFF* tif, const char* what)
{
    reportScheme(tif, what);
    return -1;
}

} // namespace

extern "C" {

const TIFFCodec* TIFFFindCODEC(uint16 scheme)
{
    for (const CodecNode* n = registeredCODECS; n != nullptr; n = n->next)
        if (n->info.scheme == scheme)
            return &n->info;
    for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name != nullptr; ++c)
        if (c->scheme == scheme)
            return c;
    return nullptr;
}

TIFFCodec* TIFFRegisterCODEC(uint16 scheme, const char* name, TIFFInitMethod init)
{
    if (name == nullptr)
        name = "";
    size_t len = strlen(name) + 1;
    size_t total = sizeof(CodecNode) + len;
    CodecNode* node =
        total <= 0x7FFFFFFF ? static_cast<CodecNode*>(_TIFFmalloc(int32(total))) : nullptr;
    if (node == nullptr) {
        TIFFErrorExt(nullptr, "TIFFRegisterCODEC", "No space to register compression scheme %s",
                     name);
        return nullptr;
    }
    char* copy = reinterpret_cast<char*>(node + 1);
    memcpy(copy, name, len);
    node->info.name = copy;
    node->info.scheme = scheme;
    node->info.init = init;
    node->next = registeredCODECS;
    registeredCODECS = node;
    return &node->info;
}

void TIFFUnRegisterCODEC(TIFFCodec* codec)
{
    for (CodecNode** link = &registeredCODECS; *link != nullptr; link = &(*link)->next) {
        if (&(*link)->info == codec) {
            CodecNode* node = *link;
            *link = node->next;
            _TIFFfree(node);
            return;
        }
    }
    TIFFErrorExt(nullptr, "TIFFUnRegisterCODEC",
                 "Cannot remove compression scheme %s; not registered",
                 codec != nullptr && codec->name != nullptr ? codec->name : "(null)");
}

int TIFFIsCODECConfigured(uint16 scheme) { return isConfigured(TIFFFindCODEC(scheme)) ? 1 : 0; }

TIFFCodec* TIFFGetConfiguredCODECs(void)
{
    // Every registered codec, newest first, whatever its init (a caller may
    // register a scheme only to name it); then every built-in codec that can
    // itself code data, so a built-in "not configured" record is never
    // listed, even for a scheme a registration serves.
    TIFFCodec* list = nullptr;
    int32 count = 0;
    auto append = [&](const TIFFCodec& c) {
        auto* grown = static_cast<TIFFCodec*>(
            _TIFFrealloc(list, int32((count + 1) * int32(sizeof(TIFFCodec)))));
        if (grown == nullptr)
            return false;
        list = grown;
        list[count++] = c;
        return true;
    };
    for (const CodecNode* n = registeredCODECS; n != nullptr; n = n->next)
        if (!append(n->info)) {
            _TIFFfree(list);
            return nullptr;
        }
    for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name != nullptr; ++c)
        if (isConfigured(c) && !append(*c)) {
            _TIFFfree(list);
            return nullptr;
        }
    auto* grown =
        static_cast<TIFFCodec*>(_TIFFrealloc(list, int32((count + 1) * int32(sizeof(TIFFCodec)))));
    if (grown == nullptr) {
        _TIFFfree(list);
        return nullptr;
    }
    list = grown;
    list[count] = TIFFCodec{nullptr, 0, nullptr};
    return list;
}

void _TIFFSetDefaultCompressionState(TIFF* tif)
{
    tif->tif_decodestatus = 1;
    tif->tif_setupdecode = _TIFFtrue;
    tif->tif_predecode = _TIFFNoPreCode;
    tif->tif_setupencode = _TIFFtrue;
    tif->tif_encodestatus = 1;
    tif->tif_preencode = _TIFFNoPreCode;
    tif->tif_postencode = _TIFFtrue;
    tif->tif_decoderow = _TIFFNoRowDecode;
    tif->tif_encoderow = _TIFFNoRowEncode;
    tif->tif_decodestrip = _TIFFNoStripDecode;
    tif->tif_encodestrip = _TIFFNoStripEncode;
    tif->tif_decodetile = _TIFFNoTileDecode;
    tif->tif_encodetile = _TIFFNoTileEncode;
    tif->tif_close = _TIFFvoid;
    tif->tif_seek = _TIFFNoSeek;
    tif->tif_cleanup = _TIFFvoid;
    tif->tif_defstripsize = _TIFFDefaultStripSize;
    tif->tif_deftilesize = _TIFFDefaultTileSize;
    tif->tif_flags &= ~TIFF_NOBITREV;
}

int TIFFSetCompressionScheme(TIFF* tif, int scheme)
{
    const TIFFCodec* c = TIFFFindCODEC(uint16(scheme));
    _TIFFSetDefaultCompressionState(tif);
    // An unknown scheme keeps the default slots: the file's tags stay usable
    // and any attempt to code its data reports the scheme.
    return c != nullptr && c->init != nullptr ? (*c->init)(tif, scheme) : 1;
}

int _TIFFNoRowEncode(TIFF* tif, uint8*, int32, uint16)
{
    return notImplemented(tif, "scanline encoding is not implemented");
}
int _TIFFNoStripEncode(TIFF* tif, uint8*, int32, uint16)
{
    return notImplemented(tif, "strip encoding is not implemented");
}
int _TIFFNoTileEncode(TIFF* tif, uint8*, int32, uint16)
{
    return notImplemented(tif, "tile encoding is not implemented");
}
int _TIFFNoRowDecode(TIFF* tif, uint8*, int32, uint16)
{
    return notImplemented(tif, "scanline decoding is not implemented");
}
int _TIFFNoStripDecode(TIFF* tif, uint8*, int32, uint16)
{
    return notImplemented(tif, "strip decoding is not implemented");
}
int _TIFFNoTileDecode(TIFF* tif, uint8*, int32, uint16)
{
    return notImplemented(tif, "tile decoding is not implemented");
}

int _TIFFNoSeek(TIFF* tif, uint32)
{
    _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, tif->tif_name,
                     "Compression algorithm does not support random access");
    return 0;
}

int _TIFFNoPreCode(TIFF*, uint16) { return 1; }
int _TIFFtrue(TIFF*) { return 1; }
void _TIFFvoid(TIFF*) {}

} // extern "C"
