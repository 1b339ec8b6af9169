#include <benchmark/benchmark.h>

#include "core/rng.hpp"

namespace {

// Draws per second: every shot and every noise sample takes one.
void BM_RngDraw(benchmark::State& state) {
    auto rng = vorn_core::Rng::from_seed(42);
    for (auto _ : state) benchmark::DoNotOptimize(rng.next_f64());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RngDraw);

void BM_RngFromSeed(benchmark::State& state) {
    std::uint64_t seed = 0;
    for (auto _ : state) {
        auto rng = vorn_core::Rng::from_seed(seed++);
        benchmark::DoNotOptimize(rng.next_u32());
    }
}
BENCHMARK(BM_RngFromSeed);

}  // namespace
