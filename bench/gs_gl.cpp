// The GS hardware back end's drawing speed on the workloads the software
// back end is measured on (gs_scene_set.h): pixels a second for spans of
// each kind and frames a second of the 10,000-triangle scene, each frame
// waited for on the GL side. Runs on the X server's display (xvfb-run on
// machines without one).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "gs_scene_set.h"
#include "src/win/gs_gl.h"

namespace {

using namespace gs_bench;

struct gl_gs : scene_gs {
    std::unique_ptr<gs_gl> back;
    std::string error;
    gl_gs() {
        back = gs_gl::create(&gs, nullptr, &error);
        if (!back)
            return;
        gs.renderer = back.get();
        prepare();
    }
};

void spans(benchmark::State& state) {
    gl_gs b;
    if (!b.back) {
        state.SkipWithError(("no OpenGL 3.3 core context: " + b.error).c_str());
        return;
    }
    b.set_kind(static_cast<kind>(state.range(0)));
    b.draw_spans();  // programs compiled and surfaces made before timing
    b.back->finish();
    for (auto _ : state) {
        b.draw_spans();
        b.back->finish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}

void frame_scene(benchmark::State& state) {
    gl_gs b;
    if (!b.back) {
        state.SkipWithError(("no OpenGL 3.3 core context: " + b.error).c_str());
        return;
    }
    const auto w = b.frame_scene();
    b.run(w);
    b.back->finish();
    const u64 draws = b.back->draw_calls;
    for (auto _ : state) {
        b.run(w);
        b.back->finish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["draws"] = double(b.back->draw_calls - draws) / double(state.iterations());
    state.counters["triangles"] = 2.0 * scene_gs::cols * scene_gs::rows;
}

}  // namespace

BENCHMARK(spans)->ArgName("kind")->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frame_scene)->Unit(benchmark::kMillisecond)->UseRealTime();

#include "gl_bench_main.h"
