/*
 * Checks the generator's output against stored reference values and pins down how words and
 * doubles share one stream. The loader turns a text file into seeds with their expected words and
 * draws, and the first test replays each seed through fresh generators. The other tests compare
 * two generators step by step: equal seeds must stay in step, while entropy keys must give
 * different streams.
 */
#include "core/rng.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Vector {
    std::uint64_t seed = 0;
    std::vector<std::uint32_t> words;
    std::vector<std::string> draws;  // shortest round-trip decimals
};

// Reference keystreams, computed independently of this implementation.
std::vector<Vector> load_vectors() {
    // A file that cannot be opened gives an empty list here; the size check in the test reports
    // it.
    std::ifstream in(VORN_TEST_DATA_DIR "/rng.txt");
    std::vector<Vector> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "seed") {
            Vector v;
            std::string u32;
            // The third field is a label, read only to move past it to the words.
            fields >> v.seed >> u32;
            for (std::uint32_t w; fields >> w;) v.words.push_back(w);
            out.push_back(std::move(v));
        } else if (tag == "f64" && !out.empty()) {
            // Draws belong to the latest seed line, so an f64 line before the first seed is
            // ignored.
            for (std::string d; fields >> d;) out.back().draws.push_back(d);
        }
    }
    return out;
}

TEST(Rng, ReproducesTheReferenceVectors) {
    const auto vectors = load_vectors();
    ASSERT_EQ(vectors.size(), 5u) << "tests/core/data/rng.txt missing or changed";
    for (const auto& v : vectors) {
        ASSERT_EQ(v.words.size(), 20u);
        ASSERT_EQ(v.draws.size(), 200u);
        auto words = vorn_core::Rng::from_seed(v.seed);
        for (std::size_t i = 0; i < v.words.size(); ++i)
            EXPECT_EQ(words.next_u32(), v.words[i]) << "seed " << v.seed << " word " << i;
        // 200 draws span 25 blocks.
        auto draws = vorn_core::Rng::from_seed(v.seed);
        for (std::size_t i = 0; i < v.draws.size(); ++i)
            EXPECT_EQ(draws.next_f64(), std::strtod(v.draws[i].c_str(), nullptr))
                << "seed " << v.seed << " draw " << i;
    }
}

TEST(Rng, DrawsTakeTwoWordsLowFirstAcrossBlockEnds) {
    auto words = vorn_core::Rng::from_seed(7);
    auto mixed = vorn_core::Rng::from_seed(7);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(mixed.next_u32(), words.next_u32());
    // The draw straddles the end of the first block: word 15 low, word 16 high.
    const std::uint64_t lo = words.next_u32();
    const std::uint64_t hi = words.next_u32();
    // Dropping 11 of the 64 bits leaves 53, the precision of a double, so the scaling is exact and
    // the largest result is 1 - 2^-53.
    EXPECT_EQ(mixed.next_f64(), static_cast<double>(((hi << 32) | lo) >> 11) * 0x1p-53);
    // Both generators have now used 17 words, so a draw that consumed more or fewer than two would
    // show here.
    EXPECT_EQ(mixed.next_u32(), words.next_u32());
}

TEST(Rng, EntropyKeysDiffer) {
    auto a = vorn_core::Rng::from_entropy();
    auto b = vorn_core::Rng::from_entropy();
    bool differ = false;
    for (int i = 0; i < 8; ++i) differ |= a.next_u32() != b.next_u32();
    EXPECT_TRUE(differ);
    for (int i = 0; i < 1000; ++i) {
        const double r = a.next_f64();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
    }
}

}  // namespace
