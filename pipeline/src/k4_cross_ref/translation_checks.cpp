#include "pipeline/src/k4_cross_ref/translation_checks.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_translations(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
