// make_tagdoc: writes docs/tags.md, the C types TIFFSetField takes and
// TIFFGetField stores for every tag the library registers, from the
// registry of a fresh handle and from what each configured codec adds.
//
//   make_tagdoc > docs/tags.md      regenerate
//   make_tagdoc --check FILE        exit 1 when FILE differs from the registry
//
// Tags held as custom values follow one rule from their descriptor (type,
// counts, whether a count is passed).  The tags kept in members of the
// directory record have the setter's and getter's own conventions, listed
// in kMembers below.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quarvel_private.h"

namespace {

struct Types {
    std::string set, get;
};

// The tags the directory record holds in members of its own.  A tag with a
// member's field bit that is not listed here is neither set nor got (its
// value reaches the directory through another tag, as OldSubfileType's does
// through SubfileType).
const std::map<uint32, Types> kMembers = {
    {TIFFTAG_SUBFILETYPE, {"uint32", "uint32*"}},
    {TIFFTAG_IMAGEWIDTH, {"uint32", "uint32*"}},
    {TIFFTAG_IMAGELENGTH, {"uint32", "uint32*"}},
    {TIFFTAG_ROWSPERSTRIP, {"uint32", "uint32*"}},
    {TIFFTAG_TILEWIDTH, {"uint32", "uint32*"}},
    {TIFFTAG_TILELENGTH, {"uint32", "uint32*"}},
    {TIFFTAG_TILEDEPTH, {"uint32", "uint32*"}},
    {TIFFTAG_IMAGEDEPTH, {"uint32", "uint32*"}},
    {TIFFTAG_BITSPERSAMPLE, {"int", "uint16*"}},
    {TIFFTAG_COMPRESSION, {"int", "uint16*"}},
    {TIFFTAG_PHOTOMETRICINTERPRETATION, {"int", "uint16*"}},
    {TIFFTAG_THRESHHOLDING, {"int", "uint16*"}},
    {TIFFTAG_FILLORDER, {"int", "uint16*"}},
    {TIFFTAG_ORIENTATION, {"int", "uint16*"}},
    {TIFFTAG_SAMPLESPERPIXEL, {"int", "uint16*"}},
    {TIFFTAG_MINSAMPLEVALUE, {"int", "uint16*"}},
    {TIFFTAG_MAXSAMPLEVALUE, {"int", "uint16*"}},
    {TIFFTAG_PLANARCONFIGURATION, {"int", "uint16*"}},
    {TIFFTAG_RESOLUTIONUNIT, {"int", "uint16*"}},
    {TIFFTAG_SAMPLEFORMAT, {"int", "uint16*"}},
    {TIFFTAG_DATATYPE, {"int", "uint16*"}},
    {TIFFTAG_MATTEING, {"int", "uint16*"}},
    {TIFFTAG_YCBCRPOSITIONING, {"int", "uint16*"}},
    {TIFFTAG_SMINSAMPLEVALUE, {"double", "double*"}},
    {TIFFTAG_SMAXSAMPLEVALUE, {"double", "double*"}},
    {TIFFTAG_XRESOLUTION, {"double", "float*"}},
    {TIFFTAG_YRESOLUTION, {"double", "float*"}},
    {TIFFTAG_XPOSITION, {"double", "float*"}},
    {TIFFTAG_YPOSITION, {"double", "float*"}},
    {TIFFTAG_PAGENUMBER, {"int, int", "uint16*, uint16*"}},
    {TIFFTAG_HALFTONEHINTS, {"int, int", "uint16*, uint16*"}},
    {TIFFTAG_YCBCRSUBSAMPLING, {"int, int", "uint16*, uint16*"}},
    {TIFFTAG_COLORMAP, {"uint16* r, uint16* g, uint16* b", "uint16** r, uint16** g, uint16** b"}},
    {TIFFTAG_TRANSFERFUNCTION,
     {"uint16* (three, r g b, when SamplesPerPixel - ExtraSamples > 1)",
      "uint16** (three likewise)"}},
    {TIFFTAG_STRIPOFFSETS, {"not settable: the writer sets it", "uint32**"}},
    {TIFFTAG_STRIPBYTECOUNTS, {"not settable: the writer sets it", "uint32**"}},
    {TIFFTAG_TILEOFFSETS, {"not settable: the writer sets it", "uint32**"}},
    {TIFFTAG_TILEBYTECOUNTS, {"not settable: the writer sets it", "uint32**"}},
    {TIFFTAG_EXTRASAMPLES, {"uint32 count, uint16* values", "uint16* count, uint16** values"}},
    {TIFFTAG_SUBIFD, {"int count, uint32* offsets", "uint16* count, uint32** offsets"}},
    {TIFFTAG_INKNAMES, {"uint32 length, const char* names (each NUL-terminated)", "char**"}},
};

// The type a value of t is held in.
const char* held(TIFFDataType t)
{
    switch (t) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        return "uint8";
    case TIFF_SBYTE:
        return "int8";
    case TIFF_SHORT:
        return "uint16";
    case TIFF_SSHORT:
        return "int16";
    case TIFF_LONG:
    case TIFF_IFD:
        return "uint32";
    case TIFF_SLONG:
        return "int32";
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
        return "float";
    case TIFF_DOUBLE:
        return "double";
    case TIFF_ASCII:
        return "char";
    default:
        return "void";
    }
}

// The type a single value of t is passed to TIFFSetField in (C's argument
// promotions: small integers as int, floats as double).
std::string passed(TIFFDataType t)
{
    switch (t) {
    case TIFF_LONG:
    case TIFF_IFD:
    case TIFF_SLONG:
        return held(t);
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE:
        return "double";
    default:
        return "int";
    }
}

bool variable(int count)
{
    return count == TIFF_VARIABLE || count == TIFF_SPP || count == TIFF_VARIABLE2;
}

std::string values(int count)
{
    if (count == TIFF_SPP)
        return " (SamplesPerPixel values)";
    if (count > 1)
        return " (" + std::to_string(count) + " values)";
    return "";
}

// The rule for a tag held as a custom value (or by a codec, which follows
// the same conventions).
Types custom(const TIFFFieldInfo& f)
{
    const std::string t = held(f.field_type);
    if (f.field_passcount) {
        const bool wide = f.field_readcount == TIFF_VARIABLE2;
        if (f.field_type == TIFF_ASCII)
            return {std::string(wide ? "uint32" : "int") + " count, const char*",
                    std::string(wide ? "uint32*" : "uint16*") + " count, char**"};
        return {std::string(wide ? "uint32" : "int") + " count, const " + t + "* values",
                std::string(wide ? "uint32*" : "uint16*") + " count, " + t + "** values"};
    }
    if (f.field_type == TIFF_ASCII)
        return {"const char*", "char**"};
    if (f.field_tag == TIFFTAG_DOTRANGE) // two values, passed one by one
        return {passed(f.field_type) + ", " + passed(f.field_type), t + "*, " + t + "*"};
    std::string set = variable(f.field_writecount) || f.field_writecount > 1
                          ? "const " + t + "*" + values(f.field_writecount)
                          : passed(f.field_type);
    std::string get = variable(f.field_readcount) || f.field_readcount > 1
                          ? t + "**" + values(f.field_readcount)
                          : t + "*";
    return {set, get};
}

// One row of a table: the descriptor a lookup by number finds, and every
// type the tag may have in a file.
struct Row {
    const TIFFFieldInfo* info;
    std::set<std::string> fileTypes;
    std::set<std::string> codecs;
};

const char* typeName(TIFFDataType t)
{
    static const char* const names[] = {"",          "BYTE",  "ASCII",     "SHORT",  "LONG",
                                        "RATIONAL",  "SBYTE", "UNDEFINED", "SSHORT", "SLONG",
                                        "SRATIONAL", "FLOAT", "DOUBLE",    "IFD"};
    return unsigned(t) < sizeof names / sizeof names[0] ? names[t] : "?";
}

// A handle on which nothing is ever written, for its registry.
TIFF* scratch()
{
    TIFF* tif = TIFFOpen("/dev/null", "w");
    if (tif == nullptr)
        fprintf(stderr, "make_tagdoc: cannot open a scratch handle on /dev/null\n");
    return tif;
}

void release(TIFF* tif)
{
    TIFFSetMode(tif, O_RDONLY); // closed without writing a header
    TIFFClose(tif);
}

// Every descriptor of the handle's registry, one row per tag number.
void collect(TIFF* tif, std::map<uint32, Row>* rows, const std::set<uint32>& skip,
             const char* codec)
{
    for (size_t i = 0; i < tif->tif_nfields; i++) {
        const TIFFFieldInfo* f = tif->tif_fieldinfo[i];
        if (skip.count(f->field_tag))
            continue;
        Row& r = (*rows)[f->field_tag];
        r.info = TIFFFindFieldInfo(tif, f->field_tag, TIFF_ANY);
        if (f->field_tag < 65536)
            r.fileTypes.insert(typeName(f->field_type));
        if (codec)
            r.codecs.insert(codec);
    }
}

std::string join(const std::set<std::string>& s)
{
    std::string out;
    for (const std::string& x : s)
        out += (out.empty() ? "" : ", ") + x;
    return out;
}

// C types in backquotes; a sentence as it is.
std::string code(const std::string& s) { return s.rfind("not ", 0) == 0 ? s : "`" + s + "`"; }

void table(std::ostringstream& o, const std::map<uint32, Row>& rows, bool withCodec)
{
    o << "| Tag | Name |" << (withCodec ? " Codecs |" : "")
      << " In files | TIFFSetField takes | TIFFGetField stores through |\n";
    o << "|---|---|" << (withCodec ? "---|" : "") << "---|---|---|\n";
    for (const auto& [tag, r] : rows) {
        Types t = custom(*r.info);
        if (withCodec && r.info->field_bit == FIELD_PSEUDO && r.info->field_readcount == 0) {
            // A codec setting, never in a file: the codecs take and give an
            // int, but for the fax codec's fill function.
            t = tag == TIFFTAG_FAXFILLFUNC ? Types{"TIFFFaxFillFunc", "TIFFFaxFillFunc*"}
                                           : Types{"int", "int*"};
        } else if (!withCodec && r.info->field_bit != FIELD_CUSTOM &&
                   r.info->field_bit < FIELD_CODEC) {
            auto m = kMembers.find(tag);
            t = m != kMembers.end() ? m->second : Types{"not settable", "not held"};
        }
        o << "| " << tag << " | " << r.info->field_name << " |";
        if (withCodec)
            o << " " << join(r.codecs) << " |";
        o << " " << (r.fileTypes.empty() ? "(never written)" : join(r.fileTypes)) << " | "
          << code(t.set) << " | " << code(t.get) << " |\n";
    }
}

std::string generate(bool* ok)
{
    std::ostringstream o;
    o << "# Tag value types\n\n"
         "Generated from the tag registry by `tools/make_tagdoc.cpp` (run\n"
         "`build/tools/make_tagdoc > docs/tags.md` after changing a tag table;\n"
         "the test `docs_tags` fails while this file and the registry differ).\n\n"
         "For each tag: the C types of the arguments `TIFFSetField(tif, tag, ...)`\n"
         "takes after the tag, and the pointers `TIFFGetField(tif, tag, ...)` stores\n"
         "through.  Pass exactly these: the functions take a variable argument list,\n"
         "so a `uint32*` given where a `uint16*` is stored receives two bytes of\n"
         "value and keeps two bytes of whatever it held.  Arrays handed back belong\n"
         "to the directory and stay valid until it changes or the handle is closed;\n"
         "arrays passed in are copied.  A tag stored with another type in a file\n"
         "(\"In files\") is converted on reading, except for tags held as custom\n"
         "values, which keep the type of the file's entry.\n\n";

    TIFF* tif = scratch();
    if (tif == nullptr) {
        *ok = false;
        return "";
    }
    std::map<uint32, Row> builtin;
    collect(tif, &builtin, {}, nullptr);
    std::set<uint32> known;
    for (const auto& [tag, r] : builtin)
        known.insert(tag);
    release(tif);

    // The EXIF tables: their tags in an EXIF directory, read with
    // TIFFReadEXIFDirectory, are custom values.
    size_t n = 0;
    const TIFFFieldInfo* exif = _TIFFGetExifFieldInfo(&n);
    std::map<uint32, Row> exifRows;
    for (size_t i = 0; i < n; i++) {
        Row& r = exifRows[exif[i].field_tag];
        if (r.info == nullptr)
            r.info = &exif[i];
        r.fileTypes.insert(typeName(exif[i].field_type));
    }

    // What each configured codec adds once Compression selects it.
    std::map<uint32, Row> codecRows;
    for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name != nullptr; ++c) {
        if (!TIFFIsCODECConfigured(c->scheme) || (tif = scratch()) == nullptr)
            continue;
        if (TIFFSetField(tif, TIFFTAG_COMPRESSION, c->scheme))
            collect(tif, &codecRows, known, c->name);
        release(tif);
    }

    o << "## Built-in tags\n\n";
    table(o, builtin, false);
    o << "\n## Codec tags\n\n"
         "Registered when Compression selects one of the codecs named; numbers from\n"
         "65536 up are settings of the codec, never written to a file.\n\n";
    table(o, codecRows, true);
    o << "\n## EXIF tags\n\n"
         "Held as custom values of an EXIF directory (`TIFFReadEXIFDirectory`).\n\n";
    table(o, exifRows, false);
    *ok = true;
    return o.str();
}

} // namespace

int main(int argc, char** argv)
{
    bool ok = false;
    const std::string doc = generate(&ok);
    if (!ok)
        return 1;
    if (argc == 3 && strcmp(argv[1], "--check") == 0) {
        std::ifstream f(argv[2]);
        std::stringstream had;
        had << f.rdbuf();
        if (had.str() == doc)
            return 0;
        fprintf(stderr,
                "%s differs from the tag registry; regenerate it from the build folder with\n"
                "    tools/make_tagdoc > %s\n",
                argv[2], argv[2]);
        return 1;
    }
    if (argc != 1) {
        fprintf(stderr, "usage: make_tagdoc [--check FILE]\n");
        return 2;
    }
    fputs(doc.c_str(), stdout);
    return 0;
}
