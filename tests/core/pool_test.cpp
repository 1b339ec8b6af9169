/*
 * Checks the pool's parallel loops and how its worker count is chosen. The loop tests give each
 * index, chunk or pair a result that depends on its position, then read the results back serially
 * once the call has returned, so skipped, repeated or misplaced work shows up as a wrong value.
 * Other cases require a Stop for chunk sizes that do not fit and for a stop raised inside a loop
 * body. The last test rewrites the process environment and expects the count to follow on the next
 * call.
 */
#include "core/pool.hpp"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace vorn_core;

TEST(Pool, ForEachIndexVisitsEveryIndexOnce) {
    EXPECT_EQ(static_cast<std::size_t>(pool::arena().max_concurrency()), pool::worker_count());
    // Zero must run the body for no index, and 100003 is not a multiple of 8192, so an uneven
    // remainder is covered too.
    for (std::size_t n : {0u, 1u, 7u, 8192u, 100003u}) {
        std::vector<std::atomic<int>> hits(n);
        pool::for_each_index(n, [&](std::size_t k) { hits[k].fetch_add(1); });
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(hits[k].load(), 1) << "n " << n << " k " << k;
    }
}

TEST(Pool, ForEachChunkHandsOutConsecutiveChunks) {
    std::vector<int> data(3 * 5000);
    std::vector<std::atomic<int>> seen(5000);
    pool::for_each_chunk(std::span<int>(data), 3, [&](std::span<int> chunk) {
        ASSERT_EQ(chunk.size(), 3u);
        // The chunk's offset in the whole array gives its number: one starting at element 6 is
        // chunk 2 and adds 3, which is what 6 / 3 + 1 expects below.
        const auto c = static_cast<std::size_t>(chunk.data() - data.data()) / 3;
        seen[c].fetch_add(1);
        for (int& x : chunk) x += static_cast<int>(c) + 1;
    });
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], static_cast<int>(i / 3) + 1);
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
}

TEST(Pool, ForEachChunkStopsOnALengthThatDoesNotDivide) {
    std::vector<int> data(10);
    EXPECT_THROW(pool::for_each_chunk(std::span<int>(data), 3, [](std::span<int>) {}),
                 vorn_core::Stop);
    EXPECT_THROW(pool::for_each_chunk(std::span<int>(data), 0, [](std::span<int>) {}),
                 vorn_core::Stop);
}

TEST(Pool, ForEachPairMatchesElementsByIndex) {
    const std::size_t n = 50000;
    std::vector<long> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = static_cast<long>(i);
        b[i] = 2 * static_cast<long>(i);
    }
    // A swap plus one shows that both references are writable and share an index: for i = 3 the
    // pair (3, 6) becomes (6, 4).
    pool::for_each_pair(std::span<long>(a), std::span<long>(b), [](long& x, long& y) {
        const long t = x;
        x = y;
        y = t + 1;
    });
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(a[i], 2 * static_cast<long>(i));
        ASSERT_EQ(b[i], static_cast<long>(i) + 1);
    }
}

TEST(Pool, StopOnAWorkerComesBackToTheCaller) {
    try {
        pool::for_each_index(1 << 20, [&](std::size_t k) {
            if (k == 777777) vorn_core::stop("worker stop");
        });
        // Reached only if the loop returns normally; index 777777 lies below 1 << 20 = 1048576, so
        // a full run must hit the stop.
        FAIL() << "no Stop came back";
    } catch (const vorn_core::Stop& s) {
        EXPECT_EQ(s.message, "worker stop");
    }
    // The pool is usable afterwards.
    std::atomic<std::size_t> sum{0};
    pool::for_each_index(1000, [&](std::size_t k) { sum += k; });
    EXPECT_EQ(sum.load(), 999u * 1000u / 2);
}

TEST(Pool, WorkerCountFollowsTheSettings) {
    // A set for up to 2^16 CPUs: the default cpu_set_t stops at 1024.
    constexpr int max_cpus = 1 << 16;
    cpu_set_t* set = CPU_ALLOC(max_cpus);
    ASSERT_NE(set, nullptr);
    const std::size_t set_bytes = CPU_ALLOC_SIZE(max_cpus);
    CPU_ZERO_S(set_bytes, set);
    ASSERT_EQ(sched_getaffinity(0, set_bytes, set), 0);
    const auto cpus = static_cast<std::size_t>(CPU_COUNT_S(set_bytes, set));
    CPU_FREE(set);

    struct Case {
        const char* vorn;  // nullptr: unset
        const char* omp;
        std::size_t expected;  // 0: the CPU count
    };
    // VORN_NUM_THREADS wins over OMP_NUM_THREADS, and a value that is zero, negative, empty, not a
    // number or led by a space falls through to the next source. 100000 is capped at 65535, while
    // the 23-digit value is passed over, giving 7.
    const Case cases[] = {
        {"4", "9", 4},      {"0", "3", 3},         {nullptr, "5", 5},   {"abc", "2", 2},
        {" 4", nullptr, 0}, {"-2", "-1", 0},       {"", "", 0},         {nullptr, nullptr, 0},
        {"+6", nullptr, 6}, {"100000", nullptr, 65535},
        {"99999999999999999999999", "7", 7},
    };
    for (const auto& c : cases) {
        if (c.vorn) ::setenv("VORN_NUM_THREADS", c.vorn, 1); else ::unsetenv("VORN_NUM_THREADS");
        if (c.omp) ::setenv("OMP_NUM_THREADS", c.omp, 1); else ::unsetenv("OMP_NUM_THREADS");
        EXPECT_EQ(pool::worker_count(), c.expected ? c.expected : cpus)
            << (c.vorn ? c.vorn : "unset") << " / " << (c.omp ? c.omp : "unset");
    }
    ::unsetenv("VORN_NUM_THREADS");
    ::unsetenv("OMP_NUM_THREADS");
}

}  // namespace
