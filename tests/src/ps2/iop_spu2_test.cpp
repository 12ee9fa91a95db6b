// The SPU2 on a built PS2 machine: a test ROM's tones on both cores, the
// register file, block and auto-DMA, reverb per core and the state chunk.
#include "src/ps2/iop_spu2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "mips/src/r3000.h"
#include "platform/log.h"
#include "src/dmac.h"
#include "src/sound_stream.h"
#include "support/log_capture.h"
#include "support/ps2_machine_fixture.h"
#include "support/state_bytes.h"

namespace {

u32 streams_made = 0, last_rate = 0;
sound_stream* make_capture(u32, u32, u32 rate, u32, u32) {
    ++streams_made;
    last_rate = rate;
    return new capture_sound_stream(0x40000, 800 * 4);
}

constexpr u32 reg_base = 0x1f900000;

// A voice at volume 0x3fff with its envelope at the top, as the sound
// core scales it.
s32 voice_sample(s32 x) {
    s32 level = s32((s64(0x3fff) * 0x7fffffff) >> 14) >> 16;
    return (x * level) >> 15;
}
s16 scaled(s32 x, s32 volume) { return sat16((s64(x) * volume) >> 15); }

struct spu2_machine : ps2_machine_fixture {
    spu2_machine() {
        sound_stream_maker = make_capture;
        streams_made = 0;
    }
    ~spu2_machine() override { sound_stream_maker = nullptr; }

    spu2_device& spu() { return *iop_spu2; }
    void poke(u32 offset, u16 value) { spu().write16(reg_base + offset, value); }
    s16 ram_sample(u32 byte) { return s16(spu().ram16(byte)); }
    capture_sound_stream& stream() { return *static_cast<capture_sound_stream*>(spu().stream); }
    // The output ring's newest sample but `back` (left when side 0).
    s16 newest(u32 back, u32 side) {
        u32 at = ((spu().out_write / 4 + 16384 - 1 - back) & 16383) * 2 + side;
        return spu().out[at];
    }
    // Sound RAM capture position of the sample `back` before the newest.
    u32 position(u32 back) { return (spu().capture_pos + 1024 - 1 - back) & 511; }

    // A two-block looping sample of alternating nibbles at a word address,
    // voice 0 of the core playing it to its dry sides.
    void looping_tone(u32 core, u32 word, u16 nibbles, bool wet) {
        u32 c = core * 0x400;
        poke(c + 0x1a8, 0);
        poke(c + 0x1aa, u16(word));
        for (u32 block = 0; block < 2; ++block) {
            poke(c + 0x1ac, block ? 0x0300 : 0x0600);
            for (int i = 0; i < 7; ++i)
                poke(c + 0x1ac, nibbles);
        }
        for (auto [o, v] : {std::pair{0x0u, 0x3fffu}, {0x2, 0x3fff}, {0x4, 0x1000}, {0x6, 0x000f}, {0x8, 0}})
            poke(c + o, u16(v));
        poke(c + 0x1c0, 0);
        poke(c + 0x1c2, u16(word));
        poke(c + (wet ? 0x18c : 0x188), 1);
        poke(c + (wet ? 0x194 : 0x190), 1);
        poke(c + 0x1a0, 1);
    }
};

TEST_F(spu2_machine, a_rom_plays_a_tone_on_each_core_into_the_output) {
    settings.bios_path[1] = guest_bios("ps2_spu2");
    ASSERT_TRUE(build_machine());
    {
        log_capture log;
        ASSERT_TRUE(run_until("done\n", 20));
        std::vector<std::string> lines = log.lines(log_ispu2);
        auto logged = [&](const std::string& part) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(part) != std::string::npos; });
        };
        EXPECT_TRUE(logged("spu2: irq (core0) @ 00014040"));  // the second block of core 0's sample
        EXPECT_TRUE(logged("[core1_keyon0-15] = 0001"));
    }
    EXPECT_EQ(text, "ee: spu2\niop: irq 1\niop: playing\ndone\n");
    for (int i = 0; i < 3; ++i)
        run_frame();
    // The voices' capture streams hold both square waves, and the output
    // is core 1's voice plus core 0's output at core 1's avol.
    u32 core0_square = 0, core1_square = 0;
    for (u32 back = 0; back < 400; ++back) {
        u32 p = position(back);
        s16 c0 = ram_sample(0x2000 + 2 * p), c1 = ram_sample(0x3000 + 2 * p);
        core0_square += c0 == voice_sample(4096) || c0 == voice_sample(-4096);
        core1_square += c1 == voice_sample(8192) || c1 == voice_sample(-8192);
        EXPECT_EQ(ram_sample(0x1000 + 2 * p), c0);  // no input, no reverb volume
        EXPECT_EQ(ram_sample(0x2400 + 2 * p), c0);  // right as left
        for (u32 side = 0; side < 2; ++side)
            ASSERT_EQ(newest(back, side), sat16(ram_sample(0x3000 + 0x400 * side + 2 * p) + scaled(c0, 0x7fff)))
                << back;
        if (back > 0)
            EXPECT_NE(c0, ram_sample(0x2000 + 2 * position(back - 1)));
    }
    EXPECT_EQ(core0_square, 400u);
    EXPECT_EQ(core1_square, 400u);
    // What reached the front end's stream: the sums of the two waves.
    std::vector<s16> heard = stream().samples();
    ASSERT_GE(heard.size(), 2u * 800);
    s16 top = sat16(voice_sample(8192) + scaled(voice_sample(4096), 0x7fff));
    EXPECT_EQ(*std::max_element(heard.end() - 1600, heard.end()), top);

    // The status overlay: both cores' volumes and a line per voice, voice
    // 0 with its dry sides on and its envelope at the top (half the bar).
    fe.osd_lines.clear();
    spu().toggle_status_display();
    spu().output_sound_frame();
    auto shown = [&](const std::string& line) {
        return std::find(fe.osd_lines.begin(), fe.osd_lines.end(), line) != fe.osd_lines.end();
    };
    EXPECT_TRUE(shown("Core1: reverb=unknown mvol=0000:0000 evol=0000:0000 avol=7fff:7fff\n"));
    EXPECT_TRUE(shown("bvol=0000:0000 mvolx=0000:0000 mmix=0c0c\n"));
    // A looping voice has its end flag up; the count is its envelope phase.
    EXPECT_TRUE(shown("00: d11 w00 x   3 " + std::string(24, '#') + "\n"));
    EXPECT_TRUE(shown("23: d00 w00     5 \n"));
}

TEST_F(spu2_machine, registers_store_what_the_console_stores) {
    ASSERT_TRUE(build_machine());
    spu2_device& s = spu();
    // A 32-bit write to the transfer address: high half first in the map.
    s.write32(reg_base + 0x1a8, 0x56781234);
    EXPECT_EQ(s.transfer[0], 0x12345678u & 0xfffff);
    EXPECT_EQ(s.read16(reg_base + 0x1a8), 0x1234);
    EXPECT_EQ(s.read32(reg_base + 0x1a8), 0x56781234u);
    // The data port wraps at the end of sound RAM.
    s.write32(reg_base + 0x1a8, 0xffff000f);
    s.write16(reg_base + 0x1ac, 0xabcd);
    EXPECT_EQ(s.ram16(0x1ffffe), 0xabcd);
    EXPECT_EQ(s.transfer[0], 0u);
    // Addresses without a register read back what was written, each its own.
    const u32 plain[] = {0x1b2, 0x5b2, 0x7fe, 0x2e4, 0x7c0};
    for (u32 i = 0; i < std::size(plain); ++i)
        s.write16(reg_base + plain[i], u16(0x1111 * (i + 1)));
    for (u32 i = 0; i < std::size(plain); ++i)
        EXPECT_EQ(s.read16(reg_base + plain[i]), u16(0x1111 * (i + 1))) << std::hex << plain[i];
    EXPECT_STREQ(spu2_device::register_name(reg_base + 0x5a0), "core1_keyon0-15");
    EXPECT_STREQ(spu2_device::register_name(reg_base + 0x1c6 + 12), "core0_voice1.repaddrlo");
    EXPECT_STREQ(spu2_device::register_name(reg_base + 0x788), "core1_mvol_l");
    // 8-bit accesses change nothing.
    s.write8(reg_base + 0x1b2, 0x55);
    EXPECT_EQ(s.read16(reg_base + 0x1b2), 0x1111);
    // A DMA sets status bit 7 and clears attribute bits 4-5; the reset
    // request clears the status and itself.
    s.write16(reg_base + 0x19a, 0x0030);
    u32 madr = 0x1000, bcr = 0x00010001, chcr = 0x01000201;
    EXPECT_TRUE(s.start_dma(0, &madr, &bcr, &chcr));
    EXPECT_EQ(s.read16(reg_base + 0x344) & 0x80, 0x80);
    EXPECT_EQ(s.read16(reg_base + 0x19a), 0);
    s.write16(reg_base + 0x19a, 0x8000);
    EXPECT_EQ(s.read16(reg_base + 0x344), 0);
    EXPECT_EQ(s.read16(reg_base + 0x19a), 0);
}

TEST_F(spu2_machine, block_dma_stops_at_the_end_of_sound_ram) {
    ASSERT_TRUE(build_machine());
    spu2_device& s = spu();
    for (u32 i = 0; i < 2048; ++i)
        ps1_ram[0x10000 + i] = u8(i * 7 + 1);
    log_capture log;
    const struct {
        u32 word, madr, bcr;
        u32 copied;  // bytes expected at 2 x word
    } cases[] = {
        {0x1000, 0x10000, 0x00040080, 2048},  // whole
        {0xfff00, 0x10000, 0x00040080, 512},  // cut at 2 MB
        {0x2000, 0x1f000000, 0x00040080, 0},  // no memory there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        std::fill(s.ram.begin(), s.ram.end(), u8(0));
        s.write32(reg_base + 0x1a8, c.word >> 16 | (c.word & 0xffff) << 16);
        u32 madr = c.madr, bcr = c.bcr, chcr = 0x01000201;
        EXPECT_TRUE(s.start_dma(0, &madr, &bcr, &chcr));
        u32 at = c.word * 2;
        EXPECT_TRUE(std::equal(s.ram.begin() + at, s.ram.begin() + at + c.copied, ps1_ram + 0x10000));
        // Nothing past the copy, nor wrapped to the start.
        if (at + c.copied < spu2_device::ram_size)
            EXPECT_EQ(std::count(s.ram.begin() + at + c.copied, s.ram.begin() + at + c.copied + 16, u8(0)), 16);
        EXPECT_EQ(std::count(s.ram.begin(), s.ram.begin() + 16, u8(0)), 16);
    }
    bool cut = false;
    for (const std::string& line : log.lines(log_spu))
        cut = cut || line.rfind("spu2: dma past end of ram 001ffe00-00200600", 0) == 0;
    EXPECT_TRUE(cut);
}

TEST_F(spu2_machine, auto_dma_feeds_a_core_input_stream_block_by_block) {
    ASSERT_TRUE(build_machine());
    spu2_device& s = spu();
    // 32 blocks: 1024 bytes a call, left half then right half.
    for (u32 i = 0; i < 1024; ++i) {
        s16 v = s16((i & 256) ? -100 - s32(i) : 100 + i);
        std::memcpy(ps1_ram + 0x20000 + 2 * i, &v, 2);
    }
    poke(0x1b0, 1);          // core 0 streams
    poke(0x76c, 0x7fff);     // bvol
    poke(0x76e, 0x7fff);
    poke(0x198, 0x00c0);     // input to core 0's dry sides
    poke(0x598, 0x000c);     // core 0 into core 1's dry sides
    poke(0x790, 0x7fff);
    poke(0x792, 0x7fff);
    // Through the I/O processor's DMA controller, channel 4.
    r3000->cpu_write_mem32(0xbf8010f0, r3000->cpu_read_mem32(0xbf8010f0) | 8u << 16);
    r3000->cpu_write_mem32(0xbf8010c0, 0x20000);
    r3000->cpu_write_mem32(0xbf8010c4, 0x00200010);
    r3000->cpu_write_mem32(0xbf8010c8, 0x01000201);
    u32 half = s.capture_pos & 0x100 ? 0 : 0x200;
    EXPECT_NE(r3000->cpu_read_mem32(0xbf8010c8) & 0x01000000, 0u);  // one call in, waiting
    EXPECT_EQ(ram_sample(0x4000 + half), 100);
    EXPECT_EQ(ram_sample(0x4400 + half + 2), -357);
    run_frame();
    EXPECT_EQ(r3000->cpu_read_mem32(0xbf8010c8) & 0x01000000, 0u);  // the second call ended it
    EXPECT_EQ(r3000->cpu_read_mem32(0xbf8010c0), 0x20000u + 2048);
    // Both halves now hold the second block's copy of the same data, and
    // the output carries it through both volumes.
    for (u32 back = 0; back < 200; ++back) {
        u32 p = position(back);
        for (u32 side = 0; side < 2; ++side) {
            s16 in = ram_sample(0x4000 + 0x400 * side + 2 * p);
            ASSERT_EQ(newest(back, side), scaled(scaled(in, 0x7fff), 0x7fff)) << back;
        }
    }
}

// Core 0's reverb volumes change what a wet voice of core 0 sounds like,
// and nothing of a wet voice of core 1, whose reverb stays at volume 0.
TEST_F(spu2_machine, reverb_sounds_only_on_the_core_whose_volumes_are_set) {
    auto play = [&](u32 voice_core, u16 evol) {
        EXPECT_TRUE(build_machine());
        poke(0x764, evol);  // core 0's evol
        poke(0x766, evol);
        poke(0x198, 0x0300);  // both cores keep their voices' wet sides
        poke(0x598, 0x030c);
        poke(0x790, 0x7fff);
        poke(0x792, 0x7fff);
        looping_tone(voice_core, 0x2800, 0xf1f1, true);
        for (int i = 0; i < 4; ++i)
            run_frame();
        std::vector<s16> heard = stream().samples();
        destroy_machine();
        return heard;
    };
    const struct {
        u32 voice_core;
        bool changed;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.voice_core);
        std::vector<s16> dry = play(c.voice_core, 0), wet = play(c.voice_core, 0x7fff);
        ASSERT_GT(dry.size(), 1600u);
        EXPECT_TRUE(std::any_of(dry.end() - 1600, dry.end(), [](s16 x) { return x != 0; }));
        EXPECT_EQ(dry != wet, c.changed);
    }
}

TEST_F(spu2_machine, a_state_saved_while_voices_play_loads_back_to_the_same_samples) {
    ASSERT_TRUE(build_machine());
    looping_tone(0, 0x2800, 0xf1f1, false);
    looping_tone(1, 0x2810, 0x1e2e, false);
    poke(0x198, 0x0c00);
    poke(0x598, 0x0c0c);
    poke(0x790, 0x4000);
    poke(0x792, 0x4000);
    spu2_device& s = spu();
    s.output_sound_frame();
    std::vector<u8> file = state_file([&](state_writer& w) { EXPECT_TRUE(s.save_state(w)); });
    size_t before = stream().captured.size();
    for (int i = 0; i < 3; ++i)
        s.output_sound_frame();
    std::vector<u8> straight(stream().captured.begin() + before, stream().captured.end());
    ASSERT_TRUE(load_into(s, file));
    before = stream().captured.size();
    for (int i = 0; i < 3; ++i)
        s.output_sound_frame();
    std::vector<u8> again(stream().captured.begin() + before, stream().captured.end());
    EXPECT_EQ(again, straight);
    EXPECT_NE(std::count(straight.begin(), straight.end(), u8(0)), std::ptrdiff_t(straight.size()));
    // Another version of the chunk is not ours; ours cut short is refused.
    EXPECT_FALSE(load_into(s, chunk_builder().zeros(file.size()).file(make_chunk_id('S', 'P', '2', 2))));
    EXPECT_NE(refused_load(s, chunk_builder().zeros(100).file(spu2_device::chunk_id)), "");
}

TEST_F(spu2_machine, the_sound_keys_pause_and_settings_act_on_the_spu2_stream) {
    ASSERT_TRUE(build_machine());
    EXPECT_EQ(streams_made, 1u);
    EXPECT_EQ(last_rate, 48000u);  // the native rate
    start_emulation();
    fe.hold_key(settings.hotkeys[hotkey_fast_forward]);
    fe.hold_key(settings.hotkeys[hotkey_mute]);
    frame_step();  // the key is seen from the next frame on
    frame_step();
    EXPECT_TRUE(stream().is_muted());
    fe.release_key(settings.hotkeys[hotkey_mute]);
    fe.hold_key(settings.hotkeys[hotkey_dec_volume]);
    for (int i = 0; i < 11; ++i)
        frame_step();
    EXPECT_NEAR(stream().volume, 0.9f, 0.001f);
    set_paused(true, 0);
    EXPECT_FALSE(stream().is_playing());
    set_paused(false, 0);
    EXPECT_TRUE(stream().is_playing());
    stop_emulation();
    apply_sound_settings(fe.sound_device_current(), 22050, false, 40);
    EXPECT_EQ(streams_made, 2u);
    EXPECT_EQ(last_rate, 22050u);
    EXPECT_EQ(spu().output_rate(), 22050u);
}

}  // namespace
