// Shape geometry quality: point density, points repeated a little later, and
// segments that cross each other. Finds at one location are gathered across
// shapes, so that a station throat used by many shapes gives one notice.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

namespace {

using gtfs_core::enums::EntityType;
constexpr std::string_view FIELD = "shape_pt_lat|shape_pt_lon";

std::vector<std::string_view> sorted_shape_ids(const ShapeIndex& shapes) {
  std::vector<std::string_view> ids;
  ids.reserve(shapes.points.size());
  for (const auto& [id, pts] : shapes.points) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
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

struct Location {
  std::string_view shape_id;
  std::vector<std::size_t> points;
  LatLon position;
  std::vector<std::string_view> shapes;
};

void record(std::map<Key, Location>& found, Key key, std::string_view shape_id, std::vector<std::size_t> points,
            LatLon position) {
  auto [it, fresh] = found.try_emplace(key);
  Location& loc = it->second;
  if (fresh || shape_id < loc.shape_id) {
    loc.shape_id = shape_id;
    loc.points = std::move(points);
    loc.position = position;
  }
  loc.shapes.push_back(shape_id);
}

// The distinct shapes at a location, in byte order.
std::vector<std::string_view> distinct(std::vector<std::string_view> shapes) {
  std::sort(shapes.begin(), shapes.end());
  shapes.erase(std::unique(shapes.begin(), shapes.end()), shapes.end());
  return shapes;
}

void add_location_details(gtfs_core::notice::Notice& n, const Location& loc,
                          const std::vector<std::string_view>& shapes) {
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

void step_shp_015(Context& ctx) {
  for (const std::string_view shape_id : sorted_shape_ids(ctx.shapes)) {
    const auto& pts = ctx.shapes.points.at(shape_id);
    const std::size_t n = pts.size();
    if (n < 2) continue;
    double length = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
      length += haversine_km(pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second);
    if (!(length > 1.0)) continue;
    const double density = static_cast<double>(n) / (length / 10);
    if (!(density < 2.0)) continue;
    ctx.out.push_back(k6_notice(
        ctx.counter,
        {.rule_id = "SHP_015",
         .entity_type = EntityType::Shape,
         .entity_id = std::string(shape_id),
         .scope_key = std::string(shape_id),
         .file = "shapes.txt",
         .field = std::string(FIELD),
         .observed_value = fmt::format("{} / {:.1f}km", n, length),
         .expected_value = fmt::format("≥ {:.0f}/10km", 2.0),
         .message = fmt::format(
             "'{}' güzergahı {:.1f} km uzunluğunda ancak yalnızca {} nokta var — yoğunluk {:.1f} nokta/10km.", shape_id,
             length, n, density),
         .remediation = "Güzergah şekline ara noktalar ekleyin; düşük nokta yoğunluğu harita gösterimini bozar."}));
  }
}

void step_shp_020(Context& ctx) {
  std::map<Key, Location> found;
  for (const std::string_view shape_id : sorted_shape_ids(ctx.shapes)) {
    const auto& pts = ctx.shapes.points.at(shape_id);
    const std::size_t n = pts.size();
    bool done = false;
    for (std::size_t i = 0; i < n && !done; ++i) {
      for (std::size_t j = i + 2; j < std::min(i + 10, n); ++j) {
        if (!(std::abs(pts[i].first - pts[j].first) < 1e-6) || !(std::abs(pts[i].second - pts[j].second) < 1e-6))
          continue;
        record(found, {round_key(pts[i].first * 1'000'000), round_key(pts[i].second * 1'000'000)}, shape_id, {i, j},
               pts[i]);
        done = true;
        break;
      }
    }
  }
  for (const auto& [key, loc] : found) {
    const auto shapes = distinct(loc.shapes);
    const std::string suffix =
        shapes.size() >= 2
            ? fmt::format(" Aynı konum {} güzergah şeklinde tekrarlanıyor (istasyon/makas geometrisi).", shapes.size())
            : std::string();
    const std::size_t i = loc.points[0], j = loc.points[1];
    auto n = k6_notice(
        ctx.counter,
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
    add_location_details(n, loc, shapes);
    ctx.out.push_back(std::move(n));
  }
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

void step_shp_009(Context& ctx) {
  std::map<Key, Location> found;
  for (const std::string_view shape_id : sorted_shape_ids(ctx.shapes)) {
    const auto& pts = ctx.shapes.points.at(shape_id);
    if (pts.size() < 4) continue;
    const std::span<const LatLon> used(pts.data(), std::min<std::size_t>(pts.size(), 301));
    const auto hit = first_crossing(used);
    if (!hit) continue;
    const auto [i, k] = *hit;
    record(found, {round_key(used[i].first * 1000), round_key(used[i].second * 1000)}, shape_id, {i, i + 1, k, k + 1},
           used[i]);
  }
  std::vector<gtfs_core::notice::Notice> per_key;
  std::uint32_t scratch = ctx.counter;
  for (const auto& [key, loc] : found) {
    const auto shapes = distinct(loc.shapes);
    const std::string suffix =
        shapes.size() >= 2
            ? fmt::format(" Aynı kesişme {} güzergah şeklinde tekrarlanıyor (makas/istasyon yaklaşması).",
                          shapes.size())
            : std::string();
    const auto& q = loc.points;
    auto n = k6_notice(
        scratch,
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
    add_location_details(n, loc, shapes);
    per_key.push_back(std::move(n));
  }
  if (per_key.size() <= 50) {
    ctx.counter = scratch;
    for (auto& n : per_key) ctx.out.push_back(std::move(n));
    return;
  }
  std::vector<std::string_view> examples;
  for (std::size_t e = 0; e < 5; ++e) examples.push_back(*per_key[e].entity_id);
  auto n = k6_notice(
      ctx.counter, {.rule_id = "SHP_009",
                    .entity_type = EntityType::Feed,
                    .file = "shapes.txt",
                    .field = std::string(FIELD),
                    .observed_value = std::to_string(per_key.size()),
                    .message = fmt::format("{} güzergah şekli kendisiyle kesişiyor — çoğu kavşak/durak geometrisindeki "
                                           "yakın-segment mikro-kesişmedir.",
                                           per_key.size()),
                    .remediation = "Güzergah üretim sürecini gözden geçirin; tek tek shape incelemesi gerekmez."});
  n.details.emplace();
  n.set_detail("affected_shapes", std::to_string(per_key.size()));
  n.set_detail("example_shapes", fmt::format("{}", fmt::join(examples, ", ")));
  ctx.out.push_back(std::move(n));
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
