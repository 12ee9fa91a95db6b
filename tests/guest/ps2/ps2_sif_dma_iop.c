/* The I/O processor's half of the SIF DMA exchange (ps2_sif_dma_ee.c). */
#include "ps2rom.h"

#define DMA(n, reg) (*(volatile u32*)(0xbf801500u + 16 * ((n) - 7) + (reg)))
#define CHCR 8
#define TADR 12
#define BUSY 0x01000000u

void side_main(void) {
    volatile u32* in = (volatile u32*)0xa0100000u;
    volatile u32* out = (volatile u32*)0xa0110000u;
    volatile u32* tag = (volatile u32*)0xa0120000u;
    DMA(10, CHCR) = BUSY;  /* SIF1: take what the main processor sends */
    while (DMA(10, CHCR) & BUSY)
        ;
    for (u32 i = 0; i < 4; ++i)
        out[i] = 2 * in[i];
    tag[0] = 0x80110000u;        /* the block at 0x110000, the end */
    tag[1] = 4;                  /* words */
    tag[2] = 0x70000001u;        /* the main side's tag: end, one quadword */
    tag[3] = in[4];              /* at the address it sent */
    DMA(9, TADR) = 0x120000;
    DMA(9, CHCR) = BUSY;
    while (DMA(9, CHCR) & BUSY)
        ;
    iop_puts(in[0] == 0x11 && in[3] == 0x44 ? "iop: got 11 22 33 44\n" : "iop: bad data\n");
    for (;;)
        ;
}
