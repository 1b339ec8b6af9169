/*
 * Checks noise channels on state vectors by predicting each random choice instead of gathering
 * statistics. Tests that follow the draws seed two generators alike: one goes into the code under
 * test, the other, the twin, is advanced by hand, and its next value tells which operator must
 * have been picked. The two have to stay in step, one draw per application, or later predictions
 * in the same loop are off. Expected states come from the plain gate kernels or from amplitudes
 * worked out by hand, compared by bits where rounding is not tolerated. Other tests pin the
 * constructors' range check, the texts, and the Kraus norm and renormalisation.
 */
#include "core/noise.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/operations.hpp"
#include "core/stop.hpp"

namespace {

using vorn_core::Complex;
using vorn_core::Gate;
using vorn_core::Matrix2;
using vorn_core::NoiseChannel;
using vorn_core::Rng;
using vorn_core::StateVector;
using K = NoiseChannel::Family;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares bytes, so +0 and -0 differ and a NaN equals only a NaN with the same bits; == on the
// values would say the opposite in both cases. The sizes are compared first because memcmp reads
// a's length from both buffers.
template <class T>
bool same_bits(const StateVector<T>& a, const StateVector<T>& b) {
    return a.amplitudes.size() == b.amplitudes.size() &&
           std::memcmp(a.amplitudes.data(), b.amplitudes.data(),
                       a.amplitudes.size() * sizeof(Complex<T>)) == 0;
}

// Takes value() without asking ok() first, so x has to lie in [0, 1]. Tests of refused parameters
// call the constructors themselves.
NoiseChannel make(K kind, double x) {
    switch (kind) {
        case K::BitFlip: return NoiseChannel::bit_flip(x).value();
        case K::PhaseFlip: return NoiseChannel::phase_flip(x).value();
        case K::Depolarizing: return NoiseChannel::depolarizing(x).value();
        case K::AmplitudeDamping: return NoiseChannel::amplitude_damping(x).value();
    }
    // Reached only when kind is none of the enumerators above; it gives the function a return
    // value on that path too.
    return {};
}

TEST(NoiseConstructors, AcceptTheClosedUnitInterval) {
    // -0.0 compares equal to 0 and so belongs to the interval, and 1e-300 shows that tiny
    // parameters are not rounded to zero.
    for (double x : {0.0, 1.0, -0.0, 0.5, 1e-300}) {
        for (K kind : {K::BitFlip, K::PhaseFlip, K::Depolarizing, K::AmplitudeDamping}) {
            const NoiseChannel c = make(kind, x);
            EXPECT_EQ(c.family, kind);
            // Compared as bits because == would accept +0.0 where -0.0 was passed in.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(c.param), std::bit_cast<std::uint64_t>(x));
        }
    }
}

TEST(NoiseConstructors, RefuseWithThePlainNumber) {
    using Ctor = vorn_core::Result<NoiseChannel, std::string> (*)(double);
    // 1.0000000000000002 is the next double above 1, so the upper bound has no tolerance. NaN
    // fails every ordered comparison, so a check of the form x < 0 || x > 1 would let it through;
    // its rows demand a refusal.
    const struct {
        Ctor ctor;
        double x;
        const char* message;
    } cases[] = {
        {NoiseChannel::bit_flip, 1.0000000000000002,
         "bit_flip: p must be in [0, 1], got 1.0000000000000002"},
        {NoiseChannel::bit_flip, kNaN, "bit_flip: p must be in [0, 1], got NaN"},
        {NoiseChannel::bit_flip, kInf, "bit_flip: p must be in [0, 1], got inf"},
        {NoiseChannel::bit_flip, 1.5, "bit_flip: p must be in [0, 1], got 1.5"},
        {NoiseChannel::phase_flip, -0.1, "phase_flip: p must be in [0, 1], got -0.1"},
        {NoiseChannel::phase_flip, -kInf, "phase_flip: p must be in [0, 1], got -inf"},
        {NoiseChannel::depolarizing, 2.0, "depolarizing: p must be in [0, 1], got 2"},
        {NoiseChannel::depolarizing, -0.25, "depolarizing: p must be in [0, 1], got -0.25"},
        {NoiseChannel::amplitude_damping, kNaN,
         "amplitude_damping: gamma must be in [0, 1], got NaN"},
        {NoiseChannel::amplitude_damping, 1e20,
         "amplitude_damping: gamma must be in [0, 1], got 100000000000000000000"},
    };
    for (const auto& c : cases) {
        const auto r = c.ctor(c.x);
        // ASSERT ends the test here, since error() on the next line has a meaning only for a
        // refused parameter.
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    // Written without an exponent, -1e-300 starts with hundreds of zeros, so just the beginning of
    // the message is compared. rfind with position 0 can match only at the start of the string,
    // where it returns 0.
    const auto tiny = NoiseChannel::bit_flip(-1e-300);
    ASSERT_FALSE(tiny.ok());
    EXPECT_EQ(tiny.error().rfind("bit_flip: p must be in [0, 1], got -0.000", 0), 0u);
}

// The number form differs from that of the refusals: 1 is written 1.0, and a small value takes an
// exponent once it is below 0.0001. The field is called gamma for amplitude damping and p for the
// rest.
TEST(NoiseRecordText, VariantFieldAndRecordNumber) {
    const struct {
        NoiseChannel c;
        const char* text;
    } cases[] = {
        {make(K::BitFlip, 0.1), "BitFlip { p: 0.1 }"},
        {make(K::PhaseFlip, 0.5), "PhaseFlip { p: 0.5 }"},
        {make(K::Depolarizing, 1.0), "Depolarizing { p: 1.0 }"},
        {make(K::AmplitudeDamping, 0.00001), "AmplitudeDamping { gamma: 1e-5 }"},
        {make(K::AmplitudeDamping, 0.0001), "AmplitudeDamping { gamma: 0.0001 }"},
        {make(K::BitFlip, 0.0), "BitFlip { p: 0.0 }"},
        {make(K::PhaseFlip, -0.0), "PhaseFlip { p: -0.0 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(vorn_core::record_text(c.c), c.text);
}

// Every application takes exactly one draw, whatever the channel and parameter.
TEST(NoiseApply, ExactlyOneDrawPerApplication) {
    for (K kind : {K::BitFlip, K::PhaseFlip, K::Depolarizing, K::AmplitudeDamping}) {
        for (double x : {0.0, 0.3, 1.0}) {
            // With n = 1 the targets n - 1 and 0 are the same qubit; with n = 14 they are the two
            // ends of a vector long enough for the pool.
            for (std::size_t n : {1, 14}) {
                StateVector<double> s(n);
                StateVector<float> f(n);
                Rng rng = Rng::from_seed(77);
                Rng twin = Rng::from_seed(77);
                const NoiseChannel c = make(kind, x);
                // Both precisions draw from one generator, so five rounds make ten applications,
                // matched by the twin's ten draws below.
                for (int i = 0; i < 5; ++i) {
                    c.apply_to(s, n - 1, rng);
                    c.apply_to(f, 0, rng);
                }
                for (int i = 0; i < 10; ++i) twin.next_f64();
                // Equal next values mean equal positions in the sequence. A channel that skipped
                // its draw at parameter 0, or took a second one, would leave rng out of step with
                // twin.
                EXPECT_EQ(rng.next_f64(), twin.next_f64())
                    << vorn_core::record_text(c) << " n=" << n;
            }
        }
    }
}

TEST(NoiseApply, TargetOutOfRangeStopsBeforeDrawing) {
    StateVector<double> s(3);
    const StateVector<double> before = s;
    Rng rng = Rng::from_seed(5);
    Rng twin = Rng::from_seed(5);
    try {
        // With p = 1 a valid target would be flipped whatever the draw, so the unchanged state
        // checked below cannot be put down to luck.
        make(K::BitFlip, 1.0).apply_to(s, 3, rng);
        ADD_FAILURE() << "no stop";
    } catch (const vorn_core::Stop& e) {
        EXPECT_EQ(e.message, "NoiseChannel::apply_to: target 3 가 범위 벗어남 (n_qubits=3)");
    }
    EXPECT_THROW(make(K::AmplitudeDamping, 0.5).apply_to(s, 100, rng), vorn_core::Stop);
    EXPECT_TRUE(same_bits(s, before));
    // twin has not been advanced at all, so equality shows that both refused calls stopped before
    // taking a draw.
    EXPECT_EQ(rng.next_f64(), twin.next_f64());

    // The contents of the operators do not matter here, as the target is refused first. The
    // message carries the name of the function called directly, not that of apply_to.
    std::vector<Matrix2<double>> ops(2);
    try {
        vorn_core::noise::apply_kraus_single_qubit(s, ops, 4, rng);
        ADD_FAILURE() << "no stop";
    } catch (const vorn_core::Stop& e) {
        EXPECT_EQ(e.message, "apply_kraus_single_qubit: target 4 가 범위 벗어남 (n_qubits=3)");
    }
}

// Works on a copy and leaves s alone, so one initial state can give the X, Y and Z results side by
// side.
template <class T>
StateVector<T> after_gate(const StateVector<T>& s, Gate::Kind g, std::size_t target) {
    StateVector<T> out = s;
    vorn_core::operations::apply_single_qubit_gate(out, Gate::of(g).matrix_2x2<T>(), target);
    return out;
}

// A state on which X, Y and Z give three different results.
template <class T>
StateVector<T> probe_state(std::size_t n) {
    StateVector<T> s(n);
    for (std::size_t i = 0; i < s.amplitudes.size(); ++i) {
        // Real parts repeat every 7 indices and imaginary parts every 5, so a pair of values comes
        // back only after 35, and no part is zero; i = 0 gives (0.01, -0.02). The state is not
        // normalised, which is fine as long as it is compared only with gates applied to the same
        // amplitudes.
        s.amplitudes[i] = {static_cast<T>(0.01 * double(i % 7 + 1)),
                           static_cast<T>(-0.02 * double(i % 5 + 1))};
    }
    return s;
}

// The outcome of each application follows the twin generator's draw and the thresholds.
template <class T>
void expect_unitary_channel_outcomes(std::size_t n) {
    const std::size_t target = n - 1;
    const StateVector<T> init = probe_state<T>(n);
    const StateVector<T> x = after_gate(init, Gate::Kind::X, target);
    const StateVector<T> y = after_gate(init, Gate::Kind::Y, target);
    const StateVector<T> z = after_gate(init, Gate::Kind::Z, target);
    Rng rng = Rng::from_seed(2024);
    Rng twin = Rng::from_seed(2024);
    int seen[4] = {0, 0, 0, 0};
    for (int i = 0; i < 200; ++i) {
        // Depolarizing with p = 1: l = 0.25, t1 = 0.5, t2 = 0.75.
        StateVector<T> s = init;
        make(K::Depolarizing, 1.0).apply_to(s, target, rng);
        const double r = twin.next_f64();
        // Each bound belongs to the outcome above it: r = 0.25 already means X and r = 0.5 means
        // Y.
        const int want = r < 0.25 ? 0 : r < 0.5 ? 1 : r < 0.75 ? 2 : 3;
        // The order identity, X, Y, Z is part of the check. A channel that exchanged Y and Z would
        // have the right frequencies but fail here.
        const StateVector<T>* expected[4] = {&init, &x, &y, &z};
        EXPECT_TRUE(same_bits(s, *expected[want])) << "r=" << r;
        ++seen[want];

        // Bit flip and phase flip with p = 0.5: X or Z exactly when r < 0.5.
        StateVector<T> b = init;
        // The twin is read inside the comparison that follows each application. Its three reads
        // per round must keep the order of the three apply_to calls on rng.
        make(K::BitFlip, 0.5).apply_to(b, target, rng);
        EXPECT_TRUE(same_bits(b, twin.next_f64() < 0.5 ? x : init));
        StateVector<T> ph = init;
        make(K::PhaseFlip, 0.5).apply_to(ph, target, rng);
        EXPECT_TRUE(same_bits(ph, twin.next_f64() < 0.5 ? z : init));
    }
    // 200 draws over four equal outcomes average 50 each, so more than 20 shows that each branch
    // was really taken. The seed is fixed, so the counts are the same in every run.
    for (int k = 0; k < 4; ++k) EXPECT_GT(seen[k], 20) << k;
}

TEST(NoiseApply, UnitaryChannelsFollowTheDraw) {
    expect_unitary_channel_outcomes<double>(2);
    expect_unitary_channel_outcomes<float>(2);
    expect_unitary_channel_outcomes<double>(13);  // operator through the pool
}

TEST(NoiseApply, CertainAndImpossibleFlips) {
    const StateVector<double> init = probe_state<double>(3);
    Rng rng = Rng::from_seed(9);
    // Draws lie in [0, 1), so r < 1 holds for each one and r < 0 for none; the rounds repeat this
    // over fifty different stretches of the sequence.
    for (int i = 0; i < 50; ++i) {
        StateVector<double> s = init;
        make(K::BitFlip, 1.0).apply_to(s, 1, rng);
        EXPECT_TRUE(same_bits(s, after_gate(init, Gate::Kind::X, 1)));
        s = init;
        make(K::PhaseFlip, 1.0).apply_to(s, 2, rng);
        EXPECT_TRUE(same_bits(s, after_gate(init, Gate::Kind::Z, 2)));
        s = init;
        // The three are chained on one copy, as channels that do nothing must together leave the
        // starting bits.
        for (K kind : {K::BitFlip, K::PhaseFlip, K::Depolarizing}) make(kind, 0.0).apply_to(s, 0, rng);
        EXPECT_TRUE(same_bits(s, init));
    }
}

TEST(NoiseKraus, NormOfEachOperator) {
    StateVector<double> s(2);
    // Each amplitude has squared modulus 0.25, so the state has norm 1 whatever the phases, which
    // must not enter the result.
    s.amplitudes = {{0.5, 0.0}, {0.0, 0.5}, {-0.5, 0.0}, {0.0, -0.5}};
    const double g = 0.36;
    // These are the two operators of amplitude damping, stored row by row. With g = 0.36 the
    // entries are 0.8 and 0.6, and the expected norms 0.5 + 0.5 * 0.64 = 0.82 and 0.5 * 0.36 =
    // 0.18 add up to 1.
    const Matrix2<double> k0 = {{{1, 0}, {0, 0}, {0, 0}, {std::sqrt(1 - g), 0}}};
    const Matrix2<double> k1 = {{{0, 0}, {std::sqrt(g), 0}, {0, 0}, {0, 0}}};
    // Qubit 1: pairs (0, 2) and (1, 3); population 0.5 in each half.
    EXPECT_DOUBLE_EQ(vorn_core::noise::kraus_norm_sq(s, k0, 1), 0.5 + 0.5 * (1 - g));
    EXPECT_DOUBLE_EQ(vorn_core::noise::kraus_norm_sq(s, k1, 1), 0.5 * g);

    // f32 squares in f32 and widens each |b|^2 before the f64 sum.
    StateVector<float> f(1);
    f.amplitudes = {{0.1f, 0.2f}, {0.3f, -0.4f}};
    const Matrix2<float> id = Gate::of(Gate::Kind::Id).matrix_2x2<float>();
    const float n0 = 0.1f * 0.1f + 0.2f * 0.2f;
    const float n1 = 0.3f * 0.3f + -0.4f * -0.4f;
    // Compared exactly, since the point is where rounding happens: adding n0 and n1 as floats
    // would round once more before widening.
    EXPECT_EQ(vorn_core::noise::kraus_norm_sq(f, id, 0),
              0.0 + (static_cast<double>(n0) + static_cast<double>(n1)));
}

// The definition pair by pair, for states long enough that the norm works in batches,
// with the target below and above the batch length.
template <class T>
double norm_by_definition(const StateVector<T>& s, const Matrix2<T>& k, std::size_t t) {
    // Only an index with bit t clear starts a pair, so i + step stays inside the vector. With t =
    // 1 the indices 0, 1, 4, 5 pair with 2, 3, 6, 7.
    const std::size_t step = std::size_t{1} << t;
    double sum = 0.0;
    for (std::size_t i = 0; i < s.amplitudes.size(); ++i) {
        if (i & step) continue;
        const Complex<T> a0 = s.amplitudes[i];
        const Complex<T> a1 = s.amplitudes[i + step];
        const Complex<T> b0 = k[0] * a0 + k[1] * a1;
        const Complex<T> b1 = k[2] * a0 + k[3] * a1;
        const T n0 = b0.re * b0.re + b0.im * b0.im;
        const T n1 = b1.re * b1.re + b1.im * b1.im;
        // A pair's two terms are added to each other first and then to the running sum, in
        // increasing i. Floating-point addition is not associative, so adding n0 and n1 to sum one
        // after the other could give different last bits.
        sum = sum + (static_cast<double>(n0) + static_cast<double>(n1));
    }
    return sum;
}

template <class T>
void expect_norms_by_definition() {
    StateVector<T> s(12);
    for (std::size_t i = 0; i < s.amplitudes.size(); ++i) {
        s.amplitudes[i] = {static_cast<T>(std::sin(0.37 * double(i))),
                           static_cast<T>(std::cos(1.91 * double(i)) * 0.25)};
    }
    const Matrix2<T> k = {{{T(0.3), T(-0.1)}, {T(0.7), T(0.2)}, {T(-0.4), T(0)}, {T(0.9), T(0.05)}}};
    // The targets run from neighbouring amplitudes (t = 0, distance 1) to the two halves of the
    // vector (t = 11, distance 2048).
    for (std::size_t t : {0u, 1u, 5u, 8u, 9u, 10u, 11u}) {
        const double want = norm_by_definition(s, k, t);
        const double got = vorn_core::noise::kraus_norm_sq(s, k, t);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << t;
    }
}

TEST(NoiseKraus, NormMatchesThePairByPairSumOnLongStates) {
    expect_norms_by_definition<double>();
    expect_norms_by_definition<float>();
}

// Three operators: the choice follows [p0, p0 + p1, 1.0] by the draw, whatever the last
// operator's own weight; a NaN probability counts as greater and picks the first.
TEST(NoiseKraus, ChoiceAmongThreeOperatorsFollowsTheCumulativeList) {
    const Matrix2<double> half = {{{std::sqrt(0.5), 0}, {0, 0}, {0, 0}, {std::sqrt(0.5), 0}}};
    const Matrix2<double> x = Gate::of(Gate::Kind::X).matrix_2x2<double>();
    const Matrix2<double> big = {{{5, 0}, {0, 0}, {0, 0}, {5, 0}}};  // weight 25, never read
    Rng rng = Rng::from_seed(77);
    Rng twin = Rng::from_seed(77);
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 200; ++i) {
        // p0 = 0.5 (half on |0>), p1 = 0.25: K1 = sqrt(0.25) X.
        StateVector<double> s(1);
        const Matrix2<double> k1 = {{{0, 0}, {0.5, 0}, {0.5, 0}, {0, 0}}};
        vorn_core::noise::apply_kraus_single_qubit(s, {half, k1, big}, 0, rng);
        const double r = twin.next_f64();
        // The last operator gets whatever range is left, here a quarter. A draw of 0.8 is past
        // 0.75 and picks big, whose 5|0> is scaled back to |0>; its weight of 25 plays no part in
        // the choice.
        const int want = r < 0.5 ? 0 : (r < 0.75 ? 1 : 2);
        ++seen[want];
        // K0 and K2 keep |0> (renormalised), K1 moves it to |1>.
        EXPECT_EQ(s.amplitudes[want == 1 ? 1 : 0].re, 1.0) << i;
        EXPECT_EQ(s.amplitudes[want == 1 ? 0 : 1].re, 0.0) << i;
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);

    // p0 NaN: the list is [NaN, NaN, 1.0] and every draw picks K0, which keeps |1> empty
    // (X, the other two, would fill it).
    const Matrix2<double> nan0 = {{{kNaN, 0}, {0, 0}, {0, 0}, {0, 0}}};
    for (int i = 0; i < 20; ++i) {
        StateVector<double> s(1);
        vorn_core::noise::apply_kraus_single_qubit(s, {nan0, x, x}, 0, rng);
        EXPECT_TRUE(std::isnan(s.amplitudes[0].re));
        // The zero also shows that a NaN norm is not used for rescaling, since 0 times or divided
        // by NaN would be NaN here as well.
        EXPECT_EQ(s.amplitudes[1].re, 0.0);
    }
}

template <class T>
void expect_damping_cases() {
    const T r = static_cast<T>(0.7071067811865476);
    Rng rng = Rng::from_seed(31);
    Rng twin = Rng::from_seed(31);
    int k0 = 0, k1 = 0;
    for (int i = 0; i < 64; ++i) {
        // gamma = 1 on (|0> - |1>)/sqrt2: K0 keeps |0>, K1 moves -|1> down to -|0>.
        StateVector<T> s(1);
        s.amplitudes = {{r, 0}, {-r, 0}};
        // p0 is measured rather than written as 0.5, because r * r is rounded and the twin's draw
        // must be held against the same bound as the channel's. The matrix is K0 for gamma = 1,
        // with sqrt(1 - gamma) = 0.
        const double p0 = vorn_core::noise::kraus_norm_sq(
            s, Matrix2<T>{{{1, 0}, {0, 0}, {0, 0}, {0, 0}}}, 0);
        make(K::AmplitudeDamping, 1.0).apply_to(s, 0, rng);
        const bool chose_k0 = twin.next_f64() < p0;
        (chose_k0 ? k0 : k1)++;
        // The sign tells the branches apart, as rescaling divides by a positive norm and keeps the
        // minus that K1 brings down.
        EXPECT_NEAR(double(s.amplitudes[0].re), chose_k0 ? 1.0 : -1.0, 1e-6);
        EXPECT_EQ(s.amplitudes[1].re, T(0));
        EXPECT_EQ(s.amplitudes[1].im, T(0));
    }
    EXPECT_GT(k0, 10);
    EXPECT_GT(k1, 10);

    // |1> has p0 = 0: always K1, leaving |0> exactly.
    for (double gamma : {1.0}) {
        StateVector<T> s(1);
        s.amplitudes = {{0, 0}, {1, 0}};
        make(K::AmplitudeDamping, gamma).apply_to(s, 0, rng);
        EXPECT_EQ(s.amplitudes[0].re, T(1));
        EXPECT_EQ(s.amplitudes[1].re, T(0));
    }
    // |0...0> has p0 exactly 1: always K0, state unchanged to the bit.
    for (double gamma : {0.0, 0.3, 1.0}) {
        for (std::size_t n : {2, 13}) {
            StateVector<T> s(n);
            const StateVector<T> before = s;
            // Repeating the channel would let even a last-bit change in the scale factor build up.
            // The bit comparison also demands that the empty amplitudes stay +0.
            for (int i = 0; i < 8; ++i) make(K::AmplitudeDamping, gamma).apply_to(s, n - 1, rng);
            EXPECT_TRUE(same_bits(s, before)) << gamma;
        }
    }
}

TEST(NoiseKraus, AmplitudeDampingCases) {
    expect_damping_cases<double>();
    expect_damping_cases<float>();
}

// Renormalisation to unit norm after a partial operator.
TEST(NoiseKraus, RenormalisesAfterTheChosenOperator) {
    StateVector<double> s(2);
    // Qubit 0 is 1 with weight 0.5, so gamma = 0.5 gives K0 the norm 0.75 and K1 the norm 0.25.
    // Neither is 1, so the total below tests the rescaling whichever operator the draw picks.
    s.amplitudes = {{0.5, 0.0}, {0.5, 0.0}, {0.5, 0.0}, {0.5, 0.0}};
    Rng rng = Rng::from_seed(3);
    make(K::AmplitudeDamping, 0.5).apply_to(s, 0, rng);
    double total = 0.0;
    for (const auto& a : s.amplitudes) total += a.re * a.re + a.im * a.im;
    EXPECT_NEAR(total, 1.0, 1e-15);
}

// An operator that leaves nothing keeps the all-zero result: no division by zero.
TEST(NoiseKraus, AllZeroResultStaysZero) {
    StateVector<double> s(2);
    std::vector<Matrix2<double>> ops(2);  // both zero: cumulative [0, 1.0] picks the second
    Rng rng = Rng::from_seed(1);
    // No draw is below p0 = 0, so the last operator is taken although it wipes out the state.
    // Scaling by 1 / sqrt(0) would turn the zeros into NaNs.
    vorn_core::noise::apply_kraus_single_qubit(s, ops, 1, rng);
    for (const auto& a : s.amplitudes) {
        EXPECT_EQ(a.re, 0.0);
        EXPECT_EQ(a.im, 0.0);
        EXPECT_FALSE(std::isnan(a.re));
    }
}

}  // namespace
