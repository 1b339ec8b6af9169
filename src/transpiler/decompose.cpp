#include "transpiler/decompose.hpp"

#include <cmath>

namespace vorn_transpiler::decompose {

namespace {

using C = vorn_core::Complex<double>;

double arg(C z) { return std::atan2(z.im, z.re); }
double modulus(C z) { return std::hypot(z.re, z.im); }

}  // namespace

ZyzAngles decompose_unitary_zyz(const vorn_core::Matrix2<double>& m) {
    const C a = m[0], b = m[1], c = m[2], d = m[3];

    const C ad = a * d;
    const C bc = b * c;
    const C det{ad.re - bc.re, ad.im - bc.im};

    ZyzAngles r;
    r.alpha = std::atan2(det.im, det.re) * 0.5;

    // Remove the global phase: z' = z·e^(−i·alpha), leaving a special unitary.
    const double s = std::sin(r.alpha);
    const double k = std::cos(r.alpha);
    auto unphase = [&](C z) { return C{z.re * k + z.im * s, z.im * k - z.re * s}; };
    const C a1 = unphase(a);
    const C c1 = unphase(c);
    const C d1 = unphase(d);

    const double abs_a = modulus(a1);
    const double abs_c = modulus(c1);
    r.gamma = 2.0 * std::atan2(abs_c, abs_a);

    if (abs_a > 1e-12 && abs_c > 1e-12) {
        r.beta = arg(d1) + arg(c1);
        r.delta = arg(d1) - arg(c1);
    } else {
        // Diagonal or anti-diagonal: only beta + delta (or beta − delta) is fixed,
        // so put it all into beta. A |c'| of exactly 1e-12 with |a'| near 1 is still
        // diagonal: taking arg c' there would add a spurious Rz. NaN takes arg c'.
        r.delta = 0.0;
        r.beta = abs_c <= 1e-12 ? 2.0 * arg(d1) : 2.0 * arg(c1);
    }
    return r;
}

void append_unitary(vorn_simulator::Circuit& circuit, const vorn_core::Matrix2<double>& m,
                    std::uint64_t qubit) {
    const ZyzAngles z = decompose_unitary_zyz(m);
    circuit.rz(qubit, z.delta);
    circuit.ry(qubit, z.gamma);
    circuit.rz(qubit, z.beta);
    circuit.global_phase = z.alpha + circuit.global_phase;
}

}  // namespace vorn_transpiler::decompose
