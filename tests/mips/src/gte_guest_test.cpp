// COP2 moves and commands run by the interpreter from a compiled guest
// program; the program leaves its results in RAM.
#include <gtest/gtest.h>

#include "support/gte_cases.h"
#include "support/r3000_fixture.h"

namespace {

class GteGuest : public qel_test::r3000_machine {};

TEST_F(GteGuest, ProgramLeavesTheExpectedResultsInRam) {
    cpu.set_execution_mode(0);
    load_program("gte_commands");
    ASSERT_TRUE(run_to_trap()) << qel_test::cpu_log();

    const u32 expected[] = {
        // moves
        0xffff8000, 0x00008000, 0xf80, 0x7fff, 15, 0x80002000, 0xffffffff,
        // rtps through lwc2 / swc2
        0x00400200, 0x200, 0x800000, 0x800, 0,
        // rtpt, nclip, avsz3
        0x00200010, 0x00200020, 0x00800040, 0x200, 0x4000, 0x600, 0x2553000, 0x2553,
        // ncds
        0x20022040, 0x408, 0x400000,
        // done marker
        0x600dc0de};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(ram_word(0x200 + 4 * static_cast<u32>(i)), expected[i]) << "word " << i;
}

// The recorded console cases again, this time moved and run by a guest
// program on the interpreter.
TEST_F(GteGuest, RecordedConsoleCasesMatchOnTheInterpreter) {
    const std::vector<qel_test::gte_case> cases = qel_test::load_gte_cases();
    ASSERT_FALSE(cases.empty()) << "tests/data/gte_console_cases.txt missing or malformed";
    cpu.set_execution_mode(0);
    set_ram_word(0x100000, static_cast<u32>(cases.size()));
    u32 at = 0x100004;
    for (const qel_test::gte_case& c : cases) {
        set_ram_word(at, c.command);
        for (int i = 0; i < 64; ++i)
            set_ram_word(at + 4 + 4 * static_cast<u32>(i), c.in[i]);
        at += 260;
    }
    load_program("gte_cases");
    ASSERT_TRUE(run_to_trap()) << qel_test::cpu_log();
    int failing = 0;
    u32 out = 0x180000;
    for (const qel_test::gte_case& c : cases) {
        bool bad = false;
        for (int i = 0; i < 64; ++i) {
            u32 got = ram_word(out + 4 * static_cast<u32>(i));
            if (got != c.out[i]) {
                ADD_FAILURE() << "line " << c.line << " command " << std::hex << c.command << ": "
                              << qel_test::gte_case_register(i) << " is " << got
                              << ", the console gives " << c.out[i];
                bad = true;
            }
        }
        failing += bad;
        out += 256;
    }
    EXPECT_EQ(failing, 0) << "of " << cases.size() << " cases";
}

}  // namespace
