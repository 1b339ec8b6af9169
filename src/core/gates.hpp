#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/complex.hpp"

namespace vorn_core {

template <class T>
using Matrix2 = std::array<Complex<T>, 4>;  // m00, m01, m10, m11
template <class T>
using Matrix4 = std::array<Complex<T>, 16>;  // M[r][c] at 4r + c

struct Gate {
    // Declaration order is the tag order.
    enum class Kind : std::uint8_t {
        H, X, Y, Z, S, Sdg, T, Tdg, Rx, Ry, Rz, U, Id, CNOT, CZ, SWAP, Toffoli, Fredkin,
    };

    Kind kind = Kind::Id;
    // Rx/Ry/Rz use theta; U uses all three; others leave them at 0.
    double theta = 0.0;
    double phi = 0.0;
    double lambda = 0.0;

    static constexpr Gate of(Kind k) { return Gate{k}; }
    static constexpr Gate rx(double t) { return Gate{Kind::Rx, t}; }
    static constexpr Gate ry(double t) { return Gate{Kind::Ry, t}; }
    static constexpr Gate rz(double t) { return Gate{Kind::Rz, t}; }
    static constexpr Gate u(double t, double p, double l) { return Gate{Kind::U, t, p, l}; }

    constexpr std::uint8_t tag() const { return static_cast<std::uint8_t>(kind); }
    constexpr bool is_single_qubit() const { return tag() <= static_cast<std::uint8_t>(Kind::Id); }

    // Entries computed in f64; the f32 instance rounds each part once.
    // Stops for gates on two or three qubits.
    template <class T>
    Matrix2<T> matrix_2x2() const;

    // Structural equality (angles compared as values).
    friend constexpr bool operator==(const Gate&, const Gate&) = default;
};

extern template Matrix2<float> Gate::matrix_2x2<float>() const;
extern template Matrix2<double> Gate::matrix_2x2<double>() const;

// Record text: "H", "Rx(0.5)", "U(1.0, 0.0, 3.141592653589793)".
void record_text(std::string& out, const Gate& gate);
std::string record_text(const Gate& gate);

}  // namespace vorn_core
