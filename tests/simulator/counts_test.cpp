/*
 * Holds Counts, a table from string keys to numbers, against std::map as the model. A long seeded
 * run mixes add and operator[] and then compares size, contents and lookups; smaller tests cover
 * missing keys, equality, copies, moves and printing.
 */
#include "simulator/counts.hpp"

#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace vorn_simulator {
namespace {

std::map<std::string, std::uint64_t> as_map(const Counts& c) {
    std::map<std::string, std::uint64_t> m;
    // emplace reports false for a key already present, so this also fails if iteration visits a
    // key twice.
    for (const auto& [key, n] : c) EXPECT_TRUE(m.emplace(std::string(key), n).second) << key;
    return m;
}

// Many keys of every short length (the hash reads whole words and a tail), with repeats,
// through several growths of the index: every count and every lookup as in std::map.
TEST(Counts, AgreesWithAnOrderedMapThroughGrowth) {
    std::mt19937_64 gen(7);
    Counts c;
    std::map<std::string, std::uint64_t> want;
    for (int i = 0; i < 20000; ++i) {
        const std::size_t len = gen() % 18;
        std::string key(len, '0');
        for (auto& ch : key) ch = static_cast<char>('0' + gen() % 2);
        if (i % 97 == 0 && len > 0) key[gen() % len] = '\0';  // any byte may be part of a key
        // May be 0, and adding 0 must still create the key, because want[key] += 0 does; otherwise
        // the sizes could differ.
        const std::uint64_t n = gen() % 5;
        if (i % 2 == 0)
            c.add(key, n);
        else
            c[key] += n;
        want[key] += n;
    }
    EXPECT_EQ(c.size(), want.size());
    EXPECT_EQ(as_map(c), want);
    for (const auto& [key, n] : want) {
        ASSERT_TRUE(c.contains(key)) << key;
        EXPECT_EQ(c.at(key), n);
        EXPECT_EQ((*c.find(key)).first, key);
    }
    // Neither key can have been inserted: the generator writes no '2', and its lengths stop at 17.
    EXPECT_FALSE(c.contains("2"));
    EXPECT_FALSE(c.contains(std::string(18, '0')));
}

TEST(Counts, EmptyTableAndMissingKeys) {
    const Counts none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none.find(""), none.end());
    EXPECT_THROW(none.at("0"), std::out_of_range);

    Counts c;
    EXPECT_EQ(c[""], 0u);  // inserted at 0
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.at(""), 0u);
    EXPECT_THROW(c.at("0"), std::out_of_range);
}

TEST(Counts, EqualityIgnoresOrderAndListsAddRepeats) {
    EXPECT_EQ((Counts{{"1", 3}, {"0", 2}}), (Counts{{"0", 2}, {"1", 3}}));
    EXPECT_EQ((Counts{{"1", 1}, {"0", 2}, {"1", 2}}), (Counts{{"0", 2}, {"1", 3}}));
    const struct {
        Counts a, b;
    } unequal[] = {
        {{{"1", 3}}, {{"1", 4}}},
        {{{"1", 3}}, {{"0", 3}}},
        {{{"1", 3}}, {{"1", 3}, {"0", 0}}},
        {{}, {{"", 0}}},
        {{{"01", 1}}, {{"0", 1}, {"1", 1}}},
    };
    // A key stored with count 0 differs from an absent key, even when that key is the empty
    // string. Both directions are tried, since a one-sided walk would miss an extra key on the
    // other side.
    for (const auto& u : unequal) {
        EXPECT_NE(u.a, u.b);
        EXPECT_NE(u.b, u.a);
    }
    // Copies and moves keep the keys readable.
    Counts big;
    for (int i = 0; i < 1000; ++i) big.add(std::to_string(i), i);
    const Counts copy = big;
    Counts moved = std::move(big);
    EXPECT_EQ(copy, moved);
    EXPECT_EQ(moved.at("999"), 999u);
}

TEST(Counts, PrintsKeysInOrder) {
    std::ostringstream os;
    PrintTo(Counts{{"10", 2}, {"01", 1}, {"", 5}}, &os);
    EXPECT_EQ(os.str(), "{\"\": 5, \"01\": 1, \"10\": 2}");
}

}  // namespace
}  // namespace vorn_simulator
