// The EE's four 16-bit timers, counted lazily from the PS2 bus clock
// (get_ps2_system_time) with one event on the PS2 queue for the next
// compare or overflow; timer i raises EE interrupt 9 + i.
//
// Registers at 0x10000000 + 0x800 t (t = (address >> 11) & 3), register
// (address >> 4) & 3:
//   +0x00 COUNT    16 bits; a write restarts the tick fraction
//   +0x10 MODE     bits 0-1 clock (2, 32, 512 or 18760 EE cycles a tick),
//                  6 zero return, 7 count enable, 8 compare interrupt,
//                  9 overflow interrupt, 10 compare reached and 11
//                  overflow reached (each cleared by writing 1); other
//                  bits stored as written
//   +0x20 COMP     16 bits
//   +0x30 HOLD     32 bits, stored
// 32-bit reads bring the timers up to date first; a 16-bit read gives the
// low half of the 32-bit read; other widths are logged and ignored.
//
// Wiring: connect(intc) before the first event; the clock is the PS2
// queue's (nothing to step per frame). Event code 0 on the PS2 queue.
// State chunk 'TMR' version 1: per timer count, mode, compare, hold,
// remainder, divisor (u32 each, timer 0 first), the u64 time of the last
// update, the pending event's reference, the u32 of pending interrupts.
#pragma once

#include <array>

#include "src/hw_device.h"
#include "src/ps2/ps2_port.h"
#include "src/state_fields.h"

class intc_device;

class timer_device : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('T', 'M', 'R', 1);
    static constexpr int timer_count = 4;

    enum : u32 {
        mode_clock = 0x3,
        mode_zero_return = 1u << 6,
        mode_count_enable = 1u << 7,
        mode_compare_irq = 1u << 8,
        mode_overflow_irq = 1u << 9,
        mode_compare_reached = 1u << 10,
        mode_overflow_reached = 1u << 11,
    };

    struct timer {
        u32 count = 0;
        u32 mode = 0;
        u32 compare = 0;
        u32 hold = 0;
        u32 remainder = 0;  // EE cycles not yet turned into a tick
        u32 divisor = 0;    // EE cycles per tick
    };

    timer_device();

    // Where the timers' interrupts go (null: they are logged and dropped).
    void connect(intc_device* intc_) { intc = intc_; }

    // EE cycles a tick for clock select 0-3.
    static constexpr u32 divisor_of(u32 mode) {
        constexpr u32 table[4] = {2, 32, 512, 18760};
        return table[mode & mode_clock];
    }

    // Brings every counting timer up to the PS2 clock.
    void advance();
    // EE cycles until timer i's next compare or overflow; -1 for none.
    s64 cycles_to_event(int i) const;

    u32 read32(u32 address) override;
    u16 read16(u32 address) override { return static_cast<u16>(read32(address)); }
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_timer, "ps2timer")
    PS2_UNSUPPORTED_READ(u64, 64, log_timer, "ps2timer")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_timer, "ps2timer")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_timer, "ps2timer")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_timer, "ps2timer")

    void on_event(event_record& e) override;
    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    void forget_events() override { event = nullptr; }

    const timer& state_of(int i) const { return timers[i]; }
    const event_record* pending_event() const { return event; }
    u32 pending_bits() const { return pending; }

    using timer_file = std::array<timer, timer_count>;
    static std::array<state_field, 6 * timer_count + 1> fields(timer_file& t, u64& last);

private:
    void schedule();

    intc_device* intc = nullptr;
    timer_file timers{};
    u64 last_update = 0;
    event_record* event = nullptr;
    u32 pending = 0;  // bit i: timer i raises its interrupt at the next event
};
