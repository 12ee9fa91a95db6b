// The root counters: the PS1's timers 0-2 at 0x1f801100 and, in PS2 mode,
// the I/O processor's timers 4-6 at 0x1f801480; also the owner of the bus
// clock and the video timing (refresh rate, lines per frame).
//
// Counters are brought up to date lazily, when read, written or when the
// one scheduler event falls due at the next target or wrap.
#pragma once

#include <array>

#include "src/hw_device.h"
#include "src/state_fields.h"

class ps1_intc;
struct event_record;

class root_counters : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('R', 'C', 'T', 4);
    static constexpr u32 ps1_clock = 33868800;
    static constexpr u32 iop_clock = 36864000;
    static constexpr u64 one_tick_per_cycle = 0x80000000ull;  // 31 fraction bits

    // Mode bits.
    enum : u32 {
        mode_sync = 1u << 0,  // synchronisation on (counter 2: may stop it)
        mode_reset_on_target = 1u << 3,
        mode_irq_on_target = 1u << 4,
        mode_irq_on_wrap = 1u << 5,
        mode_irq_repeat = 1u << 6,
        mode_toggle = 1u << 7,
        mode_no_request = 1u << 10,
        mode_target_reached = 1u << 11,
        mode_wrapped = 1u << 12,
    };

    struct counter {
        u64 count = 0;        // cycles since the zero point
        u64 compare = 0;      // cycles at which the target is reached
        u32 mode = 0;
        u32 target = 0;
        u64 last_update = 0;  // system time of the last update
    };
    static constexpr int counter_count = 7;  // 3 is the vertical blank and never counts
    using counter_file = std::array<counter, counter_count>;

    root_counters(bool iop_mode, ps1_intc& intc);

    void set_refresh(u32 rate);
    // The GPU status word whose horizontal resolution picks the dot clock
    // (null: a fixed 450 dots a line).
    void watch_video_status(const u32* status) { video_status = status; }
    u32 refresh() const { return refresh_rate; }
    u32 lines() const { return line_count; }
    u32 clock_hz() const { return clock; }
    float cycles_per_frame() const { return frame_cycles; }
    float cycles_per_line() const { return line_cycles; }
    float cycles_per_dot() const { return dot_cycles; }

    // Cycles per tick of counter i with 31 fraction bits.
    u64 ratio(int i) const;
    // The value the guest reads: (count << 31) / ratio, exact.
    u32 visible_count(int i) const;
    const counter& state_of(int i) const { return counters[i]; }
    const event_record* pending_event() const { return event; }
    u32 pending_bits() const { return pending; }

    u8 read8(u32 address) override { return static_cast<u8>(read32(address & ~3u) >> (8 * (address & 3))); }
    u16 read16(u32 address) override { return read16_as_read32(*this, address); }
    u32 read32(u32 address) override;
    // A byte store writes the whole register (the bus carries the rest of
    // the stored register).
    void write8(u32 address, u8) override { write32(address & ~3u, io_bus_half(address)); }
    void write16(u32 address, u16 value) override { write16_as_write32(*this, address, value); }
    void write32(u32 address, u32 value) override;

    void on_event(event_record& e) override;
    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    void forget_events() override { event = nullptr; }

    // The counters' part of the chunk (the event reference and the pending
    // word follow it).
    static std::array<state_field, 5 * counter_count> counter_fields(counter_file& c);

private:
    void compute_ratios();
    u64 compare_for(int i) const;
    bool stopped(int i) const;
    u64 wrap_point(int i) const;
    void advance(int i, u64 d);
    void update(int i);
    void update_all();
    void schedule();
    bool load_old(u8 version, state_reader& reader);
    static bool in_range(const counter_file& c, u32 pending_word);

    ps1_intc& intc;
    counter_file counters{};
    event_record* event = nullptr;
    u32 pending = 0;  // bits 0-6 requests for the next event, 16-22 one-shot blocks
    u32 clock;
    u32 refresh_rate = 60;
    u32 line_count = 262;
    float frame_cycles = 0, line_cycles = 0, dot_cycles = 0;
    u64 frame_ratio = 0, line_ratio = 0, dot_ratio = 0;
    const u32* video_status = nullptr;
    u64 video_dot_ratio() const;
};
