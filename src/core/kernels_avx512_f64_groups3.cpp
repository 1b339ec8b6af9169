// The AVX-512 wrapper's groups of 3 gates in double precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

#if defined(VORN_AVX512_LANES)
VORN_WIDE_GROUP_INSTANCES(, walk_avx512, double, 3)
#endif

}  // namespace vorn_core::operations::kernels
