#include "pipeline/src/k6_analytics/stoptimes_derived.hpp"

#include <fmt/format.h>

#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;

namespace {

constexpr std::uint32_t MISSING_TIME = 4294967295u;

// Rows of a flexible-service window carry no arrival time by design.
bool in_flex_window(const k2::stop_times::StopTimesIndex* source, const CompactStopTime& row) {
  if (source == nullptr) return false;
  const auto it = source->flex.find(row.line);
  return it != source->flex.end() && (it->second.start_pickup_drop_off_window || it->second.end_pickup_drop_off_window);
}

}  // namespace

void check_stoptimes_derived(const StopTimesIndex& stop_times, std::vector<gtfs_core::notice::Notice>& out,
                             std::uint32_t& counter) {
  // Sorted by trip_id so that the notices do not depend on hash order.
  for (const auto& [trip_id, rows] : sorted_trips(stop_times)) {
    if (rows.empty()) continue;
    const std::string trip(trip_id);
    const CompactStopTime& first = rows.front();
    const CompactStopTime& last = rows.back();
    if (!in_flex_window(stop_times.source, first) && first.arrival == MISSING_TIME)
      out.push_back(k6_notice(counter, "STM_015", EntityType::Trip, trip, trip, "stop_times.txt", first.line,
                              "arrival_time", std::nullopt, "HH:MM:SS",
                              fmt::format("trip_id '{}' seferinin ilk durağında arrival_time eksik.", trip),
                              "İlk stop_times satırına arrival_time girin."));
    if (!in_flex_window(stop_times.source, last) && last.arrival == MISSING_TIME)
      out.push_back(k6_notice(counter, "STM_016", EntityType::Trip, trip, trip, "stop_times.txt", last.line,
                              "arrival_time", std::nullopt, "HH:MM:SS",
                              fmt::format("trip_id '{}'{} seferinin son durağında arrival_time eksik.", trip,
                                          departure_text(first.departure)),
                              "Son stop_times satırına arrival_time girin."));
  }
}

}  // namespace gtfs_pipeline::k6_analytics
