#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace vorn_core {

// From this size on a block starts on a 2 MiB boundary: huge-page advice then covers it in
// whole huge pages (a power-of-two state of 4 MiB or more is exactly a run of them).
inline constexpr std::size_t HUGE_ALIGNED_BYTES = std::size_t{4} << 20;
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;
// Every smaller block starts on a cache line, so a kernel's runs never straddle one more
// line than they cover.
inline constexpr std::size_t LINE_BYTES = 64;

constexpr std::size_t block_alignment(std::size_t bytes) {
    return bytes >= HUGE_ALIGNED_BYTES ? HUGE_PAGE_BYTES : LINE_BYTES;
}

// The storage of a state's amplitudes: aligned as above, and growing a vector leaves the
// new entries as the memory has them (no zeroing pass by the vector), so that whoever
// makes the vector writes each entry once. Copies copy. Only for trivially copyable,
// implicit-lifetime entries such as Complex<T>.
template <class T>
struct AlignedAllocator {
    using value_type = T;

    AlignedAllocator() noexcept = default;
    template <class U>
    AlignedAllocator(const AlignedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        return static_cast<T*>(::operator new(bytes, std::align_val_t(block_alignment(bytes))));
    }

    void deallocate(T* p, std::size_t n) noexcept {
        // The unsized form: clang declares sized deallocation only with -fsized-deallocation.
        ::operator delete(p, std::align_val_t(block_alignment(n * sizeof(T))));
    }

    // Default insertion: nothing is written.
    template <class U>
    void construct(U*) noexcept {
        static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>);
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const AlignedAllocator&, const AlignedAllocator&) noexcept {
        return true;
    }
};

}  // namespace vorn_core
