/*
 * Emulates a sound chip's register file, its sample mixing, its CD audio inputs and its interrupt
 * timing. A halfword register write first renders samples up to the present time with the old
 * values, then stores the new one, so changes land at the right sample. Rendered audio goes into a
 * ring of dry and reverb samples, which the once-a-frame output step drains into the sound stream.
 * The counter of rendered samples and the frame's start time form one clock: catching up, output
 * and the interrupt event all convert between CPU cycles and samples through them, so the two must
 * be reset together.
 */
#include "src/spu.h"

#include <x86intrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/debugger_hooks.h"
#include "src/intc.h"
#include "src/rcnt.h"
#include "src/scheduler.h"

// Set by the constructor to the newest device, and cleared by a device's destructor only while it
// still points to that device.
spu_device* ps1_spu = nullptr;

namespace {

// Stands for "no interrupt in sight". As the largest u32, it lets reschedule_irq start from it and
// narrow it with std::min.
constexpr u32 none = ~0u;

// Offsets from 0x1f801c00.
enum : u32 {
    // The order matters: load16 and store16 treat offsets below r_mvoll as voice registers, and
    // test r_reverb_regs before r_extra to pick out the two arrays at the top. Where a name has an
    // _hi partner, bit 1 of the offset tells the upper half from the lower.
    r_mvoll = 0x180, r_mvolr = 0x182, r_rvoll = 0x184, r_rvolr = 0x186,
    r_keyon = 0x188, r_keyon_hi = 0x18a, r_keyoff = 0x18c, r_keyoff_hi = 0x18e,
    r_fm = 0x190, r_fm_hi = 0x192, r_noise = 0x194, r_noise_hi = 0x196,
    r_reverb = 0x198, r_reverb_hi = 0x19a, r_chon = 0x19c, r_chon_hi = 0x19e,
    r_unknown = 0x1a0, r_reverbaddr = 0x1a2, r_irqaddr = 0x1a4, r_transaddr = 0x1a6,
    r_data = 0x1a8, r_ctrl = 0x1aa, r_statusl = 0x1ac, r_statush = 0x1ae,
    r_cdvoll = 0x1b0, r_cdvolr = 0x1b2, r_exvoll = 0x1b4, r_exvolr = 0x1b6,
    r_extra = 0x1b8, r_reverb_regs = 0x1c0,
};

// Register names indexed by halfword number, that is, byte offset divided by two. The table is
// built on the first call and lives until the program ends, so pointers into its strings can be
// handed out. Entries with no name stay empty, which register_name reports as null.
const std::array<std::string, 256>& names() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        static const char* voice_fields[8] = {".voll", ".volr", ".pitch", ".addr",
                                              ".adsl", ".srrr", ".curvol", ".repaddr"};
        // Each voice takes eight halfwords. Voice 2, field 3 lands in entry 19, which is byte
        // offset 0x26, and is named "voice2.addr".
        for (u32 v = 0; v < 24; ++v)
            for (u32 f = 0; f < 8; ++f)
                t[v * 8 + f] = "voice" + std::to_string(v) + voice_fields[f];
        static const char* upper[28] = {
            "mvoll", "mvolr", "rvoll", "rvolr", "keyon0-15", "keyon16-23", "keyoff0-15",
            "keyoff16-23", "fm0-15", "fm16-23", "noise0-15", "noise16-23", "reverb0-15",
            "reverb16-23", "chon0-15", "chon16-23", "unknown", "reverbaddr", "irqaddr",
            "transaddr", "data", "ctrl", "statusl", "statush", "cdvoll", "cdvolr", "exvoll",
            "exvolr"};
        // Entry 0xc0 is byte offset 0x180, the first register past the 24 voices.
        for (u32 i = 0; i < 28; ++i)
            t[0xc0 + i] = upper[i];
        return t;
    }();
    return table;
}

// Replaces one half of a 32-bit value and keeps the other: 0x00012345 with high set and value
// 0x00ff becomes 0x00ff2345.
void set_half(u32& word, bool high, u16 value) {
    word = high ? (word & 0xffff) | u32(value) << 16 : (word & 0xffff0000) | value;
}
u16 half(u32 word, bool high) { return u16(high ? word >> 16 : word); }

// These two fix the byte order of the saved image as low byte first, whatever the host uses.
void put16(u8* p, u16 v) { p[0] = u8(v), p[1] = u8(v >> 8); }
u16 get16(const u8* p) { return u16(p[0] | p[1] << 8); }

// The register image's fields past the voice block, in order from 0xb20.
template <typename Regs, typename F>
void visit_upper(Regs& r, F&& f) {
    // The order of this list is the layout of the saved image, and both store_image and load_state
    // walk it, so moving an entry changes the state format. Masks, ctrl and irqaddr are absent
    // because they live in the voice block, which stores itself.
    u16* plain[] = {&r.mvoll, &r.mvolr, &r.rvoll, &r.rvolr, &r.unknown, &r.reverbaddr,
                    &r.transaddr, &r.data, &r.statusl, &r.statush, &r.cdvoll, &r.cdvolr,
                    &r.exvoll, &r.exvolr};
    // The fourteen plain fields fill 28 bytes, so extra begins at 0xb3c and reverb follows
    // directly after it.
    u32 o = 0xb20;
    for (u16* p : plain)
        f(o, *p), o += 2;
    for (u16& e : r.extra)
        f(o, e), o += 2;
    for (u16& e : r.reverb)
        f(o, e), o += 2;
}

}  // namespace

// ---- sector queue ----

sector_queue::sector_queue(u32 unit_bytes, u32 units)
    : buffer(unit_bytes * units), unit(unit_bytes), count(units), capacity(unit_bytes * units) {}

// Reserves one unit for a sector and returns where to write it, or null when there is no room. The
// bytes count as queued at once, so the caller has to fill them before anything reads the queue.
// The pointer covers a whole unit without wrapping, because the capacity is a multiple of the unit
// and write moves in whole units.
u8* sector_queue::take_unit(u32 sector) {
    if (room() < unit)
        return nullptr;
    u8* p = &buffer[write];
    nodes.push_back({sector, write});
    write = (write + unit) % capacity;
    used += unit;
    return p;
}

// Reads a little-endian sample at a byte offset from the read position. Each byte's address wraps
// separately, and nothing checks the offset against used, so callers test used first.
s16 sector_queue::sample_at(u32 offset) const {
    u32 a = (read + offset) % capacity;
    return s16(buffer[a] | buffer[(a + 1) % capacity] << 8);
}

// Asking for more than is queued just empties the queue, so read cannot overtake write. The nodes
// are left alone until drop_passed runs.
void sector_queue::consume(u32 bytes) {
    bytes = std::min(bytes, used);
    read = (read + bytes) % capacity;
    used -= bytes;
}

// Forgets sectors that have been played completely. The count of live units is rounded up so that
// a partly read one keeps its node: with a unit of 1000 bytes and 2500 in use, three nodes remain.
void sector_queue::drop_passed() {
    u32 live = (used + unit - 1) / unit;
    while (nodes.size() > live)
        nodes.pop_front();
}

// Takes back queued sectors from lba onwards, newest first, so they can be queued again. With a
// unit of 1000, 2500 bytes in use and sectors 10, 11 and 12 queued, rewind(11) removes 12 and 11,
// leaves 500 bytes of sector 10 and moves write back to where 11 began.
void sector_queue::rewind(u32 lba) {
    while (!nodes.empty() && nodes.back().sector >= lba) {
        // Only the oldest unit is ever partly read.
        u32 in = nodes.size() > 1 ? unit : used;
        in = std::min(in, used);
        used -= in;
        write = nodes.back().offset;
        nodes.pop_back();
    }
    if (nodes.empty())
        clear();
}

void sector_queue::clear() {
    nodes.clear();
    write = read = used = 0;
}

// ---- device ----

spu_device::spu_device(ps1_intc& intc_, root_counters& rc, const ps1_guest_memory& mem)
    : sound_core(ram_size, 44100, 3),
      dry(mix_bytes / 2),
      rev(mix_bytes / 2),
      modulation(mix_bytes / 2),
      noise(mix_bytes / 2),
      active_params(preset_params[0].data()),
      intc(intc_),
      counters(rc),
      memory(mem) {
    // The presets' parameters are copied into the device, and active_params points into those
    // copies, starting with the first.
    ps1_spu = this;
    for (size_t i = 0; i < reverb_presets.size(); ++i)
        preset_params[i] = reverb_presets[i].params;
    frame_start = get_system_time();
    open_output();
    update_rates();
}

// The destroyed callback runs first, while the device is still whole. The pending event has to
// leave the scheduler too, since it holds a pointer to this device.
spu_device::~spu_device() {
    if (destroyed)
        destroyed(this);
    if (irq_event) {
        remove_event(irq_event);
        free_event(irq_event);
    }
    close_output();
    for (int v = 0; v < 24; ++v)
        release_voice(block, v);
    if (ps1_spu == this)
        ps1_spu = nullptr;
}

// Folds the address into the 1 KB register window. Halfword numbers from 256 up and unnamed
// entries give null.
const char* spu_device::register_name(u32 address) {
    u32 i = (address & 0x3ff) >> 1;
    if (i >= 256 || names()[i].empty())
        return nullptr;
    return names()[i].c_str();
}

// The reverb unit and the CD step both depend on the output rate, so they are rebuilt each time
// the output opens. cdda_step is the number of 44100 Hz frames per output sample with 12 fraction
// bits: 4096 at 44100 Hz, and 3763 at 48000 Hz.
void spu_device::open_output() {
    sound_core::open_output();
    u32 rate = output_rate();
    reverb = std::make_unique<reverb_unit>(rate, 0x10000);
    cdda_step = static_cast<u32>(44100.0 / double(rate) * 4096.0);
}

void spu_device::close_output() {
    sound_core::close_output();
    reverb.reset();
}

void spu_device::restart_output() {
    sound_core::restart_output();
    empty_mix();
    block.changed_mask |= voice_block::all_voices;
}

// SPUSTAT: the mode bits of SPUCNT (0-5), the interrupt flag (6), the DMA
// requests of the transfer mode (7-9), and busy while a transfer runs (10).
u16 spu_device::status_word() const {
    u16 mode = (block.ctrl >> 4) & 3;
    u16 s = static_cast<u16>((block.ctrl & 0x3f) | (regs.statush & status_irq));
    if (mode >= 2)
        s |= 0x80 | (mode == 2 ? 0x100 : 0x200);
    if (get_system_time() < transfer_until)
        s |= 0x400;
    return s;
}

// Sets the flag in the status register and signals the interrupt controller. The flag stays up
// until write16 stores a ctrl value with bit 6 clear.
void spu_device::raise_irq(voice_block&) {
    log_printf(log_spu, "spu: irq @ %08x\n", block.irqaddr * 8);
    regs.statush |= status_irq;
    intc.raise_irq(ps1_intc::irq_spu);
}

void spu_device::empty_mix() { mix_read = mix_write = mix_used = 0; }

// Derives the samples per frame and per CPU cycle from the output rate and the video refresh. At
// 44100 Hz and 60 frames a second a frame holds 735 samples. If the counters give no cycle count
// for a frame, one is worked out from the clock, so the division below has a usable divisor.
void spu_device::update_rates() {
    u32 rate = output_rate();
    float frame_rate = float(counters.refresh());
    frame_samples = float(rate) / frame_rate;
    double cycles = counters.cycles_per_frame();
    if (cycles <= 0)
        cycles = double(counters.clock_hz()) / frame_rate;
    samples_per_cycle = (double(rate) / frame_rate) / cycles;
}

// ---- registers ----

u16 spu_device::load16(u32 o) const {
    o &= 0x3fe;
    if (o < r_mvoll) {
        const voice_regs& r = block.regs[o >> 4];
        switch (o & 0xe) {
        case 0x0: return r.voll;
        case 0x2: return r.volr;
        case 0x4: return r.pitch;
        case 0x6: return u16(r.addr);
        case 0x8: return r.adsl;
        case 0xa: return r.srrr;
        case 0xc: return r.curvol;
        default: return u16(r.repaddr);
        }
    }
    if (o >= r_reverb_regs)
        return regs.reverb[(o - r_reverb_regs) >> 1];
    if (o >= r_extra)
        return regs.extra[(o - r_extra) >> 1];
    switch (o) {
    case r_mvoll: return regs.mvoll;
    case r_mvolr: return regs.mvolr;
    case r_rvoll: return regs.rvoll;
    case r_rvolr: return regs.rvolr;
    case r_keyon: case r_keyon_hi: return half(block.keyon_mask, o & 2);
    case r_keyoff: case r_keyoff_hi: return half(block.keyoff_mask, o & 2);
    case r_fm: case r_fm_hi: return half(block.fm_mask, o & 2);
    case r_noise: case r_noise_hi: return half(block.noise_mask, o & 2);
    // A set bit in stop_mask sends that voice to the reverb mix instead of the dry one; render_to
    // makes that split.
    case r_reverb: case r_reverb_hi: return half(block.stop_mask, o & 2);
    case r_chon: case r_chon_hi: return half(block.on_mask, o & 2);
    case r_unknown: return regs.unknown;
    case r_reverbaddr: return regs.reverbaddr;
    case r_irqaddr: return u16(block.irqaddr);
    case r_transaddr: return regs.transaddr;
    case r_data: return regs.data;
    case r_ctrl: return block.ctrl;
    case r_statusl: return regs.statusl;
    case r_statush: return status_word();
    case r_cdvoll: return regs.cdvoll;
    case r_cdvolr: return regs.cdvolr;
    case r_exvoll: return regs.exvoll;
    default: return regs.exvolr;
    }
}

// Stores a value without reacting to it; write16 and after_plain_write add the consequences. For
// addr, repaddr and irqaddr only the low half is replaced.
void spu_device::store16(u32 o, u16 value) {
    o &= 0x3fe;
    if (o < r_mvoll) {
        voice_regs& r = block.regs[o >> 4];
        switch (o & 0xe) {
        case 0x0: r.voll = value; break;
        case 0x2: r.volr = value; break;
        case 0x4: r.pitch = value; break;
        case 0x6: set_half(r.addr, false, value); break;
        case 0x8: r.adsl = value; break;
        case 0xa: r.srrr = value; break;
        case 0xc: r.curvol = value; break;
        default: set_half(r.repaddr, false, value); break;
        }
        return;
    }
    if (o >= r_reverb_regs) {
        regs.reverb[(o - r_reverb_regs) >> 1] = value;
        return;
    }
    if (o >= r_extra) {
        regs.extra[(o - r_extra) >> 1] = value;
        return;
    }
    bool high = o & 2;
    switch (o) {
    case r_mvoll: regs.mvoll = value; break;
    case r_mvolr: regs.mvolr = value; break;
    case r_rvoll: regs.rvoll = value; break;
    case r_rvolr: regs.rvolr = value; break;
    case r_keyon: case r_keyon_hi: set_half(block.keyon_mask, high, value); break;
    case r_keyoff: case r_keyoff_hi: set_half(block.keyoff_mask, high, value); break;
    case r_fm: case r_fm_hi: set_half(block.fm_mask, high, value); break;
    case r_noise: case r_noise_hi: set_half(block.noise_mask, high, value); break;
    case r_reverb: case r_reverb_hi: set_half(block.stop_mask, high, value); break;
    case r_chon: case r_chon_hi: set_half(block.on_mask, high, value); break;
    case r_unknown: regs.unknown = value; break;
    case r_reverbaddr: regs.reverbaddr = value; break;
    case r_irqaddr: set_half(block.irqaddr, false, value); break;
    case r_transaddr: regs.transaddr = value; break;
    case r_data: regs.data = value; break;
    case r_ctrl: block.ctrl = value; break;
    case r_statusl: regs.statusl = value; break;
    case r_statush: break;  // read-only
    case r_cdvoll: regs.cdvoll = value; break;
    case r_cdvolr: regs.cdvolr = value; break;
    case r_exvoll: regs.exvoll = value; break;
    default: regs.exvolr = value; break;
    }
    // A write to the upper halves could set bits beyond the 24 voices, so they are cut off before
    // apply_keyon_keyoff sees the masks.
    block.keyon_mask &= voice_block::all_voices;
    block.keyoff_mask &= voice_block::all_voices;
}

u16 spu_device::read16(u32 address) {
    if (address & 1)
        log_printf(log_spureg, "spu: odd halfword read %08x\n", address);
    u16 value = load16(address & ~1u);
    log_printf(log_spureg, "spu: read word %08x = %04x [%s] (pc=%08x)\n", address, value,
               register_name(address), ps1_pc());
    return value;
}

u32 spu_device::read32(u32 address) {
    log_printf(log_spureg, "spu: read long %08x\n", address);
    address &= ~3u;
    return u32(load16(address)) | u32(load16(address + 2)) << 16;
}

// Picks one byte out of the halfword: an odd address gives the upper eight bits.
u8 spu_device::read8(u32 address) {
    log_printf(log_spureg, "spu: read byte %08x\n", address);
    return u8(load16(address & ~1u) >> ((address & 1) * 8));
}

// The follow-up to each half of a 32-bit write: it flags a reverb change and acts on any key-on or
// key-off bits just stored.
void spu_device::after_plain_write(u32 o) {
    if ((o & 0x3fe) >= r_reverb_regs)
        block.changed_mask |= voice_block::changed_reverb;
    apply_keyon_keyoff(block);
}

void spu_device::write32(u32 address, u32 value) {
    log_printf(log_spureg, "spu: write %08x = %08x\n", address, value);
    address &= ~3u;
    store16(address, u16(value));
    after_plain_write(address);
    store16(address + 2, u16(value >> 16));
    after_plain_write(address + 2);
}

// A byte store writes the whole halfword register: the bus carries the
// rest of the stored register with it.
void spu_device::write8(u32 address, u8 value) {
    log_printf(log_spureg, "spu: write %08x = %02x\n", address, value);
    write16(address & ~1u, io_bus_half(address));
}

void spu_device::write16(u32 address, u16 value) {
    if (address & 1)
        log_printf(log_spureg, "spu: odd halfword write %08x\n", address);
    u32 o = address & 0x3fe;
    log_printf(log_spureg, "spu: write %08x = %04x [%s] (pc=%08x)\n", address, value,
               register_name(address), ps1_pc());
    // Renders everything due so far with the old registers. Were the value stored first, it would
    // also affect samples that lie before the write.
    catch_up();
    switch (o) {
    case r_transaddr:
        // The register counts in units of 8 bytes, so 0x200 means byte address 0x1000. taddr is
        // the running position of the data port, while regs.transaddr keeps the value as written.
        taddr = u32(value) * 8;
        break;
    case r_data: {
        block.changed_mask |= voice_block::changed_ram;
        taddr &= ram_size - 1;  // the data port wraps within sound RAM
        log_printf(log_spu, "spu: write data %04x @ %04x\n", value, taddr);
        u8 bytes[2] = {u8(value), u8(value >> 8)};
        write_ram(taddr, bytes, 2);
        taddr = (taddr + 2) & (ram_size - 1);
        break;
    }
    case r_ctrl:
        // Only the change of bit 15 from 0 to 1 resets the envelopes. This test and the one on bit
        // 6 need the previous ctrl, so they must come before store16 overwrites it.
        if ((value & 0x8000) && !(block.ctrl & 0x8000))
            for (voice_regs& r : block.regs)
                r.adsl = 0x00ff;
        if ((value ^ block.ctrl) & 0x40)
            block.changed_mask |= voice_block::changed_irq;
        if (!(value & 0x40))
            regs.statush &= ~status_irq;  // turning the interrupt off acknowledges it
        break;
    case r_irqaddr:
        block.changed_mask |= voice_block::changed_irq;
        break;
    default:
        break;
    }
    store16(o, value);
    if (o >= r_reverb_regs)
        block.changed_mask |= voice_block::changed_reverb;
    if (o < r_mvoll) {
        int v = int(o >> 4);
        switch (o & 0xe) {
        case 0x0: set_voice_volume(block, v, 0); break;
        case 0x2: set_voice_volume(block, v, 1); break;
        case 0xe: {
            // clock_hz() / 11025 is the length of four samples at 44100 Hz in CPU cycles. An
            // earlier write is only reported, and still takes effect.
            u64 since = get_system_time() - block.voices[v].keyon_time;
            if (since < counters.clock_hz() / 11025)
                std::printf("write repaddr before 4Ts\n");
            block.voices[v].rep_written = 1;
            break;
        }
        case 0x8:
        case 0xa:
            // Changing the envelope settings of a sounding voice means planning the rest of its
            // envelope again; for a silent voice the values are just stored.
            if (block.on_mask & (1u << v))
                plan_envelope(block, v, true);
            break;
        default:
            break;
        }
        block.changed_mask |= 1u << v;
    }
    // reschedule_irq comes last because it reads on_mask and the voices' to_irq distances, which
    // have to reflect this write.
    apply_keyon_keyoff(block);
    refresh_voices(block);
    reschedule_irq();
}

// ---- rendering ----

void spu_device::catch_up() {
    u64 start = __rdtsc();
    update_rates();
    u64 now = get_system_time();
    s64 elapsed = s64(now - frame_start);
    if (elapsed < 0)
        elapsed = 0;
    refresh_voices(block);
    // A hair over the product, so a time computed back from a sample
    // count reaches that sample.
    double t = double(elapsed) * samples_per_cycle + 1e-6;
    // One call renders at most 16384 samples ahead. The comparison is made in double, so an
    // overlong gap cannot overflow the conversion to u32.
    u32 target = t > double(rendered + 16384) ? rendered + 16384 : u32(t);
    render_to(target);
    reschedule_irq();
    profile_ticks += __rdtsc() - start;
    if (overlay_on)
        draw_status();
}

// Writes one CD sample pair into the start of sound RAM: left in 0x000-0x3ff, right in
// 0x400-0x7ff, both at the same position, which wraps after 512 samples.
void spu_device::capture(s16 left, s16 right) {
    u8 l[2] = {u8(left), u8(u16(left) >> 8)}, r[2] = {u8(right), u8(u16(right) >> 8)};
    write_ram(capture_pos, l, 2);
    write_ram(0x400 + capture_pos, r, 2);
    capture_pos = (capture_pos + 2) & 0x3ff;
    u32 irq = (block.irqaddr << 3) & (ram_size - 1);
    // The interrupt address is folded onto one buffer, so it matches in either. An irqaddr of 0x90
    // is byte 0x480, which fires when the position reaches 0x80. The test follows the advance, and
    // reschedule_irq counts its distance on that basis.
    if ((block.ctrl & 0x40) && irq < 0x800 && capture_pos == (irq & 0x3ff))
        raise_irq(block);
}

// Adds CD audio to the dry mix and returns how many samples it supplied. Zero tells render_to to
// try the XA queue instead.
u32 spu_device::mix_cdda(s16* out, u32 n) {
    if (!cdda_started) {
        // Playback waits for eight frames of data, which is 23520 bytes at 60 Hz, so that short
        // delays in delivery do not cause gaps. Running dry clears cdda_started, and the wait
        // begins again.
        if (cdda_queue.used < 8 * (176400 / counters.refresh()))
            return 0;
        cdda_started = 1;
    }
    s32 vl = s16(regs.cdvoll), vr = s16(regs.cdvolr);
    u32 step = cdda_step;  // the frame rate is the refresh rate here
    u32 i = 0;
    for (; i < n; ++i) {
        if (cdda_queue.used < 4) {
            cdda_started = 0;
            break;
        }
        s32 l = cdda_queue.sample_at(0), r = cdda_queue.sample_at(2);
        // Blends towards the next stereo frame by the 12-bit fraction, but only if that frame is
        // queued; otherwise the current one is used as it is.
        if (sound_config.interpolate && cdda_queue.used >= 8) {
            l += ((cdda_queue.sample_at(4) - l) * s32(cdda_frac)) >> 12;
            r += ((cdda_queue.sample_at(6) - r) * s32(cdda_frac)) >> 12;
        }
        // The capture buffer gets the sample before the CD volume is applied.
        capture(s16(l), s16(r));
        out[2 * i] = sat16(out[2 * i] + ((vl * l) >> 15));
        out[2 * i + 1] = sat16(out[2 * i + 1] + ((vr * r) >> 15));
        // Moves through the source by a fractional step. With a step of 3763, the first sample
        // consumes nothing and the second brings the fraction to 7526, which consumes one 4-byte
        // frame and leaves 3430.
        cdda_frac += step;
        cdda_queue.consume((cdda_frac >> 12) * 4);
        cdda_frac &= 0xfff;
    }
    if (cdda_queue.used == 0)
        cdda_started = 0;
    cdda_queue.drop_passed();
    return i;
}

u32 spu_device::mix_xa(s16* out, u32 n) {
    if (!xa_started) {
        // The check for an empty queue matters when xa_frame_samples is zero, as the second test
        // would then let playback start with nothing queued. Otherwise playback waits for four
        // frames' worth: at 37800 Hz stereo and 60 Hz that is 8 * 1260 = 10080 bytes.
        if (xa_queue.used == 0 || xa_queue.used < 8 * xa_frame_samples)
            return 0;
        xa_started = 1;
    }
    // Combines the CD volume register with the player's own XA volume, where 0x8000 leaves the
    // register's value unchanged.
    s32 vl = (s32(s16(regs.cdvoll)) * s32(xa_volume_left)) >> 15;
    s32 vr = (s32(s16(regs.cdvolr)) * s32(xa_volume_right)) >> 15;
    // Size of one source frame: 2 bytes for mono and 4 for stereo. A mono sample is used for both
    // sides.
    u32 bytes = xa_channels * 2;
    u32 i = 0;
    for (; i < n; ++i) {
        if (xa_queue.used < bytes) {
            xa_started = 0;
            break;
        }
        s32 l = xa_queue.sample_at(0);
        s32 r = xa_channels == 2 ? xa_queue.sample_at(2) : l;
        if (sound_config.interpolate && xa_queue.used >= 2 * bytes) {
            s32 nl = xa_queue.sample_at(bytes);
            s32 nr = xa_channels == 2 ? xa_queue.sample_at(bytes + 2) : nl;
            l += ((nl - l) * s32(xa_frac)) >> 12;
            r += ((nr - r) * s32(xa_frac)) >> 12;
        }
        capture(s16(l), s16(r));
        out[2 * i] = sat16(out[2 * i] + ((vl * l) >> 15));
        out[2 * i + 1] = sat16(out[2 * i + 1] + ((vr * r) >> 15));
        xa_frac += xa_step;
        xa_queue.consume((xa_frac >> 12) * bytes);
        xa_frac &= 0xfff;
    }
    if (xa_queue.used == 0)
        xa_started = 0;
    xa_queue.drop_passed();
    return i;
}

// Extends the mix until rendered reaches t, in runs that do not cross the end of the ring. A
// target already reached is ignored, which lets catch_up and fill_piece share the same counter.
void spu_device::render_to(u32 t) {
    while (rendered < t) {
        u32 n = std::min(t - rendered, 16384u);
        // When the ring would overflow, the oldest unread samples are given up to make room for
        // new ones.
        if (mix_used + 4 * n > mix_bytes) {
            u32 drop = mix_used + 4 * n - mix_bytes;
            mix_read = (mix_read + drop) & (mix_bytes - 1);
            mix_used -= drop;
        }
        u32 w = mix_write / 4;
        // Cuts the run at the end of the ring so that d and r are contiguous. The next pass of the
        // loop renders the rest from the beginning.
        n = std::min(n, mix_bytes / 4 - w);
        s16* d = &dry[2 * w];
        s16* r = &rev[2 * w];
        std::fill(d, d + 2 * n, s16(0));
        std::fill(r, r + 2 * n, s16(0));
        // Each voice goes to either the dry or the reverb mix according to its stop_mask bit, and
        // voices in display_mute go to neither.
        u32 rv = block.stop_mask & voice_block::all_voices;
        block.dry_left = block.dry_right = ~rv & ~display_mute & voice_block::all_voices;
        block.rev_left = block.rev_right = rv & ~display_mute;
        mix_voices(block, d, r, modulation.data(), noise.data(), n);
        // Taken before the CD mixing, because capture moves capture_pos on and the echo loop below
        // has to start where this run started.
        u32 echo_pos = capture_pos;
        u32 done = mix_cdda(d, n);
        if (done == 0)
            done = mix_xa(d, n);
        // Samples without CD audio still write silence, so the capture position moves once per
        // output sample. The interrupt prediction in reschedule_irq relies on that steady pace.
        for (u32 i = done; i < n; ++i)
            capture(0, 0);
        mix_rbuf = 0;
        // With the first preset selected and a reverb volume set, the contents of sound RAM at the
        // reverb address are played directly. Each halfword lasts two samples: positions 0 and 2
        // read offset 0, positions 4 and 6 read offset 2.
        if (preset == &reverb_presets[0] && (regs.rvoll != 0 || regs.rvoll != regs.rvolr)) {
            s32 vl = s16(regs.rvoll), vr = s16(regs.rvolr);
            u32 base_addr = u32(regs.reverbaddr) * 8;
            for (u32 i = 0; i < n; ++i) {
                s32 word = s16(ram16((base_addr + (echo_pos / 4) * 2) & (ram_size - 1)));
                echo_pos = (echo_pos + 2) & 0x3ff;
                d[2 * i] = sat16(d[2 * i] + ((word * vl) >> 15));
                d[2 * i + 1] = sat16(d[2 * i + 1] + ((word * vr) >> 15));
            }
            mix_rbuf = 1;
        }
        rendered += n;
        mix_write = (mix_write + 4 * n) & (mix_bytes - 1);
        mix_used += 4 * n;
    }
}

// Finds the preset whose values match the reverb registers. If none does, preset becomes null but
// active_params keeps pointing at the last match, so fill_piece goes on with those parameters.
void spu_device::select_reverb_preset() {
    const reverb_preset* p = find_reverb_preset(regs.reverb.data());
    if (p) {
        preset = p;
        log_printf(log_spu, "spu: reverb=%s\n", p->name);
        last_preset = s32(p - reverb_presets.data());
        active_params = preset_params[size_t(last_preset)].data();
        if (strcasecmp(p->name, "reverb off") != 0 && p->params[1] <= 0) {
            log_printf(log_spu, "spu: ** no reverb config **\n");
            std::printf("spu: no reverb config for %s\n", p->name);
        }
    } else {
        preset = nullptr;
        log_printf(log_spu, "spu: reverb=unknown\n");
        std::printf("spu: unknown reverb\n");
    }
    block.changed_mask &= ~voice_block::changed_reverb;
}

// Fills one piece of the output buffer, rounded down to whole 4-byte frames. requested adds up
// over all pieces of a frame, so samples already rendered by catch_up are not rendered twice.
void spu_device::fill_piece(u8* piece, u32 bytes) {
    bytes &= ~3u;
    requested += bytes / 4;
    render_to(requested);
    if (block.changed_mask & voice_block::changed_reverb)
        select_reverb_preset();
    u32 copied = 0;
    while (copied < bytes && mix_used > 0) {
        // A chunk is limited by what the piece still needs, by what is buffered and by the
        // distance to the end of the ring.
        u32 chunk = std::min({bytes - copied, mix_used, mix_bytes - mix_read});
        s16* out = reinterpret_cast<s16*>(piece + copied);
        // The dry samples go in first, since the reverb unit is handed that same buffer together
        // with the reverb mix.
        std::memcpy(out, &dry[mix_read / 2], chunk);
        if (sound_config.reverb && reverb)
            reverb->process(out, &rev[mix_read / 2], active_params, s16(regs.rvoll), s16(regs.rvolr), chunk);
        mix_read = (mix_read + chunk) & (mix_bytes - 1);
        mix_used -= chunk;
        copied += chunk;
    }
    // If the ring runs out, the rest of the piece is silence rather than old data.
    std::memset(piece + copied, 0, bytes - copied);
}

void spu_device::output_sound_frame() {
    u64 start = __rdtsc();
    requested = 0;
    update_rates();
    u32 rate = output_rate();
    // Bytes in one frame of output, cut to whole stereo samples: 2940 at 44100 Hz and 60 Hz.
    u32 per_frame = ((rate * 4) / counters.refresh()) & ~3u;
    if (stream) {
        u8 *p1 = nullptr, *p2 = nullptr;
        u32 s1 = 0, s2 = 0;
        stream->lock_region(&p1, &s1, &p2, &s2, sound_config.sync ? per_frame : 0);
        // next_region overwrites the pointers and sizes, so the originals are kept for
        // unlock_region.
        u8 *l1 = p1, *l2 = p2;
        u32 ls1 = s1, ls2 = s2;
        // The guard limits the loop to 64 rounds even if the stream keeps offering space.
        for (int guard = 0; guard < 64 && (s1 || s2); ++guard) {
            if (p1 && s1)
                fill_piece(p1, s1);
            if (p2 && s2)
                fill_piece(p2, s2);
            stream->next_region(&p1, &s1, &p2, &s2);
        }
        stream->unlock_region(l1, ls1, l2, ls2);
    } else {
        // Without a stream, a frame is still rendered and then discarded, so voices, captures and
        // interrupts go on as usual and the ring does not fill up.
        requested += per_frame / 4;
        render_to(requested);
        if (block.changed_mask & voice_block::changed_reverb)
            select_reverb_preset();
        u32 drop = std::min(mix_used, per_frame);
        mix_read = (mix_read + drop) & (mix_bytes - 1);
        mix_used -= drop;
    }
    // Keeps the leftovers of the last four frames. If on average more than one frame of samples
    // stays behind, the ring is emptied to bring the delay down; at 735 samples per frame that
    // takes an average of at least 2944 bytes.
    used_history[used_frames++ & 3] = mix_used;
    if (used_frames >= 4) {
        u32 avg = (used_history[0] + used_history[1] + used_history[2] + used_history[3]) / 4;
        if (float(avg / 4) > frame_samples)
            empty_mix();
    }
    // Starts a new frame for the sample clock. The event time depends on both values, so it is
    // computed again afterwards.
    rendered = 0;
    frame_start = get_system_time();
    reschedule_irq();
    profile_ticks += __rdtsc() - start;
    if (overlay_on)
        draw_status();
}

// ---- IRQ ----

void spu_device::reschedule_irq() {
    u32 samples = none;
    if (block.ctrl & 0x40) {
        u32 irq = (block.irqaddr << 3) & (ram_size - 1);
        if (irq >= 0x800) {
            // Above the capture buffers, the nearest of the sounding voices decides.
            for (int v = 0; v < 24; ++v)
                if (block.on_mask & (1u << v))
                    samples = std::min(samples, block.voices[v].to_irq);
        } else {
            // Inside the capture buffers, the distance is taken around the 1024-byte circle. From
            // position 0x7c to 0x80 is 2 samples; from 0x80 to 0x80 is a full round of 512,
            // because that address has just been passed.
            s32 d = s32(irq & 0x3ff) - s32(capture_pos);
            if (d <= 0)
                d += 1024;
            samples = u32(d) / 2;
        }
    }
    if (samples == none || samples_per_cycle <= 0) {
        if (irq_event) {
            remove_event(irq_event);
            free_event(irq_event);
            irq_event = nullptr;
        }
        return;
    }
    samples = std::max(samples, 1u);
    // Turns the sample number back into a time, rounded up so that catch_up reaches the sample
    // when the event fires. With 100 rendered, 50 to go and 0.5 samples per cycle, that is 300
    // cycles after frame_start.
    u64 t = frame_start + u64(std::ceil(double(rendered + samples) / samples_per_cycle - 1e-6));
    u64 now = get_system_time();
    if (t <= now)
        t = now + 1;  // always ahead, so a due event never refires at once
    if (irq_event && irq_event->queue) {
        if (irq_event->time != t)
            reschedule_event(irq_event, t);
        return;
    }
    irq_event = alloc_event();
    irq_event->time = t;
    irq_event->target = this;
    add_event(irq_event);
}

// The pointer has to be cleared before catch_up, which ends in reschedule_irq; otherwise that
// would take the record that just fired for one still waiting. The interrupt itself is raised
// during the rendering.
void spu_device::on_event(event_record& e) {
    if (&e == irq_event)
        irq_event = nullptr;
    catch_up();
}

// ---- DMA ----

dma_status spu_device::dma_transfer(u32 channel, dma_channel& r) {
    (void)channel;
    // The data is copied at once; only the reported duration and the busy bit in the status word
    // are spread over time. A bcr of 0x00100010 means 256 words and gives 1024 cycles, and short
    // transfers are held to at least 500.
    dma(r.madr, r.bcr, r.chcr);
    // Sound RAM takes a halfword at a time: about four cycles a word.
    const u64 words = u64(r.bcr >> 16) * (r.bcr & 0xffff);
    dma_status s;
    s.delay = static_cast<u32>(words * 4 < 500 ? 500 : words * 4 > 0x1000000 ? 0x1000000 : words * 4);
    transfer_until = get_system_time() + s.delay;
    return s;
}

void spu_device::dma(u32 address, u32 bcr, u32 chcr) {
    // Up to 0xffff blocks of 0xffff words: far more than the sound RAM
    // holds, so the byte count is worked out wide and then cut to the room
    // left past the transfer address.
    u64 bytes = u64(bcr >> 16) * 4u * u64(bcr & 0xffff);
    u32 start = u32(regs.transaddr) * 8;
    log_printf(log_spu, "spu: dma %llu bytes from %08x to %08x\n", static_cast<unsigned long long>(bytes),
               address, start);
    u32 offset = 0;
    const guest_region* region = memory.locate(address, &offset);
    if (!region || bytes == 0)
        return;
    if (start + bytes > ram_size) {
        log_printf(log_spu, "spu: dma past end of ram %08x-%08llx\n", start,
                   static_cast<unsigned long long>(start + bytes));
        bytes = ram_size - start;
    }
    u32 size = static_cast<u32>(bytes);
    // Bit 0 of chcr gives the direction: set copies from main memory into sound RAM, clear copies
    // back.
    if (chcr & 1) {
        check_dma_breakpoints(dma_bp_spu_in, address, address + size);
        u32 moved = for_each_piece(*region, offset, size, [&](u8* p, u32 n, u32 done) {
            std::memcpy(&ram[start + done], p, n);
        });
        // Only the bytes actually moved are invalidated, which may be fewer than the size asked
        // for.
        invalidate_range(start, start + moved);
        block.changed_mask |= voice_block::changed_ram;
    } else {
        check_dma_breakpoints(dma_bp_spu_out, address, address + size);
        for_each_piece(*region, offset, size, [&](u8* p, u32 n, u32 done) {
            std::memcpy(p, &ram[start + done], n);
            // Code the CPU has cached from the overwritten part of main RAM no longer matches, so
            // it is dropped. The offset from region->host serves as the address, which is why this
            // is limited to the main RAM region.
            if (ps1_cpu && region == &memory.ram) {
                u32 at = u32(p - region->host);
                ps1_cpu->invalidate_code(at, at + n);
            }
        });
    }
}

// ---- CD inputs ----

u32 spu_device::decode_xa_sector(const u8* groups, bool stereo, s16 hist[4], s16* out) {
    u32 n = 0;
    for (u32 g = 0; g < 18; ++g) {
        const u8* grp = groups + g * 128;
        if (!stereo) {
            // Mono units are decoded one after another, since each continues the history of the
            // one before. Even units use the low nibble and odd ones the high nibble: unit 5 reads
            // the high nibble of the third byte in each row of four.
            for (u32 u = 0; u < 8; ++u) {
                u8 param = grp[4 + u];
                adpcm_filter f = adpcm_filter_for(param >> 4);
                u32 shift = param & 15;
                for (u32 k = 0; k < 28; ++k) {
                    u8 byte = grp[16 + (u >> 1) + 4 * k];
                    u32 nib = (u & 1) ? byte >> 4 : byte & 15;
                    out[n++] = adpcm_sample(nib, shift, f, hist);
                }
            }
        } else {
            // In stereo, one byte holds a left sample in the low nibble and a right one in the
            // high nibble, and the output alternates between them.
            for (u32 i = 0; i < 4; ++i) {
                u8 pl = grp[4 + 2 * i], pr = grp[4 + 2 * i + 1];
                adpcm_filter fl = adpcm_filter_for(pl >> 4), fr = adpcm_filter_for(pr >> 4);
                for (u32 k = 0; k < 28; ++k) {
                    u8 byte = grp[16 + i + 4 * k];
                    out[n++] = adpcm_sample(byte & 15, pl & 15, fl, hist);
                    out[n++] = adpcm_sample(byte >> 4, pr & 15, fr, hist + 2);
                }
            }
        }
    }
    return n;
}

// Returns false only when the queue is full, so the sector can be offered again later. Short or
// unsupported sectors return true and are dropped.
bool spu_device::play_xa(u32 sector, const u8* data, u32 size) {
    if (xa_queue.room() < xa_unit)
        return false;
    if (!data || size < 8 + 18 * 128) {
        log_printf(log_spu, "spu: short xa sector %d\n", sector);
        return true;
    }
    // Among the accepted values, bit 0 selects stereo and bit 2 the lower sample rate.
    u32 coding = data[7] & 0x3f;
    u32 rate = 0, channels = 0;
    switch (coding) {
    case 0: rate = 37800, channels = 1; break;
    case 1: rate = 37800, channels = 2; break;
    case 4: rate = 18900, channels = 1; break;
    case 5: rate = 18900, channels = 2; break;
    default:
        std::printf("play_xa: unhandled xa mode %08x\n", coding);
        return true;
    }
    double frame_ratio = 1.0;  // frame rate over refresh rate
    double refresh = counters.refresh();
    // Source frames per output sample with 12 fraction bits: 37800 Hz into 44100 Hz gives 3510.
    xa_step = static_cast<u32>(rate * frame_ratio / output_rate() * 4096.0);
    xa_channels = channels;
    xa_frame_samples = static_cast<u32>(rate * frame_ratio / refresh) * channels;
    // Cannot be null here, because room was checked on entry.
    u8* unit = xa_queue.take_unit(sector);
    s16 samples[xa_unit / 2];
    decode_xa_sector(data + 8, channels == 2, xa_history, samples);
    std::memcpy(unit, samples, xa_unit);
    return true;
}

// Moves both sides by 256 within 0 to 0x8000, so the full range takes 128 steps. A direction of
// zero counts as down.
void spu_device::change_xa_volume(int direction) {
    auto step = [&](u32 v) {
        s32 n = s32(v) + (direction > 0 ? 256 : -256);
        return u32(std::clamp(n, 0, 0x8000));
    };
    xa_volume_left = step(xa_volume_left);
    xa_volume_right = step(xa_volume_right);
}

// Queues one sector, or returns false if there is no room. Missing bytes become silence, and null
// data queues a fully silent sector, so playback keeps its length.
bool spu_device::queue_cdda_sector(u32 sector, const u8* bytes, u32 size) {
    if (cdda_queue.room() < cdda_unit)
        return false;
    u8* unit = cdda_queue.take_unit(sector);
    std::memset(unit, 0, cdda_unit);
    if (bytes)
        std::memcpy(unit, bytes, std::min(size, cdda_unit));
    return true;
}

// During playback only the sectors from lba on are taken back, so the sound continues. Before
// playback has started, everything queued is dropped and the fraction starts afresh. rewind_cdda
// follows the same rule.
void spu_device::rewind_xa(u32 lba) {
    if (xa_started) {
        xa_queue.rewind(lba);
    } else {
        xa_queue.clear();
        xa_frac = 0;
    }
}

void spu_device::rewind_cdda(u32 lba) {
    if (cdda_started) {
        cdda_queue.rewind(lba);
    } else {
        cdda_queue.clear();
        cdda_frac = 0;
    }
}

// ---- state ----

void spu_device::store_image(u8* image) const {
    std::memset(image, 0, image_size);
    block.store(image);
    upper_regs r = regs;
    visit_upper(r, [&](u32 o, u16& v) { put16(image + o, v); });
}

// Writes sound RAM, taddr, XA history, register image and voice pointers. load_state reads them in
// the same order, so the two must change together. Once begun, the chunk is closed even after a
// failed write.
bool spu_device::save_state(state_writer& w) {
    if (!w.begin_chunk(chunk_id))
        return false;
    std::vector<u8> image(image_size);
    store_image(image.data());
    bool ok = save_ram(w) && w.write_u32(taddr);
    for (s16 h : xa_history)
        ok = ok && w.write_u16(u16(h));
    ok = ok && w.write(image.data(), image.size()) && save_voice_pointers(block, w);
    return w.end_chunk() && ok;
}

// Reads and checks everything into temporaries before touching the device, so a refused chunk
// leaves the running sound as it was.
bool spu_device::load_state(u32 tag, state_reader& reader) {
    if (chunk_letters(tag) != chunk_letters(chunk_id))
        return false;
    if (chunk_version(tag) != chunk_version(chunk_id)) {
        std::printf("TODO: read old spu state\n");
        log_printf(log_spu, "spu: state chunk version %d refused\n", chunk_version(tag));
        return false;
    }
    std::vector<u8> new_ram(ram_size);
    std::vector<u8> image(image_size);
    u32 new_taddr = 0;
    u16 hist[4] = {};
    std::array<saved_pointers, 24> pointers;
    bool ok = reader.read(new_ram.data(), ram_size) && reader.read_u32(&new_taddr);
    for (u16& h : hist)
        ok = ok && reader.read_u16(&h);
    ok = ok && reader.read(image.data(), image_size) && read_voice_pointers(reader, pointers);
    // A trial restore into a spare block shows whether the image is acceptable while the real
    // block is still intact.
    voice_block check;
    ok = ok && check.restore(image.data());
    if (!ok) {
        log_printf(log_spu, "spu: state chunk refused\n");
        std::printf("spu: state chunk refused\n");
        return false;
    }
    // From here on the load cannot be refused. Old decoded data, mixed samples and voices are
    // cleared before the new RAM and registers replace what they were based on, and voice pointers
    // are rebuilt only once both are in place.
    invalidate_all();
    empty_mix();
    for (int v = 0; v < 24; ++v)
        release_voice(block, v);
    ram = std::move(new_ram);
    taddr = new_taddr & (ram_size - 1);
    for (int i = 0; i < 4; ++i)
        xa_history[i] = s16(hist[i]);
    block.restore(image.data());
    visit_upper(regs, [&](u32 o, u16& v) { v = get16(image.data() + o); });
    rebuild_voice_pointers(block, pointers);
    block.changed_mask = ~0u;
    // The queued time was computed from the old registers and clock, so the event is discarded and
    // reschedule_irq makes a new one if needed.
    if (irq_event) {
        remove_event(irq_event);
        free_event(irq_event);
        irq_event = nullptr;
    }
    rendered = 0;
    frame_start = get_system_time();
    refresh_voices(block);
    // The preset of the loaded registers now, so that the state reads back
    // as it was saved.
    select_reverb_preset();
    reschedule_irq();
    return true;
}
