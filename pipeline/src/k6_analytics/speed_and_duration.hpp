#pragma once
#include <cstdint>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

// The speed limit of a GTFS route type (basic or extended code), km/h.
double max_speed_kmh(std::uint32_t route_type, const gtfs_config::ValidatorConfig& config);

// Speeds and durations between the stops of each trip, and their route-level aggregates.
// Appends its notices to `out`, numbered with the task's `counter`.
void check_speed_and_duration(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                              const StopTimesIndex& stop_times, const ShapeIndex& shapes,
                              std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
