// R5900 disassembly and branch analysis.
#include <cstring>

#include "mips/src/decode.h"
#include "mips/src/r5900.h"
#include "platform/qel_assert.h"

namespace {

const char* r5900_register_name(mips_cpu* cpu, const char* bank, u32 number) {
    if (!bank[0])
        return cpu->register_name(number);
    QEL_ASSERT(!std::strcmp(bank, "c0c"));
    return cpu->register_name(70 + number);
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
    decode_format({cpu, format, pc, word, out, r5900_register_name, nullptr});
}

void r5900_cpu::disassemble(u32 at, u32 word, char* out) { r5900_disassemble(this, at, word, out); }

int r5900_analyze_branch(r5900_cpu* cpu, u32 word, u32 pc, u32* target) {
    return analyze_branch_row(*decode_lookup(r5900_tables, word), word, pc,
                              cpu->gpr[(word >> 21) & 31].w[0], target);
}
