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

namespace gtfs_pipeline::k2::stops {

using platform::SmallStr;

// Coordinates and numbers hold every value that parsed, also one out of
// range. Columns without a field (parent_station, zone_id, stop_desc,
// platform_code, ...) are read from `raw`.
struct StopRecord {
  std::optional<double> stop_lat;
  std::optional<double> stop_lon;
  std::optional<std::uint32_t> location_type;
  std::optional<std::uint32_t> wheelchair_boarding;
  std::optional<std::uint32_t> stop_access;
  std::string stop_id;                       // as written; empty when the column is missing
  std::optional<std::string> stop_code;      // trimmed
  std::optional<std::string> stop_name;      // trimmed
  std::optional<std::string> stop_timezone;  // trimmed, also when unknown
  std::optional<std::string> level_id;       // as written
  std::optional<std::string> tts_stop_name;  // trimmed
  std::optional<std::string> stop_url;       // as written, also when invalid
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Checks stops.txt row by row; missing stop codes and zones may come back
// as one summary each, after the rows.
Validated<StopRecord> validate_stops(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::stops
