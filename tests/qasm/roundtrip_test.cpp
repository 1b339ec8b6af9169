/*
 * Builds random circuits from a seeded generator, exports each as OpenQASM text in versions 2 and
 * 3, parses the text and compares the result with the original. One generator is passed by
 * reference through all the random helpers, so an added or removed draw changes every circuit
 * after it. Before comparing, the original's instruction list is rewritten into the form the
 * parser gives back. A second test covers circuits without instructions, including one without
 * qubits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qasm/exporter.hpp"
#include "qasm/qasm.hpp"

namespace {

using vorn_core::Gate;
using vorn_qasm::QasmVersion;
using vorn_qasm::exporter::circuit_to_qasm;
using vorn_qasm::parse_qasm;
using vorn_simulator::Circuit;
using vorn_simulator::Instruction;
using K = Gate::Kind;

// Angles that are awkward in text: negative, tiny, exact halves, long fractions, -0.
double angle(std::mt19937_64& rng) {
    static const double fixed[] = {0.0, -0.0, 1.0, -0.5, 3.141592653589793, 1e-7, -2.5e-12,
                                   123456.789, 0.1, 1.0 / 3.0, 6.283185307179586, 1e15};
    // Draws 0 to 11 index the twelve fixed values and 12 to 15 fall through to a uniform angle, so
    // about a quarter are arbitrary fractions. Adding a value to the table means raising both this
    // range and the 12 below.
    std::uniform_int_distribution<int> pick(0, 15);
    const int k = pick(rng);
    if (k < 12) return fixed[k];
    return std::uniform_real_distribution<double>(-10.0, 10.0)(rng);
}

// Appends one gate to c. The circuit needs at least three qubits: with fewer, a three-qubit draw
// would loop forever in distinct, and with none n - 1 would wrap around.
void random_gate(Circuit& c, std::mt19937_64& rng) {
    const std::uint64_t n = c.n_qubits;
    std::uniform_int_distribution<std::uint64_t> q(0, n - 1);
    // Distinct qubits for the multi-qubit gates, as a user's circuit has them.
    auto distinct = [&](int count) {
        std::vector<std::uint64_t> out;
        while (static_cast<int>(out.size()) < count) {
            std::uint64_t x = q(rng);
            if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
        }
        return out;
    };
    // The number drawn is cast straight to a gate kind, so the range must match the 18 enumerators
    // handled below. The switch has no default, so an unhandled value would add no gate.
    std::uniform_int_distribution<int> kind(0, 17);
    switch (static_cast<K>(kind(rng))) {
        case K::H: c.h(q(rng)); break;
        case K::X: c.x(q(rng)); break;
        case K::Y: c.y(q(rng)); break;
        case K::Z: c.z(q(rng)); break;
        case K::S: c.s(q(rng)); break;
        case K::Sdg: c.sdg(q(rng)); break;
        case K::T: c.t(q(rng)); break;
        case K::Tdg: c.tdg(q(rng)); break;
        case K::Id: c.id(q(rng)); break;
        case K::Rx: c.rx(q(rng), angle(rng)); break;
        case K::Ry: c.ry(q(rng), angle(rng)); break;
        case K::Rz: c.rz(q(rng), angle(rng)); break;
        case K::U: c.u(q(rng), angle(rng), angle(rng), angle(rng)); break;
        case K::CNOT: { auto t = distinct(2); c.cx(t[0], t[1]); break; }
        case K::CZ: { auto t = distinct(2); c.cz(t[0], t[1]); break; }
        case K::SWAP: { auto t = distinct(2); c.swap(t[0], t[1]); break; }
        case K::Toffoli: { auto t = distinct(3); c.ccx(t[0], t[1], t[2]); break; }
        case K::Fredkin: { auto t = distinct(3); c.cswap(t[0], t[1], t[2]); break; }
    }
}

// Gates, measurements, resets and conditions on all k classical bits.
Circuit random_circuit(std::mt19937_64& rng, bool measure_all) {
    // Three qubits is the minimum because random_gate may need three distinct ones.
    std::uniform_int_distribution<std::uint64_t> nq(3, 6), nc(1, 5), len(0, 40), what(0, 9);
    Circuit c(nq(rng));
    // A measure-all covers every qubit's bit; conditions must still cover all bits.
    const std::uint64_t k = measure_all ? c.n_qubits : nc(rng);
    std::uniform_int_distribution<std::uint64_t> q(0, c.n_qubits - 1), b(0, k - 1);
    // Values run up to the largest that k bits can hold: k = 3 gives 0 to 7. With k at most 6, the
    // shift stays far below 64.
    std::uniform_int_distribution<std::uint64_t> value(0, (std::uint64_t{1} << k) - 1);
    // The highest classical bit is used first, so even a circuit whose length draw is 0 uses bit k
    // - 1, and no later measure or condition names a higher one.
    c.measure(q(rng), k - 1);
    c.global_phase = angle(rng);
    for (std::uint64_t i = len(rng); i > 0; --i) {
        // Of ten equally likely draws, one measures, one resets, one adds a conditioned gate and
        // seven add a plain gate.
        const std::uint64_t w = what(rng);
        if (w == 0) {
            c.measure(q(rng), b(rng));
        } else if (w == 1) {
            c.reset(q(rng));
        } else if (w == 2) {
            random_gate(c, rng);
            std::vector<std::uint64_t> all(k);
            for (std::uint64_t j = 0; j < k; ++j) all[j] = j;
            // The condition applies to the gate just added, so random_gate has to run first. For k
            // = 3 it lists bits 0, 1 and 2.
            c.c_if_last(all, value(rng));
        } else {
            random_gate(c, rng);
        }
    }
    if (measure_all) c.measure_all();
    return c;
}

// What the text gives back: a measure-all is one measure per qubit.
std::vector<Instruction> expected_instructions(const Circuit& c) {
    std::vector<Instruction> out;
    for (const Instruction& ins : c.instructions) {
        if (ins.is<Instruction::MeasureAll>()) {
            // With three qubits this yields measures 0 to 0, 1 to 1 and 2 to 2, in that order,
            // which the list comparison depends on.
            for (std::uint64_t i = 0; i < c.n_qubits; ++i) out.push_back(Instruction::Measure{i, i});
        } else {
            out.push_back(ins);
        }
    }
    return out;
}

// Readable failure output; the exact comparison follows it.
std::vector<std::string> records(const std::vector<Instruction>& list) {
    std::vector<std::string> out;
    for (const Instruction& ins : list) out.push_back(vorn_simulator::record_text(ins));
    return out;
}

TEST(RoundTrip, ExportedTextParsesBackToTheSameCircuit) {
    std::mt19937_64 rng(20261218);
    for (int round = 0; round < 300; ++round) {
        // Every third round ends in a measure-all, 100 of the 300.
        const Circuit c = random_circuit(rng, round % 3 == 0);
        for (QasmVersion v : {QasmVersion::V2, QasmVersion::V3}) {
            const std::string text = circuit_to_qasm(c, v);
            SCOPED_TRACE(text);
            auto r = parse_qasm(text);
            // A failed parse ends the test here, since there would be no circuit to read below.
            ASSERT_TRUE(r.ok()) << vorn_qasm::error::display(r.error());
            const Circuit& back = r.value();
            EXPECT_EQ(back.n_qubits, c.n_qubits);
            EXPECT_EQ(back.n_cbits, c.n_cbits);
            EXPECT_EQ(records(back.instructions), records(expected_instructions(c)));
            EXPECT_TRUE(back.instructions == expected_instructions(c));
            // Version 2 keeps the phase only as a comment.
            if (v == QasmVersion::V3) {
                // The phase must return exactly, with no tolerance, though == treats -0.0 and 0.0
                // as equal.
                EXPECT_EQ(back.global_phase, c.global_phase);
            } else {
                EXPECT_EQ(back.global_phase, 0.0);
            }
            // Exporting again gives the same text (V3 loses nothing at all).
            if (v == QasmVersion::V3) {
                EXPECT_EQ(circuit_to_qasm(back, v), text);
            }
        }
    }
}

TEST(RoundTrip, EmptyAndPhaseOnlyCircuits) {
    Circuit c(2);
    c.global_phase = -0.75;
    // Version 3 is needed here because the phase has to survive the trip.
    auto r = parse_qasm(circuit_to_qasm(c, QasmVersion::V3));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), c);

    Circuit zero(0);
    auto z = parse_qasm(circuit_to_qasm(zero, QasmVersion::V2));
    ASSERT_TRUE(z.ok());
    EXPECT_EQ(z.value(), zero);
}

}  // namespace
