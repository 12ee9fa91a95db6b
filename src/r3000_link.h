// The processors as the clocks and run loops see them: a slice, the
// interrupt input, the current instruction address and code invalidation,
// over the processor's own four counters in sixteenths of a cycle.
#pragma once

#include "mips/src/r3000.h"
#include "src/scheduler.h"

template <typename Cpu>
class processor_link : public cpu_link {
public:
    // The processor's completed, budgeted, remaining and set-aside
    // sixteenths (the layouts differ in name and signedness only).
    processor_link(Cpu& cpu_, void* done, void* budget, s32* left, s32* carry) : cpu(cpu_) {
        cycles_done = static_cast<s32*>(done);
        slice_budget = static_cast<s32*>(budget);
        budget_left = left;
        stop_carry = carry;
    }

    bool execute(s32 cycles) override { return cpu.execute(cycles); }
    void set_interrupt_line(u32 line, bool on) override {
        if constexpr (requires { cpu.set_interrupt_line(line, on); })
            cpu.set_interrupt_line(line, on);
    }
    u32 current_pc() override { return cpu.get_pc(); }
    void invalidate_code(u32 start, u32 end) override { cpu.invalidate_code(start, end); }

    Cpu& cpu;
};

class r3000_link final : public processor_link<r3000_cpu> {
public:
    explicit r3000_link(r3000_cpu& cpu_)
        : processor_link(cpu_, &cpu_.cycles_done, &cpu_.slice_budget, &cpu_.budget_left, &cpu_.stop_carry) {}
};
