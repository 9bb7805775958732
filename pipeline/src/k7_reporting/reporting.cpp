#include "pipeline/src/k7_reporting/reporting.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <limits>
#include <span>

#include "pipeline/src/k7_reporting/metrics.hpp"
#include "pipeline/src/k7_reporting/r9.hpp"
#include "pipeline/src/k7_reporting/reports.hpp"
#include "pipeline/src/k7_reporting/scores.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/timing.hpp"
#include "rules/registry.hpp"

namespace gtfs_pipeline::k7_reporting {

void renumber_ids(std::vector<gtfs_core::notice::Notice>& notices) {
  // Side by side: a list may hold a million notices. An id mostly keeps its
  // length and so its storage.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, notices.size(), 16384),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        auto& n = notices[i];
                        std::string_view prefix = n.id;
                        if (auto slash = prefix.find('/'); slash != std::string_view::npos)
                          prefix = prefix.substr(0, slash);
                        notice_factory::assign_id(n.id, prefix, n.rule_id, i + 1);
                      }
                    });
}

namespace {

// The notice counts of the metrics count the notices the cap left out too.
void add_capped_counts(gtfs_core::metrics::FeedMetrics& m, std::span<const notice_cap::CappedGroup> capped) {
  for (const auto& g : capped) {
    const auto* meta = gtfs_rules::registry::get_rule(g.rule_id);
    if (meta == nullptr) continue;
    std::uint32_t* count = nullptr;
    switch (meta->rule_class) {
      case gtfs_core::enums::RuleClass::SPEC:
        count = &m.spec_notice_count;
        break;
      case gtfs_core::enums::RuleClass::INTEROP:
        count = &m.interop_notice_count;
        break;
      case gtfs_core::enums::RuleClass::QUALITY:
        count = &m.quality_notice_count;
        break;
      case gtfs_core::enums::RuleClass::ANALYTICS:
        count = &m.analytics_notice_count;
        break;
    }
    const std::uint64_t sum = *count + (g.total - g.kept);
    *count = sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(sum);
  }
}

}  // namespace

K7Result report_prepared(std::vector<gtfs_core::notice::Notice> notices, const k2::EntityRecords& records,
                         const k5_derived::DerivedData& derived, std::vector<gtfs_core::metrics::FileInfo> file_stats,
                         bool coverage_complete,
                         const std::function<void(const std::vector<gtfs_core::notice::Notice>&)>& beside,
                         std::span<const notice_cap::CappedGroup> capped) {
  using Timer = timing::Timer;
  K7Result out;
  renumber_ids(notices);
  out.notices = std::move(notices);
  const std::span<const gtfs_core::notice::Notice> list = out.notices;

  // Everything from here only reads the list, each step into its own part
  // of the result, so the steps run side by side on the worker pool; only
  // R9 waits for the symptom links, and the metrics take the overall score
  // from R5 once both are built.
  Timer reports_timer = Timer::start("K7::build_reports");
  tbb::task_group group;
  const auto build = [&](const char* label, auto&& fill) {
    group.run([label, fill] {
      Timer tr = Timer::start(label);
      fill();
    });
  };
  auto& r = out.reports;
  // The scores read the list as its runs of one rule, found once for both.
  const std::vector<NoticeRun> runs = notice_runs(list);
  build("K7::build_metrics", [&] {
    out.metrics = build_metrics(records, derived.calendar, list, 0.0, coverage_complete, std::move(file_stats));
    add_capped_counts(out.metrics, capped);
  });
  if (beside) group.run([&] { beside(out.notices); });
  build("K7::r1", [&] { r.r1 = build_r1(list, coverage_complete); });
  build("K7::r2", [&] { r.r2 = build_r2(list); });
  build("K7::r3", [&] { r.r3 = build_r3(list); });
  build("K7::r4", [&] { r.r4 = build_r4(list); });
  build("K7::r5", [&] { r.r5 = build_r5(runs); });
  build("K7::r7", [&] { r.r7 = build_r7(list); });
  build("K7::r8", [&] { r.r8 = build_r8(list); });
  build("K7::r9", [&] {
    SymptomResolution symptoms;
    {
      Timer t = Timer::start("K7::resolve_symptoms");
      symptoms = resolve_symptoms(list);
    }
    const WeightFlags flags = weight_flags(runs);
    const ClassWeights e = class_weight_sums(runs, flags, capped);
    const double p = build_pub_penalty_map(runs).total;
    r.r9.items = build_r9(list, runs, symptoms, e, p, flags, capped);
  });
  group.wait();
  out.metrics.overall_score = out.reports.r5.score;
  return out;
}

}  // namespace gtfs_pipeline::k7_reporting
