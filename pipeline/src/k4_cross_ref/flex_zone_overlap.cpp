#include "pipeline/src/k4_cross_ref/flex_zone_overlap.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_flex_zone_overlap(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
