#pragma once
// Kana readings (ja-Hrkt translations) of the Japanese names of stops,
// routes, trips and agencies.
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// JPN_001 (stops), JPN_008 (routes), JPN_009 (trips), JPN_010 (agency), in that order.
void check_jp_kana_readings(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
