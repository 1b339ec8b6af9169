/*
 * Checks the engine's results down to the random draws they consume. A circuit goes either through
 * the unitary path, which computes the state once and samples it with one draw per shot, or
 * through the trajectory path, which walks the instructions anew for each shot. Most tests enter
 * through run<T>(), which uses the public ExecutionEngine; others call the typed functions
 * directly so that they can inspect the generator afterwards. Because expected counts depend on
 * the seed and the draw order, taking one draw more, fewer or earlier changes them.
 */
#include "simulator/engine.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "support/stops.hpp"

#include "core/stop.hpp"

namespace vorn_simulator {
namespace {

using vorn_core::Complex;
using vorn_core::Rng;
using vorn_core::StateVector;
using Kind = Gate::Kind;
using I = Instruction;

// The first draws of Rng::from_seed(42) (reference vectors).
constexpr double d42[] = {0.5265574090027738, 0.5427252099031439, 0.6364650991438949,
                          0.4059017582307767, 0.034342817954956195, 0.4149568461853601,
                          0.7374244277243934, 0.8492516044494163, 0.1312788891674348,
                          0.0032520963529599767};
constexpr double r2 = 0.7071067811865476;

// Ties a scalar type to its result alternative and its Precision, so that run<T> cannot ask for
// one and unpack the other.
template <class T>
struct Typed;
template <>
struct Typed<float> {
    using type = SimulationResult::F32;
    static constexpr Precision precision = Precision::F32;
};
template <>
struct Typed<double> {
    using type = SimulationResult::F64;
    static constexpr Precision precision = Precision::F64;
};

// Runs through the public engine and copies out the alternative that belongs to T. A result in the
// other precision throws, which gtest reports as a failure of the calling test.
template <class T>
typename Typed<T>::type run(const Circuit& c, std::uint64_t shots, std::uint64_t seed) {
    const SimulationResult r = ExecutionEngine{seed, Typed<T>::precision}.run(c, shots);
    const auto* v = std::get_if<typename Typed<T>::type>(&r.value);
    if (v == nullptr) throw std::runtime_error("wrong result variant");
    return *v;
}

// Stricter than ==: memcmp tells -0.0 from 0.0 and accepts identical NaNs. The sizes are compared
// first, so the byte count is valid for both buffers.
template <class T>
bool bit_identical(const StateVector<T>& a, const StateVector<T>& b) {
    return a.n_qubits == b.n_qubits && a.amplitudes.size() == b.amplitudes.size() &&
           std::memcmp(a.amplitudes.data(), b.amplitudes.data(),
                       a.amplitudes.size() * sizeof(Complex<T>)) == 0;
}

// Takes both generators by value, so the caller's streams do not advance.
bool same_next_draw(Rng a, Rng b) { return a.next_f64() == b.next_f64(); }

// A generator that has already given up the stated number of draws, for comparing stream positions
// with same_next_draw.
Rng skipped(std::uint64_t seed, int draws) {
    Rng r = Rng::from_seed(seed);
    for (int i = 0; i < draws; ++i) r.next_f64();
    return r;
}

// Counts the unitary path must give: one draw per shot from a fresh generator.
template <class T>
Counts reference_counts(const StateVector<T>& s, std::uint64_t shots, std::uint64_t seed) {
    // Needs the state from a finished run. Each draw is looked up in the cumulative probabilities,
    // and the basis index found is written as a key of n_qubits characters.
    Rng rng = Rng::from_seed(seed);
    const auto cdf = measurement::build_cdf(s);
    Counts c;
    for (std::uint64_t i = 0; i < shots; ++i) {
        std::string key;
        measurement::write_basis_key(key, measurement::find_index(cdf, rng.next_f64()), s.n_qubits);
        ++c[key];
    }
    return c;
}

TEST(EngineDraws, ReferenceDrawsOfSeed42) {
    Rng rng = Rng::from_seed(42);
    // Exact equality is intended: the hand-worked results below rest on these values.
    for (double d : d42) EXPECT_EQ(rng.next_f64(), d);
}

// Draw order pinned by hand from the reference draws of seed 42 (d42 above).
TEST(EngineDraws, HandComputedRuns) {
    {   // Unitary path: H then MeasureAll; cdf [r2*r2, 1], draws d0..d4.
        Circuit c(1);
        c.h(0);
        c.measure_all();
        // The boundary is about 0.5. Draws 0.527, 0.543 and 0.636 lie above it and give "1"; 0.406
        // and 0.034 lie below and give "0".
        const auto r = run<double>(c, 5, 42);
        EXPECT_EQ(r.counts, (Counts{{"1", 3}, {"0", 2}}));
        // Sampling leaves the state as it was: both amplitudes are still r2 after five shots.
        EXPECT_EQ(r.statevector.amplitudes[0], (Complex<double>{r2, 0}));
        EXPECT_EQ(r.statevector.amplitudes[1], (Complex<double>{r2, 0}));
    }
    {   // Trajectory path, three draws per trajectory: measure q0, noise on q1, measure q1.
        Circuit c(2);
        c.h(0);
        c.measure(0, 0);
        c.x(1);
        // Wraps the X on qubit 1, so it runs when bit 0 is 1. The instructions after the first
        // measurement also make the circuit dynamic.
        c.c_if_last({0}, 1);
        c.add_noise(NoiseChannel::bit_flip(0.5).value(), 1);
        c.measure(1, 1);
        // t1: d0 >= p1 -> 0, no X, d1 no flip, "00"; t2: d3 < p1 -> 1, X, d4 flips back,
        // "01"; t3: d6 -> 0, d7 no flip, "00".
        Rng rng = Rng::from_seed(42);
        const auto r = engine::run_typed_trajectory<double>(c, 3, rng);
        EXPECT_EQ(r.counts, (Counts{{"00", 2}, {"01", 1}}));
        // Three trajectories of three draws use d0 to d8, so the next one must be d9.
        EXPECT_EQ(rng.next_f64(), d42[9]);

        // Last trajectory: q0 collapsed to 0 (renormalised), then q1 measured 0 (again).
        const double f1 = 1.0 / std::sqrt(r2 * r2);
        const double a = r2 * f1;
        const double f2 = 1.0 / std::sqrt(a * a);
        const vorn_core::Amplitudes<double> want = {{a * f2, 0}, {0, 0}, {0, 0}, {0, 0}};
        EXPECT_EQ(r.statevector.amplitudes, want);
        EXPECT_EQ(run<double>(c, 3, 42).counts, r.counts);
    }
    {   // Measure and MeasureAll: the key comes from sample_once after the walk, 2 characters.
        Circuit c(2);
        c.h(0);
        // Bit index 4 raises n_cbits to 5, yet the keys have two characters: with a MeasureAll
        // present they come from the qubits, not from the classical bits.
        c.measure(0, 4);
        c.h(0);
        c.measure_all();
        EXPECT_EQ(c.n_cbits, 5u);
        // t1: d0 -> 0, H, d1 > |amp0|^2 ~ 0.5 -> "01"; t2: d2 -> 0, H, d3 < 0.5 -> "00".
        Rng rng = Rng::from_seed(42);
        const auto r = engine::run_typed_trajectory<double>(c, 2, rng);
        EXPECT_EQ(r.counts, (Counts{{"01", 1}, {"00", 1}}));
        // Each trajectory takes one draw for the Measure and one for the final sample, so two of
        // them use d0 to d3.
        EXPECT_EQ(rng.next_f64(), d42[4]);
    }
}

TEST(EngineRuns, SeededRunsAreBitForBitReproducible) {
    Circuit c(3);
    c.h(0), c.rx(1, 0.3), c.cx(0, 2), c.ry(2, 1.1);
    // Noise, a reset, mid-circuit measurements and a condition together force the trajectory path
    // and make its outcome depend on many draws.
    c.add_noise(NoiseChannel::depolarizing(0.3).value(), 0);
    c.add_noise(NoiseChannel::amplitude_damping(0.4).value(), 2);
    c.measure(0, 0);
    c.reset(1);
    c.t(1), c.h(1);
    c.measure(1, 1);
    c.z(2);
    // The Z runs when bits 0 and 1 are both 1, since 1 + 2 = 3.
    c.c_if_last({0, 1}, 3);
    c.measure(2, 2);
    c.global_phase = 0.7;

    const auto a = run<double>(c, 300, 2024);
    const auto b = run<double>(c, 300, 2024);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_TRUE(bit_identical(a.statevector, b.statevector));
    // Guards the test itself: with a single possible key, equal counts would prove little.
    EXPECT_GT(a.counts.size(), 2u);

    const auto f = run<float>(c, 300, 2024);
    const auto g = run<float>(c, 300, 2024);
    EXPECT_EQ(f.counts, g.counts);
    EXPECT_TRUE(bit_identical(f.statevector, g.statevector));

    std::uint64_t total = 0;
    for (const auto& [k, n] : a.counts) {
        total += n;
        // The highest bit written is 2, so keys have three characters, one per classical bit.
        EXPECT_EQ(k.size(), 3u);
    }
    EXPECT_EQ(total, 300u);
}

TEST(EngineRuns, UnitaryPathCountsAndKeys) {
    Circuit x(1);
    x.x(0);
    x.measure(0, 0);
    // A measurement with nothing after it can be sampled from the final state, so no trajectories
    // are needed.
    EXPECT_FALSE(engine::needs_trajectories(x));
    EXPECT_EQ(run<double>(x, 50, 1).counts, (Counts{{"1", 50}}));

    // A gate after the measurement makes it dynamic: shots trajectories, same counts.
    Circuit xd(2);
    xd.x(0);
    xd.measure(0, 0);
    xd.x(1);
    EXPECT_TRUE(engine::needs_trajectories(xd));
    EXPECT_EQ(run<float>(xd, 50, 1).counts, (Counts{{"1", 50}}));

    // Bits 1 and 0 never written.
    Circuit high(1);
    high.x(0);
    high.measure(0, 2);
    // Bit 0 is the rightmost character, so bit 2 is the leftmost of three and the unwritten bits
    // read 0.
    EXPECT_EQ(run<double>(high, 7, 1).counts, (Counts{{"100", 7}}));

    // Bell pair measured into two bits; counts by the reference draws.
    Circuit bell(2);
    bell.h(0), bell.cx(0, 1);
    // The qubits are measured into swapped bits. A Bell pair yields just "00" and "11", which read
    // the same either way, so the reference keys can be used unchanged.
    bell.measure(1, 0), bell.measure(0, 1);
    const auto br = run<double>(bell, 2000, 77);
    Counts want;
    for (const auto& [k, n] : reference_counts(br.statevector, 2000, 77)) want[k] += n;
    EXPECT_EQ(br.counts, want);
    EXPECT_EQ(br.counts.size(), 2u);

    // H then MeasureAll: only "0" and "1", summing to the shots.
    Circuit h(1);
    h.h(0);
    h.measure_all();
    const auto hr = run<double>(h, 1000, 9);
    EXPECT_EQ(hr.counts.size(), 2u);
    EXPECT_EQ(hr.counts.at("0") + hr.counts.at("1"), 1000u);
    EXPECT_EQ(run<double>(h, 1000, 9).counts, hr.counts);
}

TEST(EngineRuns, ConditionsOnTheTrajectoryPath) {
    // Bit 0 is 1 here. With value 1 the X runs and both bits end as 1, "11"; with value 0 it is
    // skipped and only bit 0 is set, "01".
    for (std::uint64_t value : {1u, 0u}) {
        Circuit c(2);
        c.x(0);
        c.measure(0, 0);
        c.x(1);
        c.c_if_last({0}, value);
        c.measure(1, 1);
        EXPECT_EQ(run<double>(c, 20, 3).counts, (Counts{{value == 1 ? "11" : "01", 20}}));
    }

    // Indices at or beyond n_cbits read 0; nested conditions are tested in turn.
    Circuit c(2);
    c.x(0);
    c.measure(0, 0);
    // Pushed directly, because c_if_last would raise n_cbits to cover 9 and 40. Bit 0 is 1 and bit
    // 9 reads 0, which packs to 1, the first entry being the lowest bit; bit 40 then reads 0 and
    // matches the inner value, so qubit 1 is flipped.
    c.instructions.push_back(I::IfEq({0, 9}, 1, I::IfEq({40}, 0, I::ApplyGate{Gate::of(Kind::X), {1}})));
    c.instructions.push_back(I::IfEq({0}, 0, I::ApplyGate{Gate::of(Kind::X), {0}}));  // never runs
    c.measure(1, 1);
    c.measure(0, 2);
    EXPECT_EQ(run<double>(c, 10, 3).counts, (Counts{{"111", 10}}));
}

TEST(EngineRuns, MeasureAllActsAtTheEndOfEachTrajectory) {
    Circuit c(1);
    // Placed before the H on purpose. Measuring at this point would give "0" each time; seeing
    // both keys shows that sampling waits for the end of the walk.
    c.measure_all();
    c.h(0);
    EXPECT_TRUE(engine::needs_trajectories(c));
    const auto r = run<double>(c, 400, 5);
    ASSERT_EQ(r.counts.size(), 2u);
    EXPECT_EQ(r.counts.at("0") + r.counts.at("1"), 400u);
    // The state is not collapsed by the MeasureAll.
    EXPECT_EQ(r.statevector.amplitudes[0], (Complex<double>{r2, 0}));
    EXPECT_EQ(r.statevector.amplitudes[1], (Complex<double>{r2, 0}));
}

TEST(EngineRuns, NoisyCircuitWithoutMeasurementsKeepsTheLastTrajectory) {
    Circuit c(1);
    c.add_noise(NoiseChannel::bit_flip(0.5).value(), 0);
    // One draw per trajectory: the k-th trajectory flips iff d42[k-1] < 0.5.
    for (std::uint64_t shots : {5u, 3u, 4u}) {
        // The number of shots chooses which trajectory is the last: 5 ends on 0.034 and flips, 3
        // ends on 0.636 and does not, 4 ends on 0.406 and flips.
        const auto r = run<double>(c, shots, 42);
        EXPECT_TRUE(r.counts.empty());
        const bool flipped = d42[shots - 1] < 0.5;
        EXPECT_EQ(r.statevector.amplitudes[flipped ? 1 : 0], (Complex<double>{1, 0})) << shots;
        EXPECT_EQ(r.statevector.amplitudes[flipped ? 0 : 1], (Complex<double>{0, 0})) << shots;
    }
}

TEST(EngineRuns, ZeroShotsOnBothPaths) {
    Circuit u(2);
    u.h(0), u.cx(0, 1), u.measure_all();
    Rng rng = Rng::from_seed(42);
    const auto r0 = engine::run_typed_unitary<double>(u, 0, rng);
    EXPECT_TRUE(r0.counts.empty());
    EXPECT_TRUE(same_next_draw(rng, Rng::from_seed(42)));  // no draw taken
    // The state does not depend on the number of shots, so zero shots still return the full result
    // of the gates.
    EXPECT_TRUE(bit_identical(r0.statevector, run<double>(u, 5, 42).statevector));
    EXPECT_TRUE(run<double>(u, 0, 42).counts.empty());

    // Trajectory path: exactly one trajectory with its three draws, no sample_once.
    Circuit t(2);
    t.h(0);
    // With probability 0 the flip cannot happen, but the channel still takes its draw. The
    // measurement and the reset take one each, which makes three.
    t.add_noise(NoiseChannel::phase_flip(0.0).value(), 0);
    t.measure(0, 0);
    t.reset(1);
    t.measure_all();
    Rng trng = Rng::from_seed(42);
    const auto t0 = engine::run_typed_trajectory<float>(t, 0, trng);
    EXPECT_TRUE(t0.counts.empty());
    EXPECT_TRUE(same_next_draw(trng, skipped(42, 3)));
    // d42[1] >= p1, so qubit 0 collapsed to 0.
    EXPECT_EQ(t0.statevector.amplitudes[1], Complex<float>{});
    EXPECT_NEAR(t0.statevector.amplitudes[0].re, 1.0f, 1e-6f);
}

TEST(EngineRuns, PrecisionsDrawFromTheSameStream) {
    Circuit c(3);
    c.h(0), c.ry(1, 0.8), c.cx(0, 2), c.rz(2, 0.4), c.h(2), c.measure_all();
    const auto f = run<float>(c, 3000, 12345);
    const auto d = run<double>(c, 3000, 12345);
    // Each precision is checked against probabilities built from its own amplitudes, so rounding
    // differences between float and double cannot upset these two comparisons.
    EXPECT_EQ(f.counts, reference_counts(f.statevector, 3000, 12345));
    EXPECT_EQ(d.counts, reference_counts(d.statevector, 3000, 12345));
    EXPECT_EQ(f.counts, d.counts);  // no draw lands between the two precisions' sums here
}

TEST(EngineGlobalPhase, ZeroLeavesTheStateUntouched) {
    Circuit c(2);
    c.h(0), c.y(1), c.sdg(0), c.measure_all();
    const auto plain = run<double>(c, 10, 4);
    // -0.0 compares equal to 0, so both signs must skip the rotation.
    for (double phase : {0.0, -0.0}) {
        c.global_phase = phase;
        EXPECT_TRUE(bit_identical(run<double>(c, 10, 4).statevector, plain.statevector));
    }
    StateVector<float> s(2);
    // Signed zeros reveal a rotation that should have been skipped: with cosine 1 and sine -0.0,
    // the first real part would be -0.0 * 1 - 1 * -0.0 = +0.0, which changes its bits.
    s.amplitudes = {{-0.0f, 1}, {0.5f, -0.0f}, {0, 0}, {0, 0}};
    const auto before = s;
    engine::apply_global_phase(s, -0.0);
    EXPECT_TRUE(bit_identical(s, before));
}

TEST(EngineGlobalPhase, AppliedAfterTheLastInstructionInBothPrecisions) {
    const double pi = 3.141592653589793;
    Circuit c(1);
    // No gate is needed: the initial amplitude 1 at index 0 turns directly into (cos pi, sin pi).
    c.global_phase = pi;
    const auto d = run<double>(c, 1, 1);
    EXPECT_EQ(d.statevector.amplitudes[0], (Complex<double>{std::cos(pi), std::sin(pi)}));
    EXPECT_EQ(d.statevector.amplitudes[1], (Complex<double>{0, 0}));
    const auto f = run<float>(c, 1, 1);
    // The expected values are computed in double and then narrowed; calling the float functions
    // instead could differ in the last bit.
    EXPECT_EQ(f.statevector.amplitudes[0],
              (Complex<float>{static_cast<float>(std::cos(pi)), static_cast<float>(std::sin(pi))}));

    // Per trajectory too: X, reset-free dynamic circuit, phase pi/2 on |1>.
    Circuit t(1);
    // The id changes no amplitude, but as a gate after a measurement it sends the circuit down the
    // trajectory path.
    t.x(0), t.measure(0, 0), t.id(0);
    t.global_phase = pi / 2;
    const auto tr = run<double>(t, 3, 1);
    const double c2 = std::cos(pi / 2), s2 = std::sin(pi / 2);
    // Written out as the full complex product, zero terms included, to follow the same arithmetic
    // under exact comparison.
    EXPECT_EQ(tr.statevector.amplitudes[1], (Complex<double>{1 * c2 - 0 * s2, 1 * s2 + 0 * c2}));
    EXPECT_EQ(tr.counts, (Counts{{"1", 3}}));

    // NaN compares unequal to 0: every amplitude becomes NaN.
    StateVector<double> s(1);
    engine::apply_global_phase(s, std::numeric_limits<double>::quiet_NaN());
    for (const auto& a : s.amplitudes) EXPECT_TRUE(std::isnan(a.re) && std::isnan(a.im));
}

template <class T>
class GateMapping : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(GateMapping, Precisions);

TYPED_TEST(GateMapping, MultiQubitGatesAndTargetLists) {
    using T = TypeParam;
    // Clears index 0 before setting the wanted one, because a new state starts with its 1 there.
    // The order also lets index 0 itself be requested.
    const auto basis = [](std::size_t index) {
        StateVector<T> s(3);
        s.amplitudes[0] = {};
        s.amplitudes[index] = {T(1), T(0)};
        return s;
    };
    // Finds the single basis state a gate moved the amplitude to, negated when the amplitude is
    // -1. The fallback 99 lies outside the eight indices, so a spread or wrong amplitude matches
    // no case.
    const auto where = [](const StateVector<T>& s) {
        for (std::size_t i = 0; i < s.amplitudes.size(); ++i)
            if (s.amplitudes[i] == Complex<T>{T(1), T(0)}) return static_cast<int>(i);
            else if (s.amplitudes[i] == Complex<T>{T(-1), T(0)}) return -static_cast<int>(i);
        return 99;
    };
    // Bit k of an index is qubit k, and controls come first in the target list. CNOT on {0, 2}
    // takes 0b001 to 0b101, since qubit 0 is set, but leaves 0b100 alone. In the last row, 9 is
    // past the state yet harmless, because CNOT reads two entries.
    const struct {
        Gate gate;
        std::vector<std::uint64_t> targets;
        std::size_t from;
        int to;  // negative: amplitude -1 there
    } cases[] = {
        {Gate::of(Kind::CNOT), {0, 2}, 0b001, 0b101},
        {Gate::of(Kind::CNOT), {0, 2}, 0b100, 0b100},
        {Gate::of(Kind::CZ), {2, 0}, 0b101, -0b101},
        {Gate::of(Kind::CZ), {2, 0}, 0b100, 0b100},
        {Gate::of(Kind::SWAP), {0, 1}, 0b001, 0b010},
        {Gate::of(Kind::SWAP), {1, 2}, 0b010, 0b100},
        {Gate::of(Kind::Toffoli), {0, 1, 2}, 0b011, 0b111},
        {Gate::of(Kind::Toffoli), {0, 1, 2}, 0b001, 0b001},
        {Gate::of(Kind::Fredkin), {0, 1, 2}, 0b011, 0b101},
        {Gate::of(Kind::Fredkin), {0, 1, 2}, 0b010, 0b010},
        {Gate::of(Kind::X), {1, 0, 2}, 0b000, 0b010},  // extra entries ignored
        {Gate::of(Kind::CNOT), {1, 0, 9}, 0b010, 0b011},
    };
    for (const auto& c : cases) {
        auto s = basis(c.from);
        engine::apply_gate_typed(s, c.gate, c.targets);
        EXPECT_EQ(where(s), c.to) << record_text(c.gate);
    }

    // H with [0, 1] acts on qubit 0 only.
    StateVector<T> a(2), b(2);
    engine::apply_gate_typed(a, Gate::of(Kind::H), {0, 1});
    engine::apply_gate_typed(b, Gate::of(Kind::H), {0});
    EXPECT_TRUE(bit_identical(a, b));

    // Short lists and targets past the state stop before the state changes.
    StateVector<T> s(2);
    const auto before = s;
    EXPECT_NE(stop_message([&] { engine::apply_gate_typed(s, Gate::of(Kind::CNOT), {0}); }), "<no stop>");
    EXPECT_NE(stop_message([&] { engine::apply_gate_typed(s, Gate::of(Kind::Fredkin), {0, 1}); }), "<no stop>");
    EXPECT_NE(stop_message([&] { engine::apply_gate_typed(s, Gate::of(Kind::H), {}); }), "<no stop>");
    // The list has the right length here, but qubit 2 does not exist in a two-qubit state.
    EXPECT_NE(stop_message([&] { engine::apply_gate_typed(s, Gate::of(Kind::CZ), {0, 2}); }), "<no stop>");
    EXPECT_TRUE(bit_identical(s, before));
}

TEST(EngineStops, CircuitsTheEngineCannotRun) {
    // The stop text says that the number of qubits must be at least 1.
    const std::string zero = "qubit 수는 1 이상이어야 합니다";
    Circuit empty(0);
    EXPECT_EQ(stop_message([&] { run<double>(empty, 10, 1); }), zero);
    Circuit all(0);
    all.measure_all();
    EXPECT_EQ(stop_message([&] { run<float>(all, 10, 1); }), zero);
    Circuit dynamic(0);
    // Pushed directly, since the builder refuses any qubit when n_qubits is 0. Zero shots still
    // walk one trajectory, so the stop is expected there too.
    dynamic.instructions.push_back(I::Reset{0});
    EXPECT_EQ(stop_message([&] { run<double>(dynamic, 0, 1); }), zero);

    // 2^64 amplitudes cannot be counted in 64 bits. With 60 qubits the count fits, but 2^60
    // amplitudes of two floats come to 2^63 bytes.
    EXPECT_NE(stop_message([&] { run<double>(Circuit(64), 1, 1); }), "<no stop>");
    EXPECT_NE(stop_message([&] { run<float>(Circuit(60), 1, 1); }), "<no stop>");

    // A short target list, reached through add_gate.
    Circuit shortl(2);
    shortl.add_gate(Gate::of(Kind::CNOT), {1});
    EXPECT_NE(stop_message([&] { run<double>(shortl, 1, 1); }), "<no stop>");

    // Classical bits too many to allocate, on both paths.
    Circuit wide(1);
    wide.measure(0, std::uint64_t{1} << 40);
    EXPECT_NE(stop_message([&] { run<double>(wide, 1, 1); }), "<no stop>");
    // A gate after the measurement makes the circuit dynamic, so the second run reaches the
    // trajectory path.
    wide.h(0);
    EXPECT_NE(stop_message([&] { run<double>(wide, 1, 1); }), "<no stop>");

    // Qubit indices that bypassed the builders.
    Circuit bad(1);
    // A lone Measure keeps the circuit static; the Reset added below makes it dynamic, so
    // out-of-range qubits are tried on both paths.
    bad.instructions.push_back(I::Measure{3, 0});
    EXPECT_NE(stop_message([&] { run<double>(bad, 1, 1); }), "<no stop>");
    bad.instructions.push_back(I::Reset{5});
    EXPECT_NE(stop_message([&] { run<double>(bad, 1, 1); }), "<no stop>");

    // The unitary path's unreachable cases.
    Circuit noisy(1);
    noisy.add_noise(NoiseChannel::bit_flip(0.1).value(), 0);
    Rng rng = Rng::from_seed(1);
    // Called directly, because run would choose the trajectory path for noise or a reset and never
    // get here.
    EXPECT_EQ(stop_message([&] { engine::run_typed_unitary<double>(noisy, 1, rng); }),
              "run_typed_unitary called with noise instruction");
    Circuit reset(1);
    reset.reset(0);
    EXPECT_EQ(stop_message([&] { engine::run_typed_unitary<float>(reset, 1, rng); }),
              "run_typed_unitary called with dynamic instruction");
}

TEST(EngineRuns, ResultVariantFollowsThePrecision) {
    Circuit c(1);
    const ExecutionEngine f32{1, Precision::F32};
    const ExecutionEngine f64{1, Precision::F64};
    // Pins the order of the variant's alternatives, float first, for code that relies on the
    // index.
    EXPECT_EQ(f32.run(c, 1).value.index(), 0u);
    EXPECT_EQ(f64.run(c, 1).value.index(), 1u);
    // Without a seed the generator is keyed from entropy; a certain outcome still holds.
    c.x(0);
    c.measure_all();
    // The seed is unknown, so only an outcome with probability 1 can be checked: after the X,
    // eight shots must all give "1".
    const auto r = ExecutionEngine{std::nullopt, Precision::F64}.run(c, 8);
    EXPECT_EQ(std::get<SimulationResult::F64>(r.value).counts, (Counts{{"1", 8}}));
}

}  // namespace
}  // namespace vorn_simulator
