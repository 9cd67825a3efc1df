/* Compiled as strict C99 by the test suite: the public header must be valid C. */
#include "quarvel.h"

static void handler(const char* module, const char* fmt, va_list ap)
{
    (void)module;
    (void)fmt;
    (void)ap;
}

int main(void)
{
    TIFFFieldInfo info = {TIFFTAG_IMAGEWIDTH, 1, 1, TIFF_LONG, 1, 0, 0, "ImageWidth"};
    TIFFErrorHandler old = TIFFSetErrorHandler(handler);
    (void)info;
    TIFFSetErrorHandler(old);
    return TIFFDataWidth(TIFF_SHORT) == 2 ? 0 : 1;
}
