// R5900 disassembly and branch analysis.
#include <cstdio>
#include <cstring>

#include "mips/src/decode.h"
#include "mips/src/r5900.h"
#include "mips/src/vu.h"
#include "platform/qel_assert.h"

namespace {

const char* r5900_register_name(mips_cpu* cpu, const char* bank, u32 number) {
    if (!bank[0])
        return cpu->register_name(number);
    QEL_ASSERT(!std::strcmp(bank, "c0c"));
    return cpu->register_name(70 + number);
}

struct hook_state {
    u32 pc;
};
hook_state current;

// "%j": the jump target, the 26-bit index under the delay slot's top bits.
bool r5900_code(mips_cpu*, char letter, u32 word, char* dst) {
    if (letter != 'j')
        return false;
    std::snprintf(dst, 64, "0x%08x", ((current.pc + 4) & 0xf0000000u) | ((word & 0x3ffffff) << 2));
    return true;
}

// The coprocessor-2 codes: "%m" a VU0 macro instruction ("v" and its
// text), "%vfd" / "%vft" / "%vid" a VU0 register from bits 11-15 or
// 16-20, "%I" the interlock bit (bit 0) as ".I".
u32 r5900_cop2_code(mips_cpu*, const char* code, u32 word, char* dst) {
    if (code[0] == 'm') {
        char text[160];
        vu_disassemble_macro(word, text);
        dst[0] = 'v';
        std::memcpy(dst + 1, text, 62);  // macro texts are far shorter
        dst[63] = 0;
        return 1;
    }
    if (code[0] == 'I') {
        std::snprintf(dst, 64, "%s", (word & 1) ? ".I" : "");
        return 1;
    }
    if (code[0] != 'v')
        return 0;
    QEL_ASSERT((code[1] == 'f' || code[1] == 'i') && (code[2] == 'd' || code[2] == 't'));
    u32 number = (word >> (code[2] == 'd' ? 11 : 16)) & 31;
    std::snprintf(dst, 64, "%s%u", code[1] == 'f' ? "vf" : "vi", number);
    return 3;
}

}  // namespace

void r5900_disassemble(mips_cpu* cpu, u32 pc, u32 word, char* out) {
    const char* format;
    if (word == 0) {
        format = "nop";
    } else {
        const decode_entry* e = decode_lookup(r5900_tables, word);
        format = e->format ? e->format : "illegal";
    }
    current.pc = pc;
    decode_format({cpu, format, pc, word, out, r5900_register_name, r5900_code, r5900_cop2_code});
}

void r5900_cpu::disassemble(u32 at, u32 word, char* out) { r5900_disassemble(this, at, word, out); }

int r5900_analyze_branch(r5900_cpu* cpu, u32 word, u32 pc, u32* target) {
    const decode_entry* e = decode_lookup(r5900_tables, word);
    u32 f = e->flags;
    if (!(f & (df_relative | df_absolute | df_register)))
        return 0;
    if (f & df_relative)
        *target = pc + 4 + (static_cast<u32>(static_cast<s32>(static_cast<s16>(word & 0xffff))) << 2);
    else if (f & df_absolute)
        *target = ((pc + 4) & 0xf0000000u) | ((word & 0x3ffffff) << 2);
    else
        *target = cpu->gpr[(word >> 21) & 31].w[0];
    return (f & (df_link31 | df_link31_regimm | df_link_rd | df_link_other)) ? 1 : 2;
}
