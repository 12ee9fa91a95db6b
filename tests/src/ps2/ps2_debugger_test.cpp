// The debugger on a running PS2 machine: the R5900's monitor on a test
// ROM (a breakpoint in a routine, its call stack, a step over the call),
// VU0 stopped inside the micro program the ROM starts with vcallms, VU1
// inside one started directly, the VU menu's break at the start of every
// micro program, and runs that were stopped and resumed ending as runs
// without the debugger do.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "mips/src/r5900.h"
#include "mips/src/vu.h"
#include "src/debugger/debug_console.h"
#include "src/debugger/debug_target.h"
#include "src/debugger/expr.h"
#include "src/debugger/monitor.h"
#include "src/debugger/run_control.h"
#include "src/debugger_hooks.h"
#include "src/text_format.h"
#include "support/debugger_start.h"
#include "support/ps2_machine_fixture.h"
#include "support/vu_encoder.h"

namespace {

// The micro program: vi1 = 5, vi2 = vi1 + 3, stored in data memory word 0,
// with a branch over a pair that would spoil vi3.
const std::vector<qel_test::vu_pair_text> micro_program = {
    {"iaddiu vi1,vi0,0005", "nop"},            // 0x00
    {"iaddiu vi2,vi1,0003", "nop"},            // 0x08
    {"b 00000028", "nop"},                     // 0x10
    {"isw.x vi2,0(vi0)x", "nop"},              // 0x18, the branch's slot
    {"iaddiu vi3,vi0,0063", "nop"},            // 0x20, skipped
    {"iaddiu vi4,vi2,0001", "nop"},            // 0x28
    {"nop", "E nop"},                          // 0x30
    {"nop", "nop"},
};

struct ps2_debugging : ps2_machine_fixture {
    // Each hold runs the next step of the script; a step must let the
    // processor run on (or the test fails on the hold count).
    static inline std::vector<std::function<void(monitor&)>> script;
    static inline size_t steps_run = 0;

    void SetUp() override {
        start_debugger_without_front_end();
        debugger_installed.check_break = [](u32 cpu) {
            if (cpu < 4 && debugger_fallback_run_flags[cpu] != 1)
                hold(cpu);
        };
        debugger_installed.break_if = [](u32 cpu, bool stopped) {
            if (stopped)
                hold(cpu);
        };
        script.clear();
        steps_run = 0;
    }
    void TearDown() override {
        close_all_monitors();
        vu0_target.set_break_at_start(false);
        vu1_target.set_break_at_start(false);
        debugger_installed = {};
    }

    static void hold(u32 cpu) {
        enter_monitor(cpu);
        for (int guard = 0; debugger_fallback_run_flags[cpu] == 0 && guard < 8; ++guard) {
            monitor* m = monitor_of(cpu);
            if (!m || steps_run >= script.size())
                break;
            script[steps_run++](*m);
        }
    }

    u32& ram_word(u32 address) { return *reinterpret_cast<u32*>(ee_ram + (address & 0x1ffffff)); }

    // Builds the debug ROM's machine and runs it to where it waits for go.
    void start_rom() {
        settings.bios_path[1] = guest_bios("ps2_debug");
        ASSERT_TRUE(build_machine());
        ASSERT_TRUE(run_until("ee: debug\n", 20));
        std::vector<u32> words = qel_test::vu_program(micro_program);
        std::memcpy(vu0->memory.ram, words.data(), words.size() * 4);
    }
    void go() { ram_word(0x80000324) = 1; }

    // What a run leaves: the console text, the results in RAM, VU0's
    // integer registers and its first data word.
    struct outcome {
        std::string text;
        std::vector<u32> results, vi;
        u32 data0;
        bool operator==(const outcome&) const = default;
    };
    outcome finish() {
        EXPECT_TRUE(run_until("done\n", 40));
        outcome o{text, {}, {}, *reinterpret_cast<u32*>(vu0->data_memory())};
        for (u32 i = 0; i < 7; ++i)
            o.results.push_back(ram_word(0x80000340 + 4 * i));
        for (u32 i = 0; i < 16; ++i)
            o.vi.push_back(vu0->vi[i]);
        return o;
    }
    outcome uninterrupted() {
        start_rom();
        go();
        outcome o = finish();
        destroy_machine();
        text.clear();
        return o;
    }
};

TEST_F(ps2_debugging, the_three_processors_have_targets_once_the_machine_exists) {
    EXPECT_FALSE(r5900_target.present());
    EXPECT_FALSE(vu0_target.present());
    EXPECT_EQ(open_vu1_monitor(), nullptr);
    start_rom();
    for (debug_target* t : {static_cast<debug_target*>(&r5900_target), static_cast<debug_target*>(&vu0_target),
                            static_cast<debug_target*>(&vu1_target)})
        EXPECT_TRUE(t->present()) << t->name();
    EXPECT_STREQ(vu1_target.name(), "vu1");
    EXPECT_EQ(vu0_target.address_mask(), 0x1fffu);
    EXPECT_EQ(vu1_target.address_mask(), 0x7fffu);
    // Both memories through the unit's own ports; no memory breakpoints.
    vu1->data_memory()[4] = 0x5a;
    u32 v = 0;
    EXPECT_TRUE(target_read(vu1_target, 1, 0x4004, &v));
    EXPECT_EQ(v, 0x5au);
    EXPECT_EQ(vu1_target.host_pointer(0x4004), vu1->data_memory() + 4);
    EXPECT_EQ(vu1_target.host_pointer(0x8000), nullptr);
    EXPECT_EQ(vu1_target.find_memory_block(0x4004), nullptr);
    // A pair is disassembled whole; its lower word is what branches.
    u32 pair[2] = {qel_test::vu_assemble("bal vi15,00000040", false, 0x10), qel_test::vu_assemble("nop", true, 0x14)};
    char out[160];
    vu1_target.disassemble(0x10, pair, out);
    EXPECT_NE(std::string(out).find("bal"), std::string::npos) << out;
    u32 dest = 0;
    EXPECT_EQ(vu1_target.analyze_branch(pair[0], 0x10, &dest), branch_call);
    EXPECT_EQ(dest, 0x40u);
    // Only micro memory holds instructions; a pair's upper word is no
    // place for a trap.
    monitor* m = open_vu1_monitor();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->add_execute_breakpoint(0x4000, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(m->add_execute_breakpoint(0x0c, nullptr, 0, nullptr, 0), nullptr);
}

// A breakpoint in the R5900's routine shows the call stack; a step over
// the call lands after it with the routine's result; the run then ends
// with what a run without the debugger leaves. The VU0 monitor is
// refreshed at each of the R5900's stops.
TEST_F(ps2_debugging, the_r5900_stops_in_a_routine_and_steps_over_its_call) {
    const outcome plain = uninterrupted();
    EXPECT_EQ(plain.results, (std::vector<u32>{45, 5, 7, 9, 11, 13, 8}));

    start_rom();
    const u32 routine = ram_word(0x80000320);
    monitor* m = open_r5900_monitor();
    ASSERT_NE(m, nullptr);
    monitor* m0 = open_vu0_monitor();
    ASSERT_NE(m0, nullptr);
    static int vu0_refreshes;
    vu0_refreshes = 0;
    m0->views.refresh = [](monitor*) { ++vu0_refreshes; };
    ASSERT_NE(m->add_execute_breakpoint(routine, nullptr, 0, nullptr, 0), nullptr);
    static u32 call_site, return_address, inner_return;
    call_site = return_address = inner_return = 0;
    // Past the routine's frame set-up: where its own call returns.
    for (u32 a = routine; a < routine + 0x40 && !inner_return; a += 4)
        if (ram_word(a) >> 26 == 3)
            inner_return = a + 8;
    ASSERT_NE(inner_return, 0u);
    u32 stack[8] = {};
    u32 depth = 0;
    script = {
        [&](monitor& mon) {
            EXPECT_EQ(r5900->pc, routine);
            EXPECT_EQ(r5900->gpr[4].d[0], 1u) << "the first call";
            return_address = static_cast<u32>(r5900->gpr[31].d[0]);
            call_site = return_address - 8;
            mon.remove_execute_breakpoint_at(routine);
            EXPECT_NE(mon.add_execute_breakpoint(inner_return, nullptr, 0, nullptr, 0), nullptr);
            mon.run();
        },
        [&](monitor& mon) {
            EXPECT_EQ(r5900->pc, inner_return);
            depth = mon.target.call_stack(stack, 8);
            mon.remove_execute_breakpoint_at(inner_return);
            EXPECT_NE(mon.add_execute_breakpoint(call_site, nullptr, 0, nullptr, 0), nullptr);
            mon.run();
        },
        [](monitor& mon) {
            EXPECT_EQ(r5900->pc, call_site);
            EXPECT_EQ(r5900->gpr[4].d[0], 2u) << "the loop's second pass";
            mon.single_step(false);
        },
        [](monitor& mon) {
            EXPECT_EQ(r5900->pc, return_address) << "past the call and its slot";
            EXPECT_EQ(r5900->gpr[2].d[0], 7u) << "the routine ran: 2 * 2 + 3";
            mon.remove_execute_breakpoint_at(call_site);
            mon.run();
        },
    };
    go();
    const outcome debugged = finish();
    EXPECT_EQ(steps_run, 4u);
    ASSERT_GE(depth, 2u);
    EXPECT_EQ(stack[0], inner_return);
    EXPECT_EQ(stack[1], call_site) << "each caller shown at its call";
    EXPECT_EQ(r5900_target.call_stack(stack, 8), 0u) << "while running";
    EXPECT_EQ(vu0_refreshes, 4);
    EXPECT_EQ(debugged, plain);
}

// VU0 stops inside the micro program the R5900 starts with vcallms; its
// pairs are stepped (over a branch and its slot) with the registers seen
// through the expression language.
TEST_F(ps2_debugging, vu0_stops_and_steps_inside_the_micro_program_of_vcallms) {
    const outcome plain = uninterrupted();
    EXPECT_EQ(plain.data0, 8u);
    EXPECT_EQ(plain.vi[3], 0u);
    EXPECT_EQ(plain.vi[4], 9u);

    start_rom();
    monitor* m = open_vu0_monitor();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->add_execute_breakpoint(0x08, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(m->read_instruction_word(0x08), qel_test::vu_assemble("iaddiu vi2,vi1,0003", false, 0x08));
    script = {
        [](monitor& mon) {
            EXPECT_EQ(vu0->pc, 0x08u);
            EXPECT_EQ(expr_evaluate(&vu0_target, "vi1"), 5u);
            EXPECT_EQ(expr_evaluate(&vu0_target, "vi2"), 0u);
            EXPECT_EQ(mon.status(), "Breakpoint on execute at 0008 (v00000008)");
            mon.single_step(false);
        },
        [](monitor& mon) {
            EXPECT_EQ(vu0->pc, 0x10u);
            EXPECT_EQ(expr_evaluate(&vu0_target, "vi2"), 8u);
            mon.single_step(false);  // the branch: stops at its target, after the slot
        },
        [](monitor& mon) {
            EXPECT_EQ(vu0->pc, 0x28u);
            EXPECT_EQ(*reinterpret_cast<u32*>(vu0->data_memory()), 8u) << "the slot ran";
            EXPECT_EQ(expr_evaluate(&vu0_target, "vi3"), 0u);
            mon.run();
        },
    };
    go();
    const outcome debugged = finish();
    EXPECT_EQ(steps_run, 3u);
    EXPECT_EQ(debugged, plain);
}

// VU1 with a micro program started directly: the VU menu's break stops it
// before the first pair, breakpoints stop it inside, and closing the
// monitor puts back every word under its breakpoints.
TEST_F(ps2_debugging, vu1_breaks_at_the_start_and_inside_its_micro_program) {
    start_rom();
    std::vector<u32> words = qel_test::vu_program(micro_program);
    std::memcpy(vu1->memory.ram, words.data(), words.size() * 4);
    auto run_program = [&] {
        vu1->start_microprogram(0);
        for (int frame = 0; frame < 3 && vu1->is_running(); ++frame)
            run_frame();
        EXPECT_FALSE(vu1->is_running());
    };
    run_program();
    std::vector<u32> plain(vu1->vi, vu1->vi + 16);
    for (u32 i = 1; i < 16; ++i)
        vu1->vi[i] = 0;

    monitor* m = open_vu1_monitor();
    ASSERT_NE(m, nullptr);
    for (u32 a : {0x00u, 0x28u, 0x30u})
        ASSERT_NE(m->add_execute_breakpoint(a, nullptr, 0, nullptr, 0), nullptr) << a;
    EXPECT_EQ(vu1->micro_word(0x28), breakpoint_trap_word);
    vu1_target.set_break_at_start(true);
    script = {
        [](monitor& mon) {
            EXPECT_EQ(vu1->pc, 0u);
            EXPECT_EQ(mon.status(), "Micro program start at 0000");
            mon.run();
        },
        [](monitor& mon) {
            EXPECT_EQ(vu1->pc, 0u) << "the breakpoint at the same pair";
            mon.remove_execute_breakpoint_at(0);
            mon.run();
        },
        [](monitor& mon) {
            EXPECT_EQ(vu1->pc, 0x28u);
            EXPECT_EQ(expr_evaluate(&vu1_target, "vi2"), 8u);
            EXPECT_EQ(expr_evaluate(&vu1_target, "vi4"), 0u);
            mon.single_step(true);
        },
        [](monitor& mon) {
            EXPECT_EQ(vu1->pc, 0x30u);
            EXPECT_EQ(expr_evaluate(&vu1_target, "vi4"), 9u);
            mon.run();
        },
    };
    run_program();
    EXPECT_EQ(steps_run, 4u);
    EXPECT_EQ(std::vector<u32>(vu1->vi, vu1->vi + 16), plain);

    vu1_target.set_break_at_start(false);
    EXPECT_FALSE(vu1->break_at_start);
    close_vu1_monitor();
    std::vector<u32> now(words.size());
    std::memcpy(now.data(), vu1->memory.ram, words.size() * 4);
    EXPECT_EQ(now, words);
}

// What follows an end bit or an immediate in the lower slot. The stops
// of each case come over two runs of the same program: a step or a
// breakpoint passed never leaves a trap behind when the program ends
// before its next pair is reached, and the breakpoint stops the next run
// again; an immediate that reads like a branch is no branch.
TEST_F(ps2_debugging, vu1_steps_and_breaks_around_an_end_bit_and_an_immediate) {
    start_rom();
    std::vector<u32> words = qel_test::vu_program({
        {"i=2", "nop"},                  // 0x00, an immediate with a branch's bits (b to 0x18)
        {"iaddiu vi1,vi0,0001", "nop"},  // 0x08
        {"nop", "E nop"},                // 0x10
        {"iaddiu vi2,vi0,0002", "nop"},  // 0x18, the last pair
        {"iaddiu vi3,vi0,0003", "nop"},  // 0x20, never run
    });
    words[0] |= 2;
    struct stop {
        u32 pc;
        bool step;  // else run on
    };
    struct case_ {
        const char* what;
        u32 breakpoint;
        std::vector<stop> stops;
    };
    const case_ cases[] = {
        {"a step from the immediate", 0x00, {{0x00, true}, {0x08, false}, {0x00, false}}},
        {"a breakpoint after the immediate", 0x08, {{0x08, false}, {0x08, false}}},
        {"steps over the end bit and the last pair", 0x10, {{0x10, true}, {0x18, true}, {0x10, false}}},
        {"a breakpoint on the last pair", 0x18, {{0x18, false}, {0x18, false}}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(vu1->memory.ram, words.data(), words.size() * 4);
        for (u32 i = 1; i < 16; ++i)
            vu1->vi[i] = 0;
        monitor* m = open_vu1_monitor();
        ASSERT_NE(m, nullptr);
        if (!m->add_execute_breakpoint(c.breakpoint, nullptr, 0, nullptr, 0)) {
            ADD_FAILURE() << m->status();
            close_vu1_monitor();
            continue;
        }
        script.clear();
        steps_run = 0;
        for (const stop& s : c.stops)
            script.push_back([s](monitor& mon) {
                EXPECT_EQ(vu1->pc, s.pc);
                if (s.step)
                    mon.single_step(false);
                else
                    mon.run();
            });
        for (int run = 0; run < 2; ++run) {
            vu1->start_microprogram(0);
            for (int frame = 0; frame < 3 && vu1->is_running(); ++frame)
                run_frame();
            EXPECT_FALSE(vu1->is_running());
        }
        EXPECT_EQ(steps_run, c.stops.size());
        EXPECT_EQ(std::vector<u32>(vu1->vi + 1, vu1->vi + 4), (std::vector<u32>{1, 2, 0}));
        // Only the breakpoint itself is left, armed.
        EXPECT_EQ(m->breakpoints()->next, nullptr);
        for (u32 a = 0; a < words.size() * 4; a += 4)
            EXPECT_EQ(vu1->micro_word(a), a == c.breakpoint ? breakpoint_trap_word : words[a / 4]) << std::hex << a;
        close_vu1_monitor();
    }
}

}  // namespace

namespace {

// -b and -B: the I/O processor or the R5900 is held from the first slice,
// at its first instruction, its monitor showing a forced break.
TEST_F(ps2_debugging, a_processor_held_from_the_start_stops_at_its_first_instruction) {
    for (u32 cpu : {0u, 1u}) {
        SCOPED_TRACE(cpu);
        debugger_fallback_run_flags[cpu] = 0;
        debugger_fallback_stopped = true;
        debugger_hold_at_start(cpu);
        static u32 held_pc;
        held_pc = 0;
        script = {[](monitor& mon) {
            held_pc = mon.target.cpu()->get_pc();
            EXPECT_EQ(mon.status(), "Forced break");
            mon.run();
        }};
        steps_run = 0;
        settings.bios_path[1] = guest_bios("ps2_debug");
        ASSERT_TRUE(build_machine());
        EXPECT_TRUE(run_until("ee: debug\n", 20));
        EXPECT_EQ(steps_run, 1u);
        EXPECT_EQ(held_pc, 0xbfc00000u);
        close_all_monitors();
        destroy_machine();
        text.clear();
    }
}

}  // namespace

namespace {

// A micro program that VIF1 starts with MSCAL: the VU menu's break stops
// VU1 before its first pair, a step runs one pair, and the drawing goes on
// as it does without the debugger.
TEST_F(ps2_debugging, vu1_stops_at_the_micro_program_its_vif_starts) {
    settings.bios_path[1] = guest_bios("ps2_vu1_draw");
    ASSERT_TRUE(build_machine());
    ASSERT_NE(open_vu1_monitor(), nullptr);
    vu1_target.set_break_at_start(true);
    static u32 start_pc;
    start_pc = 0xffffffff;
    script = {
        [](monitor& mon) {
            EXPECT_EQ(mon.status(), format_text("Micro program start at %04x", vu1->pc));
            start_pc = vu1->pc;
            mon.single_step(false);
        },
        [](monitor& mon) {
            EXPECT_EQ(vu1->pc, start_pc + 8);
            EXPECT_EQ(mon.status(), "Single step");
            mon.run();
        },
    };
    EXPECT_TRUE(run_until("done\n", 10));
    EXPECT_EQ(steps_run, 2u);
    EXPECT_EQ(text, "ee: vu1 draw\nvif1 done 1\ndone\n");
}

}  // namespace
