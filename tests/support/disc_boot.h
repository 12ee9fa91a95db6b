// Booting a disc image through the whole program, headless, and reading
// what the guest printed. For test programs linked with qel_raster (the
// software GPU draws what the disc shows), such as tests/kit/.
//
//     #include "support/disc_boot.h"
//
//     TEST(my_disc, passes) {
//         if (!kit_available()) GTEST_SKIP() << kit_missing_message();
//         const std::string text = disc_console(kit_disc("cpu"), 600);
//         EXPECT_NE(text.find("Failing: 0"), std::string::npos) << text;
//     }
//
// An empty disc path starts the BIOS with the drive empty.
// disc_console gives the text alone; boot_disc also the exit code, the
// frames run and the undecoded output. A run always lasts its whole frame
// cap: 600 frames take a few seconds (about ten under the sanitizers), in
// which the basic, cpu, dma and gte discs print their "Synthesis:" line.
//
// boot_disc (disc path, frame cap, BIOS path = the kit's openbios-tty.bin,
// further command-line switches, the GPU's factory = the software
// renderer's) runs the program's start-up
// (emulator_main) with a qel.ini in a scratch
// folder naming the BIOS, the disc as its argument, no window, fast
// forward held, for at most the given number of frames, and gives back the
// console text the guest printed: the kit BIOS prints each character c by
// executing the undefined instruction word 0xFC0000cc, which the processor
// reports as a line "r3000: executed illegal opcode fc0000cc"; those lines
// are decoded here, in order, every other line of the output is left out.
// It builds and tears down the one machine and the start-up's globals
// itself (see machine_fixture.h), and takes the standard output while it
// runs (gtest's CaptureStdout), so call it from a plain test, not inside
// a machine_fixture test or another capture.
//
// The kit (the open BIOS and its test discs) lives outside the project:
// at shared/fixtures/openbios beside the source tree (or one folder further
// up, for a work tree kept in a folder of its own), or wherever the
// environment variable QEL_OPENBIOS_DIR points.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/types.h"
#include "raster/headless_gpu.h"
#include "src/scan_codes.h"
#include "support/machine_fixture.h"

// The kit's folder (holding openbios-tty.bin and discs/).
inline std::string kit_dir() {
    if (const char* env = std::getenv("QEL_OPENBIOS_DIR"); env && *env)
        return env;
    const std::string beside = std::string(QEL_TEST_SOURCE_DIR) + "/../../shared/fixtures/openbios";
    const std::string above = std::string(QEL_TEST_SOURCE_DIR) + "/../../../shared/fixtures/openbios";
    return std::filesystem::exists(beside) || !std::filesystem::exists(above) ? beside : above;
}
inline std::string kit_bios() { return kit_dir() + "/openbios-tty.bin"; }
// One of the kit's discs by name ("basic", "cpu", "gpu-raster-phase1"...).
inline std::string kit_disc(const std::string& name) { return kit_dir() + "/discs/" + name + ".cue"; }
inline bool kit_available() { return std::filesystem::exists(kit_bios()); }
inline std::string kit_missing_message() {
    return "skipped: the open BIOS kit is not at " + kit_dir() +
           " (set QEL_OPENBIOS_DIR to where openbios-tty.bin and discs/ are)";
}

// The guest's text out of the program's output.
inline std::string decode_console(const std::string& output) {
    static constexpr char marker[] = "r3000: executed illegal opcode fc0000";
    std::string text;
    for (size_t at = output.find(marker); at != std::string::npos; at = output.find(marker, at + 1)) {
        const std::string digits = output.substr(at + sizeof marker - 1, 2);
        char* end = nullptr;
        const long c = std::strtol(digits.c_str(), &end, 16);
        if (end == digits.c_str() + 2)
            text += static_cast<char>(c);
    }
    return text;
}

struct disc_run {
    int exit_code = -1;
    u32 frames = 0;
    std::string console;  // the guest's text
    std::string output;   // everything the program printed, undecoded
};

inline disc_run boot_disc(const std::string& disc, u32 frames, const std::string& bios = kit_bios(),
                          const std::vector<std::string>& switches = {}, gpu_factory renderer = nullptr,
                          std::function<void()> before_frames = nullptr) {
    disc_run run;
    scratch_dir dir;
    test_frontend fe;
    reset_machine_globals();
    fe.quiet = true;
    fe.ini = dir.write("qel.ini", "[BIOS]\nPS1=" + bios + "\n[Paths]\nSaveStatePath=" + dir.path() +
                                      "saves\nMemoryCardPath=" + dir.path() + "cards\nCDImagePath=" +
                                      dir.path() + "cd\nScreenShotsPath=" + dir.path() + "shots\n");
    set_frontend(&fe);
    use_soft_gpu_headless();
    if (renderer)
        headless_gpu_factory = renderer;
    fe.frame_limit = frames;
    fe.before_frames = std::move(before_frames);
    fe.hold_key(dik_back);  // fast forward: no waiting for the host clock
    std::vector<std::string> args{"qel", "-F"};
    args.insert(args.end(), switches.begin(), switches.end());
    if (!disc.empty())
        args.push_back(disc);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    testing::internal::CaptureStdout();
    run.exit_code = emulator_main(static_cast<int>(argv.size()), argv.data());
    run.output = testing::internal::GetCapturedStdout();
    run.frames = fe.frames_run;
    run.console = decode_console(run.output);
    reset_machine_globals();
    set_frontend(nullptr);
    headless_gpu_factory = nullptr;
    return run;
}

// The line without its colour escapes (ESC [ ... m).
inline std::string without_colours(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            while (i < text.size() && text[i] != 'm')
                ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// A test disc's "Synthesis:" line without its colours; empty without one.
inline std::string synthesis_line(const std::string& console) {
    const size_t at = console.find("Synthesis:");
    if (at == std::string::npos)
        return "";
    return without_colours(console.substr(at, console.find('\n', at) - at));
}

// The kit's rasteriser discs, and a test name from a disc's.
inline const char* const raster_discs[] = {"gpu-raster-phase1",  "gpu-raster-phase2",  "gpu-raster-phase7",
                                           "gpu-raster-phase8",  "gpu-raster-phase11", "gpu-raster-phase15",
                                           "gpu-raster-phase17", "gpu-raster-phase22"};
inline std::string disc_test_name(std::string name) {
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

inline std::string disc_console(const std::string& disc, u32 frames, const std::string& bios = kit_bios()) {
    return boot_disc(disc, frames, bios).console;
}
