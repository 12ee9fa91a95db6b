// A guest program on the interpreter reads a sector through the CD-ROM
// controller's registers, the interrupt controller and DMA channel 3.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r3000.h"
#include "src/cdrom.h"
#include "src/dmac.h"
#include "src/hw_device.h"
#include "src/intc.h"
#include "src/r3000_link.h"
#include "src/scheduler.h"
#include "support/cd_controller_fixture.h"

namespace {

constexpr u32 io = mb_readable | mb_writable | mb_read_handler | mb_write_handler;

struct cdrom_guest : ::testing::Test {
    std::vector<u8> ram = std::vector<u8>(0x200000);
    ps1_guest_memory memory{{ram.data(), 0x200000, true}, {}};
    ps1_intc intc;
    ps1dmac dmac{intc, memory};
    cd_controller cd{intc, dmac, memory};
    cd_test::scripted_cd disc{40};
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

    cdrom_guest() {
        cpu.add_memory_block(0x1f801070, 0x1f80107f, 0xffffffff, io, nullptr, &intc, &intc);
        cpu.add_memory_block(0x1f801080, 0x1f8010ff, 0xffffffff, io, nullptr, &dmac, &dmac);
        cpu.add_memory_block(0x1f801800, 0x1f801803, 0xffffffff, io, nullptr, &cd, &cd);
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
        for (s32 s = 0; s < 40; ++s)
            cd_test::data_sector(disc.sector(s), s);
        cd.attach_disc(&disc);
    }
    ~cdrom_guest() override {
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

TEST_F(cdrom_guest, the_guest_reads_a_sector_by_dma) {
    std::ifstream in(std::string(QEL_GUEST_DIR) + "/cdrom_read_sector.bin", std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::memcpy(&ram[0x10000], image.data(), image.size());
    cpu.pc = 0x80010000;

    for (int frame = 0; frame < 10 && word(0x80000100) != 0x600d; ++frame)
        run_r3000(564480);
    ASSERT_EQ(word(0x80000100), 0x600du);
    EXPECT_EQ(word(0x80000104), 0x22220202u);  // nop, setloc, acknowledge, data ready
    EXPECT_EQ(word(0x80000108), 0x01030303u);
    EXPECT_EQ(0, std::memcmp(&ram[0x100000], disc.sector(16) + 24, 2048));
    EXPECT_EQ(cd.r.data_left, 0u);
}

}  // namespace
