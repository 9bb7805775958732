#pragma once
// Services of calendar.txt and calendar_dates.txt against trips and the reference date.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// The check of calendar.txt against today; it does not run when today is not
// a calendar date.
inline constexpr const char* TODAY_CALENDAR_REFERENCE_CHECK = "K4::calendar::CAL_009";

void check_calendar_references(SectionContext& ctx);
void check_calendar_date_references(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
