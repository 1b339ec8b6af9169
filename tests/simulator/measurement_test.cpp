/*
 * Checks how a quantum state is sampled and measured by running calls next to a slow, literal
 * reference that draws from a second generator with the same seed. A reference builds the
 * cumulative table with build_cdf, looks up each draw with find_index and writes the key, so those
 * helpers are checked first and the sampling checks lean on them. The number of random draws is
 * part of the contract: one per shot or measurement, none for zero shots or a qubit out of range.
 * Where a test predicts outcomes from the second generator, both must advance in step or the
 * predictions stop matching.
 */
#include "simulator/measurement.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "support/stops.hpp"

#include "core/stop.hpp"

namespace vorn_simulator::measurement {
namespace {

using vorn_core::Complex;
using vorn_core::Rng;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Clears index 0 before setting the wanted entry. The order matters for index 0 itself: the other
// way round, basis(3, 0) would end as the all-zero vector.
template <class T>
StateVector<T> basis(std::size_t n, std::size_t index) {
    StateVector<T> s(n);
    s.amplitudes[0] = {};
    s.amplitudes[index] = {T(1), T(0)};
    return s;
}

// Replaces the whole amplitude array but leaves n_qubits at n, with no size check, so the caller
// must pass exactly 2^n entries: 4 for n = 2.
template <class T>
StateVector<T> from(std::size_t n, const std::vector<Complex<T>>& amps) {
    StateVector<T> s(n);
    s.amplitudes.assign(amps.begin(), amps.end());
    return s;
}

// The draws a sampling call must take: one per shot, looked up by the fixed search.
template <class T>
Counts reference_sample(const StateVector<T>& s, std::uint64_t shots, Rng rng) {
    // The generator comes in by value, so the caller's copy doesn't move and can be compared or
    // reused afterwards.
    const auto cdf = build_cdf(s);
    Counts c;
    for (std::uint64_t i = 0; i < shots; ++i) {
        // A new string per shot keeps a key from depending on what the previous shot wrote.
        std::string key;
        write_basis_key(key, find_index(cdf, rng.next_f64()), s.n_qubits);
        ++c[key];
    }
    return c;
}

// Draws from copies, so a comparison never advances the generators under test. Equal next values
// stand for the same position in the stream, which is how the tests count draws without a counter.
bool same_next_draw(Rng a, Rng b) { return a.next_f64() == b.next_f64(); }

// Gives the state a generator must be in after the stated number of draws from a fresh seed.
// skipped(42, 3) is what a three-shot sample from seed 42 has to leave behind.
Rng skipped(std::uint64_t seed, int draws) {
    Rng r = Rng::from_seed(seed);
    for (int i = 0; i < draws; ++i) r.next_f64();
    return r;
}

TEST(MeasurementCdf, RunningSumEndsInExactlyOne) {
    // Probabilities 0 and 1 give the sums 0 and 1. In the next line all the weight sits on index
    // 0, so the sum is 1 from the first of the 8 entries on.
    EXPECT_EQ(build_cdf(basis<double>(1, 1)), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(build_cdf(basis<float>(3, 0)), std::vector<double>(8, 1.0));

    // Sub-normalised: partial sums below 1, last entry forced to 1.
    const auto sub = from<double>(2, {{0.5, 0}, {0, 0.5}, {0, 0}, {0, 0}});
    EXPECT_EQ(build_cdf(sub), (std::vector<double>{0.25, 0.5, 0.5, 1.0}));
    // Over-normalised: the forced last entry may be below its predecessor.
    const auto over = from<double>(1, {{1.0, 0}, {1.0, 0}});
    // The plain sums would be 1 and 2. Overwriting the last one with 1 leaves two equal entries
    // here.
    EXPECT_EQ(build_cdf(over), (std::vector<double>{1.0, 1.0}));

    // f32 squares in f32, then widens: differs from squaring the widened value.
    const float a = 0.1f;
    const auto s32 = from<float>(1, {{a, a}, {0, 0}});
    const double expected = static_cast<double>(a * a + a * a);
    EXPECT_NE(expected, double(a) * double(a) + double(a) * double(a));
    // Reads entry 0 of two because the last entry is forced to 1 and would hide how the squares
    // were rounded.
    EXPECT_EQ(build_cdf(s32)[0], expected);
}

TEST(MeasurementFindIndex, FixedSearchIncludingNanAndClamp) {
    // The expected indices fit a halving search over a half-open range that moves right only when
    // the middle entry is <= r. For the eight-entry table with r = 0.25 it reads entry 4 (NaN, go
    // left), entry 2 (0.3, go left) and entry 1 (0.2, go right), and ends at 2. A linear scan
    // would agree on sorted tables, but the NaN rows depend on which entries are visited: in the
    // last row a scan would stop at the NaN in entry 0, while halving gives 2.
    const struct {
        std::vector<double> cdf;
        double r;
        std::size_t index;
    } cases[] = {
        {{0.0, 1.0}, 0.0, 1},
        {{0.5, 1.0}, 0.5, 1},             // equal entry is not greater
        {{0.5, 1.0}, 0.4999999999999999, 0},
        {{0.25, 0.5, 0.5, 1.0}, 0.5, 3},  // zero-probability index 2 skipped
        {{0.25, 0.5, 0.5, 1.0}, 0.3, 1},
        {{1.0, 1.0, 1.0, 1.0}, 0.99, 0},
        {{1.0}, 0.7, 0},
        {{0.1, 0.2}, 0.5, 1},             // clamp to the last index
        {{nan, nan, nan, 1.0}, 0.5, 0},   // NaN never compares <= r
        {{0.1, nan, nan, 1.0}, 0.5, 1},
        {{0.1, 0.2, nan, 1.0}, 0.5, 2},   // lands on the NaN entry
        {{0.1, 0.2, 0.3, nan, nan, nan, nan, 1.0}, 0.25, 2},
        {{0.1, 0.2, 0.3, nan, nan, nan, nan, 1.0}, 0.5, 3},
        {{nan, 0.5, 0.7, 1.0}, 0.6, 2},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(find_index(cases[i].cdf, cases[i].r), cases[i].index) << "case " << i;
}

TEST(MeasurementKeys, BasisAndClassicalBitKeys) {
    std::string k;
    // 5 reads the same in both directions, so this case fixes only the width. The next one, 2 in
    // five digits as 00010, shows that qubit 0 is the last character.
    write_basis_key(k, 5, 3);
    EXPECT_EQ(k, "101");
    k.clear();
    write_basis_key(k, 2, 5);
    EXPECT_EQ(k, "00010");
    k.clear();
    // Classical bits follow the same order as qubits: bit 0 is written last, so the list 1,0,0,1,0
    // reads backwards as 01001.
    write_cbit_key(k, {1, 0, 0, 1, 0});
    EXPECT_EQ(k, "01001");
    k.clear();
    write_cbit_key(k, {});
    EXPECT_EQ(k, "");
}

TEST(MeasurementSample, KeysOnBasisStates) {
    Rng rng = Rng::from_seed(7);
    // All the weight is on one index, so the counts don't depend on the seed and one generator can
    // serve all the calls. The key shows the index in binary with n digits: index 5 of 3 qubits is
    // 101.
    EXPECT_EQ(sample(basis<double>(1, 1), 5, rng), (Counts{{"1", 5}}));
    EXPECT_EQ(sample(basis<float>(3, 5), 4, rng), (Counts{{"101", 4}}));
    EXPECT_EQ(sample(basis<double>(2, 2), 3, rng), (Counts{{"10", 3}}));
    EXPECT_EQ(sample(basis<double>(4, 0), 2000, rng), (Counts{{"0000", 2000}}));
    EXPECT_EQ(sample_once(basis<float>(3, 6), rng), "110");
}

TEST(MeasurementSample, OneDrawPerShotAndNoneForZeroShots) {
    const auto s = from<double>(1, {{0.6, 0}, {0.8, 0}});
    Rng rng = Rng::from_seed(42);
    // The zero-shot calls come first, while the generator is still fresh, so a single stray draw
    // would show against a new generator with seed 42.
    EXPECT_TRUE(sample(s, 0, rng).empty());
    EXPECT_TRUE(sample_with_cbit_map(s, 0, {{0, 0}}, 1, rng).empty());
    EXPECT_TRUE(same_next_draw(rng, Rng::from_seed(42)));

    // The counts are dropped because only the generator's position matters here. The expected
    // totals add up along the test: 3, then 3 + 1500 = 1503, then 1504 after sample_once, then
    // 1508.
    sample(s, 3, rng);
    EXPECT_TRUE(same_next_draw(rng, skipped(42, 3)));
    sample(s, 1500, rng);  // the many-shot lookup too
    EXPECT_TRUE(same_next_draw(rng, skipped(42, 1503)));
    sample_once(s, rng);
    EXPECT_TRUE(same_next_draw(rng, skipped(42, 1504)));
    sample_with_cbit_map(s, 4, {}, 0, rng);  // draws even without pairs
    EXPECT_TRUE(same_next_draw(rng, skipped(42, 1508)));
}

TEST(MeasurementSample, SubNormalisedTailGoesToLastIndex) {
    // Probabilities 0.25, 0.25, 0, 0: every draw >= 0.5 selects index 3.
    const auto s = from<double>(2, {{0.5, 0}, {0, 0.5}, {0, 0}, {0, 0}});
    // Runs a small and a large shot count, since the tail rule must not depend on how many shots
    // are asked for.
    for (std::uint64_t shots : {200u, 5000u}) {
        Rng rng = Rng::from_seed(3);
        const Counts c = sample(s, shots, rng);
        EXPECT_EQ(c, reference_sample(s, shots, Rng::from_seed(3)));
        // Index 2 adds nothing to the running sum 0.25, 0.5, 0.5, 1, so its entry is never the
        // first one greater than a draw.
        EXPECT_FALSE(c.contains("10"));
        // About half of the draws are 0.5 or more and go to index 3, so a third is a loose lower
        // bound that still fails if the missing weight is dropped or spread over the other keys.
        EXPECT_GT(c.at("11"), shots / 3);
        EXPECT_EQ(c.at("00") + c.at("01") + c.at("11"), shots);
    }
}

// The many-shot lookup and tally must give exactly what the fixed search gives per draw.
TEST(MeasurementSample, ManyShotsMatchTheFixedSearch) {
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Builds a state whose probabilities add up to scale. It captures gen by reference, so each
    // state depends on the ones built before it, and a case inserted into the table changes the
    // amplitudes of all the later ones.
    const auto random_state = [&](std::size_t n, double scale, bool sparse) {
        StateVector<double> s(n);
        for (std::size_t i = 0; i < s.amplitudes.size(); ++i) {
            // Keeps only multiples of 7. Index 1023 = 7 * 146 + 1 therefore has zero amplitude,
            // yet at scale 0.9 it receives the draws from about 0.9 upwards, because the last
            // cumulative entry is forced to 1.
            const bool zero = sparse && (i % 7 != 0);
            s.amplitudes[i] = zero ? Complex<double>{} : Complex<double>{u(gen), u(gen)};
        }
        // Scaling by sqrt(scale / total) works because probabilities go with the square of the
        // amplitude: each is multiplied by scale / total, and their sum becomes scale.
        double total = 0;
        for (const auto& a : s.amplitudes) total += a.re * a.re + a.im * a.im;
        const double f = std::sqrt(scale / total);
        for (auto& a : s.amplitudes) a = {a.re * f, a.im * f};
        return s;
    };
    const struct {
        std::size_t n;
        double scale;
        bool sparse;
        std::uint64_t shots;
    } cases[] = {
        {4, 1.0, false, 20000},   // few amplitudes: many per bucket
        {10, 1.0, false, 30000},
        {10, 0.9, true, 30000},   // sub-normalised with zero runs
        {10, 1.1, false, 30000},  // over-normalised
        {17, 1.0, false, 2000},   // far fewer shots than amplitudes
        {13, 1.0, false, 80000},  // thousands of distinct keys: the table filled in groups
        {3, 1.0, false, 1100000}, // more shots than one batch of draws
    };
    // Both generators restart from 99 for each case, so a mismatch belongs to that case alone and
    // not to draws left over from an earlier one.
    for (const auto& c : cases) {
        const auto s = random_state(c.n, c.scale, c.sparse);
        Rng rng = Rng::from_seed(99);
        EXPECT_EQ(sample(s, c.shots, rng), reference_sample(s, c.shots, Rng::from_seed(99)))
            << c.n << " qubits, scale " << c.scale;
    }

    // Long runs of tiny probabilities inside one narrow band of draws: 0.5 on index 0 and
    // on the last index, 2^-17 spread over the 4094 between.
    {
        StateVector<double> s(12);
        // Each middle index gets probability 2^-17 / 4094, and 0.5 + 2^-17 + (0.5 - 2^-17) = 1. Of
        // 400000 draws only about three are expected in that band (400000 / 131072), but each of
        // them must still find the exact index among thousands of nearly equal sums.
        const double tiny = std::sqrt(std::ldexp(1.0, -17) / 4094);
        for (auto& a : s.amplitudes) a = {tiny, 0};
        s.amplitudes[0] = {std::sqrt(0.5), 0};
        s.amplitudes[4095] = {std::sqrt(0.5 - std::ldexp(1.0, -17)), 0};
        Rng rng = Rng::from_seed(21);
        EXPECT_EQ(sample(s, 400000, rng), reference_sample(s, 400000, Rng::from_seed(21)));
    }

    // A NaN amplitude: the fixed search decides, draw by draw.
    auto s = random_state(6, 1.0, false);
    // Set after the scaling, since a NaN in the total would have spread to all the amplitudes. The
    // running sum is now NaN from index 20 to 62, with the forced 1 at index 63, so the table is
    // no longer sorted and a shortcut that relies on sorted entries can differ from the search.
    s.amplitudes[20] = {nan, 0};
    Rng rng = Rng::from_seed(5);
    EXPECT_EQ(sample(s, 3000, rng), reference_sample(s, 3000, Rng::from_seed(5)));

    // f32 amplitudes through the same lookup.
    StateVector<float> f(8);
    // 0.0625 squared is 1/256, and 2^8 = 256 amplitudes add up to exactly 1, so rounding plays no
    // part in this case.
    for (auto& a : f.amplitudes) a = {0.0625f, 0.0f};
    Rng r32 = Rng::from_seed(8);
    EXPECT_EQ(sample(f, 4000, r32), reference_sample(f, 4000, Rng::from_seed(8)));
}

TEST(MeasurementCbitMap, PairsWriteBitsOfTheSampledIndex) {
    const auto one = basis<double>(2, 1);  // qubit 0 is 1, qubit 1 is 0
    Rng rng = Rng::from_seed(1);
    // A pair is (qubit, classical bit). Index 1 has qubit 0 set, so (0, 1) writes a 1 into bit 1
    // and gives 10. Adding (1, 1) after it overwrites that bit with qubit 1, which is 0, and gives
    // 00. With no classical bits the shots are still counted, under the empty key.
    const struct {
        std::vector<MeasurePair> pairs;
        std::uint64_t n_cbits;
        Counts counts;
    } cases[] = {
        {{{0, 1}}, 2, {{"10", 3}}},
        {{{0, 1}, {1, 1}}, 2, {{"00", 3}}},  // the later pair decides
        {{{1, 1}, {0, 1}}, 2, {{"10", 3}}},
        {{{0, 0}, {0, 4}}, 3, {{"001", 3}}},  // cbit 4 >= n_cbits: skipped
        {{{0, 0}}, 0, {{"", 3}}},
        {{}, 4, {{"0000", 3}}},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_with_cbit_map(one, 3, c.pairs, c.n_cbits, rng), c.counts);
}

TEST(MeasurementCbitMap, BellPairsAgreeWithReferenceDraws) {
    const double h = 0.7071067811865476;
    const auto bell = from<double>(2, {{h, 0}, {0, 0}, {0, 0}, {h, 0}});
    for (std::uint64_t shots : {100u, 4000u}) {
        Rng rng = Rng::from_seed(12345);
        // Qubit 1 goes to bit 2 and no pair names bit 1, which therefore stays 0. Index 3 reads
        // 101 and index 0 reads 000, so the expected counts are the plain sampling counts with
        // their keys renamed.
        const Counts c = sample_with_cbit_map(bell, shots, {{0, 0}, {1, 2}}, 3, rng);
        Counts expected;
        for (const auto& [key, n] : reference_sample(bell, shots, Rng::from_seed(12345)))
            expected[key == "11" ? "101" : "000"] += n;
        EXPECT_EQ(c, expected);
    }
}

// Per shot, exactly as defined: one draw, scratch cleared, pairs applied in order.
Counts reference_cbit_sample(const StateVector<double>& s, std::uint64_t shots,
                             const std::vector<MeasurePair>& pairs, std::uint64_t n_cbits, Rng rng) {
    const auto cdf = build_cdf(s);
    Counts c;
    // Bits that no pair writes stay 0 and still take up a character, so a key always has n_cbits
    // characters.
    std::vector<std::uint8_t> scratch(n_cbits);
    for (std::uint64_t i = 0; i < shots; ++i) {
        const std::size_t k = find_index(cdf, rng.next_f64());
        std::fill(scratch.begin(), scratch.end(), 0);
        // The bound must be tested before scratch is indexed, and a later pair on the same bit
        // overwrites an earlier one. The shift needs qubit to be below the width of k, which the
        // pairs in these tests respect.
        for (const auto& [qubit, cbit] : pairs)
            if (cbit < n_cbits) scratch[cbit] = (k >> qubit) & 1u;
        std::string key;
        write_cbit_key(key, scratch);
        ++c[key];
    }
    return c;
}

TEST(MeasurementCbitMap, ManyIndicesMatchThePerShotDefinition) {
    StateVector<double> s(8);
    std::mt19937_64 gen(4);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double total = 0;
    for (auto& a : s.amplitudes) {
        a = {u(gen), u(gen)};
        total += a.re * a.re + a.im * a.im;
    }
    for (auto& a : s.amplitudes) a = {a.re / std::sqrt(total), a.im / std::sqrt(total)};

    std::vector<MeasurePair> all;
    // Qubit q goes to bit 7 - q, which reverses the index: index 1 gives 10000000. No two indices
    // share a key.
    for (std::uint64_t q = 0; q < 8; ++q) all.emplace_back(q, 7 - q);
    // In the first case qubit 6 overwrites qubit 3 in bit 0, bit 9 is out of range and bit 1 is
    // never written. The key then depends on qubits 5 and 6 only, so 256 indices fall onto at most
    // four keys and their counts must be added up. The last case writes both ends of a 64-bit
    // word.
    const struct {
        std::vector<MeasurePair> pairs;
        std::uint64_t n_cbits;
    } cases[] = {
        {{{3, 0}, {5, 2}, {6, 0}, {1, 9}}, 3},  // few bits written: keys shared by many indices
        {all, 8},                               // one key per index
        {{{2, 0}, {4, 69}, {7, 40}}, 70},       // more bits than one word
        {{{0, 63}, {1, 0}}, 64},
    };
    for (const auto& c : cases) {
        Rng rng = Rng::from_seed(31);
        EXPECT_EQ(sample_with_cbit_map(s, 5000, c.pairs, c.n_cbits, rng),
                  reference_cbit_sample(s, 5000, c.pairs, c.n_cbits, Rng::from_seed(31)))
            << c.n_cbits;
    }

    // Thousands of distinct indices, keys made per index (the table filled in groups).
    StateVector<double> big(13);
    // With 8192 equal probabilities, 40000 shots give about five draws per index, so nearly all
    // the keys turn up.
    for (auto& a : big.amplitudes) a = {std::sqrt(1.0 / 8192), 0};
    std::vector<MeasurePair> wide;
    for (std::uint64_t q = 0; q < 13; ++q) wide.emplace_back(q, 12 - q);
    std::vector<MeasurePair> beyond = wide;
    // Qubit 4 is now written twice, to bit 8 by the wide pairs and to bit 69 here. The key grows
    // to 70 characters, past what one 64-bit word can hold.
    beyond.emplace_back(4, 69);
    const std::pair<std::vector<MeasurePair>, std::uint64_t> wide_cases[] = {{wide, 13},
                                                                            {beyond, 70}};
    for (const auto& [pairs, n_cbits] : wide_cases) {
        Rng rng = Rng::from_seed(32);
        EXPECT_EQ(sample_with_cbit_map(big, 40000, pairs, n_cbits, rng),
                  reference_cbit_sample(big, 40000, pairs, n_cbits, Rng::from_seed(32)))
            << n_cbits;
    }
}

TEST(MeasurementCbitMap, TooManyClassicalBitsStop) {
    const auto s = basis<double>(1, 0);
    Rng rng = Rng::from_seed(1);
    EXPECT_NE(stop_message([&] { sample_with_cbit_map(s, 1, {{0, 0}}, MAX_CBITS + 1, rng); }),
              "<no stop>");
    // The limit itself is allowed; only a greater count stops. This goes through check_n_cbits
    // directly, so no key of that length has to be built.
    EXPECT_EQ(stop_message([&] { check_n_cbits(MAX_CBITS); }), "<no stop>");
    // With zero shots even the largest 64-bit count gives an empty result and not a stop.
    EXPECT_TRUE(sample_with_cbit_map(s, 0, {{0, 0}}, ~std::uint64_t{0}, rng).empty());
}

// Runs each test below for float and for double. The expected values are computed in T as well,
// because rounding differs between the two.
template <class T>
class MeasureQubit : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MeasureQubit, Precisions);

TYPED_TEST(MeasureQubit, CertainOutcomesStillTakeOneDraw) {
    using T = TypeParam;
    Rng rng = Rng::from_seed(0);
    int draws = 0;
    for (int i = 0; i < 20; ++i) {
        // A fresh state per measurement, since the call collapses its argument. Index 5 has qubits
        // 0 and 2 set, so qubit 1 must read 0 and qubit 2 must read 1, whatever the draw.
        auto zero = basis<T>(3, 0b101);  // qubit 1 is 0
        EXPECT_FALSE(measure_qubit_inplace(zero, 1, rng));
        auto one = basis<T>(3, 0b101);
        EXPECT_TRUE(measure_qubit_inplace(one, 2, rng));
        EXPECT_EQ(one.amplitudes[5], (Complex<T>{T(1), T(0)}));
        draws += 2;
    }
    auto reset_one = basis<T>(2, 0b10);
    reset_qubit(reset_one, 1, rng);
    // The reset outcome is 1, so the amplitude moves from index 2 to index 0, where bit 1 is
    // clear, and its old place is zeroed.
    EXPECT_EQ(reset_one.amplitudes[0], (Complex<T>{T(1), T(0)}));
    EXPECT_EQ(reset_one.amplitudes[2], (Complex<T>{}));
    ++draws;

    // All-zero state: outcome 0, left at zero, one draw.
    StateVector<T> z(2);
    z.amplitudes[0] = {};
    // The probability of 1 is 0 and no draw lies below it. The total is 0 too, so scaling by 1 /
    // sqrt(0) would turn the zeros into NaN; the exact zeros expected next rule that out.
    EXPECT_FALSE(measure_qubit_inplace(z, 0, rng));
    for (const auto& a : z.amplitudes) EXPECT_EQ(a, Complex<T>{});
    ++draws;
    EXPECT_TRUE(same_next_draw(rng, skipped(0, draws)));
}

TYPED_TEST(MeasureQubit, QubitBeyondTheStateStopsBeforeDrawing) {
    using T = TypeParam;
    Rng rng = Rng::from_seed(3);
    const auto init = basis<T>(3, 0b101);
    // Takes the first index past the state, then 64, the width of the index type, where a shift by
    // q is undefined in C++, then the largest value. The range check has to come before any mask
    // is built from q.
    for (std::uint64_t q : {std::uint64_t{3}, std::uint64_t{64}, ~std::uint64_t{0}}) {
        auto s = init;
        EXPECT_EQ(stop_message([&] { measure_qubit_inplace(s, q, rng); }),
                  "measure_qubit_inplace: qubit " + std::to_string(q) + " 가 범위 벗어남 (n_qubits=3)");
        EXPECT_NE(stop_message([&] { reset_qubit(s, q, rng); }), "<no stop>");
        // The stop must leave the amplitudes as they were, since the same state is used for both
        // calls.
        EXPECT_EQ(s.amplitudes, init.amplitudes);
    }
    EXPECT_TRUE(same_next_draw(rng, skipped(3, 0)));
}

TYPED_TEST(MeasureQubit, CollapseAndRenormaliseFollowTheDraw) {
    using T = TypeParam;
    const T h = static_cast<T>(0.7071067811865476);
    // (|00> + i|01> + |10> - |11>) / 2 on qubit 0: p1 = 0.5 within rounding.
    const T q = static_cast<T>(0.5);
    const std::vector<Complex<T>> amps = {{q, 0}, {0, q}, {q, 0}, {-q, 0}};
    // The second generator predicts each outcome just before the call under test draws the same
    // number.
    Rng rng = Rng::from_seed(42);
    Rng ref = Rng::from_seed(42);
    bool seen[2] = {false, false};
    for (int i = 0; i < 16; ++i) {
        auto s = from<T>(2, amps);
        // Squares in T and widens afterwards, matching how the probability is formed. Indices 1
        // and 3 have qubit 0 set and add 0.25 each, so p1 = 0.5.
        const T p1_part = q * q;
        const double p1 = static_cast<double>(p1_part) + static_cast<double>(p1_part);
        const bool expected = ref.next_f64() < p1;
        const bool got = measure_qubit_inplace(s, 0, rng);
        ASSERT_EQ(got, expected);
        seen[got] = true;

        // Survivors scaled by 1/sqrt(total), total from widened components.
        const double wide = static_cast<double>(q);
        const double total = wide * wide + wide * wide;
        const T f = static_cast<T>(1.0 / std::sqrt(total));
        for (std::size_t k = 0; k < 4; ++k) {
            // Keeps the indices whose bit 0 equals the outcome: 1 and 3 for outcome 1. The two
            // survivors have a total of 0.5, so the factor is about 1.414 and each grows from 0.5
            // to about 0.707.
            const bool keep = ((k & 1) != 0) == got;
            const Complex<T> want = keep ? amps[k] * Complex<T>{f, T(0)} : Complex<T>{};
            EXPECT_EQ(s.amplitudes[k], want) << k;
        }
        double norm = 0;
        for (const auto& a : s.amplitudes) norm += double(a.re) * a.re + double(a.im) * a.im;
        EXPECT_NEAR(norm, 1.0, 1e-6);
    }
    // Seed 42 has to produce both outcomes within 16 rounds. Another seed may need more rounds for
    // this to hold.
    EXPECT_TRUE(seen[0] && seen[1]);

    // Reset of (|0> - |1>)/sqrt2: |0> on outcome 0, -|0> on outcome 1.
    bool reset_seen[2] = {false, false};
    for (int i = 0; i < 16; ++i) {
        auto s = from<T>(1, {{h, 0}, {-h, 0}});
        const double p1 = static_cast<double>(h * h);
        // Continues the same stream after the 16 measurements, which works only because
        // reset_qubit takes exactly one draw as well.
        const bool outcome = ref.next_f64() < p1;
        reset_qubit(s, 0, rng);
        reset_seen[outcome] = true;
        EXPECT_EQ(s.amplitudes[1], Complex<T>{});
        EXPECT_NEAR(double(s.amplitudes[0].re), outcome ? -1.0 : 1.0, 1e-6);
        EXPECT_EQ(s.amplitudes[0].im, T(0));
    }
    EXPECT_TRUE(reset_seen[0] && reset_seen[1]);
    EXPECT_TRUE(same_next_draw(rng, ref));
}

// Steps 1 to 6 by their definition on an unnormalised 10-qubit state, bit for bit, on
// every qubit and both outcomes.
TYPED_TEST(MeasureQubit, MatchesTheDefinitionBitForBit) {
    using T = TypeParam;
    Rng rng = Rng::from_seed(8);
    Rng ref = Rng::from_seed(8);
    bool seen[2] = {false, false};
    for (std::uint64_t q = 0; q < 10; ++q) {
        for (int rep = 0; rep < 3; ++rep) {
            // The squares add up to about 1.74 and not 1, so p1 is about 0.87 on each qubit and
            // outcome 0 is the rarer one. Only the real parts change with rep.
            StateVector<T> s(10);
            for (std::size_t i = 0; i < s.amplitudes.size(); ++i) {
                s.amplitudes[i] = {static_cast<T>(std::sin(0.7 * double(i + rep)) * 0.05),
                                   static_cast<T>(std::cos(1.3 * double(i)) * 0.03)};
            }
            std::vector<Complex<T>> want(s.amplitudes.begin(), s.amplitudes.end());
            const std::size_t m = std::size_t{1} << q;
            double p1 = 0.0;
            for (std::size_t i = 0; i < want.size(); ++i) {
                if (i & m) p1 += static_cast<double>(want[i].re * want[i].re + want[i].im * want[i].im);
            }
            const bool one = ref.next_f64() < p1;
            for (std::size_t i = 0; i < want.size(); ++i) {
                if (((i & m) != 0) != one) want[i] = {};
            }
            double total = 0.0;
            // The total widens each component before squaring, while p1 above squares in T first.
            // For float the two differ in the last bits, so one can't be reused for the other.
            for (const auto& a : want) {
                total += double(a.re) * double(a.re) + double(a.im) * double(a.im);
            }
            // The factor is a full complex number because the product can give a zero another sign
            // than scaling the two components would.
            const Complex<T> f{static_cast<T>(1.0 / std::sqrt(total)), T(0)};
            for (auto& a : want) a = a * f;

            ASSERT_EQ(measure_qubit_inplace(s, q, rng), one);
            seen[one] = true;
            for (std::size_t i = 0; i < want.size(); ++i) {
                // Compares bytes, so +0 and -0 count as different, which == on the components
                // would not notice.
                ASSERT_EQ(std::memcmp(&s.amplitudes[i], &want[i], sizeof(want[i])), 0)
                    << "qubit " << q << " index " << i;
            }
        }
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

TYPED_TEST(MeasureQubit, HigherQubitKeepsBranchPhases) {
    using T = TypeParam;
    // Amplitudes on |001> (i/sqrt2) and |101> (-1/sqrt2); reset of qubit 2 keeps the phase
    // of the surviving branch and moves it to bit 2 = 0.
    const T h = static_cast<T>(0.7071067811865476);
    Rng rng = Rng::from_seed(1);
    Rng ref = Rng::from_seed(1);
    for (int i = 0; i < 8; ++i) {
        StateVector<T> s(3);
        s.amplitudes[0] = {};
        s.amplitudes[1] = {0, h};
        s.amplitudes[5] = {-h, 0};
        // Only index 5 has bit 2 set, so its square alone is the probability of outcome 1.
        const bool one = ref.next_f64() < static_cast<double>(h * h);
        reset_qubit(s, 2, rng);
        // Index 1 is left out because it holds the result in both cases: it stays in place for
        // outcome 0, and index 5 moves there for outcome 1 (5 - 4 = 1).
        for (std::size_t k : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(s.amplitudes[k], Complex<T>{});
        if (one) {
            EXPECT_NEAR(double(s.amplitudes[1].re), -1.0, 1e-6);
            EXPECT_EQ(s.amplitudes[1].im, T(0));
        } else {
            EXPECT_EQ(s.amplitudes[1].re, T(0));
            EXPECT_NEAR(double(s.amplitudes[1].im), 1.0, 1e-6);
        }
    }
}

}  // namespace
}  // namespace vorn_simulator::measurement
