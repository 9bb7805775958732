// The calendar, operational (with vehicle blocks) and route-headway families
// over generated records shaped like bench/gen_feed.py: QV_BENCH_TRIPS trips
// (default 400,000) of QV_BENCH_STOPS stops (default 40, so 16 million
// stop_times rows), 50 trips per route leaving every 10 minutes and all 50 in
// one block_id, so that each block holds trips that overlap in time.
// Weekday and weekend services over two years. Reports each family's time,
// best of QV_BENCH_RUNS runs (default 3), and its notice count.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "config/validator_config.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/calendar_analytics.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"
#include "pipeline/src/k6_analytics/operational_analytics.hpp"
#include "pipeline/src/k6_analytics/route_headway.hpp"
#include "pipeline/src/k6_analytics/vehicle_blocks.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
namespace k6 = gtfs_pipeline::k6_analytics;
using platform::SmallStr;

using bench::env_or;

// Sets the size of a route and of its block alike, and with it the span of departures: the 50th
// trip leaves 49 × 10 minutes after the first.
constexpr std::size_t TRIPS_PER_ROUTE = 50;

struct Generated {
  k2::EntityRecords records;
  gtfs_pipeline::k5_derived::DerivedData derived;
};

// The route count rounds up, so 120 trips give 3 routes, the last with 20 trips. Needs at least
// one stop per trip; main raises smaller settings.
Generated generate(std::size_t trips, std::size_t stops_per_trip) {
  Generated g;
  k2::EntityRecords& r = g.records;
  auto& idx = r.stop_times_index;
  const std::size_t routes = (trips + TRIPS_PER_ROUTE - 1) / TRIPS_PER_ROUTE;
  // Four times the stops of a trip, and at least 100: 40 stops draw from 160. The pool is always
  // larger than a trip, so the draw below cannot run out of stops.
  const std::size_t pool = std::max<std::size_t>(stops_per_trip * 4, 100);
  std::uint64_t seed = 20240101;
  const auto next = [&] {
    // A linear congruential step that wraps at 64 bits. The low bits of such a sequence repeat
    // after short periods, so only the top 31 are used.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (std::size_t s = 0; s < pool; ++s) {
    k2::stops::StopRecord stop;
    stop.stop_id = fmt::format("S{}", s);
    stop.stop_name = fmt::format("Durak {}", s);
    idx.stop_intern.emplace_back(stop.stop_id);
    r.stops.push_back(std::move(stop));
  }
  // Position 0 is the empty id, which puts WK at 1 and WE at 2, the numbers the trips use below.
  r.trip_intern.service_id = {SmallStr(), SmallStr("WK"), SmallStr("WE")};
  r.routes.reserve(routes);
  r.trips.reserve(trips);
  idx.rows.reserve(trips * stops_per_trip);
  std::vector<std::uint32_t> line(stops_per_trip);
  for (std::size_t t = 0; t < trips; ++t) {
    const std::size_t route = t / TRIPS_PER_ROUTE;
    // The first trip of each route creates the route, its block and its stop pattern. `line` then
    // stays unchanged for the other 49 trips, so they all visit the same stops in the same order,
    // whatever their direction.
    if (t % TRIPS_PER_ROUTE == 0) {
      k2::routes::RouteRecord rt;
      rt.route_id = fmt::format("R{}", route);
      rt.route_short_name = fmt::format("{}", route + 1);
      rt.route_type = 3u;
      r.routes.push_back(rt);
      r.trip_intern.route_id.emplace_back(rt.route_id);
      r.trip_intern.block_id.emplace_back(fmt::format("B{}", route));
      // Distinct stops of the pool, as a partial shuffle draws them.
      std::vector<std::uint32_t> all(pool);
      for (std::size_t k = 0; k < pool; ++k) all[k] = static_cast<std::uint32_t>(k);
      for (std::size_t k = 0; k < stops_per_trip; ++k) {
        // Position k swaps with one from k to the end, so stops already drawn are never picked
        // again: with a pool of 160, k = 39 chooses among the remaining 121.
        std::swap(all[k], all[k + next() % (pool - k)]);
        line[k] = all[k];
      }
    }
    k2::trips::TripRecord trip;
    trip.trip_id = SmallStr(fmt::format("T{}", t));
    trip.route_id = static_cast<std::uint32_t>(route + 1);
    trip.block_id = static_cast<std::uint32_t>(route + 1);
    // Every third trip, starting with trip 0, is a weekend one; the other two run on weekdays.
    trip.service_id = t % 3 ? 1 : 2;
    trip.direction_id = static_cast<std::uint32_t>(t % 2);
    trip.line = t + 2;
    const auto first = static_cast<std::uint32_t>(idx.rows.size());
    // Seconds after midnight: trip 0 of a route leaves at 05:00 and trip 49 at 13:10.
    std::uint32_t when = static_cast<std::uint32_t>(5 * 3600 + (t % TRIPS_PER_ROUTE) * 600);
    for (std::size_t k = 0; k < stops_per_trip; ++k) {
      k2::stop_times::CompactStopTime row;
      row.stop = line[k];
      row.arrival = row.departure = when;
      row.stop_sequence = static_cast<std::uint32_t>(k + 1);
      row.line = static_cast<std::uint32_t>(idx.rows.size() + 2);
      idx.rows.push_back(row);
      // Adds 60 to 179 seconds, so times strictly increase along a trip. With 40 stops a trip
      // lasts at least 39 minutes, longer than the 10 minutes to the next departure in its block.
      when += static_cast<std::uint32_t>(60 + next() % 120);
    }
    idx.trip_ranges[trip.trip_id] = {first, static_cast<std::uint32_t>(idx.rows.size())};
    r.trips.push_back(std::move(trip));
  }
  // The calendar is filled directly instead of being derived from calendar records. The two masks
  // share no bit, so no date belongs to both services.
  g.derived.calendar["WK"].add_range(20240101, 20251231, 0x1F);
  g.derived.calendar["WE"].add_range(20240101, 20251231, 0x60);
  for (auto& [id, dates] : g.derived.calendar) dates.finish();
  return g;
}

}  // namespace

int main() {
  // With the timers on, the finer steps' lines too.
  if (std::getenv("QV_BENCH_TIMERS") == nullptr)
    setenv("GTFS_QUIET", "1", 1);
  else
    setenv("QV_BENCH_TIMINGS", "1", 0);
  // A setting of 0, or text that is no number, is raised to the minimum. Without at least one run,
  // `best` would keep its starting value of 1e300.
  const std::size_t trips = std::max<std::uint64_t>(env_or("QV_BENCH_TRIPS", 400'000), 1);
  const std::size_t stops = std::max<std::uint64_t>(env_or("QV_BENCH_STOPS", 40), 2);
  const std::size_t runs = std::max<std::uint64_t>(env_or("QV_BENCH_RUNS", 3), 1);
  const Generated g = generate(trips, stops);
  // Built once before any clock starts, so its cost appears in none of the reported times.
  const k6::StopTimesIndex index =
      k6::StopTimesIndex::build(g.records.stop_times_index, k6::trip_shape_map(g.records), g.records.trips);
  const gtfs_config::ValidatorConfig cfg;
  fmt::print("{} trips, {} stop_times rows\n", trips, g.records.stop_times_index.rows.size());
  using Family = std::function<void(std::vector<gtfs_core::notice::Notice>&, std::uint32_t&)>;
  // The families hold references to the locals above. The fixed date 20240615 lies inside the
  // calendar's two years and keeps results independent of the day of the run. The indented entry
  // is a part of the one before it, timed again by itself, so the times must not be summed.
  const std::pair<const char*, Family> families[] = {
      {"route_headway", [&](auto& out, auto& c) { k6::check_route_headway(g.records, cfg, index, out, c); }},
      {"calendar_analytics",
       [&](auto& out, auto& c) { k6::check_calendar_analytics(g.records, g.derived, cfg, 20240615, out, c); }},
      {"operational_analytics",
       [&](auto& out, auto& c) { k6::check_operational_analytics(g.records, g.derived, index, 20240615, out, c); }},
      {"  of which block overlaps",
       [&](auto& out, auto& c) { k6::check_block_overlaps(g.records, g.derived, index, out, c); }},
  };
  for (const auto& [name, family] : families) {
    double best = 1e300;
    std::size_t notices = 0;
    for (std::size_t i = 0; i < runs; ++i) {
      // A fresh list and counter for each run, so the count printed is that of one run. Growing
      // the list is timed; releasing it happens after the clock is read.
      std::vector<gtfs_core::notice::Notice> out;
      std::uint32_t counter = 0;
      const auto t0 = std::chrono::steady_clock::now();
      family(out, counter);
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      notices = out.size();
    }
    fmt::print("{:<24} {:>9.1f} ms  {:>8} notices\n", name, best, notices);
  }
  return 0;
}
