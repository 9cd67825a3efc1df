/*
 * The CCITT fax codecs' private interface: the state block shared by the
 * codec frame (tif_fax3.cpp), the decoders (tif_fax3decode.cpp) and the
 * encoders (tif_fax3encode.cpp), and the states of the decoding tables
 * (tif_fax3tables.cpp).
 */
#ifndef QUARVEL_FAX3_H
#define QUARVEL_FAX3_H

#include "quarvel_private.h"

/* Field bits of the codec's tags. */
#define FIELD_BADFAXLINES (FIELD_CODEC + 0)
#define FIELD_CLEANFAXDATA (FIELD_CODEC + 1)
#define FIELD_BADFAXRUN (FIELD_CODEC + 2)
#define FIELD_RECVPARAMS (FIELD_CODEC + 3)
#define FIELD_SUBADDRESS (FIELD_CODEC + 4)
#define FIELD_RECVTIME (FIELD_CODEC + 5)
#define FIELD_FAXDCS (FIELD_CODEC + 6)
#define FIELD_OPTIONS (FIELD_CODEC + 7)

/* States of the decoding table entries (TIFFFaxTabEnt.State). */
enum FaxState : unsigned char {
    S_Null = 0,     /* no code matches */
    S_Pass = 1,     /* pass mode */
    S_Horiz = 2,    /* horizontal mode */
    S_V0 = 3,       /* vertical 0 */
    S_VR = 4,       /* vertical right, Param = offset */
    S_VL = 5,       /* vertical left, Param = offset */
    S_Ext = 6,      /* two-dimensional extension (uncompressed mode) */
    S_TermW = 7,    /* white terminating code */
    S_TermB = 8,    /* black terminating code */
    S_MakeUpW = 9,  /* white make-up code */
    S_MakeUpB = 10, /* black make-up code */
    S_MakeUp = 11,  /* extended make-up code, both colours */
    S_EOL = 12,     /* end of line */
};

/* The decoders' packed tables (tif_fax3tables.cpp): Width in bits 0-5,
 * State in bits 6-9, Param from bit 10 (the mode table's vertical offsets
 * signed); the run tables' first look takes kFaxFirstBits bits, and
 * S_FaxEscape sends the decoder on to the full table. */
constexpr int kFaxFirstBits = 9;
constexpr unsigned S_FaxEscape = 15;
extern "C" {
__attribute__((visibility("hidden"))) extern const uint32 faxMainPacked[128];
__attribute__((visibility("hidden"))) extern const uint32 faxRunFirst[2][1 << kFaxFirstBits];
}
/* Two terminating codes in one look (faxRunPairs[first colour], indexed by
 * kFaxPairBits bits): their Width in bits 0-5 (0: not two such codes within
 * the window), the first run in bits 6-11, the second in bits 12-17. */
constexpr int kFaxPairBits = 10;
extern "C" {
__attribute__((visibility("hidden"))) extern const uint32 faxRunPairs[2][1 << kFaxPairBits];
}

/* The codec's own names of the exported tables (hidden, the same storage). */
extern "C" {
__attribute__((visibility("hidden"))) extern const TIFFFaxTabEnt faxMainTable[128];
__attribute__((visibility("hidden"))) extern const TIFFFaxTabEnt faxWhiteTable[4096];
__attribute__((visibility("hidden"))) extern const TIFFFaxTabEnt faxBlackTable[8192];
__attribute__((visibility("hidden"))) extern const TIFFFaxCodeEnt faxWhiteCodes[109];
__attribute__((visibility("hidden"))) extern const TIFFFaxCodeEnt faxBlackCodes[109];
}

/* The codec's state block (tif_data). */
struct Fax3CodecState {
    int openMode;     /* tif_mode at initialisation */
    int mode;         /* FaxMode bits */
    uint32 rowbytes;  /* bytes per row */
    uint32 rowpixels; /* pixels per row */
    uint16 cleanfaxdata;
    uint32 badfaxrun;   /* ConsecutiveBadFaxLines */
    uint32 badfaxlines; /* BadFaxLines */
    uint32 groupoptions;
    uint32 recvparams;
    char* subaddress;
    uint32 recvtime;
    char* faxdcs;
    TIFFVGetMethod vgetparent;
    TIFFVSetMethod vsetparent;
    TIFFPrintMethod printdir;

    /* Decoder input.  The accumulator holds `bit` bits of the stream taken
     * from its least significant end; every bit above them is zero. */
    const unsigned char* bitmap; /* bit-reversal table of this strip */
    uint32 data;
    int bit;
    int EOLcnt; /* the previous row ended at an EOL code */
    TIFFFaxFillFunc fill;
    const uint8* streamStart; /* first byte of the strip, for word alignment */

    /* Run storage: one allocation holding the current-row array and, when
     * a reference line is needed, the reference-row array behind it. */
    uint32* runs;
    uint32 runsAllocated; /* entries of `runs` */
    uint32 nruns;         /* capacity of each array this strip */
    uint32 runsLimit;     /* the most a row of this directory may need */
    uint32* curruns;
    uint32* refruns; /* null without a reference line */
    uint32 nref;     /* entries of the reference array, its final 0 included */
    int needRef;

    /* Encoder: the partial output byte shares data and bit (the pending
     * bits, right-aligned, and their number). */
    int tag;           /* next row is one-dimensional (FAX_TAG_1D) or not */
    uint8* refline;    /* the reference row, rowbytes long */
    int k;             /* rows left before the next one-dimensional row */
    int maxk;          /* the K factor */
    uint32 stripBytes; /* bytes written in this strip, for word alignment */

    /* The encoder's change lists of a row and of its reference row. */
    uint32* changes;
    uint32 changesAllocated; /* entries of `changes` */
};

#define FAX_TAG_1D 0
#define FAX_TAG_2D 1

inline Fax3CodecState* Fax3State(TIFF* tif) { return static_cast<Fax3CodecState*>(tif->tif_data); }

/* Decoders, installed in the decode slots. */
int Fax3DecodeRLE(TIFF*, uint8*, int32, uint16);
int Fax3Decode1D(TIFF*, uint8*, int32, uint16);
int Fax3Decode2D(TIFF*, uint8*, int32, uint16);
int Fax4Decode(TIFF*, uint8*, int32, uint16);

/* Encoders and the end-of-strip sequences. */
int Fax3Encode(TIFF*, uint8*, int32, uint16);
int Fax4Encode(TIFF*, uint8*, int32, uint16);
int Fax3PostEncode(TIFF*);
int Fax4PostEncode(TIFF*);
void Fax3Close(TIFF*);

#endif /* QUARVEL_FAX3_H */
