/* The main processor's helpers of a PS2 test ROM. */
#include "ps2rom.h"

/* Text goes out a byte at a time through one console register; the rest drives GS and DMA
   registers directly. ee_relay_iop is meant to be polled, as it prints just what the I/O processor
   added since the last call. */
void ee_putc(char c) { *EE_CONSOLE = (u8)c; }

void ee_puts(const char* s) {
    while (*s)
        ee_putc(*s++);
}

void ee_hex(u32 value) {
    for (int shift = 28; shift >= 0; shift -= 4)
        ee_putc("0123456789abcdef"[(value >> shift) & 15]);
}

void ee_dec(u32 value) {
    char digits[12];
    int n = 0;
    /* Digits come out lowest first, so they are stored and printed backwards; testing after the
       division lets 0 print as one digit. */
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        ee_putc(digits[--n]);
}

void ee_line(const char* label, u32 value) {
    ee_puts(label);
    ee_putc(' ');
    ee_dec(value);
    ee_putc('\n');
}

u32 gs_read(u32 address) {
    u32 value;
    /* The shift by 0 sign-extends the low word, the form in which a 64-bit register must hold a
       32-bit value. */
    __asm__ volatile(".set push\n.set gp=64\nld %0, 0(%1)\nsll %0, %0, 0\n.set pop" : "=r"(value) : "r"(address) : "memory");
    return value;
}

void gs_write(u32 address, u32 value) {
    /* The shift pair clears the upper half; a value with bit 31 set would otherwise store ones in
       the high word. */
    __asm__ volatile(".set push\n.set gp=64\ndsll32 $t0, %0, 0\ndsrl32 $t0, $t0, 0\nsd $t0, 0(%1)\n.set pop"
                     :
                     : "r"(value), "r"(address)
                     : "t0", "memory");
}

void ee_wait_vblank(void) {
    /* Writing the bit clears it, so a blank already past cannot end the wait. */
    gs_write(GS_CSR, GS_CSR_VSINT);
    while (!(gs_read(GS_CSR) & GS_CSR_VSINT))
        ;
}

static u32 relayed;

void ee_relay_iop(void) {
    u32 count = *IOP_TEXT_COUNT_EE;
    while (relayed < count && relayed < IOP_TEXT_SIZE)
        ee_putc(IOP_TEXT_EE[relayed++]);
}

u32 ee_cause(void) {
    u32 value;
    __asm__ volatile("mfc0 %0, $13" : "=r"(value));
    return value;
}

void ee_dma_start(u32 channel, const void* data, u32 count) {
    volatile u32* regs = (volatile u32*)channel;
    regs[0x10 / 4] = (u32)data & 0x1fffffffu; /* MADR */
    regs[0x20 / 4] = count;                   /* QWC */
    __asm__ volatile("" ::: "memory");
    /* STR starts the channel, so address and count must be in place first. */
    regs[0] = 0x100; /* CHCR: STR */
    __asm__ volatile("" ::: "memory");
}

/* The rotation makes order count and the 1 makes zero words count: two of them give 1, then 33. */
u32 ee_checksum(const qword* q, u32 count) {
    u32 s = 0;
    for (u32 i = 0; i < count; ++i)
        for (u32 j = 0; j < 4; ++j)
            s = ((s << 5) | (s >> 27)) + q[i][j] + 1;
    return s;
}

void gs_transfer_packet(qword* packet, u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 w, u32 h, u32 dir, u32 eop) {
    const u32 pos = x | y << 16;
    const u32 buffer = bp | bw << 16 | psm << 24;
    /* The source sits in the low word and the destination in the high one, so dir picks the half. */
    const u32 regs[4][3] = {
        {dir ? buffer : 0, dir ? 0 : buffer, 0x50},
        {dir ? pos : 0, dir ? 0 : pos, 0x51},
        {w, h, 0x52},
        {dir, 0, 0x53},
    };
    packet[0][0] = 4 | (eop ? 0x8000 : 0);
    packet[0][1] = 1u << 28; /* PACKED, NREG 1 */
    packet[0][2] = 0xe;      /* A+D */
    packet[0][3] = 0;
    for (u32 i = 0; i < 4; ++i) {
        packet[1 + i][0] = regs[i][0];
        packet[1 + i][1] = regs[i][1];
        packet[1 + i][2] = regs[i][2];
        packet[1 + i][3] = 0;
    }
}
