// What the RGBA reader's sources share: the colour set-ups the reader runs
// for YCbCr and CIE L*a*b* images, the expansion tables and the choice of
// put routine.  Each returns true on success and reports its own failures
// through the error handler.
#pragma once

#include "quarvel_private.h"

// The raster pixel of an opaque colour.
constexpr uint32 rgbaPack(uint32 r, uint32 g, uint32 b)
{
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

// One YCbCr triple through the tables of an initialised state; the inline
// form of TIFFYCbCrtoRGB for the put routines' inner loops.  Sums beyond
// the clamp area are clamped like those inside it.
inline uint8 ycbcrClamp(const TIFFYCbCrToRGB* s, int32 v)
{
    return uint32(v + 256) < 1024u ? s->clampTab[v] : (v < 0 ? 0 : 255);
}
inline uint32 ycbcrPixel(const TIFFYCbCrToRGB* s, uint32 y, uint32 cb, uint32 cr)
{
    int32 base = s->yTab[y];
    return rgbaPack(ycbcrClamp(s, base + s->crRedTab[cr]),
                    ycbcrClamp(s, base + ((s->cbGreenTab[cb] + s->crGreenTab[cr]) >> 16)),
                    ycbcrClamp(s, base + s->cbBlueTab[cb]));
}

// Allocate (once per Begin) and initialise img->ycbcr or img->cielab from
// the directory's tags.
bool rgbaInitYCbCr(TIFFRGBAImage* img);
bool rgbaInitCIELab(TIFFRGBAImage* img);

// Build bwMap or palMap for img->photometric: false after reporting an
// allocation failure.
bool rgbaBuildMap(TIFFRGBAImage* img);

// Choose img->put for img's photometric, depth, alpha and planes: false
// when no routine fits (or a colour set-up failed).
bool rgbaPickPut(TIFFRGBAImage* img);
