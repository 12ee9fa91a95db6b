// Guest instructions per second of the R3000A under the interpreter and
// the recompiler: the interpreter bench's loop (tests/guest/cpu_bench.s)
// in slices, and a whole machine running a processor-bound test BIOS
// (tests/guest/bios_cpu_loop.s) frame by frame. "guest_ips" is
// instructions per second, "x_real_time" compares it with the console's
// own rate (about 20.8 M instructions a second) and "x_interpreter" (on
// the recompiler's runs) with the interpreter's run before it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/r3000_workload.h"
#include "mips/src/r3000_recompiler.h"
#include "src/frame.h"
#include "src/headless_frontend.h"
#include "src/machine.h"
#include "src/settings.h"

namespace {

constexpr double console_ips = 33868800.0 * 16 / 26;
double interpreter_ips[2] = {0, 0};

using clock_type = std::chrono::steady_clock;

void report(benchmark::State& state, int which, u64 sixteenths, clock_type::duration spent) {
    double instructions = static_cast<double>(sixteenths) / r3000_instruction_cost;
    state.counters["guest_ips"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(instructions / console_ips, benchmark::Counter::kIsRate);
    double rate = instructions / std::chrono::duration<double>(spent).count();
    if (state.range(0) == 0)
        interpreter_ips[which] = rate;
    else if (interpreter_ips[which] > 0)
        state.counters["x_interpreter"] = benchmark::Counter(rate / interpreter_ips[which]);
}

void workload(benchmark::State& state) {
    r3000_workload w;
    if (!w.load(static_cast<u32>(state.range(0)))) {
        state.SkipWithError("cpu_bench.bin not found");
        return;
    }
    u64 sixteenths = 0;
    clock_type::time_point start = clock_type::now();
    for (auto _ : state)
        sixteenths += w.slice();
    report(state, 0, sixteenths, clock_type::now() - start);
    state.counters["blocks"] = w.cpu.get_recompiler_stats().blocks;
}

void whole_machine(benchmark::State& state) {
    headless_frontend fe;
    fe.quiet = true;
    set_frontend(&fe);
    settings.bios_path[0] = std::string(QEL_GUEST_DIR) + "/bios_cpu_loop.bin";
    settings.cpu_mode[0] = static_cast<u32>(state.range(0));
    if (!build_machine()) {
        state.SkipWithError("bios_cpu_loop.bin not found");
        set_frontend(nullptr);
        return;
    }
    start_emulation();
    fe.hold_key(settings.hotkeys[hotkey_fast_forward]);
    u64 sixteenths = 0;
    u32 frames = 0;
    clock_type::time_point start = clock_type::now();
    for (auto _ : state) {
        // The processor runs the whole frame: its length is what it spent.
        sixteenths += u64(frame_cycles()) * 16;
        frame_step();
        ++frames;
    }
    report(state, 1, sixteenths, clock_type::now() - start);
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    stop_emulation();
    destroy_machine();
    set_frontend(nullptr);
}

}  // namespace

// Argument: execution mode, 0 the interpreter, 1 the recompiler.
BENCHMARK(workload)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(whole_machine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
