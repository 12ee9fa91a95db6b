// The kit's rasteriser discs check the GPU's drawing against values read
// back from consoles; each reports its own failures.
#include <gtest/gtest.h>

#include "support/disc_boot.h"

namespace {

// The line without its colour escapes (ESC [ ... m).
std::string plain(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            while (i < text.size() && text[i] != 'm')
                ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

struct raster_disc : ::testing::TestWithParam<const char*> {};

TEST_P(raster_disc, reports_no_failure) {
    if (!kit_available())
        GTEST_SKIP() << kit_missing_message();
    const std::string console = disc_console(kit_disc(GetParam()), 200);
    const size_t at = console.find("Synthesis:");
    ASSERT_NE(at, std::string::npos) << console;
    const std::string synthesis = plain(console.substr(at, console.find('\n', at) - at));
    const size_t failing = synthesis.find("Failing: ");
    ASSERT_NE(failing, std::string::npos) << synthesis;
    EXPECT_EQ(std::stoi(synthesis.substr(failing + 9)), 0) << console;
}

INSTANTIATE_TEST_SUITE_P(kit, raster_disc,
                         ::testing::Values("gpu-raster-phase1", "gpu-raster-phase7", "gpu-raster-phase11",
                                           "gpu-raster-phase15"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

}  // namespace
