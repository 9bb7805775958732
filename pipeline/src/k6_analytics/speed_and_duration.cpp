#include "pipeline/src/k6_analytics/speed_and_duration.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: finds nothing.
void check_speed_and_duration(const k2::EntityRecords& /*records*/, const gtfs_config::ValidatorConfig& /*config*/,
                              const StopTimesIndex& /*stop_times*/, const ShapeIndex& /*shapes*/,
                              std::vector<gtfs_core::notice::Notice>& /*out*/, std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k6_analytics
