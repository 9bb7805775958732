// Stage k1's CSV path on a generated stops.txt of 1,000,000 rows: the
// tokenizer alone, and tokenizer + header checks + row checks + RawFile rows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/csv_file.hpp"
#include "pipeline/src/k1_parse/headers.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k1_parse/rows.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "tests/cpp/k1_parse/zip_fixture.hpp"
#include "bench/bench_util.hpp"

namespace {

namespace k1 = gtfs_pipeline::k1_parse;

// Deterministic, realistic mix: ids, names, some quoted with commas, a few
// non-ASCII names, coordinates, URLs.
const std::string& stops_txt() {
  static const std::string text = [] {
    std::string s =
        "stop_id,stop_code,stop_name,stop_desc,stop_lat,stop_lon,zone_id,stop_url,location_type,parent_station,"
        "wheelchair_boarding,platform_code\n";
    s.reserve(130'000'000);
    std::uint32_t x = 12345;
    // A linear congruential generator modulo 2^32. Its low bits repeat after short periods, so the
    // lowest 8 are dropped before the small moduli below are taken.
    auto next = [&x] {
      x = x * 1664525u + 1013904223u;
      return x >> 8;
    };
    // The quotes are part of the cell text, so names go into the row as they are. The last one
    // reads as Oak "Old" Road once its doubled quotes are undone.
    static const char* const names[] = {
        "Main Street",   "\"Central, Platform 2\"", "Gare du Nord", "Bahnhofstraße", "駅前", "Harbour View",
        "Market Square", "\"Oak \"\"Old\"\" Road\""};
    for (int i = 0; i < 1'000'000; ++i) {
      const auto r = next();
      // The arguments follow the header's 12 columns, with coordinates as two arguments each. For
      // r = 80 the row has code 80, name Main Street, latitude 40.xxxxxx, longitude -73.xxxxxx,
      // zone Z8, a URL, parent P80, wheelchair_boarding 2 and an empty platform_code, since 80 % 7
      // is 3. A URL needs r % 16 == 0, which implies r % 8 == 0, so it occurs only with the first
      // name.
      fmt::format_to(std::back_inserter(s), "S{},{},{},Stop {} near block {},{}.{:06},{}.{:06},Z{},{},{},{},{},{}\n", i,
                     r % 100000, names[r % 8], i % 977, i % 5000, 40 + (r % 10), next() % 1000000, -73 - (r % 5),
                     next() % 1000000, r % 12,
                     (r % 16 == 0) ? fmt::format("https://example.org/stops/{}", i) : std::string(), 0,
                     (r % 10 == 0) ? fmt::format("P{}", r % 100) : std::string(), r % 3,
                     (r % 7 == 0) ? std::to_string(r % 9) : std::string());
    }
    return s;
  }();
  return text;
}

void BM_TokenizeStops(benchmark::State& state) {
  const auto& text = stops_txt();
  for (auto _ : state) {
    auto r = k1::tokenize_csv(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CursorStops(benchmark::State& state) {
  const auto& text = stops_txt();
  // Summed over all iterations and not reported; it gives the loop a result that the optimizer has
  // to keep.
  std::size_t cells_seen = 0;
  for (auto _ : state) {
    k1::CsvCursor cursor(text, std::nullopt);
    std::vector<std::string_view> cells;
    while (cursor.next(cells) == k1::CsvCursor::Step::Record) cells_seen += cells.size();
    benchmark::DoNotOptimize(cells_seen);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// UTF-8 check, tokenizer, header checks and row checks, without keeping the
// rows as small strings.
void BM_K1ChecksStops(benchmark::State& state) {
  const auto& text = stops_txt();
  for (auto _ : state) {
    // A fresh counter and notice list per iteration, so that each pass does the same work and
    // notices do not pile up.
    std::uint32_t counter = 0;
    std::vector<gtfs_core::notice::Notice> notices;
    if (!k1::text::is_valid_utf8(text)) state.SkipWithError("not UTF-8");
    k1::CsvCursor cursor(text, std::nullopt);
    std::vector<std::string_view> cells;
    // The first record is the header. The names have to be taken from cells before the loop below
    // refills the same vector with data rows.
    cursor.next(cells);
    const auto names = k1::header_names(cells);
    k1::check_header("stops.txt", cells, names, counter, notices);
    k1::RowChecker rows("stops.txt", names, counter, notices, nullptr);
    // Besides its cells, each row check gets the record's raw bytes, cut from the text by the
    // cursor's begin and end offsets.
    while (cursor.next(cells) == k1::CsvCursor::Step::Record)
      rows.row(cursor.record_number(), cells,
               std::string_view(text).substr(cursor.record_begin(), cursor.record_end() - cursor.record_begin()));
    rows.finish();
    benchmark::DoNotOptimize(notices);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The whole CSV path of a known file; freeing the result is not timed.
void BM_K1CsvStops(benchmark::State& state) {
  const auto& text = stops_txt();
  std::size_t rows = 0;
  for (auto _ : state) {
    std::uint32_t counter = 0;
    std::vector<gtfs_core::notice::Notice> notices;
    auto out = k1::process_known_file("stops.txt", text, false, true, 0xFFFFFFFFu, counter, notices);
    // Read before out is cleared below; a result without a raw_file counts as 0 rows.
    rows = out.raw_file ? out.raw_file->rows.size() : 0;
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    out = {};
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The whole stage on a stored archive holding the generated stops.txt and
// small core files; bytes are those of stops.txt.
void BM_K1FeedStops(benchmark::State& state) {
  const auto& text = stops_txt();
  // Static because the library may call this function several times while it settles the iteration
  // count, and the archive needs building once. The small files refer to each other: trip T uses
  // route R and service W, and its stop S1 is a row of the generated stops.txt.
  static const auto zip = k1_test::make_zip({
      {"agency.txt", "agency_name,agency_url,agency_timezone\nA,https://a.example,Europe/Istanbul\n"},
      {"stops.txt", text},
      {"routes.txt", "route_id,route_type\nR,3\n"},
      {"trips.txt", "route_id,service_id,trip_id\nR,W,T\n"},
      {"stop_times.txt", "trip_id,stop_sequence,stop_id\nT,1,S1\n"},
      {"calendar_dates.txt", "service_id,date,exception_type\nW,20240101,1\n"},
  });
  for (auto _ : state) {
    auto out = k1::parse_with_limits(zip, 0xFFFFFFFFu);
    if (!out) state.SkipWithError("fatal");
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    // Replaces the result while the clock is stopped, so that releasing a million rows is not
    // counted as parsing.
    out = k1::K1Output{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Benchmarks run in the order of registration, so this one triggers the building of the shared
// text, ahead of its timed loop.
BENCHMARK(BM_K1FeedStops)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TokenizeStops)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CursorStops)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_K1ChecksStops)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_K1CsvStops)->Unit(benchmark::kMillisecond)->MinTime(2.0);

QV_QUIET_BENCHMARK_MAIN()
