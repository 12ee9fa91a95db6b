// The kit's rasteriser discs check the GPU's drawing against values read
// back from consoles; each reports its own failures.
#include <gtest/gtest.h>

#include "support/disc_boot.h"

namespace {

struct raster_disc : ::testing::TestWithParam<const char*> {};

TEST_P(raster_disc, reports_no_failure) {
    if (!kit_available())
        GTEST_SKIP() << kit_missing_message();
    const std::string console = disc_console(kit_disc(GetParam()), 200);
    const std::string synthesis = synthesis_line(console);
    ASSERT_FALSE(synthesis.empty()) << console;
    const size_t failing = synthesis.find("Failing: ");
    ASSERT_NE(failing, std::string::npos) << synthesis;
    EXPECT_EQ(std::stoi(synthesis.substr(failing + 9)), 0) << console;
}

INSTANTIATE_TEST_SUITE_P(kit, raster_disc, ::testing::ValuesIn(raster_discs),
                         [](const auto& info) { return disc_test_name(info.param); });

}  // namespace
