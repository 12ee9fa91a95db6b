/* COP2 on the interpreter: moves in both directions, lwc2/swc2 and a few
 * commands (rtps, rtpt, nclip, avsz3, ncds). Results go to GTE_OUT in
 * order; the last word is the done marker, then the trap word stops the
 * processor. */
#include "guest.h"

#define GTE_OUT ((volatile u32*)0x80000200)
#define GTE_DONE 0x600dc0de

#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" #reg : : "r"((u32)(v)))
#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" #reg : : "r"((u32)(v)))
#define MFC2(reg)                                                       \
    ({                                                                  \
        u32 value_;                                                     \
        __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(value_));   \
        value_;                                                         \
    })
#define CFC2(reg)                                                       \
    ({                                                                  \
        u32 value_;                                                     \
        __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(value_));   \
        value_;                                                         \
    })
/* The command word's low 25 bits (bit 25 and the opcode come from c2). */
#define COP2(word) __asm__ volatile("nop\n\tnop\n\tc2 %0" : : "i"((word) & 0x1ffffff))

#define RTPS 0x4a180001
#define RTPT 0x4a280030
#define NCLIP 0x4b400006
#define AVSZ3 0x4b58002d
#define NCDS 0x4ae80413

static u32 vertex_in[2] = {0x00800100, 0x00000200}; /* V0 = (0x100, 0x80, 0x200) */
static u32 sxy_out;

static int n;
static void put(u32 v) { GTE_OUT[n++] = v; }

static void identity_rotation(void) {
    CTC2(0, 0x1000);
    CTC2(1, 0);
    CTC2(2, 0x1000);
    CTC2(3, 0);
    CTC2(4, 0x1000);
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 0);
}

int main(void) {
    /* Moves and their extension rules. */
    MTC2(9, 0x12348000);
    put(MFC2(9)); /* 0xffff8000 */
    MTC2(16, 0x12348000);
    put(MFC2(16)); /* 0x00008000 */
    MTC2(28, 0x7fff);
    put(MFC2(10)); /* 0x1f00 */
    put(MFC2(29)); /* 0x7fff */
    MTC2(30, 0x00010000);
    put(MFC2(31)); /* 15 */
    CTC2(31, 0x2000);
    put(CFC2(31)); /* 0x80002000 */
    CTC2(26, 0xffff);
    put(CFC2(26)); /* 0xffffffff */

    /* rtps with V0 loaded through lwc2 and SXY2 stored through swc2. */
    identity_rotation();
    CTC2(26, 0x200);
    CTC2(24, 0x01000000);
    CTC2(25, 0xffc00000);
    CTC2(27, 0xff80);
    CTC2(28, 0x01000000);
    {
        u32* in = vertex_in;
        u32* out = &sxy_out;
        __asm__ volatile("lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)" : : "r"(in) : "memory");
        COP2(RTPS);
        __asm__ volatile("nop\n\tnop\n\tswc2 $15, 0(%0)" : : "r"(out) : "memory");
    }
    put(sxy_out);  /* 0x00400200 */
    put(MFC2(19)); /* SZ3 0x200 */
    put(MFC2(24)); /* MAC0 0x800000 */
    put(MFC2(8));  /* IR0 0x800 */
    put(CFC2(31)); /* 0 */

    /* rtpt, then nclip and avsz3 over its results. */
    CTC2(24, 0);
    CTC2(25, 0);
    CTC2(26, 0x1000);
    MTC2(0, 0x00200010);
    MTC2(1, 0x1000);
    MTC2(2, 0x00400040);
    MTC2(3, 0x2000);
    MTC2(4, 0x02000100);
    MTC2(5, 0x4000);
    COP2(RTPT);
    put(MFC2(12)); /* 0x00200010 */
    put(MFC2(13)); /* 0x00200020 */
    put(MFC2(14)); /* 0x00800040 */
    put(MFC2(16)); /* SZ0: the old SZ3, 0x200 */
    put(MFC2(19)); /* 0x4000 */
    COP2(NCLIP);
    put(MFC2(24)); /* 0x600 */
    CTC2(29, 0x555);
    COP2(AVSZ3);
    put(MFC2(24)); /* 0x2553000 */
    put(MFC2(7));  /* 0x2553 */

    /* ncds: light, colour and depth stages. */
    CTC2(8, 0x1000);
    CTC2(9, 0);
    CTC2(10, 0x1000);
    CTC2(11, 0);
    CTC2(12, 0x1000);
    CTC2(13, 0x10);
    CTC2(14, 0x20);
    CTC2(15, 0x30);
    CTC2(16, 0x1000);
    CTC2(17, 0);
    CTC2(18, 0x800);
    CTC2(19, 0);
    CTC2(20, 0x1000);
    CTC2(21, 0);
    CTC2(22, 0);
    CTC2(23, 0);
    MTC2(6, 0x20ff4080);
    MTC2(8, 0);
    MTC2(0, 0x10000800);
    MTC2(1, 0xff00);
    COP2(NCDS);
    put(MFC2(22)); /* 0x20022040 */
    put(MFC2(25)); /* 0x408 */
    put(CFC2(31)); /* 0x400000 */

    put(GTE_DONE);
    __asm__ volatile(".word 0x4c444444"); /* halting trap word: the test stops here */
    return 0;
}
