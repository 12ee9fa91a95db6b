/* The SIO2 as a program sees it: a pad's buttons by register writes and
   reads, a memory card's frame 0x3f read by registers, written by DMA
   channel 11 with the answers taken by channel 12, then read back by DMA;
   the receive status, the FIFO's underflow and the control interrupt. */
#include "iop_io.h"

#define SIO2_CMD(i) IOP_REG32(0xbf808200u + 4u * (i))
#define SIO2_FIFO_IN IOP_REG8(0xbf808260u)
#define SIO2_FIFO_OUT IOP_REG8(0xbf808264u)
#define SIO2_CTRL IOP_REG32(0xbf808268u)
#define SIO2_RECV IOP_REG32(0xbf80826cu)
#define IRQ_SIO2 17
#define FRAME 0x3f
#define CARD_BYTES 140

static u8 out[CARD_BYTES] __attribute__((aligned(16)));
static u8 in[CARD_BYTES] __attribute__((aligned(16)));

static void begin(u32 command) {
    SIO2_CTRL = 0; /* a fresh transfer */
    SIO2_CMD(0) = command;
}

static void dma(int channel, u8* buffer) {
    DMA2_MADR(channel) = (u32)buffer & 0x1fffff;
    DMA2_BCR(channel) = 1u << 16 | CARD_BYTES / 4;
    DMA2_CHCR(channel) = channel == 11 ? 0x01000201 : 0x01000200;
    while (DMA2_CHCR(channel) & 0x01000000)
        ;
}

static u32 data_sum(const u8* bytes) {
    u32 s = 0;
    for (int i = 0; i < 128; ++i)
        s += bytes[i] * (i + 1);
    return s;
}

static void card_command(u8 command) {
    for (int i = 0; i < CARD_BYTES; ++i)
        out[i] = 0;
    out[0] = 0x81;
    out[1] = command;
    out[4] = 0;
    out[5] = FRAME;
}

void side_main(void) {
    /* A pad's buttons, by registers; a sixth byte has no command. */
    begin(0x00000500);
    const u8 poll[6] = {0x01, 0x42, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        SIO2_FIFO_IN = poll[i];
    iop_puts("pad ");
    for (int i = 0; i < 6; ++i)
        iop_hex(SIO2_FIFO_OUT, 2, i < 5 ? ' ' : '\n');
    iop_puts("recv ");
    iop_hex(SIO2_RECV, 5, '\n');

    /* Nothing on the second port. */
    begin(0x00000501);
    for (int i = 0; i < 5; ++i)
        SIO2_FIFO_IN = poll[i];
    iop_puts("port2 ");
    iop_hex(SIO2_FIFO_OUT, 2, ' ');
    iop_hex(SIO2_RECV, 5, '\n');

    /* The card's frame, by registers. */
    begin(CARD_BYTES << 8);
    card_command('R');
    for (int i = 0; i < CARD_BYTES; ++i)
        SIO2_FIFO_IN = out[i];
    for (int i = 0; i < CARD_BYTES; ++i)
        in[i] = SIO2_FIFO_OUT;
    iop_puts("read ");
    iop_hex(in[3], 2, ' ');
    iop_hex(in[9], 2, ' ');
    iop_hex(data_sum(in + 10), 8, ' ');
    iop_hex(in[139], 2, '\n');

    /* A new frame by DMA, the answers by DMA. */
    begin(CARD_BYTES << 8);
    card_command('W');
    u8 check = FRAME;
    for (int i = 0; i < 128; ++i) {
        out[6 + i] = (u8)(i * 3 + 1);
        check ^= out[6 + i];
    }
    out[134] = check;
    dma(11, out);
    dma(12, in);
    iop_puts("write ");
    iop_hex(in[137], 2, '\n');

    /* Read back by DMA. */
    begin(CARD_BYTES << 8);
    card_command('R');
    dma(11, out);
    dma(12, in);
    iop_puts("again ");
    iop_hex(data_sum(in + 10), 8, ' ');
    iop_hex(in[139], 2, '\n');

    /* Past the answers the FIFO gives 0; the control interrupt. */
    iop_puts("empty ");
    iop_hex(SIO2_FIFO_OUT, 2, ' ');
    SIO2_CTRL = 1;
    iop_hex(iop_wait_irq(IRQ_SIO2), 1, ' ');
    iop_hex(SIO2_CTRL, 1, '\n');
    iop_puts("done\n");
    for (;;)
        ;
}
