#pragma once
#include <cstdint>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

// GEO_020, GEO_021, STM_043 to STM_045 and SHP_026: size and degeneracy of shapes, stops and stop times.
// Appends its notices to `out`, numbered with the task's `counter`.
void check_geo_shape_trip_analytics(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                                    const RailIndex& rail, std::vector<gtfs_core::notice::Notice>& out,
                                    std::uint32_t& counter);
// As above, with the trips in trip_id order taken from `stop_times` when it
// was built over the records' own stop-time index.
void check_geo_shape_trip_analytics(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                                    const RailIndex& rail, const StopTimesIndex& stop_times,
                                    std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
