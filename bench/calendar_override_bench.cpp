// The calendar-override family over generated records, in three settings:
//  1. a big feed: QV_BENCH_ROUTES routes (default 2,000) of 50 trips of 30
//     stops (100,000 trips, 3 million stop times), each route with a weekday,
//     a Saturday, a Sunday and a holiday service over two years, holiday
//     dates added and removed through calendar_dates, and every tenth route
//     repeating its weekday trips in services that run on some weekdays too;
//  2. the same feed with QV_BENCH_RULES configured override rules (default
//     100,000) whose windows span the whole allowed century,
//     20000101-20991231 (36,525 days);
//  3. one route whose 200 services each run every day from 19000101 to
//     99991231 with the same trip.
// Reports the family's time in each setting, best of QV_BENCH_RUNS runs
// (default 3), and the number of notices.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "pipeline/src/k5_derived/calendar_bitmap.hpp"
#include "pipeline/src/k6_analytics/calendar_override.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
namespace k5 = gtfs_pipeline::k5_derived;
using gtfs_pipeline::k6_analytics::StopTimesIndex;
using platform::SmallStr;

using bench::env_or;

constexpr std::size_t TRIPS_PER_ROUTE = 50;
constexpr std::size_t STOPS_PER_TRIP = 30;

std::uint32_t intern(std::vector<SmallStr>& column, const std::string& value) {
  column.emplace_back(value);
  return static_cast<std::uint32_t>(column.size() - 1);
}

k2::calendar::CalendarRecord weekly(std::string id, std::uint32_t start, std::uint32_t end, const char* week) {
  k2::calendar::CalendarRecord c;
  c.service_id = std::move(id);
  std::optional<std::uint32_t>* flags[] = {&c.monday, &c.tuesday,  &c.wednesday, &c.thursday,
                                           &c.friday, &c.saturday, &c.sunday};
  for (int i = 0; i < 7; ++i) *flags[i] = static_cast<std::uint32_t>(week[i] - '0');
  c.start_date = k2::common::ServiceDate{start / 10000, start / 100 % 100, start % 100};
  c.end_date = k2::common::ServiceDate{end / 10000, end / 100 % 100, end % 100};
  return c;
}

void add_trip(k2::EntityRecords& r, const std::string& id, std::uint32_t route, std::uint32_t service,
              std::uint32_t direction, std::uint32_t departure, std::uint32_t first_stop) {
  k2::trips::TripRecord t;
  t.trip_id = SmallStr(id);
  t.route_id = route;
  t.service_id = service;
  t.direction_id = direction;
  t.line = r.trips.size() + 2;
  r.trips.push_back(t);
  auto& idx = r.stop_times_index;
  const auto first = static_cast<std::uint32_t>(idx.rows.size());
  for (std::uint32_t s = 0; s < STOPS_PER_TRIP; ++s) {
    k2::stop_times::CompactStopTime row;
    row.stop = first_stop + (direction ? STOPS_PER_TRIP - 1 - s : s);
    row.stop_sequence = s + 1;
    row.arrival = row.departure = departure + 120 * s;
    row.line = static_cast<std::uint32_t>(idx.rows.size() + 2);
    idx.rows.push_back(row);
  }
  idx.trip_ranges[SmallStr(id)] = {first, static_cast<std::uint32_t>(idx.rows.size())};
}

k2::EntityRecords big_feed(std::uint64_t routes) {
  k2::EntityRecords r;
  auto& in = r.trip_intern;
  for (std::uint64_t s = 0; s < routes * STOPS_PER_TRIP; ++s)
    r.stop_times_index.stop_intern.emplace_back(fmt::format("ST{:07}", s));
  const std::vector<std::uint32_t> holidays = {20250101, 20250423, 20250501, 20250519, 20250715,
                                               20250830, 20251029, 20260101, 20260423, 20260501};
  for (std::uint64_t rt = 0; rt < routes; ++rt) {
    k2::routes::RouteRecord route;
    route.route_id = fmt::format("R{:05}", rt);
    route.route_short_name = fmt::format("{}", rt);
    route.route_type = 3;
    r.routes.push_back(route);
    const std::uint32_t route_index = intern(in.route_id, route.route_id);
    const std::string wk = route.route_id + "_WK", sat = route.route_id + "_SA", sun = route.route_id + "_SU",
                      hol = route.route_id + "_HO";
    // Every tenth route runs its Saturday service on Fridays too and keeps
    // its weekday service on half of the holidays: both overlap the weekday
    // service, whose trips they repeat.
    const bool overlapping = rt % 10 == 0;
    r.calendar.push_back(weekly(wk, 20250101, 20261231, "1111100"));
    r.calendar.push_back(weekly(sat, 20250101, 20261231, overlapping ? "0000110" : "0000010"));
    r.calendar.push_back(weekly(sun, 20250101, 20261231, "0000001"));
    r.calendar_dates.removed_dates[SmallStr(wk)] =
        overlapping ? std::vector<std::uint32_t>(holidays.begin() + 5, holidays.end()) : holidays;
    r.calendar_dates.added_dates[SmallStr(hol)] = holidays;
    const std::uint32_t services[] = {intern(in.service_id, wk), intern(in.service_id, sat), intern(in.service_id, sun),
                                      intern(in.service_id, hol)};
    const auto first_stop = static_cast<std::uint32_t>(rt * STOPS_PER_TRIP);
    for (std::size_t t = 0; t < TRIPS_PER_ROUTE; ++t) {
      const std::size_t kind = t % 4;
      const std::size_t timetable = overlapping ? 0 : kind;
      add_trip(r, fmt::format("{}_T{:02}", route.route_id, t), route_index, services[kind],
               static_cast<std::uint32_t>(t / 4 % 2),
               static_cast<std::uint32_t>(5 * 3600 + 600 * (t / 8) + 7 * timetable), first_stop);
    }
  }
  return r;
}

k2::EntityRecords long_services() {
  k2::EntityRecords r;
  auto& in = r.trip_intern;
  r.stop_times_index.stop_intern = {SmallStr("A"), SmallStr("B")};
  const std::uint32_t route = intern(in.route_id, "R");
  for (int s = 0; s < 200; ++s) {
    const std::string id = fmt::format("S{:03}", s);
    r.calendar.push_back(weekly(id, 19000101, 99991231, "1111111"));
    add_trip(r, fmt::format("T{:03}", s), route, intern(in.service_id, id), 0, 8 * 3600, 0);
  }
  // The trips share their stops: two stops, one pattern.
  for (auto& row : r.stop_times_index.rows) row.stop %= 2;
  return r;
}

struct Result {
  double ms = 0;
  std::size_t notices = 0;
};

Result run(const k2::EntityRecords& r, const gtfs_config::ValidatorConfig& config, std::uint64_t runs) {
  k5::DerivedData derived;
  k5::build_calendar_bitmap(r, derived.calendar);
  const StopTimesIndex st =
      StopTimesIndex::build(r.stop_times_index, gtfs_pipeline::k6_analytics::trip_shape_map(r), r.trips);
  Result best{1e300, 0};
  for (std::uint64_t i = 0; i < runs; ++i) {
    std::vector<gtfs_core::notice::Notice> out;
    std::uint32_t counter = 0;
    const auto t0 = std::chrono::steady_clock::now();
    gtfs_pipeline::k6_analytics::check_calendar_override_analytics(r, derived, config, st, out, counter);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    best = {std::min(best.ms, ms), out.size()};
  }
  return best;
}

}  // namespace

int main() {
  setenv("GTFS_QUIET", "1", 1);
  const std::uint64_t routes = env_or("QV_BENCH_ROUTES", 2000);
  const std::uint64_t rules = env_or("QV_BENCH_RULES", 100'000);
  const std::uint64_t runs = std::max<std::uint64_t>(env_or("QV_BENCH_RUNS", 3), 1);

  const k2::EntityRecords feed = big_feed(routes);
  gtfs_config::ValidatorConfig plain;
  const Result a = run(feed, plain, runs);
  fmt::print("big feed ({} routes, {} trips, {} stop times): {:.1f} ms, {} notices\n", routes, feed.trips.size(),
             feed.stop_times_index.rows.size(), a.ms, a.notices);

  gtfs_config::ValidatorConfig configured;
  for (std::uint64_t i = 0; i < rules; ++i) {
    const std::string route = fmt::format("R{:05}", i % routes);
    configured.calendar_override_rules.push_back(
        {route, {route + "_WK", route + "_SA"}, {route + "_HO"}, 20000101, 20991231});
  }
  const Result b = run(feed, configured, runs);
  fmt::print("big feed with {} override rules over 20000101-20991231: {:.1f} ms, {} notices\n", rules, b.ms, b.notices);

  const Result c = run(long_services(), plain, runs);
  fmt::print("one route, 200 services over 19000101-99991231: {:.1f} ms, {} notices\n", c.ms, c.notices);
  return 0;
}
