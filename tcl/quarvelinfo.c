/*
 * quarvelinfo: a Tcl extension that reaches the library only through the
 * stub table of the package "quarvel", which Tcl loads for it.
 *
 *   quarvelinfo::pages PATH
 *       One dict per directory of the file, in chain order, with the keys
 *       width, length, bits, samples, compression and photometric (an
 *       empty string when the file has no PhotometricInterpretation).
 *   quarvelinfo::write PATH WIDTH LENGTH ?none|packbits|lzw?
 *       Writes a one-page 8-bit RGB image in strips, the pixel at column x
 *       and row y being (x mod 256, y mod 256, (x xor y) mod 256).
 *
 * The library's error messages become the commands' error messages.
 */
#include "tclreport.h"

/* Opens the file with the library, the name translated as Tcl's own file
 * commands do (a leading ~, the system encoding). */
static TIFF* openFile(Tcl_Interp* interp, Tcl_Obj* path, const char* mode)
{
    Tcl_DString native;
    TIFF* tif;

    if (Tcl_TranslateFileName(interp, Tcl_GetString(path), &native) == NULL)
        return NULL;
    tif = TIFFOpen(Tcl_DStringValue(&native), mode);
    Tcl_DStringFree(&native);
    return tif;
}

static void putInt(Tcl_Interp* interp, Tcl_Obj* dict, const char* key, long value)
{
    Tcl_DictObjPut(interp, dict, Tcl_NewStringObj(key, -1), Tcl_NewLongObj(value));
}

static Tcl_Obj* describePage(Tcl_Interp* interp, TIFF* tif)
{
    uint32 width = 0, length = 0;
    uint16 bits = 0, samples = 0, compression = 0, photometric = 0;
    Tcl_Obj* page = Tcl_NewDictObj();

    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    putInt(interp, page, "width", (long)width);
    putInt(interp, page, "length", (long)length);
    putInt(interp, page, "bits", bits);
    putInt(interp, page, "samples", samples);
    putInt(interp, page, "compression", compression);
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, &photometric))
        putInt(interp, page, "photometric", photometric);
    else
        Tcl_DictObjPut(interp, page, Tcl_NewStringObj("photometric", -1), Tcl_NewObj());
    return page;
}

static int pagesCmd(ClientData unused, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    QuarvelReport report;
    Tcl_Obj* pages;
    TIFF* tif;

    (void)unused;
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    QuarvelReportBegin(&report, interp);
    tif = openFile(interp, objv[1], "r");
    if (tif == NULL) {
        /* A file without any directory fails without a message. */
        if (!report.reported)
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("%s: no image directory", Tcl_GetString(objv[1])));
        return QuarvelReportFail(&report, NULL);
    }
    pages = Tcl_NewListObj(0, NULL);
    Tcl_IncrRefCount(pages);
    do {
        Tcl_ListObjAppendElement(interp, pages, describePage(interp, tif));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    /* The chain ends quietly; a directory that cannot be read is an error. */
    if (report.reported) {
        Tcl_DecrRefCount(pages);
        return QuarvelReportFail(&report, NULL);
    }
    QuarvelReportEnd(&report);
    Tcl_SetObjResult(interp, pages);
    Tcl_DecrRefCount(pages);
    return TCL_OK;
}

static int writeRows(TIFF* tif, uint32 width, uint32 length)
{
    uint8* row = (uint8*)_TIFFmalloc((int32)(3 * width));
    uint32 x, y;
    int ok = row != NULL;

    for (y = 0; ok && y < length; ++y) {
        for (x = 0; x < width; ++x) {
            row[3 * x] = (uint8)x;
            row[3 * x + 1] = (uint8)y;
            row[3 * x + 2] = (uint8)(x ^ y);
        }
        ok = TIFFWriteScanline(tif, row, y, 0) == 1;
    }
    _TIFFfree(row);
    return ok;
}

static int writeCmd(ClientData unused, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    static const char* const names[] = {"none", "packbits", "lzw", NULL};
    static const uint16 schemes[] = {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW};
    QuarvelReport report;
    int width, length, scheme = 0, ok;
    TIFF* tif;

    (void)unused;
    if (objc != 4 && objc != 5) {
        Tcl_WrongNumArgs(interp, 1, objv, "path width length ?none|packbits|lzw?");
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[2], &width) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &length) != TCL_OK)
        return TCL_ERROR;
    /* Keeps a row's byte count, 3 x width, within the library's sizes. */
    if (width < 1 || length < 1 || width > 65535 || length > 65535) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("width and length must be 1 to 65535", -1));
        return TCL_ERROR;
    }
    if (objc == 5 &&
        Tcl_GetIndexFromObj(interp, objv[4], names, "compression", 0, &scheme) != TCL_OK)
        return TCL_ERROR;

    QuarvelReportBegin(&report, interp);
    tif = openFile(interp, objv[1], "w");
    if (tif == NULL)
        return QuarvelReportFail(&report, "cannot create the file");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32)width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32)length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, schemes[scheme]);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    ok = writeRows(tif, (uint32)width, (uint32)length);
    TIFFClose(tif);
    if (!ok || report.reported)
        return QuarvelReportFail(&report, "cannot write the image");
    QuarvelReportEnd(&report);
    return TCL_OK;
}

/* The entry point Tcl's load calls.  No safe variant: the commands read and
 * write files. */
__attribute__((visibility("default"))) int Quarvelinfo_Init(Tcl_Interp* interp)
{
    if (Tcl_InitStubs(interp, "8.5", 0) == NULL)
        return TCL_ERROR;
    if (Quarvel_InitStubs(interp, "3.8", 0) == NULL)
        return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "quarvelinfo::pages", pagesCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "quarvelinfo::write", writeCmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "quarvelinfo", QUARVEL_VERSION);
}
