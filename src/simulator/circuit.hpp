#pragma once

#include <cstdint>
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
    void add_gate(Gate gate, Targets targets);
    void reset(std::uint64_t q);
    void measure(std::uint64_t q, std::uint64_t cbit);
    void measure_all();
    void add_noise(NoiseChannel channel, std::uint64_t target);
    void c_if_last(std::vector<std::uint64_t> cbit_indices, std::uint64_t value);

    bool has_dynamic() const;

    friend bool operator==(const Circuit&, const Circuit&) = default;
};

}  // namespace vorn_simulator
