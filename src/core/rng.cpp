/*
 * Turns a 64-bit seed or 32 bytes from the kernel into a 256-bit key and expands that into a
 * stream of 32-bit words, sixteen at a time. Both factories end in the key constructor; draws then
 * take words from block_ through index_, and refill computes the next block once these run out.
 * The key and the number of words already drawn fix what comes next, so one extra or missing draw
 * shifts the rest of the stream.
 */
#include "core/rng.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/random.h>

#include "core/numtext.hpp"
#include "core/stop.hpp"

namespace vorn_core {

namespace {

// c must lie in 1 to 31: c = 0 would shift right by 32, which is undefined.
constexpr std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

#define VORN_QR(a, b, c, d)          \
    a += b; d = rotl(d ^ a, 16);     \
    c += d; b = rotl(b ^ c, 12);     \
    a += b; d = rotl(d ^ a, 8);      \
    c += d; b = rotl(b ^ c, 7)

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
        // The mask keeps r = 0 defined: the left shift becomes 0 instead of 32, and x | x is x.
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
            // Saved at once, since building the message may change errno.
            const int err = errno;
            stop(cat("from_entropy failed: getrandom: ", std::strerror(err), " (os error ", err,
                     ')'));
        }
        got += static_cast<std::size_t>(n);
    }
    std::array<std::uint32_t, 8> key{};
    for (std::size_t i = 0; i < 8; ++i) key[i] = load_le(bytes + 4 * i);
    return Rng(key);
}

Rng::Rng(const std::array<std::uint32_t, 8>& key) : key_(key) {}

void Rng::refill() {
    const std::array<std::uint32_t, 16> input{
        0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
        key_[0], key_[1], key_[2], key_[3], key_[4], key_[5], key_[6], key_[7],
        static_cast<std::uint32_t>(counter_), static_cast<std::uint32_t>(counter_ >> 32),
        0, 0,  // stream number
    };
    // Locals rather than the array, so that the rounds stay in registers.
    std::uint32_t x0 = input[0], x1 = input[1], x2 = input[2], x3 = input[3];
    std::uint32_t x4 = input[4], x5 = input[5], x6 = input[6], x7 = input[7];
    std::uint32_t x8 = input[8], x9 = input[9], x10 = input[10], x11 = input[11];
    std::uint32_t x12 = input[12], x13 = input[13], x14 = input[14], x15 = input[15];
    for (int round = 0; round < 12; round += 2) {
        VORN_QR(x0, x4, x8, x12);
        VORN_QR(x1, x5, x9, x13);
        VORN_QR(x2, x6, x10, x14);
        VORN_QR(x3, x7, x11, x15);
        VORN_QR(x0, x5, x10, x15);
        VORN_QR(x1, x6, x11, x12);
        VORN_QR(x2, x7, x8, x13);
        VORN_QR(x3, x4, x9, x14);
    }
    const std::uint32_t out[16] = {x0, x1, x2, x3, x4, x5, x6, x7,
                                   x8, x9, x10, x11, x12, x13, x14, x15};
    // Adding the input back keeps the rounds from being run backwards from the output to the key.
    for (std::size_t i = 0; i < 16; ++i) block_[i] = out[i] + input[i];
    ++counter_;
    index_ = 0;
}

std::uint32_t Rng::next_u32() {
    // index_ starts at 16, so the first draw computes block 0.
    if (index_ >= 16) refill();
    return block_[index_++];
}

double Rng::next_f64() {
    const std::uint64_t lo = next_u32();
    const std::uint64_t hi = next_u32();
    // With hi = 0x80000000 and lo = 0, v is 2^63, the shift gives 2^52 and the result is 0.5; the
    // largest result is 1 - 2^-53.
    const std::uint64_t v = (hi << 32) | lo;
    return static_cast<double>(v >> 11) * 0x1p-53;
}

}  // namespace vorn_core
