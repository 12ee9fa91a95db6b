// Frames per second of an idle PS1 machine: the vertical-blank test BIOS
// waiting in its loop, frames run through the frame driver with the fast
// forward key held (no pacing), on the headless front end. "x_real_time"
// is the rate over the console's 60 frames a second.
#include <benchmark/benchmark.h>

#include <string>

#include "mips/src/r3000.h"
#include "src/frame.h"
#include "src/headless_frontend.h"
#include "src/machine.h"
#include "src/settings.h"

namespace {

void idle_machine(benchmark::State& state) {
    headless_frontend fe;
    fe.quiet = true;
    set_frontend(&fe);
    settings.bios_path[0] = std::string(QEL_GUEST_DIR) + "/bios_vblank_count.bin";
    settings.cpu_mode[0] = static_cast<u32>(state.range(0));
    if (!build_machine()) {
        state.SkipWithError("bios_vblank_count.bin not found");
        set_frontend(nullptr);
        return;
    }
    start_emulation();
    fe.hold_key(settings.hotkeys[hotkey_fast_forward]);
    u32 frames = 0;
    for (auto _ : state) {
        frame_step();
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(frames / 60.0, benchmark::Counter::kIsRate);
    stop_emulation();
    destroy_machine();
    set_frontend(nullptr);
}
// Execution mode 0 is the interpreter, 1 the recompiler's setting.
BENCHMARK(idle_machine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
