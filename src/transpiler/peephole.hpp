#pragma once

#include <cstdint>
#include <vector>

#include "simulator/instruction.hpp"

namespace vorn_transpiler {

struct PeepholeStats {
    std::uint64_t iterations = 0;  // passes run
    std::uint64_t removed = 0;     // instructions removed over all passes
    std::uint64_t merged = 0;      // merges over all passes

    friend bool operator==(const PeepholeStats&, const PeepholeStats&) = default;
};

namespace peephole {

using vorn_transpiler::PeepholeStats;

// Simplifies runs of single-qubit gates in place, repeating whole passes until one
// changes nothing or max_iters passes have run (0 runs none). Never touches the
// circuit's global phase, so dropping a rotation by an odd multiple of 2π (which is
// −I) flips the sign of the final state. Cannot fail.
PeepholeStats peephole_optimize(std::vector<vorn_simulator::Instruction>& instructions,
                                std::uint64_t max_iters);

}  // namespace peephole
}  // namespace vorn_transpiler
