// The debugger on a whole boot: an execute breakpoint at the test
// program's entry, set before the BIOS has read the program from the disc
// into RAM, stops the processor there, on the interpreter and on the
// recompiler.
#include <gtest/gtest.h>

#include "mips/src/r3000.h"
#include "src/debugger/debug_target.h"
#include "src/debugger/monitor.h"
#include "src/debugger_hooks.h"
#include "src/frame.h"
#include "src/machine.h"
#include "src/settings.h"
#include "support/disc_boot.h"

namespace {

constexpr u32 program_entry = 0x80010000;  // the kit programs' load address and entry
u32 stopped_at = 0;

struct kit_breakpoint : machine_fixture, ::testing::WithParamInterface<u32> {
    ~kit_breakpoint() override {
        close_all_monitors();
        debugger_installed = {};
        debugger_control = {};
    }
};

TEST_P(kit_breakpoint, stops_at_the_entry_of_the_program_the_bios_loads) {
    if (!kit_available())
        GTEST_SKIP() << kit_missing_message();
    settings.bios_path[0] = kit_bios();
    settings.cpu_mode[0] = GetParam();
    use_soft_gpu_headless();
    ASSERT_TRUE(build_machine());
    attach_cd(kit_disc("basic").c_str());
    ASSERT_NE(cd_driver, nullptr);
    debugger_control = {};
    for (s32& f : debugger_fallback_run_flags)
        f = 1;
    debugger_fallback_stopped = false;
    stopped_at = 0;
    debugger_installed.check_break = [](u32 cpu) {
        if (cpu == 0 && debugger_fallback_run_flags[0] != 1 && !stopped_at)
            stopped_at = r3000->get_pc();
    };
    debugger_installed.break_if = [](u32 cpu, bool stopped) {
        if (cpu == 0 && stopped && !stopped_at)
            stopped_at = r3000->get_pc();
    };
    install_debugger_core();
    monitor* m = open_r3000_monitor();
    ASSERT_NE(m, nullptr);
    execute_breakpoint* bp = m->add_execute_breakpoint(program_entry, nullptr, 0, nullptr, 0);
    ASSERT_NE(bp, nullptr);
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 1200 && !stopped_at; ++frame)
        run_frame();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stopped_at, program_entry);
    // The word under the trap is the program's first instruction, as loaded.
    u32 loaded = 0;
    std::memcpy(&loaded, ps1_ram + (program_entry & 0x1fffff), 4);
    EXPECT_EQ(loaded, breakpoint_trap_word);
    EXPECT_NE(bp->saved_word, 0u);
    close_all_monitors();
}

INSTANTIATE_TEST_SUITE_P(modes, kit_breakpoint, ::testing::Values(0u, 1u),
                         [](const auto& info) { return info.param ? "recompiler" : "interpreter"; });

}  // namespace
