/*
 * Computes the measurements and small texts that analytics checks put in their results. Polyline
 * distances share one pattern: segments are compared in a flat plane around the query point, and
 * the distance functions then remeasure the winning point by haversine. stop_shape_distances sits
 * on top and picks the cheapest route per shape: bounding box, blocks of segments, or a plain
 * scan. The remaining functions classify trips, dates and letter case, or turn rows and texts into
 * strings and ranks. They keep no state between calls; the parallel steps write to separate slots
 * or sort a local list.
 */
#include "pipeline/src/k6_analytics/helpers.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

namespace {

// Has to equal the constant of the same name inside segment_foot and visit_segment_blocks, because
// margins and distances computed here are compared with theirs.
constexpr double KM_PER_DEG_LAT = 111.0;
constexpr std::uint32_t NO_STOP = 0xFFFFFFFFu;
constexpr std::uint32_t NO_SEQ = 0xFFFFFFFFu;
// Departures from this value up are not times; the highest one accepted is 4294967293, the same
// bound that indexes.cpp uses for first departures.
constexpr std::uint32_t FIRST_TIME_MARKER = 4294967294u;

// Segment i's foot from (lat, lon), as a squared distance and a point.
std::pair<double, LatLon> foot_point(std::span<const LatLon> points, std::size_t i, double lat, double lon,
                                     double kx) {
  // The plane scales latitude and longitude linearly, so the fraction t found in km applies
  // unchanged to the degrees.
  const auto [t, d2, degenerate] = segment_foot(points[i], points[i + 1], lat, lon, kx);
  if (degenerate) return {d2, points[i]};
  const auto [lat0, lon0] = points[i];
  const auto [lat1, lon1] = points[i + 1];
  return {d2, LatLon{lat0 + t * (lat1 - lat0), lon0 + t * (lon1 - lon0)}};
}

}  // namespace

double project_arc_km(std::span<const LatLon> points, std::span<const double> cum_km, double lat, double lon) {
  // A degree of longitude shrinks with the cosine of the latitude: at 60° it is 111 * 0.5 = 55.5
  // km. The floor of 0.001 keeps the scale above zero at the poles.
  const double kx = KM_PER_DEG_LAT * std::max(std::cos(lat * DEG_TO_RAD), 0.001);
  double best = std::numeric_limits<double>::infinity();
  double result = 0.0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const auto [t, d2, degenerate] = segment_foot(points[i], points[i + 1], lat, lon, kx);
    if (d2 < best) {
      best = d2;
      // Interpolates between the arc lengths of the segment's ends: from 2.0 to 3.0 km with t =
      // 0.25 gives 2.25 km. A degenerate segment has t = 0 and gives its start.
      result = cum_km[i] + t * (cum_km[i + 1] - cum_km[i]);
    }
  }
  return result;
}

double seg_min_dist_km(std::span<const LatLon> points, double lat, double lon, double kx, double limit_sq_km2) {
  // Stays the answer if no segment ever wins, as when every distance is NaN.
  LatLon candidate = points.front();
  // A lone point has no segment, so its true distance is returned and the limit is not consulted:
  // the result can be nonzero even within the limit.
  if (points.size() == 1) return haversine_km(lat, lon, candidate.first, candidate.second);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const auto [d2, point] = foot_point(points, i, lat, lon, kx);
    if (d2 < best) {
      best = d2;
      candidate = point;
    }
    if (best <= limit_sq_km2) return 0.0;
  }
  if (best <= limit_sq_km2) return 0.0;
  return haversine_km(lat, lon, candidate.first, candidate.second);
}

// The first of the nearest by (distance, segment), which is the segment the
// scan in order keeps; the search ends as soon as a segment is within the
// limit, as the scan does.
double seg_min_dist_km_blocked(std::span<const LatLon> points, std::span<const SegmentBox> boxes, double lat,
                               double lon, double kx, double limit_sq_km2) {
  // A single point fills no block, and the box bounds need finite query values. The plain scan
  // takes both cases, which keeps the two functions in agreement.
  if (points.size() < 2 || !std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(kx))
    return seg_min_dist_km(points, lat, lon, kx, limit_sq_km2);
  const std::size_t segments = points.size() - 1;
  LatLon candidate = points.front();
  double best = std::numeric_limits<double>::infinity();
  std::size_t best_i = 0;
  const auto measure = [&](std::size_t b) {
    // The final block may be short: 40 segments make blocks 0–15, 16–31 and 32–39.
    const std::size_t last = std::min(segments, (b + 1) * SEGMENT_BLOCK);
    for (std::size_t i = b * SEGMENT_BLOCK; i < last; ++i) {
      const auto [d2, point] = foot_point(points, i, lat, lon, kx);
      // Blocks are not visited in segment order, since the nearest box goes first. On equal
      // distances the lower segment number must therefore win explicitly, or the foot could differ
      // from the one the ordered scan keeps.
      if (d2 < best || (d2 == best && i < best_i)) {
        best = d2, best_i = i;
        candidate = point;
      }
      if (best <= limit_sq_km2) return true;
    }
    return false;
  };
  // The best distance is passed as a callable so that each skip test sees the value as lowered by
  // the blocks already measured.
  visit_segment_blocks(boxes, lat, lon, kx, [&] { return best; }, measure);
  if (best <= limit_sq_km2) return 0.0;
  return haversine_km(lat, lon, candidate.first, candidate.second);
}

TextMap<std::vector<SegmentBox>> shape_segment_boxes(const ShapeIndex& shapes) {
  std::vector<std::pair<std::string_view, const std::vector<LatLon>*>> todo;
  for (const auto& [id, pts] : shapes.points)
    if (pts.size() >= 2) todo.emplace_back(id, &pts);
  std::vector<std::vector<SegmentBox>> built(todo.size());
  // Each task fills only its own slot, so no lock is needed; the map itself is filled afterwards
  // on one thread.
  tbb::parallel_for(std::size_t{0}, todo.size(), [&](std::size_t k) { built[k] = segment_boxes(*todo[k].second); });
  TextMap<std::vector<SegmentBox>> out;
  out.reserve(todo.size());
  for (std::size_t k = 0; k < todo.size(); ++k) out.emplace(todo[k].first, std::move(built[k]));
  return out;
}

std::string_view stop_id_of(const StopTimesIndex& index, std::uint32_t stop) { return index.stop_text_of(stop); }

TextSet zone_only_trip_ids(const k2::EntityRecords& records) {
  const k2::stop_times::StopTimesIndex& st = records.stop_times_index;
  TextSet out;
  // Every row of a qualifying trip needs a flex entry, so without entries no trip can qualify.
  if (st.flex.empty()) return out;
  for (const auto& [trip_id, range] : st.trip_ranges) {
    const auto [first, last] = range;
    // Without this skip, a trip with no rows would pass the test below vacuously.
    if (first >= last) continue;
    bool zone_only = true;
    for (std::uint32_t i = first; i < last && zone_only; ++i) {
      const CompactStopTime& row = st.rows[i];
      if (row.stop != NO_STOP) {
        zone_only = false;
        break;
      }
      // Flex entries are keyed by the row's line, not by its position in `rows`. A row with
      // neither a stop nor a zone also disqualifies the trip.
      const auto it = st.flex.find(row.line);
      zone_only = it != st.flex.end() && (it->second.location_group_id || it->second.location_id);
    }
    if (zone_only) out.insert(trip_id.view());
  }
  return out;
}

std::pair<bool, std::uint32_t> gtfs_jp_future_only_date(bool is_gtfs_jp, const CalendarBitmap& calendar,
                                                        std::uint32_t today) {
  if (today == 0 || !is_gtfs_jp) return {false, 0};
  std::optional<std::uint32_t> earliest;
  for (const auto& [service_id, dates] : calendar) {
    // Searching from 0 yields the service's first date; a service without dates yields nothing and
    // is passed over.
    const std::optional<std::uint32_t> first = first_date_at_or_after(dates, 0);
    if (first && (!earliest || *first < *earliest)) earliest = first;
  }
  if (!earliest) return {false, 0};
  // The comparison is strict: a feed whose first service day is today is not future-only.
  return {*earliest > today, *earliest};
}

std::int64_t day_number(std::uint32_t yyyymmdd) {
  const std::int64_t v = yyyymmdd;
  const std::int64_t d = v % 100;
  const std::int64_t m = (v / 100) % 100;
  const std::int64_t year = v / 10000;
  if (d == 0 || m == 0 || v < 10000) return 0;
  // For January and February a is 1, which counts them as months 13 and 14 of the year before, so
  // a leap day falls at the end of the counted year.
  const std::int64_t a = (14 - m) / 12;
  const std::int64_t y = year + 4800 - a;
  const std::int64_t mm = m + 12 * a;
  // The 153 term gives the days before the month in a year starting in March. For 20000101, y =
  // 6799 and mm = 13: 1 + 306 + 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
  return d + (153 * mm - 457) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

namespace {

// Characters that are not alphabetic neither count nor fail the test. After the first letter of
// the wrong case the remaining characters are still visited but ignored.
template <class HasCase>
bool all_of_case(std::string_view text, std::size_t at_least, HasCase has_case) {
  std::size_t count = 0;
  bool ok = true;
  platform::unicode::for_each_char(text, [&](char32_t cp) {
    if (!ok || !platform::unicode::is_alphabetic(cp)) return;
    if (!has_case(cp)) {
      ok = false;
      return;
    }
    ++count;
  });
  return ok && count >= at_least;
}

}  // namespace

// "M2 HAT" has only four letters and fails; "M12 HATTI" has six and passes.
bool is_all_caps(std::string_view text) { return all_of_case(text, 5, platform::unicode::is_uppercase); }

bool is_all_lower(std::string_view text) { return all_of_case(text, 3, platform::unicode::is_lowercase); }

std::vector<ShapeDistance> stop_shape_distances(double lat, double lon, double kx,
                                                std::span<const std::string_view> candidates, const ShapeIndex& shapes,
                                                const TextSet& rail_shapes,
                                                const gtfs_config::ValidatorConfig& config,
                                                const TextMap<std::vector<SegmentBox>>* boxes) {
  const auto& shape_points = shapes.points;
  const auto& bboxes = shapes.bbox;
  // Null means a plain scan: either no boxes were given or the shape has none, as with a single
  // point.
  const auto boxes_of = [&](std::string_view shape_id) -> const std::vector<SegmentBox>* {
    if (boxes == nullptr) return nullptr;
    const auto it = boxes->find(shape_id);
    return it == boxes->end() ? nullptr : &it->second;
  };
  std::vector<ShapeDistance> out;
  for (const std::string_view shape_id : candidates) {
    const auto pts = shape_points.find(shape_id);
    // Skipped candidates leave no entry, so results must be matched by shape_id and not by
    // position.
    if (pts == shape_points.end() || pts->second.empty()) continue;
    const double limit_m =
        rail_shapes.contains(shape_id) ? config.stop_far_from_shape_m_rail : config.stop_far_from_shape_m;
    const double t = limit_m / 1000;
    // The shortcut to 0.0 applies only a little inside the limit: for 100 m, t = 0.1 and limit_sq
    // = 0.0098, about 99 m. Stops nearer the limit get a haversine distance, so the planar
    // approximation does not settle borderline cases.
    const double limit_sq = t * t * 0.98;
    const auto box = bboxes.find(shape_id);
    double distance;
    // The limit is converted to degrees on each axis; 0.1 km is about 0.0009° of latitude. Beyond
    // that margin no segment can be within the limit in the plane, so the polyline need not be
    // read.
    if (box != bboxes.end() &&
        (lat < box->second.min_lat - t / KM_PER_DEG_LAT || lat > box->second.max_lat + t / KM_PER_DEG_LAT ||
         lon < box->second.min_lon - t / kx || lon > box->second.max_lon + t / kx)) {
      const Bbox& b = box->second;
      // Clamping gives the box point nearest in the plane, on an edge or a corner. The polyline
      // itself may lie farther away than this distance.
      distance = haversine_km(lat, lon, std::clamp(lat, b.min_lat, b.max_lat), std::clamp(lon, b.min_lon, b.max_lon));
    } else if (const std::vector<SegmentBox>* blocks = boxes_of(shape_id)) {
      distance = seg_min_dist_km_blocked(pts->second, *blocks, lat, lon, kx, limit_sq);
    } else {
      distance = seg_min_dist_km(pts->second, lat, lon, kx, limit_sq);
    }
    out.push_back({shape_id, distance, t});
  }
  return out;
}

std::string hh_mm(std::uint32_t hours, std::uint32_t minutes) { return fmt::format("{:02}:{:02}", hours, minutes); }

namespace {

std::string sequence_text(const CompactStopTime& row) {
  return std::to_string(row.stop_sequence == NO_SEQ ? 0u : row.stop_sequence);
}

// std::span::first requires a count no larger than the span, hence the cap; the same holds for
// `last` in tail.
std::span<const CompactStopTime> head(std::span<const CompactStopTime> rows, std::size_t n) {
  return rows.first(std::min(n, rows.size()));
}
std::span<const CompactStopTime> tail(std::span<const CompactStopTime> rows, std::size_t n) {
  return rows.last(std::min(n, rows.size()));
}

}  // namespace

std::vector<std::string> first_stop_ids(const StopTimesIndex& index, std::span<const CompactStopTime> rows,
                                        std::size_t n) {
  std::vector<std::string> out;
  for (const CompactStopTime& r : head(rows, n)) out.emplace_back(stop_id_of(index, r.stop));
  return out;
}

std::vector<std::string> last_stop_ids(const StopTimesIndex& index, std::span<const CompactStopTime> rows,
                                       std::size_t n) {
  std::vector<std::string> out;
  for (const CompactStopTime& r : tail(rows, n)) out.emplace_back(stop_id_of(index, r.stop));
  return out;
}

std::vector<std::string> first_sequences(std::span<const CompactStopTime> rows, std::size_t n) {
  std::vector<std::string> out;
  for (const CompactStopTime& r : head(rows, n)) out.push_back(sequence_text(r));
  return out;
}

std::vector<std::string> last_sequences(std::span<const CompactStopTime> rows, std::size_t n) {
  std::vector<std::string> out;
  for (const CompactStopTime& r : tail(rows, n)) out.push_back(sequence_text(r));
  return out;
}

std::string departure_text(std::uint32_t departure) {
  if (departure >= FIRST_TIME_MARKER) return {};
  // Seconds are dropped and hours run past 24: 90300 gives 25:05. The leading space belongs to the
  // text, so an empty result leaves no gap in a sentence.
  return fmt::format(" {:02}:{:02} kalkışlı", departure / 3600, (departure % 3600) / 60);
}

// Sorts positions instead of texts, then numbers the runs of equal texts: "b", "a", "b" gives
// ranks 1, 0, 1. The sort is not stable, which is harmless because equal texts share a rank.
std::vector<std::uint32_t> byte_order_ranks(const std::vector<std::string_view>& texts) {
  std::vector<std::uint32_t> order(texts.size());
  std::iota(order.begin(), order.end(), 0u);
  tbb::parallel_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
  std::vector<std::uint32_t> rank(texts.size(), 0);
  std::uint32_t r = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && texts[order[k]] != texts[order[k - 1]]) ++r;
    rank[order[k]] = r;
  }
  return rank;
}

// The views point into `column`, which must outlive the result and stay unchanged. The extra empty
// text sits at index column.size().
std::vector<std::string_view> column_texts(const std::vector<platform::SmallStr>& column) {
  std::vector<std::string_view> texts;
  texts.reserve(column.size() + 1);
  for (const auto& t : column) texts.push_back(t.view());
  texts.emplace_back();
  return texts;
}

}  // namespace gtfs_pipeline::k6_analytics
