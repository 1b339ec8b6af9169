/*
 * Checks how a Circuit is built and what each call leaves behind, reading instructions back as
 * text through records() or comparing whole circuits. Calls that must be refused run under
 * stop_message, which gives the stop's text or "<no stop>", and the circuit is then compared with
 * a copy taken beforehand, so a partial change would show. Later tests cover the classical bit
 * count, wrapping the last gate in a condition, the rule for dynamic circuits and deep copying.
 */
#include "simulator/circuit.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/stops.hpp"

#include "core/stop.hpp"

namespace vorn_simulator {
namespace {

using Kind = Gate::Kind;
using I = Instruction;

// Renders the instructions in list order, so a whole circuit can be compared with literal text and
// a mismatch prints readably.
std::vector<std::string> records(const Circuit& c) {
    std::vector<std::string> out;
    for (const auto& ins : c.instructions) out.push_back(record_text(ins));
    return out;
}

TEST(CircuitNew, StartsEmpty) {
    const Circuit c(5);
    EXPECT_TRUE(c.instructions.empty());
    EXPECT_EQ(c.n_qubits, 5u);
    EXPECT_EQ(c.n_cbits, 0u);
    EXPECT_EQ(c.global_phase, 0.0);
    EXPECT_FALSE(c.has_dynamic());
}

TEST(CircuitBuilders, NamedGatesAppendTheirGateAndTargets) {
    Circuit c(3);
    c.h(0), c.x(1), c.y(2), c.z(0), c.s(1), c.sdg(2), c.t(0), c.tdg(1), c.id(2);
    // The sign of -0.0 and the digits of 3.141592653589793 must come back unchanged in the text.
    c.rx(0, 0.5), c.ry(1, 1.0), c.rz(2, -0.0), c.u(0, 1.0, 0.0, 3.141592653589793);
    // Targets keep the caller's order: cz(2, 0) reads back as [2, 0] although the gate is
    // symmetric.
    c.cx(0, 1), c.cz(2, 0), c.swap(1, 2), c.ccx(0, 1, 2), c.cswap(2, 0, 1);
    c.reset(2), c.add_noise(NoiseChannel::depolarizing(1.0).value(), 1);
    const std::vector<std::string> expected = {
        "ApplyGate { gate: H, targets: [0] }",
        "ApplyGate { gate: X, targets: [1] }",
        "ApplyGate { gate: Y, targets: [2] }",
        "ApplyGate { gate: Z, targets: [0] }",
        "ApplyGate { gate: S, targets: [1] }",
        "ApplyGate { gate: Sdg, targets: [2] }",
        "ApplyGate { gate: T, targets: [0] }",
        "ApplyGate { gate: Tdg, targets: [1] }",
        "ApplyGate { gate: Id, targets: [2] }",
        "ApplyGate { gate: Rx(0.5), targets: [0] }",
        "ApplyGate { gate: Ry(1.0), targets: [1] }",
        "ApplyGate { gate: Rz(-0.0), targets: [2] }",
        "ApplyGate { gate: U(1.0, 0.0, 3.141592653589793), targets: [0] }",
        "ApplyGate { gate: CNOT, targets: [0, 1] }",
        "ApplyGate { gate: CZ, targets: [2, 0] }",
        "ApplyGate { gate: SWAP, targets: [1, 2] }",
        "ApplyGate { gate: Toffoli, targets: [0, 1, 2] }",
        "ApplyGate { gate: Fredkin, targets: [2, 0, 1] }",
        "Reset { qubit: 2 }",
        "ApplyNoise { channel: Depolarizing { p: 1.0 }, target: 1 }",
    };
    EXPECT_EQ(records(c), expected);
    EXPECT_EQ(c.n_cbits, 0u);
}

TEST(CircuitBuilders, RangeCheckStopsAndChangesNothing) {
    const auto msg = [](std::uint64_t q, std::uint64_t n) {
        return "큐비트 인덱스 " + std::to_string(q) + "가 범위를 벗어남 (n_qubits=" +
               std::to_string(n) + ")";
    };
    Circuit c(3);
    c.h(0);
    c.measure(0, 1);
    const Circuit before = c;

    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { c.h(3); }, msg(3, 3)},
        {[&] { c.rx(7, 0.1); }, msg(7, 3)},
        {[&] { c.u(3, 0, 0, 0); }, msg(3, 3)},
        {[&] { c.cx(0, 5); }, msg(5, 3)},
        {[&] { c.ccx(4, 9, 0); }, msg(4, 3)},  // first bad index in list order
        {[&] { c.cswap(0, 1, 3); }, msg(3, 3)},
        {[&] { c.add_gate(Gate::of(Kind::CNOT), {0, 5}); }, msg(5, 3)},
        {[&] { c.reset(3); }, msg(3, 3)},
        {[&] { c.measure(3, 0); }, msg(3, 3)},
        {[&] { c.measure(3, 9); }, msg(3, 3)},  // n_cbits not raised by a failed measure
        {[&] { c.add_noise(NoiseChannel::bit_flip(0.1).value(), 18446744073709551615ull); },
         msg(18446744073709551615ull, 3)},
    };
    for (const auto& [f, text] : cases) {
        // The cases share one circuit, so each refusal must leave it equal to the snapshot for the
        // next case to mean anything.
        EXPECT_EQ(stop_message(f), text);
        EXPECT_EQ(c, before);
    }
}

TEST(CircuitBuilders, ZeroQubitsRefusesEveryQubitButMeasureAllWorks) {
    Circuit c(0);
    EXPECT_EQ(stop_message([&] { c.h(0); }), "큐비트 인덱스 0가 범위를 벗어남 (n_qubits=0)");
    EXPECT_EQ(stop_message([&] { c.measure(0, 0); }), "큐비트 인덱스 0가 범위를 벗어남 (n_qubits=0)");
    // An empty target list has no index to check, so it passes even with no qubits. The H is
    // appended, which is why the list is cleared next.
    EXPECT_EQ(stop_message([&] { c.add_gate(Gate::of(Kind::H), {}); }), "<no stop>");
    c.instructions.clear();
    c.measure_all();
    EXPECT_EQ(records(c), std::vector<std::string>{"MeasureAll"});
    EXPECT_EQ(c.n_cbits, 0u);
}

// add_gate checks the indices against n_qubits, but neither the number of targets nor repeats
// among them. A list too short for its gate stops later, when the engine applies it.
TEST(CircuitBuilders, AddGateAcceptsRepeatsAndWrongLengths) {
    Circuit c(3);
    c.add_gate(Gate::of(Kind::H), {0, 1});
    c.add_gate(Gate::of(Kind::CNOT), {0, 0});
    c.add_gate(Gate::of(Kind::Toffoli), {1});
    EXPECT_EQ(records(c), (std::vector<std::string>{"ApplyGate { gate: H, targets: [0, 1] }",
                                                    "ApplyGate { gate: CNOT, targets: [0, 0] }",
                                                    "ApplyGate { gate: Toffoli, targets: [1] }"}));
}

TEST(CircuitCbits, MeasureAndMeasureAllOnlyRaise) {
    Circuit c(3);
    // Bit index 5 needs six bits. Later calls keep the larger of the old count and their own need,
    // so index 2 (three bits) and measure_all (three qubits) leave 6 in place.
    c.measure(0, 5);
    EXPECT_EQ(c.n_cbits, 6u);
    c.measure(1, 2);
    EXPECT_EQ(c.n_cbits, 6u);
    c.measure_all();
    EXPECT_EQ(c.n_cbits, 6u);

    Circuit d(3);
    d.measure_all();
    EXPECT_EQ(d.n_cbits, 3u);
    d.measure(2, 0);
    EXPECT_EQ(d.n_cbits, 3u);
}

TEST(CircuitCbits, LargestIndexCannotBeCoveredAndStops) {
    constexpr std::uint64_t top = 18446744073709551615ull;
    Circuit c(2);
    c.x(0);
    const Circuit before = c;
    // Covering an index takes index + 1 bits, and for 2^64 - 1 that sum does not fit in 64 bits:
    // it would wrap to 0 and leave the index uncovered.
    EXPECT_NE(stop_message([&] { c.measure(0, top); }), "<no stop>");
    EXPECT_EQ(c, before);
    // The oversized index sits in the middle of the list, so looking at the first or last entry
    // alone would miss it. The X must also stay unwrapped.
    EXPECT_NE(stop_message([&] { c.c_if_last({0, top, 1}, 1); }), "<no stop>");
    EXPECT_EQ(c, before);

    // One below still fits.
    c.measure(1, top - 1);
    EXPECT_EQ(c.n_cbits, top);
}

TEST(CircuitCIfLast, WrapsTheLastGate) {
    Circuit c(3);
    c.x(1);
    // The highest listed index, 2, gives the new count of 3. The gate is replaced in place, so the
    // size stays 1.
    c.c_if_last({2, 0}, 5);
    ASSERT_EQ(c.instructions.size(), 1u);
    EXPECT_EQ(record_text(c.instructions[0]),
              "IfEq { cbit_indices: [2, 0], value: 5, body: ApplyGate { gate: X, targets: [1] } }");
    EXPECT_EQ(c.n_cbits, 3u);
    EXPECT_TRUE(c.has_dynamic());

    // A condition that can never hold, duplicates kept, n_cbits already large enough.
    Circuit d(2);
    d.measure(0, 9);
    d.h(0);
    // Two bits pack to at most 3, so 7 is out of reach.
    d.c_if_last({0, 0}, 7);
    EXPECT_EQ(record_text(d.instructions[1]),
              "IfEq { cbit_indices: [0, 0], value: 7, body: ApplyGate { gate: H, targets: [0] } }");
    EXPECT_EQ(d.n_cbits, 10u);
    EXPECT_EQ(d.instructions.size(), 2u);
}

TEST(CircuitCIfLast, ChecksInOrderAndChangesNothingOnStop) {
    const std::string empty_list = "c_if_last: cbit_indices 가 비어 있을 수 없습니다";
    const std::string no_instr = "c_if_last: 회로가 비어 있어 wrap 할 게이트가 없습니다";
    // One entry past the limit; full_list below sits exactly on it.
    std::vector<std::uint64_t> long_list(65, 0);
    std::vector<std::uint64_t> full_list(64);
    for (std::uint64_t i = 0; i < 64; ++i) full_list[i] = i;

    Circuit empty(2);
    // There is no instruction to wrap either, so these calls show the order of the checks: empty
    // list, then length, then missing instruction.
    EXPECT_EQ(stop_message([&] { empty.c_if_last({}, 0); }), empty_list);
    EXPECT_EQ(stop_message([&] { empty.c_if_last(long_list, 0); }),
              "c_if_last: cbit_indices 길이가 64 를 초과 (65). u64 packing 한계.");
    EXPECT_EQ(stop_message([&] { empty.c_if_last({0}, 0); }), no_instr);
    EXPECT_EQ(empty, Circuit(2));

    Circuit c(2);
    c.h(0);
    c.measure(0, 1);
    const Circuit before = c;
    EXPECT_EQ(stop_message([&] { c.c_if_last({0}, 1); }),
              "c_if_last: 마지막 instruction 이 ApplyGate 가 아닙니다: Measure { qubit: 0, cbit: 1 }");
    EXPECT_EQ(stop_message([&] { c.c_if_last({70}, 1); }),
              "c_if_last: 마지막 instruction 이 ApplyGate 가 아닙니다: Measure { qubit: 0, cbit: 1 }");
    EXPECT_EQ(c, before);  // n_cbits not raised to 71

    c.add_noise(NoiseChannel::phase_flip(0.5).value(), 1);
    EXPECT_EQ(stop_message([&] { c.c_if_last({0}, 1); }),
              "c_if_last: 마지막 instruction 이 ApplyGate 가 아닙니다: ApplyNoise { channel: "
              "PhaseFlip { p: 0.5 }, target: 1 }");

    c.x(1);
    EXPECT_EQ(stop_message([&] { c.c_if_last(full_list, 1); }), "<no stop>");
    EXPECT_EQ(c.n_cbits, 64u);
}

// A Reset or a condition makes a circuit dynamic by itself. Otherwise order decides: after a
// Measure, another Measure is still static, but a gate, noise or MeasureAll is not, and after a
// MeasureAll even a further measurement counts as dynamic.
TEST(CircuitHasDynamic, Table) {
    const auto build = [](std::vector<Instruction> list) {
        Circuit c(2);
        c.instructions = std::move(list);
        return c;
    };
    const I::ApplyGate h{Gate::of(Kind::H), {0}};
    const I::Measure m{0, 0};
    const struct {
        std::vector<Instruction> list;
        bool dynamic;
    } cases[] = {
        {{}, false},
        {{m, m}, false},
        {{h, m, I::Measure{1, 1}}, false},
        {{h, I::MeasureAll{}}, false},
        {{I::ApplyNoise{NoiseChannel::bit_flip(0.1).value(), 0}}, false},
        {{m, h}, true},
        {{m, I::MeasureAll{}}, true},
        {{I::MeasureAll{}, h}, true},
        {{I::MeasureAll{}, I::MeasureAll{}}, true},
        {{I::MeasureAll{}, m}, true},
        {{m, I::ApplyNoise{NoiseChannel::bit_flip(0.1).value(), 0}}, true},
        {{I::Reset{0}}, true},
        {{h, I::IfEq({0}, 1, h)}, true},
        {{I::IfEq({0}, 1, I::Reset{0})}, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(build(cases[i].list).has_dynamic(), cases[i].dynamic) << "case " << i;
}

TEST(CircuitCopy, DeepAndIndependent) {
    Circuit src(3);
    src.h(0);
    src.measure(0, 0);
    src.x(1);
    src.c_if_last({0}, 1);
    src.global_phase = 0.25;

    Circuit copy = src;
    EXPECT_EQ(copy, src);
    // Index 2 is the condition wrapped around the X. A body shared between copies would let this
    // write reach the source.
    copy.instructions[2].get<I::IfEq>()->body->get<I::ApplyGate>()->targets[0] = 2;
    copy.instructions[2].get<I::IfEq>()->cbit_indices.push_back(1);
    copy.instructions[0].get<I::ApplyGate>()->gate = Gate::of(Kind::X);
    copy.global_phase = 1.0;
    EXPECT_EQ(records(src),
              (std::vector<std::string>{
                  "ApplyGate { gate: H, targets: [0] }", "Measure { qubit: 0, cbit: 0 }",
                  "IfEq { cbit_indices: [0], value: 1, body: ApplyGate { gate: X, targets: [1] } }"}));
    EXPECT_EQ(src.global_phase, 0.25);
}

}  // namespace
}  // namespace vorn_simulator
