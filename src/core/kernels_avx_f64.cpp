// The AVX wrapper in double precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

#if defined(VORN_AVX_LANES)
VORN_WIDE_INSTANCES(, walk_avx, double)
#endif

}  // namespace vorn_core::operations::kernels
