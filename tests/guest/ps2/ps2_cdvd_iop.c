/* The disc drive as a program sees it: the disc type, the mechanism
   version, the clock set and read back, the configuration memory (what an
   earlier run left, then new blocks and a model number), the table of
   contents, two sectors in each layout by DMA channel 3 (byte sums), the
   drive commands with their interrupts, and the errors of a read beyond
   the disc, a read without its parameters and a command while reading. */
#include "iop_io.h"

#define CDVD(r) IOP_REG8(0xbf402000u + (r))
#define NCMD 0x04
#define NPARAM 0x05
#define ERROR 0x06
#define STATUS 0x0a
#define TYPE 0x0f
#define SCMD 0x16
#define SPARAM 0x17
#define SRESULT 0x18
#define IRQ_CDVD 2
#define CH_CD 3

static u8 buffer[2 * 2340] __attribute__((aligned(16)));

static void scommand(u8 command, const u8* params, int n, u8* result, int results) {
    for (int i = 0; i < n; ++i)
        CDVD(SPARAM) = params[i];
    CDVD(SCMD) = command;
    for (int i = 0; i < results; ++i)
        result[i] = CDVD(SRESULT);
}

static void ncommand(u8 command, const u8* params, int n) {
    for (int i = 0; i < n; ++i)
        CDVD(NPARAM) = params[i];
    CDVD(NCMD) = command;
}

static void show(const char* label, const u8* bytes, int n) {
    iop_puts(label);
    for (int i = 0; i < n; ++i)
        iop_hex(bytes[i], 2, i + 1 < n ? ' ' : '\n');
}

static void start_dma(u32 size, u32 blocks) {
    DMA_MADR(CH_CD) = (u32)buffer & 0x1fffff;
    DMA_BCR(CH_CD) = blocks << 16 | size / 4;
    DMA_CHCR(CH_CD) = 0x41000200;
}

static u32 sum(u32 bytes) {
    u32 s = 0;
    for (u32 i = 0; i < bytes; ++i)
        s += buffer[i] * (i % 251 + 1);
    return s;
}

/* A read of two sectors from 16 at speed code 4 with the channel started
   first; the mode byte picks the layout. */
static void read_two(u8 command, u8 layout, u32 size) {
    const u8 p[11] = {16, 0, 0, 0, 2, 0, 0, 0, 0, 4, layout};
    start_dma(size, 2);
    ncommand(command, p, 11);
    int irq = iop_wait_irq(IRQ_CDVD);
    iop_hex(size, 4, ' ');
    iop_hex(irq, 1, ' ');
    iop_hex(CDVD(STATUS), 2, ' ');
    iop_hex(buffer[0] << 24 | buffer[1] << 16 | buffer[2] << 8 | buffer[3], 8, ' ');
    iop_hex(sum(2 * size), 8, '\n');
}

void side_main(void) {
    u8 r[16];
    DPCR |= 0x8000;
    iop_puts("type ");
    iop_hex(CDVD(TYPE), 2, '\n');
    scommand(0x03, (const u8[]){0}, 1, r, 4);
    show("meca ", r, 4);

    const u8 clock[8] = {0, 0x56, 0x34, 0x12, 0, 0x27, 0x12, 0x26};
    scommand(0x09, clock, 8, r, 1);
    scommand(0x08, 0, 0, r, 8);
    show("clock ", r + 1, 3);

    /* What the configuration memory held, then new blocks in area 1. */
    scommand(0x40, (const u8[]){0, 1, 2}, 3, r, 1);
    scommand(0x41, 0, 0, r, 16);
    show("config ", r, 4);
    scommand(0x41, 0, 0, r, 16);
    show("config ", r + 12, 4);
    scommand(0x43, 0, 0, r, 1);
    scommand(0x17, 0, 0, r, 9);
    show("model ", r + 1, 8);
    scommand(0x40, (const u8[]){1, 1, 2}, 3, r, 1);
    u8 block[16];
    for (int b = 0; b < 2; ++b) {
        for (int i = 0; i < 16; ++i)
            block[i] = (u8)(0x10 * b + i + 1);
        scommand(0x42, block, 16, r, 1);
    }
    scommand(0x43, 0, 0, r, 1);
    scommand(0x18, (const u8*)"QEL-TEST", 8, r, 1);
    scommand(0x42, block, 3, r, 1); /* a write without its block: refused */
    iop_hex(r[0], 2, '\n');

    /* The table of contents, by the 2064-byte layout. */
    start_dma(2064, 1);
    ncommand(0x09, (const u8[]){0}, 1);
    int irq = iop_wait_irq(IRQ_CDVD);
    iop_puts("toc ");
    iop_hex(irq, 1, ' ');
    const int at[] = {2, 7, 12, 17, 22, 27, 28, 30, 32, 37, 38, 39};
    for (int i = 0; i < 12; ++i)
        iop_hex(buffer[at[i]], 2, i < 11 ? ' ' : '\n');

    read_two(0x06, 0, 2048);
    read_two(0x06, 1, 2328);
    read_two(0x06, 2, 2340);
    read_two(0x08, 0, 2064);

    /* Seek, standby, stop, pause: each ends with the interrupt. */
    for (int i = 0; i < 4; ++i) {
        static const u8 commands[4] = {0x05, 0x02, 0x03, 0x04};
        ncommand(commands[i], (const u8[]){20, 0, 0, 0}, commands[i] == 0x05 ? 4 : 0);
        iop_hex(commands[i], 2, ' ');
        iop_hex(iop_wait_irq(IRQ_CDVD), 1, ' ');
        iop_hex(CDVD(ERROR), 2, '\n');
    }

    /* Errors. */
    ncommand(0x06, (const u8[]){0xf0, 0xff, 0xff, 0x7f, 1, 0, 0, 0, 0, 4, 0}, 11);
    iop_puts("beyond ");
    iop_hex(iop_wait_irq(IRQ_CDVD), 1, ' ');
    iop_hex(CDVD(ERROR), 2, '\n');
    ncommand(0x06, (const u8[]){16, 0, 0, 0, 1}, 5);
    iop_puts("short ");
    iop_hex(iop_wait_irq(IRQ_CDVD), 1, ' ');
    iop_hex(CDVD(ERROR), 2, '\n');
    /* A read whose channel is not started holds its sector; a seek then
       is refused; the channel started late takes the sector. */
    ncommand(0x06, (const u8[]){17, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0}, 11);
    for (volatile int i = 0; i < 20000; ++i)
        ;
    ncommand(0x05, (const u8[]){20, 0, 0, 0}, 4);
    iop_puts("busy ");
    iop_hex(iop_wait_irq(IRQ_CDVD), 1, ' ');
    iop_hex(CDVD(ERROR), 2, ' ');
    start_dma(2048, 1);
    iop_hex(iop_wait_irq(IRQ_CDVD), 1, ' ');
    iop_hex(sum(2048), 8, '\n');
    iop_puts("done\n");
    for (;;)
        ;
}
