/* The program of a generated test disc: started by the BIOS from the
 * disc's SYSTEM.CNF, it prints through the BIOS's character output
 *   "disc_hello: running\n"
 *   "sum=XXXXXXXX\n"   the 32-bit sum of `table` (6000 bytes, byte i =
 *                      (i * 7 + 3) & 0xff), which spans several sectors,
 *                      so that the whole program must have been loaded
 *   "disc_hello: done\n"
 * and then waits forever. */
#include "guest.h"

/* The BIOS's putchar: function 0x3c of the A0 table; a tail call, so the
 * BIOS returns straight to our caller. */
void bios_putchar(int c);
__asm__(
    "    .text\n"
    "    .globl bios_putchar\n"
    "    .set noreorder\n"
    "bios_putchar:\n"
    "    li $t2, 0xa0\n"
    "    jr $t2\n"
    "    li $t1, 0x3c\n"
    "    .set reorder\n");

extern const u8 table[6000];
__asm__(
    "    .section .rodata\n"
    "    .globl table\n"
    "table:\n"
    "    .set i, 0\n"
    "    .rept 6000\n"
    "    .byte (i * 7 + 3) & 0xff\n"
    "    .set i, i + 1\n"
    "    .endr\n"
    "    .text\n");

static void print(const char* s) {
    while (*s)
        bios_putchar(*s++);
}

static void print_hex(u32 v) {
    for (int shift = 28; shift >= 0; shift -= 4)
        bios_putchar("0123456789abcdef"[(v >> shift) & 15]);
}

int main(void) {
    print("disc_hello: running\n");
    u32 sum = 0;
    for (int i = 0; i < 6000; ++i)
        sum += table[i];
    print("sum=");
    print_hex(sum);
    print("\ndisc_hello: done\n");
    for (;;)
        ;
}
