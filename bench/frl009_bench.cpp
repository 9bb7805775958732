// The zone-pair fare coverage (FRL_009) over a generated zone-priced feed:
// 500 zones, 2,000 stops, 100 routes, 100,000 trips of 30 stops (3 million
// stop_times rows), a few hundred distinct stop patterns per route and one
// priced rule per covered zone pair, so that most pairs are covered and the
// rest are reported.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k4_cross_ref/fare_zone_coverage.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using platform::SmallStr;

struct Feed {
  k2::EntityRecords records;
  gtfs_pipeline::k3_entity_graph::EntityMap map;
};

std::unique_ptr<Feed> make_feed(std::size_t zones, std::size_t trips) {
  auto feed = std::make_unique<Feed>();
  k2::EntityRecords& r = feed->records;
  constexpr std::size_t kStops = 2000;
  constexpr std::size_t kRoutes = 100;
  constexpr std::size_t kStopsPerTrip = 30;
  constexpr std::size_t kPatternsPerRoute = 300;
  std::uint32_t seed = 20240101;
  const auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };

  const auto columns = k2::row_access::ColumnTable::from_header(std::vector<std::string>{"stop_id", "zone_id"});
  for (std::size_t s = 0; s < kStops; ++s) {
    k2::stops::StopRecord stop;
    stop.stop_id = "S" + std::to_string(s);
    stop.raw.columns = columns;
    stop.raw.cells = {SmallStr(stop.stop_id), SmallStr("Z" + std::to_string(s % zones))};
    r.stops.push_back(std::move(stop));
  }
  for (std::size_t i = 0; i < kRoutes; ++i) {
    r.routes.emplace_back().route_id = "R" + std::to_string(i);
    r.trip_intern.route_id.emplace_back(r.routes.back().route_id);
  }
  k2::fare_attributes::FareAttributeRecord fare;
  fare.fare_id = "F";
  fare.price = 2.5;
  fare.currency_type = "EUR";
  r.fare_attributes.push_back(fare);
  // Every pair of zones that are at most 20 apart is priced.
  for (std::size_t o = 0; o < zones; ++o)
    for (std::size_t d = o; d < zones && d <= o + 20; ++d) {
      k2::fare_rules::FareRuleRecord rule;
      rule.fare_id = "F";
      rule.origin_id = "Z" + std::to_string(o);
      rule.destination_id = "Z" + std::to_string(d);
      r.fare_rules.push_back(std::move(rule));
    }

  // Each route has a fixed set of patterns: a run of consecutive stops from a
  // random start; its trips pick one pattern each.
  std::vector<std::vector<std::uint32_t>> patterns(kRoutes * kPatternsPerRoute);
  for (auto& p : patterns) {
    const std::uint32_t start = rnd() % kStops;
    for (std::size_t k = 0; k < kStopsPerTrip; ++k) p.push_back(static_cast<std::uint32_t>((start + k) % kStops));
  }
  std::vector<k2::stop_times::StopTimeRecord> stop_times;
  stop_times.reserve(trips * kStopsPerTrip);
  std::uint64_t line = 2;
  for (std::size_t t = 0; t < trips; ++t) {
    const std::size_t route = t % kRoutes;
    k2::trips::TripRecord trip;
    trip.trip_id = SmallStr("T" + std::to_string(t));
    trip.route_id = static_cast<std::uint32_t>(route + 1);
    r.trips.push_back(trip);
    const auto& p = patterns[route * kPatternsPerRoute + rnd() % kPatternsPerRoute];
    for (std::size_t k = 0; k < p.size(); ++k) {
      k2::stop_times::StopTimeRecord st;
      st.trip_id = trip.trip_id;
      st.stop_id = SmallStr(r.stops[p[k]].stop_id);
      st.stop_sequence = static_cast<std::uint32_t>(k);
      if (k == 0) st.drop_off_type = 1u;
      if (k + 1 == p.size()) st.pickup_type = 1u;
      st.line = line++;
      stop_times.push_back(std::move(st));
    }
  }
  r.stop_times_index = k2::stop_times::StopTimesIndex::from_records(stop_times);
  feed->map = gtfs_pipeline::k3_entity_graph::build(r).entity_map;
  return feed;
}

void BM_Frl009ZoneCoverage(benchmark::State& state) {
  const auto feed = make_feed(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<gtfs_core::notice::Notice> notices;
    std::uint32_t counter = 0;
    gtfs_pipeline::k4_cross_ref::check_fare_origin_destination_coverage(feed->records, feed->map, notices, counter);
    found = notices.empty() ? 0 : std::stoul(*notices[0].observed_value);
    benchmark::DoNotOptimize(notices);
  }
  state.counters["missing_pairs"] = static_cast<double>(found);
}

}  // namespace

BENCHMARK(BM_Frl009ZoneCoverage)->Args({500, 100'000})->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
