#include "core/statevector.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <sys/sysinfo.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu.hpp"
#include "core/numtext.hpp"
#include "core/pool.hpp"
#include "core/stop.hpp"

namespace vorn_core {
namespace {

// Physical memory plus swap. Every amplitude is written at creation, so a vector larger
// than this could only end with the kernel killing the process, whatever the
// overcommit policy lets the allocation itself do.
std::uint64_t memory_ceiling() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return ~std::uint64_t{0};
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * unit;
}

// From this size on the pool's workers fault the pages in before the amplitudes are
// written: one thread taking every page fault of a large vector costs tens of gate times.
constexpr std::size_t FIRST_TOUCH_BYTES = std::size_t{4} << 20;
constexpr std::size_t TOUCH_PIECE_BYTES = std::size_t{2} << 20;

// Zeroes the raw storage [p, p + bytes) in pieces on the pool, asking for huge pages
// first (fewer faults now, fewer TLB misses in every later pass).
void first_touch(void* p, std::size_t bytes) {
    auto* bytes_at = static_cast<unsigned char*>(p);
    const auto page = static_cast<std::uintptr_t>(TOUCH_PIECE_BYTES);
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(bytes_at) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(bytes_at) + bytes) & ~(page - 1);
    if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    const std::size_t pieces = (bytes + TOUCH_PIECE_BYTES - 1) / TOUCH_PIECE_BYTES;
    pool::for_each_index(pieces, [=](std::size_t k) {
        const std::size_t begin = k * TOUCH_PIECE_BYTES;
        const std::size_t n = bytes - begin < TOUCH_PIECE_BYTES ? bytes - begin : TOUCH_PIECE_BYTES;
        std::memset(bytes_at + begin, 0, n);
    });
}

}  // namespace

template <class T>
StateVector<T>::StateVector(std::size_t n) {
    if (n == 0) stop("qubit 수는 1 이상이어야 합니다");

    // 2^n amplitudes of E bytes must stay within the largest allocation, 2^63 - 1 bytes;
    // E is a power of two, so this holds exactly when n + log2(E) < 63.
    constexpr std::size_t bytes_log2 = sizeof(Complex<T>) == 16 ? 4 : 3;
    static_assert(sizeof(Complex<T>) == (std::size_t{1} << bytes_log2));
    constexpr std::size_t max_qubits = 62 - bytes_log2;
    if (n > max_qubits) {
        stop(cat("qubit 수 ", n, "는 상태 벡터에 너무 큼 (최대 ", max_qubits, ')'));
    }

    const std::size_t len = std::size_t{1} << n;
    const std::uint64_t bytes = static_cast<std::uint64_t>(len) * sizeof(Complex<T>);
    bool failed = bytes > memory_ceiling();
    if (!failed) {
        try {
            amplitudes.reserve(len);
            if (bytes >= FIRST_TOUCH_BYTES) first_touch(amplitudes.data(), bytes);
            amplitudes.resize(len);
        } catch (const std::bad_alloc&) {
            failed = true;
        } catch (const std::length_error&) {
            failed = true;
        }
    }
    if (failed) {
        // The process stays alive: the run ends with a report instead.
        stop(cat("qubit ", n, "개 상태 벡터의 메모리(", bytes, " 바이트)를 확보할 수 없음"));
    }
    amplitudes[0] = Complex<T>{T(1), T(0)};
    n_qubits = n;
}

template struct StateVector<float>;
template struct StateVector<double>;

namespace {

template <class T>
void scale_plain(Complex<T>* a, std::size_t n, T s) {
    const Complex<T> f{s, T(0)};
    for (std::size_t i = 0; i < n; ++i) a[i] = a[i] * f;
}

#if defined(__x86_64__)
// Interleaved lanes (re, im, ...): v*s and the swapped v*0, then subtract in the real lanes
// and add in the imaginary ones: the same products and sums as the complex product.
__attribute__((target("avx"))) void scale_avx(Complex<double>* a, std::size_t n, double s) {
    const __m256d vs = _mm256_set1_pd(s);
    const __m256d zero = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m256d v = _mm256_loadu_pd(&a[i].re);
        const __m256d byz = _mm256_permute_pd(_mm256_mul_pd(v, zero), 0x5);  // (im*0, re*0)
        _mm256_storeu_pd(&a[i].re, _mm256_addsub_pd(_mm256_mul_pd(v, vs), byz));
    }
    scale_plain(a + i, n - i, s);
}

__attribute__((target("avx"))) void scale_avx(Complex<float>* a, std::size_t n, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    const __m256 zero = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256 v = _mm256_loadu_ps(&a[i].re);
        const __m256 byz = _mm256_permute_ps(_mm256_mul_ps(v, zero), 0xB1);
        _mm256_storeu_ps(&a[i].re, _mm256_addsub_ps(_mm256_mul_ps(v, vs), byz));
    }
    scale_plain(a + i, n - i, s);
}

#endif

}  // namespace

template <class T>
void scale_amplitudes(StateVector<T>& state, T s) {
#if defined(__x86_64__)
    if (cpu_has_avx()) return scale_avx(state.amplitudes.data(), state.amplitudes.size(), s);
#endif
    scale_plain(state.amplitudes.data(), state.amplitudes.size(), s);
}

template void scale_amplitudes<float>(StateVector<float>&, float);
template void scale_amplitudes<double>(StateVector<double>&, double);

}  // namespace vorn_core
