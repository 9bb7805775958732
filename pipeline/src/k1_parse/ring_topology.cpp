#include "pipeline/src/k1_parse/ring_topology.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "fmt/format.h"
#include "platform/geom/orient2d.hpp"

namespace gtfs_pipeline::k1_parse {
namespace {

double orient(const Point& a, const Point& b, const Point& c) {
  return platform::geom::orient2d(a.first, a.second, b.first, b.second, c.first, c.second);
}

struct Box {
  double min_x, max_x, min_y, max_y;
};

Box segment_box(const Point& a, const Point& b) {
  return {std::min(a.first, b.first), std::max(a.first, b.first), std::min(a.second, b.second),
          std::max(a.second, b.second)};
}

std::optional<Box> ring_box(std::span<const Point> ring) {
  if (ring.empty()) return std::nullopt;
  Box b{ring[0].first, ring[0].first, ring[0].second, ring[0].second};
  for (const Point& p : ring) {
    b.min_x = std::min(b.min_x, p.first);
    b.max_x = std::max(b.max_x, p.first);
    b.min_y = std::min(b.min_y, p.second);
    b.max_y = std::max(b.max_y, p.second);
  }
  return b;
}

bool boxes_disjoint(const Box& a, const Box& b) {
  return a.max_x < b.min_x || b.max_x < a.min_x || a.max_y < b.min_y || b.max_y < a.min_y;
}

// One edge of a ring, from point `from` to point `from + 1` (cyclically for
// the distinct-vertex lists), with its box.
struct Edge {
  Box box;
  std::uint32_t from;
  std::uint32_t to;
  std::uint8_t set;  // which ring it belongs to, when two rings are swept
};

// Calls `f(e, g)` for every pair of edges whose boxes overlap (ends
// inclusive), sweeping over the edges sorted by their smallest x; `f` returns
// true to stop. Only an existence answer depends on the pairs, never their
// order.
template <class F>
bool sweep_pairs(std::vector<Edge>& edges, F&& f) {
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.box.min_x < b.box.min_x; });
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    for (std::size_t j = i + 1; j < edges.size() && edges[j].box.min_x <= e.box.max_x; ++j) {
      const Edge& g = edges[j];
      if (g.box.max_y < e.box.min_y || e.box.max_y < g.box.min_y) continue;
      if (f(e, g)) return true;
    }
  }
  return false;
}

bool crosses(const Point& p1, const Point& p2, const Point& q1, const Point& q2) {
  return segments_cross(p1.first, p1.second, p2.first, p2.second, q1.first, q1.second, q2.first, q2.second);
}

// Points sorted by x, with their positions, for looking up the vertices that
// fall inside an edge's box.
struct VertexIndex {
  std::vector<std::pair<Point, std::uint32_t>> items;

  explicit VertexIndex(std::span<const Point> pts) {
    items.reserve(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) items.emplace_back(pts[i], static_cast<std::uint32_t>(i));
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // Calls `f(point, index)` for each vertex inside `box` (ends inclusive);
  // `f` returns true to stop.
  template <class F>
  bool in(const Box& box, F&& f) const {
    auto it = std::lower_bound(items.begin(), items.end(), box.min_x,
                               [](const auto& item, double x) { return item.first.first < x; });
    for (; it != items.end() && it->first.first <= box.max_x; ++it) {
      if (it->first.second < box.min_y || it->first.second > box.max_y) continue;
      if (f(it->first, it->second)) return true;
    }
    return false;
  }

  bool contains(const Point& p) const {
    auto it = std::lower_bound(items.begin(), items.end(), p,
                               [](const auto& item, const Point& q) { return item.first < q; });
    return it != items.end() && it->first == p;
  }
};

std::string label(std::size_t ring) { return ring == 0 ? std::string("dış ring") : fmt::format("{}. delik", ring); }

std::size_t find_group(std::vector<std::size_t>& parent, std::size_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

bool segments_cross(double p1x, double p1y, double p2x, double p2y, double q1x, double q1y, double q2x, double q2y) {
  const double o1 = platform::geom::orient2d(p1x, p1y, p2x, p2y, q1x, q1y);
  const double o2 = platform::geom::orient2d(p1x, p1y, p2x, p2y, q2x, q2y);
  const double o3 = platform::geom::orient2d(q1x, q1y, q2x, q2y, p1x, p1y);
  const double o4 = platform::geom::orient2d(q1x, q1y, q2x, q2y, p2x, p2y);
  // Written as comparisons so that a NaN from overflowing coordinates never
  // counts as a crossing.
  const bool p_apart = (o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0);
  const bool q_apart = (o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0);
  return p_apart && q_apart;
}

bool ring_is_simple(std::span<const Point> ring) {
  if (ring.size() < 5) return true;  // at most three edges
  const std::size_t n = ring.size() - 1;
  std::vector<Edge> edges;
  edges.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    edges.push_back(
        {segment_box(ring[i], ring[i + 1]), static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1), 0});
  return !sweep_pairs(edges, [&](const Edge& e, const Edge& g) {
    const std::size_t i = std::min(e.from, g.from), j = std::max(e.from, g.from);
    if (j < i + 2 || (i == 0 && j == n - 1)) return false;
    return crosses(ring[i], ring[i + 1], ring[j], ring[j + 1]);
  });
}

bool ring_touches_itself(std::span<const Point> ring) {
  if (ring.empty()) return false;
  std::vector<Point> v;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i)
    if (v.empty() || ring[i] != v.back()) v.push_back(ring[i]);
  while (v.size() >= 2 && v.back() == v.front()) v.pop_back();
  const std::size_t g = v.size();
  if (g < 4) return false;

  // A vertex visited twice, other than through the closing point.
  std::vector<std::uint32_t> order(g);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return v[a] < v[b] || (v[a] == v[b] && a < b); });
  for (std::size_t s = 0; s < g;) {
    std::size_t e = s + 1;
    while (e < g && v[order[e]] == v[order[s]]) ++e;
    for (std::size_t a = s; a < e; ++a)
      for (std::size_t b = a + 1; b < e; ++b) {
        const std::size_t d = order[b] - order[a];
        if (d > 1 && d < g - 1) return true;
      }
    s = e;
  }

  // A vertex on an edge that does not end at it or at its neighbours.
  const VertexIndex index(v);
  for (std::size_t t = 0; t < g; ++t) {
    const std::size_t u = (t + 1) % g;
    const Point& a = v[t];
    const Point& b = v[u];
    const bool hit = index.in(segment_box(a, b), [&](const Point& p, std::uint32_t i) {
      const std::size_t prev = (i + g - 1) % g, next = (i + 1) % g;
      for (std::size_t end : {t, u})
        if (end == prev || end == i || end == next) return false;
      return orient(a, b, p) == 0.0;
    });
    if (hit) return true;
  }
  return false;
}

bool rings_cross(std::span<const Point> a, std::span<const Point> b) {
  if (a.size() < 2 || b.size() < 2) return false;
  if (boxes_disjoint(*ring_box(a), *ring_box(b))) return false;
  std::vector<Edge> edges;
  edges.reserve(a.size() + b.size() - 2);
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    edges.push_back({segment_box(a[i], a[i + 1]), static_cast<std::uint32_t>(i), 0, 0});
  for (std::size_t k = 0; k + 1 < b.size(); ++k)
    edges.push_back({segment_box(b[k], b[k + 1]), static_cast<std::uint32_t>(k), 0, 1});
  return sweep_pairs(edges, [&](const Edge& e, const Edge& g) {
    if (e.set == g.set) return false;
    const Edge& ea = e.set == 0 ? e : g;
    const Edge& eb = e.set == 0 ? g : e;
    return crosses(a[ea.from], a[ea.from + 1], b[eb.from], b[eb.from + 1]);
  });
}

bool ring_has_spike(std::span<const Point> ring) {
  if (ring.size() < 4) return false;
  const std::size_t m = ring.size() - 1;
  for (std::size_t k = 0; k < m; ++k) {
    const Point& a = ring[k];
    const Point& b = ring[(k + 1) % m];
    const Point& c = ring[(k + 2) % m];
    if (orient(a, b, c) != 0.0) continue;
    const double dot = (a.first - b.first) * (c.first - b.first) + (a.second - b.second) * (c.second - b.second);
    if (dot > 0) return true;
  }
  return false;
}

bool point_in_ring(Point p, std::span<const Point> ring) {
  const std::size_t m = ring.size();
  if (m < 3) return false;
  const auto [x, y] = p;
  bool inside = false;
  for (std::size_t i = 0, j = m - 1; i < m; j = i++) {
    const Point& ri = ring[i];
    const Point& rj = ring[j];
    if ((y < ri.second) != (y < rj.second) &&
        x < ri.first + (y - ri.second) * (rj.first - ri.first) / (rj.second - ri.second))
      inside = !inside;
  }
  return inside;
}

std::size_t touch_point_count(std::span<const Point> a, std::span<const Point> b) {
  const auto box_a = ring_box(a);
  const auto box_b = ring_box(b);
  if (!box_a || !box_b || boxes_disjoint(*box_a, *box_b)) return 0;
  std::vector<Point> touches;
  // Vertices of `from` that equal a vertex of `onto` or lie on one of its
  // edges.
  const auto gather = [&](std::span<const Point> from, std::span<const Point> onto) {
    const VertexIndex from_index(from);
    const VertexIndex onto_index(onto);
    std::vector<char> hit(from.size(), 0);
    for (std::size_t i = 0; i < from.size(); ++i)
      if (onto_index.contains(from[i])) hit[i] = 1;
    for (std::size_t k = 0; k + 1 < onto.size(); ++k) {
      const Point& s = onto[k];
      const Point& e = onto[k + 1];
      from_index.in(segment_box(s, e), [&](const Point& p, std::uint32_t i) {
        if (!hit[i] && orient(s, e, p) == 0.0) hit[i] = 1;
        return false;
      });
    }
    for (std::size_t i = 0; i < from.size(); ++i)
      if (hit[i]) touches.push_back(from[i]);
  };
  gather(a, b);
  gather(b, a);
  std::sort(touches.begin(), touches.end());
  return static_cast<std::size_t>(std::unique(touches.begin(), touches.end()) - touches.begin());
}

std::optional<std::string> ring_topology_fault(std::span<const Ring> rings) {
  if (rings.empty()) return std::nullopt;
  const Ring& outer = rings[0];
  if (!ring_is_simple(outer)) return std::string("dış ring kendini kesiyor");
  if (ring_has_spike(outer)) return std::string("zero-area spike (spike/cut line) on the outer ring");
  if (ring_touches_itself(outer)) return std::string("dış ring kendine dokunuyor — iç kısım bölünüyor");

  for (std::size_t k = 1; k < rings.size(); ++k) {
    const Ring& hole = rings[k];
    if (!ring_is_simple(hole)) return fmt::format("{}. delik kendini kesiyor", k);
    if (ring_has_spike(hole)) return fmt::format("zero-area spike (spike/cut line) in hole {}", k);
    if (ring_touches_itself(hole)) return fmt::format("{}. delik kendine dokunuyor — iç kısım bölünüyor", k);
    if (rings_cross(hole, outer)) return fmt::format("{}. delik dış ring'i kesiyor", k);
    const bool outside = std::any_of(hole.begin(), hole.end(),
                                     [&](const Point& p) { return outer.size() < 3 || !point_in_ring(p, outer); });
    if (outside) return fmt::format("hole {} lies partly or wholly outside the outer ring", k);
  }

  for (std::size_t i = 1; i < rings.size(); ++i)
    for (std::size_t j = i + 1; j < rings.size(); ++j) {
      const Ring& hi = rings[i];
      const Ring& hj = rings[j];
      if (rings_cross(hi, hj)) return fmt::format("{}. ve {}. delikler birbirini kesiyor", i, j);
      const bool nested = (!hj.empty() && hi.size() >= 3 && point_in_ring(hj[0], hi)) ||
                          (!hi.empty() && hj.size() >= 3 && point_in_ring(hi[0], hj));
      if (nested) return fmt::format("{}. ve {}. delikler iç içe", i, j);
    }

  // Single-point touches may join rings into a chain but must never close a
  // loop: a loop of touching rings cuts the interior apart.
  std::vector<std::size_t> group(rings.size());
  std::iota(group.begin(), group.end(), std::size_t{0});
  for (std::size_t a = 0; a < rings.size(); ++a)
    for (std::size_t b = a + 1; b < rings.size(); ++b) {
      const std::size_t count = touch_point_count(rings[a], rings[b]);
      if (count == 0) continue;
      if (count >= 2)
        return fmt::format("{} ile {} birden fazla noktada ({}) dokunuyor — iç kısım bölünüyor", label(a), label(b),
                           count);
      const std::size_t ga = find_group(group, a), gb = find_group(group, b);
      if (ga == gb)
        return fmt::format(
            "ring temasları çevrim oluşturuyor ({} ile {} teması zinciri kapatıyor) — iç kısım bölünüyor", label(a),
            label(b));
      group[ga] = gb;
    }
  return std::nullopt;
}

}  // namespace gtfs_pipeline::k1_parse
