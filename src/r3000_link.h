// The R3000A as the PS1 clock and run loop see it.
#pragma once

#include "mips/src/r3000.h"
#include "src/scheduler.h"

class r3000_link final : public cpu_link {
public:
    explicit r3000_link(r3000_cpu& cpu_) : cpu(cpu_) {
        cycles_done = &cpu.cycles_done;
        slice_budget = &cpu.slice_budget;
        budget_left = &cpu.budget_left;
        stop_carry = &cpu.stop_carry;
    }

    bool execute(s32 cycles) override { return cpu.execute(cycles); }
    void set_interrupt_line(u32 line, bool on) override { cpu.set_interrupt_line(line, on); }
    u32 current_pc() override { return cpu.get_pc(); }
    void invalidate_code(u32 start, u32 end) override { cpu.invalidate_code(start, end); }

    r3000_cpu& cpu;
};
