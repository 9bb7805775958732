#pragma once
#include <cstdint>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

// The checks of the week ahead of today; they do not run when today is not a
// calendar date.
inline constexpr const char* TODAY_OPERATIONAL_CHECKS[] = {"TRP_023", "CAL_024"};

// Operational, accessibility and vehicle block checks.
// Appends its notices to `out`, numbered with the task's `counter`.
void check_operational_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                                 const StopTimesIndex& stop_times, std::uint32_t today,
                                 std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
