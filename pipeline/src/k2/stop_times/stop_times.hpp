#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::stop_times {

using platform::SmallStr;

// 0xFFFFFFFF: no value; 0xFFFFFFFE: a value that is not a valid time.
inline constexpr std::uint32_t NO_TIME = 0xFFFFFFFFu;
inline constexpr std::uint32_t BAD_TIME = 0xFFFFFFFEu;
inline constexpr bool time_present(std::uint32_t t) { return t < BAD_TIME; }

struct CompactStopTime {
  std::uint32_t stop = 0xFFFFFFFFu;
  std::uint32_t arrival = NO_TIME;
  std::uint32_t departure = NO_TIME;
  std::uint32_t stop_sequence = 0xFFFFFFFFu;
  float shape_dist_traveled = 0.0f;
  std::uint32_t line = 0;
};

struct StopTimeRecord {
  std::uint64_t line = 0;
};

// stop_times.txt in compact, trip-grouped form.
struct StopTimesIndex {
  std::vector<CompactStopTime> rows;
  absl::flat_hash_map<SmallStr, std::pair<std::uint32_t, std::uint32_t>> trip_ranges;  // [first, end)
  absl::flat_hash_map<SmallStr, absl::flat_hash_set<std::uint32_t>> trip_stop_set;
  std::vector<SmallStr> stop_intern;
  std::uint64_t data_rows = 0;
  std::uint32_t normalized_trip_count = 0;
};

struct StopTimesValidated {
  StopTimesIndex index;
  std::vector<gtfs_core::notice::Notice> notices;
};

// Validates stop_times.txt, read again from `feed` through the decompression
// guard (counting into the call's `archive_total`), into the stop-time index.
// `has_booking_rules`: booking_rules.txt gave at least one record. A read
// error ends the call with stage k1's fatal error for a failed read.
std::expected<StopTimesValidated, gtfs_core::result::FatalError> validate_stop_times_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, bool has_booking_rules, std::uint64_t* budget,
    std::uint64_t& archive_total);

}  // namespace gtfs_pipeline::k2::stop_times
