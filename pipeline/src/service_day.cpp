/*
 * Walks each trip's rows in order with an offset that grows by a day when an early arrival falls
 * below the last time seen, and rewrites the times in place. The trip ranges are first turned into
 * spans over the shared rows, which the pool then works through while summing the trips that
 * changed. Rows are written without locks, so ranges must not overlap.
 */
#include "pipeline/src/service_day.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <functional>

#include "core/src/internal_fault.hpp"

namespace gtfs_pipeline::service_day {

namespace {

using k2::stop_times::CompactStopTime;
using k2::stop_times::MAX_TIME;
using k2::stop_times::time_present;

// A shifted time, held below the two markers of a missing time.
std::uint32_t shifted(std::uint32_t t, std::uint64_t offset) {
  // The sum is 64 bits wide, so it is capped before it is narrowed and cannot wrap.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(t + offset, MAX_TIME));
}

// Normalises the rows of one trip; true when they were shifted.
bool normalize_trip(std::span<CompactStopTime> rows, std::uint64_t threshold) {
  std::uint64_t offset = 0;
  std::uint64_t previous = 0;
  bool seen = false;
  for (CompactStopTime& r : rows) {
    if (time_present(r.arrival)) {
      // `previous` is already shifted, so the offset is added before comparing. With start_hour 4,
      // arrival 600 after 85800 is also below 14400 and becomes 87000; 20000 after 85800 stays.
      if (seen && r.arrival + offset < previous && r.arrival < threshold) offset += 86400;
      if (offset != 0) {
        r.arrival = shifted(r.arrival, offset);
        if (time_present(r.departure)) r.departure = shifted(r.departure, offset);
      }
      previous = time_present(r.departure) ? r.departure : r.arrival;
      seen = true;
    } else if (time_present(r.departure)) {
      // A row with only a departure takes the offset reached so far but never raises it.
      if (offset != 0) r.departure = shifted(r.departure, offset);
      previous = r.departure;
      seen = true;
    }
  }
  return offset != 0;
}

}  // namespace

void normalize_service_days(k2::stop_times::StopTimesIndex& index, std::uint32_t start_hour) {
  if (start_hour == 0) return;
  const std::uint64_t threshold = std::uint64_t{start_hour} * 3600;
  std::vector<std::span<CompactStopTime>> trips;
  trips.reserve(index.trip_ranges.size());
  for (const auto& [id, range] : index.trip_ranges) {
    // Checked before the span is formed, as normalize_trip writes through it without bounds
    // checks.
    if (range.first > range.second || range.second > index.rows.size())
      throw gtfs_core::InternalFault("service_day: trip range outside the stop-time rows");
    trips.emplace_back(index.rows.data() + range.first, range.second - range.first);
  }
  // Trips are independent, so they are shifted in parallel; the count is a sum.
  index.normalized_trip_count = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, trips.size(), 1024), std::uint32_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint32_t n) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) n += normalize_trip(trips[i], threshold) ? 1 : 0;
        return n;
      },
      std::plus<>());
}

}  // namespace gtfs_pipeline::service_day
