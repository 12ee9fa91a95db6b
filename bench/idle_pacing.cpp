// CPU use of a paced idle machine with SleepWhenIdle=1: the vertical-blank
// test BIOS waiting in its loop, 600 frames at the console's own rate on
// the headless front end. "cpu_share" is the process CPU time over the
// wall time of those frames; "emulation_share" is what the same frames
// cost unpaced (fast forward) over that wall time, the emulation's own
// part; "excess" is the difference, the time the pacer burns instead of
// sleeping (the goal is at most 0.05).
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include "src/frame.h"
#include "src/headless_frontend.h"
#include "src/machine.h"
#include "src/settings.h"

namespace {

double seconds_of(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU and wall seconds of n frames.
void run_frames(u32 n, double* cpu, double* wall) {
    double c0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID), w0 = seconds_of(CLOCK_MONOTONIC);
    for (u32 i = 0; i < n; ++i)
        frame_step();
    *cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - c0;
    *wall = seconds_of(CLOCK_MONOTONIC) - w0;
}

void idle_pacing(benchmark::State& state) {
    constexpr u32 frames = 600;
    headless_frontend fe;
    fe.quiet = true;
    set_frontend(&fe);
    settings.bios_path[0] = std::string(QEL_GUEST_DIR) + "/bios_vblank_count.bin";
    settings.cpu_mode[0] = 0;
    settings.sleep_when_idle = true;
    settings.frame_skip = false;
    if (!build_machine()) {
        state.SkipWithError("bios_vblank_count.bin not found");
        set_frontend(nullptr);
        return;
    }
    start_emulation();
    for (auto _ : state) {
        double fast_cpu, fast_wall, paced_cpu, paced_wall;
        fe.hold_key(settings.hotkeys[hotkey_fast_forward]);
        run_frames(frames, &fast_cpu, &fast_wall);
        fe.release_key(settings.hotkeys[hotkey_fast_forward]);
        run_frames(10, &paced_cpu, &paced_wall);  // the pacer settles
        run_frames(frames, &paced_cpu, &paced_wall);
        state.SetIterationTime(paced_wall);
        state.counters["cpu_share"] = paced_cpu / paced_wall;
        state.counters["emulation_share"] = fast_cpu / paced_wall;
        state.counters["excess"] = (paced_cpu - fast_cpu) / paced_wall;
        state.counters["paced_fps"] = frames / paced_wall;
    }
    stop_emulation();
    destroy_machine();
    set_frontend(nullptr);
}
BENCHMARK(idle_pacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
