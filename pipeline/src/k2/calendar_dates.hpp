#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::calendar_dates {

using platform::SmallStr;

// calendar_dates.txt folded per service. Keys are the raw service_id
// cells; a row with an empty service_id enters no map.
struct CalendarDateIndex {
  // service_id -> YYYYMMDD dates of its exception_type 1 (2) rows, sorted,
  // repeats kept; a service whose rows of that type have no valid date maps
  // to an empty list.
  absl::flat_hash_map<SmallStr, std::vector<std::uint32_t>> added_dates;
  absl::flat_hash_map<SmallStr, std::vector<std::uint32_t>> removed_dates;
  absl::flat_hash_map<SmallStr, std::uint64_t> first_line;  // line of the service's first row
  absl::flat_hash_map<SmallStr, std::uint32_t> row_count;   // rows of the service, all kinds
  std::uint64_t data_rows = 0;                              // data records, repeated headers not included
};

struct CalendarDatesValidated {
  CalendarDateIndex index;
  std::vector<gtfs_core::notice::Notice> notices;
};

// Reads the entry again from `feed` in one streamed pass through the
// decompression guard, counting into the call's `archive_total`. A read
// error ends the call with stage k1's fatal error for a failed read.
std::expected<CalendarDatesValidated, gtfs_core::result::FatalError> validate_calendar_dates_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, std::uint64_t& archive_total);

}  // namespace gtfs_pipeline::k2::calendar_dates
