#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/rng.hpp"
#include "core/statevector.hpp"
#include "simulator/counts.hpp"

namespace vorn_simulator::measurement {

using vorn_core::StateVector;

// (qubit, cbit), in the order of the circuit's Measure instructions.
using MeasurePair = std::pair<std::uint64_t, std::uint64_t>;

// Largest number of classical bits that a trajectory run and a classical-bit sampling call
// accept; beyond it they stop instead of trying to allocate the bits and keys (a sampling
// call of zero shots allocates nothing and returns before the check).
inline constexpr std::uint64_t MAX_CBITS = std::uint64_t{1} << 24;

// Stops with an internal error when n_cbits exceeds MAX_CBITS.
void check_n_cbits(std::uint64_t n_cbits);

// Running f64 sum of the squared magnitudes in index order; the last entry is exactly 1.0.
template <class T>
std::vector<double> build_cdf(const StateVector<T>& state);

// Index of the first entry greater than r, by the fixed binary search (a comparison
// with NaN is false), clamped to the last index. cdf is not empty.
std::size_t find_index(const std::vector<double>& cdf, double r);

// Basis-index key: n_qubits characters, qubit n_qubits-1 first.
void write_basis_key(std::string& out, std::uint64_t index, std::size_t n_qubits);
// Classical-bit key: one character per bit, bit n-1 first; nonzero bytes read "1".
void write_cbit_key(std::string& out, const std::vector<std::uint8_t>& bits);

// One draw per shot; none (and no CDF) for zero shots.
template <class T>
Counts sample(const StateVector<T>& state, std::uint64_t shots, vorn_core::Rng& rng);

// Exactly one draw.
template <class T>
std::string sample_once(const StateVector<T>& state, vorn_core::Rng& rng);

// One draw per shot, also with no pairs; pairs whose cbit is n_cbits or more are skipped.
template <class T>
Counts sample_with_cbit_map(const StateVector<T>& state, std::uint64_t shots,
                            const std::vector<MeasurePair>& pairs, std::uint64_t n_cbits,
                            vorn_core::Rng& rng);

// Projective measurement of one qubit with renormalisation; exactly one draw. Both stop,
// before drawing, for a qubit at or beyond n_qubits.
template <class T>
bool measure_qubit_inplace(StateVector<T>& state, std::uint64_t qubit, vorn_core::Rng& rng);

// Measures the qubit (one draw) and brings the surviving branch to 0.
template <class T>
void reset_qubit(StateVector<T>& state, std::uint64_t qubit, vorn_core::Rng& rng);

}  // namespace vorn_simulator::measurement
