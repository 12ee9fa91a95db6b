// The R3000A's instruction handlers and its decode tables.
#include <array>

#include "mips/src/decode.h"
#include "mips/src/gte.h"
#include "mips/src/r3000.h"
#include "mips/src/r3000_paths.h"

using namespace r3000_paths;

namespace {

// An unchecked downcast: a handler may only be run on a mips_cpu that really is an r3000_cpu.
inline r3000_cpu& cpu_of(mips_cpu* c) { return *static_cast<r3000_cpu*>(c); }
inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
inline u32 sa_of(u32 w) { return (w >> 6) & 31; }
inline u32 uimm(u32 w) { return w & 0xffff; }
// Sign-extends the immediate but keeps it unsigned, so additions wrap: 0xfffc becomes 0xfffffffc,
// and adding that subtracts 4.
inline u32 simm(u32 w) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xffff))); }
inline u32 mem_address(const r3000_cpu& c, u32 w) { return c.gpr[rs_of(w)] + simm(w); }

// Handlers write their destination only when it is not r0.
#define OP(name) void name(mips_cpu* base, [[maybe_unused]] u32 w)
#define CPU r3000_cpu& c = cpu_of(base)
// DEST leaves the handler at once for r0, which suits only instructions whose sole effect is the
// destination. Those that can trap use CPU and test for r0 themselves after the trap check. It
// declares both dst and c for the rest of the body.
#define DEST(field)          \
    const u32 dst = field(w); \
    if (dst == 0)             \
        return;              \
    CPU

// ---- Arithmetic and logic ----------------------------------------------

bool add_overflows(u32 a, u32 b, u32 sum) { return ((~(a ^ b)) & (a ^ sum)) >> 31; }
// A difference overflows only when the operands differ in sign and the result's sign differs from
// a's. For 0x80000000 - 1 = 0x7fffffff both xors have bit 31 set, so the shift yields 1.
bool sub_overflows(u32 a, u32 b, u32 diff) { return ((a ^ b) & (a ^ diff)) >> 31; }

// add, addi and sub trap on signed overflow (into r0 too), leaving the
// destination as it was.
OP(op_addiu) { DEST(rt_of); c.gpr[dst] = c.gpr[rs_of(w)] + simm(w); }
// The sum is formed in u32, where wrapping is defined, and checked before anything is written.
// 0x7fffffff + 1 gives 0x80000000: two operands without the sign bit and a sum with it, so it
// traps.
OP(op_addi) {
    CPU;
    u32 a = c.gpr[rs_of(w)], b = simm(w), r = a + b;
    if (add_overflows(a, b, r)) [[unlikely]]
        return c.instruction_exception(r3000_exc::overflow);
    if (u32 dst = rt_of(w))
        c.gpr[dst] = r;
}
OP(op_slti) { DEST(rt_of); c.gpr[dst] = static_cast<s32>(c.gpr[rs_of(w)]) < static_cast<s32>(simm(w)); }
// The immediate is sign-extended first and only then compared unsigned: 0xffff stands for
// 0xffffffff, which makes the result 1 for every rs but 0xffffffff itself.
OP(op_sltiu) { DEST(rt_of); c.gpr[dst] = c.gpr[rs_of(w)] < simm(w); }
// The logical immediates are zero-extended, so andi clears the upper half of the result while ori
// and xori carry it over from rs.
OP(op_andi) { DEST(rt_of); c.gpr[dst] = c.gpr[rs_of(w)] & uimm(w); }
OP(op_ori) { DEST(rt_of); c.gpr[dst] = c.gpr[rs_of(w)] | uimm(w); }
OP(op_xori) { DEST(rt_of); c.gpr[dst] = c.gpr[rs_of(w)] ^ uimm(w); }
OP(op_lui) { DEST(rt_of); c.gpr[dst] = uimm(w) << 16; }

OP(op_addu) { DEST(rd_of); c.gpr[dst] = c.gpr[rs_of(w)] + c.gpr[rt_of(w)]; }
OP(op_subu) { DEST(rd_of); c.gpr[dst] = c.gpr[rs_of(w)] - c.gpr[rt_of(w)]; }
OP(op_add) {
    CPU;
    u32 a = c.gpr[rs_of(w)], b = c.gpr[rt_of(w)], r = a + b;
    if (add_overflows(a, b, r)) [[unlikely]]
        return c.instruction_exception(r3000_exc::overflow);
    if (u32 dst = rd_of(w))
        c.gpr[dst] = r;
}
OP(op_sub) {
    CPU;
    u32 a = c.gpr[rs_of(w)], b = c.gpr[rt_of(w)], r = a - b;
    if (sub_overflows(a, b, r)) [[unlikely]]
        return c.instruction_exception(r3000_exc::overflow);
    if (u32 dst = rd_of(w))
        c.gpr[dst] = r;
}
OP(op_and) { DEST(rd_of); c.gpr[dst] = c.gpr[rs_of(w)] & c.gpr[rt_of(w)]; }
OP(op_or) { DEST(rd_of); c.gpr[dst] = c.gpr[rs_of(w)] | c.gpr[rt_of(w)]; }
OP(op_xor) { DEST(rd_of); c.gpr[dst] = c.gpr[rs_of(w)] ^ c.gpr[rt_of(w)]; }
OP(op_nor) { DEST(rd_of); c.gpr[dst] = ~(c.gpr[rs_of(w)] | c.gpr[rt_of(w)]); }
OP(op_slt) {
    DEST(rd_of);
    c.gpr[dst] = static_cast<s32>(c.gpr[rs_of(w)]) < static_cast<s32>(c.gpr[rt_of(w)]);
}
OP(op_sltu) { DEST(rd_of); c.gpr[dst] = c.gpr[rs_of(w)] < c.gpr[rt_of(w)]; }

OP(op_sll) { DEST(rd_of); c.gpr[dst] = c.gpr[rt_of(w)] << sa_of(w); }
OP(op_srl) { DEST(rd_of); c.gpr[dst] = c.gpr[rt_of(w)] >> sa_of(w); }
// The signed shift copies the sign bit downwards: 0x80000000 shifted by 4 gives 0xf8000000, where
// srl gives 0x08000000.
OP(op_sra) { DEST(rd_of); c.gpr[dst] = static_cast<u32>(static_cast<s32>(c.gpr[rt_of(w)]) >> sa_of(w)); }
// Only the low five bits of rs count, so a shift by 33 shifts by 1. The mask also keeps the C++
// shift below 32, past which it is undefined.
OP(op_sllv) { DEST(rd_of); c.gpr[dst] = c.gpr[rt_of(w)] << (c.gpr[rs_of(w)] & 31); }
OP(op_srlv) { DEST(rd_of); c.gpr[dst] = c.gpr[rt_of(w)] >> (c.gpr[rs_of(w)] & 31); }
OP(op_srav) {
    DEST(rd_of);
    c.gpr[dst] = static_cast<u32>(static_cast<s32>(c.gpr[rt_of(w)]) >> (c.gpr[rs_of(w)] & 31));
}

// ---- HI and LO ----------------------------------------------------------

OP(op_mult) {
    CPU;
    // Both operands are widened before the multiply, or the upper half would be lost. -1 * 2
    // leaves hi 0xffffffff and lo 0xfffffffe; multu on the same bits leaves hi 1 and the same lo.
    s64 p = s64(static_cast<s32>(c.gpr[rs_of(w)])) * s64(static_cast<s32>(c.gpr[rt_of(w)]));
    c.lo = static_cast<u32>(p);
    c.hi = static_cast<u32>(static_cast<u64>(p) >> 32);
}
OP(op_multu) {
    CPU;
    u64 p = u64(c.gpr[rs_of(w)]) * u64(c.gpr[rt_of(w)]);
    c.lo = static_cast<u32>(p);
    c.hi = static_cast<u32>(p >> 32);
}
// Division never traps: by zero and 0x80000000 / -1 give the hardware's
// results.
OP(op_div) {
    CPU;
    s32 n = static_cast<s32>(c.gpr[rs_of(w)]);
    s32 d = static_cast<s32>(c.gpr[rt_of(w)]);
    // Both special cases must be caught before the host's own division, which is undefined for
    // them. Here the quotient is -1 for a dividend of zero or more and 1 for a negative one, and
    // the remainder is the dividend.
    if (d == 0) {
        c.lo = n >= 0 ? 0xffffffffu : 1u;
        c.hi = static_cast<u32>(n);
    } else if (n == INT32_MIN && d == -1) {
        // The true quotient, 2^31, does not fit in 32 signed bits, so lo gets the dividend's own
        // bit pattern back.
        c.lo = 0x80000000u;
        c.hi = 0;
    } else {
        // C++ truncates toward zero and gives the remainder the dividend's sign: -7 / 2 leaves -3
        // in lo and -1 in hi.
        c.lo = static_cast<u32>(n / d);
        c.hi = static_cast<u32>(n % d);
    }
}
OP(op_divu) {
    CPU;
    u32 n = c.gpr[rs_of(w)], d = c.gpr[rt_of(w)];
    if (d == 0) {
        // No sign to consider here: the quotient is all ones whatever the dividend, which itself
        // goes to hi.
        c.lo = 0xffffffffu;
        c.hi = n;
    } else {
        c.lo = n / d;
        c.hi = n % d;
    }
}
OP(op_mfhi) { DEST(rd_of); c.gpr[dst] = c.hi; }
OP(op_mflo) { DEST(rd_of); c.gpr[dst] = c.lo; }
OP(op_mthi) { CPU; c.hi = c.gpr[rs_of(w)]; }
OP(op_mtlo) { CPU; c.lo = c.gpr[rs_of(w)]; }

// ---- Loads and stores ----------------------------------------------------

// The address of a load or store; one the width does not divide raises
// the address error, and the access changes nothing.
#define LOAD(align)                                                   \
    CPU;                                                              \
    const u32 a = mem_address(c, w);                                  \
    if (a & (align)) [[unlikely]]                                     \
        return c.address_error(r3000_exc::load_address, a);           \
    const u32 dst = rt_of(w);                                         \
    if (dst == 0)                                                     \
        return
// The argument of LOAD and STORE is a mask of the address bits that must be clear, not a width: 0
// for bytes, 1 for halfwords, 3 for words. LOAD tests it before it looks for r0, so a misaligned
// load into r0 still raises the error.
#define STORE(align)                                                  \
    CPU;                                                              \
    const u32 a = mem_address(c, w);                                  \
    if (a & (align)) [[unlikely]]                                     \
        return c.address_error(r3000_exc::store_address, a)

// Loads land after the next instruction (see delayed_load).
OP(op_lb) { LOAD(0); c.delayed_load(dst, static_cast<u32>(static_cast<s32>(static_cast<s8>(load8(c, a))))); }
OP(op_lbu) { LOAD(0); c.delayed_load(dst, load8(c, a)); }
OP(op_lh) { LOAD(1); c.delayed_load(dst, static_cast<u32>(static_cast<s32>(static_cast<s16>(load16(c, a))))); }
OP(op_lhu) { LOAD(1); c.delayed_load(dst, load16(c, a)); }
OP(op_lw) { LOAD(3); c.delayed_load(dst, load32(c, a)); }
// lwl and lwr merge into a load still in flight to the same register, so a
// pair needs no delay between its halves.
OP(op_lwl) {
    LOAD(0);
    u32 r = c.merge_base(dst);
    u32 m = load32(c, a & ~3u);
    switch (a & 3) {
    case 0: r = (r & 0x00ffffff) | (m << 24); break;
    case 1: r = (r & 0x0000ffff) | (m << 16); break;
    case 2: r = (r & 0x000000ff) | (m << 8); break;
    case 3: r = m; break;
    }
    c.delayed_load(dst, r);
}
// The counterpart of lwl: it fills the register from the bottom with the bytes from the address to
// the end of the word. The same word, register and address 0x1001 give 0xaa443322. An unaligned
// load at 0x1001 pairs lwr at 0x1001 with lwl at 0x1004.
OP(op_lwr) {
    LOAD(0);
    u32 r = c.merge_base(dst);
    u32 m = load32(c, a & ~3u);
    switch (a & 3) {
    case 0: r = m; break;
    case 1: r = (r & 0xff000000) | (m >> 8); break;
    case 2: r = (r & 0xffff0000) | (m >> 16); break;
    case 3: r = (r & 0xffffff00) | (m >> 24); break;
    }
    c.delayed_load(dst, r);
}
// The whole register goes onto the bus; memory keeps the lanes stored.
OP(op_sb) { STORE(0); store8(c, a, c.gpr[rt_of(w)]); }
OP(op_sh) { STORE(1); store16(c, a, c.gpr[rt_of(w)]); }
OP(op_sw) { STORE(3); store32(c, a, c.gpr[rt_of(w)]); }
// Puts the register's top bytes into memory from the word's start up to the address. Storing
// 0xaabbccdd at 0x1001 over the word 0x44332211 leaves 0x4433aabb.
OP(op_swl) {
    STORE(0);
    u32 m = raw_load32(c, a & ~3u);  // the merge reads; the store is what costs
    u32 r = c.gpr[rt_of(w)];
    switch (a & 3) {
    case 0: m = (m & 0xffffff00) | (r >> 24); break;
    case 1: m = (m & 0xffff0000) | (r >> 16); break;
    case 2: m = (m & 0xff000000) | (r >> 8); break;
    case 3: m = r; break;
    }
    // A whole aligned word goes out; the bytes outside the store are those just read, so they keep
    // their values.
    store32(c, a & ~3u, m);
}
// Puts the register's low bytes into memory from the address to the end of the word. Storing
// 0xaabbccdd at 0x1001 over 0x44332211 leaves 0xbbccdd11.
OP(op_swr) {
    STORE(0);
    u32 m = raw_load32(c, a & ~3u);  // the merge reads; the store is what costs
    u32 r = c.gpr[rt_of(w)];
    switch (a & 3) {
    case 0: m = r; break;
    case 1: m = (m & 0x000000ff) | (r << 8); break;
    case 2: m = (m & 0x0000ffff) | (r << 16); break;
    case 3: m = (m & 0x00ffffff) | (r << 24); break;
    }
    store32(c, a & ~3u, m);
}

// ---- Branches and jumps ----------------------------------------------------

// The offset counts from the next instruction fetched: for a branch in
// another branch's delay slot that is the first branch's target.
inline u32 relative(const r3000_cpu& c, u32 w) {
    // The offset counts words, hence the shift. Outside a delay slot c.pc is the address after the
    // branch, so for a branch at 0x1000 an offset of 0xffff gives 0x1004 - 4 = 0x1000, the branch
    // itself.
    return (c.in_delay_slot ? c.next_pc : c.pc) + (simm(w) << 2);
}
// A jump's pc has been stepped past already: c.pc is its delay slot.
inline u32 absolute(const r3000_cpu& c, u32 w) { return mips_jump_target(c.pc - 4, w); }
// Registers are held unsigned, so the comparisons with zero need this cast: an unsigned value is
// never below zero.
inline s32 rs_signed(const r3000_cpu& c, u32 w) { return static_cast<s32>(c.gpr[rs_of(w)]); }


// The condition is handed over rather than tested here, so branch_if is called for branches not
// taken too.
OP(op_beq) { CPU; c.branch_if(c.gpr[rs_of(w)] == c.gpr[rt_of(w)], relative(c, w)); }
OP(op_bne) { CPU; c.branch_if(c.gpr[rs_of(w)] != c.gpr[rt_of(w)], relative(c, w)); }
OP(op_blez) { CPU; c.branch_if(rs_signed(c, w) <= 0, relative(c, w)); }
OP(op_bgtz) { CPU; c.branch_if(rs_signed(c, w) > 0, relative(c, w)); }
OP(op_bltz) { CPU; c.branch_if(rs_signed(c, w) < 0, relative(c, w)); }
OP(op_bgez) { CPU; c.branch_if(rs_signed(c, w) >= 0, relative(c, w)); }
OP(op_bltzal) {
    CPU;
    // The condition is read before the link is written, since rs may be r31 itself.
    bool taken = rs_signed(c, w) < 0;
    // The link is written whether or not the branch is taken. It skips the delay slot: a branch at
    // 0x1000 has c.pc at 0x1004 and links 0x1008.
    c.write_gpr(31, c.pc + 4);
    c.branch_if(taken, relative(c, w));
}
OP(op_bgezal) {
    CPU;
    // As in bltzal, rs is sampled before r31 changes.
    bool taken = rs_signed(c, w) >= 0;
    c.write_gpr(31, c.pc + 4);
    c.branch_if(taken, relative(c, w));
}
OP(op_j) { CPU; c.branch_to(absolute(c, w)); }
OP(op_jal) {
    CPU;
    // The link is taken while c.pc is still the delay slot's address; after branch_to it no longer
    // is.
    c.write_gpr(31, c.pc + 4);
    c.branch_to(absolute(c, w));
}
// A register target that is not a word's address is jumped to all the
// same: its fetch raises the address error once the delay slot has run.
OP(op_jr) {
    CPU;
    c.branch_to(c.gpr[rs_of(w)]);
    // After branch_to c.pc holds the address to be fetched next, so the test must follow the call.
    // Branches by offset move in steps of four and need no such test.
    if (c.pc & 3) [[unlikely]]
        c.fetch_address_error();
}
OP(op_jalr) {
    CPU;
    // With rd zero no link is kept and the instruction acts as a plain jr.
    if (rd_of(w))
        c.write_gpr(rd_of(w), c.pc + 4);
    c.branch_to(c.gpr[rs_of(w)]);
    if (c.pc & 3) [[unlikely]]
        c.fetch_address_error();
}

OP(op_syscall) { CPU; c.instruction_exception(r3000_exc::syscall); }
OP(op_break) { CPU; c.instruction_exception(r3000_exc::breakpoint); }

// ---- Coprocessor 0 ---------------------------------------------------------

OP(op_mfc0) { DEST(rt_of); c.gpr[dst] = c.cop0[rd_of(w)]; }
// No test for r0 here: rd is a coprocessor register number, in which 0 is a number like the
// others, and rt is only read.
OP(op_mtc0) { CPU; c.write_cop0(rd_of(w), c.gpr[rt_of(w)]); }
OP(op_rfe) { CPU; c.rfe(); }
// This processor has no TLB: its instructions are reserved words here.
OP(op_tlb) { CPU; c.reserved_instruction(w); }

// ---- Coprocessor 2 (the GTE) ----------------------------------------------

// With SR's enable bit for the GTE clear its instructions raise CpU.
#define COP2                                                \
    CPU;                                                    \
    if (!(c.cop0[cop0_sr] & sr_cu2)) [[unlikely]]           \
        return c.instruction_exception(r3000_exc::unusable, 2)
// The enable check comes before the r0 test, so a move into r0 with the GTE disabled still raises
// the exception.
#define COP2_DEST(field) \
    COP2;                \
    const u32 dst = field(w); \
    if (dst == 0)        \
        return

// This form writes rt at once. The cop2 rows pair it with op_mfc2_delayed, which fetches the same
// value but passes it through delayed_load; a change to one belongs in the other.
OP(op_mfc2) { COP2_DEST(rt_of); c.gpr[dst] = gte_read_data(c.gte_ctrl, c.gte_data, static_cast<int>(rd_of(w))); }
OP(op_cfc2) { COP2_DEST(rt_of); c.gpr[dst] = gte_read_control(c.gte_ctrl, c.gte_data, static_cast<int>(rd_of(w))); }
// The interpreter's moves from the GTE land one instruction late.
OP(op_mfc2_delayed) {
    COP2_DEST(rt_of);
    c.delayed_load(dst, gte_read_data(c.gte_ctrl, c.gte_data, static_cast<int>(rd_of(w))));
}
OP(op_cfc2_delayed) {
    COP2_DEST(rt_of);
    c.delayed_load(dst, gte_read_control(c.gte_ctrl, c.gte_data, static_cast<int>(rd_of(w))));
}
// rd picks the GTE register and rt supplies the value, so there is no destination in the general
// registers and no r0 case.
OP(op_mtc2) { COP2; gte_write_data(c.gte_ctrl, c.gte_data, static_cast<int>(rd_of(w)), c.gpr[rt_of(w)]); }
OP(op_ctc2) { COP2; gte_write_control(c.gte_ctrl, c.gte_data, static_cast<int>(rd_of(w)), c.gpr[rt_of(w)]); }
// LOAD is not used because rt names a GTE data register here: its r0 test would drop loads into
// data register 0. The value reaches the GTE at once, not through delayed_load.
OP(op_lwc2) {
    COP2;
    const u32 a = mem_address(c, w);
    if (a & 3) [[unlikely]]
        return c.address_error(r3000_exc::load_address, a);
    u32 v = load32(c, a);
    gte_write_data(c.gte_ctrl, c.gte_data, static_cast<int>(rt_of(w)), v);
}
// The enable check comes first, so with the GTE disabled a misaligned address raises the
// coprocessor exception and not the address error.
OP(op_swc2) {
    COP2;
    const u32 a = mem_address(c, w);
    if (a & 3) [[unlikely]]
        return c.address_error(r3000_exc::store_address, a);
    store32(c, a, gte_read_data(c.gte_ctrl, c.gte_data, static_cast<int>(rt_of(w))));
}
// One handler serves all the command rows; the whole word is passed on, and gte_execute takes the
// command from it.
OP(op_gte) { COP2; gte_execute(c.gte_ctrl, c.gte_data, w); }

#undef OP
#undef CPU
#undef DEST
#undef LOAD
#undef STORE
#undef COP2
#undef COP2_DEST

// ---- Tables ----------------------------------------------------------------

template <size_t n>
constexpr std::array<decode_entry, n> illegal_rows() {
    // Every slot starts out as an illegal row, so a table only has to assign the encodings that
    // exist and its gaps still have a format to print.
    std::array<decode_entry, n> t{};
    for (auto& e : t)
        e = decode_row("illegal");
    return t;
}

// Indexed by the top six bits of the word: 0x24080001 >> 26 is 9, the addiu row. A format starting
// with ! names a further table instead of an instruction, the letters a to e following the order
// of r3000_tables after the root.
constexpr auto root_rows = [] {
    auto t = illegal_rows<64>();
    t[0] = decode_row("!a");
    t[1] = decode_row("!b");
    t[2] = decode_row("j %t", op_j, 0x42);
    t[3] = decode_row("jal %t", op_jal, 0xa);
    t[4] = decode_row("beq %rs,%rt,%o", op_beq, 0x1);
    t[5] = decode_row("bne %rs,%rt,%o", op_bne, 0x1);
    t[6] = decode_row("blez %rs,%o", op_blez, 0x1);
    t[7] = decode_row("bgtz %rs,%o", op_bgtz, 0x1);
    t[8] = decode_row("addi %rt,%rs,%is", op_addi, 0x400);
    t[9] = decode_row("addiu %rt,%rs,%iu", op_addiu, 0x4400);
    t[10] = decode_row("slti %rt,%rs,%is", op_slti);
    t[11] = decode_row("sltiu %rt,%rs,%iu", op_sltiu);
    t[12] = decode_row("andi %rt,%rs,%iu", op_andi, 0x4000);
    t[13] = decode_row("ori %rt,%rs,%iu", op_ori, 0x4000);
    t[14] = decode_row("xori %rt,%rs,%iu", op_xori, 0x4000);
    t[15] = decode_row("lui %rt,%iu", op_lui);
    t[16] = decode_row("!c");
    // 17 and 19, the opcodes of coprocessors 1 and 3, are not assigned and stay illegal.
    t[18] = decode_row("!d");
    t[32] = decode_row("lb %rt,%is(%rs)", op_lb);
    t[33] = decode_row("lh %rt,%is(%rs)", op_lh);
    t[34] = decode_row("lwl %rt,%is(%rs)", op_lwl);
    t[35] = decode_row("lw %rt,%is(%rs)", op_lw);
    t[36] = decode_row("lbu %rt,%is(%rs)", op_lbu);
    t[37] = decode_row("lhu %rt,%is(%rs)", op_lhu);
    t[38] = decode_row("lwr %rt,%is(%rs)", op_lwr);
    t[40] = decode_row("sb %rt,%is(%rs)", op_sb, 0x8000);
    t[41] = decode_row("sh %rt,%is(%rs)", op_sh, 0x8000);
    t[42] = decode_row("swl %rt,%is(%rs)", op_swl, 0x8000);
    t[43] = decode_row("sw %rt,%is(%rs)", op_sw, 0x8000);
    t[46] = decode_row("swr %rt,%is(%rs)", op_swr, 0x8000);
    // For these two the rt field is printed as a GTE data register, matching what the handlers do
    // with it.
    t[50] = decode_row("lwc2 %rc2dt,%is(%rs)", op_lwc2);
    t[58] = decode_row("swc2 %rc2dt,%is(%rs)", op_swc2);
    return t;
}();

// Indexed by the low six bits once the opcode is 0: 0x00851021 ends in 0x21, so it takes row 33,
// addu.
constexpr auto special_rows = [] {
    auto t = illegal_rows<64>();
    t[0] = decode_row("sll %rd,%rt,%sa", op_sll);
    t[2] = decode_row("srl %rd,%rt,%sa", op_srl);
    t[3] = decode_row("sra %rd,%rt,%sa", op_sra);
    t[4] = decode_row("sllv %rd,%rt,%rs", op_sllv);
    t[6] = decode_row("srlv %rd,%rt,%rs", op_srlv);
    t[7] = decode_row("srav %rd,%rt,%rs", op_srav);
    t[8] = decode_row("jr %rs", op_jr, 0x44);
    t[9] = decode_row("jalr %rs,%rd", op_jalr, 0x24);
    t[12] = decode_row("syscall %sy", op_syscall, 0x200);
    t[13] = decode_row("break %sy", op_break, 0x200);
    t[16] = decode_row("mfhi %rd", op_mfhi);
    t[17] = decode_row("mthi %rs", op_mthi);
    t[18] = decode_row("mflo %rd", op_mflo);
    t[19] = decode_row("mtlo %rs", op_mtlo);
    t[24] = decode_row("mult %rs,%rt", op_mult);
    t[25] = decode_row("multu %rs,%rt", op_multu);
    t[26] = decode_row("div %rs,%rt", op_div);
    t[27] = decode_row("divu %rs,%rt", op_divu);
    t[32] = decode_row("add %rd,%rs,%rt", op_add, 0x3c00);
    t[33] = decode_row("addu %rd,%rs,%rt", op_addu, 0x3c00);
    t[34] = decode_row("sub %rd,%rs,%rt", op_sub, 0xc00);
    t[35] = decode_row("subu %rd,%rs,%rt", op_subu, 0xc00);
    t[36] = decode_row("and %rd,%rs,%rt", op_and, 0x3000);
    t[37] = decode_row("or %rd,%rs,%rt", op_or, 0x3c00);
    t[38] = decode_row("xor %rd,%rs,%rt", op_xor, 0x3000);
    t[39] = decode_row("nor %rd,%rs,%rt", op_nor, 0x3000);
    t[42] = decode_row("slt %rd,%rs,%rt", op_slt);
    t[43] = decode_row("sltu %rd,%rs,%rt", op_sltu);
    return t;
}();

// The R3000A decodes only bit 16 (greater or equal) and, with bits 17-19
// clear, bit 20 (link) of the field: every row is one of the four.
constexpr auto regimm_rows = [] {
    auto t = illegal_rows<32>();
    // Fills all the rows in pairs by the lowest bit of the field. Row 20, for one, has a higher
    // bit set besides the link bit and so stays a plain bltz.
    for (int i = 0; i < 32; i += 2) {
        t[i] = decode_row("bltz %rs,%o", op_bltz, 0x1);
        t[i + 1] = decode_row("bgez %rs,%o", op_bgez, 0x1);
    }
    // These must come after the loop, which has already put the forms without a link in rows 16
    // and 17.
    t[16] = decode_row("bltzal %rs,%o", op_bltzal, 0x11);
    t[17] = decode_row("bgezal %rs,%o", op_bgezal, 0x11);
    return t;
}();

constexpr auto cop0_rows = [] {
    auto t = illegal_rows<32>();
    t[0] = decode_row("mfc0 %rt,%rc0cd", op_mfc0);
    t[4] = decode_row("mtc0 %rt,%rc0cd", op_mtc0);
    // All rows with the field's top bit set lead to the function table, whatever the four bits
    // below it hold.
    for (int i = 16; i < 32; ++i)
        t[i] = decode_row("!e");
    return t;
}();

constexpr auto cop2_rows = [] {
    auto t = illegal_rows<32>();
    // Each of these two rows carries both handlers, the immediate one first and the delayed one
    // last, under a single format.
    t[0] = decode_row("mfc2 %rt,%rc2dd", op_mfc2, 0x10000, op_mfc2_delayed);
    t[2] = decode_row("cfc2 %rt,%rc2cd", op_cfc2, 0x10000, op_cfc2_delayed);
    t[4] = decode_row("mtc2 %rt,%rc2dd", op_mtc2, 0x1000000);
    t[6] = decode_row("ctc2 %rt,%rc2cd", op_ctc2, 0x1000000);
    // The GTE takes its command from the low six bits alone, so rows 30
    // and 31 are commands as well.
    const char* names[16] = {"%g", "rtpt", "%g", "%g", "intpl", "sqr", "%g", "%g",
                             "%g", "%g", "%g", "%g", "gpf", "gpl", "%g", "%g"};
    // A row with its own name prints that whatever the function bits are; the others print %g,
    // which r3000_code looks up. 0x4a280030 falls in row 17 and prints rtpt, while 0x4a180001
    // falls in row 16 and its low byte, 1, gives rtps.
    for (int i = 0; i < 16; ++i)
        t[16 + i] = decode_row(names[i], op_gte);
    return t;
}();

// Indexed by the low five bits: 0x42000010 passes through the root's row 16 and cop0 row 16 to row
// 16 here, rfe.
constexpr auto cop0_function_rows = [] {
    auto t = illegal_rows<32>();
    t[1] = decode_row("tlbr", op_tlb);
    t[2] = decode_row("tlbwi", op_tlb);
    t[6] = decode_row("tlbwr", op_tlb);
    t[16] = decode_row("rfe", op_rfe);
    return t;
}();

}  // namespace

// The last two numbers of a row are the shift and mask that turn a word into an index. The mask
// must fit the array: 0x3f for 64 rows, 0x1f for 32. The order matters too, as the ! formats refer
// to tables by position. constinit has the table ready before any code runs.
constinit const decode_table r3000_tables[6] = {
    {-1, root_rows.data(), 26, 0x3f},
    {0, special_rows.data(), 0, 0x3f},
    {1, regimm_rows.data(), 16, 0x1f},
    {-1, cop0_rows.data(), 21, 0x1f},
    {-1, cop2_rows.data(), 21, 0x1f},
    {-1, cop0_function_rows.data(), 0, 0x1f},
};
