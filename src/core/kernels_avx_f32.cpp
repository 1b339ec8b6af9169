// The AVX wrapper in single precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

#if defined(VORN_AVX_LANES)
VORN_WIDE_INSTANCES(, walk_avx, float)
#endif

}  // namespace vorn_core::operations::kernels
