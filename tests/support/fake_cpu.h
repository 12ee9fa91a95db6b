// A processor stand-in for the scheduler and device tests: it spends its
// slice in steps of 26 sixteenths the way the R3000A does, and can run a
// callback after each step (a device acting in the middle of a slice).
#pragma once

#include <functional>
#include <vector>

#include "src/scheduler.h"

struct fake_cpu : cpu_link {
    s32 done = 0, budget = 0, left = 0, carry = 0;
    std::vector<s32> slices;
    std::function<void()> each_step;
    u32 line_state = 0;  // interrupt inputs, bit per line
    u32 pc = 0x80010000;
    std::vector<std::pair<u32, u32>> invalidated;

    fake_cpu() {
        cycles_done = &done;
        slice_budget = &budget;
        budget_left = &left;
        stop_carry = &carry;
    }

    bool execute(s32 cycles) override {
        slices.push_back(cycles);
        budget = left = cycles * 16;
        carry = 0;
        while (left >= 26) {
            left -= 26;
            if (each_step)
                each_step();
        }
        if (carry) {
            left = carry;
            carry = 0;
        }
        done += budget - left;
        budget = left = 0;
        return true;
    }

    void set_interrupt_line(u32 line, bool on) override {
        if (on)
            line_state |= 1u << line;
        else
            line_state &= ~(1u << line);
    }
    u32 current_pc() override { return pc; }
    void invalidate_code(u32 start, u32 end) override { invalidated.push_back({start, end}); }
};

// Installs a fake as the processor of one clock (its queue, time and
// carry) with a fresh clock and queue, and takes everything down again.
template <event_queue& queue, u64& time, s32& carry, cpu_link*& processor>
struct clock_fixture {
    fake_cpu cpu;
    clock_fixture() {
        queue.clear();
        queue.set_windows(0, 0);
        time = 0;
        carry = 0;
        ps1_bus = {};
        processor = &cpu;
    }
    ~clock_fixture() {
        queue.clear();
        queue.set_windows(0, 0);
        processor = nullptr;
        time = 0;
        carry = 0;
        ps1_bus = {};
    }
};

using ps1_clock_fixture = clock_fixture<ps1_queue, ps1_time, r3000_carry, ps1_cpu>;
using ps2_clock_fixture = clock_fixture<ps2_queue, ps2_time, r5900_carry, ps2_cpu>;
