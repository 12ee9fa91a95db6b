// The devices as the machine builder wires them, proven by test BIOS
// images on the headless front end: sound through the SPU into a stream
// from the front end, a pad read through SIO port 0, a sector of a disc
// image read through the CD-ROM controller, and a state file of the whole
// machine that reads back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/cdrom.h"
#include "src/frame.h"
#include "src/host_input.h"
#include "src/memcard.h"
#include "src/pad.h"
#include "src/scan_codes.h"
#include "src/settings.h"
#include "src/sio.h"
#include "src/sound_stream.h"
#include "src/spu.h"
#include "src/spu_core.h"
#include "src/state_file.h"
#include "support/cd_controller_fixture.h"
#include "support/machine_fixture.h"

namespace {

// A front end with a sound device whose streams keep what they get.
struct sound_frontend : test_frontend {
    host_device_record device;
    capture_sound_stream* last_stream = nullptr;  // owned by the sound core
    u32 streams_made = 0, last_rate = 0;
    const host_device_record* sound_device_current() override { return &device; }
    sound_stream* sound_stream_create(u32, u32, u32 rate, u32, u32) override {
        ++streams_made;
        last_rate = rate;
        return last_stream = new capture_sound_stream;
    }
};

// The host keyboard with one key held.
struct held_key_input : host_input {
    s32 key = -1;
    bool keyboard_key_down(s32 code) override { return code == key; }
};

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct wiring : machine_fixture {
    sound_frontend sound_fe;

    wiring() {
        use_frontend(sound_fe);
    }
    ~wiring() override {
        reset_machine_globals();
        set_frontend(&fe);
    }

    bool build(const char* bios) {
        settings.bios_path[0] = guest_bios(bios);
        return build_machine();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            run_frame();
    }

    // A one-track disc of raw data sectors (cue sheet and image).
    std::string make_disc(u32 sectors) {
        std::string image(static_cast<size_t>(sectors) * cd_test::raw, '\0');
        for (u32 s = 0; s < sectors; ++s)
            cd_test::data_sector(reinterpret_cast<u8*>(&image[static_cast<size_t>(s) * cd_test::raw]),
                                 static_cast<s32>(s));
        std::ofstream(dir.file("disc.bin"), std::ios::binary) << image;
        std::ofstream(dir.file("disc.cue")) << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                               "    INDEX 01 00:00:00\n";
        return image;
    }
};

TEST_F(wiring, a_keyed_on_voice_reaches_the_front_ends_stream) {
    ASSERT_TRUE(build("bios_spu_tone"));
    ASSERT_NE(sound_fe.last_stream, nullptr);
    frames(10);
    ASSERT_EQ(ram_word(0x100), 0x600du);
    std::vector<s16> samples = sound_fe.last_stream->samples();
    ASSERT_GT(samples.size(), 735u * 2 * 5);
    // A square wave: loud both ways, left and right alike.
    s16 high = *std::max_element(samples.begin(), samples.end());
    s16 low = *std::min_element(samples.begin(), samples.end());
    EXPECT_GT(high, 4000);
    EXPECT_LT(low, -4000);
    size_t differing = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2)
        differing += samples[i] != samples[i + 1];
    EXPECT_EQ(differing, 0u);
}

TEST_F(wiring, the_recompiler_plays_the_interpreters_tone) {
    std::vector<s16> played[2];
    for (u32 mode : {0u, 1u}) {
        settings.cpu_mode[0] = mode;
        ASSERT_TRUE(build("bios_spu_tone"));
        ASSERT_NE(sound_fe.last_stream, nullptr);
        frames(10);
        played[mode] = sound_fe.last_stream->samples();
        destroy_machine();
    }
    ASSERT_GT(played[0].size(), 735u * 2 * 5);
    EXPECT_TRUE(played[0] == played[1]);
}

TEST_F(wiring, without_a_sound_device_the_spu_opens_no_stream) {
    set_frontend(&fe);
    ASSERT_TRUE(build("bios_spu_tone"));
    frames(3);
    EXPECT_EQ(ram_word(0x100), 0x600du);
    EXPECT_EQ(sound_fe.last_stream, nullptr);
}

TEST_F(wiring, changed_sound_settings_reopen_the_spu_output) {
    ASSERT_TRUE(build("bios_spu_tone"));
    EXPECT_EQ(sound_fe.streams_made, 1u);
    EXPECT_EQ(sound_fe.last_rate, 44100u);  // the native rate
    apply_sound_settings(sound_fe.sound_device_current(), 44100, true, 20);  // nothing new
    EXPECT_EQ(sound_fe.streams_made, 1u);
    apply_sound_settings(sound_fe.sound_device_current(), 22050, false, 40);
    EXPECT_EQ(sound_fe.streams_made, 2u);
    EXPECT_EQ(sound_fe.last_rate, 22050u);
    EXPECT_EQ(sound_config.latency, 40);
}

TEST_F(wiring, the_sound_hotkeys_act_on_the_spu_stream) {
    ASSERT_TRUE(build("bios_spu_tone"));
    capture_sound_stream* stream = sound_fe.last_stream;
    ASSERT_NE(stream, nullptr);
    start_emulation();
    sound_fe.hold_key(settings.hotkeys[hotkey_fast_forward]);
    sound_fe.hold_key(settings.hotkeys[hotkey_mute]);
    frame_step();  // the key is seen from the next frame on
    frame_step();
    EXPECT_TRUE(stream->is_muted());
    sound_fe.release_key(settings.hotkeys[hotkey_mute]);
    sound_fe.hold_key(settings.hotkeys[hotkey_dec_volume]);
    for (int i = 0; i < 11; ++i)
        frame_step();
    EXPECT_NEAR(stream->volume, 0.9f, 0.001f);
    EXPECT_TRUE(stream->is_muted());
    EXPECT_NE(std::find(sound_fe.osd_lines.begin(), sound_fe.osd_lines.end(), "MUTE"), sound_fe.osd_lines.end());
    EXPECT_NE(std::find(sound_fe.osd_lines.begin(), sound_fe.osd_lines.end(), "VOL:90"), sound_fe.osd_lines.end());
    stop_emulation();
}

TEST_F(wiring, the_guest_reads_the_held_key_through_the_pad) {
    ASSERT_TRUE(build("bios_pad_poll"));
    ASSERT_NE(connector_pad(0), nullptr);
    EXPECT_EQ(sio0->slot(0, 0), connector_pad(0));
    held_key_input keys;
    keys.key = settings.bindings[0][pad_cross].key;
    set_host_input(&keys);
    frames(2);
    ASSERT_GT(ram_word(0x100), 0u);
    EXPECT_EQ(ram_word(0x104), 0xff5a4100u);  // slot 0, digital pad, buttons low: all up
    EXPECT_EQ(ram_word(0x108), 0xbfu);        // Cross (bit 14) down

    keys.key = -1;
    frames(2);
    EXPECT_EQ(ram_word(0x108), 0xffu);
}

TEST_F(wiring, no_pad_mode_leaves_connector_0_empty) {
    pad_mode = -2;
    ASSERT_TRUE(build("bios_pad_poll"));
    frames(2);
    EXPECT_EQ(sio0->slot(0, 0), nullptr);
    EXPECT_EQ(ram_word(0x104), 0u);  // nothing answers
}

TEST_F(wiring, the_guest_reads_sector_16_of_a_cue_sheet_image) {
    std::string image = make_disc(40);
    ASSERT_TRUE(build("bios_cdrom_read_sector"));
    attach_cd(dir.file("disc.cue").c_str());
    ASSERT_NE(cd_driver, nullptr);
    EXPECT_EQ(cdrom->driver(), cd_driver);
    EXPECT_EQ(get_boot_name(), "unknown");  // the image has no SYSTEM.CNF
    for (int i = 0; i < 20 && ram_word(0x100) != 0x600d; ++i)
        run_frame();
    ASSERT_EQ(ram_word(0x100), 0x600du);
    // Responses to nop, setloc and read (acknowledges), then data ready;
    // the status bytes show no lid opened on the way.
    EXPECT_EQ(ram_word(0x108), 0x01030303u);
    EXPECT_EQ(ram_word(0x104), 0x22220202u);
    EXPECT_EQ(0, std::memcmp(ps1_ram + 0x100000, image.data() + 16 * cd_test::raw + 24, 2048));

    // A source the controller cannot use leaves the disc in place; the one
    // box names the image and what is wrong with it, and calls it no drive.
    cdrom_driver* kept = cd_driver;
    dir.write("empty.bin", "");
    const struct {
        const char* file;
        const char* says;
    } refused[] = {
        {"missing.cue", "missing.cue' not found"},
        {"empty.bin", "empty.bin' is empty"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.file);
        sound_fe.messages.clear();
        attach_cd(dir.file(r.file).c_str());
        EXPECT_EQ(cd_driver, kept);
        EXPECT_EQ(cdrom->driver(), kept);
        ASSERT_EQ(sound_fe.messages.size(), 1u);
        const std::string& box = sound_fe.messages[0];
        EXPECT_EQ(box.rfind("Error: The disc image cannot be used:\n", 0), 0u) << box;
        EXPECT_NE(box.find(r.says), std::string::npos) << box;
        EXPECT_EQ(box.find("drive"), std::string::npos) << box;
    }

    eject_cd();
    EXPECT_EQ(cdrom->driver(), nullptr);
    EXPECT_EQ(get_boot_name(), "none");
}

TEST_F(wiring, a_full_machine_state_reads_back_byte_for_byte) {
    make_disc(40);
    insert_memory_card(0, dir.file("card0.mcd").c_str());
    ASSERT_TRUE(build("bios_spu_tone"));
    EXPECT_EQ(sio0->slot(0, 1), get_memory_card(0));  // beside the pad
    // Cards come and go on the running machine.
    insert_memory_card(1, dir.file("card1.mcd").c_str());
    ASSERT_NE(get_memory_card(1), nullptr);
    EXPECT_EQ(sio0->slot(1, 0), get_memory_card(1));
    eject_memory_card(1);
    EXPECT_EQ(sio0->slot(1, 0), nullptr);
    attach_cd(dir.file("disc.cue").c_str());
    frames(8);
    std::filesystem::create_directories(settings.save_state_path);
    std::string first = dir.file("first.qst"), second = dir.file("second.qst");
    ASSERT_TRUE(save_state_file(first.c_str()));
    frames(5);
    ASSERT_TRUE(load_state_file(first.c_str()));
    ASSERT_TRUE(save_state_file(second.c_str()));
    std::string a = read_bytes(first), b = read_bytes(second);
    ASSERT_EQ(a.size(), b.size());
    size_t differ = std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
    EXPECT_EQ(differ, a.size()) << "first difference at byte " << differ;
}

}  // namespace
