// The speed and duration family over generated records: QV_BENCH_ROWS
// stop_times rows (default 16,000,000) in trips of 40 stops, 100 trips per
// route, every route with a 400-point shape through its stops. Every 50th
// trip runs too fast on one segment, every 70th has a row departing before it
// arrives, and every 90th lacks its middle arrivals (the distant-pair search
// has to jump over them). Reports the family's time, best of QV_BENCH_RUNS
// runs (default 3), and the notices it found.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "pipeline/src/k6_analytics/speed_and_duration.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
namespace k6 = gtfs_pipeline::k6_analytics;
using platform::SmallStr;

using bench::env_or;

constexpr std::size_t STOPS = 40;
constexpr std::size_t TRIPS_PER_ROUTE = 100;
constexpr std::size_t SHAPE_POINTS = 400;
// Kilometres per degree of latitude on a sphere of radius 6371 km.
constexpr double KM_PER_DEG = 111.19492664455873;

// Leftover rows that do not fill a trip are dropped and the route count is rounded up: 16,000,000
// rows give 400,000 trips on 4,000 routes, and fewer than 40 rows give none. Interned numbers are
// list positions, so each name has to be appended before its number is taken.
k2::EntityRecords generate(std::size_t rows) {
  k2::EntityRecords r;
  const std::size_t trips = rows / STOPS;
  const std::size_t routes = (trips + TRIPS_PER_ROUTE - 1) / TRIPS_PER_ROUTE;
  auto& idx = r.stop_times_index;
  idx.rows.reserve(trips * STOPS);
  // Entry 0 is blank, so the trips' service_id of 1 means "WK".
  r.trip_intern.service_id = {SmallStr(), SmallStr("WK")};
  for (std::size_t c = 0; c < routes; ++c) {
    // Routes lie on a grid 0.3 degrees apart, 100 to a column, so route 250 starts at latitude
    // 50.0 and longitude 135.6. That is about 33 km northwards, more than the 20 km a route
    // covers, so neighbours in a column do not overlap.
    const double lat0 = 35.0 + static_cast<double>(c % 100) * 0.3, lon0 = 135.0 + static_cast<double>(c / 100) * 0.3;
    const std::string route = fmt::format("R{}", c);
    k2::routes::RouteRecord rt;
    rt.route_id = route;
    // In GTFS 2 is rail and 3 is bus, so one route in ten is rail.
    rt.route_type = c % 10 == 0 ? 2u : 3u;
    r.routes.push_back(rt);
    r.trip_intern.route_id.emplace_back(route);
    const auto route_number = static_cast<std::uint32_t>(r.trip_intern.route_id.size() - 1);
    // 20 km northwards, 500 m between stops.
    const std::string shape = fmt::format("SH{}", c);
    r.shape_ids.emplace_back(shape);
    r.trip_intern.shape_id.emplace_back(shape);
    const auto shape_number = static_cast<std::uint32_t>(r.shape_ids.size() - 1);
    for (std::size_t p = 0; p < SHAPE_POINTS; ++p) {
      k2::shapes::ShapePointRecord pt;
      pt.shape_id = shape_number;
      // Points are 0.05 km apart northwards, so stop k lies level with point 10 * k; the last
      // stop, at 19.5 km, is still before the last point at 19.95 km. The sine moves points
      // sideways by up to 0.001 degrees, which makes the shape longer than the straight line
      // between its stops.
      pt.shape_pt_lat = lat0 + 20.0 * static_cast<double>(p) / SHAPE_POINTS / KM_PER_DEG;
      pt.shape_pt_lon = lon0 + 0.001 * std::sin(static_cast<double>(p));
      pt.shape_pt_sequence = static_cast<std::uint32_t>(p + 1);
      r.shapes.push_back(pt);
    }
    // The route's trips all share these 40 stops, so a row's stop is this number plus its position
    // in the trip.
    const auto first_stop = static_cast<std::uint32_t>(idx.stop_intern.size());
    for (std::size_t k = 0; k < STOPS; ++k) {
      k2::stops::StopRecord s;
      s.stop_id = fmt::format("C{}S{}", c, k);
      s.stop_lat = lat0 + 0.5 * static_cast<double>(k) / KM_PER_DEG;
      s.stop_lon = lon0;
      s.stop_name = fmt::format("Durak {} {}", c, k);
      idx.stop_intern.emplace_back(s.stop_id);
      r.stops.push_back(std::move(s));
    }
    for (std::size_t j = 0; j < TRIPS_PER_ROUTE; ++j) {
      const std::size_t t = c * TRIPS_PER_ROUTE + j;
      // The last route may be partly filled: 101 trips make two routes, the second with a single
      // trip.
      if (t >= trips) break;
      const std::string id = fmt::format("T{}", t);
      k2::trips::TripRecord tr;
      tr.trip_id = SmallStr(id);
      tr.route_id = route_number;
      tr.service_id = 1;
      tr.shape_id = shape_number;
      // Only the label alternates; both directions visit the stops in the same order.
      tr.direction_id = static_cast<std::uint32_t>(j % 2);
      r.trips.push_back(tr);
      const auto first = static_cast<std::uint32_t>(idx.rows.size());
      // Trips of a route start ten minutes apart, from 05:00 to 21:30 for the hundredth.
      std::uint32_t clock = static_cast<std::uint32_t>(5 * 3600 + j * 600);
      for (std::size_t k = 0; k < STOPS; ++k) {
        k2::stop_times::CompactStopTime row;
        row.stop = first_stop + static_cast<std::uint32_t>(k);
        row.stop_sequence = static_cast<std::uint32_t>(k + 1);
        row.line = static_cast<std::uint32_t>(idx.rows.size() + 2);
        row.arrival = clock;
        // A 20 s stop within the usual 60 s step leaves 40 s for 500 m, which is 45 km/h.
        row.departure = clock + 20;
        if (t % 70 == 0 && k == 5) row.departure = clock - 30;
        // The first and last arrivals are kept, so the trip still has timed ends, and the
        // departures in between stay set.
        if (t % 90 == 0 && k > 0 && k + 1 < STOPS) row.arrival = k2::stop_times::NO_TIME;
        idx.rows.push_back(row);
        clock += (t % 50 == 0 && k == 10) ? 5 : 60;
      }
      idx.trip_ranges[SmallStr(id)] = {first, static_cast<std::uint32_t>(idx.rows.size())};
    }
  }
  return r;
}

}  // namespace

int main() {
  const std::size_t rows = env_or("QV_BENCH_ROWS", 16'000'000);
  // At least one run, so that best and found are filled before they are printed.
  const std::size_t runs = std::max<std::uint64_t>(1, env_or("QV_BENCH_RUNS", 3));
  const k2::EntityRecords records = generate(rows);
  const k6::StopTimesIndex st =
      k6::StopTimesIndex::build(records.stop_times_index, k6::trip_shape_map(records), records.trips);
  const k6::ShapeIndex shapes = k6::ShapeIndex::build(records);
  const gtfs_config::ValidatorConfig cfg;
  double best = 1e300;
  std::size_t found = 0;
  for (std::size_t i = 0; i < runs; ++i) {
    // A fresh list and counter give each run the same starting state. The list is freed after the
    // time is taken, so its release is not counted, while its growth during the check is.
    std::vector<gtfs_core::notice::Notice> out;
    std::uint32_t counter = 0;
    const auto t0 = std::chrono::steady_clock::now();
    k6::check_speed_and_duration(records, cfg, st, shapes, out, counter);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
    found = out.size();
  }
  fmt::print("speed_and_duration: {} rows, {} trips: best {:.3f} s of {} runs, {} notices\n",
             records.stop_times_index.rows.size(), records.trips.size(), best, runs, found);
}
