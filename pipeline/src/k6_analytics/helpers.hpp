#pragma once
// Small helpers that several stage-k6 families share: distances of a point
// to a shape polyline in a local planar projection, stop-id lookup, the
// zone-only trips, the GTFS-JP future-only test, the day number of a date,
// letter-case tests, the row selectors and the distinct stops of many trips.
#include <algorithm>
#include <cstdint>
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
std::vector<ShapeDistance> stop_shape_distances(double lat, double lon, double kx,
                                                std::span<const std::string_view> candidates, const ShapeIndex& shapes,
                                                const TextSet& rail_shapes, const gtfs_config::ValidatorConfig& config);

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
