#pragma once
// Agency languages, time zones and missing agency_ids across agency, feed_info, routes and fare_attributes.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_agency_consistency(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
