#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::calendar_dates {

using platform::SmallStr;

struct CalendarDateIndex {
  std::uint64_t row_count = 0;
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
