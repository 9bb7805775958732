#pragma once
#include <cstdint>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"

namespace gtfs_pipeline::k6_analytics {

// The checks that compare with today; they do not run when today is not a
// calendar date.
inline constexpr const char* TODAY_CALENDAR_CHECKS[] = {"CAL_016", "CAL_021", "CAL_023", "CAL_008",
                                                        "CAL_015", "CAL_017", "CAL_013"};

// Service calendar coverage.
// Appends its notices to `out`, numbered with the task's `counter`.
void check_calendar_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                              const gtfs_config::ValidatorConfig& config, std::uint32_t today,
                              std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
