// The PS2 machine: both processors run one test ROM, the frame's vertical
// blanks reach the main processor through the GS, in every pairing of
// interpreter and recompiler.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "mips/src/r3000.h"
#include "mips/src/r5900.h"
#include "src/pad.h"
#include "src/ps2/ps2_gs.h"
#include "src/qel.h"
#include "src/settings.h"
#include "src/state_file.h"
#include "support/log_capture.h"
#include "support/ps2_machine_fixture.h"

namespace {

struct ps2_machine : ps2_machine_fixture {};

constexpr const char* hello_text =
    "ee: started\niop: started\nvblank 1\nfield 1\nvblank 2\nfield 0\nvblank 3\nfield 1\ndone\n";

// Start-up as a user runs it: -2 with the ROM named in qel.ini, headless,
// each processor interpreted or recompiled by the switches.
TEST_F(ps2_machine, both_processors_run_the_rom_headless_in_every_execution_mode) {
    dir.write("qel.ini", "[BIOS]\nPS2=" + settings.bios_path[1] + "\n[Paths]\nSaveStatePath=" + dir.path() + "saves\n");
    fe.hold_key(settings.hotkeys[hotkey_fast_forward]);  // no waiting for the host clock
    for (const char* switches : {"-ciCi", "-crCr", "-crCi", "-ciCr"}) {
        SCOPED_TRACE(switches);
        text.clear();
        fe.frames_run = 0;
        fe.frame_limit = 4;
        std::vector<std::string> args = {"qel", "-2", switches};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        testing::internal::CaptureStdout();
        int code = emulator_main(static_cast<int>(argv.size()), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 0) << out;
        EXPECT_EQ(fe.frames_run, 4u);
        EXPECT_EQ(text, hello_text);
        EXPECT_EQ(fe.confirms + fe.bios_requests, 0u);  // nothing stops an unattended run
        EXPECT_EQ(r5900, nullptr);                       // torn down
    }
}

// What no built unit answers reads 0 on either processor, drops writes and
// says so in the log.
TEST_F(ps2_machine, accesses_no_unit_answers_are_logged_and_ignored) {
    ASSERT_TRUE(build_machine());
    log_capture log;
    const struct {
        bool ee;
        u32 address;
        const char* logged;
    } cases[] = {
        {true, 0xb0002040, "ps2ipu: unsupported 32-bit read 10002040 ignored"},  // past the IPU's registers
        {false, 0xbf402004, "iopcdvd: unsupported 32-bit read"},  // the drive answers bytes only
        {false, 0xbe000000, "ps2: unmapped 32-bit read 06000000"},  // nothing at all
        {true, 0xb2001000, "ps2gs: unsupported 32-bit read 12001000 ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        if (c.ee) {
            r5900->cpu_write32(c.address, 0x12345678);
            EXPECT_EQ(r5900->cpu_read32(c.address), 0u);
        } else {
            r3000->cpu_write_mem32(c.address, 0x12345678);
            EXPECT_EQ(r3000->cpu_read_mem32(c.address), 0u);
        }
        bool found = false;
        for (int channel : {log_misc, log_gs, log_icdvd, log_ipu})
            for (const std::string& line : log.lines(channel))
                found = found || line.rfind(c.logged, 0) == 0;
        EXPECT_TRUE(found);
    }
    // The I/O processor's expansion regions float high, as on a PS1.
    for (u32 address : {0xbf000000u, 0xbf7ffffcu, 0xbf802040u, 0xbfa00000u})
        EXPECT_EQ(r3000->cpu_read_mem32(address), 0xffffffffu) << std::hex << address;
}

// The I/O processor's accesses spend their region's time as on a PS1:
// sixteenths beyond a RAM load (five cycles) or store (one instruction).
TEST_F(ps2_machine, io_processor_accesses_spend_their_region_s_time) {
    ASSERT_TRUE(build_machine());
    const struct {
        u32 address;
        s32 load16, store16;
    } rows[] = {
        {0xbf900000, 16 * 18 - 80, 16 * 18 - 26},  // SPU2
        {0xbfc00000, 16 * 14 - 80, 16 * 14 - 26},  // BIOS ROM
        {0xbf000000, 16 * 14 - 80, 16 * 14 - 26},  // expansion 1
        {0x9f800000, 16 - 80, 0},                   // scratchpad
    };
    r3000->cpu_write_mem32(cache_control_address, 0x1e988);  // the scratchpad on
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.address);
        r3000->access_charge = 0;
        r3000->cpu_read_mem16(r.address);
        EXPECT_EQ(r3000->access_charge, r.load16);
        r3000->access_charge = 0;
        r3000->cpu_write_mem16(r.address, 0);
        EXPECT_EQ(r3000->access_charge, r.store16);
    }
    r3000->access_charge = 0;
}

// The sound keys and the pause act on the SPU2's output, a disc finds no
// DVD drive to act on, and the frames go on; a repaint while paused shows
// the picture again.
TEST_F(ps2_machine, keys_pause_and_discs_without_their_units_leave_the_frames_running) {
    fe.video_init(640, 480, 0, 0, 16);
    ASSERT_TRUE(build_machine());
    start_emulation();
    for (u32 hotkey : {hotkey_mute, hotkey_inc_volume, hotkey_dec_volume})
        fe.hold_key(settings.hotkeys[hotkey]);
    fe.hold_key(settings.hotkeys[hotkey_fast_forward]);
    testing::internal::CaptureStdout();
    attach_cd(dir.file("missing.cue").c_str());
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < 4; ++i)
        frame_step();
    EXPECT_EQ(text, hello_text);
    EXPECT_EQ(fe.frames_presented, 4u);  // one picture at each vertical blank's end
    set_paused(true, 0);
    u32 shown = fe.frames_presented;
    redraw_display();
    EXPECT_EQ(fe.frames_presented, shown + 1);
    set_paused(false, 0);
    eject_cd();
    eject_cd();
    EXPECT_EQ(cd_driver, nullptr);
    frame_step();
    stop_emulation();
}

TEST_F(ps2_machine, the_io_processor_knows_itself_by_its_identity) {
    ASSERT_TRUE(build_machine());
    EXPECT_EQ(r3000->cop0[cop0_prid], iop_prid);
    EXPECT_NE(r5900->cop0[c0_prid], iop_prid);
    EXPECT_TRUE(pads_on_ps2);
    // A reset keeps it; the machine's teardown leaves the PS1's pads.
    reset_machine();
    EXPECT_EQ(r3000->cop0[cop0_prid], iop_prid);
    EXPECT_EQ(r5900->pc, 0xbfc00000u);
    destroy_machine();
    EXPECT_FALSE(pads_on_ps2);
}

}  // namespace

namespace {

// What a run leaves in both processors' registers.
struct machine_registers {
    std::vector<u64> words;
    bool operator==(const machine_registers&) const = default;
};

machine_registers registers_now() {
    machine_registers r;
    for (const r5900_reg& g : r5900->gpr)
        r.words.insert(r.words.end(), {g.d[0], g.d[1]});
    r.words.insert(r.words.end(), {r5900->pc, r5900->lo.d[0], r5900->hi.d[0], r5900->cop0[c0_status],
                                   r5900->cop0[c0_cause], r3000->pc, r3000->lo, r3000->hi});
    for (u32 g : r3000->gpr)
        r.words.push_back(g);
    r.words.insert(r.words.end(), {ps1_time, ps2_time});
    return r;
}

std::string file_bytes_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void run_frames(int n) {
    for (int i = 0; i < n; ++i)
        run_frame();
}

TEST_F(ps2_machine, a_state_saved_mid_run_continues_as_the_run_without_it) {
    // The I/O processor interpreted, the main processor recompiled: both
    // kinds of processor state go through the file.
    settings.cpu_mode = {0, 1};
    ASSERT_TRUE(build_machine());
    run_frames(1);  // mid-way through the vertical blanks
    std::string state = dir.file("mid.qst");
    ASSERT_TRUE(save_state_file(state.c_str()));
    text.clear();
    run_frames(3);
    const std::string straight = text;
    const machine_registers at_end = registers_now();
    EXPECT_NE(straight.find("done\n"), std::string::npos) << straight;

    text.clear();
    ASSERT_TRUE(load_state_file(state.c_str()));
    run_frames(3);
    EXPECT_EQ(text, straight);
    EXPECT_EQ(registers_now().words, at_end.words);
    destroy_machine();
}

TEST_F(ps2_machine, a_state_of_the_other_mode_is_refused_and_changes_nothing) {
    // A PS1 state offered to a PS2 machine, and a PS2 state to a PS1 one.
    ASSERT_TRUE(build_machine());
    run_frames(1);
    std::string ps2_state = dir.file("ps2.qst");
    ASSERT_TRUE(save_state_file(ps2_state.c_str()));

    machine_mode = 0;
    ASSERT_TRUE(build_machine());
    run_frames(1);
    std::string ps1_state = dir.file("ps1.qst");
    ASSERT_TRUE(save_state_file(ps1_state.c_str()));

    const struct {
        u32 mode;
        const std::string& file;
        const char* says;
    } cases[] = {{0, ps2_state, "saved in PS2 mode"}, {1, ps1_state, "saved in PS1 mode"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        machine_mode = c.mode;
        ASSERT_TRUE(build_machine());
        run_frames(1);
        u32 pc = r3000->pc;
        u64 time = ps1_time;
        fe.messages.clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(load_state_file(c.file.c_str()));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(fe.messages.size(), 1u);
        EXPECT_EQ(r3000->pc, pc);
        EXPECT_EQ(ps1_time, time);
        EXPECT_EQ(r5900 != nullptr, c.mode == 1);
    }
}

TEST_F(ps2_machine, a_bad_ps2_bios_gets_the_boxes_of_ps1_mode) {
    std::string rom = file_bytes_text(settings.bios_path[1]);
    const struct {
        const char* name;
        std::string path;
        u32 requests, confirms;
    } cases[] = {
        {"missing", dir.file("none.bin"), 1, 0},
        {"unreadable", dir.path(), 1, 0},  // a folder
        {"short", dir.write("short.bin", rom.substr(0, 0x100)), 0, 1},
        {"empty", dir.write("empty.bin", ""), 1, 0},
    };
    fe.confirm_answer = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fe.bios_requests = fe.confirms = 0;
        settings.bios_path[1] = c.path;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(build_machine());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fe.bios_requests, c.requests);
        EXPECT_EQ(fe.confirms, c.confirms);
        EXPECT_EQ(r5900, nullptr);
        EXPECT_EQ(device_list, nullptr);
    }
    // The test ROM carries the validity text: no question at all.
    settings.bios_path[1] = guest_bios("ps2_hello");
    fe.bios_requests = fe.confirms = 0;
    EXPECT_TRUE(build_machine());
    EXPECT_EQ(fe.bios_requests + fe.confirms, 0u);
}

}  // namespace
