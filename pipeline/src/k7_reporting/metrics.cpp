#include "pipeline/src/k7_reporting/metrics.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/sharded_text_map.hpp"

namespace gtfs_pipeline::k7_reporting {

namespace {

using gtfs_core::enums::RuleClass;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::uint32_t clamp32(std::uint64_t n) { return static_cast<std::uint32_t>(std::min(n, METRIC_COUNT_MAX)); }

std::optional<std::uint32_t> date_number(const std::optional<k2::common::ServiceDate>& d) {
  if (!d) return std::nullopt;
  return clamp32(std::uint64_t{d->year} * 10000 + std::uint64_t{d->month} * 100 + d->day);
}

}  // namespace

gtfs_core::metrics::FeedMetrics build_metrics(const k2::EntityRecords& records,
                                              const k5_derived::CalendarTable& calendar,
                                              std::span<const gtfs_core::notice::Notice> notices, double overall_score,
                                              bool coverage_complete,
                                              std::vector<gtfs_core::metrics::FileInfo> file_stats) {
  gtfs_core::metrics::FeedMetrics m;
  m.stop_count = clamp32(records.stops.size());
  m.route_count = clamp32(records.routes.size());

  {
    // The shape numbers in use first, then their texts: a number outside
    // the table reads as the empty text, in the last slot.
    const std::size_t table = records.shape_ids.size();
    std::vector<char> used(table + 1, 0);
    for (const auto& p : records.shapes) used[std::min<std::size_t>(p.shape_id, table)] = 1;
    absl::flat_hash_set<std::string_view> shapes;
    for (std::size_t k = 0; k <= table; ++k)
      if (used[k]) shapes.insert(k < table ? records.shape_ids[k].view() : std::string_view{});
    m.shape_count = clamp32(shapes.size());
  }

  std::vector<std::uint32_t> dates;
  for (const auto& [service, set] : calendar) dates.insert(dates.end(), set.begin(), set.end());
  std::ranges::sort(dates);
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  m.active_service_days = clamp32(dates.size());
  if (!dates.empty()) {
    m.service_start_date = dates.front();
    m.service_end_date = dates.back();
  }

  if (!records.feed_info.empty()) {
    m.feed_start_date = date_number(records.feed_info.front().feed_start_date);
    m.feed_end_date = date_number(records.feed_info.front().feed_end_date);
  }

  absl::flat_hash_map<std::string_view, std::uint64_t> runs;
  for (const auto& f : records.frequencies)
    if (auto r = k2::frequencies::run_count(f)) {
      auto& total = runs[f.trip_id];
      total = sat_add(total, *r);
    }

  // Each trip_id once, with the service index of its first row, entered
  // side by side; the days of each service are looked up once.
  const auto& service_column = records.trip_intern.service_id;
  std::vector<std::uint64_t> service_days(service_column.size() + 1, 0);
  for (std::uint32_t index = 0; index < service_days.size(); ++index) {
    const auto it = calendar.find(k2::trips::TripInternTable::at(service_column, index));
    if (it != calendar.end()) service_days[index] = it->second.size();
  }
  std::vector<std::uint32_t> named;
  named.reserve(records.trips.size());
  for (std::uint32_t i = 0; i < records.trips.size(); ++i)
    if (records.trips[i].trip_id.size() != 0) named.push_back(i);
  ShardedTextMap<std::uint32_t> trip_service;
  trip_service.emplace_all(
      named.size(), [&](std::size_t k) { return records.trips[named[k]].trip_id.view(); },
      [&](std::size_t k) {
        return static_cast<std::uint32_t>(
            std::min<std::size_t>(records.trips[named[k]].service_id, service_column.size()));
      });
  // Saturating sums do not depend on the order of the terms.
  struct Sums {
    std::uint64_t trips = 0, trip_days = 0;
  };
  const Sums sums = trip_service.reduce(
      Sums{},
      [&](Sums s, std::string_view trip, std::uint32_t service) {
        std::uint64_t n = 1;
        if (!runs.empty())
          if (auto it = runs.find(trip); it != runs.end()) n = std::max<std::uint64_t>(1, it->second);
        return Sums{sat_add(s.trips, n), sat_add(s.trip_days, sat_mul(service_days[service], n))};
      },
      [](Sums a, Sums b) {
        return Sums{sat_add(a.trips, b.trips), sat_add(a.trip_days, b.trip_days)};
      });
  m.trip_count = clamp32(runs.empty() ? trip_service.size() : sums.trips);
  m.avg_daily_trips =
      dates.empty() ? 0.0 : static_cast<double>(sums.trip_days) / static_cast<double>(m.active_service_days);

  std::uint64_t by_class[4] = {0, 0, 0, 0};
  for (const auto& n : notices) ++by_class[static_cast<std::size_t>(n.rule_class) & 3u];
  m.spec_notice_count = clamp32(by_class[static_cast<std::size_t>(RuleClass::SPEC)]);
  m.interop_notice_count = clamp32(by_class[static_cast<std::size_t>(RuleClass::INTEROP)]);
  m.quality_notice_count = clamp32(by_class[static_cast<std::size_t>(RuleClass::QUALITY)]);
  m.analytics_notice_count = clamp32(by_class[static_cast<std::size_t>(RuleClass::ANALYTICS)]);

  m.overall_score = overall_score;
  m.coverage_complete = coverage_complete;
  // Stage k2 settles the verdict for every feed it hands on.
  m.is_gtfs_jp = records.is_gtfs_jp;
  m.file_stats = std::move(file_stats);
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
  return m;
}

}  // namespace gtfs_pipeline::k7_reporting
