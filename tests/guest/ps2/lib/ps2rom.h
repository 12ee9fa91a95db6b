/* What the programs of a PS2 test ROM share: the main processor's debug
   console, the GS registers it waits on, and a text buffer in the I/O
   processor's RAM whose text the main processor passes on to the console
   (the I/O processor has no console of its own). */
#ifndef PS2ROM_H
#define PS2ROM_H

typedef unsigned int u32;
typedef unsigned char u8;

/* The I/O processor's text: a count at 0x3fc and the bytes from 0x400 of
   its RAM, seen by the main processor at 0x1c000000 (kseg1). */
#define IOP_TEXT_COUNT_IOP ((volatile u32*)0xa00003fc)
#define IOP_TEXT_IOP ((volatile char*)0xa0000400)
#define IOP_TEXT_COUNT_EE ((volatile u32*)0xbc0003fc)
#define IOP_TEXT_EE ((volatile char*)0xbc000400)
#define IOP_TEXT_SIZE 0x400

/* The counters of the programs' closing loops (each in its own RAM; the
   main processor sees the I/O processor's at 0xbc000300). */
#define LOOP_COUNT ((volatile u32*)0x80000300)

#define EE_CONSOLE ((volatile u8*)0xb000f180)
#define GS_CSR 0xb2001000u
#define GS_IMR 0xb2001010u
#define GS_CSR_VSINT 8u
#define GS_CSR_FIELD 0x2000u

/* Main processor. */
void ee_putc(char c);
void ee_puts(const char* s);
void ee_hex(u32 value);       /* eight hex digits */
void ee_dec(u32 value);
void ee_line(const char* label, u32 value);  /* "label value\n" in decimal */
u32 gs_read(u32 address);     /* the low word of a 64-bit GS register */
void gs_write(u32 address, u32 value);
/* Arms VSINT and waits until the next vertical blank sets it. */
void ee_wait_vblank(void);
/* Copies the I/O processor's new text to the console. */
void ee_relay_iop(void);

/* Image transfers of the GS programs. A channel (its register base, such
   as 0xb000a000 for the GIF) started on count quadwords of memory; the
   checksum both ends of a transfer are compared by; the five quadwords of
   a PACKED A+D packet (EOP as asked) that set BITBLTBUF, TRXPOS, TRXREG
   and TRXDIR for w x h pixels at (x, y) of a buffer, host to local (dir 0)
   or local to host (dir 1). */
typedef u32 qword[4];
/* A pixel format a program moves: its name, PSM, bits per pixel and the
   buffer base it uses. */
struct gs_format {
    const char* name;
    u32 psm, bits, bp;
};
void ee_dma_start(u32 channel, const void* data, u32 count);
u32 ee_checksum(const qword* q, u32 count);
void gs_transfer_packet(qword* packet, u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 w, u32 h, u32 dir, u32 eop);
u32 ee_cause(void);

/* I/O processor. */
void iop_puts(const char* s);

#endif
