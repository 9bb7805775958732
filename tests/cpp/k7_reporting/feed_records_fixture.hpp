#pragma once
// Stage-k2 records written by hand, for the steps that read records only.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/calendar_bitmap.hpp"
#include "tests/cpp/support/records.hpp"

namespace quarvel_test {

using gtfs_pipeline::k2::EntityRecords;
using platform::SmallStr;
using test_support::intern;

namespace detail {
// Members the stop-time index gains as its validator grows.
template <typename Index>
void note_stop_time(Index& ix, std::string_view trip, std::string_view stop, std::uint32_t stop_index) {
  if constexpr (requires {
                  ix.trip_id_set;
                  ix.stop_id_set;
                }) {
    ix.trip_id_set.insert(SmallStr(trip));
    if (!stop.empty()) ix.stop_id_set.insert(SmallStr(stop));
  }
  if constexpr (requires { ix.stop_index; }) {
    if (!stop.empty()) ix.stop_index.try_emplace(SmallStr(stop), stop_index);
  }
}
template <typename Index>
void note_trip(Index& ix, std::string_view trip) {
  if constexpr (requires { ix.trip_order; }) ix.trip_order.push_back(SmallStr(trip));
}
// calendar_dates.txt rows; false while the index keeps no dates.
template <typename Index>
bool add_exception(Index& ix, std::string_view service, std::uint32_t date, bool added) {
  if constexpr (requires {
                  ix.added_dates;
                  ix.removed_dates;
                }) {
    auto& list = (added ? ix.added_dates : ix.removed_dates)[SmallStr(service)];
    list.push_back(date);
    std::sort(list.begin(), list.end());
    if constexpr (requires { ix.row_count.begin()->first; }) ++ix.row_count[SmallStr(service)];
    return true;
  } else {
    return false;
  }
}
// A row's flexible-service location group, keyed as the index keys it.
template <typename Index>
bool set_flex_group(Index& ix, std::uint32_t line, std::string_view group) {
  if constexpr (requires { ix.flex[line].location_group_id; }) {
    ix.flex[line].location_group_id = SmallStr(group);
    return true;
  } else {
    return false;
  }
}
// A stop's parent_station cell; false while stop records keep no cells.
template <typename Stop>
bool set_parent(Stop& s, std::string_view parent) {
  if constexpr (requires {
                  s.raw.columns->header;
                  s.raw.cells;
                }) {
    using Table = typename decltype(s.raw.columns)::element_type;
    static const std::vector<std::string> header{"stop_id", "parent_station"};
    s.raw.columns = Table::from_header(header);
    s.raw.cells = {SmallStr(s.stop_id), SmallStr(parent)};
    return true;
  } else {
    return false;
  }
}
}  // namespace detail

struct FeedRecords {
  EntityRecords r;
  gtfs_pipeline::k5_derived::CalendarTable calendar;

  FeedRecords& agency(std::optional<std::string> id) {
    gtfs_pipeline::k2::agency::AgencyRecord a;
    a.agency_id = std::move(id);
    a.agency_name = "A";
    r.agency.push_back(std::move(a));
    return *this;
  }
  FeedRecords& route(std::string id, std::optional<std::string> agency = std::nullopt, bool named = true) {
    gtfs_pipeline::k2::routes::RouteRecord x;
    x.route_id = std::move(id);
    x.agency_id = std::move(agency);
    if (named) x.route_short_name = "1";
    r.routes.push_back(std::move(x));
    return *this;
  }
  FeedRecords& trip(std::string_view id, std::string_view route, std::string_view service,
                    std::string_view shape = {}) {
    gtfs_pipeline::k2::trips::TripRecord t;
    t.trip_id = SmallStr(id);
    t.route_id = intern(r.trip_intern.route_id, route);
    t.service_id = intern(r.trip_intern.service_id, service);
    t.shape_id = intern(r.trip_intern.shape_id, shape);
    r.trips.push_back(std::move(t));
    return *this;
  }
  FeedRecords& stop(std::string id) {
    gtfs_pipeline::k2::stops::StopRecord s;
    s.stop_id = std::move(id);
    r.stops.push_back(std::move(s));
    return *this;
  }
  // false while stop records keep no parent_station cell.
  bool parent(std::string_view parent_station) { return detail::set_parent(r.stops.back(), parent_station); }
  // The rows of one trip, contiguous as the index keeps them.
  FeedRecords& stop_times(std::string_view trip, std::initializer_list<std::string_view> stops) {
    auto& ix = r.stop_times_index;
    const auto first = static_cast<std::uint32_t>(ix.rows.size());
    for (std::string_view s : stops) {
      gtfs_pipeline::k2::stop_times::CompactStopTime row;
      row.stop = intern_stop(s);
      ix.rows.push_back(row);
      detail::note_stop_time(ix, trip, s, row.stop);
    }
    ix.trip_ranges[SmallStr(trip)] = {first, static_cast<std::uint32_t>(ix.rows.size())};
    detail::note_trip(ix, trip);
    return *this;
  }
  // A stop-less row of a trip that serves a location group; false while the
  // index keeps no flexible-service data.
  bool flex_row(std::string_view trip, std::string_view group) {
    auto& ix = r.stop_times_index;
    gtfs_pipeline::k2::stop_times::CompactStopTime row;
    row.line = static_cast<std::uint32_t>(ix.rows.size() + 2);
    if (!detail::set_flex_group(ix, row.line, group)) return false;
    const auto first = static_cast<std::uint32_t>(ix.rows.size());
    ix.rows.push_back(row);
    ix.trip_ranges[SmallStr(trip)] = {first, first + 1};
    detail::note_trip(ix, trip);
    return true;
  }
  FeedRecords& calendar_row(std::string service, std::uint32_t first, std::uint32_t last, std::uint8_t mask = 0x7F) {
    gtfs_pipeline::k2::calendar::CalendarRecord c;
    c.service_id = std::move(service);
    std::optional<std::uint32_t>* days[] = {&c.monday, &c.tuesday,  &c.wednesday, &c.thursday,
                                            &c.friday, &c.saturday, &c.sunday};
    for (unsigned w = 0; w < 7; ++w) *days[w] = (mask >> w) & 1u;
    c.start_date = gtfs_pipeline::k2::common::ServiceDate{first / 10000, first / 100 % 100, first % 100};
    c.end_date = gtfs_pipeline::k2::common::ServiceDate{last / 10000, last / 100 % 100, last % 100};
    r.calendar.push_back(std::move(c));
    return *this;
  }
  bool calendar_date(std::string_view service, std::uint32_t date, bool added = true) {
    return detail::add_exception(r.calendar_dates, service, date, added);
  }
  FeedRecords& shape_point(std::string_view shape) {
    gtfs_pipeline::k2::shapes::ShapePointRecord p;
    p.shape_id = intern(r.shape_ids, shape);
    r.shapes.push_back(p);
    return *this;
  }
  FeedRecords& fare(std::string id, std::optional<std::string> agency = std::nullopt) {
    gtfs_pipeline::k2::fare_attributes::FareAttributeRecord f;
    f.fare_id = std::move(id);
    f.agency_id = std::move(agency);
    r.fare_attributes.push_back(std::move(f));
    return *this;
  }
  // The calendar bitmap of the records as they stand.
  const gtfs_pipeline::k5_derived::CalendarTable& bitmap() {
    calendar.clear();
    gtfs_pipeline::k5_derived::build_calendar_bitmap(r, calendar);
    return calendar;
  }

 private:
  std::uint32_t intern_stop(std::string_view s) {
    if (s.empty()) return gtfs_pipeline::k2::stop_times::CompactStopTime{}.stop;
    auto& list = r.stop_times_index.stop_intern;
    for (std::uint32_t i = 0; i < list.size(); ++i)
      if (list[i].view() == s) return i;
    list.emplace_back(s);
    return static_cast<std::uint32_t>(list.size() - 1);
  }
};

}  // namespace quarvel_test
