#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "simulator/instruction.hpp"

namespace vorn_simulator {

// Builder operations report bad arguments by stopping; nothing changes on a stop.
struct Circuit {
    std::vector<Instruction> instructions;
    std::uint64_t n_qubits = 0;
    std::uint64_t n_cbits = 0;
    double global_phase = 0.0;

    explicit Circuit(std::uint64_t n_qubits) : n_qubits(n_qubits) {}

    void h(std::uint64_t q);
    void x(std::uint64_t q);
    void y(std::uint64_t q);
    void z(std::uint64_t q);
    void s(std::uint64_t q);
    void sdg(std::uint64_t q);
    void t(std::uint64_t q);
    void tdg(std::uint64_t q);
    void id(std::uint64_t q);
    void rx(std::uint64_t q, double theta);
    void ry(std::uint64_t q, double theta);
    void rz(std::uint64_t q, double theta);
    void u(std::uint64_t q, double theta, double phi, double lambda);
    void cx(std::uint64_t control, std::uint64_t target);
    void cz(std::uint64_t q0, std::uint64_t q1);
    void swap(std::uint64_t q0, std::uint64_t q1);
    void ccx(std::uint64_t c1, std::uint64_t c2, std::uint64_t target);
    void cswap(std::uint64_t control, std::uint64_t t1, std::uint64_t t2);
    // Both inline below. Every builder appends through emplace_gate, which makes the
    // target list from `targets` where the instruction is stored.
    void add_gate(Gate gate, Targets targets);
    void emplace_gate(Gate gate, std::span<const std::uint64_t> targets);
    void reset(std::uint64_t q);
    void measure(std::uint64_t q, std::uint64_t cbit);
    void measure_all();
    void add_noise(NoiseChannel channel, std::uint64_t target);
    void c_if_last(std::vector<std::uint64_t> cbit_indices, std::uint64_t value);

    bool has_dynamic() const;

    friend bool operator==(const Circuit&, const Circuit&) = default;
};

// Out of line and cold: the message of a qubit index outside the circuit.
[[noreturn]] void stop_qubit_out_of_range(std::uint64_t q, std::uint64_t n_qubits);

// Stops at the first of `qubits` outside the circuit.
[[gnu::always_inline]] inline void check_in_circuit(std::span<const std::uint64_t> qubits,
                                                    std::uint64_t n_qubits) {
    for (std::uint64_t q : qubits) {
        if (q >= n_qubits) [[unlikely]] stop_qubit_out_of_range(q, n_qubits);
    }
}

inline void Circuit::add_gate(Gate gate, Targets targets) {
    check_in_circuit({targets.data(), targets.size()}, n_qubits);
    instructions.emplace_back(std::in_place_type<Instruction::ApplyGate>, gate, std::move(targets));
}

[[gnu::always_inline]] inline void Circuit::emplace_gate(Gate gate,
                                                      std::span<const std::uint64_t> targets) {
    check_in_circuit(targets, n_qubits);
    instructions.emplace_back(gate, targets);
}

// The checks that Circuit's builders stop on and that callers who must not reach those stops
// (the Python methods, the OpenQASM lowering) make first. Each gives the refusal's message,
// or an empty text when the arguments pass.

// The most classical bits a condition reads: they are packed into one u64.
inline constexpr std::uint64_t max_condition_bits = 64;

// A condition's bit list of `count` entries: not empty, at most max_condition_bits.
std::string condition_width_error(const char* caller, std::uint64_t count);

// Circuit::c_if_last's refusals that every caller words alike, in its order: the width of
// the list, then a circuit without instructions.
std::string c_if_last_error(const Circuit& circuit, std::uint64_t count);

// A classical index that no n_cbits can cover (the index + 1 does not fit in 64 bits).
std::string uncoverable_cbit_error(const char* caller, std::uint64_t cbit);

}  // namespace vorn_simulator
