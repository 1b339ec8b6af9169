#include "core/statevector.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/stop.hpp"

namespace {

using vorn_core::StateVector;
using vorn_core::Stop;

template <class T>
std::string stop_message(std::size_t n) {
    try {
        StateVector<T> s(n);
    } catch (const Stop& e) {
        return e.message;
    }
    return "<no stop>";
}

TEST(StateVector, StartsInTheAllZeroState) {
    StateVector<double> one(1);
    ASSERT_EQ(one.amplitudes.size(), 2u);
    EXPECT_EQ(one.n_qubits, 1u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.amplitudes[0].re), std::bit_cast<std::uint64_t>(1.0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.amplitudes[0].im), 0u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.amplitudes[1].re), 0u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.amplitudes[1].im), 0u);

    StateVector<float> ten(10);
    ASSERT_EQ(ten.amplitudes.size(), 1024u);
    EXPECT_EQ(ten.n_qubits, 10u);
    EXPECT_EQ(ten.amplitudes[0].re, 1.0f);
    for (std::size_t i = 1; i < ten.amplitudes.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(ten.amplitudes[i]), 0u) << i;
    }
}

// A created state's storage starts on a cache line (on a 2 MiB huge page from 4 MiB on)
// and holds exactly |0...0>: the vector writes no entry itself, so every zero here is the
// creator's, on either side of the size where the pool's workers write them. A copy is
// aligned the same way and equal bit for bit.
void* volatile dirty_sink = nullptr;

template <class T>
void expect_aligned_zero_state() {
    constexpr std::size_t huge_from = sizeof(T) == 8 ? 18 : 19;  // 4 MiB
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{9}, huge_from - 1, huge_from,
                          huge_from + 1}) {
        {   // Leave dirty memory of the same size behind for the state to reuse.
            vorn_core::Amplitudes<T> dirty(std::size_t{1} << n, {T(-1), T(-1)});
            dirty_sink = dirty.data();
        }
        const StateVector<T> s(n);
        ASSERT_EQ(s.amplitudes.size(), std::size_t{1} << n);
        const auto at = reinterpret_cast<std::uintptr_t>(s.amplitudes.data());
        EXPECT_EQ(at % 64, 0u) << n;
        if (n >= huge_from) {
            EXPECT_EQ(at % (std::uintptr_t{2} << 20), 0u) << n;
        }
        const auto bits = [](const vorn_core::Complex<T>& a) {
            return std::pair{std::bit_cast<std::uint64_t>(double(a.re)),
                             std::bit_cast<std::uint64_t>(double(a.im))};
        };
        EXPECT_EQ(bits(s.amplitudes[0]), bits({T(1), T(0)})) << n;
        std::size_t nonzero = 0;
        for (std::size_t i = 1; i < s.amplitudes.size(); ++i) {
            if (bits(s.amplitudes[i]) != bits({})) ++nonzero;
        }
        EXPECT_EQ(nonzero, 0u) << n;

        StateVector<T> copy = s;
        copy.amplitudes[1] = {T(-0.0), T(2)};  // the copy is its own
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.amplitudes.data()) % 64, 0u) << n;
        EXPECT_EQ(std::memcmp(copy.amplitudes.data() + 2, s.amplitudes.data() + 2,
                              (s.amplitudes.size() - 2) * sizeof(s.amplitudes[0])),
                  0)
            << n;
        EXPECT_EQ(bits(s.amplitudes[1]), bits({})) << n;
    }
}

TEST(StateVector, StorageIsAlignedAndHoldsOnlyTheZeroState) {
    expect_aligned_zero_state<double>();
    expect_aligned_zero_state<float>();
}

TEST(StateVector, ZeroQubitsStop) {
    EXPECT_EQ(stop_message<double>(0), "qubit 수는 1 이상이어야 합니다");
    EXPECT_EQ(stop_message<float>(0), "qubit 수는 1 이상이어야 합니다");
}

// Beyond 58 (f64) or 59 (f32) qubits nothing is allocated; the message names the limit.
TEST(StateVector, TooManyQubitsStopBeforeAllocating) {
    const struct {
        bool f32;
        std::size_t n;
    } cases[] = {{false, 59}, {false, 64}, {false, 1000}, {true, 60}, {true, 64},
                 {true, ~std::size_t{0}}};
    for (const auto& c : cases) {
        const std::string msg = c.f32 ? stop_message<float>(c.n) : stop_message<double>(c.n);
        EXPECT_NE(msg.find("너무 큼"), std::string::npos) << c.n << ": " << msg;
        EXPECT_NE(msg.find(c.f32 ? "최대 59" : "최대 58"), std::string::npos) << msg;
    }
}

// Memory that cannot be obtained ends the operation with a stop, never the process.
TEST(StateVector, AllocationFailureStops) {
    const struct {
        bool f32;
        std::size_t n;
    } cases[] = {{false, 40}, {false, 58}, {true, 59}};
    for (const auto& c : cases) {
        const std::string msg = c.f32 ? stop_message<float>(c.n) : stop_message<double>(c.n);
        EXPECT_NE(msg.find("메모리"), std::string::npos) << c.n << ": " << msg;
    }
    // The process is still fine afterwards.
    StateVector<double> s(3);
    EXPECT_EQ(s.amplitudes.size(), 8u);
}

// The vector must fit what the process can actually get: the available memory, the tightest
// cgroup limit and, as before, RAM plus swap; a figure the system does not give is no limit.
TEST(StateVector, MemoryDecisionTakesTheTightestFigure) {
    using vorn_core::MemoryFigures;
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    const std::optional<std::uint64_t> none;
    const struct {
        MemoryFigures figures;
        std::uint64_t bytes;
        bool allowed;
    } cases[] = {
        {{none, none, none}, ~std::uint64_t{0}, true},
        {{8 * GiB, none, none}, 8 * GiB, true},
        {{8 * GiB, none, none}, 8 * GiB + 1, false},
        // a container's limit below the machine's free memory
        {{8 * GiB, 1 * GiB, 64 * GiB}, 2 * GiB, false},
        {{8 * GiB, 1 * GiB, 64 * GiB}, 1 * GiB, true},
        // memory held by other processes: RAM + swap would grant it
        {{1 * GiB, none, 64 * GiB}, 4 * GiB, false},
        {{8 * GiB, 16 * GiB, none}, 12 * GiB, false},
        {{none, none, 2 * GiB}, 3 * GiB, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorn_core::memory_allows(c.bytes, c.figures), c.allowed) << c.bytes;
    }
}

// The figures come from a directory tree laid out as the system's.
class MemoryFiles : public ::testing::Test {
protected:
    std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "vorn_memory_files";

    void SetUp() override { std::filesystem::remove_all(root); }
    void TearDown() override { std::filesystem::remove_all(root); }

    void write(const std::string& path, const std::string& text) {
        const std::filesystem::path p = root / path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    vorn_core::MemoryFigures read() { return vorn_core::read_memory_figures(root.string()); }
};

TEST_F(MemoryFiles, CgroupV2LimitOfTheCgroupOrAnAncestor) {
    write("proc/meminfo", "MemTotal:       32000000 kB\nMemFree:  1000 kB\n"
                          "MemAvailable:   2048 kB\nBuffers: 10 kB\n");
    write("proc/self/cgroup", "0::/user.slice/app.scope\n");
    write("sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n");
    write("sys/fs/cgroup/user.slice/memory.max", "1073741824\n");
    write("sys/fs/cgroup/memory.max", "max\n");
    auto f = read();
    EXPECT_EQ(f.available, std::optional<std::uint64_t>(2048 * 1024));
    EXPECT_EQ(f.cgroup_limit, std::optional<std::uint64_t>(1073741824));
    EXPECT_FALSE(f.ram_and_swap);

    // The cgroup's own limit when it is the tighter one.
    write("sys/fs/cgroup/user.slice/app.scope/memory.max", "536870912\n");
    EXPECT_EQ(read().cgroup_limit, std::optional<std::uint64_t>(536870912));
}

TEST_F(MemoryFiles, CgroupV1MemoryControllerAndNoLimits) {
    // A hybrid layout: the v1 memory controller holds the limit, the v2 tree has none. The
    // path is the host's; inside the container only the root of the mount is there.
    write("proc/self/cgroup", "12:cpu,cpuacct:/docker/abc\n5:memory:/docker/abc\n0::/\n");
    write("sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n");
    EXPECT_EQ(read().cgroup_limit, std::optional<std::uint64_t>(268435456));
    EXPECT_FALSE(read().available);  // no meminfo

    // The memory controller inside a list of several; a name that only starts like it is
    // another controller.
    write("proc/self/cgroup", "7:memory_x:/docker/abc\n4:cpuset,memory,pids:/docker/abc\n");
    write("sys/fs/cgroup/memory/memory.limit_in_bytes", "134217728\n");
    EXPECT_EQ(read().cgroup_limit, std::optional<std::uint64_t>(134217728));
    write("proc/self/cgroup", "7:memory_x:/docker/abc\n");
    EXPECT_FALSE(read().cgroup_limit);

    // Unlimited everywhere, and a path outside the namespace.
    write("proc/self/cgroup", "0::/../other\n");
    write("sys/fs/cgroup/memory.max", "max\n");
    std::filesystem::remove(root / "sys/fs/cgroup/memory/memory.limit_in_bytes");
    EXPECT_FALSE(read().cgroup_limit);
}

// An allocation the system refuses (here through an address-space limit) comes back as
// a stop as well. AddressSanitizer reserves its shadow memory up front, so not there.
#if !defined(__SANITIZE_ADDRESS__)
TEST(StateVector, RefusedAllocationStops) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = rlim_t{1} << 30;  // 1 GiB of address space
    if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < tight.rlim_cur) GTEST_SKIP();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const std::string msg = stop_message<double>(27);  // 2 GiB
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    EXPECT_NE(msg.find("메모리"), std::string::npos) << msg;
    EXPECT_NE(msg.find("2147483648 바이트"), std::string::npos) << msg;
}
#endif

// The scaling by s + 0i gives the complex product's signed zeros, infinities and NaNs,
// (re*s - im*0, re*0 + im*s), in every lane width and in the odd tail.
template <class T>
void expect_scaling_as_the_product() {
    const T inf = std::numeric_limits<T>::infinity();
    const T vals[] = {T(0), -T(0), T(1.5), T(-2), inf, -inf, std::numeric_limits<T>::quiet_NaN(),
                      std::numeric_limits<T>::denorm_min()};
    constexpr std::size_t k = sizeof(vals) / sizeof(vals[0]);
    for (T s : {T(0.75), T(0), -T(0), inf}) {
        StateVector<T> v(7);  // 128 amplitudes: every pair of values, and odd tails
        for (std::size_t i = 0; i < v.amplitudes.size(); ++i) {
            v.amplitudes[i] = {vals[i % k], vals[(i / k) % k]};
        }
        vorn_core::Amplitudes<T> want = v.amplitudes;
        for (auto& a : want) a = a * vorn_core::Complex<T>{s, T(0)};
        vorn_core::scale_amplitudes(v, s);
        for (std::size_t i = 0; i < want.size(); ++i) {
            const bool nan_re = std::isnan(want[i].re), nan_im = std::isnan(want[i].im);
            EXPECT_EQ(std::isnan(v.amplitudes[i].re), nan_re) << i;
            EXPECT_EQ(std::isnan(v.amplitudes[i].im), nan_im) << i;
            if (!nan_re) {
                EXPECT_EQ(std::signbit(v.amplitudes[i].re), std::signbit(want[i].re)) << i;
                EXPECT_EQ(v.amplitudes[i].re, want[i].re) << i;
            }
            if (!nan_im) {
                EXPECT_EQ(std::signbit(v.amplitudes[i].im), std::signbit(want[i].im)) << i;
                EXPECT_EQ(v.amplitudes[i].im, want[i].im) << i;
            }
        }
    }
}

TEST(StateVector, ScalingIsTheComplexProductInBothPrecisions) {
    expect_scaling_as_the_product<double>();
    expect_scaling_as_the_product<float>();
}

}  // namespace
