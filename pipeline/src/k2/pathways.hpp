#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::pathways {

using platform::SmallStr;

// Numbers hold every value that parsed, also one that raised a notice,
// except a stair_count of 0. signposted_as and the other columns are read
// from `raw`.
struct PathwayRecord {
  std::optional<double> length;  // metres
  std::optional<double> max_slope;
  std::optional<double> min_width;
  std::string pathway_id;    // as written; empty when the column is missing
  std::string from_stop_id;  // as written
  std::string to_stop_id;    // as written
  std::optional<std::uint32_t> pathway_mode;
  std::optional<std::uint32_t> is_bidirectional;
  std::optional<std::uint32_t> traversal_time;
  std::optional<std::int32_t> stair_count;  // never 0
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Checks pathways.txt row by row, then reports the recommended fields that
// are missing as one summary each.
Validated<PathwayRecord> validate_pathways(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::pathways
