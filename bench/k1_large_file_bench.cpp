// Stage k1 over one large file that is read whole (not streamed): a generated
// fare_rules.txt of 4.8 million quoted rows (about 280 MB, the size of the
// one in the largest tiled feed), through each step the stage takes over it:
// the line-end scan, the UTF-8 check, the tokenizer alone, and the whole CSV
// path of a known file (tokenizer, header and row checks, the kept rows).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/csv_file.hpp"
#include "pipeline/src/k1_parse/inventory.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "bench/bench_util.hpp"

namespace {

namespace k1 = gtfs_pipeline::k1_parse;

const std::string& fare_rules_txt() {
  static const std::string text = [] {
    std::string s = "\xEF\xBB\xBF\"fare_id\",\"route_id\",\"origin_id\",\"destination_id\"\r\n";
    constexpr int kRows = 4'800'000;
    s.reserve(static_cast<std::size_t>(kRows) * 60);
    std::uint32_t x = 12345;
    const auto next = [&x] {
      x = x * 1664525u + 1013904223u;
      return x >> 8;
    };
    for (int i = 0; i < kRows; ++i) {
      const int tile = i / 120'000 + 1;
      fmt::format_to(std::back_inserter(s), "\"{}_1_{}\",\"{}_1000{:05}\",\"{}_{:07}-{:02}\",\"{}_{:07}-{:02}\"\r\n",
                     tile, 100 + i / 1000 % 50, tile, i / 400 % 300, tile, 1001000 + i / 40 % 100, next() % 30, tile,
                     1001000 + next() % 2000, next() % 30);
    }
    return s;
  }();
  return text;
}

void bytes_processed(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fare_rules_txt().size()));
}

void BM_LineEnds(benchmark::State& state) {
  const std::string& text = fare_rules_txt();
  for (auto _ : state) {
    bool odd = k1::check_line_ends(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    benchmark::DoNotOptimize(odd);
  }
  bytes_processed(state);
}

void BM_Utf8(benchmark::State& state) {
  const std::string& text = fare_rules_txt();
  for (auto _ : state) {
    bool valid = k1::text::is_valid_utf8(text);
    benchmark::DoNotOptimize(valid);
  }
  bytes_processed(state);
}

void BM_Cursor(benchmark::State& state) {
  const std::string& text = fare_rules_txt();
  std::size_t cells_seen = 0;
  for (auto _ : state) {
    k1::CsvCursor cursor(text, std::nullopt);
    std::vector<std::string_view> cells;
    while (cursor.next(cells) == k1::CsvCursor::Step::Record) cells_seen += cells.size();
    benchmark::DoNotOptimize(cells_seen);
  }
  bytes_processed(state);
}

// The whole CSV path of a known file as the stage runs it (folding its
// notices); freeing the result is not timed.
void BM_KnownFile(benchmark::State& state) {
  const std::string& text = fare_rules_txt();
  std::size_t rows = 0;
  for (auto _ : state) {
    std::uint32_t counter = 0;
    std::vector<gtfs_core::notice::Notice> notices;
    auto out = k1::process_known_file("fare_rules.txt", text, false, false, 0xFFFFFFFFu, counter, notices, true);
    rows = out.raw_file ? out.raw_file->rows.size() : 0;
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    out = {};
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  bytes_processed(state);
}

}  // namespace

BENCHMARK(BM_LineEnds)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Utf8)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Cursor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KnownFile)->Unit(benchmark::kMillisecond)->Iterations(3);

QV_QUIET_BENCHMARK_MAIN()
