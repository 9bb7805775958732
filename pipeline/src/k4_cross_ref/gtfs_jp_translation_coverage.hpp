#pragma once
// Japanese values that no translation covers, aggregated per value.
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// JPN_028 and JPN_030 (v3) or JPN_029 (v4); explicit profiles only, when
// translations.txt has records.
void check_jp_translation_coverage(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
