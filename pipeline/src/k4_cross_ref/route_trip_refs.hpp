#pragma once
// Routes against agencies, trips and flexible windows; trips against routes, services and shapes.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_route_references(SectionContext& ctx);
void check_trip_references(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
