#pragma once
// Pathways between stations, dead-end nodes and elevator levels; levels no stop uses.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_pathway_stations(SectionContext& ctx);
void check_level_usage(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
