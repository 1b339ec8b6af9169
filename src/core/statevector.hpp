#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/aligned.hpp"
#include "core/complex.hpp"

namespace vorn_core {

// A state's amplitudes: 64-byte aligned, 2 MiB aligned from 4 MiB on (core/aligned.hpp).
template <class T>
using Amplitudes = std::vector<Complex<T>, AlignedAllocator<Complex<T>>>;

template <class T>
struct StateVector {
    Amplitudes<T> amplitudes;  // entry i: amplitude of basis state i
    std::size_t n_qubits = 0;

    StateVector() = default;
    // |0...0> on n_qubits, each entry written once (by the pool's workers for a large
    // state). Stops for 0 qubits, for more than fit an allocation (58 in f64, 59 in f32),
    // and when the memory cannot be obtained.
    explicit StateVector(std::size_t n_qubits);
};

// What the system reports of the memory a process can get, in bytes; a figure it does not
// report is absent.
struct MemoryFigures {
    std::optional<std::uint64_t> available;     // MemAvailable of /proc/meminfo
    std::optional<std::uint64_t> cgroup_limit;  // the tightest memory limit over the process's
                                                // cgroups and their ancestors (v2 or v1)
    std::optional<std::uint64_t> ram_and_swap;  // physical memory plus swap
};

// Reads the available memory and the cgroup limits from /proc and /sys/fs/cgroup under
// `root` ("" for the running system's own files). Leaves ram_and_swap absent.
MemoryFigures read_memory_figures(const std::string& root = "");

// Whether `bytes` more can be had by the figures: at most each figure that is present.
bool memory_allows(std::uint64_t bytes, const MemoryFigures& figures);

extern template struct StateVector<float>;
extern template struct StateVector<double>;

// Multiplies every amplitude, as a complex number, by s + 0i: (re*s - im*0, re*0 + im*s),
// each operation rounded on its own (the renormalisations of noise and measurement).
template <class T>
void scale_amplitudes(StateVector<T>& state, T s);

// The renormalisation after a measurement or a Kraus operator: for a total above 0, the
// amplitudes scaled by 1/sqrt(total) (in f64, then rounded to T); a total of 0 or NaN
// leaves them as they are.
template <class T>
void renormalise(StateVector<T>& state, double total) {
    if (total > 0.0) scale_amplitudes(state, static_cast<T>(1.0 / std::sqrt(total)));
}

// Index of the first entry above r by the fixed binary search the samplers share: a
// comparison with NaN is false, so a NaN entry counts as above; clamped to the last
// index. The entries are not empty.
inline std::size_t first_above(const std::vector<double>& entries, double r) {
    std::size_t base = 0;
    std::size_t size = entries.size();
    while (size > 1) {
        const std::size_t half = size / 2;
        if (entries[base + half] <= r) base += half;
        size -= half;
    }
    if (entries[base] <= r) base += 1;
    return base < entries.size() - 1 ? base : entries.size() - 1;
}

}  // namespace vorn_core
