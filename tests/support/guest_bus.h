// A PS1 bus for guest programs on the interpreter: 2 MB of RAM, the
// interrupt controller, unmapped I/O answered by the null device, and the
// scheduler's clock running this processor. A test maps its own devices
// with map(), then calls start() and load_program().
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r3000.h"
#include "src/guest_memory.h"
#include "src/hw_device.h"
#include "src/intc.h"
#include "src/r3000_link.h"
#include "src/scheduler.h"

struct guest_bus_test : ::testing::Test {
    static constexpr u32 io = mb_readable | mb_writable | mb_read_handler | mb_write_handler;

    std::vector<u8> ram = std::vector<u8>(0x200000);
    ps1_guest_memory memory{{ram.data(), 0x200000, true}, {}};
    ps1_intc intc;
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

    guest_bus_test() { map(0x1f801070, 0x1f80107f, intc); }
    ~guest_bus_test() override {
        ps1_cpu = nullptr;
        ps1_queue.clear();
        ps1_time = 0;
    }

    template <typename device>
    void map(u32 first, u32 last, device& d) {
        cpu.add_memory_block(first, last, 0xffffffff, io, nullptr, &d, &d);
    }

    // After the devices: the rest of I/O, RAM with its mirrors, a reset
    // processor on the interpreter, and an empty clock.
    void start() {
        map(0x1f000000, 0x1fffffff, null_device);
        cpu.add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram,
                             ram.data(), nullptr, nullptr);
        cpu.set_execution_mode(0);
        cpu.reset();
        ps1_queue.clear();
        ps1_time = 0;
        r3000_carry = 0;
        ps1_cpu = &link;
    }

    // Copies build/guest/<name>.bin to 0x80010000 and points the pc there.
    bool load_program(const char* name) {
        std::ifstream in(std::string(QEL_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
        if (!in)
            return false;
        std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::memcpy(&ram[0x10000], image.data(), image.size());
        cpu.pc = 0x80010000;
        return true;
    }

    u32 word(u32 address) const {
        u32 v;
        std::memcpy(&v, &ram[address & 0x1fffff], 4);
        return v;
    }
};
