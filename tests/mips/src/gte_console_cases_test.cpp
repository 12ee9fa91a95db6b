// The GTE against register and command cases recorded on a console, fed
// straight to the register moves and the command dispatch.
#include <gtest/gtest.h>

#include "support/gte_cases.h"
#include "support/gte_file.h"

namespace {

// Each recorded case gets a fresh gte_file, so no register or FIFO state carries over from the
// case before. Its 64 input words go in through the moves, its command runs if it has one, and all
// 64 registers are read back and compared.
TEST(GteConsoleCases, EveryRecordedCaseMatchesThroughTheRegisterMoves) {
    const std::vector<qel_test::gte_case> cases = qel_test::load_gte_cases();
    ASSERT_FALSE(cases.empty()) << "tests/data/gte_console_cases.txt missing or malformed";
    int failing = 0;
    for (const qel_test::gte_case& c : cases) {
        gte_file g;
        // Ascending order matters: the write to 15 pushes the screen FIFO after 12 to 14 are
        // loaded, and the write to 28 replaces 9 to 11.
        for (int i = 0; i < 32; ++i)
            g.mtc2(i, c.in[i]);
        for (int i = 0; i < 32; ++i)
            g.ctc2(i, c.in[32 + i]);
        if (c.command != qel_test::gte_no_command)
            g.run(0x4a000000u | c.command);
        u32 got[64];
        for (int i = 0; i < 32; ++i)
            got[i] = g.mfc2(i);
        for (int i = 0; i < 32; ++i)
            got[32 + i] = g.cfc2(i);
        bool bad = false;
        for (int i = 0; i < 64; ++i) {
            if (got[i] != c.out[i]) {
                ADD_FAILURE() << "line " << c.line << " command " << std::hex << c.command << ": "
                              << qel_test::gte_case_register(i) << " is " << got[i]
                              << ", the console gives " << c.out[i];
                bad = true;
            }
        }
        // Counts a case once, however many of its registers differ.
        failing += bad;
    }
    EXPECT_EQ(failing, 0) << "of " << cases.size() << " cases";
}

}  // namespace
