#include "core/operations.hpp"

#include <algorithm>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/numtext.hpp"
#include "core/pool.hpp"
#include "core/stop.hpp"

namespace vorn_core::operations {
namespace {

constexpr std::size_t ONES = ~std::size_t{0};

// Zero-bit insertion with its masks formed once per call.
struct Insert2 {
    std::size_t low, m1, m2;
    Insert2(std::size_t p, std::size_t q)
        : low(~(ONES << p)), m1((ONES << p) ^ (ONES << (q - 1))), m2(ONES << (q - 1)) {}
    std::size_t operator()(std::size_t k) const {
        return (k & low) | ((k & m1) << 1) | ((k & m2) << 2);
    }
};

struct Insert3 {
    std::size_t low, m1, m2, m3;
    Insert3(std::size_t s0, std::size_t s1, std::size_t s2)
        : low(~(ONES << s0)),
          m1((ONES << s0) ^ (ONES << (s1 - 1))),
          m2((ONES << (s1 - 1)) ^ (ONES << (s2 - 2))),
          m3(ONES << (s2 - 2)) {}
    std::size_t operator()(std::size_t k) const {
        return (k & low) | ((k & m1) << 1) | ((k & m2) << 2) | ((k & m3) << 3);
    }
};

// Both old values are read before either is written.
template <class T>
inline void pair_update(Complex<T>& x, Complex<T>& y, const Matrix2<T>& m) {
    const Complex<T> a0 = x;
    const Complex<T> a1 = y;
    x = m[0] * a0 + m[1] * a1;
    y = m[2] * a0 + m[3] * a1;
}

template <class T>
inline void quad_update(Complex<T>* d, std::size_t i0, std::size_t i1, std::size_t i2,
                        std::size_t i3, const Matrix4<T>& m) {
    const Complex<T> x0 = d[i0];
    const Complex<T> x1 = d[i1];
    const Complex<T> x2 = d[i2];
    const Complex<T> x3 = d[i3];
    const Complex<T> y0 = ((m[0] * x0 + m[1] * x1) + m[2] * x2) + m[3] * x3;
    const Complex<T> y1 = ((m[4] * x0 + m[5] * x1) + m[6] * x2) + m[7] * x3;
    const Complex<T> y2 = ((m[8] * x0 + m[9] * x1) + m[10] * x2) + m[11] * x3;
    const Complex<T> y3 = ((m[12] * x0 + m[13] * x1) + m[14] * x2) + m[15] * x3;
    d[i0] = y0;
    d[i1] = y1;
    d[i2] = y2;
    d[i3] = y3;
}

// body(start, run) for the runs of consecutive indices i < len whose bits under `fixed`
// equal `value`, in increasing order: each run spans the free bits below the lowest fixed
// bit, so there is no per-index test.
template <class F>
inline void for_each_matching_run(std::size_t len, std::size_t fixed, std::size_t value,
                                  F&& body) {
    const std::size_t run = fixed == 0 ? len : (fixed & (~fixed + 1));
    const std::size_t skip = fixed | (run - 1);
    for (std::size_t f = 0; f < len; f = ((f | skip) + 1) & ~skip) body(f | value, run);
}

// body(i) for every such index, in increasing order.
template <class F>
inline void for_each_matching(std::size_t len, std::size_t fixed, std::size_t value, F&& body) {
    for_each_matching_run(len, fixed, value, [&](std::size_t start, std::size_t run) {
        for (std::size_t j = 0; j < run; ++j) body(start + j);
    });
}

// ---- Runs of pairs and quadruples, several per instruction.
// Each lane does exactly the scalar operations of pair_update or quad_update in the same
// order, so the results are bit-identical to them; only the count per instruction changes.
//
// The walks below visit every index i < len whose bits under `fixed` equal `value`: in
// runs of consecutive indices below the lowest fixed bit, or, when the lowest bits are
// fixed themselves (runs of one), with the stride 2^(trailing fixed bits) those leave.

inline std::size_t walk_stride(std::size_t fixed) { return (fixed & ~(fixed + 1)) + 1; }

#if defined(__x86_64__) && defined(__SSE2__)
#define VORN_LANES 1

// Lanes: W pairs per step; load splits W complex numbers into their real and imaginary
// parts, store puts them back. Only SseD takes a stride other than 1.
struct SseD {
    using V = __m128d;
    static constexpr std::size_t W = 2;
    static constexpr bool any_stride = true;
    static V set1(double x) { return _mm_set1_pd(x); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static void load(const Complex<double>* p, std::size_t stride, V& re, V& im) {
        const V a = _mm_loadu_pd(&p[0].re);
        const V b = _mm_loadu_pd(&p[stride].re);
        re = _mm_unpacklo_pd(a, b);
        im = _mm_unpackhi_pd(a, b);
    }
    static void store(Complex<double>* p, std::size_t stride, V re, V im) {
        _mm_storeu_pd(&p[0].re, _mm_unpacklo_pd(re, im));
        _mm_storeu_pd(&p[stride].re, _mm_unpackhi_pd(re, im));
    }
};

struct SseF {
    using V = __m128;
    static constexpr std::size_t W = 4;
    static constexpr bool any_stride = false;
    static V set1(float x) { return _mm_set1_ps(x); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static void load(const Complex<float>* p, std::size_t, V& re, V& im) {
        const V a = _mm_loadu_ps(&p[0].re);
        const V b = _mm_loadu_ps(&p[2].re);
        re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void store(Complex<float>* p, std::size_t, V re, V im) {
        _mm_storeu_ps(&p[0].re, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(&p[2].re, _mm_unpackhi_ps(re, im));
    }
};

#define VORN_AVX __attribute__((target("avx"), always_inline)) inline

// Within each 128-bit half the lanes come out permuted; store undoes exactly that.
struct AvxD {
    using V = __m256d;
    static constexpr std::size_t W = 4;
    static constexpr bool any_stride = false;
    VORN_AVX static V set1(double x) { return _mm256_set1_pd(x); }
    VORN_AVX static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    VORN_AVX static V add(V a, V b) { return _mm256_add_pd(a, b); }
    VORN_AVX static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    VORN_AVX static void load(const Complex<double>* p, std::size_t, V& re, V& im) {
        const V a = _mm256_loadu_pd(&p[0].re);
        const V b = _mm256_loadu_pd(&p[2].re);
        re = _mm256_unpacklo_pd(a, b);
        im = _mm256_unpackhi_pd(a, b);
    }
    VORN_AVX static void store(Complex<double>* p, std::size_t, V re, V im) {
        _mm256_storeu_pd(&p[0].re, _mm256_unpacklo_pd(re, im));
        _mm256_storeu_pd(&p[2].re, _mm256_unpackhi_pd(re, im));
    }
};

struct AvxF {
    using V = __m256;
    static constexpr std::size_t W = 8;
    static constexpr bool any_stride = false;
    VORN_AVX static V set1(float x) { return _mm256_set1_ps(x); }
    VORN_AVX static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    VORN_AVX static V add(V a, V b) { return _mm256_add_ps(a, b); }
    VORN_AVX static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    VORN_AVX static void load(const Complex<float>* p, std::size_t, V& re, V& im) {
        const V a = _mm256_loadu_ps(&p[0].re);
        const V b = _mm256_loadu_ps(&p[4].re);
        re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    VORN_AVX static void store(Complex<float>* p, std::size_t, V re, V im) {
        _mm256_storeu_ps(&p[0].re, _mm256_unpacklo_ps(re, im));
        _mm256_storeu_ps(&p[4].re, _mm256_unpackhi_ps(re, im));
    }
};

// One step of W pairs at lo[k * stride], hi[k * stride].
#define VORN_PAIR_STEP                                                                        \
    {                                                                                         \
        V a0r, a0i, a1r, a1i;                                                                 \
        L::load(lo + k * stride, stride, a0r, a0i);                                           \
        L::load(hi + k * stride, stride, a1r, a1i);                                           \
        const V r0 = L::add(L::sub(L::mul(m00r, a0r), L::mul(m00i, a0i)),                     \
                            L::sub(L::mul(m01r, a1r), L::mul(m01i, a1i)));                    \
        const V i0 = L::add(L::add(L::mul(m00r, a0i), L::mul(m00i, a0r)),                     \
                            L::add(L::mul(m01r, a1i), L::mul(m01i, a1r)));                    \
        const V r1 = L::add(L::sub(L::mul(m10r, a0r), L::mul(m10i, a0i)),                     \
                            L::sub(L::mul(m11r, a1r), L::mul(m11i, a1i)));                    \
        const V i1 = L::add(L::add(L::mul(m10r, a0i), L::mul(m10i, a0r)),                     \
                            L::add(L::mul(m11r, a1i), L::mul(m11i, a1r)));                    \
        L::store(lo + k * stride, stride, r0, i0);                                            \
        L::store(hi + k * stride, stride, r1, i1);                                            \
    }

#define VORN_PAIR_BROADCAST                                                                   \
    using V = typename L::V;                                                                  \
    const V m00r = L::set1(m[0].re), m00i = L::set1(m[0].im);                                 \
    const V m01r = L::set1(m[1].re), m01i = L::set1(m[1].im);                                 \
    const V m10r = L::set1(m[2].re), m10i = L::set1(m[2].im);                                 \
    const V m11r = L::set1(m[3].re), m11i = L::set1(m[3].im);

// (lo[k * stride], hi[k * stride]) for k in [0, n).
#define VORN_PAIR_RUN_BODY                                                                    \
    VORN_PAIR_BROADCAST                                                                       \
    std::size_t k = 0;                                                                        \
    if (L::any_stride || stride == 1) {                                                       \
        for (; k + L::W <= n; k += L::W) VORN_PAIR_STEP                                       \
    }                                                                                         \
    for (; k < n; ++k) pair_update(lo[k * stride], hi[k * stride], m);

// (i, i + partner) for the walk over (fixed, value), the matrix broadcast once.
#define VORN_PAIRS_MATCHING_BODY                                                              \
    VORN_PAIR_BROADCAST                                                                       \
    const std::size_t stride = walk_stride(fixed);                                            \
    const std::size_t low = value & (stride - 1);                                             \
    const std::size_t rfixed = fixed & ~(stride - 1);                                         \
    const std::size_t rvalue = value & ~(stride - 1);                                         \
    const std::size_t run = rfixed == 0 ? len : (rfixed & (~rfixed + 1));                     \
    const std::size_t skip = rfixed | (run - 1);                                              \
    const std::size_t n = run / stride;                                                       \
    const bool lanes = L::any_stride || stride == 1;                                          \
    for (std::size_t f = 0; f < len; f = ((f | skip) + 1) & ~skip) {                          \
        Complex<T>* const lo = d + ((f | rvalue) + low);                                      \
        Complex<T>* const hi = lo + partner;                                                  \
        std::size_t k = 0;                                                                    \
        if (lanes) {                                                                          \
            for (; k + L::W <= n; k += L::W) VORN_PAIR_STEP                                   \
        }                                                                                     \
        for (; k < n; ++k) pair_update(lo[k * stride], hi[k * stride], m);                    \
    }

// Quadruple bases b over the walk of (fixed, 0), fixed holding the bits of m0 and m1 below
// len; entries at b, b + m0, b + m1, b + m0 + m1,
// with the grouping ((M[r][0]x0 + M[r][1]x1) + M[r][2]x2) + M[r][3]x3.
#define VORN_QUADS_MATCHING_BODY                                                              \
    using V = typename L::V;                                                                  \
    V mr[16], mi[16];                                                                         \
    for (int e = 0; e < 16; ++e) {                                                            \
        mr[e] = L::set1(m[e].re);                                                             \
        mi[e] = L::set1(m[e].im);                                                             \
    }                                                                                         \
    const std::size_t stride = walk_stride(fixed);                                            \
    const std::size_t rfixed = fixed & ~(stride - 1);                                         \
    const std::size_t run = rfixed == 0 ? len : (rfixed & (~rfixed + 1));                     \
    const std::size_t skip = rfixed | (run - 1);                                              \
    const std::size_t n = run / stride;                                                       \
    const bool lanes = L::any_stride || stride == 1;                                          \
    const std::size_t off[4] = {0, m0, m1, m0 + m1};                                          \
    for (std::size_t f = 0; f < len; f = ((f | skip) + 1) & ~skip) {                          \
        std::size_t k = 0;                                                                    \
        if (lanes) {                                                                          \
            for (; k + L::W <= n; k += L::W) {                                                \
                V xr[4], xi[4], yr[4], yi[4];                                                 \
                for (int c = 0; c < 4; ++c)                                                   \
                    L::load(d + (f + off[c] + k * stride), stride, xr[c], xi[c]);             \
                for (int r = 0; r < 4; ++r) {                                                 \
                    V re = L::sub(L::mul(mr[4 * r], xr[0]), L::mul(mi[4 * r], xi[0]));       \
                    V im = L::add(L::mul(mr[4 * r], xi[0]), L::mul(mi[4 * r], xr[0]));       \
                    for (int c = 1; c < 4; ++c) {                                             \
                        re = L::add(re, L::sub(L::mul(mr[4 * r + c], xr[c]),                  \
                                               L::mul(mi[4 * r + c], xi[c])));                \
                        im = L::add(im, L::add(L::mul(mr[4 * r + c], xi[c]),                  \
                                               L::mul(mi[4 * r + c], xr[c])));                \
                    }                                                                         \
                    yr[r] = re;                                                               \
                    yi[r] = im;                                                               \
                }                                                                             \
                for (int r = 0; r < 4; ++r)                                                   \
                    L::store(d + (f + off[r] + k * stride), stride, yr[r], yi[r]);            \
            }                                                                                 \
        }                                                                                     \
        for (; k < n; ++k) {                                                                  \
            const std::size_t b = f + k * stride;                                             \
            quad_update(d, b, b + m0, b + m1, b + m0 + m1, m);                                \
        }                                                                                     \
    }

#define VORN_AVX_FN __attribute__((target("avx")))

template <class L, class T>
void pair_run_lanes(Complex<T>* lo, Complex<T>* hi, std::size_t n, std::size_t stride,
                    const Matrix2<T>& m) {
    VORN_PAIR_RUN_BODY
}
template <class L, class T>
VORN_AVX_FN void pair_run_lanes_avx(Complex<T>* lo, Complex<T>* hi, std::size_t n,
                                    std::size_t stride, const Matrix2<T>& m) {
    VORN_PAIR_RUN_BODY
}
template <class L, class T>
void pairs_matching_lanes(Complex<T>* d, std::size_t len, std::size_t fixed, std::size_t value,
                          std::size_t partner, const Matrix2<T>& m) {
    VORN_PAIRS_MATCHING_BODY
}
template <class L, class T>
VORN_AVX_FN void pairs_matching_lanes_avx(Complex<T>* d, std::size_t len, std::size_t fixed,
                                          std::size_t value, std::size_t partner,
                                          const Matrix2<T>& m) {
    VORN_PAIRS_MATCHING_BODY
}
template <class L, class T>
void quads_matching_lanes(Complex<T>* d, std::size_t len, std::size_t fixed, std::size_t m0,
                          std::size_t m1, const Matrix4<T>& m) {
    VORN_QUADS_MATCHING_BODY
}
template <class L, class T>
VORN_AVX_FN void quads_matching_lanes_avx(Complex<T>* d, std::size_t len, std::size_t fixed,
                                          std::size_t m0, std::size_t m1, const Matrix4<T>& m) {
    VORN_QUADS_MATCHING_BODY
}

#undef VORN_AVX_FN
#undef VORN_QUADS_MATCHING_BODY
#undef VORN_PAIRS_MATCHING_BODY
#undef VORN_PAIR_RUN_BODY
#undef VORN_PAIR_BROADCAST
#undef VORN_PAIR_STEP

bool cpu_has_avx() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return has;
}

// Which lanes serve a walk whose lane loop sees n elements per run with this stride:
// AVX needs stride 1 and a full step; otherwise the 128-bit lanes.
template <class T>
bool use_avx(std::size_t n, std::size_t stride) {
    return stride == 1 && n >= (sizeof(T) == 8 ? AvxD::W : AvxF::W) && cpu_has_avx();
}

template <class T>
using Sse = std::conditional_t<sizeof(T) == 8, SseD, SseF>;
template <class T>
using Avx = std::conditional_t<sizeof(T) == 8, AvxD, AvxF>;

// Elements per run of a walk over `fixed` (as in the bodies above).
inline std::size_t walk_run_elems(std::size_t len, std::size_t fixed) {
    const std::size_t stride = walk_stride(fixed);
    const std::size_t rfixed = fixed & ~(stride - 1);
    const std::size_t run = rfixed == 0 ? len : (rfixed & (~rfixed + 1));
    return run / stride;
}

#endif

// The pair update on (lo[k * stride], hi[k * stride]) for k in [0, n); the two sets of
// elements are disjoint.
template <class T>
void pair_run(Complex<T>* lo, Complex<T>* hi, std::size_t n, std::size_t stride,
              const Matrix2<T>& m) {
#if defined(VORN_LANES)
    if (use_avx<T>(n, stride)) return pair_run_lanes_avx<Avx<T>>(lo, hi, n, stride, m);
    return pair_run_lanes<Sse<T>>(lo, hi, n, stride, m);
#else
    for (std::size_t k = 0; k < n; ++k) pair_update(lo[k * stride], hi[k * stride], m);
#endif
}

#if defined(VORN_LANES)
// ---- Target 0: each pair is two neighbouring complex numbers, loaded as one vector of
// (a0.re, a0.im, a1.re, a1.im); a 4x4 transpose of four pairs gives the lanes of
// VORN_PAIR_STEP, whose per-lane operations (and so whose bits) are pair_update's.

void adjacent_pairs(Complex<float>* lo, std::size_t n, std::size_t stride,
                    const Matrix2<float>& m) {
    const __m128 m00r = _mm_set1_ps(m[0].re), m00i = _mm_set1_ps(m[0].im);
    const __m128 m01r = _mm_set1_ps(m[1].re), m01i = _mm_set1_ps(m[1].im);
    const __m128 m10r = _mm_set1_ps(m[2].re), m10i = _mm_set1_ps(m[2].im);
    const __m128 m11r = _mm_set1_ps(m[3].re), m11i = _mm_set1_ps(m[3].im);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        float* p0 = &lo[(k + 0) * stride].re;
        float* p1 = &lo[(k + 1) * stride].re;
        float* p2 = &lo[(k + 2) * stride].re;
        float* p3 = &lo[(k + 3) * stride].re;
        __m128 a0r = _mm_loadu_ps(p0), a0i = _mm_loadu_ps(p1);
        __m128 a1r = _mm_loadu_ps(p2), a1i = _mm_loadu_ps(p3);
        _MM_TRANSPOSE4_PS(a0r, a0i, a1r, a1i);
        __m128 r0 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(m00r, a0r), _mm_mul_ps(m00i, a0i)),
                               _mm_sub_ps(_mm_mul_ps(m01r, a1r), _mm_mul_ps(m01i, a1i)));
        __m128 i0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m00r, a0i), _mm_mul_ps(m00i, a0r)),
                               _mm_add_ps(_mm_mul_ps(m01r, a1i), _mm_mul_ps(m01i, a1r)));
        __m128 r1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(m10r, a0r), _mm_mul_ps(m10i, a0i)),
                               _mm_sub_ps(_mm_mul_ps(m11r, a1r), _mm_mul_ps(m11i, a1i)));
        __m128 i1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m10r, a0i), _mm_mul_ps(m10i, a0r)),
                               _mm_add_ps(_mm_mul_ps(m11r, a1i), _mm_mul_ps(m11i, a1r)));
        _MM_TRANSPOSE4_PS(r0, i0, r1, i1);
        _mm_storeu_ps(p0, r0);
        _mm_storeu_ps(p1, i0);
        _mm_storeu_ps(p2, r1);
        _mm_storeu_ps(p3, i1);
    }
    for (; k < n; ++k) pair_update(lo[k * stride], lo[k * stride + 1], m);
}

__attribute__((target("avx"))) void adjacent_pairs_avx(Complex<double>* lo, std::size_t n,
                                                       std::size_t stride,
                                                       const Matrix2<double>& m) {
    const __m256d m00r = _mm256_set1_pd(m[0].re), m00i = _mm256_set1_pd(m[0].im);
    const __m256d m01r = _mm256_set1_pd(m[1].re), m01i = _mm256_set1_pd(m[1].im);
    const __m256d m10r = _mm256_set1_pd(m[2].re), m10i = _mm256_set1_pd(m[2].im);
    const __m256d m11r = _mm256_set1_pd(m[3].re), m11i = _mm256_set1_pd(m[3].im);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        double* p0 = &lo[(k + 0) * stride].re;
        double* p1 = &lo[(k + 1) * stride].re;
        double* p2 = &lo[(k + 2) * stride].re;
        double* p3 = &lo[(k + 3) * stride].re;
        const __m256d v0 = _mm256_loadu_pd(p0), v1 = _mm256_loadu_pd(p1);
        const __m256d v2 = _mm256_loadu_pd(p2), v3 = _mm256_loadu_pd(p3);
        const __m256d t0 = _mm256_unpacklo_pd(v0, v1), t1 = _mm256_unpackhi_pd(v0, v1);
        const __m256d t2 = _mm256_unpacklo_pd(v2, v3), t3 = _mm256_unpackhi_pd(v2, v3);
        const __m256d a0r = _mm256_permute2f128_pd(t0, t2, 0x20);
        const __m256d a1r = _mm256_permute2f128_pd(t0, t2, 0x31);
        const __m256d a0i = _mm256_permute2f128_pd(t1, t3, 0x20);
        const __m256d a1i = _mm256_permute2f128_pd(t1, t3, 0x31);
        const __m256d r0 =
            _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(m00r, a0r), _mm256_mul_pd(m00i, a0i)),
                          _mm256_sub_pd(_mm256_mul_pd(m01r, a1r), _mm256_mul_pd(m01i, a1i)));
        const __m256d i0 =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m00r, a0i), _mm256_mul_pd(m00i, a0r)),
                          _mm256_add_pd(_mm256_mul_pd(m01r, a1i), _mm256_mul_pd(m01i, a1r)));
        const __m256d r1 =
            _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(m10r, a0r), _mm256_mul_pd(m10i, a0i)),
                          _mm256_sub_pd(_mm256_mul_pd(m11r, a1r), _mm256_mul_pd(m11i, a1i)));
        const __m256d i1 =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m10r, a0i), _mm256_mul_pd(m10i, a0r)),
                          _mm256_add_pd(_mm256_mul_pd(m11r, a1i), _mm256_mul_pd(m11i, a1r)));
        const __m256d u0 = _mm256_permute2f128_pd(r0, r1, 0x20);
        const __m256d u1 = _mm256_permute2f128_pd(r0, r1, 0x31);
        const __m256d w0 = _mm256_permute2f128_pd(i0, i1, 0x20);
        const __m256d w1 = _mm256_permute2f128_pd(i0, i1, 0x31);
        _mm256_storeu_pd(p0, _mm256_unpacklo_pd(u0, w0));
        _mm256_storeu_pd(p1, _mm256_unpackhi_pd(u0, w0));
        _mm256_storeu_pd(p2, _mm256_unpacklo_pd(u1, w1));
        _mm256_storeu_pd(p3, _mm256_unpackhi_pd(u1, w1));
    }
    for (; k < n; ++k) pair_update(lo[k * stride], lo[k * stride + 1], m);
}

// The walk of pairs_matching for partner 1, one call of the adjacent lanes per run; false
// when no such lanes serve this precision on this CPU.
template <class T>
bool adjacent_pairs_matching(Complex<T>* d, std::size_t len, std::size_t fixed,
                             std::size_t value, const Matrix2<T>& m) {
    if constexpr (sizeof(T) == 8) {
        if (!cpu_has_avx()) return false;
    }
    const std::size_t stride = walk_stride(fixed);
    const std::size_t low = value & (stride - 1);
    const std::size_t rfixed = fixed & ~(stride - 1);
    const std::size_t rvalue = value & ~(stride - 1);
    const std::size_t run = rfixed == 0 ? len : (rfixed & (~rfixed + 1));
    const std::size_t skip = rfixed | (run - 1);
    const std::size_t n = run / stride;
    for (std::size_t f = 0; f < len; f = ((f | skip) + 1) & ~skip) {
        Complex<T>* const lo = d + ((f | rvalue) + low);
        if constexpr (sizeof(T) == 8) {
            adjacent_pairs_avx(lo, n, stride, m);
        } else {
            adjacent_pairs(lo, n, stride, m);
        }
    }
    return true;
}
#endif

// The pair update on (i, i + partner) for every i < len whose bits under `fixed` equal
// `value`; the partner bit is among the fixed ones and 0 in `value`.
template <class T>
void pairs_matching(Complex<T>* d, std::size_t len, std::size_t fixed, std::size_t value,
                    std::size_t partner, const Matrix2<T>& m) {
#if defined(VORN_LANES)
    if (partner == 1 && adjacent_pairs_matching(d, len, fixed, value, m)) return;
    if (use_avx<T>(walk_run_elems(len, fixed), walk_stride(fixed))) {
        return pairs_matching_lanes_avx<Avx<T>>(d, len, fixed, value, partner, m);
    }
    return pairs_matching_lanes<Sse<T>>(d, len, fixed, value, partner, m);
#else
    for_each_matching(len, fixed, value,
                      [&](std::size_t i) { pair_update(d[i], d[i + partner], m); });
#endif
}

// The two-qubit update on every group base b < len whose bits under `fixed` are clear;
// `fixed` holds the bits of m0 and m1 that lie below len (a block may be shorter than the
// offsets m0 and m1 reach).
template <class T>
void quads_matching(Complex<T>* d, std::size_t len, std::size_t fixed, std::size_t m0,
                    std::size_t m1, const Matrix4<T>& m) {
#if defined(VORN_LANES)
    if (use_avx<T>(walk_run_elems(len, fixed), walk_stride(fixed))) {
        return quads_matching_lanes_avx<Avx<T>>(d, len, fixed, m0, m1, m);
    }
    return quads_matching_lanes<Sse<T>>(d, len, fixed, m0, m1, m);
#else
    for_each_matching(len, fixed, 0, [&](std::size_t b) {
        quad_update(d, b, b + m0, b + m1, b + m0 + m1, m);
    });
#endif
}

// The kernels trust their callers on positions, but a bad one must never reach memory
// outside the list: it stops before anything is touched.
template <class T>
std::size_t checked_len(const StateVector<T>& state, const char* what,
                        std::initializer_list<std::size_t> positions,
                        std::source_location where = std::source_location::current()) {
    const std::size_t len = state.amplitudes.size();
    if (len == 0 || (len & (len - 1)) != 0) {
        std::string msg = what;
        msg += ": 진폭 수 ";
        write_uint(msg, len);
        msg += " 가 2의 거듭제곱이 아님";
        stop(std::move(msg), where);
    }
    for (std::size_t p : positions) {
        if (p >= 63 || (std::size_t{1} << p) >= len) {
            std::string msg = what;
            msg += ": qubit 위치 ";
            write_uint(msg, p);
            msg += " 가 범위 벗어남 (진폭 ";
            write_uint(msg, len);
            msg += "개)";
            stop(std::move(msg), where);
        }
    }
    return len;
}

bool distinct(std::size_t a, std::size_t b) { return a != b; }
bool distinct(std::size_t a, std::size_t b, std::size_t c) { return a != b && a != c && b != c; }

// Pieces of work of the data-parallel forms. A piece covers a few thousand amplitudes, so
// that short chunks and single counters do not each cost a call through the pool; within a
// piece the work is the sequential form's on that stretch, so results cannot differ.
constexpr std::size_t PIECE_AMPLITUDES = 4096;

// A run of consecutive chunks of 2s amplitudes: in each, the pair update on (element k of
// its first half, element k of its second half) for k in [0, s).
template <class T>
void single_qubit_chunk_kernel(std::span<Complex<T>> chunks, std::size_t s, const Matrix2<T>& m) {
    pairs_matching(chunks.data(), chunks.size(), s, 0, s, m);
}

// A run of pairs (element k of the lower half, element k of the upper half).
template <class T>
void single_qubit_pair_kernel(std::span<Complex<T>> lower, std::span<Complex<T>> upper,
                              const Matrix2<T>& m) {
    pair_run(lower.data(), upper.data(), lower.size(), 1, m);
}

// The counters [0, len / 2^npos) of a kernel on npos sorted positions, in blocks of
// `counters` consecutive counters. Counters c*G + j (j < G) have, after zero-bit insertion,
// the bases ins(c*G) | ins(j): the block is the stretch of `span` indices from ins(c*G)
// whose bits at the positions below `span` are 0.
struct CounterBlocks {
    std::size_t count;
    std::size_t counters;
    std::size_t span;
};

CounterBlocks counter_blocks(std::size_t len, std::initializer_list<std::size_t> sorted) {
    const std::size_t all = len >> sorted.size();
    std::size_t g = 0;
    while ((std::size_t{1} << (g + 1)) <= (PIECE_AMPLITUDES >> sorted.size()) &&
           (std::size_t{1} << (g + 1)) <= all) {
        ++g;
    }
    std::size_t bits = g;
    for (std::size_t p : sorted) bits += p < bits ? 1 : 0;
    const std::size_t counters = std::size_t{1} << g;
    return {all / counters, counters, std::size_t{1} << bits};
}

// Controlled gate on the counters of block c: bases with the control bits given, pairs
// with the target partner. One or two controls differ only in the insertion.
template <class T, class Insert>
void controlled_gate_kernel(Complex<T>* d, std::size_t c, const CounterBlocks& blk,
                            const Insert& ins, std::size_t fixed, std::size_t value,
                            std::size_t tm, const Matrix2<T>& m) {
    const std::size_t low = blk.span - 1;
    const std::size_t base = ins(c * blk.counters) | (value & ~low);
    pairs_matching(d + base, blk.span, fixed & low, value & low, tm, m);
}

template <class T>
void doubly_controlled_gate_kernel(Complex<T>* d, std::size_t c, const CounterBlocks& blk,
                                   const Insert3& ins, std::size_t fixed, std::size_t value,
                                   std::size_t tm, const Matrix2<T>& m) {
    controlled_gate_kernel(d, c, blk, ins, fixed, value, tm, m);
}

template <class T>
void two_qubit_gate_kernel(Complex<T>* d, std::size_t c, const CounterBlocks& blk,
                           const Insert2& ins, std::size_t m0, std::size_t m1,
                           const Matrix4<T>& m) {
    const std::size_t low = blk.span - 1;
    const std::size_t base = ins(c * blk.counters);
    quads_matching(d + base, blk.span, (m0 | m1) & low, m0, m1, m);
}

template <class T>
void controlled_swap_kernel(Complex<T>* d, std::size_t c, const CounterBlocks& blk,
                            const Insert3& ins, std::size_t cm, std::size_t t1m,
                            std::size_t t2m) {
    const std::size_t low = blk.span - 1;
    const std::size_t fixed = cm | t1m | t2m;
    const std::size_t value = cm | t2m;
    const std::size_t base = ins(c * blk.counters) | (value & ~low);
    for_each_matching(blk.span, fixed & low, value & low, [&](std::size_t i) {
        const std::size_t j = base + i;  // control 1, target1 0, target2 1
        std::swap(d[j], d[(j | t1m) & ~t2m]);
    });
}
}  // namespace

std::size_t insert_zero_bits(std::size_t k, std::size_t p, std::size_t q) {
    if (!(p < q && q < 64)) {
        stop("insert_zero_bits: 위치가 정렬되지 않았거나 범위 벗어남");
    }
    return Insert2(p, q)(k);
}

std::size_t insert_zero_bits(std::size_t k, std::size_t s0, std::size_t s1, std::size_t s2) {
    if (!(s0 < s1 && s1 < s2 && s2 < 64)) {
        stop("insert_zero_bits: 위치가 정렬되지 않았거나 범위 벗어남");
    }
    return Insert3(s0, s1, s2)(k);
}

// ---------------------------------------------------------------- sequential forms

namespace sequential {

template <class T>
void apply_single_qubit_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t target) {
    const std::size_t len = checked_len(state, "apply_single_qubit_gate", {target});
    const Matrix2<T> mm = m;
    const std::size_t s = std::size_t{1} << target;
    Complex<T>* d = state.amplitudes.data();
    // Blocks b = 0, 2s, 4s, ...: the pairs (i, i + s) for i in [b, b + s).
    pairs_matching(d, len, s, 0, s, mm);
}

template <class T>
void apply_controlled_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t control,
                           std::size_t target) {
    const std::size_t len = checked_len(state, "apply_controlled_gate", {control, target});
    const std::size_t cm = std::size_t{1} << control;
    const std::size_t tm = std::size_t{1} << target;
    if (cm & tm) return;  // control bit 1 and target bit 0 at once: no index qualifies
    const Matrix2<T> mm = m;
    Complex<T>* d = state.amplitudes.data();
    pairs_matching(d, len, cm | tm, cm, tm, mm);
}

template <class T>
void apply_doubly_controlled_gate(StateVector<T>& state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2,
                                  std::size_t target) {
    const std::size_t len =
        checked_len(state, "apply_doubly_controlled_gate", {control1, control2, target});
    const std::size_t cm = (std::size_t{1} << control1) | (std::size_t{1} << control2);
    const std::size_t tm = std::size_t{1} << target;
    if (cm & tm) return;
    const Matrix2<T> mm = m;
    Complex<T>* d = state.amplitudes.data();
    pairs_matching(d, len, cm | tm, cm, tm, mm);
}

template <class T>
void apply_two_qubit_gate(StateVector<T>& state, const Matrix4<T>& m, std::size_t q0,
                          std::size_t q1) {
    if (state.amplitudes.size() < 4 && state.amplitudes.size() != 0) return;  // no group of four
    const std::size_t len = checked_len(state, "apply_two_qubit_gate", {q0, q1});
    // One qubit twice has no 4x4 meaning; the state is left as it is.
    if (q0 == q1) return;
    const Matrix4<T> mm = m;
    const std::size_t m0 = std::size_t{1} << q0;
    const std::size_t m1 = std::size_t{1} << q1;
    Complex<T>* d = state.amplitudes.data();
    // Every group base b (bits q0 and q1 clear), as the counters k = 0, 1, ... with their
    // zero-bit insertion give them.
    quads_matching(d, len, m0 | m1, m0, m1, mm);
}

template <class T>
void apply_controlled_swap(StateVector<T>& state, std::size_t control, std::size_t target1,
                           std::size_t target2) {
    const std::size_t len =
        checked_len(state, "apply_controlled_swap", {control, target1, target2});
    const std::size_t cm = std::size_t{1} << control;
    const std::size_t t1m = std::size_t{1} << target1;
    const std::size_t t2m = std::size_t{1} << target2;
    const std::size_t required = cm | t2m;
    if (required & t1m) return;
    Complex<T>* d = state.amplitudes.data();
    for_each_matching(len, required | t1m, required, [&](std::size_t i) {
        std::swap(d[i], d[(i | t1m) & ~t2m]);
    });
}

}  // namespace sequential

// ----------------------------------------------------------- data-parallel forms

namespace parallel {

template <class T>
void apply_single_qubit_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t target) {
    const std::size_t len = checked_len(state, "apply_single_qubit_gate", {target});
    const std::size_t s = std::size_t{1} << target;
    std::span<Complex<T>> all(state.amplitudes);
    const Matrix2<T> mm = m;
    if (2 * s < len) {
        const std::size_t per_run = std::max<std::size_t>(1, PIECE_AMPLITUDES / (2 * s));
        pool::for_each_chunk_run(all, 2 * s, per_run, [&mm, s](std::span<Complex<T>> chunks) {
            single_qubit_chunk_kernel(chunks, s, mm);
        });
    } else {
        pool::for_each_pair_run(all.first(s), all.subspan(s), PIECE_AMPLITUDES / 2,
                                [&mm](std::span<Complex<T>> lower, std::span<Complex<T>> upper) {
                                    single_qubit_pair_kernel(lower, upper, mm);
                                });
    }
}

template <class T>
void apply_controlled_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t control,
                           std::size_t target) {
    const std::size_t len = checked_len(state, "apply_controlled_gate", {control, target});
    if (!distinct(control, target)) {
        return sequential::apply_controlled_gate(state, m, control, target);
    }
    const std::size_t p = std::min(control, target);
    const std::size_t q = std::max(control, target);
    const Insert2 ins(p, q);
    const CounterBlocks blk = counter_blocks(len, {p, q});
    const std::size_t cm = std::size_t{1} << control;
    const std::size_t tm = std::size_t{1} << target;
    const Matrix2<T> mm = m;
    Complex<T>* d = state.amplitudes.data();
    pool::for_each_index(blk.count, [=, &ins, &blk, &mm](std::size_t c) {
        controlled_gate_kernel(d, c, blk, ins, cm | tm, cm, tm, mm);
    });
}

template <class T>
void apply_doubly_controlled_gate(StateVector<T>& state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2,
                                  std::size_t target) {
    const std::size_t len =
        checked_len(state, "apply_doubly_controlled_gate", {control1, control2, target});
    if (!distinct(control1, control2, target)) {
        return sequential::apply_doubly_controlled_gate(state, m, control1, control2, target);
    }
    std::size_t s0 = control1, s1 = control2, s2 = target;
    if (s0 > s1) std::swap(s0, s1);
    if (s1 > s2) std::swap(s1, s2);
    if (s0 > s1) std::swap(s0, s1);
    const Insert3 ins(s0, s1, s2);
    const CounterBlocks blk = counter_blocks(len, {s0, s1, s2});
    const std::size_t cm = (std::size_t{1} << control1) | (std::size_t{1} << control2);
    const std::size_t tm = std::size_t{1} << target;
    const Matrix2<T> mm = m;
    Complex<T>* d = state.amplitudes.data();
    pool::for_each_index(blk.count, [=, &ins, &blk, &mm](std::size_t c) {
        doubly_controlled_gate_kernel(d, c, blk, ins, cm | tm, cm, tm, mm);
    });
}

template <class T>
void apply_two_qubit_gate(StateVector<T>& state, const Matrix4<T>& m, std::size_t q0,
                          std::size_t q1) {
    if (state.amplitudes.size() < 4 && state.amplitudes.size() != 0) return;
    const std::size_t len = checked_len(state, "apply_two_qubit_gate", {q0, q1});
    if (!distinct(q0, q1)) return sequential::apply_two_qubit_gate(state, m, q0, q1);
    const std::size_t p = std::min(q0, q1);
    const std::size_t q = std::max(q0, q1);
    const Insert2 ins(p, q);
    const CounterBlocks blk = counter_blocks(len, {p, q});
    const std::size_t m0 = std::size_t{1} << q0;
    const std::size_t m1 = std::size_t{1} << q1;
    const Matrix4<T> mm = m;
    Complex<T>* d = state.amplitudes.data();
    pool::for_each_index(blk.count, [=, &ins, &blk, &mm](std::size_t c) {
        two_qubit_gate_kernel(d, c, blk, ins, m0, m1, mm);
    });
}

template <class T>
void apply_controlled_swap(StateVector<T>& state, std::size_t control, std::size_t target1,
                           std::size_t target2) {
    const std::size_t len =
        checked_len(state, "apply_controlled_swap", {control, target1, target2});
    if (!distinct(control, target1, target2)) {
        return sequential::apply_controlled_swap(state, control, target1, target2);
    }
    std::size_t s0 = control, s1 = target1, s2 = target2;
    if (s0 > s1) std::swap(s0, s1);
    if (s1 > s2) std::swap(s1, s2);
    if (s0 > s1) std::swap(s0, s1);
    const Insert3 ins(s0, s1, s2);
    const CounterBlocks blk = counter_blocks(len, {s0, s1, s2});
    const std::size_t cm = std::size_t{1} << control;
    const std::size_t t1m = std::size_t{1} << target1;
    const std::size_t t2m = std::size_t{1} << target2;
    Complex<T>* d = state.amplitudes.data();
    pool::for_each_index(blk.count, [=, &ins, &blk](std::size_t c) {
        controlled_swap_kernel(d, c, blk, ins, cm, t1m, t2m);
    });
}

}  // namespace parallel

// ---------------------------------------------------------------- dispatch

template <class T>
void apply_single_qubit_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t target) {
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        sequential::apply_single_qubit_gate(state, m, target);
    } else {
        parallel::apply_single_qubit_gate(state, m, target);
    }
}

template <class T>
void apply_controlled_gate(StateVector<T>& state, const Matrix2<T>& m, std::size_t control,
                           std::size_t target) {
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        sequential::apply_controlled_gate(state, m, control, target);
    } else {
        parallel::apply_controlled_gate(state, m, control, target);
    }
}

template <class T>
void apply_doubly_controlled_gate(StateVector<T>& state, const Matrix2<T>& m,
                                  std::size_t control1, std::size_t control2,
                                  std::size_t target) {
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        sequential::apply_doubly_controlled_gate(state, m, control1, control2, target);
    } else {
        parallel::apply_doubly_controlled_gate(state, m, control1, control2, target);
    }
}

template <class T>
void apply_two_qubit_gate(StateVector<T>& state, const Matrix4<T>& m, std::size_t q0,
                          std::size_t q1) {
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        sequential::apply_two_qubit_gate(state, m, q0, q1);
    } else {
        parallel::apply_two_qubit_gate(state, m, q0, q1);
    }
}

template <class T>
void apply_controlled_swap(StateVector<T>& state, std::size_t control, std::size_t target1,
                           std::size_t target2) {
    if (state.amplitudes.size() < PARALLEL_THRESHOLD) {
        sequential::apply_controlled_swap(state, control, target1, target2);
    } else {
        parallel::apply_controlled_swap(state, control, target1, target2);
    }
}

#define VORN_KERNELS(NS, T)                                                                    \
    template void NS apply_single_qubit_gate<T>(StateVector<T>&, const Matrix2<T>&,           \
                                                std::size_t);                                 \
    template void NS apply_controlled_gate<T>(StateVector<T>&, const Matrix2<T>&, std::size_t, \
                                              std::size_t);                                   \
    template void NS apply_doubly_controlled_gate<T>(StateVector<T>&, const Matrix2<T>&,      \
                                                     std::size_t, std::size_t, std::size_t);  \
    template void NS apply_two_qubit_gate<T>(StateVector<T>&, const Matrix4<T>&, std::size_t, \
                                             std::size_t);                                    \
    template void NS apply_controlled_swap<T>(StateVector<T>&, std::size_t, std::size_t,      \
                                              std::size_t);

VORN_KERNELS(, float)
VORN_KERNELS(, double)
VORN_KERNELS(sequential::, float)
VORN_KERNELS(sequential::, double)
VORN_KERNELS(parallel::, float)
VORN_KERNELS(parallel::, double)

#undef VORN_KERNELS

}  // namespace vorn_core::operations
