#include "pipeline/src/k6_analytics/stoptimes_derived.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: finds nothing.
void check_stoptimes_derived(const StopTimesIndex& /*stop_times*/, std::vector<gtfs_core::notice::Notice>& /*out*/,
                             std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k6_analytics
