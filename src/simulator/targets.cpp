#include "simulator/targets.hpp"

#include <algorithm>
#include <limits>

#include "core/stop.hpp"

namespace vorn_simulator {

void Targets::grow(std::size_t wanted) {
    if (wanted > std::numeric_limits<std::uint32_t>::max()) vorn_core::stop("Targets: list too long");
    auto* bigger = new std::uint64_t[wanted];
    std::copy(begin(), end(), bigger);
    if (on_heap()) delete[] heap_;
    heap_ = bigger;
    capacity_ = static_cast<std::uint32_t>(wanted);
}

}  // namespace vorn_simulator
