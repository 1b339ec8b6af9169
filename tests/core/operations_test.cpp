/*
 * Checks the gate kernels bit for bit against slow reference loops that visit every index and test
 * its bits. Most tests meet in expect_kernel_agrees, which runs the reference once, then the
 * kernel sequentially and in parallel on each lane width of the CPU, then the overload without a
 * policy, each on a fresh copy of one state. The functions built on it sweep qubit positions,
 * matrix shapes and special amplitudes. Equal bits are possible only if both sides do the same
 * operations in the same order, so the order of arithmetic in the reference is part of the
 * contract. The last tests use small states with results worked out by hand.
 */
#include "core/operations.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/gates.hpp"
#include "core/stop.hpp"

namespace {

namespace ops = vorn_core::operations;
using vorn_core::Complex;
using vorn_core::Gate;
using vorn_core::Matrix2;
using vorn_core::Matrix4;
using vorn_core::StateVector;
using std::size_t;

// Deterministic values in [-1, 1) with plenty of mantissa bits.
struct Mix {
    // The whole state is this one number, so equal seeds give equal sequences and a failing case
    // can be repeated.
    std::uint64_t s;
    double next() {
        // Unsigned arithmetic wraps modulo 2^64 by definition, here and in the products below, so
        // nothing overflows.
        s += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The shift leaves 53 bits, a whole number a double holds exactly. Times 2^-52 it lies in
        // [0, 2), and minus 1 in [-1, 1): all zero bits give -1.0, all ones give 1 - 2^-52.
        return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
    }
};

// Each amplitude takes two draws, the real part first; a braced list is evaluated from left to
// right, so the order does not depend on the compiler. The state is not normalised, and the
// comparisons do not need it to be.
template <class T>
StateVector<T> random_state(size_t n, std::uint64_t seed) {
    StateVector<T> s(n);
    Mix mix{seed};
    for (auto& a : s.amplitudes) a = {static_cast<T>(mix.next()), static_cast<T>(mix.next())};
    return s;
}

// N is 4 for a single-qubit matrix and 16 for a two-qubit one, stored row by row. The result is
// not unitary; the kernels are held to plain matrix arithmetic, whatever the entries.
template <class T, size_t N>
std::array<Complex<T>, N> random_matrix(std::uint64_t seed) {
    Mix mix{seed};
    std::array<Complex<T>, N> m;
    for (auto& e : m) e = {static_cast<T>(mix.next()), static_cast<T>(mix.next())};
    return m;
}

// Reference loops: every index visited and its bits tested; arithmetic spelled out.
template <class T>
Complex<T> mul(Complex<T> m, Complex<T> x) {
    // Every product is rounded before the sum. A fused multiply-add would round once instead of
    // twice and change the last bits, so it must not be used on one side only.
    return {m.re * x.re - m.im * x.im, m.re * x.im + m.im * x.re};
}
template <class T>
Complex<T> add(Complex<T> a, Complex<T> b) {
    return {a.re + b.re, a.im + b.im};
}

// i has the target bit clear and j has it set. Both old values are read before either is written,
// since each new value needs both.
template <class T>
void ref_pair(std::vector<Complex<T>>& v, size_t i, size_t j, const Matrix2<T>& m) {
    const Complex<T> a0 = v[i], a1 = v[j];
    v[i] = add(mul(m[0], a0), mul(m[1], a1));
    v[j] = add(mul(m[2], a0), mul(m[3], a1));
}

// A pair is met once, at its index with the target bit clear, where i + tm equals i | tm and stays
// inside the vector. With t = 2 on 8 amplitudes, 0 to 3 pair with 4 to 7.
template <class T>
void ref_single(std::vector<Complex<T>>& v, const Matrix2<T>& m, size_t t) {
    const size_t tm = size_t{1} << t;
    for (size_t i = 0; i < v.size(); ++i)
        if (!(i & tm)) ref_pair(v, i, i + tm, m);
}

// With c == t the two conditions exclude each other and nothing is touched. The test of coinciding
// positions takes this as the defined result.
template <class T>
void ref_controlled(std::vector<Complex<T>>& v, const Matrix2<T>& m, size_t c, size_t t) {
    const size_t cm = size_t{1} << c, tm = size_t{1} << t;
    for (size_t i = 0; i < v.size(); ++i)
        if ((i & cm) && !(i & tm)) ref_pair(v, i, i + tm, m);
}

// Equal controls are allowed and act as one. A control equal to the target selects no index, so
// the state stays as it is.
template <class T>
void ref_doubly(std::vector<Complex<T>>& v, const Matrix2<T>& m, size_t c1, size_t c2, size_t t) {
    const size_t c1m = size_t{1} << c1, c2m = size_t{1} << c2, tm = size_t{1} << t;
    for (size_t i = 0; i < v.size(); ++i)
        if ((i & c1m) && (i & c2m) && !(i & tm)) ref_pair(v, i, i + tm, m);
}

template <class T>
void ref_two(std::vector<Complex<T>>& v, const Matrix4<T>& m, size_t q0, size_t q1) {
    // With equal qubits the four indices would not be distinct and the last could leave the
    // vector: q0 = q1 = 2 on 8 amplitudes gives 0 + 4 + 4 = 8. The defined result is no change.
    if (q0 == q1) return;
    const size_t m0 = size_t{1} << q0, m1 = size_t{1} << q1;
    for (size_t b = 0; b < v.size(); ++b) {
        if ((b & m0) || (b & m1)) continue;
        // q0 is the low bit of the local index and q1 the high one, whichever qubit is higher: q0
        // = 2 and q1 = 0 give b, b + 4, b + 1, b + 5.
        const size_t idx[4] = {b, b + m0, b + m1, b + m0 + m1};
        Complex<T> x[4], y[4];
        // All four inputs are copied out before any output is stored, because each row uses all of
        // them.
        for (int r = 0; r < 4; ++r) x[r] = v[idx[r]];
        for (int r = 0; r < 4; ++r) {
            // The four products are summed strictly from left to right. Adding them as two pairs
            // would be the same in exact arithmetic but round differently.
            y[r] = add(add(add(mul(m[4 * r], x[0]), mul(m[4 * r + 1], x[1])), mul(m[4 * r + 2], x[2])),
                       mul(m[4 * r + 3], x[3]));
        }
        for (int r = 0; r < 4; ++r) v[idx[r]] = y[r];
    }
}

template <class T>
void ref_cswap(std::vector<Complex<T>>& v, size_t c, size_t t1, size_t t2) {
    const size_t cm = size_t{1} << c, t1m = size_t{1} << t1, t2m = size_t{1} << t2;
    // Acts only at the index with t2 set and t1 clear; acting at both ends would swap each pair
    // back. With c = 2, t1 = 0 and t2 = 1, index 6 (110) changes places with (6 | 1) & ~2 = 5
    // (101).
    for (size_t i = 0; i < v.size(); ++i)
        if ((i & cm) && !(i & t1m) && (i & t2m)) std::swap(v[i], v[(i | t1m) & ~t2m]);
}

// A state's amplitudes against a plain list (or another state's).
template <class Got, class Want>
::testing::AssertionResult same_bits(const Got& got, const Want& want) {
    // Comparing elements as bytes makes sense only for equal types, so mixing float and double
    // fails to compile.
    static_assert(std::is_same_v<typename Got::value_type, typename Want::value_type>);
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "length differs";
    for (size_t i = 0; i < got.size(); ++i) {
        // Reports the first element that differs, which helps to see at which run or lane the
        // results part. The printed values may look alike when they differ only past the printed
        // digits.
        if (std::memcmp(&got[i], &want[i], sizeof(got[i])) != 0) {
            return ::testing::AssertionFailure()
                   << "index " << i << ": got (" << got[i].re << ", " << got[i].im << "), want ("
                   << want[i].re << ", " << want[i].im << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// "a,b,c" built by appending (GCC 12 warns falsely on prepending to a temporary).
std::string label(std::span<const size_t> positions) {
    std::string out;
    for (size_t p : positions) {
        if (!out.empty()) out += ',';
        out += std::to_string(p);
    }
    return out;
}
std::string label(std::initializer_list<size_t> positions) {
    // A braced list does not convert to a span by itself, hence this overload. The list's elements
    // outlive the call, and the returned string keeps no reference to them.
    return label(std::span(positions.begin(), positions.size()));
}

// Low qubits (where runs are shorter than a lane step), a middle one, and the
// second-highest and top qubits.
std::vector<size_t> position_pool(size_t n) {
    std::vector<size_t> pool;
    // Small states make the entries coincide, and the search drops the repeats: n = 3 leaves 0, 1
    // and 2. For n = 1 the value n - 2 wraps round to a huge number, which p < n throws out.
    for (size_t p : {size_t{0}, size_t{1}, size_t{2}, n / 2, n - 2, n - 1}) {
        if (p < n && std::find(pool.begin(), pool.end(), p) == pool.end()) pool.push_back(p);
    }
    return pool;
}

// Every lane width this CPU has, each in both forms.
std::vector<std::pair<ops::Lanes, const char*>> lane_widths() {
    std::vector<std::pair<ops::Lanes, const char*>> out;
    for (auto [lanes, name] : {std::pair{ops::Lanes::Scalar, "scalar"},
                               std::pair{ops::Lanes::Sse2, "sse2"},
                               std::pair{ops::Lanes::Avx, "avx"},
                               std::pair{ops::Lanes::Avx512, "avx512"}}) {
        // Asked at run time, because an instruction the CPU lacks would end the process. Widths
        // that are missing are left out without a failure, so how much is checked depends on the
        // machine.
        if (ops::lanes_available(lanes)) out.emplace_back(lanes, name);
    }
    return out;
}

// kernel(policy, state) in each form on each width, and by_length(state), against
// ref(amplitudes), bit for bit.
template <class T, class Ref, class Kernel, class ByLength>
void expect_kernel_agrees(const StateVector<T>& init, const Ref& ref, const Kernel& kernel,
                          const ByLength& by_length, const std::string& what) {
    const size_t n = init.n_qubits;
    // The reference gets its own plain copy and runs once, as its result serves every width and
    // form.
    std::vector<Complex<T>> want(init.amplitudes.begin(), init.amplitudes.end());
    ref(want);
    for (const auto& [lanes, name] : lane_widths()) {
        // Kernels work in place, so each width starts again from init; otherwise a second width
        // would act on the first one's result.
        StateVector<T> seq = init, par = init;
        // The policy forces both form and width, so the parallel form is also run on vectors too
        // short for the dispatch to choose it.
        kernel(ops::Sequential{lanes}, seq);
        kernel(ops::Parallel{lanes}, par);
        EXPECT_TRUE(same_bits(seq.amplitudes, want)) << "sequential " << name << " " << what
                                                     << " n=" << n;
        EXPECT_TRUE(same_bits(par.amplitudes, want)) << "parallel " << name << " " << what
                                                     << " n=" << n;
    }
    // No policy is passed here: the library picks the form by the length of the vector, and its
    // choice must not show in the bits.
    StateVector<T> top = init;
    by_length(top);
    EXPECT_TRUE(same_bits(top.amplitudes, want)) << "dispatch " << what << " n=" << n;
}

// Takes one state through all five kernels: a single-qubit gate on every target, and the gates on
// two or three qubits on distinct positions from the pool.
template <class T>
void expect_forms_agree(const StateVector<T>& init, const Matrix2<T>& m, const Matrix4<T>& m4) {
    const size_t n = init.n_qubits;
    const std::vector<size_t> pool = position_pool(n);
    // Binds init, so that each case below needs only its reference, its two ways of calling the
    // kernel and a label.
    auto run = [&](const auto& ref, const auto& kernel, const auto& by_length,
                   const std::string& what) {
        expect_kernel_agrees(init, ref, kernel, by_length, what);
    };

    for (size_t t = 0; t < n; ++t) {
        run([&](auto& v) { ref_single(v, m, t); },
            [&](const auto& p, auto& s) { ops::apply_single_qubit_gate(p, s, m, t); },
            [&](auto& s) { ops::apply_single_qubit_gate(s, m, t); }, "single " + label({t}));
    }
    // Pairs and triples are ordered, since (a, b) and (b, a) swap control and target, or the two
    // bits of the local index. A full pool of six positions gives 30 pairs and 120 triples.
    for (size_t a : pool) {
        for (size_t b : pool) {
            if (a == b) continue;
            const std::string ab = label({a, b});
            run([&](auto& v) { ref_controlled(v, m, a, b); },
                [&](const auto& p, auto& s) { ops::apply_controlled_gate(p, s, m, a, b); },
                [&](auto& s) { ops::apply_controlled_gate(s, m, a, b); }, "controlled " + ab);
            run([&](auto& v) { ref_two(v, m4, a, b); },
                [&](const auto& p, auto& s) { ops::apply_two_qubit_gate(p, s, m4, a, b); },
                [&](auto& s) { ops::apply_two_qubit_gate(s, m4, a, b); }, "two-qubit " + ab);
            for (size_t c : pool) {
                if (c == a || c == b) continue;
                const std::string abc = label({a, b, c});
                run([&](auto& v) { ref_doubly(v, m, a, b, c); },
                    [&](const auto& p, auto& s) {
                        ops::apply_doubly_controlled_gate(p, s, m, a, b, c);
                    },
                    [&](auto& s) { ops::apply_doubly_controlled_gate(s, m, a, b, c); },
                    "doubly " + abc);
                run([&](auto& v) { ref_cswap(v, a, b, c); },
                    [&](const auto& p, auto& s) { ops::apply_controlled_swap(p, s, a, b, c); },
                    [&](auto& s) { ops::apply_controlled_swap(s, a, b, c); }, "cswap " + abc);
            }
        }
    }
}

template <class T>
void expect_forms_agree(size_t n) {
    // The seeds depend on n, so each size gets its own data and still repeats from run to run. The
    // matrices use different seeds because equal ones would make m the first four entries of m4.
    expect_forms_agree(random_state<T>(n, 1000 + n), random_matrix<T, 4>(7 * n),
                       random_matrix<T, 16>(11 * n));
}

// Signed zeros, infinities (and the NaNs they make), subnormals: the same bits in every
// form, whichever lane width handles a pair.
// Amplitudes drawn from signed zeros, infinities, a NaN, a subnormal and a few plain
// values. The NaN is the one the hardware makes (inf - inf at run time), so that every NaN
// in play has the same bits whichever operand a sum passes on.
template <class T>
struct SpecialValues {
    std::vector<T> values;
    Mix mix{99};
    explicit SpecialValues(bool with_nan) {
        // volatile keeps the compiler from working out inf - inf itself; a NaN folded at compile
        // time may have another sign bit than the one the processor produces.
        volatile T inf = std::numeric_limits<T>::infinity();
        values = {T(0), -T(0), T(1), -T(1), inf, -inf, std::numeric_limits<T>::denorm_min(),
                  T(3.5), T(-0.125)};
        if (with_nan) values.push_back(inf - inf);
    }
    T pick() {
        // The draw is moved from [-1, 1) to [0, 1) and scaled to an index: with nine values a draw
        // of 0 gives 4.5 and so index 4. The remainder keeps the index in range should the product
        // round up to the size.
        return values[static_cast<size_t>((mix.next() + 1.0) * 0.5 * double(values.size())) %
                      values.size()];
    }
    StateVector<T> state(size_t n) {
        StateVector<T> s(n);
        for (auto& a : s.amplitudes) a = {pick(), pick()};
        return s;
    }
};

template <class T>
void expect_forms_agree_on_special_values(size_t n) {
    // No NaN is put in, so those that arise come from operations such as inf - inf or 0 * inf and
    // carry the processor's own bits.
    SpecialValues<T> sv(false);
    const StateVector<T> init = sv.state(n);
    Matrix2<T> m;
    // The picks go on from where the state stopped in the same sequence, so the order of these
    // statements decides which values each matrix gets.
    for (auto& e : m) e = {sv.pick(), sv.pick()};
    Matrix4<T> m4;
    for (auto& e : m4) e = {sv.pick(), sv.pick()};
    expect_forms_agree(init, m, m4);
}

TEST(KernelForms, BitIdenticalOnSpecialValues) {
    for (size_t n : {4, 13}) {
        expect_forms_agree_on_special_values<double>(n);
        expect_forms_agree_on_special_values<float>(n);
    }
}

// Matrices of +1, -1 and +0 (CZ, SWAP and their signed kin) take a shorter evaluation;
// it must give the dense bits on states full of signed zeros, infinities and NaNs. The
// near misses (a -0 entry, a -0 imaginary part, a 2) must too.
template <class T>
void expect_sign_matrices_agree(size_t n) {
    SpecialValues<T> sv(true);
    const StateVector<T> init = sv.state(n);
    // Row r has its one entry in column col[r], so y[r] = sign[r] * x[col[r]]; the columns 0, 2,
    // 1, 3 exchange the two middle amplitudes. The other entries must be +0, since a -0 makes the
    // matrix a near miss.
    auto perm = [](std::array<int, 4> col, std::array<T, 4> sign) {
        Matrix4<T> m{};
        for (int r = 0; r < 4; ++r) m[4 * r + col[r]] = {sign[r], T(0)};
        return m;
    };
    std::vector<std::pair<Matrix4<T>, std::string>> cases = {
        {perm({0, 1, 2, 3}, {1, 1, 1, -1}), "cz"},
        {perm({0, 2, 1, 3}, {1, 1, 1, 1}), "swap"},
        {perm({0, 1, 2, 3}, {-1, 1, -1, 1}), "signed diagonal"},
        {perm({0, 2, 1, 3}, {-1, -1, 1, -1}), "signed swap"},
        {perm({1, 0, 3, 2}, {1, 1, 1, 1}), "other permutation"},
    };
    // Each near miss changes one part: entry 1 is a zero off the diagonal, entry 6 is the 1 in row
    // 1, column 2 of the swap, and entry 15 is the last diagonal entry, a 2 in place of -1.
    Matrix4<T> negative_zero = perm({0, 1, 2, 3}, {1, 1, 1, -1});
    negative_zero[1].re = -T(0);
    Matrix4<T> negative_imaginary = perm({0, 2, 1, 3}, {1, 1, 1, 1});
    negative_imaginary[6].im = -T(0);
    Matrix4<T> two = perm({0, 1, 2, 3}, {1, 1, 1, -1});
    two[15].re = T(2);
    cases.emplace_back(negative_zero, "-0 entry");
    cases.emplace_back(negative_imaginary, "-0 imaginary");
    cases.emplace_back(two, "entry 2");
    const std::vector<size_t> pool = position_pool(n);
    for (const auto& [m4, name] : cases) {
        for (size_t a : pool) {
            for (size_t b : pool) {
                if (a == b) continue;
                // The reference carries out all sixteen products, so a shorter evaluation cannot
                // just drop the zero entries: 0 * inf is NaN, and 0 * -1 is -0, which can decide
                // the sign of a zero sum.
                expect_kernel_agrees(
                    init, [&](auto& v) { ref_two(v, m4, a, b); },
                    [&](const auto& p, auto& s) { ops::apply_two_qubit_gate(p, s, m4, a, b); },
                    [&](auto& s) { ops::apply_two_qubit_gate(s, m4, a, b); },
                    name + " " + label({a, b}));
            }
        }
    }
}

TEST(KernelForms, SignMatricesGiveTheDenseBits) {
    for (size_t n : {3, 13}) {
        expect_sign_matrices_agree<double>(n);
        expect_sign_matrices_agree<float>(n);
    }
}

// Single-qubit matrices with parts exactly +0 or +1 (most gates) take shorter evaluations
// of the same operations; they must give the general bits on states full of signed zeros,
// infinities, NaNs and subnormals, in the single-qubit and both controlled kernels. Each
// near miss (a +0 part made -0, a 1 made the next float up, H's equal column made unequal)
// must give the general bits too, which a shortcut taken wrongly would not.
template <class T>
void expect_shaped_matrices_agree(size_t n) {
    SpecialValues<T> sv(true);
    const StateVector<T> init = sv.state(n);
    const T inf = std::numeric_limits<T>::infinity();
    // Taken from the library's own H, so it is 1 / sqrt(2) exactly as rounded for T, in the
    // matrices below as well.
    const T r = Gate::of(Gate::Kind::H).template matrix_2x2<T>()[0].re;
    std::vector<std::pair<Matrix2<T>, std::string>> cases;
    for (auto [kind, name] : {std::pair{Gate::Kind::H, "H"}, std::pair{Gate::Kind::X, "X"},
                              std::pair{Gate::Kind::Y, "Y"}, std::pair{Gate::Kind::Z, "Z"},
                              std::pair{Gate::Kind::S, "S"}, std::pair{Gate::Kind::Sdg, "Sdg"},
                              std::pair{Gate::Kind::T, "T"}, std::pair{Gate::Kind::Id, "Id"}}) {
        cases.emplace_back(Gate::of(kind).template matrix_2x2<T>(), name);
    }
    cases.emplace_back(Gate::rx(0.7).template matrix_2x2<T>(), "Rx(0.7)");
    cases.emplace_back(Gate::rx(0.0).template matrix_2x2<T>(), "Rx(0)");
    cases.emplace_back(Gate::ry(-2.1).template matrix_2x2<T>(), "Ry(-2.1)");
    cases.emplace_back(Gate::rz(0.7).template matrix_2x2<T>(), "Rz(0.7)");
    cases.emplace_back(Gate::u(0.3, 0.0, 0.0).template matrix_2x2<T>(), "U(0.3,0,0)");
    // Infinite entries in the shapes of H, Rx and Rz: their NaNs are the hardware's own.
    cases.push_back({Matrix2<T>{{{inf, 0}, {inf, 0}, {inf, 0}, {-r, 0}}}, "H-like inf"});
    cases.push_back({Matrix2<T>{{{inf, 0}, {0, -inf}, {0, r}, {-inf, 0}}}, "Rx-like inf"});
    cases.push_back({Matrix2<T>{{{1, 0}, {0, 0}, {0, 0}, {inf, -inf}}}, "T-like inf"});
    // Near misses of every shape.
    const size_t shapes = cases.size();
    for (size_t c = 0; c < shapes; ++c) {
        // A copy rather than a reference, since the appending below may move the vector's
        // elements.
        const Matrix2<T> base = cases[c].first;
        for (int part = 0; part < 8; ++part) {
            Matrix2<T> m = base;
            // Parts 0 to 7 run through the four entries, the real part at even numbers and the
            // imaginary part at odd ones: part 5 is m[2].im.
            T& v = part % 2 == 0 ? m[part / 2].re : m[part / 2].im;
            // Only +0 has all bits clear. v == 0 would also match -0, and the case would then be
            // an unchanged copy of its base.
            if (std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(
                    v) == 0) {
                v = -T(0);
            } else if (v == T(1)) {
                v = std::nextafter(T(1), T(2));
            } else {
                // Other values, such as -1 or an infinity, have no near miss of these kinds, so no
                // case is added.
                continue;
            }
            cases.emplace_back(m, cases[c].second + " near miss " + std::to_string(part));
        }
    }
    Matrix2<T> h_unequal = Gate::of(Gate::Kind::H).template matrix_2x2<T>();
    // Entry 2 is below entry 0 in the first column. Moving it up by one float makes the column
    // unequal by the smallest step there is.
    h_unequal[2].re = std::nextafter(r, T(1));
    cases.emplace_back(h_unequal, "H unequal column");

    const std::vector<size_t> pool = position_pool(n);
    for (const auto& [m, name] : cases) {
        for (size_t t = 0; t < n; ++t) {
            expect_kernel_agrees(
                init, [&](auto& v) { ref_single(v, m, t); },
                [&](const auto& p, auto& s) { ops::apply_single_qubit_gate(p, s, m, t); },
                [&](auto& s) { ops::apply_single_qubit_gate(s, m, t); },
                name + " single " + label({t}));
        }
        for (size_t a : pool) {
            for (size_t b : pool) {
                if (a == b) continue;
                expect_kernel_agrees(
                    init, [&](auto& v) { ref_controlled(v, m, a, b); },
                    [&](const auto& p, auto& s) { ops::apply_controlled_gate(p, s, m, a, b); },
                    [&](auto& s) { ops::apply_controlled_gate(s, m, a, b); },
                    name + " controlled " + label({a, b}));
            }
        }
        // The triples are (c1, c2, t), with the target on qubit 2, 1 and 0 in turn. For n = 3 the
        // last one is (2, 2, 0), two equal controls that act as one.
        for (const auto& [a, b, c] : {std::array<size_t, 3>{0, 1, 2}, {n - 1, 0, 1},
                                      {2, n - 1, 0}}) {
            expect_kernel_agrees(
                init, [&](auto& v) { ref_doubly(v, m, a, b, c); },
                [&](const auto& p, auto& s) { ops::apply_doubly_controlled_gate(p, s, m, a, b, c); },
                [&](auto& s) { ops::apply_doubly_controlled_gate(s, m, a, b, c); },
                name + " doubly " + label({a, b, c}));
        }
    }
}

// 8 qubits give every lane width whole and short runs of every length.
TEST(KernelForms, ShapedMatricesGiveTheGeneralBits) {
    for (size_t n : {3, 8}) {
        expect_shaped_matrices_agree<double>(n);
        expect_shaped_matrices_agree<float>(n);
    }
}

// Groups of single-qubit gates in one pass: the bits of the same gates applied one by one,
// in order, on every width and in both forms. Target lists of every size, in increasing,
// decreasing and mixed order, from positions inside a lane step (0 to 3) to the top ones.
template <class T>
void expect_groups_agree(const StateVector<T>& init,
                         const std::vector<std::pair<std::vector<Matrix2<T>>, std::string>>& cases) {
    const size_t n = init.n_qubits;
    std::vector<size_t> pool;
    for (size_t p : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, n / 2, n - 2, n - 1}) {
        if (p < n && std::find(pool.begin(), pool.end(), p) == pool.end()) pool.push_back(p);
    }
    std::vector<std::vector<size_t>> lists;
    // Each number stands for a set of positions, with bit i selecting pool[i]: 13 is 1101 in
    // binary and takes pool[0], pool[2] and pool[3].
    for (unsigned subset = 0; subset < (1u << pool.size()); ++subset) {
        const int k = std::popcount(subset);
        // A group needs at least two gates, and more than MAX_GATE_GROUP would no longer be a
        // single pass.
        if (k < 2 || k > int(ops::MAX_GATE_GROUP)) continue;
        std::vector<size_t> ts;
        for (size_t i = 0; i < pool.size(); ++i)
            if ((subset >> i) & 1) ts.push_back(pool[i]);
        lists.push_back(ts);
        lists.emplace_back(ts.rbegin(), ts.rend());
        // Targets 0, 1, 2, 3 become 1, 2, 3, 0 and then 2, 1, 3, 0, which neither rises nor falls.
        // The lists already hold copies, so ts may be changed here.
        std::rotate(ts.begin(), ts.begin() + 1, ts.end());
        std::swap(ts[0], ts[1]);
        lists.push_back(ts);
    }
    for (const auto& [all, name] : cases) {
        for (const auto& ts : lists) {
            // Only the first ts.size() matrices take part. Each case supplies four, so this relies
            // on MAX_GATE_GROUP being at most four; a larger group would read past the end.
            const std::span<const Matrix2<T>> ms(all.data(), ts.size());
            // Fills the place of the overload chosen by length: the gates go through the
            // single-gate dispatch one after another, which ties the groups to the kernels tested
            // above.
            const auto one_by_one = [&](auto& s) {
                for (size_t j = 0; j < ts.size(); ++j) ops::apply_single_qubit_gate(s, ms[j], ts[j]);
            };
            expect_kernel_agrees(
                init,
                [&](auto& v) {
                    for (size_t j = 0; j < ts.size(); ++j) ref_single(v, ms[j], ts[j]);
                },
                [&](const auto& p, auto& s) {
                    ops::apply_single_qubit_gates(p, s, ms, std::span<const size_t>(ts));
                },
                one_by_one, name + " group " + label(ts));
        }
    }
}

// Every gate shape as a whole group, groups mixing shapes, groups with one near miss
// (which must not take the others' shape) and general matrices.
template <class T>
std::vector<std::pair<std::vector<Matrix2<T>>, std::string>> group_cases() {
    using K = Gate::Kind;
    const auto of = [](K kind) { return Gate::of(kind).template matrix_2x2<T>(); };
    std::vector<std::pair<std::vector<Matrix2<T>>, std::string>> cases = {
        {{of(K::X), of(K::X), of(K::X), of(K::X)}, "X"},
        {{of(K::H), of(K::H), of(K::H), of(K::H)}, "H"},
        {{of(K::Z), of(K::Id), of(K::Z), of(K::Z)}, "Z Id"},
        {{of(K::S), of(K::T), of(K::Sdg), of(K::S)}, "S T"},
        {{Gate::rz(0.7).template matrix_2x2<T>(), Gate::rz(-1.9).template matrix_2x2<T>(), of(K::T),
          Gate::rz(3.0).template matrix_2x2<T>()},
         "Rz T"},
        {{Gate::rx(0.7).template matrix_2x2<T>(), Gate::rx(-2.3).template matrix_2x2<T>(),
          Gate::rx(1.1).template matrix_2x2<T>(), Gate::rx(0.0).template matrix_2x2<T>()},
         "Rx"},
        {{Gate::ry(0.7).template matrix_2x2<T>(), Gate::ry(-2.3).template matrix_2x2<T>(),
          of(K::H), Gate::ry(2.9).template matrix_2x2<T>()},
         "Ry H"},
        {{of(K::H), Gate::rx(0.4).template matrix_2x2<T>(), of(K::X), of(K::S)}, "mixed"},
        {{random_matrix<T, 4>(21), random_matrix<T, 4>(22), random_matrix<T, 4>(23),
          random_matrix<T, 4>(24)},
         "general"},
    };
    Matrix2<T> h_near = of(K::H);
    // The altered H stands third, so it enters only groups of three or more; in a pair this case
    // is the same as plain H. The altered X below stands first and enters every group.
    h_near[1].im = -T(0);
    cases.push_back({{of(K::H), of(K::H), h_near, of(K::H)}, "H near miss"});
    Matrix2<T> x_near = of(K::X);
    x_near[1].re = std::nextafter(T(1), T(2));
    cases.push_back({{x_near, of(K::X), of(K::X), of(K::X)}, "X near miss"});
    return cases;
}

// 8 qubits give every lane width whole and short runs of every length; 13 is on the pool
// (a shaped and a general group there).
TEST(KernelGroups, SameBitsAsOneByOne) {
    for (size_t n : {5, 8}) {
        expect_groups_agree(random_state<double>(n, 300 + n), group_cases<double>());
        expect_groups_agree(random_state<float>(n, 400 + n), group_cases<float>());
    }
    const auto on_pool = [](auto cases) {
        // The cases arrive by value, so the filter removes them from a copy.
        std::erase_if(cases, [](const auto& c) { return c.second != "Rx" && c.second != "general"; });
        return cases;
    };
    expect_groups_agree(random_state<double>(13, 313), on_pool(group_cases<double>()));
    expect_groups_agree(random_state<float>(13, 413), on_pool(group_cases<float>()));
}

TEST(KernelGroups, SameBitsAsOneByOneOnSpecialValues) {
    for (size_t n : {4, 8}) {
        // The NaN put in here has one bit pattern, so the order of two NaN operands stays
        // invisible. The next test uses two patterns to make it show.
        expect_groups_agree(SpecialValues<double>(true).state(n), group_cases<double>());
        expect_groups_agree(SpecialValues<float>(true).state(n), group_cases<float>());
    }
}

// NaNs of both signs: where both operands of a sum are NaN, the result's bits depend on
// which one comes first, so a group (one body holding several gates) must keep the operand
// order of the gates alone, on every width, and every width that of the scalar lanes.
TEST(KernelGroups, NaNsOfBothSignsKeepTheirOrder) {
    // The argument serves only to carry the type: 0.0 runs the checks for double and 0.0f for
    // float.
    const auto check = [](auto zero) {
        using T = decltype(zero);
        const size_t n = 9;
        SpecialValues<T> sv(false);
        // The two NaNs differ in the sign bit. An x86 addition of two NaNs passes on the first
        // operand, so exchanged operands change the result's bits.
        sv.values.push_back(std::numeric_limits<T>::quiet_NaN());
        sv.values.push_back(-std::numeric_limits<T>::quiet_NaN());
        const StateVector<T> init = sv.state(n);
        for (const auto& [all, name] : group_cases<T>()) {
            for (const std::vector<size_t>& ts : {std::vector<size_t>{1, 2}, {3, 8, 5}, {0, 4, 6}}) {
                const std::span<const Matrix2<T>> ms(all.data(), ts.size());
                // The measure here is the library's scalar lanes and not ref_single. A compiler
                // may exchange the operands of an ordinary addition, so the reference loop would
                // not settle which NaN survives.
                StateVector<T> want = init;
                for (size_t j = 0; j < ts.size(); ++j) {
                    ops::apply_single_qubit_gate(ops::Sequential{ops::Lanes::Scalar}, want, ms[j], ts[j]);
                }
                for (const auto& [lanes, lane_name] : lane_widths()) {
                    StateVector<T> alone = init, group = init;
                    for (size_t j = 0; j < ts.size(); ++j) {
                        ops::apply_single_qubit_gate(ops::Sequential{lanes}, alone, ms[j], ts[j]);
                    }
                    ops::apply_single_qubit_gates(ops::Sequential{lanes}, group, ms,
                                                  std::span<const size_t>(ts));
                    // Checked apart from the group, so a failure tells whether the lane width
                    // alone or the grouping changed the bits.
                    EXPECT_TRUE(same_bits(alone.amplitudes, want.amplitudes))
                        << lane_name << " " << name << " alone " << label(ts);
                    EXPECT_TRUE(same_bits(group.amplitudes, want.amplitudes))
                        << lane_name << " " << name << " group " << label(ts);
                }
            }
        }
    };
    check(0.0);
    check(0.0f);
}

// More gates than one group holds go in consecutive groups; a repeated target, a target
// beyond the state or a count that differs from the matrices' stops before anything is
// touched.
TEST(KernelGroups, LongListsAndBadTargets) {
    const size_t n = 10;
    const StateVector<double> init = random_state<double>(n, 77);
    std::vector<Matrix2<double>> ms;
    // Seven gates are more than one group takes, so the list is split. All targets differ, but the
    // result still has to match in bits, which depend on the order of the gates.
    for (std::uint64_t i = 0; i < 7; ++i) ms.push_back(random_matrix<double, 4>(50 + i));
    const std::vector<size_t> ts = {4, 0, 9, 2, 7, 1, 3};
    std::vector<Complex<double>> want(init.amplitudes.begin(), init.amplitudes.end());
    for (size_t j = 0; j < ts.size(); ++j) ref_single(want, ms[j], ts[j]);
    StateVector<double> s = init;
    ops::apply_single_qubit_gates(ops::sequential, s, std::span<const Matrix2<double>>(ms),
                                  std::span<const size_t>(ts));
    EXPECT_TRUE(same_bits(s.amplitudes, want));

    const std::span<const Matrix2<double>> three(ms.data(), 3);
    // In turn: target 1 twice, target 10 just past the top qubit 9, target 64, and two targets for
    // three matrices.
    const std::vector<std::vector<size_t>> bad = {{1, 5, 1}, {0, n, 2}, {3, 4, 64}, {2, 6}};
    for (const auto& b : bad) {
        StateVector<double> t = init;
        // The whole list has to be checked before the first gate runs: in 3, 4, 64 the first two
        // targets are valid, and applying them would already change t.
        EXPECT_THROW(ops::apply_single_qubit_gates(ops::parallel, t, three, std::span<const size_t>(b)),
                     vorn_core::Stop)
            << label(b);
        EXPECT_TRUE(same_bits(t.amplitudes, init.amplitudes));
    }
}

// 13 qubits is the first size on the pool; 16 gives every piece many neighbours.
TEST(KernelForms, BitIdenticalOnThePoolSizesF64) {
    for (size_t n : {13, 14, 16}) expect_forms_agree<double>(n);
}
TEST(KernelForms, BitIdenticalOnThePoolSizesF32) {
    for (size_t n : {13, 15}) expect_forms_agree<float>(n);
}
// Below the threshold the dispatch is sequential; the parallel forms still agree.
TEST(KernelForms, BitIdenticalOnSmallVectors) {
    for (size_t n : {3, 5, 12}) {
        expect_forms_agree<double>(n);
        expect_forms_agree<float>(n);
    }
}

// Coinciding positions: both forms do what the bit-testing loops do, and the pool is
// never handed overlapping pieces.
TEST(KernelForms, CoincidingPositionsAreSafeAndAgree) {
    const size_t n = 14;
    const StateVector<double> init = random_state<double>(n, 5);
    const Matrix2<double> m = random_matrix<double, 4>(6);
    const Matrix4<double> m4 = random_matrix<double, 16>(8);
    // A triple is (c1, c2, t) for the first kernel and (c, t1, t2) for the second, so the same
    // numbers coincide differently. (3, 5, 3) does nothing as a doubly controlled gate, but is a
    // full swap of qubits 5 and 3 as a controlled swap, since t2 being set already fulfils the
    // control.
    const std::array<size_t, 3> triples[] = {{3, 3, 5}, {3, 5, 3},   {5, 3, 3},  {4, 4, 4},
                                             {0, 13, 0}, {13, 0, 13}, {12, 12, 0}};
    for (const auto& p : triples) {
        const std::string what = label({p[0], p[1], p[2]});
        {
            std::vector<Complex<double>> want(init.amplitudes.begin(), init.amplitudes.end());
            ref_doubly(want, m, p[0], p[1], p[2]);
            StateVector<double> seq = init, par = init;
            ops::apply_doubly_controlled_gate(ops::sequential, seq, m, p[0], p[1], p[2]);
            ops::apply_doubly_controlled_gate(ops::parallel, par, m, p[0], p[1], p[2]);
            EXPECT_TRUE(same_bits(seq.amplitudes, want)) << "doubly " << what;
            EXPECT_TRUE(same_bits(par.amplitudes, want)) << "doubly " << what;
        }
        {
            std::vector<Complex<double>> want(init.amplitudes.begin(), init.amplitudes.end());
            ref_cswap(want, p[0], p[1], p[2]);
            StateVector<double> seq = init, par = init;
            ops::apply_controlled_swap(ops::sequential, seq, p[0], p[1], p[2]);
            ops::apply_controlled_swap(ops::parallel, par, p[0], p[1], p[2]);
            EXPECT_TRUE(same_bits(seq.amplitudes, want)) << "cswap " << what;
            EXPECT_TRUE(same_bits(par.amplitudes, want)) << "cswap " << what;
        }
    }
    // A control equal to the target, or two equal qubits, must leave the state alone, so the
    // results are compared with init itself. Qubits 0, 7 and 13 are the lowest, a middle and the
    // highest one.
    for (size_t q : {0, 7, 13}) {
        StateVector<double> seq = init, par = init, two_seq = init, two_par = init;
        ops::apply_controlled_gate(ops::sequential, seq, m, q, q);
        ops::apply_controlled_gate(ops::parallel, par, m, q, q);
        ops::apply_two_qubit_gate(ops::sequential, two_seq, m4, q, q);
        ops::apply_two_qubit_gate(ops::parallel, two_par, m4, q, q);
        EXPECT_TRUE(same_bits(seq.amplitudes, init.amplitudes)) << q;
        EXPECT_TRUE(same_bits(par.amplitudes, init.amplitudes)) << q;
        EXPECT_TRUE(same_bits(two_seq.amplitudes, init.amplitudes)) << q;
        EXPECT_TRUE(same_bits(two_par.amplitudes, init.amplitudes)) << q;
    }
}

TEST(KernelForms, PositionBeyondTheVectorStopsUntouched) {
    for (size_t n : {4, 13}) {
        const StateVector<double> init = random_state<double>(n, 9);
        const Matrix2<double> m = random_matrix<double, 4>(1);
        const Matrix4<double> m4 = random_matrix<double, 16>(2);
        // The same state goes through all the refused calls, so the one comparison at the end
        // covers each of them.
        StateVector<double> s = init;
        EXPECT_THROW(ops::apply_single_qubit_gate(ops::sequential, s, m, n), vorn_core::Stop);
        // Shifting a 64-bit 1 by 64 or more is undefined, so a position has to be compared with
        // the qubit count before a mask is made from it.
        EXPECT_THROW(ops::apply_single_qubit_gate(ops::parallel, s, m, 64), vorn_core::Stop);
        EXPECT_THROW(ops::apply_controlled_gate(s, m, 0, n), vorn_core::Stop);
        EXPECT_THROW(ops::apply_controlled_gate(ops::parallel, s, m, n + 3, 0), vorn_core::Stop);
        EXPECT_THROW(ops::apply_doubly_controlled_gate(s, m, 0, 1, n), vorn_core::Stop);
        EXPECT_THROW(ops::apply_two_qubit_gate(ops::parallel, s, m4, 1, n), vorn_core::Stop);
        EXPECT_THROW(ops::apply_controlled_swap(ops::sequential, s, n, 0, 1), vorn_core::Stop);
        EXPECT_THROW(ops::apply_controlled_swap(ops::parallel, s, 0, 1, 1000), vorn_core::Stop);
        EXPECT_TRUE(same_bits(s.amplitudes, init.amplitudes));
    }
}

// Local index r is bit(q0) + 2 bit(q1) in argument order: with q0 = 3, q1 = 1 the local
// vector is (b, b + 8, b + 2, b + 10).
TEST(KernelEdges, TwoQubitLocalIndexFollowsArgumentOrder) {
    Matrix4<double> shift{};  // y_r = x_{r+1 mod 4}
    for (int r = 0; r < 4; ++r) shift[4 * r + (r + 1) % 4] = {1.0, 0.0};
    for (size_t n : {4, 14}) {
        StateVector<double> init(n);
        for (size_t i = 0; i < init.amplitudes.size(); ++i) init.amplitudes[i] = {double(i), 0.0};
        StateVector<double> seq = init, par = init;
        ops::apply_two_qubit_gate(ops::sequential, seq, shift, 3, 1);
        ops::apply_two_qubit_gate(ops::parallel, par, shift, 3, 1);
        for (const auto* s : {&seq, &par}) {
            // For b = 0 the local vector holds 0, 8, 2, 10. The shift turns it into 8, 2, 10, 0,
            // stored at the indices 0, 8, 2, 10. Reading q0 as the high bit would put 2 at index
            // 0.
            EXPECT_EQ(s->amplitudes[0].re, 8.0);
            EXPECT_EQ(s->amplitudes[8].re, 2.0);
            EXPECT_EQ(s->amplitudes[2].re, 10.0);
            EXPECT_EQ(s->amplitudes[10].re, 0.0);
            EXPECT_EQ(s->amplitudes[1].re, 9.0);  // b = 1
            EXPECT_EQ(s->amplitudes[4].re, 12.0);  // b = 4
        }
    }
    // One qubit: no group of four, nothing changes.
    StateVector<double> one(1);
    // Position 1 is past the only qubit, yet a state of one qubit is left as it is here instead of
    // stopping.
    ops::apply_two_qubit_gate(one, shift, 0, 1);
    EXPECT_EQ(one.amplitudes[0].re, 1.0);
    EXPECT_EQ(one.amplitudes[1].re, 0.0);
}

TEST(KernelEdges, ControlledSwapMovesFiveToThree) {
    for (size_t n : {3, 13}) {
        StateVector<float> s(n);
        // A new state has its 1 at index 0; clearing it leaves the amplitudes set here as the only
        // ones that are not zero.
        s.amplitudes[0] = {0.0f, 0.0f};
        // Index 5 is 101: the control, qubit 0, and qubit 2 are set. Its partner is 011, index 3,
        // which holds zero and hands that back.
        s.amplitudes[5] = {0.25f, -0.5f};
        s.amplitudes[4] = {0.75f, 0.0f};  // control 0: stays
        StateVector<float> par = s;
        ops::apply_controlled_swap(ops::sequential, s, 0, 1, 2);
        ops::apply_controlled_swap(ops::parallel, par, 0, 1, 2);
        for (const auto* v : {&s, &par}) {
            EXPECT_EQ(v->amplitudes[3].re, 0.25f);
            EXPECT_EQ(v->amplitudes[3].im, -0.5f);
            EXPECT_EQ(v->amplitudes[5].re, 0.0f);
            EXPECT_EQ(v->amplitudes[4].re, 0.75f);
        }
    }
}

TEST(KernelEdges, XOnZeroGivesPositiveZeros) {
    StateVector<double> s(1);
    ops::apply_single_qubit_gate(s, Gate::of(Gate::Kind::X).matrix_2x2<double>(), 0);
    const std::uint64_t zero = 0;
    // Compared as bytes because EXPECT_EQ would accept -0.0, which a kernel could leave behind by
    // subtracting or negating a zero product.
    EXPECT_EQ(std::memcmp(&s.amplitudes[0].re, &zero, 8), 0);
    EXPECT_EQ(std::memcmp(&s.amplitudes[0].im, &zero, 8), 0);
    EXPECT_EQ(s.amplitudes[1].re, 1.0);
    EXPECT_EQ(std::memcmp(&s.amplitudes[1].im, &zero, 8), 0);
}

TEST(KernelEdges, CnotAndToffoliActOnlyUnderTheirControls) {
    const Matrix2<double> x = Gate::of(Gate::Kind::X).matrix_2x2<double>();
    for (size_t n : {3, 13}) {
        // The single amplitude of 1 is followed from index to index: 0, 1, 3, 7. Each step relies
        // on the one before, since it is the qubit set last that switches on the next control.
        StateVector<double> s(n);
        ops::apply_single_qubit_gate(s, x, 0);    // |001>
        ops::apply_controlled_gate(s, x, 1, 2);   // control 0: nothing
        EXPECT_EQ(s.amplitudes[1].re, 1.0);
        ops::apply_controlled_gate(s, x, 0, 1);   // |011>
        EXPECT_EQ(s.amplitudes[3].re, 1.0);
        ops::apply_doubly_controlled_gate(s, x, 0, 1, 2);  // |111>
        EXPECT_EQ(s.amplitudes[7].re, 1.0);
        EXPECT_EQ(s.amplitudes[3].re, 0.0);
    }
}

TEST(InsertZeroBits, MatchesTheIndicesWithThoseBitsClear) {
    const std::vector<std::vector<size_t>> cases = {{0, 1}, {1, 3}, {2, 9}, {0, 5, 6}, {1, 4, 9},
                                                    {0, 1, 2}, {3, 7, 8}};
    for (const auto& pos : cases) {
        size_t mask = 0;
        for (size_t p : pos) mask |= size_t{1} << p;
        size_t k = 0;
        // Walking upward and skipping each index with a masked bit lists the valid ones in
        // increasing order, so the k-th of them is what the function must return for k. Positions
        // 1 and 3 give 0, 1, 4, 5, 16, and so k = 4 must yield 16.
        for (size_t i = 0; i < 4096; ++i) {
            if (i & mask) continue;
            const size_t b = pos.size() == 2 ? ops::insert_zero_bits(k, pos[0], pos[1])
                                             : ops::insert_zero_bits(k, pos[0], pos[1], pos[2]);
            ASSERT_EQ(b, i) << "k=" << k;
            ++k;
        }
    }
    // High positions keep the upper bits of k.
    EXPECT_EQ(ops::insert_zero_bits(~size_t{0} >> 2, 61, 62), (~size_t{0} >> 3) | (size_t{1} << 63));
    // Positions have to rise strictly: 3, 3 repeats one, and in 5, 2, 7 the second is lower than
    // the first.
    EXPECT_THROW(ops::insert_zero_bits(0, 3, 3), vorn_core::Stop);
    EXPECT_THROW(ops::insert_zero_bits(0, 5, 2, 7), vorn_core::Stop);
}

}  // namespace
