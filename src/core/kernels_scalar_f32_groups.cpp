// The scalar wrapper's gate groups in single precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

VORN_ALL_GROUP_INSTANCES(, VORN_NARROW_GROUP_INSTANCES, walk_scalar, float)

}  // namespace vorn_core::operations::kernels
