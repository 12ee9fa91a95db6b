// The whole PS1 machine on the headless front end with the fast forward
// key held (no pacing), frames run through the frame driver.
//
// cpu_workload: a test BIOS running a C workload from RAM until it
// reports its end; "guest_ips" is guest instructions per second (the
// console's rate is about 20.8 M a second, so "x_real_time" is the
// emulated time over the wall time).
// gpu_load: a test BIOS drawing 1,000 textured and 1,000 untextured
// triangles a frame; "fps" is emulated frames a second and "drawn_fps"
// the guest's finished frames a second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "src/frame.h"
#include "src/headless_frontend.h"
#include "src/machine.h"
#include "src/settings.h"

namespace {

constexpr double console_ips = 33868800.0 * 16 / 26;
constexpr double frames_per_second = 60;

u32 ram_word(u32 address) {
    u32 v = 0;
    std::memcpy(&v, ps1_ram + (address & 0x1fffff), 4);
    return v;
}

// A machine on a test BIOS for the length of one benchmark.
struct bench_machine {
    headless_frontend fe;
    bool built = false;
    explicit bench_machine(const char* bios) {
        fe.quiet = true;
        set_frontend(&fe);
        settings.bios_path[0] = std::string(QEL_GUEST_DIR) + "/" + bios;
        settings.cpu_mode[0] = 0;
        built = build_machine();
        if (!built)
            return;
        start_emulation();
        fe.hold_key(settings.hotkeys[hotkey_fast_forward]);
    }
    ~bench_machine() {
        if (built) {
            stop_emulation();
            destroy_machine();
        }
        set_frontend(nullptr);
    }
};

void cpu_workload(benchmark::State& state) {
    u32 frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            bench_machine m("bios_c_workload.bin");
            if (!m.built) {
                state.SkipWithError("bios_c_workload.bin not found");
                return;
            }
            state.ResumeTiming();
            while (ram_word(0x80000100) != 0x600d && frames < 100000) {
                frame_step();
                ++frames;
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    double emulated = frames / frames_per_second;
    state.counters["frames"] = frames;
    state.counters["guest_ips"] = benchmark::Counter(emulated * console_ips, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}
BENCHMARK(cpu_workload)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void gpu_load(benchmark::State& state) {
    bench_machine m("bios_gpu_load.bin");
    if (!m.built) {
        state.SkipWithError("bios_gpu_load.bin not found");
        return;
    }
    for (int i = 0; i < 10; ++i)  // past the set-up
        frame_step();
    u32 first = ram_word(0x80000100);
    u32 frames = 0;
    for (auto _ : state) {
        frame_step();
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["drawn_fps"] = benchmark::Counter(ram_word(0x80000100) - first, benchmark::Counter::kIsRate);
}
BENCHMARK(gpu_load)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
