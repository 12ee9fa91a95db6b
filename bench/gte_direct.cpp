// GTE commands called directly on a register file: commands per second
// without the processor around them.
#include <benchmark/benchmark.h>

#include "mips/src/gte.h"

namespace {

// A GTE register file without a processor, zeroed and then filled with the same view, light and
// vertices as the guest benchmark in gte.cpp. The vertices go straight into data registers 0 to 5,
// as no guest code loads them.
struct bench_file {
    u32 ctrl[32]{};
    u32 data[32]{};

    bench_file() {
        // A slightly rotated view, a light, colours and three vertices.
        const u32 c[][2] = {{0, 0x00400ff0}, {1, 0x0000ffc0}, {2, 0x00000ff0}, {3, 0x00400000},
                            {4, 0x0ff0},     {5, 0x10},       {6, -0x20u},    {7, 0x400},
                            {8, 0x08000800}, {10, 0x0800},    {12, 0x0800},   {13, 0x100},
                            {14, 0x80},      {15, 0x40},      {16, 0x1000},   {18, 0x1000},
                            {20, 0x1000},    {21, 0x800},     {22, 0x400},    {23, 0x200},
                            {24, 0x01400000}, {25, 0x00f00000}, {26, 0x200}, {27, 0xffffe000},
                            {28, 0x01400000}};
        for (const auto& r : c)
            gte_write_control(ctrl, data, static_cast<int>(r[0]), r[1]);
        const u32 d[][2] = {{0, 0x00400080}, {1, 0x100}, {2, 0xffc00040}, {3, 0x180},
                            {4, 0x0020ff80}, {5, 0x200}, {6, 0x20806040}, {8, 0x800}};
        for (const auto& r : d)
            gte_write_data(ctrl, data, static_cast<int>(r[0]), r[1]);
    }
};

// Times one command word on a register file built once, outside the loop, so each run starts from
// the results the previous one left. An item is a command, so rtpt's three vertices count as one.
void run_command(benchmark::State& state, u32 word) {
    bench_file f;
    for (auto _ : state) {
        gte_execute(f.ctrl, f.data, word);
        benchmark::DoNotOptimize(f.data);
    }
    state.SetItemsProcessed(state.iterations());
}

// The low six bits select the command: 0x4a280030 & 0x3f is 0x30, rtpt.
void bm_rtpt(benchmark::State& state) { run_command(state, 0x4a280030); }
void bm_ncdt(benchmark::State& state) { run_command(state, 0x4af80416); }
// The other fields choose the operands: here the rotation matrix times vertex 0, with no
// translation added and results shifted right by 12.
void bm_mvmva(benchmark::State& state) { run_command(state, 0x4a486012); }

}  // namespace

BENCHMARK(bm_rtpt);
BENCHMARK(bm_ncdt);
BENCHMARK(bm_mvmva);
BENCHMARK_MAIN();
