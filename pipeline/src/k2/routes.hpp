#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::routes {

using platform::SmallStr;

struct RouteRecord {
  std::string route_id;
  std::optional<std::string> agency_id;
  std::optional<std::string> route_short_name;
  std::optional<std::string> route_long_name;
  std::uint64_t line = 0;
};

// Checks routes.txt row by row and across rows.
Validated<RouteRecord> validate_routes(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::routes
