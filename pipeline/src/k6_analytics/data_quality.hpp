#pragma once
#include <cstdint>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/support/recovery.hpp"

namespace gtfs_pipeline::k6_analytics {

// Data quality and feed validity, with the duplicate-key scan; it tests file availability rule by rule.
// Appends its notices to `out`, numbered with the task's `counter`.
void check_data_quality(const k2::EntityRecords& records, const CalendarBitmap& calendar,
                        const gtfs_config::ValidatorConfig& config, std::uint32_t today, const FilesContext& files,
                        std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
