// The row checks of fare_rules.txt (unknown references, catch-all rules,
// uncovered routes and overlapping fares, FAR_010) over a generated table
// the size of a large tiled feed: 10,000 routes, 500 zones and 4 million
// rules, each naming a route and a zone pair; one rule in a thousand repeats
// the criteria of an earlier one under another fare. Without trips the
// zone-pair coverage returns at once, so the time is that of the row walks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k4_cross_ref/fare_rules.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using platform::SmallStr;

struct Feed {
  k2::EntityRecords records;
  gtfs_pipeline::k3_entity_graph::EntityMap map;
};

std::unique_ptr<Feed> make_feed(std::size_t rules) {
  auto feed = std::make_unique<Feed>();
  k2::EntityRecords& r = feed->records;
  constexpr std::size_t kRoutes = 10'000;
  constexpr std::size_t kZones = 500;
  std::uint32_t seed = 20240101;
  const auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  const auto columns = k2::row_access::ColumnTable::from_header(std::vector<std::string>{"stop_id", "zone_id"});
  for (std::size_t z = 0; z < kZones; ++z) {
    k2::stops::StopRecord stop;
    stop.stop_id = "S" + std::to_string(z);
    stop.raw.columns = columns;
    stop.raw.cells = {SmallStr(stop.stop_id), SmallStr("Z" + std::to_string(z))};
    r.stops.push_back(std::move(stop));
  }
  for (std::size_t i = 0; i < kRoutes; ++i) r.routes.emplace_back().route_id = "R" + std::to_string(i);
  for (const char* id : {"A", "B"}) {
    k2::fare_attributes::FareAttributeRecord fare;
    fare.fare_id = id;
    fare.price = 2.5;
    fare.currency_type = "EUR";
    r.fare_attributes.push_back(fare);
  }
  r.fare_rules.reserve(rules);
  for (std::size_t i = 0; i < rules; ++i) {
    k2::fare_rules::FareRuleRecord rule;
    if (i > 0 && rnd() % 1000 == 0) {
      rule = r.fare_rules[rnd() % i];
      rule.fare_id = "B";
    } else {
      rule.fare_id = "A";
      rule.route_id = "R" + std::to_string(i % kRoutes);
      rule.origin_id = "Z" + std::to_string(rnd() % kZones);
      rule.destination_id = "Z" + std::to_string((i / kRoutes) % kZones);
    }
    rule.line = i + 2;
    r.fare_rules.push_back(std::move(rule));
  }
  feed->map = gtfs_pipeline::k3_entity_graph::build(r).entity_map;
  return feed;
}

void BM_FareRuleRows(benchmark::State& state) {
  const auto feed = make_feed(static_cast<std::size_t>(state.range(0)));
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<gtfs_core::notice::Notice> notices;
    std::uint32_t counter = 0;
    gtfs_pipeline::k4_cross_ref::check_fare_rules(feed->records, feed->map, notices, counter);
    found = notices.size();
    benchmark::DoNotOptimize(notices);
  }
  state.counters["notices"] = static_cast<double>(found);
}

}  // namespace

BENCHMARK(BM_FareRuleRows)->Arg(4'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
