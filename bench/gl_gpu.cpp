// The hardware renderer on the GL the host gives (under a virtual X server:
// Mesa's software rasteriser): frames per second of the software renderer
// bench's scene of 2,000 textured gouraud triangles, beside the software
// renderer's own in the same run. With no video output the frame end
// presents nothing (and reads nothing back); `batches` counts the draw
// calls of a frame (one per layer of overlapping semi-transparent
// primitives), `barrier` says whether the shader read the draw target
// between texture barriers (1) or a raw copy refreshed between layers (0).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/gpu_scene.h"
#include "raster/gpu_soft.h"
#include "src/win/gpu_gl.h"

namespace {

// args: texture depth (0 4-bit, 1 8-bit, 2 15-bit), semi-transparent,
// (hardware) texture barriers wanted
template <bool hardware>
void gpu_scene_fps(benchmark::State& state) {
    const u32 depth = u32(state.range(0));
    const bool semi = state.range(1) != 0;
    std::unique_ptr<gpu_soft> g;
    if (hardware) {
        std::string error;
        std::unique_ptr<gpu_gl> hw = gpu_gl::create(nullptr, {}, &error);
        if (!hw) {
            state.SkipWithError(("no OpenGL 3.3 core context: " + error).c_str());
            return;
        }
        hw->set_read_draw_target(state.range(2) != 0);
        state.counters["barrier"] = hw->reads_draw_target() ? 1 : 0;
        g = std::move(hw);
    } else {
        g = std::make_unique<gpu_soft>(nullptr);
    }
    const std::vector<u32> words = gpu_scene::prepare(*g, depth, semi);
    const u32* begin = words.data();
    const u32* end = begin + words.size();
    for (auto _ : state) {
        g->process_words(begin, end, end);
        g->leave_vblank();
        if (hardware)
            static_cast<gpu_gl*>(g.get())->finish();
        benchmark::DoNotOptimize(g->vram[0]);
    }
    const double frames = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    if (hardware && frames > 0)
        state.counters["batches"] = double(static_cast<gpu_gl*>(g.get())->batches_drawn) / frames;
}

void gl_renderer(benchmark::State& state) { gpu_scene_fps<true>(state); }
void soft_renderer(benchmark::State& state) { gpu_scene_fps<false>(state); }

BENCHMARK(gl_renderer)->ArgNames({"depth", "semi", "barrier"})->Args({0, 0, 1})->Args({0, 0, 0})
    ->Args({2, 0, 1})->Args({0, 1, 1})->Args({0, 1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(soft_renderer)->ArgNames({"depth", "semi"})->Args({0, 0})->Args({2, 0})->Args({0, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#include "gl_bench_main.h"
