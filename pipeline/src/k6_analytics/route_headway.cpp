/*
 * Judges the gaps between departures and writes two kinds of notice: OPR_001 for gaps that are
 * long and irregular within a route, direction and service, and OPR_003 for departures of one trip
 * pattern that follow each other too closely. Texts are first turned into ranks and packed with
 * the time into integer keys, so that sorting plain numbers brings each group together with its
 * times ascending. Both sorted lists are then walked run by run, and the texts are looked up again
 * through the trip record kept beside the key. Ranks come before keys, and the sort before the
 * walk.
 */
#include "pipeline/src/k6_analytics/route_headway.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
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

// A missing direction and a value other than 0 and 1 both give the empty text. The cases must
// match those of direction_rank: a run takes its text from its first record, so directions of one
// rank need one text.
std::string_view direction_text(const std::optional<std::uint32_t>& d) {
  if (d == 0u) return "0";
  if (d == 1u) return "1";
  return {};
}

// The rank of a direction's text: "" < "0" < "1".
std::uint32_t direction_rank(const std::optional<std::uint32_t>& d) {
  if (d == 0u) return 1;
  if (d == 1u) return 2;
  return 0;
}

std::string_view shown(std::string_view direction) { return direction.empty() ? std::string_view("-") : direction; }

// The key of a record that does not depart: above every real key.
constexpr std::uint64_t SKIPPED_KEY = ~std::uint64_t{0};

// A departure keyed by (route, direction, service, first stop, end marker)
// ranks, then its time; `record` is its trips.txt position.
struct Departure {
  std::uint64_t route_direction;
  std::uint64_t service_first;
  std::uint64_t end_time;
  std::uint32_t record;
  // The record takes no part in the order, so which trip leads a run of equal keys is open. Take
  // from that record only what the key fixes: route, direction and service.
  bool operator<(const Departure& o) const {
    return std::tie(route_direction, service_first, end_time) <
           std::tie(o.route_direction, o.service_first, o.end_time);
  }
  // Shifts the time out of end_time, so departures at 08:00 and 08:10 with the same end marker are
  // one run. Comparing end_time whole would split the run at each new time.
  bool same_key(const Departure& o) const {
    return route_direction == o.route_direction && service_first == o.service_first &&
           (end_time >> 32) == (o.end_time >> 32);
  }
  std::uint32_t time() const { return static_cast<std::uint32_t>(end_time); }
};

// A departure keyed by (route, direction, service) ranks, then its time.
struct GroupDeparture {
  std::uint64_t route_direction;
  std::uint64_t service_time;
  std::uint32_t record;
  bool operator<(const GroupDeparture& o) const {
    return std::tie(route_direction, service_time) < std::tie(o.route_direction, o.service_time);
  }
  bool same_key(const GroupDeparture& o) const {
    return route_direction == o.route_direction && (service_time >> 32) == (o.service_time >> 32);
  }
  std::uint32_t time() const { return static_cast<std::uint32_t>(service_time); }
};

}  // namespace

// Appends the OPR_001 notices first and the OPR_003 notices after them, each in the order of the
// sorted keys. Both passes share one counter, so swapping them would change the numbering.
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

  // 2. Departures by route, direction and service, and by trip pattern: each
  // trip's record keys found side by side, then sorted, so that every group
  // comes out in key order with its departures ascending. Keys hold the
  // texts' ranks: the route, service, shape and stop tables are small beside
  // the trips.
  std::vector<std::uint32_t> route_rank, service_rank, marker_rank;
  // Written by the third task below and read only after parallel_invoke has returned, which waits
  // for all its tasks.
  std::size_t n_shapes = 0, n_stops = 0;
  tbb::parallel_invoke([&] { route_rank = byte_order_ranks(column_texts(intern.route_id)); },
                       [&] { service_rank = byte_order_ranks(column_texts(intern.service_id)); },
                       [&] {
                         // Shape ids and stop ids in one rank space: the end
                         // marker is either.
                         std::vector<std::string_view> texts;
                         // Position gives meaning here: shapes come first, then stops, then one
                         // empty text. With 3 shapes and 5 stops, stop 2 has its rank at 3 + 2 = 5
                         // and the empty text at 8.
                         for (const auto& t : intern.shape_id) texts.push_back(t.view());
                         n_shapes = texts.size();
                         if (stop_times.source != nullptr)
                           for (const auto& t : stop_times.source->stop_intern) texts.push_back(t.view());
                         n_stops = texts.size() - n_shapes;
                         texts.emplace_back();
                         marker_rank = byte_order_ranks(texts);
                       });
  const auto rank_in = [](const std::vector<std::uint32_t>& ranks, std::uint32_t index) -> std::uint64_t {
    // The last rank serves every index past the table. The list must hold at least one rank, since
    // size() - 1 would wrap on an empty one.
    return index < ranks.size() - 1 ? ranks[index] : ranks.back();
  };
  const auto stop_rank = [&](std::uint32_t stop) -> std::uint64_t {
    return stop < n_stops ? marker_rank[n_shapes + stop] : marker_rank.back();
  };

  const auto& trips = records.trips;
  const auto& entries = sorted_trips(stop_times);
  // Each trip's records are a stretch of this one list, so a record's offset from the base is a
  // slot of its own, and the threads write without locks.
  const std::uint32_t* const record_base = stop_times.trip_record_list.data();
  // Left unfilled here: the pass below writes every slot, and fresh pages
  // are first touched side by side.
  const std::size_t n_slots = stop_times.trip_record_list.size();
  const auto pattern_slots = std::make_unique_for_overwrite<Departure[]>(n_slots);
  const auto group_slots = std::make_unique_for_overwrite<GroupDeparture[]>(n_slots);
  std::span<Departure> by_pattern(pattern_slots.get(), n_slots);
  std::span<GroupDeparture> by_group(group_slots.get(), n_slots);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size(), 2048), [&](const auto& range) {
    for (std::size_t e = range.begin(); e != range.end(); ++e) {
      const auto records_of = stop_times.trip_records(e);
      const auto rows = entries[e].second;
      // Only the first row's departure counts; a trip without that time is left out even when
      // later rows carry times.
      const bool departs = !rows.empty() && k2::stop_times::time_present(rows.front().departure);
      // Taken by reference because the next line uses the element's address; a copy would have an
      // address outside the list.
      for (const std::uint32_t& r : records_of) {
        const std::size_t slot = static_cast<std::size_t>(&r - record_base);
        const k2::trips::TripRecord& t = trips[r];
        if (!departs || text_at(intern.route_id, t.route_id).empty()) {
          // Skipped records are written too, as the arrays start uninitialized and the sort reads
          // every slot.
          by_pattern[slot] = Departure{SKIPPED_KEY, 0, 0, r};
          by_group[slot] = GroupDeparture{SKIPPED_KEY, 0, r};
          continue;
        }
        const std::uint64_t route_direction = rank_in(route_rank, t.route_id) << 32 | direction_rank(t.direction_id);
        const std::uint64_t service = rank_in(service_rank, t.service_id);
        const std::uint64_t time = rows.front().departure;
        // The end marker is the shape when the trip names one, otherwise the last stop. Trips of
        // one shape and first stop thus share a pattern even when their last stops differ.
        const std::uint64_t end = !text_at(intern.shape_id, t.shape_id).empty() ? std::uint64_t{marker_rank[t.shape_id]}
                                                                                : stop_rank(rows.back().stop);
        by_pattern[slot] =
            Departure{route_direction, service << 32 | stop_rank(rows.front().stop), end << 32 | time, r};
        by_group[slot] = GroupDeparture{route_direction, service << 32 | time, r};
      }
    }
  });
  // Skipped records carry the largest key and sort last.
  tbb::parallel_invoke([&] { tbb::parallel_sort(by_group.begin(), by_group.end()); },
                       [&] { tbb::parallel_sort(by_pattern.begin(), by_pattern.end()); });
  // partition_point is a binary search and needs the skipped keys gathered at the end, so this
  // must run after the sort. It shortens the view; the slots behind it stay allocated.
  const auto drop_skipped = [](auto& list) {
    list = list.first(static_cast<std::size_t>(
        std::partition_point(list.begin(), list.end(), [](const auto& d) { return d.route_direction != SKIPPED_KEY; }) -
        list.begin()));
  };
  drop_skipped(by_group);
  drop_skipped(by_pattern);
  // Calls fn(first record, distinct departures ascending) for each run of
  // equal keys.
  const auto for_each_run = [](const auto& list, auto&& fn) {
    // One buffer serves all runs and is refilled for each, so a callback must not keep a reference
    // to it.
    std::vector<std::uint32_t> times;
    for (std::size_t k = 0; k < list.size();) {
      times.clear();
      std::size_t end = k;
      // Times within a run ascend, so comparing with the last kept time is enough to drop repeats:
      // 28800, 28800, 29400 becomes 28800, 29400.
      for (; end < list.size() && list[end].same_key(list[k]); ++end)
        if (times.empty() || times.back() != list[end].time()) times.push_back(list[end].time());
      fn(list[k].record, times);
      k = end;
    }
  };
  // The texts of a run's key, read from its first record.
  struct GroupTexts {
    std::string_view route, direction, service;
  };
  const auto texts_of = [&](std::uint32_t record) {
    const k2::trips::TripRecord& t = trips[record];
    return GroupTexts{text_at(intern.route_id, t.route_id), direction_text(t.direction_id),
                      text_at(intern.service_id, t.service_id)};
  };

  // 3. Route ids, rail routes, and rail routes whose id carries white space.
  TextSet route_ids, rail_routes;
  TextMap<bool> padded_rail;  // trimmed id -> the routes.txt id itself is padded
  for (const k2::routes::RouteRecord& r : records.routes) {
    route_ids.insert(r.route_id);
    if (!r.route_type || !is_rail_route_type(*r.route_type)) continue;
    rail_routes.insert(r.route_id);
    const std::string_view trimmed = platform::unicode::trim_white_space(r.route_id);
    // The key is trimmed: a rail route written with a leading blank before R1 is stored as R1 with
    // true, a plain R1 as R1 with false. When two rail ids trim to one text, the later record
    // decides.
    padded_rail.insert_or_assign(trimmed, trimmed != std::string_view(r.route_id));
  }
  const TextSet rural(config.rural_route_ids.begin(), config.rural_route_ids.end());
  const std::uint64_t rail_limit = std::uint64_t{config.max_headway_warning_min_rail} * 60;

  // 4. Long and irregular gaps between departures.
  for_each_run(by_group, [&](std::uint32_t record, const std::vector<std::uint32_t>& times) {
    const auto [route, direction, service] = texts_of(record);
    const std::size_t n = times.size();
    if (n < 2) return;
    std::uint32_t largest = 0;
    // The times are distinct and ascending, so these unsigned differences are at least 1 and
    // cannot wrap.
    for (std::size_t i = 1; i < n; ++i) largest = std::max(largest, times[i] - times[i - 1]);
    const bool rail = rail_routes.contains(route);
    const std::uint32_t limit_min = rail ? config.max_headway_warning_min_rail : config.max_headway_warning_min;
    if (largest <= std::uint64_t{limit_min} * 60) return;
    // Two departures have a single gap, which offers no spread to judge.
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
    // Standard deviation over mean decides whether the service is irregular. Gaps of 3600, 3600
    // and 10800 have mean 6000 and deviation about 3394, a ratio of 0.57, and go on; gaps of 7200,
    // 7200 and 7800 give about 0.04 and are taken as evenly spaced, however long.
    if (std::sqrt(squares / gaps) / mean < 0.25) return;
    const std::string minutes = platform::number_format::fixed(largest / 60.0, 0);
    const auto label = labels.find(route);
    Notice notice = k6_notice(
        counter, {.rule_id = "OPR_001",
                  .entity_type = EntityType::Route,
                  .entity_id = std::string(route),
                  .scope_key = std::string(route),
                  .file = "stop_times.txt",
                  .observed_value = minutes,
                  .expected_value = fmt::format("≤ {}", limit_min),
                  .message = fmt::format(
                      "'{}' kodlu hattın {} yönünde {} çalışma takviminde maksimum sefer aralığı {}dk — eşik {}dk.",
                      label == labels.end() ? route : label->second, shown(direction), service, minutes, limit_min),
                  .remediation = "Pik/saatdışı sefer sayısını artırın ya da büyük boşlukları kapatın."});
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
  // Runs differ by first stop and end marker as well, so one route, direction and service can
  // yield several notices, at most one per pattern.
  for_each_run(by_pattern, [&](std::uint32_t record, const std::vector<std::uint32_t>& times) {
    const auto [route, direction, service] = texts_of(record);
    if (times.size() < 2) return;
    std::uint32_t smallest = times[1] - times[0];
    for (std::size_t i = 2; i < times.size(); ++i) smallest = std::min(smallest, times[i] - times[i - 1]);
    // A threshold of 0 makes bunching 0 and turns this check off, since no gap is below it.
    if (smallest == 0 || smallest >= bunching) return;
    const std::string minutes = platform::number_format::fixed(smallest / 60.0, 0);
    const auto label = labels.find(route);
    Notice notice = k6_notice(
        counter, {.rule_id = "OPR_003",
                  .entity_type = EntityType::Route,
                  .entity_id = std::string(route),
                  .scope_key = std::string(route),
                  .file = "stop_times.txt",
                  .observed_value = minutes,
                  .expected_value = fmt::format("> {}", config.bunching_threshold_min),
                  .message = fmt::format(
                      "'{}' kodlu hattın {} yönünde {} çalışma takviminde minimum sefer aralığı {}dk ≤ sıkışma eşiği "
                      "{}dk.",
                      label == labels.end() ? route : label->second, shown(direction), service, minutes,
                      config.bunching_threshold_min),
                  .remediation = "Sefer programını düzenleyin; çok sık gelen seferler sıkışmaya yol açabilir."});
    notice.service_id = std::string(service);
    out.push_back(std::move(notice));
  });
}

}  // namespace gtfs_pipeline::k6_analytics
