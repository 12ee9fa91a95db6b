// The recompiler's own rules: which words get entries, how blocks end,
// stale code, the ring's reuse, and guest code that rewrites itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mips/src/r3000.h"
#include "mips/src/r3000_recompiler.h"
#include "support/r3000_fixture.h"

namespace {

constexpr u32 base = 0x80010000;
constexpr u32 nop = 0;
constexpr u32 addiu_t0_1 = 0x25080001;  // addiu t0, t0, 1

u32 j(u32 target) { return 0x08000000 | ((target & 0x0ffffffc) >> 2); }
u32 beq_zero(u32 from, u32 to) { return 0x10000000 | (((to - from - 4) >> 2) & 0xffff); }

class Recompiler : public qel_test::r3000_machine {
protected:
    Recompiler() {
        cpu.set_execution_mode(1);
        // A first slice makes the recompiler.
        set_ram_word(0x100, trap_word);
        cpu.pc = 0x80000100;
        cpu.execute(100);
    }
    r3000_recompiler& rc() { return *cpu.recompiler; }
    void put(u32 address, std::vector<u32> words) {
        for (u32 w : words) {
            set_ram_word(address, w);
            address += 4;
        }
    }
    // Loads a guest program afresh and runs it to its trap word.
    void run_program(const char* name, u32 mode) {
        load_program(name);
        cpu.invalidate_code(0, 0x200000);
        cpu.set_execution_mode(mode);
        ASSERT_TRUE(run_to_trap(20, 1000));
    }
    // Runs to the trap word under the given mode from the base address.
    void run_from_base(u32 mode) {
        cpu.set_execution_mode(mode);
        cpu.pc = base;
        ASSERT_TRUE(run_to_trap(10, 1000));
    }
};

TEST_F(Recompiler, WritesMakeOnlyTheirOwnBlocksStale) {
    put(base, {addiu_t0_1, addiu_t0_1, trap_word});
    ASSERT_NE(rc().lookup(base, false), nullptr);
    u32 blocks = rc().get_stats().blocks;
    // A byte into a page without code marks nothing.
    cpu.write8(0x80020000, 0x12);
    cpu.cpu_write_mem8(0x80020001, 0x34);
    EXPECT_TRUE(rc().has_entry(base));
    EXPECT_EQ(rc().get_stats().blocks, blocks);
    // A byte into the block's last word makes it stale.
    cpu.cpu_write_mem8(base + 9, 0);
    EXPECT_FALSE(rc().has_entry(base));
}

// Compiled stores into a page with code: a word beside every block leaves
// them all; a word that one of two overlapping blocks still covers makes
// that one stale after the other went.
TEST_F(Recompiler, CompiledStoresBesideCodeLeaveItsBlocks) {
    put(base + 0x200, {0xad400000,  // sw zero, 0(t2)
                       j(base + 0x300), nop});
    put(base, {addiu_t0_1, addiu_t0_1, addiu_t0_1, addiu_t0_1, j(base + 0x300), nop});
    put(base + 0x300, {trap_word});
    ASSERT_NE(rc().lookup(base + 8, false), nullptr);
    ASSERT_NE(rc().lookup(base, false), nullptr);  // runs on over the first one
    // The blocks left once a compiled store has hit the word.
    auto blocks_after_store = [&](u32 address) {
        cpu.gpr[10] = address;
        cpu.pc = base + 0x200;
        EXPECT_TRUE(run_to_trap(10, 1000));
        rc().lookup(base + 0x300, false);  // drops the stale ones
        return rc().get_stats().blocks;
    };
    u32 blocks = blocks_after_store(base + 0x100);
    EXPECT_EQ(blocks_after_store(base + 0x104), blocks);
    EXPECT_EQ(blocks_after_store(base), blocks - 1);       // the outer block's alone
    EXPECT_EQ(blocks_after_store(base + 12), blocks - 2);  // the inner one's too
    EXPECT_EQ(ram_word(base + 12), 0u);
}

// A block's exit to a fixed pc jumps straight into the block there; once
// that block is rewritten the exit runs the new code, and when the ring
// starts over neither is left pointing into freed code.
TEST_F(Recompiler, ExitsStraightIntoTheNextBlockFollowItsRewrites) {
    constexpr u32 addiu_t0_16 = 0x25080010;
    put(base, {addiu_t0_1, j(base + 0x100), nop});
    put(base + 0x100, {addiu_t0_1, trap_word});
    cpu.gpr[8] = 0;
    for (u32 run = 0; run < 3; ++run)
        run_from_base(1);
    EXPECT_EQ(cpu.gpr[8], 6u);
    cpu.cpu_write_mem32(base + 0x100, addiu_t0_16);
    run_from_base(1);
    EXPECT_EQ(cpu.gpr[8], 6u + 17);
    cpu.cpu_write_mem32(base + 4, j(base + 0x200));
    put(base + 0x200, {addiu_t0_16, trap_word});
    cpu.invalidate_code(0x10200, 0x10208);
    run_from_base(1);
    EXPECT_EQ(cpu.gpr[8], 6u + 17 + 17);
}

TEST_F(Recompiler, BlockSpanningTwoPagesGoesStaleFromEither) {
    u32 start = 0x800103f8;  // two words before a 1 KB page boundary
    put(start, {addiu_t0_1, addiu_t0_1, addiu_t0_1, addiu_t0_1, trap_word});
    ASSERT_NE(rc().lookup(start, false), nullptr);
    cpu.cpu_write_mem32(start + 12, addiu_t0_1);  // in the second page
    EXPECT_FALSE(rc().has_entry(start));
}

TEST_F(Recompiler, InvalidationWrappingPastRamEndSplits) {
    put(0x80000200, {addiu_t0_1, trap_word});
    put(0x801ffff8, {addiu_t0_1, trap_word});
    ASSERT_NE(rc().lookup(0x80000200, false), nullptr);
    ASSERT_NE(rc().lookup(0x801ffff8, false), nullptr);
    // [0x1ffffc, 0x200204) folds to the last word and the first 0x204 bytes.
    cpu.invalidate_code(0x1ffffc, 0x200204);
    EXPECT_FALSE(rc().has_entry(0x80000200));
    EXPECT_FALSE(rc().has_entry(0x801ffff8));
}

TEST_F(Recompiler, RomCodeGoesStaleThroughItsPhysicalAddress) {
    set_rom_word(0xbfc00400, addiu_t0_1);
    set_rom_word(0xbfc00404, trap_word);
    ASSERT_NE(rc().lookup(0xbfc00400, false), nullptr);
    cpu.invalidate_code(0x400, 0x404);  // the same offset in RAM
    EXPECT_TRUE(rc().has_entry(0xbfc00400));
    cpu.invalidate_code(0x07c00404, 0x07c00408);
    EXPECT_FALSE(rc().has_entry(0xbfc00400));
}

TEST_F(Recompiler, JumpIntoTheMiddleRecompilesWithBothEntries) {
    put(base, {addiu_t0_1, addiu_t0_1, addiu_t0_1, addiu_t0_1, trap_word});
    ASSERT_NE(rc().lookup(base, false), nullptr);
    EXPECT_FALSE(rc().has_entry(base + 8));
    u32 compiles = rc().get_stats().compiles;
    EXPECT_NE(rc().lookup(base + 8, false), nullptr);
    EXPECT_TRUE(rc().has_entry(base));
    EXPECT_TRUE(rc().has_entry(base + 8));
    EXPECT_EQ(rc().get_stats().compiles, compiles + 1);
    EXPECT_EQ(rc().get_stats().blocks, 2u);  // this one and the first slice's
}

TEST_F(Recompiler, EntriesPastTheCapAreLeftToTheInterpreter) {
    std::vector<u32> code(300, addiu_t0_1);
    code.push_back(trap_word);
    put(base, code);
    ASSERT_NE(rc().lookup(base, false), nullptr);
    u32 compiles = rc().get_stats().compiles;
    u32 served = 0;
    for (u32 k = 1; k < 200; ++k)
        served += rc().lookup(base + 4 * k, false) != nullptr;
    EXPECT_GE(served, 64u);
    EXPECT_LT(served, 100u);
    EXPECT_LE(rc().get_stats().compiles, compiles + 64);
    // The interpreter runs from an uncompiled entry to the trap word.
    cpu.gpr[8] = 0;
    cpu.pc = base + 4 * 250;
    ASSERT_TRUE(run_to_trap(10, 1000));
    EXPECT_EQ(cpu.gpr[8], 50u);
}

TEST_F(Recompiler, BlocksEndAfterAnUnconditionalJumpsSlot) {
    struct block_case {
        const char* what;
        std::vector<u32> code;
        bool continues;  // the word after the jump's slot is compiled with it
    };
    const block_case cases[] = {
        {"j with nothing coming back", {j(base + 0x40), nop, addiu_t0_1, trap_word}, false},
        {"jr with nothing coming back", {0x03e00008, nop, addiu_t0_1, trap_word}, false},
        {"an earlier branch to the next word",
         {beq_zero(base, base + 16), nop, j(base + 0x40), nop, addiu_t0_1, trap_word}, true},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.what);
        u32 after = base + 4 * static_cast<u32>(c.code.size() - 2);
        put(base, c.code);
        ASSERT_NE(rc().lookup(base, false), nullptr);
        EXPECT_EQ(rc().has_entry(after), c.continues);
        cpu.invalidate_code(0x10000, 0x10100);
    }
}

TEST_F(Recompiler, DelaySlotThatIsABranchTargetHasItsOwnEntry) {
    put(base, {
        beq_zero(base, base + 12),   // 0x00: to the next jump's slot
        0x24090005,                  // 0x04: addiu t1, zero, 5
        j(base + 0x20),              // 0x08
        addiu_t0_1,                  // 0x0c: slot and target
        0x240a0007,                  // 0x10: addiu t2, zero, 7
        trap_word,                   // 0x14
        nop, nop,
        trap_word,                   // 0x20
    });
    cpu.gpr[8] = 0;
    run_from_base(1);
    EXPECT_TRUE(rc().has_entry(base + 12));
    // The slot ran once on its own, then the word after it.
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(cpu.gpr[9], 5u);
    EXPECT_EQ(cpu.gpr[10], 7u);
    EXPECT_EQ(cpu.pc, base + 0x14);
}

TEST_F(Recompiler, CoprocessorMoveLandsOneInstructionLate) {
    put(base, {
        0x24080011,  // addiu t0, zero, 0x11
        0x24090055,  // addiu t1, zero, 0x55
        0x48890000,  // mtc2 t1, VXY0
        0x48080000,  // mfc2 t0, VXY0
        0x48880800,  // mtc2 t0, VZ0: still the old t0
        0x01005021,  // addu t2, t0, zero: the new one
        trap_word,
    });
    cpu.cop0[cop0_sr] |= sr_cu2;
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        run_from_base(mode);
        EXPECT_EQ(cpu.gte_data[1], 0x11u);
        EXPECT_EQ(cpu.gpr[8], 0x55u);
        EXPECT_EQ(cpu.gpr[10], 0x55u);
    }
}

TEST_F(Recompiler, JumpsTakeTheTopBitsOfTheirDelaySlotAndA26BitIndex) {
    // From kseg0 up to 0x88020000 (bit 27 from the index: the same RAM seen
    // through the mirror above), and from there back down into kseg0.
    put(base, {j(0x88020000), nop});
    put(0x80020000, {0x0c00c000, nop});  // jal 0x00030000: ra = 0x88020008
    put(0x80030000, {
        0x03e04021,  // addu t0, ra, zero
        0x04110001,  // bgezal zero, +1: ra = 0x8003000c
        nop,
        trap_word,
    });
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        cpu.gpr[8] = cpu.gpr[31] = 0;
        run_from_base(mode);
        EXPECT_EQ(cpu.gpr[8], 0x88020008u);
        EXPECT_EQ(cpu.gpr[31], 0x8003000cu);
        EXPECT_EQ(cpu.pc, 0x8003000cu);
    }
}

TEST_F(Recompiler, ABranchBelowTheStartOfKseg0GoesToTheTopOfKuseg) {
    // Back from 0x80000200 to 0x7ffffff0, where nothing answers: the fetch
    // there is a bus error naming that address.
    put(0x80000200, {beq_zero(0x80000200, 0x7ffffff0), nop});
    set_rom_word(0x180, trap_word);
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        cpu.set_execution_mode(mode);
        cpu.cop0[cop0_sr] = sr_bev;
        cpu.pc = 0x80000200;
        ASSERT_TRUE(run_to_trap(10, 1000));
        EXPECT_EQ(cpu.pc, 0xbfc00180u);
        EXPECT_EQ(cpu.cop0[cop0_epc], 0x7ffffff0u);
        EXPECT_EQ((cpu.cop0[cop0_cause] >> 2) & 31, 6u);
    }
}

TEST(R3000Jumps, ADelaySlotPastA256MegabyteEdgeGivesTheTopBits) {
    // Every address is RAM here, so code can run across the edge: the jump
    // at 0x8ffffffc has its slot at 0x90000000 and goes to 0x90000400.
    std::vector<u8> ram(qel_test::ram_size);
    mem m = qel_test::ps1_memory(ram.data(), nullptr);
    m.addr_mask = qel_test::ram_size - 1;
    m.ram_limit = qel_test::ram_size;
    auto word_at = [&](u32 address, u32 value) {
        std::memcpy(ram.data() + (address & (qel_test::ram_size - 1)), &value, 4);
    };
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        r3000_cpu cpu(m);
        cpu.add_memory_block(0, qel_test::ram_size - 1, qel_test::ram_size - 1,
                             mb_readable | mb_writable | mb_main_ram, ram.data(), nullptr, nullptr);
        cpu.reset();
        cpu.set_execution_mode(mode);
        word_at(0x8ffffffc, 0x08000100);  // j index 0x100
        word_at(0x90000000, 0x24080001);  // addiu t0, zero, 1 (the slot)
        word_at(0x90000400, trap_word);  // the same word as 0x80000400
        cpu.pc = 0x8ffffffc;
        EXPECT_FALSE(cpu.execute(100));
        EXPECT_EQ(cpu.pc, 0x90000400u);
        EXPECT_EQ(cpu.gpr[8], 1u);
    }
}

TEST_F(Recompiler, NoCodeOutsideRamAndRomOrAtAMisalignedPc) {
    EXPECT_EQ(rc().lookup(0x1f801000, false), nullptr);
    EXPECT_EQ(rc().lookup(base + 2, false), nullptr);
    // Fetches there find no memory: a bus error, in both modes.
    set_rom_word(0x180, trap_word);
    for (u32 mode : {0u, 1u}) {
        cpu.set_execution_mode(mode);
        cpu.cop0[cop0_sr] = sr_bev;
        cpu.pc = 0x1f801000;
        EXPECT_FALSE(cpu.execute(20));
        EXPECT_EQ(cpu.pc, 0xbfc00180u) << mode;
        EXPECT_EQ(cpu.cop0[cop0_epc], 0x1f801000u) << mode;
    }
}

TEST_F(Recompiler, RingReuseFreesTheOldestBlocks) {
    // Long runs of code, each its own block, until the ring wraps.
    for (u32 a = 0x10000; a < 0x1f0000; a += 4)
        std::memcpy(ram.data() + a, &addiu_t0_1, 4);
    cpu.invalidate_code(0, 0x200000);
    u32 first = 0x80010000;
    ASSERT_NE(rc().lookup(first, false), nullptr);
    u32 last = first;
    for (u32 a = first + 0x800; a < 0x801f0000 && rc().has_entry(first); a += 0x800) {
        ASSERT_NE(rc().lookup(a, false), nullptr);
        last = a;
    }
    EXPECT_FALSE(rc().has_entry(first)) << "the ring never wrapped";
    EXPECT_TRUE(rc().has_entry(last));
    EXPECT_LE(rc().get_stats().host_bytes, 0x200000u);
    // What is compiled after the wrap runs.
    set_ram_word(last + 0x40, trap_word);
    cpu.gpr[8] = 0;
    cpu.pc = last;
    ASSERT_TRUE(run_to_trap(10, 1000));
    EXPECT_EQ(cpu.gpr[8], 16u);
}

TEST_F(Recompiler, SelfModifyingGuestCode) {
    load_program("cpu_selfmod");
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(run_program("cpu_selfmod", mode));
        EXPECT_EQ(ram_word(0x80001000), 55u);
        EXPECT_EQ(ram_word(0x80001004), 0x63u);
        EXPECT_EQ(ram_word(0x80001008), 0x77u);
    }
}

TEST_F(Recompiler, LoadsInFlightWhereCompiledCodeHasItsOwnPaths) {
    // Offset in the results, and the value both modes must leave there.
    const std::pair<u32, u32> expected[] = {
        {0, 10},     // a loop branch's slot loads what its target reads: late
        {4, 5},
        {8, 0x33},   // a store in a load's shadow rewrites the next word
        {12, 9},
        {16, 0x77},  // the word after a device load reads the old value
        {28, 0x55},  // a branch after a load decides on the old value
        {32, 5},     // a register jump after a load takes the old value
        {36, 9},     // a load to r0 does not cancel the one in flight
    };
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(run_program("cpu_load_shadow", mode));
        for (auto [offset, value] : expected)
            EXPECT_EQ(ram_word(0x80001000 + offset), value) << "offset " << offset;
    }
}

// Code that runs in a copy of RAM sees that copy's addresses in its links,
// whichever copy ran the same words before.
TEST_F(Recompiler, CodeInRamMirrorsKeepsItsOwnAddresses) {
    const u32 copy_offset[] = {0, 0x200000, 0x600000, 0x20000000, 0};
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(run_program("cpu_ram_mirror", mode));
        u32 linked = ram_word(0x80001000) + 12;
        for (u32 k = 0; k < 5; ++k)
            EXPECT_EQ(ram_word(0x80001004 + 4 * k), linked + copy_offset[k]) << "run " << k;
    }
    // The copies beyond the first are left to the interpreter.
    EXPECT_TRUE(rc().has_entry(0x80010000));
    EXPECT_FALSE(rc().has_entry(0x80210000));
}

TEST_F(Recompiler, StoresWhileTheCacheIsIsolatedMarkNothing) {
    put(base, {addiu_t0_1, trap_word});
    ASSERT_NE(rc().lookup(base, false), nullptr);
    put(0x80000400, {
        0x3c080001,  // lui t0, 1: IsC
        0x40886000,  // mtc0 t0, SR
        0x3c098001,  // lui t1, 0x8001
        0xad200000,  // sw zero, 0(t1): dropped
        0x40806000,  // mtc0 zero, SR
        trap_word,
    });
    cpu.pc = 0x80000400;
    ASSERT_TRUE(run_to_trap(10, 1000));
    EXPECT_EQ(ram_word(base), addiu_t0_1);
    EXPECT_TRUE(rc().has_entry(base));
}

TEST_F(Recompiler, MisalignedAccessesAnswerAsTheInterpreterDoes) {
    // Each access, two bytes before the end of RAM, raises its address
    // error there; the handler (the trap word) finds the same in both modes.
    const struct {
        u32 word;
        u32 code;
    } accesses[] = {
        {0x8d280000, 4},  // lw t0, 0(t1)
        {0x852b0001, 4},  // lh t3, 1(t1)
        {0xad2a0000, 5},  // sw t2, 0(t1)
        {0xa52a0001, 5},  // sh t2, 1(t1)
    };
    set_rom_word(0x180, trap_word);
    set_ram_word(0x801ffffc, 0xaabbccdd);
    for (const auto& a : accesses) {
        put(base, {
            0x3c09801f,  // lui t1, 0x801f
            0x3529fffe,  // ori t1, t1, 0xfffe
            0x240a1234,  // addiu t2, zero, 0x1234
            a.word,
            trap_word,
        });
        std::string logs[2];
        for (u32 mode : {0u, 1u}) {
            SCOPED_TRACE(mode);
            cpu.gpr[8] = cpu.gpr[11] = 77;
            cpu.cop0[cop0_sr] = sr_bev;
            cpu.set_execution_mode(mode);
            qel_test::cpu_log().clear();
            cpu.pc = base;
            ASSERT_TRUE(run_to_trap(10, 1000));
            logs[mode] = qel_test::cpu_log();
            EXPECT_EQ(cpu.pc, 0xbfc00180u);
            EXPECT_EQ(cpu.cop0[cop0_epc], base + 12);
            EXPECT_EQ((cpu.cop0[cop0_cause] >> 2) & 31, a.code);
            EXPECT_EQ(cpu.cop0[cop0_badvaddr], 0x801ffffeu + (a.word & 1));
            EXPECT_EQ(cpu.gpr[8], 77u);
            EXPECT_EQ(cpu.gpr[11], 77u);
            EXPECT_EQ(ram_word(0x801ffffc), 0xaabbccddu);
        }
        EXPECT_EQ(logs[1], logs[0]);
    }
}

struct counting_handler : range_handler {
    int written = 0;
    void range_written(watched_range*) override { ++written; }
};

TEST_F(Recompiler, WatchedRangesHearOfWritesIntoThem) {
    counting_handler handlers[max_memory_range_handlers];
    for (int i = 0; i < max_memory_range_handlers; ++i)
        EXPECT_EQ(rc().add_range_handler(&handlers[i]), i);
    watched_range range;
    range.flags = 5 << 2;
    range.start = 0x20000;
    range.end = 0x20400;  // exactly one page
    rc().link_range(&range);
    EXPECT_EQ(rc().find_range(5, 0x20000, 0x20400), &range);
    EXPECT_EQ(rc().find_range(4, 0x20000, 0x20400), nullptr);
    // The word after the end lies in the next page, which the range is not in.
    cpu.cpu_write_mem32(0x80020400, 1);
    EXPECT_TRUE(rc().is_range_clean(&range));
    // A write into it makes it stale; its handler hears of it when the
    // stale range is met.
    cpu.cpu_write_mem8(0x800203ff, 1);
    EXPECT_FALSE(rc().is_range_clean(&range));
    EXPECT_EQ(handlers[5].written, 0);
    EXPECT_EQ(rc().find_range(5, 0x20000, 0x20400), nullptr);
    EXPECT_EQ(handlers[5].written, 1);
    EXPECT_FALSE(range.linked);
    // A recompiled store too; the next lookup drops the range.
    rc().link_range(&range);
    put(base, {0x3c098002, 0xad200010, trap_word});  // lui t1, 0x8002; sw zero, 0x10(t1)
    run_from_base(1);
    EXPECT_EQ(handlers[5].written, 2);
    EXPECT_FALSE(range.linked);
    // A freed slot is given again.
    rc().remove_range_handler(3);
    EXPECT_EQ(rc().add_range_handler(&handlers[3]), 3);
}

// Where the host refuses memory both writable and executable.
class RecompilerDualView : public qel_test::r3000_machine {
protected:
    RecompilerDualView() {
        r3000_recompiler::dual_mapping_only = true;
        cpu.set_execution_mode(1);
        set_ram_word(0x100, trap_word);
        cpu.pc = 0x80000100;
        cpu.execute(100);
        r3000_recompiler::dual_mapping_only = false;
    }
};

TEST_F(RecompilerDualView, RunsSelfModifyingCodeFromTheSecondView) {
    ASSERT_TRUE(cpu.recompiler && cpu.recompiler->usable());
    EXPECT_TRUE(cpu.recompiler->dual_mapped());
    load_program("cpu_selfmod");
    cpu.invalidate_code(0, 0x200000);
    ASSERT_TRUE(run_to_trap(20, 1000));
    EXPECT_EQ(ram_word(0x80001000), 55u);
    EXPECT_EQ(ram_word(0x80001004), 0x63u);
    EXPECT_EQ(ram_word(0x80001008), 0x77u);
    EXPECT_GT(cpu.get_recompiler_stats().compiles, 2u);
}

}  // namespace

namespace {

// Loads spend their region's time, the same in both modes, whatever slice
// lengths cut the code: a RAM load five cycles in all, a region's extra on
// top; a load to r0 reads nothing and costs nothing more.
class LoadTimes : public qel_test::r3000_machine {
protected:
    s32 run(u32 mode, s16 device_extra, s16 rom_extra, bool loads = true) {
        cpu.set_access_extra(0x1f801000, false, device_extra, device_extra, device_extra);
        cpu.set_access_extra(0xbfc00000, false, rom_extra, rom_extra, rom_extra);
        const std::vector<u32> program = {
            0x3c088002,  // lui t0, 0x8002
            0x3c091f80,  // lui t1, 0x1f80
            0x35291000,  // ori t1, t1, 0x1000
            0x3c0abfc0,  // lui t2, 0xbfc0
            0x8d040000,  // lw a0, 0(t0): RAM
            0x8d250000,  // lw a1, 0(t1): the device
            0x85460000,  // lh a2, 0(t2): the ROM
            0x8d000000,  // lw zero, 0(t0)
            0x00000000,
            trap_word,
        };
        for (size_t i = 0; i < program.size(); ++i)
            set_ram_word(0x10000 + 4 * u32(i), loads || i < 4 || i > 6 ? program[i] : 0);
        cpu.invalidate_code(0, 0x200000);
        cpu.set_execution_mode(mode);
        cpu.pc = 0x80010000;
        cpu.cycles_done = 0;
        for (int slice = 0; slice < 100 && cpu.execute(7); ++slice) {
        }
        return cpu.cycles_done;
    }
};

TEST_F(LoadTimes, AreTheRegionsAndTheSameInBothModes) {
    const s32 interpreted = run(0, 100, 200);
    const s32 recompiled = run(1, 100, 200);
    EXPECT_EQ(recompiled, interpreted);
    EXPECT_EQ(run(0, 0, 0), interpreted - 300);
    EXPECT_EQ(run(1, 0, 0), interpreted - 300);
    // Without the three loads: three RAM loads' cost less.
    EXPECT_EQ(run(0, 0, 0, false), run(0, 0, 0) - 3 * s32(r3000_ram_load_cost));
    EXPECT_EQ(run(1, 0, 0, false), run(0, 0, 0, false));
}

}  // namespace
