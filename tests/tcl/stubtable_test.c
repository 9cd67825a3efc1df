/*
 * The stub table as clients see it: the magic and hooks first, then every
 * named slot holding exactly the function of that name and every reserved
 * slot NULL.  The expected slots are written out here, independently of the
 * list the table is generated from, because their numbers are the calling
 * interface of every client extension.
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "quarvelDecls.h"

/* Walks the raw memory of quarvelStubs slot by slot and compares each pointer with a hand-numbered
   list. S builds the entries of expected, slotAt fetches one pointer by its number, and main moves
   through both in step, so a number without an entry counts as reserved. The layout is checked
   before the walk because slotAt finds slots by arithmetic, not by member name. Mismatches are
   printed and counted, and the count decides the exit status. */
typedef void (*Slot)(void);

/* One named slot: its position counted from tIFFGetVersion as 0, the name to print on a mismatch,
   and the address the slot must hold. The pointer is only compared, never called, since Slot is
   not the function's real type. */
typedef struct {
    int number;
    const char* name;
    Slot function;
} Expected;

/* Taking the printed name and the address from one argument keeps them from disagreeing. The cast
   brings functions of many signatures to the one type the array can hold. */
#define S(number, function)                                                                        \
    {                                                                                              \
        number, #function, (Slot)function                                                          \
    }

/* Entries must stay in ascending order of number, because main passes over them once with a single
   cursor. An entry out of order would stall it, and the named slots after it would be reported as
   reserved but not NULL. The gaps are 94-99, 101-109, 116-119 and 157-161, 24 slots that must be
   NULL. */
static const Expected expected[] = {
    S(0, TIFFGetVersion),
    S(1, TIFFFindCODEC),
    S(2, TIFFRegisterCODEC),
    S(3, TIFFUnRegisterCODEC),
    S(4, _TIFFmalloc),
    S(5, _TIFFrealloc),
    S(6, _TIFFmemset),
    S(7, _TIFFmemcpy),
    S(8, _TIFFmemcmp),
    S(9, _TIFFfree),
    S(10, TIFFClose),
    S(11, TIFFFlush),
    S(12, TIFFFlushData),
    S(13, TIFFGetField),
    S(14, TIFFVGetField),
    S(15, TIFFGetFieldDefaulted),
    S(16, TIFFVGetFieldDefaulted),
    S(17, TIFFReadDirectory),
    S(18, TIFFScanlineSize),
    S(19, TIFFRasterScanlineSize),
    S(20, TIFFStripSize),
    S(21, TIFFVStripSize),
    S(22, TIFFTileRowSize),
    S(23, TIFFTileSize),
    S(24, TIFFVTileSize),
    S(25, TIFFDefaultStripSize),
    S(26, TIFFDefaultTileSize),
    S(27, TIFFFileno),
    S(28, TIFFGetMode),
    S(29, TIFFIsTiled),
    S(30, TIFFIsByteSwapped),
    S(31, TIFFIsUpSampled),
    S(32, TIFFIsMSB2LSB),
    S(33, TIFFCurrentRow),
    S(34, TIFFCurrentDirectory),
    S(35, TIFFNumberOfDirectories),
    S(36, TIFFCurrentDirOffset),
    S(37, TIFFCurrentStrip),
    S(38, TIFFCurrentTile),
    S(39, TIFFReadBufferSetup),
    S(40, TIFFWriteBufferSetup),
    S(41, TIFFWriteCheck),
    S(42, TIFFCreateDirectory),
    S(43, TIFFLastDirectory),
    S(44, TIFFSetDirectory),
    S(45, TIFFSetSubDirectory),
    S(46, TIFFUnlinkDirectory),
    S(47, TIFFSetField),
    S(48, TIFFVSetField),
    S(49, TIFFWriteDirectory),
    S(50, TIFFReassignTagToIgnore),
    S(51, TIFFPrintDirectory),
    S(52, TIFFReadScanline),
    S(53, TIFFWriteScanline),
    S(54, TIFFReadRGBAImage),
    S(55, TIFFReadRGBAStrip),
    S(56, TIFFReadRGBATile),
    S(57, TIFFRGBAImageOK),
    S(58, TIFFRGBAImageBegin),
    S(59, TIFFRGBAImageGet),
    S(60, TIFFRGBAImageEnd),
    S(61, TIFFOpen),
    S(62, TIFFFdOpen),
    S(63, TIFFClientOpen),
    S(64, TIFFFileName),
    S(65, TIFFError),
    S(66, TIFFWarning),
    S(67, TIFFSetErrorHandler),
    S(68, TIFFSetWarningHandler),
    S(69, TIFFSetTagExtender),
    S(70, TIFFComputeTile),
    S(71, TIFFCheckTile),
    S(72, TIFFNumberOfTiles),
    S(73, TIFFReadTile),
    S(74, TIFFWriteTile),
    S(75, TIFFComputeStrip),
    S(76, TIFFNumberOfStrips),
    S(77, TIFFReadEncodedStrip),
    S(78, TIFFReadRawStrip),
    S(79, TIFFReadEncodedTile),
    S(80, TIFFReadRawTile),
    S(81, TIFFWriteEncodedStrip),
    S(82, TIFFWriteRawStrip),
    S(83, TIFFWriteEncodedTile),
    S(84, TIFFWriteRawTile),
    S(85, TIFFSetWriteOffset),
    S(86, TIFFSwabShort),
    S(87, TIFFSwabLong),
    S(88, TIFFSwabDouble),
    S(89, TIFFSwabArrayOfShort),
    S(90, TIFFSwabArrayOfLong),
    S(91, TIFFSwabArrayOfDouble),
    S(92, TIFFReverseBits),
    S(93, TIFFGetBitRevTable),
    S(100, TIFFPredictorInit),
    S(110, _TIFFSetupFieldInfo),
    S(111, TIFFMergeFieldInfo),
    S(112, _TIFFPrintFieldInfo),
    S(113, TIFFFindFieldInfo),
    S(114, TIFFFieldWithTag),
    S(115, _TIFFSampleToTagType),
    S(120, _TIFFgetMode),
    S(121, _TIFFNoRowEncode),
    S(122, _TIFFNoStripEncode),
    S(123, _TIFFNoTileEncode),
    S(124, _TIFFNoRowDecode),
    S(125, _TIFFNoStripDecode),
    S(126, _TIFFNoTileDecode),
    S(127, _TIFFNoPostDecode),
    S(128, _TIFFNoPreCode),
    S(129, _TIFFNoSeek),
    S(130, _TIFFSwab16BitData),
    S(131, _TIFFSwab32BitData),
    S(132, _TIFFSwab64BitData),
    S(133, TIFFFlushData1),
    S(134, TIFFFreeDirectory),
    S(135, TIFFDefaultDirectory),
    S(136, TIFFSetCompressionScheme),
    S(137, _TIFFSetDefaultCompressionState),
    S(138, _TIFFDefaultStripSize),
    S(139, _TIFFDefaultTileSize),
    S(140, _TIFFsetByteArray),
    S(141, _TIFFsetString),
    S(142, _TIFFsetShortArray),
    S(143, _TIFFsetLongArray),
    S(144, _TIFFsetFloatArray),
    S(145, _TIFFsetDoubleArray),
    S(146, _TIFFprintAscii),
    S(147, _TIFFprintAsciiTag),
    S(148, TIFFInitDumpMode),
    S(149, TIFFInitPackBits),
    S(150, TIFFInitCCITTRLE),
    S(151, TIFFInitCCITTRLEW),
    S(152, TIFFInitCCITTFax3),
    S(153, TIFFInitCCITTFax4),
    S(154, TIFFInitThunderScan),
    S(155, TIFFInitNeXT),
    S(156, TIFFInitLZW),
    S(162, TIFFInitOVKLog),
};

/* One more than the highest slot number, 162, so it counts reserved slots as well as named ones. */
#define SLOTS 163

/* The number must be from 0 to SLOTS - 1, as nothing here checks it. Slot n lies n pointer sizes
   past tIFFGetVersion, which holds only while the slots follow one another without padding. */
static Slot slotAt(int number)
{
    Slot slot;
    /* Copying the bytes reads the member without naming it or its own function pointer type. */
    memcpy(&slot,
           (const char*)&quarvelStubs + offsetof(QuarvelStubs, tIFFGetVersion) +
               (size_t)number * sizeof(Slot),
           sizeof slot);
    return slot;
}

int main(void)
{
    int failures = 0;
    int number;
    /* Index of the next entry of expected not yet met in the walk. */
    size_t i = 0;

    /* The constant has its top bit set and does not fit a 32-bit int, hence the cast; printing as
       unsigned shows the same hex digits again. */
    if (quarvelStubs.magic != (int)0xfca3bacf) {
        printf("magic is %#x, not 0xfca3bacf\n", (unsigned)quarvelStubs.magic);
        ++failures;
    }
    if (quarvelStubs.hooks != NULL) {
        printf("hooks are not NULL\n");
        ++failures;
    }
    /* A slot added or removed without changing SLOTS shows up here, as does padding. */
    if (sizeof(QuarvelStubs) != offsetof(QuarvelStubs, tIFFGetVersion) + SLOTS * sizeof(Slot)) {
        printf("the table is %u bytes, not magic, hooks and %d slots\n",
               (unsigned)sizeof(QuarvelStubs), SLOTS);
        ++failures;
    }
    /* Guards the list itself: if an entry were lost along with its slot's pointer, the walk would
       take the slot for a reserved one and pass. 139 named and 24 reserved make the 163 slots. */
    if (sizeof expected / sizeof expected[0] != 139) {
        printf("%u named slots expected, not 139\n",
               (unsigned)(sizeof expected / sizeof expected[0]));
        ++failures;
    }

    /* After slot 93 the cursor is at 94, whose entry has number 100, so slots 94 to 99 fall to the
       NULL check and the cursor waits until number reaches 100. The bound on i comes first, to
       keep expected[i] inside the array once the last entry is used. */
    for (number = 0; number < SLOTS; ++number) {
        Slot slot = slotAt(number);
        if (i < sizeof expected / sizeof expected[0] && expected[i].number == number) {
            if (slot != expected[i].function) {
                printf("slot %d does not hold %s\n", number, expected[i].name);
                ++failures;
            }
            /* Advances after a mismatch too, so one wrong slot is one failure and does not upset
               the slots after it. */
            ++i;
        } else if (slot != NULL) {
            printf("reserved slot %d is not NULL\n", number);
            ++failures;
        }
    }

    /* A call through a slot reaches the function. */
    if (strcmp(quarvelStubs.tIFFGetVersion(), TIFFGetVersion()) != 0) {
        printf("the version through slot 0 differs\n");
        ++failures;
    }

    printf("%d slots checked, %d failures\n", SLOTS, failures);
    return failures == 0 ? 0 : 1;
}
