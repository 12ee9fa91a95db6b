// R3000A disassembly and branch analysis.
#include <cstdio>
#include <cstring>

#include "mips/src/decode.h"
#include "mips/src/r3000.h"
#include "platform/qel_assert.h"

namespace {

// An empty bank leaves the number as it is; a named bank shifts it to that bank's block in the
// cpu's name list, so "c2d" with number 3 asks for name 84 + 3 = 87. Any other bank name is a
// programming error and asserts.
const char* r3000_register_name(mips_cpu* cpu, const char* bank, u32 number) {
    u32 base = 0;
    if (bank[0]) {
        if (!std::strcmp(bank, "c0c"))
            base = 35;
        else if (!std::strcmp(bank, "c2c"))
            base = 52;
        else if (!std::strcmp(bank, "c2d"))
            base = 84;
        else
            QEL_ASSERT(!"register bank");
    }
    return cpu->register_name(base + number);
}

const char* gte_command_name(u32 function) {
    switch (function) {
    case 1: return "rtps";
    case 6: return "nclip";
    case 12: return "op";
    case 16: return "dpcs";
    case 18: return "mvmva";
    case 19: return "ncds";
    case 20: return "cdp";
    case 22: return "ncdt";
    case 27: return "nccs";
    case 28: return "cc";
    case 30: return "ncs";
    case 32: return "nct";
    case 41: return "dpcl";
    case 42: return "dpct";
    case 45: return "avsz3";
    case 46: return "avsz4";
    case 63: return "ncct";
    }
    return "unknown";
}

// Supplies the text for %g, which the cop2 rows use for commands they do not name. False means the
// letter is not handled and dst is untouched; dst must have room for 64 bytes.
bool r3000_code(mips_cpu*, char letter, u32 word, char* dst) {
    if (letter != 'g')
        return false;
    std::snprintf(dst, 64, "%s", gte_command_name(word & 0xff));
    return true;
}

}  // namespace

void r3000_disassemble(mips_cpu* cpu, u32 pc, u32 word, char* out) {
    const char* format;
    // A zero word would decode as a sll into r0, so it is named before the tables are consulted.
    if (word == 0)
        format = "nop";
    else {
        const decode_entry* e = decode_lookup(r3000_tables, word);
        format = e->format ? e->format : "illegal";
    }
    decode_format({cpu, format, pc, word, out, r3000_register_name, r3000_code});
}

// The current value of rs goes along because a register jump's target is not in the instruction
// word; the answer holds only until that register changes.
int r3000_analyze_branch(r3000_cpu* cpu, u32 word, u32 pc, u32* target) {
    return analyze_branch_row(*decode_lookup(r3000_tables, word), word, pc,
                              cpu->gpr[(word >> 21) & 31], target);
}
