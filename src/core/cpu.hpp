#pragma once

namespace vorn_core {

// The instruction sets the CPU runs (and the OS saves the registers of), asked once per
// process: code built for one of them (a target attribute) runs only where its flag holds.
struct CpuFeatures {
    bool avx = false;
    bool avx512 = false;  // the AVX-512 foundation instructions
};

inline const CpuFeatures& cpu_features() {
    static const CpuFeatures features = [] {
        CpuFeatures f;
#if defined(__x86_64__)
        __builtin_cpu_init();
        f.avx = __builtin_cpu_supports("avx") != 0;
        f.avx512 = __builtin_cpu_supports("avx512f") != 0;
#endif
        return f;
    }();
    return features;
}

inline bool cpu_has_avx() { return cpu_features().avx; }
inline bool cpu_has_avx512() { return cpu_features().avx512; }

}  // namespace vorn_core
