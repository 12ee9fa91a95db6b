// Instruction decoding tables shared by every MIPS processor kind, the
// lookup through them and the disassembly format language.
//
// A processor's tables are an array of descriptors, element 0 the root. A
// row whose format is "!x" (and that has no handler) continues the lookup in
// another descriptor of the same array.
#pragma once

#include "platform/types.h"

class mips_cpu;

using decode_handler = void (*)(mips_cpu* cpu, u32 word);

// decode_entry::flags
enum decode_flags : u32 {
    df_relative = 0x1,        // target = delay slot + simm * 4
    df_absolute = 0x2,        // target = (delay slot & 0xf8000000) | index << 2
    df_register = 0x4,        // target = rs
    df_link31 = 0x8,          // jal
    df_link31_regimm = 0x10,  // bltzal, bgezal
    df_link_rd = 0x20,        // jalr
    df_unconditional = 0x40,
    df_link_other = 0x80,
    df_eret = 0x100,
    df_new_entry = 0x200,     // the next instruction starts an entry point
    df_var_rs0 = 0x400,       // variants: rs is r0
    df_var_rt0 = 0x800,       //           rt is r0
    df_var_rd_rs = 0x1000,    //           rd == rs
    df_var_rd_rt = 0x2000,    //           rd == rt
    df_var_rt_rs = 0x4000,    //           rt == rs
    df_store = 0x8000,
    df_hazard_makes = 0x00ff0000,
    df_hazard_uses = 0xff000000,
    df_branch_mask = 0xff,    // non-zero: the instruction has a delay slot
};

struct decode_entry {
    decode_handler handler = nullptr;
    decode_handler alternative = nullptr;
    const char* format = nullptr;  // "illegal" or "" marks an invalid row
    u32 flags = 0;
    // Letter index after '!' in format ('a' = 0), or -1: the redirect,
    // taken from the format when the table is built.
    s8 redirect = -1;
};

struct decode_table {
    s32 tag;
    const decode_entry* entries;
    u32 shift;
    u32 mask;
};

// Builds a row; the redirect is derived from the format text.
constexpr decode_entry decode_row(const char* format, decode_handler handler = nullptr,
                                  u32 flags = 0, decode_handler alternative = nullptr) {
    decode_entry e;
    e.handler = handler;
    e.alternative = alternative;
    e.format = format;
    e.flags = flags;
    if (format && format[0] == '!' && format[1] >= 'a' && format[1] <= 'z')
        e.redirect = static_cast<s8>(format[1] - 'a');
    return e;
}

// The R3000A and R5900 lookup: from the root by the primary opcode, then
// through redirects ("!a" is descriptor 1). Only a row with a format
// redirects: an empty row ends the lookup, whatever its other fields hold.
inline const decode_entry* decode_lookup(const decode_table* tables, u32 word) {
    const decode_entry* e = &tables[0].entries[word >> 26];
    while (!e->handler && e->format && e->redirect >= 0) {
        const decode_table& t = tables[e->redirect + 1];
        e = &t.entries[(word >> t.shift) & t.mask];
    }
    return e;
}

// The vector units' lookup: from a descriptor the caller chooses, by its own
// shift and mask; "!a" there is descriptor 0.
inline const decode_entry* vu_decode_lookup(const decode_table* tables, u32 start, u32 word) {
    const decode_table* t = &tables[start];
    const decode_entry* e = &t->entries[(word >> t->shift) & t->mask];
    while (!e->handler && e->format && e->redirect >= 0) {
        t = &tables[e->redirect];
        e = &t->entries[(word >> t->shift) & t->mask];
    }
    return e;
}

// Register banks and unknown codes of one processor kind's disassembler.
struct disasm_context {
    mips_cpu* cpu;
    const char* format;
    u32 pc;
    u32 word;
    char* out;  // null: the text goes to print_message
    // Register name for bank ("" general, else e.g. "c0c") and number.
    const char* (*register_name)(mips_cpu* cpu, const char* bank, u32 number);
    // Expands an unknown %-code letter into dst (at most 64 bytes); false
    // prints the letter as it stands.
    bool (*code_hook)(mips_cpu* cpu, char letter, u32 word, char* dst);
    // Codes longer than a letter, tried first: expands the code starting
    // at code into dst and answers how many characters it took (0: none).
    u32 (*long_code_hook)(mips_cpu* cpu, const char* code, u32 word, char* dst) = nullptr;
};

// Expands the format into the library's static buffer, then into out or to
// print_message. Not reentrant.
void decode_format(const disasm_context& context);
