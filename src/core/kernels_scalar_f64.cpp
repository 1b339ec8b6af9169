// The scalar wrapper in double precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

VORN_NARROW_INSTANCES(, walk_scalar, double)

}  // namespace vorn_core::operations::kernels
