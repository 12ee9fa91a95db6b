// What the fuzz harnesses share: the entry point libFuzzer calls, a reader
// that takes the input apart field by field, a scratch file to hand
// path-based readers, and a quiet PS1 machine rebuilt for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mips/src/vu.h"
#include "platform/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qel_fuzz {

// Takes fixed-width values off the front of the input; past its end every
// value is 0 and `empty` is true.
class input_reader {
public:
    input_reader(const u8* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - pos_; }
    const u8* rest() const { return data_ + pos_; }
    u8 u8_() { return pos_ < size_ ? data_[pos_++] : 0; }
    u16 u16_() { return u16(u8_() | u8_() << 8); }
    u32 u32_() {
        u32 lo = u16_();
        return lo | u32(u16_()) << 16;
    }
    std::vector<u8> bytes(size_t n) {
        n = n < left() ? n : left();
        std::vector<u8> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const u8* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A file of this process's scratch folder holding the bytes; the same
// name is reused for every input.
std::string scratch_file(const std::string& name, const u8* data, size_t size);
std::string scratch_folder();

// A PS1 machine around the small test BIOS with a quiet headless front end
// (settings in the scratch folder, the interpreter, the software GPU).
// False when it could not be built.
bool build_test_machine();
// Fires every event due within `cycles` from now, the way the run loop
// does between slices.
void advance(u32 cycles);

// Register pokes at a device: each step is an operation byte (0 write,
// 1 read, 2 advance the clock, 3 a word of RAM), a register index into
// `registers` (one byte, two when there are more than 256) and a value
// (two words for 8-byte registers). `width` is 1, 2, 4 or 8.
struct register_range {
    u32 base;
    u32 count;  // registers of `width` bytes from base
    u32 width;
    u32 stride = 0;  // bytes from one register to the next, 0: width
};
// What a script acts on: the processor whose bus it pokes, the RAM its
// words go to (64 KB from 0x10000 are used) and the clock.
struct script_bus {
    u8* ram;
    u64 (*read)(u32 address, u32 width);
    void (*write)(u32 address, u32 width, u64 value);
    void (*advance)(u32 cycles);
};
script_bus ps1_bus();
void poke_registers(input_reader& in, const std::vector<register_range>& registers, u32 max_steps,
                    const script_bus& bus = ps1_bus());
// A whole device harness: a fresh machine, the input as a register script
// over `registers`, then `settle` cycles more for what it started.
void run_register_script(const u8* data, size_t size, const std::vector<register_range>& registers,
                         u32 settle = 1u << 20);

// The same on a PS2 machine around a PS2 test ROM, poking the main
// processor's bus (physical addresses) or the I/O processor's. Advancing
// moves both clocks, the main one by 8 cycles for each of the other's.
bool build_ps2_test_machine();
void advance_ps2(u32 iop_cycles);
void run_ps2_register_script(const u8* data, size_t size, const std::vector<register_range>& registers,
                             bool main_bus, u32 settle = 1u << 18);

// A vector unit's outside world that asks nothing of the test.
struct quiet_vu_port final : vu_port {
    void xgkick(const u8*, const u8*, const u8*) override {}
    u16 top() override { return 0x123; }
    u16 itop() override { return 0x45; }
    void debug_stop() override {}
    void program_end() override {}
};

}  // namespace qel_fuzz
