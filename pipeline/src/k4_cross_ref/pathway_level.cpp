#include "pipeline/src/k4_cross_ref/pathway_level.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_pathway_stations(SectionContext& /*ctx*/) {}
void check_level_usage(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
