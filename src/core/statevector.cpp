#include "core/statevector.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/sysinfo.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu.hpp"
#include "core/numtext.hpp"
#include "core/pages.hpp"
#include "core/pool.hpp"
#include "core/stop.hpp"

namespace vorn_core {
namespace {

// Physical memory plus swap: the ceiling where /proc tells nothing.
std::optional<std::uint64_t> ram_and_swap() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return std::nullopt;
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * unit;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
    std::uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// MemAvailable in bytes from the text of /proc/meminfo ("MemAvailable:  123 kB").
std::optional<std::uint64_t> mem_available(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    for (std::size_t at = 0; at < meminfo.size();) {
        std::size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line = trimmed(line.substr(key.size()));
        if (!line.ends_with(" kB")) return std::nullopt;
        const auto kib = decimal(trimmed(line.substr(0, line.size() - 3)));
        if (!kib) return std::nullopt;
        return *kib > ~std::uint64_t{0} / 1024 ? ~std::uint64_t{0} : *kib * 1024;
    }
    return std::nullopt;
}

void take_lower(std::optional<std::uint64_t>& limit, std::uint64_t v) {
    if (!limit || v < *limit) limit = v;
}

// The tightest limit in `file` of the cgroup at `path` under `base` and of its ancestors
// (a parent's limit holds for its children). "max" is no limit; a missing file is none.
void cgroup_limits(const std::string& base, std::string_view path, const char* file,
                   std::optional<std::uint64_t>& limit) {
    // A path outside the cgroup namespace ("/../x") names nothing under base.
    if (path.find("..") != std::string_view::npos) path = "/";
    while (true) {
        if (const auto text = read_file(base + std::string(path) + "/" + file)) {
            if (const auto v = decimal(trimmed(*text))) take_lower(limit, *v);
        }
        if (path.empty() || path == "/") return;
        const std::size_t slash = path.rfind('/');
        path = slash == std::string_view::npos || slash == 0 ? std::string_view("/")
                                                             : path.substr(0, slash);
    }
}

// Whether a comma-separated controller list holds "memory".
bool names_memory(std::string_view controllers) {
    for (;;) {
        const std::size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == "memory") return true;
        if (comma == std::string_view::npos) return false;
        controllers.remove_prefix(comma + 1);
    }
}

}  // namespace

MemoryFigures read_memory_figures(const std::string& root) {
    MemoryFigures figures;
    if (const auto meminfo = read_file(root + "/proc/meminfo")) {
        figures.available = mem_available(*meminfo);
    }
    // Lines "id:controllers:path": id 0 with no controllers is the v2 hierarchy, a list
    // naming "memory" the v1 memory controller.
    const auto cgroups = read_file(root + "/proc/self/cgroup");
    if (!cgroups) return figures;
    std::string_view rest(*cgroups);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == rest.size() ? end : end + 1);
        const std::size_t c1 = line.find(':');
        const std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
        const std::string_view path = line.substr(c2 + 1);
        if (line.substr(0, c1) == "0" && controllers.empty()) {
            cgroup_limits(root + "/sys/fs/cgroup", path, "memory.max", figures.cgroup_limit);
            continue;
        }
        if (names_memory(controllers)) {
            cgroup_limits(root + "/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                          figures.cgroup_limit);
        }
    }
    return figures;
}

bool memory_allows(std::uint64_t bytes, const MemoryFigures& figures) {
    for (const auto& figure : {figures.available, figures.cgroup_limit, figures.ram_and_swap}) {
        if (figure && bytes > *figure) return false;
    }
    return true;
}

namespace {

// Below this a vector is like any other small allocation, and a run that makes one per
// trajectory should not read /proc for each.
constexpr std::uint64_t CHECKED_BYTES = std::uint64_t{1} << 20;

// From this size on the pool's workers fault the pages in as they zero the amplitudes:
// one thread taking every page fault of a large vector costs tens of gate times. The
// storage of such a vector starts on a huge page.
constexpr std::size_t FIRST_TOUCH_BYTES = HUGE_ALIGNED_BYTES;
constexpr std::size_t TOUCH_PIECE_BYTES = std::size_t{2} << 20;

// Zeroes the raw storage [p, p + bytes) in pieces on the pool, asking for huge pages
// first.
void first_touch(void* p, std::size_t bytes) {
    auto* bytes_at = static_cast<unsigned char*>(p);
    advise_huge_pages(p, bytes);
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
    // Every amplitude is written at creation, and an over-committing kernel grants more
    // than it can back: a vector beyond what the process can get would end with the
    // process killed while it is filled, so it is refused before.
    bool failed = false;
    if (bytes > CHECKED_BYTES) {
        MemoryFigures figures = read_memory_figures();
        figures.ram_and_swap = ram_and_swap();
        failed = !memory_allows(bytes, figures);
    }
    if (!failed) {
        try {
            amplitudes.resize(len);  // allocated, not written
            if (bytes >= FIRST_TOUCH_BYTES) {
                first_touch(amplitudes.data(), bytes);
            } else {
                std::memset(static_cast<void*>(amplitudes.data()), 0, bytes);
            }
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
