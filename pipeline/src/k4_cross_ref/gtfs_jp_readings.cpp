#include "pipeline/src/k4_cross_ref/gtfs_jp_readings.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_jp_kana_readings(const JpRun& /*run*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
