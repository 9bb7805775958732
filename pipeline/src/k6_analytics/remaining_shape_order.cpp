// Shape direction, stop order along the shape and shape ends.
#include "pipeline/src/k6_analytics/remaining_frame.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

// Not built yet: these find nothing.
void step_shp_016(Context&) {}
void step_shp_017(Context&) {}
void step_shp_014(Context&) {}

}  // namespace gtfs_pipeline::k6_analytics::remaining
