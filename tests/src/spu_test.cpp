/*
 * Runs the sound device the way a guest uses it: register writes, uploads, DMA and CD or XA
 * sectors go in, and a capture stream, sound RAM and the interrupt register show what comes out.
 * Time is the shared ps1_time clock. A 16-bit register write can first render the samples due up
 * to now, so tests set the clock before a write to place it at a sample. A frame moves the clock
 * on by 735 samples, runs the due events and sends the output. Saved states and split rendering
 * are compared with uninterrupted runs.
 */
#include "src/spu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory_stream.h"
#include "platform/state_stream.h"
#include "src/intc.h"
#include "src/rcnt.h"
#include "src/scheduler.h"
#include "support/adpcm_blocks.h"
#include "support/fake_cpu.h"
#include "support/state_bytes.h"

namespace {

std::vector<capture_sound_stream*> made_streams;

sound_stream* make_capture(u32, u32, u32, u32, u32) {
    auto* s = new capture_sound_stream(0x40000);
    made_streams.push_back(s);
    return s;
}

// Register offsets from 0x1f801c00.
enum : u32 {
    keyon = 0x188, keyoff = 0x18c, fm = 0x190, noise_on = 0x194, reverb_on = 0x198,
    rvoll = 0x184, rvolr = 0x186, irqaddr = 0x1a4, transaddr = 0x1a6, data = 0x1a8,
    ctrl = 0x1aa, cdvoll = 0x1b0, cdvolr = 0x1b2, reverb_regs = 0x1c0,
};

constexpr u64 cycles_per_sample = 768;  // 33,868,800 / 44,100
// 735 * 768, so a frame is a whole number of samples and no fraction is carried into the next.
constexpr u64 cycles_per_frame = 564480;
constexpr u32 samples_per_frame = 735;

struct spu_test : ::testing::Test, ps1_clock_fixture {
    sound_settings saved = sound_config;
    std::vector<u8> main_ram = std::vector<u8>(0x200000);
    ps1_guest_memory mem{{main_ram.data(), 0x200000, true}, {}};
    ps1_intc intc;
    root_counters rc{false, intc};
    std::unique_ptr<spu_device> spu;

    spu_test() {
        sound_config = {};
        sound_config.interpolate = false;
        made_streams.clear();
        // Set before make(), because the device gets its stream from this maker and out() casts it
        // to the capture type without a check.
        sound_stream_maker = make_capture;
        spu = make();
    }
    ~spu_test() override {
        // The device goes first, while the maker and the settings it was built with are still in
        // place.
        spu.reset();
        sound_stream_maker = nullptr;
        sound_config = saved;
    }

    // Devices made here share one clock, interrupt controller and guest memory, but have their own
    // sound RAM, queues and stream.
    std::unique_ptr<spu_device> make() { return std::make_unique<spu_device>(intc, rc, mem); }
    static capture_sound_stream& out(spu_device& s) { return *static_cast<capture_sound_stream*>(s.stream); }
    static void w16(spu_device& s, u32 offset, u16 v) { s.write16(spu_device::base + offset, v); }

    // Through the data port, as a guest uploads samples.
    static void upload(spu_device& s, u32 address, const std::array<u8, 16>& block) {
        // The transfer address counts units of 8 bytes, and the port moves on by two bytes with
        // each write, so one address serves the whole block.
        w16(s, transaddr, u16(address / 8));
        for (int i = 0; i < 16; i += 2)
            w16(s, data, u16(block[i] | block[i + 1] << 8));
    }
    // Voice registers; the key on is left to the caller.
    static void voice(spu_device& s, int v, u32 address, u16 pitch = 0x1000, u16 vol = 0x3fff,
                      u16 adsl = 0x000f, u16 srrr = 0x1fc0) {
        w16(s, 16 * v + 0, vol);
        w16(s, 16 * v + 2, vol);
        w16(s, 16 * v + 4, pitch);
        w16(s, 16 * v + 6, u16(address / 8));
        w16(s, 16 * v + 8, adsl);
        w16(s, 16 * v + 10, srrr);
    }
    void frame(spu_device& s) {
        // Clock, events, output, in this order: an interrupt due inside the frame is raised before
        // the frame's samples are sent.
        ps1_time += cycles_per_frame;
        run_due_events();
        s.output_sound_frame();
    }
    bool irq9() const { return intc.i_stat & (1u << 9); }
    // Voice 0 plays six blocks, the irq address on the fourth, the
    // interrupt on: it comes 84 samples after the key on.
    void voice_to_irq_block() {
        for (u32 i = 0; i < 6; ++i)
            upload(*spu, 0x2000 + 16 * i, ramp_block(u8(i), i == 5 ? flag_end : 0));
        voice(*spu, 0, 0x2000);
        // The address and the enable bit are in place before the key on, so the voice starts with
        // its interrupt already armed.
        w16(*spu, irqaddr, 0x2030 / 8);
        w16(*spu, ctrl, 0x0040);
        w16(*spu, keyon, 1);
    }
};

// A one-block sample that loops on itself, every sample the same.
std::array<u8, 16> steady(u8 nibble) { return flat_block(nibble, flag_end | flag_repeat | flag_loop); }

TEST_F(spu_test, a_16_bit_key_on_mid_frame_leaves_the_earlier_samples_alone) {
    for (bool wide : {false, true}) {
        auto s = make();
        upload(*s, 0x1000, steady(1));
        upload(*s, 0x1010, steady(2));
        voice(*s, 0, 0x1000);
        voice(*s, 1, 0x1010);
        u64 start = ps1_time;
        w16(*s, keyon, 1);
        // The clock is moved to sample 300 for the write and then back, since frame() adds a whole
        // frame from the start. The 16-bit write renders samples 0 to 299 with voice 1 still off;
        // the 32-bit write renders none, so both voices start at sample 0.
        ps1_time = start + 300 * cycles_per_sample;
        if (wide)
            s->write32(spu_device::base + keyon, 2);  // stored without catching up
        else
            w16(*s, keyon, 2);
        ps1_time = start;
        frame(*s);
        std::vector<s16> o = out(*s).samples();
        ASSERT_EQ(o.size(), 2u * samples_per_frame);
        s16 alone = o[2 * 100];
        EXPECT_GT(alone, 0);
        if (wide) {
            EXPECT_GT(o[2 * 100], o[2 * 2]) << "voice 1 is heard from the frame's start";
        } else {
            EXPECT_EQ(o[2 * 299], alone);
            // Twenty samples after its key on, voice 1 is through its attack and adds to voice 0.
            EXPECT_GT(o[2 * 320], alone);
        }
    }
}

TEST_F(spu_test, interrupt_9_comes_when_a_voice_reaches_the_irq_block) {
    voice_to_irq_block();
    ASSERT_NE(spu->irq_event, nullptr);
    EXPECT_EQ(spu->irq_event->time, 84 * cycles_per_sample);
    ps1_time = 83 * cycles_per_sample;
    w16(*spu, 0x180, 0);  // a write renders up to now
    EXPECT_FALSE(irq9());
    ps1_time = 84 * cycles_per_sample;
    run_due_events();
    EXPECT_TRUE(irq9());
}

TEST_F(spu_test, interrupt_9_comes_when_the_capture_position_reaches_the_irq_address) {
    // No voice is on, so the capture position alone can reach the address.
    w16(*spu, irqaddr, 0x100 / 8);
    w16(*spu, ctrl, 0x0040);
    ASSERT_NE(spu->irq_event, nullptr);
    EXPECT_EQ(spu->irq_event->time, 128 * cycles_per_sample);  // two bytes a sample
    ps1_time = 127 * cycles_per_sample;
    run_due_events();
    w16(*spu, 0x180, 0);
    EXPECT_FALSE(irq9());
    ps1_time = 128 * cycles_per_sample;
    run_due_events();
    EXPECT_TRUE(irq9());
    EXPECT_EQ(spu->capture_pos, 0x100u);
}

// An XA sector's 18 sound groups: unit u's parameter byte (filter << 4 |
// shift) and, for every sample k, the nibble value(u, k).
template <typename Nibble>
std::vector<u8> xa_groups(u8 param, Nibble value) {
    // A group is 16 header bytes and 112 data bytes. Sample k of the eight units lies in the four
    // bytes at 16 + 4 * k, two units to a byte with the even one in the low half; the last index
    // is 16 + 3 + 108 = 127.
    std::vector<u8> g(18 * 128, 0);
    for (u32 grp = 0; grp < 18; ++grp) {
        u8* p = &g[grp * 128];
        for (u32 u = 0; u < 8; ++u)
            p[4 + u] = param;
        for (u32 u = 0; u < 8; ++u)
            for (u32 k = 0; k < 28; ++k)
                p[16 + u / 2 + 4 * k] |= u8((value(grp, u, k) & 15) << ((u & 1) * 4));
    }
    return g;
}

TEST_F(spu_test, xa_sectors_decode_to_4032_mono_or_2016_stereo_samples) {
    // Filter 0, shift 12: every sample is its nibble as a signed value.
    auto nib = [](u32 grp, u32 u, u32 k) { return (grp + u * 3 + k) & 7; };
    std::vector<u8> g = xa_groups(0x0c, nib);
    std::vector<s16> buf(4032);
    s16 hist[4] = {};
    // Mono sample k of unit u in group g lands at 224 * g + 28 * u + k; the last one, in group 17,
    // is 4031.
    ASSERT_EQ(spu_device::decode_xa_sector(g.data(), false, hist, buf.data()), 4032u);
    // Mono: the eight units of a group follow one another.
    EXPECT_EQ(buf[0], s16(nib(0, 0, 0)));
    EXPECT_EQ(buf[28 + 5], s16(nib(0, 1, 5)));
    EXPECT_EQ(buf[224 * 17 + 28 * 7 + 27], s16(nib(17, 7, 27)));
    // Stereo: even units left, odd units right, sample by sample.
    ASSERT_EQ(spu_device::decode_xa_sector(g.data(), true, hist, buf.data()), 4032u);
    // The stereo pair number is 112 * g + 28 * (u / 2) + k, so unit 4 of group 3 begins at pair
    // 392, on the left.
    EXPECT_EQ(buf[0], s16(nib(0, 0, 0)));
    EXPECT_EQ(buf[1], s16(nib(0, 1, 0)));
    EXPECT_EQ(buf[2 * 28 + 1], s16(nib(0, 3, 0)));
    EXPECT_EQ(buf[2 * (112 * 3 + 28 * 2 + 4)], s16(nib(3, 4, 4)));

    // Filter 1 carries the history across units (mono) or per side (stereo).
    std::vector<u8> f = xa_groups(0x1c, [](u32, u32, u32) { return 1; });
    s16 h[4] = {};
    spu_device::decode_xa_sector(f.data(), false, h, buf.data());
    EXPECT_EQ(buf[1], 1 + ((60 * 1 + 32) >> 6));
    // Two history words per side, left first. The shift rounds down, so the sides are not mirror
    // images: 100 gives 1 + 94 = 95, and -100 gives 1 - 94 = -93.
    s16 h2[4] = {100, 0, -100, 0};
    spu_device::decode_xa_sector(f.data(), true, h2, buf.data());
    EXPECT_EQ(buf[0], 1 + ((60 * 100 + 32) >> 6));
    EXPECT_EQ(buf[1], 1 + ((60 * -100 + 32) >> 6));
}

std::vector<u8> xa_sector(u8 coding, u8 nibble) {
    std::vector<u8> s(8 + 18 * 128, 0);
    s[3] = s[7] = coding;
    std::vector<u8> g = xa_groups(0x0c, [&](u32, u32, u32) { return nibble; });
    std::memcpy(&s[8], g.data(), g.size());
    return s;
}

TEST_F(spu_test, xa_audio_is_mixed_and_captured_and_a_full_queue_refuses) {
    w16(*spu, cdvoll, 0x7fff);
    w16(*spu, cdvolr, 0x7fff);
    std::vector<u8> sec = xa_sector(0, 5);  // 37,800 Hz mono, every sample 5
    ASSERT_TRUE(spu->play_xa(100, sec.data(), u32(sec.size())));
    frame(*spu);
    std::vector<s16> o = out(*spu).samples();
    // A volume of 0x7fff is just under one, so 5 comes out as 4, while the capture buffers get the
    // 5 from before the volume.
    EXPECT_EQ(o[0], (0x7fff * 5) >> 15);
    EXPECT_EQ(o[1], (0x7fff * 5) >> 15);
    EXPECT_EQ(spu->ram16(0), 5);      // left capture
    EXPECT_EQ(spu->ram16(0x400), 5);  // right capture
    // The limit of 20 ends the loop should the queue not refuse.
    int taken = 0;
    while (spu->play_xa(101 + taken, sec.data(), u32(sec.size())) && taken < 20)
        ++taken;
    EXPECT_EQ(taken, 15);  // 16 units, one partly played
}

TEST_F(spu_test, xa_of_an_unhandled_coding_is_accepted_and_dropped) {
    std::vector<u8> sec = xa_sector(0x10, 5);  // 8-bit samples
    // True tells the caller that the sector was taken; false is the answer of a full queue.
    EXPECT_TRUE(spu->play_xa(7, sec.data(), u32(sec.size())));
    EXPECT_EQ(spu->xa_queue.used, 0u);
}

TEST_F(spu_test, cd_audio_wins_over_xa_in_one_rendering_step) {
    w16(*spu, cdvoll, 0x7fff);
    w16(*spu, cdvolr, 0x7fff);
    std::vector<u8> cd(2352);
    for (int i = 0; i < 2352; i += 4) {
        s16 l = 1000, r = -1000;
        std::memcpy(&cd[i], &l, 2);
        std::memcpy(&cd[i + 2], &r, 2);
    }
    for (u32 n = 0; n < 10; ++n)
        ASSERT_TRUE(spu->queue_cdda_sector(n, cd.data(), 2352));
    std::vector<u8> sec = xa_sector(0, 5);
    ASSERT_TRUE(spu->play_xa(100, sec.data(), u32(sec.size())));
    frame(*spu);
    std::vector<s16> o = out(*spu).samples();
    // Left 1000 becomes 999 but right -1000 stays -1000, as the shift rounds toward minus
    // infinity.
    EXPECT_EQ(o[0], (0x7fff * 1000) >> 15);
    EXPECT_EQ(o[1], (0x7fff * -1000) >> 15);
    // The whole XA sector, 4032 samples of two bytes, is still waiting: CD audio holds it back
    // rather than using it up unheard.
    EXPECT_EQ(spu->xa_queue.used, 8064u);
}

TEST_F(spu_test, rewinding_drops_the_sectors_from_the_lba_on) {
    std::vector<u8> cd(2352, 0);
    for (u32 n = 0; n < 12; ++n)
        ASSERT_TRUE(spu->queue_cdda_sector(n, cd.data(), 2352));
    frame(*spu);  // starts playing and consumes part of the first sector
    ASSERT_TRUE(spu->cdda_started);
    // What a frame consumes is measured rather than assumed. Rewinding to 8 drops sectors 8 to 11
    // and leaves 0 to 7 less the played part.
    u32 played = 12 * 2352 - spu->cdda_queue.used;
    spu->rewind_cdda(8);
    EXPECT_EQ(spu->cdda_queue.used, 8 * 2352 - played);
    EXPECT_EQ(spu->cdda_queue.nodes.back().sector, 7u);
    spu->cdda_started = 0;
    spu->rewind_cdda(0);
    EXPECT_EQ(spu->cdda_queue.used, 0u);
}

TEST_F(spu_test, a_state_loaded_mid_play_continues_as_an_uninterrupted_run) {
    // Interpolation draws on neighbouring samples, so a state that lost them would differ right
    // after the load.
    sound_config.interpolate = true;
    upload(*spu, 0x1000, ramp_block(1, flag_loop));
    upload(*spu, 0x1010, ramp_block(2, flag_loop | flag_repeat));
    upload(*spu, 0x1020, ramp_block(3, flag_end | flag_repeat));
    upload(*spu, 0x2000, ramp_block(4, 0, 3, 2));
    upload(*spu, 0x2010, ramp_block(5, flag_end | flag_repeat | flag_loop, 3, 2));
    voice(*spu, 0, 0x1000, 0x1234, 0x3000, 0x2a0f);  // a slower attack and decay
    voice(*spu, 1, 0x2000, 0x0c00, 0x2000, 0x000a, 0x5fc0);
    w16(*spu, 16 * 1 + 14, 0x2000 / 8);  // voice 1 repeats from its start
    w16(*spu, keyon, 3);
    frame(*spu);
    frame(*spu);
    // The clock goes 200 samples ahead for the write and back again, so the pitch changes inside
    // the frame that follows.
    ps1_time += 200 * cycles_per_sample;
    w16(*spu, 16 * 0 + 4, 0x0fff);  // a mid-frame pitch change
    ps1_time -= 200 * cycles_per_sample;
    frame(*spu);
    std::vector<u8> file = state_file([&](state_writer& w) { EXPECT_TRUE(spu->save_state(w)); });
    u64 saved_at = ps1_time;
    size_t before = out(*spu).captured.size();
    for (int i = 0; i < 4; ++i)
        frame(*spu);
    // Takes the bytes after the save alone. The loaded device starts with an empty stream, so all
    // it captures belongs to the same four frames.
    std::vector<u8> straight(out(*spu).captured.begin() + before, out(*spu).captured.end());

    // The clock is shared, so it has to return to the moment of the save before a second device
    // replays the frames.
    ps1_time = saved_at;
    auto loaded = make();
    ASSERT_TRUE(load_into(*loaded, file));
    for (int i = 0; i < 4; ++i)
        frame(*loaded);
    EXPECT_EQ(out(*loaded).captured, straight);
}

TEST_F(spu_test, a_state_with_bad_pointers_or_version_is_refused_and_changes_nothing) {
    upload(*spu, 0x1000, steady(3));
    voice(*spu, 0, 0x1000);
    w16(*spu, keyon, 1);
    frame(*spu);
    std::vector<u8> good = state_file([&](state_writer& w) { spu->save_state(w); });
    auto target = make();
    // Makes the target's RAM differ from the saved one, so that a refused load which had already
    // copied it would be noticed.
    upload(*target, 0x40, steady(7));
    std::vector<u8> ram_before = target->ram;

    // The payload: RAM, taddr, four history words, the image, pointers.
    constexpr size_t header = 4 + 12;
    // The image follows 0x80000 bytes of RAM, 4 of taddr and 8 of history, which is why the phase
    // byte below is found from 0x80000 + 12.
    constexpr size_t pointers = header + 0x80000 + 4 + 8 + spu_device::image_size;
    std::vector<u8> unaligned = good;
    unaligned[pointers] = 0x08;  // play entry start of voice 0 off a block
    std::vector<u8> far = good;
    far[pointers + 2] = 0x10, far[pointers + 3] = 0;  // 0x100000: past sound RAM
    std::vector<u8> phase = good;
    phase[header + 0x80000 + 12 + 0x218 + 28] = 7;  // no such envelope phase
    std::vector<u8> older = good;
    older[4] = 5;  // SPU version 5
    std::vector<u8> short_chunk = chunk_builder{}.zeros(1000).file(spu_device::chunk_id);
    for (const auto* file : {&unaligned, &far, &phase, &older, &short_chunk}) {
        EXPECT_FALSE(load_into(*target, *file));
        EXPECT_EQ(target->ram, ram_before);
    }
    // The same target has refused five files by now; taking the good one shows that the refusals
    // left it usable.
    EXPECT_TRUE(load_into(*target, good));
    EXPECT_EQ(target->ram, spu->ram);
}

TEST_F(spu_test, status_follows_the_control_register_its_interrupt_and_transfers) {
    const u32 status = 0x1ae;
    struct row {
        u16 control;
        u16 status;
    };
    // Bits 0-5 copy the control's; transfer modes 2 and 3 ask for DMA.
    for (const row& r : {row{0x0000, 0x0000}, row{0xc00f, 0x000f}, row{0x0020, 0x01a0}, row{0x0030, 0x02b0},
                         row{0x0010, 0x0010}}) {
        w16(*spu, ctrl, r.control);
        EXPECT_EQ(spu->read16(spu_device::base + status), r.status) << std::hex << r.control;
    }
    w16(*spu, status, 0xffff);  // read-only
    EXPECT_EQ(spu->read16(spu_device::base + status), 0x0010);
    // The interrupt flag stays until the interrupt is turned off.
    voice_to_irq_block();
    ps1_time = 84 * cycles_per_sample;
    run_due_events();
    EXPECT_EQ(spu->read16(spu_device::base + status) & 0x40, 0x40);
    w16(*spu, ctrl, 0);
    EXPECT_EQ(spu->read16(spu_device::base + status) & 0x40, 0);
    // A DMA keeps it busy for about four cycles a word.
    dma_channel regs{0x1000, (4 << 16) | 256, 0x01000201, 0};
    const u64 start = ps1_time;
    // 4 blocks of 256 words are 1024 words, and four cycles each make 4096. The busy bit is gone
    // at exactly that time, not one cycle later.
    EXPECT_EQ(spu->dma_transfer(4, regs).delay, 4096u);
    EXPECT_EQ(spu->read16(spu_device::base + status) & 0x400, 0x400);
    ps1_time = start + 4096;
    EXPECT_EQ(spu->read16(spu_device::base + status) & 0x400, 0);
}

TEST_F(spu_test, data_port_and_dma_stay_inside_both_memories) {
    // The data port wraps at the end of sound RAM.
    w16(*spu, transaddr, 0xffff);
    // 0xffff * 8 is 0x7fff8, which leaves room for four halfwords; the fifth, 0x1104, lands at 0.
    for (u16 i = 0; i < 8; ++i)
        w16(*spu, data, u16(0x1100 + i));
    EXPECT_EQ(spu->ram16(0x7fff8), 0x1100);
    EXPECT_EQ(spu->ram16(0x00000), 0x1104);

    // To the SPU: guest RAM wraps, sound RAM clips.
    for (int i = 0; i < 32; ++i)
        main_ram[0x1ffff0 + (i % 16)] = u8(0xa0 + i % 16), main_ram[i % 16] = u8(0xb0 + i % 16);
    w16(*spu, transaddr, u16((0x80000 - 24) / 8));
    // The source begins 16 bytes below the end of guest RAM, so byte 16 onward comes from its
    // start: that is the 0xb0 found 8 bytes before the end of sound RAM.
    spu->dma(0x801ffff0, (1 << 16) | 16, 1);  // 64 bytes asked, 24 fit
    EXPECT_EQ(spu->ram[0x80000 - 24], 0xa0);
    EXPECT_EQ(spu->ram[0x80000 - 8], 0xb0);
    // From the SPU: recompiled code over the range is invalidated.
    cpu.invalidated.clear();
    w16(*spu, transaddr, u16((0x80000 - 16) / 8));
    // 32 bytes are asked for and 16 are left in sound RAM. The invalidated range covers just the
    // bytes copied, with its end exclusive.
    spu->dma(0x00100000, (2 << 16) | 4, 0);
    EXPECT_EQ(main_ram[0x100000], spu->ram[0x80000 - 16]);
    EXPECT_EQ(main_ram[0x100010], 0);  // cut at the end of sound RAM
    ASSERT_EQ(cpu.invalidated.size(), 1u);
    EXPECT_EQ(cpu.invalidated[0], (std::pair<u32, u32>{0x100000, 0x100010}));
    // An unmapped guest address moves nothing.
    spu->dma(0x1f000000, (1 << 16) | 4, 1);
    // A block count whose byte total passes 4 GB is cut at the end of
    // sound RAM like any other.
    main_ram[0x10] = 0x5a;
    w16(*spu, transaddr, u16((0x80000 - 8) / 8));
    // 0x7fff blocks of 0xffff words; the 8 bytes that fit must still arrive.
    spu->dma(0x80000010, 0x7fffffff, 1);
    EXPECT_EQ(spu->ram[0x80000 - 8], 0x5a);
}

TEST_F(spu_test, reverb_registers_select_a_preset_and_unknown_sets_keep_the_parameters) {
    const reverb_preset& room = reverb_presets[1];
    for (int i = 0; i < 32; ++i)
        w16(*spu, reverb_regs + 2 * i, room.regs[i]);
    frame(*spu);
    EXPECT_EQ(spu->preset, &room);
    // The SPU's own copy of the preset's parameters drives the reverb.
    EXPECT_EQ(spu->active_params, spu->preset_params[1].data());
    EXPECT_EQ(spu->preset_params[1], room.params);
    EXPECT_EQ(spu->editable_reverb_params(), spu->active_params);
    // With register 31 changed no row matches: the preset becomes null while the reverb goes on
    // with the last known parameters.
    w16(*spu, reverb_regs + 62, 0x1234);
    testing::internal::CaptureStdout();
    frame(*spu);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "spu: unknown reverb\n");
    EXPECT_EQ(spu->preset, nullptr);
    EXPECT_EQ(spu->active_params, spu->preset_params[1].data());
    EXPECT_EQ(spu->editable_reverb_params(), spu->active_params);
}

TEST_F(spu_test, the_reverb_follows_edits_of_the_spus_copy_of_the_preset) {
    const reverb_preset& room = reverb_presets[1];
    const float level = room.params[1];
    // Builds a device for each run, so no reverb tail is left over from the other one.
    auto render = [&](float input_level) {
        auto s = make();
        for (int i = 0; i < 32; ++i)
            w16(*s, reverb_regs + 2 * i, room.regs[i]);
        w16(*s, rvoll, 0x3fff);
        w16(*s, rvolr, 0x3fff);
        upload(*s, 0x1000, steady(3));
        voice(*s, 0, 0x1000);
        w16(*s, reverb_on, 1);
        w16(*s, keyon, 1);
        frame(*s);  // selects the preset
        // Done after the first frame because the pointer follows the active preset; before that it
        // would not be this preset's copy.
        s->editable_reverb_params()[1] = input_level;
        for (int f = 0; f < 4; ++f)
            frame(*s);
        return out(*s).samples();
    };
    std::vector<s16> as_is = render(level), edited = render(level / 4);
    EXPECT_NE(as_is, edited);
    EXPECT_EQ(room.params[1], level);  // the table is never written
}

TEST_F(spu_test, a_reverb_voice_is_silent_with_the_reverb_setting_off) {
    upload(*spu, 0x1000, steady(3));
    voice(*spu, 0, 0x1000);
    // A voice with this bit goes to the reverb input instead of the dry mix, so with the reverb
    // off nothing brings it to the output.
    w16(*spu, reverb_on, 1);
    w16(*spu, keyon, 1);
    sound_config.reverb = false;
    frame(*spu);
    std::vector<s16> off = out(*spu).samples();
    sound_config.reverb = true;  // "Reverb off" preset: the input passes through
    frame(*spu);
    std::vector<s16> all = out(*spu).samples();
    for (u32 i = 0; i < 2 * samples_per_frame; ++i)
        ASSERT_EQ(off[i], 0) << i;
    // samples() returns both frames, so the index skips the first 735 stereo samples.
    EXPECT_GT(all[2 * samples_per_frame + 100], 0);
}

TEST_F(spu_test, one_rendering_call_equals_calls_of_odd_sizes) {
    sound_config.interpolate = true;
    // Puts loops, modulation, noise, uneven pitches and different envelopes into one mix, since
    // their state runs from sample to sample and could break where one call ends and the next
    // begins.
    auto setup = [&](spu_device& s) {
        upload(s, 0x1000, ramp_block(1, flag_loop));
        upload(s, 0x1010, ramp_block(2, flag_loop | flag_repeat));
        upload(s, 0x1020, ramp_block(3, flag_end | flag_repeat));
        upload(s, 0x2000, ramp_block(9, flag_end | flag_repeat | flag_loop, 2, 3));
        voice(s, 0, 0x1000, 0x0800, 0x3000, 0x2a0f);
        voice(s, 1, 0x2000, 0x1800, 0x2000, 0x4a39, 0x4fc0);  // modulated by voice 0
        voice(s, 2, 0x1000, 0x0900, 0x1000, 0x9f05, 0xc6c5);  // noise
        voice(s, 3, 0x1010, 0x2345, 0x3fff, 0x000f, 0x0000);
        w16(s, fm, 2);
        w16(s, noise_on, 4);
        w16(s, ctrl, 0x3f00);
        w16(s, keyon, 0xf);
    };
    auto whole = make();
    auto split = make();
    setup(*whole);
    setup(*split);
    constexpr u32 n = 9000;
    whole->render_to(n);
    // render_to takes an absolute sample count, hence rendered + k; the minimum keeps the last
    // call from passing n.
    for (u32 k = 1; split->rendered < n; k += 2)
        split->render_to(std::min(n, split->rendered + k));
    ASSERT_EQ(whole->mix_used, split->mix_used);
    EXPECT_TRUE(std::equal(whole->dry.begin(), whole->dry.begin() + 2 * n, split->dry.begin()));
    // Guards against two silent buffers comparing equal.
    EXPECT_NE(std::count(whole->dry.begin(), whole->dry.begin() + 2 * n, s16(0)), 2 * n);
}

TEST_F(spu_test, a_repeat_address_written_right_after_key_on_warns_and_still_counts) {
    upload(*spu, 0x5000, ramp_block(1, 0));
    upload(*spu, 0x5010, ramp_block(2, flag_end | flag_repeat));
    voice(*spu, 0, 0x5000);
    w16(*spu, keyon, 1);
    ps1_time += 2 * cycles_per_sample;
    testing::internal::CaptureStdout();
    w16(*spu, 14, 0x5010 / 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "write repaddr before 4Ts\n");
    EXPECT_TRUE(spu->block.voices[0].rep_written);
    ps1_time += 100 * cycles_per_sample;
    // Renders the samples due so far. 102 - 56 = 46 samples follow the jump, which is 18 into the
    // second round of the block, so the index is 28 + 18 = 46.
    w16(*spu, 0x180, 0);
    // 102 samples: 56 to the end, then the second block over and over.
    EXPECT_EQ(spu->block.voices[0].play.index, 28u + (102 - 56) % 28);
}

TEST_F(spu_test, xa_volume_steps_stay_within_full_scale) {
    spu->change_xa_volume(+1);
    EXPECT_EQ(spu->xa_volume_left, 0x8000u);
    // Full scale is 128 steps of 256, so 200 steps would go below zero without the clamp.
    for (int i = 0; i < 200; ++i)
        spu->change_xa_volume(-1);
    EXPECT_EQ(spu->xa_volume_left, 0u);
    spu->change_xa_volume(+1);
    EXPECT_EQ(spu->xa_volume_right, 256u);
}

TEST_F(spu_test, guest_faults_are_masked_and_logged_not_fatal) {
    upload(*spu, 0x3000, steady(4));
    w16(*spu, 6, 0x3008 / 8 + 0x8000);  // key-on address off a block and past the end of sound RAM
    w16(*spu, 4, 0x1000);
    w16(*spu, keyon, 1);
    ASSERT_NE(spu->block.voices[0].play.cache, nullptr);
    spu->write16(spu_device::base + 0x1ab, 0x40);  // odd: taken as the ctrl register
    EXPECT_EQ(spu->block.ctrl, 0x40);
    spu->write32(spu_device::base + keyoff + 1, 1);
    // No expectation follows: getting through the frame after the odd 32-bit key off is the check.
    frame(*spu);
}

}  // namespace
