#include "pipeline/src/k6_analytics/vat_analytics.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: finds nothing.
void check_vat_analytics(const k2::EntityRecords& /*records*/, const k5_derived::DerivedData& /*derived*/,
                         const gtfs_config::ValidatorConfig& /*config*/, const StopTimesIndex& /*stop_times*/,
                         std::vector<gtfs_core::notice::Notice>& /*out*/, std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k6_analytics
