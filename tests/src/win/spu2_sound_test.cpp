// The PS2 machine's sound through SDL's dummy driver: every frame hands the
// device a frame of the SPU2's 48000 Hz output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "src/ps2/iop_spu2.h"
#include "src/rcnt.h"
#include "src/win/sound_out.h"
#include "support/ps2_machine_fixture.h"

namespace {

// The SDL stream, with the bytes unlocked into it counted.
u64 delivered = 0;
struct counting_stream final : sound_stream {
    std::unique_ptr<sound_stream> inner;
    explicit counting_stream(sound_stream* s) : inner(s) {}
    void start(float v, float p) override { inner->start(v, p); }
    void stop() override { inner->stop(); }
    void set_volume(float v, float p) override { inner->set_volume(v, p); }
    float get_volume(float* p) override { return inner->get_volume(p); }
    void set_mute(bool m) override { inner->set_mute(m); }
    bool is_muted() override { return inner->is_muted(); }
    void lock_region(u8** p1, u32* s1, u8** p2, u32* s2, u32 lead) override { inner->lock_region(p1, s1, p2, s2, lead); }
    void next_region(u8** p1, u32* s1, u8** p2, u32* s2) override { inner->next_region(p1, s1, p2, s2); }
    void unlock_region(u8* p1, u32 s1, u8* p2, u32 s2) override {
        delivered += s1 + s2;
        inner->unlock_region(p1, s1, p2, s2);
    }
    bool is_playing() override { return inner->is_playing(); }
};

sound_stream* make_counting(u32 bits, u32 channels, u32 rate, u32 buffer, u32 lead) {
    sound_stream* s = sdl_sound_stream_create(bits, channels, rate, buffer, lead);
    return s ? new counting_stream(s) : nullptr;
}

struct spu2_sdl : ps2_machine_fixture {
    spu2_sdl() {
        sound_output_shutdown();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        sound_device_select(nullptr);
        sound_stream_maker = make_counting;
        delivered = 0;
    }
    ~spu2_sdl() override {
        destroy_machine();
        sound_stream_maker = nullptr;
        sound_output_shutdown();
    }
};

TEST_F(spu2_sdl, the_ps2_frame_delivers_48000_samples_a_second_of_emulated_time) {
    settings.bios_path[1] = guest_bios("ps2_spu2");
    ASSERT_TRUE(build_machine());
    ASSERT_NE(iop_spu2, nullptr);
    ASSERT_NE(iop_spu2->stream, nullptr);
    ASSERT_TRUE(run_until("done\n", 20));
    // Frames at the display's pace for a second: the stream asks for a
    // frame's 1/refresh of a second of 48000 Hz samples each time, and the
    // device takes them (bounds loose for a busy machine, as the device's
    // clock is the host's).
    u32 frame_bytes = (48000 * 4 / rcnt->refresh()) & ~3u;
    EXPECT_EQ(u64(frame_bytes) * rcnt->refresh(), 48000u * 4);  // whole samples a frame
    delivered = 0;
    auto next = std::chrono::steady_clock::now();
    u32 frames = rcnt->refresh();
    for (u32 i = 0; i < frames; ++i) {
        next += std::chrono::microseconds(1000000 / frames);
        std::this_thread::sleep_until(next);
        run_frame();
    }
    EXPECT_GE(delivered, u64(frame_bytes) * frames * 2 / 3);
    auto* sdl = static_cast<sdl_sound_stream*>(static_cast<counting_stream*>(iop_spu2->stream)->inner.get());
    EXPECT_GT(sdl->bytes_played(), u64(frame_bytes) * frames / 4);
}

}  // namespace
