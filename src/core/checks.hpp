#pragma once

#include <cstdint>

#include "core/stop.hpp"

namespace vorn_core {

// The range check of the operations on a state that name n_qubits in their refusal (the noise
// channels, the engine; the kernels check the length themselves, see operations.hpp), made
// before anything is touched: stops unless index < n_qubits, with
// "{caller}: {what} {index} 가 범위 벗어남 (n_qubits={n_qubits})". The report names the
// caller's line.
[[noreturn]] void stop_out_of_range(const char* caller, const char* what, std::uint64_t index,
                                    std::uint64_t n_qubits, SourceLocation where);

inline void check_in_range(const char* caller, const char* what, std::uint64_t index,
                           std::uint64_t n_qubits,
                           SourceLocation where = SourceLocation::current()) {
    if (index < n_qubits) return;
    stop_out_of_range(caller, what, index, n_qubits, where);
}

}  // namespace vorn_core
