/*
 * Plain value records for a feed's figures, with no logic of their own. They travel in
 * ValidationResult::metrics and are read member by member by write_metrics in result_json.cpp.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gtfs_core::metrics {

// One parsed feed file as the result lists it.
struct FileInfo {
  std::string name;
  std::uint32_t rows = 0;
  std::uint32_t bytes = 0;
};

// Fields in the order the result writes them.
struct FeedMetrics {
  std::uint32_t stop_count = 0;
  std::uint32_t route_count = 0;
  std::uint32_t trip_count = 0;
  std::uint32_t shape_count = 0;
  std::uint32_t active_service_days = 0;
  double avg_daily_trips = 0.0;
  // An empty optional is written as null, so its key is present either way.
  std::optional<std::uint32_t> feed_start_date;
  std::optional<std::uint32_t> feed_end_date;
  std::optional<std::uint32_t> service_start_date;
  std::optional<std::uint32_t> service_end_date;
  std::uint32_t spec_notice_count = 0;
  std::uint32_t interop_notice_count = 0;
  std::uint32_t quality_notice_count = 0;
  std::uint32_t analytics_notice_count = 0;
  double overall_score = 0.0;
  // The writer does not compare this flag with R1Report's member of the same name.
  bool coverage_complete = false;
  std::vector<FileInfo> file_stats;
  bool is_gtfs_jp = false;
  std::optional<std::string> gtfs_jp_profile;
};

}  // namespace gtfs_core::metrics
