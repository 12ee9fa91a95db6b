// Start-up: the switch table, the arguments after the switches, the exit
// codes, and qel.ini read with every default written back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include <x86intrin.h>

#include "platform/log.h"
#include "src/qel.h"
#include "src/scan_codes.h"
#include "support/machine_fixture.h"
#include "support/scratch_dir.h"

namespace {

// Reads the bytes untranslated up to the end of the file. A file that cannot be opened gives an
// empty string instead of an exception, so a search for a setting in a qel.ini that was never
// written fails as an ordinary expectation.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own, apart from the
// ones that run the whole program.
struct start_up : machine_fixture {};

// Each row is parsed from freshly reset globals, then checked three ways: the result, the text
// that goes with that result, and the state the switch leaves behind.
TEST_F(start_up, switch_table) {
    // Memory card switches make their files where the program runs: here,
    // a folder of the test's own.
    scratch_dir dir;
    // The member initialiser of was runs before the constructor body, so it records the old folder
    // before the move. Being declared after dir, this object is destroyed first, and the process
    // has left the scratch folder by the time dir goes.
    struct working_folder {
        std::filesystem::path was = std::filesystem::current_path();
        explicit working_folder(const std::string& to) { std::filesystem::current_path(to); }
        ~working_folder() { std::filesystem::current_path(was); }
    } in_scratch(dir.path());
    // How text is compared depends on result: an error must match whole, usage text needs only to
    // begin with it, and for ok it is the entire console output, so an empty text demands silence.
    struct switch_case {
        const char* argument;
        switch_result result;
        const char* text;  // the error, or what is printed
        // Evaluated after the parse, so it sees the globals as the switch left them.
        std::function<bool()> holds;
    };
    // For rows where the result and the text are all there is to check.
    auto any = [] { return true; };
    // Letters can be strung together after one dash: "-ta2,x" sets the status display with t, then
    // a takes slot 2 and the path x. Slots count from 1 on the command line and from 0 in
    // get_memory_card_path, so "-a1,a.mcr,b.mcr" is read back from index 0, with the second name
    // left out. Case matters too: c sets cpu_mode[0] and C sets cpu_mode[1].
    const switch_case cases[] = {
        {"-wt", switch_result::ok, "", [] { return settings.windowed && status_display; }},
        {"-f", switch_result::ok, "", [] { return !settings.windowed; }},
        {"-wr", switch_result::ok, "Event rescheduling enabled...\n", [] { return settings.windowed; }},
        {"-ci", switch_result::ok, "", [] { return settings.cpu_mode[0] == 0; }},
        {"-Cr", switch_result::ok, "", [] { return settings.cpu_mode[1] == 1; }},
        {"-cq", switch_result::error, "'q' is not a valid option for -c", any},
        {"-Cz", switch_result::error, "'z' is not a valid option for -C", any},
        {"-z", switch_result::error, "Unknown switch 'z'", any},
        {"-wz", switch_result::error, "Unknown switch 'z'", any},
        {"-p-", switch_result::ok, "", [] { return pad_mode == -2; }},
        {"-p2", switch_result::ok, "", [] { return pad_mode == 2; }},
        {"-p, 3", switch_result::ok, "", [] { return pad_mode == 3; }},
        {"-p4", switch_result::error, "'4' is not a pad mode for -p (0 to 3, or -)", any},
        {"-p", switch_result::error, "'' is not a pad mode for -p (0 to 3, or -)", any},
        {"-a2,card.mcr", switch_result::ok, "",
         [] { return get_memory_card_path(1) && std::string(get_memory_card_path(1)) == "card.mcr"; }},
        {"-a1,a.mcr,b.mcr", switch_result::ok, "",
         [] { return get_memory_card_path(0) && std::string(get_memory_card_path(0)) == "a.mcr"; }},
        {"-a2", switch_result::ok, "", [] { return get_memory_card_path(1) == nullptr; }},
        {"-a0,x.mcr", switch_result::error, "'0' is not a memory card slot for -a (1 or 2)", any},
        {"-a3,x.mcr", switch_result::error, "'3' is not a memory card slot for -a (1 or 2)", any},
        {"-ta2,x", switch_result::ok, "", [] { return status_display && get_memory_card_path(1); }},
        {"-sF2", switch_result::ok, "",
         [] { return switches.no_frame_skip && switches.no_pause_when_defocused && machine_mode == 1; }},
        {"-AP", switch_result::ok, "Disabling async CD access...\nDisabling 50hz mode...\n",
         [] { return settings.no_async_cd && settings.no_50hz; }},
        {"-S", switch_result::ok, "Warning: the -S switch is obsolete... ignored\n", any},
        {"-l", switch_result::ok, "", [] { return log_is_enabled(); }},
        {"-h", switch_result::usage, "qel [options] <path to cd> [<ppf file>] [<save state>]\n", any},
        {"-?", switch_result::usage, "qel [options] <path to cd> [<ppf file>] [<save state>]\n", any},
    };
    for (const switch_case& c : cases) {
        // The switches write to globals, so without this a row could pass on what an earlier one
        // left. The -wt row sets status_display, for example, which "-ta2,x" also checks.
        reset_machine_globals();
        std::string error;
        // The capture closes before the first expectation, so that failure messages reach the
        // console instead of ending up in out.
        testing::internal::CaptureStdout();
        switch_result r = parse_switches(c.argument, &error);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.argument;
        // Searching backwards from position 0 can only match at the very start, which makes rfind
        // a prefix test for the usage text.
        if (c.result == switch_result::error)
            EXPECT_EQ(error, c.text) << c.argument;
        else if (c.result == switch_result::usage)
            EXPECT_EQ(out.rfind(c.text, 0), 0u) << c.argument << ": " << out;
        else
            EXPECT_EQ(out, c.text) << c.argument;
        EXPECT_TRUE(c.holds()) << c.argument;
    }
    // The -l row turned logging on; it must not stay on for the tests that follow.
    log_enable(false);
}

// The counter's frequency from start-up agrees with the counter's own
// progress against the steady clock over a later span, once the frames
// have refined it.
TEST(tsc_calibration, agrees_with_the_steady_clock) {
    calibrate_tsc();
    // A frequency of zero would make the comparison below meaningless, so the test stops here.
    ASSERT_GT(tsc_ticks_per_second, 0u);
    auto t0 = std::chrono::steady_clock::now();
    // Both ends of the span read the steady clock first and the counter second, so the small delay
    // between the two reads largely cancels out.
    u64 c0 = __rdtsc();
    // Spins for 30 ms instead of sleeping, calling the refinement over and over as successive
    // frames would.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(30))
        refine_tsc_calibration();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double measured = static_cast<double>(__rdtsc() - c0) / seconds;
    // The tolerance is relative: at a measured 3 GHz the calibrated value may be off by 150 MHz
    // either way.
    EXPECT_NEAR(static_cast<double>(tsc_ticks_per_second), measured, measured * 0.05);
}

// Only what follows the last dot of the file name counts. A dot in a folder name does not mislead
// it, "ppf" without a dot is no extension, and "patch.ppf.qst" is a state.
TEST(ppf_arguments, the_extension_is_compared_in_any_case) {
    EXPECT_TRUE(is_ppf_path("patch.ppf"));
    EXPECT_TRUE(is_ppf_path("patch.PPF"));
    EXPECT_TRUE(is_ppf_path("dir.x/patch.Ppf"));
    EXPECT_FALSE(is_ppf_path("state.qst"));
    EXPECT_FALSE(is_ppf_path("ppf"));
    EXPECT_FALSE(is_ppf_path("patch.ppf.qst"));
}

// Runs the whole program through emulator_main, in process, and keeps the console output of the
// latest run in out.
struct runs : machine_fixture {
    std::string out;
    // Takes the arguments by value because argv needs writable char pointers; they point into
    // args, which outlives the call. The first element stands for the program name, so it is not
    // counted as an argument.
    int run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        testing::internal::CaptureStdout();
        int code = emulator_main(static_cast<int>(argv.size()), argv.data());
        out = testing::internal::GetCapturedStdout();
        return code;
    }
    // Points every folder setting into the scratch folder so that a run creates nothing elsewhere.
    // The names are appended directly, which relies on dir.path() ending in a separator. Call it
    // before run, which reads the file.
    void bios_in_ini(const std::string& path) {
        dir.write("qel.ini", "[BIOS]\nPS1=" + path + "\n[Paths]\nSaveStatePath=" + dir.path() +
                                 "saves\nMemoryCardPath=" + dir.path() + "cards\nCDImagePath=" + dir.path() +
                                 "cd\nScreenShotsPath=" + dir.path() + "shots\n");
    }
};

TEST_F(runs, an_unknown_switch_ends_with_one) {
    EXPECT_EQ(run({"qel", "-z"}), 1);
    EXPECT_EQ(out, "\nError: Unknown switch 'z'\n");
    EXPECT_EQ(run({"qel", "-h"}), 0);
    EXPECT_EQ(out.rfind("qel [options]", 0), 0u);
}

// -h and -x answer and end at once, whatever comes before or after them,
// and nothing is written.
TEST_F(runs, usage_and_drive_list_end_at_once_with_nothing_written) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"qel", "-h"}, "         -x                 Show CD drive device paths\n"},
        {{"qel", "-w", "-a1,card.mcr", "-?", "game.cue"}, "         -V                 Break VU1 at mscal/mscnt\n"},
        {{"qel", "-x"}, "CD drive"},
        {{"qel", "-cix"}, "CD drive"},
    };
    // Replaces the real drive listing, so the output of -x does not depend on the drives of the
    // computer running the test.
    headless_cd_drive_printer = [] { std::printf("CD drive list\n"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(run(c.args), 0);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // The text belongs to the error for a window that could not be created; its absence shows
        // the run ended before trying one.
        EXPECT_EQ(out.find("main window"), std::string::npos) << out;
        // This test never writes a qel.ini itself, and reading the settings would write one back,
        // so a file here would mean start-up had gone past the switches.
        EXPECT_FALSE(std::filesystem::exists(dir.file("qel.ini")));
    }
    // The nine spaces in front and the space after tie the match to an entry of the option list,
    // not to a mention of the switch inside some other text.
    for (const char* line : {"-d ", "-R ", "-l ", "-b ", "-B "}) {
        run({"qel", "-h"});
        EXPECT_NE(out.find(std::string("         ") + line), std::string::npos) << line;
    }
    headless_cd_drive_printer = nullptr;
}

TEST_F(runs, a_test_bios_runs_headless_and_the_settings_are_written_back) {
    bios_in_ini(guest_bios("bios_vblank_count"));
    // The limit is what ends the run; the count below then shows that exactly three frames were
    // run.
    fe.frame_limit = 3;
    fe.hold_key(dik_back);  // fast forward
    EXPECT_EQ(run({"qel", "-F"}), 0) << out;
    EXPECT_EQ(fe.frames_run, 3u);
    EXPECT_EQ(r3000, nullptr);  // torn down

    std::string ini = read_file(dir.file("qel.ini"));
    // These are substring searches, so order and section do not matter and a value is matched only
    // by its beginning: "Gamma=1" would also accept 1.5. "PS1=" proves just that the key is there;
    // its path is checked after the loop.
    for (const char* line : {"PS1=" /* kept */, "Frequency=-1", "Latency=20", "KeyFastForward=14",
                             "Key1Select=57", "Key2Select=-1", "Joy1SelectDef=-1", "Controller1Type=0" /* the pad the build made */,
                             "Controller2Type=-1",
                             "Device=00000000000000000000000000000000", "JoystickDevice1=NULL", "FrameSkip=0",
                             "PauseWhenDefocused=1", "Gamma=1", "Driver=-1", "SubcodeReading=-1", "Card1=",
                             "PS2=bios/scph39001.bin", "CurrentLanguage="})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
    EXPECT_NE(ini.find(guest_bios("bios_vblank_count")), std::string::npos);
}

TEST_F(runs, arguments_after_the_switches_are_the_cd_a_patch_and_a_state) {
    bios_in_ini(guest_bios("bios_vblank_count"));
    fe.frame_limit = 1;
    fe.hold_key(dik_back);
    // Twenty raw CD sectors of 2352 bytes, 47,040 zero bytes in all: enough to be accepted as a
    // disc without holding a game.
    const std::string game = dir.write("game.bin", std::string(20 * 2352, '\0'));
    // Neither the patch nor the state exists, yet the run goes on and returns 0: the patch is
    // reported on the console, the state in a front-end message.
    EXPECT_EQ(run({"qel", game, "patch.PPF", "state.qst"}), 0);
    EXPECT_NE(out.find("Error: failed to open patch.PPF\n"), std::string::npos) << out;
    ASSERT_FALSE(fe.messages.empty());
    EXPECT_NE(fe.messages.back().find("Could not open state.qst"), std::string::npos);

    // Messages pile up across runs, so the first run's must go before back() can speak for the
    // second.
    fe.messages.clear();
    // This file can be opened but holds no state, which gives a different message from the one
    // above. It follows the game directly, showing that the patch may be left out.
    const std::string junk = dir.write("state.qst", "not a state");
    EXPECT_EQ(run({"qel", game, junk}), 0);
    EXPECT_EQ(out.find("failed to open"), std::string::npos) << out;
    ASSERT_FALSE(fe.messages.empty());
    EXPECT_NE(fe.messages.back().find("is not a usable state file"), std::string::npos);
}

// Arguments that cannot be what their place asks for end the program
// with an error naming them, before anything runs.
TEST_F(runs, arguments_that_fit_no_place_are_named_in_an_error) {
    bios_in_ini(guest_bios("bios_vblank_count"));
    // An empty file is still readable, so it passes as a state here and the error falls on the
    // argument after it.
    const std::string state = dir.write("state.qst", "");
    // Positions count every argument after the program name, switches included: in "-w",
    // "game.cue", "" the empty one is number 3. A state closes the list even when no patch came
    // before it, so "extra" is refused although only two arguments precede it.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"qel", "game.cue", "notes.txt"}, "'notes.txt' is neither a PPF patch (.ppf) nor a readable state file"},
        {{"qel", "game.cue", dir.path()}, "'" + dir.path() + "' is neither a PPF patch"},
        {{"qel", ""}, "argument 1 is empty"},
        {{"qel", "-w", "game.cue", ""}, "argument 3 is empty"},
        {{"qel", "game.cue", state, "extra"}, "'extra' is one argument too many (after " + state + ")"},
        {{"qel", "game.cue", "fix.ppf", state, "more"}, "'more' is one argument too many"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_EQ(run(c.args), 1);
        EXPECT_NE(out.find("\nError: " + c.says), std::string::npos) << out;
        EXPECT_EQ(fe.frames_run, 0u);
    }
}

// Without a window a disc that cannot be used ends the run (no one could
// insert another), with the reason on the console and the settings kept.
TEST_F(runs, headless_an_unusable_disc_ends_with_three) {
    bios_in_ini(guest_bios("bios_vblank_count"));
    fe.frame_limit = 100000;  // would run on for ever
    // A folder with a disc image's name exists and is not an empty file, so it has to be told
    // apart from the other two cases.
    std::filesystem::create_directories(dir.file("folder.cue"));
    dir.write("empty.cue", "");
    const struct {
        const char* disc;
        const char* says;
    } cases[] = {
        {"missing.cue", "missing.cue' not found"},
        {"empty.cue", "empty.cue' is empty"},
        {"folder.cue", "folder.cue' is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        fe.messages.clear();
        // The code 3 sets a bad disc apart from 1 for bad arguments and 2 for a machine or window
        // that could not be made.
        EXPECT_EQ(run({"qel", dir.file(c.disc)}), 3) << out;
        EXPECT_EQ(fe.frames_run, 0u);
        ASSERT_FALSE(fe.messages.empty());
        EXPECT_NE(fe.messages.back().find(c.says), std::string::npos) << fe.messages.back();
        EXPECT_NE(out.find("cannot be used; nothing to run"), std::string::npos) << out;
        EXPECT_EQ(r3000, nullptr);
        // The ini written by this test has no Frequency entry, so finding one shows that the
        // settings were saved despite the failure.
        EXPECT_NE(read_file(dir.file("qel.ini")).find("Frequency=-1"), std::string::npos);
    }
}

TEST_F(runs, no_bios_or_no_window_ends_with_two_and_still_writes_the_settings) {
    // Nothing creates missing.bin, so the path is well formed but the image cannot be loaded.
    bios_in_ini(dir.file("missing.bin"));
    EXPECT_EQ(run({"qel"}), 2);
    EXPECT_NE(out.find("cannot load the BIOS image"), std::string::npos) << out;
    EXPECT_NE(out.find("no machine could be built"), std::string::npos) << out;
    EXPECT_NE(read_file(dir.file("qel.ini")).find("Frequency=-1"), std::string::npos);

    // Both failures return 2, so only the console text tells them apart.
    fe.window_fails = true;
    EXPECT_EQ(run({"qel"}), 2);
    EXPECT_NE(out.find("main window could not be created"), std::string::npos) << out;
}

// The four digits of "abcd" make two bytes where sixteen are needed. The bad entry is replaced on
// its own: the frequency beside it is still taken, and naming a rate turns native_frequency off.
TEST_F(start_up, a_sound_device_entry_of_the_wrong_length_means_the_default) {
    dir.write("qel.ini", "[Sound]\nDevice=abcd\nFrequency=22050\n");
    read_settings();
    EXPECT_EQ(settings.sound_device, (std::array<u8, 16>{}));
    EXPECT_EQ(settings.frequency, 22050);
    EXPECT_FALSE(settings.native_frequency);
    EXPECT_NE(read_file(dir.file("qel.ini")).find("Device=00000000000000000000000000000000"), std::string::npos);
}

// Numbers the sound output or the display would misuse (a rate of zero
// divides, a gamma that is not a number makes no ramp) read as defaults.
TEST_F(start_up, numbers_out_of_range_read_as_the_defaults) {
    // The first row is wholly in range and must come through unchanged, which shows that a
    // brightness of -1 is valid while 7 is not. The last row leaves out Latency and Brightness, so
    // absent entries and rejected ones end at the same defaults: 20 and 0.
    const struct {
        const char* line;
        s32 frequency;  // -1: the emulated rate
        s32 latency;
        float gamma, brightness;
    } cases[] = {
        {"[Sound]\nFrequency=48000\nLatency=150\n[Graphics]\nGamma=2.5\nBrightness=-1\n", 48000, 150, 2.5f, -1},
        {"[Sound]\nFrequency=0\nLatency=-1\n[Graphics]\nGamma=nan\nBrightness=inf\n", -1, 20, 1, 0},
        {"[Sound]\nFrequency=-5\nLatency=2000000000\n[Graphics]\nGamma=-1\nBrightness=7\n", -1, 20, 1, 0},
        {"[Sound]\nFrequency=2147483647\n[Graphics]\nGamma=1e30\n", -1, 20, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Clears what the previous row stored; otherwise a latency of 150 from the first row could
        // linger where a default is expected.
        reset_machine_globals();
        dir.write("qel.ini", c.line);
        read_settings();
        // The emulated rate is held as a separate flag, so it is folded into -1 here to compare
        // with one column.
        EXPECT_EQ(settings.native_frequency ? -1 : settings.frequency, c.frequency);
        EXPECT_EQ(settings.latency, c.latency);
        EXPECT_FLOAT_EQ(settings.gamma, c.gamma);
        EXPECT_FLOAT_EQ(settings.brightness, c.brightness);
    }
}

// Relative folders are taken beside the qel.ini that was read, and made.
TEST_F(start_up, relative_folders_are_made_beside_qel_ini) {
    // Begins from the struct's own defaults, because the memory card and CD image folders are not
    // named in the file below and must resolve from those.
    settings = machine_settings{};
    dir.write("qel.ini", "[Paths]\nSaveStatePath=mine\nScreenShotsPath=/\n");
    read_settings();
    const std::string folder = dir.path();
    EXPECT_EQ(settings.save_state_path, folder + "mine");
    EXPECT_EQ(settings.memory_card_path, folder + "cards");
    EXPECT_EQ(settings.cd_image_path, folder + "cdimages");
    // An absolute path is kept as it is and not joined to the folder of qel.ini.
    EXPECT_EQ(settings.screenshots_path, "/");
    for (const char* made : {"mine", "cards", "cdimages"})
        EXPECT_TRUE(std::filesystem::is_directory(folder + made)) << made;
}

// With no qel.ini beside the program or in the current folder, the user's
// configuration folder holds it and the user's data folder what it names.
TEST(settings_location, xdg_folders_hold_qel_ini_and_the_data) {
    scratch_dir dir;
    // An unusual name, so that a real qel.ini on the computer running the test is neither found
    // nor touched.
    const std::string name = "qel-location-test.ini";
    // Copies the value, since the pointer from getenv may not survive a later setenv, and keeps an
    // unset variable distinct from one that is set.
    auto keep = [](const char* v) { const char* s = std::getenv(v); return s ? std::optional<std::string>(s) : std::nullopt; };
    const auto config = keep("XDG_CONFIG_HOME"), data = keep("XDG_DATA_HOME"), home = keep("HOME");
    const auto old_cwd = std::filesystem::current_path();
    // The second row unsets both XDG variables, so the locations fall back to .config and
    // .local/share under HOME.
    struct where_case {
        std::string config, data, home;  // empty: unset
        std::string settings_file, data_folder;
    } cases[] = {
        {dir.file("c"), dir.file("d"), dir.file("h"), dir.file("c/qel/") + name, dir.file("d/qel")},
        {"", "", dir.file("h"), dir.file("h/.config/qel/") + name, dir.file("h/.local/share/qel")},
    };
    auto set = [](const char* v, const std::string& to) { to.empty() ? unsetenv(v) : setenv(v, to.c_str(), 1); };
    // The scratch folder holds no file of that name yet; one in the current folder would be chosen
    // first and hide the XDG lookup.
    std::filesystem::current_path(dir.path());
    for (const where_case& c : cases) {
        SCOPED_TRACE(c.settings_file);
        set("XDG_CONFIG_HOME", c.config);
        set("XDG_DATA_HOME", c.data);
        set("HOME", c.home);
        std::string found = locate_settings_file(name.c_str());
        EXPECT_EQ(found, c.settings_file);
        EXPECT_TRUE(std::filesystem::is_directory(c.settings_file.substr(0, c.settings_file.rfind('/'))));
        EXPECT_EQ(settings_data_folder(found), c.data_folder);
        EXPECT_TRUE(std::filesystem::is_directory(c.data_folder));
    }
    // One in the current folder wins, and keeps its data beside it.
    dir.write(name, "");
    // The environment still holds the second row's values, so this shows the current folder taking
    // precedence over a usable configuration folder. The paths are compared as files because the
    // result may be spelled differently, for instance relative.
    std::string found = locate_settings_file(name.c_str());
    EXPECT_TRUE(std::filesystem::equivalent(found, dir.file(name))) << found;
    EXPECT_TRUE(std::filesystem::equivalent(settings_data_folder(found), dir.path()));
    // The folder and the three variables belong to the whole process, so they are put back before
    // the scratch folder goes and other tests run.
    std::filesystem::current_path(old_cwd);
    set("XDG_CONFIG_HOME", config.value_or(""));
    set("XDG_DATA_HOME", data.value_or(""));
    set("HOME", home.value_or(""));
}

// Changes a binding, a hotkey, a float, a flag, a number and a card path, so that each kind of
// entry makes the trip through the file.
TEST_F(start_up, settings_survive_a_write_and_a_read) {
    read_settings();
    settings.bindings[0][3].key = dik_numpad6;
    settings.hotkeys[hotkey_screenshot] = dik_f10;
    settings.gamma = 1.5f;
    settings.frame_skip = true;
    settings.escape_mode = 1;
    insert_memory_card(0, "/cards/one.mcr");
    write_settings();
    // Wipes the values in memory, so whatever the second read brings back can only have come from
    // qel.ini.
    reset_machine_globals();
    read_settings();
    EXPECT_EQ(settings.bindings[0][3].key, dik_numpad6);
    EXPECT_EQ(settings.hotkeys[hotkey_screenshot], dik_f10);
    EXPECT_FLOAT_EQ(settings.gamma, 1.5f);
    EXPECT_TRUE(settings.frame_skip);
    EXPECT_EQ(settings.escape_mode, 1);
    ASSERT_NE(get_memory_card_path(0), nullptr);
    EXPECT_STREQ(get_memory_card_path(0), "/cards/one.mcr");
    // The same card path again, in other letters, keeps the card.
    insert_memory_card(0, "/CARDS/ONE.MCR");
    EXPECT_STREQ(get_memory_card_path(0), "/cards/one.mcr");
}

}  // namespace
