// The SSE2 wrapper in double precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

#if defined(VORN_X86)
VORN_NARROW_INSTANCES(, walk_sse2, double)
#endif

}  // namespace vorn_core::operations::kernels
