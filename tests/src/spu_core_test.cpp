/*
 * Drives the sound core without a device around it: blocks go into its RAM, a voice's registers
 * are filled in a bare voice block, the voice is keyed on and mixed, and envelope, position and
 * masks are read back. Positions count decoded samples, 28 to a 16-byte block. A RAM write
 * invalidates decoded data at once, but a voice picks the change up in a later refresh, so tests
 * that write during play flag the change and refresh by hand.
 */
#include "src/spu_core.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/adpcm_blocks.h"

namespace {

// Receives the IRQs a device would. mixed moves on after a mixing call returns, so an IRQ raised
// inside a call is stored with the count at that call's start; the figure is exact when calls are
// one sample long.
struct test_core : sound_core {
    test_core() : sound_core(0x80000, 44100, 3) {}
    void raise_irq(voice_block&) override { irqs.push_back(mixed); }
    std::vector<u32> irqs;  // sample index of each IRQ, in output samples
    u32 mixed = 0;
};

struct core_test : ::testing::Test {
    sound_settings saved = sound_config;
    test_core core;
    voice_block b;
    std::vector<s16> dry = std::vector<s16>(2 * 16384), rev = dry, mod = dry, noise = dry;

    core_test() {
        sound_config = {};
        sound_config.interpolate = false;
        b.dry_left = b.dry_right = voice_block::all_voices;
    }
    ~core_test() override {
        // Playing voices still hold cache entries, so they are released here, while both the core
        // and the block exist.
        for (int v = 0; v < 24; ++v)
            core.release_voice(b, v);
        sound_config = saved;
    }

    // Goes through write_ram rather than straight into ram, so that decoded entries over the block
    // are marked invalid. A playing voice also needs changed_ram set and a refresh before it uses
    // the new data.
    void put(u32 address, const std::array<u8, 16>& block) { core.write_ram(address, block.data(), 16); }

    // Voice v on at a byte address: attack 0 linear, sustain held at the top.
    void key_on(int v, u32 address, u16 pitch = 0x1000, u16 adsl = 0x000f, u16 srrr = 0x1fc0) {
        voice_regs& r = b.regs[v];
        r.addr = address / 8;
        r.pitch = pitch;
        r.adsl = adsl;
        r.srrr = srrr;
        r.voll = r.volr = 0x3fff;
        core.set_voice_volume(b, v, 0);
        core.set_voice_volume(b, v, 1);
        b.keyon_mask |= 1u << v;
        // The key-on bit takes effect when it is applied; after the refresh the voice has a
        // decoded entry, which is why tests can read play.cache straight after key_on.
        core.apply_keyon_keyoff(b);
        core.refresh_voices(b);
    }

    // Mixes n samples one at a time (IRQs are then seen at their sample).
    void mix(u32 n, bool one_by_one = false) {
        while (n) {
            // Unless one_by_one is set, a call takes up to 16384 samples, which is what the stereo
            // buffers hold: mix(5000) is one call, mix(200, true) is 200.
            u32 k = one_by_one ? 1 : std::min(n, 16384u);
            std::fill(dry.begin(), dry.begin() + 2 * k, s16(0));
            core.mix_voices(b, dry.data(), rev.data(), mod.data(), noise.data(), k);
            core.mixed += k;
            n -= k;
        }
    }

    // A fresh decode of the blocks at [start, end) from a zero history.
    std::vector<s16> fresh(u32 start, u32 end) {
        // 0x20 bytes give 56 samples. h runs on from block to block, so a decode begun in the
        // middle of a run matches playback only if the first block's filter uses no history.
        std::vector<s16> out((end - start) / 16 * 28);
        s16 h[2] = {0, 0};
        for (u32 a = start; a < end; a += 16)
            decode_adpcm_block(&core.ram[a], &out[(a - start) / 16 * 28], h);
        return out;
    }
};

TEST(adpcm, nibbles_shift_filter_and_history_give_saturated_samples) {
    struct row {
        u32 nibble, shift, filter;
        s16 s1, s2;
        s16 expected;
    } rows[] = {
        {0x1, 0, 0, 0, 0, 4096},
        {0x7, 12, 0, 0, 0, 7},
        {0x8, 0, 0, 0, 0, -32768},
        {0x8, 15, 0, 0, 0, -1},                  // the largest shift keeps the sign
        {0xf, 4, 0, 0, 0, -256},
        {0x0, 0, 1, 1000, 0, 938},                // (60 * 1000 + 32) >> 6
        {0x0, 0, 2, 1000, 500, 1391},             // (115 * 1000 - 52 * 500 + 32) >> 6
        {0x0, 0, 3, 1000, 500, 1102},             // (98 * 1000 - 55 * 500 + 32) >> 6
        {0x0, 0, 4, 1000, 500, 1438},             // (122 * 1000 - 60 * 500 + 32) >> 6
        {0x7, 0, 1, 32767, 0, 32767},             // saturates high
        {0x8, 0, 1, -32768, 0, -32768},           // saturates low
        {0x0, 0, 5, 1000, 500, 0},                // filters past the table predict nothing
        {0x0, 0, 15, 1000, 500, 0},
    };
    // The nibble becomes the top four bits of a 16-bit value and is shifted down with its sign:
    // 0xf is -4096, and shift 4 makes it -256. The prediction is added and the sum clamped, so
    // 28672 + 30719 ends at 32767, and that clamped value enters the history.
    for (const row& r : rows) {
        s16 hist[2] = {r.s1, r.s2};
        s16 s = adpcm_sample(r.nibble, r.shift, adpcm_filter_for(r.filter), hist);
        EXPECT_EQ(s, r.expected) << "nibble " << r.nibble << " shift " << r.shift << " filter " << r.filter;
        EXPECT_EQ(hist[0], r.expected);
        EXPECT_EQ(hist[1], r.s1);
    }
}

TEST(adpcm, a_block_decodes_low_nibble_first) {
    std::array<u8, 28> nib{};
    nib[0] = 1, nib[1] = 2, nib[27] = 0xf;
    auto blk = adpcm_block(12, 0, 0, nib);
    EXPECT_EQ(blk[2], 0x21);
    s16 out[28], h[2] = {0, 0};
    decode_adpcm_block(blk.data(), out, h);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[27], -1);
}

TEST_F(core_test, rate_table_follows_the_doubling_groups) {
    const auto& r = core.rates;
    // The expected values fit (4 + i % 4) << ((i - 32) / 4) from entry 32 on: entry 36 is 4 << 1 =
    // 8, entry 143 is 7 << 27. Below 32 the same pattern shifts right, which leaves nothing under
    // entry 24. Entry 144 would be 4 << 28 = 0x40000000, so the table is held one below that.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(r[i], 0u) << i;
    EXPECT_EQ((std::array<u32, 8>{r[24], r[25], r[26], r[27], r[28], r[29], r[30], r[31]}),
              (std::array<u32, 8>{1, 1, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ((std::array<u32, 5>{r[32], r[33], r[34], r[35], r[36]}), (std::array<u32, 5>{4, 5, 6, 7, 8}));
    EXPECT_EQ(r[143], 0x38000000u);
    for (int i = 144; i < 160; ++i)
        EXPECT_EQ(r[i], 0x3fffffffu) << i;
}

TEST_F(core_test, linear_attack_0_reaches_the_top_in_three_samples) {
    put(0x1000, flat_block(1, flag_end | flag_repeat | flag_loop));
    key_on(0, 0x1000);
    voice_state& vs = b.voices[0];
    // The step equals table entry 143. Two steps reach 0x70000000; a third would give 0xa8000000
    // and is clamped to 0x7fffffff, hence the count of 3.
    EXPECT_EQ(vs.env_step, 0x38000000);
    EXPECT_EQ(vs.to_env, 3u);
    mix(2);
    EXPECT_EQ(vs.env_level, 0x70000000u);
    EXPECT_EQ(vs.phase, env_attack);
    mix(1);
    EXPECT_EQ(vs.env_level, 0x7fffffffu);
    EXPECT_GE(vs.phase, env_decay);
    EXPECT_EQ(b.regs[0].curvol, 0x7fff);
}

// A step of zero keeps the voice in attack at level 0. That must not be taken for a finished
// voice, so its bit stays in on_mask.
TEST_F(core_test, attack_127_never_rises) {
    put(0x1000, flat_block(1, flag_end | flag_repeat | flag_loop));
    key_on(0, 0x1000, 0x1000, 0x7f0f);
    mix(5000);
    EXPECT_EQ(b.voices[0].env_level, 0u);
    EXPECT_EQ(b.voices[0].phase, env_attack);
    EXPECT_TRUE(b.on_mask & 1);
}

TEST_F(core_test, release_runs_to_off_and_the_voice_leaves_on_mask) {
    put(0x1000, flat_block(1, flag_end | flag_repeat | flag_loop));
    key_on(0, 0x1000, 0x1000, 0x000f, 0x1fc8);  // linear release rate 8: rates(112) a sample
    mix(10);
    ASSERT_EQ(b.voices[0].env_level, 0x7fffffffu);
    b.keyoff_mask = 1;
    core.apply_keyon_keyoff(b);
    // The release step is 4 << 20 = 0x400000. After 511 steps 0x3fffff of the level is left and
    // the voice is still on; step 512 takes it to zero.
    mix(511);
    EXPECT_TRUE(b.on_mask & 1);
    EXPECT_EQ(b.voices[0].phase, env_release);
    mix(1);
    EXPECT_FALSE(b.on_mask & 1);
    EXPECT_EQ(b.voices[0].phase, env_off);
    EXPECT_EQ(b.regs[0].curvol, 0);
    EXPECT_EQ(b.voices[0].play.cache, nullptr);
}

TEST_F(core_test, a_run_without_end_flag_stops_at_the_end_of_ram) {
    u32 start = 0x80000 - 16 * 16;
    for (u32 a = start; a < 0x80000; a += 16)
        put(a, flat_block(1, 0));
    b.stop_mask = 1;
    key_on(0, start);
    EXPECT_EQ(b.voices[0].play.cache->end, 0x80000u);
    // At pitch 0x1000 a voice moves one decoded sample per output sample, so the 16 blocks last
    // 448 samples.
    mix(16 * 28 - 1);
    EXPECT_TRUE(b.on_mask & 1);
    mix(1);
    EXPECT_FALSE(b.on_mask & 1);
    EXPECT_TRUE(b.ended_mask & 1);
    EXPECT_FALSE(b.stop_mask & 1);
}

TEST_F(core_test, a_word_written_into_a_playing_block_is_heard_at_the_same_position) {
    put(0x2000, ramp_block(1, 0));
    put(0x2010, flat_block(2, 0));  // filter 0: its samples need no history
    put(0x2020, ramp_block(3, flag_end));
    key_on(0, 0x2000);
    mix(30);
    cache_entry* e = b.voices[0].play.cache;
    ASSERT_EQ(b.voices[0].play.index, 30u);
    u8 word[2] = {0x73, 0x5a};
    // Changes the first samples of the second block, which the voice is two samples into. The
    // header bytes stay, so the run keeps its shape and the entry can be repaired instead of
    // replaced.
    core.write_ram(0x2012, word, 2);
    EXPECT_FALSE(e->valid);
    b.changed_mask |= voice_block::changed_ram;
    core.refresh_voices(b);
    EXPECT_EQ(b.voices[0].play.cache, e);  // repaired in place
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(b.voices[0].play.index, 30u);
    std::vector<s16> want = fresh(0x2010, 0x2020);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(e->samples[28 + i], want[i]) << i;
}

TEST_F(core_test, a_changed_block_structure_moves_the_voice_to_a_new_entry) {
    put(0x2000, ramp_block(1, 0));
    put(0x2010, ramp_block(2, 0));
    put(0x2020, ramp_block(3, flag_end));
    key_on(0, 0x2000);
    mix(40);
    cache_entry* old = b.voices[0].play.cache;
    // Moves the end of the run from 0x2030 to 0x2020, so the old entry's extent no longer fits.
    // The start is unchanged, so index 40, twelve samples into the second block, still means the
    // same place.
    put(0x2010, ramp_block(2, flag_end));  // the run now ends one block earlier
    b.changed_mask |= voice_block::changed_ram;
    core.refresh_voices(b);
    cache_entry* now = b.voices[0].play.cache;
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, old);
    EXPECT_EQ(now->start, 0x2000u);
    EXPECT_EQ(now->end, 0x2020u);
    EXPECT_EQ(b.voices[0].play.index, 40u);
}

TEST_F(core_test, streaming_blocks_word_by_word_equals_a_fresh_decode) {
    constexpr u32 start = 0x3000, blocks = 8;
    std::vector<std::array<u8, 16>> data;
    for (u32 i = 0; i < blocks; ++i) {
        u8 flags = i == blocks - 1 ? flag_end | flag_repeat : 0;
        data.push_back(ramp_block(u8(i * 3), flags, u8(2 + i % 3), u8(i % 5)));
        // The same structure with silent data until it is streamed in.
        std::array<u8, 16> silent{};
        // The header bytes are final from the beginning, so none of the streamed words alters the
        // run's structure and the voice can keep entry e throughout.
        silent[0] = data.back()[0];
        silent[1] = flags;
        put(start + 16 * i, silent);
    }
    key_on(0, start, 0);  // pitch 0: the voice holds its place
    cache_entry* e = b.voices[0].play.cache;
    for (u32 i = 0; i < blocks; ++i) {
        for (u32 w = 0; w < 16; w += 2) {
            core.write_ram(start + 16 * i + w, &data[i][w], 2);
            b.changed_mask |= voice_block::changed_ram;
            // With a refresh after each of the 64 words, a change in one block must also reach the
            // blocks after it, whose filters continue from its last samples.
            core.refresh_voices(b);
        }
    }
    EXPECT_EQ(b.voices[0].play.cache, e);
    EXPECT_EQ(e->samples, fresh(start, start + 16 * blocks));
}

TEST_F(core_test, loop_flags_send_the_voice_back_to_the_loop_block) {
    put(0x4000, ramp_block(1, flag_loop));
    put(0x4010, ramp_block(2, flag_loop | flag_repeat));
    put(0x4020, ramp_block(3, 0));
    put(0x4030, ramp_block(4, flag_end | flag_repeat));
    key_on(0, 0x4000);
    // Two blocks carry the loop flag and the later one wins. Its first sample is index 28, where
    // the voice lands after 112 samples and again 84 samples later.
    EXPECT_EQ(b.voices[0].play.cache->loop_block, 0x4010u);
    mix(4 * 28 - 1);
    EXPECT_FALSE(b.ended_mask & 1);
    mix(1);
    EXPECT_TRUE(b.ended_mask & 1);
    EXPECT_TRUE(b.on_mask & 1);
    EXPECT_EQ(b.voices[0].play.index, 28u);
    EXPECT_TRUE(b.voices[0].in_lc);  // the loop start decoded with the end's history
    mix(3 * 28);
    EXPECT_EQ(b.voices[0].play.index, 28u);
    EXPECT_TRUE(b.on_mask & 1);
}

TEST_F(core_test, a_guest_written_repeat_address_is_the_loop_target) {
    put(0x5000, ramp_block(1, 0));
    put(0x5010, ramp_block(2, 0));
    put(0x5020, ramp_block(3, flag_end | flag_repeat));
    put(0x6000, ramp_block(4, 0));
    put(0x6010, ramp_block(5, flag_end | flag_repeat));
    struct row {
        u32 repeat, entry_start, index;
    } rows[] = {
        {0x5010, 0x5000, 28},  // inside the playing entry
        {0x6000, 0x6000, 0},   // elsewhere: an entry of its own
        {0x5008, 0x5000, 28},  // raised to the next block
    };
    for (const row& r : rows) {
        key_on(0, 0x5000);
        // Set by hand because no register write passes through a device here. A repeat address is
        // rounded up to a block, unlike a key-on address, which is rounded down.
        b.regs[0].repaddr = r.repeat / 8;
        b.voices[0].rep_written = 1;
        mix(3 * 28);
        ASSERT_TRUE(b.on_mask & 1) << std::hex << r.repeat;
        EXPECT_EQ(b.voices[0].play.cache->start, r.entry_start) << std::hex << r.repeat;
        EXPECT_EQ(b.voices[0].play.index, r.index) << std::hex << r.repeat;
    }
}

TEST_F(core_test, an_end_block_without_repeat_stops_and_clears_the_reverb_bit) {
    put(0x7000, ramp_block(1, flag_loop | flag_repeat));
    // This block lacks flag_repeat, so the loop start marked by the first block goes unused and
    // the voice stops after 56 samples.
    put(0x7010, ramp_block(2, flag_end));
    b.stop_mask = 1;
    key_on(0, 0x7000);
    mix(56);
    EXPECT_FALSE(b.on_mask & 1);
    EXPECT_TRUE(b.ended_mask & 1);
    EXPECT_FALSE(b.stop_mask & 1);
}

TEST_F(core_test, a_voice_raises_the_irq_when_it_reaches_the_irq_block) {
    for (u32 i = 0; i < 6; ++i)
        put(0x8000 + 16 * i, ramp_block(u8(i), i == 5 ? flag_end : 0));
    b.ctrl = 0x40;
    b.irqaddr = 0x8030 / 8;
    key_on(0, 0x8000);
    EXPECT_EQ(b.voices[0].to_irq, 84u);
    // Mixed singly so that the recorded count is the exact sample. 200 samples outlast the 168 of
    // the run, so a second IRQ would show too.
    mix(200, true);
    ASSERT_EQ(core.irqs.size(), 1u);
    EXPECT_EQ(core.irqs[0], 83u);  // raised by the 84th sample, which reaches the block
}

TEST_F(core_test, pitch_modulation_follows_the_voice_below) {
    put(0x1000, flat_block(2, flag_end | flag_repeat | flag_loop));   // modulator: 8192
    put(0x1010, flat_block(0, flag_end | flag_repeat | flag_loop));   // silent: 0
    put(0x2000, ramp_block(1, flag_end | flag_repeat | flag_loop));
    struct row {
        u32 modulator;
        u32 expected_index;  // after 20 samples at pitch 0x0800
    } rows[] = {
        {0x1010, 10},  // a silent modulator leaves the step as it is
        {0x1000, 12},  // (8192 * 0.9999 + 0x8000) / 0x8000: 1.25 times faster
    };
    for (const row& r : rows) {
        b.fm_mask = 2;
        key_on(0, r.modulator);
        key_on(1, 0x2000, 0x0800);
        mix(20);
        // Half speed gives 10 samples in 20; 1.25 times that is 12.5, cut to 12. The slack also
        // covers the first samples, while the modulator's attack is still rising.
        EXPECT_EQ(b.voices[1].play.index, r.expected_index) << std::hex << r.modulator;
    }
}

TEST_F(core_test, noise_clock_63_steps_the_noise_every_sample) {
    put(0x1000, flat_block(0, flag_end | flag_repeat | flag_loop));
    b.noise_mask = 1;
    b.ctrl = 0x3f00;
    key_on(0, 0x1000);
    mix(3);
    mix(32);
    int changes = 0;
    for (int i = 1; i < 32; ++i)
        changes += noise[2 * i] != noise[2 * i - 2];
    EXPECT_GE(changes, 25);
    EXPECT_EQ(noise[0], noise[1]);  // both sides the same sample
}

TEST_F(core_test, a_key_on_address_off_a_block_boundary_starts_at_its_block) {
    put(0x9000, ramp_block(1, flag_end));
    key_on(0, 0x9008);
    ASSERT_NE(b.voices[0].play.cache, nullptr);
    EXPECT_EQ(b.voices[0].play.cache->start, 0x9000u);
    EXPECT_EQ(b.voices[0].play.index, 0u);
}

TEST_F(core_test, voice_block_image_keeps_offsets_and_writes_pointer_slots_as_zero) {
    put(0x1000, flat_block(1, flag_end | flag_repeat | flag_loop));
    key_on(3, 0x1000);
    mix(10);
    b.irqaddr = 0x1234;
    b.ctrl = 0x8040;
    std::vector<u8> image(voice_block::image_size);
    b.store(image.data());
    auto u32_at = [&](u32 o) { u32 v; std::memcpy(&v, &image[o], 4); return v; };
    auto u16_at = [&](u32 o) { u16 v; std::memcpy(&v, &image[o], 2); return v; };
    EXPECT_EQ(u16_at(3 * 20 + 4), 0x1000);          // pitch
    EXPECT_EQ(u32_at(3 * 20 + 12), 0x1000u / 8);     // addr
    EXPECT_EQ(u16_at(0x1e0), 0x8040);
    EXPECT_EQ(u32_at(0x1e4), 0x1234u);
    EXPECT_EQ(u32_at(0x208), 1u << 3);
    // The registers fill 24 * 20 = 0x1e0 bytes; voice states of 96 bytes begin at 0x218. Pointers
    // mean nothing outside the running process, so they are stored as zero and a restored voice
    // has no cache entry until one is found for it again.
    u32 vs = 0x218 + 3 * 96;
    EXPECT_EQ(u32_at(vs + 0), 0u);  // play
    EXPECT_EQ(u32_at(vs + 8), 0u);  // loop pointer
    EXPECT_EQ(u32_at(vs + 16), 0u);
    EXPECT_EQ(u32_at(vs + 36), b.voices[3].env_level);
    EXPECT_EQ(u32_at(vs + 64), 0x1000u);

    voice_block copy;
    ASSERT_TRUE(copy.restore(image.data()));
    EXPECT_EQ(copy.voices[3].env_level, b.voices[3].env_level);
    EXPECT_EQ(copy.voices[3].play.cache, nullptr);
    image[vs + 28] = 9;  // no such envelope phase
    EXPECT_FALSE(copy.restore(image.data()));
}

}  // namespace
