#pragma once

// Random gates from the whole gate set and distinct qubit draws, shared by the whole-run
// benchmarks.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "simulator/circuit.hpp"

namespace vorn_bench {

using QubitDraw = std::uniform_int_distribution<std::uint64_t>;

// k different qubits, each drawn again until it differs from those before it.
inline std::vector<std::uint64_t> distinct_qubits(std::size_t k, std::mt19937_64& gen,
                                                  QubitDraw& qubit) {
    std::vector<std::uint64_t> qs;
    while (qs.size() < k) {
        const std::uint64_t q = qubit(gen);
        if (std::find(qs.begin(), qs.end(), q) == qs.end()) qs.push_back(q);
    }
    return qs;
}

// Adds gates drawn with the given seed until the circuit holds `count` instructions.
inline void add_random_gates(vorn_simulator::Circuit& c, std::size_t count, std::uint64_t seed) {
    using vorn_simulator::Gate;
    using Kind = Gate::Kind;
    std::mt19937_64 gen(seed);
    QubitDraw qubit(0, c.n_qubits - 1);
    std::uniform_int_distribution<int> kind(0, 17);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    const auto distinct = [&](std::size_t k) { return distinct_qubits(k, gen, qubit); };
    while (c.instructions.size() < count) {
        const auto k = static_cast<Kind>(kind(gen));
        switch (k) {
            case Kind::Rx: c.rx(qubit(gen), angle(gen)); break;
            case Kind::Ry: c.ry(qubit(gen), angle(gen)); break;
            case Kind::Rz: c.rz(qubit(gen), angle(gen)); break;
            case Kind::U: c.u(qubit(gen), angle(gen), angle(gen), angle(gen)); break;
            case Kind::CNOT:
            case Kind::CZ:
            case Kind::SWAP: c.add_gate(Gate::of(k), distinct(2)); break;
            case Kind::Toffoli:
            case Kind::Fredkin: c.add_gate(Gate::of(k), distinct(3)); break;
            default: c.add_gate(Gate::of(k), {qubit(gen)}); break;
        }
    }
}

}  // namespace vorn_bench
