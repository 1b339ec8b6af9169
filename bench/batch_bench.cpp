// Gate application batched against gate by gate, on five workloads at 20, 24 and 26 qubits
// in both precisions, and the creation of a state. Each case reports its time per
// evolution and, as "passes", that time divided by the time of one in-place
// read-modify-write pass over a state of the same size, measured in the same case.
//
// The full set takes several minutes (26 qubits f64 is 1 GiB and gate by gate runs up to
// two thousand passes); filter with --benchmark_filter, e.g. 'W[13]/.*/24/'.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/pool.hpp"
#include "random_gates.hpp"
#include "qasm/qasm.hpp"
#include "simulator/batch.hpp"
#include "simulator/engine.hpp"

namespace {

using vorn_core::Complex;
using vorn_core::StateVector;
using vorn_simulator::Circuit;
using vorn_simulator::Gate;
using vorn_simulator::Instruction;
namespace batch = vorn_simulator::batch;
using Kind = Gate::Kind;

// W1: H on every qubit, 4 sweeps.
Circuit w1(std::uint64_t n) {
    Circuit c(n);
    for (int sweep = 0; sweep < 4; ++sweep)
        for (std::uint64_t q = 0; q < n; ++q) c.h(q);
    return c;
}

// W2: a CNOT chain, 4 sweeps.
Circuit w2(std::uint64_t n) {
    Circuit c(n);
    for (int sweep = 0; sweep < 4; ++sweep)
        for (std::uint64_t q = 0; q + 1 < n; ++q) c.cx(q, q + 1);
    return c;
}

// W3: 10 layers of Rx (random angle) on every qubit, then CZ on (0,1), (2,3), ... in
// even layers and on (1,2), (3,4), ... in odd ones.
Circuit w3(std::uint64_t n) {
    Circuit c(n);
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> angle(-3.14, 3.14);
    for (std::uint64_t layer = 0; layer < 10; ++layer) {
        for (std::uint64_t q = 0; q < n; ++q) c.rx(q, angle(gen));
        for (std::uint64_t q = layer % 2; q + 1 < n; q += 2) c.cz(q, q + 1);
    }
    return c;
}

// W4: the QFT as OpenQASM 2.0 writes it (H and the cu1 ladder, then the swaps), read by
// the front end, which expands each cu1 into its five gates.
Circuit w4(std::uint64_t n) {
    std::string text = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[" + std::to_string(n) + "];\n";
    for (std::uint64_t j = n; j-- > 0;) {
        text += "h q[" + std::to_string(j) + "];\n";
        for (std::uint64_t k = j; k-- > 0;) {
            text += "cu1(pi/" + std::to_string(std::uint64_t{1} << (j - k)) + ") q[" +
                    std::to_string(k) + "],q[" + std::to_string(j) + "];\n";
        }
    }
    for (std::uint64_t i = 0; i < n / 2; ++i)
        text += "swap q[" + std::to_string(i) + "],q[" + std::to_string(n - 1 - i) + "];\n";
    auto parsed = vorn_qasm::parse_qasm(text);
    if (!parsed) std::abort();
    return std::move(parsed).value();
}

// W5: 200 random gates of every kind.
Circuit w5(std::uint64_t n) {
    Circuit c(n);
    vorn_bench::add_random_gates(c, 200, 5);
    return c;
}

// One in-place read-modify-write pass: every amplitude negated, on the pool.
template <class T>
void memory_pass(StateVector<T>& s) {
    constexpr std::size_t piece = 4096;
    Complex<T>* d = s.amplitudes.data();
    const std::size_t len = s.amplitudes.size();
    vorn_core::pool::for_each_index((len + piece - 1) / piece, [=](std::size_t k) {
        const std::size_t end = std::min(len, (k + 1) * piece);
        for (std::size_t i = k * piece; i < end; ++i) d[i] = {-d[i].re, -d[i].im};
    });
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class T>
double pass_seconds(StateVector<T>& s) {
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        memory_pass(s);
        t.push_back(seconds_since(t0));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

template <class T>
void evolve(StateVector<T>& s, const Circuit& c, batch::Runner<T>& runner) {
    const std::span<const Instruction> list(c.instructions);
    for (std::size_t i = 0; i < list.size();) i = runner.apply_run(s, list, i);
}

template <class T>
void run_workload(benchmark::State& state, Circuit (*make)(std::uint64_t), std::uint64_t n,
                  batch::Options how) {
    const Circuit c = make(n);
    StateVector<T> s(n);
    const double pass = pass_seconds(s);
    batch::Runner<T> runner(how);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        evolve(s, c, runner);
        const double t = seconds_since(t0);
        state.SetIterationTime(t);
        total += t;
    }
    state.counters["passes"] = total / static_cast<double>(state.iterations()) / pass;
    state.counters["pass_ms"] = pass * 1e3;
    state.counters["gates"] = static_cast<double>(c.instructions.size());
    // The plan of one evolution: chunked runs, those worked in place, gates applied alone,
    // groups of single-qubit gates.
    const auto& st = runner.stats();
    const double evolutions = static_cast<double>(state.iterations());
    state.counters["runs"] = static_cast<double>(st.runs) / evolutions;
    state.counters["in_place"] = static_cast<double>(st.in_place) / evolutions;
    state.counters["alone"] = static_cast<double>(st.single) / evolutions;
    state.counters["groups"] = static_cast<double>(st.groups) / evolutions;
    // Where the workers' time went, per evolution and summed over workers: these add up
    // the same however busy the machine is, which wall time does not.
    if (how.time_parts) {
        state.counters["gather_ms"] = st.gather_seconds / evolutions * 1e3;
        state.counters["walk_ms"] = st.walk_seconds / evolutions * 1e3;
        state.counters["scatter_ms"] = st.scatter_seconds / evolutions * 1e3;
        state.counters["in_place_ms"] = st.in_place_seconds / evolutions * 1e3;
    }
}

// A new state |0...0> against the same vector zeroed by the calling thread alone.
template <class T>
void new_state(benchmark::State& state, std::uint64_t n, bool by_pool) {
    double pass = 0;
    {
        StateVector<T> s(n);
        pass = pass_seconds(s);
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (by_pool) {
            StateVector<T> s(n);
            benchmark::DoNotOptimize(s.amplitudes.data());
            state.SetIterationTime(seconds_since(t0));
        } else {
            std::vector<Complex<T>> v(std::size_t{1} << n);
            v[0] = {T(1), T(0)};
            benchmark::DoNotOptimize(v.data());
            state.SetIterationTime(seconds_since(t0));
        }
        total += seconds_since(t0);
    }
    state.counters["passes"] = total / static_cast<double>(state.iterations()) / pass;
}

// The trajectory path with short runs: 16 qubits, 200 random gates with a noise
// instruction after every fourth, then a measure-all; 16 trajectories per run.
Circuit noisy16() {
    constexpr std::uint64_t n = 16;
    Circuit c = w5(n);
    const vorn_simulator::NoiseChannel channels[] = {
        vorn_simulator::NoiseChannel::depolarizing(0.01).value(),
        vorn_simulator::NoiseChannel::amplitude_damping(0.02).value(),
        vorn_simulator::NoiseChannel::bit_flip(0.01).value(),
        vorn_simulator::NoiseChannel::phase_flip(0.01).value()};
    Circuit noisy(n);
    for (std::size_t i = 0; i < c.instructions.size(); ++i) {
        noisy.instructions.push_back(c.instructions[i]);
        if (i % 4 == 3) noisy.add_noise(channels[(i / 4) % 4], (5 * i) % n);
    }
    noisy.measure_all();
    return noisy;
}

template <vorn_simulator::Precision P>
void trajectories(benchmark::State& state, batch::Options how) {
    const Circuit c = noisy16();
    vorn_simulator::ExecutionEngine eng{1, P};
    eng.batching = how;
    for (auto _ : state) benchmark::DoNotOptimize(eng.run(c, 16));
    state.SetItemsProcessed(state.iterations() * 16);  // trajectories per second
}

struct Registrar {
    Registrar() {
        const std::pair<const char*, Circuit (*)(std::uint64_t)> workloads[] = {
            {"W1", w1}, {"W2", w2}, {"W3", w3}, {"W4", w4}, {"W5", w5}};
        for (const bool batched : {true, false}) {
            const batch::Options how{batched, 0, 0};
            const std::string mode = batched ? "/batched" : "/gate_by_gate";
            benchmark::RegisterBenchmark(("Trajectories16/f64" + mode).c_str(),
                                         trajectories<vorn_simulator::Precision::F64>, how)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Trajectories16/f32" + mode).c_str(),
                                         trajectories<vorn_simulator::Precision::F32>, how)
                ->Unit(benchmark::kMillisecond);
        }
        for (const std::uint64_t n : {20u, 24u, 26u}) {
            const int iterations = n == 20 ? 10 : n == 24 ? 3 : 1;
            for (const auto& [name, make] : workloads) {
                for (const bool f64 : {true, false}) {
                    // Batched with single-qubit gates in groups (the engine's default), batched
                    // with every gate on its own, and gate by gate; the first also times its parts.
                    for (const int mode : {0, 1, 2}) {
                        const bool batched = mode != 2;
                        const char* const modes[] = {"/batched", "/batched_ungrouped",
                                                     "/gate_by_gate"};
                        const std::string label = std::string(name) + (f64 ? "/f64/" : "/f32/") +
                                                  std::to_string(n) + modes[mode];
                        batch::Options how{batched, 0, 0};
                        if (mode == 1) how.group_gates = 1;
                        how.time_parts = mode == 0;
                        auto* b = f64 ? benchmark::RegisterBenchmark(
                                            label.c_str(), run_workload<double>, make, n, how)
                                      : benchmark::RegisterBenchmark(
                                            label.c_str(), run_workload<float>, make, n, how);
                        b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
                    }
                }
            }
            for (const bool f64 : {true, false}) {
                for (const bool by_pool : {true, false}) {
                    const std::string label = std::string("NewState") + (f64 ? "/f64/" : "/f32/") +
                                              std::to_string(n) +
                                              (by_pool ? "/pool" : "/calling_thread");
                    auto* b = f64 ? benchmark::RegisterBenchmark(label.c_str(), new_state<double>,
                                                                 n, by_pool)
                                  : benchmark::RegisterBenchmark(label.c_str(), new_state<float>,
                                                                 n, by_pool);
                    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
                }
            }
        }
    }
} registrar;

}  // namespace
