/*
 * Finds, shape by shape, the stops served by its trips that lie farther from the drawn line than a
 * limit, and raises one SHP_012 notice for each shape that has such stops. The check first turns
 * stop texts and trip records into small integers, then groups trips by shape, and then gathers
 * and measures each shape's distinct stops in parallel. Measuring goes from cheap to costly: the
 * shape's box, then the segments a grid offers, then the whole line. Parallel tasks keep their
 * findings in the shape's own work item, and the notices are built serially afterwards, so their
 * order does not depend on scheduling.
 */
#include "pipeline/src/k6_analytics/shapes_far_from_stops.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/support/timing.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k6_analytics {

namespace {

// Metres in one degree of latitude. A degree of longitude is this times the cosine of the
// latitude, so about 55,660 m at 60°.
constexpr double M_PER_DEG = 111320.0;
// Limits only the ids listed in the notice's detail; the count in its message covers all far
// stops.
constexpr std::size_t FAR_STOPS_SHOWN = 25;
// Below this many stops a shape's segments are walked in full.
constexpr std::size_t GRID_MIN_STOPS = 4;
// Marks a trip record without stop times, and a shape number that has no work item yet.
constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFFu;

// A stop and the plane centred on it, in metres.
struct StopPlane {
  // The cosine of the stop's latitude is kept in c, so that projecting many points costs no
  // further trigonometry.
  double lat, lon, c;
  explicit StopPlane(double la, double lo) : lat(la), lon(lo), c(std::cos(la * DEG_TO_RAD)) {}
  double x(const LatLon& p) const { return (p.first - lat) * M_PER_DEG; }
  double y(const LatLon& p) const { return c * (p.second - lon) * M_PER_DEG; }
};

// The stop is the origin of the plane, so the result is the length of the vector to the segment's
// nearest point. With a = (-10, 30) and b = (30, 30), t = 400 / 1600 = 0.25, the foot is (0, 30)
// and the distance 30 m.
double segment_distance_m(const StopPlane& s, const LatLon& a, const LatLon& b) {
  const double ax = s.x(a), ay = s.y(a);
  const double vx = s.x(b) - ax, vy = s.y(b) - ay;
  const double len2 = vx * vx + vy * vy;
  // A segment shorter than 1 mm counts as the point a, which avoids dividing by almost zero. The
  // negated test also sends a NaN length here.
  if (!(len2 >= 1e-6)) return std::sqrt(ax * ax + ay * ay);
  double t = -(ax * vx + ay * vy) / len2;
  // Squares that overflow can give inf / inf, and clamp would pass the NaN on.
  if (std::isnan(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  const double fx = ax + t * vx, fy = ay + t * vy;
  return std::sqrt(fx * fx + fy * fy);
}

double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  return haversine_km(lat1, lon1, lat2, lon2) * 1000.0;
}

// The box distance when the stop lies outside the box widened by the limit.
std::optional<double> box_distance_m(double lat, double lon, const Bbox& b, double limit_m) {
  const double mlat = limit_m / M_PER_DEG;
  // Degrees of longitude shrink away from the equator, so the margin widens: a 100 m limit is
  // about 0.0009° of latitude, but 0.0018° of longitude at 60°.
  const double mlon = limit_m / (std::cos(lat * DEG_TO_RAD) * M_PER_DEG);
  const bool outside =
      lat < b.min_lat - mlat || lat > b.max_lat + mlat || lon < b.min_lon - mlon || lon > b.max_lon + mlon;
  if (!outside) return std::nullopt;
  // Clamping each coordinate to the box gives its nearest point; an axis already within the box
  // keeps the stop's own value.
  const double clat = lat < b.min_lat ? b.min_lat : (lat > b.max_lat ? b.max_lat : lat);
  const double clon = lon < b.min_lon ? b.min_lon : (lon > b.max_lon ? b.max_lon : lon);
  return haversine_m(lat, lon, clat, clon);
}

// Infinity when there are fewer than two points. Writing the bound as i + 1 keeps an empty span
// from wrapping around, and a NaN distance never replaces the best.
double min_over_all_segments(const StopPlane& s, std::span<const LatLon> points) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double d = segment_distance_m(s, points[i], points[i + 1]);
    if (d < best) best = d;
  }
  return best;
}

double point_list_distance_m(double lat, double lon, std::span<const LatLon> points) {
  // A shape without points is farther than any ordinary limit, so its stops count as far.
  if (points.empty()) return std::numeric_limits<double>::max();
  if (points.size() == 1) return haversine_m(lat, lon, points[0].first, points[0].second);
  return min_over_all_segments(StopPlane(lat, lon), points);
}

// One shape with the distinct stops that its trips serve.
struct ShapeWork {
  std::string_view shape_id;
  // Both pointers refer into the ShapeIndex, which must outlive the work; a null bbox skips the
  // box test.
  const std::vector<LatLon>* points = nullptr;
  const Bbox* bbox = nullptr;
  double limit = 0;
  std::vector<std::uint32_t> stops;  // stop slots
  std::vector<std::string_view> far;
  std::vector<std::uint32_t> trips;  // entries of the stop-time index, while the stops are gathered
};

struct StopSlot {
  std::string_view stop_id;
  LatLon pos;
};

}  // namespace

double stop_shape_distance_m(double lat, double lon, std::span<const LatLon> points, const Bbox* bbox, double limit_m) {
  if (bbox)
    if (const auto d = box_distance_m(lat, lon, *bbox, limit_m)) return *d;
  return point_list_distance_m(lat, lon, points);
}

bool stop_far_from_shape(double lat, double lon, std::span<const LatLon> points, const Bbox* bbox, double limit_m,
                         const SegmentGrid* grid) {
  // The distance is still compared with the limit, because the box margin uses the flat scale
  // above and the distance is a haversine; close to the margin the two may differ.
  if (bbox)
    if (const auto d = box_distance_m(lat, lon, *bbox, limit_m)) return *d > limit_m;
  if (points.size() < 2 || grid == nullptr) return point_list_distance_m(lat, lon, points) > limit_m;
  // A segment at most the limit away has its nearest point inside this box;
  // the margins absorb rounding, so the box holds every segment that can
  // decide the answer.
  const StopPlane s(lat, lon);
  const double half_lat = limit_m / M_PER_DEG * (1 + 1e-9) + 1e-9;
  const double half_lon = limit_m / (std::fabs(s.c) * M_PER_DEG) * (1 + 1e-9) + 1e-9;
  // One buffer per thread: parallel tasks do not share it, and its capacity is reused from stop to
  // stop.
  thread_local std::vector<std::uint32_t> candidates;
  if (!grid->candidates(lat - half_lat, lat + half_lat, lon - half_lon, lon + half_lon, candidates))
    return min_over_all_segments(s, points) > limit_m;
  // Stays infinite when the grid offers no segment, which rightly makes the stop far: a segment
  // within the limit would have been a candidate.
  double best = std::numeric_limits<double>::infinity();
  for (std::uint32_t i : candidates) {
    const double d = segment_distance_m(s, points[i], points[i + 1]);
    if (d < best) best = d;
  }
  return best > limit_m;
}

void check_shp012(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                  const StopTimesIndex& stop_times, const ShapeIndex& shapes, const RailIndex& rail,
                  std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter) {
  const TextMap<LatLon> coords = stop_coordinate_map(records.stops);
  timing::Timer body = timing::Timer::start("K6::shp012::body");
  if (records.trips.empty() || coords.empty() || stop_times.source == nullptr) return;

  // Stop numbers resolved once to coordinate slots; a row without a stop
  // reads as the empty stop_id.
  std::vector<StopSlot> slots;
  TextMap<std::uint32_t> slot_of;
  // Gives each stop_id with coordinates a slot on first sight, so the texts A, B, A become 0, 1,
  // 0. Equal texts share a slot, which lets stops be deduplicated later by comparing integers.
  // UINT32_MAX means no coordinates, and such rows are skipped.
  const auto slot_for = [&](std::string_view stop_id) -> std::uint32_t {
    const auto c = coords.find(stop_id);
    if (c == coords.end()) return UINT32_MAX;
    const auto [it, fresh] = slot_of.try_emplace(stop_id, static_cast<std::uint32_t>(slots.size()));
    if (fresh) slots.push_back({c->first, c->second});
    return it->second;
  };
  const auto& intern = stop_times.source->stop_intern;
  std::vector<std::uint32_t> slot_of_number(intern.size());
  for (std::size_t i = 0; i < intern.size(); ++i) slot_of_number[i] = slot_for(intern[i].view());
  const std::uint32_t no_stop_slot = slot_for(std::string_view{});

  // Each trips.txt record's entry in the stop-time index, joined through the
  // index's own lists rather than by hashing every trip_id.
  const auto& by_id = stop_times.trips_by_id;
  // Records that no index entry lists keep NO_ENTRY and add nothing to any shape.
  std::vector<std::uint32_t> entry_of_record(records.trips.size(), NO_ENTRY);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, by_id.size(), 4096), [&](const auto& r) {
    for (std::size_t t = r.begin(); t != r.end(); ++t)
      for (const std::uint32_t rec : stop_times.trip_records(t))
        if (rec < entry_of_record.size()) entry_of_record[rec] = static_cast<std::uint32_t>(t);
  });

  // One work per shape, in the order of the first trip that uses it; the
  // trips' shape numbers are resolved once.
  std::vector<ShapeWork> works;
  const auto& shape_column = records.trip_intern.shape_id;
  std::vector<std::uint32_t> work_of_number(shape_column.size(), NO_ENTRY);
  {
    // A text listed twice (never so when interned) shares one work.
    TextMap<std::uint32_t> canonical;
    // Maps each shape number to the lowest number with the same text: for "", S1, S2, S1 it holds
    // 0, 1, 2, 1. This keeps shape_id unique among the works.
    std::vector<std::uint32_t> canon(shape_column.size());
    for (std::uint32_t k = 0; k < shape_column.size(); ++k)
      canon[k] = canonical.try_emplace(shape_column[k].view(), k).first->second;
    std::vector<std::uint32_t> work_of_canon(shape_column.size(), NO_ENTRY);
    std::vector<const std::pair<const std::string_view, std::vector<LatLon>>*> points_of(shape_column.size(), nullptr);
    // One look-up per shape number, side by side.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(1, std::max<std::size_t>(shape_column.size(), 1), 4096),
                      [&](const auto& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) {
                          if (shape_column[k].empty()) continue;
                          if (const auto pts = shapes.points.find(shape_column[k].view()); pts != shapes.points.end())
                            points_of[k] = &*pts;
                        }
                      });
    // Runs serially because the order of works follows the first trip that uses each shape.
    for (std::size_t i = 0; i < records.trips.size(); ++i) {
      const auto& trip = records.trips[i];
      // Number 0 stands for no shape, which is why the look-up above starts at 1.
      if (trip.shape_id == 0 || trip.shape_id >= shape_column.size()) continue;
      const std::uint32_t k = canon[trip.shape_id];
      if (points_of[k] == nullptr || entry_of_record[i] == NO_ENTRY) continue;
      // A reference, so that assigning w below records the new work's index for later trips of the
      // same shape.
      std::uint32_t& w = work_of_canon[k];
      if (w == NO_ENTRY) {
        w = static_cast<std::uint32_t>(works.size());
        const std::string_view shape_id = points_of[k]->first;
        const auto box = shapes.bbox.find(shape_id);
        works.push_back(
            {shape_id,
             &points_of[k]->second,
             box == shapes.bbox.end() ? nullptr : &box->second,
             rail.shapes.contains(shape_id) ? config.stop_far_from_shape_m_rail : config.stop_far_from_shape_m,
             {},
             {},
             {}});
      }
      works[w].trips.push_back(entry_of_record[i]);
    }
  }
  entry_of_record = {};

  const auto slot_of_row = [&](const CompactStopTime& row) {
    return row.stop < slot_of_number.size() ? slot_of_number[row.stop] : no_stop_slot;
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, works.size(), 8), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      ShapeWork& work = works[i];
      // Each (shape, stop) pair is measured once, however many trips serve
      // it. A shape that many trips share has its rows walked side by side,
      // a run of trips at a time.
      constexpr std::size_t TRIPS_PER_RUN = 512;
      // Rounds up, so 1300 trips give 3 runs, the last with 276 trips. Each run fills its own
      // vector and needs no lock.
      std::vector<std::vector<std::uint32_t>> runs((work.trips.size() + TRIPS_PER_RUN - 1) / TRIPS_PER_RUN);
      // Without isolation, a thread waiting for the inner loop could take up an outer task and
      // start other shapes on top of this one, holding their buffers as well.
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), 1), [&](const auto& part) {
          for (std::size_t run = part.begin(); run != part.end(); ++run) {
            std::vector<std::uint32_t>& stops = runs[run];
            const std::size_t last = std::min(work.trips.size(), (run + 1) * TRIPS_PER_RUN);
            for (std::size_t k = run * TRIPS_PER_RUN; k < last; ++k)
              for (const auto& row : by_id[work.trips[k]].second) {
                const std::uint32_t slot = slot_of_row(row);
                if (slot == UINT32_MAX) continue;
                // Drops only immediate repeats, to keep the vector small; the sort and unique
                // below remove the rest.
                if (stops.empty() || stops.back() != slot) stops.push_back(slot);
              }
            std::sort(stops.begin(), stops.end());
            stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
          }
        });
      });
      work.trips = {};
      if (runs.size() == 1) {
        work.stops = std::move(runs.front());
      } else {
        // Each run is free of duplicates by itself, but runs may share stops, so the joined list
        // is sorted and reduced once more. A single run is already in final form.
        for (const auto& stops : runs) work.stops.insert(work.stops.end(), stops.begin(), stops.end());
        std::sort(work.stops.begin(), work.stops.end());
        work.stops.erase(std::unique(work.stops.begin(), work.stops.end()), work.stops.end());
      }
      runs = {};
      const std::span<const LatLon> points(*work.points);
      std::optional<SegmentGrid> grid;
      // Building the grid takes work of its own, so it is made only for a line with enough points
      // and enough stops to query it. Otherwise the null grid leads to a full walk.
      if (points.size() > SegmentGrid::MIN_SEGMENTS && work.stops.size() >= GRID_MIN_STOPS) grid.emplace(points);
      for (std::uint32_t slot : work.stops) {
        const auto& [lat, lon] = slots[slot].pos;
        if (stop_far_from_shape(lat, lon, points, work.bbox, work.limit, grid ? &*grid : nullptr))
          work.far.push_back(slots[slot].stop_id);
      }
      // Stops were measured in slot order; sorting by id fixes which ones the notice lists.
      std::sort(work.far.begin(), work.far.end());
    }
  });

  // Holds pointers into works, which must not grow or move from here on.
  std::vector<const ShapeWork*> reported;
  for (const auto& w : works)
    if (!w.far.empty()) reported.push_back(&w);
  // Each shape_id occurs once among the works, so this order has no ties.
  std::sort(reported.begin(), reported.end(),
            [](const ShapeWork* a, const ShapeWork* b) { return a->shape_id < b->shape_id; });
  for (const ShapeWork* w : reported) {
    // Rounded to whole metres for the text only; the comparison used the full value.
    const std::string limit = platform::number_format::fixed(w->limit, 0);
    const std::size_t n = w->far.size();
    auto notice = k6_notice(
        counter, {.rule_id = "SHP_012",
                  .entity_type = gtfs_core::enums::EntityType::Shape,
                  .entity_id = std::string(w->shape_id),
                  .scope_key = std::string(w->shape_id),
                  .file = "shapes.txt",
                  .field = "shape_pt_lat|shape_pt_lon",
                  .observed_value = fmt::format("{} (>{}m)", n, limit),
                  .message = fmt::format("'{}' güzergah şekli {} duraktan >{}m uzakta — güzergah doğru çizilmemiş "
                                         "olabilir.",
                                         w->shape_id, n, limit),
                  .remediation = "shapes.txt noktalarını durak konumlarına yaklaştırın."});
    const std::size_t shown = std::min(n, FAR_STOPS_SHOWN);
    notice.set_detail("far_stops", fmt::format("{}", fmt::join(w->far.begin(), w->far.begin() + shown, ",")));
    out.push_back(std::move(notice));
  }
}

}  // namespace gtfs_pipeline::k6_analytics
