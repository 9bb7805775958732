#pragma once
// References of attributions.txt and route_networks.txt.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_attributions(SectionContext& ctx);
void check_route_networks(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
