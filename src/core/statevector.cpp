#include "core/statevector.hpp"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include <sys/sysinfo.h>

#include "core/numtext.hpp"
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
        std::string msg = "qubit 수 ";
        write_uint(msg, n);
        msg += "는 상태 벡터에 너무 큼 (최대 ";
        write_uint(msg, max_qubits);
        msg += ")";
        stop(std::move(msg));
    }

    const std::size_t len = std::size_t{1} << n;
    const std::uint64_t bytes = static_cast<std::uint64_t>(len) * sizeof(Complex<T>);
    bool failed = bytes > memory_ceiling();
    if (!failed) {
        try {
            amplitudes.assign(len, Complex<T>{});
        } catch (const std::bad_alloc&) {
            failed = true;
        } catch (const std::length_error&) {
            failed = true;
        }
    }
    if (failed) {
        // The process stays alive: the run ends with a report instead.
        std::string msg = "qubit ";
        write_uint(msg, n);
        msg += "개 상태 벡터의 메모리(";
        write_uint(msg, bytes);
        msg += " 바이트)를 확보할 수 없음";
        stop(std::move(msg));
    }
    amplitudes[0] = Complex<T>{T(1), T(0)};
    n_qubits = n;
}

template struct StateVector<float>;
template struct StateVector<double>;

}  // namespace vorn_core
