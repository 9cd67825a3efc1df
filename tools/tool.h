// What the subcommands of the quarvel program share: the command table's
// usage reporting, opening an input file with the system's reason for a
// failure, reading the directory chain, and the compression options.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "commands.h"
#include "quarvel.h"

// Reports a usage error of subcommand cmd ("quarvel CMD: WHAT" and the
// subcommand's synopsis on standard error) and returns 2.
int usageError(const char* cmd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A decimal number from 1 to 2^32-1, the whole of s.
bool parseCount(const char* s, uint32* v);

// TIFFOpen(path, mode), and when that fails, the reason the system gives
// ("No such file or directory", "Permission denied", "Is a directory") after
// the library's own message.  A directory is refused before the library
// sees it.  prog prefixes the tool's message ("quarvel info").
TIFF* openInput(const char* prog, const char* path, const char* mode);

// The main directory chain followed through the handle's own I/O
// procedures, so that a directory the library cannot read does not hide the
// ones after it, and so that reaching page n costs one step, not n.
class ChainReader {
public:
    explicit ChainReader(TIFF* tif);

    // The header's first directory offset.
    bool firstOffset(uint32* off);
    // The entry count of the directory at off, when it lies in the file.
    bool count(uint32 off, uint16* n);
    // Whether the whole directory (count and entries) lies in the file.
    bool entriesInFile(uint32 off);
    // The link of the directory at off with n entries, when it lies in the file.
    bool next(uint32 off, uint16 n, uint32* link);
    uint64_t fileSize() const { return size_; }

private:
    thandle_t fd_;
    TIFFReadWriteProc read_;
    TIFFSeekProc seek_;
    bool swab_;
    uint64_t size_;

    bool read32(uint32 at, uint32* v);
};

// Whether the library holds tag in the current directory as the built-in
// tag (or the codec's tag) it is, so that TIFFGetField stores its values in
// the documented shape.  A file can give a tag an entry of another type,
// which the library then keeps as a custom value with a count and an array:
// a getter given the built-in shape would then be handed the wrong
// arguments.
bool heldAsBuiltIn(TIFF* tif, uint32 tag);

// The name a scheme goes by ("LZW", "CCITT Group 4"), or its number.
std::string schemeName(uint16 scheme);

// Whether this build of the library encodes scheme: a small image is
// written with it into memory.  The answer is kept per scheme.
bool canEncode(uint16 scheme);

// What the compression options look at on a page.
struct PageKind {
    uint16 bps, spp, sampleFormat, photometric;
};

// One -c choice of quarvel copy: a name, the scheme and predictor it writes
// (predictor 0 leaves the Predictor tag out), what a page must be for it,
// and what is written instead on a page that is not.  unfit() gives the
// reason a page cannot take it, or nullptr when it can (nullptr: every page
// can).  dropTo names the option written instead (the same codec without its
// predictor, say); nullptr keeps the page's own compression.  configure(),
// when given, sets the option's codec tags on OUT after Compression.
struct CompressionOption {
    const char* name;
    uint16 scheme;
    uint16 predictor;
    const char* (*unfit)(const PageKind&);
    const char* dropTo;
    int (*configure)(TIFF* out);
    const char* help;
};
std::span<const CompressionOption> compressionOptions();
const CompressionOption* findCompressionOption(const char* name);
