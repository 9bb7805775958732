#pragma once
// Networks and stops that fare_leg_join_rules.txt names.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_fare_leg_join_rules(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
