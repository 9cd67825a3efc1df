// quarvel topng [-d N] IN OUT.png: directory N (default 0) of IN, converted
// through the RGBA reader, as an 8-bit RGBA PNG image.
//
// OUT is written under a temporary name in its own folder and renamed only
// once the PNG is complete, so a failed conversion never leaves a partial
// file under the final name.
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "quarvel.h"

namespace {

const char kProg[] = "quarvel topng";

int usage()
{
    fprintf(stderr, "usage: quarvel topng [-d N] IN OUT.png\n");
    return 2;
}

bool parseDirectory(const char* s, uint16* v)
{
    char* end = nullptr;
    errno = 0;
    unsigned long n = strtoul(s, &end, 10);
    if (errno || end == s || *end || *s == '-' || n > 0xFFFE)
        return false;
    *v = uint16(n);
    return true;
}

void pngError(png_structp png, png_const_charp msg)
{
    fprintf(stderr, "%s: %s\n", kProg, msg);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp msg) { fprintf(stderr, "%s: %s\n", kProg, msg); }

// Writes the rows to out; false after libpng reported a failure.  Only
// plain locals live here, as libpng leaves through longjmp on an error.
bool writePng(FILE* out, uint32 width, uint32 height, png_bytepp rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A file created beside its final name and renamed over it by commit();
// removed when dropped uncommitted.
struct PendingFile {
    std::string target, name;
    FILE* fp = nullptr;

    bool create(const std::string& path)
    {
        target = path;
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        name = folder + ".quarvel-topng-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0 || (fp = fdopen(fd, "wb")) == nullptr) {
            fprintf(stderr, "%s: %s: cannot create a temporary file: %s\n", kProg, path.c_str(),
                    strerror(errno));
            if (fd >= 0)
                close(fd);
            name.clear();
            return false;
        }
        return true;
    }
    bool commit()
    {
        bool ok = fclose(fp) == 0;
        fp = nullptr;
        // mkstemp makes the file private to its owner; give it the usual mode.
        mode_t mask = umask(0);
        umask(mask);
        if (!ok || chmod(name.c_str(), 0666 & ~mask) != 0 ||
            rename(name.c_str(), target.c_str()) != 0) {
            fprintf(stderr, "%s: %s: %s\n", kProg, target.c_str(), strerror(errno));
            return false;
        }
        name.clear();
        return true;
    }
    ~PendingFile()
    {
        if (fp)
            fclose(fp);
        if (!name.empty())
            unlink(name.c_str());
    }
};

} // namespace

int cmdTopng(int argc, char** argv)
{
    uint16 dirn = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        if (strcmp(argv[i], "-d") == 0 && i + 1 < argc && parseDirectory(argv[i + 1], &dirn))
            i++;
        else
            return usage();
    }
    if (argc - i != 2)
        return usage();
    const char* inName = argv[i];
    const char* outName = argv[i + 1];

    TIFF* in = TIFFOpen(inName, "r");
    if (!in)
        return 1;
    if (dirn != 0 && !TIFFSetDirectory(in, dirn)) {
        fprintf(stderr, "%s: %s: no directory %u\n", kProg, inName, unsigned(dirn));
        TIFFClose(in);
        return 1;
    }
    uint32 width = 0, height = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    // PNG limits each side to 2^31 - 1; the raster must fit in memory.
    const uint64_t pixels = uint64_t(width) * height;
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        pixels > (uint64_t(1) << 32)) {
        fprintf(stderr, "%s: %s: an image of %lux%lu pixels cannot be converted\n", kProg, inName,
                (unsigned long)width, (unsigned long)height);
        TIFFClose(in);
        return 1;
    }
    std::vector<uint32> raster(size_t(pixels), 0);
    int ok = TIFFReadRGBAImageOriented(in, width, height, raster.data(), ORIENTATION_TOPLEFT, 1);
    TIFFClose(in);
    if (!ok)
        return 1;

    // A raster pixel holds red, green, blue and alpha in its bytes 0 to 3
    // on this little-endian host, which is the PNG sample order.
    std::vector<png_bytep> rows(height);
    for (uint32 y = 0; y < height; y++)
        rows[y] = reinterpret_cast<png_bytep>(raster.data() + size_t(y) * width);
    PendingFile out;
    if (!out.create(outName))
        return 1;
    if (!writePng(out.fp, width, height, rows.data()))
        return 1;
    return out.commit() ? 0 : 1;
}
