// The R3000A benchmarks' workload: a processor on 2 MB of RAM running the
// loop of tests/guest/cpu_bench.s from 0x80010000.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r3000.h"

struct r3000_workload {
    std::vector<u8> ram = std::vector<u8>(0x200000);
    r3000_cpu cpu{description()};

    mem description() {
        mem m;
        m.ram = ram.data();
        m.ram_limit = 0x800000;
        m.ram_mask = 0x1fffff;
        m.rom_addr = 0x07c00000;
        m.addr_mask = 0x07ffffff;
        return m;
    }

    // False when the program is not built.
    bool load(u32 mode) {
        cpu.add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram,
                             ram.data(), nullptr, nullptr);
        cpu.reset();
        cpu.set_execution_mode(mode);
        std::ifstream in(std::string(QEL_GUEST_DIR) + "/cpu_bench.bin", std::ios::binary);
        std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (image.empty())
            return false;
        std::memcpy(ram.data() + 0x10000, image.data(), image.size());
        cpu.pc = 0x80010000;
        return true;
    }

    // One slice of a typical length between two events; the sixteenths of
    // a cycle it spent.
    u32 slice() {
        cpu.cycles_done = 0;
        cpu.execute(20000);
        return static_cast<u32>(cpu.cycles_done);
    }
};
