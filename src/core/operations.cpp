/*
 * Applies one-, two- and three-qubit gate matrices in place to a list of 2^n complex amplitudes.
 * An entry point checks length and qubit positions, describes the touched indices as a Walk and
 * the arithmetic as an op, and hands both to run_kernel. That settles the lane width, splits the
 * walk by policy and calls the walk overload for the op, which may swap in a cheaper op when the
 * matrix bits allow it. The checks must come first, because the kernels index the raw pointer
 * unchecked. StateVector overloads forward to the span versions, and overloads without a policy
 * choose one by length.
 */
#include "core/operations.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "core/cpu.hpp"
#include "core/kernels.hpp"
#include "core/numtext.hpp"
#include "core/pool.hpp"
#include "core/stop.hpp"

namespace vorn_core::operations {
namespace {

using namespace kernels;

// Turns a requested width into one that can run: the build macros bound what was compiled, and the
// CPU tests then bound what this machine has. The comparisons here and in walk rely on Lanes being
// declared from narrow to wide.
Lanes resolve(Lanes asked) {
#if defined(VORN_AVX512_LANES)
    const Lanes best = cpu_has_avx512() ? Lanes::Avx512 : cpu_has_avx() ? Lanes::Avx : Lanes::Sse2;
#elif defined(VORN_AVX_LANES)
    const Lanes best = cpu_has_avx() ? Lanes::Avx : Lanes::Sse2;
#elif defined(VORN_X86)
    const Lanes best = Lanes::Sse2;
#else
    const Lanes best = Lanes::Scalar;
#endif
    // A request above the best is lowered without an error, so Avx512 on a machine with only AVX
    // runs as Avx. A narrower request is kept.
    if (asked == Lanes::Best || asked > best) return best;
    return asked;
}

// ---------------------------------------------------------------- choosing an operation

// Which PermQuadOp serves a matrix: the column of each row's +1 or -1 (identity for CZ
// and other diagonal sign matrices, 0 2 1 3 for SWAP), or none; zeros must be +0.
enum class Perm { None, Diagonal, SwapMiddle };

// Expects one nonzero entry in a row, exactly +1 or -1, and then matches the column order against
// two known ones. CNOT, with columns 0 1 3 2, gives None, as does a matrix with an imaginary part
// such as iSWAP. On None, sign may be partly written and must not be used.
template <class T>
Perm perm_pattern(const Matrix4<T>& m, T (&sign)[4]) {
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    // Bits are compared instead of values because 0.0 == -0.0 holds as a number, while a -0 entry
    // has to be refused here.
    const Bits zero = std::bit_cast<Bits>(T(0));
    const Bits one = std::bit_cast<Bits>(T(1));
    const Bits minus_one = std::bit_cast<Bits>(T(-1));
    int col[4];
    for (int r = 0; r < 4; ++r) {
        int found = 0;
        for (int c = 0; c < 4; ++c) {
            const Bits re = std::bit_cast<Bits>(m[4 * r + c].re);
            if (std::bit_cast<Bits>(m[4 * r + c].im) != zero) return Perm::None;
            if (re == zero) continue;
            if (re != one && re != minus_one) return Perm::None;
            col[r] = c;
            sign[r] = m[4 * r + c].re;
            ++found;
        }
        // An empty row leaves col[r] unset, and a row with two entries overwrites it, so both must
        // leave before col is read below.
        if (found != 1) return Perm::None;
    }
    if (col[0] == 0 && col[1] == 1 && col[2] == 2 && col[3] == 3) return Perm::Diagonal;
    if (col[0] == 0 && col[1] == 2 && col[2] == 1 && col[3] == 3) return Perm::SwapMiddle;
    return Perm::None;
}

// The parts of a 2x2 matrix that are exactly +0 or +1, as ShapedPairOp numbers them.
struct PairShape {
    // Entry e uses bit 2e of zero for its real part and bit 2e+1 for its imaginary part, and bit e
    // of one for a real part of 1. X = [0 1; 1 0] thus gives zero = 0xEB and one = 0x6.
    unsigned zero = 0;
    unsigned one = 0;
    // H has this property, since its first column holds one value twice; it is what separates H
    // from Ry, whose mask is also 0xAA.
    bool same0 = false;  // entries 0 and 2 have the same bits

    template <class T>
    explicit PairShape(const Matrix2<T>& m) {
        using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
        const Bits zero_bits = std::bit_cast<Bits>(T(0));
        const Bits one_bits = std::bit_cast<Bits>(T(1));
        for (unsigned e = 0; e < 4; ++e) {
            const Bits re = std::bit_cast<Bits>(m[e].re), im = std::bit_cast<Bits>(m[e].im);
            if (re == zero_bits) zero |= 1u << (2 * e);
            if (im == zero_bits) zero |= 1u << (2 * e + 1);
            if (re == one_bits) one |= 1u << e;
        }
        // Equal bits are required, so +0 against -0 does not count as the same entry.
        same0 = std::bit_cast<Bits>(m[0].re) == std::bit_cast<Bits>(m[2].re) &&
                std::bit_cast<Bits>(m[0].im) == std::bit_cast<Bits>(m[2].im);
    }
    // What several matrices have in common.
    PairShape& operator&=(const PairShape& other) {
        // Only facts true of both matrices survive. H (0xAA) with X (0xEB, one 0x6) leaves 0xAA
        // with no ones and same0 false, which is the Ry shape.
        zero &= other.zero;
        one &= other.one;
        same0 = same0 && other.same0;
        return *this;
    }
    // A ShapedPairOp may serve a matrix when everything it assumes holds.
    constexpr bool fits(unsigned z, unsigned o, bool s0) const {
        // The matrix may have more zeros and ones than asked for, just not fewer. Z has zero =
        // 0xBE and therefore also fits the wider masks 0x3E and 0x3C.
        return (zero & z) == z && (one & o) == o && (!s0 || same0);
    }
};

// The shapes of the gates' own matrices, most specific first: as.operator()<Z, O, S0>()
// with the first that fits, or general() for any other matrix. (Real parts +0 and
// imaginary parts +0 in the masks: 0xAA is every imaginary part, 0x3C both parts of the
// off-diagonal entries.)
// A group leaves out the shapes of X and Z, which fit the wider ones of Ry and T.
template <bool Group = false, class As, class General>
void by_shape(const PairShape& shape, const As& as, const General& general) {
    // The order matters because the masks nest: X also satisfies 0xAA, and Z satisfies 0x3E, 0x3C
    // and 0xAA. Testing a wide mask earlier would hide the cheaper shape behind it.
    if constexpr (!Group) {
        if (shape.fits(0xEB, 0x6, false)) return as.template operator()<0xEB, 0x6, false>();  // X
    }
    // This has to precede the last test, which has the same zero mask without the equal-entries
    // condition and would take H as well.
    if (shape.fits(0xAA, 0, true)) return as.template operator()<0xAA, 0, true>();        // H
    if constexpr (!Group) {
        if (shape.fits(0xBE, 0x1, false)) return as.template operator()<0xBE, 0x1, false>();  // Z, Id
    }
    // For diag(1, x) with an arbitrary x: the off-diagonal entries are zero and entry 0 is exactly
    // 1. In a group Z ends up here too.
    if (shape.fits(0x3E, 0x1, false)) return as.template operator()<0x3E, 0x1, false>();  // S, T
    if (shape.fits(0x3C, 0, false)) return as.template operator()<0x3C, 0, false>();      // Rz
    // 0x96 means real diagonal entries and purely imaginary off-diagonal ones: bits 1 and 7 for
    // the imaginary parts of entries 0 and 3, bits 2 and 4 for the real parts of entries 1 and 2.
    if (shape.fits(0x96, 0, false)) return as.template operator()<0x96, 0, false>();      // Rx
    if (shape.fits(0xAA, 0, false)) return as.template operator()<0xAA, 0, false>();      // Ry
    general();
}

// Wide: the caller has seen to it that lanes are AVX or wider; the narrower instances of
// the operation are not built.
template <bool Wide = false, class T, class Op>
void walk_width(Lanes lanes, Complex<T>* d, const Walk& w, std::size_t e0, std::size_t e1,
                const Op& op) {
#if defined(VORN_AVX512_LANES)
    if (lanes == Lanes::Avx512) return walk_avx512(d, w, e0, e1, op);
#endif
#if defined(VORN_AVX_LANES)
    if (lanes == Lanes::Avx) return walk_avx(d, w, e0, e1, op);
#endif
    // With Wide set nothing follows the AVX branches, so a narrower width would return without
    // touching the amplitudes. Callers passing true must have ruled out lanes below Avx.
    if constexpr (!Wide) {
#if defined(VORN_X86)
        if (lanes == Lanes::Sse2) return walk_sse2(d, w, e0, e1, op);
#endif
        walk_scalar(d, w, e0, e1, op);
    }
}

// The fallback for ops with no special forms, such as QuadOp and SwapOp. Overload resolution
// prefers the more specialised templates below for PermQuadOp, PairOp and groups of PairOp.
template <class T, class Op>
void walk(Lanes lanes, Complex<T>* d, const Walk& w, std::size_t e0, std::size_t e1,
          const Op& op) {
    walk_width(lanes, d, w, e0, e1, op);
}

// CZ (rows 0 to 2 +1) and SWAP (every row +1) without their products by +1.
template <class T, int P0, int P1, int P2, int P3>
void walk(Lanes lanes, Complex<T>* d, const Walk& w, std::size_t e0, std::size_t e1,
          const PermQuadOp<T, P0, P1, P2, P3>& op) {
    if (lanes < Lanes::Avx) return walk_width(lanes, d, w, e0, e1, op);
    // The signs are +1 or -1 (perm_pattern read their bits), so == 1 means +1.
    unsigned ones = 0;
    // Bit r stands for a +1 in row r: CZ with signs 1, 1, 1, -1 gives 0x7, and SWAP gives 0xF.
    for (int r = 0; r < 4; ++r) {
        if (op.sign[r] == T(1)) ones |= 1u << r;
    }
    const auto as = [&]<unsigned O>() {
        const PermQuadOp<T, P0, P1, P2, P3, O> shaped{{op.off[0], op.off[1], op.off[2], op.off[3]},
                                                      {op.sign[0], op.sign[1], op.sign[2], op.sign[3]}};
        walk_width<true>(lanes, d, w, e0, e1, shaped);
    };
    // The full mask is tested first because 0xF also passes the 0x7 test, which would keep a
    // needless product in the last row. Other sign patterns, for example a -1 in row 0, use the op
    // as it came.
    if (ones == 0xF) return as.template operator()<0xF>();
    if ((ones & 0x7) == 0x7) return as.template operator()<0x7>();
    walk_width(lanes, d, w, e0, e1, op);
}

// A matrix of a known shape takes its shorter evaluation; any other the general update.
template <class T>
void walk(Lanes lanes, Complex<T>* d, const Walk& w, std::size_t e0, std::size_t e1,
          const PairOp<T>& op) {
    // Only the widths a current CPU runs take the shapes (fewer instances to build).
    if (lanes < Lanes::Avx) return walk_width(lanes, d, w, e0, e1, op);
    // The shape masks become template arguments, so the choice is made once per range and not
    // inside the loop over amplitudes. The matrix itself is passed on whole.
    const auto as = [&]<unsigned Z, unsigned O, bool S0>() {
        const ShapedPairOp<T, Z, O, S0> shaped{{op.off[0], op.off[1]}, op.m};
        walk_width<true>(lanes, d, w, e0, e1, shaped);
    };
    by_shape(PairShape(op.m), as, [&] { walk_width(lanes, d, w, e0, e1, op); });
}

// A group whose matrices all fit one shape takes it for every gate; any other group the
// general update for every gate (a shape forms the general bits, so no group needs to mix
// them).
template <class T, int K>
void walk(Lanes lanes, Complex<T>* d, const Walk& w, std::size_t e0, std::size_t e1,
          const GroupOp<PairOp<T>, K>& op) {
    if (lanes < Lanes::Avx) return walk_width(lanes, d, w, e0, e1, op);
    // The shape starts from the first matrix and can only lose properties as the others are
    // intersected. H with Rz shares just 0xAA & 0x3C = 0x28, which fits no shape and goes to
    // general.
    PairShape shape(op.ops[0].m);
    for (int j = 1; j < K; ++j) shape &= PairShape(op.ops[j].m);
    const auto as = [&]<unsigned Z, unsigned O, bool S0>() {
        // Left uninitialised and then filled completely: the group's offsets are copied, and the
        // gates take their matrices with dummy offsets, as apply_group does.
        GroupOp<ShapedPairOp<T, Z, O, S0>, K> shaped;
        std::copy(std::begin(op.off), std::end(op.off), std::begin(shaped.off));
        for (int j = 0; j < K; ++j) shaped.ops[j] = {{0, 0}, op.ops[j].m};
        walk_width<true>(lanes, d, w, e0, e1, shaped);
    };
    by_shape<true>(shape, as, [&] { walk_width(lanes, d, w, e0, e1, op); });
}

// ---------------------------------------------------------------- policies

// A piece of work covers a few thousand amplitudes, so that a call through the pool is
// worth it; inner runs are split like any other, so a gate on a top qubit still makes
// many pieces. A multiple of every lane width.
constexpr std::size_t PIECE_AMPLITUDES = 4096;

// f(e0, e1) over consecutive ranges covering [0, count).
template <class F>
void for_ranges(const Sequential&, std::size_t count, std::size_t, const F& f) {
    // One call covers the whole range on the calling thread; the piece size is ignored.
    f(0, count);
}

template <class F>
void for_ranges(const Parallel&, std::size_t count, std::size_t piece, const F& f) {
    // Rounds up so that a remainder gets its own piece: 10000 elements in pieces of 4096 make 3,
    // the last covering 8192 to 10000. Ranges are disjoint, so pieces do not share an element.
    const std::size_t pieces = (count + piece - 1) / piece;
    // Work that fits in one piece skips the pool. A count of 0 also lands here and calls f with an
    // empty range.
    if (pieces <= 1) return f(0, count);
    pool::for_each_index(pieces, [&](std::size_t i) {
        const std::size_t e0 = i * piece;
        f(e0, std::min(count, e0 + piece));
    });
}

template <Policy P, class T, class Op>
void run_kernel(const P& policy, std::span<Complex<T>> amps, const Walk& w, const Op& op) {
    // Resolved once before the split, so the pieces of one gate run at the same width.
    const Lanes lanes = resolve(policy.lanes);
    Complex<T>* const d = amps.data();
    // count is in elements of the walk, not amplitudes, so the piece size is shifted down by the
    // number of fixed positions: one position gives 2048 elements, two give 1024, three give 512.
    for_ranges(policy, w.count, PIECE_AMPLITUDES >> w.positions,
               [&](std::size_t e0, std::size_t e1) { walk(lanes, d, w, e0, e1, op); });
}

// The kernels trust their callers on positions, but a bad one must never reach memory
// outside the list: it stops before anything is touched.
template <class T>
std::size_t checked_len(std::span<const Complex<T>> amps, const char* what,
                        std::span<const std::size_t> positions,
                        SourceLocation where = SourceLocation::current()) {
    const std::size_t len = amps.size();
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4. Zero would
    // pass that test and is therefore caught separately.
    if (len == 0 || (len & (len - 1)) != 0) {
        stop(cat(what, ": 진폭 수 ", len, " 가 2의 거듭제곱이 아님"), where);
    }
    for (std::size_t p : positions) {
        // The test against 63 comes first because shifting by 64 or more is undefined. With 8
        // amplitudes position 2 passes (4 < 8) and position 3 stops (8 >= 8).
        if (p >= 63 || (std::size_t{1} << p) >= len) {
            stop(cat(what, ": qubit 위치 ", p, " 가 범위 벗어남 (진폭 ", len, "개)"), where);
        }
    }
    return len;
}
template <class T>
std::size_t checked_len(std::span<const Complex<T>> amps, const char* what,
                        std::initializer_list<std::size_t> positions,
                        SourceLocation where = SourceLocation::current()) {
    // The span views the braced list's array, which lives until the caller's full expression ends.
    // where is handed on so that a report names the place the caller was given, not this line.
    return checked_len(amps, what, std::span(positions.begin(), positions.size()), where);
}

// Needs p < 64. Callers establish that first, through checked_len or their own test.
std::size_t bit(std::size_t p) { return std::size_t{1} << p; }
// Both sides are converted before subtracting so that the result may be negative;
// apply_controlled_swap needs that when target1 lies below target2.
std::ptrdiff_t offset(std::size_t to, std::size_t from) {
    return static_cast<std::ptrdiff_t>(to) - static_cast<std::ptrdiff_t>(from);
}

}  // namespace

bool lanes_available(Lanes lanes) {
    // resolve lowers a width that cannot run, so getting the same value back means it can. Best is
    // not a width of its own and counts as available.
    return lanes == Lanes::Best || resolve(lanes) == lanes;
}

std::size_t insert_zero_bits(std::size_t k, std::size_t p, std::size_t q) {
    // Strict order makes the positions distinct, and bounding the largest one bounds the rest,
    // which keeps the shifts in bit defined.
    if (!(p < q && q < 64)) stop("insert_zero_bits: 위치가 정렬되지 않았거나 범위 벗어남");
    // Uses the same Walk indexing as the kernels, with no required bits. The length is 0 because
    // only the index is wanted and no amplitudes are visited.
    return Walk(0, bit(p) | bit(q), 0).index(k);
}

std::size_t insert_zero_bits(std::size_t k, std::size_t s0, std::size_t s1, std::size_t s2) {
    if (!(s0 < s1 && s1 < s2 && s2 < 64)) {
        stop("insert_zero_bits: 위치가 정렬되지 않았거나 범위 벗어남");
    }
    return Walk(0, bit(s0) | bit(s1) | bit(s2), 0).index(k);
}

// ---------------------------------------------------------------- the kernels

template <Policy P, class T>
void apply_single_qubit_gate(const P& policy, std::span<Complex<T>> state, const Matrix2<T>& m,
                             std::size_t target) {
    // T is given explicitly because deduction would not convert a span of Complex<T> to the span
    // of const that checked_len takes.
    const std::size_t len = checked_len<T>(state, "apply_single_qubit_gate", {target});
    const std::size_t tm = bit(target);
    // Elements are the indices with the target bit clear, and the partner lies tm higher: target 2
    // pairs index 0 with 4 and index 1 with 5.
    run_kernel(policy, state, Walk(len, tm, 0), PairOp<T>{{0, offset(tm, 0)}, m});
}

// Applies K gates in one pass over the amplitudes. The targets must be in range and distinct,
// since a repeated one would collapse in the mask; apply_single_qubit_gates checks both
// beforehand.
template <Policy P, class T, int K>
void apply_group(const P& policy, std::span<Complex<T>> state, std::size_t len,
                 const Matrix2<T>* ms, const std::size_t* targets) {
    // Filled field by field: value-initialising the whole op first (a block store) cost
    // a tenth of a call on a short span.
    GroupOp<PairOp<T>, K> op;
    std::size_t fixed = 0;
    for (int j = 0; j < K; ++j) {
        fixed |= bit(targets[j]);
        op.ops[j] = PairOp<T>{{0, 0}, ms[j]};  // their offsets are not read
    }
    // Bit j of c says whether the amplitude has targets[j] set, so the table follows the order of
    // the list, not of the positions. Targets {3, 0} give offsets 0, 8, 1, 9.
    for (int c = 0; c < GroupOp<PairOp<T>, K>::N; ++c) {
        std::size_t at = 0;
        for (int j = 0; j < K; ++j) {
            if ((c >> j) & 1) at |= bit(targets[j]);
        }
        op.off[c] = offset(at, 0);
    }
    run_kernel(policy, state, Walk(len, fixed, 0), op);
}

template <Policy P, class T>
void apply_single_qubit_gates(const P& policy, std::span<Complex<T>> state,
                              std::span<const Matrix2<T>> ms,
                              std::span<const std::size_t> targets) {
    constexpr const char* what = "apply_single_qubit_gates";
    if (ms.size() != targets.size()) {
        stop(cat(what, ": 행렬 ", ms.size(), "개와 위치 ", targets.size(), "개의 수가 다름"));
    }
    // The whole list is checked before the first gate runs, so a bad position late in the list
    // leaves the state unchanged. An empty list passes and changes nothing.
    const std::size_t len = checked_len<T>(state, what, targets);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (targets[i] == targets[j]) {
                stop(cat(what, ": qubit 위치 ", targets[i], " 가 두 번 나옴"));
            }
        }
    }
    // Longer lists go in consecutive groups, each applied whole before the next.
    for (std::size_t i = 0; i < targets.size(); i += MAX_GATE_GROUP) {
        // The last group takes what is left: with groups of 3, seven gates go as 3, 3 and 1.
        const std::size_t k = std::min(MAX_GATE_GROUP, targets.size() - i);
        const Matrix2<T>* const m = ms.data() + i;
        const std::size_t* const t = targets.data() + i;
        // The cases handle at most three gates, so MAX_GATE_GROUP must not exceed 3 without new
        // cases; a fourth matrix in a group would be skipped by the default.
        switch (k) {
            case 1: apply_single_qubit_gate(policy, state, m[0], t[0]); break;
            case 2: apply_group<P, T, 2>(policy, state, len, m, t); break;
            default: apply_group<P, T, 3>(policy, state, len, m, t); break;
        }
    }
}

template <Policy P, class T>
void apply_controlled_gate(const P& policy, std::span<Complex<T>> state, const Matrix2<T>& m,
                           std::size_t control, std::size_t target) {
    const std::size_t len = checked_len<T>(state, "apply_controlled_gate", {control, target});
    const std::size_t cm = bit(control);
    const std::size_t tm = bit(target);
    if (cm & tm) return;  // control bit 1 and target bit 0 at once: no index qualifies
    // Both bits are fixed and the control must be set, so a quarter of the indices are elements.
    // With 8 amplitudes, control 0 and target 2, the pairs are 1 with 5 and 3 with 7.
    run_kernel(policy, state, Walk(len, cm | tm, cm), PairOp<T>{{0, offset(tm, 0)}, m});
}

template <Policy P, class T>
void apply_doubly_controlled_gate(const P& policy, std::span<Complex<T>> state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2,
                                  std::size_t target) {
    const std::size_t len =
        checked_len<T>(state, "apply_doubly_controlled_gate", {control1, control2, target});
    // Naming one qubit as both controls merges into a single bit, and the gate then acts as a
    // singly controlled one.
    const std::size_t cm = bit(control1) | bit(control2);
    const std::size_t tm = bit(target);
    // A target that is also a control would have to be set and clear at once, so the state stays
    // as it is.
    if (cm & tm) return;
    run_kernel(policy, state, Walk(len, cm | tm, cm), PairOp<T>{{0, offset(tm, 0)}, m});
}

template <Policy P, class T>
void apply_two_qubit_gate(const P& policy, std::span<Complex<T>> state, const Matrix4<T>& m,
                          std::size_t q0, std::size_t q1) {
    // Lengths 1 to 3 return before the positions are looked at. An empty state goes on to
    // checked_len, which stops on it.
    if (state.size() < 4 && state.size() != 0) return;  // no group of four
    const std::size_t len = checked_len<T>(state, "apply_two_qubit_gate", {q0, q1});
    // One qubit twice has no 4x4 meaning; the state is left as it is.
    if (q0 == q1) return;
    const std::size_t m0 = bit(q0);
    const std::size_t m1 = bit(q1);
    const Walk walk(len, m0 | m1, 0);
    // q0 is the low bit of the matrix index and q1 the high bit: row 1 has q0 set, row 2 has q1
    // set. For q0 = 2 and q1 = 0 the offsets are 0, 4, 1, 5. The sum m0 + m1 works as an OR
    // because the qubits differ here.
    const std::ptrdiff_t o1 = offset(m0, 0), o2 = offset(m1, 0), o3 = offset(m0 + m1, 0);
    T s[4] = {};
    // The signs are read only in the two matched cases, where perm_pattern has filled all four.
    switch (perm_pattern(m, s)) {
        case Perm::Diagonal: {
            const PermQuadOp<T, 0, 1, 2, 3> op{{0, o1, o2, o3}, {s[0], s[1], s[2], s[3]}};
            return run_kernel(policy, state, walk, op);
        }
        case Perm::SwapMiddle: {
            const PermQuadOp<T, 0, 2, 1, 3> op{{0, o1, o2, o3}, {s[0], s[1], s[2], s[3]}};
            return run_kernel(policy, state, walk, op);
        }
        case Perm::None: break;
    }
    // Any other matrix, including CNOT, gets the full 4x4 product.
    run_kernel(policy, state, walk, QuadOp<T>{{0, o1, o2, o3}, m});
}

template <Policy P, class T>
void apply_controlled_swap(const P& policy, std::span<Complex<T>> state, std::size_t control,
                           std::size_t target1, std::size_t target2) {
    const std::size_t len =
        checked_len<T>(state, "apply_controlled_swap", {control, target1, target2});
    const std::size_t t1m = bit(target1);
    const std::size_t t2m = bit(target2);
    const std::size_t required = bit(control) | t2m;  // control 1, target1 0, target2 1
    // If target1 equals target2 the swap would change nothing, and if it equals the control no
    // index has that bit both set and clear.
    if (required & t1m) return;
    // The partner has target1 set and target2 clear; it is never an element itself.
    const SwapOp<T> op{{0, offset(t1m, t2m)}};
    // With control 0, target1 1 and target2 2, required is 5 and the offset is 2 - 4 = -2, so
    // index 5 trades places with 3. Indices whose two target bits agree are not visited.
    run_kernel(policy, state, Walk(len, required | t1m, required), op);
}

// ---------------------------------------------------------------- on a state

template <Policy P, class T>
void apply_single_qubit_gate(const P& policy, StateVector<T>& state, const Matrix2<T>& m,
                             std::size_t target) {
    // The span is built explicitly because template deduction does not convert a container to a
    // span. It views the state's own storage, so the gate works in place.
    apply_single_qubit_gate(policy, std::span(state.amplitudes), m, target);
}

template <Policy P, class T>
void apply_single_qubit_gates(const P& policy, StateVector<T>& state,
                              std::span<const Matrix2<T>> ms,
                              std::span<const std::size_t> targets) {
    apply_single_qubit_gates(policy, std::span(state.amplitudes), ms, targets);
}

template <Policy P, class T>
void apply_controlled_gate(const P& policy, StateVector<T>& state, const Matrix2<T>& m,
                           std::size_t control, std::size_t target) {
    apply_controlled_gate(policy, std::span(state.amplitudes), m, control, target);
}

template <Policy P, class T>
void apply_doubly_controlled_gate(const P& policy, StateVector<T>& state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2,
                                  std::size_t target) {
    apply_doubly_controlled_gate(policy, std::span(state.amplitudes), m, control1, control2,
                                 target);
}

template <Policy P, class T>
void apply_two_qubit_gate(const P& policy, StateVector<T>& state, const Matrix4<T>& m,
                          std::size_t q0, std::size_t q1) {
    apply_two_qubit_gate(policy, std::span(state.amplitudes), m, q0, q1);
}

template <Policy P, class T>
void apply_controlled_swap(const P& policy, StateVector<T>& state, std::size_t control,
                           std::size_t target1, std::size_t target2) {
    apply_controlled_swap(policy, std::span(state.amplitudes), control, target1, target2);
}

// ---------------------------------------------------------------- by length

template <class T>
void apply_single_qubit_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t target) {
    // A state of exactly PARALLEL_THRESHOLD amplitudes already runs in parallel. The test uses the
    // full length even for controlled gates, which touch only part of it.
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        apply_single_qubit_gate(sequential, state, m, target);
    } else {
        apply_single_qubit_gate(parallel, state, m, target);
    }
}

template <class T>
void apply_controlled_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t control,
                           std::size_t target) {
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        apply_controlled_gate(sequential, state, m, control, target);
    } else {
        apply_controlled_gate(parallel, state, m, control, target);
    }
}

template <class T>
void apply_doubly_controlled_gate(StateVector<T>& state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2,
                                  std::size_t target) {
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        apply_doubly_controlled_gate(sequential, state, m, control1, control2, target);
    } else {
        apply_doubly_controlled_gate(parallel, state, m, control1, control2, target);
    }
}

template <class T>
void apply_two_qubit_gate(StateVector<T>& state, const Matrix4<T>& m, std::size_t q0,
                          std::size_t q1) {
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        apply_two_qubit_gate(sequential, state, m, q0, q1);
    } else {
        apply_two_qubit_gate(parallel, state, m, q0, q1);
    }
}

template <class T>
void apply_controlled_swap(StateVector<T>& state, std::size_t control, std::size_t target1,
                           std::size_t target2) {
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        apply_controlled_swap(sequential, state, control, target1, target2);
    } else {
        apply_controlled_swap(parallel, state, control, target1, target2);
    }
}

// The templates are defined in this source file, so other translation units can link only to the
// combinations instantiated here. A new kernel needs a line in this macro, with parameter types
// matching its definition.
#define VORN_KERNELS(P, S, T)                                                                  \
    template void apply_single_qubit_gate(P, S, const Matrix2<T>&, std::size_t);              \
    template void apply_single_qubit_gates(P, S, std::span<const Matrix2<T>>,                 \
                                           std::span<const std::size_t>);                     \
    template void apply_controlled_gate(P, S, const Matrix2<T>&, std::size_t, std::size_t);   \
    template void apply_doubly_controlled_gate(P, S, const Matrix2<T>&, std::size_t,          \
                                               std::size_t, std::size_t);                     \
    template void apply_two_qubit_gate(P, S, const Matrix4<T>&, std::size_t, std::size_t);    \
    template void apply_controlled_swap(P, S, std::size_t, std::size_t, std::size_t);

// Two policies, two ways to pass the state and two precisions make eight uses. The state is a
// reference for StateVector and a span by value otherwise, as the overloads declare it.
VORN_KERNELS(const Sequential&, StateVector<float>&, float)
VORN_KERNELS(const Sequential&, StateVector<double>&, double)
VORN_KERNELS(const Parallel&, StateVector<float>&, float)
VORN_KERNELS(const Parallel&, StateVector<double>&, double)
VORN_KERNELS(const Sequential&, std::span<Complex<float>>, float)
VORN_KERNELS(const Sequential&, std::span<Complex<double>>, double)
VORN_KERNELS(const Parallel&, std::span<Complex<float>>, float)
VORN_KERNELS(const Parallel&, std::span<Complex<double>>, double)

#undef VORN_KERNELS

template void apply_single_qubit_gate(StateVector<float>&, const Matrix2<float>&, std::size_t);
// The overloads without a policy do not fit the macro's parameter list, so they are instantiated
// one by one in float and double. Adding another such overload means adding its pair here.
template void apply_single_qubit_gate(StateVector<double>&, const Matrix2<double>&, std::size_t);
template void apply_controlled_gate(StateVector<float>&, const Matrix2<float>&, std::size_t,
                                    std::size_t);
template void apply_controlled_gate(StateVector<double>&, const Matrix2<double>&, std::size_t,
                                    std::size_t);
template void apply_doubly_controlled_gate(StateVector<float>&, const Matrix2<float>&,
                                           std::size_t, std::size_t, std::size_t);
template void apply_doubly_controlled_gate(StateVector<double>&, const Matrix2<double>&,
                                           std::size_t, std::size_t, std::size_t);
template void apply_two_qubit_gate(StateVector<float>&, const Matrix4<float>&, std::size_t,
                                   std::size_t);
template void apply_two_qubit_gate(StateVector<double>&, const Matrix4<double>&, std::size_t,
                                   std::size_t);
template void apply_controlled_swap(StateVector<float>&, std::size_t, std::size_t, std::size_t);
template void apply_controlled_swap(StateVector<double>&, std::size_t, std::size_t, std::size_t);

}  // namespace vorn_core::operations
