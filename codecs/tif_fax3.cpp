/*
 * The CCITT fax codecs' frame: the four schemes (modified Huffman RLE and
 * RLE/W, Group 3 and Group 4) share one state block, one set of fax tags
 * and one per-directory and per-strip preparation.  The bit streams are
 * decoded in tif_fax3decode.cpp and encoded in tif_fax3encode.cpp.
 */
#include "fax3.h"

namespace {

char nameFaxMode[] = "FaxMode";
char nameFaxFillFunc[] = "FaxFillFunc";
char nameBadFaxLines[] = "BadFaxLines";
char nameCleanFaxData[] = "CleanFaxData";
char nameConsecutiveBadFaxLines[] = "ConsecutiveBadFaxLines";
char nameFaxRecvParams[] = "FaxRecvParams";
char nameFaxSubAddress[] = "FaxSubAddress";
char nameFaxRecvTime[] = "FaxRecvTime";
char nameFaxDcs[] = "FaxDcs";
char nameGroup3Options[] = "Group3Options";
char nameGroup4Options[] = "Group4Options";

// BadFaxLines and ConsecutiveBadFaxLines are written as LONG and read in
// either type.
const TIFFFieldInfo faxFieldInfo[] = {
    {TIFFTAG_FAXMODE, 0, 0, TIFF_NOTYPE, FIELD_PSEUDO, 0, 0, nameFaxMode},
    {TIFFTAG_FAXFILLFUNC, 0, 0, TIFF_NOTYPE, FIELD_PSEUDO, 0, 0, nameFaxFillFunc},
    {TIFFTAG_BADFAXLINES, 1, 1, TIFF_LONG, FIELD_BADFAXLINES, 1, 0, nameBadFaxLines},
    {TIFFTAG_BADFAXLINES, 1, 1, TIFF_SHORT, FIELD_BADFAXLINES, 1, 0, nameBadFaxLines},
    {TIFFTAG_CLEANFAXDATA, 1, 1, TIFF_SHORT, FIELD_CLEANFAXDATA, 1, 0, nameCleanFaxData},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, 1, 1, TIFF_LONG, FIELD_BADFAXRUN, 1, 0,
     nameConsecutiveBadFaxLines},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, 1, 1, TIFF_SHORT, FIELD_BADFAXRUN, 1, 0,
     nameConsecutiveBadFaxLines},
    {TIFFTAG_FAXRECVPARAMS, 1, 1, TIFF_LONG, FIELD_RECVPARAMS, 1, 0, nameFaxRecvParams},
    {TIFFTAG_FAXSUBADDRESS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_SUBADDRESS, 1, 0,
     nameFaxSubAddress},
    {TIFFTAG_FAXRECVTIME, 1, 1, TIFF_LONG, FIELD_RECVTIME, 1, 0, nameFaxRecvTime},
    {TIFFTAG_FAXDCS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_FAXDCS, 1, 0, nameFaxDcs},
};
constexpr int kFaxFields = int(sizeof faxFieldInfo / sizeof faxFieldInfo[0]);
static_assert(kFaxFields == 11);

const TIFFFieldInfo fax3FieldInfo[] = {
    {TIFFTAG_GROUP3OPTIONS, 1, 1, TIFF_LONG, FIELD_OPTIONS, 0, 0, nameGroup3Options},
};
const TIFFFieldInfo fax4FieldInfo[] = {
    {TIFFTAG_GROUP4OPTIONS, 1, 1, TIFF_LONG, FIELD_OPTIONS, 0, 0, nameGroup4Options},
};

// ---- Tag methods ----------------------------------------------------------

// A file may carry a fax tag the directory reader met before the codec was
// installed, and registered then as an unknown tag of the entry's type;
// while that descriptor is the one the tag resolves to, its values come in
// that descriptor's form and belong to the parent's custom values.
bool heldAsCustom(TIFF* tif, uint32 tag)
{
    const TIFFFieldInfo* fip = TIFFFindFieldInfo(tif, tag, TIFF_ANY);
    return fip != nullptr && fip->field_bit == FIELD_CUSTOM;
}

int Fax3VSetField(TIFF* tif, uint32 tag, va_list ap)
{
    Fax3CodecState* sp = Fax3State(tif);
    if (heldAsCustom(tif, tag))
        return (*sp->vsetparent)(tif, tag, ap);
    switch (tag) {
    case TIFFTAG_FAXMODE:
        sp->mode = va_arg(ap, int);
        return 1; // a pseudo-tag: no field bit, nothing to write
    case TIFFTAG_FAXFILLFUNC:
        sp->fill = va_arg(ap, TIFFFaxFillFunc);
        return 1;
    case TIFFTAG_GROUP3OPTIONS: {
        const uint32 v = va_arg(ap, uint32);
        if (tif->tif_dir.td_compression == COMPRESSION_CCITTFAX3)
            sp->groupoptions = v;
        break;
    }
    case TIFFTAG_GROUP4OPTIONS: {
        const uint32 v = va_arg(ap, uint32);
        if (tif->tif_dir.td_compression == COMPRESSION_CCITTFAX4)
            sp->groupoptions = v;
        break;
    }
    case TIFFTAG_BADFAXLINES:
        sp->badfaxlines = va_arg(ap, uint32);
        break;
    case TIFFTAG_CLEANFAXDATA:
        sp->cleanfaxdata = static_cast<uint16>(va_arg(ap, int));
        break;
    case TIFFTAG_CONSECUTIVEBADFAXLINES:
        sp->badfaxrun = va_arg(ap, uint32);
        break;
    case TIFFTAG_FAXRECVPARAMS:
        sp->recvparams = va_arg(ap, uint32);
        break;
    case TIFFTAG_FAXSUBADDRESS:
        _TIFFsetString(&sp->subaddress, va_arg(ap, char*));
        break;
    case TIFFTAG_FAXRECVTIME:
        sp->recvtime = va_arg(ap, uint32);
        break;
    case TIFFTAG_FAXDCS:
        _TIFFsetString(&sp->faxdcs, va_arg(ap, char*));
        break;
    default:
        return (*sp->vsetparent)(tif, tag, ap);
    }
    const TIFFFieldInfo* fip = TIFFFieldWithTag(tif, tag);
    if (fip != nullptr)
        TIFFSetFieldBit(tif, fip->field_bit);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

int Fax3VGetField(TIFF* tif, uint32 tag, va_list ap)
{
    Fax3CodecState* sp = Fax3State(tif);
    if (heldAsCustom(tif, tag))
        return (*sp->vgetparent)(tif, tag, ap);
    switch (tag) {
    case TIFFTAG_FAXMODE:
        *va_arg(ap, int*) = sp->mode;
        break;
    case TIFFTAG_FAXFILLFUNC:
        *va_arg(ap, TIFFFaxFillFunc*) = sp->fill;
        break;
    case TIFFTAG_GROUP3OPTIONS:
    case TIFFTAG_GROUP4OPTIONS:
        *va_arg(ap, uint32*) = sp->groupoptions;
        break;
    case TIFFTAG_BADFAXLINES:
        *va_arg(ap, uint32*) = sp->badfaxlines;
        break;
    case TIFFTAG_CLEANFAXDATA:
        *va_arg(ap, uint16*) = sp->cleanfaxdata;
        break;
    case TIFFTAG_CONSECUTIVEBADFAXLINES:
        *va_arg(ap, uint32*) = sp->badfaxrun;
        break;
    case TIFFTAG_FAXRECVPARAMS:
        *va_arg(ap, uint32*) = sp->recvparams;
        break;
    case TIFFTAG_FAXSUBADDRESS:
        *va_arg(ap, char**) = sp->subaddress;
        break;
    case TIFFTAG_FAXRECVTIME:
        *va_arg(ap, uint32*) = sp->recvtime;
        break;
    case TIFFTAG_FAXDCS:
        *va_arg(ap, char**) = sp->faxdcs;
        break;
    default:
        return (*sp->vgetparent)(tif, tag, ap);
    }
    return 1;
}

void Fax3PrintDir(TIFF* tif, FILE* fd, long)
{
    Fax3CodecState* sp = Fax3State(tif);
    if (TIFFFieldSet(tif, FIELD_OPTIONS)) {
        const char* sep = " ";
        auto item = [&](const char* what) {
            fprintf(fd, "%s%s", sep, what);
            sep = "+";
        };
        if (tif->tif_dir.td_compression == COMPRESSION_CCITTFAX4) {
            fprintf(fd, "  Group 4 Options:");
            if (sp->groupoptions & GROUP4OPT_UNCOMPRESSED)
                item("uncompressed data");
        } else {
            fprintf(fd, "  Group 3 Options:");
            if (sp->groupoptions & GROUP3OPT_2DENCODING)
                item("2-d encoding");
            if (sp->groupoptions & GROUP3OPT_FILLBITS)
                item("EOL padding");
            if (sp->groupoptions & GROUP3OPT_UNCOMPRESSED)
                item("uncompressed data");
        }
        fprintf(fd, " (%lu = 0x%lx)\n", (unsigned long)sp->groupoptions,
                (unsigned long)sp->groupoptions);
    }
    if (TIFFFieldSet(tif, FIELD_CLEANFAXDATA)) {
        fprintf(fd, "  Fax Data:");
        switch (sp->cleanfaxdata) {
        case CLEANFAXDATA_CLEAN:
            fprintf(fd, " clean");
            break;
        case CLEANFAXDATA_REGENERATED:
            fprintf(fd, " receiver regenerated");
            break;
        case CLEANFAXDATA_UNCLEAN:
            fprintf(fd, " uncorrected errors");
            break;
        default:
            break;
        }
        fprintf(fd, " (%u = 0x%x)\n", unsigned(sp->cleanfaxdata), unsigned(sp->cleanfaxdata));
    }
    if (TIFFFieldSet(tif, FIELD_BADFAXLINES))
        fprintf(fd, "  Bad Fax Lines: %lu\n", (unsigned long)sp->badfaxlines);
    if (TIFFFieldSet(tif, FIELD_BADFAXRUN))
        fprintf(fd, "  Consecutive Bad Fax Lines: %lu\n", (unsigned long)sp->badfaxrun);
    if (TIFFFieldSet(tif, FIELD_RECVPARAMS))
        fprintf(fd, "  Fax Receive Parameters: %08lx\n", (unsigned long)sp->recvparams);
    if (TIFFFieldSet(tif, FIELD_SUBADDRESS))
        fprintf(fd, "  Fax SubAddress: %s\n", sp->subaddress ? sp->subaddress : "");
    if (TIFFFieldSet(tif, FIELD_RECVTIME))
        fprintf(fd, "  Fax Receive Time: %lu secs\n", (unsigned long)sp->recvtime);
    if (TIFFFieldSet(tif, FIELD_FAXDCS))
        fprintf(fd, "  Fax DCS: %s\n", sp->faxdcs ? sp->faxdcs : "");
}

// ---- Set-up and per-strip preparation -------------------------------------

bool twoDimensional(const TIFF* tif, const Fax3CodecState* sp)
{
    return tif->tif_dir.td_compression == COMPRESSION_CCITTFAX4 ||
           (sp->groupoptions & GROUP3OPT_2DENCODING) != 0;
}

// Room a row may need in its run array: a row without zero-length runs
// gives at most one run per pixel plus a leading white run of 0; pairs of
// zero-length runs take the rest, and four entries stay free for the
// clean-up, the fill's parity entry and the reference terminator.
uint32 runsForPixels(uint32 pixels) { return 2 * pixels + 8; }

// Every run a row stores costs at least one bit of the stream, and a code
// gives at most two runs, so a strip of n bytes never needs more than
// this: the arrays are sized by what the strip can say, not by a width
// taken from the file.
uint32 runsForBytes(int32 bytes) { return 16 * uint32(bytes > 0 ? bytes : 0) + 8; }

int Fax3SetupState(TIFF* tif)
{
    TIFFDirectory* td = &tif->tif_dir;
    Fax3CodecState* sp = Fax3State(tif);
    if (td->td_bitspersample != 1) {
        _TIFFReportError(tif, TIFFMSG_MALFORMED, tif->tif_name,
                         "Bits/sample must be 1 for Group 3/4 encoding/decoding");
        return 0;
    }
    if (isTiled(tif)) {
        sp->rowbytes = uint32(TIFFTileRowSize(tif));
        sp->rowpixels = td->td_tilewidth;
    } else {
        sp->rowbytes = uint32(TIFFScanlineSize(tif));
        sp->rowpixels = td->td_imagewidth;
    }
    sp->needRef = twoDimensional(tif, sp);

    // The most a row of this width may need, checked once here so that no
    // later product overflows; the storage itself is allocated per strip,
    // for what that strip can hold.
    const uint64_t perArray = uint64_t(2) * sp->rowpixels + 8;
    const uint64_t entries = perArray * (sp->needRef ? 2 : 1);
    if (entries * sizeof(uint32) > 0x7fffffffU) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, tif->tif_name, "No space %s",
                         "for Group 3/4 run arrays");
        return 0;
    }
    sp->runsLimit = runsForPixels(sp->rowpixels);
    sp->nruns = 0;
    sp->curruns = sp->refruns = nullptr;

    if (td->td_compression == COMPRESSION_CCITTFAX3 && (sp->groupoptions & GROUP3OPT_2DENCODING)) {
        tif->tif_decoderow = Fax3Decode2D;
        tif->tif_decodestrip = Fax3Decode2D;
        tif->tif_decodetile = Fax3Decode2D;
    }

    _TIFFfree(sp->refline);
    sp->refline = nullptr;
    if (sp->needRef) {
        sp->refline = static_cast<uint8*>(_TIFFmalloc(int32(sp->rowbytes ? sp->rowbytes : 1)));
        if (sp->refline == nullptr) {
            _TIFFReportError(tif, TIFFMSG_IOFAILURE, "Fax3SetupState",
                             "%s: No space for Group 3/4 reference line", tif->tif_name);
            return 0;
        }
    }
    return 1;
}

// Makes room for the run arrays of a strip of `bytes` bytes.
bool reserveRuns(TIFF* tif, Fax3CodecState* sp, int32 bytes)
{
    uint32 per = runsForBytes(bytes);
    if (per > sp->runsLimit)
        per = sp->runsLimit;
    const uint32 total = per * (sp->needRef ? 2 : 1);
    if (total > sp->runsAllocated) {
        _TIFFfree(sp->runs);
        sp->runsAllocated = 0;
        sp->runs = static_cast<uint32*>(
            _TIFFCheckMalloc(tif, total, sizeof(uint32), "for Group 3/4 run arrays"));
        if (sp->runs == nullptr)
            return false;
        sp->runsAllocated = total;
    }
    sp->nruns = per;
    sp->curruns = sp->runs;
    sp->refruns = sp->needRef ? sp->runs + per : nullptr;
    return true;
}

// The decoder takes bits from the low end of its accumulator, so it needs
// each byte reversed unless the bytes reach it least significant bit first:
// FillOrder 2 data as stored (the read path leaves fax data alone on
// read-only handles) or FillOrder 1 data the read path has reversed.
int Fax3PreDecode(TIFF* tif, uint16)
{
    Fax3CodecState* sp = Fax3State(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    const bool reversedByReadPath =
        !isFillOrder(tif, td->td_fillorder) && !(tif->tif_flags & TIFF_NOBITREV);
    const bool lsbFirst = (td->td_fillorder == FILLORDER_LSB2MSB) != reversedByReadPath;
    sp->bitmap = TIFFGetBitRevTable(!lsbFirst);
    sp->data = 0;
    sp->bit = 0;
    sp->EOLcnt = 0;
    sp->streamStart = tif->tif_rawcp;
    if (!reserveRuns(tif, sp, tif->tif_rawcc))
        return 0;
    if (sp->refruns != nullptr) {
        sp->refruns[0] = sp->rowpixels;
        sp->refruns[1] = 0;
        sp->nref = 2;
    }
    return 1;
}

// Group 3 streams that code rows two-dimensionally fall back to a
// one-dimensional row every K rows: 4 at high vertical resolution, else 2.
int Fax3PreEncode(TIFF* tif, uint16)
{
    Fax3CodecState* sp = Fax3State(tif);
    sp->data = 0;
    sp->bit = 0;
    sp->tag = FAX_TAG_1D;
    sp->stripBytes = 0;
    if (sp->refline != nullptr)
        _TIFFmemset(sp->refline, 0, int32(sp->rowbytes));
    if (sp->groupoptions & GROUP3OPT_2DENCODING) {
        float res = tif->tif_dir.td_yresolution;
        if (tif->tif_dir.td_resolutionunit == RESUNIT_CENTIMETER)
            res *= 2.54f;
        sp->maxk = res > 150 ? 4 : 2;
        sp->k = sp->maxk - 1;
    } else {
        sp->k = sp->maxk = 0;
    }
    return 1;
}

void Fax3Cleanup(TIFF* tif)
{
    Fax3CodecState* sp = Fax3State(tif);
    if (sp != nullptr) {
        tif->tif_tagmethods.vgetfield = sp->vgetparent;
        tif->tif_tagmethods.vsetfield = sp->vsetparent;
        tif->tif_tagmethods.printdir = sp->printdir;
        _TIFFfree(sp->runs);
        _TIFFfree(sp->refline);
        _TIFFfree(sp->changes);
        _TIFFfree(sp->subaddress);
        _TIFFfree(sp->faxdcs);
        _TIFFfree(sp);
        tif->tif_data = nullptr;
    }
    _TIFFSetDefaultCompressionState(tif);
}

int InitCCITTFax3(TIFF* tif)
{
    auto* sp = static_cast<Fax3CodecState*>(_TIFFmalloc(sizeof(Fax3CodecState)));
    if (sp == nullptr) {
        _TIFFReportError(tif, TIFFMSG_IOFAILURE, "TIFFInitCCITTFax3",
                         "%s: No space for state block", tif->tif_name);
        return 0;
    }
    _TIFFmemset(sp, 0, sizeof(Fax3CodecState));
    tif->tif_data = sp;
    sp->openMode = tif->tif_mode;

    TIFFMergeFieldInfo(tif, faxFieldInfo, kFaxFields);
    sp->vgetparent = tif->tif_tagmethods.vgetfield;
    tif->tif_tagmethods.vgetfield = Fax3VGetField;
    sp->vsetparent = tif->tif_tagmethods.vsetfield;
    tif->tif_tagmethods.vsetfield = Fax3VSetField;
    sp->printdir = tif->tif_tagmethods.printdir;
    tif->tif_tagmethods.printdir = Fax3PrintDir;

    // The decoders reverse bit order themselves, through their table.
    if (sp->openMode == O_RDONLY)
        tif->tif_flags |= TIFF_NOBITREV;

    TIFFSetField(tif, TIFFTAG_FAXFILLFUNC, _TIFFFax3fillruns);

    tif->tif_setupdecode = Fax3SetupState;
    tif->tif_predecode = Fax3PreDecode;
    tif->tif_decoderow = Fax3Decode1D;
    tif->tif_decodestrip = Fax3Decode1D;
    tif->tif_decodetile = Fax3Decode1D;
    tif->tif_setupencode = Fax3SetupState;
    tif->tif_preencode = Fax3PreEncode;
    tif->tif_postencode = Fax3PostEncode;
    tif->tif_encoderow = Fax3Encode;
    tif->tif_encodestrip = Fax3Encode;
    tif->tif_encodetile = Fax3Encode;
    tif->tif_close = Fax3Close;
    tif->tif_cleanup = Fax3Cleanup;
    return 1;
}

void installDecoder(TIFF* tif, TIFFCodeMethod decode)
{
    tif->tif_decoderow = decode;
    tif->tif_decodestrip = decode;
    tif->tif_decodetile = decode;
}

void installEncoder(TIFF* tif, TIFFCodeMethod encode)
{
    tif->tif_encoderow = encode;
    tif->tif_encodestrip = encode;
    tif->tif_encodetile = encode;
}

} // namespace

extern "C" {

int TIFFInitCCITTRLE(TIFF* tif, int)
{
    if (!InitCCITTFax3(tif))
        return 0;
    installDecoder(tif, Fax3DecodeRLE);
    return TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NO_RTC | FAXMODE_NO_EOL | FAXMODE_BYTE_ALIGN);
}

int TIFFInitCCITTRLEW(TIFF* tif, int)
{
    if (!InitCCITTFax3(tif))
        return 0;
    installDecoder(tif, Fax3DecodeRLE);
    return TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NO_RTC | FAXMODE_NO_EOL | FAXMODE_WORD_ALIGN);
}

int TIFFInitCCITTFax3(TIFF* tif, int)
{
    if (!InitCCITTFax3(tif))
        return 0;
    TIFFMergeFieldInfo(tif, fax3FieldInfo, 1);
    return TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_CLASSF);
}

int TIFFInitCCITTFax4(TIFF* tif, int)
{
    if (!InitCCITTFax3(tif))
        return 0;
    TIFFMergeFieldInfo(tif, fax4FieldInfo, 1);
    installDecoder(tif, Fax4Decode);
    installEncoder(tif, Fax4Encode);
    tif->tif_postencode = Fax4PostEncode;
    return TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_CLASSF);
}

} // extern "C"
