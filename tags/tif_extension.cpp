/*
 * The small extension interface: the list of custom tags of the current
 * directory, access to the handle's tag methods for codecs and extenders,
 * and named client data hung on a handle.
 */
#include "quarvel_private.h"

extern "C" {

int TIFFGetTagListCount(TIFF* tif) { return tif->tif_dir.td_customValueCount; }

uint32 TIFFGetTagListEntry(TIFF* tif, int index)
{
    const TIFFDirectory* td = &tif->tif_dir;
    if (index < 0 || index >= td->td_customValueCount)
        return 0xffffffffU;
    return td->td_customValues[index].info->field_tag;
}

TIFFTagMethods* TIFFAccessTagMethods(TIFF* tif) { return &tif->tif_tagmethods; }

void* TIFFGetClientInfo(TIFF* tif, const char* name)
{
    for (TIFFClientInfoLink* link = tif->tif_clientinfo; link; link = link->next)
        if (strcmp(link->name, name) == 0)
            return link->data;
    return nullptr;
}

void TIFFSetClientInfo(TIFF* tif, void* data, const char* name)
{
    for (TIFFClientInfoLink* link = tif->tif_clientinfo; link; link = link->next) {
        if (strcmp(link->name, name) == 0) {
            link->data = data;
            return;
        }
    }

    // A name too long for the allocator's signed size cannot be stored.
    size_t len = strlen(name) + 1;
    TIFFClientInfoLink* link = nullptr;
    char* copy = nullptr;
    if (len <= INT32_MAX) {
        link = static_cast<TIFFClientInfoLink*>(_TIFFmalloc(sizeof(TIFFClientInfoLink)));
        copy = static_cast<char*>(_TIFFmalloc(static_cast<int32>(len)));
    }
    if (link == nullptr || copy == nullptr) {
        _TIFFfree(link);
        _TIFFfree(copy);
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, "TIFFSetClientInfo",
                         "%s: No space for client info \"%s\"", tif->tif_name, name);
        return;
    }
    _TIFFmemcpy(copy, name, static_cast<int32>(len));
    link->name = copy;
    link->data = data;
    link->next = tif->tif_clientinfo;
    tif->tif_clientinfo = link;
}

} // extern "C"
