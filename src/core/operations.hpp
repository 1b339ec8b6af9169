#pragma once

#include <concepts>
#include <cstddef>

#include "core/gates.hpp"
#include "core/statevector.hpp"

namespace vorn_core::operations {

// Below this many amplitudes kernels run on the calling thread, from it on the pool.
inline constexpr std::size_t PARALLEL_THRESHOLD = 8192;

// k with zero bits inserted at two (p < q) or three (s0 < s1 < s2) sorted positions.
std::size_t insert_zero_bits(std::size_t k, std::size_t p, std::size_t q);
std::size_t insert_zero_bits(std::size_t k, std::size_t s0, std::size_t s1, std::size_t s2);

// The width of the arithmetic: Best is the widest this CPU has. Every width gives the
// same bits; a width the CPU lacks runs as the widest narrower one it has.
enum class Lanes : unsigned char { Best, Scalar, Sse2, Avx };
bool lanes_available(Lanes lanes);

// How a kernel runs: all on the calling thread, or in pieces on the pool. Both give
// the same bits.
struct Sequential {
    Lanes lanes = Lanes::Best;
};
struct Parallel {
    Lanes lanes = Lanes::Best;
};
inline constexpr Sequential sequential{};
inline constexpr Parallel parallel{};

template <class P>
concept Policy = std::same_as<P, Sequential> || std::same_as<P, Parallel>;

// Positions are below n_qubits (a position at or beyond it stops before anything is
// touched). Coinciding positions act as the bit tests say: a control that is also the
// target selects nothing, a repeated control counts once, a two-qubit gate on one
// qubit changes nothing.
//
// These choose the form by length (PARALLEL_THRESHOLD); the overloads below take it.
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

template <Policy P, class T>
void apply_single_qubit_gate(const P& policy, StateVector<T>& state, const Matrix2<T>& m,
                             std::size_t target);
template <Policy P, class T>
void apply_controlled_gate(const P& policy, StateVector<T>& state, const Matrix2<T>& m,
                           std::size_t control, std::size_t target);
template <Policy P, class T>
void apply_doubly_controlled_gate(const P& policy, StateVector<T>& state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2, std::size_t target);
template <Policy P, class T>
void apply_two_qubit_gate(const P& policy, StateVector<T>& state, const Matrix4<T>& m,
                          std::size_t q0, std::size_t q1);
template <Policy P, class T>
void apply_controlled_swap(const P& policy, StateVector<T>& state, std::size_t control,
                           std::size_t target1, std::size_t target2);

}  // namespace vorn_core::operations
