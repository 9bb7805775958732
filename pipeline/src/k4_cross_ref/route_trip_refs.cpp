#include "pipeline/src/k4_cross_ref/route_trip_refs.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_route_references(SectionContext& /*ctx*/) {}
void check_trip_references(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
