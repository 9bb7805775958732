/*
 * Finds stops that lie within 150 m of two or more separate stretches of a shape, looking only at
 * trips whose stop_sequence values do not settle the order of their rows. check_shp022 selects the
 * trips side by side, gathers their calls by shape in trip order on one thread, then counts the
 * sections of each (shape, stop) pair side by side with shape_sections_near. Each parallel
 * iteration writes only to its own trip's or shape's slot, so no locks are needed. The results are
 * merged and sorted on one thread, which keeps the notices and their numbers independent of
 * scheduling.
 */
#include "pipeline/src/k6_analytics/stops_near_shape_sections.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k6_analytics {

namespace {

constexpr double KM_PER_DEG = 111.0;
constexpr double NEAR_KM = 0.15;
// The square of NEAR_KM (0.15 * 0.15), letting offer_segment compare squared distances without a
// root. The two must be changed together.
constexpr double NEAR_KM2 = 0.0225;
constexpr double SECTION_GAP_KM = 0.5;
constexpr std::uint32_t NO_SEQ = 0xFFFFFFFFu;
constexpr std::size_t GRID_MIN_STOPS = 4;

// Examined only when the order of the rows is not settled by their
// stop_sequence values: one is missing, or one fails to increase.
bool sequence_settles_order(std::span<const CompactStopTime> rows) {
  std::optional<std::uint32_t> prev;
  for (const auto& r : rows) {
    if (r.stop_sequence == NO_SEQ) return false;
    // An equal value counts as unsettled too: 1, 5, 9 passes, while 1, 5, 5 returns false at the
    // third row.
    if (prev && r.stop_sequence <= *prev) return false;
    prev = r.stop_sequence;
  }
  return true;
}

// Kilometres per degree of longitude, taken at the shape's first point and used for the whole
// shape; at latitude 60 it is 111 * 0.5 = 55.5. The points must not be empty.
double kx_of(std::span<const LatLon> points) {
  double c = std::cos(points.front().first * DEG_TO_RAD);
  // Keeps the scale above zero near the poles, because the search margins divide by it.
  if (c <= 0.001) c = 0.001;
  return KM_PER_DEG * c;
}

// Entry i is the length from the first point to point i, so a place on segment i is found by
// interpolating between entries i and i + 1.
std::vector<double> cumulative_km(std::span<const LatLon> points) {
  std::vector<double> cum(points.size(), 0.0);
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    cum[i + 1] = cum[i] + haversine_km(points[i].first, points[i].second, points[i + 1].first, points[i + 1].second);
  return cum;
}

// Adds the along-shape position of segment i when its nearest point lies
// within 150 m of the stop.
void offer_segment(double lat, double lon, double kx, std::span<const LatLon> points, std::span<const double> cum,
                   std::size_t i, std::vector<double>& positions) {
  // The stop is the origin of a local plane in kilometres, so the length of (fx, fy) below is its
  // distance from the segment.
  const double ax = (points[i].first - lat) * KM_PER_DEG, ay = kx * (points[i].second - lon);
  const double vx = (points[i + 1].first - lat) * KM_PER_DEG - ax, vy = kx * (points[i + 1].second - lon) - ay;
  const double len2 = vx * vx + vy * vy;
  // The share of the segment at which the stop's foot falls. With a = (-0.1, 0.1) and v = (0.4,
  // 0), t is 0.04 / 0.16 = 0.25 and the foot is (0, 0.1), 100 m away. A segment shorter than a
  // millimetre is treated as its first point, which avoids dividing by almost zero.
  double t = len2 >= 1e-12 ? -(ax * vx + ay * vy) / len2 : 0.0;
  if (std::isnan(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  const double fx = ax + t * vx, fy = ay + t * vy;
  if (fx * fx + fy * fy <= NEAR_KM2) positions.push_back(cum[i] + t * (cum[i + 1] - cum[i]));
}

// NaN positions (from non-finite points) sort last, so the order is total.
bool position_less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

struct PairWork {
  std::string_view stop_id;
  LatLon pos;
  std::uint32_t line;
  // Stays 0 when the bounding box test rules the stop out, so the pair is never reported.
  std::size_t sections = 0;
};

struct ShapeWork {
  std::string_view shape_id;
  const std::vector<LatLon>* points = nullptr;
  const Bbox* bbox = nullptr;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // (stop key, line) in walk order
  std::vector<PairWork> pairs;
};

constexpr std::uint32_t NO_STOP_KEY = 0xFFFFFFFFu;

}  // namespace

// Collects the along-shape positions of the segments near the stop and counts the groups they
// form. Positions 1.2, 1.3 and 1.9 km have gaps of 0.1 and 0.6, and only the second exceeds 0.5,
// giving two sections. Both cum and kx must come from the same points; a null grid means that each
// segment is measured.
std::size_t shape_sections_near(double lat, double lon, std::span<const LatLon> points, std::span<const double> cum,
                                double kx, const SegmentGrid* grid) {
  // Kept by each thread between calls to save allocations, so positions has to be cleared on
  // entry.
  thread_local std::vector<double> positions;
  thread_local std::vector<std::uint32_t> candidates;
  positions.clear();
  // The box is a hair wider than 150 m so that rounding cannot drop a segment right at the limit;
  // offer_segment makes the exact decision.
  const double half_lat = NEAR_KM / KM_PER_DEG * (1 + 1e-9) + 1e-9;
  const double half_lon = NEAR_KM / kx * (1 + 1e-9) + 1e-9;
  if (grid != nullptr && grid->candidates(lat - half_lat, lat + half_lat, lon - half_lon, lon + half_lon, candidates)) {
    for (std::uint32_t i : candidates) offer_segment(lat, lon, kx, points, cum, i, positions);
  } else {
    for (std::size_t i = 0; i + 1 < points.size(); ++i) offer_segment(lat, lon, kx, points, cum, i, positions);
  }
  if (positions.size() < 2) return positions.size();
  // The gaps are taken between neighbours, so the positions must ascend whatever order the
  // candidates came in.
  std::sort(positions.begin(), positions.end(), position_less);
  std::size_t sections = 1;
  for (std::size_t i = 1; i < positions.size(); ++i)
    if (positions[i] - positions[i - 1] > SECTION_GAP_KM) ++sections;
  return sections;
}

void check_shp022(const k2::EntityRecords& records, const StopTimesIndex& stop_times, const ShapeIndex& shapes,
                  std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter) {
  const TextMap<LatLon> coords = stop_coordinate_map(records.stops);
  TextMap<std::string_view> names;
  for (const auto& s : records.stops)
    if (s.stop_name) names.insert_or_assign(s.stop_id, *s.stop_name);
  timing::Timer body = timing::Timer::start("K6::shp022::body");
  if (stop_times.source == nullptr) return;

  // Each (shape, stop) pair is judged once, at its first row in trip_id
  // byte order: that row's line is the one a notice names, so the result is
  // the same on every run.
  std::vector<ShapeWork> works;
  // Holds indexes, not pointers, because works may reallocate as it grows.
  TextMap<std::uint32_t> work_of;
  const auto& intern = stop_times.source->stop_intern;
  // Each trip's shape (that of its last trips.txt record naming one) and
  // whether it is examined, found side by side; the works are then filled in
  // trip order.
  const auto& trips = sorted_trips(stop_times);
  const auto& shape_column = records.trip_intern.shape_id;
  using ShapePoints = std::pair<const std::string_view, std::vector<LatLon>>;
  std::vector<const ShapePoints*> examined(trips.size(), nullptr);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      const auto rows = trips[t].second;
      if (rows.empty()) continue;
      const auto trip_records = stop_times.trip_records(t);
      std::optional<std::string_view> shape;
      // Walks back from the last record and stops at the first that names a shape; index 0 stands
      // for no shape.
      for (std::size_t k = trip_records.size(); k-- > 0 && !shape;) {
        const std::uint32_t index = records.trips[trip_records[k]].shape_id;
        if (index != 0 && index < shape_column.size()) shape = shape_column[index].view();
      }
      if (!shape) continue;
      const auto pts = shapes.points.find(*shape);
      if (pts == shapes.points.end() || pts->second.size() < 2) continue;
      if (sequence_settles_order(rows)) continue;
      examined[t] = &*pts;
    }
  });
  // Kept on one thread, since the order in which calls are appended decides which row stands for a
  // pair.
  for (std::size_t t = 0; t < trips.size(); ++t) {
    if (examined[t] == nullptr) continue;
    const auto rows = trips[t].second;
    const ShapePoints* pts = examined[t];
    const auto [w, fresh] = work_of.try_emplace(pts->first, static_cast<std::uint32_t>(works.size()));
    if (fresh) {
      const auto box = shapes.bbox.find(pts->first);
      works.push_back({pts->first, &pts->second, box == shapes.bbox.end() ? nullptr : &box->second, {}, {}});
    }
    // A row without a stop reads as the empty stop_id.
    for (const auto& row : rows)
      works[w->second].calls.emplace_back(
          row.stop < intern.size() && !intern[row.stop].empty() ? row.stop : NO_STOP_KEY, row.line);
  }

  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, works.size(), 4), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      ShapeWork& work = works[i];
      // The first call of each stop stands for the pair.
      std::stable_sort(work.calls.begin(), work.calls.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // The stable sort left the earliest call first in each run, and unique keeps that one: (7,
      // 40), (3, 12), (7, 9) becomes (3, 12), (7, 40), even though 9 is the smaller line.
      work.calls.erase(std::unique(work.calls.begin(), work.calls.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       work.calls.end());
      for (const auto& [key, line] : work.calls) {
        const auto c = coords.find(key == NO_STOP_KEY ? std::string_view{} : intern[key].view());
        if (c != coords.end()) work.pairs.push_back({c->first, c->second, line, 0});
      }
      work.calls = {};
      const std::span<const LatLon> points(*work.points);
      const double kx = kx_of(points);
      // Both are built at the first stop that passes the box test, so a shape with no stop nearby
      // costs neither.
      std::optional<std::vector<double>> cum;
      std::optional<SegmentGrid> grid;
      for (PairWork& p : work.pairs) {
        const auto [lat, lon] = p.pos;
        if (work.bbox) {
          const Bbox& b = *work.bbox;
          const double mlat = NEAR_KM / KM_PER_DEG, mlon = NEAR_KM / kx;
          // The negated form also skips a stop whose coordinates are NaN.
          if (!(lat >= b.min_lat - mlat && lat <= b.max_lat + mlat && lon >= b.min_lon - mlon &&
                lon <= b.max_lon + mlon))
            continue;
        }
        if (!cum) {
          cum = cumulative_km(points);
          if (points.size() > SegmentGrid::MIN_SEGMENTS && work.pairs.size() >= GRID_MIN_STOPS) grid.emplace(points);
        }
        p.sections = shape_sections_near(lat, lon, points, *cum, kx, grid ? &*grid : nullptr);
      }
    }
  });

  // One notice per stop: the smallest line, then the smallest shape_id.
  struct Best {
    std::uint32_t line;
    std::string_view shape_id;
    std::size_t sections;
  };
  TextMap<Best> best;
  for (const auto& w : works)
    for (const auto& p : w.pairs) {
      if (p.sections < 2) continue;
      const auto [it, fresh] = best.try_emplace(p.stop_id, Best{p.line, w.shape_id, p.sections});
      // Replacing on a smaller line, or on an equal line with a smaller shape_id, makes the winner
      // independent of the order of works.
      if (!fresh && (p.line < it->second.line || (p.line == it->second.line && w.shape_id < it->second.shape_id)))
        it->second = Best{p.line, w.shape_id, p.sections};
    }
  // Hash map order is not fixed, so the entries are sorted by stop_id before any notice takes a
  // number.
  std::vector<std::pair<std::string_view, Best>> ordered(best.begin(), best.end());
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [stop_id, b] : ordered) {
    const auto name = names.find(stop_id);
    const std::string_view shown = name == names.end() ? stop_id : name->second;
    auto notice = k6_notice(
        counter, {.rule_id = "SHP_022",
                  .entity_type = gtfs_core::enums::EntityType::Stop,
                  .entity_id = std::string(stop_id),
                  .scope_key = std::string(stop_id),
                  .file = "stop_times.txt",
                  .line = b.line,
                  .field = "stop_id",
                  .observed_value = std::string(stop_id),
                  .message = fmt::format(
                      "'{}' (kod: '{}') durağı '{}' güzergah şeklinin {} ayrı bölümüne yakın — shape_dist_traveled "
                      "eksikken hangi bölümle eşleşeceği belirsiz.",
                      shown, stop_id, b.shape_id, b.sections),
                  .remediation =
                      "stop_times'a shape_dist_traveled ekleyerek durağın şekil üzerindeki konumunu açıkça belirtin."});
    notice.set_detail("shape_id", std::string(b.shape_id));
    out.push_back(std::move(notice));
  }
}

}  // namespace gtfs_pipeline::k6_analytics
