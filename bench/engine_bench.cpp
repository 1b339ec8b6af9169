// Whole runs: trajectories of two noisy circuits, and one unitary-path run of 24 qubits.
#include <random>

#include <benchmark/benchmark.h>

#include "random_gates.hpp"
#include "simulator/engine.hpp"

namespace {

using vorn_simulator::Circuit;
using vorn_simulator::ExecutionEngine;
using vorn_simulator::NoiseChannel;
using vorn_simulator::Precision;

// 16 qubits, four layers of H, CX and noise on every qubit, then measurement of each.
Circuit noisy16() {
    constexpr std::uint64_t n = 16;
    Circuit c(n);
    for (int layer = 0; layer < 4; ++layer) {
        for (std::uint64_t q = 0; q < n; ++q) c.h(q);
        // The pairs are (0,1), (2,3) up to (14,15) and are the same in each layer, so a layer has
        // 8 CX gates and no qubit is ever coupled to one outside its pair.
        for (std::uint64_t q = 0; q + 1 < n; q += 2) c.cx(q, q + 1);
        for (std::uint64_t q = 0; q < n; ++q) {
            // Both channels act on each qubit in each layer, which gives 4 * 16 * 2 = 128 noise
            // instructions against 4 * (16 + 8) = 96 gates. Noise therefore outweighs gates in
            // this circuit, the reverse of gates200_noise50.
            c.add_noise(NoiseChannel::depolarizing(0.01).value(), q);
            c.add_noise(NoiseChannel::amplitude_damping(0.02).value(), q);
        }
    }
    for (std::uint64_t q = 0; q < n; ++q) c.measure(q, q);
    return c;
}

template <Precision P>
void BM_Trajectory16QubitNoisy(benchmark::State& state) {
    // The circuit is built before the loop, so its construction is not part of the measured time.
    const Circuit c = noisy16();
    const auto shots = static_cast<std::uint64_t>(state.range(0));
    const ExecutionEngine eng{11, P};
    for (auto _ : state) benchmark::DoNotOptimize(eng.run(c, shots));
    // items/s is trajectories per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Trajectory16QubitNoisy<Precision::F64>)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trajectory16QubitNoisy<Precision::F32>)->Arg(20)->Unit(benchmark::kMillisecond);

// 16 qubits, 200 random gates with one noise instruction after every fourth (the four
// channels in turn), then a measure-all: the trajectory path's cost per trajectory.
Circuit gates200_noise50() {
    constexpr std::uint64_t n = 16;
    Circuit c(n);
    // The fixed seed makes the F64 and F32 benchmarks run the same circuit, so their times can be
    // compared.
    std::mt19937_64 gen(16);
    vorn_bench::QubitDraw qubit(0, n - 1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const NoiseChannel channels[] = {NoiseChannel::depolarizing(0.01).value(),
                                     NoiseChannel::amplitude_damping(0.02).value(),
                                     NoiseChannel::bit_flip(0.01).value(),
                                     NoiseChannel::phase_flip(0.01).value()};
    for (int i = 0; i < 50; ++i) {
        for (int j = 0; j < 4; ++j) {
            const double x = u(gen);
            // One draw picks the gate's class by cumulative bounds: 45% H, 25% Ry, 25% two-qubit
            // gates and 5% three-qubit gates. A draw of 0.72, for example, passes the first two
            // bounds and gives a two-qubit gate.
            if (x < 0.45) {
                c.h(qubit(gen));
            } else if (x < 0.70) {
                c.ry(qubit(gen), 6.0 * u(gen) - 3.0);
            } else if (x < 0.95) {
                // The qubits of one gate must differ, and separate calls to qubit could repeat
                // one.
                const auto qs = vorn_bench::distinct_qubits(2, gen, qubit);
                // The draw lies in [0, 1), so truncation gives 0, 1 or 2 with about equal chance:
                // 0.5 becomes 1.5, then 1, and selects CZ.
                const int k = static_cast<int>(u(gen) * 3.0);
                if (k == 0) c.cx(qs[0], qs[1]);
                else if (k == 1) c.cz(qs[0], qs[1]);
                else c.swap(qs[0], qs[1]);
            } else {
                const auto qs = vorn_bench::distinct_qubits(3, gen, qubit);
                if (u(gen) < 0.5) c.ccx(qs[0], qs[1], qs[2]);
                else c.cswap(qs[0], qs[1], qs[2]);
            }
        }
        // With 50 rounds the first two channels are used 13 times and the last two 12 times. The
        // noisy qubit is drawn afresh and need not be one the four gates touched.
        c.add_noise(channels[i % 4], qubit(gen));
    }
    c.measure_all();
    return c;
}

template <Precision P>
void BM_Trajectory16Qubits200Gates50Noise(benchmark::State& state) {
    const Circuit c = gates200_noise50();
    const ExecutionEngine eng{1, P};
    // The shot count here and the factor in the items line below must stay equal, or the reported
    // rate is wrong.
    for (auto _ : state) benchmark::DoNotOptimize(eng.run(c, 16));
    state.SetItemsProcessed(state.iterations() * 16);  // trajectories per second
}
BENCHMARK(BM_Trajectory16Qubits200Gates50Noise<Precision::F64>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trajectory16Qubits200Gates50Noise<Precision::F32>)->Unit(benchmark::kMillisecond);

// 200 gates drawn at random from the whole gate set, then a measure-all of 1024 shots.
Circuit random24() {
    Circuit c(24);
    vorn_bench::add_random_gates(c, 200, 24);
    c.measure_all();
    return c;
}

template <Precision P>
void BM_Unitary24Qubits200Gates(benchmark::State& state) {
    const Circuit c = random24();
    const ExecutionEngine eng{5, P};
    for (auto _ : state) benchmark::DoNotOptimize(eng.run(c, 1024));
}
// The iteration count is fixed at 3 because each run works on 2^24 amplitudes, 256 MiB in f64.
BENCHMARK(BM_Unitary24Qubits200Gates<Precision::F64>)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Unitary24Qubits200Gates<Precision::F32>)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
