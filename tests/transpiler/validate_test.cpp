/*
 * Checks is_unitary_2x2 through the product M·M†, whose entries must match the identity to within
 * a tolerance. Accepted matrices are tested through ok(), while rejected ones go through the
 * failure helper, which hands back the error so that its position, values and display text can be
 * compared. The later tests fix which entry is reported when several fail and how the tolerance
 * limit, NaN and infinity behave.
 */
#include "transpiler/validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using vorn_core::Complex;
using vorn_core::Matrix2;
using vorn_transpiler::UnitarityError;
using vorn_transpiler::validate::is_unitary_2x2;

using C = Complex<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kR = 0.7071067811865476;

// Entries are given row by row: a and b form row 0, c and d row 1.
Matrix2<double> mat(C a, C b, C c, C d) { return {a, b, c, d}; }

UnitarityError failure(const Matrix2<double>& m, double tol = 1e-10) {
    auto r = is_unitary_2x2(m, tol);
    EXPECT_FALSE(r.ok());
    // EXPECT_FALSE records a failure but does not stop the function, so this return keeps error()
    // from being called on a successful result.
    if (r.ok()) return {};
    return r.error();
}

TEST(Validate, UnitaryMatricesPass) {
    const double t = 0.3;
    const Matrix2<double> cases[] = {
        mat({1, 0}, {0, 0}, {0, 0}, {1, 0}),                            // identity
        mat({0, 0}, {1, 0}, {1, 0}, {0, 0}),                            // X
        mat({0, 0}, {-0.0, -1}, {0, 1}, {0, 0}),                        // Y
        mat({kR, 0}, {kR, 0}, {kR, 0}, {-kR, 0}),                       // H
        mat({1, 0}, {0, 0}, {0, 0}, {kR, kR}),                          // T
        mat({std::cos(t), 0}, {0, -std::sin(t)}, {0, -std::sin(t)}, {std::cos(t), 0}),
        mat({0, 0}, {0, 1}, {std::cos(t), std::sin(t)}, {0, 0}),        // phased anti-diagonal
    };
    for (const auto& m : cases) EXPECT_TRUE(is_unitary_2x2(m, 1e-10).ok());
}

TEST(Validate, DiagonalOneTwoFailsAtLastEntry) {
    const UnitarityError e = failure(mat({1, 0}, {0, 0}, {0, 0}, {2, 0}));
    EXPECT_EQ(e.row, 1u);
    EXPECT_EQ(e.col, 1u);
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(e.got, (C{4, 0}));
    EXPECT_EQ(e.expected, (C{1, 0}));
    EXPECT_EQ(e.error, 3.0);
    EXPECT_EQ(e.tol, 1e-10);
    EXPECT_EQ(vorn_transpiler::display_text(e),
              "matrix is not unitary: (M·M†)[1,1] = 4+0i (expected 1+0i, |error|=3.000e0, "
              "tol=1.000e-10)");
}

TEST(Validate, OffDiagonalFailureIsReportedAtZeroOne) {
    // Rows (1, 0) and (i, 0): unit length but not orthogonal. (M·M†)[0,1] = -i and
    // [1,0] = +i, with equal errors; the earlier one is kept.
    const UnitarityError e = failure(mat({1, 0}, {0, 0}, {0, 1}, {0, 0}));
    EXPECT_EQ(e.row, 0u);
    EXPECT_EQ(e.col, 1u);
    // The plus sign before the imaginary part is fixed text, so -1 appears as "+-1i".
    EXPECT_EQ(vorn_transpiler::display_text(e),
              "matrix is not unitary: (M·M†)[0,1] = 0+-1i (expected 0+0i, |error|=1.000e0, "
              "tol=1.000e-10)");

    // Rows of unit length with a complex, non-zero inner product; diagonal entries pass.
    const UnitarityError f = failure(mat({0.6, 0}, {0, 0.8}, {0.28, 0.96}, {0, 0}));
    EXPECT_EQ(f.row, 0u);
    EXPECT_EQ(f.col, 1u);
    // Conjugating the second row gives 0.6·(0.28 - 0.96i) = 0.168 - 0.576i, of modulus 0.6. A
    // positive imaginary part would mean the wrong factor was conjugated.
    EXPECT_LT(f.got.im, 0.0);
    EXPECT_DOUBLE_EQ(f.error, 0.6);
}

TEST(Validate, LargestErrorWinsAndTiesKeepTheEarlierEntry) {
    struct Case {
        Matrix2<double> m;
        std::uint64_t row, col;
        double error;
    };
    const Case cases[] = {
        // (0,0) = 4 (error 3) beats (0,1) = 2 (error 2).
        {mat({2, 0}, {0, 0}, {1, 0}, {0, 0}), 0, 0, 3.0},
        // (1,1) = 4 (error 3) beats (0,1) = 1 (error 1).
        {mat({1, 0}, {0, 0}, {1, 0}, {std::sqrt(3.0), 0}), 1, 1, 3.0},
        // (0,0) = 2 and (0,1) = 1 both have error 1: (0,0) is kept.
        {mat({1, 1}, {0, 0}, {0.5, 0.5}, {0, 0}), 0, 0, 1.0},
    };
    for (const auto& c : cases) {
        const UnitarityError e = failure(c.m);
        EXPECT_EQ(e.row, c.row);
        EXPECT_EQ(e.col, c.col);
        // The square of sqrt(3.0) is rounded, so the error is compared with a few units of slack
        // instead of exactly.
        EXPECT_DOUBLE_EQ(e.error, c.error);
    }
}

TEST(Validate, ErrorMustExceedTheTolerance) {
    // diag(1, 2): error exactly 3 at (1,1).
    const auto m = mat({1, 0}, {0, 0}, {0, 0}, {2, 0});
    // An error equal to the tolerance passes, since 3 > 3 is false.
    EXPECT_TRUE(is_unitary_2x2(m, 3.0).ok());
    const UnitarityError e = failure(m, 2.5e-3);
    EXPECT_EQ(e.tol, 2.5e-3);
    EXPECT_NE(vorn_transpiler::display_text(e).find("tol=2.500e-3)"), std::string::npos);
}

TEST(Validate, NaNErrorsNeverFail) {
    EXPECT_TRUE(is_unitary_2x2(mat({kNaN, kNaN}, {kNaN, kNaN}, {kNaN, kNaN}, {kNaN, kNaN}), 1e-10).ok());
    // A NaN tolerance accepts the matrix because any ordered comparison with NaN is false.
    EXPECT_TRUE(is_unitary_2x2(mat({1, 0}, {0, 0}, {0, 0}, {1, 0}), kNaN).ok());

    // A NaN entry does not hide another entry that fails.
    const UnitarityError e = failure(mat({kNaN, 0}, {0, 0}, {0, 0}, {2, 0}));
    // Row 0 makes the other three product entries NaN, leaving (1,1) = 4 as the sole numeric one.
    // A running maximum that took in an earlier NaN would miss it, as 3 > NaN is false.
    EXPECT_EQ(e.row, 1u);
    EXPECT_EQ(e.col, 1u);
    EXPECT_EQ(e.error, 3.0);
}

TEST(Validate, InfiniteEntryFails) {
    // The diagonal imaginary part becomes NaN, but hypot with an infinite part is infinite.
    const UnitarityError e = failure(mat({kInf, 0}, {0, 0}, {0, 0}, {1, 0}));
    EXPECT_EQ(e.row, 0u);
    EXPECT_EQ(e.col, 0u);
    EXPECT_EQ(e.error, kInf);
    EXPECT_EQ(e.got.re, kInf);
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this part.
    EXPECT_TRUE(std::isnan(e.got.im));
}

}  // namespace
