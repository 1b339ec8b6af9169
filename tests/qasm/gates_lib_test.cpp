/*
 * Checks how apply_named_gate turns a QASM gate name, parameters and qubits into circuit
 * instructions and global phase. A table holds the exact expansion for each built-in name, and
 * further tests cover phase accumulation, unknown names and wrong argument counts. The call has
 * three outcomes that the tests keep apart: true when the name was applied, false when it is not
 * built in, and an error when the name is known but the counts do not fit.
 */
#include "qasm/gates_lib.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using vorn_core::Gate;
using vorn_qasm::QasmError;
using vorn_qasm::gates_lib::apply_named_gate;
using vorn_simulator::Circuit;
using vorn_simulator::Instruction;
using K = Gate::Kind;

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;

// These short helpers keep the expected expansions below readable. The targets are listed in gate
// order, so for CNOT the control comes first.
Instruction g(Gate gate, std::vector<std::uint64_t> targets) {
    return Instruction::ApplyGate{gate, std::move(targets)};
}
Instruction g(K kind, std::vector<std::uint64_t> targets) { return g(Gate::of(kind), std::move(targets)); }
Instruction u(std::uint64_t q, double th, double ph, double la) { return g(Gate::u(th, ph, la), {q}); }

struct Case {
    std::string name;
    std::vector<double> params;
    std::vector<std::uint64_t> qubits;
    std::vector<Instruction> expected;
    // Defaults to zero, so only the rows for sx, sxdg and gphase state a phase.
    double phase = 0.0;
};

// Parameters chosen so that every halving and sum is visible in the angles.
std::vector<Case> cases() {
    // For cu3, (b + c) * 0.5 is about 0.2 and (c - b) * 0.5 about -0.9, so a swapped sign or a
    // mixed-up sum would change the expected angles. With a = 0.3, crz places rz(0.15) and
    // rz(-0.15) on the target between CNOTs: they cancel when the control is 0 and add up to 0.3
    // when it is 1.
    const double a = 0.3, b = 1.1, c = -0.7, d = 2.5;
    // The h row with one parameter and the tdg row with three show that surplus parameters are
    // accepted for those gates, and u0 works with or without its parameter. sx is rx(pi/2) with a
    // global phase of pi/4, since the two differ by exactly that factor, and sxdg negates both. cu
    // is the cu3 sequence with one extra phase d on the control in front.
    return {
        {"h", {}, {1}, {g(K::H, {1})}},
        {"h", {0.5}, {0}, {g(K::H, {0})}},
        {"x", {}, {0}, {g(K::X, {0})}},
        {"y", {}, {0}, {g(K::Y, {0})}},
        {"z", {}, {0}, {g(K::Z, {0})}},
        {"s", {}, {0}, {g(K::S, {0})}},
        {"t", {}, {0}, {g(K::T, {0})}},
        {"sdg", {}, {2}, {g(K::Sdg, {2})}},
        {"tdg", {1, 2, 3}, {2}, {g(K::Tdg, {2})}},
        {"id", {}, {0}, {g(K::Id, {0})}},
        {"u0", {0.3}, {0}, {g(K::Id, {0})}},
        {"u0", {}, {0}, {g(K::Id, {0})}},
        {"U", {1, 2, 3}, {0}, {u(0, 1, 2, 3)}},
        {"u", {1, 2, 3}, {0}, {u(0, 1, 2, 3)}},
        {"u3", {1, 2, 3}, {0}, {u(0, 1, 2, 3)}},
        {"p", {a}, {1}, {u(1, 0, 0, a)}},
        {"phase", {a}, {1}, {u(1, 0, 0, a)}},
        {"u1", {a}, {1}, {u(1, 0, 0, a)}},
        {"u2", {a, b}, {0}, {u(0, kHalfPi, a, b)}},
        {"rx", {a}, {0}, {g(Gate::rx(a), {0})}},
        {"ry", {a}, {0}, {g(Gate::ry(a), {0})}},
        {"rz", {a}, {0}, {g(Gate::rz(a), {0})}},
        {"sx", {}, {0}, {g(Gate::rx(kHalfPi), {0})}, kQuarterPi},
        {"sxdg", {}, {0}, {g(Gate::rx(-kHalfPi), {0})}, -kQuarterPi},
        {"gphase", {a}, {}, {}, a},
        {"cx", {}, {0, 1}, {g(K::CNOT, {0, 1})}},
        {"CX", {}, {1, 0}, {g(K::CNOT, {1, 0})}},
        {"cz", {}, {0, 1}, {g(K::CZ, {0, 1})}},
        {"swap", {}, {0, 1}, {g(K::SWAP, {0, 1})}},
        {"cy", {}, {0, 1}, {g(K::Sdg, {1}), g(K::CNOT, {0, 1}), g(K::S, {1})}},
        {"ch", {}, {0, 1},
         {g(K::S, {1}), g(K::H, {1}), g(K::T, {1}), g(K::CNOT, {0, 1}), g(K::Tdg, {1}),
          g(K::H, {1}), g(K::Sdg, {1})}},
        {"crz", {a}, {0, 1},
         {g(Gate::rz(a * 0.5), {1}), g(K::CNOT, {0, 1}), g(Gate::rz(a * -0.5), {1}),
          g(K::CNOT, {0, 1})}},
        {"cry", {a}, {0, 1},
         {g(Gate::ry(a * 0.5), {1}), g(K::CNOT, {0, 1}), g(Gate::ry(a * -0.5), {1}),
          g(K::CNOT, {0, 1})}},
        {"crx", {a}, {0, 1},
         {u(1, 0, 0, kHalfPi), g(K::CNOT, {0, 1}), u(1, a * -0.5, 0, 0), g(K::CNOT, {0, 1}),
          u(1, a * 0.5, -kHalfPi, 0)}},
        {"cu1", {a}, {0, 1},
         {u(0, 0, 0, a * 0.5), g(K::CNOT, {0, 1}), u(1, 0, 0, a * -0.5), g(K::CNOT, {0, 1}),
          u(1, 0, 0, a * 0.5)}},
        {"cp", {a}, {0, 1},
         {u(0, 0, 0, a * 0.5), g(K::CNOT, {0, 1}), u(1, 0, 0, a * -0.5), g(K::CNOT, {0, 1}),
          u(1, 0, 0, a * 0.5)}},
        {"cu3", {a, b, c}, {0, 1},
         {u(0, 0, 0, (b + c) * 0.5), u(1, 0, 0, (c - b) * 0.5), g(K::CNOT, {0, 1}),
          u(1, a * -0.5, 0, (b + c) * -0.5), g(K::CNOT, {0, 1}), u(1, a * 0.5, b, 0)}},
        {"cu", {a, b, c, d}, {0, 1},
         {u(0, 0, 0, d), u(0, 0, 0, (b + c) * 0.5), u(1, 0, 0, (c - b) * 0.5),
          g(K::CNOT, {0, 1}), u(1, a * -0.5, 0, (b + c) * -0.5), g(K::CNOT, {0, 1}),
          u(1, a * 0.5, b, 0)}},
        {"ccx", {}, {0, 1, 2}, {g(K::Toffoli, {0, 1, 2})}},
        {"toffoli", {}, {2, 1, 0}, {g(K::Toffoli, {2, 1, 0})}},
        {"cswap", {}, {0, 1, 2}, {g(K::Fredkin, {0, 1, 2})}},
        {"fredkin", {}, {0, 1, 2}, {g(K::Fredkin, {0, 1, 2})}},
    };
}

TEST(GatesLib, EveryBuiltinExpandsExactly) {
    std::vector<std::string> seen;
    for (const Case& tc : cases()) {
        SCOPED_TRACE(tc.name);
        Circuit c(3);
        // The last two arguments are the source line and column, which show up in error texts.
        auto r = apply_named_gate(c, tc.name, tc.params, tc.qubits, 1, 1);
        // Must come before r.value(), which is read only once the result is known to hold one.
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r.value());
        EXPECT_EQ(c.instructions, tc.expected);
        EXPECT_EQ(c.global_phase, tc.phase);
        // h and u0 each have two rows, so names are collected without repeats: 42 rows give 40
        // names. A new built-in needs both a row and a higher count.
        if (std::find(seen.begin(), seen.end(), tc.name) == seen.end()) seen.push_back(tc.name);
    }
    EXPECT_EQ(seen.size(), 40u);  // the table covers every built-in name
}

TEST(GatesLib, PhasesAccumulate) {
    Circuit c(1);
    c.global_phase = 1.0;
    ASSERT_TRUE(apply_named_gate(c, "sx", {}, std::vector<std::uint64_t>{0}, 1, 1).ok());
    ASSERT_TRUE(apply_named_gate(c, "sxdg", {}, std::vector<std::uint64_t>{0}, 1, 1).ok());
    // Written as the same sequence of additions the calls perform, because the doubles are
    // compared exactly and 1.0 + pi/4 - pi/4 may round to something other than 1.0.
    EXPECT_EQ(c.global_phase, (1.0 + kQuarterPi) + -kQuarterPi);
    ASSERT_TRUE(apply_named_gate(c, "gphase", std::vector<double>{0.5}, {}, 1, 1).ok());
    EXPECT_EQ(c.global_phase, 0.5 + ((1.0 + kQuarterPi) + -kQuarterPi));
    // Only sx and sxdg add an instruction; gphase changes nothing but the phase.
    EXPECT_EQ(c.instructions.size(), 2u);

    Circuit z(1);
    ASSERT_TRUE(apply_named_gate(z, "sx", {}, std::vector<std::uint64_t>{0}, 1, 1).ok());
    ASSERT_TRUE(apply_named_gate(z, "sxdg", {}, std::vector<std::uint64_t>{0}, 1, 1).ok());
    // Starting from zero, the two opposite phases cancel without rounding.
    EXPECT_EQ(z.global_phase, 0.0);
}

TEST(GatesLib, UnknownNamesAreNotBuiltins) {
    // Matching is case-sensitive: h and CX are built in, H and Cx are not. The empty name and near
    // misses such as toffoli2 are also plain unknowns.
    for (const char* name : {"H", "Cx", "cnot", "u4", "", "rzz", "toffoli2", "measure"}) {
        Circuit c(3);
        // Five parameters and four qubits, one of them repeated, fit no built-in gate. The result
        // must still be false and not an error, so an unknown name is reported as such whatever
        // its arguments.
        auto r = apply_named_gate(c, name, std::vector<double>{1, 2, 3, 4, 5},
                                  std::vector<std::uint64_t>{0, 1, 2, 0}, 1, 1);
        ASSERT_TRUE(r.ok()) << name;
        EXPECT_FALSE(r.value()) << name;
        EXPECT_TRUE(c.instructions.empty());
    }
}

// Applies a gate that must fail and returns the displayed error. It also checks that the failed
// call left no trace: the instruction list stays empty and the phase keeps its starting value of
// 0.25, which is nonzero so that a reset would show as well as an addition.
std::string error_text(const char* name, std::vector<double> params,
                       std::vector<std::uint64_t> qubits) {
    Circuit c(3);
    c.global_phase = 0.25;
    auto r = apply_named_gate(c, name, params, qubits, 7, 3);
    EXPECT_FALSE(r.ok()) << name;
    EXPECT_TRUE(c.instructions.empty()) << name;
    EXPECT_EQ(c.global_phase, 0.25) << name;
    return r.ok() ? std::string() : vorn_qasm::error::display(r.error());
}

TEST(GatesLib, CountErrors) {
    struct E {
        const char* name;
        std::vector<double> params;
        std::vector<std::uint64_t> qubits;
        std::string text;
    };
    // A wrong parameter count arrives as a Lower error around a complete message, hence the
    // doubled "qasm", while a wrong qubit count has its own error type. Qubit errors name the
    // canonical gate, so CX is reported as cx, toffoli as ccx and fredkin as cswap, but the
    // parameter error for U keeps the name as given.
    const std::vector<E> table = {
        {"sx", {0.5}, {0}, "qasm lower error: qasm gate 'sx' at line 7:3 expected 0 parameters, got 1"},
        {"rx", {}, {0}, "qasm lower error: qasm gate 'rx' at line 7:3 expected 1 parameters, got 0"},
        {"rx", {0.1, 0.2}, {0}, "qasm lower error: qasm gate 'rx' at line 7:3 expected 1 parameters, got 2"},
        {"cu", {1, 2, 3}, {0, 1}, "qasm lower error: qasm gate 'cu' at line 7:3 expected 4 parameters, got 3"},
        {"gphase", {0.5}, {0}, "qasm gate 'gphase' at line 7:3 expected 0 qubits, got 1"},
        {"h", {}, {0, 1}, "qasm gate 'h' at line 7:3 expected 1 qubits, got 2"},
        {"h", {}, {}, "qasm gate 'h' at line 7:3 expected 1 qubits, got 0"},
        {"CX", {}, {0, 1, 2}, "qasm gate 'cx' at line 7:3 expected 2 qubits, got 3"},
        {"toffoli", {}, {0, 1}, "qasm gate 'ccx' at line 7:3 expected 3 qubits, got 2"},
        {"fredkin", {}, {0}, "qasm gate 'cswap' at line 7:3 expected 3 qubits, got 1"},
        {"U", {1, 2}, {0}, "qasm lower error: qasm gate 'U' at line 7:3 expected 3 parameters, got 2"},
        // Wrong in both counts: the parameter count is reported.
        {"crz", {}, {0}, "qasm lower error: qasm gate 'crz' at line 7:3 expected 1 parameters, got 0"},
    };
    for (const E& e : table) EXPECT_EQ(error_text(e.name, e.params, e.qubits), e.text) << e.name;
}

// A repeated qubit is not an error at this level: cx on {0, 0} succeeds and the CNOT is added with
// both targets equal.
TEST(GatesLib, CoincidingQubitsArePassedOn) {
    Circuit c(2);
    ASSERT_TRUE(apply_named_gate(c, "cx", {}, std::vector<std::uint64_t>{0, 0}, 1, 1).ok());
    EXPECT_EQ(c.instructions, (std::vector<Instruction>{g(K::CNOT, {0, 0})}));
}

}  // namespace
