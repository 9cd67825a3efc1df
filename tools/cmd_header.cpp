// quarvel header FILE: the three fields of the file header.
#include <cstdio>
#include <cstring>

#include "tool.h"

int cmdHeader(int argc, char** argv)
{
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0')
        return usageError("header", "unknown option %s", argv[1]);
    if (argc != 2)
        return usageError("header", argc < 2 ? "no FILE given" : "one FILE only");
    // Header only, read only: the library checks the header, nothing is
    // written and no directory is read.
    TIFF* tif = openInput("quarvel header", argv[1], "rh");
    if (tif == nullptr)
        return 1;

    // The handle keeps the header to itself, so the checked 8 bytes are
    // read again through the handle's own procedures.
    unsigned char h[8];
    thandle_t fd = TIFFClientdata(tif);
    bool ok = TIFFGetSeekProc(tif)(fd, 0, SEEK_SET) == 0 &&
              TIFFGetReadProc(tif)(fd, h, int32(sizeof h)) == int32(sizeof h);
    if (!ok) {
        fprintf(stderr, "%s: Cannot read TIFF header.\n", argv[1]);
        TIFFClose(tif);
        return 1;
    }
    uint16 version;
    uint32 diroff;
    memcpy(&version, h + 2, 2);
    memcpy(&diroff, h + 4, 4);
    if (TIFFIsByteSwapped(tif)) {
        TIFFSwabShort(&version);
        TIFFSwabLong(&diroff);
    }
    const char* order = TIFFIsBigEndian(tif) ? "big-endian" : "little-endian";
    printf("byte order: %s (%c%c)\n", order, h[0], h[1]);
    printf("version: %u\n", unsigned(version));
    printf("first directory: %u\n", unsigned(diroff));
    TIFFClose(tif);
    return 0;
}
