#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::pathways {

using platform::SmallStr;

struct PathwayRecord {
  std::uint64_t line = 0;
};

// Checks pathways.txt row by row and across rows.
Validated<PathwayRecord> validate_pathways(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::pathways
