/*
 * The predictor layer shared by the codecs that carry it.  Its state is the
 * first member of the host codec's state block (tif_data), so the host and
 * the predictor both find their fields at the same address.
 */
#ifndef QUARVEL_PREDICT_H
#define QUARVEL_PREDICT_H

#include "quarvel_private.h"

/* Field bit of the Predictor tag: the first codec-private bit. */
#define FIELD_PREDICTOR (FIELD_CODEC + 0)

/* Transforms one row, or any run of whole rows, in place; cc is in bytes.
 * 1, or 0 after reporting why the row could not be transformed. */
typedef int (*TIFFPredictRowMethod)(TIFF*, uint8*, int32);

typedef struct {
    int32 predictor; /* the Predictor tag value */
    int32 stride;    /* samples between a sample and its predecessor */
    int32 rowsize;   /* bytes per row (scanline or tile row) */

    /* The floating point predictor's copy of one row, allocated at set-up
     * (rowsize bytes; null for the other predictors). */
    uint8* scratch;
    int32 scratchsize;

    /* Chosen at set-up, one per direction (either set-up prepares both, as
     * one set-up flag serves reading and writing); null before. */
    TIFFPredictRowMethod decodepfunc;
    TIFFPredictRowMethod encodepfunc;

    /* The host codec's operations behind the wrappers, one set per
     * direction so that a handle set up both ways never crosses them. */
    TIFFCodeMethod decoderow;
    TIFFCodeMethod decodestrip;
    TIFFCodeMethod decodetile;
    TIFFCodeMethod encoderow;
    TIFFCodeMethod encodestrip;
    TIFFCodeMethod encodetile;

    /* The handle's tag methods before the predictor hooked them. */
    TIFFVGetMethod vgetparent;
    TIFFVSetMethod vsetparent;
    TIFFPrintMethod printdir;

    /* The host codec's own set-up operations. */
    TIFFBoolMethod setupdecode;
    TIFFBoolMethod setupencode;
} TIFFPredictorState;

#define PredictorState(tif) (static_cast<TIFFPredictorState*>((tif)->tif_data))

#endif /* QUARVEL_PREDICT_H */
