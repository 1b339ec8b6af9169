#pragma once

// The kernels' arithmetic, written once: the walk over a call's indices, the lanes of each
// instruction set, the operations, the width-neutral bodies that run them and one wrapper
// per instruction set. operations.cpp chooses among the wrappers at run time.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define VORN_X86 1
// The AVX lanes rely on GCC inlining width-neutral bodies into a target("avx") wrapper;
// clang refuses AVX vectors in those bodies unless the whole unit is built for AVX.
#if !defined(__clang__) || defined(__AVX__)
#define VORN_AVX_LANES 1
#endif
#if !defined(__clang__) || defined(__AVX512F__)
#define VORN_AVX512_LANES 1
#endif
#endif

#include "core/gates.hpp"

namespace vorn_core::operations::kernels {

// Everything between a per-instruction-set wrapper and the lane operations is inlined
// into the wrapper, so one body serves every width.
#define VORN_INLINE __attribute__((always_inline)) inline
// GCC notes that those bodies, taken alone, would pass AVX vectors without AVX; they are
// never taken alone.
#pragma GCC diagnostic ignored "-Wpsabi"
#if !defined(__clang__)
// GCC 12's AVX-512 casts and inserts start from a deliberately undefined vector, which
// it then reports as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

constexpr std::size_t ONES = ~std::size_t{0};

// ---------------------------------------------------------------- the walk

// The indices a call visits. `fixed` holds the kernel's 1 to 3 distinct position bits and
// `value` the bits they must have; element e of [0, count) is index(e), zero bits inserted
// at the positions and `value` set, so the elements run in increasing index order. They
// come in runs of `run` elements `stride` apart: the stride steps over the positions at
// the very bottom (0, 1, ...), and a run ends at the next position above those.
struct Walk {
    std::size_t low = ONES, m1 = 0, m2 = 0, m3 = 0;
    std::size_t value = 0;
    std::size_t count = 0;
    std::size_t run = 0;
    std::size_t stride = 1;
    std::size_t skip = 0;  // the index bits a run start has clear: positions and in-run bits
    unsigned positions = 0;

    Walk(std::size_t len, std::size_t fixed, std::size_t required) : value(required) {
        std::size_t pos[3] = {0, 0, 0};
        for (std::size_t f = fixed; f != 0 && positions < 3; f &= f - 1) {
            pos[positions++] = static_cast<std::size_t>(std::countr_zero(f));
        }
        if (positions >= 1) {
            low = ~(ONES << pos[0]);
            m1 = ONES << pos[0];
        }
        if (positions >= 2) {
            m1 = (ONES << pos[0]) ^ (ONES << (pos[1] - 1));
            m2 = ONES << (pos[1] - 1);
        }
        if (positions >= 3) {
            m2 = (ONES << (pos[1] - 1)) ^ (ONES << (pos[2] - 2));
            m3 = ONES << (pos[2] - 2);
        }
        count = len >> positions;
        stride = (fixed & ~(fixed + 1)) + 1;
        const std::size_t above = fixed & ~(stride - 1);
        // stride is a power of two: a shift, where a division would cost a call's worth
        // of arithmetic on a short span.
        run = above == 0 ? count : (above & (~above + 1)) >> std::countr_zero(stride);
        skip = above | (run * stride - 1);
    }

    // The start of the run after the one starting at f (required bits clear in both).
    VORN_INLINE std::size_t next_run(std::size_t f) const { return ((f | skip) + 1) & ~skip; }

    VORN_INLINE std::size_t index(std::size_t e) const {
        return (e & low) | ((e & m1) << 1) | ((e & m2) << 2) | ((e & m3) << 3) | value;
    }
};

// ---------------------------------------------------------------- lanes
// W elements per step. load<G> fetches one operand of the W elements of a step, which lie
// in W/G groups of G consecutive amplitudes: element j at base[j / G] + off + j % G. It
// splits them into real and imaginary parts (in a lane order of its own, which store
// undoes). Every lane does the scalar operations, each rounded on its own.
//
// load_pairs, where a width has it, fetches both operands of W pairs of neighbours at once:
// the 2W consecutive amplitudes from p, even ones the first operand, odd ones the second.

template <std::size_t G, class T>
VORN_INLINE Complex<T>* at(Complex<T>* const* base, std::ptrdiff_t off, std::size_t j) {
    return base[j / G] + off + static_cast<std::ptrdiff_t>(j % G);
}

// Every operation takes its operands in the order written. Where both are NaN, x86 passes
// on the first one's, so that order decides a NaN result's bits; left to itself the
// compiler orders the operands of a sum or product as it likes, differently where the
// same body is inlined into different code (a gate on its own, the same gate in a group).
// VORN_OP2 is the two-operand form (a = a op b), VORN_OP3 the three-operand VEX and EVEX
// form (r = a op b, b possibly from memory) for registers of constraint C.
#if defined(VORN_X86)
#define VORN_OP2(INSN, a, b) __asm__(INSN " %1, %0" : "+x"(a) : "x"(b))
#define VORN_OP3(INSN, C, r, a, b) __asm__(INSN " %2, %1, %0" : "=" C(r) : C(a), C "m"(b))
// A lane type's mul, add and sub, declared with DECL, for mnemonic suffix S (and, in the
// three-operand form, register constraint C).
#define VORN_LANE_OPS2(DECL, S)                                                                \
    DECL V mul(V a, V b) { VORN_OP2("mul" S, a, b); return a; }                                \
    DECL V add(V a, V b) { VORN_OP2("add" S, a, b); return a; }                                \
    DECL V sub(V a, V b) { VORN_OP2("sub" S, a, b); return a; }
#define VORN_LANE_OPS3(DECL, S, C)                                                             \
    DECL V mul(V a, V b) { V r; VORN_OP3("vmul" S, C, r, a, b); return r; }                    \
    DECL V add(V a, V b) { V r; VORN_OP3("vadd" S, C, r, a, b); return r; }                    \
    DECL V sub(V a, V b) { V r; VORN_OP3("vsub" S, C, r, a, b); return r; }
#endif

// Vex: the caller is built for AVX, where the scalar operations take the VEX form too.
template <class T, bool Vex = false>
struct ScalarLanes {
    using V = T;
    static constexpr std::size_t W = 1;
    static constexpr bool pairs = false;  // has load_pairs
    static VORN_INLINE V set1(T x) { return x; }
#if defined(VORN_X86)
// One operation in the form the caller's instruction set takes, double or single.
#define VORN_SCALAR_OP(OP)                                                                     \
    static VORN_INLINE V OP(V a, V b) {                                                        \
        if constexpr (Vex && sizeof(T) == 8) {                                                 \
            VORN_OP3("v" #OP "sd", "x", a, a, b);                                              \
        } else if constexpr (Vex) {                                                            \
            VORN_OP3("v" #OP "ss", "x", a, a, b);                                              \
        } else if constexpr (sizeof(T) == 8) {                                                 \
            VORN_OP2(#OP "sd", a, b);                                                          \
        } else {                                                                               \
            VORN_OP2(#OP "ss", a, b);                                                          \
        }                                                                                      \
        return a;                                                                              \
    }
    VORN_SCALAR_OP(mul)
    VORN_SCALAR_OP(add)
    VORN_SCALAR_OP(sub)
#undef VORN_SCALAR_OP
#else
    static VORN_INLINE V mul(V a, V b) { return a * b; }
    static VORN_INLINE V add(V a, V b) { return a + b; }
    static VORN_INLINE V sub(V a, V b) { return a - b; }
#endif
    template <std::size_t G>
    static VORN_INLINE void load(Complex<T>* const* base, std::ptrdiff_t off, V& re, V& im) {
        const Complex<T>& c = base[0][off];
        re = c.re;
        im = c.im;
    }
    template <std::size_t G>
    static VORN_INLINE void store(Complex<T>* const* base, std::ptrdiff_t off, V re, V im) {
        base[0][off] = {re, im};
    }
};

#if defined(VORN_X86)
struct SseD {
    using V = __m128d;
    static constexpr std::size_t W = 2;
    static constexpr bool pairs = false;  // has load_pairs
    static VORN_INLINE V set1(double x) { return _mm_set1_pd(x); }
    VORN_LANE_OPS2(static VORN_INLINE, "pd")
    template <std::size_t G>
    static VORN_INLINE void load(Complex<double>* const* b, std::ptrdiff_t off, V& re, V& im) {
        const V x = _mm_loadu_pd(&at<G>(b, off, 0)->re);
        const V y = _mm_loadu_pd(&at<G>(b, off, 1)->re);
        re = _mm_unpacklo_pd(x, y);
        im = _mm_unpackhi_pd(x, y);
    }
    template <std::size_t G>
    static VORN_INLINE void store(Complex<double>* const* b, std::ptrdiff_t off, V re, V im) {
        _mm_storeu_pd(&at<G>(b, off, 0)->re, _mm_unpacklo_pd(re, im));
        _mm_storeu_pd(&at<G>(b, off, 1)->re, _mm_unpackhi_pd(re, im));
    }
};

struct SseF {
    using V = __m128;
    static constexpr std::size_t W = 4;
    static constexpr bool pairs = true;  // has load_pairs
    static VORN_INLINE V set1(float x) { return _mm_set1_ps(x); }
    VORN_LANE_OPS2(static VORN_INLINE, "ps")
    // Two elements (j, j + 1) as one vector.
    template <std::size_t G>
    static VORN_INLINE V load2(Complex<float>* const* b, std::ptrdiff_t off, std::size_t j) {
        if constexpr (G >= 2) {
            return _mm_loadu_ps(&at<G>(b, off, j)->re);
        } else {
            const V lo = _mm_castsi128_ps(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at<G>(b, off, j))));
            return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(at<G>(b, off, j + 1)));
        }
    }
    template <std::size_t G>
    static VORN_INLINE void store2(Complex<float>* const* b, std::ptrdiff_t off, std::size_t j,
                                   V v) {
        if constexpr (G >= 2) {
            _mm_storeu_ps(&at<G>(b, off, j)->re, v);
        } else {
            _mm_storel_pi(reinterpret_cast<__m64*>(at<G>(b, off, j)), v);
            _mm_storeh_pi(reinterpret_cast<__m64*>(at<G>(b, off, j + 1)), v);
        }
    }
    template <std::size_t G>
    static VORN_INLINE void load(Complex<float>* const* b, std::ptrdiff_t off, V& re, V& im) {
        const V x = load2<G>(b, off, 0);
        const V y = load2<G>(b, off, 2);
        re = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
    }
    template <std::size_t G>
    static VORN_INLINE void store(Complex<float>* const* b, std::ptrdiff_t off, V re, V im) {
        store2<G>(b, off, 0, _mm_unpacklo_ps(re, im));
        store2<G>(b, off, 2, _mm_unpackhi_ps(re, im));
    }
    static VORN_INLINE void load_pairs(Complex<float>* p, V& r0, V& i0, V& r1, V& i1) {
        const V v0 = _mm_loadu_ps(&p[0].re), v1 = _mm_loadu_ps(&p[2].re);
        const V v2 = _mm_loadu_ps(&p[4].re), v3 = _mm_loadu_ps(&p[6].re);
        const V t0 = _mm_unpacklo_ps(v0, v1), t1 = _mm_unpackhi_ps(v0, v1);
        const V t2 = _mm_unpacklo_ps(v2, v3), t3 = _mm_unpackhi_ps(v2, v3);
        r0 = _mm_movelh_ps(t0, t2);
        i0 = _mm_movehl_ps(t2, t0);
        r1 = _mm_movelh_ps(t1, t3);
        i1 = _mm_movehl_ps(t3, t1);
    }
    static VORN_INLINE void store_pairs(Complex<float>* p, V r0, V i0, V r1, V i1) {
        const V t0 = _mm_movelh_ps(r0, i0), t2 = _mm_movehl_ps(i0, r0);
        const V t1 = _mm_movelh_ps(r1, i1), t3 = _mm_movehl_ps(i1, r1);
        _mm_storeu_ps(&p[0].re, _mm_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(&p[2].re, _mm_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_ps(&p[4].re, _mm_shuffle_ps(t2, t3, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(&p[6].re, _mm_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 1, 3, 1)));
    }
};

#if defined(VORN_AVX_LANES)
// AVX operations cannot be forced inline into the width-neutral bodies; the AVX wrapper
// flattens them in.
#define VORN_AVX __attribute__((target("avx"))) inline

struct AvxD {
    using V = __m256d;
    static constexpr std::size_t W = 4;
    static constexpr bool pairs = true;  // has load_pairs
    VORN_AVX static V set1(double x) { return _mm256_set1_pd(x); }
    VORN_LANE_OPS3(VORN_AVX static, "pd", "x")
    // Elements (j, j + 1) as one vector.
    template <std::size_t G>
    VORN_AVX static V load2(Complex<double>* const* b, std::ptrdiff_t off, std::size_t j) {
        if constexpr (G >= 2) {
            return _mm256_loadu_pd(&at<G>(b, off, j)->re);
        } else {
            const __m128d lo = _mm_loadu_pd(&at<G>(b, off, j)->re);
            const __m128d hi = _mm_loadu_pd(&at<G>(b, off, j + 1)->re);
            return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
        }
    }
    template <std::size_t G>
    VORN_AVX static void store2(Complex<double>* const* b, std::ptrdiff_t off, std::size_t j,
                                V v) {
        if constexpr (G >= 2) {
            _mm256_storeu_pd(&at<G>(b, off, j)->re, v);
        } else {
            _mm_storeu_pd(&at<G>(b, off, j)->re, _mm256_castpd256_pd128(v));
            _mm_storeu_pd(&at<G>(b, off, j + 1)->re, _mm256_extractf128_pd(v, 1));
        }
    }
    template <std::size_t G>
    VORN_AVX static void load(Complex<double>* const* b, std::ptrdiff_t off, V& re, V& im) {
        const V x = load2<G>(b, off, 0);
        const V y = load2<G>(b, off, 2);
        re = _mm256_unpacklo_pd(x, y);
        im = _mm256_unpackhi_pd(x, y);
    }
    template <std::size_t G>
    VORN_AVX static void store(Complex<double>* const* b, std::ptrdiff_t off, V re, V im) {
        store2<G>(b, off, 0, _mm256_unpacklo_pd(re, im));
        store2<G>(b, off, 2, _mm256_unpackhi_pd(re, im));
    }
    VORN_AVX static void load_pairs(Complex<double>* p, V& r0, V& i0, V& r1, V& i1) {
        const V v0 = _mm256_loadu_pd(&p[0].re), v1 = _mm256_loadu_pd(&p[2].re);
        const V v2 = _mm256_loadu_pd(&p[4].re), v3 = _mm256_loadu_pd(&p[6].re);
        const V a0 = _mm256_permute2f128_pd(v0, v1, 0x20), a1 = _mm256_permute2f128_pd(v0, v1, 0x31);
        const V a2 = _mm256_permute2f128_pd(v2, v3, 0x20), a3 = _mm256_permute2f128_pd(v2, v3, 0x31);
        r0 = _mm256_unpacklo_pd(a0, a2);
        i0 = _mm256_unpackhi_pd(a0, a2);
        r1 = _mm256_unpacklo_pd(a1, a3);
        i1 = _mm256_unpackhi_pd(a1, a3);
    }
    VORN_AVX static void store_pairs(Complex<double>* p, V r0, V i0, V r1, V i1) {
        const V a0 = _mm256_unpacklo_pd(r0, i0), a2 = _mm256_unpackhi_pd(r0, i0);
        const V a1 = _mm256_unpacklo_pd(r1, i1), a3 = _mm256_unpackhi_pd(r1, i1);
        _mm256_storeu_pd(&p[0].re, _mm256_permute2f128_pd(a0, a1, 0x20));
        _mm256_storeu_pd(&p[2].re, _mm256_permute2f128_pd(a0, a1, 0x31));
        _mm256_storeu_pd(&p[4].re, _mm256_permute2f128_pd(a2, a3, 0x20));
        _mm256_storeu_pd(&p[6].re, _mm256_permute2f128_pd(a2, a3, 0x31));
    }
};

struct AvxF {
    using V = __m256;
    static constexpr std::size_t W = 8;
    static constexpr bool pairs = true;  // has load_pairs
    VORN_AVX static V set1(float x) { return _mm256_set1_ps(x); }
    VORN_LANE_OPS3(VORN_AVX static, "ps", "x")
    // Elements j to j + 3 as one vector.
    template <std::size_t G>
    VORN_AVX static V load4(Complex<float>* const* b, std::ptrdiff_t off, std::size_t j) {
        if constexpr (G >= 4) {
            return _mm256_loadu_ps(&at<G>(b, off, j)->re);
        } else {
            const __m128 lo = SseF::load2<G>(b, off, j);
            const __m128 hi = SseF::load2<G>(b, off, j + 2);
            return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
        }
    }
    template <std::size_t G>
    VORN_AVX static void store4(Complex<float>* const* b, std::ptrdiff_t off, std::size_t j,
                                V v) {
        if constexpr (G >= 4) {
            _mm256_storeu_ps(&at<G>(b, off, j)->re, v);
        } else {
            SseF::store2<G>(b, off, j, _mm256_castps256_ps128(v));
            SseF::store2<G>(b, off, j + 2, _mm256_extractf128_ps(v, 1));
        }
    }
    template <std::size_t G>
    VORN_AVX static void load(Complex<float>* const* b, std::ptrdiff_t off, V& re, V& im) {
        const V x = load4<G>(b, off, 0);
        const V y = load4<G>(b, off, 4);
        re = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
    }
    template <std::size_t G>
    VORN_AVX static void store(Complex<float>* const* b, std::ptrdiff_t off, V re, V im) {
        store4<G>(b, off, 0, _mm256_unpacklo_ps(re, im));
        store4<G>(b, off, 4, _mm256_unpackhi_ps(re, im));
    }
    VORN_AVX static void load_pairs(Complex<float>* p, V& r0, V& i0, V& r1, V& i1) {
        const V v0 = _mm256_loadu_ps(&p[0].re), v1 = _mm256_loadu_ps(&p[4].re);
        const V v2 = _mm256_loadu_ps(&p[8].re), v3 = _mm256_loadu_ps(&p[12].re);
        const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(v0, v1));
        const __m256d t1 = _mm256_castps_pd(_mm256_unpackhi_ps(v0, v1));
        const __m256d t2 = _mm256_castps_pd(_mm256_unpacklo_ps(v2, v3));
        const __m256d t3 = _mm256_castps_pd(_mm256_unpackhi_ps(v2, v3));
        r0 = _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2));
        i0 = _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t2));
        r1 = _mm256_castpd_ps(_mm256_unpacklo_pd(t1, t3));
        i1 = _mm256_castpd_ps(_mm256_unpackhi_pd(t1, t3));
    }
    VORN_AVX static void store_pairs(Complex<float>* p, V r0, V i0, V r1, V i1) {
        const __m256d a0 = _mm256_castps_pd(r0), b0 = _mm256_castps_pd(i0);
        const __m256d a1 = _mm256_castps_pd(r1), b1 = _mm256_castps_pd(i1);
        const V t0 = _mm256_castpd_ps(_mm256_unpacklo_pd(a0, b0));
        const V t2 = _mm256_castpd_ps(_mm256_unpackhi_pd(a0, b0));
        const V t1 = _mm256_castpd_ps(_mm256_unpacklo_pd(a1, b1));
        const V t3 = _mm256_castpd_ps(_mm256_unpackhi_pd(a1, b1));
        _mm256_storeu_ps(&p[0].re, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(&p[4].re, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm256_storeu_ps(&p[8].re, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(&p[12].re, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 1, 3, 1)));
    }
};
#undef VORN_AVX
template <class T>
using AvxLanes = std::conditional_t<sizeof(T) == 8, AvxD, AvxF>;
#endif

#if defined(VORN_AVX512_LANES)
// As the AVX lanes: the AVX-512 wrapper flattens these in.
#define VORN_AVX512 __attribute__((target("avx512f"))) inline

// The lane order within each 128-bit lane is the AVX one; the wider vectors only hold
// more 128-bit lanes.
struct Avx512D {
    using V = __m512d;
    static constexpr std::size_t W = 8;
    static constexpr bool pairs = true;  // has load_pairs
    VORN_AVX512 static V set1(double x) { return _mm512_set1_pd(x); }
    VORN_LANE_OPS3(VORN_AVX512 static, "pd", "v")
    // Elements j to j + 3 as one vector.
    template <std::size_t G>
    VORN_AVX512 static V load4(Complex<double>* const* b, std::ptrdiff_t off, std::size_t j) {
        if constexpr (G >= 4) {
            return _mm512_loadu_pd(&at<G>(b, off, j)->re);
        } else if constexpr (G == 2) {
            const __m256d lo = _mm256_loadu_pd(&at<G>(b, off, j)->re);
            const __m256d hi = _mm256_loadu_pd(&at<G>(b, off, j + 2)->re);
            return _mm512_insertf64x4(_mm512_castpd256_pd512(lo), hi, 1);
        } else {
            const __m256d lo = AvxD::load2<G>(b, off, j);
            const __m256d hi = AvxD::load2<G>(b, off, j + 2);
            return _mm512_insertf64x4(_mm512_castpd256_pd512(lo), hi, 1);
        }
    }
    template <std::size_t G>
    VORN_AVX512 static void store4(Complex<double>* const* b, std::ptrdiff_t off, std::size_t j,
                                   V v) {
        if constexpr (G >= 4) {
            _mm512_storeu_pd(&at<G>(b, off, j)->re, v);
        } else {
            AvxD::store2<G>(b, off, j, _mm512_castpd512_pd256(v));
            AvxD::store2<G>(b, off, j + 2, _mm512_extractf64x4_pd(v, 1));
        }
    }
    template <std::size_t G>
    VORN_AVX512 static void load(Complex<double>* const* b, std::ptrdiff_t off, V& re, V& im) {
        const V x = load4<G>(b, off, 0);
        const V y = load4<G>(b, off, 4);
        re = _mm512_unpacklo_pd(x, y);
        im = _mm512_unpackhi_pd(x, y);
    }
    template <std::size_t G>
    VORN_AVX512 static void store(Complex<double>* const* b, std::ptrdiff_t off, V re, V im) {
        store4<G>(b, off, 0, _mm512_unpacklo_pd(re, im));
        store4<G>(b, off, 4, _mm512_unpackhi_pd(re, im));
    }
    // 128-bit lanes (one amplitude each) 0 and 2 of a and of b, or 1 and 3.
    VORN_AVX512 static V even_lanes(V a, V b) { return _mm512_shuffle_f64x2(a, b, 0x88); }
    VORN_AVX512 static V odd_lanes(V a, V b) { return _mm512_shuffle_f64x2(a, b, 0xdd); }
    VORN_AVX512 static void load_pairs(Complex<double>* p, V& r0, V& i0, V& r1, V& i1) {
        const V v0 = _mm512_loadu_pd(&p[0].re), v1 = _mm512_loadu_pd(&p[4].re);
        const V v2 = _mm512_loadu_pd(&p[8].re), v3 = _mm512_loadu_pd(&p[12].re);
        const V a0 = even_lanes(v0, v1), a1 = odd_lanes(v0, v1);
        const V a2 = even_lanes(v2, v3), a3 = odd_lanes(v2, v3);
        r0 = _mm512_unpacklo_pd(a0, a2);
        i0 = _mm512_unpackhi_pd(a0, a2);
        r1 = _mm512_unpacklo_pd(a1, a3);
        i1 = _mm512_unpackhi_pd(a1, a3);
    }
    VORN_AVX512 static void store_pairs(Complex<double>* p, V r0, V i0, V r1, V i1) {
        const V a0 = _mm512_unpacklo_pd(r0, i0), a2 = _mm512_unpackhi_pd(r0, i0);
        const V a1 = _mm512_unpacklo_pd(r1, i1), a3 = _mm512_unpackhi_pd(r1, i1);
        // Amplitudes 0 2 4 6 of a0 and 1 3 5 7 of a1 back into 0 1 2 3, 4 5 6 7.
        const __m512i lo = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
        const __m512i hi = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
        _mm512_storeu_pd(&p[0].re, _mm512_permutex2var_pd(a0, lo, a1));
        _mm512_storeu_pd(&p[4].re, _mm512_permutex2var_pd(a0, hi, a1));
        _mm512_storeu_pd(&p[8].re, _mm512_permutex2var_pd(a2, lo, a3));
        _mm512_storeu_pd(&p[12].re, _mm512_permutex2var_pd(a2, hi, a3));
    }
};

struct Avx512F {
    using V = __m512;
    static constexpr std::size_t W = 16;
    static constexpr bool pairs = true;  // has load_pairs
    VORN_AVX512 static V set1(float x) { return _mm512_set1_ps(x); }
    VORN_LANE_OPS3(VORN_AVX512 static, "ps", "v")
    // Elements j to j + 7 as one vector.
    template <std::size_t G>
    VORN_AVX512 static V load8(Complex<float>* const* b, std::ptrdiff_t off, std::size_t j) {
        if constexpr (G >= 8) {
            return _mm512_loadu_ps(&at<G>(b, off, j)->re);
        } else {
            const __m256 lo = AvxF::load4<G>(b, off, j);
            const __m256 hi = AvxF::load4<G>(b, off, j + 4);
            return _mm512_castpd_ps(_mm512_insertf64x4(
                _mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
        }
    }
    template <std::size_t G>
    VORN_AVX512 static void store8(Complex<float>* const* b, std::ptrdiff_t off, std::size_t j,
                                   V v) {
        if constexpr (G >= 8) {
            _mm512_storeu_ps(&at<G>(b, off, j)->re, v);
        } else {
            const __m512d d = _mm512_castps_pd(v);
            AvxF::store4<G>(b, off, j, _mm256_castpd_ps(_mm512_castpd512_pd256(d)));
            AvxF::store4<G>(b, off, j + 4, _mm256_castpd_ps(_mm512_extractf64x4_pd(d, 1)));
        }
    }
    template <std::size_t G>
    VORN_AVX512 static void load(Complex<float>* const* b, std::ptrdiff_t off, V& re, V& im) {
        const V x = load8<G>(b, off, 0);
        const V y = load8<G>(b, off, 8);
        re = _mm512_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm512_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
    }
    template <std::size_t G>
    VORN_AVX512 static void store(Complex<float>* const* b, std::ptrdiff_t off, V re, V im) {
        store8<G>(b, off, 0, _mm512_unpacklo_ps(re, im));
        store8<G>(b, off, 8, _mm512_unpackhi_ps(re, im));
    }
    VORN_AVX512 static void load_pairs(Complex<float>* p, V& r0, V& i0, V& r1, V& i1) {
        const V v0 = _mm512_loadu_ps(&p[0].re), v1 = _mm512_loadu_ps(&p[8].re);
        const V v2 = _mm512_loadu_ps(&p[16].re), v3 = _mm512_loadu_ps(&p[24].re);
        const __m512d t0 = _mm512_castps_pd(_mm512_unpacklo_ps(v0, v1));
        const __m512d t1 = _mm512_castps_pd(_mm512_unpackhi_ps(v0, v1));
        const __m512d t2 = _mm512_castps_pd(_mm512_unpacklo_ps(v2, v3));
        const __m512d t3 = _mm512_castps_pd(_mm512_unpackhi_ps(v2, v3));
        r0 = _mm512_castpd_ps(_mm512_unpacklo_pd(t0, t2));
        i0 = _mm512_castpd_ps(_mm512_unpackhi_pd(t0, t2));
        r1 = _mm512_castpd_ps(_mm512_unpacklo_pd(t1, t3));
        i1 = _mm512_castpd_ps(_mm512_unpackhi_pd(t1, t3));
    }
    VORN_AVX512 static void store_pairs(Complex<float>* p, V r0, V i0, V r1, V i1) {
        const __m512d a0 = _mm512_castps_pd(r0), b0 = _mm512_castps_pd(i0);
        const __m512d a1 = _mm512_castps_pd(r1), b1 = _mm512_castps_pd(i1);
        const V t0 = _mm512_castpd_ps(_mm512_unpacklo_pd(a0, b0));
        const V t2 = _mm512_castpd_ps(_mm512_unpackhi_pd(a0, b0));
        const V t1 = _mm512_castpd_ps(_mm512_unpacklo_pd(a1, b1));
        const V t3 = _mm512_castpd_ps(_mm512_unpackhi_pd(a1, b1));
        _mm512_storeu_ps(&p[0].re, _mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm512_storeu_ps(&p[8].re, _mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm512_storeu_ps(&p[16].re, _mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm512_storeu_ps(&p[24].re, _mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 1, 3, 1)));
    }
};
#undef VORN_AVX512
template <class T>
using Avx512Lanes = std::conditional_t<sizeof(T) == 8, Avx512D, Avx512F>;
#endif

template <class T>
using SseLanes = std::conditional_t<sizeof(T) == 8, SseD, SseF>;

#endif

// ---------------------------------------------------------------- operations
// Each operation reads N operands per element (at the element's index plus off[c]), all
// before writing any; Body<L> is its arithmetic on W elements at once.

// The pair update: new a0 = m00 a0 + m01 a1, new a1 = m10 a0 + m11 a1.
template <class T>
struct PairOp {
    static constexpr int N = 2;
    std::ptrdiff_t off[2];
    Matrix2<T> m;

    template <class L>
    struct Body {
        using V = typename L::V;
        V mr[4], mi[4];
        VORN_INLINE explicit Body(const PairOp& op) {
            for (int e = 0; e < 4; ++e) {
                mr[e] = L::set1(op.m[e].re);
                mi[e] = L::set1(op.m[e].im);
            }
        }
        // (m_r0 a0) + (m_r1 a1), each product (a.c - b.d, a.d + b.c).
        VORN_INLINE void row(int r, const V (&xr)[2], const V (&xi)[2], V& yr, V& yi) const {
            const int e = 2 * r;
            yr = L::add(L::sub(L::mul(mr[e], xr[0]), L::mul(mi[e], xi[0])),
                        L::sub(L::mul(mr[e + 1], xr[1]), L::mul(mi[e + 1], xi[1])));
            yi = L::add(L::add(L::mul(mr[e], xi[0]), L::mul(mi[e], xr[0])),
                        L::add(L::mul(mr[e + 1], xi[1]), L::mul(mi[e + 1], xr[1])));
        }
        VORN_INLINE void operator()(V (&re)[2], V (&im)[2]) const {
            const V xr[2] = {re[0], re[1]};
            const V xi[2] = {im[0], im[1]};
            row(0, xr, xi, re[0], im[0]);
            row(1, xr, xi, re[1], im[1]);
        }
    };
};

// The dense 4x4 update: new x_r = ((M[r][0] x0 + M[r][1] x1) + M[r][2] x2) + M[r][3] x3.
template <class T>
struct QuadOp {
    static constexpr int N = 4;
    std::ptrdiff_t off[4];
    Matrix4<T> m;

    template <class L>
    struct Body {
        using V = typename L::V;
        V mr[16], mi[16];
        VORN_INLINE explicit Body(const QuadOp& op) {
            for (int e = 0; e < 16; ++e) {
                mr[e] = L::set1(op.m[e].re);
                mi[e] = L::set1(op.m[e].im);
            }
        }
        VORN_INLINE void operator()(V (&re)[4], V (&im)[4]) const {
            V yr[4], yi[4];
            for (int r = 0; r < 4; ++r) {
                const int e = 4 * r;
                V sr = L::sub(L::mul(mr[e], re[0]), L::mul(mi[e], im[0]));
                V si = L::add(L::mul(mr[e], im[0]), L::mul(mi[e], re[0]));
                for (int c = 1; c < 4; ++c) {
                    sr = L::add(sr, L::sub(L::mul(mr[e + c], re[c]), L::mul(mi[e + c], im[c])));
                    si = L::add(si, L::add(L::mul(mr[e + c], im[c]), L::mul(mi[e + c], re[c])));
                }
                yr[r] = sr;
                yi[r] = si;
            }
            for (int r = 0; r < 4; ++r) {
                re[r] = yr[r];
                im[r] = yi[r];
            }
        }
    };
};

// The 4x4 update for a matrix whose every row holds one entry of +1 or -1 at column
// Perm[r], every other entry and every imaginary part +0 (CZ, SWAP). It forms the same
// products and sums as QuadOp, in the same order, and so the same bits, signed zeros,
// infinities and NaNs included; it only forms each product of +0 once per column rather
// than once per row, and needs no broadcast of the zero entries. A row in `Ones` has the
// entry +1, whose product with x is x itself (see ShapedPairOp).
template <class T, int P0, int P1, int P2, int P3, unsigned Ones = 0>
struct PermQuadOp {
    static constexpr int N = 4;
    static constexpr int perm[4] = {P0, P1, P2, P3};
    std::ptrdiff_t off[4];
    T sign[4];  // the real part of row r's nonzero entry

    template <class L>
    struct Body {
        using V = typename L::V;
        V s[4], zero;
        VORN_INLINE explicit Body(const PermQuadOp& op) {
            for (int r = 0; r < 4; ++r) s[r] = L::set1(op.sign[r]);
            zero = L::set1(T(0));
        }
        VORN_INLINE void operator()(V (&re)[4], V (&im)[4]) const {
            // (+0 xr, +0 xi) of each column; a zero entry's product is
            // (+0 xr - +0 xi, +0 xi + +0 xr), a nonzero one's (s xr - +0 xi, s xi + +0 xr).
            V zr[4], zi[4], pr[4], pi[4];
            for (int c = 0; c < 4; ++c) {
                zr[c] = L::mul(zero, re[c]);
                zi[c] = L::mul(zero, im[c]);
            }
            for (int c = 0; c < 4; ++c) {
                pr[c] = L::sub(zr[c], zi[c]);
                pi[c] = L::add(zi[c], zr[c]);
            }
            V yr[4], yi[4];
            for (int r = 0; r < 4; ++r) {
                V tr[4] = {pr[0], pr[1], pr[2], pr[3]};
                V ti[4] = {pi[0], pi[1], pi[2], pi[3]};
                const int c = perm[r];
                const bool one = (Ones >> r) & 1;
                tr[c] = L::sub(one ? re[c] : L::mul(s[r], re[c]), zi[c]);
                ti[c] = L::add(one ? im[c] : L::mul(s[r], im[c]), zr[c]);
                yr[r] = L::add(L::add(L::add(tr[0], tr[1]), tr[2]), tr[3]);
                yi[r] = L::add(L::add(L::add(ti[0], ti[1]), ti[2]), ti[3]);
            }
            for (int r = 0; r < 4; ++r) {
                re[r] = yr[r];
                im[r] = yi[r];
            }
        }
    };
};

// The pair update for a matrix with parts known to be exactly +0 or +1 (by their bits: -0
// is neither). It forms the same products and sums as PairOp, in the same order, and so
// the same bits, signed zeros, infinities and NaNs included. What it saves: a product of
// +0 with an operand part is formed once per column rather than once per use, a product
// of +1 with x is x itself (no operation quiets a signalling NaN, but a state never holds
// one: its values start as 0 and 1 and are only ever results of arithmetic, or moved
// whole), and with equal entries in column 0 (H) the second row reuses the first row's
// product there. Part 2e of `Zero` is entry e's real part, 2e + 1 its imaginary part; bit
// e of `One` is entry e's real part.
template <class T, unsigned Zero, unsigned One, bool Same0>
struct ShapedPairOp {
    static constexpr int N = 2;
    std::ptrdiff_t off[2];
    Matrix2<T> m;

    template <class L>
    struct Body {
        using V = typename L::V;
        V mr[4], mi[4], zero;
        VORN_INLINE explicit Body(const ShapedPairOp& op) {
            for (int e = 0; e < 4; ++e) {
                mr[e] = L::set1(op.m[e].re);
                mi[e] = L::set1(op.m[e].im);
            }
            zero = L::set1(T(0));
        }
        // Entry e's real part times x, zx being +0 times x.
        template <int E>
        VORN_INLINE V re_times(V x, V zx) const {
            if constexpr ((Zero >> (2 * E)) & 1) {
                return zx;
            } else if constexpr ((One >> E) & 1) {
                return x;
            } else {
                return L::mul(mr[E], x);
            }
        }
        template <int E>
        VORN_INLINE V im_times(V x, V zx) const {
            if constexpr ((Zero >> (2 * E + 1)) & 1) {
                return zx;
            } else {
                return L::mul(mi[E], x);
            }
        }
        // Entry e times operand c: (a.c - b.d, a.d + b.c).
        template <int E>
        VORN_INLINE void product(V xr, V xi, V zr, V zi, V& pr, V& pi) const {
            pr = L::sub(re_times<E>(xr, zr), im_times<E>(xi, zi));
            pi = L::add(re_times<E>(xi, zi), im_times<E>(xr, zr));
        }
        VORN_INLINE void operator()(V (&re)[2], V (&im)[2]) const {
            // Products the shape does not use are never formed (nothing reads them).
            const V z0r = L::mul(zero, re[0]), z0i = L::mul(zero, im[0]);
            const V z1r = L::mul(zero, re[1]), z1i = L::mul(zero, im[1]);
            V p00r, p00i, p01r, p01i, p10r, p10i, p11r, p11i;
            product<0>(re[0], im[0], z0r, z0i, p00r, p00i);
            product<1>(re[1], im[1], z1r, z1i, p01r, p01i);
            if constexpr (Same0) {
                p10r = p00r;
                p10i = p00i;
            } else {
                product<2>(re[0], im[0], z0r, z0i, p10r, p10i);
            }
            product<3>(re[1], im[1], z1r, z1i, p11r, p11i);
            re[0] = L::add(p00r, p01r);
            im[0] = L::add(p00i, p01i);
            re[1] = L::add(p10r, p11r);
            im[1] = L::add(p10i, p11i);
        }
    };
};

// The exchange of two amplitudes, whole.
template <class T>
struct SwapOp {
    static constexpr int N = 2;
    std::ptrdiff_t off[2];

    template <class L>
    struct Body {
        using V = typename L::V;
        VORN_INLINE explicit Body(const SwapOp&) {}
        VORN_INLINE void operator()(V (&re)[2], V (&im)[2]) const {
            std::swap(re[0], re[1]);
            std::swap(im[0], im[1]);
        }
    };
};

// K pair updates on K distinct positions, in one pass: each element's 2^K operands are
// loaded once, receive gate 0's pair updates, then gate 1's, ..., and are stored once.
// Operand c lies at the sum of the offsets of gate j for every bit j set in c, so gate j
// pairs operands c and c | 2^j. Each gate's pairs are disjoint and each gate sees the
// operands the gates before it left, so every amplitude gets the products and sums of
// applying the gates one by one, in the same order: the same bits.
template <class Inner, int K>
struct GroupOp {
    static constexpr int N = 1 << K;
    std::ptrdiff_t off[N];
    Inner ops[K];  // their offsets are not read

    template <class L>
    struct Body {
        using V = typename L::V;
        using InnerBody = typename Inner::template Body<L>;
        InnerBody b[K];

        template <std::size_t... J>
        VORN_INLINE Body(const GroupOp& op, std::index_sequence<J...>) : b{InnerBody(op.ops[J])...} {}
        VORN_INLINE explicit Body(const GroupOp& op) : Body(op, std::make_index_sequence<K>{}) {}

        // Gate J's pair updates on operands C and up (C with bit J clear).
        template <int J, int C>
        VORN_INLINE void pairs(V (&re)[N], V (&im)[N]) const {
            if constexpr (C < N) {
                if constexpr (((C >> J) & 1) == 0) {
                    constexpr int D = C | (1 << J);
                    V r[2] = {re[C], re[D]};
                    V i[2] = {im[C], im[D]};
                    b[J](r, i);
                    re[C] = r[0];
                    re[D] = r[1];
                    im[C] = i[0];
                    im[D] = i[1];
                }
                pairs<J, C + 1>(re, im);
            }
        }
        template <int J>
        VORN_INLINE void gates(V (&re)[N], V (&im)[N]) const {
            if constexpr (J < K) {
                pairs<J, 0>(re, im);
                gates<J + 1>(re, im);
            }
        }
        VORN_INLINE void operator()(V (&re)[N], V (&im)[N]) const { gates<0>(re, im); }
    };
};

// ---------------------------------------------------------------- one body per width

// One step: the operation on the W elements at base (in groups of G).
template <std::size_t G, class L, class Op, class T>
VORN_INLINE void lane_step(Complex<T>* const* base, const Op& op,
                           const typename Op::template Body<L>& body) {
    typename L::V re[Op::N], im[Op::N];
    // Operand 0 is the element itself; a known 0 keeps its addresses simple.
#pragma GCC unroll 8
    for (int c = 0; c < Op::N; ++c) {
        L::template load<G>(base, c == 0 ? 0 : op.off[c], re[c], im[c]);
    }
    body(re, im);
#pragma GCC unroll 8
    for (int c = 0; c < Op::N; ++c) {
        L::template store<G>(base, c == 0 ? 0 : op.off[c], re[c], im[c]);
    }
}

// One step of W consecutive elements, operand c's from q[c].
template <class L, class Body, class T, int N>
VORN_INLINE void run_step(Complex<T>* const (&q)[N], const Body& body) {
    typename L::V re[N], im[N];
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c) L::template load<L::W>(&q[c], 0, re[c], im[c]);
    body(re, im);
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c) L::template store<L::W>(&q[c], 0, re[c], im[c]);
}

// One step of W pairs of neighbours from p.
template <class L, class Body, class T>
VORN_INLINE void pair_step(Complex<T>* p, const Body& body) {
    typename L::V re[2], im[2];
    L::load_pairs(p, re[0], im[0], re[1], im[1]);
    body(re, im);
    L::store_pairs(p, re[0], im[0], re[1], im[1]);
}

// Runs shorter than a step: W / run runs per step. Runs of consecutive indices give
// groups of G = run elements; runs with a stride give single elements (G = 1).
template <std::size_t G, class L, class Op, class T>
VORN_INLINE void short_runs(Complex<T>* d, const Walk& w, std::size_t f, std::size_t runs,
                            const Op& op, const typename Op::template Body<L>& body) {
    constexpr std::size_t W = L::W;
    if constexpr (G > 1) {
        if (w.positions == 1 && w.value == 0) {
            // One position (a single-qubit gate): the runs lie 2G apart, so a step's groups
            // sit at offsets known when compiling, from one pointer.
            Complex<T>* p = d + f;
            for (std::size_t r = 0; r < runs; r += W / G, p += 2 * W) {
                Complex<T>* base[W / G];
                for (std::size_t i = 0; i < W / G; ++i) base[i] = p + 2 * G * i;
                lane_step<G, L>(base, op, body);
            }
            return;
        }
        if ((w.skip & (w.skip + 1)) == 0) {
            // The positions sit right above the runs (CZ on 1 and 2, say): the runs lie
            // skip + 1 apart, and the required bits add to every start.
            const std::size_t apart = w.skip + 1;
            Complex<T>* p = d + (f | w.value);
            for (std::size_t r = 0; r < runs; r += W / G, p += apart * (W / G)) {
                Complex<T>* base[W / G];
                for (std::size_t i = 0; i < W / G; ++i) base[i] = p + apart * i;
                lane_step<G, L>(base, op, body);
            }
            return;
        }
    }
    const std::size_t per_step = W >> std::countr_zero(w.run);  // runs are powers of two
    for (std::size_t r = 0; r < runs; r += per_step) {
        Complex<T>* base[W / G];
        std::size_t g = 0;
        for (std::size_t i = 0; i < per_step; ++i) {
            Complex<T>* const p = d + (f | w.value);
            if constexpr (G == 1) {
                for (std::size_t k = 0; k < w.run; ++k) base[g++] = p + k * w.stride;
            } else {
                base[g++] = p;
            }
            f = w.next_run(f);
        }
        lane_step<G, L>(base, op, body);
    }
}

// The operation on elements [e0, e1) of the walk; e0 and e1 are multiples of W, or the
// walk is shorter than W and L is scalar.
template <class L, class Op, class T>
VORN_INLINE void walk_lanes(Complex<T>* d, const Walk& walk, std::size_t e0, std::size_t e1,
                            const Op& operation) {
    constexpr std::size_t W = L::W;
    // Local copies: the amplitude stores could otherwise alias them, forcing reloads.
    const Walk w = walk;
    const Op op = operation;
    const typename Op::template Body<L> body(op);
    // A piece is a stretch of one run or a number of whole runs (both powers of two).
    const std::size_t n = std::min(w.run, e1 - e0);
    const std::size_t runs = (e1 - e0) >> std::countr_zero(n);  // no division: see Walk
    std::size_t f = w.index(e0) & ~w.value;  // start of the first run, required bits clear
    if constexpr (W > 1) {
        if (n < W) {
            if (w.stride != 1) {
                short_runs<1, L>(d, w, f, runs, op, body);
            } else if constexpr (W > 2) {
                // A run of consecutive indices holds at least two elements.
                if (n == 2) {
                    short_runs<2, L>(d, w, f, runs, op, body);
                } else if constexpr (W > 4) {
                    if (n == 4) {
                        short_runs<4, L>(d, w, f, runs, op, body);
                    } else if constexpr (W > 8) {
                        short_runs<8, L>(d, w, f, runs, op, body);
                    }
                }
            }
            return;
        }
    }
    for (std::size_t r = 0; r < runs; ++r, f = w.next_run(f)) {
        Complex<T>* const p = d + (f | w.value);
        if constexpr (L::pairs && Op::N == 2) {
            if (w.stride == 2 && op.off[1] == 1) {
                for (std::size_t k = 0; k < n; k += W) pair_step<L>(p + 2 * k, body);
                continue;
            }
        }
        if (w.stride == 1) {
            // One pointer per operand, each stepped on its own: simple addresses.
            Complex<T>* q[Op::N];
            for (int c = 0; c < Op::N; ++c) q[c] = p + (c == 0 ? 0 : op.off[c]);
            for (std::size_t k = 0; k < n; k += W) {
                run_step<L>(q, body);
                for (int c = 0; c < Op::N; ++c) {
                    q[c] += W;
                    // Hides that the pointers differ by a constant, which GCC would
                    // otherwise fold into one base with an index: an indexed store
                    // cannot use every store port.
                    __asm__("" : "+r"(q[c]));
                }
            }
        } else {
            for (std::size_t k = 0; k < n; k += W) {
                Complex<T>* base[W];
                for (std::size_t j = 0; j < W; ++j) base[j] = p + (k + j) * w.stride;
                lane_step<1, L>(base, op, body);
            }
        }
    }
}
// ---------------------------------------------------------------- the wrappers
// One per instruction set. Each is built in units of its own (kernels_<width>_<precision>.cpp,
// from the instance lists below), so the widths and precisions compile in parallel; the
// extern declarations keep every other unit from building them again.

template <class T, class Op>
void walk_scalar(Complex<T>* d, const Walk& w, std::size_t e0, std::size_t e1, const Op& op) {
    walk_lanes<ScalarLanes<T>>(d, w, e0, e1, op);
}

#if defined(VORN_X86)
template <class T, class Op>
__attribute__((flatten)) void walk_sse2(Complex<T>* d, const Walk& w, std::size_t e0,
                                        std::size_t e1, const Op& op) {
    if (w.count < SseLanes<T>::W) return walk_lanes<ScalarLanes<T>>(d, w, e0, e1, op);
    walk_lanes<SseLanes<T>>(d, w, e0, e1, op);
}
#endif

#if defined(VORN_AVX_LANES)
// Not inlined into the AVX-512 wrapper: GCC would vectorise its scalar fallback there and
// fuse the complex products into multiply-adds, whatever -ffp-contract says.
template <class T, class Op>
__attribute__((target("avx"), flatten, noinline)) void walk_avx(Complex<T>* d, const Walk& w,
                                                                std::size_t e0, std::size_t e1,
                                                                const Op& op) {
    if (w.count < AvxLanes<T>::W) return walk_lanes<ScalarLanes<T, true>>(d, w, e0, e1, op);
    walk_lanes<AvxLanes<T>>(d, w, e0, e1, op);
}
#endif

#if defined(VORN_AVX512_LANES)
template <class T, class Op>
__attribute__((target("avx512f"), flatten)) void walk_avx512(Complex<T>* d, const Walk& w,
                                                             std::size_t e0, std::size_t e1,
                                                             const Op& op) {
    if (w.count < Avx512Lanes<T>::W) return walk_avx(d, w, e0, e1, op);
    walk_lanes<Avx512Lanes<T>>(d, w, e0, e1, op);
}
#endif

// The operations the wrappers are built for, X(KIND, NAME, T, Op) for each: the general ones
// at every width, the shaped ones (the gates' own matrices, chosen in operations.cpp) at
// AVX and wider only. An operation chosen but missing here fails to link.
#define VORN_GENERAL_OPS(X, KIND, NAME, T)                                                     \
    X(KIND, NAME, T, PairOp<T>)                                                                \
    X(KIND, NAME, T, QuadOp<T>)                                                                \
    X(KIND, NAME, T, PermQuadOp<T, 0, 1, 2, 3>)                                                \
    X(KIND, NAME, T, PermQuadOp<T, 0, 2, 1, 3>)                                                \
    X(KIND, NAME, T, SwapOp<T>)
#define VORN_SHAPED_OPS(X, KIND, NAME, T)                                                      \
    X(KIND, NAME, T, ShapedPairOp<T, 0xEB, 0x6, false>)                                        \
    X(KIND, NAME, T, ShapedPairOp<T, 0xAA, 0, true>)                                           \
    X(KIND, NAME, T, ShapedPairOp<T, 0xBE, 0x1, false>)                                        \
    X(KIND, NAME, T, ShapedPairOp<T, 0x3E, 0x1, false>)                                        \
    X(KIND, NAME, T, ShapedPairOp<T, 0x3C, 0, false>)                                          \
    X(KIND, NAME, T, ShapedPairOp<T, 0x96, 0, false>)                                          \
    X(KIND, NAME, T, ShapedPairOp<T, 0xAA, 0, false>)                                          \
    X(KIND, NAME, T, PermQuadOp<T, 0, 1, 2, 3, 0xF>)                                           \
    X(KIND, NAME, T, PermQuadOp<T, 0, 1, 2, 3, 0x7>)                                           \
    X(KIND, NAME, T, PermQuadOp<T, 0, 2, 1, 3, 0xF>)                                           \
    X(KIND, NAME, T, PermQuadOp<T, 0, 2, 1, 3, 0x7>)

// Groups of K = 2 or 3 single-qubit gates (operations::MAX_GATE_GROUP): the general update
// at every width, the shaped ones (all of a group's gates of one shape) at AVX and wider.
// The shapes of X and Z serve a group through the wider shapes they fit (Ry's and T's),
// which saves instances. Built in units of their own
// (kernels_<width>_<precision>_groups[K].cpp): they are the largest to compile.
#define VORN_GENERAL_GROUP_OPS(X, KIND, NAME, T, K) X(KIND, NAME, T, GroupOp<PairOp<T>, K>)
#define VORN_SHAPED_GROUP_OPS(X, KIND, NAME, T, K)                                             \
    X(KIND, NAME, T, GroupOp<ShapedPairOp<T, 0xAA, 0, true>, K>)                               \
    X(KIND, NAME, T, GroupOp<ShapedPairOp<T, 0x3E, 0x1, false>, K>)                            \
    X(KIND, NAME, T, GroupOp<ShapedPairOp<T, 0x3C, 0, false>, K>)                              \
    X(KIND, NAME, T, GroupOp<ShapedPairOp<T, 0x96, 0, false>, K>)                              \
    X(KIND, NAME, T, GroupOp<ShapedPairOp<T, 0xAA, 0, false>, K>)

#define VORN_WALK_INSTANCE(KIND, NAME, T, ...)                                                 \
    KIND template void NAME<T, __VA_ARGS__>(Complex<T>*, const Walk&, std::size_t,             \
                                            std::size_t, const __VA_ARGS__&);
// Every instance of wrapper NAME in precision T: declared (KIND extern) or built (KIND empty).
#define VORN_NARROW_INSTANCES(KIND, NAME, T) VORN_GENERAL_OPS(VORN_WALK_INSTANCE, KIND, NAME, T)
#define VORN_WIDE_INSTANCES(KIND, NAME, T)                                                     \
    VORN_GENERAL_OPS(VORN_WALK_INSTANCE, KIND, NAME, T)                                        \
    VORN_SHAPED_OPS(VORN_WALK_INSTANCE, KIND, NAME, T)

#define VORN_NARROW_GROUP_INSTANCES(KIND, NAME, T, K)                                          \
    VORN_GENERAL_GROUP_OPS(VORN_WALK_INSTANCE, KIND, NAME, T, K)
#define VORN_WIDE_GROUP_INSTANCES(KIND, NAME, T, K)                                            \
    VORN_GENERAL_GROUP_OPS(VORN_WALK_INSTANCE, KIND, NAME, T, K)                               \
    VORN_SHAPED_GROUP_OPS(VORN_WALK_INSTANCE, KIND, NAME, T, K)
#define VORN_ALL_GROUP_INSTANCES(KIND, INSTANCES, NAME, T)                                     \
    INSTANCES(KIND, NAME, T, 2)                                                                \
    INSTANCES(KIND, NAME, T, 3)

VORN_NARROW_INSTANCES(extern, walk_scalar, float)
VORN_NARROW_INSTANCES(extern, walk_scalar, double)
VORN_ALL_GROUP_INSTANCES(extern, VORN_NARROW_GROUP_INSTANCES, walk_scalar, float)
VORN_ALL_GROUP_INSTANCES(extern, VORN_NARROW_GROUP_INSTANCES, walk_scalar, double)
#if defined(VORN_X86)
VORN_NARROW_INSTANCES(extern, walk_sse2, float)
VORN_NARROW_INSTANCES(extern, walk_sse2, double)
VORN_ALL_GROUP_INSTANCES(extern, VORN_NARROW_GROUP_INSTANCES, walk_sse2, float)
VORN_ALL_GROUP_INSTANCES(extern, VORN_NARROW_GROUP_INSTANCES, walk_sse2, double)
#endif
#if defined(VORN_AVX_LANES)
VORN_WIDE_INSTANCES(extern, walk_avx, float)
VORN_WIDE_INSTANCES(extern, walk_avx, double)
VORN_ALL_GROUP_INSTANCES(extern, VORN_WIDE_GROUP_INSTANCES, walk_avx, float)
VORN_ALL_GROUP_INSTANCES(extern, VORN_WIDE_GROUP_INSTANCES, walk_avx, double)
#endif
#if defined(VORN_AVX512_LANES)
VORN_WIDE_INSTANCES(extern, walk_avx512, float)
VORN_WIDE_INSTANCES(extern, walk_avx512, double)
VORN_ALL_GROUP_INSTANCES(extern, VORN_WIDE_GROUP_INSTANCES, walk_avx512, float)
VORN_ALL_GROUP_INSTANCES(extern, VORN_WIDE_GROUP_INSTANCES, walk_avx512, double)
#endif

}  // namespace vorn_core::operations::kernels
