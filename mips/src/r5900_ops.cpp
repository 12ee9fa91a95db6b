// The R5900's integer instruction handlers, its COP0 and system handlers
// and its decode tables.
#include <array>

#include "mips/src/decode.h"
#include "mips/src/r5900.h"
#include "mips/src/r5900_rows.h"

using namespace r5900_fields;

namespace {
// Carries out the integer, memory, branch, trap and system instructions and maps instruction words
// to their handlers. Decoding starts in root_rows with the top six bits; a row whose text begins
// with an exclamation mark leads on to another table in r5900_tables. A handler gets the CPU and
// the raw word, extracts its fields and works mainly on the low doubleword of the registers,
// sign-extending 32-bit arithmetic results. The PC already points at the delay slot when a handler
// runs, so branch targets and link addresses count from there. LO and HI are shared by two
// pipelines, the lower doubleword for pipeline 0 and the upper for pipeline 1.
#define OP R5900_OP

// The logical immediates and lui use this zero-extended form; arithmetic, comparisons and
// addresses use simm.
inline u64 uimm(u32 w) { return w & 0xffff; }
// Extends from bit 15 to the full 64 bits: 0xfffc becomes -4, or 0xfffffffffffffffc.
inline u64 simm(u32 w) { return static_cast<u64>(static_cast<s64>(static_cast<s16>(w & 0xffff))); }

#define CPU r5900_cpu& c = cpu_of(base)
// Handlers write their destination only when it is not r0.
#define DEST(field)          \
    const u32 dst = field(w); \
    if (dst == 0)             \
        return;              \
    CPU
// RS, RT and D rely on names in scope: c comes from CPU or DEST, and dst from DEST alone.
#define RS c.gpr[rs_of(w)].d[0]
#define RT c.gpr[rt_of(w)].d[0]
// Assigning to D leaves the upper doubleword of the register as it was; lq is the one handler here
// that writes that half.
#define D c.gpr[dst].d[0]

inline u32 low(u64 v) { return static_cast<u32>(v); }

// The sum is cut to 32 bits, so addresses wrap: base 0 with offset -4 gives 0xfffffffc.
inline u32 address_of(const r5900_cpu& c, u32 w) {
    return static_cast<u32>(c.gpr[rs_of(w)].d[0] + simm(w));
}

// ---- Arithmetic and logic ----------------------------------------------

bool add32_overflows(u32 a, u32 b, u32 sum) { return ((~(a ^ b)) & (a ^ sum)) >> 31; }
// A sum overflows when both operands share a sign that the result lacks. For 0x7fffffffffffffff +
// 1, bit 63 of a ^ b is clear and bit 63 of a ^ sum is set, giving true; operands of different
// sign cannot overflow.
bool add64_overflows(u64 a, u64 b, u64 sum) { return ((~(a ^ b)) & (a ^ sum)) >> 63; }

// An overflowing 32-bit add keeps the destination (its upper word
// re-extended from the lower one, as the processor's 32-bit write does).
void add32_into(r5900_cpu& c, u32 dst, u32 a, u32 b) {
    u32 r = a + b;
    // For 0x7fffffff + 1 the sum 0x80000000 is discarded and the old low word takes its place.
    if (add32_overflows(a, b, r))
        r = c.gpr[dst].w[0];
    c.gpr[dst].d[0] = sext32(r);
}
// Unlike the 32-bit version, this leaves the register unwritten on overflow, as there is no upper
// word to re-extend.
void add64_into(r5900_cpu& c, u32 dst, u64 a, u64 b) {
    u64 r = a + b;
    if (!add64_overflows(a, b, r))
        c.gpr[dst].d[0] = r;
}

// The low word of a 64-bit sum equals that of a 32-bit sum, so the upper half of rs has no
// influence and overflow simply wraps.
OP(op_addiu) { DEST(rt_of); D = sext32(static_cast<u32>(RS + simm(w))); }
OP(op_addi) { DEST(rt_of); add32_into(c, dst, static_cast<u32>(RS), static_cast<u32>(simm(w))); }
OP(op_daddiu) { DEST(rt_of); D = RS + simm(w); }
OP(op_daddi) { DEST(rt_of); add64_into(c, dst, RS, simm(w)); }
OP(op_slti) { DEST(rt_of); D = static_cast<s64>(RS) < static_cast<s64>(simm(w)); }
// The immediate is sign-extended first and then compared as unsigned: 0xffff stands for 2^64 - 1,
// and any rs below that gives 1.
OP(op_sltiu) { DEST(rt_of); D = RS < simm(w); }
OP(op_andi) { DEST(rt_of); D = RS & uimm(w); }
OP(op_ori) { DEST(rt_of); D = RS | uimm(w); }
OP(op_xori) { DEST(rt_of); D = RS ^ uimm(w); }
// An immediate of 0x8000 becomes 0x80000000 and, once extended, 0xffffffff80000000.
OP(op_lui) { DEST(rt_of); D = sext32(static_cast<u32>(uimm(w) << 16)); }

OP(op_addu) { DEST(rd_of); D = sext32(static_cast<u32>(RS + RT)); }
OP(op_subu) { DEST(rd_of); D = sext32(static_cast<u32>(RS - RT)); }
OP(op_add) { DEST(rd_of); add32_into(c, dst, static_cast<u32>(RS), static_cast<u32>(RT)); }
OP(op_sub) {
    DEST(rd_of);
    u32 a = low(RS), b = low(RT), r = a - b;
    // A difference overflows when the operands differ in sign and the result's sign differs from
    // a's, as in 0x80000000 - 1 = 0x7fffffff. The old low word is then kept, as in add32_into.
    if ((a ^ b) & (a ^ r) & 0x80000000u)
        r = c.gpr[dst].w[0];
    D = sext32(r);
}
OP(op_daddu) { DEST(rd_of); D = RS + RT; }
OP(op_dsubu) { DEST(rd_of); D = RS - RT; }
OP(op_dadd) { DEST(rd_of); add64_into(c, dst, RS, RT); }
OP(op_dsub) {
    DEST(rd_of);
    u64 a = RS, b = RT, r = a - b;
    // The same test at bit 63; on overflow rd is not written.
    if (!(((a ^ b) & (a ^ r)) >> 63))
        D = r;
}
OP(op_and) { DEST(rd_of); D = RS & RT; }
OP(op_or) { DEST(rd_of); D = RS | RT; }
OP(op_xor) { DEST(rd_of); D = RS ^ RT; }
OP(op_nor) { DEST(rd_of); D = ~(RS | RT); }
OP(op_slt) { DEST(rd_of); D = static_cast<s64>(RS) < static_cast<s64>(RT); }
OP(op_sltu) { DEST(rd_of); D = RS < RT; }
// When the condition fails, rd is left entirely alone, without even a sign extension of its low
// word.
OP(op_movz) { DEST(rd_of); if (RT == 0) D = RS; }
OP(op_movn) { DEST(rd_of); if (RT != 0) D = RS; }

// ---- Shifts -------------------------------------------------------------

OP(op_sll) { DEST(rd_of); D = sext32(low(RT) << sa_of(w)); }
// The extension follows the shift, so an amount of 0 turns 0x80000000 into 0xffffffff80000000; any
// larger amount clears bit 31 first.
OP(op_srl) { DEST(rd_of); D = sext32(low(RT) >> sa_of(w)); }
OP(op_sra) { DEST(rd_of); D = sext32(static_cast<u32>(static_cast<s32>(low(RT)) >> sa_of(w))); }
// The mask is needed because shifting a 32-bit value by 32 or more is undefined in C++; an rs of
// 33 shifts by 1.
OP(op_sllv) { DEST(rd_of); D = sext32(low(RT) << (RS & 31)); }
OP(op_srlv) { DEST(rd_of); D = sext32(low(RT) >> (RS & 31)); }
OP(op_srav) { DEST(rd_of); D = sext32(static_cast<u32>(static_cast<s32>(low(RT)) >> (RS & 31))); }
OP(op_dsll) { DEST(rd_of); D = RT << sa_of(w); }
OP(op_dsrl) { DEST(rd_of); D = RT >> sa_of(w); }
OP(op_dsra) { DEST(rd_of); D = static_cast<u64>(static_cast<s64>(RT) >> sa_of(w)); }
// The five-bit field reaches only 31, so the "32" forms add 32 to cover shifts of 32 to 63.
OP(op_dsll32) { DEST(rd_of); D = RT << (sa_of(w) + 32); }
OP(op_dsrl32) { DEST(rd_of); D = RT >> (sa_of(w) + 32); }
OP(op_dsra32) { DEST(rd_of); D = static_cast<u64>(static_cast<s64>(RT) >> (sa_of(w) + 32)); }
// Doubleword shifts take six bits of rs, so the amount stays between 0 and 63.
OP(op_dsllv) { DEST(rd_of); D = RT << (RS & 63); }
OP(op_dsrlv) { DEST(rd_of); D = RT >> (RS & 63); }
OP(op_dsrav) { DEST(rd_of); D = static_cast<u64>(static_cast<s64>(RT) >> (RS & 63)); }

// ---- Multiply and divide ------------------------------------------------
// Pipeline p (0 or 1) uses doubleword p of LO and HI.

void set_lohi(r5900_cpu& c, u32 p, u32 lo, u32 hi, u32 rd) {
    // Each half is extended by itself, so the two doublewords cannot simply be joined; madd
    // rebuilds the 64-bit value from their low words.
    c.lo.d[p] = sext32(lo);
    c.hi.d[p] = sext32(hi);
    // rd receives the extended LO half. Callers without a destination pass 0, which means no
    // write.
    if (rd)
        c.gpr[rd].d[0] = c.lo.d[p];
}

template <bool is_signed, u32 p> void mult(mips_cpu* base, u32 w) {
    CPU;
    u32 a = low(RS), b = low(RT);
    // Both operands are widened before multiplying so that the upper 32 bits survive. 0xffffffff
    // times 2 is -2 when signed, with HI 0xffffffff, but 0x1fffffffe when unsigned, with HI 1.
    u64 product = is_signed ? static_cast<u64>(s64(s32(a)) * s64(s32(b))) : u64(a) * b;
    set_lohi(c, p, static_cast<u32>(product), static_cast<u32>(product >> 32), rd_of(w));
}

template <bool is_signed, u32 p> void madd(mips_cpu* base, u32 w) {
    CPU;
    u32 a = low(RS), b = low(RT);
    // Word p * 2 is the low word of doubleword p: word 0 for pipeline 0 and word 2 for pipeline 1.
    u64 acc = (u64(c.hi.w[p * 2]) << 32) | c.lo.w[p * 2];
    // Added as unsigned, so an accumulator that overflows wraps modulo 2^64.
    acc += is_signed ? static_cast<u64>(s64(s32(a)) * s64(s32(b))) : u64(a) * b;
    set_lohi(c, p, static_cast<u32>(acc), static_cast<u32>(acc >> 32), rd_of(w));
}

template <bool is_signed, u32 p> void divide(mips_cpu* base, u32 w) {
    CPU;
    u32 q, r;
    r5900_divide32(is_signed, low(RS), low(RT), q, r);
    // The quotient takes the LO place and the remainder the HI place. The divides have no rd,
    // hence the 0.
    set_lohi(c, p, q, r, 0);
}

OP(op_mfhi) { DEST(rd_of); D = c.hi.d[0]; }
OP(op_mflo) { DEST(rd_of); D = c.lo.d[0]; }
// Only doubleword 0 changes, so a result waiting in pipeline 1 survives; the forms ending in 1 do
// the same for doubleword 1.
OP(op_mthi) { CPU; c.hi.d[0] = RS; }
OP(op_mtlo) { CPU; c.lo.d[0] = RS; }
OP(op_mfhi1) { DEST(rd_of); D = c.hi.d[1]; }
OP(op_mflo1) { DEST(rd_of); D = c.lo.d[1]; }
OP(op_mthi1) { CPU; c.hi.d[1] = RS; }
OP(op_mtlo1) { CPU; c.lo.d[1] = RS; }

// ---- Loads and stores ---------------------------------------------------

OP(op_lb) { DEST(rt_of); D = static_cast<u64>(static_cast<s8>(c.cpu_read8(address_of(c, w)))); }
// DEST returns before the read when rt is r0, so a load into r0 makes no memory access.
OP(op_lbu) { DEST(rt_of); D = c.cpu_read8(address_of(c, w)); }
OP(op_lh) { DEST(rt_of); D = static_cast<u64>(static_cast<s16>(c.cpu_read16(address_of(c, w)))); }
OP(op_lhu) { DEST(rt_of); D = c.cpu_read16(address_of(c, w)); }
OP(op_lw) { DEST(rt_of); D = sext32(c.cpu_read32(address_of(c, w))); }
OP(op_lwu) { DEST(rt_of); D = c.cpu_read32(address_of(c, w)); }
OP(op_ld) { DEST(rt_of); D = c.cpu_read64(address_of(c, w)); }
OP(op_lq) {
    DEST(rt_of);
    // The low four address bits are dropped rather than faulting: 0x1008 transfers 0x1000 to
    // 0x100f. sq does the same.
    u32 a = address_of(c, w) & ~15u;
    // The lower address holds the lower doubleword. Both halves are read before the register
    // changes.
    u64 lo = c.cpu_read64(a);
    u64 hi = c.cpu_read64(a + 8);
    c.gpr[dst].d[0] = lo;
    c.gpr[dst].d[1] = hi;
}
// Stores use CPU and not DEST because rt is a source here: storing r0 must still write to memory.
OP(op_sb) { CPU; c.cpu_write8(address_of(c, w), static_cast<u8>(RT)); }
OP(op_sh) { CPU; c.cpu_write16(address_of(c, w), static_cast<u16>(RT)); }
OP(op_sw) { CPU; c.cpu_write32(address_of(c, w), low(RT)); }
OP(op_sd) { CPU; c.cpu_write64(address_of(c, w), RT); }
OP(op_sq) {
    CPU;
    u32 a = address_of(c, w) & ~15u;
    const r5900_reg v = c.gpr[rt_of(w)];
    c.cpu_write64(a, v.d[0]);
    c.cpu_write64(a + 8, v.d[1]);
}

// The unaligned forms merge little-endian bytes; the 32-bit loads write a
// sign-extended word as every 32-bit load does.
OP(op_lwl) {
    DEST(rt_of);
    u32 a = address_of(c, w), b = a & 3;
    u32 m = c.cpu_read32(a & ~3u);
    // Memory bytes 0 to b go to the top of the register. With b = 1, register 0x11223344 and
    // memory word 0xaabbccdd, 0x3344 is kept and 0xccdd goes above it, giving 0xccdd3344.
    u32 r = (low(D) & (0x00ffffffu >> (8 * b))) | (m << (24 - 8 * b));
    D = sext32(r);
}
OP(op_lwr) {
    DEST(rt_of);
    u32 a = address_of(c, w), b = a & 3;
    u32 m = c.cpu_read32(a & ~3u);
    // With the same values and b = 1, the memory word moves down a byte and the register's top
    // byte stays, giving 0x11aabbcc. An unaligned word at address x takes lwl at x + 3 and lwr at
    // x.
    u32 r = (low(D) & ~(0xffffffffu >> (8 * b))) | (m >> (8 * b));
    // A full word (b = 0) replaces the whole register; a partial merge
    // keeps the upper word as it was.
    D = b == 0 ? sext32(r) : ((D & 0xffffffff00000000ull) | r);
}
OP(op_ldl) {
    DEST(rt_of);
    u32 a = address_of(c, w), b = a & 7;
    u64 m = c.cpu_read64(a & ~7u);
    // The number of register bits left below the loaded bytes. b = 3 gives 32, so the lower half
    // stays and memory bytes 0 to 3 fill the upper half; b = 7 gives 0 and replaces everything.
    u32 keep = 56 - 8 * b;
    u64 mask = keep ? (u64(1) << keep) - 1 : 0;
    D = (D & mask) | (m << keep);
}
OP(op_ldr) {
    DEST(rt_of);
    u32 a = address_of(c, w), b = a & 7;
    u64 m = c.cpu_read64(a & ~7u);
    // With b = 3 the register's top 24 bits stay and memory bytes 3 to 7 move to the bottom. With
    // b = 0 nothing is kept and the whole doubleword is loaded.
    D = (D & ~(~u64(0) >> (8 * b))) | (m >> (8 * b));
}
// The partial stores read the aligned unit, replace some of its bytes and write it all back, so
// one store makes two memory accesses.
OP(op_swl) {
    CPU;
    u32 a = address_of(c, w), b = a & 3;
    u32 m = c.cpu_read32(a & ~3u), r = low(RT);
    u32 s = 24 - 8 * b;
    // The register's top b + 1 bytes replace the low bytes in memory. With b = 1, register
    // 0x11223344 and memory 0xaabbccdd, s is 16 and the word becomes 0xaabb1122.
    m = (m & ~(0xffffffffu >> s)) | (r >> s);
    c.cpu_write32(a & ~3u, m);
}
OP(op_swr) {
    CPU;
    u32 a = address_of(c, w), b = a & 3;
    u32 m = c.cpu_read32(a & ~3u), r = low(RT);
    // keep covers the b bytes below the address. With the same values and b = 1 it is 0xff, and
    // the word becomes 0x223344dd.
    u32 keep = b ? (1u << (8 * b)) - 1 : 0;
    m = (m & keep) | (r << (8 * b));
    c.cpu_write32(a & ~3u, m);
}
OP(op_sdl) {
    CPU;
    u32 a = address_of(c, w), b = a & 7;
    u64 m = c.cpu_read64(a & ~7u), r = RT;
    // With b = 3 this is 32: the register's upper half replaces the lower half of the doubleword
    // in memory.
    u32 s = 56 - 8 * b;
    m = (m & ~(~u64(0) >> s)) | (r >> s);
    c.cpu_write64(a & ~7u, m);
}
OP(op_sdr) {
    CPU;
    u32 a = address_of(c, w), b = a & 7;
    u64 m = c.cpu_read64(a & ~7u), r = RT;
    // With b = 3 the three lowest memory bytes stay and the register's low five bytes go above
    // them; b = 0 stores the whole register.
    u64 keep = b ? (u64(1) << (8 * b)) - 1 : 0;
    m = (m & keep) | (r << (8 * b));
    c.cpu_write64(a & ~7u, m);
}

// ---- Branches and jumps -------------------------------------------------

inline u32 branch_target(const r5900_cpu& c, u32 w) { return c.pc + static_cast<u32>(simm(w) << 2); }

// Taken: the delay slot runs, then the target. Not taken: the plain form
// still runs its slot; the likely form skips it.
inline void branch(r5900_cpu& c, u32 w, bool taken) { c.branch_to(taken ? branch_target(c, w) : c.pc + 4); }
// For a branch at 0x1000, c.pc is 0x1004 here. Not taken, it moves to 0x1008 and the slot never
// runs; taken, an offset of -1 leads back to the branch itself.
inline void branch_likely(r5900_cpu& c, u32 w, bool taken) {
    if (taken)
        c.branch_to(branch_target(c, w));
    else
        c.pc += 4;
}
// The return address lies past the delay slot: a call at 0x1000 returns to 0x1008.
inline void link31(r5900_cpu& c) { c.gpr[31].d[0] = sext32(c.pc + 4); }
// Registers are unsigned, and an unsigned value is never below zero, so the sign tests need this
// view of the full 64 bits.
inline s64 srs(const r5900_cpu& c, u32 w) { return static_cast<s64>(c.gpr[rs_of(w)].d[0]); }

OP(op_beq) { CPU; branch(c, w, RS == RT); }
OP(op_bne) { CPU; branch(c, w, RS != RT); }
OP(op_blez) { CPU; branch(c, w, srs(c, w) <= 0); }
OP(op_bgtz) { CPU; branch(c, w, srs(c, w) > 0); }
OP(op_beql) { CPU; branch_likely(c, w, RS == RT); }
OP(op_bnel) { CPU; branch_likely(c, w, RS != RT); }
OP(op_blezl) { CPU; branch_likely(c, w, srs(c, w) <= 0); }
OP(op_bgtzl) { CPU; branch_likely(c, w, srs(c, w) > 0); }
OP(op_bltz) { CPU; branch(c, w, srs(c, w) < 0); }
OP(op_bgez) { CPU; branch(c, w, srs(c, w) >= 0); }
OP(op_bltzl) { CPU; branch_likely(c, w, srs(c, w) < 0); }
OP(op_bgezl) { CPU; branch_likely(c, w, srs(c, w) >= 0); }
// The condition is evaluated before link31 because rs may be r31 itself. The link is written
// whether or not the branch is taken.
OP(op_bltzal) { CPU; bool t = srs(c, w) < 0; link31(c); branch(c, w, t); }
OP(op_bgezal) { CPU; bool t = srs(c, w) >= 0; link31(c); branch(c, w, t); }
// The link is written even when the branch is not taken and its slot is skipped.
OP(op_bltzall) { CPU; bool t = srs(c, w) < 0; link31(c); branch_likely(c, w, t); }
OP(op_bgezall) { CPU; bool t = srs(c, w) >= 0; link31(c); branch_likely(c, w, t); }

// The 26-bit index replaces bits 2-27 of the delay slot's address.
inline u32 jump_target(const r5900_cpu& c, u32 w) { return (c.pc & 0xf0000000u) | ((w & 0x3ffffff) << 2); }
// The upper four bits come from the slot and not from the jump, so a j at 0x0ffffffc, whose slot
// is at 0x10000000, lands in the region starting at 0x10000000.
OP(op_j) { CPU; c.branch_to(jump_target(c, w)); }
OP(op_jal) { CPU; link31(c); c.branch_to(jump_target(c, w)); }
// A misaligned target is taken as it stands and faults on its fetch.
OP(op_jr) { CPU; c.branch_to(low(RS)); }
OP(op_jalr) {
    CPU;
    // Read before the link is written, since rd may name the same register as rs.
    u32 target = low(RS);
    if (rd_of(w))
        c.gpr[rd_of(w)].d[0] = sext32(c.pc + 4);
    c.branch_to(target);
}

// Bit 0 of this COP0 register is the condition, read at the moment the branch executes.
OP(op_bc0f) { CPU; branch(c, w, !(c.cop0[c0_condition] & 1)); }
OP(op_bc0t) { CPU; branch(c, w, c.cop0[c0_condition] & 1); }
OP(op_bc0fl) { CPU; branch_likely(c, w, !(c.cop0[c0_condition] & 1)); }
OP(op_bc0tl) { CPU; branch_likely(c, w, c.cop0[c0_condition] & 1); }

// ---- Traps and system instructions --------------------------------------

inline void trap_if(r5900_cpu& c, bool condition) {
    if (condition)
        c.raise_exception(exc_trap);
}
// The traps compare all 64 bits of both operands, and execution goes on with the next instruction
// when the condition is false.
OP(op_tge) { CPU; trap_if(c, srs(c, w) >= static_cast<s64>(RT)); }
OP(op_tgeu) { CPU; trap_if(c, RS >= RT); }
OP(op_tlt) { CPU; trap_if(c, srs(c, w) < static_cast<s64>(RT)); }
OP(op_tltu) { CPU; trap_if(c, RS < RT); }
OP(op_teq) { CPU; trap_if(c, RS == RT); }
OP(op_tne) { CPU; trap_if(c, RS != RT); }
OP(op_tgei) { CPU; trap_if(c, srs(c, w) >= static_cast<s64>(simm(w))); }
// The immediate is sign-extended and then treated as unsigned, so 0xffff traps only when rs is all
// ones.
OP(op_tgeiu) { CPU; trap_if(c, RS >= simm(w)); }
OP(op_tlti) { CPU; trap_if(c, srs(c, w) < static_cast<s64>(simm(w))); }
OP(op_tltiu) { CPU; trap_if(c, RS < simm(w)); }
OP(op_teqi) { CPU; trap_if(c, RS == simm(w)); }
OP(op_tnei) { CPU; trap_if(c, RS != simm(w)); }

OP(op_syscall) { CPU; c.raise_exception(exc_syscall); }
OP(op_break) { CPU; c.raise_exception(exc_break); }
// Serves sync, pref and the cache operations: they decode and disassemble, but change no state.
OP(no_operation) {}

// Here rt names the general register and rd the COP0 register, in both directions of the move.
OP(op_mfc0) { DEST(rt_of); D = sext32(c.read_cop0(rd_of(w))); }
OP(op_mtc0) { CPU; c.write_cop0(rd_of(w), low(RT)); }
OP(op_tlbr) { CPU; c.tlbr(); }
OP(op_tlbwi) { CPU; c.tlbwi(); }
OP(op_tlbwr) { CPU; c.tlbwr(); }
OP(op_tlbp) { CPU; c.tlbp(); }
OP(op_eret) { CPU; c.eret(); }
// EI and DI work in kernel mode, or wherever EDI allows them.
inline bool may_change_eie(const r5900_cpu& c) {
    u32 st = c.cop0[c0_status];
    // Any one of the masked Status bits, or a KSU field of zero, is enough. Otherwise ei and di
    // leave Status as it is, without raising an exception.
    return (st & 0x20006) || ((st >> st_ksu_shift) & 3) == 0;
}
OP(op_ei) {
    CPU;
    if (may_change_eie(c))
        c.cop0[c0_status] |= st_eie;
    // Has to come after the Status update so that the check sees the new enable bit; it also runs
    // when the change was not permitted.
    c.check_interrupts();
}
OP(op_di) {
    CPU;
    if (may_change_eie(c))
        c.cop0[c0_status] &= ~st_eie;
}

// SA moves (the multimedia funnel shift's amount).
OP(op_mfsa) { DEST(rd_of); D = c.sa; }
// Stored unmasked, in bits; qfsrv uses only the low eight bits.
OP(op_mtsa) { CPU; c.sa = low(RS); }
// Converts a byte count to bits: rs = 5 with immediate 3 gives 5 ^ 3 = 6, so SA becomes 48. The
// mask limits SA to 120.
OP(op_mtsab) { CPU; c.sa = ((low(RS) ^ static_cast<u32>(uimm(w))) & 15) * 8; }
// The same for halfwords: a count of 3 also gives 48, and the largest SA is 112.
OP(op_mtsah) { CPU; c.sa = ((low(RS) ^ static_cast<u32>(uimm(w))) & 7) * 16; }

}  // namespace

// Division never traps on the host: by zero and 0x80000000 / -1 give the
// values the hardware leaves.
void r5900_divide32(bool is_signed, u32 a, u32 b, u32& q, u32& r) {
    if (is_signed) {
        s32 x = static_cast<s32>(a), y = static_cast<s32>(b);
        // Tested first, as division by zero is undefined in C++. The quotient becomes -1 for a
        // dividend of zero or more and 1 for a negative one, and the remainder is the dividend.
        if (y == 0) {
            q = x >= 0 ? 0xffffffffu : 1u;
            r = a;
        } else if (a == 0x80000000u && y == -1) {
            // The true quotient, 2147483648, does not fit in an s32, so the division must not be
            // attempted.
            q = 0x80000000u;
            r = 0;
        } else {
            // C++ truncates toward zero and gives the remainder the dividend's sign: -7 / 2 gives
            // -3 and -1.
            q = static_cast<u32>(x / y);
            r = static_cast<u32>(x % y);
        }
    } else if (b == 0) {
        // Unsigned division by zero leaves all ones as the quotient, whatever the dividend.
        q = 0xffffffffu;
        r = a;
    } else {
        q = a / b;
        r = a % b;
    }
}

namespace {

// ---- Tables -------------------------------------------------------------

constexpr u32 f_rel = df_relative, f_abs = df_absolute, f_reg = df_register;

// Indexed by bits 26 to 31 of the instruction. The flags describe control flow and stores to users
// of the table, so a new branch, jump or store row needs the fitting ones as well as a handler.
constexpr auto root_rows = [] {
    auto t = empty_rows<64>();
    t[0x00] = decode_row("!a");
    t[0x01] = decode_row("!b");
    t[0x02] = decode_row("j %j", op_j, f_abs | df_unconditional);
    t[0x03] = decode_row("jal %j", op_jal, f_abs | df_link31);
    t[0x04] = decode_row("beq %rs,%rt,%o", op_beq, f_rel);
    t[0x05] = decode_row("bne %rs,%rt,%o", op_bne, f_rel);
    t[0x06] = decode_row("blez %rs,%o", op_blez, f_rel);
    t[0x07] = decode_row("bgtz %rs,%o", op_bgtz, f_rel);
    t[0x08] = decode_row("addi %rt,%rs,%is", op_addi);
    t[0x09] = decode_row("addiu %rt,%rs,%is", op_addiu);
    t[0x0a] = decode_row("slti %rt,%rs,%is", op_slti);
    t[0x0b] = decode_row("sltiu %rt,%rs,%is", op_sltiu);
    t[0x0c] = decode_row("andi %rt,%rs,%iu", op_andi);
    t[0x0d] = decode_row("ori %rt,%rs,%iu", op_ori);
    t[0x0e] = decode_row("xori %rt,%rs,%iu", op_xori);
    t[0x0f] = decode_row("lui %rt,%iu", op_lui);
    t[0x10] = decode_row("!c");
    t[0x11] = decode_row("!d");
    t[0x12] = decode_row("!e");
    t[0x14] = decode_row("beql %rs,%rt,%o", op_beql, f_rel);
    t[0x15] = decode_row("bnel %rs,%rt,%o", op_bnel, f_rel);
    t[0x16] = decode_row("blezl %rs,%o", op_blezl, f_rel);
    t[0x17] = decode_row("bgtzl %rs,%o", op_bgtzl, f_rel);
    t[0x18] = decode_row("daddi %rt,%rs,%is", op_daddi);
    t[0x19] = decode_row("daddiu %rt,%rs,%is", op_daddiu);
    t[0x1a] = decode_row("ldl %rt,%is(%rs)", op_ldl);
    t[0x1b] = decode_row("ldr %rt,%is(%rs)", op_ldr);
    t[0x1c] = decode_row("!f");
    t[0x1e] = decode_row("lq %rt,%is(%rs)", op_lq);
    t[0x1f] = decode_row("sq %rt,%is(%rs)", op_sq, df_store);
    t[0x20] = decode_row("lb %rt,%is(%rs)", op_lb);
    t[0x21] = decode_row("lh %rt,%is(%rs)", op_lh);
    t[0x22] = decode_row("lwl %rt,%is(%rs)", op_lwl);
    t[0x23] = decode_row("lw %rt,%is(%rs)", op_lw);
    t[0x24] = decode_row("lbu %rt,%is(%rs)", op_lbu);
    t[0x25] = decode_row("lhu %rt,%is(%rs)", op_lhu);
    t[0x26] = decode_row("lwr %rt,%is(%rs)", op_lwr);
    t[0x27] = decode_row("lwu %rt,%is(%rs)", op_lwu);
    t[0x28] = decode_row("sb %rt,%is(%rs)", op_sb, df_store);
    t[0x29] = decode_row("sh %rt,%is(%rs)", op_sh, df_store);
    t[0x2a] = decode_row("swl %rt,%is(%rs)", op_swl, df_store);
    t[0x2b] = decode_row("sw %rt,%is(%rs)", op_sw, df_store);
    t[0x2c] = decode_row("sdl %rt,%is(%rs)", op_sdl, df_store);
    t[0x2d] = decode_row("sdr %rt,%is(%rs)", op_sdr, df_store);
    t[0x2e] = decode_row("swr %rt,%is(%rs)", op_swr, df_store);
    t[0x2f] = decode_row("!g");
    // Coprocessor loads and stores have primary opcodes of their own, so they are listed here and
    // not in the coprocessor tables.
    t[0x31] = decode_row("lwc1 %ft,%is(%rs)", r5900_op_lwc1);
    t[0x33] = decode_row("pref", no_operation);
    t[0x39] = decode_row("swc1 %ft,%is(%rs)", r5900_op_swc1, df_store);
    t[0x36] = decode_row("lqc2 %vft,%is(%rs)", r5900_op_lqc2);
    t[0x37] = decode_row("ld %rt,%is(%rs)", op_ld);
    t[0x3e] = decode_row("sqc2 %vft,%is(%rs)", r5900_op_sqc2, df_store);
    t[0x3f] = decode_row("sd %rt,%is(%rs)", op_sd, df_store);
    return t;
}();

// Indexed by bits 0 to 5. An all-zero word decodes as sll with rd = r0, the usual MIPS nop, which
// DEST ends at once.
constexpr auto special_rows = [] {
    auto t = empty_rows<64>();
    t[0x00] = decode_row("sll %rd,%rt,%sa", op_sll);
    t[0x02] = decode_row("srl %rd,%rt,%sa", op_srl);
    t[0x03] = decode_row("sra %rd,%rt,%sa", op_sra);
    t[0x04] = decode_row("sllv %rd,%rt,%rs", op_sllv);
    t[0x06] = decode_row("srlv %rd,%rt,%rs", op_srlv);
    t[0x07] = decode_row("srav %rd,%rt,%rs", op_srav);
    t[0x08] = decode_row("jr %rs", op_jr, f_reg | df_unconditional);
    t[0x09] = decode_row("jalr %rs,%rd", op_jalr, f_reg | df_link_rd);
    t[0x0a] = decode_row("movz %rd,%rs,%rt", op_movz);
    t[0x0b] = decode_row("movn %rd,%rs,%rt", op_movn);
    t[0x0c] = decode_row("syscall %sy", op_syscall, df_new_entry);
    t[0x0d] = decode_row("break %sy", op_break, df_new_entry);
    t[0x0f] = decode_row("sync", no_operation);
    t[0x10] = decode_row("mfhi %rd", op_mfhi);
    t[0x11] = decode_row("mthi %rs", op_mthi);
    t[0x12] = decode_row("mflo %rd", op_mflo);
    t[0x13] = decode_row("mtlo %rs", op_mtlo);
    t[0x14] = decode_row("dsllv %rd,%rt,%rs", op_dsllv);
    t[0x16] = decode_row("dsrlv %rd,%rt,%rs", op_dsrlv);
    t[0x17] = decode_row("dsrav %rd,%rt,%rs", op_dsrav);
    // The second template argument is the pipeline. These rows use 0; mmi_rows holds the
    // counterparts with 1.
    t[0x18] = decode_row("mult %rd,%rs,%rt", mult<true, 0>);
    t[0x19] = decode_row("multu %rd,%rs,%rt", mult<false, 0>);
    t[0x1a] = decode_row("div %rs,%rt", divide<true, 0>);
    t[0x1b] = decode_row("divu %rs,%rt", divide<false, 0>);
    t[0x20] = decode_row("add %rd,%rs,%rt", op_add);
    t[0x21] = decode_row("addu %rd,%rs,%rt", op_addu);
    t[0x22] = decode_row("sub %rd,%rs,%rt", op_sub);
    t[0x23] = decode_row("subu %rd,%rs,%rt", op_subu);
    t[0x24] = decode_row("and %rd,%rs,%rt", op_and);
    t[0x25] = decode_row("or %rd,%rs,%rt", op_or);
    t[0x26] = decode_row("xor %rd,%rs,%rt", op_xor);
    t[0x27] = decode_row("nor %rd,%rs,%rt", op_nor);
    t[0x28] = decode_row("mfsa %rd", op_mfsa);
    t[0x29] = decode_row("mtsa %rs", op_mtsa);
    t[0x2a] = decode_row("slt %rd,%rs,%rt", op_slt);
    t[0x2b] = decode_row("sltu %rd,%rs,%rt", op_sltu);
    t[0x2c] = decode_row("dadd %rd,%rs,%rt", op_dadd);
    t[0x2d] = decode_row("daddu %rd,%rs,%rt", op_daddu);
    t[0x2e] = decode_row("dsub %rd,%rs,%rt", op_dsub);
    t[0x2f] = decode_row("dsubu %rd,%rs,%rt", op_dsubu);
    t[0x30] = decode_row("tge %rs,%rt", op_tge);
    t[0x31] = decode_row("tgeu %rs,%rt", op_tgeu);
    t[0x32] = decode_row("tlt %rs,%rt", op_tlt);
    t[0x33] = decode_row("tltu %rs,%rt", op_tltu);
    t[0x34] = decode_row("teq %rs,%rt", op_teq);
    t[0x36] = decode_row("tne %rs,%rt", op_tne);
    t[0x38] = decode_row("dsll %rd,%rt,%sa", op_dsll);
    t[0x3a] = decode_row("dsrl %rd,%rt,%sa", op_dsrl);
    t[0x3b] = decode_row("dsra %rd,%rt,%sa", op_dsra);
    t[0x3c] = decode_row("dsll32 %rd,%rt,%sa", op_dsll32);
    t[0x3e] = decode_row("dsrl32 %rd,%rt,%sa", op_dsrl32);
    t[0x3f] = decode_row("dsra32 %rd,%rt,%sa", op_dsra32);
    return t;
}();

// Indexed by the rt field, which is free to select the operation because these instructions take
// only rs and an immediate or offset.
constexpr auto regimm_rows = [] {
    auto t = empty_rows<32>();
    t[0x00] = decode_row("bltz %rs,%o", op_bltz, f_rel);
    t[0x01] = decode_row("bgez %rs,%o", op_bgez, f_rel);
    t[0x02] = decode_row("bltzl %rs,%o", op_bltzl, f_rel);
    t[0x03] = decode_row("bgezl %rs,%o", op_bgezl, f_rel);
    t[0x08] = decode_row("tgei %rs,%is", op_tgei);
    t[0x09] = decode_row("tgeiu %rs,%is", op_tgeiu);
    t[0x0a] = decode_row("tlti %rs,%is", op_tlti);
    t[0x0b] = decode_row("tltiu %rs,%is", op_tltiu);
    t[0x0c] = decode_row("teqi %rs,%is", op_teqi);
    t[0x0e] = decode_row("tnei %rs,%is", op_tnei);
    t[0x10] = decode_row("bltzal %rs,%o", op_bltzal, f_rel | df_link31_regimm);
    t[0x11] = decode_row("bgezal %rs,%o", op_bgezal, f_rel | df_link31_regimm);
    t[0x12] = decode_row("bltzall %rs,%o", op_bltzall, f_rel | df_link31_regimm);
    t[0x13] = decode_row("bgezall %rs,%o", op_bgezall, f_rel | df_link31_regimm);
    t[0x18] = decode_row("mtsab %rs,%is", op_mtsab);
    t[0x19] = decode_row("mtsah %rs,%is", op_mtsah);
    return t;
}();

// Indexed by bits 21 to 25, the place of rs. Values 8 and 16 lead on to the COP0 branches and to
// the TLB, eret and interrupt-enable functions.
constexpr auto cop0_rows = [] {
    auto t = empty_rows<32>();
    t[0] = decode_row("mfc0 %rt,%rc0cd", op_mfc0);
    t[4] = decode_row("mtc0 %rt,%rc0cd", op_mtc0);
    t[8] = decode_row("!h");
    t[16] = decode_row("!i");
    return t;
}();

// Indexed by bits 0 to 5. The letters do not follow the function codes: 0x08 and 0x28 lead to MMI0
// and MMI1 (m, n), 0x09 and 0x29 to MMI2 and MMI3 (o, p).
constexpr auto mmi_rows = [] {
    auto t = empty_rows<64>();
    t[0x00] = decode_row("madd %rd,%rs,%rt", madd<true, 0>);
    t[0x01] = decode_row("maddu %rd,%rs,%rt", madd<false, 0>);
    t[0x10] = decode_row("mfhi1 %rd", op_mfhi1);
    t[0x11] = decode_row("mthi1 %rs", op_mthi1);
    t[0x12] = decode_row("mflo1 %rd", op_mflo1);
    t[0x13] = decode_row("mtlo1 %rs", op_mtlo1);
    t[0x18] = decode_row("mult1 %rd,%rs,%rt", mult<true, 1>);
    t[0x19] = decode_row("multu1 %rd,%rs,%rt", mult<false, 1>);
    t[0x1a] = decode_row("div1 %rs,%rt", divide<true, 1>);
    t[0x1b] = decode_row("divu1 %rs,%rt", divide<false, 1>);
    t[0x20] = decode_row("madd1 %rd,%rs,%rt", madd<true, 1>);
    t[0x21] = decode_row("maddu1 %rd,%rs,%rt", madd<false, 1>);
    t[0x08] = decode_row("!m");
    t[0x09] = decode_row("!o");
    t[0x28] = decode_row("!n");
    t[0x29] = decode_row("!p");
    t[0x30] = decode_row("!q");
    t[0x04] = decode_row("plzcw %rd,%rs", r5900_op_plzcw);
    t[0x31] = decode_row("pmthl.lw %rs", r5900_op_pmthl);
    t[0x34] = decode_row("psllh %rd,%rt,%sa", r5900_op_psllh);
    t[0x36] = decode_row("psrlh %rd,%rt,%sa", r5900_op_psrlh);
    t[0x37] = decode_row("psrah %rd,%rt,%sa", r5900_op_psrah);
    t[0x3c] = decode_row("psllw %rd,%rt,%sa", r5900_op_psllw);
    t[0x3e] = decode_row("psrlw %rd,%rt,%sa", r5900_op_psrlw);
    t[0x3f] = decode_row("psraw %rd,%rt,%sa", r5900_op_psraw);
    return t;
}();

// Indexed by bits 18 to 20, the upper three bits of the five-bit operation field. Bits 16 and 17
// are not examined, so words that differ only there share a row.
constexpr auto cache_rows = [] {
    auto t = empty_rows<8>();
    const char* names[8] = {"idxinv %is(%rs)",     "idxldtag %is(%rs)", "idxsttag %is(%rs)",
                            "crdrtyexcl %is(%rs)", "hitinv %is(%rs)",   "hitwbinv %is(%rs)",
                            "hitwb %is(%rs)",      "hitsetv %is(%rs)"};
    for (int i = 0; i < 8; ++i)
        t[i] = decode_row(names[i], no_operation);
    return t;
}();

// In the index, bit 0 selects branch on true and bit 1 the likely form.
constexpr auto bc0_rows = [] {
    auto t = empty_rows<32>();
    t[0] = decode_row("bc0f %o", op_bc0f, f_rel);
    t[1] = decode_row("bc0t %o", op_bc0t, f_rel);
    t[2] = decode_row("bc0fl %o", op_bc0fl, f_rel);
    t[3] = decode_row("bc0tl %o", op_bc0tl, f_rel);
    return t;
}();

constexpr auto c0_function_rows = [] {
    auto t = empty_rows<64>();
    t[1] = decode_row("tlbr", op_tlbr);
    t[2] = decode_row("tlbwi", op_tlbwi);
    t[6] = decode_row("tlbwr", op_tlbwr);
    t[8] = decode_row("tlbp", op_tlbp);
    t[24] = decode_row("eret", op_eret, df_eret);
    t[56] = decode_row("ei", op_ei);
    t[57] = decode_row("di", op_di);
    return t;
}();

}  // namespace

// Each entry gives the rows, then the shift and mask that turn an instruction word into a row
// index. A row text of an exclamation mark and a letter refers to entries by position, a being 1
// and r being 18, so entries must not be reordered or inserted without renaming those rows. For a
// paddw word, root_rows leads to f, f leads to m, and bits 6 to 10 pick row 0 there.
constinit const decode_table r5900_tables[19] = {
    {-1, root_rows.data(), 26, 0x3f},
    {-1, special_rows.data(), 0, 0x3f},       // a
    {-1, regimm_rows.data(), 16, 0x1f},       // b
    {-1, cop0_rows.data(), 21, 0x1f},         // c
    {-1, r5900_cop1_rows.data(), 21, 0x1f},   // d
    {-1, r5900_cop2_rows.data(), 21, 0x1f},   // e
    {-1, mmi_rows.data(), 0, 0x3f},           // f
    {-1, cache_rows.data(), 18, 0x7},         // g
    {-1, bc0_rows.data(), 16, 0x1f},          // h
    {-1, c0_function_rows.data(), 0, 0x3f},   // i
    {-1, r5900_bc1_rows.data(), 16, 0x1f},    // j: BC1
    {-1, r5900_cop1_s_rows.data(), 0, 0x3f},  // k: COP1 S
    {-1, r5900_cop1_w_rows.data(), 0, 0x3f},  // l: COP1 W
    {-1, r5900_mmi0_rows.data(), 6, 0x1f},    // m: MMI0
    {-1, r5900_mmi1_rows.data(), 6, 0x1f},    // n: MMI1
    {-1, r5900_mmi2_rows.data(), 6, 0x1f},    // o: MMI2
    {-1, r5900_mmi3_rows.data(), 6, 0x1f},    // p: MMI3
    {-1, r5900_pmfhl_rows.data(), 6, 0x1f},   // q: PMFHL
    {-1, r5900_bc2_rows.data(), 16, 0x1f},    // r: BC2
};
