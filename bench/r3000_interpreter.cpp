// Guest instructions per second of the R3000A interpreter on a loop that
// mixes ALU work, loads, stores and branches (tests/guest/cpu_bench.s).
// "guest_ips" is instructions per second; "x_real_time" compares it with
// the console's own rate (33.8688 MHz at 26 sixteenths of a cycle each,
// about 20.8 M instructions a second).
#include <benchmark/benchmark.h>

#include "bench/r3000_workload.h"

namespace {

constexpr double console_ips = 33868800.0 * 16 / 26;

void interpreter_loop(benchmark::State& state) {
    r3000_workload w;
    if (!w.load(0)) {
        state.SkipWithError("cpu_bench.bin not found");
        return;
    }
    u64 sixteenths = 0;
    for (auto _ : state)
        sixteenths += w.slice();
    double instructions = static_cast<double>(sixteenths) / r3000_instruction_cost;
    state.counters["guest_ips"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(instructions / console_ips, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(interpreter_loop)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
