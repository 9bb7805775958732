// Each trip's stops against its shape polyline: shapes drawn against the
// direction of their trips, stops going backwards along the shape, and shape
// ends far from the trips' end stops.
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/support/numbered_groups.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

ArcBlocks arc_blocks(std::span<const LatLon> points) { return {segment_boxes<ArcBlocks::Box>(points)}; }

// The segments are measured as project_arc_km measures them, and the first
// of the nearest kept: the nearest (distance, segment) pair in that order,
// whatever the order of the blocks.
double project_arc_km_blocked(std::span<const LatLon> points, std::span<const double> cum_km, const ArcBlocks& blocks,
                              double lat, double lon) {
  constexpr double KM_PER_DEG_LAT = 111.0;
  if (!std::isfinite(lat) || !std::isfinite(lon) || points.size() < 2) return project_arc_km(points, cum_km, lat, lon);
  const double kx = KM_PER_DEG_LAT * std::max(std::cos(lat * DEG_TO_RAD), 0.001);
  const std::size_t segments = points.size() - 1;
  double best = std::numeric_limits<double>::infinity(), result = 0.0;
  std::size_t best_i = 0;
  const auto measure = [&](std::size_t b) {
    const std::size_t last = std::min(segments, (b + 1) * SEGMENT_BLOCK);
    for (std::size_t i = b * SEGMENT_BLOCK; i < last; ++i) {
      const auto [t, d2, degenerate] = segment_foot(points[i], points[i + 1], lat, lon, kx);
      if (d2 < best || (d2 == best && i < best_i)) {
        best = d2, best_i = i;
        result = cum_km[i] + t * (cum_km[i + 1] - cum_km[i]);
      }
    }
    return false;
  };
  visit_segment_blocks(blocks.boxes, lat, lon, kx, [&] { return best; }, measure);
  return result;
}

namespace {

using gtfs_core::enums::EntityType;
constexpr std::uint32_t NO_SEQ = 0xFFFFFFFFu;
constexpr double KM_PER_DEG = 111.0;

std::vector<double> cumulative_km(const std::vector<LatLon>& p) {
  std::vector<double> cum(p.size(), 0.0);
  for (std::size_t i = 0; i + 1 < p.size(); ++i)
    cum[i + 1] = cum[i] + haversine_km(p[i].first, p[i].second, p[i + 1].first, p[i + 1].second);
  return cum;
}

struct Projection {
  double d2 = 0;     // squared planar distance of the foot, km²
  double along = 0;  // km from the shape's start
};

// The projection of (lat, lon) onto segment i, in the local plane around it.
Projection project_segment(const std::vector<LatLon>& p, const std::vector<double>& cum, std::size_t i, double lat,
                           double lon, double kx) {
  const double ax = (p[i].second - lon) * kx, ay = (p[i].first - lat) * KM_PER_DEG;
  const double vx = (p[i + 1].second - lon) * kx - ax, vy = (p[i + 1].first - lat) * KM_PER_DEG - ay;
  const double len2 = vx * vx + vy * vy;
  double t = len2 < 1e-12 ? 0.0 : -(ax * vx + ay * vy) / len2;
  if (std::isnan(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  const double fx = ax + t * vx, fy = ay + t * vy;
  return {fx * fx + fy * fy, cum[i] + t * (cum[i + 1] - cum[i])};
}

double kx_at(double lat) { return std::max(std::cos(lat * DEG_TO_RAD), 0.001) * KM_PER_DEG; }

struct ShapeGeometry {
  const std::vector<LatLon>* points = nullptr;
  std::vector<double> cum;
  double total = 0;
  double closure = 0;  // first to last point, km
  ArcBlocks blocks;
};

// Cumulative lengths of a shape; none for a shape of fewer than two points.
std::optional<ShapeGeometry> make_geometry(const ShapeIndex& shapes, std::string_view shape_id) {
  const auto pts = shapes.points.find(shape_id);
  if (pts == shapes.points.end() || pts->second.size() < 2) return std::nullopt;
  ShapeGeometry g;
  g.points = &pts->second;
  g.cum = cumulative_km(pts->second);
  g.total = g.cum.back();
  g.blocks = arc_blocks(pts->second);
  g.closure = haversine_km(pts->second.front().first, pts->second.front().second, pts->second.back().first,
                           pts->second.back().second);
  return g;
}

// Stop positions by stop number, so that walks over every row hash no texts;
// null for a stop without a position.
std::vector<const LatLon*> positions_by_number(const Context& ctx) {
  std::vector<const LatLon*> out;
  if (ctx.stop_times.source == nullptr) return out;
  const auto& intern = ctx.stop_times.source->stop_intern;
  out.assign(intern.size(), nullptr);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, intern.size(), 4096), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k)
      if (const auto it = ctx.maps.stop_positions.find(intern[k].view()); it != ctx.maps.stop_positions.end())
        out[k] = &it->second;
  });
  return out;
}

std::string seq_text(std::uint32_t seq) { return std::to_string(seq == NO_SEQ ? 0u : seq); }

// The trips of each shape, as positions in `sorted_trips` in that order.
// Every finding of the order steps below depends on one shape's trips alone,
// so the shapes are examined side by side, each walking its trips in the
// order one pass over all would. Grouped by one sort of (shape number, trip)
// keys side by side; shape numbers are distinct for distinct texts.
struct ShapeTrips {
  std::string_view shape_id;
  std::span<const std::uint32_t> trips;
};
struct TripsByShape {
  std::vector<std::uint32_t> trips;  // grouped by shape, each group in trip order
  std::vector<ShapeTrips> groups;    // by shape number
};
TripsByShape trips_by_shape(const Context& ctx) {
  const std::vector<std::uint64_t> keys =
      numbered_keys(ctx.sorted_trips.size(), [&](std::size_t t) -> std::optional<std::uint32_t> {
        const std::uint32_t shape = ctx.state.trip_shapes[t];
        if (shape == 0) return std::nullopt;
        return shape;
      });
  TripsByShape out;
  out.trips.resize(keys.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size(), 4096), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k) out.trips[k] = key_record(keys[k]);
  });
  for (const auto& [k, j] : key_runs(keys))
    out.groups.push_back({ctx.records.trip_intern.shape_id[key_number(keys[k])].view(),
                          std::span<const std::uint32_t>(out.trips.data() + k, j - k)});
  return out;
}

}  // namespace

namespace {

// The trip whose first stop projects nearest a shape's start, with what its
// notice tells.
struct Candidate {
  std::string_view route, trip_id, stop_id;
  double along = 0, total = 0;
};

// Whether a shape is drawn against its trips: the kept trip is the one whose
// first stop projects nearest the shape's start, and any trip whose first
// stop fits the shape's direction clears it.
struct Direction {
  std::optional<Candidate> kept;
  bool consistent = false;
  bool reversed() const { return kept && !consistent && kept->along > 0.5 * kept->total; }
};

Direction shape_direction(const Context& ctx, const ShapeTrips& group, const ShapeGeometry& g) {
  struct Seen {
    double best2, along, near2;
  };
  Direction o;
  if (g.total <= 0.1) return o;
  if (g.closure < 0.05 * g.total && g.closure < 1.0) return o;
  absl::flat_hash_map<std::string_view, Seen> projections;  // by first stop
  for (const std::uint32_t t : group.trips) {
    const auto& [trip_id, rows] = ctx.sorted_trips[t];
    if (rows.empty()) continue;
    const std::string_view stop_id = ctx.stop_times.stop_text_of(rows.front().stop);
    const auto pos = ctx.maps.stop_positions.find(stop_id);
    if (pos == ctx.maps.stop_positions.end()) continue;
    auto [seen, fresh] = projections.try_emplace(stop_id);
    if (fresh) {
      const auto [lat, lon] = pos->second;
      const double kx = kx_at(lat);
      Seen s{std::numeric_limits<double>::infinity(), 0, std::numeric_limits<double>::infinity()};
      for (std::size_t i = 0; i + 1 < g.points->size(); ++i) {
        const Projection q = project_segment(*g.points, g.cum, i, lat, lon, kx);
        if (q.d2 < s.best2) s.best2 = q.d2, s.along = q.along;
        if (q.along < 0.05 * g.total && q.d2 < s.near2) s.near2 = q.d2;
      }
      seen->second = s;
    }
    const Seen& s = seen->second;
    const double best = std::sqrt(s.best2);
    if (best > 0.5 || (std::isfinite(s.near2) && std::sqrt(s.near2) - best < 0.05)) {
      o.consistent = true;
      continue;
    }
    const Candidate c{ctx.state.trip_routes[t], trip_id, stop_id, s.along, g.total};
    if (!o.kept || c.along < o.kept->along) o.kept = c;
  }
  return o;
}

// A trip whose stops go backwards along its shape: its rows in sequence
// order, their positions along the shape, and the first backward row.
struct Backward {
  std::uint32_t trip = 0;
  std::vector<CompactStopTime> rows;
  std::vector<std::optional<double>> pos;
  std::size_t bad = 0;
  double reached = 0;
  std::string_view shape_id, stop_id;
};

// The places of one shape's stops along it, by stop number: each measured
// once a shape. Kept by a thread from shape to shape, a slot counting as
// empty unless stamped with the current shape, so that no shape clears it.
struct ArcCache {
  std::vector<double> arc;
  std::vector<std::uint32_t> stamp;
  std::uint32_t now = 0;
  void next_shape(std::size_t stops) {
    if (stamp.size() != stops) {
      arc.assign(stops, 0.0);
      stamp.assign(stops, 0);
      now = 0;
    }
    if (++now == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      now = 1;
    }
  }
};

// The trips of one shape whose stops go backwards along it, in trip order,
// one a stop; `rows`, `pos` and `cache` are room the caller keeps between
// shapes.
void backward_trips(const Context& ctx, const ShapeTrips& group, const ShapeGeometry& g,
                    const std::vector<const LatLon*>& by_number, std::vector<CompactStopTime>& rows,
                    std::vector<std::optional<double>>& pos, ArcCache& cache, std::vector<Backward>& found) {
  if (g.closure < 1.0 && g.closure < 0.1 * g.total) return;
  const std::string_view shape_id = group.shape_id;
  cache.next_shape(by_number.size());
  TextMap<double> arc;  // stops outside the number table
  TextSet reported;
  for (const std::uint32_t t : group.trips) {
    const auto trip_rows = ctx.sorted_trips[t].second;
    rows.assign(trip_rows.begin(), trip_rows.end());
    // Rows mostly come in sequence order already, which the sort would keep.
    const auto by_seq = [](const CompactStopTime& a, const CompactStopTime& b) {
      return (a.stop_sequence == NO_SEQ ? 0u : a.stop_sequence) < (b.stop_sequence == NO_SEQ ? 0u : b.stop_sequence);
    };
    if (!std::is_sorted(rows.begin(), rows.end(), by_seq)) std::stable_sort(rows.begin(), rows.end(), by_seq);
    const auto with = static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(), [](const CompactStopTime& r) { return !std::isnan(r.shape_dist_traveled); }));
    if (with != 0 && with != rows.size()) continue;
    pos.assign(rows.size(), std::nullopt);
    if (with != 0) {
      double top = -std::numeric_limits<double>::infinity();
      for (const auto& r : rows) top = std::max(top, static_cast<double>(r.shape_dist_traveled));
      const double scale = top > 100 * g.total ? 0.001 : 1.0;
      for (std::size_t i = 0; i < rows.size(); ++i) pos[i] = scale * rows[i].shape_dist_traveled;
    } else {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint32_t stop = rows[i].stop;
        if (stop < by_number.size()) {
          const LatLon* at = by_number[stop];
          if (at == nullptr) continue;
          if (cache.stamp[stop] != cache.now) {
            cache.arc[stop] = project_arc_km_blocked(*g.points, g.cum, g.blocks, at->first, at->second);
            cache.stamp[stop] = cache.now;
          }
          pos[i] = cache.arc[stop];
          continue;
        }
        const std::string_view stop_id = ctx.stop_times.stop_text_of(stop);
        const auto at = ctx.maps.stop_positions.find(stop_id);
        if (at == ctx.maps.stop_positions.end()) continue;
        auto [it, fresh] = arc.try_emplace(stop_id, 0.0);
        if (fresh) it->second = project_arc_km_blocked(*g.points, g.cum, g.blocks, at->second.first, at->second.second);
        pos[i] = it->second;
      }
    }
    double m = -1.0;
    std::optional<std::size_t> bad;
    for (std::size_t i = 0; i < rows.size() && !bad; ++i) {
      if (!pos[i]) continue;
      if (*pos[i] < m - 0.5)
        bad = i;
      else
        m = std::max(m, *pos[i]);
    }
    if (!bad) continue;
    const std::size_t b = *bad;
    bool recovers = false;
    for (std::size_t i = b + 1; i < std::min(b + 4, rows.size()); ++i)
      if (pos[i].value_or(0.0) > m) recovers = true;
    if (recovers) continue;
    const std::string_view stop_id = ctx.stop_times.stop_text_of(rows[b].stop);
    if (!reported.insert(stop_id).second) continue;
    found.push_back({t, rows, pos, b, m, shape_id, stop_id});
  }
}

void report_reversed_shape(Context& ctx, std::string_view shape_id, const Candidate& c) {
  auto n = k6_notice(
      ctx.counter,
      {.rule_id = "SHP_016",
       .entity_type = EntityType::Shape,
       .entity_id = std::string(shape_id),
       .scope_key = std::string(shape_id),
       .file = "trips.txt",
       .field = "shape_id",
       .observed_value = std::string(shape_id),
       .message = fmt::format("'{}' hattının '{}' güzergahı ters yönde çizilmiş — bu shape'i kullanan tüm "
                              "seferlerin ilk durağı shape'in başından değil sonuna yakın projekte oluyor (en "
                              "yakını {:.0f}m / {:.0f}m).",
                              c.route, shape_id, c.along * 1000, c.total * 1000),
       .remediation = "shape_pt_sequence sırasını tersine çevirin veya bu yön için ayrı bir shape_id tanımlayın."});
  n.details.emplace();
  n.set_detail("first_stop", std::string(c.stop_id));
  n.set_detail("trip_id", std::string(c.trip_id));
  ctx.out.push_back(std::move(n));
}

void report_backward_trip(Context& ctx, const Backward& x) {
  const std::string_view trip_id = ctx.sorted_trips[x.trip].first;
  const std::vector<CompactStopTime>& rows = x.rows;
  const std::vector<std::optional<double>>& pos = x.pos;
  const std::size_t b = x.bad;
  const double m = x.reached;
  const std::string_view shape_id = x.shape_id, stop_id = x.stop_id;
  std::vector<std::string_view> ctx_b, ctx_a;
  std::vector<std::string> seq_b, seq_a;
  for (std::size_t i = b >= 3 ? b - 3 : 0; i < b; ++i) {
    ctx_b.push_back(ctx.stop_times.stop_text_of(rows[i].stop));
    seq_b.push_back(seq_text(rows[i].stop_sequence));
  }
  for (std::size_t i = b + 1; i < std::min(b + 4, rows.size()); ++i) {
    ctx_a.push_back(ctx.stop_times.stop_text_of(rows[i].stop));
    seq_a.push_back(seq_text(rows[i].stop_sequence));
  }
  const std::string seq = seq_text(rows[b].stop_sequence);
  auto n = k6_notice(
      ctx.counter,
      {.rule_id = "SHP_017",
       .entity_type = EntityType::Trip,
       .entity_id = std::string(trip_id),
       .scope_key = std::string(trip_id),
       .file = "stop_times.txt",
       .line = rows[b].line,
       .field = "stop_sequence",
       .observed_value = seq,
       .message = fmt::format("'{}' hattının{} seferinde '{}' (kod: '{}') {}. sıradaki durak güzergah sırası "
                              "bozuk — başlangıca uzaklığı önceki durağın gerisinde ({:.0f}m < {:.0f}m).",
                              ctx.state.trip_routes[x.trip], departure_suffix(ctx.maps, trip_id),
                              display_name(ctx.maps, stop_id), stop_id, seq, *pos[b] * 1000, m * 1000),
       .remediation = "Projeksiyon döngü veya aynı yolun tekrar kullanımında belirsiz olabilir. Haritada doğrulayın; "
                      "desen bilinçliyse işlem gerekmez."});
  n.details.emplace();
  n.set_detail("ctx_b", fmt::format("{}", fmt::join(ctx_b, ",")));
  n.set_detail("ctx_a", fmt::format("{}", fmt::join(ctx_a, ",")));
  n.set_detail("seq_b", fmt::format("{}", fmt::join(seq_b, ",")));
  n.set_detail("seq_a", fmt::format("{}", fmt::join(seq_a, ",")));
  n.set_detail("shape_id", std::string(shape_id));
  n.set_detail("bad_stop", std::string(stop_id));
  ctx.out.push_back(std::move(n));
}

}  // namespace

// Shapes drawn backwards (shp_016) and trips whose stops go backwards along
// their shape (shp_017), which leaves the backward shapes alone. Both depend
// on one shape's trips alone, so each shape is examined for both at once,
// side by side, on one geometry; the shapes are then reported in id order and
// the trips in trip order, as the two passes one after the other report them.
static void check_stop_order(Context& ctx) {
  const std::vector<const LatLon*> by_number = positions_by_number(ctx);
  const TripsByShape by_shape = trips_by_shape(ctx);
  const std::vector<ShapeTrips>& groups = by_shape.groups;
  std::vector<Direction> direction(groups.size());
  std::vector<std::vector<Backward>> found(groups.size());
  tbb::enumerable_thread_specific<ArcCache> caches;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size(), 1), [&](const auto& range) {
    std::vector<CompactStopTime> rows;
    std::vector<std::optional<double>> pos;
    ArcCache& cache = caches.local();
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      const std::optional<ShapeGeometry> g = make_geometry(ctx.shapes, groups[k].shape_id);
      if (!g) continue;
      direction[k] = shape_direction(ctx, groups[k], *g);
      if (!direction[k].reversed()) backward_trips(ctx, groups[k], *g, by_number, rows, pos, cache, found[k]);
    }
  });
  std::vector<std::size_t> reversed;
  for (std::size_t k = 0; k < groups.size(); ++k)
    if (direction[k].reversed()) reversed.push_back(k);
  std::sort(reversed.begin(), reversed.end(),
            [&](std::size_t a, std::size_t b) { return groups[a].shape_id < groups[b].shape_id; });
  for (const std::size_t k : reversed) report_reversed_shape(ctx, groups[k].shape_id, *direction[k].kept);

  std::vector<Backward> all;
  for (auto& list : found)
    for (auto& x : list) all.push_back(std::move(x));
  found = {};
  std::sort(all.begin(), all.end(), [](const Backward& a, const Backward& b) { return a.trip < b.trip; });
  for (const Backward& x : all) report_backward_trip(ctx, x);
}

// Isolated: while its loop waits, this thread takes on no task from outside
// it, which would hold it past its own loop's end.
void step_shp_016_017(Context& ctx) {
  tbb::this_task_arena::isolate([&] { check_stop_order(ctx); });
}

void step_shp_014(Context& ctx) {
  // The nearest trip; its stop is read only for the shapes reported.
  struct Nearest {
    double d;
    std::uint32_t trip;
  };
  // Each trip's distances from its shape's ends, side by side (its rows and
  // stops lie all over memory); then, per shape, the nearest in trip order,
  // an earlier trip keeping a tie.
  const auto& shape_table = ctx.records.trip_intern.shape_id;
  std::vector<const std::vector<LatLon>*> points_of(shape_table.size(), nullptr);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(1, std::max<std::size_t>(shape_table.size(), 1), 1024),
                    [&](const auto& range) {
                      for (std::size_t k = range.begin(); k != range.end(); ++k)
                        if (const auto pts = ctx.shapes.points.find(shape_table[k].view());
                            pts != ctx.shapes.points.end() && pts->second.size() >= 2)
                          points_of[k] = &pts->second;
                    });
  const std::vector<const LatLon*> positions = stop_position_table(ctx);
  const auto& trips = ctx.sorted_trips;
  struct Ends {
    double start = 0, end = 0;
    bool has_start = false, has_end = false;
  };
  std::vector<Ends> ends_of(trips.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      const std::vector<LatLon>* pts = points_of[ctx.state.trip_shapes[t]];
      const auto rows = trips[t].second;
      if (pts == nullptr || rows.empty()) continue;
      Ends& e = ends_of[t];
      if (const LatLon* at = position_at(positions, rows.front().stop)) {
        e.start = haversine_km(pts->front().first, pts->front().second, at->first, at->second);
        e.has_start = true;
      }
      if (const LatLon* at = position_at(positions, rows.back().stop)) {
        e.end = haversine_km(pts->back().first, pts->back().second, at->first, at->second);
        e.has_end = true;
      }
    }
  });
  // By shape number, which is distinct for distinct texts.
  std::vector<std::optional<Nearest>> nearest_start(shape_table.size()), nearest_end(shape_table.size());
  const auto offer = [](std::optional<Nearest>& kept, Nearest n) {
    if (!kept || n.d < kept->d) kept = n;
  };
  for (std::size_t t = 0; t < trips.size(); ++t) {
    const Ends& e = ends_of[t];
    const std::uint32_t shape = ctx.state.trip_shapes[t];
    if (e.has_start) offer(nearest_start[shape], {e.start, static_cast<std::uint32_t>(t)});
    if (e.has_end) offer(nearest_end[shape], {e.end, static_cast<std::uint32_t>(t)});
  }
  ends_of = {};
  const auto report = [&](const std::vector<std::optional<Nearest>>& nearest, bool start) {
    // The shapes in byte order of their text.
    std::vector<std::uint32_t> ids;
    for (std::size_t k = 1; k < nearest.size(); ++k)
      if (nearest[k]) ids.push_back(static_cast<std::uint32_t>(k));
    tbb::parallel_sort(ids.begin(), ids.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return shape_table[a].view() < shape_table[b].view(); });
    for (const std::uint32_t k : ids) {
      const std::string_view shape_id = shape_table[k].view();
      const Nearest& near = *nearest[k];
      const auto rows = trips[near.trip].second;
      const std::string_view stop_id = ctx.stop_times.stop_text_of(start ? rows.front().stop : rows.back().stop);
      const double t = (ctx.rail_shapes.contains(shape_id) ? ctx.config.stop_far_from_shape_m_rail
                                                           : ctx.config.stop_far_from_shape_m) /
                       1000.0;
      if (!(near.d > t)) continue;
      auto n = k6_notice(
          ctx.counter,
          {.rule_id = "SHP_014",
           .entity_type = EntityType::Shape,
           .entity_id = std::string(shape_id),
           .scope_key = std::string(shape_id),
           .file = "shapes.txt",
           .field = "shape_pt_sequence",
           .observed_value = fmt::format("{:.0f}m", near.d * 1000),
           .expected_value = fmt::format("≤ {:.0f}m", t * 1000),
           .message = fmt::format(
               fmt::runtime(
                   start ? "{}'{}' güzergah şeklinin başlangıç noktası, en yakın seferin ilk durağı '{}' (kod: "
                           "'{}') konumundan {:.0f}m uzakta."
                         : "{}'{}' güzergah şeklinin bitiş noktası, en yakın seferin son durağı '{}' (kod: '{}') "
                           "konumundan {:.0f}m uzakta."),
               route_prefix(ctx.maps, shape_id), shape_id, display_name(ctx.maps, stop_id), stop_id, near.d * 1000),
           .remediation = notice_factory::Remediation::static_text(
               start ? "Bu uzantı bilinçliyse işlem gerekmez; değilse shape başlangıcını ve ilk durağı doğrulayın."
                     : "Bu uzantı bilinçliyse işlem gerekmez; değilse shape bitişini ve son durağı doğrulayın.")});
      n.details.emplace();
      n.set_detail("problem_stop", std::string(stop_id));
      n.set_detail("endpoint", start ? "start" : "end");
      n.set_detail("trip_id", std::string(trips[near.trip].first));
      ctx.out.push_back(std::move(n));
    }
  };
  report(nearest_start, true);
  report(nearest_end, false);
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
