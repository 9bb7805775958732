#pragma once
// Flexible zones of one trip that overlap in space, time and service.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_flex_zone_overlap(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
