#include "pipeline/src/k4_cross_ref/gtfs_jp_translation_coverage.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_jp_translation_coverage(const JpRun& /*run*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
