/* A tone on each SPU2 core: core 0 plays a square wave of +-4096 on voice
   0, core 1 one of +-8192, each from a two-block looping sample written
   through its core's data port. Core 0's output runs into core 1 at full
   volume. Core 0 interrupts when its voice reaches the second block; the
   program waits for the interrupt's status bit and reports it. */
#include "ps2rom.h"

typedef unsigned short u16;

#define SPU2(core, offset) (*(volatile u16*)(0xbf900000u + 0x400u * (core) + (offset)))
#define I_STAT (*(volatile u32*)0xbf801070u)

static void put_sample(u32 core, u32 word, u16 nibbles) {
    SPU2(core, 0x1a8) = 0;
    SPU2(core, 0x1aa) = word;
    for (u32 block = 0; block < 2; ++block) {
        SPU2(core, 0x1ac) = block ? 0x0300 : 0x0600;  /* filter 0 shift 0; loop start, then end + repeat */
        for (u32 i = 0; i < 7; ++i)
            SPU2(core, 0x1ac) = nibbles;
    }
}

static void set_voice(u32 core, u32 word) {
    SPU2(core, 0x000) = 0x3fff;
    SPU2(core, 0x002) = 0x3fff;
    SPU2(core, 0x004) = 0x1000;  /* one sample a sample at 48000 Hz */
    SPU2(core, 0x006) = 0x000f;  /* fastest attack, sustain at the top */
    SPU2(core, 0x008) = 0x0000;
    SPU2(core, 0x1c0) = 0;
    SPU2(core, 0x1c2) = word;
    SPU2(core, 0x1c4) = 0;
    SPU2(core, 0x1c6) = word;
    SPU2(core, 0x188) = 1;  /* voice 0 to the dry left and right */
    SPU2(core, 0x190) = 1;
    SPU2(core, 0x198) = core ? 0x0c0c : 0x0c00;
}

void side_main(void) {
    put_sample(0, 0x2800, 0xf1f1);
    put_sample(1, 0x2810, 0xe2e2);
    set_voice(0, 0x2800);
    set_voice(1, 0x2810);
    SPU2(1, 0x390) = 0x7fff;  /* core 1's avol: core 0 at full volume */
    SPU2(1, 0x392) = 0x7fff;
    SPU2(0, 0x19c) = 0;
    SPU2(0, 0x19e) = 0x2808;
    SPU2(0, 0x19a) = 0x0040;
    I_STAT = ~0x200u;
    SPU2(0, 0x1a0) = 1;
    SPU2(1, 0x1a0) = 1;
    u32 wait = 0;
    while (!(I_STAT & 0x200) && wait < 1000000)
        ++wait;
    iop_puts(I_STAT & 0x200 ? "iop: irq 1\n" : "iop: irq 0\n");
    I_STAT = ~0x200u;
    iop_puts("iop: playing\n");
    for (;;)
        ++*LOOP_COUNT;
}
