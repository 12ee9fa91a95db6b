/* Plays a square wave on SPU voice 0: one hand-built ADPCM block (filter
 * 0, shift 0; seven bytes of nibble 7, seven of nibble 8) that loops on
 * itself, written through the data port at sound RAM 0x1000.
 *   0x80000100: 0x600d once the voice is keyed on
 */
#include "guest.h"

#define SPU(o) IO16(0x1f801c00 + (o))

static const u16 block[8] = {
    0x0700, /* shift/filter 0; flags: loop start, repeat, end */
    0x7777, 0x7777, 0x7777, 0x8877, 0x8888, 0x8888, 0x8888,
};

int main(void) {
    SPU(0x1aa) = 0xc000; /* enabled, not muted */
    SPU(0x1a6) = 0x1000 / 8;
    for (int i = 0; i < 8; ++i)
        SPU(0x1a8) = block[i];
    SPU(0x180) = 0x3fff; /* main volume */
    SPU(0x182) = 0x3fff;
    SPU(0x000) = 0x3fff; /* voice 0: volume left, right */
    SPU(0x002) = 0x3fff;
    SPU(0x004) = 0x1000; /* 44100 Hz */
    SPU(0x006) = 0x1000 / 8;
    SPU(0x008) = 0x000f; /* fastest attack, full sustain */
    SPU(0x00a) = 0x0000;
    SPU(0x188) = 1; /* key on */
    SPU(0x18a) = 0;
    IO32(0x80000100) = 0x600d;
    for (;;)
        ;
}
