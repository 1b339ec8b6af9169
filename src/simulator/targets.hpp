#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

namespace vorn_simulator {

// The qubit list of a gate. Almost every gate has 1 to 3 targets: those live inline,
// so a gate instruction and every copy of it need no allocation; longer lists go to
// the heap. Kept as given, any length.
class Targets {
public:
    Targets() noexcept : local_{} {}
    Targets(std::initializer_list<std::uint64_t> list) : Targets() { assign(list.begin(), list.size()); }
    Targets(const std::vector<std::uint64_t>& list) : Targets() { assign(list.data(), list.size()); }
    explicit Targets(std::span<const std::uint64_t> list) : Targets() { assign(list.data(), list.size()); }
    Targets(const Targets& other) : Targets() { assign(other.data(), other.size_); }
    Targets(Targets&& other) noexcept : Targets() { take(other); }
    Targets& operator=(const Targets& other) {
        if (this != &other) {
            Targets copy(other);
            release();
            take(copy);
        }
        return *this;
    }
    Targets& operator=(Targets&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    // Nothing to reset in a list that goes away: a long circuit is released
    // without writing to every instruction.
    ~Targets() {
        if (on_heap()) delete[] heap_;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    std::uint64_t* data() noexcept { return on_heap() ? heap_ : local_; }
    const std::uint64_t* data() const noexcept { return on_heap() ? heap_ : local_; }
    std::uint64_t* begin() noexcept { return data(); }
    std::uint64_t* end() noexcept { return data() + size_; }
    const std::uint64_t* begin() const noexcept { return data(); }
    const std::uint64_t* end() const noexcept { return data() + size_; }
    std::uint64_t& operator[](std::size_t i) noexcept { return data()[i]; }
    const std::uint64_t& operator[](std::size_t i) const noexcept { return data()[i]; }

    void push_back(std::uint64_t q) {
        if (size_ == capacity_) grow(static_cast<std::size_t>(capacity_) * 2);
        data()[size_++] = q;
    }
    // Keeps the room already there.
    void clear() noexcept { size_ = 0; }

    friend bool operator==(const Targets& a, const Targets& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr std::uint32_t kInline = 3;

    bool on_heap() const noexcept { return capacity_ > kInline; }

    // Only on an empty list. Short lists, the usual ones, are copied entry by entry
    // rather than through a library call.
    void assign(const std::uint64_t* values, std::size_t n) {
        if (n <= kInline) {
            for (std::size_t i = 0; i < kInline; ++i) local_[i] = i < n ? values[i] : 0;
        } else {
            grow(n);
            std::copy(values, values + n, heap_);
        }
        size_ = static_cast<std::uint32_t>(n);
    }

    // Moves the entries to a heap buffer of `wanted` (> capacity) entries. Out of line:
    // the rare path.
    void grow(std::size_t wanted);

    // Leaves this list empty and inline, for take() or the destructor.
    void release() noexcept {
        if (on_heap()) delete[] heap_;
        local_[0] = local_[1] = local_[2] = 0;
        size_ = 0;
        capacity_ = kInline;
    }

    // This list must be empty and inline; other is left so.
    // The three words hold either the inline entries or the heap pointer: copied whole.
    void take(Targets& other) noexcept {
        std::memcpy(static_cast<void*>(local_), other.local_, sizeof local_);
        capacity_ = other.capacity_;
        size_ = other.size_;
        other.capacity_ = kInline;
        other.size_ = 0;
        other.local_[0] = other.local_[1] = other.local_[2] = 0;
    }

    union {
        std::uint64_t local_[kInline];
        std::uint64_t* heap_;
    };
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInline;
};

}  // namespace vorn_simulator
