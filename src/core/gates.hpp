#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/complex.hpp"

namespace vorn_core {

template <class T>
using Matrix2 = std::array<Complex<T>, 4>;  // m00, m01, m10, m11
template <class T>
using Matrix4 = std::array<Complex<T>, 16>;  // M[r][c] at 4r + c

struct GateInfo;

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
    constexpr const GateInfo& info() const;
    constexpr bool is_single_qubit() const;

    // Entries computed in f64; the f32 instance rounds each part once.
    // Stops for gates on two or three qubits.
    template <class T>
    Matrix2<T> matrix_2x2() const;

    // Structural equality (angles compared as values).
    friend constexpr bool operator==(const Gate&, const Gate&) = default;
};

// The facts every subsystem reads about a gate, one row per tag. The texts are literals:
// data() ends in a NUL.
struct GateInfo {
    std::string_view record;  // name in its record text
    std::string_view qasm;    // name of its exported OpenQASM line
    std::string_view python;  // name in the Python instruction tuples and of the Python
                              // Circuit method that adds it, where there is one
    std::uint8_t qubits;      // targets it acts on, controls first
    std::uint8_t params;      // angles it carries: none, theta, or theta, phi, lambda
};

inline constexpr std::array<GateInfo, 18> gate_table{{
    {"H", "h", "h", 1, 0},
    {"X", "x", "x", 1, 0},
    {"Y", "y", "y", 1, 0},
    {"Z", "z", "z", 1, 0},
    {"S", "s", "s", 1, 0},
    {"Sdg", "sdg", "sdg", 1, 0},
    {"T", "t", "t", 1, 0},
    {"Tdg", "tdg", "tdg", 1, 0},
    {"Rx", "rx", "rx", 1, 1},
    {"Ry", "ry", "ry", 1, 1},
    {"Rz", "rz", "rz", 1, 1},
    {"U", "u3", "u", 1, 3},
    {"Id", "id", "id", 1, 0},
    {"CNOT", "cx", "cx", 2, 0},
    {"CZ", "cz", "cz", 2, 0},
    {"SWAP", "swap", "swap", 2, 0},
    {"Toffoli", "ccx", "ccx", 3, 0},
    {"Fredkin", "cswap", "cswap", 3, 0},
}};

static_assert(gate_table.size() == static_cast<std::size_t>(Gate::Kind::Fredkin) + 1);
static_assert(gate_table[static_cast<std::size_t>(Gate::Kind::U)].record == "U");
static_assert(gate_table[static_cast<std::size_t>(Gate::Kind::CNOT)].record == "CNOT");

// Only a tag forged by a cast lies outside the table.
[[noreturn]] void stop_unknown_gate();

constexpr const GateInfo& gate_info(Gate::Kind kind) {
    const auto tag = static_cast<std::size_t>(kind);
    if (tag >= gate_table.size()) stop_unknown_gate();
    return gate_table[tag];
}

constexpr const GateInfo& Gate::info() const { return gate_info(kind); }
constexpr bool Gate::is_single_qubit() const { return info().qubits == 1; }

// The angles of a gate in the order its row counts them.
constexpr std::array<double, 3> angles(const Gate& gate) {
    return {gate.theta, gate.phi, gate.lambda};
}

extern template Matrix2<float> Gate::matrix_2x2<float>() const;
extern template Matrix2<double> Gate::matrix_2x2<double>() const;

// Record text: "H", "Rx(0.5)", "U(1.0, 0.0, 3.141592653589793)".
void record_text(std::string& out, const Gate& gate);
std::string record_text(const Gate& gate);

}  // namespace vorn_core
