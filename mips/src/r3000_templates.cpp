/*
 * Describes R3000A instructions as short sequences of x64 records with placeholder operands, and
 * sorts instruction words into the classes a recompiler emits. classify picks the class and, for
 * arithmetic words, attaches one of the constant record arrays. resolve then turns each
 * placeholder into a concrete operand by extracting the field from the word, with guest registers
 * addressed off rbp inside r3000_state. alu_destination combines writes_first and resolve to tell
 * which guest register a template changes. No mutable state is kept here, so results depend on the
 * word, its decode entry and the records passed in.
 */
#include "mips/src/r3000_templates.h"

#include <cstddef>

#include "mips/src/decode.h"
#include "mips/src/r3000.h"

using namespace x64;

namespace r3000_templates {

namespace {

// index carries a field selector here, not an index register, so the operand means nothing to an
// encoder until resolve has replaced it.
constexpr operand G(field f) {
    operand o;
    o.k = x64::kind::mem;
    o.size = 4;
    o.base = pseudo_gpr;
    o.index = f;
    return o;
}
// The selector travels in disp, and resolve swaps it for the field's value.
constexpr operand F(field f) {
    operand o;
    o.k = x64::kind::imm;
    o.base = pseudo_field;
    o.disp = f;
    return o;
}
// Borrows kind and size from G; the f_rt selector is ignored because resolve tests the base first.
constexpr operand HI() {
    operand o = G(f_rt);
    o.base = pseudo_hi;
    return o;
}
constexpr operand LO() {
    operand o = G(f_rt);
    o.base = pseudo_lo;
    return o;
}
// The choice of registers is fixed by x64: one-operand multiplies use eax and leave the high half
// in edx, and variable shifts take their count from cl.
constexpr operand t0 = r(rax), t1 = r(rcx), t2 = r(rdx);

constexpr record R(op c, operand a = {}, operand b = {}) { return {c, c_none, a, b}; }
constexpr record C(op c, cond cc, operand a = {}, operand b = {}) { return {c, cc, a, b}; }

// rd = rs op rt, and rt = rs op immediate.
#define REG3(name, o) constexpr record name[] = {R(op::mov, t0, G(f_rs)), R(o, t0, G(f_rt)), R(op::mov, G(f_rd), t0)}
// The field is a parameter because arithmetic sign-extends the immediate and logic zero-extends
// it: 0xffff is -1 for addiu but 65535 for ori.
#define IMM2(name, o, f) constexpr record name[] = {R(op::mov, t0, G(f_rs)), R(o, t0, F(f)), R(op::mov, G(f_rt), t0)}

REG3(t_addu, op::add);
REG3(t_subu, op::sub);
REG3(t_and, op::and_);
REG3(t_or, op::or_);
REG3(t_xor, op::xor_);
IMM2(t_addiu, op::add, f_simm);
IMM2(t_andi, op::and_, f_uimm);
IMM2(t_ori, op::or_, f_uimm);
IMM2(t_xori, op::xor_, f_uimm);

constexpr record t_nor[] = {R(op::mov, t0, G(f_rs)), R(op::or_, t0, G(f_rt)), R(op::not_, t0),
                            R(op::mov, G(f_rd), t0)};
// A signed overflow leaves before the destination is written (trap_at 2).
constexpr record t_add[] = {R(op::mov, t0, G(f_rs)), R(op::add, t0, G(f_rt)), R(op::mov, G(f_rd), t0)};
// The same three-record shape as t_add, so index 2 again falls between the arithmetic, whose
// overflow flag is still intact, and the register write.
constexpr record t_sub[] = {R(op::mov, t0, G(f_rs)), R(op::sub, t0, G(f_rt)), R(op::mov, G(f_rd), t0)};
constexpr record t_addi[] = {R(op::mov, t0, G(f_rs)), R(op::add, t0, F(f_simm)), R(op::mov, G(f_rt), t0)};
// setcc writes just the low byte, so t1 is cleared first. The clearing stands before the compare
// so that nothing comes between the flags and their use.
constexpr record t_slt[] = {R(op::mov, t0, G(f_rs)), R(op::mov, t1, imm(0)), R(op::cmp, t0, G(f_rt)),
                            C(op::setcc, c_l, r8b(rcx)), R(op::mov, G(f_rd), t1)};
constexpr record t_sltu[] = {R(op::mov, t0, G(f_rs)), R(op::mov, t1, imm(0)), R(op::cmp, t0, G(f_rt)),
                             C(op::setcc, c_b, r8b(rcx)), R(op::mov, G(f_rd), t1)};
constexpr record t_slti[] = {R(op::mov, t0, G(f_rs)), R(op::mov, t1, imm(0)), R(op::cmp, t0, F(f_simm)),
                             C(op::setcc, c_l, r8b(rcx)), R(op::mov, G(f_rt), t1)};
// The immediate is sign-extended and then compared unsigned: 0xffff becomes 0xffffffff, and any rs
// except 0xffffffff gives 1.
constexpr record t_sltiu[] = {R(op::mov, t0, G(f_rs)), R(op::mov, t1, imm(0)), R(op::cmp, t0, F(f_simm)),
                              C(op::setcc, c_b, r8b(rcx)), R(op::mov, G(f_rt), t1)};
constexpr record t_lui[] = {R(op::mov, G(f_rt), F(f_upper))};

#define SHIFT_IMM(name, o) constexpr record name[] = {R(op::mov, t0, G(f_rt)), R(o, t0, F(f_sa)), R(op::mov, G(f_rd), t0)}
// No masking of the count is needed: a 32-bit x64 shift uses the low five bits of cl, as the MIPS
// shift does with rs.
#define SHIFT_VAR(name, o)                                                                        \
    constexpr record name[] = {R(op::mov, t1, G(f_rs)), R(op::mov, t0, G(f_rt)), R(o, t0, r8b(rcx)), \
                               R(op::mov, G(f_rd), t0)}
SHIFT_IMM(t_sll, op::shl);
SHIFT_IMM(t_srl, op::shr);
SHIFT_IMM(t_sra, op::sar);
SHIFT_VAR(t_sllv, op::shl);
SHIFT_VAR(t_srlv, op::shr);
SHIFT_VAR(t_srav, op::sar);

// The product arrives in edx:eax. With -1 and 2, LO gets 0xfffffffe and HI 0xffffffff; the
// unsigned form below gives HI 1.
constexpr record t_mult[] = {R(op::mov, t0, G(f_rs)), R(op::imul1, G(f_rt)), R(op::mov, LO(), t0),
                             R(op::mov, HI(), t2)};
constexpr record t_multu[] = {R(op::mov, t0, G(f_rs)), R(op::mul, G(f_rt)), R(op::mov, LO(), t0),
                              R(op::mov, HI(), t2)};
constexpr record t_mfhi[] = {R(op::mov, t0, HI()), R(op::mov, G(f_rd), t0)};
constexpr record t_mflo[] = {R(op::mov, t0, LO()), R(op::mov, G(f_rd), t0)};
constexpr record t_mthi[] = {R(op::mov, t0, G(f_rs)), R(op::mov, HI(), t0)};
constexpr record t_mtlo[] = {R(op::mov, t0, G(f_rs)), R(op::mov, LO(), t0)};

#undef REG3
#undef IMM2
#undef SHIFT_IMM
#undef SHIFT_VAR

// Taking the array by reference lets the count follow the template's length. The info only points
// at the array, which lives for the whole program.
template <size_t n>
constexpr info alu(const record (&t)[n], u8 trap_at = 0) {
    info i;
    i.k = kind::alu;
    i.records = t;
    i.count = n;
    i.trap_at = trap_at;
    return i;
}

constexpr info memory(kind k, u8 width, bool sign = false) {
    info i;
    i.k = k;
    i.width = width;
    i.sign = sign;
    return i;
}

}  // namespace

info classify(u32 word, const decode_entry* entry) {
    // Tested before entry is touched; word 0 encodes a shift of r0 by nothing.
    if (word == 0)
        return {kind::nop};
    // Must precede the opcode tables, which have no rows for jumps and would class them as
    // interpreter calls.
    if (entry->handler && (entry->flags & df_branch_mask))
        return {kind::branch};
    u32 primary = word >> 26;
    // These five loads also satisfy delayed_producer, so they have to be picked out before that
    // test to keep their fast path.
    switch (primary) {
    case 32: return memory(kind::load, 1, true);
    case 33: return memory(kind::load, 2, true);
    case 35: return memory(kind::load, 4);
    case 36: return memory(kind::load, 1);
    case 37: return memory(kind::load, 2);
    default: break;
    }
    // The other late results (the merging loads, the coprocessor-2
    // moves) are the interpreter's routine's business.
    if (delayed_producer(word, entry))
        return {kind::call};
    if (primary == 0) {
        // Functions without a row, such as div (26), fall to the interpreter's routine.
        switch (word & 0x3f) {
        case 0: return alu(t_sll);
        case 2: return alu(t_srl);
        case 3: return alu(t_sra);
        case 4: return alu(t_sllv);
        case 6: return alu(t_srlv);
        case 7: return alu(t_srav);
        case 16: return alu(t_mfhi);
        case 17: return alu(t_mthi);
        case 18: return alu(t_mflo);
        case 19: return alu(t_mtlo);
        case 24: return alu(t_mult);
        case 25: return alu(t_multu);
        case 32: return alu(t_add, 2);
        case 33: return alu(t_addu);
        case 34: return alu(t_sub, 2);
        case 35: return alu(t_subu);
        case 36: return alu(t_and);
        case 37: return alu(t_or);
        case 38: return alu(t_xor);
        case 39: return alu(t_nor);
        case 42: return alu(t_slt);
        case 43: return alu(t_sltu);
        default: return {kind::call};
        }
    }
    switch (primary) {
    case 8: return alu(t_addi, 2);
    case 9: return alu(t_addiu);
    case 10: return alu(t_slti);
    case 11: return alu(t_sltiu);
    case 12: return alu(t_andi);
    case 13: return alu(t_ori);
    case 14: return alu(t_xori);
    case 15: return alu(t_lui);
    case 40: return memory(kind::store, 1);
    case 41: return memory(kind::store, 2);
    case 43: return memory(kind::store, 4);
    default: return {kind::call};
    }
}

// Opcodes 32 to 38 cover the merging loads 34 and 38 too; other producers are recognised by their
// flag. A word without a handler produces nothing.
bool delayed_producer(u32 word, const decode_entry* entry) {
    if (entry->handler == nullptr)
        return false;
    u32 primary = word >> 26;
    return (primary >= 32 && primary <= 38) || (entry->flags & df_hazard_makes) != 0;
}

// Finds the first record that stores to a guest register and turns its address back into a number:
// for rd = 5 the displacement is the gpr offset plus 20, and 20 / 4 is 5. mult or mthi write no
// general register and give 0.
u32 alu_destination(const info& i, u32 word) {
    for (u32 k = 0; k < i.count; ++k) {
        const record& rec = i.records[k];
        if (writes_first(rec) && rec.a.k == x64::kind::mem && rec.a.base == pseudo_gpr) {
            bool drop = false;
            operand o = resolve(rec.a, word, true, &drop);
            return drop ? 0 : static_cast<u32>(o.disp - static_cast<s32>(offsetof(r3000_state, gpr))) / 4;
        }
    }
    return 0;
}

// Compares and tests only read, and for the multiplies and divides the first operand is a source,
// the result going to rax and rdx implicitly.
bool writes_first(const record& rec) {
    switch (rec.code) {
    case op::cmp: case op::test: case op::push: case op::jcc: case op::jmp: case op::call:
    case op::mul: case op::imul1: case op::div: case op::idiv:
        return false;
    default:
        return true;
    }
}

operand resolve(const operand& o, u32 w, bool destination, bool* drop) {
    auto field_value = [&](u32 f) -> u32 {
        switch (f) {
        case f_rt: return (w >> 16) & 31;
        case f_rd: return (w >> 11) & 31;
        case f_rs: return (w >> 21) & 31;
        case f_sa: return (w >> 6) & 31;
        case f_uimm: return w & 0xffff;
        // Through s16 the sign bit spreads: 0xfffc becomes 0xfffffffc, which is -4.
        case f_simm: return static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xffff)));
        case f_upper: return (w & 0xffff) << 16;
        default: return 0;
        }
    };
    if (o.k == x64::kind::mem && o.base == pseudo_gpr) {
        u32 n = field_value(o.index);
        // drop is set but never cleared here, so the caller starts it at false. As a source, r0 is
        // read from its slot like any other register.
        if (destination && n == 0)
            *drop = true;
        return m(rbp, static_cast<s32>(offsetof(r3000_state, gpr) + 4 * n), o.size);
    }
    if (o.k == x64::kind::mem && o.base == pseudo_hi)
        return m(rbp, offsetof(r3000_state, hi), o.size);
    if (o.k == x64::kind::mem && o.base == pseudo_lo)
        return m(rbp, offsetof(r3000_state, lo), o.size);
    if (o.k == x64::kind::imm && o.base == pseudo_field) {
        u32 v = field_value(static_cast<u32>(o.disp));
        // Sign-extended fields stay negative; the others are unsigned.
        return imm(o.disp == f_simm ? static_cast<s64>(static_cast<s32>(v)) : static_cast<s64>(v));
    }
    // Real registers and plain immediates pass through unchanged.
    return o;
}

}  // namespace r3000_templates
