// Guest instructions per second of the R5900, interpreter and recompiler,
// on a loop that mixes 64-bit integer work, quadword loads and stores,
// multimedia lanes and branches (tests/guest/ee_bench.s). "guest_ips" is instructions per
// second; "x_real_time" compares it with the console's own rate (294.912
// MHz at one instruction a cycle).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r5900.h"

namespace {

constexpr double console_ips = 294912000.0;

void run_loop(benchmark::State& state, u32 mode) {
    std::vector<u8> ram(0x2000000);
    mem m;
    m.ram = ram.data();
    m.ram_limit = 0x2000000;
    m.ram_mask = 0x1ffffff;
    m.addr_mask = 0xffffffff;
    r5900_cpu cpu(m);
    cpu.add_memory_block(0, 0x1ffffff, 0x1ffffff, mb_readable | mb_writable | mb_main_ram,
                         ram.data(), nullptr, nullptr);
    cpu.reset();
    cpu.set_execution_mode(mode);

    std::ifstream in(std::string(QEL_GUEST_DIR) + "/ee_bench.bin", std::ios::binary);
    std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (image.empty()) {
        state.SkipWithError("ee_bench.bin not found");
        return;
    }
    std::memcpy(ram.data() + 0x10000, image.data(), image.size());
    cpu.pc = 0x80010000;

    u64 sixteenths = 0;
    for (auto _ : state) {
        // One slice of a typical length between two events.
        cpu.committed = 0;
        cpu.execute(20000);
        sixteenths += cpu.committed;
    }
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
