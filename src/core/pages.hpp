#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vorn_core {

// Asks for huge pages over the whole pages of [p, p + bytes): a large block written front
// to back then takes one fault per 2 MiB rather than per 4 KiB, and fewer TLB misses in
// every later pass. Advice only: where the system refuses it, the pages are the usual ones.
inline void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t PAGE = 4096;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (at + PAGE - 1) & ~(PAGE - 1);
    const std::uintptr_t to = (at + bytes) & ~(PAGE - 1);
    if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace vorn_core
