#pragma once
#include <span>
#include <vector>

#include "core/src/metrics.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"

namespace gtfs_pipeline::k7_reporting {

// Saturates at the 32-bit maximum.
inline constexpr std::uint64_t METRIC_COUNT_MAX = 4'294'967'295u;

// The feed summary figures: record counts, trips counted per frequency run,
// active service days and trips per day, validity dates, notices per class,
// the overall score and the GTFS-JP verdict.
gtfs_core::metrics::FeedMetrics build_metrics(const k2::EntityRecords& records,
                                              const k5_derived::CalendarTable& calendar,
                                              std::span<const gtfs_core::notice::Notice> notices, double overall_score,
                                              bool coverage_complete,
                                              std::vector<gtfs_core::metrics::FileInfo> file_stats);

}  // namespace gtfs_pipeline::k7_reporting
