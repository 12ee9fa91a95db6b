// Hardware test programs, run as the BIOS with no disc, print what a real
// console printed running them (the logs beside the programs), line for
// line. What the bus leaves over and the odd/even line bit differ from
// run to run on the console too, so those values are masked on both sides.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "mips/src/r3000.h"
#include "src/machine.h"
#include "support/disc_boot.h"

namespace {

// The programs' folder: shared/fixtures/hwlogs beside the source tree (or
// one folder further up), or QEL_HWLOGS_DIR.
std::string hwlogs_dir() {
    if (const char* env = std::getenv("QEL_HWLOGS_DIR"); env && *env)
        return env;
    const std::string beside = std::string(QEL_TEST_SOURCE_DIR) + "/../../shared/fixtures/hwlogs";
    const std::string above = std::string(QEL_TEST_SOURCE_DIR) + "/../../../shared/fixtures/hwlogs";
    return std::filesystem::exists(beside) || !std::filesystem::exists(above) ? beside : above;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A table row with the values the console does not repeat masked: bit 31
// of GPUSTAT (the line being drawn), and the upper half of a 32-bit read
// of T0_TARGET after a 32-bit write (whatever the bus held last).
std::string masked(const std::string& line) {
    static const std::regex hex("0x[0-9a-f]+");
    const bool gpustat = line.rfind("GPUSTAT ", 0) == 0;
    const bool target = line.rfind("T0_TARGET ", 0) == 0;
    if (!gpustat && !target)
        return line;
    std::string out;
    size_t at = 0;
    int column = 0;  // the address is the first hex number
    for (auto it = std::sregex_iterator(line.begin(), line.end(), hex); it != std::sregex_iterator(); ++it) {
        out += line.substr(at, it->position() - at);
        unsigned long v = std::strtoul(it->str().c_str(), nullptr, 16);
        if (gpustat && column > 0)
            v &= 0x7fffffffu;
        if (target && column == 3)
            v &= 0xffffu;
        std::ostringstream text;
        text << "0x" << std::hex << v;
        out += column > 0 ? text.str() : it->str();
        at = it->position() + it->length();
        ++column;
    }
    return out + line.substr(at);
}

// Lines the emulator does not print as the console does yet, by the
// console's text at their start, and why. They are reported, not compared.
struct known_difference {
    const char* program;
    const char* line;
    const char* why;
};
constexpr known_difference known_differences[] = {
    {"cpu_io-access-bitwidth", "EXPANSION3 ", "what the floating bus keeps of the last store decays over time"},
    // The misaligned load leaves its register as it was; on the console
    // that held what the program's print path there had left in it.
    {"cpu_io-access-bitwidth", "SIO_CTRL   (0x1f80105a)   0x", "what a misaligned load leaves in its register"},
};

const known_difference* known(const std::string& program, const std::string& line) {
    for (const known_difference& k : known_differences)
        if (program == k.program && line.rfind(k.line, 0) == 0)
            return &k;
    return nullptr;
}

struct hwlog_case {
    const char* program;
    u32 frames;  // enough for the program to print its closing "Done."
};

void PrintTo(const hwlog_case& c, std::ostream* out) { *out << c.program; }

struct hwlog_program : ::testing::TestWithParam<hwlog_case> {};

TEST_P(hwlog_program, prints_what_the_console_printed) {
    const std::string dir = hwlogs_dir();
    const std::string rom = dir + "/" + GetParam().program + ".bin";
    if (!std::filesystem::exists(rom))
        GTEST_SKIP() << "skipped: the hardware test programs are not at " << dir
                     << " (set QEL_HWLOGS_DIR to the folder holding the .bin and .log files)";
    std::ifstream log_file(dir + "/" + GetParam().program + ".log");
    std::stringstream expected_text;
    expected_text << log_file.rdbuf();
    const std::vector<std::string> expected = lines_of(expected_text.str());
    ASSERT_FALSE(expected.empty());

    // On the console the programs ran after the BIOS, which leaves the
    // cache control register at 0x1e988 (the scratchpad on); run as the
    // BIOS here, they find it so too.
    const disc_run run = boot_disc("", GetParam().frames, rom, {}, nullptr,
                                   [] { r3000->cpu_write_mem32(cache_control_address, 0x1e988); });
    std::vector<std::string> printed = lines_of(run.console);
    // The programs open with an empty line of their own.
    while (!printed.empty() && printed.front().empty())
        printed.erase(printed.begin());
    ASSERT_FALSE(printed.empty()) << "the program printed nothing\n" << run.output.substr(0, 2000);
    std::string differences;
    for (size_t i = 0; i < expected.size() || i < printed.size(); ++i) {
        const std::string want = i < expected.size() ? masked(expected[i]) : "(nothing)";
        const std::string got = i < printed.size() ? masked(printed[i]) : "(nothing)";
        if (got == want)
            continue;
        if (const known_difference* k = i < expected.size() ? known(GetParam().program, expected[i]) : nullptr) {
            std::printf("line %zu not compared (%s):\n  console: %s\n  qel:     %s\n", i + 1, k->why, want.c_str(),
                        got.c_str());
            continue;
        }
        differences += "line " + std::to_string(i + 1) + "\n  console: " + want + "\n  qel:     " + got + "\n";
    }
    if (!differences.empty())
        ADD_FAILURE() << differences;
}

INSTANTIATE_TEST_SUITE_P(programs, hwlog_program,
                         ::testing::Values(hwlog_case{"cpu_io-access-bitwidth", 120},
                                           hwlog_case{"gpu_gpustat", 120},
                                           hwlog_case{"gpu_gp0-e1", 120}),
                         [](const auto& info) { return disc_test_name(info.param.program); });

TEST(hwlog_masking, hides_only_the_values_that_vary_on_the_console) {
    EXPECT_EQ(masked("GPUSTAT    (0x1f801814)   0x94802000    0x14802000"),
              "GPUSTAT    (0x1f801814)   0x14802000    0x14802000");
    EXPECT_EQ(masked("T0_TARGET  (0x1f801108)   0x12345678    0x12345678    0x3c045678    "),
              "T0_TARGET  (0x1f801108)   0x12345678    0x12345678    0x5678    ");
    EXPECT_EQ(masked("I_MASK     (0x1f801074)   0x12340678"), "I_MASK     (0x1f801074)   0x12340678");
}

}  // namespace
