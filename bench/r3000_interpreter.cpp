// Guest instructions per second of the R3000A interpreter on a loop that
// mixes ALU work, loads, stores and branches (tests/guest/cpu_bench.s).
// "guest_ips" is instructions per second; "x_real_time" compares it with
// the console's own rate (33.8688 MHz at 26 sixteenths of a cycle each,
// about 20.8 M instructions a second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r3000.h"

namespace {

constexpr double console_ips = 33868800.0 * 16 / 26;

void interpreter_loop(benchmark::State& state) {
    std::vector<u8> ram(0x200000);
    mem m;
    m.ram = ram.data();
    m.ram_limit = 0x800000;
    m.ram_mask = 0x1fffff;
    m.rom_addr = 0x07c00000;
    m.addr_mask = 0x07ffffff;
    r3000_cpu cpu(m);
    cpu.add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram,
                         ram.data(), nullptr, nullptr);
    cpu.reset();
    cpu.set_execution_mode(0);

    std::ifstream in(std::string(QEL_GUEST_DIR) + "/cpu_bench.bin", std::ios::binary);
    std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (image.empty()) {
        state.SkipWithError("cpu_bench.bin not found");
        return;
    }
    std::memcpy(ram.data() + 0x10000, image.data(), image.size());
    cpu.pc = 0x80010000;

    u64 sixteenths = 0;
    for (auto _ : state) {
        // One slice of a typical length between two events.
        cpu.cycles_done = 0;
        cpu.execute(20000);
        sixteenths += static_cast<u32>(cpu.cycles_done);
    }
    double instructions = static_cast<double>(sixteenths) / r3000_instruction_cost;
    state.counters["guest_ips"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(instructions / console_ips, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(interpreter_loop)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
