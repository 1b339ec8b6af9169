#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/gates.hpp"
#include "core/result.hpp"
#include "core/rng.hpp"
#include "core/statevector.hpp"

namespace vorn_core {

struct NoiseChannel {
    enum class Kind : std::uint8_t { BitFlip, PhaseFlip, Depolarizing, AmplitudeDamping };

    Kind kind = Kind::BitFlip;
    double param = 0.0;  // p, or gamma for amplitude damping; always in [0, 1]

    // Validating constructors; the error is the message text.
    static Result<NoiseChannel, std::string> bit_flip(double p);
    static Result<NoiseChannel, std::string> phase_flip(double p);
    static Result<NoiseChannel, std::string> depolarizing(double p);
    static Result<NoiseChannel, std::string> amplitude_damping(double gamma);

    // One trajectory sample on the target: exactly one draw. Stops for a target
    // at or beyond n_qubits, before drawing.
    template <class T>
    void apply_to(StateVector<T>& state, std::size_t target, Rng& rng) const;

    friend constexpr bool operator==(const NoiseChannel&, const NoiseChannel&) = default;
};

// Record text: "BitFlip { p: 0.1 }", "AmplitudeDamping { gamma: 1e-5 }".
void record_text(std::string& out, const NoiseChannel& channel);
std::string record_text(const NoiseChannel& channel);

namespace noise {

// Squared norm the state would have after applying k to the target.
template <class T>
double kraus_norm_sq(const StateVector<T>& state, const Matrix2<T>& k, std::size_t target);

// Chooses one operator by one draw, applies it and renormalises.
template <class T>
void apply_kraus_single_qubit(StateVector<T>& state, const std::vector<Matrix2<T>>& ops,
                              std::size_t target, Rng& rng);

}  // namespace noise
}  // namespace vorn_core
