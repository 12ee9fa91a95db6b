// The kit's processor, COP0, GTE, DMA and timer programs check the hardware's
// behaviour against values taken on consoles; booted headless they must
// report no failure, under the interpreter and under the recompiler.
#include <gtest/gtest.h>

#include <string>

#include "support/disc_boot.h"

namespace {

struct conformance_case {
    const char* disc;
    u32 frames;
    const char* cpu_switch;  // -ci interpreter, -cr recompiler
};

void PrintTo(const conformance_case& c, std::ostream* out) { *out << c.disc << ' ' << c.cpu_switch; }

// The program's text without its colour sequences (ESC [ ... m).
std::string plain_text(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = text.find('m', i);
            if (end == std::string::npos)
                break;
            i = end;
        } else if (text[i] != '\r') {
            out += text[i];
        }
    }
    return out;
}

struct kit_conformance : ::testing::TestWithParam<conformance_case> {};

TEST_P(kit_conformance, reports_no_failure) {
    if (!kit_available())
        GTEST_SKIP() << kit_missing_message();
    const conformance_case& c = GetParam();
    const std::string console = plain_text(boot_disc(kit_disc(c.disc), c.frames, kit_bios(), {c.cpu_switch}).console);
    const size_t synthesis = console.find("Synthesis:");
    ASSERT_NE(synthesis, std::string::npos) << "the program did not finish:\n" << console;
    const std::string summary = console.substr(synthesis, console.find('\n', synthesis) - synthesis);
    EXPECT_NE(summary.find("Failing: 0"), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(
    discs, kit_conformance,
    ::testing::Values(conformance_case{"cpu", 400, "-ci"}, conformance_case{"gte", 400, "-ci"},
                      conformance_case{"timers", 600, "-ci"}, conformance_case{"dma", 400, "-ci"},
                      conformance_case{"cop0", 400, "-ci"},
                      conformance_case{"cpu", 400, "-cr"}, conformance_case{"gte", 400, "-cr"},
                      conformance_case{"timers", 600, "-cr"}, conformance_case{"dma", 400, "-cr"},
                      conformance_case{"cop0", 400, "-cr"}),
    [](const auto& info) {
        return std::string(info.param.disc) + (info.param.cpu_switch[2] == 'i' ? "_interpreter" : "_recompiler");
    });

}  // namespace
