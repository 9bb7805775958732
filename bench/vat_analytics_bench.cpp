// The route-set family over generated records, in two networks:
// - a city: QV_BENCH_STOPS stops (default 100,000) on a square grid 100 m
//   apart, so that whole rows of stops share one latitude, and
//   QV_BENCH_ROUTES routes (default 5,000) that wander 40 stops over it with
//   QV_BENCH_TRIPS trips each (default 20), some transfers, a dated calendar,
//   and 500 stop pairs of their own, half of them within 200 m of the grid;
// - near-copies: 300 routes of 200 stops along one line, each shifted by 10
//   stops against the one before, with its own dated service, so that every
//   pair of routes gets its stop sets and its days compared;
// - one spot: 50,000 stops at one position, all served by the same 4 routes,
//   so that every busy stop has every other one within reach.
// Prints the family's time for each.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "pipeline/src/k6_analytics/vat_analytics.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using platform::SmallStr;

using bench::env_or;

using bench::Rng;

// Fills the records, the interned id columns and the calendar by hand, then times the checks over
// them in `run`. Trips refer to stops, routes and services by position in the interned columns, so
// those must be added before the trip that uses them.
struct Builder {
  k2::EntityRecords r;
  gtfs_pipeline::k5_derived::DerivedData derived;

  // Adds the stop to the record list and the intern column together, so one position serves both.
  // That position is returned and is what `trip` takes. Positions 0, 3, 6 and so on get a name.
  std::uint32_t stop(const std::string& id, double lat, double lon) {
    k2::stops::StopRecord s;
    s.stop_id = id;
    s.stop_lat = lat;
    s.stop_lon = lon;
    if (r.stops.size() % 3 == 0) s.stop_name = "Durak " + id;
    r.stops.push_back(std::move(s));
    r.stop_times_index.stop_intern.emplace_back(id);
    return static_cast<std::uint32_t>(r.stop_times_index.stop_intern.size() - 1);
  }
  // Appends without looking for an equal value, so a second call with the same string gives a
  // second number. Callers intern an id once and reuse the number.
  static std::uint32_t intern(std::vector<SmallStr>& column, const std::string& v) {
    column.emplace_back(v);
    return static_cast<std::uint32_t>(column.size() - 1);
  }
  void route(const std::string& id) {
    k2::routes::RouteRecord rt;
    rt.route_id = id;
    rt.route_type = 3;
    r.routes.push_back(std::move(rt));
  }
  // One trip calling at `stops`, `hop` seconds apart from `start`.
  void trip(const std::string& id, std::uint32_t route, std::uint32_t service, std::uint32_t shape,
            const std::vector<std::uint32_t>& stops, std::uint32_t start, std::uint32_t hop, std::uint32_t extra) {
    k2::trips::TripRecord t;
    t.trip_id = SmallStr(id);
    t.route_id = route;
    t.service_id = service;
    t.shape_id = shape;
    r.trips.push_back(t);
    auto& idx = r.stop_times_index;
    // The trip's rows are appended as one block, and the range stored below is half-open: the
    // first row and one past the last.
    const auto first = static_cast<std::uint32_t>(idx.rows.size());
    for (std::uint32_t k = 0; k < stops.size(); ++k) {
      k2::stop_times::CompactStopTime row;
      row.stop = stops[k];
      row.stop_sequence = k + 1;
      // Only the last call gets `extra`: with start 18000, hop 90 and extra 900, the 40th stop is
      // reached at 18000 + 39 * 90 + 900 = 22410 instead of 21510.
      row.arrival = row.departure = start + k * hop + (k + 1 == stops.size() ? extra : 0);
      row.line = static_cast<std::uint32_t>(idx.rows.size() + 2);
      idx.rows.push_back(row);
    }
    idx.trip_ranges[t.trip_id] = {first, static_cast<std::uint32_t>(idx.rows.size())};
  }
  // Bit n of the mask picks the days, counted from 0, that leave n when divided by 7; a mask of 0
  // gives no dates.
  void service(const std::string& id, std::uint32_t weekday_mask) {
    std::vector<std::uint32_t> dates;
    for (std::uint32_t day = 0; day < 365; ++day)
      if (weekday_mask >> (day % 7) & 1) {
        // Keeping the day of the month within 1 to 28 gives a date that exists in every month, but
        // costs order and uniqueness: day 27 gives 20250128, while days 0 and 28 both give
        // 20250101.
        const std::uint32_t month = day / 31 % 12 + 1, dom = day % 28 + 1;
        dates.push_back(2025 * 10000 + month * 100 + dom);
      }
    // `unique` drops only neighbouring equals, so the sort must come first.
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    derived.calendar.emplace(id, gtfs_pipeline::k5_derived::ServiceDates::from_dates(dates));
  }

  void run(const char* name) {
    using namespace gtfs_pipeline::k6_analytics;
    // Built before the clock starts, so the printed time covers the checks alone.
    const StopTimesIndex st = StopTimesIndex::build(r.stop_times_index, trip_shape_map(r), r.trips);
    const gtfs_config::ValidatorConfig config;
    std::vector<gtfs_core::notice::Notice> out;
    std::uint32_t counter = 0;
    const auto t0 = std::chrono::steady_clock::now();
    check_vat_analytics(r, derived, config, st, out, counter);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Indexed by the last digit of the rule id, so VAT_005 counts in slot 5. Notices of other
    // rules show only in the total.
    std::size_t by_rule[9] = {};
    for (const auto& n : out)
      if (n.rule_id.starts_with("VAT_")) ++by_rule[n.rule_id.back() - '0'];
    fmt::print(
        "{}: {} stops, {} routes, {} trips, {} stop times; {} notices (VAT_001 {}, VAT_002 {}, VAT_003 {}, "
        "VAT_005 {}, VAT_007 {}); {} ms\n",
        name, r.stops.size(), r.routes.size(), r.trips.size(), r.stop_times_index.rows.size(), out.size(), by_rule[1],
        by_rule[2], by_rule[3], by_rule[5], by_rule[7], ms);
  }
};

void city() {
  const std::uint64_t n_stops = env_or("QV_BENCH_STOPS", 100'000);
  const std::uint64_t n_routes = env_or("QV_BENCH_ROUTES", 5'000);
  const std::uint64_t n_trips = env_or("QV_BENCH_TRIPS", 20);
  Rng rng{7};
  Builder b;
  // For 100,000 stops the side is 317 and there are 316 rows, the last holding only 145 stops.
  const auto side = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(n_stops))));
  std::vector<std::uint32_t> grid;
  for (std::uint64_t i = 0; i < n_stops; ++i)
    grid.push_back(b.stop(fmt::format("S{:06}", i), 41.0 + static_cast<double>(i / side) * 0.0009,
                          29.0 + static_cast<double>(i % side) * 0.0012));
  const std::uint64_t rows = (n_stops + side - 1) / side;
  for (const char* s : {"WK", "SA", "SU"}) b.service(s, s[0] == 'W' ? 0x1F : s[1] == 'A' ? 0x20 : 0x40);
  auto& in = b.r.trip_intern;
  // Same order as the ids given to the calendar above; the strings must match, as they are what
  // ties a trip's service to its dates.
  const std::uint32_t services[] = {Builder::intern(in.service_id, "WK"), Builder::intern(in.service_id, "SA"),
                                    Builder::intern(in.service_id, "SU")};
  for (std::uint64_t route = 0; route < n_routes; ++route) {
    const std::string id = fmt::format("R{:05}", route);
    b.route(id);
    const std::uint32_t rn = Builder::intern(in.route_id, id);
    const std::uint32_t shape = Builder::intern(in.shape_id, fmt::format("SH{:05}", route));
    std::uint64_t row = rng.below(rows), col = rng.below(side);
    std::vector<std::uint32_t> stops;
    for (int k = 0; k < 40; ++k) {
      // The walk may enter the unfilled end of the last row; such a step adds no stop, so a route
      // can have fewer than 40.
      if (row * side + col < n_stops) stops.push_back(grid[row * side + col]);
      // A step that would leave the grid turns back instead: from row 0, case 1 goes to row 1.
      switch (rng.below(4)) {
        case 0:
          row = row + 1 < rows ? row + 1 : row - 1;
          break;
        case 1:
          row = row > 0 ? row - 1 : row + 1;
          break;
        case 2:
          col = col + 1 < side ? col + 1 : col - 1;
          break;
        default:
          col = col > 0 ? col - 1 : col + 1;
          break;
      }
    }
    // Trips leave every 30 minutes from 05:00 and take the three services in turn. Trips 3, 10 and
    // 17 of the default 20 reach their last stop 15 minutes late, one in each service.
    for (std::uint64_t t = 0; t < n_trips; ++t)
      b.trip(fmt::format("{}-{:03}", id, t), rn, services[t % 3], shape, stops,
             static_cast<std::uint32_t>(5 * 3600 + t * 1800), 90, t % 7 == 3 ? 900 : 0);
  }
  // Stop pairs of their own, every other one within 200 m of the grid.
  for (int c = 0; c < 500; ++c) {
    const std::string id = fmt::format("C{:03}", c);
    // Odd pairs lie between the latitudes of grid rows 0 and 1, even ones about 11 km south of row
    // 0.
    const double lat = c % 2 ? 41.0 + 0.0005 : 40.9;
    const double lon = 29.0 + c * 0.003;
    const std::uint32_t a = b.stop(id + "a", lat, lon), z = b.stop(id + "b", lat, lon + 0.0012);
    b.route(id);
    b.trip("T" + id, Builder::intern(in.route_id, id), services[0], 0, {a, z}, 6 * 3600, 120, 0);
  }
  for (std::uint64_t i = 0; i < n_stops; i += 50) {
    // Transfers name their stops by id string, not by interned number as trips do.
    k2::transfers::TransferRecord t;
    t.from_stop_id = fmt::format("S{:06}", i);
    t.to_stop_id = fmt::format("S{:06}", i + 1);
    b.r.transfers.push_back(std::move(t));
  }
  b.run("city");
}

void near_copies() {
  Builder b;
  std::vector<std::uint32_t> line;
  // Long enough for the last route, which ends before stop 299 * 10 + 200 = 3190.
  for (int i = 0; i < 3200; ++i)
    line.push_back(b.stop(fmt::format("L{:04}", i), 40.0 + i * 0.002, 30.0 + (i % 2) * 0.01));
  auto& in = b.r.trip_intern;
  Rng rng{11};
  for (int route = 0; route < 300; ++route) {
    const std::string id = fmt::format("N{:03}", route);
    b.route(id);
    const std::string service = "SV" + id;
    // Adding 1 keeps the draw from giving mask 0, a service without dates.
    b.service(service, static_cast<std::uint32_t>(1 + rng.below(127)));
    const std::uint32_t rn = Builder::intern(in.route_id, id), sn = Builder::intern(in.service_id, service);
    // Neighbouring routes share 190 of their 200 stops; routes 20 or more apart share none.
    const std::vector<std::uint32_t> stops(line.begin() + route * 10, line.begin() + route * 10 + 200);
    for (int t = 0; t < 4; ++t) b.trip(fmt::format("{}-{}", id, t), rn, sn, 0, stops, 6 * 3600 + t * 3600, 60, 0);
  }
  b.run("near-copies");
}

void one_spot() {
  Builder b;
  std::vector<std::uint32_t> stops;
  for (int i = 0; i < 50'000; ++i) stops.push_back(b.stop(fmt::format("P{:05}", i), 41.0, 29.0));
  auto& in = b.r.trip_intern;
  const std::uint32_t sn = Builder::intern(in.service_id, "WK");
  for (int route = 0; route < 4; ++route) {
    const std::string id = fmt::format("O{}", route);
    b.route(id);
    // A hop of one second keeps the 50,000 calls within a day: the last is at 21600 + 49999 =
    // 71599, or 19:53:19.
    b.trip("T" + id, Builder::intern(in.route_id, id), sn, 0, stops, 6 * 3600, 1, 0);
  }
  b.run("one spot");
}

}  // namespace

// Each network has its own `Builder`, so no records carry over from one to the next.
int main() {
  city();
  near_copies();
  one_spot();
  return 0;
}
