// Software renderer: frames per second of a scene of 2,000 textured
// gouraud triangles of about 20 x 20 pixels, and the ratio to 60 frames.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/gpu_scene.h"
#include "raster/gpu_soft.h"

namespace {

// args: texture depth (0 4-bit, 1 8-bit, 2 15-bit), semi-transparent
void soft_gpu_scene(benchmark::State& state) {
    const u32 depth = u32(state.range(0));
    const bool semi = state.range(1) != 0;
    gpu_soft g(nullptr);
    const std::vector<u32> words = gpu_scene::prepare(g, depth, semi);
    const u32* begin = words.data();
    const u32* end = begin + words.size();
    for (auto _ : state) {
        g.process_words(begin, end, end);
        g.leave_vblank();
        benchmark::DoNotOptimize(g.vram[0]);
    }
    const double frames = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x60"] = benchmark::Counter(frames / 60.0, benchmark::Counter::kIsRate);
}

BENCHMARK(soft_gpu_scene)
    ->ArgNames({"depth", "semi"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
