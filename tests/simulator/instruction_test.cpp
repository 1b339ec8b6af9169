/*
 * Checks Instruction as a value type: its text form, its copies and its equality. The recursive
 * case matters most, since a condition owns another instruction through a pointer. The tests
 * therefore nest conditions, change one copy at several depths and look at the other.
 */
#include "simulator/instruction.hpp"

#include <gtest/gtest.h>

namespace vorn_simulator {
namespace {

using Kind = Gate::Kind;
using I = Instruction;

NoiseChannel bit_flip(double p) { return NoiseChannel::bit_flip(p).value(); }

TEST(InstructionRecordText, EveryVariantWithFieldNamesInOrder) {
    const struct {
        Instruction ins;
        const char* text;
    } cases[] = {
        {I::ApplyGate{Gate::of(Kind::H), {0}}, "ApplyGate { gate: H, targets: [0] }"},
        {I::ApplyGate{Gate::of(Kind::CNOT), {0, 1}}, "ApplyGate { gate: CNOT, targets: [0, 1] }"},
        {I::ApplyGate{Gate::rx(0.5), {3}}, "ApplyGate { gate: Rx(0.5), targets: [3] }"},
        {I::ApplyGate{Gate::u(1.0, 0.0, 1e-5), {}}, "ApplyGate { gate: U(1.0, 0.0, 1e-5), targets: [] }"},
        {I::ApplyNoise{bit_flip(0.1), 0}, "ApplyNoise { channel: BitFlip { p: 0.1 }, target: 0 }"},
        {I::Measure{0, 1}, "Measure { qubit: 0, cbit: 1 }"},
        {I::Measure{18446744073709551615ull, 7}, "Measure { qubit: 18446744073709551615, cbit: 7 }"},
        {I::MeasureAll{}, "MeasureAll"},
        {I::Reset{2}, "Reset { qubit: 2 }"},
        {I::IfEq({0, 1}, 3, I::ApplyGate{Gate::of(Kind::X), {2}}),
         "IfEq { cbit_indices: [0, 1], value: 3, body: ApplyGate { gate: X, targets: [2] } }"},
        {I::IfEq({4}, 0, I::IfEq({1, 1}, 2, I::Reset{0})),
         "IfEq { cbit_indices: [4], value: 0, body: IfEq { cbit_indices: [1, 1], value: 2, body: "
         "Reset { qubit: 0 } } }"},
    };
    for (const auto& c : cases) EXPECT_EQ(record_text(c.ins), c.text);

    std::string out = "prefix ";
    // This overload appends to the string instead of replacing it. Row 7 is the MeasureAll, so
    // inserting a row above it shifts the index.
    record_text(out, cases[7].ins);
    EXPECT_EQ(out, "prefix MeasureAll");
}

TEST(InstructionCopy, IfEqCopySharesNothing) {
    Instruction src = I::IfEq({0, 2}, 1, I::IfEq({1}, 1, I::ApplyGate{Gate::of(Kind::X), {0}}));
    Instruction copy = src;
    ASSERT_EQ(copy, src);

    auto* outer = copy.get<I::IfEq>();
    ASSERT_NE(outer, nullptr);
    // Different addresses show that the copy has a body of its own; the edits below check that the
    // deeper levels are separate too.
    EXPECT_NE(outer->body.get(), src.get<I::IfEq>()->body.get());

    // Change the copy at every level: list, value, nested body, nested list.
    outer->cbit_indices.push_back(9);
    outer->value = 5;
    auto* inner = outer->body->get<I::IfEq>();
    inner->cbit_indices[0] = 7;
    inner->body->get<I::ApplyGate>()->targets[0] = 3;
    EXPECT_NE(copy, src);
    EXPECT_EQ(record_text(src),
              "IfEq { cbit_indices: [0, 2], value: 1, body: IfEq { cbit_indices: [1], value: 1, "
              "body: ApplyGate { gate: X, targets: [0] } } }");

    // Copy assignment replaces the old body with an independent one.
    Instruction assigned = I::MeasureAll{};
    assigned = src;
    // Changes the source after the assignment, two levels down; the assigned instruction must keep
    // its 1.
    src.get<I::IfEq>()->body->get<I::IfEq>()->value = 0;
    EXPECT_EQ(assigned.get<I::IfEq>()->body->get<I::IfEq>()->value, 1u);
}

TEST(InstructionEquality, ComparesVariantAndFields) {
    EXPECT_EQ(Instruction(I::Measure{1, 2}), Instruction(I::Measure{1, 2}));
    EXPECT_NE(Instruction(I::Measure{1, 2}), Instruction(I::Measure{2, 1}));
    // Both hold zeros, so the kind of instruction has to decide.
    EXPECT_NE(Instruction(I::Reset{0}), Instruction(I::Measure{0, 0}));
    // These differ only inside the body. The next pair has separately built but equal bodies, so
    // comparing pointers instead of contents would fail there.
    EXPECT_NE(Instruction(I::IfEq({0}, 1, I::Reset{0})), Instruction(I::IfEq({0}, 1, I::Reset{1})));
    EXPECT_EQ(Instruction(I::IfEq({0}, 1, I::Reset{0})), Instruction(I::IfEq({0}, 1, I::Reset{0})));
}

}  // namespace
}  // namespace vorn_simulator
