/*
 * The tag registry: the static descriptor tables of the built-in and EXIF
 * tags, and each handle's sorted array of descriptor pointers with its
 * lookups by tag and by name.
 */
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <functional>

#include "quarvel_private.h"
#include "tif_types.h"

namespace {

// The public record carries a mutable name pointer; the static tables never
// write through it.
constexpr char* name(const char* s) { return const_cast<char*>(s); }

// Each row gives, in this order, the tag, read count, write count, type, field_bit, oktochange,
// passcount and name. A tag that may be stored in several types has one row per type, as
// BlackLevel has for LONG, SHORT and RATIONAL, and different tags may share a field_bit, as
// XResolution and YResolution do. Rows need not be sorted, because registryOrder works out the
// sorted order, but a pair of tag and type may appear only once. Adding or dropping a row also
// means changing the count asserted below the tables.
constexpr TIFFFieldInfo tiffFieldInfo[] = {
    {TIFFTAG_SUBFILETYPE, 1, 1, TIFF_LONG, FIELD_SUBFILETYPE, 1, 0, name("SubfileType")},
    {TIFFTAG_SUBFILETYPE, 1, 1, TIFF_SHORT, FIELD_SUBFILETYPE, 1, 0, name("SubfileType")},
    {TIFFTAG_OLDSUBFILETYPE, 1, 1, TIFF_SHORT, FIELD_SUBFILETYPE, 1, 0, name("OldSubfileType")},
    {TIFFTAG_IMAGEWIDTH, 1, 1, TIFF_LONG, FIELD_IMAGEDIMENSIONS, 0, 0, name("ImageWidth")},
    {TIFFTAG_IMAGEWIDTH, 1, 1, TIFF_SHORT, FIELD_IMAGEDIMENSIONS, 0, 0, name("ImageWidth")},
    {TIFFTAG_IMAGELENGTH, 1, 1, TIFF_LONG, FIELD_IMAGEDIMENSIONS, 1, 0, name("ImageLength")},
    {TIFFTAG_IMAGELENGTH, 1, 1, TIFF_SHORT, FIELD_IMAGEDIMENSIONS, 1, 0, name("ImageLength")},
    {TIFFTAG_BITSPERSAMPLE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_BITSPERSAMPLE, 0, 0,
     name("BitsPerSample")},
    {TIFFTAG_BITSPERSAMPLE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_BITSPERSAMPLE, 0, 0,
     name("BitsPerSample")},
    {TIFFTAG_COMPRESSION, TIFF_VARIABLE, 1, TIFF_SHORT, FIELD_COMPRESSION, 0, 0,
     name("Compression")},
    {TIFFTAG_COMPRESSION, TIFF_VARIABLE, 1, TIFF_LONG, FIELD_COMPRESSION, 0, 0,
     name("Compression")},
    {TIFFTAG_PHOTOMETRICINTERPRETATION, 1, 1, TIFF_SHORT, FIELD_PHOTOMETRIC, 0, 0,
     name("PhotometricInterpretation")},
    {TIFFTAG_PHOTOMETRICINTERPRETATION, 1, 1, TIFF_LONG, FIELD_PHOTOMETRIC, 0, 0,
     name("PhotometricInterpretation")},
    {TIFFTAG_THRESHHOLDING, 1, 1, TIFF_SHORT, FIELD_THRESHHOLDING, 1, 0, name("Threshholding")},
    {TIFFTAG_CELLWIDTH, 1, 1, TIFF_SHORT, FIELD_PSEUDO, 1, 0, name("CellWidth")},
    {TIFFTAG_CELLLENGTH, 1, 1, TIFF_SHORT, FIELD_PSEUDO, 1, 0, name("CellLength")},
    {TIFFTAG_FILLORDER, 1, 1, TIFF_SHORT, FIELD_FILLORDER, 0, 0, name("FillOrder")},
    {TIFFTAG_DOCUMENTNAME, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("DocumentName")},
    {TIFFTAG_IMAGEDESCRIPTION, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("ImageDescription")},
    {TIFFTAG_MAKE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name("Make")},
    {TIFFTAG_MODEL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name("Model")},
    {TIFFTAG_STRIPOFFSETS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_STRIPOFFSETS, 0, 0,
     name("StripOffsets")},
    {TIFFTAG_STRIPOFFSETS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_STRIPOFFSETS, 0, 0,
     name("StripOffsets")},
    {TIFFTAG_ORIENTATION, 1, 1, TIFF_SHORT, FIELD_ORIENTATION, 0, 0, name("Orientation")},
    {TIFFTAG_SAMPLESPERPIXEL, 1, 1, TIFF_SHORT, FIELD_SAMPLESPERPIXEL, 0, 0,
     name("SamplesPerPixel")},
    {TIFFTAG_ROWSPERSTRIP, 1, 1, TIFF_LONG, FIELD_ROWSPERSTRIP, 0, 0, name("RowsPerStrip")},
    {TIFFTAG_ROWSPERSTRIP, 1, 1, TIFF_SHORT, FIELD_ROWSPERSTRIP, 0, 0, name("RowsPerStrip")},
    {TIFFTAG_STRIPBYTECOUNTS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_STRIPBYTECOUNTS, 0, 0,
     name("StripByteCounts")},
    {TIFFTAG_STRIPBYTECOUNTS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_STRIPBYTECOUNTS, 0, 0,
     name("StripByteCounts")},
    {TIFFTAG_MINSAMPLEVALUE, TIFF_SPP, TIFF_VARIABLE, TIFF_SHORT, FIELD_MINSAMPLEVALUE, 1, 0,
     name("MinSampleValue")},
    {TIFFTAG_MAXSAMPLEVALUE, TIFF_SPP, TIFF_VARIABLE, TIFF_SHORT, FIELD_MAXSAMPLEVALUE, 1, 0,
     name("MaxSampleValue")},
    {TIFFTAG_XRESOLUTION, 1, 1, TIFF_RATIONAL, FIELD_RESOLUTION, 1, 0, name("XResolution")},
    {TIFFTAG_YRESOLUTION, 1, 1, TIFF_RATIONAL, FIELD_RESOLUTION, 1, 0, name("YResolution")},
    {TIFFTAG_PLANARCONFIGURATION, 1, 1, TIFF_SHORT, FIELD_PLANARCONFIG, 0, 0,
     name("PlanarConfiguration")},
    {TIFFTAG_PAGENAME, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("PageName")},
    {TIFFTAG_XPOSITION, 1, 1, TIFF_RATIONAL, FIELD_POSITION, 1, 0, name("XPosition")},
    {TIFFTAG_YPOSITION, 1, 1, TIFF_RATIONAL, FIELD_POSITION, 1, 0, name("YPosition")},
    {TIFFTAG_FREEOFFSETS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_PSEUDO, 0, 0,
     name("FreeOffsets")},
    {TIFFTAG_FREEBYTECOUNTS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_PSEUDO, 0, 0,
     name("FreeByteCounts")},
    {TIFFTAG_GRAYRESPONSEUNIT, 1, 1, TIFF_SHORT, FIELD_PSEUDO, 1, 0, name("GrayResponseUnit")},
    {TIFFTAG_GRAYRESPONSECURVE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_PSEUDO, 1, 0,
     name("GrayResponseCurve")},
    {TIFFTAG_RESOLUTIONUNIT, 1, 1, TIFF_SHORT, FIELD_RESOLUTIONUNIT, 1, 0, name("ResolutionUnit")},
    {TIFFTAG_PAGENUMBER, 2, 2, TIFF_SHORT, FIELD_PAGENUMBER, 1, 0, name("PageNumber")},
    {TIFFTAG_COLORRESPONSEUNIT, 1, 1, TIFF_SHORT, FIELD_PSEUDO, 1, 0, name("ColorResponseUnit")},
    {TIFFTAG_TRANSFERFUNCTION, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_TRANSFERFUNCTION, 1,
     0, name("TransferFunction")},
    {TIFFTAG_SOFTWARE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("Software")},
    {TIFFTAG_DATETIME, 20, 20, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name("DateTime")},
    {TIFFTAG_ARTIST, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name("Artist")},
    {TIFFTAG_HOSTCOMPUTER, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("HostComputer")},
    {TIFFTAG_WHITEPOINT, 2, 2, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("WhitePoint")},
    {TIFFTAG_PRIMARYCHROMATICITIES, 6, 6, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0,
     name("PrimaryChromaticities")},
    {TIFFTAG_COLORMAP, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_COLORMAP, 1, 0,
     name("ColorMap")},
    {TIFFTAG_HALFTONEHINTS, 2, 2, TIFF_SHORT, FIELD_HALFTONEHINTS, 1, 0, name("HalftoneHints")},
    {TIFFTAG_TILEWIDTH, 1, 1, TIFF_LONG, FIELD_TILEDIMENSIONS, 0, 0, name("TileWidth")},
    {TIFFTAG_TILEWIDTH, 1, 1, TIFF_SHORT, FIELD_TILEDIMENSIONS, 0, 0, name("TileWidth")},
    {TIFFTAG_TILELENGTH, 1, 1, TIFF_LONG, FIELD_TILEDIMENSIONS, 0, 0, name("TileLength")},
    {TIFFTAG_TILELENGTH, 1, 1, TIFF_SHORT, FIELD_TILEDIMENSIONS, 0, 0, name("TileLength")},
    {TIFFTAG_TILEOFFSETS, TIFF_VARIABLE, 1, TIFF_LONG, FIELD_STRIPOFFSETS, 0, 0,
     name("TileOffsets")},
    {TIFFTAG_TILEBYTECOUNTS, TIFF_VARIABLE, 1, TIFF_LONG, FIELD_STRIPBYTECOUNTS, 0, 0,
     name("TileByteCounts")},
    {TIFFTAG_TILEBYTECOUNTS, TIFF_VARIABLE, 1, TIFF_SHORT, FIELD_STRIPBYTECOUNTS, 0, 0,
     name("TileByteCounts")},
    {TIFFTAG_SUBIFD, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_IFD, FIELD_SUBIFD, 1, 1, name("SubIFD")},
    {TIFFTAG_SUBIFD, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_SUBIFD, 1, 1, name("SubIFD")},
    {TIFFTAG_INKSET, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 0, 0, name("InkSet")},
    {TIFFTAG_INKNAMES, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_INKNAMES, 1, 1,
     name("InkNames")},
    {TIFFTAG_NUMBEROFINKS, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("NumberOfInks")},
    {TIFFTAG_DOTRANGE, 2, 2, TIFF_SHORT, FIELD_CUSTOM, 0, 0, name("DotRange")},
    {TIFFTAG_DOTRANGE, 2, 2, TIFF_BYTE, FIELD_CUSTOM, 0, 0, name("DotRange")},
    {TIFFTAG_TARGETPRINTER, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("TargetPrinter")},
    {TIFFTAG_EXTRASAMPLES, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_EXTRASAMPLES, 0, 1,
     name("ExtraSamples")},
    {TIFFTAG_EXTRASAMPLES, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_EXTRASAMPLES, 0, 1,
     name("ExtraSamples")},
    {TIFFTAG_SAMPLEFORMAT, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_SAMPLEFORMAT, 0, 0,
     name("SampleFormat")},
    {TIFFTAG_SMINSAMPLEVALUE, TIFF_SPP, TIFF_VARIABLE, TIFF_NOTYPE, FIELD_SMINSAMPLEVALUE, 1, 0,
     name("SMinSampleValue")},
    {TIFFTAG_SMAXSAMPLEVALUE, TIFF_SPP, TIFF_VARIABLE, TIFF_NOTYPE, FIELD_SMAXSAMPLEVALUE, 1, 0,
     name("SMaxSampleValue")},
    {TIFFTAG_CLIPPATH, TIFF_VARIABLE, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 0, 1,
     name("ClipPath")},
    {TIFFTAG_XCLIPPATHUNITS, 1, 1, TIFF_SLONG, FIELD_CUSTOM, 0, 0, name("XClipPathUnits")},
    {TIFFTAG_XCLIPPATHUNITS, 1, 1, TIFF_SSHORT, FIELD_CUSTOM, 0, 0, name("XClipPathUnits")},
    {TIFFTAG_XCLIPPATHUNITS, 1, 1, TIFF_SBYTE, FIELD_CUSTOM, 0, 0, name("XClipPathUnits")},
    {TIFFTAG_YCLIPPATHUNITS, 1, 1, TIFF_SLONG, FIELD_CUSTOM, 0, 0, name("YClipPathUnits")},
    {TIFFTAG_YCLIPPATHUNITS, 1, 1, TIFF_SSHORT, FIELD_CUSTOM, 0, 0, name("YClipPathUnits")},
    {TIFFTAG_YCLIPPATHUNITS, 1, 1, TIFF_SBYTE, FIELD_CUSTOM, 0, 0, name("YClipPathUnits")},
    {TIFFTAG_YCBCRCOEFFICIENTS, 3, 3, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("YCbCrCoefficients")},
    {TIFFTAG_YCBCRSUBSAMPLING, 2, 2, TIFF_SHORT, FIELD_YCBCRSUBSAMPLING, 0, 0,
     name("YCbCrSubsampling")},
    {TIFFTAG_YCBCRPOSITIONING, 1, 1, TIFF_SHORT, FIELD_YCBCRPOSITIONING, 0, 0,
     name("YCbCrPositioning")},
    {TIFFTAG_REFERENCEBLACKWHITE, 6, 6, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0,
     name("ReferenceBlackWhite")},
    {TIFFTAG_REFERENCEBLACKWHITE, 6, 6, TIFF_LONG, FIELD_CUSTOM, 1, 0, name("ReferenceBlackWhite")},
    {TIFFTAG_XMLPACKET, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 0, 1,
     name("XMLPacket")},
    {TIFFTAG_MATTEING, 1, 1, TIFF_SHORT, FIELD_EXTRASAMPLES, 0, 0, name("Matteing")},
    {TIFFTAG_DATATYPE, TIFF_SPP, TIFF_VARIABLE, TIFF_SHORT, FIELD_SAMPLEFORMAT, 0, 0,
     name("DataType")},
    {TIFFTAG_IMAGEDEPTH, 1, 1, TIFF_LONG, FIELD_IMAGEDEPTH, 0, 0, name("ImageDepth")},
    {TIFFTAG_IMAGEDEPTH, 1, 1, TIFF_SHORT, FIELD_IMAGEDEPTH, 0, 0, name("ImageDepth")},
    {TIFFTAG_TILEDEPTH, 1, 1, TIFF_LONG, FIELD_TILEDEPTH, 0, 0, name("TileDepth")},
    {TIFFTAG_TILEDEPTH, 1, 1, TIFF_SHORT, FIELD_TILEDEPTH, 0, 0, name("TileDepth")},
    {TIFFTAG_IMAGEFULLWIDTH, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, name("ImageFullWidth")},
    {TIFFTAG_IMAGEFULLLENGTH, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, name("ImageFullLength")},
    {TIFFTAG_TEXTUREFORMAT, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("TextureFormat")},
    {TIFFTAG_TEXTUREWRAPMODES, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("TextureWrapModes")},
    {TIFFTAG_FIELDOFVIEWCOTANGENT, 1, 1, TIFF_FLOAT, FIELD_CUSTOM, 1, 0,
     name("FieldOfViewCotangent")},
    {TIFFTAG_MATRIXWORLDTOSCREEN, 16, 16, TIFF_FLOAT, FIELD_CUSTOM, 1, 0,
     name("MatrixWorldToScreen")},
    {TIFFTAG_MATRIXWORLDTOCAMERA, 16, 16, TIFF_FLOAT, FIELD_CUSTOM, 1, 0,
     name("MatrixWorldToCamera")},
    {TIFFTAG_COPYRIGHT, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("Copyright")},
    {TIFFTAG_RICHTIFFIPTC, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG, FIELD_CUSTOM, 0, 1,
     name("RichTIFFIPTC")},
    {TIFFTAG_PHOTOSHOP, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 0, 1,
     name("Photoshop")},
    {TIFFTAG_EXIFIFDOFFSET, 1, 1, TIFF_LONG, FIELD_CUSTOM, 0, 0, name("EXIFIFDOffset")},
    {TIFFTAG_ICCPROFILE, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 0, 1,
     name("ICC Profile")},
    {TIFFTAG_GPSIFDOFFSET, 1, 1, TIFF_LONG, FIELD_CUSTOM, 0, 0, name("GPSIFDOffset")},
    {TIFFTAG_STONITS, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 0, 0, name("StoNits")},
    {TIFFTAG_INTEROPERABILITYIFDOFFSET, 1, 1, TIFF_LONG, FIELD_CUSTOM, 0, 0,
     name("InteroperabilityIFDOffset")},
    {TIFFTAG_DNGVERSION, 4, 4, TIFF_BYTE, FIELD_CUSTOM, 0, 0, name("DNGVersion")},
    {TIFFTAG_DNGBACKWARDVERSION, 4, 4, TIFF_BYTE, FIELD_CUSTOM, 0, 0, name("DNGBackwardVersion")},
    {TIFFTAG_UNIQUECAMERAMODEL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("UniqueCameraModel")},
    {TIFFTAG_LOCALIZEDCAMERAMODEL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("LocalizedCameraModel")},
    {TIFFTAG_LOCALIZEDCAMERAMODEL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1,
     name("LocalizedCameraModel")},
    {TIFFTAG_CFAPLANECOLOR, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 0, 1,
     name("CFAPlaneColor")},
    {TIFFTAG_CFALAYOUT, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 0, 0, name("CFALayout")},
    {TIFFTAG_LINEARIZATIONTABLE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 0, 1,
     name("LinearizationTable")},
    {TIFFTAG_BLACKLEVELREPEATDIM, 2, 2, TIFF_SHORT, FIELD_CUSTOM, 0, 0,
     name("BlackLevelRepeatDim")},
    {TIFFTAG_BLACKLEVEL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 0, 1,
     name("BlackLevel")},
    {TIFFTAG_BLACKLEVEL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 0, 1,
     name("BlackLevel")},
    {TIFFTAG_BLACKLEVEL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_RATIONAL, FIELD_CUSTOM, 0, 1,
     name("BlackLevel")},
    {TIFFTAG_BLACKLEVELDELTAH, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0, 1,
     name("BlackLevelDeltaH")},
    {TIFFTAG_BLACKLEVELDELTAV, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0, 1,
     name("BlackLevelDeltaV")},
    {TIFFTAG_WHITELEVEL, TIFF_SPP, TIFF_SPP, TIFF_LONG, FIELD_CUSTOM, 0, 0, name("WhiteLevel")},
    {TIFFTAG_WHITELEVEL, TIFF_SPP, TIFF_SPP, TIFF_SHORT, FIELD_CUSTOM, 0, 0, name("WhiteLevel")},
    {TIFFTAG_DEFAULTSCALE, 2, 2, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("DefaultScale")},
    {TIFFTAG_BESTQUALITYSCALE, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("BestQualityScale")},
    {TIFFTAG_DEFAULTCROPORIGIN, 2, 2, TIFF_LONG, FIELD_CUSTOM, 0, 0, name("DefaultCropOrigin")},
    {TIFFTAG_DEFAULTCROPORIGIN, 2, 2, TIFF_SHORT, FIELD_CUSTOM, 0, 0, name("DefaultCropOrigin")},
    {TIFFTAG_DEFAULTCROPORIGIN, 2, 2, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("DefaultCropOrigin")},
    {TIFFTAG_DEFAULTCROPSIZE, 2, 2, TIFF_LONG, FIELD_CUSTOM, 0, 0, name("DefaultCropSize")},
    {TIFFTAG_DEFAULTCROPSIZE, 2, 2, TIFF_SHORT, FIELD_CUSTOM, 0, 0, name("DefaultCropSize")},
    {TIFFTAG_DEFAULTCROPSIZE, 2, 2, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("DefaultCropSize")},
    {TIFFTAG_COLORMATRIX1, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0, 1,
     name("ColorMatrix1")},
    {TIFFTAG_COLORMATRIX2, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0, 1,
     name("ColorMatrix2")},
    {TIFFTAG_CAMERACALIBRATION1, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0, 1,
     name("CameraCalibration1")},
    {TIFFTAG_CAMERACALIBRATION2, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0, 1,
     name("CameraCalibration2")},
    {TIFFTAG_REDUCTIONMATRIX1, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0, 1,
     name("ReductionMatrix1")},
    {TIFFTAG_REDUCTIONMATRIX2, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0, 1,
     name("ReductionMatrix2")},
    {TIFFTAG_ANALOGBALANCE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_RATIONAL, FIELD_CUSTOM, 0, 1,
     name("AnalogBalance")},
    {TIFFTAG_ASSHOTNEUTRAL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 0, 1,
     name("AsShotNeutral")},
    {TIFFTAG_ASSHOTNEUTRAL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_RATIONAL, FIELD_CUSTOM, 0, 1,
     name("AsShotNeutral")},
    {TIFFTAG_ASSHOTWHITEXY, 2, 2, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("AsShotWhiteXY")},
    {TIFFTAG_BASELINEEXPOSURE, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 0, 0, name("BaselineExposure")},
    {TIFFTAG_BASELINENOISE, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("BaselineNoise")},
    {TIFFTAG_BASELINESHARPNESS, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("BaselineSharpness")},
    {TIFFTAG_BAYERGREENSPLIT, 1, 1, TIFF_LONG, FIELD_CUSTOM, 0, 0, name("BayerGreenSplit")},
    {TIFFTAG_LINEARRESPONSELIMIT, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0,
     name("LinearResponseLimit")},
    {TIFFTAG_CAMERASERIALNUMBER, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("CameraSerialNumber")},
    {TIFFTAG_LENSINFO, 4, 4, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("LensInfo")},
    {TIFFTAG_CHROMABLURRADIUS, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("ChromaBlurRadius")},
    {TIFFTAG_ANTIALIASSTRENGTH, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("AntiAliasStrength")},
    {TIFFTAG_SHADOWSCALE, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, name("ShadowScale")},
    {TIFFTAG_DNGPRIVATEDATA, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 0, 1,
     name("DNGPrivateData")},
    {TIFFTAG_MAKERNOTESAFETY, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 0, 0, name("MakerNoteSafety")},
    {TIFFTAG_CALIBRATIONILLUMINANT1, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 0, 0,
     name("CalibrationIlluminant1")},
    {TIFFTAG_CALIBRATIONILLUMINANT2, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 0, 0,
     name("CalibrationIlluminant2")},
    {TIFFTAG_RAWDATAUNIQUEID, 16, 16, TIFF_BYTE, FIELD_CUSTOM, 0, 0, name("RawDataUniqueID")},
    {TIFFTAG_ORIGINALRAWFILENAME, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("OriginalRawFileName")},
    {TIFFTAG_ORIGINALRAWFILENAME, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1,
     name("OriginalRawFileName")},
    {TIFFTAG_ORIGINALRAWFILEDATA, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM, 0, 1,
     name("OriginalRawFileData")},
    {TIFFTAG_ACTIVEAREA, 4, 4, TIFF_LONG, FIELD_CUSTOM, 0, 0, name("ActiveArea")},
    {TIFFTAG_ACTIVEAREA, 4, 4, TIFF_SHORT, FIELD_CUSTOM, 0, 0, name("ActiveArea")},
    {TIFFTAG_MASKEDAREAS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 0, 1,
     name("MaskedAreas")},
    {TIFFTAG_ASSHOTICCPROFILE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM, 0, 1,
     name("AsShotICCProfile")},
    {TIFFTAG_ASSHOTPREPROFILEMATRIX, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0,
     1, name("AsShotPreProfileMatrix")},
    {TIFFTAG_CURRENTICCPROFILE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM, 0, 1,
     name("CurrentICCProfile")},
    {TIFFTAG_CURRENTPREPROFILEMATRIX, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 0,
     1, name("CurrentPreProfileMatrix")},
};

// These rows are kept apart from the built-in table, so a handle knows them only after they are
// passed to _TIFFSetupFieldInfo or TIFFMergeFieldInfo. Every row uses FIELD_CUSTOM and may be
// changed. The variable-length rows that are not ASCII have passcount 1, while the ASCII ones rely
// on the string's own end. Fixed ASCII counts include the terminating NUL: a date of the form
// "YYYY:MM:DD HH:MM:SS" has 19 characters, hence 20.
constexpr TIFFFieldInfo exifFieldInfo[] = {
    {TIFFTAG_EXPOSURETIME, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("ExposureTime")},
    {TIFFTAG_FNUMBER, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("FNumber")},
    {TIFFTAG_EXPOSUREPROGRAM, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("ExposureProgram")},
    {TIFFTAG_SPECTRALSENSITIVITY, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("SpectralSensitivity")},
    {TIFFTAG_ISOSPEEDRATINGS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     name("ISOSpeedRatings")},
    {TIFFTAG_OPTOELECTRICCONVERSIONFACTOR, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED,
     FIELD_CUSTOM, 1, 1, name("OptoelectricConversionFactor")},
    {TIFFTAG_EXIFVERSION, 4, 4, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 0, name("ExifVersion")},
    {TIFFTAG_DATETIMEORIGINAL, 20, 20, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name("DateTimeOriginal")},
    {TIFFTAG_DATETIMEDIGITIZED, 20, 20, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name("DateTimeDigitized")},
    {TIFFTAG_COMPONENTSCONFIGURATION, 4, 4, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 0,
     name("ComponentsConfiguration")},
    {TIFFTAG_COMPRESSEDBITSPERPIXEL, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0,
     name("CompressedBitsPerPixel")},
    {TIFFTAG_SHUTTERSPEEDVALUE, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0,
     name("ShutterSpeedValue")},
    {TIFFTAG_APERTUREVALUE, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("ApertureValue")},
    {TIFFTAG_BRIGHTNESSVALUE, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0, name("BrightnessValue")},
    {TIFFTAG_EXPOSUREBIASVALUE, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0,
     name("ExposureBiasValue")},
    {TIFFTAG_MAXAPERTUREVALUE, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("MaxApertureValue")},
    {TIFFTAG_SUBJECTDISTANCE, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("SubjectDistance")},
    {TIFFTAG_METERINGMODE, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("MeteringMode")},
    {TIFFTAG_LIGHTSOURCE, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("LightSource")},
    {TIFFTAG_FLASH, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("Flash")},
    {TIFFTAG_FOCALLENGTH, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("FocalLength")},
    {TIFFTAG_SUBJECTAREA, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     name("SubjectArea")},
    {TIFFTAG_MAKERNOTE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
     name("MakerNote")},
    {TIFFTAG_USERCOMMENT, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
     name("UserComment")},
    {TIFFTAG_SUBSECTIME, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("SubSecTime")},
    {TIFFTAG_SUBSECTIMEORIGINAL, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("SubSecTimeOriginal")},
    {TIFFTAG_SUBSECTIMEDIGITIZED, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     name("SubSecTimeDigitized")},
    {TIFFTAG_FLASHPIXVERSION, 4, 4, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 0, name("FlashpixVersion")},
    {TIFFTAG_PIXELXDIMENSION, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, name("PixelXDimension")},
    {TIFFTAG_PIXELXDIMENSION, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("PixelXDimension")},
    {TIFFTAG_PIXELYDIMENSION, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, name("PixelYDimension")},
    {TIFFTAG_PIXELYDIMENSION, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("PixelYDimension")},
    {TIFFTAG_RELATEDSOUNDFILE, 13, 13, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name("RelatedSoundFile")},
    {TIFFTAG_FLASHENERGY, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("FlashEnergy")},
    {TIFFTAG_SPATIALFREQUENCYRESPONSE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM,
     1, 1, name("SpatialFrequencyResponse")},
    {TIFFTAG_FOCALPLANEXRESOLUTION, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0,
     name("FocalPlaneXResolution")},
    {TIFFTAG_FOCALPLANEYRESOLUTION, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0,
     name("FocalPlaneYResolution")},
    {TIFFTAG_FOCALPLANERESOLUTIONUNIT, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0,
     name("FocalPlaneResolutionUnit")},
    {TIFFTAG_SUBJECTLOCATION, 2, 2, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("SubjectLocation")},
    {TIFFTAG_EXPOSUREINDEX, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("ExposureIndex")},
    {TIFFTAG_SENSINGMETHOD, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("SensingMethod")},
    {TIFFTAG_FILESOURCE, 1, 1, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 0, name("FileSource")},
    {TIFFTAG_SCENETYPE, 1, 1, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 0, name("SceneType")},
    {TIFFTAG_CFAPATTERN, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
     name("CFAPattern")},
    {TIFFTAG_CUSTOMRENDERED, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("CustomRendered")},
    {TIFFTAG_EXPOSUREMODE, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("ExposureMode")},
    {TIFFTAG_WHITEBALANCE, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("WhiteBalance")},
    {TIFFTAG_DIGITALZOOMRATIO, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("DigitalZoomRatio")},
    {TIFFTAG_FOCALLENGTHIN35MMFILM, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0,
     name("FocalLengthIn35mmFilm")},
    {TIFFTAG_SCENECAPTURETYPE, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("SceneCaptureType")},
    {TIFFTAG_GAINCONTROL, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, name("GainControl")},
    {TIFFTAG_CONTRAST, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("Contrast")},
    {TIFFTAG_SATURATION, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("Saturation")},
    {TIFFTAG_SHARPNESS, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name("Sharpness")},
    {TIFFTAG_DEVICESETTINGDESCRIPTION, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM,
     1, 1, name("DeviceSettingDescription")},
    {TIFFTAG_SUBJECTDISTANCERANGE, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0,
     name("SubjectDistanceRange")},
    {TIFFTAG_IMAGEUNIQUEID, 33, 33, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name("ImageUniqueID")},
};

// Pinning the row counts makes a row that is lost or added by accident stop the build. Whoever
// changes a table on purpose must update its number here, and the number may not pass 256, since
// registryOrder stores row indexes in bytes.
static_assert(sizeof(tiffFieldInfo) / sizeof(tiffFieldInfo[0]) == 166);
static_assert(sizeof(exifFieldInfo) / sizeof(exifFieldInfo[0]) == 57);

// Registry order: ascending tag (unsigned), then descending type number, so
// that a TIFF_ANY lookup lands on the widest type of a tag first.
constexpr int registryCompare(const TIFFFieldInfo& a, const TIFFFieldInfo& b)
{
    // The tags are compared rather than subtracted because they are unsigned: a difference
    // squeezed into an int would come out with the wrong sign for tags more than INT32_MAX apart.
    if (a.field_tag != b.field_tag)
        return a.field_tag < b.field_tag ? -1 : 1;
    // Type numbers are small, so this subtraction cannot overflow. The operands are swapped to get
    // descending order: for a LONG (4) against a SHORT (3) of the same tag the result is 3 - 4 =
    // -1, which puts the LONG first.
    return static_cast<int>(b.field_type) - static_cast<int>(a.field_type);
}

// Callback shared by qsort in mergeFieldInfo and bsearch in TIFFFindFieldInfo. The registry's
// elements are themselves pointers, so each argument is a pointer to a pointer and is dereferenced
// twice. Sorting and searching must go on using the same comparison, or bsearch would miss entries
// that are present.
int tagCompare(const void* a, const void* b)
{
    return registryCompare(**static_cast<const TIFFFieldInfo* const*>(a),
                           **static_cast<const TIFFFieldInfo* const*>(b));
}

// Every directory starts a registry from the built-in table, so its order
// is worked out once, at compile time, instead of sorting the table again
// for each page.  No two entries compare equal, which makes the order the
// only one a sort can produce.
template <size_t N> constexpr std::array<uint8_t, N> registryOrder(const TIFFFieldInfo (&table)[N])
{
    // The highest index is N - 1, so a table of exactly 256 rows still fits, its last row being
    // 255. A larger one needs a wider element type here, in strictlyOrdered, in knownOrder and in
    // mergeFieldInfo's order parameter.
    static_assert(N <= 256, "indexes are bytes");
    std::array<uint8_t, N> order{};
    // Start from the identity order, so that the sort below permutes row numbers and the table
    // itself stays as written.
    for (size_t i = 0; i < N; i++)
        order[i] = static_cast<uint8_t>(i);
    // The lambda compares the rows that two indexes stand for, not the indexes. The BlackLevel
    // rows, listed as LONG (4), SHORT (3), RATIONAL (5), therefore come out as RATIONAL, LONG,
    // SHORT.
    std::sort(order.begin(), order.end(),
              [&](uint8_t a, uint8_t b) { return registryCompare(table[a], table[b]) < 0; });
    return order;
}

// Checks that each row sorts strictly before its successor in the given order. As the comparison
// is transitive, looking at neighbours is enough to prove that no two rows in the whole table
// share both tag and type. Equality counts as a failure, hence the >= 0 below.
template <size_t N>
constexpr bool strictlyOrdered(const TIFFFieldInfo (&table)[N], const std::array<uint8_t, N>& order)
{
    for (size_t i = 1; i < N; i++)
        if (registryCompare(table[order[i - 1]], table[order[i]]) >= 0)
            return false;
    return true;
}

// Being constexpr objects at namespace scope, these arrays are computed by the compiler and live
// as long as the program, so knownOrder can hand out pointers into them.
constexpr auto tiffOrder = registryOrder(tiffFieldInfo);
constexpr auto exifOrder = registryOrder(exifFieldInfo);
// With a duplicate pair the sorted order would no longer be unique, and an exact lookup could
// return either row. The check runs over the sorted order, so it finds duplicates however far
// apart they stand in the table.
static_assert(strictlyOrdered(tiffFieldInfo, tiffOrder), "a tag and type listed twice");
static_assert(strictlyOrdered(exifFieldInfo, exifOrder), "a tag and type listed twice");

// The precomputed order of one of the static tables, or null for any other.
const uint8_t* knownOrder(const TIFFFieldInfo info[], size_t n)
{
    // A table is recognised by its address together with its full length. A copy of the table, or
    // only its first rows, gets null and is sorted at run time instead, because the stored indexes
    // describe the complete table and could point past a shorter one.
    if (info == tiffFieldInfo && n == tiffOrder.size())
        return tiffOrder.data();
    if (info == exifFieldInfo && n == exifOrder.size())
        return exifOrder.data();
    return nullptr;
}

// Releases a descriptor together with its name. It may be used only on descriptors built by
// _TIFFCreateAnonFieldInfo, where both blocks come from _TIFFmalloc; the names in the static
// tables are string literals. The name goes first, since it can no longer be reached once the
// descriptor is gone.
void freeAnon(TIFFFieldInfo* fip)
{
    _TIFFfree(fip->field_name);
    _TIFFfree(fip);
}

// Records a descriptor made for tif in the handle's own list: those, and
// only those, the handle frees, whatever their names (a caller's static
// descriptor may well be called "Tag 7").
bool adoptAnon(TIFF* tif, TIFFFieldInfo* fip)
{
    // The list grows only when it is full, to 8 slots at first and then by doubling: 8, 16, 32 and
    // so on. Registering many unknown tags one by one thus costs few reallocations.
    if (tif->tif_nanonfields == tif->tif_anonfieldsalloc) {
        uint32 grown = tif->tif_anonfieldsalloc ? 2 * tif->tif_anonfieldsalloc : 8;
        // The allocator is given its size as an int32, so the byte count must fit in one. With
        // 8-byte pointers the limit is 268435455 slots, so growth from 134217728 to 268435456 is
        // refused. The same limit keeps the doubling above from wrapping in 32 bits.
        if (grown > uint32(INT32_MAX) / sizeof(TIFFFieldInfo*))
            return false;
        int32 bytes = static_cast<int32>(grown * sizeof(TIFFFieldInfo*));
        // The handle has no list before its first adopted descriptor, nor after _TIFFFreeFieldInfo
        // has cleared it, so that case allocates a new block instead of resizing one.
        auto* list = static_cast<TIFFFieldInfo**>(
            tif->tif_anonfields ? _TIFFrealloc(tif->tif_anonfields, bytes) : _TIFFmalloc(bytes));
        // The result is checked before tif_anonfields is overwritten. When growth fails, the
        // handle keeps its old list and counts, and fip remains the caller's to free.
        if (list == nullptr)
            return false;
        // Pointer and capacity are updated together, since the test at the top trusts the capacity
        // to describe this very block.
        tif->tif_anonfields = list;
        tif->tif_anonfieldsalloc = grown;
    }
    // From here on _TIFFFreeFieldInfo frees the descriptor, so nobody else may.
    tif->tif_anonfields[tif->tif_nanonfields++] = fip;
    return true;
}

// Appends n descriptors and keeps the registry sorted.  order, when given,
// is the registry order of info and the registry is empty, so the copy
// needs no sort.  On failure to grow the array the registry keeps its old
// contents and false is returned after reporting.
bool mergeFieldInfo(TIFF* tif, const TIFFFieldInfo info[], int n, const uint8_t* order = nullptr)
{
    // The remembered lookup is dropped before anything else, even when nothing is added. A merge
    // can change the right answer: if the cached entry is a tag's SHORT and a LONG for that tag
    // arrives, a TIFF_ANY lookup must now return the LONG.
    tif->tif_foundfield = nullptr;
    if (n <= 0)
        return true;
    // The sum is taken in size_t, and the test below verifies both that it did not wrap and that
    // the multiplication by the pointer size can be undone. The byte count must fit an int32 as
    // well, which with 8-byte pointers allows at most 268435455 entries.
    size_t total = tif->tif_nfields + static_cast<size_t>(n);
    size_t bytes = total * sizeof(TIFFFieldInfo*);
    TIFFFieldInfo** grown = nullptr;
    if (total >= tif->tif_nfields && bytes / sizeof(TIFFFieldInfo*) == total &&
        bytes <= INT32_MAX) {
        int32 sz = static_cast<int32>(bytes);
        grown = static_cast<TIFFFieldInfo**>(
            tif->tif_fieldinfo ? _TIFFrealloc(tif->tif_fieldinfo, sz) : _TIFFmalloc(sz));
    }
    // A total that is too large and an allocation that failed both end up here, because grown
    // stays null in either case. tif_fieldinfo and tif_nfields have not been touched yet. The
    // message names TIFFMergeFieldInfo whichever function started the merge.
    if (grown == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, "TIFFMergeFieldInfo",
                         "%s: No space for %d more field descriptors", tif->tif_name, n);
        return false;
    }
    // The new address is stored at once, because resizing may have moved the block and made the
    // old pointer invalid.
    tif->tif_fieldinfo = grown;
    // The registry stores the addresses of the caller's descriptors, not copies, so info must stay
    // alive and in place until the registry is freed. With an order given, slot i receives row
    // order[i]; otherwise the rows are appended as they come and sorted afterwards.
    TIFFFieldInfo** tail = grown + tif->tif_nfields;
    for (int i = 0; i < n; i++)
        tail[i] = const_cast<TIFFFieldInfo*>(&info[order ? order[i] : i]);
    // The count is raised only once the new slots are filled, so it never covers uninitialised
    // pointers.
    tif->tif_nfields = total;
    // New entries may belong anywhere between the old ones, so the whole array is sorted again.
    // Skipping this with an order is right only because the registry was empty: the new rows are
    // then the entire array. On a registry with contents, an ordered tail would still leave the
    // array as a whole unsorted and break the binary searches.
    if (order == nullptr)
        qsort(grown, total, sizeof(TIFFFieldInfo*), tagCompare);
    return true;
}

// The first registry entry of a tag, which by the sort order is the one
// with the highest type number; the same entry a scan from the start finds.
const TIFFFieldInfo* firstWithTag(TIFF* tif, uint32 tag)
{
    // An emptied handle has a null array and a count of 0, and the test below answers for it
    // without a search.
    TIFFFieldInfo** begin = tif->tif_fieldinfo;
    TIFFFieldInfo** end = begin + tif->tif_nfields;
    if (begin == nullptr)
        return nullptr;
    // The predicate looks at the tag alone, so the search stops at the first entry whose tag is
    // not below the wanted one. Within a tag the types descend, so for BlackLevel it stops at the
    // RATIONAL entry, ahead of LONG and SHORT.
    TIFFFieldInfo** it = std::lower_bound(
        begin, end, tag, [](const TIFFFieldInfo* f, uint32 t) { return f->field_tag < t; });
    // An unknown tag leaves the search at the next higher tag or at the end of the array; both
    // give null.
    return it != end && (*it)->field_tag == tag ? *it : nullptr;
}

// The match is exact, including case. Descriptors merged by callers may carry no name, and those
// match nothing here instead of reaching strcmp with a null pointer.
bool nameIs(const TIFFFieldInfo* fip, const char* fieldName)
{
    return fip->field_name != nullptr && strcmp(fip->field_name, fieldName) == 0;
}

} // namespace

extern "C" {

// Hands out the static table itself, so the caller must not free it. Passing this same pointer and
// size on to _TIFFSetupFieldInfo is what lets knownOrder recognise the table and spare the sort.
const TIFFFieldInfo* _TIFFGetFieldInfo(size_t* size)
{
    *size = sizeof(tiffFieldInfo) / sizeof(tiffFieldInfo[0]);
    return tiffFieldInfo;
}

// As with the built-in table, the result is static storage in the order written above, not in
// registry order. _TIFFSetupFieldInfo sorts it out through exifOrder when it gets the pointer and
// size unchanged.
const TIFFFieldInfo* _TIFFGetExifFieldInfo(size_t* size)
{
    *size = sizeof(exifFieldInfo) / sizeof(exifFieldInfo[0]);
    return exifFieldInfo;
}

// Empties the handle's registry. Only the descriptors adopted through adoptAnon are freed; those
// in static tables or owned by callers are merely forgotten. Any pointer to an adopted descriptor
// that was returned by an earlier lookup becomes invalid.
void _TIFFFreeFieldInfo(TIFF* tif)
{
    // The registry array may still point to the descriptors freed here, so nothing may search it
    // until it is released and reset below.
    for (uint32 i = 0; i < tif->tif_nanonfields; i++)
        freeAnon(tif->tif_anonfields[i]);
    _TIFFfree(tif->tif_anonfields);
    // Null pointer and zero counts make the next adoptAnon start a new list, and keep a second
    // call of this function from freeing the same descriptors again.
    tif->tif_anonfields = nullptr;
    tif->tif_nanonfields = tif->tif_anonfieldsalloc = 0;
    _TIFFfree(tif->tif_fieldinfo);
    // A null array together with a zero count is the empty state that the lookups test for and
    // that makes mergeFieldInfo allocate instead of resize.
    tif->tif_fieldinfo = nullptr;
    tif->tif_nfields = 0;
    // The remembered entry may be one of the descriptors just freed, and the lookups read its tag
    // or name before they search the array.
    tif->tif_foundfield = nullptr;
}

// Replaces the whole registry with one table, dropping whatever was merged or registered before.
// If the array cannot be allocated, the error is reported and the registry stays empty, so later
// lookups find nothing.
void _TIFFSetupFieldInfo(TIFF* tif, const TIFFFieldInfo info[], size_t n)
{
    // Emptying comes first because a precomputed order may be used only on an empty registry.
    _TIFFFreeFieldInfo(tif);
    // For a table other than the two static ones this is null, and the merge sorts as usual.
    const uint8_t* order = knownOrder(info, n);
    // The tables handed in here are small and fixed; the clamp only keeps a
    // wild count from wrapping into a negative one.
    if (n > INT32_MAX)
        n = INT32_MAX;
    mergeFieldInfo(tif, info, static_cast<int>(n), order);
}

// Adds to the registry without removing anything, so a tag may gain further types. The array must
// outlive the handle's registry, since only pointers to its elements are kept. Nothing rejects an
// entry whose tag and type are already registered; which of the two an exact lookup then returns
// is left open by qsort and bsearch.
void TIFFMergeFieldInfo(TIFF* tif, const TIFFFieldInfo info[], int n)
{
    mergeFieldInfo(tif, info, n);
}

// With TIFF_ANY this finds the entry of the tag with the highest type number; with a definite
// type, only an entry of exactly that type. ImageWidth is registered as LONG and SHORT, so asking
// for it as BYTE gives null although the tag is known.
const TIFFFieldInfo* TIFFFindFieldInfo(TIFF* tif, uint32 tag, TIFFDataType type)
{
    const TIFFFieldInfo* cached = tif->tif_foundfield;
    // Repeated queries for one tag are answered from the last remembered entry. Only TIFF_ANY
    // lookups fill it: if an exact lookup of ImageWidth as SHORT were remembered, the next
    // TIFF_ANY query would return that SHORT instead of the LONG.
    if (cached && cached->field_tag == tag && (type == TIFF_ANY || type == cached->field_type))
        return cached;
    if (type == TIFF_ANY) {
        const TIFFFieldInfo* fip = firstWithTag(tif, tag);
        if (fip)
            tif->tif_foundfield = fip;
        return fip;
    }
    // An empty registry has no array, and bsearch needs a valid one.
    if (tif->tif_fieldinfo == nullptr)
        return nullptr;
    // Tag and type are all that registryCompare reads, so the other members of the search key can
    // stay zero.
    TIFFFieldInfo key{};
    key.field_tag = tag;
    key.field_type = type;
    // bsearch passes the key to tagCompare in the same way as an array element, as a pointer to a
    // descriptor pointer, so the key needs this extra level too.
    const TIFFFieldInfo* pkey = &key;
    void* hit =
        bsearch(&pkey, tif->tif_fieldinfo, tif->tif_nfields, sizeof(TIFFFieldInfo*), tagCompare);
    // A hit is the address of a slot in the registry array, so one dereference gives the
    // descriptor.
    return hit ? *static_cast<TIFFFieldInfo**>(hit) : nullptr;
}

// Name lookups walk the registry from the start, since it is sorted by tag and not by name. With
// TIFF_ANY the first match wins: the lowest tag bearing that name and, within it, the highest type
// number.
const TIFFFieldInfo* TIFFFindFieldInfoByName(TIFF* tif, const char* fieldName, TIFFDataType type)
{
    const TIFFFieldInfo* cached = tif->tif_foundfield;
    if (cached && nameIs(cached, fieldName) && (type == TIFF_ANY || type == cached->field_type))
        return cached;
    for (size_t i = 0; i < tif->tif_nfields; i++) {
        const TIFFFieldInfo* fip = tif->tif_fieldinfo[i];
        if (!nameIs(fip, fieldName))
            continue;
        // As in the lookup by tag, only a TIFF_ANY result is remembered; an exact match further
        // down is returned without touching tif_foundfield.
        if (type == TIFF_ANY) {
            tif->tif_foundfield = fip;
            return fip;
        }
        // A matching name with another type does not end the search, because the entries of one
        // tag usually share their name. Asking for XClipPathUnits as SBYTE passes its SLONG and
        // SSHORT entries first.
        if (fip->field_type == type)
            return fip;
    }
    return nullptr;
}

// Same result as a TIFF_ANY lookup, with an error reported when the tag is unknown. The report
// does not stop anything: null is still returned and the caller has to check for it.
const TIFFFieldInfo* TIFFFieldWithTag(TIFF* tif, uint32 tag)
{
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    if (!fip)
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, "TIFFFieldWithTag",
                         "Internal error, unknown tag 0x%x", static_cast<unsigned int>(tag));
    return fip;
}

// Counterpart of TIFFFieldWithTag for names: it reports an unknown name and then returns null.
// Callers for whom a miss is normal should use TIFFFindFieldInfoByName, which stays silent.
const TIFFFieldInfo* TIFFFieldWithName(TIFF* tif, const char* fieldName)
{
    const TIFFFieldInfo* fip = TIFFFindFieldInfoByName(tif, fieldName, TIFF_ANY);
    if (!fip)
        _TIFFReportError(tif, TIFFMSG_UNSUPPORTED, "TIFFFieldWithName",
                         "Internal error, unknown tag %s", fieldName);
    return fip;
}

// Builds a descriptor for a tag nobody has described. It is not in the registry yet, so lookups do
// not see it until it is merged, as _TIFFFindOrRegisterFieldInfo does. Null means that memory ran
// out, and in that case nothing is left allocated.
TIFFFieldInfo* _TIFFCreateAnonFieldInfo(TIFF* tif, uint32 tag, TIFFDataType type)
{
    // Large enough for every tag: "Tag " takes 4 characters, a 32-bit number with its sign at most
    // 11 and the NUL one more, 16 in all.
    constexpr int32 nameSize = 32;
    auto* fip = static_cast<TIFFFieldInfo*>(_TIFFmalloc(sizeof(TIFFFieldInfo)));
    if (fip == nullptr)
        return nullptr;
    _TIFFmemset(fip, 0, sizeof(TIFFFieldInfo));
    fip->field_tag = tag;
    // Nothing is known about how many values the tag holds, so both counts are variable and
    // passcount is set, which makes the count travel with the values.
    fip->field_readcount = TIFF_VARIABLE;
    fip->field_writecount = TIFF_VARIABLE;
    fip->field_type = type;
    fip->field_bit = FIELD_CUSTOM;
    fip->field_oktochange = 1;
    fip->field_passcount = 1;
    fip->field_name = static_cast<char*>(_TIFFmalloc(nameSize));
    // At this point the descriptor belongs to nobody but this function, so it is released here
    // before giving up.
    if (fip->field_name == nullptr) {
        _TIFFfree(fip);
        return nullptr;
    }
    // Tag 65000, for example, is named "Tag 65000". The name is only a label: ownership is decided
    // by the handle's list, never by this text.
    snprintf(fip->field_name, nameSize, "Tag %d", static_cast<int>(tag));
    // Made for a handle, it belongs to the handle from here on; made without
    // one, to the caller.
    if (tif != nullptr && !adoptAnon(tif, fip)) {
        // The handle did not take the descriptor, so its name and the descriptor itself must both
        // be released here.
        freeAnon(fip);
        return nullptr;
    }
    return fip;
}

// Returns the entry for exactly this tag and type, creating and registering one when there is
// none. A second call with the same pair finds the entry made by the first, so repeated use does
// not pile up descriptors.
const TIFFFieldInfo* _TIFFFindOrRegisterFieldInfo(TIFF* tif, uint32 tag, TIFFDataType type)
{
    // A known tag in an unlisted type counts as a miss. ImageWidth (256) asked for as BYTE gets a
    // new entry named "Tag 256" beside its LONG and SHORT entries. It sorts by type number like
    // any other, so here the LONG remains the first answer for TIFF_ANY.
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, type);
    if (fip)
        return fip;
    TIFFFieldInfo* anon = _TIFFCreateAnonFieldInfo(tif, tag, type);
    if (anon == nullptr)
        return nullptr;
    // One that did not make it into the registry is still the handle's.
    if (!mergeFieldInfo(tif, anon, 1))
        return nullptr;
    // The pointer stays valid until _TIFFFreeFieldInfo runs for this handle, which also happens
    // inside _TIFFSetupFieldInfo.
    return anon;
}

// This reads the fileWidth of the type's traits, whereas _TIFFDataSize below asks for memSize.
// They are separate lookups, so one must not be used in place of the other when sizing a buffer.
int TIFFDataWidth(TIFFDataType type) { return qvtype::traits(uint32(type)).fileWidth; }

int _TIFFDataSize(TIFFDataType type) { return int(qvtype::memSize(uint32(type))); }

// Chooses the tag type for values that describe samples, from the directory's current sample
// format and bit depth. Both must therefore be set before the call for the answer to fit the
// image.
TIFFDataType _TIFFSampleToTagType(TIFF* tif)
{
    // Rounds the bits up to whole bytes: 1 and 8 bits give 1, 12 bits give (12 + 7) / 8 = 2, and
    // 24 bits give 3.
    uint32 bytes = (static_cast<uint32>(tif->tif_dir.td_bitspersample) + 7) / 8;
    switch (tif->tif_dir.td_sampleformat) {
    case SAMPLEFORMAT_IEEEFP:
        // Only 4-byte samples map to FLOAT. Every other floating-point depth uses DOUBLE, so a
        // 16-bit or 24-bit sample is described by the wider type.
        return bytes == 4 ? TIFF_FLOAT : TIFF_DOUBLE;
    case SAMPLEFORMAT_INT:
        // A size between two types takes the larger one: 12-bit samples count as 2 bytes and
        // become SSHORT, 24-bit samples count as 3 and become SLONG. The unsigned case below
        // follows the same steps.
        return bytes <= 1 ? TIFF_SBYTE : bytes == 2 ? TIFF_SSHORT : TIFF_SLONG;
    case SAMPLEFORMAT_UINT:
        return bytes <= 1 ? TIFF_BYTE : bytes == 2 ? TIFF_SHORT : TIFF_LONG;
    default:
        // Formats that are neither integer nor floating point have no numeric tag type here,
        // whatever their bit depth.
        return TIFF_UNDEFINED;
    }
}

// Dumps the registry as the lookups see it, by ascending tag and, within a tag, descending type
// number, so the first line of a tag is its TIFF_ANY answer. Descriptors merged or registered for
// this handle appear among the built-in ones.
void _TIFFPrintFieldInfo(TIFF* tif, FILE* fd)
{
    fprintf(fd, "%s: \n", tif->tif_name);
    for (size_t i = 0; i < tif->tif_nfields; i++) {
        const TIFFFieldInfo* fip = tif->tif_fieldinfo[i];
        // The index is the position in the sorted registry, not the row in a static table, so it
        // shifts when descriptors are merged. Type and counts are printed as plain numbers; a
        // symbolic count such as TIFF_VARIABLE shows up as its raw value.
        fprintf(fd, "field[%2d] %5lu, %2d, %2d, %d, %2d, %5s, %5s, %s\n", static_cast<int>(i),
                static_cast<unsigned long>(fip->field_tag), fip->field_readcount,
                fip->field_writecount, static_cast<int>(fip->field_type), fip->field_bit,
                fip->field_oktochange ? "TRUE" : "FALSE", fip->field_passcount ? "TRUE" : "FALSE",
                fip->field_name);
    }
}

} // extern "C"
