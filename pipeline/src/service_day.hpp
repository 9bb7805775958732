#pragma once
#include <cstdint>

#include "pipeline/src/k2/stop_times/stop_times.hpp"

namespace gtfs_pipeline::service_day {

// Moves the times of trips that run past midnight onto the next service day
// (24 hours added), so that later stages see times above 24:00:00; writes the
// number of trips it changed into the index. Does nothing when
// `start_hour` is 0.
void normalize_service_days(k2::stop_times::StopTimesIndex& index, std::uint32_t start_hour);

}  // namespace gtfs_pipeline::service_day
