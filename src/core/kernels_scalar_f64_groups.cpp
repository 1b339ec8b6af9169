// The scalar wrapper's gate groups in double precision.
#include "core/kernels.hpp"

namespace vorn_core::operations::kernels {

VORN_ALL_GROUP_INSTANCES(, VORN_NARROW_GROUP_INSTANCES, walk_scalar, double)

}  // namespace vorn_core::operations::kernels
