#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

// One trip linked by an in-seat transfer, with the transfer's line.
struct LinkedTrip {
  std::string_view trip_id;
  std::uint64_t line = 0;
};

// Two linked trips with different services active on a common day; the line
// is the transfer line of trip B.
struct LinkConflict {
  std::string_view trip_a, service_a, trip_b, service_b;
  std::uint32_t date = 0;
  std::uint64_t line = 0;
};

// The continuation test: among the linked trips (each trip once, with its
// smallest line; the first trip of each service stands for it), the first
// pair of distinct services in list order whose calendars share a day, with
// their smallest common day. A service missing from the calendar conflicts
// with nothing.
std::optional<LinkConflict> continuation_conflict(std::span<const LinkedTrip> links,
                                                  const TextMap<std::string_view>& trip_services,
                                                  const CalendarBitmap& calendar);

// TRF_022 (one trip continued by trips of conflicting calendars) and TRF_023
// (one trip continuing several), each in trip_id byte order.
void check_linked_trip_continuations(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                                     std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
