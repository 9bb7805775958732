// The aggregation pass on the list a damaged large feed gives: one ARC_012
// notice per row of one file (rows missing their trailing optional column),
// a sprinkling of long rows and a few notices of other rules. Reports the
// pass's time per million notices and the memory it adds beyond the list it
// is given (peak resident growth during the pass), beside the same pass over
// a list of the same length without aggregated rules.
//
//   build/bench/aggregation_bench [--benchmark_filter=...]
//
// Sizes: 1M and 4M notices (a full notice is about 0.8 KB with its texts, so
// 10M rows need the raise-time compaction of stage k1 to fit at all).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/src/aggregation.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace {

using gtfs_core::notice::Notice;

// Resident and peak resident memory in KiB, from /proc.
std::pair<long, long> rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  long rss = 0;
  long hwm = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
  }
  return {rss, hwm};
}

void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::vector<Notice> damaged_list(std::size_t rows, bool defect) {
  std::vector<Notice> v;
  v.reserve(rows + 16);
  std::uint32_t counter = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint64_t line = i + 2;
    if (!defect) {
      // Same count of notices, of a rule that no step touches.
      v.push_back(gtfs_pipeline::notice_factory::build("K1", "k1", counter,
                                                       {.rule_id = "ARC_018",
                                                        .entity_type = gtfs_core::enums::EntityType::File,
                                                        .entity_id = "stop_times.txt",
                                                        .scope_key = "stop_times.txt",
                                                        .file = "stop_times.txt",
                                                        .line = line,
                                                        .observed_value = "empty row",
                                                        .message = fmt::format("'stop_times.txt' {}. satır boş.", line),
                                                        .remediation = ""}));
      continue;
    }
    const bool long_row = i % 1000 == 999;
    Notice n = gtfs_pipeline::notice_factory::build(
        "K1", "k1", counter,
        {.rule_id = "ARC_012",
         .entity_type = gtfs_core::enums::EntityType::File,
         .entity_id = "stop_times.txt",
         .scope_key = "stop_times.txt",
         .file = "stop_times.txt",
         .line = line,
         .observed_value = long_row ? "11 columns (expected 10)" : "9 columns (expected 10)",
         .message =
             long_row ? fmt::format("'stop_times.txt' {}. satırda fazla alan: 11 (beklenen 10) — kaçmamış virgül veya "
                                    "format hatası.",
                                    line)
                      : fmt::format("'stop_times.txt' {}. satırda sondaki 1 isteğe bağlı alan atlanmış (9 sütun, "
                                    "başlık: 10).",
                                    line),
         .remediation =
             long_row
                 ? std::string_view("Her satırın başlık sayısı kadar virgülle ayrılmış değer içerdiğinden emin olun.")
                 : std::string_view("CSV'de sondaki boş alanlar atlanabilir; zorunlu alanlar boş bırakılmamalıdır.")});
    if (!long_row) n.severity = gtfs_core::enums::Severity::INFO;
    v.push_back(std::move(n));
  }
  return v;
}

void run(benchmark::State& state, bool defect) {
  setenv("GTFS_QUIET", "1", 1);
  const auto rows = static_cast<std::size_t>(state.range(0));
  const gtfs_pipeline::k2::EntityRecords records;
  const gtfs_pipeline::k5_derived::CalendarTable calendar;
  long added_kib = 0;
  std::size_t left = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Notice> list = damaged_list(rows, defect);
    const long before = rss_kib().first;
    reset_peak();
    state.ResumeTiming();
    gtfs_pipeline::aggregate_feed_level_notices(list, records, calendar);
    state.PauseTiming();
    added_kib = std::max(added_kib, rss_kib().second - before);
    left = list.size();
    list = {};
    state.ResumeTiming();
  }
  state.counters["notices_in"] = static_cast<double>(rows);
  state.counters["notices_out"] = static_cast<double>(left);
  state.counters["peak_added_MiB"] = static_cast<double>(added_kib) / 1024.0;
  state.counters["ns_per_notice"] = benchmark::Counter(
      static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// What releasing the same list costs by itself: the floor for any pass that
// drops full notices.
void BM_ReleaseListOnly(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Notice> list = damaged_list(rows, true);
    state.ResumeTiming();
    list = {};
  }
  state.counters["ns_per_notice"] = benchmark::Counter(
      static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AggregateOneNoticePerRow(benchmark::State& state) { run(state, true); }
void BM_AggregateNothingToDo(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_AggregateOneNoticePerRow)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReleaseListOnly)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AggregateNothingToDo)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
