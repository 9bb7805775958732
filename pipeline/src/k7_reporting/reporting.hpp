#pragma once
#include <functional>
#include <span>
#include <vector>

#include "core/src/metrics.hpp"
#include "core/src/notice.hpp"
#include "core/src/reports.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/notice_cap.hpp"
#include "pipeline/src/whitespace_suppression.hpp"

namespace gtfs_pipeline::k7_reporting {

struct K7Result {
  std::vector<gtfs_core::notice::Notice> notices;
  gtfs_core::reports::ReportSet reports;
  gtfs_core::metrics::FeedMetrics metrics;
};

// Removes the notices that exist only because an identifier of a
// whitespace-root file was padded.
std::vector<gtfs_core::notice::Notice> suppress_whitespace_derivatives(
    std::vector<gtfs_core::notice::Notice> notices, const k2::EntityRecords& records,
    const k5_derived::CalendarTable& calendar, whitespace_suppression::WhitespaceSuppressions suppressions);

// Renumbers the notice ids by final position, links symptoms to their root
// findings, and builds the reports R1 to R5 and R7 to R9 and the metrics.
// Notices are neither dropped, added nor reordered. `beside`, when given,
// reads the renumbered list while the reports are built. `capped` are the
// (rule, severity) groups the list holds only the first of: the figures made
// from counts use their totals.
K7Result report_prepared(std::vector<gtfs_core::notice::Notice> notices, const k2::EntityRecords& records,
                         const k5_derived::DerivedData& derived, std::vector<gtfs_core::metrics::FileInfo> file_stats,
                         bool coverage_complete,
                         const std::function<void(const std::vector<gtfs_core::notice::Notice>&)>& beside = {},
                         std::span<const notice_cap::CappedGroup> capped = {});

// "{prefix}/{rule_id}#{position}", the prefix being the old id up to its first "/".
void renumber_ids(std::vector<gtfs_core::notice::Notice>& notices);

}  // namespace gtfs_pipeline::k7_reporting
