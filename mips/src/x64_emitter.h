// The recompiler's own small x86-64 assembler. Code is described as
// instruction records {op, condition, two operands}; the emitter collects
// them, rewrites a few, and encodes them from one table of encoding forms
// into a code buffer, patching forward jumps once their labels are bound.
#pragma once

#include <vector>

#include "platform/types.h"

namespace x64 {

// Host registers by their encoding number.
enum reg : u8 {
    rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15,
    no_reg = 0xff,
};

// Condition numbers as the processor numbers them.
enum cond : u8 {
    c_o, c_no, c_b, c_ae, c_e, c_ne, c_be, c_a, c_s, c_ns, c_p, c_np, c_l, c_ge, c_le, c_g,
    c_none = 0xff,
};

enum class op : u8 {
    mov, add, or_, adc, sbb, and_, sub, xor_, cmp, test,
    shl, shr, sar, not_, neg, mul, imul1, div, idiv, imul,
    movzx, movsx, lea, setcc, cmovcc, jcc, jmp, call, push, pop, ret, cdq, nop, int3,
    count,
};

enum class kind : u8 { none, reg, mem, imm, label };

// An operand. Sizes are in bytes (1, 2, 4 or 8); a memory operand is
// [base + index * scale + disp] with index optional; a label is either a
// label number of this emitter or an absolute host code address.
struct operand {
    kind k = kind::none;
    u8 size = 0;
    u8 base = no_reg;   // register number for kind::reg, base for memory
    u8 index = no_reg;
    u8 scale = 1;
    s32 disp = 0;
    s64 imm = 0;        // immediate, label number, or absolute target
    bool absolute = false;  // a label operand naming a host address
};

constexpr operand r(reg n, u8 size = 4) {
    operand o;
    o.k = kind::reg;
    o.size = size;
    o.base = n;
    return o;
}
constexpr operand r64(reg n) { return r(n, 8); }
constexpr operand r16(reg n) { return r(n, 2); }
constexpr operand r8b(reg n) { return r(n, 1); }
constexpr operand m(reg base, s32 disp, u8 size = 4) {
    operand o;
    o.k = kind::mem;
    o.size = size;
    o.base = base;
    o.disp = disp;
    return o;
}
constexpr operand mx(reg base, reg index, u8 scale, s32 disp, u8 size = 4) {
    operand o = m(base, disp, size);
    o.index = index;
    o.scale = scale;
    return o;
}
constexpr operand imm(s64 value, u8 size = 0) {
    operand o;
    o.k = kind::imm;
    o.size = size;
    o.imm = value;
    return o;
}
constexpr operand label(u32 number) {
    operand o;
    o.k = kind::label;
    o.imm = number;
    return o;
}
inline operand target(const void* host) {
    operand o;
    o.k = kind::label;
    o.imm = reinterpret_cast<s64>(host);
    o.absolute = true;
    return o;
}

struct record {
    op code = op::nop;
    cond cc = c_none;
    operand a, b;
};

// Mnemonic of an op (for listings and the encoder's own test).
const char* mnemonic(op code);

// Encodes one record at out (at most 16 bytes) for code that will run at
// address `at`; label operands must be absolute here, or `label_at` gives
// the host address of bound labels (negative: unbound, long form). Returns
// the length; `fixup` receives the offset of a 32-bit field left to patch
// (or -1). An operand combination that has no form is a program fault.
int encode(const record& rec, u8* out, u64 at, s64 label_address, int* fixup);

// Collects records and encodes them into a code buffer. The buffer is
// written through `write` and will run at `run` (the same memory, or a
// second mapping of it).
class emitter {
public:
    void reset(u8* write, u64 run, size_t capacity);

    void add(const record& rec) { records.push_back(rec); }
    void add(op code, operand a = {}, operand b = {}) { records.push_back({code, c_none, a, b}); }
    void add_cc(op code, cond cc, operand a = {}, operand b = {}) {
        records.push_back({code, cc, a, b});
    }

    u32 new_label();
    // Binds the label at the position the next record will take.
    void bind(u32 number);

    // Encodes everything collected; false when the buffer is full (the
    // caller then discards the code).
    bool flush();
    size_t size() const { return position; }
    u64 run_address() const { return run_base + position; }
    size_t room() const { return capacity - position; }
    // Where a bound label ended up (after flush).
    u64 label_address(u32 number) const;
    // Patches every jump to a label bound by now; false if one is unbound.
    bool resolve();

private:
    struct fix {
        size_t field;  // offset of the 32-bit displacement
        u32 label;
    };
    struct mark {
        size_t record;  // bound before this record
        u32 label;
    };
    std::vector<record> records;
    std::vector<mark> marks;
    std::vector<s64> labels;  // offset in the buffer, or -1
    std::vector<fix> fixes;
    u8* write_base = nullptr;
    u64 run_base = 0;
    size_t capacity = 0;
    size_t position = 0;

    bool flags_dead_after(size_t index) const;
};

}  // namespace x64
