#include "pipeline/src/k6_analytics/route_headway.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/mark_whitespace_join.hpp"
#include "platform/number_format.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

namespace {

// (route_id, direction, service_id, first stop, end marker)
using PatternKey = std::tuple<std::string_view, std::string_view, std::string_view, std::string_view, std::string_view>;

std::string_view direction_text(const std::optional<std::uint32_t>& d) {
  if (d == 0u) return "0";
  if (d == 1u) return "1";
  return {};
}

std::string_view shown(std::string_view direction) { return direction.empty() ? std::string_view("-") : direction; }

}  // namespace

void check_route_headway(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                         const StopTimesIndex& stop_times, std::vector<Notice>& out, std::uint32_t& counter) {
  const auto& intern = records.trip_intern;
  const auto text_at = [](const std::vector<platform::SmallStr>& column, std::uint32_t index) {
    return k2::trips::TripInternTable::at(column, index);
  };

  // 1. Route labels.
  TextMap<std::string_view> labels;
  for (const k2::routes::RouteRecord& r : records.routes)
    labels.insert_or_assign(r.route_id, r.route_short_name && !r.route_short_name->empty()
                                            ? std::string_view(*r.route_short_name)
                                            : std::string_view(r.route_id));

  // 2. Departures by route, direction and service, and by trip pattern:
  // each trip's keys found side by side, then sorted, so that every group
  // comes out in key order with its departures ascending.
  struct Departure {
    PatternKey key;
    std::uint32_t time = 0;
  };
  struct GroupDeparture {
    std::tuple<std::string_view, std::string_view, std::string_view> key;
    std::uint32_t time = 0;
  };
  const auto& trips = records.trips;
  std::vector<Departure> by_pattern(trips.size());
  std::vector<char> departs(trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const k2::trips::TripRecord& t = trips[i];
      const std::string_view route = text_at(intern.route_id, t.route_id);
      if (route.empty()) continue;
      const auto departure = stop_times.first_departure.find(t.trip_id.view());
      if (departure == stop_times.first_departure.end()) continue;
      std::string_view first_stop, last_stop;
      if (const auto rows = stop_times.trip_rows.find(t.trip_id.view());
          rows != stop_times.trip_rows.end() && !rows->second.empty()) {
        first_stop = stop_times.stop_text_of(rows->second.front().stop);
        last_stop = stop_times.stop_text_of(rows->second.back().stop);
      }
      const std::string_view shape = text_at(intern.shape_id, t.shape_id);
      by_pattern[i] = Departure{{route, direction_text(t.direction_id), text_at(intern.service_id, t.service_id),
                                 first_stop, !shape.empty() ? shape : last_stop},
                                departure->second};
      departs[i] = 1;
    }
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < trips.size(); ++i)
    if (departs[i]) by_pattern[kept++] = by_pattern[i];
  by_pattern.resize(kept);
  departs = {};
  std::vector<GroupDeparture> by_group;
  by_group.reserve(kept);
  for (const Departure& d : by_pattern)
    by_group.push_back({{std::get<0>(d.key), std::get<1>(d.key), std::get<2>(d.key)}, d.time});
  tbb::parallel_invoke(
      [&] {
        tbb::parallel_sort(by_group.begin(), by_group.end(), [](const GroupDeparture& a, const GroupDeparture& b) {
          return std::tie(a.key, a.time) < std::tie(b.key, b.time);
        });
      },
      [&] {
        tbb::parallel_sort(by_pattern.begin(), by_pattern.end(), [](const Departure& a, const Departure& b) {
          return std::tie(a.key, a.time) < std::tie(b.key, b.time);
        });
      });
  // Calls fn(key, distinct departures ascending) for each run of equal keys.
  const auto for_each_run = [](const auto& list, auto&& fn) {
    std::vector<std::uint32_t> times;
    for (std::size_t k = 0; k < list.size();) {
      times.clear();
      std::size_t end = k;
      for (; end < list.size() && list[end].key == list[k].key; ++end)
        if (times.empty() || times.back() != list[end].time) times.push_back(list[end].time);
      fn(list[k].key, times);
      k = end;
    }
  };

  // 3. Route ids, rail routes, and rail routes whose id carries white space.
  TextSet route_ids, rail_routes;
  TextMap<bool> padded_rail;  // trimmed id -> the routes.txt id itself is padded
  for (const k2::routes::RouteRecord& r : records.routes) {
    route_ids.insert(r.route_id);
    if (!r.route_type || !is_rail_route_type(*r.route_type)) continue;
    rail_routes.insert(r.route_id);
    const std::string_view trimmed = platform::unicode::trim_white_space(r.route_id);
    padded_rail.insert_or_assign(trimmed, trimmed != std::string_view(r.route_id));
  }
  const TextSet rural(config.rural_route_ids.begin(), config.rural_route_ids.end());
  const std::uint64_t rail_limit = std::uint64_t{config.max_headway_warning_min_rail} * 60;

  // 4. Long and irregular gaps between departures.
  for_each_run(by_group, [&](const auto& key, const std::vector<std::uint32_t>& times) {
    const auto& [route, direction, service] = key;
    const std::size_t n = times.size();
    if (n < 2) return;
    std::uint32_t largest = 0;
    for (std::size_t i = 1; i < n; ++i) largest = std::max(largest, times[i] - times[i - 1]);
    const bool rail = rail_routes.contains(route);
    const std::uint32_t limit_min = rail ? config.max_headway_warning_min_rail : config.max_headway_warning_min;
    if (largest <= std::uint64_t{limit_min} * 60) return;
    if (rural.contains(route) || n == 2) return;
    const double gaps = static_cast<double>(n - 1);
    double sum = 0;
    for (std::size_t i = 1; i < n; ++i) sum += static_cast<double>(times[i] - times[i - 1]);
    const double mean = sum / gaps;
    if (mean <= 0) return;
    double squares = 0;
    for (std::size_t i = 1; i < n; ++i) {
      const double d = static_cast<double>(times[i] - times[i - 1]) - mean;
      squares += d * d;
    }
    if (std::sqrt(squares / gaps) / mean < 0.25) return;
    const std::string minutes = platform::number_format::fixed(largest / 60.0, 0);
    const auto label = labels.find(route);
    Notice notice = k6_notice(
        counter, "OPR_001", EntityType::Route, std::string(route), std::string(route), "stop_times.txt", std::nullopt,
        std::nullopt, minutes, fmt::format("≤ {}", limit_min),
        fmt::format("'{}' kodlu hattın {} yönünde {} çalışma takviminde maksimum sefer aralığı {}dk — eşik {}dk.",
                    label == labels.end() ? route : label->second, shown(direction), service, minutes, limit_min),
        "Pik/saatdışı sefer sayısını artırın ya da büyük boşlukları kapatın.");
    notice.service_id = std::string(service);
    // Had the ids matched exactly, the route would have been rail and this
    // gap within its limit.
    if (!route_ids.contains(route) && largest <= rail_limit)
      if (const auto padded = padded_rail.find(platform::unicode::trim_white_space(route)); padded != padded_rail.end())
        mark_whitespace_join(notice, padded->second ? "routes.txt" : "trips.txt");
    out.push_back(std::move(notice));
  });

  // 5. Departures of one pattern that follow each other too closely.
  const std::uint64_t bunching = std::uint64_t{config.bunching_threshold_min} * 60;
  for_each_run(by_pattern, [&](const PatternKey& key, const std::vector<std::uint32_t>& times) {
    const auto& [route, direction, service, first_stop, end_marker] = key;
    if (times.size() < 2) return;
    std::uint32_t smallest = times[1] - times[0];
    for (std::size_t i = 2; i < times.size(); ++i) smallest = std::min(smallest, times[i] - times[i - 1]);
    if (smallest == 0 || smallest >= bunching) return;
    const std::string minutes = platform::number_format::fixed(smallest / 60.0, 0);
    const auto label = labels.find(route);
    Notice notice = k6_notice(
        counter, "OPR_003", EntityType::Route, std::string(route), std::string(route), "stop_times.txt", std::nullopt,
        std::nullopt, minutes, fmt::format("> {}", config.bunching_threshold_min),
        fmt::format("'{}' kodlu hattın {} yönünde {} çalışma takviminde minimum sefer aralığı {}dk ≤ sıkışma eşiği "
                    "{}dk.",
                    label == labels.end() ? route : label->second, shown(direction), service, minutes,
                    config.bunching_threshold_min),
        "Sefer programını düzenleyin; çok sık gelen seferler sıkışmaya yol açabilir.");
    notice.service_id = std::string(service);
    out.push_back(std::move(notice));
  });
}

}  // namespace gtfs_pipeline::k6_analytics
