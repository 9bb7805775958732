// Shape geometry quality: point density, points repeated a little later, and
// segments that cross each other. Finds at one location are gathered across
// shapes, so that a station throat used by many shapes gives one notice.
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

namespace {

using gtfs_core::enums::EntityType;
constexpr std::string_view FIELD = "shape_pt_lat|shape_pt_lon";

using Points = std::vector<LatLon>;
using Shape = std::pair<std::string_view, const Points*>;

// The shapes in byte order of their ids, so that walks over them do not
// depend on hash order; ids are distinct, so an unstable sort gives one order.
std::vector<Shape> sorted_shapes(const ShapeIndex& shapes) {
  std::vector<Shape> out;
  out.reserve(shapes.points.size());
  for (const auto& [id, pts] : shapes.points) out.emplace_back(id, &pts);
  tbb::parallel_sort(out.begin(), out.end(), [](const Shape& a, const Shape& b) { return a.first < b.first; });
  return out;
}

// Appends `count` notices built side by side by `build(j, counter)`, numbered
// as building them one after another on ctx.counter numbers them.
template <class Build>
void push_numbered(Context& ctx, std::size_t count, Build&& build) {
  const std::size_t base = ctx.out.size();
  const std::uint32_t first = ctx.counter;
  ctx.out.resize(base + count);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 256), [&](const auto& range) {
    for (std::size_t j = range.begin(); j != range.end(); ++j) {
      std::uint32_t counter = first + static_cast<std::uint32_t>(j);
      ctx.out[base + j] = build(j, counter);
    }
  });
  ctx.counter = first + static_cast<std::uint32_t>(count);
}

// Nearest integer, halves away from zero; values beyond the 64-bit range
// are held at its ends so that broken coordinates still get a key.
std::int64_t round_key(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return std::llround(v);
}

using Key = std::pair<std::int64_t, std::int64_t>;

// A find of one shape at a location: the shape's place in the sorted list
// and the points that show it.
struct Find {
  Key key;
  std::uint32_t shape;
  std::array<std::uint32_t, 4> points;
};

// The finds at one location: the shape with the smallest id shows it, and
// every shape with a find there is counted.
struct Location {
  std::string_view shape_id;
  std::span<const std::uint32_t> points;
  LatLon position;
  std::vector<std::string_view> shapes;
};

// The finds grouped by location in key order, each location's shapes in byte
// order; `position` gives a find's reported position.
template <class Position>
std::vector<Location> locations(std::vector<Find>& finds, const std::vector<Shape>& shapes, std::size_t used,
                                Position&& position) {
  tbb::parallel_sort(finds.begin(), finds.end(), [](const Find& a, const Find& b) {
    return a.key < b.key || (a.key == b.key && a.shape < b.shape);
  });
  std::vector<Location> out;
  for (std::size_t a = 0; a < finds.size();) {
    std::size_t b = a;
    Location loc{shapes[finds[a].shape].first,
                 std::span<const std::uint32_t>(finds[a].points.data(), used),
                 position(finds[a]),
                 {}};
    for (; b < finds.size() && finds[b].key == finds[a].key; ++b) loc.shapes.push_back(shapes[finds[b].shape].first);
    out.push_back(std::move(loc));
    a = b;
  }
  return out;
}

void add_location_details(gtfs_core::notice::Notice& n, const Location& loc) {
  const auto& shapes = loc.shapes;
  n.details.emplace();
  n.set_detail("affected_shapes", "1");
  n.set_detail("example_shapes", std::string(loc.shape_id));
  if (shapes.size() >= 2) {
    n.set_detail("repeated_shapes", std::to_string(shapes.size()));
    const std::size_t shown = std::min<std::size_t>(shapes.size(), 10);
    n.set_detail("shapes", fmt::format("{}", fmt::join(shapes.begin(), shapes.begin() + shown, ",")));
  }
}

double cross(const LatLon& s0, const LatLon& s1, const LatLon& q) {
  return (s1.first - s0.first) * (q.second - s0.second) - (s1.second - s0.second) * (q.first - s0.first);
}

bool segments_cross(const LatLon& a0, const LatLon& a1, const LatLon& b0, const LatLon& b1) {
  return cross(a0, a1, b0) * cross(a0, a1, b1) < 0 && cross(b0, b1, a0) * cross(b0, b1, a1) < 0;
}

}  // namespace

// Each shape's density depends on its points alone: the shapes are measured
// side by side, and the low ones reported in id order.
static void find_sparse_shapes(Context& ctx) {
  const std::vector<Shape> shapes = sorted_shapes(ctx.shapes);
  std::vector<double> length(shapes.size(), 0.0);
  std::vector<std::uint8_t> sparse(shapes.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shapes.size(), 256), [&](const auto& range) {
    for (std::size_t s = range.begin(); s != range.end(); ++s) {
      const Points& pts = *shapes[s].second;
      const std::size_t n = pts.size();
      if (n < 2) continue;
      double km = 0;
      for (std::size_t i = 0; i + 1 < n; ++i)
        km += haversine_km(pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second);
      if (!(km > 1.0)) continue;
      if (!(static_cast<double>(n) / (km / 10) < 2.0)) continue;
      length[s] = km;
      sparse[s] = 1;
    }
  });
  std::vector<std::uint32_t> hits;
  for (std::size_t s = 0; s < shapes.size(); ++s)
    if (sparse[s]) hits.push_back(static_cast<std::uint32_t>(s));
  push_numbered(ctx, hits.size(), [&](std::size_t j, std::uint32_t& counter) {
    const std::string_view shape_id = shapes[hits[j]].first;
    const std::size_t n = shapes[hits[j]].second->size();
    const double km = length[hits[j]];
    const double density = static_cast<double>(n) / (km / 10);
    return k6_notice(
        counter,
        {.rule_id = "SHP_015",
         .entity_type = EntityType::Shape,
         .entity_id = std::string(shape_id),
         .scope_key = std::string(shape_id),
         .file = "shapes.txt",
         .field = std::string(FIELD),
         .observed_value = fmt::format("{} / {:.1f}km", n, km),
         .expected_value = fmt::format("≥ {:.0f}/10km", 2.0),
         .message = fmt::format(
             "'{}' güzergahı {:.1f} km uzunluğunda ancak yalnızca {} nokta var — yoğunluk {:.1f} nokta/10km.", shape_id,
             km, n, density),
         .remediation = "Güzergah şekline ara noktalar ekleyin; düşük nokta yoğunluğu harita gösterimini bozar."});
  });
}

// Isolated: while its loops wait, this thread takes on no task from outside
// them, which would hold it past its own loops' end.
void step_shp_015(Context& ctx) {
  tbb::this_task_arena::isolate([&] { find_sparse_shapes(ctx); });
}

// The first repeat of each shape, found side by side; the finds are then
// gathered by location.
static void find_repeated_points(Context& ctx) {
  const std::vector<Shape> shapes = sorted_shapes(ctx.shapes);
  std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> repeat(shapes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shapes.size(), 256), [&](const auto& range) {
    for (std::size_t s = range.begin(); s != range.end(); ++s) {
      const Points& pts = *shapes[s].second;
      const std::size_t n = pts.size();
      for (std::size_t i = 0; i < n && !repeat[s]; ++i) {
        for (std::size_t j = i + 2; j < std::min(i + 10, n); ++j) {
          if (!(std::abs(pts[i].first - pts[j].first) < 1e-6) || !(std::abs(pts[i].second - pts[j].second) < 1e-6))
            continue;
          repeat[s] = std::pair{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
          break;
        }
      }
    }
  });
  std::vector<Find> finds;
  for (std::uint32_t s = 0; s < shapes.size(); ++s) {
    if (!repeat[s]) continue;
    const LatLon& p = (*shapes[s].second)[repeat[s]->first];
    finds.push_back({{round_key(p.first * 1'000'000), round_key(p.second * 1'000'000)},
                     s,
                     {repeat[s]->first, repeat[s]->second, 0, 0}});
  }
  const std::vector<Location> found =
      locations(finds, shapes, 2, [&](const Find& f) { return (*shapes[f.shape].second)[f.points[0]]; });
  push_numbered(ctx, found.size(), [&](std::size_t k, std::uint32_t& counter) {
    const Location& loc = found[k];
    const auto& shapes_there = loc.shapes;
    const std::string suffix =
        shapes_there.size() >= 2
            ? fmt::format(" Aynı konum {} güzergah şeklinde tekrarlanıyor (istasyon/makas geometrisi).",
                          shapes_there.size())
            : std::string();
    const std::uint32_t i = loc.points[0], j = loc.points[1];
    auto n = k6_notice(
        counter,
        {.rule_id = "SHP_020",
         .entity_type = EntityType::Shape,
         .entity_id = std::string(loc.shape_id),
         .scope_key = std::string(loc.shape_id),
         .file = "shapes.txt",
         .field = std::string(FIELD),
         .observed_value = fmt::format("{}/{}: ({:.6f},{:.6f})", i, j, loc.position.first, loc.position.second),
         .message = fmt::format("{}'{}' güzergahında nokta {} ile {} neredeyse aynı konumda ({:.6f},{:.6f}) — "
                                "tekrarlayan nokta.{}",
                                route_prefix(ctx.maps, loc.shape_id), loc.shape_id, i, j, loc.position.first,
                                loc.position.second, suffix),
         .remediation = "Güzergah şeklindeki tekrarlayan noktaları temizleyin."});
    add_location_details(n, loc);
    return n;
  });
}

void step_shp_020(Context& ctx) {
  tbb::this_task_arena::isolate([&] { find_repeated_points(ctx); });
}

namespace {

// Segments k of one shape grouped in runs with the box around each run, so
// that a segment is compared in full only with runs whose box meets its own.
// Two segments whose boxes do not meet cannot cross.
constexpr std::size_t BLOCK = 16;

struct Box {
  double min_lat, max_lat, min_lon, max_lon;
  bool meets(const Box& o) const {
    return !(o.min_lat > max_lat || o.max_lat < min_lat || o.min_lon > max_lon || o.max_lon < min_lon);
  }
};

Box segment_box(const LatLon& a, const LatLon& b) {
  return {std::min(a.first, b.first), std::max(a.first, b.first), std::min(a.second, b.second),
          std::max(a.second, b.second)};
}

// The first crossing (i, k) in the order i, then k.
std::optional<std::pair<std::size_t, std::size_t>> first_crossing(std::span<const LatLon> p) {
  const std::size_t m = p.size();
  const std::size_t segments = m - 1;
  std::vector<Box> blocks;
  for (std::size_t s = 0; s < segments; s += BLOCK) {
    Box b = segment_box(p[s], p[s + 1]);
    for (std::size_t k = s + 1; k < std::min(s + BLOCK, segments); ++k) {
      const Box e = segment_box(p[k], p[k + 1]);
      b = {std::min(b.min_lat, e.min_lat), std::max(b.max_lat, e.max_lat), std::min(b.min_lon, e.min_lon),
           std::max(b.max_lon, e.max_lon)};
    }
    blocks.push_back(b);
  }
  for (std::size_t i = 0; i + 2 <= m - 2; ++i) {
    const Box a = segment_box(p[i], p[i + 1]);
    // For the first segment the last one is left out: a closed loop ends on its first point.
    const std::size_t last = i == 0 ? m - 3 : m - 2;
    std::size_t k = i + 2;
    while (k <= last) {
      const std::size_t block = k / BLOCK;
      if (!blocks[block].meets(a)) {
        k = (block + 1) * BLOCK;
        continue;
      }
      const std::size_t end = std::min((block + 1) * BLOCK - 1, last);
      for (; k <= end; ++k)
        if (segments_cross(p[i], p[i + 1], p[k], p[k + 1])) return std::pair{i, k};
    }
  }
  return std::nullopt;
}

}  // namespace

// The first crossing of each shape, found side by side; the finds are then
// gathered by location.
static void find_self_crossings(Context& ctx) {
  const std::vector<Shape> shapes = sorted_shapes(ctx.shapes);
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> hit(shapes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shapes.size(), 64), [&](const auto& range) {
    for (std::size_t s = range.begin(); s != range.end(); ++s) {
      const Points& pts = *shapes[s].second;
      if (pts.size() < 4) continue;
      hit[s] = first_crossing(std::span<const LatLon>(pts.data(), std::min<std::size_t>(pts.size(), 301)));
    }
  });
  std::vector<Find> finds;
  for (std::uint32_t s = 0; s < shapes.size(); ++s) {
    if (!hit[s]) continue;
    const auto i = static_cast<std::uint32_t>(hit[s]->first), k = static_cast<std::uint32_t>(hit[s]->second);
    const LatLon& p = (*shapes[s].second)[i];
    finds.push_back({{round_key(p.first * 1000), round_key(p.second * 1000)}, s, {i, i + 1, k, k + 1}});
  }
  const std::vector<Location> found =
      locations(finds, shapes, 4, [&](const Find& f) { return (*shapes[f.shape].second)[f.points[0]]; });
  // Past 50 locations one feed-level notice stands for them all, and the
  // numbers the single ones would have taken are not used.
  if (found.size() <= 50) {
    for (const Location& loc : found) {
      const auto& shapes_there = loc.shapes;
      const std::string suffix =
          shapes_there.size() >= 2
              ? fmt::format(" Aynı kesişme {} güzergah şeklinde tekrarlanıyor (makas/istasyon yaklaşması).",
                            shapes_there.size())
              : std::string();
      const auto& q = loc.points;
      auto n = k6_notice(
          ctx.counter,
          {.rule_id = "SHP_009",
           .entity_type = EntityType::Shape,
           .entity_id = std::string(loc.shape_id),
           .scope_key = std::string(loc.shape_id),
           .file = "shapes.txt",
           .field = std::string(FIELD),
           .observed_value = fmt::format("segment {}-{} ∩ {}-{}", q[0], q[1], q[2], q[3]),
           .message = fmt::format("{}'{}' güzergah şekli segment {}→{} ile segment {}→{} arasında kendisiyle "
                                  "kesişiyor.{}",
                                  route_prefix(ctx.maps, loc.shape_id), loc.shape_id, q[0], q[1], q[2], q[3], suffix),
           .remediation = "Güzergah şeklindeki kesişen segmentleri düzeltin."});
      add_location_details(n, loc);
      ctx.out.push_back(std::move(n));
    }
    return;
  }
  std::vector<std::string_view> examples;
  for (std::size_t e = 0; e < 5; ++e) examples.push_back(found[e].shape_id);
  auto n = k6_notice(
      ctx.counter, {.rule_id = "SHP_009",
                    .entity_type = EntityType::Feed,
                    .file = "shapes.txt",
                    .field = std::string(FIELD),
                    .observed_value = std::to_string(found.size()),
                    .message = fmt::format("{} güzergah şekli kendisiyle kesişiyor — çoğu kavşak/durak geometrisindeki "
                                           "yakın-segment mikro-kesişmedir.",
                                           found.size()),
                    .remediation = "Güzergah üretim sürecini gözden geçirin; tek tek shape incelemesi gerekmez."});
  n.details.emplace();
  n.set_detail("affected_shapes", std::to_string(found.size()));
  n.set_detail("example_shapes", fmt::format("{}", fmt::join(examples, ", ")));
  ctx.out.push_back(std::move(n));
}

void step_shp_009(Context& ctx) {
  tbb::this_task_arena::isolate([&] { find_self_crossings(ctx); });
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
