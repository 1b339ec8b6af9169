// The SSE2 wrapper in single precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

#if defined(VORN_X86)
VORN_NARROW_INSTANCES(, walk_sse2, float)
#endif

}  // namespace vorn_core::operations::kernels
