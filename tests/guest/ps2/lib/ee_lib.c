/* The main processor's helpers of a PS2 test ROM. */
#include "ps2rom.h"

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
    __asm__ volatile(".set push\n.set gp=64\nld %0, 0(%1)\nsll %0, %0, 0\n.set pop" : "=r"(value) : "r"(address) : "memory");
    return value;
}

void gs_write(u32 address, u32 value) {
    __asm__ volatile(".set push\n.set gp=64\ndsll32 $t0, %0, 0\ndsrl32 $t0, $t0, 0\nsd $t0, 0(%1)\n.set pop"
                     :
                     : "r"(value), "r"(address)
                     : "t0", "memory");
}

void ee_wait_vblank(void) {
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
