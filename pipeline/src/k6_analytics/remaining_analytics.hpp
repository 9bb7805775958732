#pragma once
#include <cstdint>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

// The remaining analytics: shape geometry, stop placement, operations, data quality and transfers.
// Appends its notices to `out`, numbered with the task's `counter`.
void check_remaining_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                               const gtfs_config::ValidatorConfig& config, const StopTimesIndex& stop_times,
                               const ShapeIndex& shapes, const TextSet& rail_shapes,
                               std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
