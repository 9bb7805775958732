#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::stops {

using platform::SmallStr;

struct StopRecord {
  std::string stop_id;
  std::optional<std::string> stop_name;
  std::optional<double> stop_lat;
  std::optional<double> stop_lon;
  std::uint64_t line = 0;
};

// Checks stops.txt row by row and across rows.
Validated<StopRecord> validate_stops(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::stops
