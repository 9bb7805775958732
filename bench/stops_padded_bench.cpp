// A stops.txt whose every row raises notices, as fixed-width exports give
// them: coordinates padded with spaces (stop_lat and stop_lon fail to parse,
// two notices a row), no stop_code column and empty zones (two held-back
// summaries). Times validate_stops over QV_BENCH_ROWS rows (default 200,000)
// and then the aggregation pass over the list it gives, behind a block of
// other notices as a feed's list holds them (its steps STP_004 and STP_005
// fold them).
//
//   build/bench/stops_padded_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/src/agency_resolver.hpp"
#include "pipeline/src/aggregation.hpp"
#include "pipeline/src/k2/stops.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace {

using gtfs_core::notice::Notice;

std::size_t bench_rows() {
  const char* env = std::getenv("QV_BENCH_ROWS");
  return env ? std::strtoull(env, nullptr, 10) : 200'000;
}

gtfs_pipeline::k1_parse::RawFile make_stops(std::size_t n) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = "stops.txt";
  f.headers = {"stop_id",   "stop_name",   "stop_desc",     "stop_lat",     "stop_lon", "stop_street",
               "stop_city", "stop_region", "stop_postcode", "stop_country", "zone_id"};
  f.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<platform::SmallStr> row;
    row.emplace_back(fmt::format("1_{:05}", i));
    row.emplace_back(fmt::format("Station {}", i % 9000));
    row.emplace_back("");
    row.emplace_back(fmt::format("  {:.6f}", 35.0 + static_cast<double>(i % 100000) * 1e-5));
    row.emplace_back(fmt::format(" {:.6f}", -80.0 - static_cast<double>(i % 77777) * 1e-5));
    for (int k = 0; k < 6; ++k) row.emplace_back("");
    f.rows.push_back(std::move(row));
  }
  return f;
}

const gtfs_pipeline::k1_parse::RawFile& stops_file() {
  static const auto file = make_stops(bench_rows());
  return file;
}

void BM_ValidateStopsPadded(benchmark::State& state) {
  const auto& file = stops_file();
  for (auto _ : state) {
    auto out = gtfs_pipeline::k2::stops::validate_stops(file);
    benchmark::DoNotOptimize(out.records.data());
    benchmark::DoNotOptimize(out.notices.data());
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(file.rows.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// The stops' notices behind as many notices of a rule no step touches.
std::vector<Notice> feed_list() {
  std::vector<Notice> list;
  std::uint32_t counter = 0;
  const std::size_t others = bench_rows();
  auto stops = gtfs_pipeline::k2::stops::validate_stops(stops_file()).notices;
  list.reserve(stops.size() + others);
  for (Notice& n : stops) list.push_back(std::move(n));
  for (std::size_t i = 0; i < others; ++i)
    list.push_back(
        gtfs_pipeline::notice_factory::build("K6", "k6", counter,
                                             {.rule_id = "ARC_018",
                                              .entity_type = gtfs_core::enums::EntityType::File,
                                              .entity_id = "stop_times.txt",
                                              .file = "stop_times.txt",
                                              .line = i + 2,
                                              .observed_value = "empty row",
                                              .message = fmt::format("'stop_times.txt' {}. satır boş.", i + 2)}));
  return list;
}

void BM_AggregateStopCoordinates(benchmark::State& state) {
  const gtfs_pipeline::k2::EntityRecords records;
  const gtfs_pipeline::k5_derived::CalendarTable calendar;
  gtfs_pipeline::agency_attribution::ResolverCache cache;
  const std::vector<Notice> base = feed_list();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Notice> list = base;
    state.ResumeTiming();
    gtfs_pipeline::aggregate_feed_level_notices(list, records, calendar, &cache);
    benchmark::DoNotOptimize(list.data());
    state.PauseTiming();
    list = {};
    state.ResumeTiming();
  }
  state.counters["notices_per_s"] =
      benchmark::Counter(static_cast<double>(base.size()), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ValidateStopsPadded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AggregateStopCoordinates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
