#include "core/rng.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/random.h>

#include "core/numtext.hpp"
#include "core/stop.hpp"

namespace vorn_core {

namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

constexpr void quarter(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d) {
    s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 16);
    s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 12);
    s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 8);
    s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 7);
}

std::uint32_t load_le(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

Rng Rng::from_seed(std::uint64_t seed) {
    constexpr std::uint64_t kMul = 6364136223846793005ULL;
    constexpr std::uint64_t kInc = 11634580027462260723ULL;
    std::uint64_t state = seed;
    std::array<std::uint32_t, 8> key{};
    for (auto& word : key) {
        state = state * kMul + kInc;
        const auto x = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        const auto r = static_cast<unsigned>(state >> 59);
        word = (x >> r) | (x << ((32 - r) & 31));
    }
    return Rng(key);
}

Rng Rng::from_entropy() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            std::string message = "from_entropy failed: getrandom: ";
            message += std::strerror(err);
            message += " (os error ";
            write_int(message, err);
            message += ')';
            stop(std::move(message));
        }
        got += static_cast<std::size_t>(n);
    }
    std::array<std::uint32_t, 8> key{};
    for (std::size_t i = 0; i < 8; ++i) key[i] = load_le(bytes + 4 * i);
    return Rng(key);
}

Rng::Rng(const std::array<std::uint32_t, 8>& key) : key_(key) {}

void Rng::refill() {
    std::array<std::uint32_t, 16> input{
        0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
        key_[0], key_[1], key_[2], key_[3], key_[4], key_[5], key_[6], key_[7],
        static_cast<std::uint32_t>(counter_), static_cast<std::uint32_t>(counter_ >> 32),
        0, 0,  // stream number
    };
    block_ = input;
    for (int round = 0; round < 12; round += 2) {
        quarter(block_, 0, 4, 8, 12);
        quarter(block_, 1, 5, 9, 13);
        quarter(block_, 2, 6, 10, 14);
        quarter(block_, 3, 7, 11, 15);
        quarter(block_, 0, 5, 10, 15);
        quarter(block_, 1, 6, 11, 12);
        quarter(block_, 2, 7, 8, 13);
        quarter(block_, 3, 4, 9, 14);
    }
    for (std::size_t i = 0; i < 16; ++i) block_[i] += input[i];
    ++counter_;
    index_ = 0;
}

std::uint32_t Rng::next_u32() {
    if (index_ >= 16) refill();
    return block_[index_++];
}

double Rng::next_f64() {
    const std::uint64_t lo = next_u32();
    const std::uint64_t hi = next_u32();
    const std::uint64_t v = (hi << 32) | lo;
    return static_cast<double>(v >> 11) * 0x1p-53;
}

}  // namespace vorn_core
