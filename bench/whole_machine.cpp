// The whole PS1 machine on the headless front end with the fast forward
// key held (no pacing), frames run through the frame driver.
//
// cpu_workload: a test BIOS running a C workload from RAM until it
// reports its end; "guest_ips" is guest instructions per second (the
// console's rate is about 20.8 M a second, so "x_real_time" is the
// emulated time over the wall time).
// c_workload: the same workload twice, recompiled: by the whole machine
// (frames through the frame driver, every device and event) and by the
// processor alone on the same ROM and RAM in slices; "guest_ips" is the
// budget the processor spent, in instructions, over the wall time.
// ee_loop: the R5900's loop of tests/guest/ee_bench.s, recompiled, run
// by the whole PS2 machine (the main processor sent into it once the test
// ROM ps2_hello is in its counting loop; the I/O processor keeps its own)
// and by the processor alone on 32 MB of RAM.
// gpu_load: a test BIOS drawing 1,000 textured and 1,000 untextured
// triangles a frame; "fps" is emulated frames a second and "drawn_fps"
// the guest's finished frames a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench/ee_workload.h"
#include "bench/ps2_bench_machine.h"
#include "bench/r3000_workload.h"
#include "src/frame.h"
#include "src/headless_frontend.h"
#include "src/machine.h"
#include "src/scheduler.h"
#include "src/settings.h"

namespace {

constexpr double console_ips = 33868800.0 * 16 / 26;
constexpr double frames_per_second = 60;
constexpr u32 ee_instruction_cost = 16;

using clock_type = std::chrono::steady_clock;

// Instructions (sixteenths over their cost) a second of wall time.
void report_ips(benchmark::State& state, double sixteenths, u32 cost, clock_type::duration spent) {
    double seconds = std::chrono::duration<double>(spent).count();
    state.counters["guest_ips"] = benchmark::Counter(sixteenths / cost / seconds);
}

u32 ram_word(u32 address) {
    u32 v = 0;
    std::memcpy(&v, ps1_ram + (address & 0x1fffff), 4);
    return v;
}

// A machine on a test BIOS for the length of one benchmark.
struct bench_machine {
    headless_frontend fe;
    bool built = false;
    explicit bench_machine(const char* bios, u32 mode = 0) {
        fe.quiet = true;
        set_frontend(&fe);
        settings.bios_path[0] = std::string(QEL_GUEST_DIR) + "/" + bios;
        settings.cpu_mode[0] = mode;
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

void c_workload_whole_machine(benchmark::State& state) {
    double sixteenths = 0;
    clock_type::duration spent{};
    for (auto _ : state) {
        bench_machine m("bios_c_workload.bin", 1);
        if (!m.built) {
            state.SkipWithError("bios_c_workload.bin not found");
            return;
        }
        u64 first = ps1_time;
        clock_type::time_point start = clock_type::now();
        for (u32 frames = 0; ram_word(0x80000100) != 0x600d && frames < 100000; ++frames)
            frame_step();
        spent += clock_type::now() - start;
        sixteenths += static_cast<double>(ps1_time - first) * 16;
    }
    report_ips(state, sixteenths, r3000_instruction_cost, spent);
}
BENCHMARK(c_workload_whole_machine)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void c_workload_recompiler_alone(benchmark::State& state) {
    double sixteenths = 0;
    clock_type::duration spent{};
    for (auto _ : state) {
        r3000_workload w;
        if (!w.load_bios("bios_c_workload.bin", 1)) {
            state.SkipWithError("bios_c_workload.bin not found");
            return;
        }
        auto done = [&] {
            u32 v;
            std::memcpy(&v, w.ram.data() + 0x100, 4);
            return v == 0x600d;
        };
        clock_type::time_point start = clock_type::now();
        for (u32 slices = 0; !done() && slices < 10000000; ++slices)
            sixteenths += w.slice();
        spent += clock_type::now() - start;
    }
    report_ips(state, sixteenths, r3000_instruction_cost, spent);
}
BENCHMARK(c_workload_recompiler_alone)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void ee_loop_whole_machine(benchmark::State& state) {
    std::vector<u8> loop = ee_workload::image();
    ps2_bench_machine m("ps2_hello.bin", 1);
    if (loop.empty() || !m.built) {
        state.SkipWithError("ps2_hello.bin or ee_bench.bin not found");
        return;
    }
    for (int i = 0; i < 5; ++i)  // past the vertical blanks, into the counting loop
        run_frame();
    std::memcpy(ee_ram + 0x10000, loop.data(), loop.size());
    r5900->invalidate_code(0x10000, 0x10000 + static_cast<u32>(loop.size()));
    r5900->set_pc(0x80010000);
    u64 first = ps2_time;
    clock_type::time_point start = clock_type::now();
    for (auto _ : state)
        run_frame();
    report_ips(state, static_cast<double>(ps2_time - first) * ee_instruction_cost, ee_instruction_cost,
               clock_type::now() - start);
}
BENCHMARK(ee_loop_whole_machine)->Iterations(120)->UseRealTime()->Unit(benchmark::kMillisecond);

void ee_loop_recompiler_alone(benchmark::State& state) {
    ee_workload w;
    if (!w.load(1)) {
        state.SkipWithError("ee_bench.bin not found");
        return;
    }
    double sixteenths = 0;
    clock_type::time_point start = clock_type::now();
    for (auto _ : state)
        sixteenths += w.slice();
    report_ips(state, sixteenths, ee_instruction_cost, clock_type::now() - start);
}
BENCHMARK(ee_loop_recompiler_alone)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
