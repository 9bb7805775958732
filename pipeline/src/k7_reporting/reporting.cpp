#include "pipeline/src/k7_reporting/reporting.hpp"

#include <fmt/format.h>

namespace gtfs_pipeline::k7_reporting {

void renumber_ids(std::vector<gtfs_core::notice::Notice>& notices) {
  for (std::size_t i = 0; i < notices.size(); ++i) {
    auto& n = notices[i];
    std::string_view prefix = n.id;
    if (auto slash = prefix.find('/'); slash != std::string_view::npos) prefix = prefix.substr(0, slash);
    n.id = fmt::format("{}/{}#{}", prefix, n.rule_id, i + 1);
  }
}

// The reports and the record counts of the metrics are not built yet; the
// metrics carry what the driver hands over.
K7Result report_prepared(std::vector<gtfs_core::notice::Notice> notices, const k2::EntityRecords& records,
                         const k5_derived::DerivedData& /*derived*/,
                         std::vector<gtfs_core::metrics::FileInfo> file_stats, bool coverage_complete) {
  K7Result out;
  renumber_ids(notices);
  out.notices = std::move(notices);
  auto& r1 = out.reports.r1;
  for (const auto& n : out.notices)
    if (n.severity == gtfs_core::enums::Severity::CRITICAL && n.rule_class == gtfs_core::enums::RuleClass::SPEC)
      r1.blocker_notice_ids.push_back(n.id);
  r1.publishable = r1.blocker_notice_ids.empty() && coverage_complete;
  r1.coverage_complete = coverage_complete;
  auto& m = out.metrics;
  m.overall_score = out.reports.r5.score;
  m.coverage_complete = coverage_complete;
  m.file_stats = std::move(file_stats);
  m.is_gtfs_jp = records.is_gtfs_jp;
  switch (records.gtfs_jp_profile) {
    case gtfs_config::GtfsJpProfile::V4:
      m.gtfs_jp_profile = "v4";
      break;
    case gtfs_config::GtfsJpProfile::V3:
      m.gtfs_jp_profile = "v3";
      break;
    case gtfs_config::GtfsJpProfile::Auto:
      if (m.is_gtfs_jp) m.gtfs_jp_profile = "auto";
      break;
  }
  return out;
}

}  // namespace gtfs_pipeline::k7_reporting
