/*
 * The LogLuv codec's private state, shared between the codec (tif_luv) and
 * the pixel translators (tif_luvconv) that move pixels between the codec's
 * native codes and the caller's data format.
 */
#ifndef QUARVEL_LUV_H
#define QUARVEL_LUV_H

#include "quarvel_private.h"

struct LogLuvState;

/* Converts n pixels between the state's tbuf and a caller's buffer, in the
 * direction the translator names.  The caller's buffer may sit at any
 * alignment. */
typedef void (*LogLuvTranslator)(LogLuvState*, uint8*, int32);

struct LogLuvState {
    int userDataFmt;  /* OVKLOGDATAFMT_*, or OVKLOGDATAFMT_UNKNOWN before set-up */
    int encodeMethod; /* OVKLOGENCODE_*, passed to every quantising conversion */
    int pixelSize;    /* bytes per pixel in the user data format */
    uint8* tbuf;      /* native codes: int16 for LogL, uint32 for LogLuv */
    int32 tbufLen;    /* pixels tbuf holds */
    LogLuvTranslator tfunc;
    TIFFVGetMethod vgetParent;
    TIFFVSetMethod vsetParent;
};

/* The translators.  Decoding ones read n native codes from tbuf and write
 * the caller's buffer; encoding ones read the caller's buffer and write tbuf.
 * tbuf holds at least n codes whenever one is called. */
void _logLuvNop(LogLuvState*, uint8*, int32);
void L16toY(LogLuvState*, uint8*, int32);
void L16toGry(LogLuvState*, uint8*, int32);
void L16fromY(LogLuvState*, uint8*, int32);
void Luv24toXYZ(LogLuvState*, uint8*, int32);
void Luv24toRGB(LogLuvState*, uint8*, int32);
void Luv24toLuv48(LogLuvState*, uint8*, int32);
void Luv24fromXYZ(LogLuvState*, uint8*, int32);
void Luv24fromLuv48(LogLuvState*, uint8*, int32);
void Luv32toXYZ(LogLuvState*, uint8*, int32);
void Luv32toRGB(LogLuvState*, uint8*, int32);
void Luv32toLuv48(LogLuvState*, uint8*, int32);
void Luv32fromXYZ(LogLuvState*, uint8*, int32);
void Luv32fromLuv48(LogLuvState*, uint8*, int32);

#endif /* QUARVEL_LUV_H */
