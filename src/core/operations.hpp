#pragma once

#include <concepts>
#include <cstddef>
#include <span>

#include "core/gates.hpp"
#include "core/statevector.hpp"

namespace vorn_core::operations {

// The length at which the kernels that choose their form by length (below) take the
// parallel form: shorter states run on the calling thread, this long or longer in pieces
// on the pool. The policy overloads ignore it.
inline constexpr std::size_t PARALLEL_THRESHOLD = 8192;

// k with zero bits inserted at two (p < q) or three (s0 < s1 < s2) sorted positions.
std::size_t insert_zero_bits(std::size_t k, std::size_t p, std::size_t q);
std::size_t insert_zero_bits(std::size_t k, std::size_t s0, std::size_t s1, std::size_t s2);

// The width of the arithmetic: Best is the widest this CPU has. Every width gives the
// same bits; a width the CPU lacks runs as the widest narrower one it has.
enum class Lanes : unsigned char { Best, Scalar, Sse2, Avx, Avx512 };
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

// Positions are checked against the state's length of 2^n amplitudes: a position of n or
// more, or a length that is not a power of two, stops before anything is touched. One
// exception: a two-qubit gate on a state of one to three amplitudes (no group of four)
// returns at once, the state untouched, without looking at its positions or the length.
//
// Coinciding positions act as the bit tests on each index say: a control that is also
// the target selects nothing, a repeated control counts once, a two-qubit gate on one
// qubit changes nothing. A controlled swap changes nothing when its targets coincide or
// its control is target1; when its control is target2 it swaps the two targets
// unconditionally, as SWAP does.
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
// ms[j] on qubit targets[j] for j = 0, 1, ... in order, with the bits of applying the
// single-qubit kernel to each in turn, but up to MAX_GATE_GROUP of them in one pass over
// the amplitudes. The targets must be distinct (a repeated one stops before anything is
// touched), and there must be as many as matrices.
inline constexpr std::size_t MAX_GATE_GROUP = 3;
template <Policy P, class T>
void apply_single_qubit_gates(const P& policy, StateVector<T>& state,
                              std::span<const Matrix2<T>> ms,
                              std::span<const std::size_t> targets);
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

// The same kernels on a stretch of amplitudes taken as a state of its own (its length a
// power of two, qubit k its index bit k), with the same checks and messages.
template <Policy P, class T>
void apply_single_qubit_gate(const P& policy, std::span<Complex<T>> amplitudes,
                             const Matrix2<T>& m, std::size_t target);
template <Policy P, class T>
void apply_single_qubit_gates(const P& policy, std::span<Complex<T>> amplitudes,
                              std::span<const Matrix2<T>> ms,
                              std::span<const std::size_t> targets);
template <Policy P, class T>
void apply_controlled_gate(const P& policy, std::span<Complex<T>> amplitudes,
                           const Matrix2<T>& m, std::size_t control, std::size_t target);
template <Policy P, class T>
void apply_doubly_controlled_gate(const P& policy, std::span<Complex<T>> amplitudes,
                                  const Matrix2<T>& m, std::size_t control1,
                                  std::size_t control2, std::size_t target);
template <Policy P, class T>
void apply_two_qubit_gate(const P& policy, std::span<Complex<T>> amplitudes,
                          const Matrix4<T>& m, std::size_t q0, std::size_t q1);
template <Policy P, class T>
void apply_controlled_swap(const P& policy, std::span<Complex<T>> amplitudes,
                           std::size_t control, std::size_t target1, std::size_t target2);

}  // namespace vorn_core::operations
