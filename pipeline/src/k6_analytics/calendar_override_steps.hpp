#pragma once
// The steps of the calendar-override family, in the order the family runs them.
#include <cstdint>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics::calendar_override {

using Notices = std::vector<gtfs_core::notice::Notice>;

// OPR_019 and OPR_020, route by route in route_id byte order.
void route_service_overlap(const k2::EntityRecords& records, const CalendarBitmap& calendar,
                           const StopTimesIndex& stop_times, Notices& out, std::uint32_t& counter);

// OPR_021, OPR_022 and OPR_023, rule by rule in list order.
void configured_override_rules(const std::vector<gtfs_config::CalendarOverrideRule>& rules,
                               const CalendarBitmap& calendar, Notices& out, std::uint32_t& counter);

// OPR_004, OPR_012 and OPR_015, each under its own timer.
void weekend_gaps_and_shapes(const k2::EntityRecords& records, const CalendarBitmap& calendar,
                             std::uint32_t service_gap_days, Notices& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics::calendar_override
