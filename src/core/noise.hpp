#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/gates.hpp"
#include "core/result.hpp"
#include "core/rng.hpp"
#include "core/statevector.hpp"

namespace vorn_core {

struct NoiseInfo;

struct NoiseChannel {
    // Which family of channels; `param` picks one member. Declaration order is the tag order.
    enum class Family : std::uint8_t { BitFlip, PhaseFlip, Depolarizing, AmplitudeDamping };

    Family family = Family::BitFlip;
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

    constexpr const NoiseInfo& info() const;

    friend constexpr bool operator==(const NoiseChannel&, const NoiseChannel&) = default;
};

// The names of each family, one row per tag. The texts are literals: data() ends in a NUL.
struct NoiseInfo {
    std::string_view record;  // name in its record text
    std::string_view maker;   // its validating constructor, in C++ and in Python
    std::string_view param;   // the constructor's parameter
};

inline constexpr std::array<NoiseInfo, 4> noise_table{{
    {"BitFlip", "bit_flip", "p"},
    {"PhaseFlip", "phase_flip", "p"},
    {"Depolarizing", "depolarizing", "p"},
    {"AmplitudeDamping", "amplitude_damping", "gamma"},
}};

static_assert(noise_table.size() ==
              static_cast<std::size_t>(NoiseChannel::Family::AmplitudeDamping) + 1);

// Only a tag forged by a cast lies outside the table.
[[noreturn]] void stop_unknown_channel();

constexpr const NoiseInfo& noise_info(NoiseChannel::Family family) {
    const auto tag = static_cast<std::size_t>(family);
    if (tag >= noise_table.size()) stop_unknown_channel();
    return noise_table[tag];
}

constexpr const NoiseInfo& NoiseChannel::info() const { return noise_info(family); }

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
