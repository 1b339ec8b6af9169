#pragma once

#include <cstdint>

#include "core/gates.hpp"
#include "simulator/circuit.hpp"

namespace vorn_transpiler {

// U = e^(i·alpha)·Rz(beta)·Ry(gamma)·Rz(delta), angles in radians.
struct ZyzAngles {
    double alpha = 0.0;
    double beta = 0.0;
    double gamma = 0.0;
    double delta = 0.0;

    friend bool operator==(const ZyzAngles&, const ZyzAngles&) = default;
};

namespace decompose {

using vorn_transpiler::ZyzAngles;

// Does not check unitarity and never fails; NaN input gives NaN angles.
ZyzAngles decompose_unitary_zyz(const vorn_core::Matrix2<double>& m);

// Appends Rz(delta), Ry(gamma), Rz(beta) on the qubit (always all three) and adds
// alpha to the global phase. A qubit out of range stops in the first builder call,
// before anything changes.
void append_unitary(vorn_simulator::Circuit& circuit, const vorn_core::Matrix2<double>& m,
                    std::uint64_t qubit);

}  // namespace decompose
}  // namespace vorn_transpiler
