/*
 * Turns ADPCM blocks in sound RAM into mixed 16-bit stereo for 24 voices. mix_voices first lets
 * refresh_voices repair pointers into changed RAM, then runs the voices in rising order, because a
 * voice can modulate the pitch of the next. For each, render_voice cuts the span at the nearest
 * event (end of data, interrupt address, envelope turn), counted in output samples by
 * compute_counters and plan_envelope, and render_run fills the stretch between. Decoded samples
 * live in reference-counted entries that block_table finds by address; a RAM write must invalidate
 * them, or voices go on playing the old data.
 */
#include "src/spu_core.h"

#include <algorithm>
#include <cstring>

#include "platform/log.h"
#include "src/scheduler.h"

sound_settings sound_config;

namespace {

// A block is 2 header bytes and 14 bytes of two samples each. Addresses and sample indexes convert
// through these two sizes: 0x40 bytes past an entry's start is block 4, index 112.
constexpr u32 block_bytes = 16;
constexpr u32 block_samples = 28;
// Stands for no event or no pointer. As the largest u32 it drops out of every std::min with a real
// count.
constexpr u32 none = ~0u;

// Rounds up, so that an event falls on the first output sample at or past it: 10000 position units
// at 4096 a sample give 3. A distance of zero or less is due at once.
u32 ceil_div(s64 a, s64 b) {
    if (a <= 0)
        return 0;
    s64 q = (a + b - 1) / b;
    // Stays below none, or a very distant event would read as no event.
    return q >= s64(none) ? none - 1 : static_cast<u32>(q);
}

// Picks a rate offset from the top three bits below the sign, so an exponential fall slows as the
// level drops. Four rate entries double the speed: at 0x7fffffff the offset is 12, eight times as
// fast as the 0 used below 0x10000000.
u32 adj(u32 level) {
    static constexpr u32 table[8] = {0, 4, 6, 8, 9, 10, 11, 12};
    return table[(level >> 28) & 7];
}

// The image layout, once: f(offset, width, value) for every field; a
// width of 0 marks a pointer slot of 4 bytes.
template <typename Block, typename F>
void visit_image(Block& b, F&& f) {
    // store and restore both walk this one list, so they cannot disagree on an offset. The 24
    // records of 20 bytes end at 0x1e0, just where ctrl begins.
    for (u32 v = 0; v < 24; ++v) {
        auto& r = b.regs[v];
        u32 o = v * 20;
        f(o + 0, 2, r.voll);
        f(o + 2, 2, r.volr);
        f(o + 4, 2, r.pitch);
        f(o + 6, 2, r.adsl);
        f(o + 8, 2, r.srrr);
        f(o + 10, 2, r.curvol);
        f(o + 12, 4, r.addr);
        f(o + 16, 4, r.repaddr);
    }
    f(0x1e0, 2, b.ctrl);
    f(0x1e2, 2, b.noise_sample);
    f(0x1e4, 4, b.irqaddr);
    f(0x1e8, 4, b.changed_mask);
    f(0x1ec, 4, b.noise_mask);
    f(0x1f0, 4, b.fm_mask);
    f(0x1f4, 4, b.stop_mask);
    f(0x1f8, 4, b.dry_left);
    f(0x1fc, 4, b.dry_right);
    f(0x200, 4, b.rev_left);
    f(0x204, 4, b.rev_right);
    f(0x208, 4, b.on_mask);
    f(0x20c, 4, b.ended_mask);
    f(0x210, 4, b.keyon_mask);
    f(0x214, 4, b.keyoff_mask);
    for (u32 v = 0; v < 24; ++v) {
        auto& s = b.voices[v];
        // 24 records of 96 bytes from 0x218 end at 0xb18, the place of noise_phase. A longer
        // record would run into it.
        u32 o = 0x218 + v * 96;
        // 0-23: play, loop pointer and loop cache pointer slots.
        f(o + 20, 4, s.frac);
        f(o + 24, 4, s.lcptr);
        f(o + 28, 4, s.phase);
        f(o + 32, 4, s.env_step);
        f(o + 36, 4, s.env_level);
        f(o + 40, 4, s.unused_gain[0]);
        f(o + 44, 4, s.unused_gain[1]);
        f(o + 56, 4, s.vol_l);
        f(o + 60, 4, s.vol_r);
        f(o + 64, 4, s.step);
        f(o + 68, 4, s.to_end);
        f(o + 72, 4, s.to_irq);
        f(o + 76, 4, s.to_env);
        f(o + 80, 1, s.irq_just);
        f(o + 81, 1, s.in_lc);
        f(o + 82, 1, s.rep_written);
        f(o + 88, 8, s.keyon_time);
    }
    f(0xb18, 4, b.noise_phase);
}

// Copies the raw bits, so floats and signed values take the same path as integers. T may have at
// most 8 bytes, the size of bits.
template <typename T>
void store_value(u8* p, u32 width, const T& v) {
    u64 bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    for (u32 i = 0; i < width; ++i)
        p[i] = u8(bits >> (8 * i));
}

template <typename T>
void load_value(const u8* p, u32 width, T& v) {
    u64 bits = 0;
    for (u32 i = 0; i < width; ++i)
        bits |= u64(p[i]) << (8 * i);
    std::memcpy(&v, &bits, sizeof v);
}

}  // namespace

// Each sample is predicted from earlier ones, so blocks must be decoded in address order with the
// same hist handed on. The low nibble of a byte comes first: sample 0 is the low half of block[2],
// sample 1 its high half.
void decode_adpcm_block(const u8* block, s16 out[28], s16 hist[2]) {
    u32 shift = block[0] & 15;
    adpcm_filter f = adpcm_filter_for(block[0] >> 4);
    for (u32 i = 0; i < 28; ++i) {
        u32 nib = (block[2 + i / 2] >> ((i & 1) * 4)) & 15;
        out[i] = adpcm_sample(nib, shift, f, hist);
    }
}

// Clearing first makes the pointer slots and the gaps zero, so equal states give equal images.
void voice_block::store(u8* image) const {
    std::memset(image, 0, image_size);
    visit_image(*this, [&](u32 off, u32 width, const auto& v) { store_value(image + off, width, v); });
}

// Loads into a copy and checks it before touching the live block, so a refused image changes
// nothing. The copy's cache pointers are uncounted duplicates and must not be released.
bool voice_block::restore(const u8* image) {
    voice_block copy = *this;
    visit_image(copy, [&](u32 off, u32 width, auto& v) { load_value(image + off, width, v); });
    for (const voice_state& s : copy.voices) {
        // The fraction has 12 bits, lcptr is -1 or an index into a loop cache, and volumes have
        // the range that set_voice_volume can produce. Rendering uses these values without
        // checking them again.
        if (s.phase > env_off || s.env_level > 0x7fffffff || s.frac > 0xfff || s.lcptr < -1 ||
            s.lcptr >= s32(loop_cache::max_samples) || s.env_step > 0x3fffffff ||
            s.env_step < -0x3fffffff || s.vol_l < -0x4000 || s.vol_l > 0x3fff ||
            s.vol_r < -0x4000 || s.vol_r > 0x3fff)
            return false;
    }
    for (u32 v = 0; v < 24; ++v) {
        voice_state& dst = voices[v];
        const voice_state& src = copy.voices[v];
        // The image holds no pointers. The live ones carry counted references, which would leak if
        // overwritten here; rebuild_voice_pointers releases and replaces them.
        cache_pointer play = dst.play, loop = dst.loop;
        loop_cache* lc = dst.lc;
        dst = src;
        dst.play = play, dst.loop = loop, dst.lc = lc;
    }
    regs = copy.regs;
    ctrl = copy.ctrl, noise_sample = copy.noise_sample, irqaddr = copy.irqaddr;
    changed_mask = copy.changed_mask, noise_mask = copy.noise_mask, fm_mask = copy.fm_mask;
    stop_mask = copy.stop_mask, dry_left = copy.dry_left, dry_right = copy.dry_right;
    rev_left = copy.rev_left, rev_right = copy.rev_right, on_mask = copy.on_mask & all_voices;
    ended_mask = copy.ended_mask, keyon_mask = copy.keyon_mask, keyoff_mask = copy.keyoff_mask;
    noise_phase = copy.noise_phase;
    return true;
}

sound_core::sound_core(u32 ram_size, u32 native, u32 shift)
    : tmp_mixbuffer(tmp_mix_samples * 2),
      capture_buf(tmp_mix_samples * 2),
      block_table(ram_size / block_bytes, nullptr),
      native_rate(native),
      addr_shift(shift),
      ram(ram_size, 0),
      spu_ram_size(ram_size) {
    // Four entries make one doubling: 32 to 35 are 4, 5, 6, 7 and 36 is 8. Entries below 24 shift
    // down to 0, a step that leaves the envelope standing still. The cap keeps a step within the
    // range restore accepts.
    for (u32 i = 0; i < rates.size(); ++i) {
        s32 sh = s32(i >> 2) - 8;
        u64 base = 4 + (i & 3);
        u64 r = sh >= 0 ? base << sh : base >> -sh;
        rates[i] = static_cast<u32>(std::min<u64>(r, 0x3fffffff));
    }
}

sound_core::~sound_core() {
    invalidate_all();
}

u32 sound_core::output_rate() const {
    return sound_config.frequency == -1 ? native_rate : u32(sound_config.frequency);
}

void sound_core::open_output() {
    u32 rate = output_rate();
    // Milliseconds to bytes at 4 bytes a stereo sample, cut to whole samples: 50 ms at 44100 Hz is
    // 8820 bytes.
    u32 lead = (u32(sound_config.latency) * rate * 4 / 1000) & ~3u;
    stream = sound_stream_create(16, 2, rate, 0x40000, lead);
    if (stream)
        stream->start(1.0f, 0.0f);
    // Set even when no stream could be made, since voices are still rendered. A sounding voice
    // takes the new ratio only when refresh_voices finds its changed bit; 44100 into 22050 gives
    // 2, two source samples for each output sample.
    ratio = float(native_rate) / float(rate);
}

void sound_core::close_output() {
    delete stream;
    stream = nullptr;
}

void sound_core::restart_output() {
    close_output();
    open_output();
}

void sound_core::pause_output(bool pause) {
    if (!stream)
        return;
    if (pause)
        stream->stop();
    else
        stream->start(1.0f, 0.0f);
}

void sound_core::set_volume(float volume) {
    if (stream)
        stream->set_volume(volume, 0);
}

float sound_core::get_volume() {
    float pan = 0;
    return stream ? stream->get_volume(&pan) : 0.0f;
}

void sound_core::set_mute(bool mute) {
    if (stream)
        stream->set_mute(mute);
}

// Without a stream nothing can be heard, so the answer is muted.
bool sound_core::is_muted() { return stream ? stream->is_muted() : true; }

// ---- sample cache ----

void sound_core::free_entry(cache_entry* e) {
    // Must mirror the additions: 56 bytes for each block in get_sample_cache, and a flat 224 for a
    // loop cache (4 blocks of 56) even when it holds fewer blocks.
    cache_bytes -= e->samples.size() * 2;
    for (loop_cache* lc = e->loop_caches; lc;) {
        loop_cache* next = lc->next;
        cache_bytes -= 224;
        delete lc;
        lc = next;
    }
    delete e;
}

// The entry may be gone on return, so the caller must not use it unless it holds another
// reference.
void sound_core::unref(cache_entry* e) {
    if (--e->refs == 0)
        free_entry(e);
}

// Overwrites p without releasing what it held, so p has to be empty or the old reference leaks.
void sound_core::acquire(cache_pointer& p, cache_entry* e, u32 index) {
    ++e->refs;
    p.cache = e;
    p.index = index;
}

void sound_core::release(cache_pointer& p) {
    if (p.cache)
        unref(p.cache);
    p.cache = nullptr;
    p.index = 0;
}

// The result is borrowed: its reference belongs to block_table, and a caller that keeps it must
// acquire it. The entry may start before the address asked for, so callers count the index from
// e->start: for 0x1020 in an entry from 0x1000 it is 56.
cache_entry* sound_core::get_sample_cache(u32 address) {
    address &= (spu_ram_size - 1) & ~(block_bytes - 1);
    log_printf(log_spu, "get_sample_cache: %08x\n", address);
    if (cache_entry* e = block_table[address / block_bytes])
        return e;
    auto* e = new cache_entry;
    e->start = address;
    u32 a = address;
    u8 last_flags = 0;
    while (a < spu_ram_size) {
        cache_entry*& slot = block_table[a / block_bytes];
        // A block has one owner. An entry met on the way is invalidated as a whole, which also
        // empties its slots further on; voices that hold it keep it alive until update_pointer
        // moves them.
        if (slot)
            cache_invalidate(slot, a, a + block_bytes);
        slot = e;
        u8 flags = ram[a + 1];
        // A later marked block overrides an earlier one, so the last loop start before the end
        // counts.
        if ((flags & 6) == 6)
            e->loop_block = a, e->has_loop = true;
        last_flags = flags;
        a += block_bytes;
        // Bit 0 ends the data, and this block still belongs to it. Without such a block the entry
        // runs to the end of RAM.
        if (flags & 1)
            break;
    }
    e->end = a;
    e->repeats = (last_flags & 2) != 0;
    u32 blocks = (e->end - e->start) / block_bytes;
    e->samples.resize(blocks * block_samples);
    cache_bytes += blocks * 56;
    if (e->has_loop)
        e->loop_index = (e->loop_block - e->start) / block_bytes * block_samples;
    // One history runs through all blocks, and what it holds after the last one stays in the
    // entry: a jump back to the loop start decodes from there.
    for (u32 i = 0; i < blocks; ++i)
        decode_adpcm_block(&ram[e->start + i * block_bytes], &e->samples[i * block_samples], e->history);
    // This reference is the table's own; cache_invalidate gives it back.
    e->refs = 1;
    e->valid = true;
    log_printf(log_spu, "cache_add: %08x->%08x\n", e->start, e->end);
    return e;
}

// Takes the entry out of the table but leaves its samples to voices that still hold it. May free
// e, so callers must not touch it afterwards without a reference.
void sound_core::cache_invalidate(cache_entry* e, u32 from, u32 to) {
    for (u32 a = e->start; a < e->end; a += block_bytes)
        if (block_table[a / block_bytes] == e)
            block_table[a / block_bytes] = nullptr;
    log_printf(log_spu, "cache_invalidate: %08x->%08x\n", e->start, e->end);
    // The range only grows until redecode resets it, so several writes between two refreshes add
    // up.
    e->inv_from = std::min(e->inv_from, from);
    e->inv_to = std::max(e->inv_to, to);
    // The table's reference is dropped once only; a second call on the same entry would otherwise
    // take one that belongs to a voice.
    bool was_valid = e->valid;
    e->valid = false;
    if (was_valid)
        unref(e);
}

void sound_core::invalidate_range(u32 start, u32 end) {
    end = std::min(end, spu_ram_size);
    // Starts at the block containing start, as one changed byte spoils the whole block. The first
    // hit empties all slots of its entry, so each entry is handled once, with the range clipped to
    // its own blocks.
    for (u32 a = start & ~(block_bytes - 1); a < end; a += block_bytes)
        if (cache_entry* e = block_table[a / block_bytes])
            cache_invalidate(e, std::max(start, e->start), std::min(end, e->end));
}

void sound_core::write_ram(u32 address, const u8* data, u32 size) {
    address &= spu_ram_size - 1;
    // The address wraps but the data does not: what would pass the end of RAM is cut off. In 512
    // KB, 0x20 bytes at 0x7fff0 store 16.
    size = std::min(size, spu_ram_size - address);
    std::memcpy(&ram[address], data, size);
    invalidate_range(address, address + size);
}

u16 sound_core::ram16(u32 address) const {
    address &= (spu_ram_size - 1) & ~1u;
    return u16(ram[address] | ram[address + 1] << 8);
}

void sound_core::decode_loop_cache(loop_cache* lc, const s16 hist[2]) {
    // Works on its own history, so the entry's end state that callers pass in stays as it was.
    s16 h[2] = {hist[0], hist[1]};
    for (u32 i = 0; i * block_samples < lc->len; ++i)
        decode_adpcm_block(&ram[lc->address + i * block_bytes], &lc->samples[i * block_samples], h);
}

// The same block decodes differently after a jump than in sequence, because the prediction starts
// from the samples before the jump. Up to four blocks are therefore kept per pair of source end
// (key) and target address, after which the plain samples take over. The target owns the result;
// null means the address lies outside it.
loop_cache* sound_core::find_loop_cache(cache_entry* target, u32 key, u32 address, const s16 hist[2]) {
    for (loop_cache* lc = target->loop_caches; lc; lc = lc->next)
        if (lc->key == key && lc->address == address)
            return lc;
    if (address < target->start || address >= target->end)
        return nullptr;
    auto* lc = new loop_cache;
    lc->key = key;
    lc->address = address;
    u32 blocks = std::min<u32>(4, (target->end - address) / block_bytes);
    lc->len = blocks * block_samples;
    decode_loop_cache(lc, hist);
    lc->next = target->loop_caches;
    target->loop_caches = lc;
    cache_bytes += 224;
    return lc;
}

// Brings an invalidated entry back in place, decoding only the changed blocks, so voices keep
// their pointers and position. All refusals come before the first change to the entry, which
// leaves update_pointer free to build a new one.
bool sound_core::redecode(cache_entry* e) {
    if (e->inv_from < e->start || e->inv_to > e->end || e->inv_from >= e->inv_to)
        return false;
    // The block structure must be as it was, and the blocks free.
    u32 a = e->start, loop = 0;
    bool has_loop = false;
    u8 last = 0;
    while (a < spu_ram_size) {
        // Another entry has taken this block since, and a block cannot have two owners.
        if (block_table[a / block_bytes])
            return false;
        u8 flags = ram[a + 1];
        if ((flags & 6) == 6)
            loop = a, has_loop = true;
        last = flags;
        a += block_bytes;
        if (flags & 1)
            break;
    }
    if (a != e->end || has_loop != e->has_loop || (has_loop && loop != e->loop_block))
        return false;
    e->repeats = (last & 2) != 0;
    u32 from = e->inv_from & ~(block_bytes - 1);
    u32 to = std::min(e->end, (e->inv_to + block_bytes - 1) & ~(block_bytes - 1));
    s16 h[2] = {0, 0};
    // Chooses the history for the first changed block. At the entry's start it is the state at the
    // entry's end, as for a buffer played in a circle; otherwise the state where the last
    // redecoding stopped or began. If 0x1000-0x2000 is refilled in halves with a refresh after
    // each, the second half continues from the first. With no match it starts from zero.
    if (from == e->start) {
        h[0] = e->history[0], h[1] = e->history[1];
    } else if (from == e->last_inv_to) {
        h[0] = e->resume[0], h[1] = e->resume[1];
    } else if (from == e->last_inv_from) {
        h[0] = e->resume_from[0], h[1] = e->resume_from[1];
    }
    e->resume_from[0] = h[0], e->resume_from[1] = h[1];
    for (u32 b = from; b < to; b += block_bytes)
        decode_adpcm_block(&ram[b], &e->samples[(b - e->start) / block_bytes * block_samples], h);
    e->resume[0] = h[0], e->resume[1] = h[1];
    if (to == e->end)
        e->history[0] = h[0], e->history[1] = h[1];
    // A loop cache that starts at the first changed block still holds the old sound. It comes
    // after the history update above, since it is decoded from the entry's end state.
    for (loop_cache* lc = e->loop_caches; lc; lc = lc->next)
        if (lc->address == from)
            decode_loop_cache(lc, e->history);
    e->last_inv_from = from;
    e->last_inv_to = to;
    // The empty range: the next min and max then take over the first write's bounds as they are.
    e->inv_from = none;
    e->inv_to = 0;
    e->valid = true;
    for (u32 b = e->start; b < e->end; b += block_bytes)
        block_table[b / block_bytes] = e;
    // Gives the table its reference again, which cache_invalidate had dropped.
    ++e->refs;
    return true;
}

// Moves a pointer from an invalidated entry to current data at the same place in RAM. False means
// nothing is left to play; p can then still hold a valid entry it has run past, so the caller has
// to release it.
bool sound_core::update_pointer(cache_pointer& p) {
    cache_entry* e = p.cache;
    if (!e)
        return false;
    if (e->valid)
        return p.index < e->dend();
    log_printf(log_spu, "cache_pointer::update: block %08x-%08x invalidated %08x-%08x\n", e->start,
               e->end, e->inv_from, e->inv_to);
    if (redecode(e))
        return p.index < e->dend() || (release(p), false);
    u32 offset = p.index;
    cache_entry* ne = get_sample_cache(e->start);
    // The new entry may begin earlier than the old one. If it starts at 0x1000 and the old one at
    // 0x1040, four blocks or 112 samples are added.
    u32 index = (e->start - ne->start) / block_bytes * block_samples + offset;
    // The data now ends before the voice's position, so the entry is sought from the block the
    // voice stands in: offset 60 is sample 4 of the block 0x20 past the old start.
    if (index >= ne->dend()) {
        u32 addr = e->start + (offset / block_samples) * block_bytes;
        if (addr < spu_ram_size) {
            ne = get_sample_cache(addr);
            index = (addr - ne->start) / block_bytes * block_samples + offset % block_samples;
        }
    }
    cache_pointer fresh;
    // The old entry is needed for its start address up to here, so it is released only after the
    // new one is held. The copy below hands over fresh's reference, so fresh itself must not be
    // released.
    acquire(fresh, ne, index);
    release(p);
    p = fresh;
    if (p.index < p.cache->dend())
        return true;
    release(p);
    return false;
}

// ---- voices ----

void sound_core::release_voice(voice_block& b, int v) {
    voice_state& vs = b.voices[v];
    release(vs.play);
    release(vs.loop);
    // lc is not counted: it belongs to an entry that the releases above may just have freed.
    vs.lc = nullptr;
    vs.in_lc = 0;
    vs.lcptr = -1;
}

void sound_core::set_voice_volume(voice_block& b, int v, int side) {
    u16 reg = side ? b.regs[v].volr : b.regs[v].voll;
    if (reg & 0x8000)
        return;  // sweeps are not emulated
    // Doubling moves bit 14 into the sign, and the shift back spreads it: 0x3fff stays 16383,
    // 0x4000 becomes -16384.
    s32 vol = s16(u16(reg << 1)) >> 1;
    (side ? b.voices[v].vol_r : b.voices[v].vol_l) = vol;
}

// Describes the envelope as straight pieces: env_step per output sample, and to_env samples until
// the level reaches the piece's bound, when render_voice calls again. Curves are pieces with a new
// step at each bound. False means that the envelope is over and the voice must stop.
bool sound_core::plan_envelope(voice_block& b, int v, bool recompute) {
    voice_state& vs = b.voices[v];
    const voice_regs& r = b.regs[v];
    s64 level = s32(vs.env_level);
    s32 step = 0;
    s64 bound = -1;
    // An exponential rise runs at the full rate up to 0x60000000 and from there at a quarter of
    // it, 8 rate entries lower.
    auto attack_like = [&](u32 i, bool expo) {
        if (expo && level < 0x60000000) {
            step = s32(rates[i + 16]);
            bound = 0x60000000;
        } else {
            step = s32(rates[expo ? i + 8 : i + 16]);
            bound = 0x7fffffff;
        }
    };
    // A phase that is already complete passes on to the next through continue, such as attack to
    // decay to sustain; the guard bounds these passes.
    for (int guard = 0; guard < 8; ++guard) {
        switch (vs.phase) {
        case env_attack:
            if (level >= 0x7fffffff) {
                level = 0x7fffffff;
                vs.phase = env_decay;
                continue;
            }
            attack_like(127 - ((r.adsl >> 8) & 0x7f), (r.adsl & 0x8000) != 0);
            break;
        case env_decay: {
            // The sustain nibble n gives (n + 1) * 0x8000000 - 1: 0 stands for 0x7ffffff and 15
            // for full level, where decay ends at once.
            s64 target = (s64(r.adsl & 15) << 27) + 0x7ffffff;
            if (level <= target || level < 0) {
                if (level < 0)
                    level = 0;
                vs.phase = env_sustain;
                // Lets sustain begin from full or zero level. Without it a sustain level of 15
                // would be held at the top instead of starting its fall.
                recompute = true;
                continue;
            }
            step = -s32(rates[4 * (31 - ((r.adsl >> 4) & 15)) + adj(u32(level)) + 8]);
            // The piece ends at the next lower multiple of 0x10000000, where the rate offset
            // changes, or at the target if that is higher. The -1 makes a level exactly on a
            // multiple aim for the one below: 0x70000000 goes to 0x60000000.
            bound = level == 0 ? 0 : std::max<s64>(target, (level - 1) & 0xf0000000);
            break;
        }
        case env_sustain: {
            if (!recompute && (level >= 0x7fffffff || level <= 0)) {
                vs.phase = env_held;
                continue;
            }
            u32 i = 127 - ((r.srrr >> 6) & 0x7f);
            bool expo = (r.srrr & 0x8000) != 0;
            if (r.srrr & 0x4000) {
                if (expo) {
                    step = -s32(rates[i + adj(u32(level)) + 5]);
                    bound = level <= 0 ? 0 : (level - 1) & 0xf0000000;
                } else {
                    step = -s32(rates[i + 17]);
                    bound = 0;
                }
            } else {
                attack_like(i, expo);
            }
            break;
        }
        case env_held:
            // env_step is still that of the last ramp, and its sign tells which end was reached.
            level = vs.env_step > 0 ? 0x7fffffff : 0;
            step = 0;
            bound = -1;
            break;
        case env_release:
            if (level > 0) {
                u32 i = 4 * (31 - (r.srrr & 31));
                if (r.srrr & 0x20) {
                    step = -s32(rates[i + adj(u32(level)) + 8]);
                    bound = (level - 1) & 0xf0000000;
                } else {
                    step = -s32(rates[i + 20]);
                    bound = 0;
                }
                break;
            }
            vs.phase = env_off;
            continue;
        default:
            vs.phase = env_off;
            vs.env_level = 0;
            vs.env_step = 0;
            vs.to_env = none;
            return false;
        }
        break;
    }
    vs.env_level = static_cast<u32>(std::clamp<s64>(level, 0, 0x7fffffff));
    vs.env_step = step;
    // Rounding up may carry the level slightly past the bound, and the next plan starts from
    // there. Falling from 0x7fffffff to 0x70000000 by 0x1000000 a sample takes 16 samples.
    if (step == 0 || bound < 0)
        vs.to_env = none;
    else if (step < 0)
        vs.to_env = ceil_div(s64(vs.env_level) - bound, -s64(step));
    else
        vs.to_env = ceil_div(bound - s64(vs.env_level), step);
    return true;
}

// Starts the voice afresh, dropping its old references first. compute_counters has to come last,
// as it reads the position, fraction and step set before it.
void sound_core::key_on(voice_block& b, int v) {
    voice_state& vs = b.voices[v];
    release_voice(b, v);
    u32 addr = (b.regs[v].addr << addr_shift) & (spu_ram_size - 1) & ~(block_bytes - 1);
    cache_entry* e = get_sample_cache(addr);
    acquire(vs.play, e, (addr - e->start) / block_bytes * block_samples);
    vs.keyon_time = get_system_time();
    vs.frac = 0;
    vs.in_lc = 0;
    vs.lcptr = -1;
    vs.rep_written = 0;
    vs.irq_just = 0;
    vs.unused_gain[0] = vs.unused_gain[1] = 1.0f;
    b.regs[v].curvol = 1;
    vs.env_level = 0;
    vs.env_step = 0;
    vs.phase = env_attack;
    plan_envelope(b, v, false);
    // Source samples per output sample in units of 1/4096: pitch 0x1000 at ratio 1 moves on by
    // exactly one.
    vs.step = static_cast<u32>(ratio * float(b.regs[v].pitch));
    compute_counters(b, v);
}

void sound_core::key_off(voice_block& b, int v) {
    voice_state& vs = b.voices[v];
    // Relies on the phase order: attack, decay, sustain and held come before release and off,
    // which are left alone. A to_env of 0 makes render_voice plan the release before it renders
    // another sample.
    if (vs.phase <= env_held) {
        vs.phase = env_release;
        vs.to_env = 0;
    }
}

void sound_core::apply_keyon_keyoff(voice_block& b) {
    u32 on = b.keyon_mask & voice_block::all_voices, off = b.keyoff_mask & voice_block::all_voices;
    b.changed_mask |= on | off;
    // Offs go first, so a voice named in both masks ends up playing.
    for (int v = 0; v < 24; ++v)
        if (off & (1u << v))
            key_off(b, v);
    for (int v = 0; v < 24; ++v)
        if (on & (1u << v))
            key_on(b, v);
    b.on_mask |= on;
    b.ended_mask &= ~on;
    b.keyon_mask = b.keyoff_mask = 0;
}

// The interrupt is matched by whole blocks. Reads the copy in irq_reg, so compute_counters or
// render_voice must have loaded it from the block.
u32 sound_core::irq_block() const {
    return (irq_reg << addr_shift) & (spu_ram_size - 1) & ~(block_bytes - 1);
}

void sound_core::compute_counters(voice_block& b, int v) {
    voice_state& vs = b.voices[v];
    irq_reg = b.irqaddr;
    irq_enabled = (b.ctrl & 0x40) != 0;
    // Set first, so each early return leaves no event pending.
    vs.to_end = vs.to_irq = none;
    cache_entry* e = vs.play.cache;
    if (!e || vs.step == 0 || (v > 0 && ((b.fm_mask >> v) & 1)))
        return;  // a modulated voice tests its position after every sample
    s64 pos = vs.play.index;
    // Position is measured in 1/4096 samples: with 10 samples left, no fraction and a step of
    // 6144, the end is reached after 7 output samples.
    vs.to_end = ceil_div((s64(e->dend()) - pos) * 4096 - vs.frac, vs.step);
    if (vs.in_lc && vs.lc)
        vs.to_end = std::min(vs.to_end, ceil_div((s64(vs.lc->len) - vs.lcptr) * 4096 - vs.frac, vs.step));
    if (!irq_enabled)
        return;
    u32 blk = irq_block();
    if (blk < e->start || blk >= e->end)
        return;
    s64 at = (blk - e->start) / block_bytes * block_samples;
    // A voice standing exactly on the block fires at once, but not if it just did: irq_just stops
    // the same position from firing again before the voice has moved.
    if (at > pos || (at == pos && vs.frac == 0 && !vs.irq_just))
        vs.to_irq = ceil_div((at - pos) * 4096 - vs.frac, vs.step);
}

void sound_core::refresh_voices(voice_block& b) {
    // A change of RAM or of the interrupt address can concern any voice, so it counts as a change
    // to all 24.
    if (b.changed_mask & (voice_block::changed_ram | voice_block::changed_irq)) {
        b.changed_mask &= ~(voice_block::changed_ram | voice_block::changed_irq);
        b.changed_mask |= voice_block::all_voices;
    }
    u32 changed = b.changed_mask & voice_block::all_voices;
    for (int v = 0; v < 24; ++v) {
        if (!(changed & (1u << v)))
            continue;
        voice_state& vs = b.voices[v];
        if (vs.play.cache) {
            cache_entry* before = vs.play.cache;
            if (!update_pointer(vs.play)) {
                release_voice(b, v);
            } else {
                // The loop cache belonged to the entry that was left and may have been freed with
                // it.
                if (vs.play.cache != before)
                    vs.in_lc = 0, vs.lc = nullptr, vs.lcptr = -1;
                vs.step = static_cast<u32>(ratio * float(b.regs[v].pitch));
                compute_counters(b, v);
            }
        }
    }
    b.changed_mask &= ~voice_block::all_voices;
}

// On success target holds a counted reference, which the caller must release or take over. The
// address comes from the repeat register once that was written, otherwise from the marked block in
// the data.
bool sound_core::find_loop_target(voice_block& b, int v, cache_pointer& target, u32* address) {
    voice_state& vs = b.voices[v];
    cache_entry* e = vs.play.cache;
    if (!e->repeats)
        return false;
    u32 a = 0;
    if (!vs.rep_written) {
        if (!e->has_loop)
            return false;
        a = e->loop_block;
    } else {
        // Rounds up to a block, so 0x1008 becomes 0x1010. Address 0 counts as no loop.
        a = ((b.regs[v].repaddr << addr_shift) + block_bytes - 1) & ~(block_bytes - 1);
        a &= spu_ram_size - 1;
        if (a == 0)
            return false;
    }
    // Building another entry may invalidate the playing one, but vs.play keeps it alive, so
    // callers can still read its end and history.
    cache_entry* t = (a >= e->start && a < e->end) ? e : get_sample_cache(a);
    acquire(target, t, (a - t->start) / block_bytes * block_samples);
    *address = a;
    return true;
}

// Finds the sample that follows the last one, for interpolation across the loop. The loop cache is
// preferred because it continues from the history at the end; a voice that will stop fades towards
// 0.
s16 sound_core::tail_sample(voice_block& b, int v) {
    voice_state& vs = b.voices[v];
    cache_pointer t;
    u32 a = 0;
    if (!vs.play.cache || !find_loop_target(b, v, t, &a))
        return 0;
    s16 s = t.cache->samples[t.index];
    if (loop_cache* lc = find_loop_cache(t.cache, vs.play.cache->end, a, vs.play.cache->history))
        if (lc->len)
            s = lc->samples[0];
    release(t);
    return s;
}

// The voice passed the end of its data: loop or stop. False when it stops.
bool sound_core::end_of_data(voice_block& b, int v, bool* irq) {
    voice_state& vs = b.voices[v];
    b.ended_mask |= 1u << v;
    cache_entry* e = vs.play.cache;
    // A step can jump past the end. The excess carries over into the target so the pitch stays
    // even: index 282 in 280 samples resumes 2 samples in.
    u32 over = vs.play.index - e->dend();
    cache_pointer t;
    u32 a = 0;
    if (!find_loop_target(b, v, t, &a)) {
        b.stop_mask &= ~(1u << v);
        if (irq_enabled && b.irqaddr == b.regs[v].repaddr)
            *irq = true;
        return false;
    }
    loop_cache* lc = find_loop_cache(t.cache, e->end, a, e->history);
    u32 from = t.index;
    t.index += over;
    // The old entry has to stay held until its end and history were used above, for it may be
    // freed here. vs.play then takes over t's reference, so t is not released.
    release(vs.loop);
    acquire(vs.loop, t.cache, from);
    release(vs.play);
    vs.play = t;
    // The step overshot even the target's data, which leaves nothing to play.
    if (vs.play.index >= vs.play.cache->dend())
        return false;
    vs.lc = lc;
    vs.lcptr = s32(over);
    vs.in_lc = lc && over < lc->len;
    if (!vs.in_lc)
        vs.lc = nullptr, vs.lcptr = -1;
    if (irq_enabled) {
        u32 blk = irq_block();
        u32 start = vs.play.cache->start;
        // The jump may land on or skip over the interrupt block, which compute_counters could not
        // foresee, so everything from the loop start to the new position is tested, both ends
        // included.
        u32 at = blk >= start && blk < vs.play.cache->end ? (blk - start) / block_bytes * block_samples : none;
        if (b.irqaddr == b.regs[v].repaddr || (at != none && at >= from && at <= vs.play.index))
            *irq = true;
    }
    return true;
}

// Renders n samples that must not cross an event, as the caller has ensured; the envelope is then
// one straight line. Adds to out and writes the voice's state back only after the loop, so
// tail_sample still sees the entry being played.
void sound_core::render_run(voice_block& b, int v, u32 n, s16* out, const s16* noise,
                            const s16* mod, s16* capture) {
    voice_state& vs = b.voices[v];
    cache_entry* e = vs.play.cache;
    const bool use_noise = (b.noise_mask >> v) & 1;
    const bool fm = v > 0 && ((b.fm_mask >> v) & 1);
    const bool interp = sound_config.interpolate;
    const s64 level = vs.env_level;
    const s64 step = vs.env_step;
    const s16* data = e->samples.data();
    const u32 dend = e->dend();
    const loop_cache* lc = vs.in_lc ? vs.lc : nullptr;
    bool have_tail = false;
    s16 tail = 0;
    u32 idx = vs.play.index;
    u32 lci = lc ? u32(vs.lcptr) : 0;
    u32 frac = vs.frac;
    for (u32 i = 0; i < n; ++i) {
        s64 env = std::clamp<s64>(level + s64(i) * step, 0, 0x7fffffff);
        s32 x;
        if (use_noise) {
            // Noise replaces the samples only; the position below moves on as usual, so the voice
            // still reaches its end and its interrupts.
            x = noise[2 * i];
        } else {
            s32 s0 = lc && lci < lc->len ? lc->samples[lci] : (idx < dend ? data[idx] : 0);
            if (interp) {
                s32 s1;
                if (lc && lci + 1 < lc->len)
                    s1 = lc->samples[lci + 1];
                else if (idx + 1 < dend)
                    s1 = data[idx + 1];
                else {
                    // Looked up once a run at most, since it may have to decode data.
                    if (!have_tail)
                        tail = tail_sample(b, v), have_tail = true;
                    s1 = tail;
                }
                // Linear between neighbours: 100 and 200 at a fraction of 1024 give 125.
                x = s0 + (((s1 - s0) * s32(frac)) >> 12);
            } else {
                x = s0;
            }
        }
        // The next voice is modulated by this one after its envelope but before its volume, so
        // that signal is computed first and the volume applied to it afterwards.
        if (capture) {
            s32 c = s32((0x3fffll * env) >> 14) >> 16;
            s32 cl = (x * c) >> 15, cr = (x * c) >> 15;
            capture[2 * i] = sat16(cl);
            capture[2 * i + 1] = sat16(cr);
            out[2 * i] = sat16(out[2 * i] + ((s64(cl) * vs.vol_l) >> 15));
            out[2 * i + 1] = sat16(out[2 * i + 1] + ((s64(cr) * vs.vol_r) >> 15));
        } else {
            // Volume times envelope as a 15-bit fraction: volume 0x3fff at full level gives 32765,
            // close to 1.
            s32 l = s32((s64(vs.vol_l) * env) >> 14) >> 16;
            s32 r = s32((s64(vs.vol_r) * env) >> 14) >> 16;
            out[2 * i] = sat16(out[2 * i] + ((x * l) >> 15));
            out[2 * i + 1] = sat16(out[2 * i + 1] + ((x * r) >> 15));
        }
        // The modulator scales the step around 1: 0 leaves it alone, 0x4000 makes it half as fast
        // again, and -0x8000 stops the voice.
        u32 st = fm ? u32((s64(mod[2 * i]) + 0x8000) * s64(vs.step) >> 15) : vs.step;
        frac += st;
        u32 adv = frac >> 12;
        frac &= 0xfff;
        idx += adv;
        lci += adv;
    }
    vs.play.index = idx;
    if (lc)
        vs.lcptr = s32(lci);
    vs.frac = frac;
    vs.env_level = static_cast<u32>(std::clamp<s64>(level + s64(n) * step, 0, 0x7fffffff));
}

// Renders n samples as a series of runs, handling the events due after each. A run of 0 is normal,
// for an event due at once. False means the voice ended within the span; what it rendered before
// stays in out.
bool sound_core::render_voice(voice_block& b, int v, u32 n, s16* out, const s16* noise,
                              const s16* mod, s16* capture) {
    voice_state& vs = b.voices[v];
    voice_regs& r = b.regs[v];
    irq_reg = b.irqaddr;
    irq_enabled = (b.ctrl & 0x40) != 0;
    const bool fm = v > 0 && ((b.fm_mask >> v) & 1);
    u32 done = 0;
    int idle = 0;
    auto stop = [&] {
        release_voice(b, v);
        vs.phase = env_off;
        vs.env_level = 0;
        r.curvol = 0;
        return false;
    };
    if (!vs.play.cache || vs.play.index >= vs.play.cache->dend())
        return stop();
    while (done < n) {
        // A modulated voice has a new step at each sample, so its events cannot be counted ahead
        // and it goes one sample at a time.
        u32 run = fm ? 1 : n - done;
        if (!fm)
            run = std::min(run, vs.to_end);
        run = std::min({run, vs.to_irq, vs.to_env});
        u32 before = vs.play.index;
        if (run) {
            idle = 0;
            render_run(b, v, run, out + 2 * done, noise ? noise + 2 * done : nullptr,
                       mod ? mod + 2 * done : nullptr, capture ? capture + 2 * done : nullptr);
            if (vs.to_env != none)
                vs.to_env -= run;
        } else if (++idle > 64) {
            return stop();  // events that never let the voice move
        }
        done += run;
        bool irq = vs.to_irq != none && vs.to_irq <= run;
        if (run)
            vs.irq_just = 0;
        if (fm && irq_enabled && !irq) {
            u32 blk = irq_block();
            cache_entry* e = vs.play.cache;
            if (blk >= e->start && blk < e->end) {
                // Strictly past the earlier position, so a voice resting on the block does not
                // fire again with every sample.
                u32 at = (blk - e->start) / 16 * 28;
                irq = at > before && at <= vs.play.index;
            }
        }
        if (vs.in_lc && vs.lc && vs.lcptr >= s32(vs.lc->len))
            vs.in_lc = 0, vs.lc = nullptr, vs.lcptr = -1;
        bool stopped = false;
        if (vs.play.index >= vs.play.cache->dend())
            stopped = !end_of_data(b, v, &irq);
        // Reaching the address and looping onto it share one interrupt. This comes before the stop
        // below, so a voice that ends here still raises it.
        if (irq && irq_enabled) {
            raise_irq(b);
            vs.to_irq = none;
            vs.irq_just = 1;
        }
        if (stopped)
            return stop();
        if (vs.to_env == 0 && !plan_envelope(b, v, false))
            return stop();
        r.curvol = u16(vs.env_level >> 16);
        // The loop, the interrupt and the move itself all change the distances, so both counters
        // are worked out anew after each run.
        compute_counters(b, v);
    }
    return true;
}

void sound_core::fill_noise(voice_block& b, s16* noise, u32 n) {
    u32 clock = (b.ctrl >> 8) & 0x3f;
    // The divisor is 1 to 64, so it cannot be zero. Clock 0 gives 1536, about one new value in 43
    // samples; clock 63 gives 98304, more than one a sample, hence the inner while.
    u32 inc = u32(65536.0 / double(64 - clock)) * 3 / 2;
    for (u32 i = 0; i < n; ++i) {
        noise[2 * i] = noise[2 * i + 1] = s16(b.noise_sample);
        b.noise_phase += inc;
        while (b.noise_phase > 0xffff) {
            b.noise_phase -= 0xffff;
            s32 old = noise_state;
            // A 15-bit shift register whose new top bit is the inverse of bit 1 xor bit 0. Zero
            // does not stick: it leads to 0x4000.
            noise_state = ((old >> 1) | ((((~old) >> 1) ^ old) & 1) << 14) & 0x7fff;
            b.noise_sample = u16(noise_state * 2);
        }
    }
}

void sound_core::mix_voices(voice_block& b, s16* dry, s16* reverb, s16* modulation, s16* noise, u32 n) {
    // The temporary buffers hold no more than this, so of a longer request only the first part is
    // rendered.
    n = std::min(n, tmp_mix_samples);
    refresh_voices(b);
    u32 on = b.on_mask & voice_block::all_voices;
    if (on & b.noise_mask)
        fill_noise(b, noise, n);
    // A voice that goes to both sides of just one output is rendered straight into it. Any other
    // mix, such as dry on both sides with reverb on the left, goes through the temporary buffer
    // and is added side by side.
    u32 dry_both = b.dry_left & b.dry_right, rev_any = b.rev_left | b.rev_right;
    u32 rev_both = b.rev_left & b.rev_right, dry_any = b.dry_left | b.dry_right;
    u32 vout = dry_both & ~rev_any, vrev = rev_both & ~dry_any;
    bool mod_filled = false;
    for (int v = 0; v < 24; ++v) {
        u32 bit = 1u << v;
        bool next_fm = v < 23 && ((b.fm_mask >> (v + 1)) & 1);
        if (!(on & bit)) {
            b.regs[v].curvol = 0;
            mod_filled = false;
            continue;
        }
        bool fm = v > 0 && (b.fm_mask & bit);
        // The voice before is silent, so the buffer may hold older sound. Zeros leave the pitch
        // unmodulated.
        if (fm && !mod_filled)
            std::fill(modulation, modulation + 2 * n, s16(0));
        s16* cap = nullptr;
        if (next_fm) {
            cap = capture_buf.data();
            std::fill(cap, cap + 2 * n, s16(0));
        }
        s16* target;
        if (vout & bit) {
            target = dry;
        } else if (vrev & bit) {
            target = reverb;
        } else {
            target = tmp_mixbuffer.data();
            std::fill(target, target + 2 * n, s16(0));
        }
        bool alive = render_voice(b, v, n, target, noise, modulation, cap);
        // Copied only after rendering, because this voice may itself have been reading modulation
        // from the voice before it.
        if (cap)
            std::copy(cap, cap + 2 * n, modulation);
        mod_filled = next_fm;
        if (target == tmp_mixbuffer.data()) {
            for (u32 i = 0; i < n; ++i) {
                if (b.dry_left & bit) dry[2 * i] = sat16(dry[2 * i] + target[2 * i]);
                if (b.dry_right & bit) dry[2 * i + 1] = sat16(dry[2 * i + 1] + target[2 * i + 1]);
                if (b.rev_left & bit) reverb[2 * i] = sat16(reverb[2 * i] + target[2 * i]);
                if (b.rev_right & bit) reverb[2 * i + 1] = sat16(reverb[2 * i + 1] + target[2 * i + 1]);
            }
        }
        if (!alive)
            b.on_mask &= ~bit;
    }
}

// ---- state ----

bool sound_core::save_ram(output_stream& out) const { return out.write(ram.data(), ram.size()); }

// Per voice: the play pointer as u32 -1, or u32 entry start and u32
// sample index; then the loop pointer the same way, followed (when it has
// an entry) by the loop cache's u32 key and u32 address (-1 and 0: none).
bool sound_core::save_voice_pointers(const voice_block& b, output_stream& out) const {
    bool ok = true;
    for (const voice_state& vs : b.voices) {
        auto put = [&](const cache_pointer& p) {
            if (!p.cache)
                return out.write_u32(none);
            return out.write_u32(p.cache->start) && out.write_u32(p.index);
        };
        ok = ok && put(vs.play) && put(vs.loop);
        if (vs.loop.cache) {
            const loop_cache* lc = vs.in_lc ? vs.lc : nullptr;
            ok = ok && out.write_u32(lc ? lc->key : none) && out.write_u32(lc ? lc->address : 0);
        }
    }
    return ok;
}

// Reads into plain records and leaves the voices alone, so a bad state can be refused before
// anything changes. An index must fit between its start and the end of RAM: the last block allows
// 0 to 27.
bool sound_core::read_voice_pointers(input_stream& in, std::array<saved_pointers, 24>& out) const {
    auto get = [&](u32* start, u32* index) {
        if (!in.read_u32(start))
            return false;
        if (*start == none)
            return true;
        return in.read_u32(index) && *start < spu_ram_size && !(*start & (block_bytes - 1)) &&
               *index < (spu_ram_size - *start) / block_bytes * block_samples;
    };
    for (saved_pointers& s : out) {
        s = {};
        if (!get(&s.play_start, &s.play_index) || !get(&s.loop_start, &s.loop_index))
            return false;
        if (s.loop_start == none)
            continue;
        if (!in.read_u32(&s.lc_key) || !in.read_u32(&s.lc_address))
            return false;
        // The key is the end of an entry, one past its last byte, so it may equal the RAM size
        // while the address may not.
        if (s.lc_key != none && (s.lc_key > spu_ram_size || s.lc_address >= spu_ram_size ||
                                 (s.lc_address & (block_bytes - 1))))
            return false;
    }
    return true;
}

// Entries are decoded from RAM and the loop position is read from the voices, so both must already
// hold the loaded state.
void sound_core::rebuild_voice_pointers(voice_block& b, const std::array<saved_pointers, 24>& saved) {
    auto make = [&](cache_pointer& p, u32 start, u32 index) {
        if (start == none)
            return;
        cache_entry* e = get_sample_cache(start);
        u32 i = (start - e->start) / block_bytes * block_samples + index;
        // A position past the end of the data leaves the pointer empty, and such a voice stops
        // when it is next rendered.
        if (i < e->dend())
            acquire(p, e, i);
    };
    for (int v = 0; v < 24; ++v) {
        voice_state& vs = b.voices[v];
        const saved_pointers& s = saved[v];
        // Taken before release_voice resets them.
        u8 in_lc = vs.in_lc;
        s32 lcptr = vs.lcptr;
        release_voice(b, v);
        make(vs.play, s.play_start, s.play_index);
        make(vs.loop, s.loop_start, s.loop_index);
        vs.in_lc = 0;
        vs.lcptr = -1;
        if (vs.play.cache && vs.play.cache == vs.loop.cache && in_lc && s.lc_key != none && lcptr >= 0) {
            // The looping entry's history is gone with it; the loop cache
            // is rebuilt from the history at the end of its own entry.
            loop_cache* lc = find_loop_cache(vs.play.cache, s.lc_key, s.lc_address, vs.play.cache->history);
            if (lc && u32(lcptr) < lc->len) {
                vs.lc = lc;
                vs.in_lc = 1;
                vs.lcptr = lcptr;
            }
        }
    }
}
