// The R5900 benchmarks' workload: a processor on 32 MB of RAM running the
// loop of tests/guest/ee_bench.s from 0x80010000.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r5900.h"

struct ee_workload {
    std::vector<u8> ram = std::vector<u8>(0x2000000);
    r5900_cpu cpu{description()};

    mem description() {
        mem m;
        m.ram = ram.data();
        m.ram_limit = 0x2000000;
        m.ram_mask = 0x1ffffff;
        m.addr_mask = 0xffffffff;
        return m;
    }

    // The loop's image, empty when it is not built.
    static std::vector<u8> image() {
        std::ifstream in(std::string(QEL_GUEST_DIR) + "/ee_bench.bin", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // False when the program is not built.
    bool load(u32 mode) {
        cpu.add_memory_block(0, 0x1ffffff, 0x1ffffff, mb_readable | mb_writable | mb_main_ram, ram.data(),
                             nullptr, nullptr);
        cpu.reset();
        cpu.set_execution_mode(mode);
        std::vector<u8> loop = image();
        if (loop.empty())
            return false;
        std::memcpy(ram.data() + 0x10000, loop.data(), loop.size());
        cpu.pc = 0x80010000;
        return true;
    }

    // One slice of a typical length between two events; the sixteenths of
    // a cycle it spent.
    u32 slice() {
        cpu.committed = 0;
        cpu.execute(20000);
        return cpu.committed;
    }
};
