// The report step on notice lists where many notices of one rule block
// another large rule: symptom marking and the fix-list closure must stay
// near-linear in the number of notices.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/src/k7_reporting/reporting.hpp"

namespace {

using gtfs_core::enums::RuleClass;
using gtfs_core::enums::Severity;
using gtfs_core::notice::Notice;

Notice notice(std::string rule, Severity severity, std::optional<std::string> scope, std::vector<std::string> blocks,
              std::size_t i) {
  Notice n;
  n.id = fmt::format("k2/{}#{}", rule, i + 1);
  n.rule_id = std::move(rule);
  n.severity = severity;
  n.rule_class = RuleClass::SPEC;
  n.scope_key = std::move(scope);
  n.blocks = std::move(blocks);
  return n;
}

// `roots` notices of TRP_001 (blocking STM_001), unscoped or over `scopes`
// distinct trips, then as many STM_001 notices over the same trips.
std::vector<Notice> make_notices(std::size_t roots, bool scoped, std::size_t scopes) {
  std::vector<Notice> v;
  v.reserve(2 * roots);
  for (std::size_t i = 0; i < roots; ++i)
    v.push_back(notice("TRP_001", Severity::CRITICAL,
                       scoped ? std::optional<std::string>(fmt::format("T{}", i % scopes)) : std::nullopt, {"STM_001"},
                       v.size()));
  for (std::size_t i = 0; i < roots; ++i)
    v.push_back(notice("STM_001", Severity::HIGH, fmt::format("T{}", i % scopes), {}, v.size()));
  return v;
}

void run(benchmark::State& state, bool scoped) {
  if (!std::getenv("REPORT_BENCH_TIMERS")) setenv("GTFS_QUIET", "1", 1);
  const auto roots = static_cast<std::size_t>(state.range(0));
  const auto notices = make_notices(roots, scoped, 1000);
  const gtfs_pipeline::k2::EntityRecords records;
  const gtfs_pipeline::k5_derived::DerivedData derived;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = notices;
    state.ResumeTiming();
    auto out = gtfs_pipeline::k7_reporting::report_prepared(std::move(copy), records, derived, {}, true);
    benchmark::DoNotOptimize(out.reports.r9.items.data());
    state.PauseTiming();
    out = {};
    state.ResumeTiming();
  }
  state.counters["notices"] = static_cast<double>(notices.size());
}

void BM_ReportUnscopedBlockers(benchmark::State& state) { run(state, false); }
void BM_ReportScopedBlockers(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_ReportUnscopedBlockers)->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportScopedBlockers)->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
