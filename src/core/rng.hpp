#pragma once

#include <array>
#include <cstdint>

namespace vorn_core {

// The run generator: ChaCha with 12 rounds, block counter and stream start at 0.
class Rng {
public:
    // Key from eight PCG32 steps of the seed.
    static Rng from_seed(std::uint64_t seed);
    // Key from 32 bytes of getrandom; stops if the system gives none.
    static Rng from_entropy();
    explicit Rng(const std::array<std::uint32_t, 8>& key);

    // Next keystream word.
    std::uint32_t next_u32();
    // A draw: two words (low first) as v, then (v >> 11) * 2^-53, in [0, 1).
    double next_f64();

private:
    void refill();
    std::array<std::uint32_t, 8> key_;
    std::uint64_t counter_ = 0;
    std::array<std::uint32_t, 16> block_{};
    unsigned index_ = 16;
};

}  // namespace vorn_core
