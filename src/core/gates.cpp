/*
 * Turns a gate into its 2x2 matrix and its record text. matrix_2x2 takes f64 entries from a switch
 * on the kind and casts them to the wanted precision, while record_text reads the name and the
 * number of angles from the gate's row in gate_table. A new single-qubit kind therefore needs both
 * a case here and a row there.
 */
#include "core/gates.hpp"

#include <cmath>

#include "core/numtext.hpp"
#include "core/stop.hpp"

namespace vorn_core {
namespace {

// The f64 nearest to 1/sqrt(2); 1.0 / std::sqrt(2.0) would give one ulp less.
constexpr double R = 0.7071067811865476;

Matrix2<double> matrix_f64(const Gate& g) {
    using K = Gate::Kind;
    // Without a default label, compilers can warn about a kind with no case. Gates on several
    // qubits break out to the stop below.
    switch (g.kind) {
        case K::H: return {{{R, 0.0}, {R, 0.0}, {R, 0.0}, {-R, 0.0}}};
        case K::X: return {{{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}}};
        // The -0.0 is deliberate in effect: the shaped kernels tell -0 from +0 by its bits, and a
        // zero's sign can reach the amplitudes.
        case K::Y: return {{{0.0, 0.0}, {-0.0, -1.0}, {0.0, 1.0}, {0.0, 0.0}}};
        case K::Z: return {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {-1.0, 0.0}}};
        case K::S: return {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 1.0}}};
        case K::Sdg: return {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {-0.0, -1.0}}};
        // The last entry is exp(i pi/4), whose real and imaginary parts both equal 1/sqrt(2).
        case K::T: return {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {R, R}}};
        case K::Tdg: return {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {R, -R}}};
        case K::Rx: {
            const double h = g.theta * 0.5;
            const double c = std::cos(h);
            const double s = std::sin(h);
            return {{{c, 0.0}, {0.0, -s}, {0.0, -s}, {c, 0.0}}};
        }
        case K::Ry: {
            const double h = g.theta * 0.5;
            const double c = std::cos(h);
            const double s = std::sin(h);
            return {{{c, 0.0}, {-s, 0.0}, {s, 0.0}, {c, 0.0}}};
        }
        case K::Rz: {
            // Both half angles evaluated on their own: m00 is not the conjugate of m11.
            const double hn = g.theta * -0.5;
            const double hp = g.theta * 0.5;
            const double cn = std::cos(hn);
            const double sn = std::sin(hn);
            const double cp = std::cos(hp);
            const double sp = std::sin(hp);
            return {{{cn, sn}, {0.0, 0.0}, {0.0, 0.0}, {cp, sp}}};
        }
        case K::U: {
            const double h = g.theta * 0.5;
            const double s = std::sin(h);
            const double c = std::cos(h);
            const double sl = std::sin(g.lambda);
            const double cl = std::cos(g.lambda);
            const double sp = std::sin(g.phi);
            const double cp = std::cos(g.phi);
            const double pl = g.phi + g.lambda;
            const double spl = std::sin(pl);
            const double cpl = std::cos(pl);
            // U(pi/2, 0, pi) gives H's values up to rounding: sin(pi) is not exactly 0 in f64, so
            // tiny imaginary parts remain and the bits differ from H's.
            return {{{c, 0.0}, {-(s * cl), -(s * sl)}, {s * cp, s * sp}, {c * cpl, c * spl}}};
        }
        case K::Id: return {{{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {1.0, 0.0}}};
        case K::CNOT:
        case K::CZ:
        case K::SWAP:
        case K::Toffoli:
        case K::Fredkin: break;
    }
    stop("matrix_2x2는 단일 큐비트 게이트에만 사용 가능");
}

}  // namespace

// Entries are computed in f64; for f32 each part is rounded once from there, so the
// f32 matrix never depends on f32 arithmetic.
template <class T>
Matrix2<T> Gate::matrix_2x2() const {
    const Matrix2<double> m = matrix_f64(*this);
    Matrix2<T> out;
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = {static_cast<T>(m[i].re), static_cast<T>(m[i].im)};
    }
    return out;
}

// These match the extern template declarations in the header. Another precision needs its own
// instance here, or its callers fail to link.
template Matrix2<float> Gate::matrix_2x2<float>() const;
template Matrix2<double> Gate::matrix_2x2<double>() const;

// Not constexpr, so a bad tag met while evaluating gate_info at compile time is a compile error
// rather than a stop.
void stop_unknown_gate() { stop("Gate: 알 수 없는 tag"); }

// Appends to out without clearing it, so callers can build longer text around it.
void record_text(std::string& out, const Gate& gate) {
    const GateInfo& info = gate.info();
    out += info.record;
    if (info.params == 0) return;
    const std::array<double, 3> a = angles(gate);
    out += '(';
    // Writes only the angles the row counts: one for Rx, as in "Rx(0.5)", and three for U.
    for (std::size_t i = 0; i < info.params; ++i) {
        if (i != 0) out += ", ";
        write_record(out, a[i]);
    }
    out += ')';
}

std::string record_text(const Gate& gate) { return cat(gate); }

}  // namespace vorn_core
