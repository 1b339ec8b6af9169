#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qasm/ast.hpp"
#include "simulator/circuit.hpp"

namespace vorn_qasm::exporter {

using Targets = vorn_simulator::Targets;

// The circuit as OpenQASM text, one register q and one register c, every line
// ending in a line feed. Stops on a condition OpenQASM cannot express (bits not
// 0..k-1, or a body that is not one gate).
std::string circuit_to_qasm(const vorn_simulator::Circuit& circuit, QasmVersion version);

// Line writers; each appends one line and stops when the list is too short.
void mono(std::string& out, std::string_view name, const Targets& targets);
void two(std::string& out, std::string_view name, const Targets& targets);
void three(std::string& out, std::string_view name, const Targets& targets);
void param1(std::string& out, std::string_view name, double angle, const Targets& targets);
void write_gate_call(std::string& out, const vorn_core::Gate& gate, const Targets& targets);
void write_measure(std::string& out, std::uint64_t qubit, std::uint64_t cbit, QasmVersion version);

}  // namespace vorn_qasm::exporter
