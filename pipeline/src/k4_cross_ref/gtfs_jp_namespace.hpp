#pragma once
// The names GTFS-JP keeps for itself: custom files may not end with its
// suffix, custom columns may not start with its prefix.
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// JPN_033 over the recorded headers, files in byte order, columns in header
// order. Its texts are English.
void check_gtfs_jp_namespace(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
