// The R3000A interpreter running real guest code on a small machine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mips/src/r3000.h"
#include "support/r3000_fixture.h"

namespace {

using qel_test::cpu_log;
using qel_test::recording_device;
using access = recording_device::access;

constexpr u32 results = 0x80001000;
constexpr u32 events = 0x80010000;

struct expected_word {
    const char* what;
    u32 value;
};

class R3000 : public qel_test::r3000_machine {
protected:
    void run_program(const char* name) {
        load_program(name);
        ASSERT_TRUE(run_to_trap()) << name << " did not reach its trap word";
    }
    // The program's result words from `results` on, one table row each.
    template <size_t n>
    void expect_results(const expected_word (&table)[n]) {
        u32 address = results;
        for (const expected_word& e : table) {
            EXPECT_EQ(ram_word(address), e.value) << e.what << std::hex << " at " << address;
            address += 4;
        }
    }
    // Points pc at one scenario of cpu_events.
    void start_scenario(u32 offset) {
        load_program("cpu_events");
        cpu.pc = events + offset;
    }
};


TEST_F(R3000, AluResultsMatchTheHardware) {
    run_program("cpu_alu");
    const expected_word table[] = {
        {"addu 0x7fffffff+1", 0x80000000},
        {"add overflow keeps rd", 0xdeadbeef},
        {"add -2+1", 0xffffffff},
        {"add negative overflow keeps rd", 0xdeadbeef},
        {"subu 0-1", 0xffffffff},
        {"sub 0-0x80000000 overflows", 0xdeadbeef},
        {"sub -1-0x80000000", 0x7fffffff},
        {"and", 0xf000f000},
        {"or", 0xfff0fff0},
        {"xor", 0x0ff00ff0},
        {"nor", 0x000f000f},
        {"slt -1<1", 1},
        {"slt 1<-1", 0},
        {"sltu 0xffffffff<1", 0},
        {"sltu 1<0xffffffff", 1},
        {"addiu 0x7fffffff+1", 0x80000000},
        {"addi overflow keeps rt", 0xdeadbeef},
        {"addi 5-6", 0xffffffff},
        {"addi 0x80000000-1 overflows", 0xdeadbeef},
        {"slti -2<-1", 1},
        {"slti 0<-1", 0},
        {"sltiu 0x8000<0xffff8000", 1},
        {"sltiu 0xffff8000<0xffff8000", 0},
        {"sltiu 0xffff7fff<0xffff8000", 1},
        {"andi zero-extends", 0x8001},
        {"ori zero-extends", 0x1234ffff},
        {"xori zero-extends", 0xffffff00},
        {"lui", 0x80010000},
        {"sll", 0x00000010},
        {"srl", 0x08000001},
        {"sra", 0xf8000001},
        {"sllv uses rs&31", 2},
        {"srlv", 1},
        {"srav uses rs&31", 0xf0000000},
        {"mult -1*2 lo", 0xfffffffe}, {"mult -1*2 hi", 0xffffffff},
        {"multu lo", 0xfffffffe}, {"multu hi", 1},
        {"mult 2^62 lo", 0}, {"mult 2^62 hi", 0x40000000},
        {"div 7/-2 lo", 0xfffffffd}, {"div 7/-2 hi", 1},
        {"div -7/2 lo", 0xfffffffd}, {"div -7/2 hi", 0xffffffff},
        {"div 5/0 lo", 0xffffffff}, {"div 5/0 hi", 5},
        {"div -5/0 lo", 1}, {"div -5/0 hi", 0xfffffffb},
        {"div 0x80000000/-1 lo", 0x80000000}, {"div 0x80000000/-1 hi", 0},
        {"divu 7/0 lo", 0xffffffff}, {"divu 7/0 hi", 7},
        {"divu lo", 0x0fffffff}, {"divu hi", 15},
        {"r0 stays zero", 0}, {"mthi r0", 0},
    };
    expect_results(table);
    EXPECT_EQ(cpu.gpr[0], 0u);
    // The five overflows each raised the exception (six logged words each).
    EXPECT_EQ(ram_word(0x80000100), 0x80002000u + 5 * 24);
    for (u32 at = 0x80002000; at < 0x80002000 + 5 * 24; at += 24)
        EXPECT_EQ((ram_word(at + 8) >> 2) & 31, 12u) << std::hex << at;
}

TEST_F(R3000, PartialWordLoadsAndStoresAtEveryOffset) {
    run_program("cpu_unaligned");
    const expected_word table[] = {
        {"lwl +0", 0x11bbccdd}, {"lwl +1", 0x2211ccdd}, {"lwl +2", 0x332211dd},
        {"lwl +3", 0x44332211},
        {"lwr +0", 0x44332211}, {"lwr +1", 0xaa443322}, {"lwr +2", 0xaabb4433},
        {"lwr +3", 0xaabbcc44},
        {"swl +0", 0x443322aa}, {"swl +1", 0x4433aabb}, {"swl +2", 0x44aabbcc},
        {"swl +3", 0xaabbccdd},
        {"swr +0", 0xaabbccdd}, {"swr +1", 0xbbccdd11}, {"swr +2", 0xccdd2211},
        {"swr +3", 0xdd332211},
        {"lwr/lwl pair at +1", 0x55443322},
        {"swr/swl pair, low word", 0xbbccdd00}, {"swr/swl pair, high word", 0x000000aa},
    };
    expect_results(table);
    // swl on a device: a 32-bit read of the aligned word, then its write.
    const std::vector<access> expected = {
        {'r', 32, 0x07801010, 0x89abcdef},
        {'w', 32, 0x07801010, 0x89abaabb},
    };
    EXPECT_EQ(device.accesses, expected);
}

TEST_F(R3000, DelaySlotsAndLinks) {
    run_program("cpu_delay");
    u32 jal_site = 0, bltzal_site = 0, jalr_site = 0;
    // Find the three sites by their instruction words.
    for (u32 a = 0x80010000; a < 0x80010400; a += 4) {
        u32 w = ram_word(a);
        if ((w >> 26) == 3 && !jal_site)
            jal_site = a;
        if ((w & 0xfc1f0000) == 0x04100000 && !bltzal_site)
            bltzal_site = a;
        if (w == 0x01004009)
            jalr_site = a;
    }
    ASSERT_NE(jal_site, 0u);
    ASSERT_NE(bltzal_site, 0u);
    ASSERT_NE(jalr_site, 0u);
    const expected_word table[] = {
        {"lw: old value right after", 7},
        {"taken branch: delay slot ran, next skipped", 0x11},
        {"untaken branch: delay slot and fall-through", 0x111},
        {"mfc2: old value right after", 0x11},
        {"mfc2: new value one later", 0x55},
        {"cfc2: old value right after", 0x22},
        {"cfc2: new value one later", 0x66},
        {"jal links its address + 8", jal_site + 8},
        {"bltzal not taken still links", bltzal_site + 8},
        {"jalr rd==rs: rd holds the link", jalr_site + 8},
        {"jalr rd==rs: delay slot ran", 0x77},
        {"jalr/jr subroutine", 0x99},
    };
    expect_results(table);
}

TEST_F(R3000, LoadDelaysAndBranchesInDelaySlots) {
    run_program("cpu_load_branch_delay");
    u32 jal_site = 0, jal2_site = 0;
    for (u32 a = 0x80010000; a < 0x80010400; a += 4) {
        if ((ram_word(a) >> 26) == 3)
            (jal_site ? jal2_site : jal_site) = a;
    }
    ASSERT_NE(jal2_site, 0u);
    const expected_word table[] = {
        {"lw: old value in the slot", 7},
        {"lw: new value after it", 0x11111111},
        {"lw in lw's slot: old value in the slot", 7},
        {"lw in lw's slot: the second load wins", 0x22222222},
        {"ALU write in the slot beats the load", 9},
        {"lwr/lwl with no gap: old value right after", 0xaabbccdd},
        {"lwr/lwl with no gap: merged word", 0x55443322},
        {"lwl merges into the lw in flight", 0x11222222},
        {"branch in the slot tests the old value", 1},
        {"load in a branch's slot: old value at the target", 5},
        {"jal in lw ra's slot: the link wins", jal_site + 8},
        {"branch in a taken branch's slot", 0x21},
        {"untaken branch in a taken branch's slot", 0x11},
        {"jal in j's slot: instructions run", 0x21},
        {"jal in j's slot: link", jal2_site + 8},
    };
    expect_results(table);
}

// A jump that is its own delay slot's target forms an endless chain of
// branches in delay slots: a slice still ends.
TEST_F(R3000, EndlessChainOfJumpsInDelaySlotsEndsTheSlice) {
    set_ram_word(0x1000, 0x08000400);  // j 0x1000
    set_ram_word(0x1004, 0x08000400);  // j 0x1000
    cpu.pc = 0x80001000;
    EXPECT_TRUE(cpu.execute(100));
    EXPECT_TRUE(cpu.execute(100));
    EXPECT_EQ(cpu.in_delay_slot, 0);
}

// ---- Exceptions ----------------------------------------------------------

struct exception_case {
    const char* what;
    u32 offset;        // scenario in cpu_events
    bool bev;
    u32 code;
    bool in_delay_slot;
    u32 epc_offset;    // expected EPC, from the scenario start
};

void PrintTo(const exception_case& c, std::ostream* os) { *os << c.what; }

class R3000Exceptions : public R3000, public ::testing::WithParamInterface<exception_case> {};

TEST_P(R3000Exceptions, EnterTheirVector) {
    const exception_case& c = GetParam();
    start_scenario(c.offset);
    cpu.cop0[cop0_sr] = c.bev ? (sr_bev | 0x5) : 0x5;  // IEc, IEp-less stack
    u32 vector = c.bev ? 0xbfc00180 : 0x80000080;
    set_ram_word(0x80, trap_word);
    set_rom_word(0x180, trap_word);
    ASSERT_FALSE(cpu.execute(100));
    EXPECT_EQ(cpu.pc, vector);
    EXPECT_EQ(cpu.cop0[cop0_epc], events + c.offset + c.epc_offset);
    EXPECT_EQ((cpu.cop0[cop0_cause] >> 2) & 31, c.code);
    EXPECT_EQ((cpu.cop0[cop0_cause] & cause_bd) != 0, c.in_delay_slot);
    // The mode stack moved up: old IEc/KUc (1, 0) now IEp/KUp; IEc and
    // KUc clear (kernel mode); IEo from the old IEp (1).
    EXPECT_EQ(cpu.cop0[cop0_sr] & 0x3f, 0x14u);
    EXPECT_EQ(cpu.cop0[cop0_sr] & sr_bev, c.bev ? sr_bev : 0u);
    EXPECT_EQ(cpu.in_delay_slot, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, R3000Exceptions,
    ::testing::Values(
        exception_case{"syscall, BEV clear", 0x000, false, 8, false, 0},
        exception_case{"syscall, BEV set", 0x000, true, 8, false, 0},
        exception_case{"break", 0x100, false, 9, false, 0},
        exception_case{"break, BEV set", 0x100, true, 9, false, 0},
        // In a delay slot EPC is the branch, with BD set.
        exception_case{"syscall in a delay slot", 0x200, false, 8, true, 0},
        exception_case{"break in a delay slot", 0x300, true, 9, true, 0}),
    [](const auto& info) { return std::to_string(info.index); });

// Every kind an instruction raises, under both modes: the handler of
// cpu_exceptions logs what the processor shows it; the program lists the
// EPC each entry must name.
struct logged_case {
    const char* what;
    u32 vector;     // 0x80 general, 0x40 debug
    u32 code;
    u32 ce;         // CAUSE bits 28-29
    bool bd;
    u32 badvaddr;   // 0: not an address error; ~0: the EPC itself
    u32 hits;       // DCIC bits 0-5
};

TEST_F(R3000, EveryExceptionKindIsTakenAsTheConsoleTakesIt) {
    const logged_case cases[] = {
        {"add overflow", 0x80, 12, 0, false, 0, 0},
        {"addi overflow into r0", 0x80, 12, 0, false, 0, 0},
        {"sub overflow", 0x80, 12, 0, false, 0, 0},
        {"lw misaligned", 0x80, 4, 0, false, 0x80004001, 0},
        {"lh misaligned", 0x80, 4, 0, false, 0x80004003, 0},
        {"lw into r0 misaligned", 0x80, 4, 0, false, 0x80004002, 0},
        {"sw misaligned", 0x80, 5, 0, false, 0x80004002, 0},
        {"sh misaligned", 0x80, 5, 0, false, 0x80004001, 0},
        {"lw misaligned in a delay slot", 0x80, 4, 0, true, 0x80004001, 0},
        {"add overflow in jal's slot", 0x80, 12, 0, true, 0, 0},
        {"SPECIAL function 63", 0x80, 10, 0, false, 0, 0},
        {"primary opcode 31", 0x80, 10, 0, false, 0, 0},
        {"tlbwi", 0x80, 10, 0, false, 0, 0},
        {"COP1", 0x80, 11, 1, false, 0, 0},
        {"COP3", 0x80, 11, 3, false, 0, 0},
        {"mtc2 with the GTE off", 0x80, 11, 2, false, 0, 0},
        {"lwc2 with the GTE off", 0x80, 11, 2, false, 0, 0},
        {"jump to a misaligned address", 0x80, 4, 0, false, ~0u, 0},
        {"fetch from I/O", 0x80, 6, 0, false, 0, 0},
        {"execute breakpoint", 0x40, 9, 0, false, 0, 0x03},
        {"write breakpoint", 0x40, 9, 0, false, 0, 0x15},
        {"read breakpoint in a delay slot", 0x40, 9, 0, true, 0, 0x0d},
    };
    const expected_word results_table[] = {
        {"add overflow keeps rd", 0xdeadbeef}, {"sub overflow keeps rd", 0xdeadbeef},
        {"misaligned lw keeps rt", 0x5555},    {"misaligned stores write nothing", 0x11223344},
        {"GTE move once enabled", 0x77},       {"the broken instruction did not run", 0},
        {"the broken store was done", 0x99},
    };
    std::vector<u32> logs[2];
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        std::fill(ram.begin(), ram.end(), 0);
        cpu.invalidate_code(0, qel_test::ram_size);
        cpu.reset();
        cpu.set_execution_mode(mode);
        run_program("cpu_exceptions");
        expect_results(results_table);
        const u32 log = 0x80002000, epcs = 0x80003000;
        ASSERT_EQ(ram_word(0x80000100), log + 24 * std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const logged_case& c = cases[i];
            const u32 at = log + 24 * static_cast<u32>(i);
            const u32 cause = ram_word(at + 8), epc = ram_word(at + 12);
            SCOPED_TRACE(c.what);
            EXPECT_EQ(ram_word(at), c.vector);
            EXPECT_EQ(ram_word(at + 4) & 0x3f, c.hits);
            EXPECT_EQ((cause >> 2) & 31, c.code);
            EXPECT_EQ((cause >> 28) & 3, c.ce);
            EXPECT_EQ((cause & cause_bd) != 0, c.bd);
            EXPECT_EQ(epc, ram_word(epcs + 4 * static_cast<u32>(i)));
            if (c.badvaddr) {
                EXPECT_EQ(ram_word(at + 16), c.badvaddr == ~0u ? epc : c.badvaddr);
            }
            EXPECT_EQ(ram_word(at + 20) & 0x3f, 0u) << "kernel mode, interrupts off";
            for (u32 k = 0; k < 24; k += 4)
                logs[mode].push_back(ram_word(at + k));
        }
    }
    EXPECT_EQ(logs[0], logs[1]);
}

TEST_F(R3000, CodeRunsFromRamAndRomOnly) {
    // The scratchpad is host memory, but the processor fetches nothing
    // from it: the fetch is a bus error, in both modes.
    std::vector<u8> pad(0x400);
    cpu.add_memory_block(0x1f800000, 0x1f8003ff, 0xffffffff, mb_readable | mb_writable, pad.data(),
                         nullptr, nullptr);
    set_rom_word(0x180, trap_word);
    for (u32 mode : {0u, 1u}) {
        cpu.set_execution_mode(mode);
        cpu.cop0[cop0_sr] = sr_bev;
        cpu.pc = 0x1f800000;
        EXPECT_FALSE(cpu.execute(100)) << mode;
        EXPECT_EQ(cpu.pc, 0xbfc00180u) << mode;
        EXPECT_EQ(cpu.cop0[cop0_epc], 0x1f800000u) << mode;
        EXPECT_EQ((cpu.cop0[cop0_cause] >> 2) & 31, 6u) << mode;
    }
}

TEST_F(R3000, RfePopsTheModeStack) {
    start_scenario(0x800);
    ASSERT_TRUE(run_to_trap());
    // 0x0040000c: bits 2-3 move to 0-1, bits 4-5 clear, BEV kept.
    EXPECT_EQ(cpu.gpr[9], 0x00400003u);
    EXPECT_NE(cpu_log().find("r3000: rfe (ip=0) sr=00400003"), std::string::npos);
}

// ---- Interrupts ----------------------------------------------------------

TEST_F(R3000, InterruptRaisedMidSliceEndsItAndIsTakenNext) {
    start_scenario(0x400);
    set_ram_word(0x80, trap_word);
    device.on_write = [&](u32 address, u32) {
        if (address == 0x07801070)
            cpu.set_interrupt_line(2, true);
    };
    ASSERT_TRUE(cpu.execute(1000));
    // li, mtc0, li (two words), sw: five instructions ran; the stop
    // request keeps one sixteenth back.
    EXPECT_EQ(cpu.pc, events + 0x400 + 5 * 4);
    EXPECT_EQ(cpu.cycles_done, 5 * 26 - 1);
    EXPECT_NE(cpu_log().find("r3000: irq while exec\n"), std::string::npos);
    EXPECT_EQ(cpu.cop0[cop0_cause] & 0x400, 0x400u);

    ASSERT_FALSE(cpu.execute(1000));
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[cop0_epc], events + 0x400 + 5 * 4);
    EXPECT_EQ((cpu.cop0[cop0_cause] >> 2) & 31, 0u);
    EXPECT_NE(cpu_log().find("r3000: int 2\n"), std::string::npos);
    EXPECT_EQ(cpu.gpr[10], 0u);  // the two addiu never ran
}

TEST_F(R3000, CauseBit15IsNeverTaken) {
    start_scenario(0x600);
    cpu.set_interrupt_line(7, true);
    ASSERT_TRUE(run_to_trap());
    EXPECT_EQ(cpu.pc, events + 0x600 + 4 * 4);
    EXPECT_EQ(cpu.gpr[10], 2u);
    EXPECT_EQ(cpu.cop0[cop0_sr] & 0x8001, 0x8001u);
}

TEST_F(R3000, InterruptLineLevels) {
    cpu.cop0[cop0_sr] = 0;  // interrupts disabled: lines only set CAUSE
    cpu.set_interrupt_line(0, true);
    cpu.set_interrupt_line(3, true);
    EXPECT_EQ(cpu.cop0[cop0_cause] & 0xff00, 0x0900u);
    cpu.set_interrupt_line(0, false);
    EXPECT_EQ(cpu.cop0[cop0_cause] & 0xff00, 0x0800u);
    // Enabled outside a slice: taken at once, at the lowest pending line.
    cpu.cop0[cop0_sr] = 0x0c01;
    cpu.pc = 0x80010040;
    cpu.set_interrupt_line(2, true);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[cop0_epc], 0x80010040u);
    EXPECT_NE(cpu_log().find("r3000: int 2\n"), std::string::npos);

    // Taken in front of a GTE word whose function is no command, with the
    // GTE enabled: the GTE is handed it and ignores it.
    cpu.set_interrupt_line(2, false);
    set_ram_word(0x80010080, 0x4bc00000);
    cpu.cop0[cop0_sr] = sr_cu2 | 0x0c01;
    cpu.pc = 0x80010080;
    cpu.set_interrupt_line(2, true);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_NE(cpu_log().find("gte: unknown command 4bc00000 ignored\n"), std::string::npos);
}

// ---- Memory paths ----------------------------------------------------------

TEST_F(R3000, IsolatedCacheDropsStores) {
    start_scenario(0x500);
    set_ram_word(0x400, 0xaaaaaaaa);
    ASSERT_TRUE(run_to_trap());
    EXPECT_EQ(ram_word(0x400), 0xaaaaaaaau);
    EXPECT_TRUE(device.accesses.empty());
    EXPECT_EQ(ram_word(0x404), 0x1234u);  // stored after IsC was cleared
}

TEST_F(R3000, LoadsIntoR0ReadNothing) {
    start_scenario(0xb00);
    ASSERT_TRUE(run_to_trap());
    EXPECT_TRUE(device.accesses.empty());
}

TEST_F(R3000, UnmappedAndMisalignedAccessesAreLoggedAndDropped) {
    EXPECT_EQ(cpu.cpu_read_mem32(0x1f000000), 0u);
    EXPECT_NE(cpu_log().find("cpu_read_mem[r3000]: illegal address"), std::string::npos);
    cpu.cpu_write_mem16(0x80000101, 0x1234);
    EXPECT_NE(cpu_log().find("cpu_write_mem[r3000]: unaligned address 80000101"),
              std::string::npos);
    cpu.cpu_write_mem8(0x1f000000, 0x1ab);
    EXPECT_NE(cpu_log().find("cpu_write_mem[r3000]: illegal address 07000000[v1f000000] = ab"),
              std::string::npos);
    // RAM mirrors every 2 MB, and KSEG1 reaches the same bytes.
    cpu.cpu_write_mem32(0xa0200010, 0x11223344);
    EXPECT_EQ(ram_word(0x10), 0x11223344u);
    EXPECT_EQ(cpu.cpu_read_mem16(0x80000012), 0x1122u);
    EXPECT_EQ(cpu.cpu_read_mem8(0x00600013), 0x11u);
    // ROM reads through its block; it is not writable.
    set_rom_word(0x20, 0xcafef00d);
    EXPECT_EQ(cpu.cpu_read_mem32(0xbfc00020), 0xcafef00du);
    cpu.cpu_write_mem32(0xbfc00020, 0);
    EXPECT_EQ(cpu.cpu_read_mem32(0xbfc00020), 0xcafef00du);
}

TEST_F(R3000, DeviceAccessesCarryTheMaskedAddressAndWidth) {
    cpu.cpu_write_mem8(0x1f801001, 0x1ff);
    cpu.cpu_write_mem16(0xbf801002, 0x12345);
    cpu.cpu_write_mem32(0x1f801004, 0xcafebabe);
    device.read_value = 0x87654321;
    EXPECT_EQ(cpu.cpu_read_mem8(0x1f801008), 0x21u);
    EXPECT_EQ(cpu.cpu_read_mem16(0x1f80100a), 0x4321u);
    const std::vector<access> expected = {
        {'w', 8, 0x07801001, 0xff},
        {'w', 16, 0x07801002, 0x2345},
        {'w', 32, 0x07801004, 0xcafebabe},
        {'r', 8, 0x07801008, 0x87654321},
        {'r', 16, 0x0780100a, 0x87654321},
    };
    EXPECT_EQ(device.accesses, expected);
}

TEST_F(R3000, HandlerOnTheRamBlockSeesEveryAccessOfTheSlice) {
    // A memory-breakpoint hook: the RAM block's writes go to a handler for
    // as long as it is flagged; loads and fetches still reach host memory.
    set_ram_word(0x10000, 0x3c088000);  // lui t0,0x8000
    set_ram_word(0x10004, 0xad090400);  // sw t1,0x400(t0)
    set_ram_word(0x10008, 0x8d0a0404);  // lw t2,0x404(t0)
    set_ram_word(0x1000c, trap_word);
    set_ram_word(0x404, 0x5a5a5a5a);
    cpu.gpr[9] = 0x1234;
    cpu.ramblock->flags |= mb_write_handler;
    cpu.ramblock->writer = &device;
    cpu.pc = 0x80010000;
    ASSERT_FALSE(cpu.execute(100));
    const std::vector<access> expected = {{'w', 32, 0x400, 0x1234}};
    EXPECT_EQ(device.accesses, expected);
    EXPECT_EQ(ram_word(0x400), 0u);
    EXPECT_EQ(cpu.gpr[10], 0x5a5a5a5au);
    EXPECT_EQ(cpu.memory.ram_limit, 0x800000u);

    // With the flag cleared the store reaches RAM directly again.
    cpu.ramblock->flags &= ~mb_write_handler;
    cpu.pc = 0x80010000;
    ASSERT_FALSE(cpu.execute(100));
    EXPECT_EQ(device.accesses.size(), 1u);
    EXPECT_EQ(ram_word(0x400), 0x1234u);
}

TEST_F(R3000, DebuggerCannotBreakR0OrThePc) {
    cpu.set_register32(0, 5);
    EXPECT_EQ(cpu.gpr[0], 0u);
    cpu.set_register32(32, 0x80010003);
    EXPECT_EQ(cpu.pc, 0x80010000u);
    cpu.set_pc(0x80010006);
    EXPECT_EQ(cpu.get_pc(), 0x80010004u);
}

TEST_F(R3000, HostConsoleWordIsShownAndExecutionGoesOn) {
    start_scenario(0xa00);
    ASSERT_TRUE(run_to_trap());
    EXPECT_EQ(cpu.gpr[10], 5u);
    EXPECT_NE(cpu_log().find("r3000: executed illegal opcode fc000041\n"), std::string::npos);
}

// ---- Guest printf ----------------------------------------------------------

TEST_F(R3000, BiosPrintfFormatsArgumentsFromRegistersAndStack) {
    start_scenario(0x900);
    ASSERT_TRUE(run_to_trap());
    // The fifth argument points at a device: its %s prints nothing.
    EXPECT_EQ(cpu_log(), "n=42 h=beef s=hello q=7 bad= %y!\n");
}

TEST_F(R3000, BiosPrintfNeverReadsPastRam) {
    // A format running to the last byte of RAM without a terminator.
    std::memset(ram.data() + qel_test::ram_size - 8, 'A', 8);
    set_ram_word(0x10000, bios_printf_word);
    set_ram_word(0x10004, trap_word);
    cpu.pc = 0x80010000;
    cpu.gpr[4] = 0x801ffff8;
    ASSERT_FALSE(cpu.execute(100));
    EXPECT_EQ(cpu_log(), "AAAAAAAA");

    // A %s string that does the same, and a format that does not translate.
    cpu_log().clear();
    std::memcpy(ram.data() + 0x200, "<%s>", 5);
    cpu.gpr[4] = 0x80000200;
    cpu.gpr[5] = 0x801ffffc;
    cpu.pc = 0x80010000;
    ASSERT_FALSE(cpu.execute(100));
    EXPECT_EQ(cpu_log(), "<AAAA>");

    cpu_log().clear();
    cpu.gpr[4] = 0x1f801000;
    cpu.pc = 0x80010000;
    ASSERT_FALSE(cpu.execute(100));
    EXPECT_EQ(cpu_log(), "");
}

// ---- Slices ----------------------------------------------------------------

TEST_F(R3000, SliceAccounting) {
    start_scenario(0x700);  // addiu; beq back; nop (delay slot)
    // One cycle is 16 sixteenths: less than one instruction, nothing runs.
    EXPECT_TRUE(cpu.execute(1));
    EXPECT_EQ(cpu.cycles_done, 0);
    EXPECT_EQ(cpu.pc, events + 0x700);
    EXPECT_EQ(cpu.gpr[8], 0u);

    // Four cycles (64): addiu leaves 38, beq 12, its forced delay slot -14.
    EXPECT_TRUE(cpu.execute(4));
    EXPECT_EQ(cpu.cycles_done, 78);
    EXPECT_EQ(cpu.pc, events + 0x700);
    EXPECT_EQ(cpu.slice_budget, 0);
    EXPECT_EQ(cpu.budget_left, 0);
    EXPECT_EQ(cpu.stop_carry, 0);

    // A long slice spends whole instructions and keeps the remainder.
    cpu.cycles_done = 0;
    EXPECT_TRUE(cpu.execute(1000));
    EXPECT_EQ(cpu.cycles_done, 16000 - 16000 % 26);
    // 205 passes of 78 sixteenths; 10 left, too few for the next addiu.
    EXPECT_EQ(cpu.gpr[8], 1u + 205);
}

TEST_F(R3000, BudgetCutMidSliceKeepsTheRunningTime) {
    start_scenario(0x400);
    // The store to the device shortens the slice to two more instructions,
    // the way the scheduler does for a new event.
    s32 before = 0, after = 0;
    device.on_write = [&](u32, u32) {
        before = cpu.cycles_done + cpu.slice_budget - cpu.budget_left - cpu.stop_carry;
        s32 keep = 2 * 26;
        cpu.stop_carry += cpu.budget_left - keep;
        cpu.budget_left = keep;
        after = cpu.cycles_done + cpu.slice_budget - cpu.budget_left - cpu.stop_carry;
    };
    cpu.cop0[cop0_sr] = 0;
    ASSERT_TRUE(cpu.execute(1000));
    EXPECT_EQ(before, 5 * 26);
    EXPECT_EQ(after, before);
    EXPECT_EQ(cpu.gpr[10], 2u);
    EXPECT_EQ(cpu.pc, events + 0x400 + 7 * 4);
    EXPECT_EQ(cpu.cycles_done, 7 * 26);
    EXPECT_EQ(cpu.budget_left, 0);
    EXPECT_EQ(cpu.stop_carry, 0);
}

TEST_F(R3000, TrapWordStopsTheSliceOnItself) {
    set_ram_word(0x10000, 0x24080001);  // addiu t0,zero,1
    set_ram_word(0x10004, trap_word);
    cpu.pc = 0x80010000;
    EXPECT_FALSE(cpu.execute(1000));
    EXPECT_EQ(cpu.pc, 0x80010004u);
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(cpu.cycles_done, 2 * 26 - 1);
    // Resuming with the word still there stops again after one step.
    EXPECT_FALSE(cpu.execute(1000));
    EXPECT_EQ(cpu.pc, 0x80010004u);
    EXPECT_EQ(cpu.cycles_done, 2 * 26 - 1 + 26 - 1);
    // With the word replaced, execution goes on.
    set_ram_word(0x10004, 0x24090002);  // addiu t1,zero,2
    set_ram_word(0x10008, trap_word);
    EXPECT_FALSE(cpu.execute(1000));
    EXPECT_EQ(cpu.gpr[9], 2u);
    EXPECT_EQ(cpu.pc, 0x80010008u);
}

TEST_F(R3000, ResetState) {
    cpu.gpr[5] = 1;
    cpu.cop0[cop0_cause] = 0x400;
    cpu.gte_data[3] = 9;
    cpu.cycles_done = 77;
    cpu.reset();
    EXPECT_EQ(cpu.pc, 0xbfc00000u);
    EXPECT_EQ(cpu.cop0[cop0_sr], 0x00400002u);
    EXPECT_EQ(cpu.cop0[cop0_prid], 0x230u);
    EXPECT_EQ(cpu.cop0[cop0_cause], 0u);
    EXPECT_EQ(cpu.gpr[5], 0u);
    EXPECT_EQ(cpu.gte_data[3], 0u);
    EXPECT_EQ(cpu.cycles_done, 77);
}

TEST_F(R3000, RunsFromRomAtReset) {
    set_rom_word(0, 0x3c088001);  // lui t0,0x8001
    set_rom_word(4, trap_word);
    EXPECT_FALSE(cpu.execute(100));
    EXPECT_EQ(cpu.gpr[8], 0x80010000u);
    EXPECT_EQ(cpu.pc, 0xbfc00004u);
}

// ---- Registers for the debugger ----------------------------------------------

TEST_F(R3000, DebuggerRegisterNumbering) {
    struct {
        u32 index;
        const char* name;
        u32* storage;
    } table[] = {
        {0, "r0", &cpu.gpr[0]},
        {31, "r31", &cpu.gpr[31]},
        {32, "pc", &cpu.pc},
        {33, "lo", &cpu.lo},
        {34, "hi", &cpu.hi},
        {47, "cop0cr12_sr", &cpu.cop0[12]},
        {51, "cop0cr16_erreg", &cpu.cop0[16]},
        {52, "gtecr00_r11r12", &cpu.gte_ctrl[0]},
        {83, "gtecr31_flag", &cpu.gte_ctrl[31]},
        {84, "gtedr00_vxy0", &cpu.gte_data[0]},
        {115, "gtedr31_lzcr", &cpu.gte_data[31]},
    };
    EXPECT_EQ(cpu.register_count(), 116u);
    for (const auto& r : table) {
        EXPECT_STREQ(cpu.register_name(r.index), r.name);
        EXPECT_EQ(cpu.register_address(r.index), r.storage) << r.name;
    }
    cpu.set_register32(33, 0x1234);
    EXPECT_EQ(cpu.lo, 0x1234u);
    u32 v = 0;
    cpu.get_register32(47, &v);
    EXPECT_EQ(v, 0x00400002u);
    cpu.in_delay_slot = 1;
    cpu.next_pc = 0x80001230;
    EXPECT_EQ(cpu.get_resume_pc(), 0x80001230u);
}

TEST_F(R3000, OwnPortsReadHostMemoryOnly) {
    set_ram_word(0x100, 0x44332211);
    EXPECT_EQ(cpu.read32(0x80000100), 0x44332211u);
    EXPECT_EQ(cpu.read8(0x80000103), 0x44u);
    EXPECT_EQ(cpu.read32(0x1f801000), 0xffffffffu);
    EXPECT_EQ(cpu.read64(0x1f801000), ~u64(0));
    EXPECT_EQ(cpu.read16(0x1f000000), 0xffffu);
    cpu.write32(0x1f801000, 5);
    cpu.write16(0xa0000102, 0x7788);
    EXPECT_TRUE(device.accesses.empty());
    EXPECT_EQ(ram_word(0x100), 0x77882211u);
    // The last word of RAM is readable; a 64-bit read there is not.
    EXPECT_EQ(cpu.read32(0x801ffffc), 0u);
    EXPECT_EQ(cpu.read64(0x801ffffc), ~u64(0));
}

}  // namespace
