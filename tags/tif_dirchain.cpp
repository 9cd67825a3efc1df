/*
 * Moving along the directory chain: counting directories, making one of
 * them (or a SubIFD) current and unlinking one from a writable file.  Only
 * each directory's entry count and link field are touched; the directory
 * reader does the rest.
 */
#include "quarvel_private.h"

#include <stdint.h>

namespace {

/* How one step along the chain ended, as navigation tells them apart. */
enum class Step {
    ok,
    badCount,   /* the entry count could not be read */
    badLink,    /* the entries lie inside the file, the link field does not */
    badEntries, /* the link field would start beyond the end of the file */
};

/* One step without reporting. */
Step advance(TIFF* tif, uint32* nextdir, uint32* off)
{
    uint16 n = 0;
    switch (_TIFFReadDirLink(tif, *nextdir, &n, off, nextdir)) {
    case TIFFSTEP_OK:
        return Step::ok;
    case TIFFSTEP_BADLINK:
        return Step::badLink;
    case TIFFSTEP_BADENTRIES:
        return Step::badEntries;
    default:
        return Step::badCount;
    }
}

void reportStep(TIFF* tif, Step s)
{
    if (s == Step::ok)
        return;
    TIFFErrorExt(tif->tif_clientdata, "TIFFAdvanceDirectory",
                 s == Step::badCount ? "%s: Error fetching directory count"
                                     : "%s: Error fetching directory link",
                 tif->tif_name);
}

/* The offsets a walk has passed, so that a chain looping back ends; the
 * hash set keeps a walk of N directories O(N). */
class VisitedSet {
public:
    VisitedSet() = default;
    VisitedSet(const VisitedSet&) = delete;
    VisitedSet& operator=(const VisitedSet&) = delete;
    ~VisitedSet() { _TIFFOffsetSetFree(&set_); }

    /* 1 when newly added, 0 when already there, -1 when out of memory. */
    int add(uint32 off) { return _TIFFOffsetSetAdd(&set_, off); }

private:
    TIFFOffsetSet set_{};
};

/* Records a directory about to be passed; false after reporting a loop or
 * an allocation failure under the caller's module. */
bool visit(TIFF* tif, VisitedSet& seen, uint32 off, const char* module)
{
    switch (seen.add(off)) {
    case 1:
        return true;
    case 0:
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Directory chain loops back to offset %lu",
                     tif->tif_name, (unsigned long)off);
        return false;
    default:
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Failed to allocate space for IFD list",
                     tif->tif_name);
        return false;
    }
}

} // namespace

extern "C" {

int TIFFAdvanceDirectory(TIFF* tif, uint32* nextdir, uint32* off)
{
    const Step s = advance(tif, nextdir, off);
    reportStep(tif, s);
    return s == Step::ok;
}

uint16 TIFFNumberOfDirectories(TIFF* tif)
{
    VisitedSet seen;
    uint32 next = tif->tif_header.tiff_diroff;
    uint16 n = 0;
    while (next != 0) {
        if (n == 0xffff) {
            TIFFWarningExt(tif->tif_clientdata, "TIFFNumberOfDirectories",
                           "%s: More than 65535 directories, counting stops there", tif->tif_name);
            break;
        }
        /* A loop back ends the count, which is still valid: an oddity
         * worth a warning, not a failure. */
        int added = seen.add(next);
        if (added == 0) {
            TIFFWarningExt(tif->tif_clientdata, "TIFFNumberOfDirectories",
                           "%s: Directory chain loops back to offset %lu", tif->tif_name,
                           (unsigned long)next);
            break;
        }
        if (added < 0) {
            TIFFErrorExt(tif->tif_clientdata, "TIFFNumberOfDirectories",
                         "%s: Failed to allocate space for IFD list", tif->tif_name);
            break;
        }
        const Step s = advance(tif, &next, nullptr);
        reportStep(tif, s);
        /* A directory whose entries are all inside the file but whose link
         * is cut off still reads (its next offset counts as 0), so it is the
         * last one of the chain, as TIFFSetDirectory would find it. */
        if (s == Step::ok || s == Step::badLink)
            n++;
        if (s != Step::ok)
            break;
    }
    return n;
}

int TIFFSetDirectory(TIFF* tif, uint16 dirn)
{
    VisitedSet seen;
    uint32 next = tif->tif_header.tiff_diroff;
    uint16 steps = 0;
    for (; steps < dirn && next != 0; steps++) {
        if (!visit(tif, seen, next, "TIFFSetDirectory") ||
            !TIFFAdvanceDirectory(tif, &next, nullptr))
            return 0;
    }
    /* Beyond the end of the chain: the reader would fail on offset 0, so
     * fail here and keep the current directory usable. */
    if (next == 0)
        return 0;
    /* A chain looping back must not yield directories past its end. */
    if (!visit(tif, seen, next, "TIFFSetDirectory"))
        return 0;
    tif->tif_nextdiroff = next;
    /* The reader counts the directory it reads. */
    tif->tif_curdir = uint16(steps - 1);
    /* Restart the reader's loop detection: this is a fresh walk. */
    tif->tif_dirnumber = 0;
    return TIFFReadDirectory(tif);
}

int TIFFSetSubDirectory(TIFF* tif, uint32 diroff)
{
    tif->tif_nextdiroff = diroff;
    tif->tif_dirnumber = 0;
    return TIFFReadDirectory(tif);
}

uint32 TIFFCurrentDirOffset(TIFF* tif) { return tif->tif_diroff; }

int TIFFLastDirectory(TIFF* tif) { return tif->tif_nextdiroff == 0; }

int TIFFUnlinkDirectory(TIFF* tif, uint16 dirn)
{
    static const char module[] = "TIFFUnlinkDirectory";

    if (tif->tif_mode == O_RDONLY) {
        TIFFErrorExt(tif->tif_clientdata, module, "Can not unlink directory in read-only file");
        return 0;
    }
    /* Directories are counted from 1 here; 0 wraps round to 65535 steps. */
    VisitedSet seen;
    uint32 nextdir = tif->tif_header.tiff_diroff;
    uint32 linkpos = 4; /* the header's first-directory field */
    const uint16 steps = uint16(dirn - 1);
    for (uint16 i = 0; i < steps; i++) {
        if (nextdir == 0) {
            TIFFErrorExt(tif->tif_clientdata, module, "Directory %d does not exist", dirn);
            return 0;
        }
        if (!visit(tif, seen, nextdir, module) || !TIFFAdvanceDirectory(tif, &nextdir, &linkpos))
            return 0;
    }
    /* The directory to remove must exist before its link is followed. */
    if (nextdir == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Directory %d does not exist", dirn);
        return 0;
    }
    if (!TIFFAdvanceDirectory(tif, &nextdir, nullptr))
        return 0;

    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwabLong(&nextdir);
    if (!SeekOK(tif, linkpos) || !WriteOK(tif, &nextdir, 4)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
        return 0;
    }

    /* Leave a fresh, empty directory so that only appending remains. */
    if (tif->tif_cleanup != nullptr)
        (*tif->tif_cleanup)(tif);
    if ((tif->tif_flags & TIFF_MYBUFFER) && tif->tif_rawdata != nullptr) {
        _TIFFfree(tif->tif_rawdata);
        tif->tif_rawdata = nullptr;
        tif->tif_rawcc = 0;
    }
    tif->tif_flags &= ~(TIFF_BEENWRITING | TIFF_BUFFERSETUP | TIFF_POSTENCODE);
    TIFFFreeDirectory(tif);
    TIFFCreateDirectory(tif);
    /* The writer's memory of where the chain ends is stale now. */
    tif->tif_lastlinkoff = 0;
    tif->tif_placeddiroff = 0;
    tif->tif_placedsize = 0;
    tif->tif_placedlinkoff = 0;
    return 1;
}

} // extern "C"
