// The AVX-512 wrapper in single precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

#if defined(VORN_AVX512_LANES)
VORN_WIDE_INSTANCES(, walk_avx512, float)
#endif

}  // namespace vorn_core::operations::kernels
