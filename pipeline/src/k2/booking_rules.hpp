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

namespace gtfs_pipeline::k2::booking_rules {

using platform::SmallStr;

// The contact and message columns stay in `raw` only.
struct BookingRuleRecord {
  std::string booking_rule_id;               // raw cell, whitespace kept; empty when missing
  std::optional<std::uint8_t> booking_type;  // 0, 1 or 2 only
  std::optional<std::int64_t> prior_notice_duration_min;
  std::optional<std::int64_t> prior_notice_duration_max;
  std::optional<std::int64_t> prior_notice_last_day;
  std::optional<std::string> prior_notice_last_time;  // trimmed text, valid time or not
  std::optional<std::int64_t> prior_notice_start_day;
  std::optional<std::string> prior_notice_start_time;  // trimmed text, valid time or not
  std::optional<std::string> prior_notice_service_id;  // trimmed
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Reads a trimmed signed integer; a value that is not one is reported as
// BKR_023 under `entity_id` and gives none. Blank or missing gives none.
std::optional<std::int64_t> opt_int_checked(const row_access::Row& row, const row_access::Col& column,
                                            std::string entity_id, std::string_view file, std::uint64_t line,
                                            std::vector<gtfs_core::notice::Notice>& notices, std::uint32_t& counter);

// Checks booking_rules.txt row by row and across rows.
Validated<BookingRuleRecord> validate_booking_rules(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::booking_rules
