// Guest instructions per second of the R5900, interpreter and recompiler,
// on a loop that mixes 64-bit integer work, quadword loads and stores,
// multimedia lanes and branches (tests/guest/ee_bench.s). "guest_ips" is instructions per
// second; "x_real_time" compares it with the console's own rate (294.912
// MHz at one instruction a cycle).
#include <benchmark/benchmark.h>

#include "bench/ee_workload.h"

namespace {

constexpr double console_ips = 294912000.0;

void run_loop(benchmark::State& state, u32 mode) {
    ee_workload w;
    if (!w.load(mode)) {
        state.SkipWithError("ee_bench.bin not found");
        return;
    }
    u64 sixteenths = 0;
    for (auto _ : state)
        sixteenths += w.slice();
    double instructions = static_cast<double>(sixteenths) / 16;
    state.counters["guest_ips"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(instructions / console_ips, benchmark::Counter::kIsRate);
}

void interpreter_loop(benchmark::State& state) { run_loop(state, 0); }
void recompiler_loop(benchmark::State& state) { run_loop(state, 1); }

}  // namespace

BENCHMARK(interpreter_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(recompiler_loop)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
