// R5900 disassembly: chosen words, and every instruction the interpreter
// knows checked against the cross objdump for the R5900.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mips/src/decode.h"
#include "mips/src/r5900.h"
#include "support/objdump_compare.h"
#include "support/r5900_fixture.h"

namespace {

// Checks the R5900 disassembler and branch analyser from three sides. Hand-picked words are
// compared with literal text, a table of branches is compared by kind and target, and an assembled
// guest program is compared with what objdump prints for it. The tests share the CPU of the
// fixture, because the disassembler takes it as an argument and the branch analyser needs its
// registers to resolve jumps through a register.
class R5900Disasm : public qel_test::r5900_machine {
protected:
    std::string text(u32 word, u32 pc = 0x80010000) {
        char out[256];
        r5900_disassemble(&cpu, pc, word, out);
        return out;
    }
};

// The comparison is on the whole string, so spacing, hex width and operand order are part of the
// contract. A shift amount is printed as encoded: 0x0003113c holds 4 in its shift field and gives
// 0x04, although dsll32 shifts by 36. A word that decodes to nothing must still produce text,
// "illegal".
TEST_F(R5900Disasm, FormatsOfChosenWords) {
    const struct {
        u32 word;
        u32 pc;
        const char* text;
    } table[] = {
        {0x00000000, 0, "nop"},
        {0x4c444444, 0, "illegal"},
        {0x0064102d, 0, "daddu r2,r3,r4"},
        {0x00641018, 0, "mult r2,r3,r4"},
        {0x7c620010, 0, "sq r2,0x0010(r3)"},
        {0x0003113c, 0, "dsll32 r2,r3,0x04"},
        // The whole 26-bit index counts: bit 25 reaches address bit 27.
        {0x0bffffff, 0x80001000, "j 0x8ffffffc"},
        {0x0fffffff, 0x1ffffff8, "jal 0x1ffffffc"},
        {0x42000018, 0, "eret"},
        {0x42000008, 0, "tlbp"},
        {0x42000038, 0, "ei"},
        {0xbc900010, 0, "hitinv 0x0010(r4)"},
        {0x40027000, 0, "mfc0 r2,cop0cr14_epc"},
        {0x70641389, 0, "pcpyld r2,r3,r4"},
        {0x460008e4, 0, "cvt.w.s f3,f1"},
        {0x460210c4, 0, "sqrt.s f3,f2"},
        {0x468008e0, 0, "cvt.s.w f3,f1"},
        {0x460208dd, 0, "msub.s f3,f1,f2"},
        {0x4442f800, 0, "cfc1 r2,f31"},
    };
    for (const auto& c : table)
        EXPECT_EQ(text(c.word, c.pc), c.text) << std::hex << c.word;
}

// Kind 1 is a transfer that links, 2 one that does not, and 0 no branch. Relative targets count
// from the delay slot: bc0t at 0x80001000 with offset -2 gives 0x80001004 - 8 = 0x80000ffc.
TEST_F(R5900Disasm, BranchAnalysis) {
    // Both register jumps go through r9. Its upper half is sign extension, and the expected target
    // is only the low 32 bits, 0x80045678.
    cpu.gpr[9].d[0] = 0xffffffff80045678ull;
    const struct {
        const char* what;
        u32 word;
        int kind;
        u32 target;
    } table[] = {
        {"jal", 0x0c004000, 1, 0x80010000},
        {"j with bit 25 of the index", 0x0bffffff, 2, 0x8ffffffc},
        {"jalr", 0x0120f809, 1, 0x80045678},
        {"jr", 0x01200008, 2, 0x80045678},
        {"bgezall", 0x05330002, 1, 0x8000100c},
        {"beql", 0x51090001, 2, 0x80001008},
        {"bc0t", 0x4101fffe, 2, 0x80000ffc},
        {"daddu", 0x0064102d, 0, 0},
    };
    for (const auto& c : table) {
        // Reset for each row, so that the daddu row, which is no branch, expects 0 and cannot
        // inherit the target of the row before.
        u32 target = 0;
        EXPECT_EQ(r5900_analyze_branch(&cpu, c.word, 0x80001000, &target), c.kind) << c.what;
        EXPECT_EQ(target, c.target) << c.what;
    }
}

TEST_F(R5900Disasm, EveryInstructionAgreesWithObjdump) {
    qel_test::objdump_comparison result;
    qel_test::compare_with_objdump(
        "-m mips:5900 -M no-aliases,gpr-names=numeric,cp0-names=numeric",
        std::string(QEL_GUEST_DIR) + "/ee_all_ops.elf", r5900_tables,
        [&](u32 pc, u32 word, char* out) { r5900_disassemble(&cpu, pc, word, out); },
        // Named apart or with another operand field there: our "cvt.w.s",
        // and sqrt.s, whose operand is ft here (see the chosen words).
        {"trunc.w.s", "sqrt.s"}, result);
    // The integer set, the pipeline-1 forms, the multimedia set, COP0 and the
    // system instructions were all in the listing.
    EXPECT_GT(result.compared, 250);
    // A minimum count alone would still pass if a whole group dropped out of the listing, so names
    // from each group are looked up as exact strings.
    for (const char* m :
         {"daddi", "daddiu", "dadd", "dsubu", "movz", "movn", "dsll32", "dsrav", "mult1",
          "madd", "maddu1", "div1", "divu1", "mfhi1", "mtlo1", "mfsa", "mtsa", "mtsab", "mtsah",
          "pcpyld", "pcpyud", "lwu", "ld", "ldl", "ldr", "lq", "sd", "sdl", "sdr", "sq", "beql",
          "bgtzl", "bltzall", "bgezall", "tge", "tltu", "tnei", "tgeiu", "syscall", "break",
          "bc0f", "bc0tl", "tlbp", "tlbwr", "eret", "ei", "di", "mfc0", "mtc0", "j", "jalr",
          "paddsb", "pcgtb", "qfsrv", "pmthi", "pmthl.lw", "pmfhl.slw", "plzcw", "psllh",
          "psravw", "pdivbw", "phmsbh", "pexcw", "ppac5", "add.s", "rsqrt.s", "msuba.s",
          "c.le.s", "max.s", "cvt.s.w", "mfc1", "ctc1", "lwc1", "swc1", "bc1tl"})
        EXPECT_NE(std::find(result.seen.begin(), result.seen.end(), m), result.seen.end()) << m;
}

}  // namespace
