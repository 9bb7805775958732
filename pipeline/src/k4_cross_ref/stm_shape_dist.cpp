#include "pipeline/src/k4_cross_ref/stm_shape_dist.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_stm_shape_dist(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
