// The kit's processor, GTE, DMA and timer programs check the hardware's
// behaviour against values taken on consoles; booted headless they must
// report no failure.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/disc_boot.h"

namespace {

struct conformance_case {
    const char* disc;
    u32 frames;
    // Tests that fail for a reason outside this program's devices (the
    // GPU's own linked-list walk); any other failure fails here.
    std::set<std::string> elsewhere;
};

void PrintTo(const conformance_case& c, std::ostream* out) { *out << c.disc; }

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

// The names of the tests the program marked failed ("  X name" lines).
std::set<std::string> failed_tests(const std::string& console) {
    std::set<std::string> names;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        size_t x = line.find_first_not_of(' ');
        if (x != std::string::npos && line.compare(x, 2, "X ") == 0)
            names.insert(line.substr(x + 2));
    }
    return names;
}

struct kit_conformance : ::testing::TestWithParam<conformance_case> {};

TEST_P(kit_conformance, reports_no_failure) {
    if (!kit_available())
        GTEST_SKIP() << kit_missing_message();
    const conformance_case& c = GetParam();
    const std::string console = plain_text(boot_disc(kit_disc(c.disc), c.frames).console);
    const size_t synthesis = console.find("Synthesis:");
    ASSERT_NE(synthesis, std::string::npos) << "the program did not finish:\n" << console;
    const std::string summary = console.substr(synthesis, console.find('\n', synthesis) - synthesis);
    if (c.elsewhere.empty()) {
        EXPECT_NE(summary.find("Failing: 0"), std::string::npos) << console;
        return;
    }
    const std::set<std::string> failed = failed_tests(console);
    const size_t at = summary.find("Failing: ");
    ASSERT_NE(at, std::string::npos) << summary;
    EXPECT_EQ(std::stoul(summary.substr(at + 9)), failed.size()) << console;
    for (const std::string& name : failed)
        EXPECT_TRUE(c.elsewhere.count(name)) << "failed: " << name << "\n" << console;
}

INSTANTIATE_TEST_SUITE_P(
    discs, kit_conformance,
    ::testing::Values(conformance_case{"cpu", 400, {}}, conformance_case{"gte", 400, {}},
                      conformance_case{"timers", 600, {}},
                      // These four need the GPU's list walk to pass end
                      // markers other than 0xffffff through to the packets.
                      conformance_case{"dma", 400,
                                       {"linked dma fffff0 terminator", "linked dma 800000 terminator",
                                        "linked dma 800000 terminator dicr toggle",
                                        "linked dma 800001 terminator"}}),
    [](const auto& info) { return std::string(info.param.disc); });

}  // namespace
