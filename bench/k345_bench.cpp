// Stages k3, k4 and k5 over a generated feed, beside the time to only
// inflate that feed's stop_times.txt, in one run. The records are built in
// memory as stage k2 would hand them on: QV_BENCH_TRIPS trips (default
// 400,000) of QV_BENCH_STOPS stops (default 40), 16 million stop_times rows,
// routes of 50 trips each with one shape per route.
#include <isa-l/igzip_lib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/deflate.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"
#include "pipeline/src/k5_derived/derived.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using platform::SmallStr;
namespace k2 = gtfs_pipeline::k2;

// The fallback applies when the variable is unset. A value that does not start with a number is
// read by strtoull as 0, not as the fallback.
std::size_t env_or(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Fills whichever of these containers the index type has. The requires tests work because idx has
// a template-dependent type: a missing member makes the condition false and its branch is
// discarded, where in a plain function it would be a compile error.
template <typename I>
void add_trip_sets(I& idx, const SmallStr& trip, std::uint64_t line) {
  if constexpr (requires { idx.trip_id_set; }) idx.trip_id_set.insert(trip);
  if constexpr (requires { idx.trip_first_line; }) idx.trip_first_line.emplace(trip, line);
  if constexpr (requires { idx.trip_order; }) idx.trip_order.push_back(trip);
}

template <typename I>
void add_stop_sets(I& idx) {
  for (std::uint32_t n = 0; n < idx.stop_intern.size(); ++n) {
    if constexpr (requires { idx.stop_id_set; }) idx.stop_id_set.insert(idx.stop_intern[n]);
    if constexpr (requires { idx.stop_index; }) idx.stop_index.emplace(idx.stop_intern[n], n);
    if constexpr (requires { idx.stop_first_line; }) idx.stop_first_line.emplace(idx.stop_intern[n], 2);
  }
}

// The same stop_times rows in two forms: parsed, for the stages, and as CSV text, for the inflate
// comparison.
struct Feed {
  k2::EntityRecords records;
  std::string stop_times_csv;
};

Feed make_feed(std::size_t trips, std::size_t stops_per_trip) {
  Feed f;
  auto& r = f.records;
  // Rounded up, so a last partial group still gets a route: 400,000 trips give 8,000 routes and
  // 401 trips give 9. This keeps t / 50 below within range.
  const std::size_t routes = (trips + 49) / 50;
  // Four times the stops of a trip, but at least 100: 40 stops per trip give a pool of 160, and 10
  // give 100.
  const std::size_t pool = std::max<std::size_t>(stops_per_trip * 4, 100);
  std::uint32_t seed = 20240101;
  const auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  r.agency.emplace_back().agency_id = "A1";
  for (std::size_t i = 0; i < pool; ++i) {
    auto& s = r.stops.emplace_back();
    s.stop_id = "S" + std::to_string(i);
    s.stop_lat = 40.8 + (rnd() % 4000) / 10000.0;
    s.stop_lon = 28.7 + (rnd() % 6000) / 10000.0;
    s.line = i + 2;
  }
  r.calendar.emplace_back().service_id = "WK";
  // The stop numbers of each route, drawn once. Both the shape points and the stop times are made
  // from them, so the trips of a route call exactly at the points of its shape.
  std::vector<std::vector<std::uint32_t>> lines(routes);
  for (std::size_t ro = 0; ro < routes; ++ro) {
    auto& route = r.routes.emplace_back();
    route.route_id = "R" + std::to_string(ro);
    route.agency_id = "A1";
    // Trips refer to this table by ro + 1, which relies on the table already holding one entry at
    // index 0.
    r.trip_intern.route_id.emplace_back(route.route_id);
    // Shape names go into two tables in the same order: shape points are numbered by shape_ids and
    // trips by trip_intern.shape_id, so ro + 1 has to mean the same shape in both.
    r.shape_ids.emplace_back("SH" + std::to_string(ro));
    r.trip_intern.shape_id.emplace_back("SH" + std::to_string(ro));
    for (std::size_t k = 0; k < stops_per_trip; ++k) {
      const auto stop = static_cast<std::uint32_t>(rnd() % pool);
      lines[ro].push_back(stop);
      k2::shapes::ShapePointRecord p{};
      p.shape_id = static_cast<std::uint32_t>(ro + 1);
      p.shape_pt_sequence = static_cast<std::uint32_t>(k + 1);
      p.shape_pt_lat = *r.stops[stop].stop_lat;
      p.shape_pt_lon = *r.stops[stop].stop_lon;
      r.shapes.push_back(p);
    }
  }
  r.trip_intern.service_id.emplace_back("WK");
  auto& idx = r.stop_times_index;
  // Stop numbers start at 0, unlike the route and shape numbers, so number i is also the position
  // in r.stops. add_stop_sets reads this table and has to come after it is filled.
  for (std::size_t i = 0; i < pool; ++i) idx.stop_intern.emplace_back(r.stops[i].stop_id);
  add_stop_sets(idx);
  idx.rows.reserve(trips * stops_per_trip);
  f.stop_times_csv = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
  // An estimate of 40 bytes per row. With the default sizes the longest row, such as
  // T399999,05:00:00,05:00:00,S159,40 and its line feed, takes 34.
  f.stop_times_csv.reserve(trips * stops_per_trip * 40);
  std::uint32_t line = 2;
  char buf[128];
  for (std::size_t t = 0; t < trips; ++t) {
    const std::size_t ro = t / 50;
    const SmallStr id("T" + std::to_string(t));
    auto& trip = r.trips.emplace_back();
    trip.trip_id = id;
    trip.route_id = static_cast<std::uint32_t>(ro + 1);
    trip.service_id = 1;
    trip.shape_id = static_cast<std::uint32_t>(ro + 1);
    const auto first = static_cast<std::uint32_t>(idx.rows.size());
    // Called before the trip's rows are added, while line is still the number of its first row.
    add_trip_sets(idx, id, line);
    // Trips of a route leave every ten minutes from 05:00, so the 50th starts at 13:10.
    const std::uint32_t start = 5 * 3600 + static_cast<std::uint32_t>(t % 50) * 600;
    for (std::size_t k = 0; k < stops_per_trip; ++k) {
      k2::stop_times::CompactStopTime c;
      c.stop = lines[ro][k];
      c.arrival = c.departure = start + static_cast<std::uint32_t>(k) * 120;
      c.stop_sequence = static_cast<std::uint32_t>(k + 1);
      c.line = line++;
      idx.rows.push_back(c);
      // Start times and the two-minute steps are whole minutes, so the seconds can be written as a
      // fixed 00. Trip 1 at k = 2 has 18000 + 600 + 240 = 18840 seconds, written as 05:14:00 with
      // stop_sequence 3.
      const int n = std::snprintf(buf, sizeof buf, "T%zu,%02u:%02u:00,%02u:%02u:00,S%u,%zu\n", t, c.arrival / 3600,
                                  c.arrival / 60 % 60, c.arrival / 3600, c.arrival / 60 % 60, c.stop, k + 1);
      f.stop_times_csv.append(buf, static_cast<std::size_t>(n));
    }
    // A half-open range of row positions: with 40 stops, trip 0 has 0 to 40 and trip 1 has 40 to
    // 80.
    idx.trip_ranges.emplace(id, std::make_pair(first, static_cast<std::uint32_t>(idx.rows.size())));
  }
  idx.data_rows = idx.rows.size();
  idx.build_trip_stops();
  return f;
}

using qv_bench::deflate_raw;

// Inflate into a fixed buffer, as the streamed reader does; returns the bytes.
std::size_t inflate_all(const std::vector<std::uint8_t>& in) {
  inflate_state s;
  isal_inflate_init(&s);
  // Zero selects raw deflate data, with no gzip or zlib header and no checksum to verify.
  s.crc_flag = 0;
  s.next_in = const_cast<std::uint8_t*>(in.data());
  // The whole input is handed over at once, so the loop never refills it. The field has 32 bits,
  // so the deflated data has to stay below 4 GiB.
  s.avail_in = static_cast<std::uint32_t>(in.size());
  std::vector<std::uint8_t> buf(1 << 20);
  std::size_t total = 0;
  while (s.block_state != ISAL_BLOCK_FINISH) {
    // Each pass overwrites the buffer from its start; the output is counted, not kept.
    s.next_out = buf.data();
    s.avail_out = static_cast<std::uint32_t>(buf.size());
    if (isal_inflate(&s) != ISAL_DECOMP_OK) throw std::runtime_error("inflate failed");
    total += buf.size() - s.avail_out;
  }
  return total;
}

}  // namespace

int main() {
  const std::size_t trips = env_or("QV_BENCH_TRIPS", 400000);
  const std::size_t stops = env_or("QV_BENCH_STOPS", 40);
  Feed feed = make_feed(trips, stops);
  const auto deflated = deflate_raw(feed.stop_times_csv);
  const std::size_t rows = feed.records.stop_times_index.rows.size();
  // Kept for the check on the inflated size, because the text is emptied next.
  const std::size_t plain = feed.stop_times_csv.size();
  feed.stop_times_csv = {};

  // Larger than a real timing, so the first run replaces it. Each stage keeps its own best, so the
  // total below may combine different runs.
  double best_k3 = 1e300, best_k4 = 1e300, best_k5 = 1e300, best_inflate = 1e300;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    auto k3 = gtfs_pipeline::k3_entity_graph::build(feed.records);
    best_k3 = std::min(best_k3, ms_since(t0));
    t0 = Clock::now();
    const gtfs_pipeline::FilesContext files{{}, nullptr};
    auto k4 = gtfs_pipeline::k4_cross_ref::check_with_files_and_whitespace_roots(feed.records, k3.entity_map, 20240101,
                                                                                 files, {});
    best_k4 = std::min(best_k4, ms_since(t0));
    t0 = Clock::now();
    // Built anew in each run, so that stage k5 starts from empty data every time.
    gtfs_pipeline::k5_derived::DerivedData derived;
    std::vector<gtfs_core::notice::Notice> notices;
    std::uint32_t counter = 0;
    gtfs_pipeline::k5_derived::build_shape_geometry(feed.records, k3.entity_map, derived, notices, counter);
    gtfs_pipeline::k5_derived::build_calendar_bitmap(feed.records, derived);
    gtfs_pipeline::k5_derived::build_spatial_index(feed.records, derived);
    gtfs_pipeline::k5_derived::build_pathway_graph(feed.records, derived);
    gtfs_pipeline::k5_derived::build_fare_network(feed.records, derived);
    best_k5 = std::min(best_k5, ms_since(t0));
    if (run == 0)
      std::printf("notices: k3 %zu, k4 %zu, k5 %zu\n", k3.notices.size(), k4.notices.size(), notices.size());
    t0 = Clock::now();
    // The size check sits inside the timed span, but costs nothing beside the inflating. It
    // confirms that the whole text came out.
    if (inflate_all(deflated) != plain) throw std::runtime_error("inflated size differs");
    best_inflate = std::min(best_inflate, ms_since(t0));
  }
  const double total = best_k3 + best_k4 + best_k5;
  const double mrows = static_cast<double>(rows) / 1e6;
  std::printf("rows %zu (%zu trips x %zu stops), stop_times.txt %.1f MB, deflated %.1f MB\n", rows, trips, stops,
              plain / 1e6, deflated.size() / 1e6);
  std::printf("k3 %.1f ms, k4 %.1f ms, k5 %.1f ms, k3+k4+k5 %.1f ms (%.2f ms per million rows)\n", best_k3, best_k4,
              best_k5, total, total / mrows);
  std::printf("inflate only %.1f ms (%.2f ms per million rows); k3+k4+k5 / inflate = %.2f\n", best_inflate,
              best_inflate / mrows, total / best_inflate);
  return 0;
}
