/* Prints the size of every page of a TIFF file and decodes its first strip
 * or tile.  Build: cc -Iinclude examples/read_example.c -Lbuild -lquarvel */
#include <stdio.h>

#include "quarvel.h"

int main(int argc, char** argv)
{
    TIFF* tif = argc == 2 ? TIFFOpen(argv[1], "r") : NULL;
    if (!tif)
        return 1;
    do {
        uint32 width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        int tiled = TIFFIsTiled(tif);
        void* buf = _TIFFmalloc(tiled ? TIFFTileSize(tif) : TIFFStripSize(tif));
        int32 n =
            tiled ? TIFFReadEncodedTile(tif, 0, buf, -1) : TIFFReadEncodedStrip(tif, 0, buf, -1);
        printf("page %u: %ux%u, first %s: %d bytes\n", TIFFCurrentDirectory(tif), (unsigned)width,
               (unsigned)height, tiled ? "tile" : "strip", (int)n);
        _TIFFfree(buf);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return 0;
}
