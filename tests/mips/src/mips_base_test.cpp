// The memory map, host pointers, the port compositions and the call-stack
// walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mips/src/mem_port.h"
#include "mips/src/mips_base.h"
#include "mips/src/r3000.h"
#include "mips/src/r3000_paths.h"
#include "support/r3000_fixture.h"

namespace {

using qel_test::cpu_log;
using qel_test::recording_device;
using access = recording_device::access;

// A port that answers only bytes: every wider access is composed.
class byte_port : public read_port, public write_port {
public:
    std::vector<access> accesses;
    u8 read8(u32 a) override {
        accesses.push_back({'r', 8, a, 0});
        return static_cast<u8>(a);
    }
    void write8(u32 a, u8 v) override { accesses.push_back({'w', 8, a, v}); }
};

class word_port : public read_port {
public:
    std::vector<u32> asked;
    u8 read8(u32) override { return unsupported_read<u8>(0); }
    u32 read32(u32 a) override {
        asked.push_back(a);
        return a;
    }
};

TEST(MemPort, WiderAccessesComposeHighPartFirstForReadsLowFirstForWrites) {
    byte_port p;
    EXPECT_EQ(p.read32(0x100), 0x03020100u);
    const std::vector<access> reads = {
        {'r', 8, 0x103, 0}, {'r', 8, 0x102, 0}, {'r', 8, 0x101, 0}, {'r', 8, 0x100, 0}};
    EXPECT_EQ(p.accesses, reads);

    p.accesses.clear();
    p.write32(0x100, 0x11223344);
    const std::vector<access> writes = {
        {'w', 8, 0x100, 0x44}, {'w', 8, 0x101, 0x33}, {'w', 8, 0x102, 0x22}, {'w', 8, 0x103, 0x11}};
    EXPECT_EQ(p.accesses, writes);

    word_port w;
    EXPECT_EQ(w.read64(0x200), 0x0000020400000200ull);
    EXPECT_EQ(w.asked, (std::vector<u32>{0x204, 0x200}));
    EXPECT_EQ(w.read8(0x200), 0u);
    EXPECT_EQ(w.chained(), nullptr);
}

TEST(MemPort, HalfwordAdaptersUseTheSameAddress) {
    recording_device d;
    d.read_value = 0xaabbccdd;
    EXPECT_EQ(read16_as_read32(d, 0x1070), 0xccddu);
    write16_as_write32(d, 0x1074, 0x8001);
    const std::vector<access> expected = {{'r', 32, 0x1070, 0xaabbccdd}, {'w', 32, 0x1074, 0x8001}};
    EXPECT_EQ(d.accesses, expected);
}

class MemoryMap : public ::testing::Test {
protected:
    std::vector<u8> ram = std::vector<u8>(qel_test::ram_size);
    r3000_cpu cpu{qel_test::ps1_memory(ram.data(), nullptr)};
    recording_device intc, null_device;
};

TEST_F(MemoryMap, RamGoesFirstAndTheCatchAllLast) {
    const u32 io = mb_readable | mb_writable | mb_read_handler | mb_write_handler;
    cpu.add_memory_block(0x1f801070, 0x1f801077, 0xffffffff, io, nullptr, &intc, &intc);
    cpu.add_memory_block(0x1f000000, 0x1fffffff, 0xffffffff, io, nullptr, &null_device,
                         &null_device);
    cpu.add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram,
                         ram.data(), nullptr, nullptr);
    EXPECT_EQ(cpu.blocks[0].addr, 0u);
    EXPECT_EQ(cpu.blocks[1].addr, 0x07801070u);
    EXPECT_EQ(cpu.blocks[2].addr, 0x07000000u);
    EXPECT_EQ(cpu.blocks[2].end, 0x07ffffffu);
    EXPECT_EQ(cpu.blocks[3].end, 0u);
    EXPECT_EQ(cpu.ramblock, &cpu.blocks[0]);

    EXPECT_EQ(cpu.find_memory_block(0x07801070)->reader, &intc);
    EXPECT_EQ(cpu.find_memory_block(0x07801078)->reader, &null_device);
    EXPECT_EQ(cpu.find_memory_block(0x08000000), nullptr);

    cpu.cpu_write_mem32(0x1f801070, 1);
    cpu.cpu_write_mem32(0x1f801080, 2);
    EXPECT_EQ(intc.accesses.size(), 1u);
    EXPECT_EQ(null_device.accesses.size(), 1u);
}

// The lookup remembers its last answer; a catch-all block found between
// two smaller ones must not answer for them afterwards, and a new block
// forgets the remembered answer.
TEST_F(MemoryMap, RepeatedLookupsKeepTheFirstMatch) {
    const u32 io = mb_readable | mb_writable | mb_read_handler | mb_write_handler;
    recording_device low, high;
    cpu.add_memory_block(0x1f801040, 0x1f80104f, 0xffffffff, io, nullptr, &low, &low);
    cpu.add_memory_block(0x1f801810, 0x1f801817, 0xffffffff, io, nullptr, &high, &high);
    cpu.add_memory_block(0x1f000000, 0x1fffffff, 0xffffffff, io, nullptr, &null_device,
                         &null_device);
    struct lookup {
        u32 address;
        read_port* unit;
    };
    const lookup order[] = {
        {0x07801400, &null_device}, {0x07801810, &high},        {0x07801814, &high},
        {0x07801500, &null_device}, {0x07801040, &low},         {0x07801050, &null_device},
        {0x0780103f, &null_device}, {0x0780104f, &low},         {0x07801817, &high},
        {0x07801818, &null_device}, {0x07000000, &null_device}, {0x07801044, &low},
        {0x07ffffff, &null_device}, {0x08000000, nullptr},      {0x07801811, &high},
    };
    for (const lookup& l : order) {
        memory_block* b = cpu.find_memory_block(l.address);
        EXPECT_EQ(b ? b->reader : nullptr, l.unit) << std::hex << l.address;
    }
    cpu.find_memory_block(0x07801600);
    recording_device later;
    cpu.add_memory_block(0x07801600, 0x078016ff, 0xffffffff, io, nullptr, &later, &later);
    EXPECT_EQ(cpu.find_memory_block(0x07801600)->reader, &later);
}

// The first block in the map holding an address, by a plain walk.
memory_block* first_holding(const r3000_cpu& cpu, u32 address) {
    for (memory_block* b = cpu.blocks; b && b->end != 0; ++b)
        if (b->addr <= address && address <= b->end)
            return b;
    return nullptr;
}

// Whole pages of one block, pages shared by several (the I/O page, the
// scratchpad beside a catch-all), a block that splits a word and a map
// changed after the lookups began: every address gets the walk's answer.
TEST_F(MemoryMap, PageTableAnswersAsTheWalkDoes) {
    const u32 io = mb_readable | mb_writable | mb_read_handler | mb_write_handler;
    recording_device a, b, c;
    std::vector<u8> scratch(0x400), rom(0x4000);
    cpu.add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram, ram.data(), nullptr,
                         nullptr);
    cpu.add_memory_block(0x1f800000, 0x1f8003ff, 0xffffffff, mb_readable | mb_writable, scratch.data(), nullptr,
                         nullptr);
    cpu.add_memory_block(0x1f801070, 0x1f80107f, 0xffffffff, io, nullptr, &a, &a);
    cpu.add_memory_block(0x1f801801, 0x1f801802, 0xffffffff, io, nullptr, &b, &b);  // splits a word
    cpu.add_memory_block(0x1fc00000, 0x1fc0ffff, 0x3fff, mb_readable, rom.data(), nullptr, nullptr);
    cpu.add_memory_block(0x1f000000, 0x1fffffff, 0xffffffff, io, nullptr, &null_device, &null_device);
    auto check = [&](const char* when) {
        const u32 pages[] = {0x00000000, 0x001ff000, 0x07800000, 0x07801000, 0x07802000, 0x07c00000, 0x07c0f000,
                             0x07fff000, 0x08000000};
        for (u32 page : pages)
            for (u32 x = page; x < page + 0x1000; ++x)
                ASSERT_EQ(cpu.find_memory_block(x), first_holding(cpu, x)) << when << " " << std::hex << x;
        ASSERT_EQ(cpu.find_memory_block(0xfffffffc), first_holding(cpu, 0xfffffffc)) << when;
    };
    check("first");
    check("again");
    cpu.add_memory_block(0x07801800, 0x0780180f, 0xffffffff, io, nullptr, &c, &c);  // goes first
    check("after a new block");
    EXPECT_EQ(cpu.find_memory_block(0x07801808)->reader, &c);
}

// Fetches outside RAM read through the run of their block's mirror: a
// block placed over part of the ROM answers there, and a word across
// the mirror's end is no word.
TEST_F(MemoryMap, FetchesOutsideRamFollowMirrorsAndTheFirstBlock) {
    std::vector<u8> rom(0x4000);
    for (u32 i = 0; i < rom.size(); i += 4) {
        u32 w = 0x10000000u | i;
        std::memcpy(rom.data() + i, &w, 4);
    }
    cpu.add_memory_block(0x1fc00000, 0x1fc0ffff, 0x3fff, mb_readable, rom.data(), nullptr, nullptr);
    cpu.add_memory_block(0x07c02000, 0x07c02fff, 0xffffffff, mb_readable | mb_read_handler, nullptr, &intc,
                         nullptr);  // placed before the ROM
    struct fetch_case {
        u32 pc, word;
    };
    // Where no host memory holds the word the fetch fails (the word the
    // decoder then turns into the bus error).
    constexpr u32 none = r3000_cpu::fetch_fault_word;
    const fetch_case cases[] = {
        {0xbfc00000, 0x10000000}, {0xbfc01ffc, 0x10001ffc}, {0xbfc02000, none},       {0xbfc02ffc, none},
        {0xbfc03000, 0x10003000}, {0xbfc03ffc, 0x10003ffc}, {0xbfc04000, 0x10000000}, {0xbfc06ffc, 0x10002ffc},
        {0xbfc07ffc, 0x10003ffc}, {0xbfc0fffc, 0x10003ffc}, {0xbfc10000, none},       {0xbfc00004, 0x10000004},
        {0xbfc03ffe, none},  // across the mirror's end
    };
    for (const fetch_case& f : cases)
        EXPECT_EQ(r3000_paths::fetch(cpu, f.pc), f.word) << std::hex << f.pc;
    // A new block drops the remembered run.
    std::vector<u8> other(0x4000, 0xee);
    cpu.add_memory_block(0x07c00000, 0x07c00fff, 0xffffffff, mb_readable, other.data(), nullptr, nullptr);
    EXPECT_EQ(r3000_paths::fetch(cpu, 0xbfc00000), 0xeeeeeeeeu);
}

TEST_F(MemoryMap, HostPointersFoldMirrorsAndSkipHandlers) {
    cpu.add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram,
                         ram.data(), nullptr, nullptr);
    cpu.add_memory_block(0x1f801000, 0x1f801fff, 0xffffffff,
                         mb_readable | mb_read_handler, nullptr, &intc, nullptr);
    EXPECT_EQ(cpu.host_pointer(0x80001000), ram.data() + 0x1000);
    EXPECT_EQ(cpu.host_pointer(0x80201000), ram.data() + 0x1000);
    EXPECT_EQ(cpu.host_pointer(0xa07ffff0), ram.data() + 0x1ffff0);
    EXPECT_EQ(cpu.host_pointer(0x1f801070), nullptr);
    EXPECT_EQ(cpu.host_pointer(0x1f000000), nullptr);

    u32 available = 0;
    EXPECT_EQ(cpu.host_span(0x80201000, &available), ram.data() + 0x1000);
    EXPECT_EQ(available, 0x1ff000u);
    EXPECT_EQ(cpu.host_span(0x1f801070, &available), nullptr);
    EXPECT_EQ(available, 0u);
}

TEST_F(MemoryMap, ExecutionModeChangesAreLogged) {
    set_log_callback(qel_test::capture_cpu_log);
    cpu_log().clear();
    EXPECT_EQ(cpu.get_execution_mode(), 1u);
    cpu.set_execution_mode(0);
    cpu.set_execution_mode(1);
    cpu.set_execution_mode(7);
    EXPECT_EQ(cpu_log(), "r3000: using interpreter\nr3000: using recompiler\n");
    EXPECT_EQ(cpu.get_execution_mode(), 7u);
    set_log_callback(nullptr);
}

class CallStack : public qel_test::r3000_machine {
protected:
    void put(u32 address, std::initializer_list<u32> words) {
        for (u32 w : words) {
            set_ram_word(address, w);
            address += 4;
        }
    }
};

TEST_F(CallStack, WalksFramesThroughTheirEpilogues) {
    // Inner routine at 0x80020000: lw ra,20(sp); addiu sp,sp,24.
    put(0x20000, {0x00000000, 0x8fbf0014, 0x27bd0018, 0x03e00008});
    // Middle routine, resumed at 0x80030008: a frame of 0x10010 built in at.
    put(0x30008, {0x3c010001, 0x34210010, 0x8fbf0010, 0x03a1e821, 0x03e00008});
    // Outer routine, resumed at 0x80040008: lw ra,4(sp); addiu sp,sp,8.
    put(0x40008, {0x8fbf0004, 0x27bd0008});
    cpu.pc = 0x80020000;
    cpu.gpr[29] = 0x80100000;
    set_ram_word(0x100014, 0x80030008);            // inner's saved ra
    set_ram_word(0x100018 + 0x10, 0x80040008);     // middle's
    set_ram_word(0x100018 + 0x10010 + 4, 0);       // outer's: the end
    u32 out[8];
    std::memset(out, 0xee, sizeof out);
    cpu.walk_call_stack(out, 8);
    EXPECT_EQ(out[0], 0x80020000u);
    EXPECT_EQ(out[1], 0x80030000u);
    EXPECT_EQ(out[2], 0x80040000u);
    EXPECT_EQ(out[3], 0u);

    // The second walk uses the cached frames: change the code, same answer.
    put(0x20000, {0, 0, 0, 0});
    std::memset(out, 0xee, sizeof out);
    cpu.walk_call_stack(out, 8);
    EXPECT_EQ(out[1], 0x80030000u);
    EXPECT_EQ(out[2], 0x80040000u);

    // Capacity is respected: no terminator when the array is full.
    std::memset(out, 0xee, sizeof out);
    cpu.walk_call_stack(out, 2);
    EXPECT_EQ(out[1], 0x80030000u);
    EXPECT_EQ(out[2], 0xeeeeeeeeu);
}

TEST_F(CallStack, EndsWhenTheScanLeavesRam) {
    cpu.pc = 0xbfc00000;
    u32 out[4];
    cpu.walk_call_stack(out, 4);
    EXPECT_EQ(out[0], 0xbfc00000u);
    EXPECT_EQ(out[1], 0u);
}

}  // namespace
