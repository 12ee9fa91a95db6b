// COP2 moves and commands run by the interpreter from a compiled guest
// program; the program leaves its results in RAM.
#include <gtest/gtest.h>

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

}  // namespace
