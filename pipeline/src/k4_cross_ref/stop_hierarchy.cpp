#include "pipeline/src/k4_cross_ref/stop_hierarchy.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_stop_hierarchy(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
