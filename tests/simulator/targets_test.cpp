/*
 * Checks that a list of qubit indices with room for a few entries inside the object acts as a
 * plain value, whether its entries sit inline or on the heap. The same lengths, from 0 to 100, go
 * through building, copying and moving, with a std::vector as the reference. The last test puts
 * such lists into a circuit and copies it.
 */
#include "simulator/targets.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "simulator/circuit.hpp"

namespace vorn_simulator {
namespace {

using List = std::vector<std::uint64_t>;

List as_vector(const Targets& t) { return List(t.begin(), t.end()); }

// Lengths on both sides of the inline room.
const std::size_t kLengths[] = {0, 1, 2, 3, 4, 7, 100};

// Gives n distinct, non-zero entries, such as 1, 11, 21 for n = 3, so a lost, swapped or zeroed
// entry shows.
List counting(std::size_t n) {
    List v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(i * 10 + 1);
    return v;
}

TEST(Targets, BuiltFromAListOrByPushBackKeepsItAsGiven) {
    for (std::size_t n : kLengths) {
        const List want = counting(n);
        const Targets from_vector(want);
        Targets building;
        for (std::uint64_t q : want) building.push_back(q);
        const Targets& pushed = building;
        // Both lists are read through const pointers, so the const accessors are the ones tested.
        for (const Targets* t : {&from_vector, &pushed}) {
            EXPECT_EQ(t->size(), n);
            EXPECT_EQ(t->empty(), n == 0);
            EXPECT_EQ(as_vector(*t), want);
            EXPECT_EQ(t->end() - t->begin(), static_cast<std::ptrdiff_t>(n));
            // An empty list has no entry 0 whose address could be compared.
            if (n != 0) {
                EXPECT_EQ(t->data(), &(*t)[0]);
            }
        }
        EXPECT_EQ(from_vector, pushed);
    }
    // Order and duplicates are kept: this is a list, not a set.
    const Targets braced{5, 0, 5, 9};
    EXPECT_EQ(as_vector(braced), (List{5, 0, 5, 9}));
    EXPECT_EQ(braced, (List{5, 0, 5, 9}));
}

TEST(Targets, EqualityLooksAtEveryEntry) {
    EXPECT_EQ(Targets{}, Targets(List{}));
    EXPECT_NE((Targets{1, 2}), (Targets{1, 2, 0}));
    EXPECT_NE((Targets{1, 2, 3, 4}), (Targets{1, 2, 3, 5}));
    EXPECT_NE((Targets{0}), Targets{});
    // A list that went to the heap and came back to a short length equals an inline one.
    Targets grown = counting(5);
    grown.clear();
    grown.push_back(7);
    EXPECT_EQ(grown, (Targets{7}));
}

TEST(Targets, CopiesAndMovesAreIndependentValues) {
    for (std::size_t n : kLengths) {
        const List want = counting(n);
        Targets original(want);
        Targets copy(original);
        Targets assigned{42};
        assigned = original;
        // Writes to both copies before looking at the original, so shared storage would show up in
        // it. For n = 1 both writes hit entry 0.
        if (n != 0) {
            copy[0] = 999;
            assigned[n - 1] = 998;
        }
        EXPECT_EQ(as_vector(original), want);

        Targets moved(std::move(copy));
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
        copy.push_back(3);
        EXPECT_EQ(as_vector(copy), (List{3}));
        if (n != 0) {
            EXPECT_EQ(moved[0], 999u);
        }

        // Starts with nine entries, so the move has to replace existing contents of another
        // length.
        Targets target = counting(9);
        target = std::move(assigned);
        EXPECT_EQ(target.size(), n);
        if (n != 0) {
            EXPECT_EQ(target[n - 1], 998u);
        }

        // Through the alias both assignments are self-assignments. The moving one must keep the
        // entries, although a move into another list leaves its source empty.
        Targets& self = original;
        original = self;
        original = std::move(self);
        EXPECT_EQ(as_vector(original), want);
    }
}

TEST(Targets, ClearThenRefillAcrossTheInlineRoom) {
    Targets t = counting(2);
    t.clear();
    EXPECT_TRUE(t.empty());
    for (std::uint64_t q = 0; q < 10; ++q) t.push_back(q);
    EXPECT_EQ(as_vector(t), (List{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    t.clear();
    EXPECT_EQ(t.begin(), t.end());
    t.push_back(4);
    EXPECT_EQ(as_vector(t), (List{4}));
}

TEST(Targets, CircuitKeepsListsOfAnyLengthThroughACopy) {
    Circuit c(8);
    // Parentheses make n copies of 7; braces would make a list of the two values n and 7.
    for (std::size_t n : {0, 1, 3, 4, 8}) c.add_gate(Gate::of(Gate::Kind::H), List(n, 7));
    c.add_gate(Gate::of(Gate::Kind::CNOT), {1, 2});
    const Circuit copy = c;
    EXPECT_EQ(copy, c);
    ASSERT_EQ(copy.instructions.size(), 6u);
    const std::size_t sizes[] = {0, 1, 3, 4, 8, 2};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(copy.instructions[i].get<Instruction::ApplyGate>()->targets.size(), sizes[i]);
    }
    EXPECT_EQ(record_text(copy.instructions[3]), "ApplyGate { gate: H, targets: [7, 7, 7, 7] }");
}

}  // namespace
}  // namespace vorn_simulator
