/* Reads sector 16 (00:02:16) of the disc through the CD-ROM controller's
 * registers and DMA channel 3 into RAM at 0x80100000, polling the
 * interrupt controller for each response.
 *   0x80000100: 0x600d when done
 *   0x80000104: the first bytes of the nop, setloc, read acknowledge and
 *               data-ready responses, one per byte
 *   0x80000108: their interrupt types
 */
#include "guest.h"

#define CD_INDEX IO8(0x1f801800)
#define CD_CMD IO8(0x1f801801)
#define CD_PARAM IO8(0x1f801802)
#define CD_FLAGS IO8(0x1f801803)
#define I_STAT IO32(0x1f801070)
#define I_MASK IO32(0x1f801074)
#define DPCR IO32(0x1f8010f0)
#define CD_MADR IO32(0x1f8010b0)
#define CD_BCR IO32(0x1f8010b4)
#define CD_CHCR IO32(0x1f8010b8)

static u32 types, stats, taken;

/* Waits for the CD interrupt, reads the response's type and first byte,
 * drains the rest and acknowledges it. */
static u8 response(void) {
    while (!(I_STAT & 4))
        ;
    I_STAT = ~4u;
    CD_INDEX = 1;
    u8 type = CD_FLAGS & 7;
    u8 stat = CD_CMD;
    while (CD_INDEX & 0x20)
        (void)CD_CMD;
    CD_FLAGS = 7;
    CD_INDEX = 0;
    types |= (u32)type << (8 * taken);
    stats |= (u32)stat << (8 * taken);
    ++taken;
    return type;
}

static void command(u8 n, const u8* params, int count) {
    CD_INDEX = 0;
    for (int i = 0; i < count; ++i)
        CD_PARAM = params[i];
    CD_CMD = n;
}

int main(void) {
    static const u8 loc[3] = {0x00, 0x02, 0x16};
    I_STAT = 0;
    I_MASK = 4;
    command(0x01, 0, 0); /* nop: getstat */
    response();
    command(0x02, loc, 3); /* setloc */
    response();
    command(0x06, 0, 0); /* readn */
    response();          /* acknowledge */
    response();          /* data ready */
    command(0x09, 0, 0); /* pause: no more sectors */

    CD_FLAGS = 0x80; /* want data */
    DPCR |= 0x8000;
    CD_MADR = 0x80100000;
    CD_BCR = 0x00010200; /* one block of 512 words */
    CD_CHCR = 0x11000000;
    while (CD_CHCR & 0x01000000)
        ;
    IO32(0x80000104) = stats;
    IO32(0x80000108) = types;
    IO32(0x80000100) = 0x600d;
    return 0;
}
