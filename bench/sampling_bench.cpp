// Sampling many shots against one evolution of a circuit of the same width.
#include <random>

#include <benchmark/benchmark.h>

#include "core/rng.hpp"
#include "simulator/engine.hpp"
#include "simulator/measurement.hpp"

namespace {

using vorn_simulator::Circuit;
using vorn_simulator::Gate;
namespace engine = vorn_simulator::engine;
namespace measurement = vorn_simulator::measurement;

// 100 gates on n qubits: layers of H, Ry and CX, so the final distribution is spread out.
Circuit hundred_gates(std::uint64_t n) {
    // Needs n of at least 2: with n = 1 a CX would get the same qubit as control and target, and n
    // = 0 would divide by zero.
    Circuit c(n);
    // The fixed seed gives the same angles on every call, so the evolution and sampling benchmarks
    // work on the same circuit.
    std::mt19937_64 gen(1);
    std::uniform_real_distribution<double> angle(0.0, 3.0);
    // Counts instructions, not qubits: q wraps around until there are 100. On 20 qubits, qubit 0
    // gets instructions 0, 20, 40, 60 and 80, which are H, CX, Ry, H and CX, so the gate kind
    // varies from one round to the next.
    for (std::uint64_t q = 0; c.instructions.size() < 100; q = (q + 1) % n) {
        switch (c.instructions.size() % 3) {
            case 0: c.h(q); break;
            case 1: c.ry(q, angle(gen)); break;
            default: c.cx(q, (q + 1) % n); break;
        }
    }
    return c;
}

template <class T>
vorn_core::StateVector<T> evolved(std::uint64_t n) {
    vorn_core::Rng rng = vorn_core::Rng::from_seed(1);
    return engine::run_typed_unitary<T>(hundred_gates(n), 0, rng).statevector;
}

template <class T>
void BM_Evolve20Qubits100Gates(benchmark::State& state) {
    // Built once, outside the timed loop, so only the evolution is measured.
    const Circuit c = hundred_gates(20);
    for (auto _ : state) {
        // A new generator per iteration, so each run starts from the same random state.
        vorn_core::Rng rng = vorn_core::Rng::from_seed(1);
        benchmark::DoNotOptimize(engine::run_typed_unitary<T>(c, 0, rng));
    }
}
BENCHMARK(BM_Evolve20Qubits100Gates<double>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evolve20Qubits100Gates<float>)->Unit(benchmark::kMillisecond);

template <class T>
void BM_Sample20Qubits(benchmark::State& state) {
    const auto sv = evolved<T>(20);
    const auto shots = static_cast<std::uint64_t>(state.range(0));
    // Carried across iterations: each one draws further shots from the same distribution instead
    // of repeating the first ones.
    vorn_core::Rng rng = vorn_core::Rng::from_seed(2);
    for (auto _ : state) benchmark::DoNotOptimize(measurement::sample(sv, shots, rng));
    // Counts shots rather than calls, so the rates for 1000 and for a million shots can be
    // compared.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sample20Qubits<double>)->Arg(1000000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample20Qubits<float>)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Few distinct outcomes: the cost of the draws alone, without building many keys.
void BM_SampleGhz20Qubits(benchmark::State& state) {
    Circuit c(20);
    c.h(0);
    // Qubit 0 controls a CX on each other qubit, leaving only the all-zeros and all-ones outcomes,
    // at one half each.
    for (std::uint64_t q = 1; q < 20; ++q) c.cx(0, q);
    vorn_core::Rng seed_rng = vorn_core::Rng::from_seed(1);
    const auto sv = engine::run_typed_unitary<double>(c, 0, seed_rng).statevector;
    vorn_core::Rng rng = vorn_core::Rng::from_seed(4);
    for (auto _ : state) benchmark::DoNotOptimize(measurement::sample(sv, 1000000, rng));
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SampleGhz20Qubits)->Unit(benchmark::kMillisecond);

void BM_SampleCbitMap20Qubits(benchmark::State& state) {
    const auto sv = evolved<double>(20);
    std::vector<measurement::MeasurePair> pairs;
    // Reverses the order: 0 goes with 19, 1 with 18. Each index below 20 appears once on either
    // side, so no two pairs share a bit.
    for (std::uint64_t q = 0; q < 20; ++q) pairs.emplace_back(q, 19 - q);
    vorn_core::Rng rng = vorn_core::Rng::from_seed(3);
    for (auto _ : state)
        benchmark::DoNotOptimize(measurement::sample_with_cbit_map(sv, 1000000, pairs, 20, rng));
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SampleCbitMap20Qubits)->Unit(benchmark::kMillisecond);

// The whole unitary-path run, evolution plus a million shots.
void BM_Run20Qubits1e6Shots(benchmark::State& state) {
    Circuit c = hundred_gates(20);
    // Appended after the 100 gates and before timing starts.
    c.measure_all();
    const vorn_simulator::ExecutionEngine eng{7, vorn_simulator::Precision::F64};
    for (auto _ : state) benchmark::DoNotOptimize(eng.run(c, 1000000));
}
BENCHMARK(BM_Run20Qubits1e6Shots)->Unit(benchmark::kMillisecond);

}  // namespace
