#include "pipeline/src/k6_analytics/geo_shape_trips.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: finds nothing.
void check_geo_shape_trip_analytics(const k2::EntityRecords& /*records*/,
                                    const gtfs_config::ValidatorConfig& /*config*/, const RailIndex& /*rail*/,
                                    std::vector<gtfs_core::notice::Notice>& /*out*/, std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k6_analytics
