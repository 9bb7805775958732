// The remaining analytics over generated records: QV_BENCH_SHAPES shapes
// (default 100,000) of QV_BENCH_POINTS points (default 300), one trip of 30
// stops per shape with shape_dist_traveled. Shapes wander (so the crossing
// search meets many near segments), every 10th one crosses itself near its
// end and every 7th repeats a point. Each step writes its own
// "[timing] K6::rem::<step>" line; the total follows.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using platform::SmallStr;

using bench::env_or;

using bench::Rng;

constexpr std::size_t STOPS_PER_TRIP = 30;

}  // namespace

int main() {
  const std::uint64_t shapes = env_or("QV_BENCH_SHAPES", 100'000);
  // At least 30 points keep the fixed indexes below in range (points - 2, points / 2 - 3) and give
  // each of the 30 stops a shape point of its own.
  const std::uint64_t points = std::max<std::uint64_t>(env_or("QV_BENCH_POINTS", 300), STOPS_PER_TRIP);
  Rng rng{42};
  k2::EntityRecords r;
  r.shapes.reserve(shapes * points);
  auto& idx = r.stop_times_index;
  k2::routes::RouteRecord route;
  route.route_id = "R";
  route.route_type = 3;
  r.routes.push_back(route);
  r.trip_intern.route_id.emplace_back("R");
  for (std::uint64_t s = 0; s < shapes; ++s) {
    const std::string id = fmt::format("S{:06}", s);
    r.shape_ids.emplace_back(id);
    r.trip_intern.shape_id.emplace_back(id);
    // One number serves both the points, through shape_ids, and the trip, through
    // trip_intern.shape_id, so the two lists have to be appended together.
    const auto number = static_cast<std::uint32_t>(r.shape_ids.size() - 1);
    // A draw of -1 gives latitude 36 and longitude 26, a draw of 1 gives 42 and 44.
    double lat = 36 + 6 * (rng.unit11() + 1) / 2, lon = 26 + 18 * (rng.unit11() + 1) / 2, heading = rng.unit11() * 3.14;
    double dist = 0;
    std::vector<std::pair<double, double>> pts;
    for (std::uint64_t i = 0; i < points; ++i) {
      // Only the last but one point jumps; the last point wanders on from there. A shape divisible
      // by both 10 and 7, such as 0 or 70, gets this jump and the repeat below, since with 30 or
      // more points they fall on different indexes.
      if (s % 10 == 0 && i == points - 2) {
        // Cut back across the start of the shape.
        lat = pts[1].first + 0.0005;
        lon = pts[1].second - 0.0005;
      } else if (s % 7 == 0 && i == points / 2) {
        // With 300 points, point 150 takes the position of point 147, and point 151 continues from
        // it.
        lat = pts[i - 3].first, lon = pts[i - 3].second;
      } else if (i > 0) {
        heading += rng.unit11() * 0.6;
        lat += 0.0008 * std::cos(heading);
        lon += 0.0008 * std::sin(heading);
      }
      pts.emplace_back(lat, lon);
      k2::shapes::ShapePointRecord p;
      p.shape_id = number;
      p.shape_pt_lat = lat;
      p.shape_pt_lon = lon;
      p.shape_pt_sequence = static_cast<std::uint32_t>(i + 1);
      p.shape_dist_traveled = dist;
      // Close to the length of one 0.0008 degree step along a meridian, in kilometres. It grows by
      // the same amount at the jump and at the repeat, so the distances stay strictly increasing.
      dist += 0.09;
      r.shapes.push_back(p);
    }
    k2::trips::TripRecord t;
    t.trip_id = SmallStr(fmt::format("T{:06}", s));
    // Has to match the position of "R" in trip_intern.route_id, appended before the loop.
    t.route_id = 1;
    t.shape_id = number;
    t.direction_id = static_cast<std::uint32_t>(s % 2);
    r.trips.push_back(t);
    const auto first = static_cast<std::uint32_t>(idx.rows.size());
    for (std::size_t k = 0; k < STOPS_PER_TRIP; ++k) {
      // Spreads the stops from the first point to the last: with 300 points, stop 1 sits at point
      // 299 / 29 = 10 and stop 29 at point 299.
      const std::size_t at = k * (points - 1) / (STOPS_PER_TRIP - 1);
      k2::stops::StopRecord stop;
      stop.stop_id = fmt::format("P{:06}_{:02}", s, k);
      stop.stop_lat = pts[at].first + 0.0002;
      stop.stop_lon = pts[at].second;
      r.stops.push_back(stop);
      idx.stop_intern.emplace_back(r.stops.back().stop_id);
      k2::stop_times::CompactStopTime row;
      row.stop = static_cast<std::uint32_t>(idx.stop_intern.size() - 1);
      row.stop_sequence = static_cast<std::uint32_t>(k + 1);
      // Trips start 10 s apart from 06:00:00 and wrap after 3600 shapes, so the latest starts at
      // 15:59:50; stops follow every 120 s.
      row.departure = static_cast<std::uint32_t>(6 * 3600 + s % 3600 * 10 + k * 120);
      // The same 0.09 per point as the shape's own distances, so a stop at point 10 gets 0.9, as
      // that point does.
      row.shape_dist_traveled = static_cast<float>(at * 0.09);
      row.line = static_cast<std::uint32_t>(idx.rows.size() + 2);
      idx.rows.push_back(row);
    }
    // Half-open range: the end is one past the trip's last row, and the next trip starts there.
    idx.trip_ranges[t.trip_id] = {first, static_cast<std::uint32_t>(idx.rows.size())};
  }
  using namespace gtfs_pipeline::k6_analytics;
  // The indexes are built once the records are complete and before the clock starts, so the
  // reported time covers the check alone.
  const StopTimesIndex st = StopTimesIndex::build(idx, trip_shape_map(r), r.trips);
  const ShapeIndex shape_index = ShapeIndex::build(r);
  const RailIndex rail = RailIndex::build(r);
  const gtfs_pipeline::k5_derived::DerivedData derived;
  const gtfs_config::ValidatorConfig config;
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  const auto t0 = std::chrono::steady_clock::now();
  check_remaining_analytics(r, derived, config, st, shape_index, rail.shapes, out, counter);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  fmt::print("remaining analytics: {} shapes of {} points, {} notices, {} ms\n", shapes, points, out.size(), ms);
  return 0;
}
