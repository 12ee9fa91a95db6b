// A soak run: a disc of the open BIOS kit booted through the whole
// program, headless and at full speed, for ten emulated minutes; every
// emulated minute the resident memory is printed, which should stay flat.
//
//   build/bench/bench_soak [disc name = basic] [minutes = 10]
//
// The kit is found as the kit tests find it (QEL_OPENBIOS_DIR, or
// shared/fixtures/openbios beside the source tree). The guest's console
// lines go to standard output; the memory lines go to standard error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raster/headless_gpu.h"
#include "src/headless_frontend.h"
#include "src/qel.h"
#include "src/scan_codes.h"
#include "src/scheduler.h"

namespace {

std::string kit_dir() {
    if (const char* env = std::getenv("QEL_OPENBIOS_DIR"); env && *env)
        return env;
    for (const char* up : {"/../../shared/fixtures/openbios", "/../../../shared/fixtures/openbios"})
        if (std::filesystem::exists(std::string(QEL_SOURCE_DIR) + up))
            return std::string(QEL_SOURCE_DIR) + up;
    return std::string(QEL_SOURCE_DIR) + "/../../shared/fixtures/openbios";
}

long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct soak_frontend : headless_frontend {
    std::string ini;
    u32 minutes = 10;
    u32 reported = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    std::string locate_program_file(const char*) override { return ini; }
    // Called once a frame, before the frame runs.
    void keyboard_poll() override {
        headless_frontend::keyboard_poll();
        constexpr u64 cycles_per_minute = 33868800ull * 60;
        u32 minute = static_cast<u32>(ps1_time / cycles_per_minute);
        if (minute > reported || frames_run == 0) {
            reported = minute;
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "soak: emulated minute %2u (frame %6u, %6.1f s host): resident %ld KB\n", minute,
                         frames_run, seconds, resident_kb());
            if (minute >= minutes)
                request_quit();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string disc = argc > 1 ? argv[1] : "basic";
    soak_frontend fe;
    if (argc > 2)
        fe.minutes = static_cast<u32>(std::atoi(argv[2]));
    std::string kit = kit_dir();
    if (!std::filesystem::exists(kit + "/openbios-tty.bin")) {
        std::fprintf(stderr, "soak: the open BIOS kit is not at %s (set QEL_OPENBIOS_DIR)\n", kit.c_str());
        return 2;
    }
    std::string folder = (std::filesystem::temp_directory_path() / ("qel-soak-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    fe.ini = folder + "/qel.ini";
    std::ofstream(fe.ini) << "[BIOS]\nPS1=" << kit << "/openbios-tty.bin\n[Paths]\nSaveStatePath=" << folder
                          << "\nMemoryCardPath=" << folder << "\nCDImagePath=" << folder
                          << "\nScreenShotsPath=" << folder << "\n";
    fe.quiet = true;
    set_frontend(&fe);
    use_soft_gpu_headless();
    fe.hold_key(dik_back);  // fast forward: no waiting for the host clock
    std::string path = kit + "/discs/" + disc + ".cue";
    std::vector<std::string> args{"qel", "-F", path};
    std::vector<char*> av;
    for (std::string& a : args)
        av.push_back(a.data());
    int code = emulator_main(static_cast<int>(av.size()), av.data());
    std::filesystem::remove_all(folder);
    return code;
}
