// The R3000A benchmarks' workload: a processor on 2 MB of RAM running the
// loop of tests/guest/cpu_bench.s from 0x80010000, or a test BIOS image
// of tests/guest from its reset vector.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r3000.h"

struct r3000_workload {
    std::vector<u8> ram = std::vector<u8>(0x200000);
    std::vector<u8> rom = std::vector<u8>(0x80000);
    r3000_cpu cpu{description()};

    mem description() {
        mem m;
        m.ram = ram.data();
        m.ram_limit = 0x800000;
        m.ram_mask = 0x1fffff;
        m.rom = rom.data();
        m.rom_addr = 0x07c00000;
        m.rom_size = static_cast<u32>(rom.size());
        m.addr_mask = 0x07ffffff;
        return m;
    }

    static std::vector<u8> guest_file(const std::string& name) {
        std::ifstream in(std::string(QEL_GUEST_DIR) + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // False when the program is not built.
    bool load(u32 mode) {
        cpu.add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram,
                             ram.data(), nullptr, nullptr);
        cpu.reset();
        cpu.set_execution_mode(mode);
        std::vector<u8> image = guest_file("cpu_bench.bin");
        if (image.empty())
            return false;
        std::memcpy(ram.data() + 0x10000, image.data(), image.size());
        cpu.pc = 0x80010000;
        return true;
    }

    // The same from a test BIOS image (at most 512 KB) in ROM.
    bool load_bios(const char* name, u32 mode) {
        std::vector<u8> image = guest_file(name);
        if (image.empty() || image.size() > rom.size())
            return false;
        std::memcpy(rom.data(), image.data(), image.size());
        cpu.add_memory_block(0xbfc00000, 0xbfc00000 + static_cast<u32>(rom.size()) - 1, 0xffffffff, mb_readable,
                             rom.data(), nullptr, nullptr);
        cpu.add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram, ram.data(),
                             nullptr, nullptr);
        cpu.reset();
        cpu.set_execution_mode(mode);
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
