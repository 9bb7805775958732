#pragma once
// Units of shape_dist_traveled in stop_times.txt against shapes.txt.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_stm_shape_dist(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
