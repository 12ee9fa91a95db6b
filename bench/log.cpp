// Cost of a log line: with logging off (what every device pays on its
// paths), deferred into the store, and formatted at once.
#include <benchmark/benchmark.h>

#include "platform/log.h"
#include "platform/log_store.h"

namespace {

void log_disabled(benchmark::State& state) {
    log_enable(false);
    u32 i = 0;
    for (auto _ : state) {
        log_printf(log_gpu, "gp0 %08x at %d\n", i, static_cast<int>(i));
        // Passing the increment through DoNotOptimize keeps the counter live, so the loop is still
        // measured when the call above it prints nothing.
        benchmark::DoNotOptimize(++i);
    }
}
BENCHMARK(log_disabled);

void log_deferred(benchmark::State& state) {
    log_store store;
    u32 i = 0;
    for (auto _ : state) {
        store.print(log_gpu, "gp0 %08x at %d\n", i, static_cast<int>(i));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
// Pinned at 2,097,152 lines into one store, a count the library would otherwise choose by speed;
// the other two store cases use the same count, so their rates compare at equal fill.
BENCHMARK(log_deferred)->Iterations(1 << 21);

void log_deferred_string(benchmark::State& state) {
    log_store store;
    for (auto _ : state) store.print(log_cdrom, "open %s mode %d\n", "cdrom:\\SYSTEM.CNF;1", 3);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(log_deferred_string)->Iterations(1 << 21);

void log_immediate(benchmark::State& state) {
    log_store store;
    u32 i = 0;
    for (auto _ : state) {
        // Same format and arguments as log_deferred, so the two results differ only by the call
        // used.
        store.print_now(log_gpu, "gp0 %08x at %d\n", i, static_cast<int>(i));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(log_immediate)->Iterations(1 << 21);

}  // namespace

BENCHMARK_MAIN();
