// Vector units for tests: VU0 (4 KB + 4 KB) and VU1 (16 KB + 16 KB, its
// status in VU0's registers), each with a port that records what the unit
// asks of its VIF. Programs come from the test assembler.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mips/src/console_float.h"
#include "mips/src/vu.h"
#include "support/vu_encoder.h"

namespace qel_test {

struct recording_vu_port final : vu_port {
    int kicks = 0, debug_stops = 0, ends = 0;
    const u8* packet = nullptr;
    u16 top_value = 0x123, itop_value = 0x45;
    void xgkick(const u8* p, const u8*, const u8*) override {
        ++kicks;
        packet = p;
    }
    u16 top() override { return top_value; }
    u16 itop() override { return itop_value; }
    void debug_stop() override { ++debug_stops; }
    void program_end() override { ++ends; }
};

inline mem vu_memory(std::vector<u8>& buffer) {
    mem m;
    m.ram = buffer.data();
    m.ram_limit = static_cast<u32>(buffer.size());
    m.ram_mask = m.ram_limit - 1;
    m.addr_mask = m.ram_limit - 1;
    return m;
}

inline u32 bits(float f) { return console_float::bits_of(f); }
inline float value(u32 b) { return console_float::float_of(b); }

class vu_units : public ::testing::Test {
protected:
    std::vector<u8> memory0 = std::vector<u8>(8192);
    std::vector<u8> memory1 = std::vector<u8>(32768);
    recording_vu_port port0, port1;
    vu_cpu vu0{vu_memory(memory0), "vu0", &port0};
    vu_cpu vu1{vu_memory(memory1), "vu1", &port1, &vu0};

    // Writes a program's pairs into micro memory at pc.
    void load(vu_cpu& u, const std::vector<vu_pair_text>& pairs, u32 pc = 0) {
        std::vector<u32> words = vu_program(pairs, pc);
        std::memcpy(u.memory.ram + pc, words.data(), words.size() * 4);
    }
    // Loads and runs a program from 0 until it ends (or the budget does).
    void run(vu_cpu& u, const std::vector<vu_pair_text>& pairs, s32 cycles = 10000) {
        load(u, pairs);
        u.start_microprogram(0);
        u.execute(cycles);
    }
    void set_vf(vu_cpu& u, u32 r, float x, float y, float z, float w) {
        u32 v[4] = {bits(x), bits(y), bits(z), bits(w)};
        std::memcpy(u.vf[r], v, 16);
    }
};

}  // namespace qel_test
