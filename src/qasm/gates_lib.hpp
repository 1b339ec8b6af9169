#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "qasm/error.hpp"
#include "simulator/circuit.hpp"

namespace vorn_qasm::gates_lib {

// Appends the expansion of a built-in gate. true: done; false: not a built-in name
// (nothing compared, nothing appended); an error: a count check failed and the
// circuit is unchanged. Qubit ranges are left to the circuit builders.
vorn_core::Result<bool, QasmError> apply_named_gate(vorn_simulator::Circuit& circuit,
                                                    std::string_view name,
                                                    std::span<const double> params,
                                                    std::span<const std::uint64_t> qubits,
                                                    std::uint64_t line, std::uint64_t col);

// The same in two steps, for a caller that applies one name many times: the
// name's row of the table (from 1), or 0 when it is not built in; then the
// application of a row, with the count checks. A returned error leaves the
// circuit unchanged.
std::uint8_t find_builtin(std::string_view name);
std::optional<QasmError> apply_builtin(vorn_simulator::Circuit& circuit, std::uint8_t row,
                                       std::span<const double> params,
                                       std::span<const std::uint64_t> qubits, std::uint64_t line,
                                       std::uint64_t col);

// Controlled-U3 as single-qubit U gates around two CNOTs.
void apply_cu3(vorn_simulator::Circuit& circuit, std::uint64_t control, std::uint64_t target,
               double theta, double phi, double lambda);

}  // namespace vorn_qasm::gates_lib
