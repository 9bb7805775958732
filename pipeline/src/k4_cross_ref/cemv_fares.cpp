#include "pipeline/src/k4_cross_ref/cemv_fares.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_cemv_fares(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
