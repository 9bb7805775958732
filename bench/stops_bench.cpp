// validate_stops over a generated stops.txt of QV_BENCH_ROWS rows (default
// 1,000,000), already parsed as stage k1 hands it on; reports rows per second.
// "clean": every field filled and valid; "sparse": no stop_code, zone_id or
// stop_desc, so every row feeds the held-back summaries.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/src/k2/stops.hpp"

namespace {

// Without the variable the default applies; text that does not start with a number reads as 0 and
// gives an empty table.
std::size_t bench_rows() {
  const char* env = std::getenv("QV_BENCH_ROWS");
  return env ? std::strtoull(env, nullptr, 10) : 1'000'000;
}

// Cells are appended by position, so their order and number have to match the 14 headers. The
// sparse variant also leaves stop_url blank, and level_id is blank in both.
gtfs_pipeline::k1_parse::RawFile make_stops(std::size_t n, bool sparse) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = "stops.txt";
  f.headers = {"stop_id",
               "stop_code",
               "stop_name",
               "stop_desc",
               "stop_lat",
               "stop_lon",
               "zone_id",
               "stop_url",
               "location_type",
               "parent_station",
               "stop_timezone",
               "level_id",
               "wheelchair_boarding",
               "platform_code"};
  f.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The two cycle lengths share no factor, so a position comes back only after 100000 * 77777
    // rows. Latitude stays below 45 and longitude below 143.
    const double lat = 35.0 + static_cast<double>(i % 100000) * 1e-4;
    const double lon = 135.0 + static_cast<double>(i % 77777) * 1e-4;
    std::vector<platform::SmallStr> row;
    row.emplace_back(fmt::format("stop_{}", i));
    row.emplace_back(sparse ? std::string() : fmt::format("C{}", i));
    row.emplace_back(fmt::format("Şehir Merkezi Durak {}", i % 5000));
    row.emplace_back(sparse ? std::string() : std::string("Kuzey çıkışı, otobüs peronu yanında"));
    row.emplace_back(fmt::format("{:.6f}", lat));
    row.emplace_back(fmt::format("{:.6f}", lon));
    row.emplace_back(sparse ? std::string() : fmt::format("Z{}", i % 40));
    row.emplace_back(sparse ? std::string() : fmt::format("https://transit.example/stops/{}", i));
    row.emplace_back("0");
    // Ten consecutive rows form a group whose first has no parent: row 20 is blank, and rows 21 to
    // 29 name station_2.
    row.emplace_back(i % 10 == 0 ? std::string() : fmt::format("station_{}", i / 10));
    row.emplace_back("Asia/Tokyo");
    row.emplace_back("");
    row.emplace_back("1");
    row.emplace_back(fmt::format("{}", i % 12));
    f.rows.push_back(std::move(row));
  }
  return f;
}

// Built once per variant, outside every timed region.
const gtfs_pipeline::k1_parse::RawFile& stops_file(bool sparse) {
  // The first call builds both tables, whichever variant is asked for, so both stay in memory even
  // when only one benchmark is selected.
  static const auto clean = make_stops(bench_rows(), false);
  static const auto thin = make_stops(bench_rows(), true);
  return sparse ? thin : clean;
}

// The table is fetched before the loop, which keeps its construction out of the timing. The result
// is destroyed inside the loop, so freeing records and notices counts towards each iteration.
void run(benchmark::State& state, bool sparse) {
  const auto& file = stops_file(sparse);
  for (auto _ : state) {
    auto out = gtfs_pipeline::k2::stops::validate_stops(file);
    benchmark::DoNotOptimize(out.records.data());
    benchmark::DoNotOptimize(out.notices.data());
  }
  // The library multiplies the row count by the iterations and divides by the elapsed time, so the
  // figure does not depend on how many iterations ran.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(file.rows.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ValidateStopsClean(benchmark::State& state) { run(state, false); }
void BM_ValidateStopsSparse(benchmark::State& state) { run(state, true); }

// Wall time also drives the row rate; CPU time of the calling thread would miss work done on other
// threads.
BENCHMARK(BM_ValidateStopsClean)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateStopsSparse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
