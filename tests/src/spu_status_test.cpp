// The SPU's status display: its lines and their places, the voice keys,
// the sound RAM file, and the XA volume hotkeys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/posix_file_system.h"
#include "src/frame.h"
#include "src/headless_frontend.h"
#include "src/intc.h"
#include "src/machine.h"
#include "src/rcnt.h"
#include "src/scan_codes.h"
#include "src/settings.h"
#include "src/spu.h"
#include "support/fake_cpu.h"
#include "support/scratch_dir.h"

namespace {

struct osd_line {
    int x, y;
    std::string text;
};

struct recording_frontend : headless_frontend {
    std::vector<osd_line> lines;
    void osd_text(int x, int y, const char* text) override { lines.push_back({x, y, text}); }
    void press(s32 key) {
        keyboard_poll();  // a press is a poll without the key, then one with it
        hold_key(key);
        keyboard_poll();
        // Letting go does not end the press: the code under test still sees it until the next
        // poll.
        release_key(key);
    }
};

// The display code reaches the frontend through a global and its file through the current
// directory, so both are switched for the test. cwd is read when the fixture is built, before
// SetUp changes the directory.
class spu_status : public ::testing::Test, ps1_clock_fixture {
protected:
    recording_frontend fe;
    std::vector<u8> main_ram = std::vector<u8>(0x200000);
    ps1_guest_memory mem{{main_ram.data(), 0x200000, true}, {}};
    ps1_intc intc;
    root_counters rc{false, intc};
    std::unique_ptr<spu_device> s;
    scratch_dir dir;
    std::filesystem::path cwd = std::filesystem::current_path();

    void SetUp() override {
        set_frontend(&fe);
        s = std::make_unique<spu_device>(intc, rc, mem);
        s->overlay_on = 1;
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        // Leaves the scratch directory before it goes with the fixture. The global spu, which one
        // test points at s, is cleared before the device is destroyed, and the frontend is unset
        // after the device is gone.
        std::filesystem::current_path(cwd);
        spu = nullptr;
        s.reset();
        set_frontend(nullptr);
    }
    // One frame's display, after the keys of this poll.
    void show() {
        fe.lines.clear();
        s->draw_status();
        // The poll comes after drawing: draw_status sees a key pressed before show, and the poll
        // then ends that press so that the next draw does not act on it again.
        fe.keyboard_poll();
    }
    const osd_line& voice(int v) { return fe.lines.at(size_t(v) + 1); }
};

TEST_F(spu_status, lines_sit_where_they_belong_and_show_each_voice_state) {
    // The bar has 50 marks at 0xffff. 0x8000 is half of that and gives 25, while 655 is less than
    // one mark, though still enough for the $.
    s->block.regs[3].curvol = 0xffff;
    s->block.regs[4].curvol = 0x8000;  // the guest's top bit: still a plain length
    s->block.regs[5].curvol = 655;
    s->block.stop_mask = 1u << 3;
    s->block.on_mask = 1u << 3;
    s->block.fm_mask = 1u << 3;
    s->block.noise_mask = 1u << 3;
    s->block.voices[3].phase = env_sustain;
    s->regs.rvoll = 0x1234;
    show();
    ASSERT_EQ(fe.lines.size(), 25u);
    EXPECT_EQ(fe.lines[0].x, 10);
    EXPECT_EQ(fe.lines[0].y, 42);
    EXPECT_EQ(fe.lines[0].text.rfind("Reverb: unknown  rvol=1234:0000  cache=", 0), 0u) << fe.lines[0].text;
    for (int v = 0; v < 24; ++v) {
        EXPECT_EQ(voice(v).x, 10);
        EXPECT_EQ(voice(v).y, 58 + 8 * v);
    }
    EXPECT_EQ(voice(0).text, "00: >      5 \n");
    // R, *, F and N come from the four masks set above, and 2 is the sustain phase. Voice 4 shows
    // $ with no mask set, so the $ follows a nonzero curvol.
    EXPECT_EQ(voice(3).text, "03:  R *$FN2 " + std::string(50, '#') + "\n");
    EXPECT_EQ(voice(4).text, "04:     $  5 " + std::string(25, '#') + "\n");
    EXPECT_EQ(voice(5).text, "05:     $  5 \n");
}

TEST_F(spu_status, keys_choose_and_mute_voices_within_range) {
    show();
    fe.press(dik_o);  // already the first voice
    show();
    EXPECT_EQ(s->selected_voice, 0u);
    // Thirty steps over 24 voices: the selection stops at 23 rather than wrapping to 0.
    for (int i = 0; i < 30; ++i) {
        fe.press(dik_p);
        show();
    }
    EXPECT_EQ(s->selected_voice, 23u);
    fe.press(dik_u);
    show();
    EXPECT_EQ(s->display_mute, 1u << 23);
    EXPECT_EQ(voice(23).text.substr(0, 7), "23: > x");

    // Off: the keys do nothing and nothing is drawn.
    s->overlay_on = 0;
    fe.lines.clear();
    fe.press(dik_o);
    // Goes through the frame call because show() calls draw_status itself, whatever overlay_on
    // says.
    s->output_sound_frame();
    EXPECT_TRUE(fe.lines.empty());
    EXPECT_EQ(s->selected_voice, 23u);
}

TEST_F(spu_status, k_and_l_round_trip_the_sound_ram_and_l_refuses_other_sizes) {
    // The pattern runs through all 256 byte values, so an image loaded a few bytes out of place
    // would not compare equal.
    for (u32 i = 0; i < spu_device::ram_size; ++i)
        s->ram[i] = u8(i * 7 + 1);
    std::vector<u8> saved = s->ram;
    testing::internal::CaptureStdout();
    fe.press(dik_k);
    show();
    EXPECT_EQ(std::filesystem::file_size("sound.ram"), spu_device::ram_size);
    EXPECT_FALSE(std::filesystem::exists("sound.ram.tmp"));
    std::fill(s->ram.begin(), s->ram.end(), 0);
    fe.press(dik_l);
    show();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "saving...\nloading...\n");
    EXPECT_TRUE(s->ram == saved);

    // A file of another size changes nothing.
    std::ofstream("sound.ram", std::ios::binary | std::ios::trunc) << std::string(1000, 'x');
    testing::internal::CaptureStdout();
    fe.press(dik_l);
    show();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("not a sound RAM image"), std::string::npos) << out;
    EXPECT_TRUE(s->ram == saved);
    // No file at all: a line, nothing else.
    std::filesystem::remove("sound.ram");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s->load_sound_ram("sound.ram"));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(s->ram == saved);
}

TEST_F(spu_status, the_xa_volume_hotkeys_step_within_range_and_show_the_percentage) {
    spu = s.get();
    settings.hotkeys[hotkey_inc_xa_volume] = dik_numpad9;
    settings.hotkeys[hotkey_dec_xa_volume] = dik_numpad3;
    settings.hotkeys[hotkey_sound_status] = dik_numpad5;
    s->xa_volume_left = s->xa_volume_right = 0x7f00;
    fe.hold_key(dik_numpad9);
    // The held key acts again while it is down. A step is 0x100, so the first one reaches 0x8000
    // and the others are held there; going down to 0 takes 128 steps, well within the 200 polls.
    for (int i = 0; i < 5; ++i) {
        fe.keyboard_poll();
        fe.lines.clear();
        handle_hotkeys();
    }
    EXPECT_EQ(s->xa_volume_left, 0x8000u);
    EXPECT_EQ(s->xa_volume_right, 0x8000u);
    ASSERT_FALSE(fe.lines.empty());
    EXPECT_EQ(fe.lines.back().text, "XA:100");
    EXPECT_EQ(fe.lines.back().x, fe.video_width() - 120);
    EXPECT_EQ(fe.lines.back().y, fe.video_height() - 10);
    fe.release_key(dik_numpad9);
    fe.hold_key(dik_numpad3);
    for (int i = 0; i < 200; ++i) {
        fe.keyboard_poll();
        handle_hotkeys();
    }
    EXPECT_EQ(s->xa_volume_left, 0u);
    fe.release_key(dik_numpad3);

    // The SoundStatus hotkey switches the display.
    fe.press(dik_numpad5);
    handle_hotkeys();
    EXPECT_EQ(s->overlay_on, 0);
    fe.press(dik_numpad5);
    handle_hotkeys();
    EXPECT_EQ(s->overlay_on, 1);
    // The settings are global: defaults are put back so that later tests do not inherit these
    // keys.
    settings = machine_settings{};
}

TEST_F(spu_status, a_muted_voice_leaves_the_mix) {
    // A voice playing a loud looping block; muted, the output is silent.
    std::array<u8, 16> blk{};
    blk[0] = 0x00;
    blk[1] = 0x03;  // end + repeat
    for (int i = 2; i < 16; ++i)
        blk[size_t(i)] = 0x77;
    s->write_ram(0x1000, blk.data(), 16);
    s->write16(spu_device::base + 0x00, 0x3fff);
    s->write16(spu_device::base + 0x02, 0x3fff);
    s->write16(spu_device::base + 0x04, 0x1000);
    s->write16(spu_device::base + 0x06, 0x1000 >> 3);
    s->write16(spu_device::base + 0x08, 0x00ff);
    s->write16(spu_device::base + 0x0a, 0x0000);
    s->write16(spu_device::base + 0x1aa, 0xc000);
    // The key on comes last because it starts the voice from the address, pitch, volume and
    // envelope written before it.
    s->write16(spu_device::base + 0x188, 1);
    // The mute mask has to work with the display off as well.
    s->overlay_on = 0;
    auto silent = [&](u32 mute) {
        s->display_mute = mute;
        // Zeroing the counters makes the device render from the start of dry again; the voice
        // itself plays on from where it was.
        s->mix_write = s->mix_used = s->rendered = 0;
        s->render_to(735);
        return std::all_of(s->dry.begin(), s->dry.begin() + 2 * 735, [](s16 v) { return v == 0; });
    };
    // The unmuted run comes first to show that there is something to hear, so silence in the
    // second is the mute's doing.
    EXPECT_FALSE(silent(0));
    EXPECT_TRUE(silent(1));
}

}  // namespace
