#include "pipeline/src/k4_cross_ref/gtfs_jp_route_files.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_jp_v4_required_fields(const JpRun& /*run*/) {}

// Not built yet: finds nothing.
void check_jp_route_pattern_files(const JpRun& /*run*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
