#include "core/pool.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <tbb/global_control.h>

namespace vorn_core::pool {

namespace {

constexpr std::size_t kMaxWorkers = 65535;

// A positive decimal number (an optional leading '+', nothing else around it), or 0.
std::size_t positive_setting(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) return 0;
    std::string_view s(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '-' || s.front() == '+') return 0;
    std::size_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
    return v;
}

std::size_t available_cpus() {
    // Sets larger than the default cpu_set_t for machines with more than 1024 CPUs.
    for (std::size_t n = 1024; n <= (std::size_t{1} << 20); n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(bytes, set);
        const int rc = ::sched_getaffinity(0, bytes, set);
        const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return count > 0 ? static_cast<std::size_t>(count) : 1;
        if (errno != EINVAL) break;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace

std::size_t worker_count() {
    std::size_t n = positive_setting("VORN_NUM_THREADS");
    if (n == 0) n = positive_setting("OMP_NUM_THREADS");
    if (n == 0) n = available_cpus();
    return n < kMaxWorkers ? n : kMaxWorkers;
}

namespace {

// The arena and the raised oneTBB limit it needs, one object: the limit is declared first,
// so it is in force before the arena is made and lifted only after the arena is gone.
struct Pool {
    std::unique_ptr<tbb::global_control> limit;
    tbb::task_arena arena;

    explicit Pool(int n) : limit(raised_limit(n)), arena(n) {}

    // oneTBB's own limit is the CPU count; a larger worker setting must raise it.
    static std::unique_ptr<tbb::global_control> raised_limit(int n) {
        if (n <= tbb::this_task_arena::max_concurrency()) return nullptr;
        return std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(n));
    }
};

}  // namespace

tbb::task_arena& arena() {
    // Kept for the life of the process, never destroyed at exit: a thread that is still
    // running (a Python daemon thread, say) must not lose the arena under it.
    static Pool* const instance = new Pool(static_cast<int>(worker_count()));
    return instance->arena;
}

}  // namespace vorn_core::pool
