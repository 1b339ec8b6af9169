// The AVX wrapper's groups of 2 gates in double precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

#if defined(VORN_AVX_LANES)
VORN_WIDE_GROUP_INSTANCES(, walk_avx, double, 2)
#endif

}  // namespace vorn_core::operations::kernels
