/*
 * Looks for shapes squeezed onto one spot, stops that share coordinates, and trips, shapes or a
 * stop_times table that are too large or run too late. Heavy scans run in parallel and write only
 * to per-shape or per-trip slots; notices are then appended by a single thread, because the output
 * list and the counter are shared. Results gathered in hash order are sorted before they are
 * reported, which keeps the output the same from run to run. Both public entry points lead to one
 * body and differ only in where the sorted trips come from.
 */
#include "pipeline/src/k6_analytics/geo_shape_trips.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

namespace {

// Departures from this value up are markers rather than clock times; the service window scan skips
// them, since they would otherwise read as enormous times.
constexpr std::uint32_t FIRST_TIME_MARKER = 4294967294u;

// A number outside the table yields an empty text, so several such numbers read alike. The view
// points into records, which must outlive it.
std::string_view shape_text(const k2::EntityRecords& records, std::uint32_t index) {
  return index < records.shape_ids.size() ? records.shape_ids[index].view() : std::string_view{};
}

// Both coordinates must be within 0.1 degrees of zero; a point on the equator at longitude 30 does
// not qualify.
bool near_null_island(double lat, double lon) { return std::fabs(lat) < 0.1 && std::fabs(lon) < 0.1; }

// Also marks a shape without a first point yet. Being the largest 32-bit value, it loses to any
// real index when the minimum is taken.
constexpr std::uint32_t NO_NUMBER = 0xFFFFFFFFu;
constexpr std::size_t POINTS_PER_CHUNK = 1 << 14;

// Calls `run(number, first, last)` for the runs of points [first, last) of
// one number, side by side over chunks of the points; `number(i)` is
// NO_NUMBER for a point left out. Points of a shape mostly lie together, so
// the shared counters are touched once a run rather than once a point.
template <class Number, class Run>
void for_each_run(std::size_t count, Number&& number, Run&& run) {
  // A run that crosses a chunk border arrives in pieces, possibly on different threads, so `run`
  // has to add up partial results and be safe to call concurrently. For the numbers 5 5 5 7 in one
  // chunk it is called with (5, 0, 3) and (7, 3, 4).
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, POINTS_PER_CHUNK), [&](const auto& range) {
    std::size_t i = range.begin();
    while (i != range.end()) {
      // The point that ended the previous run is asked for its number again here, so `number` may
      // be called twice for one point and must give the same answer.
      const std::uint32_t k = number(i);
      std::size_t j = i + 1;
      while (j != range.end() && number(j) == k) ++j;
      if (k != NO_NUMBER) run(k, i, j);
      i = j;
    }
  });
}

// The tolerance of 1e-8 degrees is about a millimetre on the ground, so only rounding noise counts
// as the same spot.
bool apart(const k2::shapes::ShapePointRecord& p, const LatLon& first) {
  return std::fabs(p.shape_pt_lat - first.first) > 1e-8 || std::fabs(p.shape_pt_lon - first.second) > 1e-8;
}

// Works in passes that build on each other: count the points and find the first one, copy its
// position, then compare the others with it. Each parallel_for returns only when all its work is
// done, which is why relaxed atomics are enough inside a pass.
void collapsed_shapes(const k2::EntityRecords& records, std::vector<Notice>& out, std::uint32_t& counter) {
  // points counts only points with both coordinates, first means something only once points is
  // above 0, and spread never goes back to false.
  struct Seen {
    std::uint64_t points = 0;
    LatLon first;
    bool spread = false;
  };
  // By shape number: a slot per number of the table, a map for the rare
  // numbers past it. Within the table each number's point count and first
  // point come from runs side by side, then whether any point lies apart
  // from that first one; the numbers past it are walked in file order.
  const auto& pts = records.shapes;
  const std::size_t table = records.shape_ids.size();
  std::vector<Seen> in_table(table);
  std::vector<std::uint32_t> first_point(table, NO_NUMBER);
  // A missing coordinate is held as NaN. Such points are neither counted nor compared.
  const auto with_position = [&](std::size_t i) {
    return !std::isnan(pts[i].shape_pt_lat) && !std::isnan(pts[i].shape_pt_lon);
  };
  const auto in_table_number = [&](std::size_t i) {
    return with_position(i) && pts[i].shape_id < table ? pts[i].shape_id : NO_NUMBER;
  };
  // Set as a side effect of the numbering below, which may repeat it harmlessly. It spares the
  // sequential walk when every number fits the table.
  std::atomic<bool> any_past{false};
  for_each_run(
      pts.size(),
      [&](std::size_t i) {
        if (with_position(i) && pts[i].shape_id >= table) any_past.store(true, std::memory_order_relaxed);
        return in_table_number(i);
      },
      [&](std::uint32_t k, std::size_t first, std::size_t last) {
        // Several chunks can hold points of the same shape, so these plain vector elements are
        // updated through atomic references.
        std::atomic_ref<std::uint64_t>(in_table[k].points).fetch_add(last - first, std::memory_order_relaxed);
        std::atomic_ref<std::uint32_t> at(first_point[k]);
        std::uint32_t seen = at.load(std::memory_order_relaxed);
        // An atomic minimum: a failed exchange reloads `seen`, and the loop stops once a lower
        // index is stored. If chunks offer 20000 and 40 for one shape, 40 remains whichever comes
        // first, so the first point is the first in file order.
        while (first < seen &&
               !at.compare_exchange_weak(seen, static_cast<std::uint32_t>(first), std::memory_order_relaxed)) {
        }
      });
  // Has to wait for the pass above, as a lower index may turn up until its last chunk ends. Each
  // slot is written by one thread here, so no atomics are needed.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, table, 4096), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k)
      if (first_point[k] != NO_NUMBER)
        in_table[k].first = {pts[first_point[k]].shape_pt_lat, pts[first_point[k]].shape_pt_lon};
  });
  for_each_run(pts.size(), in_table_number, [&](std::uint32_t k, std::size_t first, std::size_t last) {
    std::atomic_ref<bool> spread(in_table[k].spread);
    // One distant point settles the matter, so later runs of the same shape are skipped.
    if (spread.load(std::memory_order_relaxed)) return;
    for (std::size_t i = first; i != last; ++i)
      if (apart(pts[i], in_table[k].first)) {
        spread.store(true, std::memory_order_relaxed);
        return;
      }
  });
  absl::flat_hash_map<std::uint32_t, Seen> past_table;
  // Sequential because the map cannot take insertions from several threads.
  if (any_past.load())
    for (const auto& p : pts) {
      if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon) || p.shape_id < table) continue;
      Seen& s = past_table[p.shape_id];
      // Tests the old count while raising it: the first positioned point becomes the reference and
      // later ones are compared with it.
      if (s.points++ == 0) {
        s.first = {p.shape_pt_lat, p.shape_pt_lon};
      } else if (!s.spread && apart(p, s.first)) {
        s.spread = true;
      }
    }
  std::vector<ShapeEntry> collapsed;
  absl::flat_hash_map<std::uint32_t, std::uint64_t> counts;
  // Keeps shapes that have positioned points and no spread. The count goes into its own map
  // because a ShapeEntry carries only the number and the position.
  const auto keep = [&](std::uint32_t shape, const Seen& s) {
    if (s.points == 0 || s.spread) return;
    collapsed.emplace_back(shape, s.first);
    counts[shape] = s.points;
  };
  for (std::size_t k = 0; k < table; ++k) keep(static_cast<std::uint32_t>(k), in_table[k]);
  // Map order is arbitrary; the sort that follows removes it.
  for (const auto& [shape, s] : past_table) keep(shape, s);
  // Shape numbers break ties between texts that read alike (numbers past the table).
  std::sort(collapsed.begin(), collapsed.end(), [&](const ShapeEntry& a, const ShapeEntry& b) {
    const std::string_view x = shape_text(records, a.first), y = shape_text(records, b.first);
    return x != y ? x < y : a.first < b.first;
  });
  for (const auto& [shape, at] : collapsed) {
    const auto [lat, lon] = at;
    const std::uint64_t n = counts[shape];
    // Shapes collapsed near 0,0 are left to GEO_017 in check_geo_shapes, which avoids a second
    // notice for the same points. A single point cannot show a collapse.
    if (near_null_island(lat, lon) || n < 2) continue;
    const std::string id(shape_text(records, shape));
    out.push_back(k6_notice(
        counter,
        {.rule_id = "GEO_020",
         .entity_type = EntityType::Shape,
         .entity_id = id,
         .scope_key = id,
         .file = "shapes.txt",
         .field = "shape_pt_lat|shape_pt_lon",
         .observed_value = fmt::format("{:.6f},{:.6f}", lat, lon),
         .message = fmt::format("'{}' şeklinin tüm {} noktası ({:.6f},{:.6f}) koordinatında — dejenere geometri.", id,
                                n, lat, lon),
         .remediation = "shapes.txt'deki koordinatları gerçek güzergaha karşılık gelecek şekilde düzeltin."}));
  }
}

// A coordinate in millionths of a degree, halves away from zero; values out
// of the 64-bit range saturate rather than overflow.
std::int64_t micro_degrees(double deg) {
  // 41.0082376 becomes 41008238. NaN fails the first comparison below and ends up at INT64_MIN, so
  // the cast only sees values that fit.
  const double v = std::round(deg * 1000000.0);
  if (!(v > -9.2e18)) return INT64_MIN;
  if (v > 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(v);
}

// Groups stops by position rounded to a millionth of a degree and reports once for the whole feed
// when too many share one.
void shared_coordinates(const k2::EntityRecords& records, std::vector<Notice>& out, std::uint32_t& counter) {
  absl::flat_hash_map<std::pair<std::int64_t, std::int64_t>, std::uint64_t> per_key;
  std::uint64_t total = 0;
  for (const auto& s : records.stops) {
    // A stop without a location_type is treated as type 0; other types are left out of both the
    // shared count and the total.
    if (s.location_type && *s.location_type != 0) continue;
    if (!s.stop_lat || !s.stop_lon) continue;
    ++total;
    ++per_key[{micro_degrees(*s.stop_lat), micro_degrees(*s.stop_lon)}];
  }
  std::uint64_t shared = 0;
  // Every member of a group counts, not just the repeats: groups of 3, 2 and 1 give 5 shared stops
  // out of 6.
  for (const auto& [key, n] : per_key)
    if (n >= 2) shared += n;
  // Too few stops give no meaningful share; this also rules out a division by zero.
  if (total < 5) return;
  const double share = static_cast<double>(shared) / static_cast<double>(total);
  // Strictly above: 3 shared stops out of 10 pass, 4 out of 10 are reported.
  if (!(share > 0.3)) return;
  const double pct = share * 100;
  out.push_back(k6_notice(
      counter, {.rule_id = "GEO_021",
                .entity_type = EntityType::Feed,
                .file = "stops.txt",
                .observed_value = fmt::format("{:.0f}%", pct),
                .expected_value = "≤30%",
                .message = fmt::format(
                    "{}/{} durak ({:.0f}%) koordinatını başka bir durakla paylaşıyor — sistematik koordinat sorunu.",
                    shared, total, pct),
                .remediation = "stops.txt'deki tekrar eden koordinatları düzeltin."}));
}

}  // namespace

namespace {

// `stop_times` may be null, in which case the trips are collected and sorted here. The sections
// run one after another, and their order is the order of the notices.
void geo_shape_trips(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                     const RailIndex& rail, const StopTimesIndex* stop_times, std::vector<Notice>& out,
                     std::uint32_t& counter) {
  collapsed_shapes(records, out, counter);
  shared_coordinates(records, out, counter);

  const k2::stop_times::StopTimesIndex& st = records.stop_times_index;
  const std::uint64_t row_count = st.data_rows;
  if (row_count > config.max_total_stop_times)
    out.push_back(
        k6_notice(counter, {.rule_id = "STM_044",
                            .entity_type = EntityType::Feed,
                            .file = "stop_times.txt",
                            .observed_value = std::to_string(row_count),
                            .expected_value = "≤2.000.000",
                            .message = fmt::format("stop_times.txt'de {} satır var — WASM tüketicileri için ciddi "
                                                   "bellek/performans riski.",
                                                   row_count),
                            .remediation = "Büyük feed'leri zaman veya coğrafi bölgeye göre parçalara bölün."}));

  // Trips in trip_id order, so that the notices do not depend on hash order.
  // The stage's index holds them sorted already when it was built over the
  // same rows.
  std::vector<std::pair<std::string_view, std::pair<std::uint32_t, std::uint32_t>>> trips;
  // The address comparison matters: row positions are recovered below by pointer subtraction,
  // which is valid only if the index points into this very row array.
  if (stop_times != nullptr && stop_times->source == &st) {
    const auto& sorted = sorted_trips(*stop_times);
    // Sized up front so that each worker can fill its own slots without locking.
    trips.resize(sorted.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sorted.size(), 8192), [&](const auto& part) {
      for (std::size_t t = part.begin(); t != part.end(); ++t) {
        const auto& [id, rows] = sorted[t];
        // Turns the trip's rows back into indexes: a span that starts 120 rows in and holds 30
        // becomes {120, 150}, with the end excluded, as in trip_ranges.
        const auto first = static_cast<std::uint32_t>(rows.data() - st.rows.data());
        trips[t] = {id, {first, first + static_cast<std::uint32_t>(rows.size())}};
      }
    });
  } else {
    trips.reserve(st.trip_ranges.size());
    // The ids are views into the keys of the index, so the index must stay unchanged while `trips`
    // is in use.
    for (const auto& [id, range] : st.trip_ranges) trips.emplace_back(id.view(), range);
    tbb::parallel_sort(trips.begin(), trips.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // Each trip's first departure past its window (and the window), found side
  // by side; reported in trip_id order.
  const std::uint64_t bus_window = config.service_day_start_hour == 0 ? 26 : config.service_day_start_hour + 24ull;
  constexpr std::uint32_t NO_ROW = 0xFFFFFFFF;
  // One slot per trip, written only by the worker that handles it; NO_ROW means that nothing was
  // found.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> late(trips.size(), {NO_ROW, 0});
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& part) {
    for (std::size_t t = part.begin(); t != part.end(); ++t) {
      const auto& [trip_id, range] = trips[t];
      // Rail trips use their own window. For the others it is 26 hours when the service day starts
      // at 0, otherwise the start hour plus 24, so a start at 4 gives 28.
      const std::uint64_t window = rail.trips.contains(trip_id) ? config.service_day_window_hours_rail : bus_window;
      for (std::uint32_t i = range.first; i < range.second; ++i) {
        const CompactStopTime& row = st.rows[i];
        // The limit itself passes: with 26 hours, 93600 seconds (26:00:00) is accepted and 93601
        // is late.
        if (row.departure >= FIRST_TIME_MARKER || row.departure <= window * 3600) continue;
        late[t] = {i, window};
        // The first late row is enough, which limits this rule to one notice per trip.
        break;
      }
    }
  });
  for (std::size_t t = 0; t < trips.size(); ++t) {
    const std::string_view trip_id = trips[t].first;
    const auto [i, window] = late[t];
    if (i == NO_ROW) continue;
    const CompactStopTime& row = st.rows[i];
    // Hours are not wrapped at 24: 93784 seconds is shown as 26:03:04.
    const std::uint32_t d = row.departure, h = d / 3600, m = (d % 3600) / 60, s = d % 60;
    const std::string id(trip_id);
    out.push_back(k6_notice(
        counter, {.rule_id = "STM_045",
                  .entity_type = EntityType::Trip,
                  .entity_id = id,
                  .scope_key = id,
                  .file = "stop_times.txt",
                  .line = row.line,
                  .field = "departure_time",
                  .observed_value = fmt::format("{:02}:{:02}:{:02}", h, m, s),
                  .expected_value = fmt::format("≤{}:00:00", window),
                  .message = fmt::format(
                      "'{}' seferinde {:02}:{:02}:{:02} kalkış saati — servis günü penceresini ({} saat) aşıyor.", id,
                      h, m, s, window),
                  .remediation = "departure_time ve service_day_start_hour ayarını kontrol edin; bu pencereyi aşan "
                                 "değerler genellikle veri "
                                 "hatasıdır."}));
  }

  // Only trips with too many stops are looked up in trips.txt.
  const bool any_long = std::any_of(trips.begin(), trips.end(), [&](const auto& t) {
    return std::uint64_t{t.second.second - t.second.first} > config.max_stops_per_trip;
  });
  // Filled only if some trip is over the limit. Otherwise it stays empty, which does no harm,
  // because the size test below then skips every trip before the lookup.
  TextSet trip_ids;
  if (any_long)
    for (const auto& t : records.trips) trip_ids.insert(t.trip_id.view());
  for (const auto& [trip_id, range] : trips) {
    const std::uint64_t n = range.second - range.first;
    // Trips that appear in stop_times.txt but not in trips.txt are passed over. Beyond this line n
    // is above an unsigned limit, so the range has at least one row and reading its first
    // departure is valid.
    if (n <= config.max_stops_per_trip || !trip_ids.contains(trip_id)) continue;
    const std::string id(trip_id);
    out.push_back(k6_notice(
        counter, {.rule_id = "STM_043",
                  .entity_type = EntityType::Trip,
                  .entity_id = id,
                  .scope_key = id,
                  .file = "stop_times.txt",
                  .observed_value = std::to_string(n),
                  .expected_value = "≤200",
                  .message = fmt::format("'{}'{} seferinde {} durak var — olası veri birleştirme hatası.", id,
                                         departure_text(st.rows[range.first].departure), n),
                  .remediation = "Bu sefer için stop_times.txt'i gözden geçirin; seferler mantıksal segmentlere "
                                 "ayrılabilir."}));
  }

  // Counted by shape number, then summed by text: one hash per shape, not per point.
  std::vector<std::uint64_t> per_number(records.shape_ids.size() + 1, 0);
  // No point is left out here, so those without coordinates count towards the size too. The extra
  // last slot collects all numbers past the table.
  for_each_run(
      records.shapes.size(),
      [&](std::size_t i) {
        const std::uint32_t k = records.shapes[i].shape_id;
        return k < records.shape_ids.size() ? k : static_cast<std::uint32_t>(records.shape_ids.size());
      },
      [&](std::uint32_t k, std::size_t first, std::size_t last) {
        std::atomic_ref<std::uint64_t>(per_number[k]).fetch_add(last - first, std::memory_order_relaxed);
      });
  absl::flat_hash_map<std::string_view, std::uint64_t> points;
  // Added rather than assigned, because different slots can have the same text and are then
  // reported as one shape.
  for (std::size_t k = 0; k < per_number.size(); ++k)
    if (per_number[k] != 0) points[shape_text(records, static_cast<std::uint32_t>(k))] += per_number[k];
  std::vector<std::pair<std::string_view, std::uint64_t>> many;
  for (const auto& [id, n] : points)
    if (n > config.max_shape_points) many.emplace_back(id, n);
  // Puts the shapes in shape_id order, as the map hands them out in arbitrary order.
  std::sort(many.begin(), many.end());
  for (const auto& [shape_id, n] : many) {
    const std::string id(shape_id);
    out.push_back(k6_notice(
        counter,
        {.rule_id = "SHP_026",
         .entity_type = EntityType::Shape,
         .entity_id = id,
         .scope_key = id,
         .file = "shapes.txt",
         .observed_value = std::to_string(n),
         .expected_value = "≤5000",
         .message = fmt::format("'{}' şeklinde {} nokta var — harita render performansını olumsuz etkiler.", id, n),
         .remediation = "shapes.txt'i basitleştirmek için Douglas-Peucker vb. bir algoritma kullanın."}));
  }
}

}  // namespace

// Passes no stop-time index, so the trip order is worked out from the records.
void check_geo_shape_trip_analytics(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                                    const RailIndex& rail, std::vector<Notice>& out, std::uint32_t& counter) {
  geo_shape_trips(records, config, rail, nullptr, out, counter);
}

void check_geo_shape_trip_analytics(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                                    const RailIndex& rail, const StopTimesIndex& stop_times, std::vector<Notice>& out,
                                    std::uint32_t& counter) {
  geo_shape_trips(records, config, rail, &stop_times, out, counter);
}

}  // namespace gtfs_pipeline::k6_analytics
