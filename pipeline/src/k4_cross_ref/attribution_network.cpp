#include "pipeline/src/k4_cross_ref/attribution_network.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_attributions(SectionContext& /*ctx*/) {}
void check_route_networks(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
