/*
 * Checks the gate matrices, their text form and their numeric tags. Matrix tests compare bit
 * patterns against expected values written in f64 and narrowed to the tested precision, so a
 * changed rounding step or a lost sign on a zero fails them. The remaining tests cover infinite
 * angles, the stop raised for multi-qubit gates, number formatting inside gate names and the fixed
 * tag values.
 */
#include "core/gates.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/stop.hpp"

namespace {

using vorn_core::Complex;
using vorn_core::Gate;
using vorn_core::Matrix2;
using K = Gate::Kind;

// 1/√2 rounded to f64, written as a literal because the tests compare every bit and a computed
// value may differ in the last one.
constexpr double R = 0.7071067811865476;

// Bit-level equality, so signed zeros and NaN payloads count.
template <class T>
bool same_bits(T a, T b) {
    // bit_cast needs source and target of equal size; if constexpr discards the branch that does
    // not fit T, so it is never instantiated.
    if constexpr (sizeof(T) == 8) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    } else {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    }
}

template <class T>
void expect_matrix(const Matrix2<T>& got, const Matrix2<double>& want, const std::string& what) {
    // Entries are in row order: (0,0), (0,1), (1,0), (1,1). Narrowing the f64 value here lets one
    // table serve both precisions, and it requires an f32 entry to equal the f64 result rounded
    // once.
    for (int i = 0; i < 4; ++i) {
        const T re = static_cast<T>(want[i].re);
        const T im = static_cast<T>(want[i].im);
        EXPECT_TRUE(same_bits(got[i].re, re) && same_bits(got[i].im, im))
            << what << " entry " << i << ": got (" << got[i].re << ", " << got[i].im
            << "), want (" << re << ", " << im << ")";
    }
}

struct MatrixCase {
    Gate gate;
    Matrix2<double> m;
};

// The signs of zeros are part of the expectation: Y and Sdg carry a real part of -0.0 next to
// their -1.0, which a plain == would not tell from 0.0. For Rz(π) the real part is 6.1e-17 rather
// than 0, because the f64 half angle is not exactly π/2.
std::vector<MatrixCase> fixed_cases() {
    return {
        {Gate::of(K::H), {{{R, 0.0}, {R, 0.0}, {R, 0.0}, {-R, 0.0}}}},
        {Gate::of(K::X), {{{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}}}},
        {Gate::of(K::Y), {{{0.0, 0.0}, {-0.0, -1.0}, {0.0, 1.0}, {0.0, 0.0}}}},
        {Gate::of(K::Z), {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {-1.0, 0.0}}}},
        {Gate::of(K::S), {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 1.0}}}},
        {Gate::of(K::Sdg), {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {-0.0, -1.0}}}},
        {Gate::of(K::T), {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {R, R}}}},
        {Gate::of(K::Tdg), {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {R, -R}}}},
        {Gate::of(K::Id), {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {1.0, 0.0}}}},
        // Rx(0): the negated sine is -0.0.
        {Gate::rx(0.0), {{{1.0, 0.0}, {0.0, -0.0}, {0.0, -0.0}, {1.0, 0.0}}}},
        {Gate::ry(0.0), {{{1.0, 0.0}, {-0.0, 0.0}, {0.0, 0.0}, {1.0, 0.0}}}},
        {Gate::rz(std::numbers::pi),
         {{{6.123233995736766e-17, -1.0}, {0.0, 0.0}, {0.0, 0.0}, {6.123233995736766e-17, 1.0}}}},
    };
}

TEST(GateMatrix, FixedEntriesInBothPrecisions) {
    for (const MatrixCase& c : fixed_cases()) {
        const std::string name = vorn_core::record_text(c.gate);
        expect_matrix(c.gate.matrix_2x2<double>(), c.m, name + " f64");
        expect_matrix(c.gate.matrix_2x2<float>(), c.m, name + " f32");
    }
    // The stored constant, not 1/sqrt(2) evaluated in f64 nor its f32 arithmetic.
    EXPECT_EQ(Gate::of(K::H).matrix_2x2<float>()[0].re, 0.70710677f);
    EXPECT_EQ(Gate::of(K::H).matrix_2x2<float>()[3].re, -0.70710677f);
    const Matrix2<double> t = Gate::of(K::T).matrix_2x2<double>();
    EXPECT_NE(t[3].im, std::sin(std::numbers::pi / 4));
}

TEST(GateMatrix, AngleGatesFollowTheirFormulas) {
    // 7.0 lies beyond 2π, so it shows that the angle is not reduced first: cos(3.5) is about
    // -0.936, while the reduced angle would give +0.936. At 1e-9 the cosine rounds to 1.0 and only
    // the sine still carries the angle.
    const double angles[] = {0.3, -1.7, 2.5, 1e-9, 7.0};
    for (double th : angles) {
        const double c = std::cos(th * 0.5);
        const double s = std::sin(th * 0.5);
        expect_matrix(Gate::rx(th).matrix_2x2<double>(),
                      {{{c, 0.0}, {0.0, -s}, {0.0, -s}, {c, 0.0}}}, "Rx");
        expect_matrix(Gate::ry(th).matrix_2x2<float>(),
                      {{{c, 0.0}, {-s, 0.0}, {s, 0.0}, {c, 0.0}}}, "Ry f32");
        expect_matrix(Gate::rz(th).matrix_2x2<double>(),
                      {{{std::cos(th * -0.5), std::sin(th * -0.5)},
                        {0.0, 0.0},
                        {0.0, 0.0},
                        {std::cos(th * 0.5), std::sin(th * 0.5)}}},
                      "Rz");
    }
    const double th = 1.1, ph = -0.4, la = 2.9;
    const double c = std::cos(th * 0.5), s = std::sin(th * 0.5);
    // The last entry adds ph and la before taking cosine and sine (-0.4 + 2.9 here); multiplying
    // two separate phases could round differently and fail the bit comparison.
    const Matrix2<double> u = {{{c, 0.0},
                                {-(s * std::cos(la)), -(s * std::sin(la))},
                                {s * std::cos(ph), s * std::sin(ph)},
                                {c * std::cos(ph + la), c * std::sin(ph + la)}}};
    expect_matrix(Gate::u(th, ph, la).matrix_2x2<double>(), u, "U f64");
    expect_matrix(Gate::u(th, ph, la).matrix_2x2<float>(), u, "U f32");
}

// Cosine and sine of infinity are NaN, which reaches only the parts computed from the angle. The
// imaginary part of the first entry is a plain zero and must stay one, so it may not come from a
// product with NaN.
TEST(GateMatrix, NonFiniteAnglesGiveNaNEntries) {
    const Matrix2<double> m = Gate::rx(std::numeric_limits<double>::infinity()).matrix_2x2<double>();
    EXPECT_TRUE(std::isnan(m[0].re));
    EXPECT_TRUE(std::isnan(m[1].im));
    EXPECT_EQ(m[0].im, 0.0);
}

TEST(GateMatrix, MultiQubitGatesStop) {
    for (K k : {K::CNOT, K::CZ, K::SWAP, K::Toffoli, K::Fredkin}) {
        try {
            (void)Gate::of(k).matrix_2x2<double>();
            // Reached only when the call returns normally, which would otherwise let the test pass
            // without checking the message.
            ADD_FAILURE() << "no stop for tag " << int(Gate::of(k).tag());
        } catch (const vorn_core::Stop& s) {
            EXPECT_EQ(s.message, "matrix_2x2는 단일 큐비트 게이트에만 사용 가능");
        }
        EXPECT_THROW((void)Gate::of(k).matrix_2x2<float>(), vorn_core::Stop);
    }
}

TEST(GateRecordText, NamesAndAngles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The values sit on both sides of the switch to exponent form: 1e-4 is still written out as
    // 0.0001, while 9.9e-5 and 1e16 are not. Whole numbers keep a ".0", and negative zero keeps
    // its sign.
    const struct {
        Gate gate;
        const char* text;
    } cases[] = {
        {Gate::of(K::H), "H"},
        {Gate::of(K::Sdg), "Sdg"},
        {Gate::of(K::Tdg), "Tdg"},
        {Gate::of(K::Id), "Id"},
        {Gate::of(K::CNOT), "CNOT"},
        {Gate::of(K::CZ), "CZ"},
        {Gate::of(K::SWAP), "SWAP"},
        {Gate::of(K::Toffoli), "Toffoli"},
        {Gate::of(K::Fredkin), "Fredkin"},
        {Gate::rx(0.5), "Rx(0.5)"},
        {Gate::rz(1.0), "Rz(1.0)"},
        {Gate::ry(1e-5), "Ry(1e-5)"},
        {Gate::rx(1e-4), "Rx(0.0001)"},
        {Gate::rx(9.9e-5), "Rx(9.9e-5)"},
        {Gate::rx(1e16), "Rx(1e16)"},
        {Gate::rx(-0.0), "Rx(-0.0)"},
        {Gate::ry(nan), "Ry(NaN)"},
        {Gate::rz(-inf), "Rz(-inf)"},
        {Gate::u(1.0, 0.0, std::numbers::pi), "U(1.0, 0.0, 3.141592653589793)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorn_core::record_text(c.gate), c.text);
    }
    // The overload taking a string appends, so the text already in it must survive.
    std::string sink = "prefix ";
    vorn_core::record_text(sink, Gate::rx(2.0));
    EXPECT_EQ(sink, "prefix Rx(2.0)");
}

// Pins both ends, 0 and 17, and the step from 11 to 12, so that inserting or reordering kinds
// shows up here.
TEST(GateTags, DeclarationOrder) {
    EXPECT_EQ(Gate::of(K::H).tag(), 0);
    EXPECT_EQ(Gate::u(0, 0, 0).tag(), 11);
    EXPECT_EQ(Gate::of(K::Id).tag(), 12);
    EXPECT_EQ(Gate::of(K::Fredkin).tag(), 17);
    EXPECT_TRUE(Gate::of(K::Id).is_single_qubit());
    EXPECT_FALSE(Gate::of(K::CNOT).is_single_qubit());
}

}  // namespace
