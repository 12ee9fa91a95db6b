// Breakpoints without running a program: where traps may go and what they
// leave behind, range tests, DMA breakpoints, the list's ids and the
// targets.
#include "src/debugger/breakpoints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debugger_bus.h"
#include "mips/src/r3000.h"

namespace {

struct breakpoints : debugger_bus {
    std::vector<u8> rom = std::vector<u8>(0x80000);

    void SetUp() override {
        // A boot ROM before the rest of I/O, so that it is found first.
        cpu.add_memory_block(0x1fc00000, 0x1fc7ffff, 0x7ffff, mb_readable, rom.data(), nullptr, nullptr);
        start();
        r3000 = &cpu;
        put(0x80010000, 0x24420001);  // addiu v0, v0, 1
    }
    // The ROM goes before the base closes the monitors: traps in it come
    // out first.
    void TearDown() override { close_all_monitors(); }
    void put(u32 address, u32 value) { std::memcpy(&ram[address & 0x1fffff], &value, 4); }
    u32 rom_word(u32 offset) const {
        u32 v;
        std::memcpy(&v, &rom[offset], 4);
        return v;
    }
};

TEST_F(breakpoints, traps_go_only_on_instruction_words_in_memory) {
    monitor& m = open();
    struct place_case {
        u32 address;
        bool placed;
    } cases[] = {
        {0x80010000, true},
        {0x80010002, false},  // across two instructions
        {0x1f801070, false},  // a device register
        {0x1f000000, false},  // unmapped I/O
        {0xbfc00100, true},   // the boot ROM, through host memory
    };
    for (const auto& c : cases) {
        m.set_status_text("");
        execute_breakpoint* bp = m.add_execute_breakpoint(c.address, nullptr, 0, nullptr, 0);
        EXPECT_EQ(bp != nullptr, c.placed) << std::hex << c.address;
        if (!c.placed) {
            EXPECT_NE(m.status().find("No breakpoint at"), std::string::npos) << m.status();
        }
    }
    EXPECT_EQ(rom_word(0x100), breakpoint_trap_word);
    EXPECT_EQ(word(0x80010000), breakpoint_trap_word);
    close_r3000_monitor();
    EXPECT_EQ(rom_word(0x100), 0u);
    EXPECT_EQ(word(0x80010000), 0x24420001u);
}

TEST_F(breakpoints, the_trap_never_leaks_into_guest_data) {
    monitor& m = open();
    execute_breakpoint* a = m.add_execute_breakpoint(0x80010000, nullptr, 0, nullptr, 0);
    execute_breakpoint* b = m.add_execute_breakpoint(0xa0010000, nullptr, 0, nullptr, 0);  // same word
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->saved_word, 0x24420001u);
    // State files and binary saves see the guest's word.
    EXPECT_EQ(m.original_word(a->physical, word(0x80010000)), 0x24420001u);
    debugger_state_saving(true);
    EXPECT_EQ(word(0x80010000), 0x24420001u);
    debugger_state_saving(false);
    EXPECT_EQ(word(0x80010000), breakpoint_trap_word);
    // A state load replaces memory: the traps come back over what it holds.
    put(0x80010000, 0x24420002);
    debugger_state_loaded();
    EXPECT_EQ(word(0x80010000), breakpoint_trap_word);
    EXPECT_EQ(m.read_instruction_word(0x80010000), 0x24420002u);
    // Removing one of two breakpoints on a word keeps the trap for the other.
    m.remove_breakpoint(a);
    EXPECT_EQ(word(0x80010000), breakpoint_trap_word);
    // The guest wrote over the trap: its word stays.
    put(0x80010000, 0x12345678);
    m.remove_breakpoint(b);
    EXPECT_EQ(word(0x80010000), 0x12345678u);
}

TEST_F(breakpoints, memory_ranges_never_wrap) {
    monitor& m = open();
    memory_breakpoint* wide = m.add_memory_breakpoint(1, 0x100, 0xffffffff);
    memory_breakpoint* empty = m.add_memory_breakpoint(1, 0x300, 0);
    wide->flags = empty->flags = bp_no_stop;
    struct range_case {
        memory_breakpoint* bp;
        u32 address;
        bool hit;
    } cases[] = {
        {wide, 0x200, true}, {wide, 0x100, true}, {wide, 0xff, false}, {empty, 0x300, false},
    };
    for (const auto& c : cases) {
        u32 before = c.bp->hit_count;
        c.bp->check(1, c.address);
        EXPECT_EQ(c.bp->hit_count != before, c.hit) << std::hex << c.address;
    }
    EXPECT_EQ(wide->describe(), "R  v00000100-000000fe");
}

TEST_F(breakpoints, dma_breakpoints_match_the_overlap_of_their_kind) {
    monitor& m = open();
    dma_breakpoint* gpu = m.add_dma_breakpoint(2, 0x10080, 0x1000);
    dma_breakpoint* all = m.add_dma_breakpoint(4, 0, 0xffffffff);
    cpu.pc = 0x80010000;
    check_dma_breakpoints(2, 0x80010000, 0x80010100);
    EXPECT_EQ(gpu->hit_count, 1u);
    EXPECT_EQ(dma_break_range[0], 0x10080u);
    EXPECT_EQ(dma_break_range[1], 0x100ffu);
    char range[32];
    std::snprintf(range, sizeof range, "%08x-%08x", dma_break_range[0], dma_break_range[1]);
    EXPECT_STREQ(range, "00010080-000100ff");
    // The stop comes at the next instruction, with the DMA's own message.
    execute_breakpoint* stop = static_cast<execute_breakpoint*>(m.breakpoints());
    ASSERT_STREQ(stop->type_name(), "execute");
    EXPECT_EQ(stop->address, 0x00010000u);
    EXPECT_EQ(stop->message, "Breakpoint on GPU in DMA (addr=00010080-000100ff)");
    m.remove_breakpoint(stop);

    struct dma_case {
        u32 kind, start, end;
        u32 gpu_hits, all_hits;
    } cases[] = {
        {2, 0x80010000, 0x80010000, 1, 0},  // zero length: nothing
        {2, 0x80020000, 0x80020100, 1, 0},  // outside the range
        {3, 0x80010080, 0x80010100, 1, 0},  // another kind
        {4, 0x801ffff0, 0x80200000, 1, 1},  // no range: every transfer
        {4, 0x00000000, 0x00000004, 1, 2},
    };
    for (const auto& c : cases) {
        check_dma_breakpoints(c.kind, c.start, c.end);
        EXPECT_EQ(gpu->hit_count, c.gpu_hits) << std::hex << c.start;
        EXPECT_EQ(all->hit_count, c.all_hits) << std::hex << c.start;
        while (m.breakpoints() != all)
            m.remove_breakpoint(m.breakpoints());
    }
    EXPECT_EQ(gpu->describe(), "00010080-00011080  DMA GPU in");
}

TEST_F(breakpoints, removal_deletes_only_what_it_found_and_ids_stay) {
    monitor& m = open();
    execute_breakpoint* a = m.add_execute_breakpoint(0x80010000, nullptr, 0, nullptr, 0);
    memory_breakpoint* b = m.add_memory_breakpoint(2, 0x80001000, 4);
    u32 ia = a->id(), ib = b->id();
    EXPECT_NE(ia, ib);
    EXPECT_EQ(m.find_breakpoint(ib), b);
    EXPECT_TRUE(m.remove_breakpoint_id(ia));
    EXPECT_FALSE(m.remove_breakpoint_id(ia));
    EXPECT_EQ(m.find_breakpoint(ia), nullptr);
    EXPECT_FALSE(m.remove_execute_breakpoint_at(0x80010000));
    // A breakpoint of no list is not deleted by this one.
    monitor other(r3000_target);
    memory_breakpoint* foreign = other.add_memory_breakpoint(2, 0x80002000, 4);
    EXPECT_FALSE(m.remove_breakpoint(foreign));
    EXPECT_EQ(other.find_breakpoint(foreign->id()), foreign);
    execute_breakpoint* c = m.add_execute_breakpoint(0x80010000, nullptr, 0, nullptr, 0);
    EXPECT_GT(c->id(), ib);
    EXPECT_EQ(c->describe(), "v80010000");  // as given
}

TEST_F(breakpoints, targets_report_what_they_have) {
    EXPECT_TRUE(r3000_target.present());
    EXPECT_STREQ(r3000_target.name(), "r3000");
    for (debug_target* t : {static_cast<debug_target*>(&r5900_target), static_cast<debug_target*>(&vu0_target),
                            static_cast<debug_target*>(&vu1_target)}) {
        EXPECT_FALSE(t->present()) << t->name();
        EXPECT_EQ(monitor_of(t->index()), nullptr);
        EXPECT_EQ(t->find_memory_block(0), nullptr);
    }
    EXPECT_EQ(open_r5900_monitor(), nullptr);
    EXPECT_EQ(vu0_target.words_per_instruction(), 2u);
    EXPECT_EQ(vu1_target.disassembly_width(), 80u);
    EXPECT_EQ(r3000_target.extra_breakpoint_count(), 1u);
    EXPECT_STREQ(r3000_target.extra_breakpoint_caption(0), "BREAKPOINT_TYPE_DMA");

    // One stop flag for all: stopping any processor stops every target.
    u32 stack[8] = {};
    EXPECT_EQ(r3000_target.call_stack(stack, 8), 0u);  // while running
    vu1_target.stop();
    EXPECT_TRUE(r3000_target.is_stopped());
    cpu.pc = 0x80010000;
    EXPECT_GE(r3000_target.call_stack(stack, 8), 1u);
    EXPECT_EQ(stack[0], 0x80010000u);
    vu1_target.resume();
    EXPECT_FALSE(r5900_target.is_stopped());

    u32 target = 0;
    EXPECT_EQ(r3000_target.analyze_branch(0x0c004000, 0x80010000, &target), branch_call);  // jal
    EXPECT_EQ(target, 0x80010000u);
    EXPECT_EQ(r3000_target.analyze_branch(0x24420001, 0x80010000, &target), branch_none);
}

}  // namespace

namespace {

// A callback that removes the other breakpoint on the same word while the
// scan walks the list: the scan must start again, not follow a freed link.
TEST_F(breakpoints, a_hit_that_changes_the_list_restarts_the_scan) {
    monitor& m = open();
    execute_breakpoint* older = m.add_execute_breakpoint(0x80010000, nullptr, 0, nullptr, bp_no_stop);
    static u32 older_id;
    older_id = older->id();
    m.add_execute_breakpoint(
        0x80010000, [](monitor* mon, u32, u32) { mon->remove_breakpoint_id(older_id); }, 0, nullptr,
        bp_no_stop | bp_one_shot);
    u32 one_shot = m.breakpoints()->id();
    execute_breakpoint* newest = m.add_execute_breakpoint(0x80010000, nullptr, 0, nullptr, bp_no_stop);
    cpu.pc = 0x80010000;
    m.check_execute_breakpoints();
    // The newest ran once (it is being passed now), the one-shot went and
    // took the older one along.
    EXPECT_EQ(newest->hit_count, 1u);
    EXPECT_NE(newest->step_pair, 0u);
    EXPECT_EQ(m.find_breakpoint(one_shot), nullptr);
    EXPECT_EQ(m.find_breakpoint(older_id), nullptr);
}

}  // namespace
