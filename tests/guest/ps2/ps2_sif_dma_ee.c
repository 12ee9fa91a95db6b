/* SIF DMA both ways: the main processor sends four words and the address
   of its answer buffer over SIF1 (the I/O processor's tag leads the
   data), the I/O processor doubles the words and sends them back over
   SIF0 into a destination chain whose end tag it supplies. */
#include "ps2rom.h"

#define REG(a) (*(volatile u32*)(a))
#define CH_SIF0 0xb000c000u
#define CH_SIF1 0xb000c400u
#define D_STAT REG(0xb000e010u)

typedef u32 qword[4];
static qword send[3] __attribute__((aligned(16)));
static qword answer[1] __attribute__((aligned(16)));

static u32 phys(const void* p) { return (u32)p & 0x1fffffffu; }

static u32 wait_bit(u32 bit) {
    for (u32 i = 0; i < 2000000; ++i)
        if (D_STAT & bit)
            return 1;
    return 0;
}

void side_main(void) {
    ee_puts("ee: sif dma\n");
    D_STAT = 0x3ff;
    send[0][0] = 0x80100000u;  /* I/O processor RAM 0x100000, the end */
    send[0][1] = 8;            /* words */
    send[0][2] = send[0][3] = 0;
    for (u32 i = 0; i < 4; ++i)
        send[1][i] = 0x11 * (i + 1);
    send[2][0] = phys(answer);
    send[2][1] = send[2][2] = send[2][3] = 0;
    __asm__ volatile("" ::: "memory");
    REG(CH_SIF0 + 0x20) = 0;
    REG(CH_SIF0) = 0x104;  /* destination chain: the tags come with the data */
    REG(CH_SIF1 + 0x10) = phys(send);
    REG(CH_SIF1 + 0x20) = 3;
    REG(CH_SIF1) = 0x100;
    ee_line("sif1 done", wait_bit(1u << 6));
    ee_line("sif0 done", wait_bit(1u << 5));
    __asm__ volatile("" ::: "memory");
    ee_puts("ee: answer");
    for (u32 i = 0; i < 4; ++i) {
        ee_putc(' ');
        ee_hex(answer[0][i]);
    }
    ee_putc('\n');
    ee_line("sif0 madr past the answer", REG(CH_SIF0 + 0x10) == phys(answer) + 16);
    while (*IOP_TEXT_COUNT_EE < 9)
        ;
    ee_relay_iop();
    ee_puts("done\n");
    for (;;)
        ;
}
