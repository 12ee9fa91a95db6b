// A small machine for R5900 tests: 32 MB of RAM at physical 0 and the
// 16 KB scratchpad at 0x70000000. Guest programs load at their link
// address and run until the break word; single words run at a fixed place.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r5900.h"

namespace qel_test {

inline std::string& r5900_log() {
    static std::string text;
    return text;
}

inline void capture_r5900_log(const char* format, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    r5900_log() += line;
}

constexpr u32 ee_ram_size = 0x2000000;

inline mem ee_memory(std::vector<u8>& ram) {
    mem m;
    m.ram = ram.data();
    m.ram_limit = static_cast<u32>(ram.size());
    m.ram_mask = static_cast<u32>(ram.size()) - 1;
    m.addr_mask = 0xffffffff;
    return m;
}

class r5900_machine : public ::testing::Test {
public:
    static constexpr u32 word_address = 0x80020000;  // where run_word puts its word

protected:
    std::vector<u8> ram = std::vector<u8>(ee_ram_size);
    std::vector<u8> scratch = std::vector<u8>(0x4000);
    r5900_cpu cpu{ee_memory(ram)};

    r5900_machine() {
        cpu.add_memory_block(0, ee_ram_size - 1, ee_ram_size - 1,
                             mb_readable | mb_writable | mb_main_ram, ram.data(), nullptr, nullptr);
        cpu.add_memory_block(0x70000000, 0x70003fff, 0x3fff, mb_readable | mb_writable,
                             scratch.data(), nullptr, nullptr);
        cpu.reset();
        r5900_log().clear();
        set_log_callback(capture_r5900_log);
    }
    ~r5900_machine() override { set_log_callback(nullptr); }

    void load_program(const char* name, u32 address = 0x80010000) {
        std::ifstream in(std::string(QEL_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
        ASSERT_TRUE(in) << name;
        std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::memcpy(ram.data() + (address & 0x1fffffff), image.data(), image.size());
        cpu.pc = address;
    }
    bool run_to_break(int max_slices = 100) {
        for (int i = 0; i < max_slices; ++i)
            if (!cpu.execute(10000))
                return true;
        return false;
    }
    // Runs one instruction word (a branch with its delay slot).
    void run_word(u32 word) {
        std::memcpy(ram.data() + (word_address & 0x1fffffff), &word, 4);
        cpu.pc = word_address;
        cpu.execute(1);
    }
    u64 dword(u32 physical) {
        u64 v;
        std::memcpy(&v, ram.data() + physical, 8);
        return v;
    }
    void put_words(u32 physical, std::initializer_list<u32> words) {
        for (u32 w : words) {
            std::memcpy(ram.data() + physical, &w, 4);
            physical += 4;
        }
    }
};

}  // namespace qel_test
