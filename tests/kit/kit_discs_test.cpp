// The open BIOS kit's test discs boot through the program to their test
// program, which reports its own results.
#include <gtest/gtest.h>

#include "support/disc_boot.h"

namespace {

struct kit_case {
    const char* disc;
    // The test program gets as far as its closing "Synthesis:" line. The
    // ones that do not yet stop inside the program itself, after the boot
    // (waiting on a device the program checks), not in the BIOS.
    bool reports;
};

void PrintTo(const kit_case& c, std::ostream* out) { *out << c.disc; }

struct kit_disc_boot : ::testing::TestWithParam<kit_case> {};

TEST_P(kit_disc_boot, reaches_its_test_program) {
    if (!kit_available())
        GTEST_SKIP() << kit_missing_message();
    const kit_case& c = GetParam();
    const disc_run run = boot_disc(kit_disc(c.disc), 600);
    EXPECT_EQ(run.exit_code, 0) << run.output.substr(0, 2000);
    // The BIOS found the disc, read SYSTEM.CNF and started the program...
    EXPECT_NE(run.console.find("boot file     : cdrom:\\PSX.EXE;1"), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("Execute !"), std::string::npos) << run.console;
    // ...which runs: its own start-up banner comes after the BIOS's text.
    EXPECT_NE(run.console.find("uC-sdk - booting", run.console.find("Execute !")), std::string::npos)
        << run.console;
    if (c.reports) {
        EXPECT_NE(run.console.find("Synthesis:"), std::string::npos) << run.console;
    }
    // Read-ahead past the end of the image is said once, not per sector.
    size_t at = run.output.find("read sector out of range");
    EXPECT_TRUE(at == std::string::npos ||
                run.output.find("read sector out of range", at + 1) == std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(discs, kit_disc_boot,
                         ::testing::Values(kit_case{"basic", true}, kit_case{"cpu", true},
                                           kit_case{"cop0", true},
                                           kit_case{"dma", true}, kit_case{"gte", true},
                                           kit_case{"timers", false},
                                           kit_case{"gpu-raster-phase1", false},
                                           kit_case{"gpu-raster-phase7", false},
                                           kit_case{"gpu-raster-phase11", false},
                                           kit_case{"gpu-raster-phase15", false}),
                         [](const auto& info) { return disc_test_name(info.param.disc); });

}  // namespace
