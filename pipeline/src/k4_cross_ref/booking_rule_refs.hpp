#pragma once
// Booking rules named by stop_times.txt and the services booking rules name.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_booking_rule_references(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
