#pragma once
// Small helpers that several stage-k6 families share: distances of a point
// to a shape polyline in a local planar projection, stop-id lookup, the
// zone-only trips, the GTFS-JP future-only test, the day number of a date,
// letter-case tests, the row selectors and the distinct stops of many trips.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/validator_config.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

// km along the shape of the query's projection onto the nearest segment.
// `cum_km` holds one entry per point. Among equal distances the earliest
// segment wins and a NaN distance never wins; fewer than two points give 0.
double project_arc_km(std::span<const LatLon> points, std::span<const double> cum_km, double lat, double lon);

// 0.0 as soon as a segment comes within `limit_sq_km2` (squared planar km,
// compared with <=), else the haversine km to the nearest projected point.
// `kx` is the caller's km per degree of longitude. `points` is not empty.
double seg_min_dist_km(std::span<const LatLon> points, double lat, double lon, double kx, double limit_sq_km2);

// The segments of a polyline in blocks of SEGMENT_BLOCK, each with the box
// of its points, so that a nearest-segment search skips the blocks that
// cannot hold a foot at or below the best distance found so far.
inline constexpr std::size_t SEGMENT_BLOCK = 16;
struct SegmentBox {
  double lat_lo, lat_hi, lon_lo, lon_hi;
  bool finite;  // a block with a point off the map is never skipped
};

// The boxes of the blocks of `points`, as any aggregate of the fields of
// SegmentBox in that order; none for fewer than two points.
template <class Box = SegmentBox>
std::vector<Box> segment_boxes(std::span<const LatLon> points) {
  const std::size_t segments = points.size() >= 2 ? points.size() - 1 : 0;
  std::vector<Box> out((segments + SEGMENT_BLOCK - 1) / SEGMENT_BLOCK);
  for (std::size_t b = 0; b < out.size(); ++b) {
    const auto [lat0, lon0] = points[b * SEGMENT_BLOCK];
    Box box{lat0, lat0, lon0, lon0, true};
    const std::size_t last = std::min(segments, (b + 1) * SEGMENT_BLOCK);
    for (std::size_t i = b * SEGMENT_BLOCK; i <= last; ++i) {
      const auto [lat, lon] = points[i];
      if (!std::isfinite(lat) || !std::isfinite(lon)) box.finite = false;
      box.lat_lo = std::min(box.lat_lo, lat), box.lat_hi = std::max(box.lat_hi, lat);
      box.lon_lo = std::min(box.lon_lo, lon), box.lon_hi = std::max(box.lon_hi, lon);
    }
    out[b] = box;
  }
  return out;
}

// The foot of the perpendicular from (lat, lon) onto the segment p0–p1, in
// the plane around the query (`kx` km per degree of longitude there): where
// along the segment it falls, from 0 to 1 (NaN keeps its distance from ever
// winning), and its squared distance in km². A segment too short to have a
// direction is `degenerate`: its foot is p0.
struct SegmentFoot {
  double t = 0.0;
  double d2 = 0.0;
  bool degenerate = false;
};
inline SegmentFoot segment_foot(LatLon p0, LatLon p1, double lat, double lon, double kx) {
  constexpr double KM_PER_DEG_LAT = 111.0;
  const double ax = kx * (p0.second - lon);
  const double ay = KM_PER_DEG_LAT * (p0.first - lat);
  const double dx = kx * (p1.second - lon) - ax;
  const double dy = KM_PER_DEG_LAT * (p1.first - lat) - ay;
  const double len = dx * dx + dy * dy;
  if (len < 1e-12) return {0.0, ax * ax + ay * ay, true};
  double t = -(ay * dy + ax * dx) / len;
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  const double ex = ax + t * dx;
  const double ey = ay + t * dy;
  return {t, ex * ex + ey * ey, false};
}

// Visits the blocks of a polyline for a query at (lat, lon) with `kx` km per
// degree of longitude: first the block nearest by its box, then every other
// block in order whose box could hold a segment at or below `best()`.
// `measure(b)` measures block b's segments and returns true to end the
// search. A box bounds the planar distance of its segments' feet (computed
// as ax + t * dx from the query, as the searches do) up to a rounding far
// below the margins taken here (the planar values differ from exact ones by
// a few units in the last place), so a skipped block holds no segment at or
// below the best: a caller that keeps the first of the nearest by
// (distance, segment) gets what a scan in segment order gets.
template <class Boxes, class Best, class Measure>
void visit_segment_blocks(const Boxes& boxes, double lat, double lon, double kx, Best&& best, Measure&& measure) {
  constexpr double KM_PER_DEG_LAT = 111.0;
  const auto bound = [&](const auto& box) {
    if (!box.finite) return 0.0;
    const double x_lo = kx * (box.lon_lo - lon), x_hi = kx * (box.lon_hi - lon);
    const double y_lo = KM_PER_DEG_LAT * (box.lat_lo - lat), y_hi = KM_PER_DEG_LAT * (box.lat_hi - lat);
    const double sx = 1e-12 * (std::abs(x_lo) + std::abs(x_hi)), sy = 1e-12 * (std::abs(y_lo) + std::abs(y_hi));
    const double gx = std::max({0.0, x_lo - sx, -x_hi - sx}), gy = std::max({0.0, y_lo - sy, -y_hi - sy});
    return (gx * gx + gy * gy) * (1 - 1e-12);
  };
  std::size_t first = 0;
  double first_bound = std::numeric_limits<double>::infinity();
  for (std::size_t b = 0; b < boxes.size(); ++b)
    if (const double lb = bound(boxes[b]); lb < first_bound) first_bound = lb, first = b;
  if (boxes.size() == 0 || measure(first)) return;
  for (std::size_t b = 0; b < boxes.size(); ++b)
    if (b != first && !(bound(boxes[b]) > best()) && measure(b)) return;
}

// What seg_min_dist_km gives, to the bit, through the blocks of
// `segment_boxes(points)`.
double seg_min_dist_km_blocked(std::span<const LatLon> points, std::span<const SegmentBox> boxes, double lat,
                               double lon, double kx, double limit_sq_km2);

// The blocks of every shape of two points or more, by shape_id.
TextMap<std::vector<SegmentBox>> shape_segment_boxes(const ShapeIndex& shapes);

// The stop_id text of a stop number; the empty text for 0xFFFFFFFF or a
// number outside the index's table.
std::string_view stop_id_of(const StopTimesIndex& index, std::uint32_t stop);

// Trips of which every row is served by a flexible zone (a location group or
// a location) rather than a stop. Only membership is meaningful.
TextSet zone_only_trip_ids(const k2::EntityRecords& records);

// (service starts only after today, earliest service date). The date is
// meaningful only when the feed is GTFS-JP, today is given and some service
// has a date.
std::pair<bool, std::uint32_t> gtfs_jp_future_only_date(bool is_gtfs_jp, const CalendarBitmap& calendar,
                                                        std::uint32_t today);

// Julian day number of a YYYYMMDD value (proleptic Gregorian); 0 when the
// day or month is 0 or the value is below 10000. Months above 12 and days
// above 31 are not rejected; the arithmetic is 64-bit so no value wraps.
std::int64_t day_number(std::uint32_t yyyymmdd);

// Every alphabetic character upper case, and at least 5 of them.
bool is_all_caps(std::string_view text);
// Every alphabetic character lower case, and at least 3 of them.
bool is_all_lower(std::string_view text);

// One candidate shape measured against a stop.
struct ShapeDistance {
  std::string_view shape_id;
  double distance_km = 0;
  double limit_km = 0;
};

// The distance of the stop to each candidate shape that has points, in
// candidate order: to the shape's bounding box when the stop lies outside
// the box widened by the limit, else `seg_min_dist_km` against the polyline
// (0.0 within the limit). The rail limit applies to shapes in `rail_shapes`.
// With `boxes` (from shape_segment_boxes of the same shapes) the polyline is
// searched by its blocks, for the same distances.
std::vector<ShapeDistance> stop_shape_distances(double lat, double lon, double kx,
                                                std::span<const std::string_view> candidates, const ShapeIndex& shapes,
                                                const TextSet& rail_shapes, const gtfs_config::ValidatorConfig& config,
                                                const TextMap<std::vector<SegmentBox>>* boxes = nullptr);

// "HH:MM", hours not wrapped at 24.
std::string hh_mm(std::uint32_t hours, std::uint32_t minutes);

// The stop_ids (or stop_sequence texts, 0 for none) of the first or last
// min(n, rows) rows, in row order.
std::vector<std::string> first_stop_ids(const StopTimesIndex& index, std::span<const CompactStopTime> rows,
                                        std::size_t n);
std::vector<std::string> last_stop_ids(const StopTimesIndex& index, std::span<const CompactStopTime> rows,
                                       std::size_t n);
std::vector<std::string> first_sequences(std::span<const CompactStopTime> rows, std::size_t n);
std::vector<std::string> last_sequences(std::span<const CompactStopTime> rows, std::size_t n);

// " HH:MM kalkışlı" for a trip whose first departure is `departure`; the
// empty text when the departure is a missing or unusable time.
std::string departure_text(std::uint32_t departure);

// The distinct stop numbers of the rows of `trips` trips, ascending:
// rows_of(k) gives the k-th trip's rows, stop_of(row) a row's number or
// 0xFFFFFFFF for none. The list is thinned whenever it has doubled, so
// trips by the million cost about their distinct stops, not every row.
template <class RowsOf, class StopOf>
std::vector<std::uint32_t> distinct_stops(std::size_t trips, RowsOf&& rows_of, StopOf&& stop_of) {
  std::vector<std::uint32_t> stops;
  const auto distinct = [&] {
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
  };
  std::size_t thin_at = 4096;
  for (std::size_t k = 0; k < trips; ++k) {
    for (const CompactStopTime& row : rows_of(k))
      if (const std::uint32_t stop = stop_of(row); stop != 0xFFFFFFFFu) stops.push_back(stop);
    if (stops.size() >= thin_at) {
      distinct();
      thin_at = std::max<std::size_t>(thin_at, 2 * stops.size());
    }
  }
  distinct();
  stops.shrink_to_fit();
  return stops;
}

// Each text's rank in byte order, equal texts sharing one, so that keys of
// ranks sort and compare as the texts would without reading a text.
std::vector<std::uint32_t> byte_order_ranks(const std::vector<std::string_view>& texts);

// An interned column's texts by index, then the empty text that an index
// outside the column reads as.
std::vector<std::string_view> column_texts(const std::vector<platform::SmallStr>& column);

}  // namespace gtfs_pipeline::k6_analytics
