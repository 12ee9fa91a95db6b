// The software GS's drawing speed on the shared workloads (gs_scene_set.h):
// pixels a second for spans of each kind and frames a second of the
// 10,000-triangle scene.
#include <benchmark/benchmark.h>

#include "gs_scene_set.h"
#include "src/ps2/ps2_gs_soft.h"

namespace {

using namespace gs_bench;

struct soft_gs : scene_gs {
    gs_soft_renderer soft{gs};
    soft_gs() {
        gs.renderer = &soft;
        prepare();
    }
};

void spans(benchmark::State& state) {
    soft_gs b;
    b.set_kind(static_cast<kind>(state.range(0)));
    for (auto _ : state) {
        b.draw_spans();
        benchmark::DoNotOptimize(b.gs.local_memory[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}

void frame_scene(benchmark::State& state) {
    soft_gs b;
    const auto w = b.frame_scene();
    for (auto _ : state) {
        b.run(w);
        benchmark::DoNotOptimize(b.gs.local_memory[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["triangles"] = 2.0 * scene_gs::cols * scene_gs::rows;
}

}  // namespace

BENCHMARK(spans)->ArgName("kind")->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(frame_scene)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
