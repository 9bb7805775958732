#pragma once
// Whether the fare files give GTFS-JP fares it can use.
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// At most one JPN_006: no usable fare record, several fare profiles without
// fare rules, or (profile v4, archive without fare_attributes.txt) a manual
// review of the complex-fare exception, reported as information only.
void check_jp_fare_files(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
