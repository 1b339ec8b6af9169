#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/rng.hpp"
#include "core/statevector.hpp"
#include "simulator/circuit.hpp"
#include "simulator/measurement.hpp"

namespace vorn_simulator {

enum class Precision : std::uint8_t { F32, F64 };

using Counts = std::unordered_map<std::string, std::uint64_t>;

struct SimulationResult {
    struct F32 {
        Counts counts;
        vorn_core::StateVector<float> statevector;
    };
    struct F64 {
        Counts counts;
        vorn_core::StateVector<double> statevector;
    };
    std::variant<F32, F64> value;  // same order as Precision
};

struct ExecutionEngine {
    std::optional<std::uint64_t> seed;  // none: key from getrandom
    Precision precision = Precision::F64;

    // Stops (never ends the process) for circuits it cannot run.
    SimulationResult run(const Circuit& circuit, std::uint64_t shots) const;
};

namespace engine {

// What one typed path returns: the counts and the final state.
template <class T>
struct TypedRun {
    Counts counts;
    vorn_core::StateVector<T> statevector;
};

// True when the circuit needs one trajectory per shot: it holds noise or dynamic content.
bool needs_trajectories(const Circuit& circuit);

// One evolution, then `shots` draws on its final distribution.
template <class T>
TypedRun<T> run_typed_unitary(const Circuit& circuit, std::uint64_t shots, vorn_core::Rng& rng);

// max(shots, 1) trajectories of one shot each; the last trajectory's state is kept.
template <class T>
TypedRun<T> run_typed_trajectory(const Circuit& circuit, std::uint64_t shots,
                                 vorn_core::Rng& rng);

// One gate through the kernels. Stops, before touching the state, for a target list
// shorter than the gate needs or a target at or beyond n_qubits.
template <class T>
void apply_gate_typed(vorn_core::StateVector<T>& state, const Gate& gate,
                      const Targets& targets);

// Multiplies every amplitude by e^(i*phase); a phase equal to 0 leaves the state untouched.
template <class T>
void apply_global_phase(vorn_core::StateVector<T>& state, double phase);

}  // namespace engine

}  // namespace vorn_simulator
