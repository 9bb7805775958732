#include "pipeline/src/k4_cross_ref/gtfs_jp_kana_rows.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_jp_kana_row_targets(const JpRun& /*run*/) {}

// Not built yet: finds nothing.
void check_jp_kana_row_readings(const JpRun& /*run*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
