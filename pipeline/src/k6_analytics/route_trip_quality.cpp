#include "pipeline/src/k6_analytics/route_trip_quality.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: finds nothing.
void check_route_trip_quality(const k2::EntityRecords& /*records*/, const k5_derived::DerivedData& /*derived*/,
                              const StopTimesIndex& /*stop_times*/, std::vector<gtfs_core::notice::Notice>& /*out*/,
                              std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k6_analytics
