#pragma once
#include <cstdint>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

// STM_015 and STM_016: the first and the last stop time of each trip carry an arrival time.
// Appends its notices to `out`, numbered with the task's `counter`.
void check_stoptimes_derived(const StopTimesIndex& stop_times, std::vector<gtfs_core::notice::Notice>& out,
                             std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
