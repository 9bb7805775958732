#include "pipeline/src/k4_cross_ref/agency_consistency.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_agency_consistency(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
