// The scalar wrapper in single precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

VORN_NARROW_INSTANCES(, walk_scalar, float)

}  // namespace vorn_core::operations::kernels
