#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::levels {

using platform::SmallStr;

struct LevelRecord {
  std::optional<double> level_index;      // finite values only
  std::string level_id;                   // as written; empty when the column is missing
  std::optional<std::string> level_name;  // trimmed, also when too long
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Checks levels.txt row by row.
Validated<LevelRecord> validate_levels(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::levels
