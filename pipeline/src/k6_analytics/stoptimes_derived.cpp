/*
 * Finds trips whose first or last stop time lacks an arrival time and reports each end under its
 * own rule. The work takes two passes over one sorted trip list: a parallel pass reads the end
 * rows and leaves bit flags per trip, then a serial pass turns those flags into notices. Only the
 * serial pass touches the output vector and the counter, so numbering follows trip order whatever
 * the thread schedule.
 */
#include "pipeline/src/k6_analytics/stoptimes_derived.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;

namespace {

// An arrival equal to this value, the largest a 32-bit unsigned integer holds, counts as absent;
// zero counts as present.
constexpr std::uint32_t MISSING_TIME = 4294967295u;

// Rows of a flexible-service window carry no arrival time by design.
bool in_flex_window(const k2::stop_times::StopTimesIndex* source, const CompactStopTime& row) {
  if (source == nullptr || source->flex.empty()) return false;
  // The table is keyed by the row's line in the file. One window bound is enough to excuse the
  // row.
  const auto it = source->flex.find(row.line);
  return it != source->flex.end() && (it->second.start_pickup_drop_off_window || it->second.end_pickup_drop_off_window);
}

// Bits rather than ordinals: a trip lacking both ends holds 3 and yields two notices.
constexpr std::uint8_t FIRST_MISSING = 1;
constexpr std::uint8_t LAST_MISSING = 2;

}  // namespace

void check_stoptimes_derived(const StopTimesIndex& stop_times, std::vector<gtfs_core::notice::Notice>& out,
                             std::uint32_t& counter) {
  // Sorted by trip_id so that the notices do not depend on hash order. The
  // first and last rows lie all over the row list: they are read side by
  // side, and the few findings then written in trip order.
  const auto& trips = sorted_trips(stop_times);
  // One byte per trip lets each worker write its own slots without a lock.
  std::vector<std::uint8_t> missing(trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 4096), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      const auto rows = trips[t].second;
      // The flag stays 0, which also keeps the second pass from calling front() or back() on an
      // empty trip.
      if (rows.empty()) continue;
      std::uint8_t m = 0;
      if (rows.front().arrival == MISSING_TIME && !in_flex_window(stop_times.source, rows.front())) m |= FIRST_MISSING;
      // In a trip of one row both tests read that same row, so it can set both flags.
      if (rows.back().arrival == MISSING_TIME && !in_flex_window(stop_times.source, rows.back())) m |= LAST_MISSING;
      missing[t] = m;
    }
  });
  for (std::size_t t = 0; t < trips.size(); ++t) {
    if (missing[t] == 0) continue;
    const auto& [trip_id, rows] = trips[t];
    const std::string trip(trip_id);
    const CompactStopTime& first = rows.front();
    const CompactStopTime& last = rows.back();
    if (missing[t] & FIRST_MISSING)
      out.push_back(
          k6_notice(counter, {.rule_id = "STM_015",
                              .entity_type = EntityType::Trip,
                              .entity_id = trip,
                              .scope_key = trip,
                              .file = "stop_times.txt",
                              .line = first.line,
                              .field = "arrival_time",
                              .expected_value = "HH:MM:SS",
                              .message = fmt::format("trip_id '{}' seferinin ilk durağında arrival_time eksik.", trip),
                              .remediation = "İlk stop_times satırına arrival_time girin."}));
    // The line is that of the last row, but the departure in the message comes from the first row.
    if (missing[t] & LAST_MISSING)
      out.push_back(
          k6_notice(counter, {.rule_id = "STM_016",
                              .entity_type = EntityType::Trip,
                              .entity_id = trip,
                              .scope_key = trip,
                              .file = "stop_times.txt",
                              .line = last.line,
                              .field = "arrival_time",
                              .expected_value = "HH:MM:SS",
                              .message = fmt::format("trip_id '{}'{} seferinin son durağında arrival_time eksik.", trip,
                                                     departure_text(first.departure)),
                              .remediation = "Son stop_times satırına arrival_time girin."}));
  }
}

}  // namespace gtfs_pipeline::k6_analytics
