#pragma once
// The steps of the calendar-override family, in the order the family runs them.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics::calendar_override {

using Notices = std::vector<gtfs_core::notice::Notice>;

// The trips.txt records grouped by route and service, built once for the
// steps that walk routes: routes in route_id byte order, within a route the
// services in service_id byte order, within a service the records in file
// order. Ids are ranks: the position of the interned text among the
// non-empty texts of its column in byte order, so that integers sort as the
// texts do; NONE stands for an empty or unknown id.
struct RouteTrips {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  struct Trip {
    std::uint64_t key;  // (route rank << 32) | service rank
    std::uint32_t record;
    std::uint32_t route_rank() const { return static_cast<std::uint32_t>(key >> 32); }
    std::uint32_t service_rank() const { return static_cast<std::uint32_t>(key); }
  };
  // The interned index of each rank.
  std::vector<std::uint32_t> route_of_rank;
  std::vector<std::uint32_t> service_of_rank;
  // Records with a route_id or a service_id (or both), by key, then record.
  std::span<const Trip> trips;
  // [first, last) of `trips` for each route with a route_id, in rank order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> routes;

  static RouteTrips build(const k2::EntityRecords& records);

 private:
  std::unique_ptr<Trip[]> storage_;
};

// OPR_019 and OPR_020, route by route in route_id byte order.
void route_service_overlap(const k2::EntityRecords& records, const CalendarBitmap& calendar,
                           const StopTimesIndex& stop_times, const RouteTrips& route_trips, Notices& out,
                           std::uint32_t& counter);

// OPR_021, OPR_022 and OPR_023, rule by rule in list order.
void configured_override_rules(const std::vector<gtfs_config::CalendarOverrideRule>& rules,
                               const CalendarBitmap& calendar, Notices& out, std::uint32_t& counter);

// OPR_004, OPR_012 and OPR_015, each under its own timer.
void weekend_gaps_and_shapes(const k2::EntityRecords& records, const CalendarBitmap& calendar,
                             const RouteTrips& route_trips, std::uint32_t service_gap_days, Notices& out,
                             std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics::calendar_override
