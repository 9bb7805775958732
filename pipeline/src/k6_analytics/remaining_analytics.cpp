#include "pipeline/src/k6_analytics/remaining_analytics.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: finds nothing.
void check_remaining_analytics(const k2::EntityRecords& /*records*/, const k5_derived::DerivedData& /*derived*/,
                               const gtfs_config::ValidatorConfig& /*config*/, const StopTimesIndex& /*stop_times*/,
                               const ShapeIndex& /*shapes*/, const TextSet& /*rail_shapes*/,
                               std::vector<gtfs_core::notice::Notice>& /*out*/, std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k6_analytics
