/*
 * Builds the out-of-range message and stops with the caller's location, apart from
 * check_in_range's inline passing path.
 */
#include "core/checks.hpp"

#include "core/numtext.hpp"

namespace vorn_core {

void stop_out_of_range(const char* caller, const char* what, std::uint64_t index,
                       std::uint64_t n_qubits, SourceLocation where) {
    stop(cat(caller, ": ", what, ' ', index, " 가 범위 벗어남 (n_qubits=", n_qubits, ')'), where);
}

}  // namespace vorn_core
