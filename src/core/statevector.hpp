#pragma once

#include <cstddef>
#include <vector>

#include "core/complex.hpp"

namespace vorn_core {

template <class T>
struct StateVector {
    std::vector<Complex<T>> amplitudes;  // entry i: amplitude of basis state i
    std::size_t n_qubits = 0;

    StateVector() = default;
    // |0...0> on n_qubits. Stops for 0 qubits, for more than fit an allocation
    // (58 in f64, 59 in f32), and when the memory cannot be obtained.
    explicit StateVector(std::size_t n_qubits);
};

extern template struct StateVector<float>;
extern template struct StateVector<double>;

// Multiplies every amplitude, as a complex number, by s + 0i: (re*s - im*0, re*0 + im*s),
// each operation rounded on its own (the renormalisations of noise and measurement).
template <class T>
void scale_amplitudes(StateVector<T>& state, T s);

}  // namespace vorn_core
