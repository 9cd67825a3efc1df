/*
 * Quarvel: reading and writing TIFF 6.0 files.
 *
 * The public interface, valid C99 and C++.  Every function reports its
 * failures through the error and warning handlers and returns the failure
 * value named in its comment; nothing here aborts the process.  Pointers a
 * getter hands back belong to the handle or its current directory and stay
 * valid until the directory changes or the handle is closed.
 */
#ifndef QUARVEL_H
#define QUARVEL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(QUARVEL_BUILDING)
#define QVAPI __attribute__((visibility("default")))
#else
#define QVAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scalars ----------------------------------------------------------- */

typedef uint8_t uint8;
typedef int8_t int8;
typedef uint16_t uint16;
typedef int16_t int16;
typedef uint32_t uint32;
typedef int32_t int32;

/* The caller's I/O handle and client data: opaque, pointer sized. */
typedef void* thandle_t;

#define QUARVEL_VERSION "3.8.2.0.3"

/* ---- On-disk layout ---------------------------------------------------- */

#define TIFF_VERSION 42
#define TIFF_BIGTIFF_VERSION 43
#define TIFF_BIGENDIAN 0x4d4d
#define TIFF_LITTLEENDIAN 0x4949
#define MDI_LITTLEENDIAN 0x5045

/* The 8-byte file header as kept on the handle. */
typedef struct {
    uint16 tiff_magic;   /* byte-order mark, as read */
    uint16 tiff_version; /* 42 */
    uint32 tiff_diroff;  /* offset of the first directory, host order */
} TIFFHeader;

/* One 12-byte directory entry. */
typedef struct {
    uint16 tdir_tag;
    uint16 tdir_type;
    uint32 tdir_count;  /* number of values, not bytes */
    uint32 tdir_offset; /* the values, or the offset of the values */
} TIFFDirEntry;

typedef enum {
    TIFF_NOTYPE = 0,
    TIFF_BYTE = 1,
    TIFF_ASCII = 2,
    TIFF_SHORT = 3,
    TIFF_LONG = 4,
    TIFF_RATIONAL = 5,
    TIFF_SBYTE = 6,
    TIFF_UNDEFINED = 7,
    TIFF_SSHORT = 8,
    TIFF_SLONG = 9,
    TIFF_SRATIONAL = 10,
    TIFF_FLOAT = 11,
    TIFF_DOUBLE = 12,
    TIFF_IFD = 13
} TIFFDataType;

/* In registry lookups type 0 accepts an entry of any type. */
#define TIFF_ANY TIFF_NOTYPE

/* ---- Tag numbers: built-in, EXIF and codec tables ---------------------- */

#define TIFFTAG_SUBFILETYPE                  254
#define TIFFTAG_OLDSUBFILETYPE               255
#define TIFFTAG_IMAGEWIDTH                   256
#define TIFFTAG_IMAGELENGTH                  257
#define TIFFTAG_BITSPERSAMPLE                258
#define TIFFTAG_COMPRESSION                  259
#define TIFFTAG_PHOTOMETRICINTERPRETATION    262
#define TIFFTAG_THRESHHOLDING                263
#define TIFFTAG_CELLWIDTH                    264
#define TIFFTAG_CELLLENGTH                   265
#define TIFFTAG_FILLORDER                    266
#define TIFFTAG_DOCUMENTNAME                 269
#define TIFFTAG_IMAGEDESCRIPTION             270
#define TIFFTAG_MAKE                         271
#define TIFFTAG_MODEL                        272
#define TIFFTAG_STRIPOFFSETS                 273
#define TIFFTAG_ORIENTATION                  274
#define TIFFTAG_SAMPLESPERPIXEL              277
#define TIFFTAG_ROWSPERSTRIP                 278
#define TIFFTAG_STRIPBYTECOUNTS              279
#define TIFFTAG_MINSAMPLEVALUE               280
#define TIFFTAG_MAXSAMPLEVALUE               281
#define TIFFTAG_XRESOLUTION                  282
#define TIFFTAG_YRESOLUTION                  283
#define TIFFTAG_PLANARCONFIGURATION          284
#define TIFFTAG_PAGENAME                     285
#define TIFFTAG_XPOSITION                    286
#define TIFFTAG_YPOSITION                    287
#define TIFFTAG_FREEOFFSETS                  288
#define TIFFTAG_FREEBYTECOUNTS               289
#define TIFFTAG_GRAYRESPONSEUNIT             290
#define TIFFTAG_GRAYRESPONSECURVE            291
#define TIFFTAG_GROUP3OPTIONS                292
#define TIFFTAG_GROUP4OPTIONS                293
#define TIFFTAG_RESOLUTIONUNIT               296
#define TIFFTAG_PAGENUMBER                   297
#define TIFFTAG_COLORRESPONSEUNIT            300
#define TIFFTAG_TRANSFERFUNCTION             301
#define TIFFTAG_SOFTWARE                     305
#define TIFFTAG_DATETIME                     306
#define TIFFTAG_ARTIST                       315
#define TIFFTAG_HOSTCOMPUTER                 316
#define TIFFTAG_PREDICTOR                    317
#define TIFFTAG_WHITEPOINT                   318
#define TIFFTAG_PRIMARYCHROMATICITIES        319
#define TIFFTAG_COLORMAP                     320
#define TIFFTAG_HALFTONEHINTS                321
#define TIFFTAG_TILEWIDTH                    322
#define TIFFTAG_TILELENGTH                   323
#define TIFFTAG_TILEOFFSETS                  324
#define TIFFTAG_TILEBYTECOUNTS               325
#define TIFFTAG_BADFAXLINES                  326
#define TIFFTAG_CLEANFAXDATA                 327
#define TIFFTAG_CONSECUTIVEBADFAXLINES       328
#define TIFFTAG_SUBIFD                       330
#define TIFFTAG_INKSET                       332
#define TIFFTAG_INKNAMES                     333
#define TIFFTAG_NUMBEROFINKS                 334
#define TIFFTAG_DOTRANGE                     336
#define TIFFTAG_TARGETPRINTER                337
#define TIFFTAG_EXTRASAMPLES                 338
#define TIFFTAG_SAMPLEFORMAT                 339
#define TIFFTAG_SMINSAMPLEVALUE              340
#define TIFFTAG_SMAXSAMPLEVALUE              341
#define TIFFTAG_CLIPPATH                     343
#define TIFFTAG_XCLIPPATHUNITS               344
#define TIFFTAG_YCLIPPATHUNITS               345
#define TIFFTAG_YCBCRCOEFFICIENTS            529
#define TIFFTAG_YCBCRSUBSAMPLING             530
#define TIFFTAG_YCBCRPOSITIONING             531
#define TIFFTAG_REFERENCEBLACKWHITE          532
#define TIFFTAG_XMLPACKET                    700
#define TIFFTAG_MATTEING                     32995
#define TIFFTAG_DATATYPE                     32996
#define TIFFTAG_IMAGEDEPTH                   32997
#define TIFFTAG_TILEDEPTH                    32998
#define TIFFTAG_IMAGEFULLWIDTH               33300
#define TIFFTAG_IMAGEFULLLENGTH              33301
#define TIFFTAG_TEXTUREFORMAT                33302
#define TIFFTAG_TEXTUREWRAPMODES             33303
#define TIFFTAG_FIELDOFVIEWCOTANGENT         33304
#define TIFFTAG_MATRIXWORLDTOSCREEN          33305
#define TIFFTAG_MATRIXWORLDTOCAMERA          33306
#define TIFFTAG_COPYRIGHT                    33432
#define TIFFTAG_EXPOSURETIME                 33434
#define TIFFTAG_FNUMBER                      33437
#define TIFFTAG_RICHTIFFIPTC                 33723
#define TIFFTAG_PHOTOSHOP                    34377
#define TIFFTAG_EXIFIFDOFFSET                34665
#define TIFFTAG_ICCPROFILE                   34675
#define TIFFTAG_EXPOSUREPROGRAM              34850
#define TIFFTAG_SPECTRALSENSITIVITY          34852
#define TIFFTAG_GPSIFDOFFSET                 34853
#define TIFFTAG_ISOSPEEDRATINGS              34855
#define TIFFTAG_OPTOELECTRICCONVERSIONFACTOR 34856
#define TIFFTAG_FAXRECVPARAMS                34908
#define TIFFTAG_FAXSUBADDRESS                34909
#define TIFFTAG_FAXRECVTIME                  34910
#define TIFFTAG_FAXDCS                       34911
#define TIFFTAG_EXIFVERSION                  36864
#define TIFFTAG_DATETIMEORIGINAL             36867
#define TIFFTAG_DATETIMEDIGITIZED            36868
#define TIFFTAG_COMPONENTSCONFIGURATION      37121
#define TIFFTAG_COMPRESSEDBITSPERPIXEL       37122
#define TIFFTAG_SHUTTERSPEEDVALUE            37377
#define TIFFTAG_APERTUREVALUE                37378
#define TIFFTAG_BRIGHTNESSVALUE              37379
#define TIFFTAG_EXPOSUREBIASVALUE            37380
#define TIFFTAG_MAXAPERTUREVALUE             37381
#define TIFFTAG_SUBJECTDISTANCE              37382
#define TIFFTAG_METERINGMODE                 37383
#define TIFFTAG_LIGHTSOURCE                  37384
#define TIFFTAG_FLASH                        37385
#define TIFFTAG_FOCALLENGTH                  37386
#define TIFFTAG_SUBJECTAREA                  37396
#define TIFFTAG_STONITS                      37439
#define TIFFTAG_MAKERNOTE                    37500
#define TIFFTAG_USERCOMMENT                  37510
#define TIFFTAG_SUBSECTIME                   37520
#define TIFFTAG_SUBSECTIMEORIGINAL           37521
#define TIFFTAG_SUBSECTIMEDIGITIZED          37522
#define TIFFTAG_FLASHPIXVERSION              40960
#define TIFFTAG_PIXELXDIMENSION              40962
#define TIFFTAG_PIXELYDIMENSION              40963
#define TIFFTAG_RELATEDSOUNDFILE             40964
#define TIFFTAG_INTEROPERABILITYIFDOFFSET    40965
#define TIFFTAG_FLASHENERGY                  41483
#define TIFFTAG_SPATIALFREQUENCYRESPONSE     41484
#define TIFFTAG_FOCALPLANEXRESOLUTION        41486
#define TIFFTAG_FOCALPLANEYRESOLUTION        41487
#define TIFFTAG_FOCALPLANERESOLUTIONUNIT     41488
#define TIFFTAG_SUBJECTLOCATION              41492
#define TIFFTAG_EXPOSUREINDEX                41493
#define TIFFTAG_SENSINGMETHOD                41495
#define TIFFTAG_FILESOURCE                   41728
#define TIFFTAG_SCENETYPE                    41729
#define TIFFTAG_CFAPATTERN                   41730
#define TIFFTAG_CUSTOMRENDERED               41985
#define TIFFTAG_EXPOSUREMODE                 41986
#define TIFFTAG_WHITEBALANCE                 41987
#define TIFFTAG_DIGITALZOOMRATIO             41988
#define TIFFTAG_FOCALLENGTHIN35MMFILM        41989
#define TIFFTAG_SCENECAPTURETYPE             41990
#define TIFFTAG_GAINCONTROL                  41991
#define TIFFTAG_CONTRAST                     41992
#define TIFFTAG_SATURATION                   41993
#define TIFFTAG_SHARPNESS                    41994
#define TIFFTAG_DEVICESETTINGDESCRIPTION     41995
#define TIFFTAG_SUBJECTDISTANCERANGE         41996
#define TIFFTAG_IMAGEUNIQUEID                42016
#define TIFFTAG_DNGVERSION                   50706
#define TIFFTAG_DNGBACKWARDVERSION           50707
#define TIFFTAG_UNIQUECAMERAMODEL            50708
#define TIFFTAG_LOCALIZEDCAMERAMODEL         50709
#define TIFFTAG_CFAPLANECOLOR                50710
#define TIFFTAG_CFALAYOUT                    50711
#define TIFFTAG_LINEARIZATIONTABLE           50712
#define TIFFTAG_BLACKLEVELREPEATDIM          50713
#define TIFFTAG_BLACKLEVEL                   50714
#define TIFFTAG_BLACKLEVELDELTAH             50715
#define TIFFTAG_BLACKLEVELDELTAV             50716
#define TIFFTAG_WHITELEVEL                   50717
#define TIFFTAG_DEFAULTSCALE                 50718
#define TIFFTAG_DEFAULTCROPORIGIN            50719
#define TIFFTAG_DEFAULTCROPSIZE              50720
#define TIFFTAG_COLORMATRIX1                 50721
#define TIFFTAG_COLORMATRIX2                 50722
#define TIFFTAG_CAMERACALIBRATION1           50723
#define TIFFTAG_CAMERACALIBRATION2           50724
#define TIFFTAG_REDUCTIONMATRIX1             50725
#define TIFFTAG_REDUCTIONMATRIX2             50726
#define TIFFTAG_ANALOGBALANCE                50727
#define TIFFTAG_ASSHOTNEUTRAL                50728
#define TIFFTAG_ASSHOTWHITEXY                50729
#define TIFFTAG_BASELINEEXPOSURE             50730
#define TIFFTAG_BASELINENOISE                50731
#define TIFFTAG_BASELINESHARPNESS            50732
#define TIFFTAG_BAYERGREENSPLIT              50733
#define TIFFTAG_LINEARRESPONSELIMIT          50734
#define TIFFTAG_CAMERASERIALNUMBER           50735
#define TIFFTAG_LENSINFO                     50736
#define TIFFTAG_CHROMABLURRADIUS             50737
#define TIFFTAG_ANTIALIASSTRENGTH            50738
#define TIFFTAG_SHADOWSCALE                  50739
#define TIFFTAG_DNGPRIVATEDATA               50740
#define TIFFTAG_MAKERNOTESAFETY              50741
#define TIFFTAG_CALIBRATIONILLUMINANT1       50778
#define TIFFTAG_CALIBRATIONILLUMINANT2       50779
#define TIFFTAG_BESTQUALITYSCALE             50780
#define TIFFTAG_RAWDATAUNIQUEID              50781
#define TIFFTAG_ORIGINALRAWFILENAME          50827
#define TIFFTAG_ORIGINALRAWFILEDATA          50828
#define TIFFTAG_ACTIVEAREA                   50829
#define TIFFTAG_MASKEDAREAS                  50830
#define TIFFTAG_ASSHOTICCPROFILE             50831
#define TIFFTAG_ASSHOTPREPROFILEMATRIX       50832
#define TIFFTAG_CURRENTICCPROFILE            50833
#define TIFFTAG_CURRENTPREPROFILEMATRIX      50834
#define TIFFTAG_FAXMODE                      65536
#define TIFFTAG_FAXFILLFUNC                  65540
#define TIFFTAG_OVKLOGDATAFMT                65560
#define TIFFTAG_OVKLOGENCODE                 65561


/* ---- Tag values -------------------------------------------------------- */

#define FILETYPE_REDUCEDIMAGE 0x1
#define FILETYPE_PAGE 0x2
#define FILETYPE_MASK 0x4
#define OFILETYPE_IMAGE 1
#define OFILETYPE_REDUCEDIMAGE 2
#define OFILETYPE_PAGE 3

#define COMPRESSION_NONE 1
#define COMPRESSION_CCITTRLE 2
#define COMPRESSION_CCITTFAX3 3
#define COMPRESSION_CCITT_T4 3
#define COMPRESSION_CCITTFAX4 4
#define COMPRESSION_CCITT_T6 4
#define COMPRESSION_LZW 5
#define COMPRESSION_OJPEG 6
#define COMPRESSION_JPEG 7
#define COMPRESSION_ADOBE_DEFLATE 8
#define COMPRESSION_NEXT 32766
#define COMPRESSION_CCITTRLEW 32771
#define COMPRESSION_PACKBITS 32773
#define COMPRESSION_THUNDERSCAN 32809
#define COMPRESSION_PIXARLOG 32909
#define COMPRESSION_DEFLATE 32946
#define COMPRESSION_JBIG 34661
#define COMPRESSION_OVKLOG 34676
#define COMPRESSION_OVKLOG24 34677

#define PHOTOMETRIC_MINISWHITE 0
#define PHOTOMETRIC_MINISBLACK 1
#define PHOTOMETRIC_RGB 2
#define PHOTOMETRIC_PALETTE 3
#define PHOTOMETRIC_MASK 4
#define PHOTOMETRIC_SEPARATED 5
#define PHOTOMETRIC_YCBCR 6
#define PHOTOMETRIC_CIELAB 8
#define PHOTOMETRIC_ICCLAB 9
#define PHOTOMETRIC_ITULAB 10
#define PHOTOMETRIC_LOGL 32844
#define PHOTOMETRIC_LOGLUV 32845

#define THRESHHOLD_BILEVEL 1
#define THRESHHOLD_HALFTONE 2
#define THRESHHOLD_ERRORDIFFUSE 3

#define FILLORDER_MSB2LSB 1
#define FILLORDER_LSB2MSB 2

#define ORIENTATION_TOPLEFT 1
#define ORIENTATION_TOPRIGHT 2
#define ORIENTATION_BOTRIGHT 3
#define ORIENTATION_BOTLEFT 4
#define ORIENTATION_LEFTTOP 5
#define ORIENTATION_RIGHTTOP 6
#define ORIENTATION_RIGHTBOT 7
#define ORIENTATION_LEFTBOT 8

#define PLANARCONFIG_CONTIG 1
#define PLANARCONFIG_SEPARATE 2

#define GRAYRESPONSEUNIT_10S 1
#define GRAYRESPONSEUNIT_100S 2
#define GRAYRESPONSEUNIT_1000S 3
#define GRAYRESPONSEUNIT_10000S 4
#define GRAYRESPONSEUNIT_100000S 5

#define GROUP3OPT_2DENCODING 0x1
#define GROUP3OPT_UNCOMPRESSED 0x2
#define GROUP3OPT_FILLBITS 0x4
#define GROUP4OPT_UNCOMPRESSED 0x2

#define RESUNIT_NONE 1
#define RESUNIT_INCH 2
#define RESUNIT_CENTIMETER 3

#define COLORRESPONSEUNIT_10S 1
#define COLORRESPONSEUNIT_100S 2
#define COLORRESPONSEUNIT_1000S 3
#define COLORRESPONSEUNIT_10000S 4
#define COLORRESPONSEUNIT_100000S 5

#define PREDICTOR_NONE 1
#define PREDICTOR_HORIZONTAL 2
#define PREDICTOR_FLOATINGPOINT 3

#define CLEANFAXDATA_CLEAN 0
#define CLEANFAXDATA_REGENERATED 1
#define CLEANFAXDATA_UNCLEAN 2

#define INKSET_CMYK 1
#define INKSET_MULTIINK 2

#define EXTRASAMPLE_UNSPECIFIED 0
#define EXTRASAMPLE_ASSOCALPHA 1
#define EXTRASAMPLE_UNASSALPHA 2

#define SAMPLEFORMAT_UINT 1
#define SAMPLEFORMAT_INT 2
#define SAMPLEFORMAT_IEEEFP 3
#define SAMPLEFORMAT_VOID 4
#define SAMPLEFORMAT_COMPLEXINT 5
#define SAMPLEFORMAT_COMPLEXIEEEFP 6

/* DataType (32996), the predecessor of SampleFormat. */
#define DATATYPE_VOID 0
#define DATATYPE_INT 1
#define DATATYPE_UINT 2
#define DATATYPE_IEEEFP 3

#define YCBCRPOSITION_CENTERED 1
#define YCBCRPOSITION_COSITED 2

#define FAXMODE_CLASSIC 0x0000
#define FAXMODE_NO_RTC 0x0001
#define FAXMODE_NO_EOL 0x0002
#define FAXMODE_BYTE_ALIGN 0x0004
#define FAXMODE_WORD_ALIGN 0x0008
#define FAXMODE_CLASSF FAXMODE_NO_RTC

#define OVKLOGDATAFMT_UNKNOWN -1
#define OVKLOGDATAFMT_FLOAT 0
#define OVKLOGDATAFMT_16BIT 1
#define OVKLOGDATAFMT_RAW 2
#define OVKLOGDATAFMT_8BIT 3

#define OVKLOGENCODE_NODITHER 0
#define OVKLOGENCODE_RANDITHER 1

/* Print flags of TIFFPrintDirectory. */
#define TIFFPRINT_NONE 0x0
#define TIFFPRINT_STRIPS 0x1
#define TIFFPRINT_CURVES 0x2
#define TIFFPRINT_COLORMAP 0x4

/* ---- Records ----------------------------------------------------------- */

/* The open-file handle; its fields are private to the library. */
typedef struct tiff TIFF;

/* Special counts of a field descriptor. */
#define TIFF_VARIABLE -1
#define TIFF_SPP -2
#define TIFF_VARIABLE2 -3

/* The descriptor of one tag.  Tables handed to TIFFMergeFieldInfo are
 * referenced, not copied: they must outlive every handle they join. */
typedef struct {
    uint32 field_tag;
    int16 field_readcount;
    int16 field_writecount;
    TIFFDataType field_type;
    unsigned short field_bit;
    unsigned char field_oktochange;
    unsigned char field_passcount;
    char* field_name;
} TIFFFieldInfo;

typedef int (*TIFFVSetMethod)(TIFF*, uint32, va_list);
typedef int (*TIFFVGetMethod)(TIFF*, uint32, va_list);
typedef void (*TIFFPrintMethod)(TIFF*, FILE*, long);

/* The per-handle tag operations that codecs and extenders replace. */
typedef struct {
    TIFFVSetMethod vsetfield;
    TIFFVGetMethod vgetfield;
    TIFFPrintMethod printdir;
} TIFFTagMethods;

typedef int (*TIFFInitMethod)(TIFF*, int);

/* A codec description. */
typedef struct {
    char* name;
    uint16 scheme;
    TIFFInitMethod init;
} TIFFCodec;

/* ---- Handler and I/O procedure types ----------------------------------- */

typedef void (*TIFFErrorHandler)(const char* module, const char* fmt, va_list ap);
typedef void (*TIFFErrorHandlerExt)(thandle_t clientdata, const char* module, const char* fmt,
                                    va_list ap);
typedef int32 (*TIFFReadWriteProc)(thandle_t, void*, int32);
typedef uint32 (*TIFFSeekProc)(thandle_t, uint32, int);
typedef int (*TIFFCloseProc)(thandle_t);
typedef uint32 (*TIFFSizeProc)(thandle_t);
typedef int (*TIFFMapFileProc)(thandle_t, void** base, uint32* size);
typedef void (*TIFFUnmapFileProc)(thandle_t, void* base, uint32 size);
typedef void (*TIFFExtendProc)(TIFF*);

/* ---- Diagnostics, memory, version -------------------------------------- */

/* The handler slots; change them through the setters below. */
QVAPI extern TIFFErrorHandler _TIFFerrorHandler;
QVAPI extern TIFFErrorHandler _TIFFwarningHandler;
QVAPI extern TIFFErrorHandlerExt _TIFFerrorHandlerExt;
QVAPI extern TIFFErrorHandlerExt _TIFFwarningHandlerExt;

/* Each setter installs a handler (NULL silences the slot) and returns the
 * previous one. */
QVAPI TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler);
QVAPI TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler);
QVAPI TIFFErrorHandlerExt TIFFSetErrorHandlerExt(TIFFErrorHandlerExt);
QVAPI TIFFErrorHandlerExt TIFFSetWarningHandlerExt(TIFFErrorHandlerExt);

/* Report through the plain handler, then the extended one. */
QVAPI void TIFFError(const char* module, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
QVAPI void TIFFWarning(const char* module, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
QVAPI void TIFFErrorExt(thandle_t clientdata, const char* module, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
QVAPI void TIFFWarningExt(thandle_t clientdata, const char* module, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* The memory services every allocation of the library goes through.  The
 * allocators return NULL on failure and report nothing. */
QVAPI void* _TIFFmalloc(int32 size);
QVAPI void* _TIFFrealloc(void* p, int32 size);
QVAPI void _TIFFfree(void* p);
QVAPI void _TIFFmemset(void* p, int value, int32 count);
QVAPI void _TIFFmemcpy(void* dst, const void* src, int32 count);
/* 0 when equal, else the difference of the first differing bytes. */
QVAPI int _TIFFmemcmp(const void* p1, const void* p2, int32 count);
/* nmemb * elem_size bytes, or NULL after reporting "No space %s". */
QVAPI void* _TIFFCheckMalloc(TIFF* tif, uint32 nmemb, uint32 elem_size, const char* what);

/* The version banner, a constant string. */
QVAPI const char* TIFFGetVersion(void);

/* ---- Byte order and bit order ------------------------------------------ */

QVAPI void TIFFSwabShort(uint16*);
QVAPI void TIFFSwabLong(uint32*);
QVAPI void TIFFSwabDouble(double*);
QVAPI void TIFFSwabArrayOfShort(uint16* wp, unsigned long n);
QVAPI void TIFFSwabArrayOfTriples(uint8* tp, unsigned long n);
QVAPI void TIFFSwabArrayOfLong(uint32* lp, unsigned long n);
QVAPI void TIFFSwabArrayOfDouble(double* dp, unsigned long n);
/* The 256-entry bit-reversal table if reversed is nonzero, else the
 * identity table. */
QVAPI const unsigned char* TIFFGetBitRevTable(int reversed);
QVAPI void TIFFReverseBits(unsigned char* cp, unsigned long n);

/* ---- Open, close, accessors -------------------------------------------- */

/* Each open returns a handle, or NULL after reporting; no partly opened
 * handle is ever returned. */
QVAPI TIFF* TIFFOpen(const char* name, const char* mode);
QVAPI TIFF* TIFFFdOpen(int fd, const char* name, const char* mode);
QVAPI TIFF* TIFFClientOpen(const char* name, const char* mode, thandle_t clientdata,
                           TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc,
                           TIFFSeekProc seekproc, TIFFCloseProc closeproc,
                           TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                           TIFFUnmapFileProc unmapproc);
/* Release the handle (flushing a file open for writing), then call the
 * client's close procedure.  TIFFCleanup does the first half alone. */
QVAPI void TIFFClose(TIFF* tif);
QVAPI void TIFFCleanup(TIFF* tif);
/* POSIX open flags for a mode string, or -1 after "Bad mode". */
QVAPI int _TIFFgetMode(const char* mode, const char* module);

/* Accessors; every setter returns the previous value. */
QVAPI const char* TIFFFileName(TIFF*);
QVAPI const char* TIFFSetFileName(TIFF*, const char*);
QVAPI int TIFFFileno(TIFF*);
QVAPI int TIFFSetFileno(TIFF*, int);
QVAPI thandle_t TIFFClientdata(TIFF*);
QVAPI thandle_t TIFFSetClientdata(TIFF*, thandle_t);
QVAPI int TIFFGetMode(TIFF*);
QVAPI int TIFFSetMode(TIFF*, int);
QVAPI int TIFFIsTiled(TIFF*);
QVAPI int TIFFIsByteSwapped(TIFF*);
QVAPI int TIFFIsUpSampled(TIFF*);
QVAPI int TIFFIsMSB2LSB(TIFF*);
QVAPI int TIFFIsBigEndian(TIFF*);
QVAPI uint32 TIFFCurrentRow(TIFF*);
QVAPI uint16 TIFFCurrentDirectory(TIFF*);
QVAPI uint32 TIFFCurrentStrip(TIFF*);
QVAPI uint32 TIFFCurrentTile(TIFF*);
QVAPI TIFFReadWriteProc TIFFGetReadProc(TIFF*);
QVAPI TIFFReadWriteProc TIFFGetWriteProc(TIFF*);
QVAPI TIFFSeekProc TIFFGetSeekProc(TIFF*);
QVAPI TIFFCloseProc TIFFGetCloseProc(TIFF*);
QVAPI TIFFSizeProc TIFFGetSizeProc(TIFF*);
QVAPI TIFFMapFileProc TIFFGetMapFileProc(TIFF*);
QVAPI TIFFUnmapFileProc TIFFGetUnmapFileProc(TIFF*);

/* ---- Tag registry ------------------------------------------------------ */

/* The static built-in and EXIF tables; *size receives their length. */
QVAPI const TIFFFieldInfo* _TIFFGetFieldInfo(size_t* size);
QVAPI const TIFFFieldInfo* _TIFFGetExifFieldInfo(size_t* size);
/* Replace the handle's registry by info[0..n-1]. */
QVAPI void _TIFFSetupFieldInfo(TIFF*, const TIFFFieldInfo info[], size_t n);
/* Add n descriptors; the array is referenced, not copied. */
QVAPI void TIFFMergeFieldInfo(TIFF*, const TIFFFieldInfo info[], int n);
/* The descriptor of a tag (type TIFF_ANY for any type), or NULL. */
QVAPI const TIFFFieldInfo* TIFFFindFieldInfo(TIFF*, uint32 tag, TIFFDataType type);
QVAPI const TIFFFieldInfo* TIFFFindFieldInfoByName(TIFF*, const char* name, TIFFDataType type);
/* As above with TIFF_ANY; an unregistered tag is reported as an error. */
QVAPI const TIFFFieldInfo* TIFFFieldWithTag(TIFF*, uint32 tag);
QVAPI const TIFFFieldInfo* TIFFFieldWithName(TIFF*, const char* name);
/* A new anonymous descriptor owned by the handle's registry, or NULL. */
QVAPI TIFFFieldInfo* _TIFFCreateAnonFieldInfo(TIFF*, uint32 tag, TIFFDataType type);
QVAPI const TIFFFieldInfo* _TIFFFindOrRegisterFieldInfo(TIFF*, uint32 tag, TIFFDataType type);
/* Width of one value as stored in a file, and as held in memory. */
QVAPI int TIFFDataWidth(TIFFDataType type);
QVAPI int _TIFFDataSize(TIFFDataType type);
QVAPI TIFFDataType _TIFFSampleToTagType(TIFF*);
QVAPI void _TIFFPrintFieldInfo(TIFF*, FILE*);

/* ---- Directory record, defaults, extensions ---------------------------- */

QVAPI int TIFFDefaultDirectory(TIFF*);
QVAPI void TIFFFreeDirectory(TIFF*);
QVAPI int TIFFCreateDirectory(TIFF*);
QVAPI TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc);
/* Like TIFFGetField, with the built-in default for a tag not set. */
QVAPI int TIFFGetFieldDefaulted(TIFF*, uint32 tag, ...);
QVAPI int TIFFVGetFieldDefaulted(TIFF*, uint32 tag, va_list);
QVAPI int TIFFGetTagListCount(TIFF*);
/* Tag of the custom value at index, or 0xffffffff. */
QVAPI uint32 TIFFGetTagListEntry(TIFF*, int index);
QVAPI TIFFTagMethods* TIFFAccessTagMethods(TIFF*);
QVAPI void* TIFFGetClientInfo(TIFF*, const char* name);
QVAPI void TIFFSetClientInfo(TIFF*, void* data, const char* name);

/* ---- Tag values -------------------------------------------------------- */

/* 1 on success, 0 on failure; a failed set leaves the directory as it was. */
QVAPI int TIFFSetField(TIFF*, uint32 tag, ...);
QVAPI int TIFFVSetField(TIFF*, uint32 tag, va_list);
/* 1 when values were stored; arrays are returned by pointer, owned by the
 * directory. */
QVAPI int TIFFGetField(TIFF*, uint32 tag, ...);
QVAPI int TIFFVGetField(TIFF*, uint32 tag, va_list);
QVAPI int _TIFFVSetField(TIFF*, uint32 tag, va_list);
QVAPI int _TIFFVGetField(TIFF*, uint32 tag, va_list);
/* Replace *vpp by a copy of the n values at vp. */
QVAPI void _TIFFsetByteArray(void** vpp, void* vp, uint32 n);
QVAPI void _TIFFsetString(char** cpp, char* cp);
QVAPI void _TIFFsetNString(char** cpp, char* cp, uint32 n);
QVAPI void _TIFFsetShortArray(uint16** wpp, uint16* wp, uint32 n);
QVAPI void _TIFFsetLongArray(uint32** lpp, uint32* lp, uint32 n);
QVAPI void _TIFFsetFloatArray(float** fpp, float* fp, uint32 n);
QVAPI void _TIFFsetDoubleArray(double** dpp, double* dp, uint32 n);

enum TIFFIgnoreSense { TIS_STORE, TIS_EXTRACT, TIS_EMPTY };
/* Maintain the process-wide list of tags the directory reader ignores. */
QVAPI int TIFFReassignTagToIgnore(enum TIFFIgnoreSense task, int TIFFtagID);

/* ---- Directory chain --------------------------------------------------- */

QVAPI uint16 TIFFNumberOfDirectories(TIFF*);
QVAPI int TIFFSetDirectory(TIFF*, uint16 dirn);
QVAPI int TIFFSetSubDirectory(TIFF*, uint32 diroff);
QVAPI uint32 TIFFCurrentDirOffset(TIFF*);
QVAPI int TIFFLastDirectory(TIFF*);
/* Remove directory dirn, counted from 1, from the main chain. */
QVAPI int TIFFUnlinkDirectory(TIFF*, uint16 dirn);

/* ---- Printing ---------------------------------------------------------- */

QVAPI void TIFFPrintDirectory(TIFF*, FILE*, long flags);
QVAPI void _TIFFprintAscii(FILE*, const char*);
QVAPI void _TIFFprintAsciiTag(FILE*, const char*, const char*);

/* ---- Directory reading and writing ------------------------------------- */

/* 1 when the next directory was read and is usable, else 0. */
QVAPI int TIFFReadDirectory(TIFF*);
QVAPI int TIFFReadCustomDirectory(TIFF*, uint32 diroff, const TIFFFieldInfo info[], size_t n);
QVAPI int TIFFReadEXIFDirectory(TIFF*, uint32 diroff);
QVAPI int TIFFWriteDirectory(TIFF*);
QVAPI int TIFFCheckpointDirectory(TIFF*);
QVAPI int TIFFRewriteDirectory(TIFF*);

/* ---- Strip and tile geometry ------------------------------------------- */

/* Sizes are 0 after reporting an overflow. */
QVAPI int32 TIFFScanlineSize(TIFF*);
QVAPI int32 TIFFRasterScanlineSize(TIFF*);
QVAPI int32 TIFFStripSize(TIFF*);
QVAPI int32 TIFFRawStripSize(TIFF*, uint32 strip);
QVAPI int32 TIFFVStripSize(TIFF*, uint32 nrows);
QVAPI int32 TIFFTileRowSize(TIFF*);
QVAPI int32 TIFFTileSize(TIFF*);
QVAPI int32 TIFFVTileSize(TIFF*, uint32 nrows);
QVAPI uint32 TIFFDefaultStripSize(TIFF*, uint32 request);
QVAPI void TIFFDefaultTileSize(TIFF*, uint32* tw, uint32* th);
QVAPI uint32 _TIFFDefaultStripSize(TIFF*, uint32 request);
QVAPI void _TIFFDefaultTileSize(TIFF*, uint32* tw, uint32* th);
QVAPI uint32 TIFFComputeStrip(TIFF*, uint32 row, uint16 sample);
QVAPI uint32 TIFFNumberOfStrips(TIFF*);
QVAPI uint32 TIFFComputeTile(TIFF*, uint32 x, uint32 y, uint32 z, uint16 sample);
QVAPI int TIFFCheckTile(TIFF*, uint32 x, uint32 y, uint32 z, uint16 sample);
QVAPI uint32 TIFFNumberOfTiles(TIFF*);

/* ---- Codec registry ---------------------------------------------------- */

QVAPI extern const TIFFCodec _TIFFBuiltinCODECS[];
QVAPI const TIFFCodec* TIFFFindCODEC(uint16 scheme);
QVAPI TIFFCodec* TIFFRegisterCODEC(uint16 scheme, const char* name, TIFFInitMethod init);
QVAPI void TIFFUnRegisterCODEC(TIFFCodec* codec);
QVAPI int TIFFIsCODECConfigured(uint16 scheme);
/* A new array, ended by a zero record; free it with _TIFFfree. */
QVAPI TIFFCodec* TIFFGetConfiguredCODECs(void);
QVAPI int TIFFSetCompressionScheme(TIFF*, int scheme);
QVAPI void _TIFFSetDefaultCompressionState(TIFF*);

/* Default codec slots and the not-implemented stubs. */
QVAPI int _TIFFNoRowEncode(TIFF*, uint8* pp, int32 cc, uint16 s);
QVAPI int _TIFFNoStripEncode(TIFF*, uint8* pp, int32 cc, uint16 s);
QVAPI int _TIFFNoTileEncode(TIFF*, uint8* pp, int32 cc, uint16 s);
QVAPI int _TIFFNoRowDecode(TIFF*, uint8* pp, int32 cc, uint16 s);
QVAPI int _TIFFNoStripDecode(TIFF*, uint8* pp, int32 cc, uint16 s);
QVAPI int _TIFFNoTileDecode(TIFF*, uint8* pp, int32 cc, uint16 s);
QVAPI void _TIFFNoPostDecode(TIFF*, uint8* buf, int32 cc);
QVAPI int _TIFFNoPreCode(TIFF*, uint16 s);
QVAPI int _TIFFNoSeek(TIFF*, uint32 nrows);
QVAPI void _TIFFSwab16BitData(TIFF*, uint8* buf, int32 cc);
QVAPI void _TIFFSwab24BitData(TIFF*, uint8* buf, int32 cc);
QVAPI void _TIFFSwab32BitData(TIFF*, uint8* buf, int32 cc);
QVAPI void _TIFFSwab64BitData(TIFF*, uint8* buf, int32 cc);

/* ---- Reading image data ------------------------------------------------ */

/* Scanline reads return 1, or -1; strip and tile reads return the number of
 * bytes delivered, or -1.  A size of -1 asks for the whole strip or tile. */
QVAPI int TIFFReadScanline(TIFF*, void* buf, uint32 row, uint16 sample);
QVAPI int32 TIFFReadEncodedStrip(TIFF*, uint32 strip, void* buf, int32 size);
QVAPI int32 TIFFReadRawStrip(TIFF*, uint32 strip, void* buf, int32 size);
QVAPI int32 TIFFReadEncodedTile(TIFF*, uint32 tile, void* buf, int32 size);
QVAPI int32 TIFFReadRawTile(TIFF*, uint32 tile, void* buf, int32 size);
QVAPI int32 TIFFReadTile(TIFF*, void* buf, uint32 x, uint32 y, uint32 z, uint16 sample);
QVAPI int TIFFFillStrip(TIFF*, uint32 strip);
QVAPI int TIFFFillTile(TIFF*, uint32 tile);
/* Use the caller's raw buffer (kept by the caller), or allocate one. */
QVAPI int TIFFReadBufferSetup(TIFF*, void* bp, int32 size);

/* ---- Writing image data ------------------------------------------------ */

/* The caller's buffer is byte-swapped in place when the file's byte order
 * differs from the host's. */
QVAPI int TIFFWriteScanline(TIFF*, void* buf, uint32 row, uint16 sample);
QVAPI int32 TIFFWriteEncodedStrip(TIFF*, uint32 strip, void* data, int32 cc);
QVAPI int32 TIFFWriteRawStrip(TIFF*, uint32 strip, void* data, int32 cc);
QVAPI int32 TIFFWriteEncodedTile(TIFF*, uint32 tile, void* data, int32 cc);
QVAPI int32 TIFFWriteRawTile(TIFF*, uint32 tile, void* data, int32 cc);
QVAPI int32 TIFFWriteTile(TIFF*, void* buf, uint32 x, uint32 y, uint32 z, uint16 sample);
QVAPI int TIFFWriteCheck(TIFF*, int tiles, const char* module);
QVAPI int TIFFSetupStrips(TIFF*);
QVAPI int TIFFWriteBufferSetup(TIFF*, void* bp, int32 size);
QVAPI int TIFFFlushData1(TIFF*);
QVAPI int TIFFFlushData(TIFF*);
QVAPI int TIFFFlush(TIFF*);
QVAPI void TIFFSetWriteOffset(TIFF*, uint32 off);

/* ---- Codecs ------------------------------------------------------------ */

QVAPI int TIFFInitDumpMode(TIFF*, int scheme);
QVAPI int TIFFInitPackBits(TIFF*, int scheme);
QVAPI int TIFFInitLZW(TIFF*, int scheme);
QVAPI int TIFFPredictorInit(TIFF*);
QVAPI int TIFFPredictorCleanup(TIFF*);
/* Decode-only codecs: writing with them fails with the not-implemented
 * message of the scheme.  1 always. */
QVAPI int TIFFInitNeXT(TIFF*, int scheme);
QVAPI int TIFFInitThunderScan(TIFF*, int scheme);
/* LogL and LogLuv, schemes COMPRESSION_OVKLOG and COMPRESSION_OVKLOG24: 1,
 * or 0 when the codec state cannot be allocated. */
QVAPI int TIFFInitOVKLog(TIFF*, int scheme);

/* ---- LogLuv pixel conversions ------------------------------------------ */

/* em is an OVKLOGENCODE_* value: 0 truncates, anything else dithers with the
 * process-wide rand sequence.  Out-of-range inputs clamp to the nearest code;
 * NaN gives zero luminance or the neutral colour. */

/* Luminance of a 16-bit log code (sign in bit 15). */
QVAPI double LogL16toY(int p16);
/* The 16-bit log code of Y in the low 16 bits (all bits from 15 up set for
 * a negative Y). */
QVAPI int LogL16fromY(double Y, int em);
/* Luminance of a 10-bit log code. */
QVAPI double LogL10toY(int p10);
/* The 10-bit log code of Y, 0..1023. */
QVAPI int LogL10fromY(double Y, int em);
/* The chromaticity cell of (u', v'), 0..16288; a point outside the grid
 * gets the edge cell in its hue direction. */
QVAPI int uv_encode(double u, double v, int em);
/* The centre of cell c in *up, *vp and 0; -1 when c is not a cell (the
 * outputs are then untouched). */
QVAPI int uv_decode(double* up, double* vp, int c);
/* 24-bit code (10-bit log luminance, cell number) to XYZ and back. */
QVAPI void LogLuv24toXYZ(uint32 p, float XYZ[3]);
QVAPI uint32 LogLuv24fromXYZ(float XYZ[3], int em);
/* 32-bit code (16-bit log luminance, u' and v' bytes) to XYZ and back;
 * negative luminance decodes as black. */
QVAPI void LogLuv32toXYZ(uint32 p, float XYZ[3]);
QVAPI uint32 LogLuv32fromXYZ(float XYZ[3], int em);
/* XYZ to 8-bit RGB with gamma 2, each channel clamped to 0..255. */
QVAPI void XYZtoRGB24(float XYZ[3], uint8 RGB[3]);

/* The CCITT codecs (Compression 2, 32771, 3 and 4): each installs the fax
 * codec and its tags on the handle; 1, or 0 after reporting. */
QVAPI int TIFFInitCCITTRLE(TIFF*, int scheme);
QVAPI int TIFFInitCCITTRLEW(TIFF*, int scheme);
QVAPI int TIFFInitCCITTFax3(TIFF*, int scheme);
QVAPI int TIFFInitCCITTFax4(TIFF*, int scheme);

/* Paints one decoded row from its run lengths [runs, erun), alternately
 * white (0 bits) and black (1 bits) from the left; may write the runs it
 * cuts to the row's width back, and one entry at erun. */
typedef void (*TIFFFaxFillFunc)(unsigned char* buf, uint32* runs, uint32* erun, uint32 lastx);
/* The default fill function (TIFFTAG_FAXFILLFUNC); bits beyond lastx are
 * left as they were. */
QVAPI void _TIFFFax3fillruns(unsigned char* buf, uint32* runs, uint32* erun, uint32 lastx);

/* One entry of a fax decoding state table, indexed by the next bits of the
 * stream with the first bit sent in bit 0. */
typedef struct {
    unsigned char State; /* what the code is (0 = no code matches) */
    unsigned char Width; /* bits the code occupies */
    uint32 Param;        /* run length, or vertical offset */
} TIFFFaxTabEnt;
/* Constant tables: two-dimensional mode codes (128 entries, 7 bits), white
 * run codes (4096 entries, 12 bits), black run codes (8192, 13 bits). */
QVAPI extern const TIFFFaxTabEnt TIFFFaxMainTable[];
QVAPI extern const TIFFFaxTabEnt TIFFFaxWhiteTable[];
QVAPI extern const TIFFFaxTabEnt TIFFFaxBlackTable[];

/* One run-length code for the fax encoders. */
typedef struct {
    unsigned short length; /* bits in the code */
    unsigned short code;   /* the code, right-aligned */
    short runlen;          /* run length; -1 for EOL, -2 for an invalid marker */
} TIFFFaxCodeEnt;
/* Constant tables of 109 entries: terminating codes 0-63, make-up codes
 * 64-1728, extended make-up codes 1792-2560, EOL and four invalid markers. */
QVAPI extern const TIFFFaxCodeEnt TIFFFaxWhiteCodes[];
QVAPI extern const TIFFFaxCodeEnt TIFFFaxBlackCodes[];
/* ---- Colour conversion ------------------------------------------------- */

/* A target display: row i of d_matrix times (X, Y, Z) gives the linear
 * light level of red, green, blue; each primary has its light range, its
 * maximum code and its gamma. */
typedef struct {
    float d_matrix[3][3];
    float d_lumMaxR, d_lumMaxG, d_lumMaxB; /* light at the maximum code */
    uint32 d_codeMaxR, d_codeMaxG, d_codeMaxB;
    float d_lumMinR, d_lumMinG, d_lumMinB; /* light at code 0 */
    float d_gammaR, d_gammaG, d_gammaB;
} TIFFDisplay;

/* The sRGB display (light 1..100, codes 0..255, gamma 2.4); never modified. */
QVAPI extern const TIFFDisplay display_sRGB;

#define CIELABTORGB_TABLE_RANGE 1500

/* CIE L*a*b* conversion state, one allocation including its tables. */
typedef struct {
    int32 tableRange; /* steps per table: CIELABTORGB_TABLE_RANGE */
    float stepR, stepG, stepB; /* light per table step */
    float whiteX, whiteY, whiteZ; /* reference white */
    TIFFDisplay display;
    float lumToCodeR[CIELABTORGB_TABLE_RANGE + 1]; /* unrounded code per step */
    float lumToCodeG[CIELABTORGB_TABLE_RANGE + 1];
    float lumToCodeB[CIELABTORGB_TABLE_RANGE + 1];
} TIFFCIELabToRGB;

/* YCbCr conversion state.  The tables live in the caller's block, directly
 * behind the record: a 1024-byte clamp area (clampTab points at its byte 256
 * and is valid for -256..767), then five tables of 256 int32 values. */
typedef struct {
    uint8* clampTab;
    int32* crRedTab;
    int32* cbBlueTab;
    int32* crGreenTab;
    int32* cbGreenTab;
    int32* yTab;
} TIFFYCbCrToRGB;

/* Bytes of a block for TIFFYCbCrToRGBInit: the record, the clamp area and
 * the five tables, with the tables aligned for int32. */
#define TIFFYCBCRTORGB_BLOCKSIZE \
    (((sizeof(TIFFYCbCrToRGB) + sizeof(int32) - 1) / sizeof(int32)) * sizeof(int32) + 1024 + \
     5 * 256 * sizeof(int32))

/* Fill state for display and refWhite (X, Y, Z); always returns 0. */
QVAPI int TIFFCIELabToRGBInit(TIFFCIELabToRGB* state, TIFFDisplay* display, float* refWhite);
/* An 8-bit coded L*a*b* value (L 0..255 for L* 0..100, signed a and b) to
 * XYZ relative to the state's white. */
QVAPI void TIFFCIELabToXYZ(TIFFCIELabToRGB* state, uint32 L, int32 a, int32 b, float* X, float* Y,
                           float* Z);
/* XYZ to display codes, each clipped to the display's range. */
QVAPI void TIFFXYZToRGB(TIFFCIELabToRGB* state, float X, float Y, float Z, uint32* r, uint32* g,
                        uint32* b);
/* Fill the tables of a block of TIFFYCBCRTORGB_BLOCKSIZE bytes starting at
 * state from luma[0..2] (red, green, blue coefficients) and refBlackWhite[0..5]
 * (black and white of Y, Cb, Cr); always returns 0. */
QVAPI int TIFFYCbCrToRGBInit(TIFFYCbCrToRGB* state, float* luma, float* refBlackWhite);
/* One 8-bit YCbCr triple to RGB; inputs out of 0..255 are clamped. */
QVAPI void TIFFYCbCrtoRGB(TIFFYCbCrToRGB* state, uint32 Y, int32 Cb, int32 Cr, uint32* r,
                          uint32* g, uint32* b);

/* ---- RGBA image reader ------------------------------------------------- */

/*
 * A raster pixel is one uint32: red in bits 0..7, green in 8..15, blue in
 * 16..23, alpha in 24..31 (0xAABBGGRR as a number).  Images without alpha
 * give alpha 255; associated alpha is delivered as stored, unassociated
 * alpha is premultiplied into the colour.  A raster w pixels wide holds row
 * k at raster + k * w.
 */
#define TIFFGetR(abgr) ((abgr) & 0xff)
#define TIFFGetG(abgr) (((abgr) >> 8) & 0xff)
#define TIFFGetB(abgr) (((abgr) >> 16) & 0xff)
#define TIFFGetA(abgr) (((abgr) >> 24) & 0xff)

typedef struct TIFFRGBAImage TIFFRGBAImage;

/* Converts h rows of w pixels from src into dst; after each row dst moves
 * on by dstSkip pixels and the source by srcSkip pixels' worth of data. */
typedef void (*TIFFRGBAPutContig)(TIFFRGBAImage* img, uint32* dst, uint32 x, uint32 y, uint32 w,
                                  uint32 h, int32 srcSkip, int32 dstSkip, uint8* src);
/* The same for separate planes r, g, b and a (a plane of 255 without alpha). */
typedef void (*TIFFRGBAPutSeparate)(TIFFRGBAImage* img, uint32* dst, uint32 x, uint32 y, uint32 w,
                                    uint32 h, int32 srcSkip, int32 dstSkip, uint8* r, uint8* g,
                                    uint8* b, uint8* a);

/* The reader's state.  Callers allocate it; between Begin and Get they may
 * change reqOrientation, rowOffset and colOffset.  Everything else is set by
 * TIFFRGBAImageBegin and released by TIFFRGBAImageEnd. */
struct TIFFRGBAImage {
    TIFF* tif;
    int stopOnError; /* a failed strip or tile read fails the Get */
    int isContig;    /* 1: read as one interleaved plane */
    int alpha;       /* 0 none, EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA */
    uint32 width, height;
    uint16 bitsPerSample; /* as converted, which LogL and LogLuv change to 8 */
    uint16 samplesPerPixel;
    uint16 orientation;    /* the image's */
    uint16 reqOrientation; /* the raster's; Begin sets ORIENTATION_BOTLEFT */
    uint16 photometric;    /* as converted, which may differ from the tag */
    uint16 *redCmap, *greenCmap, *blueCmap; /* the reader's colormap copies */
    int (*get)(TIFFRGBAImage*, uint32*, uint32, uint32);
    union {
        void (*any)(TIFFRGBAImage*);
        TIFFRGBAPutContig contig;
        TIFFRGBAPutSeparate separate;
    } put;
    uint8* sampleMap; /* grey level per sample value, while bwMap is built */
    uint32** bwMap;   /* per source byte: the pixels it holds (grey images) */
    uint32** palMap;  /* the same for palette images */
    TIFFYCbCrToRGB* ycbcr;
    TIFFCIELabToRGB* cielab;
    int rowOffset; /* image row and column at which Get starts */
    int colOffset;
};

/* 1 when the current directory can be converted, else 0 with a message in
 * emsg (1024 characters); nothing is reported through the handlers. */
QVAPI int TIFFRGBAImageOK(TIFF* tif, char emsg[1024]);
/* Fill img for the current directory: 1, or 0 with a message in emsg.  Call
 * TIFFRGBAImageEnd afterwards in both cases. */
QVAPI int TIFFRGBAImageBegin(TIFFRGBAImage* img, TIFF* tif, int stop, char emsg[1024]);
/* Convert the w x h rectangle at (colOffset, rowOffset) into raster (rows w
 * pixels apart) in orientation reqOrientation; 1, or 0 after reporting.
 * Raster pixels that fall outside the image are set to 0. */
QVAPI int TIFFRGBAImageGet(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h);
/* Release img's tables, states and colormap copies; safe after a failed Begin. */
QVAPI void TIFFRGBAImageEnd(TIFFRGBAImage* img);
/* The whole image into an rwidth x rheight raster, bottom row first; the
 * image fills the raster's last rows (clipped to the raster).  1, or 0
 * after reporting. */
QVAPI int TIFFReadRGBAImage(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster, int stop);
/* The same in the given orientation (ORIENTATION_TOPLEFT: top row first). */
QVAPI int TIFFReadRGBAImageOriented(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster,
                                    int orientation, int stop);
/* The strip starting at row into a raster of ImageWidth x RowsPerStrip
 * pixels, bottom row first; 1, or 0 after reporting. */
QVAPI int TIFFReadRGBAStrip(TIFF* tif, uint32 row, uint32* raster);
/* The tile at (col, row) into a raster of TileWidth x TileLength pixels,
 * bottom row first, an edge tile's image part left-aligned in its last
 * rows and zeros elsewhere; 1, or 0 after reporting. */
QVAPI int TIFFReadRGBATile(TIFF* tif, uint32 col, uint32 row, uint32* raster);

#ifdef __cplusplus
}
#endif

#endif /* QUARVEL_H */
