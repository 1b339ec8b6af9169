/*
 * Splits 2x2 unitary matrices into a phase and three rotation angles and multiplies them back
 * together to compare with the input. The rebuilding uses its own small matrix helpers, so an
 * error in the library's gate matrices can't cancel out. Exact angles are checked only where the
 * split is fixed by a convention, such as delta = 0 for diagonal matrices. The last tests check
 * that append_unitary writes the same angles into a circuit in the order they act.
 */
#include "transpiler/decompose.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "core/stop.hpp"

namespace {

using vorn_core::Complex;
using vorn_core::Gate;
using vorn_core::Matrix2;
using vorn_simulator::Circuit;
using vorn_simulator::Instruction;
using vorn_transpiler::ZyzAngles;
using vorn_transpiler::decompose::append_unitary;
using vorn_transpiler::decompose::decompose_unitary_zyz;

using C = Complex<double>;
constexpr double kPi = std::numbers::pi;

C cis(double t) { return {std::cos(t), std::sin(t)}; }

// Matrices are stored row by row: entries 0 and 1 are the top row.
Matrix2<double> mul(const Matrix2<double>& x, const Matrix2<double>& y) {
    return {x[0] * y[0] + x[1] * y[2], x[0] * y[1] + x[1] * y[3],
            x[2] * y[0] + x[3] * y[2], x[2] * y[1] + x[3] * y[3]};
}

// e^(i·alpha)·Rz(beta)·Ry(gamma)·Rz(delta), built independently of the gate table.
Matrix2<double> rebuild(const ZyzAngles& z) {
    const Matrix2<double> rz_b{cis(-z.beta / 2), C{}, C{}, cis(z.beta / 2)};
    const Matrix2<double> rz_d{cis(-z.delta / 2), C{}, C{}, cis(z.delta / 2)};
    const double c = std::cos(z.gamma / 2), s = std::sin(z.gamma / 2);
    const Matrix2<double> ry{C{c, 0}, C{-s, 0}, C{s, 0}, C{c, 0}};
    // The delta rotation stands rightmost and so acts first on a state.
    Matrix2<double> u = mul(rz_b, mul(ry, rz_d));
    for (auto& e : u) e = cis(z.alpha) * e;
    return u;
}

// Compares entry by entry including the overall phase, so a wrong alpha fails even where the
// rotations are right.
void expect_close(const Matrix2<double>& got, const Matrix2<double>& want) {
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(got[k].re, want[k].re, 1e-12) << "entry " << k;
        EXPECT_NEAR(got[k].im, want[k].im, 1e-12) << "entry " << k;
    }
}

// e^(i·phi)·[[a, -conj(b)], [b, conj(a)]] with |a|² + |b|² = 1.
Matrix2<double> random_unitary(std::mt19937_64& rng) {
    std::normal_distribution<double> n(0.0, 1.0);
    std::uniform_real_distribution<double> ph(-kPi, kPi);
    // Dividing four normal samples by their common length gives |a|² + |b|² = 1, which the matrix
    // form needs to be unitary.
    C a{n(rng), n(rng)}, b{n(rng), n(rng)};
    const double norm = std::sqrt(a.re * a.re + a.im * a.im + b.re * b.re + b.im * b.im);
    a = {a.re / norm, a.im / norm};
    b = {b.re / norm, b.im / norm};
    const C p = cis(ph(rng));
    return {p * a, p * C{-b.re, b.im}, p * b, p * C{a.re, -a.im}};
}

// Rz(-π) is diag(i, -i) and Ry(π) is [[0, -1], [1, 0]]. Their product has -i in both off-diagonal
// places, and the phase e^(iπ/2) = i turns these into 1.
TEST(Decompose, PauliX) {
    const ZyzAngles z = decompose_unitary_zyz({C{0, 0}, C{1, 0}, C{1, 0}, C{0, 0}});
    EXPECT_DOUBLE_EQ(z.alpha, kPi / 2);
    EXPECT_DOUBLE_EQ(z.beta, -kPi);
    EXPECT_DOUBLE_EQ(z.gamma, kPi);
    EXPECT_EQ(z.delta, 0.0);
}

TEST(Decompose, DiagonalPutsThePhaseDifferenceIntoBeta) {
    // With both the phase sum and difference inside (-π, π) no angle wraps around.
    const double phases[][2] = {{0.0, 0.0}, {0.3, -1.1}, {-0.5, 0.0}, {2.0, 2.9}, {-3.0, 3.1}};
    for (const auto& p : phases) {
        const Matrix2<double> m{cis(p[0]), C{}, C{}, cis(p[1])};
        const ZyzAngles z = decompose_unitary_zyz(m);
        EXPECT_EQ(z.delta, 0.0);
        EXPECT_EQ(z.gamma, 0.0);
        // For 0.3 and -1.1 this expects alpha = -0.4 and beta = -1.4. For 2.0 and 2.9 the sum 4.9
        // is beyond π, so alpha may differ by a wrap and only the rebuilt matrix is compared.
        if (std::abs(p[0] + p[1]) < kPi && std::abs(p[1] - p[0]) < kPi) {
            EXPECT_NEAR(z.alpha, (p[0] + p[1]) / 2, 1e-15);
            EXPECT_NEAR(z.beta, p[1] - p[0], 1e-14);
        }
        expect_close(rebuild(z), m);
    }
}

TEST(Decompose, NearlyDiagonalAtTheThreshold) {
    // |c'| exactly 1e-12 with |a'| = 1: still diagonal, so beta comes from d', not c'
    // (arg c' = π/2 here would add a spurious Rz(π)).
    const Matrix2<double> m{C{1, 0}, C{0, 1e-12}, C{0, 1e-12}, C{1, 0}};
    const ZyzAngles z = decompose_unitary_zyz(m);
    EXPECT_EQ(z.alpha, 0.0);
    EXPECT_EQ(z.beta, 0.0);
    EXPECT_EQ(z.delta, 0.0);
    EXPECT_EQ(z.gamma, 2.0 * std::atan2(1e-12, 1.0));
    // The rebuilt off-diagonal entries are real, about 1e-12 in size, where m has 1e-12·i. Each
    // component is thus off by about 1e-12, which is within the tolerance of expect_close.
    expect_close(rebuild(z), m);

    // Just above it the general branch applies.
    const Matrix2<double> above{C{1, 0}, C{0, 2e-12}, C{0, 2e-12}, C{1, 0}};
    const ZyzAngles w = decompose_unitary_zyz(above);
    // The halves of beta and delta cancel on the diagonal, while the lower left entry gets the
    // phase (π/2 + π/2) / 2 = π/2, which is the i of the input.
    EXPECT_DOUBLE_EQ(w.beta, kPi / 2);
    EXPECT_DOUBLE_EQ(w.delta, -kPi / 2);
    expect_close(rebuild(w), above);
}

TEST(Decompose, RebuildsRandomUnitaries) {
    std::mt19937_64 rng(20261218);
    for (int i = 0; i < 50; ++i) {
        const Matrix2<double> m = random_unitary(rng);
        expect_close(rebuild(decompose_unitary_zyz(m)), m);
    }
    // Anti-diagonal unitaries take the |a'| = 0 branch.
    for (double t : {0.0, 0.7, -2.4}) {
        const Matrix2<double> m{C{}, cis(t), cis(1.3 - t), C{}};
        const ZyzAngles z = decompose_unitary_zyz(m);
        EXPECT_EQ(z.delta, 0.0);
        expect_close(rebuild(z), m);
    }
}

TEST(Decompose, NaNMatrixGivesNaNAngles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ZyzAngles z = decompose_unitary_zyz({C{nan, nan}, C{nan, nan}, C{nan, nan}, C{nan, nan}});
    EXPECT_TRUE(std::isnan(z.alpha));
    EXPECT_TRUE(std::isnan(z.beta));
    EXPECT_TRUE(std::isnan(z.gamma));
    EXPECT_EQ(z.delta, 0.0);  // a NaN |c'| takes the else branch
}

TEST(AppendUnitary, AppendsThreeRotationsAndAddsThePhase) {
    Circuit c(2);
    c.global_phase = 0.25;
    // The identity still appends three rotations with angle 0. Removing them is not this
    // function's job.
    append_unitary(c, {C{1, 0}, C{}, C{}, C{1, 0}}, 1);
    ASSERT_EQ(c.instructions.size(), 3u);
    EXPECT_EQ(c.instructions[0], (Instruction{Instruction::ApplyGate{Gate::rz(0.0), {1}}}));
    EXPECT_EQ(c.instructions[1], (Instruction{Instruction::ApplyGate{Gate::ry(0.0), {1}}}));
    EXPECT_EQ(c.instructions[2], (Instruction{Instruction::ApplyGate{Gate::rz(0.0), {1}}}));
    EXPECT_EQ(c.global_phase, 0.25);

    const Matrix2<double> x{C{}, C{1, 0}, C{1, 0}, C{}};
    const ZyzAngles z = decompose_unitary_zyz(x);
    append_unitary(c, x, 0);
    ASSERT_EQ(c.instructions.size(), 6u);
    // Instructions run from first to last while a matrix product acts from right to left, so delta
    // comes first and beta last.
    EXPECT_EQ(c.instructions[3], (Instruction{Instruction::ApplyGate{Gate::rz(z.delta), {0}}}));
    EXPECT_EQ(c.instructions[4], (Instruction{Instruction::ApplyGate{Gate::ry(z.gamma), {0}}}));
    EXPECT_EQ(c.instructions[5], (Instruction{Instruction::ApplyGate{Gate::rz(z.beta), {0}}}));
    EXPECT_EQ(c.global_phase, z.alpha + 0.25);
}

TEST(AppendUnitary, QubitOutOfRangeStopsWithoutChange) {
    Circuit c(1);
    c.h(0);
    c.global_phase = 1.5;
    const Circuit before = c;
    // The circuit has only qubit 0. This matrix has a non-zero alpha, so a phase added before the
    // range check would show in the comparison, as would a rotation already appended.
    EXPECT_THROW(append_unitary(c, {C{0, 0}, C{1, 0}, C{1, 0}, C{0, 0}}, 1), vorn_core::Stop);
    EXPECT_EQ(c, before);
}

}  // namespace
