// Batched gate application against gate-by-gate application, bit for bit. Every result
// here is compared with the reference form of the same run; the pool's worker count is
// fixed per process (see CMakeLists.txt), so each count runs this file on its own.
#include "simulator/batch.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stops.hpp"

#include "simulator/engine.hpp"

namespace vorn_simulator {
namespace {

using vorn_core::Complex;
using vorn_core::StateVector;
using Kind = Gate::Kind;

template <class T>
constexpr Precision precision_of = sizeof(T) == 8 ? Precision::F64 : Precision::F32;

template <class T>
struct Outcome {
    Counts counts;
    StateVector<T> state;
};

template <class T>
Outcome<T> run_with(const Circuit& c, std::uint64_t shots, const batch::Options& how) {
    ExecutionEngine eng{7, precision_of<T>};
    eng.batching = how;
    SimulationResult r = eng.run(c, shots);
    if constexpr (sizeof(T) == 8) {
        auto& v = std::get<SimulationResult::F64>(r.value);
        return {std::move(v.counts), std::move(v.statevector)};
    } else {
        auto& v = std::get<SimulationResult::F32>(r.value);
        return {std::move(v.counts), std::move(v.statevector)};
    }
}

template <class T>
::testing::AssertionResult same_bits(const StateVector<T>& got, const StateVector<T>& want) {
    if (got.amplitudes.size() != want.amplitudes.size())
        return ::testing::AssertionFailure() << "lengths differ";
    for (std::size_t i = 0; i < got.amplitudes.size(); ++i) {
        if (std::memcmp(&got.amplitudes[i], &want.amplitudes[i], sizeof(Complex<T>)) != 0) {
            return ::testing::AssertionFailure()
                   << "first difference at amplitude " << i << ": (" << got.amplitudes[i].re
                   << ", " << got.amplitudes[i].im << ") against (" << want.amplitudes[i].re
                   << ", " << want.amplitudes[i].im << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// The chunk shapes compared: chunks small enough that runs end often and gates land on
// either side of every chunk boundary, larger ones, and one chunk as large as the state;
// blocks within a chunk from two qubits to as large as the chunk.
std::vector<batch::Options> batched_forms() {
    return {{true, 3, 0, 0}, {true, 5, 1, 2}, {true, 7, 4, 5}, {true, 11, 2, 0},
            {true, 11, 3, 7}, {true, 12, 6, 12}, {true, 20, 4, 9}};
}

const batch::Options gate_by_gate{false, 0, 0};

// Random gates of every kind. Positions are drawn so that the top and bottom qubits come
// up often, three-qubit gates span low and high qubits, and a few gates repeat a position
// (the OpenQASM front end passes those on).
Circuit random_circuit(std::uint64_t n, int gates, std::uint64_t seed) {
    Circuit c(n);
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> angle(-3.2, 3.2);
    const auto any = [&] { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(gen); };
    const auto edge = [&] {
        const std::uint64_t k = std::uniform_int_distribution<std::uint64_t>(0, 2)(gen);
        return gen() % 2 == 0 ? k : n - 1 - k;
    };
    const auto pick = [&] { return gen() % 3 == 0 ? edge() : any(); };
    const auto distinct = [&](std::size_t k) {
        std::vector<std::uint64_t> qs;
        if (k == 3 && gen() % 2 == 0) {  // low, high, anything
            qs = {gen() % 3, n - 1 - gen() % 3};
        }
        while (qs.size() < k) {
            const std::uint64_t q = pick();
            if (std::find(qs.begin(), qs.end(), q) == qs.end()) qs.push_back(q);
        }
        return qs;
    };
    for (int i = 0; i < gates; ++i) {
        const auto kind = static_cast<Kind>(gen() % 18);
        switch (kind) {
            case Kind::Rx: c.rx(pick(), angle(gen)); break;
            case Kind::Ry: c.ry(pick(), angle(gen)); break;
            case Kind::Rz: c.rz(pick(), angle(gen)); break;
            case Kind::U: c.u(pick(), angle(gen), angle(gen), angle(gen)); break;
            case Kind::CNOT:
            case Kind::CZ:
            case Kind::SWAP: {
                std::vector<std::uint64_t> qs = distinct(2);
                if (gen() % 16 == 0) qs[1] = qs[0];
                c.add_gate(Gate::of(kind), qs);
                break;
            }
            case Kind::Toffoli:
            case Kind::Fredkin: {
                std::vector<std::uint64_t> qs = distinct(3);
                if (gen() % 16 == 0) qs[gen() % 2 + 1] = qs[gen() % 2];
                c.add_gate(Gate::of(kind), qs);
                break;
            }
            default: c.add_gate(Gate::of(kind), {pick()}); break;
        }
    }
    return c;
}

template <class T>
class BatchedRuns : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(BatchedRuns, Precisions);

TYPED_TEST(BatchedRuns, ChunkShapesEngageOnTheseSizes) {
    // Otherwise the comparisons below would compare gate by gate with itself.
    constexpr std::size_t bytes = sizeof(Complex<TypeParam>);
    for (const auto& how : batched_forms()) {
        const batch::Shape shape = batch::choose_shape(14, bytes, how);
        EXPECT_GE(shape.chunk_qubits, shape.low_qubits + 3);
        EXPECT_LE(shape.chunk_qubits, 14u);
    }
    // The chosen shape: states beyond a cache, in chunks that leave work for many workers.
    const batch::Shape large = batch::choose_shape(23, bytes, {});
    EXPECT_GE(large.chunk_qubits, 13u);
    EXPECT_LE(large.chunk_qubits, 19u);
    EXPECT_EQ(batch::choose_shape(16, bytes, {}).chunk_qubits, 0u);
    EXPECT_EQ(batch::choose_shape(24, bytes, gate_by_gate).chunk_qubits, 0u);
    EXPECT_EQ(batch::choose_shape(12, bytes, {true, 6, 2}).chunk_qubits, 0u);
    // Blocks never exceed their chunk, however large the request.
    EXPECT_EQ(batch::choose_shape(14, bytes, {true, 8, 2, 200}).block_qubits, 8u);
}

TYPED_TEST(BatchedRuns, RandomUnitaryCircuitsGiveTheSameBitsAndCounts) {
    using T = TypeParam;
    for (const std::uint64_t n : {14u, 17u, 20u}) {
        Circuit c = random_circuit(n, n == 20 ? 90 : 160, n);
        c.global_phase = 0.3;
        c.measure_all();
        const Outcome<T> want = run_with<T>(c, 64, gate_by_gate);
        for (const auto& how : batched_forms()) {
            const Outcome<T> got = run_with<T>(c, 64, how);
            EXPECT_TRUE(same_bits(got.state, want.state))
                << n << " qubits, chunk " << how.chunk_qubits << ", low " << how.low_qubits
                << ", block " << how.block_qubits;
            EXPECT_EQ(got.counts, want.counts);
        }
    }
}

// Layers that fill a chunk exactly and then spill over: whole sweeps of one-qubit gates,
// a CNOT chain, CZ ladders, and gates on the top qubits only.
TYPED_TEST(BatchedRuns, SweepsAndLaddersAcrossChunkBoundaries) {
    using T = TypeParam;
    constexpr std::uint64_t n = 18;
    Circuit c(n);
    for (int sweep = 0; sweep < 2; ++sweep) {
        for (std::uint64_t q = 0; q < n; ++q) c.h(q);
        for (std::uint64_t q = 0; q + 1 < n; ++q) c.cx(q, q + 1);
        for (std::uint64_t q = 0; q < n; ++q) c.rx(q, 0.1 * static_cast<double>(q + 1));
        for (std::uint64_t q = sweep; q + 1 < n; q += 2) c.cz(q, q + 1);
        for (std::uint64_t q = n - 3; q < n; ++q) c.ry(q, 0.7);
        c.ccx(n - 1, 0, n - 2);
        c.cswap(1, n - 1, 0);
        c.swap(0, n - 1);
    }
    const Outcome<T> want = run_with<T>(c, 0, gate_by_gate);
    for (const auto& how : batched_forms())
        EXPECT_TRUE(same_bits(run_with<T>(c, 0, how).state, want.state)) << how.chunk_qubits;
}

// Runs on the lowest qubits are worked where they lie, the others through chunk copies;
// stretches of gates on a chunk's lowest qubits go block by block. Each way must give the
// bits of gate by gate, and each must actually be taken.
TYPED_TEST(BatchedRuns, InPlaceCopiedAndBlockedRunsGiveTheSameBits) {
    using T = TypeParam;
    constexpr std::uint64_t n = 16;
    Circuit c(n);
    for (int layer = 0; layer < 3; ++layer) {
        for (std::uint64_t q = 0; q < 10; ++q) c.u(q, 0.3 * layer + 0.1 * q, 0.2, -0.7);
        c.cx(9, 2);
        c.ccx(0, 8, 5);
        c.cswap(7, 1, 3);
        c.cz(4, 6);
        c.swap(2, 9);
        for (std::uint64_t q = 10; q < n; ++q) c.ry(q, 0.4 + 0.1 * q);  // beyond the low ten
        c.cx(n - 1, 0);
        c.ccx(n - 2, 1, n - 1);
    }
    const Outcome<T> want = run_with<T>(c, 0, gate_by_gate);
    for (const batch::Options how : {batch::Options{true, 10, 4, 3}, batch::Options{true, 10, 6, 0},
                                     batch::Options{true, 11, 2, 6}}) {
        StateVector<T> state(n);
        batch::Runner<T> runner(how);
        const std::span<const Instruction> list(c.instructions);
        for (std::size_t i = 0; i < list.size();) i = runner.apply_run(state, list, i);
        EXPECT_TRUE(same_bits(state, want.state)) << how.chunk_qubits << ", " << how.block_qubits;
        EXPECT_GT(runner.stats().in_place, 0u);
        EXPECT_GT(runner.stats().runs, runner.stats().in_place);
        EXPECT_GT(runner.stats().groups, 0u);
        EXPECT_EQ(runner.stats().gates + runner.stats().single, c.instructions.size());
    }
}

// The same ways on a state that holds signed zeros, infinities, NaNs of both signs and
// subnormals between ordinary values: every amplitude must reach its place bit for bit
// through every copy and block. Blocks of 2^7 or more: on shorter spans the kernels take
// their scalar lanes, which need not pick the same NaN as the vector lanes where two meet.
TYPED_TEST(BatchedRuns, InPlaceCopiedAndBlockedRunsOnSpecialValues) {
    using T = TypeParam;
    constexpr std::uint64_t n = 15;
    Circuit c = random_circuit(n, 150, 41);
    for (std::uint64_t q = 0; q < 10; ++q) c.u(q, 0.1 * q, 0.2, -0.7);  // a run on low qubits
    c.cswap(7, 1, 3);
    c.cz(4, 6);
    StateVector<T> start(n);
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<T> value(-1, 1);
    const T inf = std::numeric_limits<T>::infinity();
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T specials[] = {T(0), -T(0), inf, -inf, nan, -nan, std::numeric_limits<T>::denorm_min()};
    for (auto& a : start.amplitudes) {
        const auto part = [&] { return gen() % 8 == 0 ? specials[gen() % 7] : value(gen); };
        a = {part(), part()};
    }
    const auto evolve = [&](batch::Runner<T>& runner) {
        StateVector<T> state = start;
        const std::span<const Instruction> list(c.instructions);
        for (std::size_t i = 0; i < list.size();) i = runner.apply_run(state, list, i);
        return state;
    };
    batch::Runner<T> reference(gate_by_gate);
    const StateVector<T> want = evolve(reference);
    std::size_t in_place = 0, copied = 0, groups = 0;
    for (batch::Options how : {batch::Options{true, 12, 2, 7}, batch::Options{true, 12, 6, 8},
                               batch::Options{true, 11, 3, 8}, batch::Options{true, 13, 2, 13},
                               batch::Options{true, 14, 2, 7}}) {
        how.time_parts = how.chunk_qubits == 12;  // timing the parts leaves the bits alone
        batch::Runner<T> runner(how);
        EXPECT_TRUE(same_bits(evolve(runner), want)) << how.chunk_qubits << ", " << how.block_qubits;
        const auto& st = runner.stats();
        EXPECT_EQ(st.gates + st.single, c.instructions.size());
        if (how.time_parts) {
            EXPECT_GT(st.gather_seconds, 0.0);
            EXPECT_GT(st.walk_seconds, 0.0);
            EXPECT_GT(st.scatter_seconds, 0.0);
        } else {
            EXPECT_EQ(st.gather_seconds + st.walk_seconds + st.in_place_seconds, 0.0);
        }
        in_place += st.in_place;
        copied += st.runs - st.in_place;
        groups += st.groups;
    }
    EXPECT_GT(in_place, 0u);
    EXPECT_GT(copied, 0u);
    EXPECT_GT(groups, 0u);
}

// Layers of single-qubit gates of every shape go in groups within chunks and blocks; with
// groups and without, the bits are those of gate by gate.
TYPED_TEST(BatchedRuns, GroupedSingleQubitGatesGiveTheSameBits) {
    using T = TypeParam;
    constexpr std::uint64_t n = 16;
    Circuit c(n);
    for (int layer = 0; layer < 3; ++layer) {
        for (std::uint64_t q = 0; q < n; ++q) c.rx(q, 0.3 + 0.1 * double(q) + layer);
        for (std::uint64_t q = n; q-- > 0;) c.h(q);
        for (std::uint64_t q = 0; q < n; q += 2) c.rz(q, -0.2 * double(q));
        c.cz(layer, n - 1 - layer);
        for (std::uint64_t q = 1; q < n; q += 3) c.u(q, 0.1, 0.2 * double(q), -0.3);
        for (std::uint64_t q = 0; q < n; ++q) c.add_gate(Gate::of(q % 3 == 0 ? Kind::S : Kind::X), {q});
    }
    const Outcome<T> want = run_with<T>(c, 0, gate_by_gate);
    for (auto how : batched_forms()) {
        for (const std::size_t group : {0, 2, 1}) {
            how.group_gates = group;
            batch::Runner<T> runner(how);
            StateVector<T> state(n);
            const std::span<const Instruction> list(c.instructions);
            for (std::size_t i = 0; i < list.size();) i = runner.apply_run(state, list, i);
            EXPECT_TRUE(same_bits(state, want.state))
                << how.chunk_qubits << ", " << how.block_qubits << ", groups of " << group;
            if (group == 1) {
                EXPECT_EQ(runner.stats().groups, 0u);
            } else if (how.chunk_qubits >= 7) {
                EXPECT_GT(runner.stats().groups, 0u);
            }
        }
    }
}

// A stretch of single-qubit gates on distinct qubits splits into groups of three, except
// that a last gate on its own makes the final two groups of two.
TYPED_TEST(BatchedRuns, StretchesSplitIntoGroupsWithoutALoneGate) {
    using T = TypeParam;
    constexpr std::uint64_t n = 16;
    const std::pair<std::uint64_t, std::size_t> cases[] = {
        {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 3}, {8, 3}, {10, 4}};
    for (const auto& [gates, groups] : cases) {
        Circuit c(n);
        c.h(0);  // gates on a chunk's qubit 0 stay out of groups
        for (std::uint64_t q = 1; q <= gates; ++q) c.rx(q, 0.1 * double(q));
        const Outcome<T> want = run_with<T>(c, 0, gate_by_gate);
        batch::Runner<T> runner(batch::Options{true, 12, 2, 12});
        StateVector<T> state(n);
        const std::span<const Instruction> list(c.instructions);
        for (std::size_t i = 0; i < list.size();) i = runner.apply_run(state, list, i);
        EXPECT_TRUE(same_bits(state, want.state)) << gates << " gates";
        EXPECT_EQ(runner.stats().groups, groups) << gates << " gates";
    }
}

// Runs broken by measurements, resets, noise and conditions: the same seed gives the same
// draws, so the same counts and the same final state.
TYPED_TEST(BatchedRuns, TrajectoriesBrokenByEveryOtherInstruction) {
    using T = TypeParam;
    for (const std::uint64_t n : {14u, 16u}) {
        Circuit c(n);
        const Circuit gates = random_circuit(n, 120, 100 + n);
        const NoiseChannel noise[] = {NoiseChannel::depolarizing(0.2).value(),
                                      NoiseChannel::amplitude_damping(0.3).value(),
                                      NoiseChannel::bit_flip(0.25).value(),
                                      NoiseChannel::phase_flip(0.25).value()};
        for (std::size_t i = 0; i < gates.instructions.size(); ++i) {
            c.instructions.push_back(gates.instructions[i]);
            switch (i % 23) {
                case 5: c.measure(i % n, i % 5); break;
                case 9: c.add_noise(noise[i % 4], (7 * i) % n); break;
                case 13: c.reset((3 * i) % n); break;
                case 17:
                    c.x(n - 1);
                    c.c_if_last({i % 5, (i + 1) % 5}, i % 4);
                    break;
                default: break;
            }
        }
        c.global_phase = -1.1;
        for (std::uint64_t q = 0; q < 5; ++q) c.measure(q, q);
        const Outcome<T> want = run_with<T>(c, 6, gate_by_gate);
        for (const auto& how : batched_forms()) {
            const Outcome<T> got = run_with<T>(c, 6, how);
            EXPECT_TRUE(same_bits(got.state, want.state)) << n << " qubits, " << how.chunk_qubits;
            EXPECT_EQ(got.counts, want.counts);
        }
    }
}

// A bad gate inside what would be one run stops with gate-by-gate's message, and only the
// first bad gate is reported.
TEST(BatchedRunStops, SameMessageAsGateByGate) {
    const auto with = [](std::vector<Instruction> tail) {
        Circuit c(15);
        c.h(0);
        c.cx(0, 1);
        c.rx(2, 0.5);
        for (auto& ins : tail) c.instructions.push_back(std::move(ins));
        c.h(3);
        return c;
    };
    const std::vector<Circuit> cases = {
        with({Instruction::ApplyGate{Gate::of(Kind::CNOT), {4, 15}}}),
        with({Instruction::ApplyGate{Gate::of(Kind::Toffoli), {1, 2}},
              Instruction::ApplyGate{Gate::of(Kind::H), {99}}}),
        with({Instruction::ApplyGate{Gate::of(Kind::H), {2}},
              Instruction::ApplyGate{Gate::of(Kind::Fredkin), {20, 1, 2}}}),
        with({Instruction::ApplyGate{Gate::of(Kind::SWAP), {}}}),
    };
    for (const Circuit& c : cases) {
        const std::string want =
            stop_message([&] { run_with<double>(c, 1, gate_by_gate); });
        ASSERT_NE(want, "<no stop>");
        for (const auto& how : batched_forms())
            EXPECT_EQ(stop_message([&] { run_with<double>(c, 1, how); }), want);
        Circuit dynamic = c;  // the trajectory path
        dynamic.instructions.insert(dynamic.instructions.begin(), Instruction::Reset{0});
        EXPECT_EQ(stop_message([&] { run_with<float>(dynamic, 1, {}); }), want);
    }
}

}  // namespace
}  // namespace vorn_simulator
