/*
 * The in-memory directory record: setting up a fresh directory with its
 * defaults, releasing one, the process-wide tag extender, and the getter
 * that answers with the built-in default for a tag that is not set.
 */
#include <math.h>

#include <bit>

#include "quarvel_private.h"

namespace {

// Called by every TIFFDefaultDirectory, before any codec is installed.
TIFFExtendProc _TIFFextender = nullptr;

// Values handed out by pointer from the defaulted getter.  They are
// process-wide and rewritten on each call, so callers copy them.
float whitePoint[2];
float ycbcrCoeffs[3];
float rgbRefBlackWhite[6];
float ycbcrRefBlackWhite[6];

constexpr float d50WhiteX = 0.34574193f;
constexpr float d50WhiteY = 0.35856044f;
static_assert(std::bit_cast<uint32>(d50WhiteX) == 0x3eb10516);
static_assert(std::bit_cast<uint32>(d50WhiteY) == 0x3eb7953c);

void freeTransferTables(TIFFDirectory* td)
{
    for (uint16*& table : td->td_transferfunction) {
        _TIFFfree(table);
        table = nullptr;
    }
    td->td_transfercount = 0;
}

bool colourChannels(const TIFFDirectory* td)
{
    return td->td_samplesperpixel - td->td_extrasamples > 1;
}

// Builds the default transfer function (a 2.2 gamma curve) into the
// directory, one table per colour channel.  The tables are kept with the
// directory but their field bit stays clear, so they are never written.
bool buildDefaultTransfer(TIFF* tif)
{
    TIFFDirectory* td = &tif->tif_dir;
    freeTransferTables(td);
    const uint32 n = _TIFFTableEntries(td->td_bitspersample);
    if (n == 0)
        return false;
    const int32 bytes = static_cast<int32>(n * sizeof(uint16));
    auto* table = static_cast<uint16*>(_TIFFmalloc(bytes));
    if (table == nullptr)
        return false;
    table[0] = 0;
    for (uint32 i = 1; i < n; i++) {
        double t = static_cast<double>(i) / (n - 1.0);
        table[i] = static_cast<uint16>(floor(65535.0 * pow(t, 2.2) + 0.5));
    }
    td->td_transferfunction[0] = table;
    if (colourChannels(td)) {
        for (int c = 1; c < 3; c++) {
            td->td_transferfunction[c] = static_cast<uint16*>(_TIFFmalloc(bytes));
            if (td->td_transferfunction[c] == nullptr) {
                freeTransferTables(td);
                return false;
            }
            _TIFFmemcpy(td->td_transferfunction[c], table, bytes);
        }
    }
    td->td_transfercount = n;
    return true;
}

// The defaulted tables are reused while they still fit the directory; a
// change of BitsPerSample or of the channel count makes them stale.
bool defaultTransferCurrent(const TIFFDirectory* td)
{
    if (td->td_transferfunction[0] == nullptr ||
        td->td_transfercount != _TIFFTableEntries(td->td_bitspersample))
        return false;
    return !colourChannels(td) || (td->td_transferfunction[1] && td->td_transferfunction[2]);
}

// 2^bits - 1 as stored by the 16-bit fields: every width of 16 and more
// saturates, as the truncated value would.
uint16 maxSampleValue16(uint16 bits)
{
    return bits >= 16 ? 0xffff : static_cast<uint16>((uint32(1) << bits) - 1);
}

} // namespace

extern "C" {

int TIFFDefaultDirectory(TIFF* tif)
{
    size_t n;
    const TIFFFieldInfo* builtin = _TIFFGetFieldInfo(&n);
    _TIFFSetupFieldInfo(tif, builtin, n);

    TIFFDirectory* td = &tif->tif_dir;
    _TIFFmemset(td, 0, sizeof(*td));
    td->td_fillorder = FILLORDER_MSB2LSB;
    td->td_bitspersample = 1;
    td->td_threshholding = THRESHHOLD_BILEVEL;
    td->td_orientation = ORIENTATION_TOPLEFT;
    td->td_samplesperpixel = 1;
    td->td_rowsperstrip = 0xffffffffU;
    td->td_tilewidth = 0;
    td->td_tilelength = 0;
    td->td_tiledepth = 1;
    td->td_stripbytecountsorted = 1;
    td->td_resolutionunit = RESUNIT_INCH;
    td->td_sampleformat = SAMPLEFORMAT_UINT;
    td->td_imagedepth = 1;
    td->td_ycbcrsubsampling[0] = 2;
    td->td_ycbcrsubsampling[1] = 2;
    td->td_ycbcrpositioning = YCBCRPOSITION_CENTERED;

    tif->tif_postdecode = _TIFFNoPostDecode;
    tif->tif_foundfield = nullptr;
    tif->tif_tagmethods.vsetfield = _TIFFVSetField;
    tif->tif_tagmethods.vgetfield = _TIFFVGetField;
    tif->tif_tagmethods.printdir = nullptr;

    if (_TIFFextender)
        (*_TIFFextender)(tif);
    // Installs the no-compression codec; a failure here leaves the
    // directory usable, so the result is not checked.
    (void)TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // Setting the defaults is not a change the caller made.
    tif->tif_flags &= ~(TIFF_DIRTYDIRECT | TIFF_ISTILED);
    return 1;
}

void TIFFFreeDirectory(TIFF* tif)
{
    TIFFDirectory* td = &tif->tif_dir;
    _TIFFmemset(td->td_fieldsset, 0, sizeof(td->td_fieldsset));

    for (uint16*& map : td->td_colormap) {
        _TIFFfree(map);
        map = nullptr;
    }
    td->td_colormapcount = 0;
    _TIFFfree(td->td_sampleinfo);
    td->td_sampleinfo = nullptr;
    _TIFFfree(td->td_subifd);
    td->td_subifd = nullptr;
    _TIFFfree(td->td_inknames);
    td->td_inknames = nullptr;
    freeTransferTables(td);
    _TIFFfree(td->td_stripoffset);
    td->td_stripoffset = nullptr;
    _TIFFfree(td->td_stripbytecount);
    td->td_stripbytecount = nullptr;

    for (int i = 0; i < td->td_customValueCount; i++)
        _TIFFfree(td->td_customValues[i].value);
    td->td_customValueCount = 0;
    _TIFFfree(td->td_customValues);
    td->td_customValues = nullptr;
}

int TIFFCreateDirectory(TIFF* tif)
{
    TIFFDefaultDirectory(tif);
    tif->tif_diroff = 0;
    tif->tif_nextdiroff = 0;
    tif->tif_curoff = 0;
    tif->tif_row = 0xffffffffU;
    tif->tif_curstrip = 0xffffffffU;
    return 0;
}

TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc extender)
{
    TIFFExtendProc prev = _TIFFextender;
    _TIFFextender = extender;
    return prev;
}

int TIFFVGetFieldDefaulted(TIFF* tif, uint32 tag, va_list ap)
{
    va_list probe;
    va_copy(probe, ap);
    int found = TIFFVGetField(tif, tag, probe);
    va_end(probe);
    if (found)
        return 1;

    TIFFDirectory* td = &tif->tif_dir;
    switch (tag) {
    case TIFFTAG_SUBFILETYPE:
        *va_arg(ap, uint32*) = td->td_subfiletype;
        return 1;
    case TIFFTAG_BITSPERSAMPLE:
        *va_arg(ap, uint16*) = td->td_bitspersample;
        return 1;
    case TIFFTAG_THRESHHOLDING:
        *va_arg(ap, uint16*) = td->td_threshholding;
        return 1;
    case TIFFTAG_FILLORDER:
        *va_arg(ap, uint16*) = td->td_fillorder;
        return 1;
    case TIFFTAG_ORIENTATION:
        *va_arg(ap, uint16*) = td->td_orientation;
        return 1;
    case TIFFTAG_SAMPLESPERPIXEL:
        *va_arg(ap, uint16*) = td->td_samplesperpixel;
        return 1;
    case TIFFTAG_ROWSPERSTRIP:
        *va_arg(ap, uint32*) = td->td_rowsperstrip;
        return 1;
    case TIFFTAG_MINSAMPLEVALUE:
        *va_arg(ap, uint16*) = td->td_minsamplevalue;
        return 1;
    case TIFFTAG_MAXSAMPLEVALUE:
        *va_arg(ap, uint16*) = td->td_maxsamplevalue;
        return 1;
    case TIFFTAG_PLANARCONFIGURATION:
        *va_arg(ap, uint16*) = td->td_planarconfig;
        return 1;
    case TIFFTAG_RESOLUTIONUNIT:
        *va_arg(ap, uint16*) = td->td_resolutionunit;
        return 1;
    case TIFFTAG_TRANSFERFUNCTION:
        if (!defaultTransferCurrent(td) && !buildDefaultTransfer(tif)) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name,
                             "No space for \"TransferFunction\" tag");
            return 0;
        }
        *va_arg(ap, uint16**) = td->td_transferfunction[0];
        if (colourChannels(td)) {
            *va_arg(ap, uint16**) = td->td_transferfunction[1];
            *va_arg(ap, uint16**) = td->td_transferfunction[2];
        }
        return 1;
    case TIFFTAG_PREDICTOR:
        // The LZW codec keeps its predictor value in the first word of its
        // state; without that state there is no prediction.
        if (td->td_compression == COMPRESSION_LZW && tif->tif_data != nullptr) {
            int32 predictor;
            _TIFFmemcpy(&predictor, tif->tif_data, sizeof(predictor));
            *va_arg(ap, uint16*) = static_cast<uint16>(predictor);
        } else {
            *va_arg(ap, uint16*) = PREDICTOR_NONE;
        }
        return 1;
    case TIFFTAG_WHITEPOINT:
        whitePoint[0] = d50WhiteX;
        whitePoint[1] = d50WhiteY;
        *va_arg(ap, float**) = whitePoint;
        return 1;
    case TIFFTAG_INKSET:
        *va_arg(ap, uint16*) = INKSET_CMYK;
        return 1;
    case TIFFTAG_NUMBEROFINKS:
        *va_arg(ap, uint16*) = 4;
        return 1;
    case TIFFTAG_DOTRANGE:
        *va_arg(ap, uint16*) = 0;
        *va_arg(ap, uint16*) = maxSampleValue16(td->td_bitspersample);
        return 1;
    case TIFFTAG_EXTRASAMPLES:
        *va_arg(ap, uint16*) = td->td_extrasamples;
        *va_arg(ap, uint16**) = td->td_sampleinfo;
        return 1;
    case TIFFTAG_SAMPLEFORMAT:
        *va_arg(ap, uint16*) = td->td_sampleformat;
        return 1;
    case TIFFTAG_YCBCRCOEFFICIENTS:
        ycbcrCoeffs[0] = 0.299f;
        ycbcrCoeffs[1] = 0.587f;
        ycbcrCoeffs[2] = 0.114f;
        *va_arg(ap, float**) = ycbcrCoeffs;
        return 1;
    case TIFFTAG_YCBCRSUBSAMPLING:
        *va_arg(ap, uint16*) = td->td_ycbcrsubsampling[0];
        *va_arg(ap, uint16*) = td->td_ycbcrsubsampling[1];
        return 1;
    case TIFFTAG_YCBCRPOSITIONING:
        *va_arg(ap, uint16*) = td->td_ycbcrpositioning;
        return 1;
    case TIFFTAG_REFERENCEBLACKWHITE: {
        // Widths past 64 bits are nonsense; capping keeps the float finite.
        int bits = td->td_bitspersample > 64 ? 64 : td->td_bitspersample;
        float top = static_cast<float>(ldexp(1.0, bits) - 1.0);
        for (int i = 0; i < 3; i++) {
            rgbRefBlackWhite[2 * i] = 0.0f;
            rgbRefBlackWhite[2 * i + 1] = top;
        }
        const float ycbcr[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
        for (int i = 0; i < 6; i++)
            ycbcrRefBlackWhite[i] = ycbcr[i];
        *va_arg(ap, float**) =
            td->td_photometric == PHOTOMETRIC_YCBCR ? ycbcrRefBlackWhite : rgbRefBlackWhite;
        return 1;
    }
    case TIFFTAG_MATTEING:
        *va_arg(ap, uint16*) = td->td_extrasamples == 1 && td->td_sampleinfo &&
                               td->td_sampleinfo[0] == EXTRASAMPLE_ASSOCALPHA;
        return 1;
    case TIFFTAG_DATATYPE:
        // The same mapping TIFFGetField uses when the tag is set, so the
        // two getters never disagree about one directory.
        switch (td->td_sampleformat) {
        case SAMPLEFORMAT_UINT:
            *va_arg(ap, uint16*) = 2;
            return 1;
        case SAMPLEFORMAT_INT:
            *va_arg(ap, uint16*) = 1;
            return 1;
        case SAMPLEFORMAT_IEEEFP:
            *va_arg(ap, uint16*) = 3;
            return 1;
        case SAMPLEFORMAT_VOID:
            *va_arg(ap, uint16*) = 0;
            return 1;
        default:
            return 0;
        }
    case TIFFTAG_IMAGEDEPTH:
        *va_arg(ap, uint32*) = td->td_imagedepth;
        return 1;
    case TIFFTAG_TILEDEPTH:
        *va_arg(ap, uint32*) = td->td_tiledepth;
        return 1;
    default:
        return 0;
    }
}

int TIFFGetFieldDefaulted(TIFF* tif, uint32 tag, ...)
{
    va_list ap;
    va_start(ap, tag);
    int ok = TIFFVGetFieldDefaulted(tif, tag, ap);
    va_end(ap);
    return ok;
}

} // extern "C"
