#pragma once
// Parent stations, levels and access of stops, and the stops that stop_times.txt uses.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_stop_hierarchy(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
