#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/gates.hpp"
#include "core/rng.hpp"
#include "core/statevector.hpp"
#include "simulator/batch.hpp"
#include "simulator/circuit.hpp"
#include "simulator/counts.hpp"
#include "simulator/measurement.hpp"

namespace vorn_simulator {

enum class Precision : std::uint8_t { F32, F64 };

// What a run in one precision gives: the counts and the final state.
template <class T>
struct TypedRun {
    Counts counts;
    vorn_core::StateVector<T> statevector;
};

struct SimulationResult {
    using F32 = TypedRun<float>;
    using F64 = TypedRun<double>;
    std::variant<F32, F64> value;  // same order as Precision
};

struct ExecutionEngine {
    std::optional<std::uint64_t> seed;  // none: key from getrandom
    Precision precision = Precision::F64;
    batch::Options batching{};  // tests and benchmarks compare against gate-by-gate

    // Stops (never ends the process) for circuits it cannot run.
    SimulationResult run(const Circuit& circuit, std::uint64_t shots) const;
};

namespace engine {

// True when the circuit needs one trajectory per shot: it holds noise or dynamic content.
bool needs_trajectories(const Circuit& circuit);

// One evolution, then `shots` draws on its final distribution when the circuit measures
// (none when it does not).
template <class T>
TypedRun<T> run_typed_unitary(const Circuit& circuit, std::uint64_t shots, vorn_core::Rng& rng,
                              const batch::Options& batching = {});

// max(shots, 1) trajectories of one shot each; the last trajectory's state is kept.
template <class T>
TypedRun<T> run_typed_trajectory(const Circuit& circuit, std::uint64_t shots,
                                 vorn_core::Rng& rng, const batch::Options& batching = {});

// One gate through the kernels. Stops, before touching the state, for a target list
// shorter than the gate needs or a target at or beyond n_qubits.
template <class T>
void apply_gate_typed(vorn_core::StateVector<T>& state, const Gate& gate,
                      const Targets& targets);

// The checks apply_gate_typed makes before touching the state, with its stops; returns
// the number of targets the gate reads.
std::size_t check_gate_targets(const Gate& gate, const Targets& targets, std::size_t n_qubits);

// The fixed 4x4 matrices of CZ and SWAP, local index bit(q0) + 2 bit(q1).
template <class T>
vorn_core::Matrix4<T> cz_matrix() {
    vorn_core::Matrix4<T> m{};
    m[0] = {T(1), T(0)};
    m[5] = {T(1), T(0)};
    m[10] = {T(1), T(0)};
    m[15] = {T(-1), T(0)};
    return m;
}

template <class T>
vorn_core::Matrix4<T> swap_matrix() {
    vorn_core::Matrix4<T> m{};
    m[0] = {T(1), T(0)};   // row 0: 1 0 0 0
    m[6] = {T(1), T(0)};   // row 1: 0 0 1 0
    m[9] = {T(1), T(0)};   // row 2: 0 1 0 0
    m[15] = {T(1), T(0)};  // row 3: 0 0 0 1
    return m;
}

// Multiplies every amplitude by e^(i*phase); a phase equal to 0 leaves the state untouched.
template <class T>
void apply_global_phase(vorn_core::StateVector<T>& state, double phase);

}  // namespace engine

}  // namespace vorn_simulator
