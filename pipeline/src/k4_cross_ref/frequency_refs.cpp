#include "pipeline/src/k4_cross_ref/frequency_refs.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_frequency_references(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
