// Breakpoints and run control on a real guest program: stops, steps and
// resumes must leave the program's course exactly as an uninterrupted run.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "debugger_bus.h"
#include "mips/src/r3000.h"
#include "src/debugger/expr.h"
#include "src/debugger/run_control.h"

namespace {

struct end_state {
    std::array<u32, 32> gpr{};
    std::vector<u8> ram;
    bool operator==(const end_state&) const = default;
};

std::string hex8(u32 v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

struct run_control : debugger_bus {
    u32 call_site = 0, work = 0, branch_site = 0;

    void SetUp() override {
        boot("debugger_run");
        call_site = table(0);
        work = table(1);
        branch_site = table(2);
    }

    end_state state() {
        end_state s;
        for (int i = 0; i < 32; ++i)
            s.gpr[i] = cpu.gpr[i];
        s.ram = ram;
        return s;
    }
    // The results of a run without the debugger.
    end_state reference() {
        std::vector<u8> image(ram.begin() + 0x10000, ram.begin() + 0x10200);
        u32 pc = cpu.pc;
        EXPECT_TRUE(run_to_end());
        end_state s = state();
        // Put the machine back where it started.
        std::fill(ram.begin(), ram.end(), 0);
        std::copy(image.begin(), image.end(), ram.begin() + 0x10000);
        cpu.reset();
        cpu.pc = pc;
        r3000_carry = 0;
        return s;
    }
    static void hold_then(std::function<void(monitor&)> script) { on_hold = std::move(script); }
};

TEST_F(run_control, stopped_by_a_condition_stepped_over_a_call_and_resumed_ends_as_an_uninterrupted_run) {
    end_state expected = reference();
    monitor& m = open();
    execute_breakpoint* bp = m.add_execute_breakpoint(call_site, nullptr, 0, nullptr, 0);
    ASSERT_NE(bp, nullptr);
    bp->condition = "r17 == 5";
    std::vector<std::string> seen;
    hold_then([&](monitor& mon) {
        seen.push_back(mon.status());
        if (seen.size() == 1) {
            EXPECT_EQ(cpu.pc, call_site);
            EXPECT_EQ(cpu.gpr[17], 5u);  // s1
            mon.single_step(false);
        } else {
            // Past the call's delay slot, with the routine run.
            EXPECT_EQ(cpu.pc, call_site + 8);
            EXPECT_EQ(cpu.gpr[2], 13u);  // v0 = 2 * 5 + 3
            mon.run();
        }
    });
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("Breakpoint on execute"), std::string::npos) << seen[0];
    EXPECT_EQ(seen[1], "Single step");
    // The breakpoint is still in place and armed; once it goes, memory and
    // registers are those of the run without the debugger.
    ASSERT_TRUE(bp->armed());
    EXPECT_EQ(word(call_site), breakpoint_trap_word);
    close_r3000_monitor();
    EXPECT_EQ(state(), expected);
}

TEST_F(run_control, a_permanent_breakpoint_with_a_false_condition_runs_its_instruction_once) {
    monitor& m = open();
    execute_breakpoint* bp = m.add_execute_breakpoint(work, nullptr, 0, nullptr, 0);
    bp->condition = "0";
    u32 original = bp->saved_word;
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(holds, 0);
    EXPECT_EQ(word(0x80001004), 10u);
    EXPECT_EQ(word(0x80001000), 2u * 45 + 30);
    // Trap back in place after each pass, the saved word unchanged.
    EXPECT_EQ(word(work), breakpoint_trap_word);
    EXPECT_EQ(m.read_instruction_word(work), original);
    EXPECT_EQ(bp->hit_count, 0u);
}

TEST_F(run_control, a_delay_slot_takes_no_breakpoint) {
    monitor& m = open();
    EXPECT_EQ(m.add_execute_breakpoint(call_site + 4, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(m.status(), "No breakpoint at v" + hex8(call_site + 4) + ": a delay slot");
    EXPECT_NE(word(call_site + 4), breakpoint_trap_word);
    // Nor does the word after a breakpoint on the call: it is read through
    // the trap.
    ASSERT_NE(m.add_execute_breakpoint(call_site, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(m.add_execute_breakpoint(call_site + 4, nullptr, 0, nullptr, 0), nullptr);
}

TEST_F(run_control, count_three_stops_on_every_third_counted_hit) {
    monitor& m = open();
    execute_breakpoint* bp = m.add_execute_breakpoint(work, nullptr, 0, nullptr, 0);
    bp->count = 3;
    std::vector<u32> stopped_at;
    hold_then([&](monitor& mon) {
        stopped_at.push_back(cpu.gpr[4]);  // a0: the loop counter
        mon.run();
    });
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(stopped_at, (std::vector<u32>{2, 5, 8}));
}

TEST_F(run_control, count_zero_stops_on_every_hit) {
    monitor& m = open();
    m.add_execute_breakpoint(work, nullptr, 0, nullptr, 0);
    int stops = 0;
    hold_then([&](monitor& mon) {
        ++stops;
        mon.run();
    });
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(stops, 10);
}

TEST_F(run_control, steps_over_into_and_across_a_branch) {
    monitor& m = open();
    m.add_execute_breakpoint(call_site, nullptr, 0, nullptr, bp_one_shot);
    std::vector<u32> pcs;
    int step = 0;
    hold_then([&](monitor& mon) {
        pcs.push_back(cpu.pc);
        switch (step++) {
        case 0: mon.single_step(true); break;   // into the routine
        case 1: mon.run_to_cursor(branch_site); break;
        case 2: mon.single_step(false); break;  // beq not taken: after its slot
        default: mon.run(); break;
        }
    });
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(pcs.size(), 4u);
    EXPECT_EQ(pcs[0], call_site);
    EXPECT_EQ(pcs[1], work);
    EXPECT_EQ(pcs[2], branch_site);
    EXPECT_EQ(pcs[3], branch_site + 8);
    // The untaken successor's breakpoint went with the one that fired.
    EXPECT_FALSE(m.has_breakpoints());
    EXPECT_NE(word(branch_site + 8), breakpoint_trap_word);
}

TEST_F(run_control, a_branch_step_stops_at_the_taken_successor_and_removes_the_other) {
    monitor& m = open();
    execute_breakpoint* bp = m.add_execute_breakpoint(branch_site, nullptr, 0, nullptr, 0);
    bp->condition = "R17 == 10";  // the last pass: the branch is taken
    std::vector<u32> pcs;
    hold_then([&](monitor& mon) {
        pcs.push_back(cpu.pc);
        if (pcs.size() == 1) {
            // The analysis sees the beq under the trap, not the trap.
            EXPECT_EQ(mon.read_instruction_word(branch_site) >> 26, 4u);
            mon.single_step(false);
        } else {
            mon.run();
        }
    });
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(pcs.size(), 2u);
    u32 finish = branch_site + 16;
    EXPECT_EQ(pcs[1], finish);
    // Only the permanent breakpoint is left.
    ASSERT_NE(m.breakpoints(), nullptr);
    EXPECT_EQ(m.breakpoints()->next, nullptr);
    EXPECT_NE(word(branch_site + 8), breakpoint_trap_word);
}

// The guest's own exceptions (a syscall and a break its handler returns
// from) never stop the monitor, and the monitor's trap leaves nothing in
// the guest's coprocessor 0.
TEST_F(run_control, guest_exceptions_and_monitor_breakpoints_stay_apart) {
    const u32 handler[] = {0x401a7000, 0, 0x275a0004, 0x03400008, 0x42000010};  // EPC + 4, rfe
    const u32 program[] = {
        0x0000000c,  // syscall
        0x0000000d,  // break
        0x24080001,  // addiu t0, zero, 1: the monitor's breakpoint
        0x3c098000,  // lui t1, 0x8000
        0x240a600d,  // addiu t2, zero, 0x600d
        0xad2a1008,  // sw t2, 0x1008(t1): done
        0x1000ffff,  // b .
        0,
    };
    for (u32 i = 0; i < std::size(handler); ++i)
        std::memcpy(&ram[0x80 + 4 * i], &handler[i], 4);
    for (u32 i = 0; i < std::size(program); ++i)
        std::memcpy(&ram[0x20000 + 4 * i], &program[i], 4);
    cpu.invalidate_code(0, 0x200000);
    cpu.cop0[cop0_sr] = 0;
    cpu.pc = 0x80020000;
    monitor& m = open();
    ASSERT_NE(m.add_execute_breakpoint(0x80020008, nullptr, 0, nullptr, 0), nullptr);
    u32 seen_cop0[16] = {};
    hold_then([&](monitor& mon) {
        std::memcpy(seen_cop0, cpu.cop0, sizeof seen_cop0);
        mon.run();
    });
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(holds, 1);
    // What the break left: its EPC and code; no debug status, no BadVaddr.
    EXPECT_EQ(seen_cop0[cop0_epc], 0x80020004u);
    EXPECT_EQ((seen_cop0[cop0_cause] >> 2) & 31, 9u);
    EXPECT_EQ(seen_cop0[cop0_dcic], 0u);
    EXPECT_EQ(seen_cop0[cop0_badvaddr], 0u);
    EXPECT_EQ(std::memcmp(seen_cop0, cpu.cop0, sizeof seen_cop0), 0);
    EXPECT_EQ(cpu.gpr[8], 1u);
}

TEST_F(run_control, a_memory_breakpoint_stops_after_the_access) {
    monitor& m = open();
    memory_breakpoint* bp = m.add_memory_breakpoint(2, 0x8000100c, 4);
    bp->condition = "read_long(break_addr) == 9";  // the fourth call's store
    std::vector<std::string> status;
    hold_then([&](monitor& mon) {
        status.push_back(mon.status());
        EXPECT_EQ(cpu.pc, work + 12);  // after the store
        EXPECT_EQ(break_addr, 0x0000100cu);
        mon.run();
    });
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], "Breakpoint on memory write (100c)");
    EXPECT_EQ(word(0x80001004), 10u);
}

TEST_F(run_control, the_debugger_own_reads_never_trip_a_read_breakpoint) {
    monitor& m = open();
    // Its condition reads the very address that hit, and the code at the pc.
    memory_breakpoint* bp = m.add_memory_breakpoint(1, 0x80001000, 0x10);
    bp->condition = "read_long(break_addr) == 9 && read_long(pc) != 0";
    int stops = 0;
    hold_then([&](monitor& mon) {
        ++stops;
        EXPECT_EQ(cpu.pc, work + 16);  // after the load
        std::string before = mon.status();
        u32 v = 0;
        EXPECT_TRUE(target_read(r3000_target, 4, 0x8000100c, &v));  // a memory view's read
        EXPECT_EQ(v, 9u);
        EXPECT_EQ(expr_evaluate(&r3000_target, "read_long(0x8000100c)"), 9u);
        EXPECT_EQ(mon.status(), before);
        mon.run();
    });
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(word(0x80001004), 10u);
}

TEST_F(run_control, two_memory_breakpoints_in_one_block_deleting_the_older_keeps_the_newer) {
    monitor& m = open();
    memory_breakpoint* older = m.add_memory_breakpoint(2, 0x80001000, 4);
    memory_breakpoint* newer = m.add_memory_breakpoint(2, 0x80001004, 4);
    ASSERT_EQ(older->block, newer->block);
    memory_block* block = newer->block;
    EXPECT_TRUE(m.remove_breakpoint(older));
    int stops = 0;
    hold_then([&](monitor& mon) {
        ++stops;
        EXPECT_EQ(mon.status(), "Breakpoint on memory write (1004)");
        mon.run();
    });
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(m.remove_breakpoint(newer));
    EXPECT_EQ(block->flags & mb_write_handler, 0u);
    EXPECT_EQ(block->writer, nullptr);
}

TEST_F(run_control, closing_the_monitor_takes_its_traps_hooks_and_dma_breakpoints) {
    monitor& m = open();
    u32 code = word(work);
    m.add_execute_breakpoint(work, nullptr, 0, nullptr, 0);
    memory_breakpoint* mem = m.add_memory_breakpoint(3, 0x80001000, 16);
    memory_block* block = mem->block;
    m.add_dma_breakpoint(2, 0, 0xffffffff);
    ASSERT_TRUE(r3000_monitor_has_breakpoints());
    close_r3000_monitor();
    EXPECT_FALSE(r3000_monitor_has_breakpoints());
    EXPECT_EQ(word(work), code);
    EXPECT_EQ(block->flags & (mb_read_handler | mb_write_handler), 0u);
    EXPECT_EQ(dma_breakpoint_list(), nullptr);
    check_dma_breakpoints(2, 0x80010000, 0x80010100);  // nothing left to run
    ASSERT_TRUE(run_to_end());
}

TEST_F(run_control, a_quit_from_the_break_loop_ends_the_frame_at_once) {
    monitor& m = open();
    m.add_execute_breakpoint(call_site, nullptr, 0, nullptr, 0);
    hold_then([&](monitor& mon) {
        mon.run();
        debugger_end_frame = true;  // what the front end's break loop sets on a quit
    });
    run_r3000(200000);
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(cpu.pc, call_site);
    EXPECT_EQ(word(0x80001004), 0u);
}

TEST_F(run_control, the_processor_stays_on_the_interpreter_while_a_hook_is_installed) {
    cpu.set_execution_mode(1);
    monitor& m = open();
    debugger_processor_held(0);
    EXPECT_EQ(cpu.get_execution_mode(), 0u);
    EXPECT_EQ(debug_console_text, "switch r3000 to interpreter\n");
    execute_breakpoint* bp = m.add_execute_breakpoint(work, nullptr, 0, nullptr, 0);
    debugger_processor_released(0, 1);
    EXPECT_EQ(cpu.get_execution_mode(), 0u);
    m.remove_breakpoint(bp);
    debugger_hook_installed();  // a write recorder
    debugger_processor_released(0, 1);
    EXPECT_EQ(cpu.get_execution_mode(), 0u);
    debugger_hook_removed();
    debug_console_text.clear();
    debugger_processor_released(0, 1);
    EXPECT_EQ(cpu.get_execution_mode(), 1u);
    EXPECT_EQ(debug_console_text, "switch r3000 back to recompiler\n");
}

TEST_F(run_control, a_trap_no_breakpoint_explains_stops_the_processor) {
    monitor& m = open();
    u32 w = breakpoint_trap_word;
    std::memcpy(&ram[work & 0x1fffff], &w, 4);
    std::vector<std::string> status;
    hold_then([&](monitor& mon) {
        status.push_back(mon.status());
        close_r3000_monitor();  // closing lets it run (onto the trap again)
    });
    (void)m;
    run_r3000(2000);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0], "Illegal instruction");
    EXPECT_EQ(cpu.pc, work);
}

}  // namespace

namespace {

// A breakpoint set where no code is yet: a loader puts the program there
// afterwards, by the processor's own stores or by DMA (a device writing
// RAM and reporting the range, as every DMA path does). The breakpoint
// must stop the program's first instruction under both processor modes.
struct loaded_code : debugger_bus {
    static constexpr u32 entry = 0x80010000;
    static constexpr u32 loader = 0x80020000;
    static constexpr u32 program[] = {
        0x24420007,  // addiu v0, v0, 7
        0x1000ffff,  // b . (waits here)
        0x00000000,
    };
    void put(u32 address, u32 value) { std::memcpy(&ram[address & 0x1fffff], &value, 4); }
    void SetUp() override { start(); r3000 = &cpu; }
};

TEST_F(loaded_code, a_breakpoint_survives_the_code_loaded_over_it) {
    struct load_case {
        const char* how;
        u32 mode;       // 0 interpreter, 1 recompiler
        bool by_dma;
    } cases[] = {
        {"stores, interpreter", 0, false},
        {"stores, recompiler", 1, false},
        {"DMA, interpreter", 0, true},
        {"DMA, recompiler", 1, true},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.how);
        std::fill(ram.begin(), ram.end(), 0);
        cpu.reset();
        cpu.set_execution_mode(c.mode);
        // The stores: the program's words go in one by one, then a jump
        // to it; a DMA load leaves only the jump to the loader.
        std::vector<u32> code;
        if (!c.by_dma) {
            code.push_back(0x3c088001);  // lui t0, 0x8001
            for (u32 i = 0; i < 3; ++i) {
                code.push_back(0x3c090000 | program[i] >> 16);    // lui t1, high
                code.push_back(0x35290000 | (program[i] & 0xffff));  // ori t1, t1, low
                code.push_back(0xad090000 | 4 * i);                // sw t1, 4i(t0)
            }
        } else {
            code.push_back(0x3c088001);
        }
        code.push_back(0x01000008);  // jr t0
        code.push_back(0x00000000);
        for (u32 i = 0; i < code.size(); ++i)
            put(loader + 4 * i, code[i]);
        cpu.pc = loader;

        monitor& m = open();
        execute_breakpoint* bp = m.add_execute_breakpoint(entry, nullptr, 0, nullptr, 0);
        ASSERT_NE(bp, nullptr);
        if (c.by_dma) {
            for (u32 i = 0; i < 3; ++i)
                put(entry + 4 * i, program[i]);
            cpu.invalidate_code(entry & 0x1fffff, (entry & 0x1fffff) + 12);
        }
        u32 stopped_at = 0;
        on_hold = [&](monitor& mon) {
            stopped_at = cpu.pc;
            EXPECT_EQ(bp->saved_word, program[0]);
            mon.remove_breakpoint(bp);
            mon.run();
        };
        for (int i = 0; i < 4 && !stopped_at; ++i)
            run_r3000(2000);
        EXPECT_EQ(stopped_at, entry);
        // Run on, the program's own word runs once the breakpoint went.
        for (int i = 0; i < 2; ++i)
            run_r3000(2000);
        EXPECT_EQ(cpu.gpr[2], 7u);
        EXPECT_EQ(word(entry), program[0]);
        close_r3000_monitor();
    }
}

}  // namespace
