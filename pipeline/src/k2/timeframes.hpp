#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::timeframes {

using platform::SmallStr;

struct TimeframeRecord {
  std::string timeframe_group_id;  // raw cell; empty when the column is missing
  std::optional<common::GtfsTime> start_time;
  std::optional<common::GtfsTime> end_time;
  std::string service_id;  // raw cell; empty when the column is missing
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Checks timeframes.txt row by row and across rows.
Validated<TimeframeRecord> validate_timeframes(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::timeframes
