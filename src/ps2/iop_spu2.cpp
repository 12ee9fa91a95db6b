/*
 * Keeps a 2 KB register window, two voice cores and a ring of finished stereo samples in step with
 * the guest's clock. A 16- or 32-bit register write first renders up to the present with the old
 * values, then stores the new one through the slot table, then carries out its side effects.
 * Rendering goes in short steps that mix both cores' voices, feed core 0 into core 1 and leave the
 * result in the ring, which the frame output drains before it restarts the sample count. A voice's
 * distance to an interrupt becomes a scheduler event, which renders again when it fires.
 */
#include "src/ps2/iop_spu2.h"

#include <x86intrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/dmac.h"
#include "src/frontend.h"
#include "src/intc.h"
#include "src/ps2/ps2_port.h"
#include "src/rcnt.h"
#include "src/scheduler.h"

spu2_device* iop_spu2 = nullptr;

namespace {

// The largest u32, so it loses to any real count when check_irq takes the minimum of the voices'
// to_irq.
constexpr u32 none = ~0u;
constexpr u32 word_mask = 0xfffff;  // sound RAM in 16-bit words

// Where each core's streams sit in sound RAM (bytes).
constexpr u32 capture_core0_out = 0x1000;  // core 0's output as core 1 hears it
constexpr u32 capture_voices = 0x2000;     // + 0x1000 x core
constexpr u32 input_area = 0x4000;         // + 0x800 x core

constexpr const char* voice_fields[8] = {"voll", "volr", "pitch", "adsl", "srrr", "curvol", "volxl", "volxr"};
constexpr const char* address_fields[6] = {"addrhi", "addrlo", "repaddrhi", "repaddrlo", "nxtaddrhi", "nxtaddrlo"};

// A core's named registers between 0x180 and 0x347.
struct named_register {
    u32 offset;
    const char* name;
};
constexpr named_register core_registers[] = {
    {0x180, "fm0-15"},        {0x182, "fm16-23"},        {0x184, "noise0-15"},     {0x186, "noise16-23"},
    {0x188, "vmixl0-15"},     {0x18a, "vmixl16-23"},     {0x18c, "vmixel0-15"},    {0x18e, "vmixel16-23"},
    {0x190, "vmixr0-15"},     {0x192, "vmixr16-23"},     {0x194, "vmixer0-15"},    {0x196, "vmixer16-23"},
    {0x198, "mmix"},          {0x19a, "attr"},           {0x19c, "irq_addrhi"},    {0x19e, "irq_addrlo"},
    {0x1a0, "keyon0-15"},     {0x1a2, "keyon16-23"},     {0x1a4, "keyoff0-15"},    {0x1a6, "keyoff16-23"},
    {0x1a8, "trans_addrhi"},  {0x1aa, "trans_addrlo"},   {0x1ac, "data"},          {0x1ae, "dma_ctrl"},
    {0x1b0, "adma_status"},   {0x2e0, "reverb_addrhi"},  {0x2e2, "reverb_addrlo"}, {0x33c, "reverb_endhi"},
    {0x33e, "reverb_endlo"},  {0x340, "endx0-15"},       {0x342, "endx16-23"},     {0x344, "status"},
};
constexpr const char* volume_names[11] = {"mvol_l", "mvol_r", "evol_l",  "evol_r",  "avol_l", "avol_r",
                                          "bvol_l", "bvol_r", "mvolx_l", "mvolx_r", "reverbx"};

// Built on the first call and kept in a static, so the pointers register_name hands out stay valid
// afterwards.
const std::array<std::string, spu2_device::register_count>& names() {
    static const std::array<std::string, spu2_device::register_count> table = [] {
        std::array<std::string, spu2_device::register_count> t;
        for (u32 c = 0; c < 2; ++c) {
            std::string core = "core" + std::to_string(c);
            u32 b = c * 0x200;
            for (u32 i = 0; i < 0x200; ++i)
                t[b + i] = core + "_unknown";
            for (u32 v = 0; v < 24; ++v) {
                std::string voice = core + "_voice" + std::to_string(v) + ".";
                for (u32 f = 0; f < 8; ++f)
                    t[b + v * 8 + f] = voice + voice_fields[f];
                for (u32 f = 0; f < 6; ++f)
                    t[b + (0x1c0 + 12 * v) / 2 + f] = voice + address_fields[f];
            }
            for (const named_register& r : core_registers)
                t[b + r.offset / 2] = core + "_" + r.name;
            for (u32 i = 0; i < 11; ++i)
                t[(0x760 + 0x28 * c) / 2 + i] = core + "_" + volume_names[i];
        }
        t[0x7c0 / 2] = "spdif_out";
        t[0x7c6 / 2] = "spdif_mode";
        t[0x7c8 / 2] = "spdif_media";
        t[0x7ca / 2] = "spdif_copy";
        return t;
    }();
    return table;
}

// Drops bit 0 and everything above the 2 KB window. 0x1f9005a0 gives 0x2d0, which is 0x200 for
// core 1 plus 0x1a0 / 2 for its key-on register.
u32 index_of(u32 address) { return (address >> 1) & 0x3ff; }

// The volume is a signed fraction of 0x8000: 0x4000 turns 1000 into 500, and values from 0x8000 up
// invert the sample. A 32-bit sample times a 16-bit volume needs the 64-bit product.
s16 scaled(s32 sample, u16 volume) { return sat16((s64(sample) * s16(volume)) >> 15); }

// These four go byte by byte, low byte first, so a saved image does not depend on the host's byte
// order.
void put16(u8* p, u16 v) { p[0] = u8(v), p[1] = u8(v >> 8); }
u16 get16(const u8* p) { return u16(p[0] | p[1] << 8); }
void put32(u8* p, u32 v) { put16(p, u16(v)), put16(p + 2, u16(v >> 16)); }
u32 get32(const u8* p) { return get16(p) | u32(get16(p + 2)) << 16; }

// The preset the reverb work block starts from: the guest's reverb
// registers are not matched here, so every core sounds the same room.
const std::array<float, 13>& default_reverb() {
    // Takes the first named preset whose second parameter is above zero, or the table's first
    // entry if there is none.
    for (const reverb_preset& p : reverb_presets)
        if (p.name && p.params[1] > 0)
            return p.params;
    return reverb_presets[0].params;
}

}  // namespace

// The mix buffers hold 32768 s16 each, 16384 stereo samples. The slots built below point into this
// object's own plain and cores, so a copied or moved device would still write to the old one.
spu2_device::spu2_device(ps1_intc& intc_, root_counters& rc, ps1dmac* dmac_, const ps1_guest_memory& mem)
    : sound_core(ram_size, rate, 1),
      dry0(mix_bytes / 2),
      wet0(mix_bytes / 2),
      out(mix_bytes / 2),
      wet1(mix_bytes / 2),
      modulation(mix_bytes / 2),
      noise(mix_bytes / 2),
      intc(intc_),
      counters(rc),
      dmac(dmac_),
      memory(mem) {
    iop_spu2 = this;
    // Plain storage is the default for the whole window; the loop below redirects the registers
    // that live in a voice block.
    for (u32 i = 0; i < register_count; ++i)
        slots[i].half = &plain[i];
    for (u32 c = 0; c < 2; ++c) {
        voice_block& b = cores[c];
        u32 base_index = c * 0x200;
        auto word = [&](u32 offset, u32& w, bool high) { slots[base_index + offset / 2] = {nullptr, &w, high}; };
        auto half = [&](u32 offset, u16& h) { slots[base_index + offset / 2] = {&h, nullptr, false}; };
        for (u32 v = 0; v < 24; ++v) {
            voice_regs& r = b.regs[v];
            u32 o = v * 16;
            half(o + 0, r.voll), half(o + 2, r.volr), half(o + 4, r.pitch);
            half(o + 6, r.adsl), half(o + 8, r.srrr), half(o + 0xa, r.curvol);
            // Address registers put their high half at the lower offset, the reverse of the voice
            // masks below. The next-address pair at +8 and +0xa stays in plain storage.
            u32 a = r_voice_addr + 12 * v;
            word(a + 0, r.addr, true), word(a + 2, r.addr, false);
            word(a + 4, r.repaddr, true), word(a + 6, r.repaddr, false);
        }
        // Listed in register order from 0x180 in steps of 4, so reordering the array would swap
        // masks. The low half, voices 0-15, comes first.
        u32* masks[6] = {&b.fm_mask, &b.noise_mask, &b.dry_left, &b.rev_left, &b.dry_right, &b.rev_right};
        for (u32 m = 0; m < 6; ++m)
            word(r_fm + 4 * m, *masks[m], false), word(r_fm + 4 * m + 2, *masks[m], true);
        half(r_attr, b.ctrl);
        word(r_irq_hi, b.irqaddr, true), word(r_irq_lo, b.irqaddr, false);
        word(r_keyon, b.keyon_mask, false), word(r_keyon_hi, b.keyon_mask, true);
        word(r_keyoff, b.keyoff_mask, false), word(r_keyoff_hi, b.keyoff_mask, true);
        word(r_endx, b.ended_mask, false), word(r_endx + 2, b.ended_mask, true);
        b.dry_left = b.dry_right = b.rev_left = b.rev_right = 0;
    }
    frame_start = get_system_time();
    open_output();
    update_rates();
}

// The queued events hold a pointer to this device as their target, so they leave the scheduler
// before anything is torn down. The global is cleared only if it still names this device, which
// spares a successor that was already constructed.
spu2_device::~spu2_device() {
    for (event_record*& e : irq_event)
        if (e) {
            remove_event(e);
            free_event(e);
            e = nullptr;
        }
    close_output();
    for (voice_block& b : cores)
        for (int v = 0; v < 24; ++v)
            release_voice(b, v);
    if (iop_spu2 == this)
        iop_spu2 = nullptr;
}

const char* spu2_device::register_name(u32 address) { return names()[index_of(address)].c_str(); }

void spu2_device::open_output() {
    sound_core::open_output();
    for (auto& r : reverbs)
        r = std::make_unique<reverb_unit>(output_rate(), 0x10000);
}

// With the units gone mix_step skips the reverb, so rendering can go on while the output is
// closed.
void spu2_device::close_output() {
    sound_core::close_output();
    for (auto& r : reverbs)
        r.reset();
}

// Both cores raise the same interrupt line; the block's address only serves to tell which core
// goes into the log.
void spu2_device::raise_irq(voice_block& block) {
    u32 core = &block == &cores[1] ? 1 : 0;
    log_printf(log_ispu2, "spu2: irq (core%d) @ %08x\n", core, block.irqaddr * 8);
    intc.raise_irq(ps1_intc::irq_spu);
}

// Works out how many output samples pass per guest cycle. At 48000 Hz and 60 frames a second a
// frame is 800 samples; if it lasts 614400 cycles, one sample takes 768. A refresh of 0 counts as
// 60, and a missing cycle count is derived from the clock.
void spu2_device::update_rates() {
    double frame_rate = counters.refresh() ? double(counters.refresh()) : 60.0;
    frame_samples = double(output_rate()) / frame_rate;
    double cycles = counters.cycles_per_frame();
    if (cycles <= 0)
        cycles = double(counters.clock_hz()) / frame_rate;
    samples_per_cycle = cycles > 0 ? frame_samples / cycles : 0;
}

// ---- registers ----

void spu2_device::store(u32 index, u16 value) {
    // Replaces one half of a 32-bit field and keeps the other: 0x0012 stored to the high half of
    // 0x00345678 gives 0x00125678. No range is enforced here; write_effect trims the fields that
    // need it.
    slot& s = slots[index & 0x3ff];
    if (s.half)
        *s.half = value;
    else if (s.high)
        *s.word = (*s.word & 0xffff) | u32(value) << 16;
    else
        *s.word = (*s.word & 0xffff0000) | value;
}

// Does not render first, so it returns what the last render or write left in the register.
u16 spu2_device::read16(u32 address) {
    u16 value = *slots[index_of(address)];
    log_printf(log_ispu2, "iop_spu2: read %08x[%s] = %04x (pc=%08x)\n", address, register_name(address), value,
               ps1_pc());
    return value;
}

// The lower address supplies the low 16 bits. For an address pair, whose high half comes first,
// the value therefore has its halves swapped: reading 0x19c puts the upper part of irqaddr in bits
// 0-15.
u32 spu2_device::read32(u32 address) {
    u32 value = u32(*slots[index_of(address + 2)]) << 16 | *slots[index_of(address)];
    log_printf(log_ispu2, "iop_spu2: read %08x[%s] = %08x\n", address, register_name(address), value);
    return value;
}

u8 spu2_device::read8(u32 address) {
    log_printf(log_ispu2, "iop_spu2: unsupported 8-bit read %08x\n", address);
    return 0;
}

void spu2_device::write8(u32 address, u8 value) {
    log_printf(log_ispu2, "iop_spu2: unsupported 8-bit write %08x = %02x\n", address, value);
}

// The order matters: samples due before the write must be mixed with the old value, and
// write_effect reads back what store has just put in place.
void spu2_device::write16(u32 address, u16 value) {
    log_printf(log_ispu2, "iop_spu2: write %08x[%s] = %04x\n", address, register_name(address), value);
    catch_up();
    store(index_of(address), value);
    write_effect(address, value);
}

// Both halves are stored before the single write_effect call, so a 32-bit key-on presents its
// whole mask at once and a transfer address is joined from two new halves.
void spu2_device::write32(u32 address, u32 value) {
    log_printf(log_ispu2, "iop_spu2: write %08x[%s] = %08x\n", address, register_name(address), value);
    catch_up();
    store(index_of(address), u16(value));
    store(index_of(address + 2), u16(value >> 16));
    write_effect(address, u16(value));
}

// Bit 10 picks the core and the rest is the offset within it. 0x1f900456 is core 1, offset 0x56:
// voice 5, field 6, its adsl. The volumes from 0x760 up match no case here; mixing reads them
// afresh at each step.
void spu2_device::write_effect(u32 address, u16 value) {
    u32 core = (address >> 10) & 1;
    u32 o = address & 0x3fe;
    voice_block& b = cores[core];
    if (o < 0x180) {
        int v = int((o >> 4) & 31);
        b.changed_mask |= 1u << v;
        switch (o & 0xe) {
        case 0x0:
        case 0x2:
            set_voice_volume(b, v, int((o >> 1) & 7));
            break;
        // Only a sounding voice has its envelope planned again.
        case 0x6:
        case 0x8:
            if (b.on_mask & (1u << v))
                plan_envelope(b, v, true);
            break;
        default:
            break;
        }
    } else if (o >= r_voice_addr && o < r_voice_addr + 12 * 24) {
        u32 v = (o - r_voice_addr) / 12;
        b.changed_mask |= 1u << v;
        // Twelve bytes per voice: offset 0x1d0 is 16 past the start, so voice 1 with remainder 4,
        // the high half of its repaddr. The half at +6 does not set the flag.
        if ((o - r_voice_addr) % 12 == 4) {
            // A clock / 12000 is four samples at 48000 Hz, or 3072 cycles of a 36864000 Hz clock.
            // An earlier write is reported but still takes effect.
            if (get_system_time() - b.voices[v].keyon_time < counters.clock_hz() / 12000)
                std::printf("write repaddr before 4Ts\n");
            b.voices[v].rep_written = 1;
        }
    } else {
        switch (o) {
        case r_attr:
            // Bit 15 acts as a command: it clears both status halves and then itself, so it does
            // not read back as set.
            if (value & 0x8000) {
                plain[core * 0x200 + r_status / 2] = 0;
                plain[core * 0x200 + r_status / 2 + 1] = 0;
                b.ctrl &= 0x7fff;
            }
            b.changed_mask |= voice_block::changed_irq;
            break;
        case r_irq_hi:
        case r_irq_lo:
            // The high register can carry 16 bits, but a word address has only 20. All voices are
            // marked because their counts to the interrupt depend on this address.
            b.irqaddr &= word_mask;
            b.changed_mask |= voice_block::all_voices;
            break;
        case r_keyon:
        case r_keyoff:
            apply_keyon_keyoff(b);
            break;
        case r_trans_hi:
        case r_trans_lo:
            // Joined again from both halves on a write to either one, so their order does not
            // matter. High 0x0001 and low 0x2345 give word 0x12345, byte 0x2468a.
            transfer[core] = (u32(plain[core * 0x200 + r_trans_hi / 2]) << 16 | plain[core * 0x200 + r_trans_lo / 2]) &
                             word_mask;
            break;
        // Each write stores one word and steps the pointer, which wraps from 0xfffff to 0.
        case r_data: {
            u8 bytes[2] = {u8(value), u8(value >> 8)};
            write_ram(transfer[core] * 2, bytes, 2);
            transfer[core] = (transfer[core] + 1) & word_mask;
            b.changed_mask |= voice_block::changed_ram;
            break;
        }
        default:
            break;
        }
    }
    // A write to a mask's upper half can set bits beyond voice 23, which stand for no voice.
    for (voice_block& c : cores) {
        c.keyon_mask &= voice_block::all_voices;
        c.keyoff_mask &= voice_block::all_voices;
        c.ended_mask &= voice_block::all_voices;
    }
    refresh_voices(b);
    check_irq(core);
}

// ---- interrupts ----

void spu2_device::check_irq(u32 core) {
    // Finds the sounding voice that is nearest to the interrupt address and schedules a render for
    // that moment. With 100 samples to go at 768 cycles each, the event falls 76800 cycles from
    // now. Without bit 6 of ctrl nothing is scheduled; an event already queued stays, and only
    // renders and checks again.
    voice_block& b = cores[core];
    if (!(b.ctrl & 0x40))
        return;
    u32 best = none;
    for (u32 v = 0; v < 24; ++v) {
        voice_state& vs = b.voices[v];
        if (!(b.on_mask & (1u << v)))
            continue;
        // The count has run out, so the interrupt is raised now, and none keeps the next check
        // from raising it again.
        if (vs.to_irq == 0) {
            std::printf("eek! samplestoirq=0\n");
            intc.raise_irq(ps1_intc::irq_spu);
            vs.to_irq = none;
        } else if (vs.to_irq != none) {
            best = std::min(best, vs.to_irq);
        }
    }
    if (best == none || samples_per_cycle <= 0)
        return;
    u64 now = get_system_time();
    // Rounded up so the event does not fire before the sample is due, and at least one cycle ahead
    // so it cannot land on the present time.
    u64 t = now + std::max<u64>(1, u64(std::ceil(double(best) / samples_per_cycle)));
    event_record*& e = irq_event[core];
    // A queued event is moved, which keeps it to one per core.
    if (e && e->queue) {
        reschedule_event(e, t);
        return;
    }
    e = alloc_event();
    e->time = t;
    e->target = this;
    e->code = core;
    add_event(e);
}

// The pointer is dropped before rendering because catch_up calls check_irq, which would otherwise
// find the record that is just firing.
void spu2_device::on_event(event_record& e) {
    u32 core = e.code & 1;
    if (&e == irq_event[core])
        irq_event[core] = nullptr;
    catch_up();
    check_irq(0);
    check_irq(1);
}

// ---- rendering ----

void spu2_device::catch_up() {
    u64 start = __rdtsc();
    update_rates();
    u64 now = get_system_time();
    s64 elapsed = s64(now - frame_start);
    if (elapsed < 0)
        elapsed = 0;
    for (voice_block& b : cores)
        refresh_voices(b);
    // A hair over the product, so a time worked out from a sample count
    // reaches that sample.
    double due = double(elapsed) * samples_per_cycle + 1e-6;
    // Goes at most tmp_mix_samples forward per call and leaves the rest for a later one. If the
    // frame output has already rendered past the present, the target lies behind and nothing
    // happens.
    render_to(due > double(rendered + tmp_mix_samples) ? rendered + tmp_mix_samples : u32(due));
    check_irq(0);
    check_irq(1);
    profile_ticks += __rdtsc() - start;
}

// Cuts the work into steps that fit the mixer's limit, stay in one 256-sample half and do not
// cross the ring's end. At capture_pos 200 a step has at most 56 samples.
void spu2_device::render_to(u32 target) {
    while (rendered < target) {
        u32 n = std::min(target - rendered, tmp_mix_samples);
        // The input streams turn to their other half every 256 samples.
        n = std::min(n, 256 - (capture_pos & 255));
        // A full ring loses its oldest unread samples. With 65000 bytes waiting and 256 samples to
        // add, 488 bytes are dropped.
        if (out_fill + 4 * n > mix_bytes) {
            u32 drop = out_fill + 4 * n - mix_bytes;
            out_read = (out_read + drop) & (mix_bytes - 1);
            out_fill -= drop;
        }
        n = std::min(n, (mix_bytes - out_write) / 4);
        mix_step(n);
        out_write = (out_write + 4 * n) & (mix_bytes - 1);
        out_fill += 4 * n;
        rendered += n;
        // Moved only after mix_step, which uses the old value as the start of its capture and
        // input streams.
        capture_pos = (capture_pos + n) & (capture_samples - 1);
    }
}

// Writes one side of n stereo samples to a capture stream from `byte`.
void spu2_device::capture(u32 byte, const s16* stereo, u32 side, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        // A stream is 512 samples of 2 bytes, 0x400 in all, which is why the streams sit 0x400
        // apart.
        u32 at = byte + 2 * ((capture_pos + i) & (capture_samples - 1));
        u8 bytes[2];
        put16(bytes, u16(stereo[2 * i + side]));
        write_ram(at, bytes, 2);
    }
}

// Adds a core's input stream into its dry and wet samples, after MMIX
// bits 11-8 kept or dropped the voices' part of them.
void spu2_device::core_input(u32 core, s16* dry, s16* wet, u32 n) {
    // At positions 0 and 256 playback enters a new half, so the channel is resumed to refill the
    // one just finished; start_dma picks that half from capture_pos.
    if ((capture_pos & 255) == 0 && (reg(core, r_adma) & (1u << core)) && dmac)
        dmac->resume_channel(core ? ps1dmac::ch_spu2 : ps1dmac::ch_spu);
    u16 mmix = reg(core, r_mmix);
    u16 vl = core_volume(core, bvol_l), vr = core_volume(core, bvol_r);
    s16* targets[4] = {dry, dry + 1, wet, wet + 1};
    u32 base_byte = input_area + 0x800 * core;
    for (u32 k = 0; k < 4; ++k) {
        // k runs over dry left, dry right, wet left, wet right, with keep in bits 11-8 and add in
        // bits 7-4. An MMIX of 0x0c0 replaces the dry pair with the input and silences the wet
        // pair.
        bool keep = mmix & (0x800 >> k), add = mmix & (0x80 >> k);
        if (keep && !add)
            continue;
        s16* t = targets[k];
        u32 side = k & 1;
        for (u32 i = 0; i < n; ++i) {
            s32 x = keep ? t[2 * i] : 0;
            if (add) {
                // Left comes first and right 0x400 later. Core 1's right side at position 300 is
                // byte 0x4e58.
                u32 at = base_byte + 0x400 * side + 2 * ((capture_pos + i) & (capture_samples - 1));
                x += scaled(s16(ram16(at)), side ? vr : vl);
            }
            t[2 * i] = sat16(x);
        }
    }
}

// Gives each core its own writable copy on first use, leaving the shared preset untouched.
float* spu2_device::reverb_params(u32 core) {
    if (!reverb_work[core])
        reverb_work[core] = std::make_unique<std::array<float, 13>>(default_reverb());
    return reverb_work[core]->data();
}

// The n samples must lie in one piece in the ring, as render_to arranges. Core 0 is finished with
// its input and reverb before core 1 takes it in, so the two halves cannot change places.
void spu2_device::mix_step(u32 n) {
    u32 w = out_write / 4;
    s16* d0 = &dry0[2 * w];
    s16* e0 = &wet0[2 * w];
    s16* d1 = &out[2 * w];
    s16* e1 = &wet1[2 * w];
    for (s16* p : {d0, e0, d1, e1})
        std::fill(p, p + 2 * n, s16(0));
    mix_voices(cores[0], d0, e0, modulation.data(), noise.data(), n);
    mix_voices(cores[1], d1, e1, modulation.data(), noise.data(), n);
    // Taken before core_input, so these streams hold the voices alone: dry left, dry right, wet
    // left, wet right, from 0x2000 for core 0 and 0x3000 for core 1.
    for (u32 c = 0; c < 2; ++c) {
        u32 at = capture_voices + 0x1000 * c;
        const s16* d = c ? d1 : d0;
        const s16* e = c ? e1 : e0;
        capture(at, d, 0, n), capture(at + 0x400, d, 1, n);
        capture(at + 0x800, e, 0, n), capture(at + 0xc00, e, 1, n);
    }
    core_input(0, d0, e0, n);
    if (sound_config.reverb && reverbs[0])
        reverbs[0]->process(d0, e0, reverb_params(0), s16(core_volume(0, evol_l)), s16(core_volume(0, evol_r)), 4 * n);
    core_input(1, d1, e1, n);
    u16 mmix = reg(1, r_mmix);
    u16 vl = core_volume(1, avol_l), vr = core_volume(1, avol_r);
    s16* targets[4] = {d1, d1 + 1, e1, e1 + 1};
    for (u32 k = 0; k < 4; ++k) {
        // Core 1's MMIX bits 3-0 route core 0's dry pair: 0x00c adds it to the dry side only,
        // 0x00f to the wet side as well.
        if (!(mmix & (8u >> k)))
            continue;
        u16 vol = k & 1 ? vr : vl;
        for (u32 i = 0; i < n; ++i)
            targets[k][2 * i] = sat16(targets[k][2 * i] + scaled(d0[2 * i + (k & 1)], vol));
    }
    capture(capture_core0_out, d0, 0, n), capture(capture_core0_out + 0x400, d0, 1, n);
    if (sound_config.reverb && reverbs[1])
        reverbs[1]->process(d1, e1, reverb_params(1), s16(core_volume(1, evol_l)), s16(core_volume(1, evol_r)), 4 * n);
}

// ---- frame output ----

void spu2_device::fill_region(u8* region, u32 bytes) {
    // asked counts the whole frame, so samples catch_up has already made are not made twice: with
    // 790 rendered and 800 asked, 10 are added. A null region still drains the ring, and whatever
    // the ring cannot supply becomes silence.
    bytes &= ~3u;
    asked += bytes / 4;
    render_to(asked);
    u32 copied = 0;
    while (copied < bytes && out_fill > 0) {
        // Stops at the ring's end, so a wrapped stretch takes a second pass.
        u32 chunk = std::min({bytes - copied, out_fill, mix_bytes - out_read});
        if (region)
            std::memcpy(region + copied, reinterpret_cast<const u8*>(out.data()) + out_read, chunk);
        out_read = (out_read + chunk) & (mix_bytes - 1);
        out_fill -= chunk;
        copied += chunk;
    }
    if (region)
        std::memset(region + copied, 0, bytes - copied);
}

void spu2_device::output_sound_frame() {
    u64 start = __rdtsc();
    asked = 0;
    update_rates();
    u32 frame_rate = counters.refresh() ? counters.refresh() : 60;
    // Whole stereo samples in bytes: 48000 Hz at 60 frames gives 3200.
    u32 per_frame = ((output_rate() * 4) / frame_rate) & ~3u;
    // When the stream takes nothing, the frame is rendered and thrown away, so sound RAM streams
    // and voices still advance.
    if (!write_stream_frame(sound_config.sync ? per_frame : 0, [&](u8* p, u32 n) { fill_region(p, n); }))
        fill_region(nullptr, per_frame);
    queue_length = out_fill;
    // A running sum of the last four fill levels; the entry about to be overwritten is taken out
    // first.
    fill_sum -= fill_history[fill_frames & 3];
    fill_history[fill_frames++ & 3] = out_fill;
    fill_sum += out_fill;
    // Divides by 4 for the mean and by 4 for bytes per sample. Four frames ending with 3600 bytes
    // average 900 samples, more than a frame of 800, so the backlog is dropped to limit delay.
    if (fill_frames >= 4 && frame_samples < double(fill_sum / 4 / 4))
        empty_output();
    // The two belong together: catch_up compares rendered with the time since frame_start.
    rendered = 0;
    frame_start = get_system_time();
    check_irq(0);
    check_irq(1);
    profile_ticks += __rdtsc() - start;
    if (overlay_on)
        draw_status();
}

// ---- DMA ----

bool spu2_device::start_dma(s32 core_number, u32* madr, u32* bcr, u32* chcr) {
    // Returns true when the transfer is over, which includes an address that maps to no memory.
    // Auto-DMA returns false while blocks remain and goes on with the next call.
    u32 core = u32(core_number) & 1;
    log_printf(log_ispu2, "iop_spu2: start core%d dma madr=%08x bcr=%08x chcr=%08x\n", core, *madr, *bcr, *chcr);
    u32 offset = 0;
    const guest_region* region = memory.locate(*madr, &offset);
    if (!region)
        return true;
    bool finished = true;
    u32 status = core * 0x200 + r_status / 2;
    if (reg(core, r_adma) & (1u << core)) {
        // One call moves 1024 bytes, counted as 16 blocks, so a count of 64 takes four calls. The
        // floor of 16 keeps the subtraction below from wrapping.
        u32 blocks = std::max(*bcr >> 16, 16u);
        // Fills the half that is not playing: at position 300 the second half plays, so core 0's
        // left side goes to 0x4000.
        u32 left = input_area + 0x800 * core + ((capture_pos & 0x100) ? 0 : 0x200);
        for (u32 side = 0; side < 2; ++side)
            for_each_piece(*region, offset + 512 * side, 512,
                           [&](u8* p, u32 size, u32 done) { write_ram(left + 0x400 * side + done, p, size); });
        blocks -= 16;
        *bcr = (*bcr & 0xffff) | blocks << 16;
        *madr += 1024;
        if (blocks == 0)
            *chcr &= ~0x01000000u;
        else
            finished = false;
    } else {
        // Held in 64 bits because the largest count and size exceed 32. A transfer is cut at the
        // end of sound RAM: 64 bytes to 0x1fffe0 become 32.
        u64 bytes = u64(*bcr >> 16) * 4u * u64(*bcr & 0xffff);
        u32 target = transfer[core] * 2;
        if (target + bytes > ram_size) {
            log_printf(log_spu, "spu2: dma past end of ram %08x-%08llx\n", target,
                       static_cast<unsigned long long>(target + bytes));
            bytes = ram_size - target;
        }
        if (*chcr & 1) {
            for_each_piece(*region, offset, u32(bytes),
                           [&](u8* p, u32 size, u32 done) { write_ram(target + done, p, size); });
            cores[core].changed_mask |= voice_block::all_voices;
        } else {
            log_printf(log_ispu2, "iop_spu2: dma from sound ram is not supported\n");
        }
    }
    plain[status] |= 0x80;
    cores[core].ctrl &= ~0x30;
    refresh_voices(cores[core]);
    return finished;
}

// ---- state ----

void spu2_device::store_block(u8* image) const {
    // Layout: 2048 bytes of registers, two voice block images, then 12 bytes for the transfer
    // pointers and capture position. load_state finds the parts by the same sums.
    std::memset(image, 0, register_block_size);
    for (u32 i = 0; i < register_count; ++i)
        put16(image + 2 * i, *slots[i]);
    u8* p = image + 2 * register_count;
    for (const voice_block& b : cores) {
        b.store(p);
        p += voice_block::image_size;
    }
    put32(p, transfer[0]), put32(p + 4, transfer[1]), put32(p + 8, capture_pos);
}

// The chunk is closed even after a failed write, hence end_chunk before ok. The order of the parts
// must match load_state.
bool spu2_device::save_state(state_writer& w) {
    if (!w.begin_chunk(chunk_id))
        return false;
    std::vector<u8> image(register_block_size);
    store_block(image.data());
    bool ok = save_ram(w) && w.write(image.data(), image.size()) && save_voice_pointers(cores[0], w) &&
              save_voice_pointers(cores[1], w);
    return w.end_chunk() && ok;
}

// Reads and checks everything in temporaries first, so a refused chunk leaves the running device
// as it was.
bool spu2_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    std::vector<u8> new_ram(ram_size);
    std::vector<u8> image(register_block_size);
    std::array<std::array<saved_pointers, 24>, 2> pointers;
    bool ok = reader.read(new_ram.data(), ram_size) && reader.read(image.data(), image.size()) &&
              read_voice_pointers(reader, pointers[0]) && read_voice_pointers(reader, pointers[1]);
    const u8* tail = image.data() + 2 * register_count + 2 * voice_block::image_size;
    std::array<voice_block, 2> check;
    if (!ok)
        return refuse_chunk("spu2", "it is cut short");
    for (u32 c = 0; c < 2; ++c)
        if (!check[c].restore(image.data() + 2 * register_count + c * voice_block::image_size))
            return refuse_chunk("spu2", "a voice block holds a value out of range");
    if (get32(tail) > word_mask || get32(tail + 4) > word_mask || get32(tail + 8) >= capture_samples)
        return refuse_chunk("spu2", "a transfer pointer or the capture position is out of range");
    // Cached data, queued sound and voices all stem from the old RAM, so they go before it is
    // replaced.
    invalidate_all();
    empty_output();
    for (voice_block& b : cores)
        for (int v = 0; v < 24; ++v)
            release_voice(b, v);
    ram = std::move(new_ram);
    // The voice blocks' images restore their own fields; the file gives
    // the rest of the registers.
    for (u32 i = 0; i < register_count; ++i)
        store(i, get16(image.data() + 2 * i));
    // Restores in place, which keeps the slot pointers valid. It follows the plain register copy,
    // so the blocks' own images win, and the full changed_mask makes refresh_voices below look at
    // everything.
    for (u32 c = 0; c < 2; ++c) {
        cores[c].restore(image.data() + 2 * register_count + c * voice_block::image_size);
        rebuild_voice_pointers(cores[c], pointers[c]);
        cores[c].changed_mask = ~0u;
    }
    transfer = {get32(tail), get32(tail + 4)};
    capture_pos = get32(tail + 8);
    for (event_record*& e : irq_event)
        if (e) {
            remove_event(e);
            free_event(e);
            e = nullptr;
        }
    rendered = 0;
    frame_start = get_system_time();
    for (voice_block& b : cores)
        refresh_voices(b);
    check_irq(0);
    check_irq(1);
    return true;
}

// ---- status overlay ----

void spu2_device::draw_status() {
    constexpr int x = 10, line = 8;
    constexpr double per_mark = 1310.7;
    int y = 42;
    osd_printf(x, y, "Cache=%dk queue=%d\n", int(cache_bytes / 1024), int(queue_length));
    y += line;
    for (u32 c = 0; c < 2; ++c) {
        const voice_block& b = cores[c];
        osd_printf(x, y, "Core%d: reverb=%s mvol=%04x:%04x evol=%04x:%04x avol=%04x:%04x\n", int(c), "unknown",
                   core_volume(c, mvol_l), core_volume(c, mvol_r), core_volume(c, evol_l), core_volume(c, evol_r),
                   core_volume(c, avol_l), core_volume(c, avol_r));
        y += line;
        osd_printf(x, y, "bvol=%04x:%04x mvolx=%04x:%04x mmix=%04x\n", core_volume(c, bvol_l),
                   core_volume(c, bvol_r), core_volume(c, mvolx_l), core_volume(c, mvolx_r), reg(c, r_mmix));
        y += line;
        for (u32 v = 0; v < 24; ++v, y += line) {
            u32 bit = 1u << v;
            // One mark per 1310.7 steps, a fiftieth of 65535; a level of 0x4000 shows 12.
            u32 marks = u32(std::clamp(double(b.regs[v].curvol) / per_mark, 0.0, 50.0));
            std::string bar(marks, '#');
            osd_printf(x, y, "%02d: d%d%d w%d%d %c%c%c %d %s\n", int(v), int((b.dry_left >> v) & 1),
                       int((b.dry_right >> v) & 1), int((b.rev_left >> v) & 1), int((b.rev_right >> v) & 1),
                       b.ended_mask & bit ? 'x' : ' ', b.fm_mask & bit ? 'F' : ' ', b.noise_mask & bit ? 'N' : ' ',
                       int(b.voices[v].phase), bar.c_str());
        }
    }
}
