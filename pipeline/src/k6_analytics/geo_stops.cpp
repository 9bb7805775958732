#include "pipeline/src/k6_analytics/geo_stops.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: finds nothing.
void check_geo_stop_analytics(const k2::EntityRecords& /*records*/, const gtfs_config::ValidatorConfig& /*config*/,
                              std::vector<gtfs_core::notice::Notice>& /*out*/, std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k6_analytics
