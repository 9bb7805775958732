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

namespace gtfs_pipeline::k2::routes {

using platform::SmallStr;

// Identifiers, web addresses and colours as written; names and the
// description trimmed. Numbers hold every value that parsed, also one that
// raised a range notice.
struct RouteRecord {
  std::string route_id;  // empty when the column is missing or the cell empty
  std::optional<std::string> agency_id;
  std::optional<std::string> route_short_name;
  std::optional<std::string> route_long_name;
  std::optional<std::string> route_desc;
  std::optional<std::string> route_url;
  std::optional<std::string> route_color;
  std::optional<std::string> route_text_color;
  std::optional<std::string> network_id;
  std::optional<std::string> jp_office_id;
  std::optional<std::uint32_t> route_type;
  std::optional<std::uint32_t> route_sort_order;
  std::optional<std::uint32_t> continuous_pickup;
  std::optional<std::uint32_t> continuous_drop_off;
  std::optional<std::uint32_t> cemv_support;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Checks routes.txt row by row, then the routes that share names.
Validated<RouteRecord> validate_routes(const k1_parse::RawFile& file);

// Reads continuous_pickup or continuous_drop_off (0 to 3); a failure or a
// value above 3 appends a notice of `rule_id`. A value above 3 is returned
// all the same.
std::optional<std::uint32_t> parse_continuous_field(const row_access::Row& row,
                                                    std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter,
                                                    std::string_view rule_id, std::string_view column,
                                                    const std::optional<std::string>& entity_id, std::uint64_t line,
                                                    std::string_view file);

}  // namespace gtfs_pipeline::k2::routes
