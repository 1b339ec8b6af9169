/*
 * Tests a 2x2 matrix for unitarity by forming M·M† and measuring how far each entry lies from the
 * identity. The worst entry beyond the tolerance comes back as an error value rather than a stop,
 * and display_text turns that value into one line of text.
 */
#include "transpiler/validate.hpp"

#include <cmath>

#include "core/numtext.hpp"

namespace vorn_transpiler {

void display_text(std::string& out, const UnitarityError& e) {
    using vorn_core::in_exp3;
    using vorn_core::in_plain;
    vorn_core::text(out, "matrix is not unitary: (M·M†)[", e.row, ',', e.col, "] = ",
                    in_plain(e.got.re), '+', in_plain(e.got.im), "i (expected ",
                    in_plain(e.expected.re), '+', in_plain(e.expected.im),
                    "i, |error|=", in_exp3(e.error), ", tol=", in_exp3(e.tol), ')');
}

std::string display_text(const UnitarityError& e) {
    std::string out;
    display_text(out, e);
    return out;
}

namespace validate {

vorn_core::Result<vorn_core::Unit, UnitarityError> is_unitary_2x2(
    const vorn_core::Matrix2<double>& m, double tol) {
    using C = vorn_core::Complex<double>;
    const C a = m[0], b = m[1], c = m[2], d = m[3];

    // Entry (i, j) = Σk Mik·conj(Mjk), summed in a fixed grouping. The diagonal
    // imaginary parts are x·y − x·y: zero for finite input, NaN otherwise.
    C mm[4];
    mm[0] = {(a.re * a.re + a.im * a.im) + (b.re * b.re + b.im * b.im),
             (a.re * a.im - a.re * a.im) + (b.re * b.im - b.re * b.im)};
    mm[1] = {(a.re * c.re + a.im * c.im) + (b.re * d.re + b.im * d.im),
             (a.im * c.re - a.re * c.im) + (b.im * d.re - b.re * d.im)};
    // M·M† is Hermitian, so the real part is reused from mm[1], while the imaginary part has the
    // terms of each difference swapped, which negates it.
    mm[2] = {mm[1].re, (a.re * c.im - a.im * c.re) + (b.re * d.im - b.im * d.re)};
    mm[3] = {(c.re * c.re + c.im * c.im) + (d.re * d.re + d.im * d.im),
             (c.re * c.im - c.re * c.im) + (d.re * d.im - d.re * d.im)};

    // -1 means that no entry has failed yet. For diag(2, 2) the errors are 3, 0, 0, 3, and the
    // strict comparison below keeps index 0.
    int kept = -1;
    double kept_error = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double delta = (k == 0 || k == 3) ? 1.0 : 0.0;
        const double error = std::hypot(mm[k].re - delta, mm[k].im);
        // A NaN error compares false both times: it never fails and never replaces.
        if (error > tol && (kept < 0 || error > kept_error)) {
            kept = k;
            kept_error = error;
        }
    }
    if (kept < 0) return vorn_core::Unit{};

    UnitarityError e;
    e.got = mm[kept];
    e.expected = (kept == 0 || kept == 3) ? C{1.0, 0.0} : C{0.0, 0.0};
    // The flat index is row·2 + col, so kept = 2 gives (1, 0) and kept = 3 gives (1, 1).
    e.row = static_cast<std::uint64_t>(kept / 2);
    e.col = static_cast<std::uint64_t>(kept % 2);
    e.error = kept_error;
    e.tol = tol;
    return vorn_core::Result<vorn_core::Unit, UnitarityError>::error(e);
}

}  // namespace validate
}  // namespace vorn_transpiler
