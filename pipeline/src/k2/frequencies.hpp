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

namespace gtfs_pipeline::k2::frequencies {

using platform::SmallStr;

struct FrequencyRecord {
  std::string trip_id;  // raw cell; empty when the column is missing
  std::optional<common::GtfsTime> start_time;
  std::optional<common::GtfsTime> end_time;
  std::optional<std::uint32_t> headway_secs;  // a parsed 0 is kept
  std::optional<std::uint32_t> exact_times;   // any parsed value, also one outside 0..1
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Seconds after midnight. Hours may reach 2^32 - 1, so every sum and
// difference of times is taken in 64 bits.
constexpr std::uint64_t seconds_of(const common::GtfsTime& t) {
  return std::uint64_t{t.hours} * 3600 + std::uint64_t{t.minutes} * 60 + t.seconds;
}

// How many runs a window yields, (end - start) / headway: absent when the
// record names no trip, lacks a time or a non-zero headway, or does not end
// after it starts. Summing these per trip should saturate, not wrap.
std::optional<std::uint64_t> run_count(const FrequencyRecord& record);

// Checks frequencies.txt row by row and across rows.
Validated<FrequencyRecord> validate_frequencies(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::frequencies
