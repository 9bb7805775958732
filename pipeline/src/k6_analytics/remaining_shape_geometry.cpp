// Shape geometry quality.
#include "pipeline/src/k6_analytics/remaining_frame.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

// Not built yet: these find nothing.
void step_shp_015(Context&) {}
void step_shp_020(Context&) {}
void step_shp_009(Context&) {}

}  // namespace gtfs_pipeline::k6_analytics::remaining
