#pragma once
#include <cstdint>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::k6_analytics {

// Stop coordinate sanity and proximity.
// Appends its notices to `out`, numbered with the task's `counter`.
void check_geo_stop_analytics(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                              std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
