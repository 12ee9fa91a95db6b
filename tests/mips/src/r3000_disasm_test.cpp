// R3000A disassembly: the format language on chosen words, and every MIPS I
// instruction checked field by field against the cross objdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mips/src/decode.h"
#include "mips/src/r3000.h"
#include "support/r3000_fixture.h"

namespace {

class R3000Disasm : public ::testing::Test {
protected:
    std::vector<u8> ram = std::vector<u8>(qel_test::ram_size);
    r3000_cpu cpu{qel_test::ps1_memory(ram.data(), nullptr)};

    std::string text(u32 word, u32 pc = 0x80010000) {
        char out[256];
        r3000_disassemble(&cpu, pc, word, out);
        return out;
    }
};

TEST_F(R3000Disasm, FormatsOfChosenWords) {
    const struct {
        u32 word;
        u32 pc;
        const char* text;
    } table[] = {
        {0x00000000, 0, "nop"},
        {0x00000001, 0, "illegal"},
        {0xfc000000, 0, "illegal"},
        {0x2408ffff, 0, "addiu r8,r0,0xffff"},
        {0x2108ffff, 0, "addi r8,r8,-0x0001"},
        {0x21088000, 0, "addi r8,r8,-0x8000"},
        {0x2d288000, 0, "sltiu r8,r9,0x8000"},
        {0x81288000, 0, "lb r8,-0x8000(r9)"},
        {0x3c088001, 0, "lui r8,0x8001"},
        {0x000208c0, 0, "sll r1,r2,0x03"},
        {0x0bffffff, 0x80001000, "j 0x07fffffc"},
        {0x1109fffa, 0x80010014, "beq r8,r9,0x80010000"},
        {0x0120f809, 0, "jalr r9,r31"},
        {0x0000014c, 0, "syscall 0x00000005"},
        {0x0007000d, 0, "break 0x00001c00"},
        {0x40086000, 0, "mfc0 r8,cop0cr12_sr"},
        {0x40887000, 0, "mtc0 r8,cop0cr14_epc"},
        {0x42000010, 0, "rfe"},
        {0x42000001, 0, "tlbr"},
        {0x48082800, 0, "mfc2 r8,gtedr05_vz2"},
        {0x4848f800, 0, "cfc2 r8,gtecr31_flag"},
        {0xc9050004, 0, "lwc2 gtedr05_vz2,0x0004(r8)"},
        {0x4a180001, 0, "rtps"},
        {0x4a180099, 0, "unknown"},
        {0x4b28002d, 0, "avsz3"},
        {0x4a280030, 0, "rtpt"},
        {0x4b90003d, 0, "gpf"},
        {0x4be00000, 0, "illegal"},
        {trap_word, 0, "illegal"},
    };
    for (const auto& c : table)
        EXPECT_EQ(text(c.word, c.pc), c.text) << std::hex << c.word;
}

TEST_F(R3000Disasm, WithoutABufferTheLineGoesToTheLog) {
    set_log_callback(qel_test::capture_cpu_log);
    qel_test::cpu_log().clear();
    r3000_disassemble(&cpu, 0, 0x2408ffff, nullptr);
    set_log_callback(nullptr);
    EXPECT_EQ(qel_test::cpu_log(), "addiu r8,r0,0xffff");
}

TEST_F(R3000Disasm, BranchAnalysis) {
    cpu.gpr[9] = 0x80045678;
    const struct {
        const char* what;
        u32 word;
        int kind;
        u32 target;
    } table[] = {
        {"jal", 0x0c004000, 1, 0x80010000},
        {"jalr", 0x0120f809, 1, 0x80045678},
        {"bltzal", 0x0530fffe, 1, 0x80000ffc},
        {"bgezal", 0x05310002, 1, 0x8000100c},
        {"j (field bit 25 dropped)", 0x0bffffff, 2, 0x87fffffc},
        {"jr", 0x01200008, 2, 0x80045678},
        {"beq", 0x11090001, 2, 0x80001008},
        {"bne", 0x15090001, 2, 0x80001008},
        {"blez", 0x19200001, 2, 0x80001008},
        {"bgtz", 0x1d200001, 2, 0x80001008},
        {"bltz", 0x05200001, 2, 0x80001008},
        {"bgez", 0x05210001, 2, 0x80001008},
        {"addu", 0x01095021, 0, 0},
        {"syscall", 0x0000000c, 0, 0},
    };
    for (const auto& c : table) {
        u32 target = 0;
        EXPECT_EQ(r3000_analyze_branch(&cpu, c.word, 0x80001000, &target), c.kind) << c.what;
        EXPECT_EQ(target, c.target) << c.what;
    }
}

// ---- Against objdump -----------------------------------------------------

std::vector<std::string> split_operands(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ',' || c == '(' || c == ')') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else if (c != ' ' || !cur.empty()) {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// The operand kinds of a format, in order.
std::vector<std::string> operand_kinds(const char* format) {
    std::vector<std::string> kinds;
    for (const char* f = format; *f; ++f) {
        if (*f != '%')
            continue;
        ++f;
        if (*f == 'r') {
            std::string k = "r";
            if (f[1] == 'c') {
                k += std::string(f + 1, 3);
                f += 3;
            }
            k += *++f;
            kinds.push_back(k);
        } else if (*f == 'i' || *f == 's') {
            kinds.push_back(std::string(f, 2));
            ++f;
        } else {
            kinds.push_back(std::string(1, *f));
        }
    }
    return kinds;
}

// Our operand text as a number: r8 -> 8, cop0cr12_sr -> 12, gtedr05_vz2 -> 5.
s64 our_value(const std::string& t) {
    if (t[0] == 'r')
        return std::strtoll(t.c_str() + 1, nullptr, 10);
    for (const char* prefix : {"cop0cr", "gtecr", "gtedr"})
        if (t.rfind(prefix, 0) == 0)
            return std::strtoll(t.c_str() + std::strlen(prefix), nullptr, 10);
    return std::strtoll(t.c_str(), nullptr, 0);
}

// objdump's: $8 -> 8, code targets in bare hex, the rest decimal or 0x.
s64 objdump_value(const std::string& t, bool code_target) {
    if (t[0] == '$')
        return std::strtoll(t.c_str() + 1, nullptr, 10);
    if (code_target)
        return std::strtoll(t.c_str(), nullptr, 16);
    return std::strtoll(t.c_str(), nullptr, 0);
}

TEST(R3000DisasmObjdump, EveryInstructionAgreesWithObjdump) {
    std::string command = std::string(QEL_MIPS_OBJDUMP) +
                          " -d -M no-aliases,gpr-names=numeric,cp0-names=numeric " +
                          QEL_GUEST_DIR + "/cpu_all_ops.elf";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<u8> ram(qel_test::ram_size);
    r3000_cpu cpu(qel_test::ps1_memory(ram.data(), nullptr));

    int compared = 0;
    char line[512];
    std::vector<std::string> seen;
    while (std::fgets(line, sizeof line, pipe)) {
        unsigned pc = 0, word = 0;
        char mnemonic[32] = {0};
        int used = 0;
        if (std::sscanf(line, " %x: %x %31s %n", &pc, &word, mnemonic, &used) < 3)
            continue;
        if (word == 0)
            continue;  // "nop" here, "sll $0,$0,0x0" there
        std::string rest = used ? std::string(line + used) : std::string();
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' '))
            rest.pop_back();
        if (size_t lt = rest.find(" <"); lt != std::string::npos)
            rest.erase(lt);
        SCOPED_TRACE(line);

        char ours[256];
        r3000_disassemble(&cpu, pc, word, ours);
        std::string ours_text = ours;
        std::string our_mnemonic = ours_text.substr(0, ours_text.find(' '));
        std::string our_rest = ours_text.find(' ') == std::string::npos
                                   ? std::string()
                                   : ours_text.substr(ours_text.find(' ') + 1);
        ASSERT_EQ(our_mnemonic, mnemonic) << ours_text;
        seen.push_back(our_mnemonic);

        std::vector<std::string> theirs = split_operands(rest);
        std::vector<std::string> mine = split_operands(our_rest);
        std::vector<std::string> kinds =
            operand_kinds(decode_lookup(r3000_tables, word)->format);
        ASSERT_EQ(mine.size(), kinds.size()) << ours_text;

        std::vector<s64> their_values;
        for (size_t i = 0; i < theirs.size(); ++i) {
            bool target = i + 1 == theirs.size() && !kinds.empty() &&
                          (kinds.back() == "o" || kinds.back() == "t");
            their_values.push_back(objdump_value(theirs[i], target));
        }
        // Where objdump's syntax differs from ours: jalr lists rd first and
        // leaves out rd = 31; syscall and break leave out a zero code, and
        // break shows its code as two 10-bit halves; div and divu show a
        // leading $0.
        std::string m = mnemonic;
        if ((m == "div" || m == "divu") && their_values.size() == 3) {
            EXPECT_EQ(their_values[0], 0);
            their_values.erase(their_values.begin());
        } else if (m == "jalr") {
            if (their_values.size() == 1)
                their_values.push_back(31);
            else
                std::swap(their_values[0], their_values[1]);
        } else if (m == "syscall" || m == "break") {
            s64 code = 0;
            if (m == "syscall" && their_values.size() == 1)
                code = their_values[0];
            if (m == "break" && !their_values.empty())
                code = their_values[0] << 10 | (their_values.size() > 1 ? their_values[1] : 0);
            their_values = {code};
        }
        ASSERT_EQ(their_values.size(), mine.size()) << ours_text;
        for (size_t i = 0; i < mine.size(); ++i) {
            s64 a = our_value(mine[i]), b = their_values[i];
            const std::string& k = kinds[i];
            if (k == "is" || k == "iu") {
                a &= 0xffff;
                b &= 0xffff;
            } else if (k == "t") {
                b &= 0x07ffffff;
            } else if (k == "o") {
                a &= 0xffffffff;
                b &= 0xffffffff;
            }
            EXPECT_EQ(a, b) << ours_text << " operand " << i << " (" << k << ")";
        }
        ++compared;
    }
    pclose(pipe);
    EXPECT_GT(compared, 500);
    // Every MIPS I instruction and coprocessor move was in the listing.
    for (const char* m : {"add", "addu", "sub", "subu", "and", "or", "xor", "nor", "slt",
                          "sltu", "sll", "srl", "sra", "sllv", "srlv", "srav", "mult", "multu",
                          "div", "divu", "mfhi", "mflo", "mthi", "mtlo", "addi", "addiu", "slti",
                          "sltiu", "andi", "ori", "xori", "lui", "lb", "lh", "lwl", "lw", "lbu",
                          "lhu", "lwr", "sb", "sh", "swl", "sw", "swr", "beq", "bne", "blez",
                          "bgtz", "bltz", "bgez", "bltzal", "bgezal", "j", "jal", "jr", "jalr",
                          "syscall", "break", "mfc0", "mtc0", "rfe", "tlbr", "tlbwi", "tlbwr",
                          "mfc2", "mtc2", "cfc2", "ctc2", "lwc2", "swc2"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), m), seen.end()) << m;
}

}  // namespace
