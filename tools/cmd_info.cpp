// quarvel info [-s] [-c] [-m] FILE: the dump of every directory of the main
// chain, each followed by its SubIFDs and its EXIF directory.  A damaged
// directory is printed as far as it could be read, after the library's
// messages, and the walk goes on with the next directory it can reach.
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "commands.h"
#include "quarvel.h"

namespace {

// The chain is followed here through the handle's own I/O procedures, so
// that a directory the library cannot read does not hide the ones after it.
class ChainReader {
public:
    explicit ChainReader(TIFF* tif)
        : fd_(TIFFClientdata(tif)), read_(TIFFGetReadProc(tif)), seek_(TIFFGetSeekProc(tif)),
          swab_(TIFFIsByteSwapped(tif) != 0), size_(TIFFGetSizeProc(tif)(fd_))
    {}

    bool firstOffset(uint32* off) { return read32(4, off); }

    // The entry count of the directory at off, when it lies in the file.
    bool count(uint32 off, uint16* n)
    {
        if (uint64_t(off) + 2 > size_ || seek_(fd_, off, SEEK_SET) != off || read_(fd_, n, 2) != 2)
            return false;
        if (swab_)
            TIFFSwabShort(n);
        return true;
    }

    // Where the link field of a directory of n entries starts.
    static uint64_t linkAt(uint32 off, uint16 n) { return uint64_t(off) + 2 + 12 * uint64_t(n); }

    // Whether the whole directory (count and entries) lies in the file.
    bool entriesInFile(uint32 off)
    {
        uint16 n;
        return count(off, &n) && linkAt(off, n) <= size_;
    }

    bool next(uint32 off, uint16 n, uint32* link)
    {
        const uint64_t at = linkAt(off, n);
        return at + 4 <= size_ && read32(uint32(at), link);
    }

private:
    thandle_t fd_;
    TIFFReadWriteProc read_;
    TIFFSeekProc seek_;
    bool swab_;
    uint64_t size_;

    bool read32(uint32 at, uint32* v)
    {
        if (uint64_t(at) + 4 > size_ || seek_(fd_, at, SEEK_SET) != at || read_(fd_, v, 4) != 4)
            return false;
        if (swab_)
            TIFFSwabLong(v);
        return true;
    }
};

struct Info {
    TIFF* tif;
    ChainReader chain;
    long flags;
    int status = 0;

    // Reads one directory with the given reader and dumps it; the dump is
    // skipped only when not even the entries lie in the file.
    template <typename Read> bool show(uint32 off, Read read)
    {
        fflush(stdout);
        const bool ok = read() == 1;
        const bool readable = ok || chain.entriesInFile(off);
        if (!ok)
            status = 1;
        if (readable)
            TIFFPrintDirectory(tif, stdout, flags);
        return readable;
    }

    void mainDirectory(unsigned index, uint32 off)
    {
        printf("=== Directory %u (offset %lu) ===\n", index, (unsigned long)off);
        if (!show(off, [&] { return TIFFSetSubDirectory(tif, off); }))
            return;

        // Both lists belong to the directory about to be replaced: copy them.
        std::vector<uint32> subifds;
        uint16 nsub = 0;
        uint32* sub = nullptr;
        if (TIFFGetField(tif, TIFFTAG_SUBIFD, &nsub, &sub) == 1 && sub != nullptr)
            subifds.assign(sub, sub + nsub);
        uint32 exif = 0;
        if (TIFFGetField(tif, TIFFTAG_EXIFIFDOFFSET, &exif) != 1)
            exif = 0;

        for (size_t i = 0; i < subifds.size(); i++) {
            printf("--- SubIFD %zu of directory %u (offset %lu) ---\n", i, index,
                   (unsigned long)subifds[i]);
            show(subifds[i], [&] { return TIFFSetSubDirectory(tif, subifds[i]); });
        }
        if (exif != 0) {
            printf("--- EXIF directory of directory %u (offset %lu) ---\n", index,
                   (unsigned long)exif);
            show(exif, [&] { return TIFFReadEXIFDirectory(tif, exif); });
        }
    }
};

int usage()
{
    fprintf(stderr, "usage: quarvel info [-s] [-c] [-m] FILE\n");
    return 2;
}

} // namespace

int cmdInfo(int argc, char** argv)
{
    long flags = TIFFPRINT_NONE;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        for (const char* cp = argv[i] + 1; *cp; cp++) {
            switch (*cp) {
            case 's':
                flags |= TIFFPRINT_STRIPS;
                break;
            case 'c':
                flags |= TIFFPRINT_CURVES;
                break;
            case 'm':
                flags |= TIFFPRINT_COLORMAP;
                break;
            default:
                return usage();
            }
        }
    }
    if (i != argc - 1)
        return usage();
    const char* name = argv[i];

    // Header only: the directories are read one by one below, so that the
    // first one being damaged does not refuse the whole file.
    TIFF* tif = TIFFOpen(name, "rh");
    if (tif == nullptr)
        return 1;

    Info info{tif, ChainReader(tif), flags};
    uint32 off = 0;
    if (!info.chain.firstOffset(&off)) {
        TIFFClose(tif);
        return 1;
    }
    std::unordered_set<uint32> seen;
    for (unsigned index = 0; off != 0; index++) {
        if (!seen.insert(off).second) {
            fflush(stdout);
            fprintf(stderr, "%s: directory chain loops back to offset %lu\n", name,
                    (unsigned long)off);
            info.status = 1;
            break;
        }
        info.mainDirectory(index, off);

        uint16 n;
        if (!info.chain.count(off, &n)) {
            info.status = 1; // the library has reported the unreadable count
            break;
        }
        if (!info.chain.next(off, n, &off)) {
            fflush(stdout);
            fprintf(stderr, "%s: the link of directory %u lies outside the file\n", name, index);
            info.status = 1;
            break;
        }
    }
    fflush(stdout);
    TIFFClose(tif);
    return info.status;
}
