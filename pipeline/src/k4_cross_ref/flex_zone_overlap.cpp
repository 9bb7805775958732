/*
 * Finds trips where two flexible stop_times rows offer the same service in overlapping zones
 * during overlapping windows, and reports at most one such pair per trip. check_trips gathers the
 * usable rows of each trip, then compares them pairwise, running cheap tests before geometry.
 * IntersectionCache keeps zone answers across trips and calls zones_intersect, which compares
 * polygons by bounding box, then by edge crossings, then by containment.
 */
#include "pipeline/src/k4_cross_ref/flex_zone_overlap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/src/k1_parse/ring_topology.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using k1_parse::LocationGeometry;
using k1_parse::Point;
using Ring = std::vector<Point>;

struct Box {
  double min_x, min_y, max_x, max_y;
  // Strict comparisons: boxes that merely touch, such as x ranges 0..2 and 2..5, are not apart and
  // go on to the exact test.
  bool apart(const Box& o) const { return min_x > o.max_x || min_y > o.max_y || o.min_x > max_x || o.min_y > max_y; }
};

// Needs a non-empty ring; zones_intersect ensures this by skipping outer rings of fewer than three
// points.
Box ring_box(const Ring& ring) {
  Box b{ring[0].first, ring[0].second, ring[0].first, ring[0].second};
  for (const auto& [x, y] : ring) {
    b.min_x = std::min(b.min_x, x);
    b.max_x = std::max(b.max_x, x);
    b.min_y = std::min(b.min_y, y);
    b.max_y = std::max(b.max_y, y);
  }
  return b;
}

// Even-odd ray test over one ring.
bool in_ring(Point p, const Ring& ring) {
  const auto [x, y] = p;
  bool inside = false;
  // j trails i and starts at the last point, so the closing edge is covered even if the ring does
  // not repeat its first point.
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const auto [xi, yi] = ring[i];
    const auto [xj, yj] = ring[j];
    // The first condition implies yi != yj, so the division can't be by zero. For the square
    // (0,0), (4,0), (4,4), (0,4) and the point (1,2), only the edge at x = 4 lies to the right;
    // one flip means inside.
    if ((yi > y) != (yj > y) && x < xi + (y - yi) * (xj - xi) / (yj - yi)) inside = !inside;
  }
  return inside;
}

const std::vector<Ring>& holes_of(const LocationGeometry& g, std::size_t polygon) {
  static const std::vector<Ring> none;
  // `holes` runs parallel to `polygons` but may be shorter. The static empty list gives the
  // returned reference something lasting to bind to.
  return polygon < g.holes.size() ? g.holes[polygon] : none;
}

// Inside the outer ring and in none of the holes: a hole is not area.
bool in_polygon(Point p, const Ring& outer, const std::vector<Ring>& holes) {
  if (!in_ring(p, outer)) return false;
  return std::none_of(holes.begin(), holes.end(), [&](const Ring& h) { return h.size() >= 3 && in_ring(p, h); });
}

// A segment with its bounding box, stored because the sweep reads it repeatedly.
struct Edge {
  Point a, b;
  Box box;
};

// The edges (k, k+1) of the rings that reach into `window`; rings are closed
// by their data.
void collect_edges(const Ring& outer, const std::vector<Ring>& holes, const Box& window, std::vector<Edge>& out) {
  const auto add = [&](const Ring& ring) {
    // Writing k + 1 < size, not k < size - 1, keeps an empty ring from wrapping the unsigned size.
    for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
      const Point a = ring[k];
      const Point b = ring[k + 1];
      const Box box{std::min(a.first, b.first), std::min(a.second, b.second), std::max(a.first, b.first),
                    std::max(a.second, b.second)};
      if (!box.apart(window)) out.push_back({a, b, box});
    }
  };
  add(outer);
  for (const Ring& h : holes) add(h);
}

// Sweep along x over the edges of both sides, testing only edges whose
// boxes overlap.
bool any_crossing(std::vector<Edge>& ea, std::vector<Edge>& eb) {
  if (ea.empty() || eb.empty()) return false;
  const auto by_min_x = [](const Edge& l, const Edge& r) { return l.box.min_x < r.box.min_x; };
  // Sorting must be finished before the sweep, since the active lists hold pointers into both
  // vectors.
  std::sort(ea.begin(), ea.end(), by_min_x);
  std::sort(eb.begin(), eb.end(), by_min_x);
  std::vector<const Edge*> active_a;
  std::vector<const Edge*> active_b;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < ea.size() || j < eb.size()) {
    // Merges the two sorted lists, taking the edge that starts further left; once one list runs
    // out, the other supplies the rest.
    const bool from_a = j == eb.size() || (i < ea.size() && ea[i].box.min_x <= eb[j].box.min_x);
    const Edge& e = from_a ? ea[i++] : eb[j++];
    auto& others = from_a ? active_b : active_a;
    // Later edges start no further left than e, so one that ended before e can't meet them either.
    // An edge spanning x 0..3 is dropped when e starts at 4 but kept at 3.
    std::erase_if(others, [&](const Edge* o) { return o->box.max_x < e.box.min_x; });
    for (const Edge* o : others) {
      if (o->box.min_y > e.box.max_y || e.box.min_y > o->box.max_y) continue;
      if (k1_parse::segments_cross(e.a.first, e.a.second, e.b.first, e.b.second, o->a.first, o->a.second, o->b.first,
                                   o->b.second))
        return true;
    }
    (from_a ? active_a : active_b).push_back(&e);
  }
  return false;
}

bool polygons_intersect(const Ring& outer_a, const std::vector<Ring>& holes_a, const Ring& outer_b,
                        const std::vector<Ring>& holes_b) {
  const Box ba = ring_box(outer_a);
  const Box bb = ring_box(outer_b);
  if (ba.apart(bb)) return false;
  // The overlap of both boxes, the only area where the outlines can cross: x ranges 0..4 and 3..9
  // give 3..4.
  const Box window{std::max(ba.min_x, bb.min_x), std::max(ba.min_y, bb.min_y), std::min(ba.max_x, bb.max_x),
                   std::min(ba.max_y, bb.max_y)};
  std::vector<Edge> ea;
  std::vector<Edge> eb;
  collect_edges(outer_a, holes_a, window, ea);
  collect_edges(outer_b, holes_b, window, eb);
  if (any_crossing(ea, eb)) return true;
  // Without a crossing, one polygon may still contain the other, so one vertex of each is tested.
  // Both directions are needed because either may be the inner one, and a polygon lying in the
  // other's hole does not count.
  return in_polygon(outer_a[0], outer_b, holes_b) || in_polygon(outer_b[0], outer_a, holes_a);
}

// Seconds of a window bound, wide enough for any hours value.
template <typename T>
std::uint64_t seconds(const T& t) {
  // Widened before multiplying. Hours past midnight work too: 25:30:00 gives 91800.
  return std::uint64_t{t.hours} * 3600 + std::uint64_t{t.minutes} * 60 + t.seconds;
}

// One usable stop_times row. The id and geometry are borrowed from the entity map, which must
// outlive it.
struct Window {
  std::string_view location_id;  // the entity map's key
  const LocationGeometry* geometry;
  std::uint64_t start, end;
  bool pickup, drop_off;
  std::uint32_t line;
};

// Answers per pair of zones, each pair computed once for the whole feed.
class IntersectionCache {
 public:
  bool operator()(const Window& a, const Window& b) {
    // Ordering the ids makes (a, b) and (b, a) share one entry.
    auto key = a.location_id < b.location_id ? std::pair{a.location_id, b.location_id}
                                             : std::pair{b.location_id, a.location_id};
    const auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    const bool v = zones_intersect(*a.geometry, *b.geometry);
    cache_.emplace(key, v);
    return v;
  }

 private:
  absl::flat_hash_map<std::pair<std::string_view, std::string_view>, bool> cache_;
};

template <typename I>
void check_trips(SectionContext& ctx, const I& index) {
  // For an index type without flex windows, the body is discarded at compile time and the check
  // does nothing.
  if constexpr (requires { index.flex.find(0u)->second.start_pickup_drop_off_window; }) {
    const auto& locations = ctx.entity_map.locations;
    if (locations.empty() || index.flex.empty()) return;

    absl::flat_hash_map<std::string_view, std::vector<Window>> trips;
    for (const auto& [trip_id, range] : index.trip_ranges) {
      const auto [first, end] = range;
      // `end` is exclusive and is also capped by the number of rows.
      for (std::uint32_t r = first; r < end && r < index.rows.size(); ++r) {
        const auto f = index.flex.find(index.rows[r].line);
        if (f == index.flex.end()) continue;
        const auto& flex = f->second;
        // A row needs a zone and both window bounds to be comparable.
        if (!flex.location_id || !flex.start_pickup_drop_off_window || !flex.end_pickup_drop_off_window) continue;
        const std::string_view id = flex.location_id->view();
        const auto loc = locations.find(absl::string_view(id.data(), id.size()));
        if (loc == locations.end()) continue;
        // In GTFS, type 1 means the service is not available; other values count as offering it.
        trips[trip_id.view()].push_back({loc->first, &loc->second, seconds(*flex.start_pickup_drop_off_window),
                                         seconds(*flex.end_pickup_drop_off_window), flex.pickup_type != 1u,
                                         flex.drop_off_type != 1u, index.rows[r].line});
      }
    }
    std::vector<std::string_view> trip_ids;
    trip_ids.reserve(trips.size());
    for (const auto& [id, windows] : trips)
      if (windows.size() >= 2) trip_ids.push_back(id);
    // Gives the notices a stable order, which the hash map would not.
    std::sort(trip_ids.begin(), trip_ids.end());

    IntersectionCache intersect;
    for (const std::string_view trip_id : trip_ids) {
      const auto& w = trips.at(trip_id);
      // Returns the first matching pair in row order; the return leaves both loops at once.
      const auto overlap = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
        for (std::size_t i = 0; i < w.size(); ++i)
          for (std::size_t j = i + 1; j < w.size(); ++j) {
            const Window& a = w[i];
            const Window& b = w[j];
            // Windows that only touch do not overlap: with 08:00-10:00 and 10:00-12:00, b.start
            // equals a.end and the test fails.
            if (!(b.start < a.end && a.start < b.end)) continue;
            if (!((a.pickup && b.pickup) || (a.drop_off && b.drop_off))) continue;
            if (a.location_id == b.location_id) continue;
            const LocationGeometry& ga = *a.geometry;
            const LocationGeometry& gb = *b.geometry;
            // Compares the stored zone bounds first, so distant zones never reach the cache or the
            // polygon test.
            if (ga.min_lon > gb.max_lon || ga.min_lat > gb.max_lat || gb.min_lon > ga.max_lon ||
                gb.min_lat > ga.max_lat)
              continue;
            if (intersect(a, b)) return std::pair{i, j};
          }
        return std::nullopt;
      }();
      if (!overlap) continue;
      const Window& a = w[overlap->first];
      const Window& b = w[overlap->second];
      std::string observed = fmt::format("'{}' ve '{}' bölgeleri", a.location_id, b.location_id);
      std::string message = fmt::format(
          "'{}' seferinde {} eşzamanlı örtüşüyor: geojson geometrileri kesişiyor, pickup/drop-off pencereleri "
          "çakışıyor ve ikisi de aynı hizmeti sunuyor.",
          trip_id, observed);
      ctx.notices.push_back(notice(
          ctx.counter, {.rule_id = "STM_060",
                        .entity_type = gtfs_core::enums::EntityType::Trip,
                        .entity_id = std::string(trip_id),
                        .scope_key = std::string(trip_id),
                        .file = "stop_times.txt",
                        .line = b.line,
                        .field = "location_id",
                        .observed_value = std::move(observed),
                        .message = std::move(message),
                        .remediation = "Pencereleri ayırın, bölge geometrilerini çakışmayacak şekilde düzeltin ya da "
                                       "kayıtlardan birinde pickup/drop_off tipini kapatın."}));
    }
  }
}

}  // namespace

// Zones can have several polygons; one intersecting pair is enough. Outer rings under three points
// enclose no area and are skipped, which also guarantees the first vertex that polygons_intersect
// reads.
bool zones_intersect(const LocationGeometry& a, const LocationGeometry& b) {
  for (std::size_t pa = 0; pa < a.polygons.size(); ++pa) {
    if (a.polygons[pa].size() < 3) continue;
    for (std::size_t pb = 0; pb < b.polygons.size(); ++pb) {
      if (b.polygons[pb].size() < 3) continue;
      if (polygons_intersect(a.polygons[pa], holes_of(a, pa), b.polygons[pb], holes_of(b, pb))) return true;
    }
  }
  return false;
}

void check_flex_zone_overlap(SectionContext& ctx) { check_trips(ctx, ctx.records.stop_times_index); }

}  // namespace gtfs_pipeline::k4_cross_ref
