/*
 * Moves the entries of a qubit list into a heap buffer of the wanted size.
 */
#include "simulator/targets.hpp"

#include <algorithm>
#include <limits>

#include "core/numtext.hpp"
#include "core/stop.hpp"

namespace vorn_simulator {

void Targets::grow(std::size_t wanted) {
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    if (wanted > most) vorn_core::stop(vorn_core::cat("Targets: 목록이 너무 김 (최대 ", most, "개)"));
    auto* bigger = new std::uint64_t[wanted];
    std::copy(begin(), end(), bigger);
    // on_heap() and begin() go by the old capacity_, so both members change last.
    if (on_heap()) delete[] heap_;
    heap_ = bigger;
    capacity_ = static_cast<std::uint32_t>(wanted);
}

}  // namespace vorn_simulator
