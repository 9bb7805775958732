#pragma once
// The GTFS-JP route files (routes_jp.txt, pattern_jp.txt), the trips' link to
// pattern_jp.txt, and the fields that profile v4 makes mandatory.
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// JPN_022, profile v4 only.
void check_jp_v4_required_fields(const JpRun& run);

// JPN_015, JPN_016, JPN_017, JPN_018, in that order; profiles auto and v3 only.
void check_jp_route_pattern_files(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
