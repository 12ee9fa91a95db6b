// The kit's processor and GTE test discs under the recompiler print what
// they print under the interpreter, test for test and value for value.
#include <gtest/gtest.h>

#include "support/disc_boot.h"

namespace {

struct kit_recompiler : ::testing::TestWithParam<const char*> {};

TEST_P(kit_recompiler, prints_what_the_interpreter_prints) {
    if (!kit_available())
        GTEST_SKIP() << kit_missing_message();
    const disc_run interpreted = boot_disc(kit_disc(GetParam()), 400, kit_bios(), {"-ci"});
    const disc_run recompiled = boot_disc(kit_disc(GetParam()), 400, kit_bios(), {"-cr"});
    ASSERT_NE(interpreted.console.find("Synthesis:"), std::string::npos) << interpreted.console;
    EXPECT_EQ(recompiled.console, interpreted.console);
    EXPECT_EQ(recompiled.frames, interpreted.frames);
}

INSTANTIATE_TEST_SUITE_P(discs, kit_recompiler, ::testing::Values("cpu", "gte", "cop0"));

}  // namespace
