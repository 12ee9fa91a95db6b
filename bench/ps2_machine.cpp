// The whole PS2 machine on the headless front end, unpaced: the test ROM
// ps2_hello, whose two programs end in counting loops (the main
// processor's of 4 instructions, the I/O processor's of 6), run frame
// after frame by the frame driver with both processors recompiled, or
// both interpreted.
//
// "fps" is emulated frames a second (the console shows 60), "ee_ips" and
// "iop_ips" the guest instructions a second of each processor's loop.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/ps2_bench_machine.h"
#include "src/frame.h"

namespace {

constexpr u32 loop_counter = 0x300;
constexpr double ee_loop_instructions = 4, iop_loop_instructions = 6;

u32 word_at(const u8* ram, u32 offset) {
    u32 v = 0;
    std::memcpy(&v, ram + offset, 4);
    return v;
}

void ps2_rom_loop(benchmark::State& state) {
    ps2_bench_machine m("ps2_hello.bin", u32(state.range(0)));
    if (!m.built) {
        state.SkipWithError("ps2_hello.bin not found");
        return;
    }
    for (int i = 0; i < 5; ++i)  // past the vertical blanks, into the loops
        run_frame();
    u32 ee_start = word_at(ee_ram, loop_counter), iop_start = word_at(ps1_ram, loop_counter);
    u32 frames = 0;
    for (auto _ : state) {
        run_frame();
        ++frames;
    }
    double ee_loops = word_at(ee_ram, loop_counter) - ee_start;
    double iop_loops = word_at(ps1_ram, loop_counter) - iop_start;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["ee_ips"] = benchmark::Counter(ee_loops * ee_loop_instructions, benchmark::Counter::kIsRate);
    state.counters["iop_ips"] = benchmark::Counter(iop_loops * iop_loop_instructions, benchmark::Counter::kIsRate);
}
BENCHMARK(ps2_rom_loop)->Arg(1)->Arg(0)->ArgNames({"recompiled"})->Iterations(120)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
