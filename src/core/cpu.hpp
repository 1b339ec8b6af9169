#pragma once

namespace vorn_core {

// True when the CPU runs AVX instructions, asked once per process: code built for AVX
// (a target attribute) runs only where this holds.
inline bool cpu_has_avx() {
#if defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// The same for the AVX-512 foundation instructions (and the OS saving their registers).
inline bool cpu_has_avx512() {
#if defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace vorn_core
