// One ThreadPool run of short work, the shape of a frame's launches: items of
// about a microsecond (a block of a small grid), a few hundred per run, with
// 1 to 16 workers. Serial work per run is reported beside it, so the ratio
// shows what waking the workers and gathering them costs.

#include "cpudevice/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

namespace {

/// About a microsecond of arithmetic that the compiler cannot drop.
void busyItems(void* context, int begin, int end) {
    auto* sink = static_cast<std::atomic<uint64_t>*>(context);
    uint64_t acc = 0;
    for (int i = begin; i < end; ++i)
        for (int k = 0; k < 400; ++k)
            acc = acc * 6364136223846793005ull + uint64_t(i + k);
    sink->fetch_add(acc, std::memory_order_relaxed);
}

void BM_PoolRun(benchmark::State& state) {
    zel5::cpu::ThreadPool pool(static_cast<unsigned>(state.range(0)));
    const int items = static_cast<int>(state.range(1));
    std::atomic<uint64_t> sink{0};
    for (auto _ : state)
        pool.run(items, busyItems, &sink);
    benchmark::DoNotOptimize(sink.load());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
}
BENCHMARK(BM_PoolRun)
    ->ArgsProduct({{1, 2, 4, 8, 16}, {64, 512}})
    ->ArgNames({"workers", "items"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
