#pragma once
// The ja-Hrkt rows of translations.txt themselves.
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// JPN_019: kana rows that point at no valid field or record.
void check_jp_kana_row_targets(const JpRun& run);

// JPN_021: empty, conflicting or kana-less readings.
void check_jp_kana_row_readings(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
