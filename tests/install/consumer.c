/* A program built against an installed Quarvel: it writes a one-page file
 * with the library, reads it back and prints what it found. */
#include <stdio.h>
#include <string.h>

#include <quarvel.h>

int main(int argc, char** argv)
{
    unsigned char row[4] = {0, 85, 170, 255}, back[4] = {0};
    uint32 width = 0;
    TIFF* tif;
    if (argc != 2)
        return 2;
    tif = TIFFOpen(argv[1], "w");
    if (!tif || !TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4) ||
        !TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1) ||
        !TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) ||
        !TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK) ||
        TIFFWriteEncodedStrip(tif, 0, row, 4) != 4)
        return 1;
    TIFFClose(tif);
    tif = TIFFOpen(argv[1], "r");
    if (!tif || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        TIFFReadEncodedStrip(tif, 0, back, 4) != 4 || memcmp(row, back, 4) != 0)
        return 1;
    TIFFClose(tif);
    printf("%s: width %u\n", TIFFGetVersion(), (unsigned)width);
    return 0;
}
