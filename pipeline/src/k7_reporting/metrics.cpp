#include "pipeline/src/k7_reporting/metrics.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/support/kept_positions.hpp"
#include "pipeline/src/support/sharded_text_map.hpp"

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

// The union of the services' date sets, counted and bounded from their stored
// rows. A sweep over the segment ends gives, per weekday, how many services'
// segments yield a day: the union of the segments is where that is not 0. A
// removed date leaves the union only when every service that yields it
// removes it; an added date counts unless the union already holds it.
struct ActiveDates {
  std::uint64_t count = 0;
  std::optional<std::uint32_t> first, last;
};

unsigned weekday_of_day(std::int64_t jdn) { return static_cast<unsigned>(((jdn % 7) + 7) % 7); }

std::uint64_t days_in_mask(std::int64_t first, std::int64_t last, std::uint8_t mask) {
  const std::int64_t n = last - first + 1;
  std::uint64_t count = static_cast<std::uint64_t>(n / 7) * static_cast<std::uint64_t>(std::popcount(mask));
  for (std::int64_t k = 0; k < n % 7; ++k)
    if (mask & (1u << weekday_of_day(first + k))) ++count;
  return count;
}

std::optional<std::int64_t> first_in_mask(std::int64_t from, std::int64_t last, std::uint8_t mask) {
  for (std::int64_t k = 0; k < 7 && from + k <= last; ++k)
    if (mask & (1u << weekday_of_day(from + k))) return from + k;
  return std::nullopt;
}

std::optional<std::int64_t> last_in_mask(std::int64_t first, std::int64_t to, std::uint8_t mask) {
  for (std::int64_t k = 0; k < 7 && to - k >= first; ++k)
    if (mask & (1u << weekday_of_day(to - k))) return to - k;
  return std::nullopt;
}

ActiveDates active_dates(const k5_derived::CalendarTable& calendar) {
  struct Cut {
    std::int64_t day;  // a segment opens on this day, or closes the day before
    std::uint8_t mask;
    bool opens;
  };
  std::vector<Cut> cuts;
  std::vector<std::uint32_t> removed, added;
  for (const auto& [service, set] : calendar) {
    for (const auto& s : set.segments()) {
      cuts.push_back({s.first, s.mask, true});
      cuts.push_back({s.last + 1, s.mask, false});
    }
    removed.insert(removed.end(), set.removed().begin(), set.removed().end());
    added.insert(added.end(), set.added().begin(), set.added().end());
  }
  std::ranges::sort(cuts, {}, &Cut::day);
  std::ranges::sort(removed);
  std::ranges::sort(added);
  added.erase(std::unique(added.begin(), added.end()), added.end());

  // The days whose coverage is asked: removed dates and real added dates.
  std::vector<std::int64_t> asked;
  for (const auto* dates : {&removed, &added})
    for (const std::uint32_t d : *dates)
      if (const auto jdn = k5_derived::jdn_of_yyyymmdd(d)) asked.push_back(*jdn);
  std::ranges::sort(asked);
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  std::vector<std::uint64_t> coverage(asked.size(), 0);

  // The union of the segments as disjoint stretches, each trimmed to its
  // first and last active day.
  std::vector<k5_derived::ServiceDates::Segment> stretches;
  ActiveDates out;
  std::array<std::uint64_t, 7> open{};
  std::size_t q = 0;
  for (std::size_t i = 0; i < cuts.size();) {
    const std::int64_t day = cuts[i].day;
    for (; q < asked.size() && asked[q] < day; ++q) coverage[q] = open[weekday_of_day(asked[q])];
    for (; i < cuts.size() && cuts[i].day == day; ++i)
      for (unsigned w = 0; w < 7; ++w)
        if (cuts[i].mask & (1u << w)) open[w] = cuts[i].opens ? open[w] + 1 : open[w] - 1;
    std::uint8_t mask = 0;
    for (unsigned w = 0; w < 7; ++w)
      if (open[w]) mask |= static_cast<std::uint8_t>(1u << w);
    if (mask == 0 || i == cuts.size()) continue;
    const auto first = first_in_mask(day, cuts[i].day - 1, mask);
    if (!first) continue;
    const std::int64_t last = *last_in_mask(*first, cuts[i].day - 1, mask);
    out.count += days_in_mask(*first, last, mask);
    stretches.push_back({*first, last, mask});
  }
  cuts.clear();
  cuts.shrink_to_fit();
  const auto coverage_of = [&](std::int64_t jdn) {
    return coverage[static_cast<std::size_t>(std::ranges::lower_bound(asked, jdn) - asked.begin())];
  };

  // Removed dates are segment days of the service that removes them, so a
  // date is gone when as many services remove it as yield it.
  std::vector<std::int64_t> gone;  // ascending
  for (std::size_t i = 0; i < removed.size();) {
    std::size_t j = i;
    while (j < removed.size() && removed[j] == removed[i]) ++j;
    if (const auto jdn = k5_derived::jdn_of_yyyymmdd(removed[i]); jdn && coverage_of(*jdn) == j - i)
      gone.push_back(*jdn);
    i = j;
  }
  out.count -= gone.size();
  const auto is_gone = [&](std::int64_t jdn) { return std::ranges::binary_search(gone, jdn); };
  for (const std::uint32_t d : added) {
    const auto jdn = k5_derived::jdn_of_yyyymmdd(d);
    if (!jdn || coverage_of(*jdn) == 0 || is_gone(*jdn)) ++out.count;
  }

  // The bounds of the union step over gone days, one step per gone day at most.
  const auto next_day = [&](std::int64_t jdn) -> std::optional<std::int64_t> {
    auto it = std::ranges::partition_point(stretches, [&](const auto& s) { return s.last < jdn; });
    if (it == stretches.end()) return std::nullopt;
    return first_in_mask(std::max(jdn, it->first), it->last, it->mask);
  };
  const auto prev_day = [&](std::int64_t jdn) -> std::optional<std::int64_t> {
    auto it = std::ranges::partition_point(stretches, [&](const auto& s) { return s.first <= jdn; });
    if (it == stretches.begin()) return std::nullopt;
    --it;
    return last_in_mask(it->first, std::min(jdn, it->last), it->mask);
  };
  if (!stretches.empty()) {
    std::optional<std::int64_t> lo = stretches.front().first, hi = stretches.back().last;
    while (lo && is_gone(*lo)) lo = next_day(*lo + 1);
    while (hi && is_gone(*hi)) hi = prev_day(*hi - 1);
    if (lo) out.first = k5_derived::yyyymmdd_of_jdn(*lo);
    if (hi) out.last = k5_derived::yyyymmdd_of_jdn(*hi);
  }
  if (!added.empty()) {
    out.first = out.first ? std::min(*out.first, added.front()) : added.front();
    out.last = out.last ? std::max(*out.last, added.back()) : added.back();
  }
  return out;
}

// The positions of the trips with an id, ascending.
std::vector<std::uint32_t> named_trips(const std::vector<k2::trips::TripRecord>& trips) {
  return kept_positions(trips.size(), [&](std::size_t i) { return trips[i].trip_id.size() != 0; });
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
    // Tens of millions of points, marked side by side; a shape's points
    // mostly come together, so each block marks a number once per stretch.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.shapes.size(), 1 << 16), [&](const auto& r) {
      std::size_t last = SIZE_MAX;
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const std::size_t k = std::min<std::size_t>(records.shapes[i].shape_id, table);
        if (k == last) continue;
        last = k;
        std::atomic_ref<char>(used[k]).store(1, std::memory_order_relaxed);
      }
    });
    absl::flat_hash_set<std::string_view> shapes;
    for (std::size_t k = 0; k <= table; ++k)
      if (used[k]) shapes.insert(k < table ? records.shape_ids[k].view() : std::string_view{});
    m.shape_count = clamp32(shapes.size());
  }

  const ActiveDates active = active_dates(calendar);
  m.active_service_days = clamp32(active.count);
  m.service_start_date = active.first;
  m.service_end_date = active.last;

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
  const std::vector<std::uint32_t> named = named_trips(records.trips);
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
      active.count == 0 ? 0.0 : static_cast<double>(sums.trip_days) / static_cast<double>(m.active_service_days);

  using ClassCounts = std::array<std::uint64_t, 4>;
  const ClassCounts by_class = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, notices.size(), 1 << 14), ClassCounts{},
      [&](const tbb::blocked_range<std::size_t>& r, ClassCounts c) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) ++c[static_cast<std::size_t>(notices[i].rule_class) & 3u];
        return c;
      },
      [](ClassCounts a, const ClassCounts& b) {
        for (std::size_t k = 0; k < 4; ++k) a[k] += b[k];
        return a;
      });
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
