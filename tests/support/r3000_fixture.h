// A small PS1-shaped machine for processor tests: 2 MB of RAM (mirrored
// over 8 MB), a 512 KB ROM at 0xbfc00000, and a recording device at
// 0x1f801000-0x1f801fff. Guest programs from tests/guest load at their link
// address and run until they reach the halting trap word.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r3000.h"

namespace qel_test {

// Everything the CPU library prints, formatted.
inline std::string& cpu_log() {
    static std::string text;
    return text;
}

inline void capture_cpu_log(const char* format, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    cpu_log() += line;
}

// A device that remembers every access and answers reads from a word.
class recording_device : public read_port, public write_port {
public:
    struct access {
        char kind;  // 'r' or 'w'
        int width;
        u32 address;
        u32 value;
        bool operator==(const access&) const = default;
    };
    std::vector<access> accesses;
    u32 read_value = 0x89abcdef;
    std::function<void(u32 address, u32 value)> on_write;

    u8 read8(u32 a) override { return static_cast<u8>(note('r', 8, a, read_value)); }
    u16 read16(u32 a) override { return static_cast<u16>(note('r', 16, a, read_value)); }
    u32 read32(u32 a) override { return note('r', 32, a, read_value); }
    void write8(u32 a, u8 v) override { stored(8, a, v); }
    void write16(u32 a, u16 v) override { stored(16, a, v); }
    void write32(u32 a, u32 v) override { stored(32, a, v); }

private:
    u32 note(char kind, int width, u32 a, u32 v) {
        accesses.push_back({kind, width, a, v});
        return v;
    }
    void stored(int width, u32 a, u32 v) {
        note('w', width, a, v);
        if (on_write)
            on_write(a, v);
    }
};

constexpr u32 ram_size = 0x200000;
constexpr u32 rom_size = 0x80000;
constexpr u32 device_base = 0x1f801000;

inline mem ps1_memory(u8* ram, u8* rom) {
    mem m;
    m.ram = ram;
    m.rom = rom;
    m.ram_limit = 0x800000;
    m.ram_mask = ram_size - 1;
    m.rom_addr = 0x07c00000;
    m.rom_size = rom_size;
    m.addr_mask = 0x07ffffff;
    return m;
}

class r3000_machine : public ::testing::Test {
protected:
    std::vector<u8> ram = std::vector<u8>(ram_size);
    std::vector<u8> rom = std::vector<u8>(rom_size);
    recording_device device;
    r3000_cpu cpu{ps1_memory(ram.data(), rom.data())};

    r3000_machine() {
        cpu.add_memory_block(0x1f801000, 0x1f801fff, 0xffffffff,
                             mb_readable | mb_writable | mb_read_handler | mb_write_handler,
                             nullptr, &device, &device);
        cpu.add_memory_block(0xbfc00000, 0xbfc7ffff, rom_size - 1, mb_readable, rom.data(),
                             nullptr, nullptr);
        cpu.add_memory_block(0, 0x7fffff, ram_size - 1, mb_readable | mb_writable | mb_main_ram,
                             ram.data(), nullptr, nullptr);
        cpu.reset();
        set_log_callback(capture_cpu_log);
        cpu_log().clear();
    }
    ~r3000_machine() override { set_log_callback(nullptr); }

    u32 ram_word(u32 address) const {
        u32 v;
        std::memcpy(&v, ram.data() + (address & (ram_size - 1)), 4);
        return v;
    }
    // As every host writer of guest RAM does, it tells the processor, so
    // that recompiled code of that word is dropped.
    void set_ram_word(u32 address, u32 value) {
        u32 at = address & (ram_size - 1) & ~3u;
        std::memcpy(ram.data() + at, &value, 4);
        cpu.invalidate_code(at, at + 4);
    }
    void set_rom_word(u32 address, u32 value) {
        std::memcpy(rom.data() + (address & (rom_size - 1)), &value, 4);
    }

    // Loads build/guest/<name>.bin at load_address and points pc at it.
    void load_program(const char* name, u32 load_address = 0x80010000) {
        std::ifstream in(std::string(QEL_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
        ASSERT_TRUE(in) << name;
        std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_LE((load_address & (ram_size - 1)) + image.size(), ram_size);
        std::memcpy(ram.data() + (load_address & (ram_size - 1)), image.data(), image.size());
        cpu.pc = load_address;
    }

    // Runs slices until the trap word stops the processor; false when it
    // does not stop within the limit.
    bool run_to_trap(int max_slices = 1000, s32 slice = 10000) {
        for (int i = 0; i < max_slices; ++i)
            if (!cpu.execute(slice))
                return true;
        return false;
    }
};

}  // namespace qel_test
