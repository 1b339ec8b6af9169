#pragma once

#include <string_view>

#include "core/result.hpp"
#include "qasm/error.hpp"
#include "simulator/circuit.hpp"

namespace vorn_qasm {

// OpenQASM 2.0 or 3.0 text to a new circuit: lexer, parser and lowering in a row;
// the first error of any stage is returned unchanged.
vorn_core::Result<vorn_simulator::Circuit, QasmError> parse_qasm(std::string_view text);

}  // namespace vorn_qasm
