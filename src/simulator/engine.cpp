/*
 * Evolves a circuit's state vector and turns its measurements into shot counts.
 * ExecutionEngine::run makes one generator and picks the precision, then run_in picks the path: a
 * circuit without noise or dynamic content is evolved once and sampled at the end, others are
 * walked afresh for each shot. In both paths top-level gates go to the batch runner, while execute
 * handles the other trajectory instructions and gates inside an IfEq body. The generator is passed
 * by reference through every step, so changing the order or number of draws changes the counts a
 * given seed produces.
 */
#include "simulator/engine.hpp"

#include <cmath>
#include <new>
#include <span>
#include <stdexcept>

#include "core/checks.hpp"
#include "core/noise.hpp"
#include "core/numtext.hpp"
#include "core/operations.hpp"
#include "core/stop.hpp"

namespace vorn_simulator {

using vorn_core::Complex;
using vorn_core::Rng;
using vorn_core::StateVector;

namespace {

using Kind = Gate::Kind;

// Scans the top-level list only; an ApplyNoise inside an IfEq body is not seen here.
bool holds_noise(const Circuit& c) {
    for (const auto& ins : c.instructions)
        if (ins.is<Instruction::ApplyNoise>()) return true;
    return false;
}

// Executes one instruction of a trajectory; an IfEq body runs by the same rules.
template <class T>
void execute(const Instruction& ins, StateVector<T>& state, std::vector<std::uint8_t>& cbits,
             Rng& rng) {
    if (const auto* g = ins.get<Instruction::ApplyGate>()) {
        // Top-level gates go through the batch runner instead, so this branch serves gates that
        // are the body of an IfEq.
        engine::apply_gate_typed(state, g->gate, g->targets);
    } else if (const auto* n = ins.get<Instruction::ApplyNoise>()) {
        n->channel.apply_to(state, static_cast<std::size_t>(n->target), rng);
    } else if (const auto* m = ins.get<Instruction::Measure>()) {
        vorn_core::check_in_range("Measure", "qubit", m->qubit, state.n_qubits);
        const bool one = measurement::measure_qubit_inplace(state, m->qubit, rng);
        // A cbit past the register drops only the recorded bit: the qubit has still been collapsed
        // and a draw spent.
        if (m->cbit < cbits.size()) cbits[static_cast<std::size_t>(m->cbit)] = one ? 1 : 0;
    } else if (const auto* r = ins.get<Instruction::Reset>()) {
        vorn_core::check_in_range("Reset", "qubit", r->qubit, state.n_qubits);
        measurement::reset_qubit(state, r->qubit, rng);
    } else if (const auto* c = ins.get<Instruction::IfEq>()) {
        // The width is bounded before the loop shifts by k, because shifting a 64-bit value by 64
        // or more is undefined.
        if (c->cbit_indices.size() > max_condition_bits) {
            vorn_core::stop(condition_width_error("IfEq", c->cbit_indices.size()));
        }
        // Tested before the condition is evaluated, so a missing body stops the run even when the
        // values would not match. A moved-from IfEq has such a null body.
        if (!c->body) vorn_core::stop("IfEq: body 가 없습니다");
        // Entry k of the list supplies bit k: with indices {2, 0}, cbits[2] = 1 and cbits[0] = 0,
        // v is 1. An index past the register reads as 0, and an empty list gives v = 0, which
        // matches value 0.
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < c->cbit_indices.size(); ++k) {
            const std::uint64_t idx = c->cbit_indices[k];
            if (idx < cbits.size() && cbits[static_cast<std::size_t>(idx)] != 0)
                v |= std::uint64_t{1} << k;
        }
        if (v == c->value) execute(*c->body, state, cbits, rng);
    }
    // MeasureAll: nothing during the walk; it is sampled at the end of the trajectory.
}

}  // namespace

namespace engine {

bool needs_trajectories(const Circuit& circuit) {
    // Either one can make shots end in different states, so a single evolved state could not
    // answer for all of them.
    return holds_noise(circuit) || circuit.has_dynamic();
}

std::size_t check_gate_targets(const Gate& gate, const Targets& targets, std::size_t n_qubits) {
    // Only the first `needed` entries count. Extra targets are accepted, but neither range-checked
    // nor read.
    const std::size_t needed = gate.info().qubits;
    if (targets.size() < needed) {
        vorn_core::stop(vorn_core::cat("apply_gate_typed: ", gate, " 는 타깃 ", needed,
                                       "개가 필요하지만 ", targets.size(), "개뿐입니다"));
    }
    // The kernels do not test positions; an index past the vector must never reach them.
    for (std::size_t k = 0; k < needed; ++k) {
        vorn_core::check_in_range("apply_gate_typed", "qubit", targets[k], n_qubits);
    }
    return needed;
}

template <class T>
void apply_gate_typed(StateVector<T>& state, const Gate& gate,
                      const Targets& targets) {
    // Must come first: the reads of targets[0] to targets[2] below rely on the list being long
    // enough.
    check_gate_targets(gate, targets, state.n_qubits);

    namespace ops = vorn_core::operations;
    const auto t0 = static_cast<std::size_t>(targets[0]);
    switch (gate.kind) {
        case Kind::CNOT:
            // Controls lead the list, so t0 is the control and targets[1] receives the X.
            ops::apply_controlled_gate(state, Gate::of(Kind::X).matrix_2x2<T>(), t0,
                                       static_cast<std::size_t>(targets[1]));
            break;
        case Kind::CZ:
            // Only local index 3, where both bits are 1, changes sign, so the order of the two
            // qubits does not matter.
            ops::apply_two_qubit_gate(state, cz_matrix<T>(), t0, static_cast<std::size_t>(targets[1]));
            break;
        case Kind::SWAP:
            ops::apply_two_qubit_gate(state, swap_matrix<T>(), t0,
                                      static_cast<std::size_t>(targets[1]));
            break;
        case Kind::Toffoli:
            ops::apply_doubly_controlled_gate(state, Gate::of(Kind::X).matrix_2x2<T>(), t0,
                                              static_cast<std::size_t>(targets[1]),
                                              static_cast<std::size_t>(targets[2]));
            break;
        case Kind::Fredkin:
            ops::apply_controlled_swap(state, t0, static_cast<std::size_t>(targets[1]),
                                       static_cast<std::size_t>(targets[2]));
            break;
        // Every kind without a case above is applied as a 2x2 matrix on targets[0] alone, so a new
        // multi-qubit kind needs its own case.
        default: ops::apply_single_qubit_gate(state, gate.matrix_2x2<T>(), t0); break;
    }
}

template <class T>
void apply_global_phase(StateVector<T>& state, double phase) {
    if (phase == 0.0) return;  // 0.0 and -0.0: bit-identical state
    // The angle is evaluated in double and only the results are narrowed to T.
    const Complex<T> f{static_cast<T>(std::cos(phase)), static_cast<T>(std::sin(phase))};
    // (re*c - im*s, re*s + im*c), each operation rounded on its own.
    for (auto& a : state.amplitudes) a = a * f;
}

// Measurements are only noted during the walk and never collapse the state, so the returned state
// is the one before measurement.
template <class T>
TypedRun<T> run_typed_unitary(const Circuit& circuit, std::uint64_t shots, Rng& rng,
                              const batch::Options& batching) {
    StateVector<T> state(static_cast<std::size_t>(circuit.n_qubits));
    std::vector<measurement::MeasurePair> pairs;
    bool measure_all = false;
    batch::Runner<T> runner(batching);
    const std::span<const Instruction> list(circuit.instructions);
    for (std::size_t i = 0; i < list.size();) {
        const Instruction& ins = list[i];
        if (ins.is<Instruction::ApplyGate>()) {
            // The runner returns the index to continue from, which is why the loop header has no
            // increment.
            i = runner.apply_run(state, list, i);
            continue;
        }
        ++i;
        if (const auto* m = ins.get<Instruction::Measure>()) {
            // Sampling would quietly read a qubit beyond the state as 0, so the range has to be
            // enforced here.
            vorn_core::check_in_range("Measure", "qubit", m->qubit, state.n_qubits);
            // List order matters: when two measurements write the same cbit, sampling lets the
            // later pair decide.
            pairs.emplace_back(m->qubit, m->cbit);
        } else if (ins.is<Instruction::MeasureAll>()) {
            measure_all = true;
        } else if (ins.is<Instruction::ApplyNoise>()) {
            vorn_core::stop("run_typed_unitary called with noise instruction");
        } else {
            vorn_core::stop("run_typed_unitary called with dynamic instruction");
        }
    }
    apply_global_phase(state, circuit.global_phase);

    Counts counts;
    if (shots != 0) {
        // MeasureAll takes precedence over single measurements, giving keys of n_qubits digits
        // instead of n_cbits.
        if (measure_all)
            counts = measurement::sample(state, shots, rng);
        else if (!pairs.empty())
            counts = measurement::sample_with_cbit_map(state, shots, pairs, circuit.n_cbits, rng);
    }
    return TypedRun<T>{std::move(counts), std::move(state)};
}

template <class T>
TypedRun<T> run_typed_trajectory(const Circuit& circuit, std::uint64_t shots, Rng& rng,
                                 const batch::Options& batching) {
    bool has_measure_all = false;
    bool has_measure = false;
    for (const auto& ins : circuit.instructions) {
        has_measure_all = has_measure_all || ins.is<Instruction::MeasureAll>();
        has_measure = has_measure || ins.is<Instruction::Measure>();
    }
    // Has to precede the loop, which allocates n_cbits bytes for the classical register.
    measurement::check_n_cbits(circuit.n_cbits);
    // With zero shots one trajectory still runs to provide a final state, but the test on shots
    // below keeps the counts empty.
    const std::uint64_t trajectories = shots == 0 ? 1 : shots;

    Counts counts;
    StateVector<T> kept;
    std::vector<std::uint8_t> cbits;
    std::string key;
    batch::Runner<T> runner(batching);
    const std::span<const Instruction> list(circuit.instructions);
    for (std::uint64_t t = 0; t < trajectories; ++t) {
        // The previous trajectory's state goes before the new one is made: one full vector
        // alive at a time.
        kept = StateVector<T>();
        StateVector<T> state(static_cast<std::size_t>(circuit.n_qubits));
        // Classical bits restart at 0, so an IfEq cannot see results of the previous shot.
        cbits.assign(static_cast<std::size_t>(circuit.n_cbits), 0);

        for (std::size_t i = 0; i < list.size();) {
            if (list[i].is<Instruction::ApplyGate>()) {
                i = runner.apply_run(state, list, i);
            } else {
                execute(list[i++], state, cbits, rng);
            }
        }
        apply_global_phase(state, circuit.global_phase);

        if (shots != 0 && (has_measure_all || has_measure)) {
            // MeasureAll takes one further draw from the final state, wherever it stood in the
            // list. Otherwise the key is the classical register with bit 0 last: cbits {1, 0, 0}
            // gives "001".
            if (has_measure_all) {
                key = measurement::sample_once(state, rng);
            } else {
                // write_cbit_key appends, so the previous shot's key must be cleared.
                key.clear();
                measurement::write_cbit_key(key, cbits);
            }
            ++counts[key];
        }
        kept = std::move(state);
    }
    return TypedRun<T>{std::move(counts), std::move(kept)};
}

// The template bodies live in this source file, so other translation units can link only to the
// precisions instantiated here.
#define VORN_ENGINE_INSTANCES(T)                                                               \
    template void apply_gate_typed<T>(StateVector<T>&, const Gate&, const Targets&);           \
    template void apply_global_phase<T>(StateVector<T>&, double);                              \
    template TypedRun<T> run_typed_unitary<T>(const Circuit&, std::uint64_t, Rng&,             \
                                              const batch::Options&);                          \
    template TypedRun<T> run_typed_trajectory<T>(const Circuit&, std::uint64_t, Rng&,          \
                                                 const batch::Options&);

VORN_ENGINE_INSTANCES(float)
VORN_ENGINE_INSTANCES(double)

#undef VORN_ENGINE_INSTANCES

}  // namespace engine

namespace {

template <class T>
SimulationResult run_in(const Circuit& circuit, std::uint64_t shots, Rng& rng,
                        const batch::Options& batching) {
    // The type of the chosen TypedRun selects the variant alternative, so float fills F32 and
    // double fills F64.
    return SimulationResult{engine::needs_trajectories(circuit)
                                ? engine::run_typed_trajectory<T>(circuit, shots, rng, batching)
                                : engine::run_typed_unitary<T>(circuit, shots, rng, batching)};
}

}  // namespace

SimulationResult ExecutionEngine::run(const Circuit& circuit, std::uint64_t shots) const {
    try {
        // The generator is local to the call, so repeated runs with one seed start from the same
        // point.
        Rng rng = seed ? Rng::from_seed(*seed) : Rng::from_entropy();
        if (precision == Precision::F32)
            return run_in<float>(circuit, shots, rng, batching);
        return run_in<double>(circuit, shots, rng, batching);
    } catch (const std::bad_alloc&) {
        // Counts, keys and classical bits can outgrow memory; the run ends, the process does not.
        vorn_core::stop("ExecutionEngine::run: 메모리가 부족합니다");
    } catch (const std::length_error&) {
        // Standard containers throw length_error when a requested size exceeds their maximum, so
        // it is reported like a failed allocation.
        vorn_core::stop("ExecutionEngine::run: 메모리가 부족합니다");
    }
}

}  // namespace vorn_simulator
