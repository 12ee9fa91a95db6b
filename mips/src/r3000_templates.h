// What the recompiler emits for each R3000A instruction: the code
// templates of the arithmetic rows (instruction records whose operands may
// name guest registers and instruction fields), and the class of every
// other row (loads and stores with their fast paths, branches, and the
// rows that run the interpreter's own routine).
#pragma once

#include "mips/src/x64_emitter.h"
#include "platform/types.h"

struct decode_entry;

namespace r3000_templates {

enum class kind : u8 {
    nop,      // word 0
    alu,      // a template
    load,     // lb, lbu, lh, lhu, lw
    store,    // sb, sh, sw
    branch,   // has a delay slot
    call,     // the interpreter's routine
};

struct info {
    kind k = kind::call;
    const x64::record* records = nullptr;  // alu: the template
    u32 count = 0;
    u8 width = 0;        // load/store: bytes
    bool sign = false;   // load: sign-extended
    u8 trap_at = 0;      // alu: the record in front of which a signed
                         // overflow raises the exception (0: none)
};

info classify(u32 word, const decode_entry* entry);

// The load-delay model, kept in one place: a row whose result reaches its
// register one instruction late (every load, and the interpreter's
// coprocessor-2 moves). The instruction after one begins by taking the
// load in flight and ends by landing it, as the interpreter's step does.
bool delayed_producer(u32 word, const decode_entry* entry);
// The general register an arithmetic template writes (0 for none).
u32 alu_destination(const info& i, u32 word);

// Pseudo-operands of templates. A memory operand with base pseudo_gpr
// names the general register of instruction field `index` (0 rt, 1 rd,
// 2 rs); pseudo_hi and pseudo_lo name HI and LO; an immediate with base
// pseudo_field takes its value from field `disp` (3 sa, 4 the immediate
// zero-extended, 5 sign-extended, 7 shifted left by 16).
constexpr u8 pseudo_gpr = 0xf0, pseudo_hi = 0xf1, pseudo_lo = 0xf2, pseudo_field = 0xf3;
enum field : u8 { f_rt, f_rd, f_rs, f_sa, f_uimm, f_simm, f_unused, f_upper };

// The operand a template operand stands for in this word; `drop` is set
// when it names r0 as a destination (the record is then left out).
x64::operand resolve(const x64::operand& o, u32 word, bool destination, bool* drop);
// Whether a record writes its first operand.
bool writes_first(const x64::record& rec);

}  // namespace r3000_templates
