#include "pipeline/src/k4_cross_ref/fare_attribute_agency.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_fare_attribute_agencies(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
