#include "pipeline/src/k4_cross_ref/booking_rule_refs.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_booking_rule_references(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
