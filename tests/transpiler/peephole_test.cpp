/*
 * Runs the circuit simplifier on short instruction lists and compares both the remaining list and
 * its three counters: passes, removed instructions and merges. Passes repeat until one changes
 * nothing or the limit is reached, so a list that was changed normally reports one pass more than
 * it needed. Only gates next to each other in the list, with the same single target, may combine.
 * The tests go from single pairs to nested and repeated cases, then to instructions that must
 * block a rule.
 */
#include "transpiler/peephole.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <tuple>
#include <vector>

namespace vorn_simulator {
// Readable failure output.
void PrintTo(const Instruction& ins, std::ostream* os) { *os << record_text(ins); }
}  // namespace vorn_simulator

namespace {

using vorn_core::Gate;
using vorn_core::NoiseChannel;
using vorn_simulator::Instruction;
using vorn_transpiler::PeepholeStats;
using vorn_transpiler::peephole::peephole_optimize;
using K = Gate::Kind;
using List = std::vector<Instruction>;
using Counts = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Instruction g(K k, std::uint64_t q) { return Instruction::ApplyGate{Gate::of(k), {q}}; }
Instruction gate_on(Gate gate, std::vector<std::uint64_t> targets) {
    return Instruction::ApplyGate{gate, std::move(targets)};
}
Instruction rx(double t, std::uint64_t q = 0) { return gate_on(Gate::rx(t), {q}); }
Instruction ry(double t, std::uint64_t q = 0) { return gate_on(Gate::ry(t), {q}); }
Instruction rz(double t, std::uint64_t q = 0) { return gate_on(Gate::rz(t), {q}); }

// Edits the list in place and returns (passes, removed, merged), the order used by Counts in each
// expectation.
Counts run(List& list, std::uint64_t max_iters = 16) {
    const PeepholeStats s = peephole_optimize(list, max_iters);
    return {s.iterations, s.removed, s.merged};
}

TEST(Peephole, EmptyListAndZeroPassLimit) {
    List empty;
    // Even an empty list takes one pass to find that nothing changes, whereas a limit of 0 runs
    // none and leaves a cancelling pair in place.
    EXPECT_EQ(run(empty), Counts(1, 0, 0));
    EXPECT_TRUE(empty.empty());

    List xx{g(K::X, 0), g(K::X, 0)};
    const List before = xx;
    EXPECT_EQ(run(xx, 0), Counts(0, 0, 0));
    EXPECT_EQ(xx, before);
}

TEST(Peephole, AdjacentPairsOnOneQubit) {
    // One pass on the pair (P, C) on qubit 0.
    struct Case {
        K p, c;
        List want;
        std::uint64_t removed, merged;
    };
    // A cancelled pair counts as two removed. A pair that becomes one gate counts as one merge and
    // none removed, although the list gets one shorter.
    const Case cases[] = {
        {K::H, K::H, {}, 2, 0},
        {K::X, K::X, {}, 2, 0},
        {K::Y, K::Y, {}, 2, 0},
        {K::Z, K::Z, {}, 2, 0},
        {K::S, K::Sdg, {}, 2, 0},
        {K::Sdg, K::S, {}, 2, 0},
        {K::T, K::Tdg, {}, 2, 0},
        {K::Tdg, K::T, {}, 2, 0},
        {K::S, K::S, {g(K::Z, 0)}, 0, 1},
        {K::Sdg, K::Sdg, {g(K::Z, 0)}, 0, 1},
        {K::T, K::T, {g(K::S, 0)}, 0, 1},
        {K::Tdg, K::Tdg, {g(K::Sdg, 0)}, 0, 1},
        // Pairs without a rule stay.
        {K::X, K::Y, {g(K::X, 0), g(K::Y, 0)}, 0, 0},
        {K::S, K::T, {g(K::S, 0), g(K::T, 0)}, 0, 0},
        {K::T, K::S, {g(K::T, 0), g(K::S, 0)}, 0, 0},
        {K::Sdg, K::Tdg, {g(K::Sdg, 0), g(K::Tdg, 0)}, 0, 0},
        {K::H, K::X, {g(K::H, 0), g(K::X, 0)}, 0, 0},
        {K::Y, K::H, {g(K::Y, 0), g(K::H, 0)}, 0, 0},
        {K::X, K::H, {g(K::X, 0), g(K::H, 0)}, 0, 0},  // no H before X
        {K::U, K::U, {g(K::U, 0), g(K::U, 0)}, 0, 0},
        {K::X, K::U, {g(K::X, 0), g(K::U, 0)}, 0, 0},
    };
    for (const auto& c : cases) {
        List list{g(c.p, 0), g(c.c, 0)};
        // A limit of 1 keeps the pass count at 1 for pairs that change, since no second pass can
        // confirm the result.
        EXPECT_EQ(run(list, 1), Counts(1, c.removed, c.merged))
            << static_cast<int>(c.p) << "," << static_cast<int>(c.c);
        EXPECT_EQ(list, c.want) << static_cast<int>(c.p) << "," << static_cast<int>(c.c);
    }
}

TEST(Peephole, HadamardConjugation) {
    List hxh{g(K::H, 0), g(K::X, 0), g(K::H, 0)};
    // Three gates become one, which counts as a single merge with nothing removed. The second pass
    // only finds that there is no more to do.
    EXPECT_EQ(run(hxh), Counts(2, 0, 1));
    EXPECT_EQ(hxh, (List{g(K::Z, 0)}));

    List hzh{g(K::H, 3), g(K::Z, 3), g(K::H, 3)};
    EXPECT_EQ(run(hzh), Counts(2, 0, 1));
    EXPECT_EQ(hzh, (List{g(K::X, 3)}));

    // The rewritten gate meets the next instruction in the same pass.
    List hxhz{g(K::H, 0), g(K::X, 0), g(K::H, 0), g(K::Z, 0)};
    // H·X·H turns into Z, which then cancels with the Z that follows: one merge and two removed in
    // the first pass, then one pass over the empty list.
    EXPECT_EQ(run(hxhz), Counts(2, 2, 1));
    EXPECT_TRUE(hxhz.empty());

    // The H before P must be a single-qubit H on the same qubit.
    const List keep[] = {
        {g(K::H, 1), g(K::X, 0), g(K::H, 0)},
        {gate_on(Gate::of(K::H), {0, 1}), g(K::X, 0), g(K::H, 0)},
        {g(K::S, 0), g(K::X, 0), g(K::H, 0)},
    };
    for (const auto& k : keep) {
        List list = k;
        EXPECT_EQ(run(list), Counts(1, 0, 0));
        EXPECT_EQ(list, k);
    }
}

TEST(Peephole, RepeatedPasses) {
    List ssss{g(K::S, 0), g(K::S, 0), g(K::S, 0), g(K::S, 0)};
    // The first pass makes Z, Z (two merges), the second cancels them (two removed) and the third
    // changes nothing.
    EXPECT_EQ(run(ssss), Counts(3, 2, 2));
    EXPECT_TRUE(ssss.empty());

    // A merged gate is not compared with the entry before it until the next pass.
    List stt{g(K::S, 0), g(K::T, 0), g(K::T, 0)};
    EXPECT_EQ(run(stt, 1), Counts(1, 0, 1));
    EXPECT_EQ(stt, (List{g(K::S, 0), g(K::S, 0)}));
    EXPECT_EQ(run(stt), Counts(2, 0, 1));
    EXPECT_EQ(stt, (List{g(K::Z, 0)}));

    // Removals expose the earlier entry, so cancellations nest within one pass.
    List xyyx{g(K::X, 0), g(K::Y, 0), g(K::Y, 0), g(K::X, 0)};
    // Y·Y goes first, which puts the last X next to the first one, so all four disappear in a
    // single pass.
    EXPECT_EQ(run(xyyx, 1), Counts(1, 4, 0));
    EXPECT_TRUE(xyyx.empty());

    // A nested cancellation leaves X·H, which has no H before it.
    List hhxh{g(K::H, 0), g(K::H, 0), g(K::X, 0), g(K::H, 0)};
    EXPECT_EQ(run(hhxh), Counts(2, 2, 0));
    EXPECT_EQ(hhxh, (List{g(K::X, 0), g(K::H, 0)}));
}

TEST(Peephole, PassLimitReachedWhileChanging) {
    List ssss{g(K::S, 0), g(K::S, 0), g(K::S, 0), g(K::S, 0)};
    // The limit ends the work with a pair that could still cancel, so a result under a low limit
    // need not be fully simplified.
    EXPECT_EQ(run(ssss, 1), Counts(1, 0, 2));
    EXPECT_EQ(ssss, (List{g(K::Z, 0), g(K::Z, 0)}));

    List again{g(K::S, 0), g(K::S, 0), g(K::S, 0), g(K::S, 0)};
    // The second pass empties the list, but none is left to confirm it, so this reports 2 passes
    // where the unlimited run above reports 3.
    EXPECT_EQ(run(again, 2), Counts(2, 2, 2));
    EXPECT_TRUE(again.empty());
}

TEST(Peephole, ZeroAngleTest) {
    struct Case {
        Instruction ins;
        bool dropped;
    };
    // Angles within 1e-13 of a multiple of 2π count as zero, from either side, and those 1e-11
    // away don't, so the tolerance lies between the two. NaN and infinite angles stay. A U gate
    // stays even with three zero angles, while Id goes whatever its number of targets.
    const Case cases[] = {
        {rx(4 * kPi), true},
        {ry(-kTwoPi), true},
        {rz(0.0), true},
        {rz(-0.0), true},
        {rz(1e-13), true},
        {rz(-1e-13), true},
        {rz(kTwoPi - 1e-13), true},
        {rz(-kTwoPi + 1e-13), true},
        {rz(2 * kTwoPi), true},
        {rz(1e-11), false},
        {rz(kTwoPi - 1e-11), false},
        {rz(kPi), false},
        {rz(-1.0), false},
        {rz(-kTwoPi + 1e-11), false},
        {rz(kNaN), false},
        {rz(kInf), false},
        {rz(-kInf), false},
        {gate_on(Gate::u(0.0, 0.0, 0.0), {0}), false},
        {g(K::Id, 0), true},
        {gate_on(Gate::of(K::Id), {0, 1}), true},
    };
    for (const auto& c : cases) {
        List list{c.ins};
        const PeepholeStats s = peephole_optimize(list, 16);
        EXPECT_EQ(list.empty(), c.dropped) << vorn_simulator::record_text(c.ins);
        EXPECT_EQ(s.removed, c.dropped ? 1u : 0u) << vorn_simulator::record_text(c.ins);
        // A drop is a change, so it needs a second pass; an instruction that stays is settled
        // after one.
        EXPECT_EQ(s.iterations, c.dropped ? 2u : 1u);
    }

    // Dropped wherever they stand, so they separate nothing.
    List list{g(K::X, 0), g(K::Id, 0), rz(0.0, 0), g(K::X, 0)};
    // Four removed: Id, the zero rotation, and then the two X that have become neighbours.
    EXPECT_EQ(run(list), Counts(2, 4, 0));
    EXPECT_TRUE(list.empty());
}

TEST(Peephole, RotationsSum) {
    List z{rz(0.1), rz(0.2)};
    EXPECT_EQ(run(z), Counts(2, 0, 1));
    ASSERT_EQ(z.size(), 1u);
    const auto* gate = z[0].get<Instruction::ApplyGate>();
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->gate.kind, K::Rz);
    // The exact double result of 0.1 + 0.2. A sum reduced or computed another way could differ in
    // the last digit.
    EXPECT_EQ(gate->gate.theta, 0.30000000000000004);
    EXPECT_EQ(gate->targets, (std::vector<std::uint64_t>{0}));

    // The sum is kept raw, not reduced modulo 2π.
    List x{rx(6.0, 2), rx(1.0, 2)};
    EXPECT_EQ(run(x), Counts(2, 0, 1));
    EXPECT_EQ(x, (List{rx(7.0, 2)}));

    // Rz(π)·Rz(π) = −I is removed like the identity.
    List pp{rz(kPi), rz(kPi)};
    // The sum is 2π, which counts as zero, so both rotations are reported as removed and none as
    // merged.
    EXPECT_EQ(run(pp), Counts(2, 2, 0));
    EXPECT_TRUE(pp.empty());

    // The sum is a fresh rotation: nothing of P but its axis and qubit carries over.
    List stray{gate_on(Gate{K::Ry, 0.5, 1.0, 2.0}, {1}), ry(0.25, 1)};
    // The first gate has extra parameter values 1.0 and 2.0. Comparing with a plain ry(0.75) fails
    // if either of them survives the merge.
    EXPECT_EQ(run(stray), Counts(2, 0, 1));
    EXPECT_EQ(stray, (List{ry(0.75, 1)}));

    // Three in a row fold into one within the pass.
    List yyy{ry(0.5), ry(0.25), ry(0.125)};
    // Two merges in the first pass: 0.5 + 0.25 = 0.75 meets the next rotation at once and becomes
    // 0.875. The angles are sums of powers of two, so the result is exact.
    EXPECT_EQ(run(yyy), Counts(2, 0, 2));
    EXPECT_EQ(yyy, (List{ry(0.875)}));

    // Different axes or qubits stay apart; a NaN sum is still a merge.
    List apart{rx(0.5), ry(0.5), rz(0.5), rz(0.5, 1)};
    const List apart_before = apart;
    EXPECT_EQ(run(apart), Counts(1, 0, 0));
    EXPECT_EQ(apart, apart_before);

    List nan{rz(kNaN), rz(1.0)};
    EXPECT_EQ(run(nan), Counts(2, 0, 1));
    ASSERT_EQ(nan.size(), 1u);
    // Tests the angle itself, because NaN is not equal to NaN and a comparison with an expected
    // list would fail.
    EXPECT_TRUE(std::isnan(nan[0].get<Instruction::ApplyGate>()->gate.theta));
}

TEST(Peephole, SeparatorsKeepGatesApart) {
    const Instruction separators[] = {
        g(K::Y, 1),
        gate_on(Gate::of(K::CNOT), {0, 1}),
        gate_on(Gate::of(K::CZ), {1, 2}),
        gate_on(Gate::of(K::X), {0, 1}),
        Instruction::ApplyNoise{NoiseChannel{}, 0},
        Instruction::Measure{0, 0},
        Instruction::MeasureAll{},
        Instruction::Reset{1},
        Instruction::IfEq({0}, 1, g(K::X, 0)),
    };
    // Each separator stands between two X on qubit 0 that would otherwise cancel. Some, like Y or
    // a reset on qubit 1, don't touch qubit 0 at all, yet they still block: the rules look only at
    // neighbours in the list and don't move gates past each other.
    for (const auto& sep : separators) {
        List list{g(K::X, 0), sep, g(K::X, 0)};
        const List before = list;
        EXPECT_EQ(run(list), Counts(1, 0, 0)) << vorn_simulator::record_text(sep);
        EXPECT_EQ(list, before) << vorn_simulator::record_text(sep);
    }

    List hch{g(K::H, 0), gate_on(Gate::of(K::CNOT), {0, 1}), g(K::H, 0)};
    const List hch_before = hch;
    EXPECT_EQ(run(hch), Counts(1, 0, 0));
    EXPECT_EQ(hch, hch_before);
}

TEST(Peephole, MultiQubitGatesAndConditionBodiesAreNotChanged) {
    const List keep = {
        gate_on(Gate::of(K::CNOT), {0, 1}), gate_on(Gate::of(K::CNOT), {0, 1}),
        gate_on(Gate::of(K::SWAP), {0, 1}), gate_on(Gate::of(K::SWAP), {0, 1}),
        gate_on(Gate::of(K::Toffoli), {0, 1, 2}), gate_on(Gate::of(K::Toffoli), {0, 1, 2}),
        Instruction::IfEq({0}, 1, g(K::Id, 0)),
    };
    // The repeated two- and three-qubit gates would undo each other, but the rules cover single
    // targets only. The Id inside the condition stays too, though one standing alone in the list
    // would be dropped.
    List list = keep;
    EXPECT_EQ(run(list), Counts(1, 0, 0));
    EXPECT_EQ(list, keep);
}

TEST(Peephole, MixedCircuitKeepsOrder) {
    List list{
        g(K::H, 0),          g(K::H, 1),        g(K::H, 1),   Instruction::Measure{1, 0},
        g(K::T, 0),          g(K::Tdg, 0),      rz(0.5, 0),   g(K::Id, 2),
        Instruction::Reset{0}, rz(-0.5, 0),     rz(0.5, 0),   Instruction::MeasureAll{},
    };
    // H1·H1 and T·Tdg cancel, Id goes, Rz(−0.5)·Rz(0.5) sums to zero.
    EXPECT_EQ(run(list), Counts(2, 7, 0));
    EXPECT_EQ(list, (List{g(K::H, 0), Instruction::Measure{1, 0}, rz(0.5, 0),
                          Instruction::Reset{0}, Instruction::MeasureAll{}}));
}

}  // namespace
