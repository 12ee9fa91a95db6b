// Traps and a whole machine: state files hold the guest's words, a load
// puts the traps back over what it loaded, and taking the machine down
// takes the breakpoints first.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/debugger/monitor.h"
#include "src/debugger_hooks.h"
#include "src/state_file.h"
#include "support/machine_fixture.h"

namespace {

struct machine_state : machine_fixture {
    void SetUp() override {
        install_debugger_core();
        ASSERT_TRUE(build_machine());
        std::filesystem::create_directories(settings.save_state_path);
        run_frame();
    }
    void TearDown() override { debugger_installed = {}; }
    void put(u32 address, u32 value) { std::memcpy(ps1_ram + (address & (ps1_ram_size - 1)), &value, 4); }
};

TEST_F(machine_state, state_files_hold_the_guest_words_and_loads_rearm) {
    constexpr u32 code = 0x24420001, later = 0x24420002, where = 0x80100000;
    put(where, code);
    monitor* m = open_r3000_monitor();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->add_execute_breakpoint(where, nullptr, 0, nullptr, 0), nullptr);
    std::string path = dir.file("a.qst");
    ASSERT_TRUE(save_state_file(path.c_str()));
    EXPECT_EQ(ram_word(where), breakpoint_trap_word);
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const char trap[4] = {0x44, 0x44, 0x44, 0x4c};
    EXPECT_EQ(bytes.find(std::string(trap, 4)), std::string::npos);

    put(where, later);  // the guest went on and wrote over the trap
    ASSERT_TRUE(load_state_file(path.c_str()));
    EXPECT_EQ(ram_word(where), breakpoint_trap_word);
    EXPECT_EQ(m->read_instruction_word(where), code);

    // The machine goes: the monitor and its breakpoints go before it.
    destroy_machine();
    EXPECT_EQ(monitor_of(0), nullptr);
}

}  // namespace
