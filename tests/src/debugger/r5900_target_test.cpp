// The R5900's debug target on a small machine with an R5900 (no PS2
// machine exists yet): its registers through the expression language,
// memory through its address translation, and execute breakpoints and
// stepping on a running program, under both execution modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mips/src/r5900.h"
#include "mips/src/r5900_recompiler.h"
#include "src/debugger/debug_console.h"
#include "src/debugger/debug_target.h"
#include "src/debugger/expr.h"
#include "src/debugger/monitor.h"
#include "src/machine.h"
#include "support/debugger_start.h"
#include "support/r5900_fixture.h"

namespace {

struct r5900_debugging : qel_test::r5900_machine {
    std::string console;
    u32 call_site = 0, after_call = 0, routine = 0;
    static constexpr u32 end_word = 0x80010038;  // the program's own break word

    void SetUp() override {
        start_debugger_without_front_end();
        r5900 = &cpu;
        load_program("ee_debug");
        call_site = word(0x10008);
        after_call = word(0x1000c);
        routine = word(0x10010);
    }
    void TearDown() override {
        close_all_monitors();
        r5900 = nullptr;
    }
    u32 word(u32 physical) const {
        u32 v;
        std::memcpy(&v, ram.data() + physical, 4);
        return v;
    }
    // Slices until the monitor holds the processor (a breakpoint or the
    // program's own break word); false when it never does.
    bool run_until_held(int slices = 200) {
        for (int i = 0; i < slices; ++i) {
            if (!cpu.execute(97)) {
                enter_r5900_monitor();
                if (debugger_fallback_stopped)
                    return true;
            }
        }
        return false;
    }
    // Page 0x00400000 through TLB entry 1 to physical 0x10000, the program.
    void map_program_page() {
        cpu.tlb[1] = {0, 0x00400000, (0x10u << 6) | 0x1f, (0x11u << 6) | 0x1f};
        cpu.rebuild_page_map();
    }

    void stop_step_and_resume(u32 mode);
};

TEST_F(r5900_debugging, the_target_is_present_with_its_processor) {
    EXPECT_TRUE(r5900_target.present());
    EXPECT_STREQ(r5900_target.name(), "r5900");
    EXPECT_EQ(r5900_target.index(), 1u);
    EXPECT_NE(open_r5900_monitor(), nullptr);
    char text[128];
    u32 jal = word(call_site & 0x1fffffff);
    r5900_target.disassemble(call_site, &jal, text);
    EXPECT_NE(std::string(text).find("jal"), std::string::npos) << text;
    u32 target = 0;
    EXPECT_EQ(r5900_target.analyze_branch(jal, call_site, &target), branch_call);
    EXPECT_EQ(target, routine);
    r5900 = nullptr;
    EXPECT_FALSE(r5900_target.present());
    EXPECT_EQ(r5900_target.host_pointer(0x80010000), nullptr);
}

TEST_F(r5900_debugging, registers_show_both_halves_of_the_128_bit_file) {
    cpu.gpr[9].d[0] = 0xffffffff80000001ull;
    cpu.gpr[9].d[1] = 0x123456789abcdef0ull;
    cpu.hi.d[1] = 0x42;
    cpu.pc = 0x80010020;
    EXPECT_EQ(expr_evaluate(&r5900_target, "r9"), 0x80000001u);
    EXPECT_EQ(expr_evaluate(&r5900_target, "r9hi"), 0x9abcdef0u);
    EXPECT_EQ(expr_evaluate(&r5900_target, "hi1 + 1"), 0x43u);
    EXPECT_EQ(expr_evaluate(&r5900_target, "pc"), 0x80010020u);
    u32 both[2];
    cpu.get_register64(32 + 9, both);
    EXPECT_EQ(both[1], 0x12345678u);
}

// Memory goes through the processor's segments and TLB; an address that
// does not translate is refused and raises nothing in the guest.
TEST_F(r5900_debugging, memory_goes_through_the_address_translation) {
    map_program_page();
    u32 jal = word(call_site & 0x1fffffff);
    u32 v = 0;
    EXPECT_TRUE(target_read(r5900_target, 4, 0x00400020, &v));
    EXPECT_EQ(v, jal);
    EXPECT_EQ(r5900_target.host_pointer(0x00400020), ram.data() + 0x10020);
    memory_block* b = r5900_target.find_memory_block(0x00400020);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->flags & mb_main_ram);
    EXPECT_TRUE(target_write(r5900_target, 4, 0x00400100, 0x1234));
    EXPECT_EQ(word(0x10100), 0x1234u);

    u32 cause = cpu.cop0[c0_cause], epc = cpu.cop0[c0_epc], pc = cpu.pc;
    EXPECT_FALSE(target_read(r5900_target, 4, 0x00800000, &v));
    EXPECT_FALSE(target_write(r5900_target, 4, 0x00800000, 1));
    EXPECT_EQ(r5900_target.host_pointer(0x00800000), nullptr);
    EXPECT_EQ(r5900_target.find_memory_block(0x00800000), nullptr);
    EXPECT_EQ(cpu.cop0[c0_cause], cause);
    EXPECT_EQ(cpu.cop0[c0_epc], epc);
    EXPECT_EQ(cpu.pc, pc);

    // A breakpoint at the mapped address traps the physical word.
    monitor* m = open_r5900_monitor();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->add_execute_breakpoint(0x00400020, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(word(0x10020), breakpoint_trap_word);
    EXPECT_EQ(m->read_instruction_word(0x00400020), jal);
    close_r5900_monitor();
    EXPECT_EQ(word(0x10020), jal);
}

// A conditional breakpoint placed after the code has already run (and, in
// the recompiler mode, been compiled), a step over the call and a resume:
// the program ends with the results of a run without the debugger.
void r5900_debugging::stop_step_and_resume(u32 mode) {
    cpu.set_execution_mode(mode);
    cpu.execute(20);
    if (mode == 1) {
        EXPECT_GT(cpu.get_recompiler_stats().compiles, 0u);
    }
    monitor* m = open_r5900_monitor();
    ASSERT_NE(m, nullptr);
    execute_breakpoint* bp = m->add_execute_breakpoint(call_site, nullptr, 0, nullptr, 0);
    ASSERT_NE(bp, nullptr);
    bp->condition = "r17 == 3";

    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(cpu.pc, call_site);
    EXPECT_EQ(cpu.gpr[17].d[0], 3u);
    EXPECT_EQ(expr_evaluate(&r5900_target, "r9hi"), 2u) << "the last call's slot";

    m->single_step(false);
    EXPECT_FALSE(r5900_target.is_stopped());
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(cpu.pc, after_call) << "past the call and its slot";
    EXPECT_EQ(cpu.gpr[2].d[0], 9u) << "the routine ran: 2 * 3 + 3";
    EXPECT_EQ(cpu.gpr[9].d[1], 3u);

    m->run();
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(cpu.pc, end_word);
    EXPECT_EQ(cpu.gpr[8].d[0], 45u) << "the sum of 2 * i + 3 for i = 1..5";
    EXPECT_EQ(cpu.gpr[17].d[0], 5u);
    EXPECT_EQ(bp->hit_count, 1u);
    close_r5900_monitor();
    EXPECT_EQ(word(call_site & 0x1fffffff), 0x0c00400fu) << "the trap is gone";
}

TEST_F(r5900_debugging, interpreted_stop_step_and_resume) { stop_step_and_resume(0); }
TEST_F(r5900_debugging, recompiled_stop_step_and_resume) { stop_step_and_resume(1); }

}  // namespace
