#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/statevector.hpp"
#include "simulator/circuit.hpp"

namespace vorn_simulator {

enum class Precision : std::uint8_t { F32, F64 };

using Counts = std::unordered_map<std::string, std::uint64_t>;

struct SimulationResult {
    struct F32 {
        Counts counts;
        vorn_core::StateVector<float> statevector;
    };
    struct F64 {
        Counts counts;
        vorn_core::StateVector<double> statevector;
    };
    std::variant<F32, F64> value;  // same order as Precision
};

struct ExecutionEngine {
    std::optional<std::uint64_t> seed;  // none: key from getrandom
    Precision precision = Precision::F64;

    // Stops (never ends the process) for circuits it cannot run.
    SimulationResult run(const Circuit& circuit, std::uint64_t shots) const;
};

}  // namespace vorn_simulator
