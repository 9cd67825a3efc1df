/*
 * The library over Tcl channels: a plain file is read through a descriptor
 * of its own, from the start whatever the channel had read, and the
 * channel stays usable after TIFFClose; a channel with a transformation
 * stacked on it is read through the channel, so that the library sees the
 * transformed bytes and not the file's.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tclio.h"

enum { kWidth = 8, kLength = 5, kRowBytes = 3 * kWidth };

static int failures = 0;

static void expect(int ok, const char* what)
{
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

static unsigned char sample(uint32 x, uint32 y, int c)
{
    return (unsigned char)(31 * x + 7 * y + c);
}

/* An 8 x 5 RGB LZW file in strips of two rows. */
static int writeImage(const char* path)
{
    TIFF* tif = TIFFOpen(path, "w");
    unsigned char row[kRowBytes];
    uint32 x, y;
    int ok = tif != NULL;

    if (!ok)
        return 0;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32)kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32)kLength);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    for (y = 0; ok && y < kLength; ++y) {
        for (x = 0; x < 3 * kWidth; ++x)
            row[x] = sample(x / 3, y, (int)(x % 3));
        ok = TIFFWriteScanline(tif, row, y, 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

/* The file with every byte inverted, which the transformation below
 * inverts back. */
static int writeInverted(const char* from, const char* to)
{
    FILE* in = fopen(from, "rb");
    FILE* out = fopen(to, "wb");
    int c, ok = in != NULL && out != NULL;

    while (ok && (c = getc(in)) != EOF)
        ok = putc(255 - c, out) != EOF;
    if (in != NULL)
        fclose(in);
    if (out != NULL)
        ok = fclose(out) == 0 && ok;
    return ok;
}

/* Every row of the image read through tif matches what writeImage wrote. */
static int samplesMatch(TIFF* tif)
{
    unsigned char row[kRowBytes];
    uint32 x, y;

    for (y = 0; y < kLength; ++y) {
        if (TIFFReadScanline(tif, row, y, 0) != 1)
            return 0;
        for (x = 0; x < 3 * kWidth; ++x)
            if (row[x] != sample(x / 3, y, (int)(x % 3)))
                return 0;
    }
    return 1;
}

static Tcl_Channel openBinary(Tcl_Interp* interp, const char* path)
{
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, path, "r", 0);
    if (chan != NULL)
        Tcl_SetChannelOption(interp, chan, "-translation", "binary");
    return chan;
}

static void plainFile(Tcl_Interp* interp, const char* path)
{
    Tcl_Channel chan = openBinary(interp, path);
    ClientData handle;
    char header[4];
    TIFF *tif, *again;
    int anyThread = 0;

    expect(chan != NULL, "the file opens as a channel");
    if (chan == NULL)
        return;
    /* The channel has read ahead into its buffer and stands past the
     * header. */
    expect(Tcl_Read(chan, header, 2) == 2, "the channel reads");
    tif = QuarvelOpenChannelReader(chan, path, &anyThread);
    expect(tif != NULL && anyThread, "a plain file opens, for any thread to read");
    if (tif != NULL) {
        Tcl_GetChannelHandle(chan, TCL_READABLE, &handle);
        expect(TIFFFileno(tif) >= 0 && TIFFFileno(tif) != (int)(intptr_t)handle,
               "a plain file is read through a descriptor of its own");
        /* Opened again for a second thread: an offset of its own, which a
         * duplicate descriptor would share. */
        again = QuarvelReopenReader(tif);
        expect(again != NULL, "a plain file opens again");
        if (again != NULL) {
            expect(lseek(TIFFFileno(tif), 5, SEEK_SET) == 5 &&
                       lseek(TIFFFileno(again), 0, SEEK_CUR) != 5,
                   "the second handle's offset is its own");
            expect(samplesMatch(again), "the second handle's samples");
            TIFFClose(again);
        }
        expect(samplesMatch(tif), "a plain file's samples");
        TIFFClose(tif);
    }
    expect(Tcl_Seek(chan, 0, SEEK_SET) == 0 && Tcl_Read(chan, header, 4) == 4 &&
               memcmp(header, "II*", 4) == 0,
           "the channel reads its file after TIFFClose");
    Tcl_Close(NULL, chan);
}

/* The inverted file under a transformation that inverts what is read: a
 * read of the descriptor would see no TIFF header. */
static void stackedChannel(Tcl_Interp* interp, const char* path)
{
    static const char invert[] =
        "proc invert {op handle args} {\n"
        "    switch -- $op {\n"
        "        initialize {return {initialize finalize read clear}}\n"
        "        read {binary scan [lindex $args 0] cu* bytes\n"
        "            return [binary format c* [lmap b $bytes {expr {255 - $b}}]]}\n"
        "    }\n"
        "}\n";
    Tcl_Channel bottom = openBinary(interp, path);
    Tcl_Channel top;
    TIFF* tif;
    int anyThread = 1;
    char script[256];

    expect(bottom != NULL, "the inverted file opens as a channel");
    if (bottom == NULL)
        return;
    Tcl_RegisterChannel(interp, bottom);
    snprintf(script, sizeof script, "chan push %s invert", Tcl_GetChannelName(bottom));
    if (Tcl_Eval(interp, invert) != TCL_OK || Tcl_Eval(interp, script) != TCL_OK) {
        printf("FAILED: chan push: %s\n", Tcl_GetStringResult(interp));
        ++failures;
        return;
    }
    top = Tcl_GetChannel(interp, Tcl_GetChannelName(bottom), NULL);
    /* Both the transformation and the file beneath it read the same
     * transformed bytes. */
    tif = QuarvelOpenChannelReader(top, path, &anyThread);
    expect(tif != NULL && samplesMatch(tif) && !anyThread,
           "a stacked channel is read through the channel, on its thread only");
    if (tif != NULL)
        TIFFClose(tif);
    tif = QuarvelOpenChannel(bottom, path, "r");
    expect(tif != NULL && samplesMatch(tif), "the file under a transformation too");
    if (tif != NULL)
        TIFFClose(tif);
    Tcl_UnregisterChannel(interp, top);
}

int main(int argc, char** argv)
{
    char path[64], inverted[64];
    Tcl_Interp* interp;

    (void)argc;
    Tcl_FindExecutable(argv[0]);
    interp = Tcl_CreateInterp();
    snprintf(path, sizeof path, "tclio-test-%d.tif", (int)getpid());
    snprintf(inverted, sizeof inverted, "tclio-test-%d-inverted.tif", (int)getpid());
    if (!writeImage(path) || !writeInverted(path, inverted)) {
        printf("FAILED: cannot write the test files\n");
        return 1;
    }
    plainFile(interp, path);
    stackedChannel(interp, inverted);
    Tcl_DeleteInterp(interp);
    remove(path);
    remove(inverted);
    if (failures == 0)
        printf("all passed\n");
    return failures == 0 ? 0 : 1;
}
