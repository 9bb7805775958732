#include "pipeline/src/k6_analytics/frequency_headway.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: finds nothing.
void check_frequency_headway(const k2::EntityRecords& /*records*/, const gtfs_config::ValidatorConfig& /*config*/,
                             std::vector<gtfs_core::notice::Notice>& /*out*/, std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k6_analytics
