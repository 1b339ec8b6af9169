#pragma once

#include <cstdint>
#include <string>

#include "core/complex.hpp"
#include "core/gates.hpp"
#include "core/result.hpp"

namespace vorn_transpiler {

// The entry of M·M† that strayed furthest from the identity.
struct UnitarityError {
    vorn_core::Complex<double> got;       // the entry of M·M†
    vorn_core::Complex<double> expected;  // 1+0i on the diagonal, 0+0i off it
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    double error = 0.0;  // |got - expected|
    double tol = 0.0;    // the tolerance that was exceeded

    friend bool operator==(const UnitarityError&, const UnitarityError&) = default;
};

// "matrix is not unitary: (M·M†)[1,1] = 4+0i (expected 1+0i, |error|=3.000e0, tol=1.000e-10)"
void display_text(std::string& out, const UnitarityError& e);
std::string display_text(const UnitarityError& e);

namespace validate {

using vorn_transpiler::UnitarityError;

// Succeeds when every entry of M·M† is within tol of the identity (a NaN error
// never fails); otherwise reports the entry with the largest error, the earliest
// one on ties, visiting (0,0), (0,1), (1,0), (1,1).
vorn_core::Result<vorn_core::Unit, UnitarityError> is_unitary_2x2(
    const vorn_core::Matrix2<double>& m, double tol);

}  // namespace validate
}  // namespace vorn_transpiler
