#include "pipeline/src/k4_cross_ref/fare_leg_join_refs.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_fare_leg_join_rules(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
