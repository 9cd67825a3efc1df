/*
 * Moving along the directory chain: counting directories, making one of
 * them (or a SubIFD) current and unlinking one from a writable file.  Only
 * each directory's entry count and link field are touched; the directory
 * reader does the rest.
 */
#include "quarvel_private.h"

#include <stdint.h>

namespace {

/* One step without reporting. */
TIFFDirStep advance(TIFF* tif, uint32* nextdir, uint32* off)
{
    uint16 n = 0;
    return _TIFFReadDirLink(tif, *nextdir, &n, off, nextdir);
}

/* A directory that lies outside the file is malformed input; a read that
 * failed is an I/O failure.  The texts are the same for both. */
void reportStep(TIFF* tif, TIFFDirStep s)
{
    if (s == TIFFSTEP_OK)
        return;
    const bool count =
        s == TIFFSTEP_BADCOUNT || s == TIFFSTEP_SEEKFAILED || s == TIFFSTEP_COUNTFAILED;
    const bool io =
        s == TIFFSTEP_SEEKFAILED || s == TIFFSTEP_COUNTFAILED || s == TIFFSTEP_LINKFAILED;
    _TIFFReportError(tif, io ? TIFFMSG_IOFAILURE : TIFFMSG_MALFORMED, "TIFFAdvanceDirectory",
                     count ? "%s: Error fetching directory count"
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
        _TIFFReportError(tif, TIFFMSG_MALFORMED, module,
                         "%s: Directory chain loops back to offset %lu", tif->tif_name,
                         (unsigned long)off);
        return false;
    default:
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module,
                         "%s: Failed to allocate space for IFD list", tif->tif_name);
        return false;
    }
}

} // namespace

extern "C" {

int TIFFAdvanceDirectory(TIFF* tif, uint32* nextdir, uint32* off)
{
    const TIFFDirStep s = advance(tif, nextdir, off);
    reportStep(tif, s);
    return s == TIFFSTEP_OK;
}

uint16 TIFFNumberOfDirectories(TIFF* tif)
{
    VisitedSet seen;
    uint32 next = tif->tif_header.tiff_diroff;
    uint16 n = 0;
    while (next != 0) {
        if (n == 0xffff) {
            _TIFFReportWarning(tif, TIFFMSG_UNSUPPORTED, "TIFFNumberOfDirectories",
                               "%s: More than 65535 directories, counting stops there",
                               tif->tif_name);
            break;
        }
        /* A loop back ends the count, which is still valid: an oddity
         * worth a warning, not a failure. */
        int added = seen.add(next);
        if (added == 0) {
            _TIFFReportWarning(tif, TIFFMSG_MALFORMED, "TIFFNumberOfDirectories",
                               "%s: Directory chain loops back to offset %lu", tif->tif_name,
                               (unsigned long)next);
            break;
        }
        if (added < 0) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, "TIFFNumberOfDirectories",
                             "%s: Failed to allocate space for IFD list", tif->tif_name);
            break;
        }
        const TIFFDirStep s = advance(tif, &next, nullptr);
        reportStep(tif, s);
        /* A directory whose entries are all inside the file but whose link
         * is cut off still reads (its next offset counts as 0), so it is the
         * last one of the chain, as TIFFSetDirectory would find it. */
        if (s == TIFFSTEP_OK || s == TIFFSTEP_BADLINK || s == TIFFSTEP_LINKFAILED)
            n++;
        if (s != TIFFSTEP_OK)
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
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module,
                         "Can not unlink directory in read-only file");
        return 0;
    }
    /* Directories are counted from 1 here; 0 wraps round to 65535 steps. */
    VisitedSet seen;
    uint32 nextdir = tif->tif_header.tiff_diroff;
    uint32 linkpos = 4; /* the header's first-directory field */
    const uint16 steps = uint16(dirn - 1);
    for (uint16 i = 0; i < steps; i++) {
        if (nextdir == 0) {
            _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module, "Directory %d does not exist", dirn);
            return 0;
        }
        if (!visit(tif, seen, nextdir, module) || !TIFFAdvanceDirectory(tif, &nextdir, &linkpos))
            return 0;
    }
    /* The directory to remove must exist before its link is followed. */
    if (nextdir == 0) {
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, module, "Directory %d does not exist", dirn);
        return 0;
    }
    if (!TIFFAdvanceDirectory(tif, &nextdir, nullptr))
        return 0;

    if (tif->tif_flags & TIFF_SWAB)
        TIFFSwabLong(&nextdir);
    if (!SeekOK(tif, linkpos) || !WriteOK(tif, &nextdir, 4)) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, module, "Error writing directory link");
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
