#pragma once

#include <cstddef>

#include "core/gates.hpp"
#include "core/statevector.hpp"

namespace vorn_core::operations {

// Below this many amplitudes kernels run on the calling thread, from it on the pool.
inline constexpr std::size_t PARALLEL_THRESHOLD = 8192;

// k with zero bits inserted at two (p < q) or three (s0 < s1 < s2) sorted positions.
std::size_t insert_zero_bits(std::size_t k, std::size_t p, std::size_t q);
std::size_t insert_zero_bits(std::size_t k, std::size_t s0, std::size_t s1, std::size_t s2);

// Positions are below n_qubits and pairwise distinct (callers guarantee it).
template <class T>
void apply_single_qubit_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t target);
template <class T>
void apply_controlled_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t control,
                           std::size_t target);
template <class T>
void apply_doubly_controlled_gate(StateVector<T>& state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2, std::size_t target);
template <class T>
void apply_two_qubit_gate(StateVector<T>& state, const Matrix4<T>& m, std::size_t q0,
                          std::size_t q1);
template <class T>
void apply_controlled_swap(StateVector<T>& state, std::size_t control, std::size_t target1,
                           std::size_t target2);

// The two forms of each kernel, callable directly (the functions above choose by
// length). A call with coinciding positions runs the sequential form in both: the
// data-parallel pieces would overlap there. A position at or beyond the vector's
// qubit count stops.
namespace sequential {
template <class T>
void apply_single_qubit_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t target);
template <class T>
void apply_controlled_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t control,
                           std::size_t target);
template <class T>
void apply_doubly_controlled_gate(StateVector<T>& state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2, std::size_t target);
template <class T>
void apply_two_qubit_gate(StateVector<T>& state, const Matrix4<T>& m, std::size_t q0,
                          std::size_t q1);
template <class T>
void apply_controlled_swap(StateVector<T>& state, std::size_t control, std::size_t target1,
                           std::size_t target2);
}  // namespace sequential

namespace parallel {
template <class T>
void apply_single_qubit_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t target);
template <class T>
void apply_controlled_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t control,
                           std::size_t target);
template <class T>
void apply_doubly_controlled_gate(StateVector<T>& state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2, std::size_t target);
template <class T>
void apply_two_qubit_gate(StateVector<T>& state, const Matrix4<T>& m, std::size_t q0,
                          std::size_t q1);
template <class T>
void apply_controlled_swap(StateVector<T>& state, std::size_t control, std::size_t target1,
                           std::size_t target2);
}  // namespace parallel

}  // namespace vorn_core::operations
