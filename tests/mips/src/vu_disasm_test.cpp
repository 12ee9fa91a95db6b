// Vector-unit disassembly: every instruction of the test assembler's table
// disassembled and assembled back, every decode row reached by it, and the
// macro instructions and coprocessor-2 moves against the cross objdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mips/src/r5900.h"
#include "mips/src/vu.h"
#include "support/r5900_fixture.h"
#include "support/vu_encoder.h"

namespace {

using qel_test::vu_fields;
using qel_test::vu_instruction;

// Random operands for a pattern's placeholders (pc is where the pair sits).
vu_fields random_fields(const vu_instruction& in, std::mt19937& rng, u32 pc) {
    // pick(n) gives 0 to n - 1, so a power of two can fill a field to its last bit without
    // spilling into the next one.
    auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
    vu_fields f;
    // The mask, register and component fields are drawn whether or not the pattern uses them;
    // imm's range depends on the placeholder and is chosen below.
    f.dest = pick(16);
    f.fd = pick(32);
    f.fs = pick(32);
    f.ft = pick(32);
    f.bc = pick(4);
    f.fsf = pick(4);
    f.ftf = pick(4);
    const char* p = in.pattern;
    for (; *p; ++p) {
        if (*p != '$')
            continue;
        // A letter outside this list leaves imm as it is. A '$' at the very end would see the
        // terminator here and match no case.
        switch (p[1]) {
        case '5': f.imm = pick(32); break;
        case 'n': case 'u': f.imm = pick(0x800); break;
        case 'h': f.imm = pick(0x8000); break;
        case 'H': f.imm = pick(0x1000000); break;
        // A branch target is an absolute address, drawn as a signed 11-bit count of pairs from the
        // pair after the branch: at pc 0x100 a pick of 0x401 gives 0x108 + 1 * 8 = 0x110.
        case 'o': f.imm = pc + 8 + static_cast<u32>((static_cast<s32>(pick(0x800)) - 0x400) * 8); break;
        // A multiple of 8, the size of a pair, up to 0x3fff8.
        case 'c': f.imm = pick(0x8000) * 8; break;
        }
    }
    return f;
}

// The lower instruction's text comes first and the upper's follows the first "; ", which has to be
// there. Flag letters such as ET would stay with the lower half.
std::string half(const std::string& pair_text, bool upper) {
    size_t at = pair_text.find("; ");
    return upper ? pair_text.substr(at + 2) : pair_text.substr(0, at);
}

TEST(VuDisasm, EveryInstructionRoundTrips) {
    // A fixed seed brings a failing set of operands back on the next run.
    std::mt19937 rng(35);
    const u32 nop_upper = qel_test::vu_assemble("nop", true);
    for (const vu_instruction& in : qel_test::vu_instructions()) {
        for (int n = 0; n < 24; ++n) {
            u32 pc = (rng() % 0x800) * 8;
            vu_fields f = random_fields(in, rng, pc);
            u32 word = qel_test::vu_encode(in, f, pc);
            // The half that isn't under test is a nop without flag bits, so nothing is put in
            // front of the lower text.
            u32 pair[2] = {in.upper ? qel_test::vu_lower_nop : word, in.upper ? word : nop_upper};
            char out[160];
            vu_disassemble(pc, pair, out);
            std::string text = half(out, in.upper);
            ASSERT_EQ(text, qel_test::vu_render(in, f)) << in.pattern << " " << std::hex << word;
            // Assembling needs pc again, because a branch's text holds the target address and its
            // word the distance.
            ASSERT_EQ(qel_test::vu_assemble(text, in.upper, pc), word) << text;
            // Everything of the macro-mode set reads the same as a macro word.
            bool macro = in.upper || (word & 0x80000000u);
            if (macro && !std::strchr(in.pattern, 'o')) {
                // The low 25 bits go under the coprocessor-2 opcode, which drops the lower word's
                // bit 31.
                vu_disassemble_macro(0x4a000000u | (word & 0x01ffffffu), out);
                EXPECT_EQ(std::string(out), text);
            }
        }
    }
}

TEST(VuDisasm, EveryDecodeRowIsReached) {
    std::set<const decode_entry*> reached;
    for (const vu_instruction& in : qel_test::vu_instructions()) {
        u32 word = qel_test::vu_encode(in, vu_fields{});
        // Rows are told apart by address, so two rows with the same text still count as two.
        reached.insert(vu_decode_lookup(in.upper ? vu_upper_tables : vu_lower_tables, 0, word));
    }
    int rows = 0;
    for (const decode_table* tables : {vu_lower_tables, vu_upper_tables})
        for (u32 d = 0; d < 15; ++d)
            for (u32 i = 0; i <= tables[d].mask; ++i) {
                const decode_entry* e = &tables[d].entries[i];
                // Slots without a handler hold no instruction and would spoil the count below.
                if (!e->handler)
                    continue;
                ++rows;
                EXPECT_TRUE(reached.count(e)) << (tables == vu_lower_tables ? "lower " : "upper ")
                                              << d << " row " << i << " " << e->format;
            }
    // Once all rows are reached, equal counts mean that instructions and rows pair off one to one;
    // two instructions on one row would make the counts differ.
    EXPECT_EQ(rows, static_cast<int>(qel_test::vu_instructions().size()));
}

TEST(VuDisasm, PairFlagsAndTheIRegister) {
    u32 pair[2] = {0x3fc00000, qel_test::vu_assemble("addi.x vf1x,vf2x,i", true) | vu_bit_i | vu_bit_e | vu_bit_t};
    char out[160];
    vu_disassemble(0, pair, out);
    EXPECT_STREQ(out, "ET i=1.500000; addi.x vf1x,vf2x,i");
    u32 illegal[2] = {0x4e000000, 0x0000003b};
    vu_disassemble(0, illegal, out);
    EXPECT_STREQ(out, "illegal; illegal");
}

// objdump's text and ours in one shape: lower case, no '$', one blank
// after the mnemonic, numbers as values.
struct parsed {
    std::string mnemonic;
    // In the order of the text, with an address such as 0x0010(r4) split into offset and base.
    std::vector<std::string> operands;
};
parsed parse(std::string text, bool ours) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    text.erase(std::remove(text.begin(), text.end(), '$'), text.end());
    parsed p;
    size_t blank = text.find_first_of(" \t");
    // Without a blank the position is npos, so the whole text becomes the mnemonic and the
    // operands stay empty, as for vnop.
    p.mnemonic = text.substr(0, blank);
    std::string cur;
    auto flush = [&] {
        // Separators can touch, as ')' and ',' do, and must not give an empty operand.
        if (cur.empty())
            return;
        // r8 (ours) and 8 (objdump, numeric names) are the same register.
        if (ours && cur.size() > 1 && cur[0] == 'r' && std::isdigit(static_cast<unsigned char>(cur[1])))
            cur.erase(0, 1);
        char* end;
        // Base 0 reads 0x0010 as 16, but our vcallms prints bare hex such as 00007ff8, which needs
        // base 16. A token is a number when strtol uses it up, so vf1x stays text.
        long v = std::strtol(cur.c_str(), &end, ours && p.mnemonic == "vcallms" ? 16 : 0);
        if (*end == 0)
            cur = std::to_string(v);
        p.operands.push_back(cur);
        cur.clear();
    };
    if (blank != std::string::npos)
        for (char c : text.substr(blank)) {
            if (c == ',' || c == '(' || c == ')' || c == ' ' || c == '\t')
                flush();
            else
                cur += c;
        }
    // The last operand has no separator behind it.
    flush();
    return p;
}

class VuObjdump : public qel_test::r5900_machine {};

TEST_F(VuObjdump, MacroInstructionsAndMovesAgreeWithObjdump) {
    std::string command = std::string(QEL_MIPS_OBJDUMP) + " -d -m mips:5900 -M gpr-names=numeric " +
                          QEL_GUEST_DIR + "/ee_vu_macro_ops.elf";
    FILE* pipe = popen(command.c_str(), "r");
    // popen gives a stream even when the shell can't find objdump; the count after the loop
    // catches that case.
    ASSERT_NE(pipe, nullptr);
    char line[512];
    int compared = 0;
    std::set<std::string> seen;
    while (std::fgets(line, sizeof line, pipe)) {
        unsigned pc = 0, word = 0;
        int used = 0;
        // Headings and labels don't give two hex numbers. %n isn't counted in the result, so used
        // is tested apart; it then marks where objdump's text starts.
        if (std::sscanf(line, " %x: %x %n", &pc, &word, &used) < 2 || !used)
            continue;
        std::string theirs_text = line + used;
        while (!theirs_text.empty() && (theirs_text.back() == '\n' || theirs_text.back() == ' '))
            theirs_text.pop_back();
        if (word == 0x4c444444)
            continue;  // the break word that ends the listing
        char ours_text[256];
        r5900_disassemble(&cpu, pc, word, ours_text);
        SCOPED_TRACE(line);
        parsed theirs = parse(theirs_text, false), ours = parse(ours_text, true);
        // Named apart: the I forms of mini and the add immediate.
        if (theirs.mnemonic.rfind("vminii", 0) == 0)
            theirs.mnemonic.erase(5, 1);
        if (theirs.mnemonic == "viaddi")
            theirs.mnemonic = "viadd";
        // Ours repeats the dest letters after the address of ilwr / iswr.
        if (ours.mnemonic.rfind("vilwr.", 0) == 0 || ours.mnemonic.rfind("viswr.", 0) == 0)
            ours.operands.pop_back();
        // objdump lists ft before fs for these two products (the same value).
        if (theirs.mnemonic == "vadda.xyzw" || theirs.mnemonic == "vmsuba.xyzw")
            std::swap(theirs.operands[1], theirs.operands[2]);
        EXPECT_EQ(ours.mnemonic, theirs.mnemonic) << ours_text;
        EXPECT_EQ(ours.operands, theirs.operands) << ours_text;
        // Dropping the dest suffix lets vclipw.xyz count as vclipw.
        seen.insert(ours.mnemonic.substr(0, ours.mnemonic.find('.')));
        ++compared;
    }
    pclose(pipe);
    // An empty or cut listing would compare little or nothing and pass without this.
    EXPECT_GT(compared, 90);
    for (const char* m : {"qmfc2", "ctc2", "lqc2", "sqc2", "vopmula", "vclipw", "vcallms",
                          "vcallmsr", "vrxor", "viswr", "vnop", "vwaitq"})
        EXPECT_TRUE(seen.count(m)) << m;
}

}  // namespace
