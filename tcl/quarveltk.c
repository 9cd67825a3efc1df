/*
 * quarveltk: the Tk photo image format "tiff", calling Tk and the library
 * through their stub tables only.
 *
 *   image create photo -file x.tif ?-format {tiff ?-index N?}?
 *   image create photo -data $data ?-format ...?   (binary or base64)
 *   $img write out.tif -format {tiff ?-compression none|packbits|lzw?}
 *   $img data -format {tiff ...}                   (base64)
 *
 * Reading takes any image the library's RGBA reader converts, from the
 * directory that -index names (counting from 0).  Large 8-bit RGB and grey
 * images in strips are decoded on two threads, band by band in turn.
 * Writing stores 8-bit RGB, or RGBA with unassociated alpha when a pixel is
 * not fully opaque.
 *
 * Without -format Tk offers every file to every format, so a file only
 * matches here when it starts with a TIFF header.  With -format tiff every
 * file matches, and one that is not TIFF fails with the library's message.
 */
#include <string.h>
#include <tk.h>

/* The decoding thread of large images synchronises through Tcl's mutexes
 * and conditions, which tcl.h makes empty without this. */
#ifndef TCL_THREADS
#error "quarveltk needs TCL_THREADS"
#endif

#include "tclio.h"
#include "tclreport.h"

/* ---- Format options -------------------------------------------------- */

typedef struct {
    int index;          /* the directory to read */
    uint16 compression; /* the scheme to write with */
} FormatOptions;

/* The options after the format's name, {tiff -index 1}. */
static int parseFormat(Tcl_Interp* interp, Tcl_Obj* format, FormatOptions* options)
{
    static const char* const optionNames[] = {"-compression", "-index", NULL};
    static const char* const compressionNames[] = {"none", "packbits", "lzw", NULL};
    static const uint16 schemes[] = {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW};
    Tcl_Obj** objv;
    int objc, i, option, value;

    options->index = 0;
    options->compression = COMPRESSION_NONE;
    if (format == NULL)
        return TCL_OK;
    if (Tcl_ListObjGetElements(interp, format, &objc, &objv) != TCL_OK)
        return TCL_ERROR;
    for (i = 1; i < objc; i += 2) {
        if (Tcl_GetIndexFromObj(interp, objv[i], optionNames, "option", 0, &option) != TCL_OK)
            return TCL_ERROR;
        if (i + 1 == objc) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("value for \"%s\" missing", optionNames[option]));
            return TCL_ERROR;
        }
        if (option == 0) {
            if (Tcl_GetIndexFromObj(interp, objv[i + 1], compressionNames, "compression", 0,
                                    &value) != TCL_OK)
                return TCL_ERROR;
            options->compression = schemes[value];
        } else {
            if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK)
                return TCL_ERROR;
            if (value < 0 || value > 65535) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj("-index must be 0 to 65535", -1));
                return TCL_ERROR;
            }
            options->index = value;
        }
    }
    return TCL_OK;
}

/* ---- Where an image comes from --------------------------------------- */

/* A channel Tk opened, or bytes of a Tcl value. */
typedef struct {
    Tcl_Channel chan;
    QuarvelMemory memory;
    const char* name;
} Source;

/* *anyThread tells whether a thread other than the interpreter's may read
 * through the handle: memory, or a file's own descriptor. */
static TIFF* openSource(Source* source, int* anyThread)
{
    *anyThread = 1;
    return source->chan != NULL ? QuarvelOpenChannelReader(source->chan, source->name, anyThread)
                                : QuarvelOpenMemory(&source->memory, source->name, "r");
}

static int hasTiffHeader(const unsigned char* p, int size)
{
    return size >= 4 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                         (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
}

/* The bytes of -data: the value itself when it holds a TIFF header, else
 * the value decoded as base64.  A new reference, or NULL when the value is
 * neither. */
static Tcl_Obj* dataBytes(Tcl_Interp* interp, Tcl_Obj* data)
{
    Tcl_Obj* decode[4];
    Tcl_Obj* bytes = NULL;
    int size, i;
    const unsigned char* p = Tcl_GetByteArrayFromObj(data, &size);

    if (hasTiffHeader(p, size)) {
        Tcl_IncrRefCount(data);
        return data;
    }
    decode[0] = Tcl_NewStringObj("::binary", -1);
    decode[1] = Tcl_NewStringObj("decode", -1);
    decode[2] = Tcl_NewStringObj("base64", -1);
    decode[3] = data;
    for (i = 0; i < 3; ++i)
        Tcl_IncrRefCount(decode[i]);
    if (Tcl_EvalObjv(interp, 4, decode, TCL_EVAL_GLOBAL) == TCL_OK) {
        bytes = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(bytes);
    }
    Tcl_ResetResult(interp);
    for (i = 0; i < 3; ++i)
        Tcl_DecrRefCount(decode[i]);
    return bytes;
}

static void sourceFromBytes(Source* source, Tcl_Obj* bytes)
{
    int size;

    source->chan = NULL;
    source->name = "TIFF data";
    source->memory.data = Tcl_GetByteArrayFromObj(bytes, &size);
    source->memory.size = (uint32)size;
    source->memory.capacity = 0;
    source->memory.writable = 0;
}

/* ---- Matching -------------------------------------------------------- */

/* The size of the image the format options name.  Any failure is left for
 * the read to report: this only measures, silently. */
static void measure(Tcl_Interp* interp, Source* source, Tcl_Obj* format, int* width, int* height)
{
    FormatOptions options;
    QuarvelReport report;
    uint32 w = 0, h = 0;
    int anyThread;
    TIFF* tif;

    if (parseFormat(interp, format, &options) != TCL_OK) {
        Tcl_ResetResult(interp);
        return;
    }
    QuarvelReportBegin(&report, interp);
    tif = openSource(source, &anyThread);
    if (tif != NULL) {
        if (options.index == 0 || TIFFSetDirectory(tif, (uint16)options.index)) {
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        }
        TIFFClose(tif);
    }
    QuarvelReportEnd(&report);
    Tcl_ResetResult(interp);
    if (w >= 1 && w <= 0x7fffffff && h >= 1 && h <= 0x7fffffff) {
        *width = (int)w;
        *height = (int)h;
    }
}

static int fileMatch(Tcl_Channel chan, const char* fileName, Tcl_Obj* format, int* width,
                     int* height, Tcl_Interp* interp)
{
    unsigned char header[4];
    Source source;
    int size = Tcl_Read(chan, (char*)header, sizeof header);

    *width = *height = 1;
    if (!hasTiffHeader(header, size))
        return format != NULL;
    source.chan = chan;
    source.name = fileName;
    measure(interp, &source, format, width, height);
    return 1;
}

static int stringMatch(Tcl_Obj* data, Tcl_Obj* format, int* width, int* height, Tcl_Interp* interp)
{
    Tcl_Obj* bytes = dataBytes(interp, data);
    const unsigned char* p;
    Source source;
    int size, tiff;

    *width = *height = 1;
    if (bytes == NULL)
        return format != NULL;
    p = Tcl_GetByteArrayFromObj(bytes, &size);
    tiff = hasTiffHeader(p, size);
    if (tiff) {
        sourceFromBytes(&source, bytes);
        measure(interp, &source, format, width, height);
    }
    Tcl_DecrRefCount(bytes);
    return tiff || format != NULL;
}

/* ---- Reading --------------------------------------------------------- */

/* Where in the photo the rectangle (x, y, width, height) of the image
 * goes, once clipped to the image. */
typedef struct {
    Tk_PhotoHandle photo;
    int destX, destY;
    uint32 x, y, width, height;
} Placement;

/* Puts one band of rows, the top one being row y of the image.  Before
 * the first band the photo grows to its final size at once: growing with
 * each band would copy all the rows put so far every time.  It grows only
 * once a band has been read, so that an image whose data is not there does
 * not make the photo allocate what its header claims. */
static int putBand(Tcl_Interp* interp, const Placement* place, Tk_PhotoImageBlock* block, uint32 y)
{
    int destY = place->destY + (int)(y - place->y);

    if (y == place->y && Tk_PhotoExpand(interp, place->photo, place->destX + (int)place->width,
                                        place->destY + (int)place->height) != TCL_OK)
        return TCL_ERROR;
    return Tk_PhotoPutBlock(interp, place->photo, block, place->destX, destY, block->width,
                            block->height, TK_PHOTO_COMPOSITE_SET);
}

static int readFailed(Tcl_Interp* interp, const QuarvelReport* report, TIFF* tif, const char* what)
{
    if (!report->reported)
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: %s", TIFFFileName(tif), what));
    return TCL_ERROR;
}

/* Images whose samples a photo takes as they are stored: 8-bit RGB, or
 * 8-bit grey with black at zero, in strips, top row first, with no other
 * samples.  For these the RGBA reader's conversion would only add opaque
 * alpha, which Tk adds itself to a block without alpha, so their rows go
 * from the decoder to the photo with no pass of ours in between.  The
 * samples per pixel, or 0 for every other image. */
static int storedAsShown(TIFF* tif)
{
    uint16 bits = 0, samples = 0, photometric = 0, planar = 0, orientation = 0, extras = 0;
    uint16* types = NULL;

    if (TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, &photometric))
        return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIGURATION, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &types);
    if (bits != 8 || extras != 0 || orientation != ORIENTATION_TOPLEFT)
        return 0;
    if (photometric == PHOTOMETRIC_RGB && samples == 3 && planar == PLANARCONFIG_CONTIG)
        return 3;
    return photometric == PHOTOMETRIC_MINISBLACK && samples == 1 ? 1 : 0;
}

/* Bytes of decoded rows per band of an image stored as shown: small
 * enough that a band is still in the cache when Tk copies it. */
enum { kStoredBandBytes = 256 * 1024 };

/* Images of at least this many bytes of rows are decoded on two threads,
 * band by band in turn; for smaller ones a thread costs more than it
 * saves. */
enum { kThreadedBytes = 1024 * 1024 };

/* Bands the second thread may decode ahead of Tk. */
enum { kRingBands = 3 };

/* The rows of a placement in an image stored as shown, band by band: band
 * 0 starts at the placement's top row, band k > 0 at base + k * rows. */
typedef struct {
    TIFF* tif;
    const Placement* place;
    int32 rowBytes;
    uint32 first; /* the first row decoded: the start of the first strip */
    uint32 base;  /* where bands after the first start from */
    uint32 rows;  /* rows per band */
    uint32 bands; /* bands of the placement */
} StoredRows;

static uint32 bandStart(const StoredRows* s, uint32 n)
{
    return n == 0 ? s->place->y : s->base + n * s->rows;
}

static uint32 bandEnd(const StoredRows* s, uint32 n)
{
    uint32 end = s->place->y + s->place->height;

    return end - bandStart(s, n) <= s->rows ? end : s->base + (n + 1) * s->rows;
}

/* Decodes band n into buffer; 0 on a read error, which the library has
 * reported.  Decoders go forward from a strip's first row only, so the
 * rows above the placement in its first strip are decoded and dropped
 * before band 0. */
static int readBand(const StoredRows* s, unsigned char* buffer, uint32 n)
{
    uint32 y = bandStart(s, n), end = bandEnd(s, n), i;

    if (n == 0)
        for (i = s->first; i < y; ++i)
            if (TIFFReadScanline(s->tif, buffer, i, 0) < 0)
                return 0;
    for (i = y; i < end; ++i)
        if (TIFFReadScanline(s->tif, buffer + (size_t)(i - y) * (size_t)s->rowBytes, i, 0) < 0)
            return 0;
    return 1;
}

static int putStoredBand(Tcl_Interp* interp, const StoredRows* s, Tk_PhotoImageBlock* block,
                         unsigned char* buffer, uint32 n)
{
    block->pixelPtr = buffer + (size_t)s->place->x * (size_t)block->pixelSize;
    block->height = (int)(bandEnd(s, n) - bandStart(s, n));
    return putBand(interp, s->place, block, bandStart(s, n));
}

/* Decodes each band, then hands it to Tk, one after the other. */
static int putStoredInTurn(Tcl_Interp* interp, const QuarvelReport* report, const StoredRows* s,
                           Tk_PhotoImageBlock* block, unsigned char* band)
{
    uint32 n;
    int result = TCL_OK;

    for (n = 0; n < s->bands && result == TCL_OK; ++n) {
        if (!readBand(s, band, n))
            return readFailed(interp, report, s->tif, "cannot read the image data");
        result = putStoredBand(interp, s, block, band, n);
    }
    return result;
}

/* Odd bands are decoded on a second thread, through a handle of its own on
 * the same file, into kRingBands buffers; the interpreter's thread decodes
 * the even ones and hands every band to Tk in order.  Each handle is used
 * by its own thread only; only the interpreter's thread calls Tk and Tcl
 * (besides the lock and condition).  The counters and flags are read and
 * written under lock. */
typedef struct {
    StoredRows odd; /* the second handle's rows */
    unsigned char* ring[kRingBands];
    Tcl_Mutex lock;
    Tcl_Condition changed; /* a field below changed */
    uint32 filled;         /* odd bands decoded */
    uint32 taken;          /* odd bands Tk has taken */
    int failed;            /* the second thread stopped at a read error */
    int stop;              /* the interpreter's thread stopped: so is the other */
} Pipeline;

static Tcl_ThreadCreateType decodeOddBands(ClientData data)
{
    Pipeline* p = (Pipeline*)data;
    uint32 k;
    int ok = 1, stop = 0;

    for (k = 0; ok && 2 * k + 1 < p->odd.bands; ++k) {
        Tcl_MutexLock(&p->lock);
        while (k - p->taken >= kRingBands && !p->stop)
            Tcl_ConditionWait(&p->changed, &p->lock, NULL);
        stop = p->stop;
        Tcl_MutexUnlock(&p->lock);
        if (stop)
            break;
        ok = readBand(&p->odd, p->ring[k % kRingBands], 2 * k + 1);
        Tcl_MutexLock(&p->lock);
        if (ok)
            p->filled = k + 1;
        else
            p->failed = 1;
        Tcl_ConditionNotify(&p->changed);
        Tcl_MutexUnlock(&p->lock);
    }
    TCL_THREAD_CREATE_RETURN;
}

/* The interpreter's side of the pipeline, up to the first band that fails
 * to decode or to go into the photo, as a read in turn stops there.
 * TCL_CONTINUE when no thread could be started and nothing was done. */
static int putStoredBeside(Tcl_Interp* interp, QuarvelReport* report, const StoredRows* s,
                           TIFF* second, Tk_PhotoImageBlock* block, unsigned char* band)
{
    const size_t bandBytes = (size_t)s->rowBytes * s->rows;
    Tcl_ThreadId thread;
    Pipeline p;
    uint32 n;
    int i, ready, joined, result = TCL_OK, failedHere = 0, failedThere = 0;

    memset(&p, 0, sizeof p);
    p.odd = *s;
    p.odd.tif = second;
    for (i = 0; i < kRingBands; ++i)
        p.ring[i] = band + (size_t)(i + 1) * bandBytes;
    QuarvelReportDefer(report);
    if (Tcl_CreateThread(&thread, decodeOddBands, &p, TCL_THREAD_STACK_DEFAULT,
                         TCL_THREAD_JOINABLE) != TCL_OK) {
        QuarvelReportDiscard(report);
        return TCL_CONTINUE;
    }
    for (n = 0; n < s->bands && result == TCL_OK; ++n) {
        if (n % 2 == 0) {
            if (!readBand(s, band, n)) {
                failedHere = 1;
                break;
            }
            result = putStoredBand(interp, s, block, band, n);
            continue;
        }
        Tcl_MutexLock(&p.lock);
        while (p.filled <= n / 2 && !p.failed)
            Tcl_ConditionWait(&p.changed, &p.lock, NULL);
        ready = p.filled > n / 2;
        Tcl_MutexUnlock(&p.lock);
        if (!ready) {
            failedThere = 1;
            break;
        }
        result = putStoredBand(interp, s, block, p.ring[(n / 2) % kRingBands], n);
        Tcl_MutexLock(&p.lock);
        p.taken = n / 2 + 1;
        Tcl_ConditionNotify(&p.changed);
        Tcl_MutexUnlock(&p.lock);
    }
    Tcl_MutexLock(&p.lock);
    p.stop = 1;
    Tcl_ConditionNotify(&p.changed);
    Tcl_MutexUnlock(&p.lock);
    Tcl_JoinThread(thread, &joined);
    Tcl_ConditionFinalize(&p.changed);
    Tcl_MutexFinalize(&p.lock);
    /* The first message of the thread whose band failed first. */
    QuarvelReportResume(report, failedThere);
    if (failedHere || failedThere)
        return readFailed(interp, report, s->tif, "cannot read the image data");
    return result;
}

/* A second handle on the image tif reads, for a second thread, or NULL
 * (silently) when the source cannot give one.  Only for handles any thread
 * may read through. */
static TIFF* openSecond(Source* source, TIFF* tif, QuarvelMemory* memory)
{
    TIFF* second;

    if (source->chan != NULL) {
        second = QuarvelReopenReader(tif);
    } else {
        *memory = source->memory;
        memory->offset = 0;
        second = QuarvelOpenMemory(memory, source->name, "r");
    }
    if (second != NULL && TIFFCurrentDirectory(tif) != 0 &&
        !TIFFSetDirectory(second, TIFFCurrentDirectory(tif))) {
        TIFFClose(second);
        second = NULL;
    }
    return second;
}

/* Reads the placement's rows scanline by scanline into band buffers and
 * hands each band to Tk as it is; the decoder's buffers are the library's,
 * bounded by the file.  Large images in several strips whose source any
 * thread may read (a file's own descriptor, or memory) are decoded on two
 * threads, each through its own handle, in bands of whole strips. */
static int putStored(Tcl_Interp* interp, QuarvelReport* report, TIFF* tif, int samples,
                     const Placement* place, Source* source, int anyThread)
{
    Tk_PhotoImageBlock block;
    QuarvelMemory memory;
    StoredRows s;
    unsigned char* band;
    TIFF* second = NULL;
    uint32 perStrip = 0;
    int buffers = 1, result = TCL_CONTINUE;

    s.tif = tif;
    s.place = place;
    s.rowBytes = TIFFScanlineSize(tif);
    if (s.rowBytes <= 0)
        return readFailed(interp, report, tif, "cannot read the image data");
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &perStrip);
    if (perStrip == 0 || perStrip > place->y + place->height)
        perStrip = place->y + place->height;
    s.first = place->y - place->y % perStrip;
    s.rows = (uint32)(kStoredBandBytes / s.rowBytes);
    s.rows = s.rows == 0 ? 1 : s.rows < place->height ? s.rows : place->height;
    /* Bands of whole strips where a strip fits in one: each band after the
     * first then starts at a strip's first row, where a second handle can
     * start decoding. */
    s.base = place->y;
    if (s.rows >= perStrip) {
        s.rows -= s.rows % perStrip;
        s.base = s.first;
    }
    s.bands = (place->y + place->height - s.base + s.rows - 1) / s.rows;
    if (anyThread && s.base == s.first && s.bands >= 2 &&
        (uint64_t)s.rowBytes * place->height >= kThreadedBytes) {
        /* What opening it again reports, the first open has reported. */
        QuarvelReportDefer(report);
        second = openSecond(source, tif, &memory);
        QuarvelReportDiscard(report);
        if (second != NULL)
            buffers = 1 + kRingBands;
    }
    if ((uint64_t)s.rowBytes * s.rows * (uint64_t)buffers > 0x7fffffff ||
        (band = (unsigned char*)_TIFFmalloc((int32)(s.rowBytes * s.rows * buffers))) == NULL) {
        if (second != NULL)
            TIFFClose(second);
        return readFailed(interp, report, tif, "image too large to read");
    }
    block.width = (int)place->width;
    block.pitch = (int)s.rowBytes;
    block.pixelSize = samples;
    block.offset[0] = 0;
    block.offset[1] = samples == 3 ? 1 : 0;
    block.offset[2] = samples == 3 ? 2 : 0;
    /* Past the pixel: the block has no alpha, and Tk makes every pixel
     * opaque without scanning the photo for transparency. */
    block.offset[3] = samples;
    if (second != NULL) {
        result = putStoredBeside(interp, report, &s, second, &block, band);
        TIFFClose(second);
    }
    if (result == TCL_CONTINUE)
        result = putStoredInTurn(interp, report, &s, &block, band);
    _TIFFfree(band);
    return result;
}

/* Rows converted per call of the RGBA reader: about a million pixels, in
 * whole strips or tiles so that none is decoded twice.  Images stored in
 * another orientation are converted whole, since their rows do not come
 * in display order.  With alpha, Tk scans the whole photo for translucent
 * pixels after each band, so such images go in at most four bands. */
static uint32 bandRows(TIFF* tif, const TIFFRGBAImage* img)
{
    uint32 unit = 0, band, quarter;

    if (img->orientation != ORIENTATION_TOPLEFT && img->orientation != ORIENTATION_TOPRIGHT)
        return img->height;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    if (unit == 0 || unit > img->height)
        unit = img->height;
    band = (1u << 20) / img->width;
    if (img->alpha != 0) {
        quarter = img->height / 4 + 1;
        if (band < quarter)
            band = quarter + unit - 1;
    }
    band = band <= unit ? unit : band - band % unit;
    return band < img->height ? band : img->height;
}

/* The RGBA reader gives colours multiplied by alpha; a photo holds them
 * as they are, so that translucent pixels are not darkened twice. */
static void unpremultiply(uint32* pixels, uint32 count)
{
    uint32 i;

    for (i = 0; i < count; ++i) {
        uint32 p = pixels[i], a = p >> 24, c, out = p & 0xff000000u;
        int shift;
        if (a == 0 || a == 255)
            continue;
        for (shift = 0; shift < 24; shift += 8) {
            c = (((p >> shift) & 255) * 255 + a / 2) / a;
            out |= (c > 255 ? 255 : c) << shift;
        }
        pixels[i] = out;
    }
}

/* Converts the placement's rectangle through the RGBA reader, band by
 * band, into the photo. */
static int putConverted(Tcl_Interp* interp, const QuarvelReport* report, TIFF* tif,
                        TIFFRGBAImage* img, const Placement* place)
{
    Tk_PhotoImageBlock block;
    uint32* raster;
    uint32 band, first, y;
    const uint32 end = place->y + place->height;
    int result = TCL_OK;

    /* Banded images are read from the band holding the first row on, so
     * that bands stay on strip or tile boundaries; the others whole, from
     * row 0. */
    band = bandRows(tif, img);
    first = band < img->height ? place->y - place->y % band : 0;
    if ((uint64_t)img->width * band > 0x1fffffff ||
        (raster = (uint32*)_TIFFmalloc((int32)(img->width * band * 4))) == NULL) {
        if (!report->reported)
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: image too large to convert (%ux%u)",
                                                   TIFFFileName(tif), img->width, img->height));
        return TCL_ERROR;
    }
    img->reqOrientation = ORIENTATION_TOPLEFT;
    block.pitch = (int)(4 * img->width);
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    /* Without alpha in the file, the block has none either: Tk then knows
     * every pixel is opaque instead of scanning the whole photo for
     * transparency after each band. */
    block.offset[3] = img->alpha != 0 ? 3 : 4;
    for (y = first; y < end && result == TCL_OK; y += band) {
        uint32 rows = img->height - y < band ? img->height - y : band;
        uint32 top = y < place->y ? place->y - y : 0;
        uint32 bottom = y + rows < end ? rows : end - y;

        img->rowOffset = (int)y;
        img->colOffset = 0;
        if (!TIFFRGBAImageGet(img, raster, img->width, rows)) {
            result = readFailed(interp, report, tif, "cannot read the image data");
            break;
        }
        if (img->alpha != 0)
            unpremultiply(raster + (size_t)top * img->width, (bottom - top) * img->width);
        block.pixelPtr = (unsigned char*)(raster + (size_t)top * img->width + place->x);
        block.width = (int)place->width;
        block.height = (int)(bottom - top);
        result = putBand(interp, place, &block, y + top);
    }
    _TIFFfree(raster);
    return result;
}

/* Reads the rectangle (srcX, srcY, width, height) of the current
 * directory into the photo at (destX, destY).  A failure the library has
 * reported keeps its message. */
static int putImage(Tcl_Interp* interp, QuarvelReport* report, Source* source, TIFF* tif,
                    int anyThread, Tk_PhotoHandle photo, int destX, int destY, int width,
                    int height, int srcX, int srcY)
{
    char message[1024] = "";
    TIFFRGBAImage img;
    Placement place;
    int samples, result;

    /* The reader's check comes first for every image, so that one it
     * cannot convert fails alike on either path. */
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&img, tif, 1, message)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: %s", TIFFFileName(tif), message));
        return TCL_ERROR;
    }
    if ((uint32)srcX >= img.width || (uint32)srcY >= img.height) {
        TIFFRGBAImageEnd(&img);
        return TCL_OK;
    }
    place.photo = photo;
    place.destX = destX;
    place.destY = destY;
    place.x = (uint32)srcX;
    place.y = (uint32)srcY;
    place.width = (uint32)width < img.width - place.x ? (uint32)width : img.width - place.x;
    place.height = (uint32)height < img.height - place.y ? (uint32)height : img.height - place.y;
    samples = storedAsShown(tif);
    result = samples != 0 ? putStored(interp, report, tif, samples, &place, source, anyThread)
                          : putConverted(interp, report, tif, &img, &place);
    TIFFRGBAImageEnd(&img);
    return result;
}

static int readImage(Tcl_Interp* interp, Source* source, Tcl_Obj* format, Tk_PhotoHandle photo,
                     int destX, int destY, int width, int height, int srcX, int srcY)
{
    FormatOptions options;
    QuarvelReport report;
    TIFF* tif;
    int anyThread, result;

    if (parseFormat(interp, format, &options) != TCL_OK)
        return TCL_ERROR;
    QuarvelReportBegin(&report, interp);
    /* Where the library fails without a message (a file without any
     * directory, a directory number past the last), ours says so. */
    tif = openSource(source, &anyThread);
    if (tif == NULL) {
        if (!report.reported)
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: no image directory", source->name));
        return QuarvelReportFail(&report, NULL);
    }
    if (options.index != 0 && !TIFFSetDirectory(tif, (uint16)options.index)) {
        TIFFClose(tif);
        if (!report.reported)
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("%s: no directory %d", source->name, options.index));
        return QuarvelReportFail(&report, NULL);
    }
    result = putImage(interp, &report, source, tif, anyThread, photo, destX, destY, width, height,
                      srcX, srcY);
    TIFFClose(tif);
    /* A message of the library names the cause better than one of ours. */
    if (result != TCL_OK)
        return QuarvelReportFail(&report, NULL);
    QuarvelReportEnd(&report);
    return TCL_OK;
}

static int fileRead(Tcl_Interp* interp, Tcl_Channel chan, const char* fileName, Tcl_Obj* format,
                    Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX,
                    int srcY)
{
    Source source;

    source.chan = chan;
    source.name = fileName;
    return readImage(interp, &source, format, photo, destX, destY, width, height, srcX, srcY);
}

static int stringRead(Tcl_Interp* interp, Tcl_Obj* data, Tcl_Obj* format, Tk_PhotoHandle photo,
                      int destX, int destY, int width, int height, int srcX, int srcY)
{
    Tcl_Obj* bytes = dataBytes(interp, data);
    Source source;
    int result;

    /* Neither a TIFF header nor base64: the library says what it sees. */
    if (bytes == NULL) {
        bytes = data;
        Tcl_IncrRefCount(bytes);
    }
    sourceFromBytes(&source, bytes);
    result = readImage(interp, &source, format, photo, destX, destY, width, height, srcX, srcY);
    Tcl_DecrRefCount(bytes);
    return result;
}

/* ---- Writing --------------------------------------------------------- */

/* The block's alpha offset, or -1 when it has none or every pixel is
 * opaque. */
static int alphaOffset(const Tk_PhotoImageBlock* block)
{
    int a = block->offset[3], x, y;

    if (a < 0 || a >= block->pixelSize || a == block->offset[0] || a == block->offset[1] ||
        a == block->offset[2])
        return -1;
    for (y = 0; y < block->height; ++y) {
        const unsigned char* p = block->pixelPtr + (size_t)y * block->pitch + a;
        for (x = 0; x < block->width; ++x, p += block->pixelSize)
            if (*p != 255)
                return a;
    }
    return -1;
}

static int writeRows(TIFF* tif, const Tk_PhotoImageBlock* block, int alpha)
{
    int samples = alpha >= 0 ? 4 : 3;
    uint8* row = (uint8*)_TIFFmalloc((int32)(samples * block->width));
    int ok = row != NULL, x, y;

    for (y = 0; ok && y < block->height; ++y) {
        const unsigned char* p = block->pixelPtr + (size_t)y * block->pitch;
        uint8* q = row;
        for (x = 0; x < block->width; ++x, p += block->pixelSize) {
            *q++ = p[block->offset[0]];
            *q++ = p[block->offset[1]];
            *q++ = p[block->offset[2]];
            if (alpha >= 0)
                *q++ = p[alpha];
        }
        ok = TIFFWriteScanline(tif, row, (uint32)y, 0) == 1;
    }
    _TIFFfree(row);
    return ok;
}

/* Writes the block as one directory and closes the handle. */
static int writeImage(Tcl_Interp* interp, QuarvelReport* report, TIFF* tif,
                      const Tk_PhotoImageBlock* block, const FormatOptions* options)
{
    static const uint16 unassociatedAlpha[] = {EXTRASAMPLE_UNASSALPHA};
    int alpha = alphaOffset(block);
    int ok;

    (void)interp;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32)block->width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32)block->height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, alpha >= 0 ? 4 : 3);
    if (alpha >= 0)
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, unassociatedAlpha);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIGURATION, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, options->compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    ok = writeRows(tif, block, alpha);
    TIFFClose(tif);
    return ok && !report->reported;
}

static int fileWrite(Tcl_Interp* interp, const char* fileName, Tcl_Obj* format,
                     Tk_PhotoImageBlock* block)
{
    FormatOptions options;
    QuarvelReport report;
    Tcl_Channel chan;
    TIFF* tif;
    int ok;

    if (parseFormat(interp, format, &options) != TCL_OK)
        return TCL_ERROR;
    chan = Tcl_OpenFileChannel(interp, fileName, "w+", 0666);
    if (chan == NULL)
        return TCL_ERROR;
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) {
        Tcl_Close(NULL, chan);
        return TCL_ERROR;
    }
    QuarvelReportBegin(&report, interp);
    tif = QuarvelOpenChannel(chan, fileName, "w");
    ok = tif != NULL && writeImage(interp, &report, tif, block, &options);
    if (!ok) {
        Tcl_Close(NULL, chan);
        return QuarvelReportFail(&report, "cannot write the image");
    }
    QuarvelReportEnd(&report);
    return Tcl_Close(interp, chan);
}

/* The file, base64-encoded as for -data. */
static int stringWrite(Tcl_Interp* interp, Tcl_Obj* format, Tk_PhotoImageBlock* block)
{
    QuarvelMemory memory = {NULL, 0, 0, 0, 1};
    FormatOptions options;
    QuarvelReport report;
    Tcl_Obj* encode[4];
    TIFF* tif;
    int ok, i, result;

    if (parseFormat(interp, format, &options) != TCL_OK)
        return TCL_ERROR;
    QuarvelReportBegin(&report, interp);
    tif = QuarvelOpenMemory(&memory, "TIFF data", "w");
    ok = tif != NULL && writeImage(interp, &report, tif, block, &options);
    if (!ok) {
        _TIFFfree(memory.data);
        return QuarvelReportFail(&report, "cannot write the image");
    }
    QuarvelReportEnd(&report);
    encode[0] = Tcl_NewStringObj("::binary", -1);
    encode[1] = Tcl_NewStringObj("encode", -1);
    encode[2] = Tcl_NewStringObj("base64", -1);
    encode[3] = Tcl_NewByteArrayObj(memory.data, (int)memory.size);
    _TIFFfree(memory.data);
    for (i = 0; i < 4; ++i)
        Tcl_IncrRefCount(encode[i]);
    result = Tcl_EvalObjv(interp, 4, encode, TCL_EVAL_GLOBAL);
    for (i = 0; i < 4; ++i)
        Tcl_DecrRefCount(encode[i]);
    return result;
}

static Tk_PhotoImageFormat tiffFormat = {"tiff",     fileMatch, stringMatch, fileRead,
                                         stringRead, fileWrite, stringWrite, NULL};

/* The entry point Tcl's load calls: registers the format with Tk. */
__attribute__((visibility("default"))) int Quarveltk_Init(Tcl_Interp* interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL)
        return TCL_ERROR;
    if (Tk_InitStubs(interp, "8.6", 0) == NULL)
        return TCL_ERROR;
    if (Quarvel_InitStubs(interp, "3.8", 0) == NULL)
        return TCL_ERROR;
    Tk_CreatePhotoImageFormat(&tiffFormat);
    return Tcl_PkgProvide(interp, "quarveltk", QUARVEL_VERSION);
}
