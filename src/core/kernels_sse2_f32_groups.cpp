// The SSE2 wrapper's gate groups in single precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

#if defined(VORN_X86)
VORN_ALL_GROUP_INSTANCES(, VORN_NARROW_GROUP_INSTANCES, walk_sse2, float)
#endif

}  // namespace vorn_core::operations::kernels
