// The calendar bitmap over services that span the whole date range, and the
// resolver's shared stop index over many stop-time rows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "core/src/notice.hpp"
#include "pipeline/src/agency_resolver.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/calendar_bitmap.hpp"

namespace {

using namespace gtfs_pipeline;

// The records are built once, untimed, and each iteration fills a new table, so no dates carry
// over from the run before.
void BM_CalendarBitmapWideServices(benchmark::State& state) {
  k2::EntityRecords records;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    k2::calendar::CalendarRecord c;
    c.service_id = std::to_string(i);
    // Three weekdays out of seven over 1900 to 9999: about 2.96 million days, so some 1.27 million
    // dates per service. That makes a store of one item per date costly.
    c.monday = c.wednesday = c.saturday = 1u;
    c.start_date = k2::common::ServiceDate{1900, 1, 1};
    c.end_date = k2::common::ServiceDate{9999, 12, 31};
    records.calendar.push_back(std::move(c));
  }
  std::uint64_t dates = 0, stored = 0;
  for (auto _ : state) {
    k5_derived::CalendarTable table;
    k5_derived::build_calendar_bitmap(records, table);
    // Reset in each iteration so that the counters describe one table, not the sum over
    // iterations. This walk is inside the timed part.
    dates = stored = 0;
    for (const auto& [id, d] : table) {
      dates += d.size();
      stored += d.stored_items();
    }
    benchmark::DoNotOptimize(table);
  }
  state.counters["active_dates"] = static_cast<double>(dates);
  state.counters["stored_items"] = static_cast<double>(stored);
}
BENCHMARK(BM_CalendarBitmapWideServices)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ResolverSharedStopIndex(benchmark::State& state) {
  k2::EntityRecords r;
  const std::int64_t trips = state.range(0), stops_per_trip = 20, stop_count = 5000;
  for (int a = 0; a < 4; ++a) {
    k2::agency::AgencyRecord ag;
    ag.agency_id = fmt::format("A{}", a);
    r.agency.push_back(ag);
    k2::routes::RouteRecord route;
    route.route_id = fmt::format("R{}", a);
    route.agency_id = ag.agency_id;
    r.routes.push_back(route);
    r.trip_intern.route_id.emplace_back(route.route_id);
  }
  for (std::int64_t s = 0; s < stop_count; ++s) {
    k2::stops::StopRecord st;
    st.stop_id = fmt::format("S{}", s);
    r.stops.push_back(st);
    r.stop_times_index.stop_intern.emplace_back(st.stop_id);
  }
  for (std::int64_t t = 0; t < trips; ++t) {
    k2::trips::TripRecord trip;
    trip.trip_id = platform::SmallStr(fmt::format("T{}", t));
    // The values run from 1 to 4, so R0 must stand at position 1 of the interned route ids, behind
    // one earlier entry.
    trip.route_id = static_cast<std::uint32_t>(1 + t % 4);
    const auto first = static_cast<std::uint32_t>(r.stop_times_index.rows.size());
    for (std::int64_t k = 0; k < stops_per_trip; ++k) {
      k2::stop_times::CompactStopTime row;
      // Stops within a trip are 13 apart, so its 20 stops are distinct. Trips of different
      // agencies meet at the same stops: trip 0 at k = 7 and trip 13 at k = 0 both use stop 91.
      row.stop = static_cast<std::uint32_t>((t * 7 + k * 13) % stop_count);
      r.stop_times_index.rows.push_back(row);
    }
    // A half-open range of row positions; the id is read here because the next line moves the trip
    // away.
    r.stop_times_index.trip_ranges[trip.trip_id] = {first, static_cast<std::uint32_t>(r.stop_times_index.rows.size())};
    r.trips.push_back(std::move(trip));
  }
  for (auto _ : state) {
    // Constructed inside the loop, so each iteration pays for the resolver as well as the stop
    // index.
    const agency_attribution::AgencyResolver resolver(r);
    benchmark::DoNotOptimize(resolver.shared(gtfs_core::agency::SharedKind::Stop).sets.size());
  }
  state.counters["rows"] = static_cast<double>(r.stop_times_index.rows.size());
}
// 50,000 trips of 20 stops give 1 million rows.
BENCHMARK(BM_ResolverSharedStopIndex)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
