// The sound engine under the PS1 SPU (and later the PS2 one): sound RAM of
// 4-bit ADPCM blocks, a cache of decoded blocks, 24-voice blocks with
// pitch, pitch modulation, noise and ADSR envelopes mixed into stereo
// buffers, and the output stream to the sound card.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/stream.h"
#include "platform/types.h"
#include "src/sound_stream.h"

// The sound settings the core and the SPU read.
struct sound_settings {
    int frequency = -1;  // output rate; -1 = the core's native rate
    bool sync = true;
    bool reverb = true;
    bool interpolate = true;
    int latency = 20;  // ms
};
extern sound_settings sound_config;

inline s16 sat16(s64 v) { return static_cast<s16>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// ADPCM prediction filters (f0, f1); numbers past the table decode as 0.
struct adpcm_filter {
    s32 f0, f1;
};
constexpr std::array<adpcm_filter, 5> adpcm_filters{{{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}}};
inline adpcm_filter adpcm_filter_for(u32 n) { return n < adpcm_filters.size() ? adpcm_filters[n] : adpcm_filters[0]; }

// One nibble through the decoder; hist = {s1, s2}, updated.
inline s16 adpcm_sample(u32 nibble, u32 shift, adpcm_filter f, s16 hist[2]) {
    s32 x = s32(s16(u16(nibble << 12))) >> shift;
    x += (f.f0 * hist[0] + f.f1 * hist[1] + 32) >> 6;
    s16 s = sat16(x);
    hist[1] = hist[0];
    hist[0] = s;
    return s;
}

// A 16-byte sound RAM block into 28 samples.
void decode_adpcm_block(const u8* block, s16 out[28], s16 hist[2]);

struct cache_entry;

// A re-decoded start of a loop target, decoded with the history at the end
// of the entry that loops into it.
struct loop_cache {
    static constexpr u32 max_samples = 112;
    u32 key = 0;      // end of the looping entry
    u32 address = 0;  // first block
    u32 len = 0;
    s16 samples[max_samples] = {};
    loop_cache* next = nullptr;
};

// Decoded samples of a run of blocks from a start block to its end block.
struct cache_entry {
    u32 start = 0, end = 0;
    u32 inv_from = ~0u, inv_to = 0;  // written since the last decode
    u32 loop_block = 0;              // block with repeat and loop start; 0 = none
    u32 last_inv_to = ~0u;           // end of the last re-decode (block aligned)
    u32 last_inv_from = ~0u;         // its start
    std::vector<s16> samples;
    bool has_loop = false;
    u32 loop_index = 0;  // sample of loop_block
    s16 history[2] = {};
    s16 resume[2] = {};       // decoder state at last_inv_to
    s16 resume_from[2] = {};  // decoder state at last_inv_from
    u32 refs = 0;
    bool valid = true;
    bool repeats = false;
    loop_cache* loop_caches = nullptr;

    u32 dend() const { return static_cast<u32>(samples.size()); }
};

// A position in an entry, holding a reference to it.
struct cache_pointer {
    cache_entry* cache = nullptr;
    u32 index = 0;
};

struct voice_regs {
    u16 voll = 0, volr = 0, pitch = 0, adsl = 0, srrr = 0, curvol = 0;
    u32 addr = 0, repaddr = 0;
};

enum envelope_phase : u32 { env_attack, env_decay, env_sustain, env_held, env_release, env_off };

struct voice_state {
    cache_pointer play;
    cache_pointer loop;
    loop_cache* lc = nullptr;  // belongs to play's entry
    u32 frac = 0;
    s32 lcptr = -1;
    u32 phase = env_off;
    s32 env_step = 0;
    u32 env_level = 0;
    float unused_gain[2] = {1.0f, 1.0f};
    s32 vol_l = 0, vol_r = 0;
    u32 step = 0;
    u32 to_end = ~0u, to_irq = ~0u, to_env = ~0u;
    u8 irq_just = 0;
    u8 in_lc = 0;
    u8 rep_written = 0;
    u64 keyon_time = 0;
};

// The registers and voices of 24 voices; saved as a 0xB1C-byte image.
struct voice_block {
    static constexpr u32 image_size = 0xb1c;
    static constexpr u32 all_voices = 0xffffff;
    static constexpr u32 changed_reverb = 1u << 24;
    static constexpr u32 changed_ram = 1u << 25;
    static constexpr u32 changed_irq = 1u << 26;

    std::array<voice_regs, 24> regs{};
    u16 ctrl = 0, noise_sample = 0;
    u32 irqaddr = 0;
    u32 changed_mask = ~0u;
    u32 noise_mask = 0, fm_mask = 0, stop_mask = 0;
    u32 dry_left = 0, dry_right = 0, rev_left = 0, rev_right = 0;
    u32 on_mask = 0, ended_mask = 0, keyon_mask = 0, keyoff_mask = 0;
    std::array<voice_state, 24> voices{};
    u32 noise_phase = 0;

    // Pointer slots are written as 0.
    void store(u8* image) const;
    // Takes the values of an image; pointers are left alone (rebuilt by
    // the caller). False, with nothing changed, when a value is out of range.
    bool restore(const u8* image);
};

class sound_core {
public:
    static constexpr u32 tmp_mix_samples = 16384;

    sound_core(u32 ram_size, u32 native_rate, u32 addr_shift);
    virtual ~sound_core();
    sound_core(const sound_core&) = delete;
    sound_core& operator=(const sound_core&) = delete;

    virtual void open_output();
    virtual void close_output();
    virtual void raise_irq(voice_block& block) = 0;
    virtual void restart_output();
    // The SoundStatus hotkey: shows or hides the device's status overlay.
    virtual void toggle_status_display() {}

    u32 output_rate() const;
    // One frame into the stream: every region it hands out (the first at
    // least `lead` bytes) goes through fill(piece, bytes). False without a
    // stream.
    template <typename Fill>
    bool write_stream_frame(u32 lead, Fill&& fill);
    void shut_output() { close_output(); }
    void pause_output(bool pause);
    void set_volume(float volume);
    float get_volume();
    void set_mute(bool mute);
    bool is_muted();

    void apply_keyon_keyoff(voice_block& b);
    void refresh_voices(voice_block& b);
    // Adds n stereo samples of the voices in on_mask to dry and reverb.
    void mix_voices(voice_block& b, s16* dry, s16* reverb, s16* modulation, s16* noise, u32 n);
    void set_voice_volume(voice_block& b, int v, int side);
    bool plan_envelope(voice_block& b, int v, bool recompute);
    void release_voice(voice_block& b, int v);

    void invalidate_range(u32 start, u32 end);
    void cache_invalidate(cache_entry* e, u32 from, u32 to);
    cache_entry* get_sample_cache(u32 address);
    // Repairs a pointer into an invalidated entry; false (pointer
    // released) when its position is gone.
    bool update_pointer(cache_pointer& p);
    void acquire(cache_pointer& p, cache_entry* e, u32 index);
    void release(cache_pointer& p);

    // Sound RAM writes that keep the cache honest.
    void write_ram(u32 address, const u8* data, u32 size);
    u16 ram16(u32 address) const;

    bool save_ram(output_stream& out) const;
    bool save_voice_pointers(const voice_block& b, output_stream& out) const;

    // One voice's saved pointers, read and checked before any is used.
    struct saved_pointers {
        u32 play_start = ~0u, play_index = 0;
        u32 loop_start = ~0u, loop_index = 0;
        u32 lc_key = ~0u, lc_address = 0;
    };
    bool read_voice_pointers(input_stream& in, std::array<saved_pointers, 24>& out) const;
    // Rebuilds the voices' pointers (their entries from the current RAM).
    void rebuild_voice_pointers(voice_block& b, const std::array<saved_pointers, 24>& saved);
    // Drops every cache entry from the table.
    void invalidate_all() { invalidate_range(0, spu_ram_size); }

    std::array<u32, 160> rates{};
    s32 noise_state = 12345;
    std::vector<s16> tmp_mixbuffer;
    std::vector<s16> capture_buf;  // a modulator's output for the next voice
    std::vector<cache_entry*> block_table;
    sound_stream* stream = nullptr;
    u32 native_rate;
    u32 addr_shift;
    float ratio = 1.0f;
    std::vector<u8> ram;
    u32 spu_ram_size;
    u64 cache_bytes = 0;

private:
    void unref(cache_entry* e);
    void free_entry(cache_entry* e);
    bool redecode(cache_entry* e);
    loop_cache* find_loop_cache(cache_entry* target, u32 key, u32 address, const s16 hist[2]);
    void decode_loop_cache(loop_cache* lc, const s16 hist[2]);
    bool find_loop_target(voice_block& b, int v, cache_pointer& target, u32* address);
    void key_on(voice_block& b, int v);
    void key_off(voice_block& b, int v);
    void compute_counters(voice_block& b, int v);
    bool render_voice(voice_block& b, int v, u32 n, s16* out, const s16* noise, const s16* mod,
                      s16* capture);
    void render_run(voice_block& b, int v, u32 n, s16* out, const s16* noise, const s16* mod,
                    s16* capture);
    bool end_of_data(voice_block& b, int v, bool* irq);
    s16 tail_sample(voice_block& b, int v);
    void fill_noise(voice_block& b, s16* noise, u32 n);
    u32 irq_block() const;
    u32 irq_reg = 0;        // irqaddr of the block being mixed
    bool irq_enabled = false;
};

template <typename Fill>
bool sound_core::write_stream_frame(u32 lead, Fill&& fill) {
    if (!stream)
        return false;
    u8 *p1 = nullptr, *p2 = nullptr;
    u32 s1 = 0, s2 = 0;
    stream->lock_region(&p1, &s1, &p2, &s2, lead);
    u8 *l1 = p1, *l2 = p2;
    u32 ls1 = s1, ls2 = s2;
    for (int guard = 0; guard < 64 && (s1 || s2); ++guard) {
        if (p1 && s1)
            fill(p1, s1);
        if (p2 && s2)
            fill(p2, s2);
        stream->next_region(&p1, &s1, &p2, &s2);
    }
    stream->unlock_region(l1, ls1, l2, ls2);
    return true;
}
