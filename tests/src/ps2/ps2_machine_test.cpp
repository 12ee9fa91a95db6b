// The PS2 machine: both processors run one test ROM, the frame's vertical
// blanks reach the main processor through the GS, in every pairing of
// interpreter and recompiler.
#include <gtest/gtest.h>

#include "mips/src/r3000.h"
#include "mips/src/r5900.h"
#include "src/ps2/ps2_gs.h"
#include "support/ps2_machine_fixture.h"

namespace {

struct ps2_machine : ps2_machine_fixture {};

constexpr const char* hello_text =
    "ee: started\niop: started\nvblank 1\nfield 1\nvblank 2\nfield 0\nvblank 3\nfield 1\ndone\n";

TEST_F(ps2_machine, both_processors_run_the_rom_in_every_execution_mode) {
    const struct {
        u32 iop, ee;
    } modes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& m : modes) {
        SCOPED_TRACE(testing::Message() << "r3000 mode " << m.iop << ", r5900 mode " << m.ee);
        text.clear();
        settings.cpu_mode = {m.iop, m.ee};
        ASSERT_TRUE(build_machine());
        EXPECT_EQ(r3000->cop0[cop0_prid], iop_prid);
        ASSERT_NE(r5900, nullptr);
        EXPECT_TRUE(run_until("done\n"));
        EXPECT_EQ(text, hello_text);
        destroy_machine();
    }
}

}  // namespace
