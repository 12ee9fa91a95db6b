#include "src/ps2/ps2_timer.h"

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/ps2/ps2_intc.h"
#include "src/scheduler.h"

timer_device::timer_device() = default;

namespace {

// Ticks from a count to the next moment it equals the compare value: the
// count runs on through 0xffff and 0, so a compare at or below the count is
// met after the wrap.
u64 ticks_to_compare(u32 count, u32 compare) {
    u32 first = (compare - count) & 0xffff;
    return first ? first : 0x10000;
}

}  // namespace

void timer_device::advance() {
    u64 now = get_ps2_system_time();
    // A clock behind the last update (a state loaded out of order) counts nothing.
    u64 delta = now > last_update ? now - last_update : 0;
    last_update = now;
    for (int i = 0; i < timer_count; ++i) {
        timer& t = timers[i];
        if (!(t.mode & mode_count_enable) || t.divisor == 0)
            continue;
        u64 total = delta + t.remainder;
        u32 old = t.count & 0xffff;
        u64 ticks = total / t.divisor;
        t.remainder = static_cast<u32>(total % t.divisor);
        t.count = static_cast<u32>((old + ticks) & 0xffff);
        u64 to_wrap = 0x10000 - old;
        bool overflow = ticks >= to_wrap;
        // The compare is met when the count passes through its value,
        // however many ticks went by since the last look.
        u64 to_compare = ticks_to_compare(old, t.compare);
        if ((t.mode & mode_compare_irq) && ticks >= to_compare) {
            log_printf(log_timer, "ps2timer: timer%d compare\n", i);
            t.mode |= mode_compare_reached;
            pending |= 1u << i;
            if (t.mode & mode_zero_return) {
                log_printf(log_timer, "ps2timer: timer%d zero return\n", i);
                // Back to 0 at the compare, and at every compare after it.
                u64 past = ticks - to_compare;
                t.count = t.compare ? static_cast<u32>(past % t.compare) : 0;
                // Only a wrap on the way to the first compare remains.
                overflow = to_wrap < to_compare;
            }
            log_printf(log_timer, "ps2timer: timer%d compare irq", i);
        }
        if (overflow) {
            log_printf(log_timer, "ps2timer: timer%d overflow\n", i);
            if (t.mode & mode_overflow_irq) {
                t.mode |= mode_overflow_reached;
                pending |= 1u << i;
                log_printf(log_timer, "ps2timer: timer%d overflow irq", i);
            }
        }
    }
}

s64 timer_device::cycles_to_event(int i) const {
    const timer& t = timers[i];
    if (!(t.mode & mode_count_enable) || t.divisor == 0)
        return -1;
    u64 ticks = 0;
    if (t.mode & mode_compare_irq)
        ticks = ticks_to_compare(t.count, t.compare);
    if ((t.mode & mode_overflow_irq) && (ticks == 0 || 0x10000 - t.count < ticks))
        ticks = 0x10000 - t.count;
    if (ticks == 0)
        return -1;
    // The fraction of a tick already counted brings the moment nearer.
    return s64(ticks * t.divisor) - t.remainder;
}

void timer_device::schedule() {
    advance();
    s64 best = -1;
    for (int i = 0; i < timer_count; ++i) {
        s64 d = cycles_to_event(i);
        if (d >= 0 && (best < 0 || d < best))
            best = d;
    }
    if (best < 0)
        return;
    post_event_by(event, this, get_ps2_system_time() + u64(best), true);
}

void timer_device::on_event(event_record& e) {
    // A record that is not the held one comes from a loaded queue whose
    // chunk for this device was missing: handled the same way.
    if (&e == event)
        event = nullptr;
    schedule();
    for (int i = 0; i < timer_count; ++i) {
        if (!(pending & (1u << i)))
            continue;
        if (intc)
            intc->raise_irq(intc_device::irq_timer0 + u32(i));
        else
            log_printf(log_timer, "ps2timer: timer%d interrupt with no controller\n", i);
    }
    pending = 0;
}

u32 timer_device::read32(u32 address) {
    advance();
    int i = int((address >> 11) & 3);
    int r = int((address >> 4) & 3);
    const timer& t = timers[i];
    const u32 values[4] = {t.count, t.mode, t.compare, t.hold};
    log_printf(log_timer, "ps2timer: timer read timer%d[%d] = %08x\n", i, r, values[r]);
    return values[r];
}

void timer_device::write32(u32 address, u32 value) {
    int i = int((address >> 11) & 3);
    int r = int((address >> 4) & 3);
    switch (r) {
    case 0: log_printf(log_timer, "ps2timer: set timer%d.count = %08x\n", i, value); break;
    case 1: log_printf(log_timer, "ps2timer: set timer%d.mode = %08x\n", i, value); break;
    case 2: log_printf(log_timer, "ps2timer: set timer%d.compare = %08x\n", i, value); break;
    default: log_printf(log_timer, "ps2timer: set timer%d.hold = %08x\n", i, value); break;
    }
    // The cycles before the write count under the old settings: a timer
    // enabled now starts counting now.
    advance();
    timer& t = timers[i];
    switch (r) {
    case 0:
        t.remainder = 0;
        t.count = value & 0xffff;
        break;
    case 1:
        // Bits 10 and 11 are cleared by a 1 and kept by a 0.
        t.mode = value ^ ((value | t.mode) & (mode_compare_reached | mode_overflow_reached));
        t.divisor = divisor_of(t.mode);
        if (t.remainder >= t.divisor)
            t.remainder = 0;
        break;
    case 2:
        t.compare = value & 0xffff;
        break;
    default:
        t.hold = value;
        break;
    }
    schedule();
}

// ---- state ----

std::array<state_field, 6 * timer_device::timer_count + 1> timer_device::fields(timer_file& t, u64& last) {
    std::array<state_field, 6 * timer_count + 1> f{};
    size_t n = 0;
    for (timer& x : t)
        for (u32* v : {&x.count, &x.mode, &x.compare, &x.hold, &x.remainder, &x.divisor})
            f[n++] = field(*v);
    f[n++] = field(last);
    return f;
}

bool timer_device::save_state(state_writer& writer) {
    if (!writer.begin_chunk(chunk_id))
        return false;
    bool ok = write_fields(writer, fields(timers, last_update)) && save_event_ref(event, writer) &&
              writer.write_u32(pending);
    return writer.end_chunk() && ok;
}

bool timer_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    timer_file t = timers;
    u64 last = last_update;
    event_record* e = nullptr;
    u32 p = 0;
    bool ok = read_fields(reader, fields(t, last)) && load_event_ref(reader, this, &e) && reader.read_u32(&p);
    if (!ok)
        ok = refuse_chunk("ps2timer", "it is cut short or names an event that is not queued");
    for (int i = 0; ok && i < timer_count; ++i) {
        const timer& x = t[i];
        // A timer never written has no divisor yet; every other one has
        // the divisor of its clock select.
        bool divisor_ok = x.divisor == divisor_of(x.mode) || (x.divisor == 0 && x.mode == 0);
        if (x.count > 0xffff || x.compare > 0xffff)
            ok = refuse_chunk("ps2timer", "a count or compare value is wider than 16 bits");
        else if (!divisor_ok)
            ok = refuse_chunk("ps2timer", "a divisor does not match its clock select");
        else if (x.divisor && x.remainder >= x.divisor)
            ok = refuse_chunk("ps2timer", "a tick fraction is not below its divisor");
        else if (!x.divisor && x.remainder)
            ok = refuse_chunk("ps2timer", "a stopped timer holds a tick fraction");
    }
    if (ok && p > 0xf)
        ok = refuse_chunk("ps2timer", "pending interrupts name a timer that does not exist");
    if (ok) {
        timers = t;
        last_update = last;
        event = e;
        pending = p;
    }
    // Without an event of its own (the queue was replaced) the device posts one.
    if (!event)
        schedule();
    return ok;
}
