// quarvel info [-s] [-c] [-m] [-d N] FILE...: the dump of every directory
// of the main chain (or of directory N only), each followed by its SubIFDs
// and its EXIF directory.  A damaged directory is printed as far as it could
// be read, after the library's messages, and the walk goes on with the next
// directory it can reach.  Files are opened without strip chopping, so the
// dump shows the strips the file holds.
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "tool.h"

namespace {

const char kProg[] = "quarvel info";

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
        if (heldAsBuiltIn(tif, TIFFTAG_SUBIFD) &&
            TIFFGetField(tif, TIFFTAG_SUBIFD, &nsub, &sub) == 1 && sub != nullptr)
            subifds.assign(sub, sub + nsub);
        uint32 exif = 0;
        if (!heldAsBuiltIn(tif, TIFFTAG_EXIFIFDOFFSET) ||
            TIFFGetField(tif, TIFFTAG_EXIFIFDOFFSET, &exif) != 1)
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

// Dumps one file; returns its exit status.  dirn < 0 shows every directory.
int infoFile(const char* name, long flags, long dirn)
{
    // Header only: the directories are read one by one below, so that the
    // first one being damaged does not refuse the whole file.
    TIFF* tif = openInput(kProg, name, "rhc");
    if (tif == nullptr)
        return 1;

    Info info{tif, ChainReader(tif), flags};
    uint32 off = 0;
    if (!info.chain.firstOffset(&off)) {
        TIFFClose(tif);
        return 1;
    }
    if (off == 0) {
        fprintf(stderr, "%s: %s: no image directory\n", kProg, name);
        TIFFClose(tif);
        return 1;
    }
    std::unordered_set<uint32> seen;
    unsigned index = 0;
    for (; off != 0; index++) {
        if (!seen.insert(off).second) {
            fflush(stdout);
            fprintf(stderr, "%s: directory chain loops back to offset %lu\n", name,
                    (unsigned long)off);
            info.status = 1;
            break;
        }
        if (dirn < 0 || index == unsigned(dirn))
            info.mainDirectory(index, off);
        if (index == unsigned(dirn))
            break;

        uint16 n;
        if (!info.chain.count(off, &n)) {
            if (dirn >= 0) // the walk has not reached N, and the library has not spoken
                fprintf(stderr, "%s: %s: the directory at offset %lu lies outside the file\n",
                        kProg, name, (unsigned long)off);
            info.status = 1; // without -d the library has reported the unreadable count
            break;
        }
        if (!info.chain.next(off, n, &off)) {
            fflush(stdout);
            fprintf(stderr, "%s: the link of directory %u lies outside the file\n", name, index);
            info.status = 1;
            break;
        }
    }
    if (dirn >= 0 && index < unsigned(dirn) && info.status == 0) {
        fprintf(stderr, "%s: %s: no directory %ld (the file has %u)\n", kProg, name, dirn, index);
        info.status = 1;
    }
    fflush(stdout);
    TIFFClose(tif);
    return info.status;
}

} // namespace

int cmdInfo(int argc, char** argv)
{
    long flags = TIFFPRINT_NONE, dirn = -1;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        if (strcmp(argv[i], "-d") == 0) {
            uint32 n = 0;
            if (i + 1 == argc)
                return usageError("info", "-d needs a directory number");
            if (strcmp(argv[++i], "0") != 0 && (!parseCount(argv[i], &n) || n > 65535))
                return usageError("info", "-d needs a directory number from 0 to 65535");
            dirn = long(n);
            continue;
        }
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
                return usageError("info", "unknown option -%c", *cp);
            }
        }
    }
    if (i == argc)
        return usageError("info", "no FILE given");
    int status = 0;
    for (int f = i; f < argc; f++) {
        if (argc - i > 1)
            printf("%s=== File %s ===\n", f > i ? "\n" : "", argv[f]);
        if (infoFile(argv[f], flags, dirn) != 0)
            status = 1;
    }
    return status;
}
