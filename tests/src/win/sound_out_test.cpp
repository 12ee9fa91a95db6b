#include "src/win/sound_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr u32 rate = 44100;
constexpr u32 frame_bytes = rate * 4 / 60;
constexpr u32 lead_bytes = (20 * rate * 4 / 1000) & ~3u;

// Each test starts SDL's audio afresh with the driver it names.
class sdl_sound : public testing::Test {
protected:
    void use_driver(const char* driver) {
        sound_output_shutdown();
        setenv("SDL_AUDIODRIVER", driver, 1);
    }
    void TearDown() override { sound_output_shutdown(); }

    // One second of a 441 Hz tone, left and right apart, written a frame
    // at a time as the sound core does; the samples written, in order.
    static std::vector<s16> play_tone(sound_stream& s) {
        std::vector<s16> written;
        u32 n = 0;
        auto next = std::chrono::steady_clock::now();
        for (int f = 0; f < 60; ++f) {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
            u8 *p1, *p2;
            u32 s1, s2;
            s.lock_region(&p1, &s1, &p2, &s2, frame_bytes);
            for (auto [p, size] : {std::pair{p1, s1}, std::pair{p2, s2}})
                for (u32 i = 0; i + 4 <= size; i += 4, ++n) {
                    s16 l = static_cast<s16>(8000 * std::sin(2 * M_PI * 441 * n / rate));
                    s16 r = static_cast<s16>(-l / 2);
                    std::memcpy(p + i, &l, 2);
                    std::memcpy(p + i + 2, &r, 2);
                    written.push_back(l);
                    written.push_back(r);
                }
            u8 *q1, *q2;
            u32 t1, t2;
            s.next_region(&q1, &t1, &q2, &t2);
            EXPECT_EQ(t1 + t2, 0u);
            s.unlock_region(p1, s1, p2, s2);
        }
        return written;
    }
};

TEST_F(sdl_sound, devices_and_choice) {
    use_driver("dummy");
    const sound_device* first = sound_device_list();
    ASSERT_NE(first, nullptr);
    static const u8 zero[16] = {};
    EXPECT_EQ(std::memcmp(first->guid, zero, 16), 0);
    EXPECT_EQ(sound_device_find(zero), first);
    EXPECT_EQ(sound_device_find(sound_device_none), nullptr);
    EXPECT_TRUE(sound_device_is_none(sound_device_none));
    for (const sound_device* d = first->next; d; d = d->next) {
        EXPECT_NE(std::memcmp(d->guid, zero, 16), 0);
        EXPECT_FALSE(sound_device_is_none(d->guid));
        EXPECT_EQ(sound_device_find(d->guid), d);
    }

    EXPECT_EQ(sound_device_current(), nullptr);
    EXPECT_EQ(sound_stream_create(16, 2, rate, 0x40000, lead_bytes), nullptr);
    ASSERT_TRUE(sound_device_select(nullptr));
    EXPECT_EQ(sound_device_current(), first);
    EXPECT_EQ(sound_stream_maker, &sdl_sound_stream_create);
    sound_device_release();
    EXPECT_EQ(sound_device_current(), nullptr);
    EXPECT_EQ(sound_stream_maker, nullptr);
}

TEST_F(sdl_sound, failed_open_leaves_nothing_chosen) {
    use_driver("no-such-driver");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sound_device_select(nullptr));
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("sound"), std::string::npos) << said;
    EXPECT_EQ(sound_device_current(), nullptr);
    EXPECT_EQ(sound_stream_maker, nullptr);
}

TEST_F(sdl_sound, one_second_tone_through_the_dummy_driver) {
    use_driver("dummy");
    ASSERT_TRUE(sound_device_select(nullptr));
    std::unique_ptr<sound_stream> s(sound_stream_create(16, 2, rate, 0x40000, lead_bytes));
    ASSERT_NE(s, nullptr);
    auto* sdl = static_cast<sdl_sound_stream*>(s.get());
    ASSERT_TRUE(sdl->is_open());
    s->start(1.0f, 0.0f);
    EXPECT_TRUE(s->is_playing());

    std::vector<s16> written = play_tone(*s);
    // With sync on, the frames got about a second between them, and the
    // device took its share (bounds loose for a busy machine).
    EXPECT_GE(written.size() * 2, size_t(40) * frame_bytes);
    EXPECT_GT(sdl->bytes_played(), u64(rate) * 4 / 4);

    s->stop();
    EXPECT_FALSE(s->is_playing());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    u64 played = sdl->bytes_played();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sdl->bytes_played(), played);
}

TEST_F(sdl_sound, lead_is_kept_ahead_of_the_device_in_bytes) {
    use_driver("dummy");
    ASSERT_TRUE(sound_device_select(nullptr));
    sdl_sound_stream s(sound_device_current(), 16, 2, rate, 0x40000, lead_bytes);
    ASSERT_TRUE(s.is_open());
    s.start(1.0f, 0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.stop();  // the device's cursors stand still from here
    u32 device = s.write_cursor();
    u8 *p1, *p2;
    u32 s1, s2;
    s.lock_region(&p1, &s1, &p2, &s2, 0);
    EXPECT_EQ(s1 + s2, device + lead_bytes);
    s.lock_region(&p1, &s1, &p2, &s2, 0);
    EXPECT_EQ(s1 + s2, 0u);  // already there

    testing::internal::CaptureStdout();
    sdl_sound_stream bad(sound_device_current(), 12, 2, rate, 0x40000, lead_bytes);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("12 bits"), std::string::npos);
    EXPECT_FALSE(bad.is_open());
    bad.start(1.0f, 0.0f);
    bad.lock_region(&p1, &s1, &p2, &s2, frame_bytes);
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(s1 + s2, 0u);
}

TEST_F(sdl_sound, a_latency_of_0_still_leaves_room_for_a_frame) {
    use_driver("dummy");
    ASSERT_TRUE(sound_device_select(nullptr));
    // No lead; the ring keeps its size, so a frame's lock finds room.
    sdl_sound_stream s(sound_device_current(), 16, 2, rate, 0x40000, 0);
    ASSERT_TRUE(s.is_open());
    s.start(1.0f, 0.0f);
    u8 *p1, *p2;
    u32 s1, s2;
    s.lock_region(&p1, &s1, &p2, &s2, frame_bytes);
    EXPECT_GE(s1 + s2, frame_bytes);
    EXPECT_NE(p1, nullptr);
    s.unlock_region(p1, s1, p2, s2);
    s.stop();
}

TEST_F(sdl_sound, samples_reach_the_device_with_the_gain) {
    // The disk driver writes what it takes from the stream into a file. A
    // long lead keeps the writer ahead of the device on a busy machine.
    std::string file = std::string(getenv("QEL_TEST_TMP") ? getenv("QEL_TEST_TMP") : "/tmp") +
                       "/sdl_sound_test.raw";
    std::remove(file.c_str());
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    use_driver("disk");
    ASSERT_TRUE(sound_device_select(nullptr));
    std::vector<s16> written;
    {
        std::unique_ptr<sound_stream> s(sound_stream_create(16, 2, rate, 0x40000, 5 * lead_bytes));
        ASSERT_NE(s, nullptr);
        s->start(1.0f, 0.0f);
        s->set_volume(0.5f, 0.5f);  // left at a quarter, right at a half
        written = play_tone(*s);
        s->stop();
    }
    sound_output_shutdown();

    std::ifstream in(file, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<s16> heard(raw.size() / 2);
    std::memcpy(heard.data(), raw.data(), heard.size() * 2);
    ASSERT_GT(heard.size(), rate);  // at least half a second of stereo

    // The ring starts silent, and the first frame's start lands where the
    // device has already been: find where the tone comes in.
    size_t start = 0;
    while (start + 1 < heard.size() && heard[start] == 0 && heard[start + 1] == 0)
        start += 2;
    ASSERT_LT(start + 64, heard.size());
    auto matches = [&](size_t h, size_t w, size_t pairs) {
        for (size_t i = 0; i < 2 * pairs; i += 2)
            if (w + i + 1 >= written.size() || h + i + 1 >= heard.size() ||
                std::abs(heard[h + i] - written[w + i] * 0.25) > 2 ||
                std::abs(heard[h + i + 1] - written[w + i + 1] * 0.5) > 2)
                return false;
        return true;
    };
    size_t from = 0;
    while (from < written.size() && !matches(start, from, 32))
        from += 2;
    ASSERT_LT(from, size_t(frame_bytes)) << "the tone is not in what the device took";
    size_t compared = 0;
    while (start + 2 * compared + 1 < heard.size() && from + 2 * compared + 1 < written.size() &&
           compared < rate / 2 && matches(start + 2 * compared, from + 2 * compared, 1))
        ++compared;
    EXPECT_GE(compared, rate / 4) << "samples in step: " << heard.size() / 2 - start / 2 << " pairs heard, " << written.size() / 2 << " written";
}

}  // namespace
