/*
 * Turns instruction records into x86-64 machine code through one table of encoding forms. Records
 * and label marks pile up in the emitter until flush walks them in order, binds labels to buffer
 * offsets, makes small rewrites and calls encode for what remains. encode takes the first form
 * whose operand patterns and size match and writes prefix, REX, opcode, ModRM, immediate and
 * displacement in that order. A jump to a label with no offset yet gets a zero 32-bit field and an
 * entry in the fix list, which resolve patches afterwards. So the order is reset, add and bind,
 * flush, then resolve.
 */
#include "mips/src/x64_emitter.h"

#include <cstring>

#include "platform/qel_assert.h"

namespace x64 {

namespace {

// What an operand must be for a form to match.
enum pattern : u8 {
    p_none,
    p_reg,     // a register
    p_mem,     // a memory operand
    p_rm,      // either
    p_rm8,     // register or memory of one byte (movzx/movsx sources)
    p_rm16,    // ... of two bytes
    p_imm,     // an immediate that fits the operand size
    p_imm32s,  // an immediate that fits a sign-extended 32-bit field
    p_imm8s,   // an immediate that fits a sign-extended byte
    p_one,     // the immediate 1 (implicit in the encoding)
    p_cl,      // the register cl
    p_label,   // a code address
    p_acc,     // the accumulator (al, ax, eax, rax)
};

// The f_rm_a, f_rm_b and f_digit flags are alternatives that say where ModRM gets its two halves;
// a form with none of them has no ModRM byte. The other flags adjust the opcode or say what
// follows it.
enum form_flags : u16 {
    f_rm_a = 0x1,     // ModRM: r/m from operand a, reg from operand b
    f_rm_b = 0x2,     // ModRM: r/m from operand b, reg from operand a
    f_digit = 0x4,    // ModRM: r/m from operand a, reg field is the digit
    f_plusr = 0x8,    // register number of operand a added to the opcode
    f_w = 0x10,       // byte operands take the opcode one lower
    f_imm = 0x20,     // immediate of the operand size (at most 4 bytes)
    f_imm8 = 0x40,    // one immediate byte
    f_imm64 = 0x80,   // eight immediate bytes
    f_cc = 0x100,     // condition added to the last opcode byte
    f_rel8 = 0x200,   // 8-bit displacement, when the target is known and near
    f_rel32 = 0x400,  // 32-bit displacement
    f_no_w = 0x800,   // 64 bits by default: no REX.W
};

// Each bit has the value of the operand size in bytes, so a size can be tested directly against
// the mask: 4 & s48 is nonzero, 2 & s48 is zero.
enum size_bits : u8 { s1 = 1, s2 = 2, s4 = 4, s8 = 8, s48 = 12, s248 = 14, s1248 = 15 };

// One way to encode an op. A sizes mask of 0 skips the size check, as label jumps and operand-less
// instructions need. digit is the opcode extension that goes into the reg field of ModRM when
// f_digit is set.
struct form {
    op code;
    pattern a, b;
    u8 sizes;
    u8 opcode[2];
    u8 opcode_length;
    u16 flags;
    u8 digit;
};

// n is both the opcode block and the ModRM digit: cmp has n = 7, giving 0x39, 0x3b and 0x3d, or
// 0x81 with digit 7. The order favours short code: add eax, 1 matches the 0x83 form and takes 3
// bytes, where the accumulator form would take 5.
#define ALU(o, n)                                                      \
    {o, p_rm, p_reg, s1248, {u8(8 * n + 1)}, 1, f_rm_a | f_w, 0},      \
    {o, p_reg, p_mem, s1248, {u8(8 * n + 3)}, 1, f_rm_b | f_w, 0},     \
    {o, p_rm, p_imm8s, s248, {0x83}, 1, f_digit | f_imm8, n},          \
    {o, p_acc, p_imm, s1248, {u8(8 * n + 5)}, 1, f_w | f_imm, 0},      \
    {o, p_rm, p_imm, s1248, {0x81}, 1, f_digit | f_w | f_imm, n}
// The shift by one comes first because it needs no immediate byte; the general immediate form
// would match a count of 1 as well.
#define SHIFT(o, n)                                                    \
    {o, p_rm, p_one, s1248, {0xd1}, 1, f_digit | f_w, n},              \
    {o, p_rm, p_cl, s1248, {0xd3}, 1, f_digit | f_w, n},               \
    {o, p_rm, p_imm8s, s1248, {0xc1}, 1, f_digit | f_w | f_imm8, n}
#define UNARY(o, n) {o, p_rm, p_none, s1248, {0xf7}, 1, f_digit | f_w, n}

// The encoding forms, tried in order; the first that matches is used.
constexpr form forms[] = {
    {op::mov, p_rm, p_reg, s1248, {0x89}, 1, f_rm_a | f_w, 0},
    {op::mov, p_reg, p_mem, s1248, {0x8b}, 1, f_rm_b | f_w, 0},
    {op::mov, p_reg, p_imm, s1, {0xb0}, 1, f_plusr | f_imm, 0},
    {op::mov, p_reg, p_imm, s2 | s4, {0xb8}, 1, f_plusr | f_imm, 0},
    {op::mov, p_reg, p_imm32s, s8, {0xc7}, 1, f_digit | f_imm, 0},
    {op::mov, p_reg, p_imm, s8, {0xb8}, 1, f_plusr | f_imm64, 0},
    {op::mov, p_mem, p_imm, s1248, {0xc7}, 1, f_digit | f_w | f_imm, 0},
    ALU(op::add, 0), ALU(op::or_, 1), ALU(op::adc, 2), ALU(op::sbb, 3),
    ALU(op::and_, 4), ALU(op::sub, 5), ALU(op::xor_, 6), ALU(op::cmp, 7),
    {op::test, p_rm, p_reg, s1248, {0x85}, 1, f_rm_a | f_w, 0},
    {op::test, p_acc, p_imm, s1248, {0xa9}, 1, f_w | f_imm, 0},
    {op::test, p_rm, p_imm, s1248, {0xf7}, 1, f_digit | f_w | f_imm, 0},
    SHIFT(op::shl, 4), SHIFT(op::shr, 5), SHIFT(op::sar, 7),
    UNARY(op::not_, 2), UNARY(op::neg, 3), UNARY(op::mul, 4), UNARY(op::imul1, 5),
    UNARY(op::div, 6), UNARY(op::idiv, 7),
    {op::imul, p_reg, p_rm, s248, {0x0f, 0xaf}, 2, f_rm_b, 0},
    {op::movzx, p_reg, p_rm8, s248, {0x0f, 0xb6}, 2, f_rm_b, 0},
    {op::movzx, p_reg, p_rm16, s48, {0x0f, 0xb7}, 2, f_rm_b, 0},
    {op::movsx, p_reg, p_rm8, s248, {0x0f, 0xbe}, 2, f_rm_b, 0},
    {op::movsx, p_reg, p_rm16, s48, {0x0f, 0xbf}, 2, f_rm_b, 0},
    {op::lea, p_reg, p_mem, s48, {0x8d}, 1, f_rm_b, 0},
    {op::setcc, p_rm, p_none, s1, {0x0f, 0x90}, 2, f_digit | f_cc, 0},
    {op::cmovcc, p_reg, p_rm, s248, {0x0f, 0x40}, 2, f_rm_b | f_cc, 0},
    {op::jcc, p_label, p_none, 0, {0x70}, 1, f_cc | f_rel8, 0},
    {op::jcc, p_label, p_none, 0, {0x0f, 0x80}, 2, f_cc | f_rel32, 0},
    {op::jmp, p_label, p_none, 0, {0xeb}, 1, f_rel8, 0},
    {op::jmp, p_label, p_none, 0, {0xe9}, 1, f_rel32, 0},
    {op::jmp, p_rm, p_none, s8, {0xff}, 1, f_digit | f_no_w, 4},
    {op::call, p_label, p_none, 0, {0xe8}, 1, f_rel32, 0},
    {op::call, p_rm, p_none, s8, {0xff}, 1, f_digit | f_no_w, 2},
    {op::push, p_reg, p_none, s8, {0x50}, 1, f_plusr | f_no_w, 0},
    {op::pop, p_reg, p_none, s8, {0x58}, 1, f_plusr | f_no_w, 0},
    {op::ret, p_none, p_none, 0, {0xc3}, 1, 0, 0},
    {op::cdq, p_none, p_none, 0, {0x99}, 1, 0, 0},
    {op::nop, p_none, p_none, 0, {0x90}, 1, 0, 0},
    {op::int3, p_none, p_none, 0, {0xcc}, 1, 0, 0},
};

#undef ALU
#undef SHIFT
#undef UNARY

// Indexed by the value of op, so the order must follow that enum. imul appears twice because imul1
// and imul share a mnemonic, and set, cmov and j are stems without their condition.
constexpr const char* names[] = {
    "mov", "add", "or", "adc", "sbb", "and", "sub", "xor", "cmp", "test",
    "shl", "shr", "sar", "not", "neg", "mul", "imul", "div", "idiv", "imul",
    "movzx", "movsx", "lea", "set", "cmov", "j", "jmp", "call", "push", "pop", "ret", "cdq",
    "nop", "int3",
};
// Catches a missing or extra name, but not two names in the wrong order.
static_assert(sizeof names / sizeof names[0] == size_t(op::count));

// Accepts the signed and the unsigned reading of a field, since both give the same bytes: -1 and
// 255 are each 0xff in one byte.
bool fits(s64 v, int bytes) {
    switch (bytes) {
    case 1: return v >= -128 && v <= 255;
    case 2: return v >= -32768 && v <= 65535;
    case 4: return v >= -2147483648LL && v <= 4294967295LL;
    default: return true;
    }
}

// size is the instruction's size, taken from operand a. Register and memory patterns do not
// compare it with the operand's own size, except where the pattern itself names one.
bool matches(pattern p, const operand& o, int size) {
    switch (p) {
    case p_none: return o.k == kind::none;
    case p_reg: return o.k == kind::reg;
    case p_mem: return o.k == kind::mem;
    case p_rm: return o.k == kind::reg || o.k == kind::mem;
    case p_rm8: return (o.k == kind::reg || o.k == kind::mem) && o.size == 1;
    case p_rm16: return (o.k == kind::reg || o.k == kind::mem) && o.size == 2;
    // With 64-bit operands the processor sign-extends a 4-byte immediate, so the upper limit drops
    // to 2147483647. 0xffffffff is accepted at size 4 but refused at size 8, where it would turn
    // into -1.
    case p_imm: return o.k == kind::imm && fits(o.imm, size == 8 ? 4 : size) &&
                       (size != 8 || (o.imm >= -2147483648LL && o.imm <= 2147483647LL));
    case p_imm32s: return o.k == kind::imm && o.imm >= -2147483648LL && o.imm <= 2147483647LL;
    case p_imm8s: return o.k == kind::imm && o.imm >= -128 && o.imm <= 127;
    case p_one: return o.k == kind::imm && o.imm == 1;
    case p_cl: return o.k == kind::reg && o.base == rcx && o.size == 1;
    case p_label: return o.k == kind::label;
    case p_acc: return o.k == kind::reg && o.base == rax;
    }
    return false;
}

// The mov r64, imm forms differ only in range: the sign-extended one first
// when it fits, else the full 64-bit immediate.
bool form_matches(const form& f, const record& rec, int size) {
    if (f.code != rec.code)
        return false;
    if (f.sizes && !(f.sizes & size))
        return false;
    // matches would hold p_imm at size 8 to the signed 32-bit range, so the eight-byte form checks
    // the operand kinds here and takes any value.
    if (f.code == op::mov && f.b == p_imm && size == 8 && (f.flags & f_imm64))
        return rec.a.k == kind::reg && rec.b.k == kind::imm;
    return matches(f.a, rec.a, size) && matches(f.b, rec.b, size);
}

// A byte register numbered 4-7 means spl..dil only with a REX prefix.
bool needs_rex_for_byte(const operand& o) {
    return o.k == kind::reg && o.size == 1 && o.base >= 4 && o.base < 8;
}

struct writer {
    u8* p;
    int n = 0;
    void byte(u32 v) { p[n++] = static_cast<u8>(v); }
    // Writes the low count bytes, least significant first: -2 in four bytes becomes fe ff ff ff.
    // The value is shifted as unsigned.
    void bytes(s64 v, int count) {
        for (int i = 0; i < count; ++i)
            byte(static_cast<u32>(static_cast<u64>(v) >> (8 * i)));
    }
};

// ModRM (and SIB and displacement) for reg field `field` and operand rm.
void modrm(writer& w, u32 field, const operand& rm) {
    // Only three bits fit here; the fourth bit of a register number travels in REX, which encode
    // has already written.
    field &= 7;
    if (rm.k == kind::reg) {
        w.byte(0xc0 | field << 3 | (rm.base & 7));
        return;
    }
    QEL_ASSERT(rm.k == kind::mem && rm.base != no_reg);
    u32 base = rm.base & 7;
    // rbp and r13 as a base have no form without a displacement.
    bool need_disp = rm.disp != 0 || base == 5;
    // mod 0 has no displacement, 1 has a signed byte and 2 has four bytes. [rbp] with disp 0 gets
    // mod 1 and a zero byte, while disp 128 is already too large for the byte and takes mod 2.
    u32 mod = !need_disp ? 0 : (rm.disp >= -128 && rm.disp <= 127) ? 1 : 2;
    if (rm.index != no_reg) {
        // Index number 4 in a SIB byte means no index, so rsp cannot serve as one. r12 can,
        // because REX.X tells it apart.
        QEL_ASSERT((rm.index & 15) != rsp);
        u32 ss = rm.scale == 8 ? 3 : rm.scale == 4 ? 2 : rm.scale == 2 ? 1 : 0;
        w.byte(mod << 6 | field << 3 | 4);
        w.byte(ss << 6 | (rm.index & 7) << 3 | base);
    } else if (base == 4) {
        // rsp and r12 as a base always take a SIB byte.
        w.byte(mod << 6 | field << 3 | 4);
        // Scale 1, no index, base 4: the SIB byte that stands for the plain base register.
        w.byte(0x24);
    } else {
        w.byte(mod << 6 | field << 3 | base);
    }
    if (mod == 1)
        w.bytes(rm.disp, 1);
    else if (mod == 2)
        w.bytes(rm.disp, 4);
}

}  // namespace

const char* mnemonic(op code) { return names[size_t(code)]; }

// at is needed because relative displacements count from the end of the instruction at its run
// address, which can differ from out. A negative destination means the target is not known yet.
int encode(const record& rec, u8* out, u64 at, s64 label_address, int* fixup) {
    *fixup = -1;
    int size = 0;
    if (rec.a.k == kind::reg || rec.a.k == kind::mem)
        size = rec.a.size;
    // Push and pop forms exist at size 8 alone, so a register operand left at the default size of
    // 4 still matches.
    if (rec.code == op::push || rec.code == op::pop)
        size = 8;
    s64 destination = label_address;
    if (rec.a.k == kind::label && rec.a.absolute)
        destination = rec.a.imm;

    for (const form& f : forms) {
        if (!form_matches(f, rec, size))
            continue;
        bool rel8 = f.flags & f_rel8;
        if (rel8 && destination < 0)
            continue;
        // Each attempt starts again at out, so the bytes of a short jump that proved out of range
        // are overwritten by the next form. The 0x66 prefix goes first because REX must stand
        // directly before the opcode.
        writer w{out};
        if (size == 2)
            w.byte(0x66);
        // REX: W for 64-bit operands, R/X/B for the high registers.
        u32 rex = 0;
        const operand* rm = nullptr;
        const operand* field_reg = nullptr;
        if (f.flags & f_rm_a) {
            rm = &rec.a;
            field_reg = &rec.b;
        } else if (f.flags & f_rm_b) {
            rm = &rec.b;
            field_reg = &rec.a;
        } else if (f.flags & f_digit) {
            rm = &rec.a;
        }
        if (size == 8 && !(f.flags & f_no_w))
            rex |= 8;
        if (field_reg && field_reg->base >= 8)
            rex |= 4;
        if (rm) {
            if (rm->k == kind::mem && rm->index != no_reg && rm->index >= 8)
                rex |= 2;
            // no_reg is 0xff and would pass the test for a high register, hence the extra
            // comparison here and for the index.
            if (rm->base >= 8 && rm->base != no_reg)
                rex |= 1;
        }
        if ((f.flags & f_plusr) && rec.a.base >= 8)
            rex |= 1;
        bool byte_rex = needs_rex_for_byte(rec.a) || needs_rex_for_byte(rec.b);
        if (rex || byte_rex)
            w.byte(0x40 | rex);
        // Adjustments apply to the last opcode byte, leaving a 0x0f escape alone: jcc with c_ne
        // (5) turns 0f 80 into 0f 85, and a byte-sized mov turns 0x89 into 0x88.
        for (int i = 0; i < f.opcode_length; ++i) {
            u32 b = f.opcode[i];
            bool last = i == f.opcode_length - 1;
            if (last && (f.flags & f_w) && size == 1)
                b -= 1;
            if (last && (f.flags & f_plusr))
                b += rec.a.base & 7;
            if (last && (f.flags & f_cc))
                b += rec.cc & 15;
            w.byte(b);
        }
        // Digit forms leave field_reg null, so the digit must be chosen without touching it.
        if (rm)
            modrm(w, (f.flags & f_digit) ? f.digit : field_reg->base, *rm);
        const operand& value = (f.flags & (f_imm | f_imm8 | f_imm64)) ? rec.b : rec.a;
        if (f.flags & f_imm8)
            w.bytes(value.imm, 1);
        else if (f.flags & f_imm64)
            w.bytes(value.imm, 8);
        else if (f.flags & f_imm)
            w.bytes(value.imm, size == 8 ? 4 : size);
        if (rel8) {
            // The displacement byte is not written yet, hence the + 1. A jmp at 100 to itself has
            // w.n = 1, so d = 100 - 102 = -2. Out of range, the loop goes on to the 32-bit form,
            // which stands later in the table.
            s64 d = destination - static_cast<s64>(at + w.n + 1);
            if (d < -128 || d > 127)
                continue;
            w.bytes(d, 1);
        } else if (f.flags & f_rel32) {
            // Reports the field's offset within this instruction; flush adds the buffer position
            // to it.
            if (destination < 0) {
                *fixup = w.n;
                w.bytes(0, 4);
            } else {
                s64 d = destination - static_cast<s64>(at + w.n + 4);
                QEL_ASSERT(d >= -2147483648LL && d <= 2147483647LL);
                w.bytes(d, 4);
            }
        }
        return w.n;
    }
    QEL_ASSERT(!"no encoding for this record");
    return 0;
}

// Drops all labels and pending fixes too, so label numbers from before a reset no longer mean
// anything.
void emitter::reset(u8* write, u64 run, size_t room_bytes) {
    records.clear();
    marks.clear();
    labels.clear();
    fixes.clear();
    write_base = write;
    run_base = run;
    capacity = room_bytes;
    position = 0;
}

// The label starts at -1, unbound, and gets its offset in flush rather than in bind.
u32 emitter::new_label() {
    labels.push_back(-1);
    return static_cast<u32>(labels.size() - 1);
}

// Stores the index of the next record, since its byte offset is unknown until encoding. Records
// are only appended between flushes, so marks stay sorted by record, which flush relies on.
void emitter::bind(u32 number) { marks.push_back({records.size(), number}); }

u64 emitter::label_address(u32 number) const {
    QEL_ASSERT(number < labels.size() && labels[number] >= 0);
    return run_base + static_cast<u64>(labels[number]);
}

namespace {

bool reads_flags(const record& r) {
    return r.code == op::jcc || r.code == op::setcc || r.code == op::cmovcc ||
           r.code == op::adc || r.code == op::sbb;
}

// Shifts are left out because a count of zero keeps the old flags, and not_ because it changes
// none. An op missing here merely prevents a rewrite.
bool writes_flags(const record& r) {
    switch (r.code) {
    case op::add: case op::or_: case op::and_: case op::sub: case op::xor_: case op::cmp:
    case op::test: case op::neg: case op::mul: case op::imul1: case op::imul:
        return true;
    default:
        return false;
    }
}

// After a transfer the code at the target might read the flags, so the scan cannot look past one.
bool transfers(const record& r) {
    return r.code == op::jmp || r.code == op::call || r.code == op::ret || r.code == op::jcc;
}

}  // namespace

// The flags a record leaves are dead when a later record sets them before
// any reads them, with no label or jump between (conservative).
bool emitter::flags_dead_after(size_t index) const {
    for (size_t j = index + 1; j < records.size(); ++j) {
        for (const mark& k : marks)
            if (k.record == j)
                return false;
        const record& r = records[j];
        // Readers are tested before writers: adc and sbb do both, and their read comes first.
        if (reads_flags(r) || transfers(r))
            return false;
        if (writes_flags(r))
            return true;
    }
    // Running out of records proves nothing, since a later batch may begin with a reader.
    return false;
}

bool emitter::flush() {
    size_t next_mark = 0;
    bool ok = true;
    for (size_t i = 0; i < records.size() && ok; ++i) {
        // Labels are bound before the record can be skipped, so a label on a dropped copy lands on
        // the next instruction written. Several labels may share one record.
        while (next_mark < marks.size() && marks[next_mark].record == i)
            labels[marks[next_mark++].label] = static_cast<s64>(position);
        record rec = records[i];
        if (rec.code == op::mov && rec.a.k == kind::reg && rec.b.k == kind::reg &&
            rec.a.base == rec.b.base && rec.a.size == rec.b.size)
            continue;  // a copy onto itself
        // Zeroing by xor is shorter but overwrites the flags, so it needs them dead: between a cmp
        // and its jcc the mov stays.
        if (rec.code == op::mov && rec.a.k == kind::reg && rec.b.k == kind::imm &&
            rec.b.imm == 0 && flags_dead_after(i)) {
            // A 32-bit write clears the upper half of the register, so mov rax, 0 becomes xor eax,
            // eax: 2 bytes instead of 7. Sizes 1 and 2 are kept, because the remaining bits must
            // survive.
            u8 sz = rec.a.size == 8 ? 4 : rec.a.size;
            rec = {op::xor_, c_none, r(reg(rec.a.base), sz), r(reg(rec.a.base), sz)};
        }
        // Checked before encoding because encode has no bound of its own. The last few bytes may
        // therefore stay unused even if a short instruction would fit.
        if (room() < 16) {
            ok = false;
            break;
        }
        // Backward jumps find their label's offset here and may use the short form. Forward jumps
        // keep -1 and get the 32-bit form, since their distance is still open.
        s64 known = -1;
        if (rec.a.k == kind::label && !rec.a.absolute) {
            QEL_ASSERT(rec.a.imm >= 0 && size_t(rec.a.imm) < labels.size());
            if (labels[rec.a.imm] >= 0)
                known = static_cast<s64>(run_base) + labels[rec.a.imm];
        }
        int field;
        int n = encode(rec, write_base + position, run_base + position, known, &field);
        if (field >= 0)
            fixes.push_back({position + field, static_cast<u32>(rec.a.imm)});
        position += n;
    }
    // Binds labels placed after the last record, such as one at the very end of the code.
    while (next_mark < marks.size())
        labels[marks[next_mark++].label] = static_cast<s64>(position);
    // labels and fixes are kept, so a jump can reach a label bound in a later flush.
    records.clear();
    marks.clear();
    return ok;
}

bool emitter::resolve() {
    for (const fix& f : fixes) {
        // The fix list stays whole on this return, so resolve can be called again once the label
        // is bound; patching a field twice writes the same value.
        if (labels[f.label] < 0)
            return false;
        // Both terms are buffer offsets, so the run address cancels out. A field at 10 with its
        // label at 50 gives 50 - 14 = 36.
        s64 d = labels[f.label] - static_cast<s64>(f.field + 4);
        s32 v = static_cast<s32>(d);
        // Copied bytewise because the field can sit at any alignment, and through write_base
        // because run_base may be another mapping.
        std::memcpy(write_base + f.field, &v, 4);
    }
    fixes.clear();
    return true;
}

}  // namespace x64
