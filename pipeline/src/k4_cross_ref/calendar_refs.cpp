#include "pipeline/src/k4_cross_ref/calendar_refs.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_calendar_references(SectionContext& /*ctx*/) {}
void check_calendar_date_references(SectionContext& /*ctx*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
