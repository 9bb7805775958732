#pragma once
#include <cstdint>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/feed_info.hpp"

namespace gtfs_pipeline::k6_analytics {

// Whether a YYYYMMDD value names a real day of the proleptic Gregorian
// calendar (years 1 to 9999).
bool is_calendar_date(std::uint32_t yyyymmdd);

// The reference date as the analytics may use it: 0 (unknown) when the given
// value is not a calendar date, so that no check compares with a day that does
// not exist.
std::uint32_t known_today(std::uint32_t today);

// The checks that compare the feed_info window with today; they do not run
// when today is unknown.
inline constexpr const char* TODAY_FEED_VALIDITY_CHECKS[] = {"FIN_010", "FIN_016", "FIN_017", "FIN_018", "FIN_019"};

// The validity window of the first feed_info record against `today` (a
// calendar date or 0 for unknown) and against itself.
void check_feed_validity(const k2::feed_info::FeedInfoRecord& info, std::uint32_t today, std::uint32_t warning_days,
                         bool future_only, std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
