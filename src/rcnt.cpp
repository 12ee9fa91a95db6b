#include "src/rcnt.h"

#include <x86intrin.h>

#include <cmath>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/intc.h"
#include "src/scheduler.h"

namespace {

using u128 = unsigned __int128;

constexpr u32 irq_of_counter[root_counters::counter_count] = {4, 5, 6, 0, 14, 15, 16};

// Saturating narrowing of exact 128-bit results; the clock never gets there.
u64 to_u64(u128 v) { return v > u128(~0ull) ? ~0ull : u64(v); }

u64 ratio_times(u64 ratio, u64 ticks) { return to_u64((u128(ratio) * ticks) >> 31); }

}  // namespace

root_counters::root_counters(bool iop_mode, ps1_intc& intc_)
    : intc(intc_), clock(iop_mode ? iop_clock : ps1_clock) {
    compute_ratios();
    counters[3].mode = 0xffff;
    counters[3].target = 1;
    for (int i = 0; i < counter_count; ++i)
        counters[i].compare = compare_for(i);
}

void root_counters::compute_ratios() {
    u64 c = u64(clock) << 31;
    u64 per_line = u64(line_count) * refresh_rate;
    frame_ratio = c / refresh_rate;
    line_ratio = c / per_line;
    dot_ratio = c / (per_line * 450);
    frame_cycles = float(clock) / float(refresh_rate);
    line_cycles = float(clock) / float(per_line);
    dot_cycles = float(clock) / float(per_line * 450);
}

void root_counters::set_refresh(u32 rate) {
    if (rate == refresh_rate || rate == 0)
        return;
    refresh_rate = rate;
    line_count = rate == 60 ? 262 : 312;
    compute_ratios();
}

// The dot clock divides the video clock (11/7 of the bus clock) by 10, 8,
// 5, 4 or 7 for 256, 320, 512, 640 or 368 dots; a line is 3413 video
// cycles (NTSC) or 3406 (PAL). The dots are spread over this machine's line
// so that a line holds as many dots as on the console.
u64 root_counters::video_dot_ratio() const {
    u32 s = *video_status;
    static constexpr u32 dividers[4] = {10, 8, 5, 4};
    u32 divider = (s & 0x10000) ? 7 : dividers[(s >> 17) & 3];
    u64 video_cycles = (s & 0x100000) ? 3406 : 3413;  // the PAL bit
    return line_ratio * divider / video_cycles;
}

u64 root_counters::ratio(int i) const {
    u32 mode = counters[i].mode;
    if (i < 4) {
        if (!(mode & 0x300))
            return one_tick_per_cycle;
        switch (i) {
        case 0: return video_status ? video_dot_ratio() : dot_ratio;
        case 1: return line_ratio;
        case 2: return 0x400000000ull;
        default: return frame_ratio;
        }
    }
    switch ((mode >> 13) & 3) {
    case 1: return 0x400000000ull;
    case 2: return 0x800000000ull;
    case 3: return 0x8000000000ull;
    default: return one_tick_per_cycle;
    }
}

u64 root_counters::compare_for(int i) const { return ratio_times(ratio(i), counters[i].target); }

u64 root_counters::wrap_point(int i) const {
    return i < 4 ? ratio(i) >> 15 : ratio(i) * 2;  // 0x10000 ticks, or 2^32 ticks
}

u32 root_counters::visible_count(int i) const {
    const counter& c = counters[i];
    u64 count = c.count;
    // Counters 0 and 1 synchronised to reset at each horizontal or vertical
    // blank (sync modes 1 and 2) count from the last one.
    if (i < 2 && (c.mode & mode_sync) && (((c.mode >> 1) & 3) == 1 || ((c.mode >> 1) & 3) == 2)) {
        u64 period = (i == 0 ? line_ratio : frame_ratio) >> 31;
        if (period)
            count %= period;
    }
    return static_cast<u32>((u128(count) << 31) / ratio(i));
}

// Counter 2 synchronised in mode 0 or 3 stands still; modes 1 and 2 run.
bool root_counters::stopped(int i) const {
    u32 mode = counters[i].mode;
    return i == 2 && (mode & mode_sync) && (((mode >> 1) & 3) == 0 || ((mode >> 1) & 3) == 3);
}

void root_counters::advance(int i, u64 d) {
    counter& c = counters[i];
    if (stopped(i))
        return;
    bool before = c.count >= c.compare;
    c.count += d;
    bool after = c.count >= c.compare;
    u32 flags = 0;
    if (before != after) {
        flags = mode_target_reached;
        if ((c.mode & mode_reset_on_target) && c.compare)
            c.count %= c.compare;
    }
    if (i < 4) {
        u64 wrap = wrap_point(i);
        if (c.count >= wrap) {
            c.count %= wrap;
            flags |= mode_wrapped;
            if (c.count >= c.compare) {
                flags |= mode_target_reached;
                if (c.mode & mode_reset_on_target)
                    c.count = c.compare ? c.count % c.compare : 0;
            }
        }
    }
    if ((flags & (c.mode << 7)) && !(pending & (0x10000u << i))) {
        log_printf(log_rcnt, "rcnt: counter %d interrupt [tar=%08x fcnt=%08x]\n", i,
                   static_cast<u32>(c.compare), static_cast<u32>(c.count));
        pending |= 1u << i;
        // The request line (bit 10, low = requesting): in toggle mode it
        // flips with each request; a pulse is too short to be read.
        if (c.mode & mode_toggle)
            c.mode ^= mode_no_request;
        if (!(c.mode & mode_irq_repeat))
            pending |= 0x10000u << i;
    }
    c.mode |= flags;
}

void root_counters::update(int i) {
    u64 start = __rdtsc();
    u64 now = get_system_time();
    counter& c = counters[i];
    if (now > c.last_update) {
        advance(i, now - c.last_update);
        c.last_update = now;
    }
    profile_rcnt_ticks += __rdtsc() - start;
}

void root_counters::update_all() {
    for (int i = 0; i < counter_count; ++i)
        if (i != 3)
            update(i);
}

void root_counters::schedule() {
    update_all();
    bool found = false;
    u64 best = 0;
    for (int i = 0; i < counter_count; ++i) {
        if (i == 3)
            continue;
        const counter& c = counters[i];
        if (stopped(i))
            continue;
        u64 point = 0;
        if ((c.mode & mode_irq_on_target) && c.count < c.compare)
            point = c.compare;
        else if (c.mode & mode_irq_on_wrap)
            point = wrap_point(i);
        else
            continue;
        // Counters 4-6 run past their 2^32-tick mark; a point the count
        // stands on has been acted on already (an event due now would come
        // back here at the same moment for ever).
        if (point <= c.count)
            continue;
        u64 distance = point - c.count;
        if (!found || distance < best) {
            best = distance;
            found = true;
        }
    }
    if (!found)
        return;
    post_event_by(event, this, get_system_time() + best, false);
}

void root_counters::on_event(event_record& e) {
    // A record that is not the one held comes from a loaded queue whose
    // chunk for this device was missing; it is handled the same way.
    if (&e == event)
        event = nullptr;
    else
        log_printf(log_rcnt, "rcnt: event not the pending one\n");
    schedule();
    for (int i = 0; i < counter_count; ++i)
        if (pending & (1u << i))
            intc.raise_irq(irq_of_counter[i]);
    pending &= ~0xffffu;
}

u32 root_counters::read32(u32 address) {
    int i = int((address >> 4) & 3) + ((address & 0xffff) >= 0x1480 ? 4 : 0);
    u32 value = 0;
    if (i == 3 || i >= counter_count) {
        log_printf(log_rcntreg, "rcnt: read of unused block %08x\n", address);
    } else {
        counter& c = counters[i];
        switch (address & 0xf) {
        case 0:
            update(i);
            value = visible_count(i);
            break;
        case 4:
            update(i);  // the reached flags are as of now
            value = c.mode;
            c.mode &= ~(mode_target_reached | mode_wrapped);
            break;
        case 8:
            value = c.target;
            break;
        default:
            break;
        }
        // The PS1's registers are 16 bits wide: the upper half of the word
        // is whatever the bus held last.
        if (i < 3)
            value = (value & 0xffff) | (io_bus_data & 0xffff0000);
    }
    log_printf(log_rcntreg, "rcnt: read %08x = %08x (%08x t=%016llx)\n", address, value, ps1_pc(),
               static_cast<unsigned long long>(get_system_time()));
    return value;
}

void root_counters::write32(u32 address, u32 value) {
    int i = int((address >> 4) & 3) + ((address & 0xffff) >= 0x1480 ? 4 : 0);
    u64 now = get_system_time();
    log_printf(log_rcntreg, "rcnt: write %08x = %08x (%08x t=%016llx)\n", address, value, ps1_pc(),
               static_cast<unsigned long long>(now));
    if (i == 3 || i >= counter_count) {
        // No counter answers here (the vertical-blank slot of the PS1 range).
        log_printf(log_rcntreg, "rcnt: write to unused block %08x ignored\n", address);
        schedule();
        return;
    }
    counter& c = counters[i];
    // The PS1 counters keep 16 bits of count and target; the rest of the
    // word is dropped.
    if (i < 4)
        value &= 0xffff;
    switch (address & 0xf) {
    case 0:
        pending &= ~0x7f0000u;
        c.count = ratio_times(ratio(i), value);
        c.last_update = now;
        break;
    case 4:
        pending &= ~0x7f0000u;
        // The reached flags are the counter's own; the request line starts high.
        c.mode = (value & ~(mode_no_request | mode_target_reached | mode_wrapped)) | mode_no_request;
        c.compare = compare_for(i);
        // Writing the mode restarts the count from zero at this moment.
        c.count = 0;
        c.last_update = now;
        break;
    case 8:
        c.target = value;
        c.compare = compare_for(i);
        c.last_update = now;
        break;
    default:
        break;
    }
    schedule();
}

// ---- state ----

std::array<state_field, 5 * root_counters::counter_count> root_counters::counter_fields(
    counter_file& c) {
    std::array<state_field, 5 * counter_count> f{};
    for (int i = 0; i < counter_count; ++i) {
        f[5 * i + 0] = field(c[i].count);
        f[5 * i + 1] = field(c[i].compare);
        f[5 * i + 2] = field(c[i].mode);
        f[5 * i + 3] = field(c[i].target);
        f[5 * i + 4] = field(c[i].last_update);
    }
    return f;
}

bool root_counters::save_state(state_writer& writer) {
    // Counters brought up to now, so that the chunk does not depend on
    // when they were last looked at (a load brings them up to now too).
    update_all();
    if (!writer.begin_chunk(chunk_id))
        return false;
    bool ok = write_fields(writer, counter_fields(counters)) && save_event_ref(event, writer) &&
              writer.write_u32(pending);
    return writer.end_chunk() && ok;
}

// What the registers can hold: the PS1 counters keep 16 bits of mode and
// target, and the pending word has a request and a block bit per counter.
bool root_counters::in_range(const counter_file& c, u32 pending_word) {
    for (int i = 0; i < 4; ++i) {
        if (c[i].mode > 0xffff || c[i].target > 0xffff) {
            log_printf(log_rcnt, "rcnt: counter %d mode %08x target %08x out of range\n", i,
                       c[i].mode, c[i].target);
            return false;
        }
    }
    if (pending_word & ~0x007f007fu) {
        log_printf(log_rcnt, "rcnt: pending word %08x out of range\n", pending_word);
        return false;
    }
    return true;
}

bool root_counters::load_state(u32 tag, state_reader& reader) {
    if (chunk_letters(tag) != chunk_letters(chunk_id))
        return false;
    u8 version = chunk_version(tag);
    bool ok = false;
    if (version > 4) {
        ok = false;
    } else if (version == 4) {
        counter_file c = counters;
        event_record* e = nullptr;
        u32 p = 0;
        ok = read_fields(reader, counter_fields(c)) && load_event_ref(reader, this, &e) &&
             reader.read_u32(&p) && in_range(c, p);
        if (ok) {
            // Counter 3 is fixed, and each compare follows from the mode
            // and the target: neither is taken from the file.
            c[3] = counters[3];
            counters = c;
            for (int i = 0; i < counter_count; ++i)
                counters[i].compare = compare_for(i);
            event = e;
            pending = p;
        }
    } else {
        ok = load_old(version, reader);
    }
    if (!ok)
        log_printf(log_rcnt, "rcnt: state chunk version %d refused\n", version);
    // Without an event from the file (refused chunk, or a version that
    // saved none) the counters post their own.
    if (!event)
        schedule();
    return ok;
}

// Versions 0 to 3: each counter keeps mode, target and update time, and
// gets its count rebuilt from the saved tick phase.
bool root_counters::load_old(u8 version, state_reader& reader) {
    struct old_counter {
        u32 mode = 0, target = 0;
        float phase = 0;
        u64 update = 0;
    };
    int n = version == 0 || version == 1 ? 4 : 7;
    old_counter old[counter_count];
    auto read_f32 = [&](float* f) {
        u32 bits = 0;
        if (!reader.read_u32(&bits))
            return false;
        __builtin_memcpy(f, &bits, 4);
        return true;
    };
    if (version == 0) {
        for (int i = 0; i < n; ++i) {
            u16 skip = 0, mode = 0, target = 0;
            if (!reader.read_u16(&skip) || !reader.read_u16(&mode) || !reader.read_u16(&target) ||
                !reader.read_u16(&skip) || !read_f32(&old[i].phase))
                return false;
            old[i].mode = mode;
            old[i].target = target;
        }
        u64 update = 0;
        if (!read_u64_le(reader, &update))
            return false;
        for (int i = 0; i < n; ++i)
            old[i].update = update;
    } else {
        for (int i = 0; i < n; ++i) {
            u8 skip[8];
            if (!read_f32(&old[i].phase) || !reader.read(skip, 8) ||
                !reader.read_u32(&old[i].mode) || !reader.read_u32(&old[i].target) ||
                !reader.read(skip, 4) || !read_u64_le(reader, &old[i].update))
                return false;
        }
    }
    event_record* e = nullptr;
    u32 p = pending;
    if (version != 1 && !load_event_ref(reader, this, &e))
        return false;
    if (version == 3 && !reader.read_u32(&p))
        return false;
    counter_file check = counters;
    for (int i = 0; i < n; ++i) {
        check[i].mode = i == 3 ? counters[3].mode : old[i].mode;
        check[i].target = i == 3 ? counters[3].target : old[i].target;
    }
    if (!in_range(check, p))
        return false;

    for (int i = 0; i < n; ++i) {
        if (i == 3)
            continue;
        counter& c = counters[i];
        c.mode = old[i].mode;
        c.target = old[i].target;
        c.last_update = old[i].update;
        c.compare = compare_for(i);
        double product = double(ratio(i)) * double(old[i].phase);
        u64 whole = 0;
        if (std::isfinite(product) && product > 0)
            whole = product >= 18446744073709551615.0 ? ~0ull : static_cast<u64>(product);
        c.count = whole >> 4;
    }
    event = e;
    pending = p;
    return true;
}
