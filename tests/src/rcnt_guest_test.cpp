// A guest program on the interpreter takes root-counter interrupts through
// the interrupt controller and the scheduler's run loop.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r3000.h"
#include "src/hw_device.h"
#include "src/intc.h"
#include "src/r3000_link.h"
#include "src/rcnt.h"
#include "src/scheduler.h"

namespace {

constexpr u32 io = mb_readable | mb_writable | mb_read_handler | mb_write_handler;

struct guest_machine : ::testing::Test {
    std::vector<u8> ram = std::vector<u8>(0x200000);
    ps1_intc intc;
    root_counters rcnt{false, intc};
    r3000_cpu cpu{make_mem()};
    r3000_link link{cpu};

    mem make_mem() {
        mem m;
        m.ram = ram.data();
        m.ram_limit = 0x800000;
        m.ram_mask = 0x1fffff;
        m.rom_addr = 0x07c00000;
        m.addr_mask = 0x07ffffff;
        return m;
    }

    guest_machine() {
        cpu.add_memory_block(0x1f801070, 0x1f80107f, 0xffffffff, io, nullptr, &intc, &intc);
        cpu.add_memory_block(0x1f801100, 0x1f80112f, 0xffffffff, io, nullptr, &rcnt, &rcnt);
        cpu.add_memory_block(0x1f000000, 0x1fffffff, 0xffffffff, io, nullptr, &null_device,
                             &null_device);
        cpu.add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram,
                             ram.data(), nullptr, nullptr);
        cpu.set_execution_mode(0);
        cpu.reset();
        ps1_queue.clear();
        ps1_time = 0;
        r3000_carry = 0;
        ps1_cpu = &link;
    }
    ~guest_machine() override {
        ps1_cpu = nullptr;
        ps1_queue.clear();
        ps1_time = 0;
    }

    u32 word(u32 address) const {
        u32 v;
        std::memcpy(&v, &ram[address & 0x1fffff], 4);
        return v;
    }
};

TEST_F(guest_machine, counter_interrupts_are_counted_by_the_guest_handler) {
    std::ifstream in(std::string(QEL_GUEST_DIR) + "/rcnt_irq_count.bin", std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::memcpy(&ram[0x10000], image.data(), image.size());
    cpu.pc = 0x80010000;

    // A frame's worth of cycles at a time, as the frame driver runs it.
    for (int frame = 0; frame < 4 && word(0x80000108) != 0x600d; ++frame)
        run_r3000(564480);
    ASSERT_EQ(word(0x80000108), 0x600du);
    EXPECT_EQ(word(0x80000104), 5u);
    EXPECT_EQ(word(0x80000100), 5u);
    // Five targets of 1000 cycles passed; the program stopped soon after.
    EXPECT_EQ(rcnt.state_of(0).mode & 0xff, 0u);
    EXPECT_EQ(intc.i_stat & 0x10, 0u);
}

}  // namespace
