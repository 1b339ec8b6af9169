// The five gate kernels at 16, 20 and 24 qubits in both precisions. The qubit argument
// picks low, middle and top positions; bytes processed count one read and one write of
// every amplitude a kernel touches.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/gates.hpp"
#include "core/operations.hpp"
#include "core/statevector.hpp"

namespace {

namespace ops = vorn_core::operations;
using vorn_core::Gate;
using vorn_core::StateVector;

template <class T>
StateVector<T> spread_state(std::size_t n) {
    StateVector<T> s(n);
    const T v = static_cast<T>(1.0 / double(std::size_t{1} << (n / 2)) / 1024.0);
    for (auto& a : s.amplitudes) a = {v, -v};
    return s;
}

// H (x) H: dense and unitary, so repeated application keeps the values in range.
template <class T>
vorn_core::Matrix4<T> dense4() {
    vorn_core::Matrix4<T> m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const bool negative = (__builtin_popcount(r & c) & 1) != 0;
            m[4 * r + c] = {static_cast<T>(negative ? -0.5 : 0.5), T(0)};
        }
    }
    return m;
}

// The CZ matrix, or the dense one above.
template <class T>
vorn_core::Matrix4<T> two_qubit_matrix(bool cz) {
    if (!cz) return dense4<T>();
    vorn_core::Matrix4<T> m{};
    for (int r = 0; r < 4; ++r) m[5 * r] = {T(r == 3 ? -1 : 1), T(0)};
    return m;
}

void set_bytes(benchmark::State& st, std::size_t touched, std::size_t elem) {
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) *
                         static_cast<std::int64_t>(2 * touched * elem));
}

// Positions from the low end, the middle and the top of an n-qubit vector.
std::size_t pos(std::size_t n, std::int64_t which, std::size_t offset) {
    switch (which) {
        case 0: return offset;                 // low
        case 1: return n / 2 + offset;         // middle
        default: return n - 1 - offset;        // top
    }
}

template <class T>
void BM_single_qubit(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    StateVector<T> s = spread_state<T>(n);
    const auto m = Gate::of(Gate::Kind::H).matrix_2x2<T>();
    const std::size_t t = pos(n, st.range(1), 0);
    for (auto _ : st) {
        ops::apply_single_qubit_gate(s, m, t);
        benchmark::ClobberMemory();
    }
    set_bytes(st, s.amplitudes.size(), sizeof(s.amplitudes[0]));
}

template <class T>
void BM_controlled(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    StateVector<T> s = spread_state<T>(n);
    const auto m = Gate::of(Gate::Kind::X).matrix_2x2<T>();
    const std::size_t c = pos(n, st.range(1), 1);
    const std::size_t t = pos(n, st.range(1), 0);
    for (auto _ : st) {
        ops::apply_controlled_gate(s, m, c, t);
        benchmark::ClobberMemory();
    }
    set_bytes(st, s.amplitudes.size() / 2, sizeof(s.amplitudes[0]));
}

template <class T>
void BM_doubly_controlled(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    StateVector<T> s = spread_state<T>(n);
    const auto m = Gate::of(Gate::Kind::X).matrix_2x2<T>();
    const std::size_t c1 = pos(n, st.range(1), 2);
    const std::size_t c2 = pos(n, st.range(1), 1);
    const std::size_t t = pos(n, st.range(1), 0);
    for (auto _ : st) {
        ops::apply_doubly_controlled_gate(s, m, c1, c2, t);
        benchmark::ClobberMemory();
    }
    set_bytes(st, s.amplitudes.size() / 4, sizeof(s.amplitudes[0]));
}

template <class T>
void BM_two_qubit(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    StateVector<T> s = spread_state<T>(n);
    const auto m = dense4<T>();
    const std::size_t q0 = pos(n, st.range(1), 0);
    const std::size_t q1 = pos(n, st.range(1), 1);
    for (auto _ : st) {
        ops::apply_two_qubit_gate(s, m, q0, q1);
        benchmark::ClobberMemory();
    }
    set_bytes(st, s.amplitudes.size(), sizeof(s.amplitudes[0]));
}

template <class T>
void BM_controlled_swap(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    StateVector<T> s = spread_state<T>(n);
    const std::size_t c = pos(n, st.range(1), 2);
    const std::size_t t1 = pos(n, st.range(1), 1);
    const std::size_t t2 = pos(n, st.range(1), 0);
    for (auto _ : st) {
        ops::apply_controlled_swap(s, c, t1, t2);
        benchmark::ClobberMemory();
    }
    set_bytes(st, s.amplitudes.size() / 4, sizeof(s.amplitudes[0]));
}

// Arguments: qubits, then 0 = low positions, 1 = middle, 2 = top.
void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {16, 20, 24}) {
        for (std::int64_t where : {0, 1, 2}) b->Args({n, where});
    }
    b->ArgNames({"qubits", "where"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_single_qubit<double>)->Apply(sizes);
BENCHMARK(BM_single_qubit<float>)->Apply(sizes);
BENCHMARK(BM_controlled<double>)->Apply(sizes);
BENCHMARK(BM_controlled<float>)->Apply(sizes);
BENCHMARK(BM_doubly_controlled<double>)->Apply(sizes);
BENCHMARK(BM_doubly_controlled<float>)->Apply(sizes);
BENCHMARK(BM_two_qubit<double>)->Apply(sizes);
BENCHMARK(BM_two_qubit<float>)->Apply(sizes);
BENCHMARK(BM_controlled_swap<double>)->Apply(sizes);
BENCHMARK(BM_controlled_swap<float>)->Apply(sizes);

// H on every target of a 24-qubit vector: the top targets show how the work splits, the
// low ones how the lanes cope with short runs.
template <class T>
void BM_single_qubit_target(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    StateVector<T> s = spread_state<T>(n);
    const auto m = Gate::of(Gate::Kind::H).matrix_2x2<T>();
    const auto t = static_cast<std::size_t>(st.range(1));
    for (auto _ : st) {
        ops::apply_single_qubit_gate(s, m, t);
        benchmark::ClobberMemory();
    }
    set_bytes(st, s.amplitudes.size(), sizeof(s.amplitudes[0]));
}

// The dense 4x4 kernel and the CZ matrix on pairs of positions at 24 qubits: low pairs
// (0,1), (1,2), (2,3), (0,2), then (5,11) and the top pair.
template <class T, bool Cz>
void BM_two_qubit_pair(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    StateVector<T> s = spread_state<T>(n);
    const vorn_core::Matrix4<T> m = two_qubit_matrix<T>(Cz);
    const auto q0 = static_cast<std::size_t>(st.range(1));
    const auto q1 = static_cast<std::size_t>(st.range(2));
    for (auto _ : st) {
        ops::apply_two_qubit_gate(s, m, q0, q1);
        benchmark::ClobberMemory();
    }
    set_bytes(st, s.amplitudes.size(), sizeof(s.amplitudes[0]));
}

void every_target(benchmark::internal::Benchmark* b) {
    for (std::int64_t t = 0; t < 24; ++t) b->Args({24, t});
    b->ArgNames({"qubits", "target"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void position_pairs(benchmark::internal::Benchmark* b) {
    const std::int64_t pairs[][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 2}, {5, 11}, {22, 23}};
    for (const auto& p : pairs) b->Args({24, p[0], p[1]});
    b->ArgNames({"qubits", "q0", "q1"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_single_qubit_target<double>)->Apply(every_target);
BENCHMARK(BM_single_qubit_target<float>)->Apply(every_target);
BENCHMARK(BM_two_qubit_pair<double, false>)->Apply(position_pairs);
BENCHMARK(BM_two_qubit_pair<float, false>)->Apply(position_pairs);
BENCHMARK(BM_two_qubit_pair<double, true>)->Apply(position_pairs);
BENCHMARK(BM_two_qubit_pair<float, true>)->Apply(position_pairs);

// The sequential form on a vector that stays in a core's cache (12 qubits: 64 KiB in
// f64, in L1 and L2; 14 qubits: L2), as the engine's chunk-by-chunk application uses it:
// the lanes' arithmetic and the walk, not memory, set the pace. The gates the batched
// workloads use (H, Rx, Rz, and CZ on the target and the qubit above it, or below it for
// the top one), on every target, with the AVX and the AVX-512 lanes (a width the CPU
// lacks runs as the widest it has). "general" 1 makes every +0 part of the matrix -0,
// which takes the general evaluation, as every matrix did before the shaped ones; the
// two run side by side under the same load. CPU time of the calling thread.
enum InCacheGate : std::int64_t { kH, kRx, kRz, kCz };

template <class T>
void BM_gate_in_cache(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    const auto t = static_cast<std::size_t>(st.range(1));
    const ops::Sequential seq{st.range(2) == 512 ? ops::Lanes::Avx512 : ops::Lanes::Avx};
    const auto gate = static_cast<InCacheGate>(st.range(3));
    StateVector<T> s = spread_state<T>(n);
    vorn_core::Matrix2<T> m{};
    switch (gate) {
        case kH: m = Gate::of(Gate::Kind::H).matrix_2x2<T>(); break;
        case kRx: m = Gate::rx(0.7).matrix_2x2<T>(); break;
        case kRz: m = Gate::rz(0.7).matrix_2x2<T>(); break;
        case kCz: break;
    }
    if (st.range(4) != 0) {
        for (auto& e : m) {
            if (e.re == T(0)) e.re = -T(0);
            if (e.im == T(0)) e.im = -T(0);
        }
    }
    const vorn_core::Matrix4<T> cz = two_qubit_matrix<T>(true);
    const std::size_t other = t + 1 < n ? t + 1 : t - 1;
    for (auto _ : st) {
        if (gate == kCz) {
            ops::apply_two_qubit_gate(seq, s, cz, t, other);
        } else {
            ops::apply_single_qubit_gate(seq, s, m, t);
        }
        benchmark::ClobberMemory();
    }
    set_bytes(st, s.amplitudes.size(), sizeof(s.amplitudes[0]));
}

void in_cache_gates(benchmark::internal::Benchmark* b) {
    for (std::int64_t gate : {kH, kRx, kRz, kCz}) {
        for (std::int64_t n : {12, 14}) {
            for (std::int64_t lanes : {256, 512}) {
                for (std::int64_t general : {0, 1}) {
                    if (gate == kCz && general == 1) continue;
                    for (std::int64_t t = 0; t < n; ++t) b->Args({n, t, lanes, gate, general});
                }
            }
        }
    }
    b->ArgNames({"qubits", "target", "lanes", "gate", "general"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_gate_in_cache<double>)->Apply(in_cache_gates);
BENCHMARK(BM_gate_in_cache<float>)->Apply(in_cache_gates);

// K single-qubit gates (H or Rx, the matrices of W1 and W3) on targets first .. first+K-1
// of a 14-qubit vector in cache, applied as one group (grouped 1) or one by one (0), on
// the AVX or AVX-512 lanes. ns_per_gate_amp is the time per gate and amplitude.
template <class T>
void BM_group_in_cache(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    const auto first = static_cast<std::size_t>(st.range(1));
    const auto k = static_cast<std::size_t>(st.range(2));
    const ops::Sequential seq{st.range(3) == 512 ? ops::Lanes::Avx512 : ops::Lanes::Avx};
    const bool rx = st.range(4) == kRx;
    const bool grouped = st.range(5) != 0;
    StateVector<T> s = spread_state<T>(n);
    vorn_core::Matrix2<T> ms[3];
    std::size_t targets[3];
    for (std::size_t j = 0; j < k; ++j) {
        ms[j] = rx ? Gate::rx(0.3 + 0.2 * double(j)).matrix_2x2<T>()
                   : Gate::of(Gate::Kind::H).matrix_2x2<T>();
        targets[j] = first + j;
    }
    for (auto _ : st) {
        if (grouped) {
            ops::apply_single_qubit_gates(seq, s, std::span<const vorn_core::Matrix2<T>>(ms, k),
                                          std::span<const std::size_t>(targets, k));
        } else {
            for (std::size_t j = 0; j < k; ++j) ops::apply_single_qubit_gate(seq, s, ms[j], targets[j]);
        }
        benchmark::ClobberMemory();
    }
    st.counters["ns_per_gate_amp"] = benchmark::Counter(
        static_cast<double>(k * s.amplitudes.size()) * static_cast<double>(st.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void in_cache_groups(benchmark::internal::Benchmark* b) {
    for (std::int64_t gate : {kH, kRx}) {
        for (std::int64_t lanes : {256, 512}) {
            for (std::int64_t k : {2, 3}) {
                for (std::int64_t first = 0; first + k <= 14; ++first) {
                    for (std::int64_t grouped : {1, 0}) b->Args({14, first, k, lanes, gate, grouped});
                }
            }
        }
    }
    b->ArgNames({"qubits", "first", "k", "lanes", "gate", "grouped"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_group_in_cache<double>)->Apply(in_cache_groups);
BENCHMARK(BM_group_in_cache<float>)->Apply(in_cache_groups);

template <class T, bool Cz>
void BM_two_qubit_in_cache(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    StateVector<T> s = spread_state<T>(n);
    const vorn_core::Matrix4<T> m = two_qubit_matrix<T>(Cz);
    const auto q0 = static_cast<std::size_t>(st.range(1));
    const auto q1 = static_cast<std::size_t>(st.range(2));
    for (auto _ : st) {
        ops::apply_two_qubit_gate(ops::sequential, s, m, q0, q1);
        benchmark::ClobberMemory();
    }
    set_bytes(st, s.amplitudes.size(), sizeof(s.amplitudes[0]));
}

void in_cache_pairs(benchmark::internal::Benchmark* b) {
    const std::int64_t pairs[][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 2}, {5, 9}, {10, 11}};
    for (const auto& p : pairs) b->Args({12, p[0], p[1]});
    b->ArgNames({"qubits", "q0", "q1"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_two_qubit_in_cache<double, false>)->Apply(in_cache_pairs);
BENCHMARK(BM_two_qubit_in_cache<float, false>)->Apply(in_cache_pairs);
BENCHMARK(BM_two_qubit_in_cache<double, true>)->Apply(in_cache_pairs);
BENCHMARK(BM_two_qubit_in_cache<float, true>)->Apply(in_cache_pairs);

}  // namespace
