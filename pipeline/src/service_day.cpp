#include "pipeline/src/service_day.hpp"

namespace gtfs_pipeline::service_day {

// Not built yet: comes with the stop-time index.
void normalize_service_days(k2::stop_times::StopTimesIndex& /*index*/, std::uint32_t /*start_hour*/) {}

}  // namespace gtfs_pipeline::service_day
