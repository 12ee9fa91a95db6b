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
#include "support/objdump_compare.h"
#include "support/r3000_fixture.h"

namespace {

// Checks the disassembler's text and the branch analysis against fixed tables, then compares the
// disassembly of a whole guest program with objdump's. The fixture gives each table test its own
// CPU, because a jump through a register takes its target from the CPU's state. The objdump test
// builds its own CPU and hands the disassembler to the comparison as a callback.
class R3000Disasm : public ::testing::Test {
protected:
    // Must stay declared before cpu: members are built in declaration order, and cpu's memory
    // description takes ram.data().
    std::vector<u8> ram = std::vector<u8>(qel_test::ram_size);
    r3000_cpu cpu{qel_test::ps1_memory(ram.data(), nullptr)};

    // pc only shows in words with a computed target. For beq 0x1109fffa at 0x80010014 the offset
    // is -6 words, counted from the delay slot at 0x80010018, which gives 0x80010000.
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
        {0x0bffffff, 0x80001000, "j 0x8ffffffc"},
        {0x0c000100, 0x8ffffffc, "jal 0x90000400"},  // the slot's top bits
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
        {0x4be00000, 0, "unknown"},  // bits 21-24 do not pick the command
        {trap_word, 0, "illegal"},
    };
    for (const auto& c : table)
        EXPECT_EQ(text(c.word, c.pc), c.text) << std::hex << c.word;
}

// The comparison is exact, so it also pins that the logged line carries no newline or prefix. The
// callback is removed before the check, so later tests do not log into this capture.
TEST_F(R3000Disasm, WithoutABufferTheLineGoesToTheLog) {
    set_log_callback(qel_test::capture_cpu_log);
    qel_test::cpu_log().clear();
    r3000_disassemble(&cpu, 0, 0x2408ffff, nullptr);
    set_log_callback(nullptr);
    EXPECT_EQ(qel_test::cpu_log(), "addiu r8,r0,0xffff");
}

TEST_F(R3000Disasm, BranchAnalysis) {
    // The jalr and jr rows name r9, so this value is their expected target. It is negative as a
    // signed number, so bgtz and bgez on r9 would not be taken; their rows still expect a target,
    // since the analysis does not depend on the condition.
    cpu.gpr[9] = 0x80045678;
    const struct {
        const char* what;
        u32 word;
        // 1 for jumps and branches that link, 2 for those that do not, 0 for any other
        // instruction.
        int kind;
        u32 target;
    } table[] = {
        {"jal", 0x0c004000, 1, 0x80010000},
        {"jalr", 0x0120f809, 1, 0x80045678},
        {"bltzal", 0x0530fffe, 1, 0x80000ffc},
        {"bgezal", 0x05310002, 1, 0x8000100c},
        {"j with bit 25 of the index", 0x0bffffff, 2, 0x8ffffffc},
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
        // Cleared for each row so that a target left from the row before cannot pass. Rows of kind
        // 0 expect it to be still 0 afterwards.
        u32 target = 0;
        EXPECT_EQ(r3000_analyze_branch(&cpu, c.word, 0x80001000, &target), c.kind) << c.what;
        EXPECT_EQ(target, c.target) << c.what;
    }
    // A jump takes the top four bits of its delay slot's address: from code
    // seen at 0x88000000 up into kseg0, and past a 256 MB edge into the
    // next region.
    const struct {
        // Index 0x100 gives 0x400 within the region. At 0x8ffffff8 the slot is 0x8ffffffc and the
        // target 0x80000400; one word later the slot is 0x90000000 and the target 0x90000400.
        u32 word, pc, target;
    } jumps[] = {
        {0x08000400, 0x88001000, 0x80001000},
        {0x08000100, 0x8ffffff8, 0x80000400},
        {0x08000100, 0x8ffffffc, 0x90000400},
    };
    for (const auto& c : jumps) {
        u32 target = 0;
        EXPECT_EQ(r3000_analyze_branch(&cpu, c.word, c.pc, &target), 2) << std::hex << c.pc;
        EXPECT_EQ(target, c.target) << std::hex << c.pc;
    }
}

// ---- Against objdump -----------------------------------------------------

TEST(R3000DisasmObjdump, EveryInstructionAgreesWithObjdump) {
    std::vector<u8> ram(qel_test::ram_size);
    r3000_cpu cpu(qel_test::ps1_memory(ram.data(), nullptr));
    qel_test::objdump_comparison result;
    // The options make objdump print real mnemonics instead of aliases such as nop or move, and
    // registers by number, in keeping with the r8 style used here.
    qel_test::compare_with_objdump(
        "-M no-aliases,gpr-names=numeric,cp0-names=numeric",
        std::string(QEL_GUEST_DIR) + "/cpu_all_ops.elf", r3000_tables,
        [&](u32 pc, u32 word, char* out) { r3000_disassemble(&cpu, pc, word, out); }, {}, result);
    int compared = result.compared;
    const std::vector<std::string>& seen = result.seen;
    // Guards against a listing that is empty or cut short, which could otherwise agree simply by
    // having little to compare. The mnemonic list below does the same for single instructions.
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
