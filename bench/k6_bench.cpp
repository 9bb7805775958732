// Stage k6 over generated records: QV_BENCH_SHAPES shapes (default 100,000)
// of QV_BENCH_POINTS points (default 300), one trip of 30 stops per shape.
// Shapes run in corridors of 100 that share their stops; every other trip has
// no stop_sequence (so the shape-section family examines it), every 20th
// shape goes out and comes back 100 m beside itself, and a few trips are
// linked by in-seat transfers. Reports the stage time at one worker thread and
// at the machine's thread count, best of QV_BENCH_RUNS runs (default 3), and
// the speed-up.
#include <fmt/format.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "pipeline/src/k6_analytics/analytics.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using platform::SmallStr;

using bench::env_or;

using bench::Rng;

// Kilometres per degree of latitude. A degree of longitude is shorter by the cosine of the
// latitude, which is applied where positions are computed.
constexpr double KM_PER_DEG = 111.19492664455873;
constexpr std::size_t STOPS_PER_TRIP = 30;
constexpr std::size_t SHAPES_PER_CORRIDOR = 100;

// A plain ordered set of dates, or one built from a sorted date list.
template <class Set>
void fill_dates(Set& set, const std::vector<std::uint32_t>& days) {
  // Decided at compile time by what the set type offers. The days[0] in the test is not evaluated,
  // so an empty list does no harm there.
  if constexpr (requires { set.insert(days[0]); }) {
    for (auto d : days) set.insert(d);
  } else {
    set.add_dates(days);
    set.finish();
  }
}

struct Generated {
  k2::EntityRecords records;
  gtfs_pipeline::k5_derived::DerivedData derived;
};

Generated generate(std::size_t n_shapes, std::size_t n_points) {
  Generated g;
  k2::EntityRecords& r = g.records;
  Rng rng{20240101};
  // Rounded up: 250 shapes give 3 corridors, and the shape loop stops early in the last one.
  const std::size_t corridors = (n_shapes + SHAPES_PER_CORRIDOR - 1) / SHAPES_PER_CORRIDOR;
  const double step_km = 0.05;

  r.routes.reserve(corridors);
  r.stops.reserve(corridors * STOPS_PER_TRIP);
  r.shapes.reserve(n_shapes * n_points);
  r.trips.reserve(n_shapes);
  auto& idx = r.stop_times_index;
  idx.rows.reserve(n_shapes * STOPS_PER_TRIP);
  // Index 0 is the empty entry, so WK is service 1 and SAT is 2, the numbers given to the trips
  // below.
  r.trip_intern.service_id = {SmallStr(), SmallStr("WK"), SmallStr("SAT")};

  for (std::size_t c = 0; c < corridors; ++c) {
    // Corridor origins lie on a grid 0.2 degrees apart, 100 to a longitude step: corridor 250
    // starts at latitude 45.0 and longitude 135.4.
    const double lat0 = 35.0 + static_cast<double>(c % 100) * 0.2, lon0 = 135.0 + static_cast<double>(c / 100) * 0.2;
    const double angle = rng.unit11() * 3.14159;
    const double coslat = std::cos(lat0 * 0.017453292519943295);
    // Turns a distance along the corridor and one to its side into a position. At angle 0 the
    // corridor runs east and a positive side lies to the north. East distances use the cosine at
    // the origin: at latitude 35, 1 km east is about 0.011 degrees of longitude.
    const auto at = [&](double along_km, double side_km) {
      const double n = along_km * std::sin(angle) + side_km * std::cos(angle);
      const double e = along_km * std::cos(angle) - side_km * std::sin(angle);
      return std::pair{lat0 + n / KM_PER_DEG, lon0 + e / (KM_PER_DEG * coslat)};
    };
    const std::string route = fmt::format("R{}", c);
    k2::routes::RouteRecord rt;
    rt.route_id = route;
    rt.route_type = c % 10 == 0 ? 2u : 3u;
    r.routes.push_back(rt);
    r.trip_intern.route_id.emplace_back(route);
    const auto route_number = static_cast<std::uint32_t>(r.trip_intern.route_id.size() - 1);

    // The corridor's stops: near the line, two of them 300 m away.
    const std::size_t first_stop = idx.stop_intern.size();
    for (std::size_t k = 0; k < STOPS_PER_TRIP; ++k) {
      // Spreads the stops evenly over the corridor, half a gap in from each end. With 300 points
      // it is 150 * 0.05 = 7.5 km long, so the stops lie 0.25 km apart, from 0.125 to 7.375 km.
      const double along = (static_cast<double>(k) + 0.5) * static_cast<double>(n_points / 2) * step_km /
                           static_cast<double>(STOPS_PER_TRIP);
      const double side = (k == 7 || k == 21) ? 0.3 : 0.05 * rng.unit11();
      const auto [lat, lon] = at(along, side);
      k2::stops::StopRecord s;
      s.stop_id = fmt::format("C{}S{}", c, k);
      s.stop_lat = lat;
      s.stop_lon = lon;
      s.stop_name = fmt::format("Durak {} {}", c, k);
      // Has to precede the move of s into r.stops below. The stop's number is its position here,
      // which the trips compute as first_stop + k.
      idx.stop_intern.emplace_back(s.stop_id);
      r.stops.push_back(std::move(s));
    }

    for (std::size_t j = 0; j < SHAPES_PER_CORRIDOR; ++j) {
      const std::size_t s = c * SHAPES_PER_CORRIDOR + j;
      if (s >= n_shapes) break;
      const std::string shape = fmt::format("SH{}", s);
      r.shape_ids.emplace_back(shape);
      r.trip_intern.shape_id.emplace_back(shape);
      const auto shape_number = static_cast<std::uint32_t>(r.shape_ids.size() - 1);
      const bool out_and_back = s % 20 == 0;
      for (std::size_t i = 0; i < n_points; ++i) {
        // A plain shape takes half steps, so its points cover about the same length as one that
        // goes out and back with full steps.
        double along = static_cast<double>(i) * step_km * 0.5, side = 0.005 * rng.unit11();
        if (out_and_back) {
          const std::size_t half = n_points / 2;
          // The index runs up and then down again: of 300 points, 149 and 150 both lie at 7.45 km,
          // and the second half is moved 0.1 km to the side.
          along = static_cast<double>(i < half ? i : n_points - 1 - i) * step_km;
          if (i >= half) side += 0.1;
        }
        const auto [lat, lon] = at(along, side);
        k2::shapes::ShapePointRecord p;
        p.shape_id = shape_number;
        p.shape_pt_lat = lat;
        p.shape_pt_lon = lon;
        p.shape_pt_sequence = static_cast<std::uint32_t>(i + 1);
        r.shapes.push_back(p);
      }

      k2::trips::TripRecord t;
      t.trip_id = SmallStr(fmt::format("T{}", s));
      t.route_id = route_number;
      t.service_id = s % 7 == 0 ? 2 : 1;
      // Numbers the trip table's own list of shapes, while the points above use r.shape_ids; the
      // two sizes need not be equal.
      t.shape_id = static_cast<std::uint32_t>(r.trip_intern.shape_id.size() - 1);
      const auto first = static_cast<std::uint32_t>(idx.rows.size());
      for (std::size_t k = 0; k < STOPS_PER_TRIP; ++k) {
        k2::stop_times::CompactStopTime row;
        row.stop = static_cast<std::uint32_t>(first_stop + k);
        // The remainder is taken first, so start times spread by the minute over 600 minutes from
        // 06:00, with 90 seconds between stops. For s = 601 and k = 2 this is 21600 + 60 + 180
        // seconds, or 06:04:00.
        row.arrival = row.departure = static_cast<std::uint32_t>(6 * 3600 + s % 600 * 60 + k * 90);
        // The largest value marks a row without stop_sequence. It goes to the even s, which
        // include all out-and-back shapes, as those are multiples of 20.
        row.stop_sequence = s % 2 == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(k + 1);
        row.shape_dist_traveled = std::nanf("");
        row.line = static_cast<std::uint32_t>(idx.rows.size() + 2);
        idx.rows.push_back(row);
      }
      // A half-open range of rows, stored before the trip is moved away, as its id is the key.
      idx.trip_ranges[t.trip_id] = {first, static_cast<std::uint32_t>(idx.rows.size())};
      r.trips.push_back(std::move(t));
    }
  }
  // In-seat continuations from every 50th trip into the next two.
  for (std::size_t s = 0; s + 2 < n_shapes; s += 50)
    for (std::size_t d : {1, 2}) {
      // The loop bound keeps s + 2 below the number of shapes, so both target trips exist. Type 4
      // is the GTFS in-seat transfer.
      k2::transfers::TransferRecord tr;
      tr.from_trip_id = fmt::format("T{}", s);
      tr.to_trip_id = fmt::format("T{}", s + d);
      tr.transfer_type = 4;
      tr.line = r.transfers.size() + 2;
      r.transfers.push_back(std::move(tr));
    }
  std::vector<std::uint32_t> weekdays, saturdays;
  // Counting up works as the dates stay within one month. The WK service gets all 31 days; the
  // remainder 5 picks 6, 13, 20 and 27 January 2024, which are Saturdays.
  for (std::uint32_t day = 20240101; day <= 20240131; ++day) {
    weekdays.push_back(day);
    if (day % 7 == 5) saturdays.push_back(day);
  }
  fill_dates(g.derived.calendar["WK"], weekdays);
  fill_dates(g.derived.calendar["SAT"], saturdays);
  return g;
}

double run_ms(const Generated& g, int threads, std::size_t runs, std::map<std::string, std::size_t>& counts) {
  // The limit holds as long as this object lives, so it covers all runs and ends when the function
  // returns.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  const gtfs_config::ValidatorConfig cfg;
  const gtfs_pipeline::FilesContext files{{}, nullptr};
  double best = 1e300;
  for (std::size_t i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto out = gtfs_pipeline::k6_analytics::analyze_with_files(g.records, g.derived, cfg, 20240115, files);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, ms);
    // The clock has been read already, so counting is not timed. Clearing first leaves the counts
    // of the last run, not a sum over runs.
    counts.clear();
    for (const auto& n : out.notices) ++counts[n.rule_id];
  }
  return best;
}

}  // namespace

// The environment is set before any stage code runs. GTFS_QUIET is overwritten, while a
// QV_BENCH_TIMINGS value given by the caller is kept.
int main() {
  // With the timers on, the finer steps' lines too.
  if (std::getenv("QV_BENCH_TIMERS") == nullptr)
    setenv("GTFS_QUIET", "1", 1);
  else
    setenv("QV_BENCH_TIMINGS", "1", 0);
  const std::size_t shapes = env_or("QV_BENCH_SHAPES", 100'000);
  // At least 4 points, so that an out-and-back shape has two each way.
  const std::size_t points = std::max<std::uint64_t>(env_or("QV_BENCH_POINTS", 300), 4);
  // At least one run; with none, the best time would stay at its starting value of 1e300.
  const std::size_t runs = std::max<std::uint64_t>(env_or("QV_BENCH_RUNS", 3), 1);
  const auto t0 = std::chrono::steady_clock::now();
  const Generated g = generate(shapes, points);
  const double gen_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  fmt::print("records: {} shapes of {} points, {} trips, {} stop-time rows, {} stops (generated in {:.0f} ms)\n",
             shapes, points, g.records.trips.size(), g.records.stop_times_index.rows.size(), g.records.stops.size(),
             gen_ms);

  const int all = tbb::info::default_concurrency();
  std::map<std::string, std::size_t> counts_one, counts_all;
  const double one = run_ms(g, 1, runs, counts_one);
  const double many = run_ms(g, all, runs, counts_all);
  fmt::print("stage k6, 1 thread:   {:.0f} ms\n", one);
  fmt::print("stage k6, {} threads: {:.0f} ms\n", all, many);
  fmt::print("speed-up: {:.2f}x\n", one / many);
  for (const auto& [rule, n] : counts_all) fmt::print("  {}: {} notices\n", rule, n);
  // Both passes use the same records, so a different number of notices for a rule means the result
  // depends on the thread count, and the program exits with 1. The content of the notices is not
  // compared.
  if (counts_one != counts_all) {
    fmt::print("notice counts differ between thread counts\n");
    return 1;
  }
  return 0;
}
