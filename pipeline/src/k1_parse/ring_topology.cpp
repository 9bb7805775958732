#include "pipeline/src/k1_parse/ring_topology.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>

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

// The definitions, pair by pair: the answer whenever the sweeps cannot
// vouch for theirs.
bool pairwise_ring_is_simple(std::span<const Point> ring) {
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

bool pairwise_ring_touches_itself(std::span<const Point> ring) {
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

bool pairwise_rings_cross(std::span<const Point> a, std::span<const Point> b) {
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

std::size_t pairwise_touch_point_count(std::span<const Point> a, std::span<const Point> b) {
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

// Exact orientation signs hold only while products neither overflow nor
// underflow; outside that range the pairwise definitions decide.
bool coordinates_safe(std::span<const Point> ring) {
  const auto ok = [](double v) {
    const double a = std::fabs(v);
    return a == 0.0 || (a >= 1e-100 && a <= 1e100);
  };
  return std::all_of(ring.begin(), ring.end(), [&](const Point& p) { return ok(p.first) && ok(p.second); });
}

int sign(double v) { return (v > 0) - (v < 0); }

// A segment with its ends in sweep order (by x, then y, which turns a
// vertical segment into a very steep one).
struct Seg {
  Point l, r;
};

std::optional<Seg> make_seg(const Point& a, const Point& b) {
  if (a == b) return std::nullopt;
  return a < b ? Seg{a, b} : Seg{b, a};
}

// Plane sweep over segments (Shamos and Hoey): segments that cross properly
// become neighbours in the sweep order before the sweep passes their first
// crossing, so checking neighbours alone proves that no two cross. Touching
// and collinear overlap are not crossings and keep a consistent order (ties
// broken by slope, then by number). While no crossing has been met the order
// is exact, so each query point can also be located among the segments:
// `on_point(q, s)` is called for every segment `s` whose interior holds
// query point `q`. Returns false, with the pair in `crossing`, as soon as two
// segments cross; the remaining queries are then not answered.
class Sweep {
 public:
  explicit Sweep(std::span<const Seg> segs) : segs_(segs), active_(Less{segs}) {}

  template <class OnPoint>
  bool run(std::span<const Point> queries, OnPoint&& on_point, std::pair<std::uint32_t, std::uint32_t>* crossing) {
    enum : std::uint8_t { REMOVE = 0, QUERY = 1, INSERT = 2 };
    struct Event {
      Point p;
      std::uint8_t kind;
      std::uint32_t id;
    };
    std::vector<Event> events;
    events.reserve(segs_.size() * 2 + queries.size());
    for (std::uint32_t i = 0; i < segs_.size(); ++i) {
      events.push_back({segs_[i].l, INSERT, i});
      events.push_back({segs_[i].r, REMOVE, i});
    }
    for (std::uint32_t q = 0; q < queries.size(); ++q) events.push_back({queries[q], QUERY, q});
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      if (a.p != b.p) return a.p < b.p;
      if (a.kind != b.kind) return a.kind < b.kind;
      return a.id < b.id;
    });
    std::vector<Set::iterator> where(segs_.size(), active_.end());
    const auto check = [&](Set::iterator a, Set::iterator b) {
      if (a == active_.end() || b == active_.end()) return false;
      const Seg& s = segs_[*a];
      const Seg& t = segs_[*b];
      if (!crosses(s.l, s.r, t.l, t.r)) return false;
      if (crossing) *crossing = {*a, *b};
      return true;
    };
    for (const Event& e : events) {
      if (e.kind == INSERT) {
        auto it = active_.insert(e.id).first;
        where[e.id] = it;
        if (it != active_.begin() && check(std::prev(it), it)) return false;
        if (check(it, std::next(it))) return false;
      } else if (e.kind == REMOVE) {
        auto it = where[e.id];
        auto next = std::next(it);
        auto prev = it == active_.begin() ? active_.end() : std::prev(it);
        active_.erase(it);
        if (check(prev, next)) return false;
      } else {
        const Point& p = e.p;
        for (auto it = active_.lower_bound(p); it != active_.end(); ++it) {
          const Seg& s = segs_[*it];
          if (orient(s.l, s.r, p) != 0.0) break;
          on_point(e.id, *it);
        }
      }
    }
    return true;
  }

 private:
  struct Less {
    using is_transparent = void;
    std::span<const Seg> segs;
    // Segment a below segment b, judged where the later of the two starts.
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      if (a == b) return false;
      const Seg& sa = segs[a];
      const Seg& sb = segs[b];
      const bool a_later = sb.l < sa.l || (sa.l == sb.l && a > b);
      const Seg& o = a_later ? sb : sa;
      const Seg& c = a_later ? sa : sb;
      int side = sign(orient(o.l, o.r, c.l));
      if (side == 0) side = sign(orient(o.l, o.r, c.r));
      if (side == 0) side = a_later ? (a > b ? 1 : -1) : (b > a ? 1 : -1);
      return a_later ? side < 0 : side > 0;  // side > 0: the later one lies above
    }
    bool operator()(std::uint32_t s, const Point& p) const {
      return orient(segs[s].l, segs[s].r, p) > 0;  // p above the segment
    }
    bool operator()(const Point& p, std::uint32_t s) const { return orient(segs[s].l, segs[s].r, p) < 0; }
  };
  using Set = std::set<std::uint32_t, Less>;

  std::span<const Seg> segs_;
  Set active_;
};

// Whether any two of the segments cross properly.
bool any_crossing(std::span<const Seg> segs, std::pair<std::uint32_t, std::uint32_t>* crossing = nullptr) {
  Sweep sweep(segs);
  return !sweep.run(
      {}, [](std::uint32_t, std::uint32_t) {}, crossing);
}

// The edges of a ring as segments, with the position of each edge's first
// point; zero-length edges cannot cross anything and are left out.
void add_edges(std::span<const Point> ring, std::size_t first, std::size_t last, std::vector<Seg>& segs,
               std::vector<std::uint32_t>& edge_of) {
  for (std::size_t i = first; i < last; ++i)
    if (auto s = make_seg(ring[i], ring[i + 1])) {
      segs.push_back(*s);
      edge_of.push_back(static_cast<std::uint32_t>(i));
    }
}

// The distinct vertices of a ring: consecutive repeats and the closing
// repetitions of the first point dropped.
std::vector<Point> distinct_vertices(std::span<const Point> ring) {
  std::vector<Point> v;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i)
    if (v.empty() || ring[i] != v.back()) v.push_back(ring[i]);
  while (v.size() >= 2 && v.back() == v.front()) v.pop_back();
  return v;
}

// Vertices of `from` that equal one of `onto_points` or lie inside one of
// `onto_segs`, appended to `touches`; false when the segments cross and the
// sweep cannot locate the vertices.
bool gather_touches(std::span<const Point> from, std::span<const Point> onto_points, std::span<const Seg> onto_segs,
                    std::vector<Point>& touches) {
  std::vector<Point> onto_sorted(onto_points.begin(), onto_points.end());
  std::sort(onto_sorted.begin(), onto_sorted.end());
  std::vector<char> hit(from.size(), 0);
  for (std::size_t i = 0; i < from.size(); ++i)
    if (std::binary_search(onto_sorted.begin(), onto_sorted.end(), from[i])) hit[i] = 1;
  Sweep sweep(onto_segs);
  if (!sweep.run(
          from, [&](std::uint32_t i, std::uint32_t) { hit[i] = 1; }, nullptr))
    return false;
  for (std::size_t i = 0; i < from.size(); ++i)
    if (hit[i]) touches.push_back(from[i]);
  return true;
}

// The outer ring's edges in a uniform grid, so that each of many holes meets
// only the edges near it. Every answer is the one the whole-ring routines
// give: the grid only leaves out edges that cannot matter.
class OuterIndex {
 public:
  // Nothing when the grid could not be trusted: a flat box, or coordinates
  // whose rounding is not small against a cell.
  static std::optional<OuterIndex> build(std::span<const Point> outer) {
    const auto box = ring_box(outer);
    if (!box || outer.size() < 2 || !coordinates_safe(outer)) return std::nullopt;
    const double w = box->max_x - box->min_x, h = box->max_y - box->min_y;
    const double magnitude =
        std::max({std::fabs(box->min_x), std::fabs(box->max_x), std::fabs(box->min_y), std::fabs(box->max_y)});
    OuterIndex ix;
    ix.ring_ = outer;
    ix.box_ = *box;
    ix.g_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(outer.size()))));
    const double cell_w = w / static_cast<double>(ix.g_), cell_h = h / static_cast<double>(ix.g_);
    if (!(cell_w > 1e-9 * magnitude) || !(cell_h > 1e-9 * magnitude)) return std::nullopt;
    ix.inv_w_ = 1.0 / cell_w;
    ix.inv_h_ = 1.0 / cell_h;
    ix.cells_.resize(ix.g_ * ix.g_);
    const std::size_t m = outer.size();
    for (std::size_t t = 0; t < m; ++t) {
      const Box b = segment_box(outer[t], outer[(t + 1) % m]);
      const std::size_t c0 = ix.col(b.min_x), c1 = ix.col(b.max_x), r0 = ix.row(b.min_y), r1 = ix.row(b.max_y);
      if ((c1 - c0 + 1) * (r1 - r0 + 1) > 4 * ix.g_) {
        ix.long_.push_back(static_cast<std::uint32_t>(t));
        continue;
      }
      for (std::size_t r = r0; r <= r1; ++r)
        for (std::size_t c = c0; c <= c1; ++c) ix.cells_[r * ix.g_ + c].push_back(static_cast<std::uint32_t>(t));
    }
    ix.stamp_.assign(m, 0);
    return ix;
  }

  // The ray casting of point_in_ring over the edges the ray can meet: those
  // in the point's row from one column left of it (the rounded meeting point
  // may lie a little beyond an edge's end) and the long edges.
  bool contains(Point p) {
    const std::size_t m = ring_.size();
    if (m < 3) return false;
    const auto [x, y] = p;
    if (!(y >= box_.min_y && y <= box_.max_y)) return false;  // no edge straddles y
    bool inside = false;
    const auto visit = [&](std::uint32_t t) {
      if (!fresh(t)) return;
      // point_in_ring pairs R[i] with R[i - 1]: edge t is i = t + 1, j = t.
      const Point& ri = ring_[(t + 1) % m];
      const Point& rj = ring_[t];
      if ((y < ri.second) != (y < rj.second) &&
          x < ri.first + (y - ri.second) * (rj.first - ri.first) / (rj.second - ri.second))
        inside = !inside;
    };
    next_round();
    const std::size_t r = row(y);
    const std::size_t c = col(x);
    for (std::size_t k = c == 0 ? 0 : c - 1; k < g_; ++k)
      for (std::uint32_t t : cells_[r * g_ + k]) visit(t);
    for (std::uint32_t t : long_) visit(t);
    return inside;
  }

  // rings_cross(hole, outer).
  bool crosses(std::span<const Point> hole) {
    if (hole.size() < 2) return false;
    const Box hb = *ring_box(hole);
    if (boxes_disjoint(hb, box_)) return false;
    if (!coordinates_safe(hole)) return rings_cross(hole, ring_);
    std::vector<Seg> segs;
    for (std::uint32_t t : edges_meeting(hb))
      if (auto s = make_seg(ring_[t], ring_[t + 1])) segs.push_back(*s);
    const std::size_t split = segs.size();
    std::vector<std::uint32_t> edge_of;
    add_edges(hole, 0, hole.size() - 1, segs, edge_of);
    std::pair<std::uint32_t, std::uint32_t> pair;
    if (!any_crossing(segs, &pair)) return false;
    if ((pair.first < split) != (pair.second < split)) return true;
    return rings_cross(hole, ring_);
  }

  // touch_point_count(outer, hole).
  std::size_t touch_count(std::span<const Point> hole) {
    const auto hb = ring_box(hole);
    if (!hb || boxes_disjoint(*hb, box_)) return 0;
    if (!coordinates_safe(hole)) return touch_point_count(ring_, hole);
    // The outer edges and vertices that can meet the hole: every vertex of
    // the outer ring inside the hole's box ends one of these edges.
    std::vector<Seg> near_segs;
    std::vector<Point> near_points;
    for (std::uint32_t t : edges_meeting(*hb)) {
      near_points.push_back(ring_[t]);
      near_points.push_back(ring_[t + 1]);
      if (auto s = make_seg(ring_[t], ring_[t + 1])) near_segs.push_back(*s);
    }
    std::vector<Seg> hole_segs;
    std::vector<std::uint32_t> edge_of;
    add_edges(hole, 0, hole.size() - 1, hole_segs, edge_of);
    std::vector<Point> touches;
    if (!gather_touches(hole, near_points, near_segs, touches) ||
        !gather_touches(near_points, hole, hole_segs, touches))
      return touch_point_count(ring_, hole);
    std::sort(touches.begin(), touches.end());
    return static_cast<std::size_t>(std::unique(touches.begin(), touches.end()) - touches.begin());
  }

 private:
  std::size_t col(double x) const { return cell(x - box_.min_x, inv_w_); }
  std::size_t row(double y) const { return cell(y - box_.min_y, inv_h_); }
  std::size_t cell(double offset, double inv) const {
    const double v = offset * inv;
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(g_)) return g_ - 1;
    return static_cast<std::size_t>(v);
  }
  void next_round() {
    if (++round_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      round_ = 1;
    }
  }
  bool fresh(std::uint32_t t) {
    if (stamp_[t] == round_) return false;
    stamp_[t] = round_;
    return true;
  }
  // The edges t (from ring_[t] to ring_[t + 1], the closing pair of
  // point_in_ring left out) whose boxes meet `box`.
  std::vector<std::uint32_t> edges_meeting(const Box& box) {
    std::vector<std::uint32_t> out;
    const std::size_t m = ring_.size();
    const auto take = [&](std::uint32_t t) {
      if (t + 1 >= m || !fresh(t)) return;
      if (!boxes_disjoint(segment_box(ring_[t], ring_[t + 1]), box)) out.push_back(t);
    };
    next_round();
    const std::size_t c0 = col(box.min_x), c1 = col(box.max_x), r0 = row(box.min_y), r1 = row(box.max_y);
    if ((c1 - c0 + 1) * (r1 - r0 + 1) > cells_.size() / 4) {
      for (std::uint32_t t = 0; t + 1 < m; ++t) take(t);
      return out;
    }
    for (std::size_t r = r0; r <= r1; ++r)
      for (std::size_t c = c0; c <= c1; ++c)
        for (std::uint32_t t : cells_[r * g_ + c]) take(t);
    for (std::uint32_t t : long_) take(t);
    return out;
  }

  std::span<const Point> ring_;
  Box box_{};
  std::size_t g_ = 1;
  double inv_w_ = 1, inv_h_ = 1;
  std::vector<std::vector<std::uint32_t>> cells_;
  std::vector<std::uint32_t> long_;
  std::vector<std::uint32_t> stamp_;
  std::uint32_t round_ = 0;
};

// Pairs of rings (a < b, positions in `rings` from `first` on) whose boxes,
// widened by `slack` times the coordinates' magnitude, overlap; sorted. A
// sweep over the boxes ordered by their smallest x.
std::vector<std::pair<std::uint32_t, std::uint32_t>> overlapping_pairs(std::span<const Ring> rings, std::size_t first,
                                                                       double slack) {
  struct Item {
    Box box;
    std::uint32_t ring;
  };
  std::vector<Item> items;
  for (std::size_t k = first; k < rings.size(); ++k)
    if (auto b = ring_box(rings[k])) {
      Box w = *b;
      if (slack > 0) {
        const double mx = slack * std::max(std::fabs(w.min_x), std::fabs(w.max_x)) + 1e-300;
        const double my = slack * std::max(std::fabs(w.min_y), std::fabs(w.max_y)) + 1e-300;
        w = {w.min_x - mx, w.max_x + mx, w.min_y - my, w.max_y + my};
      }
      items.push_back({w, static_cast<std::uint32_t>(k)});
    }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.box.min_x < b.box.min_x; });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::size_t i = 0; i < items.size(); ++i)
    for (std::size_t j = i + 1; j < items.size() && items[j].box.min_x <= items[i].box.max_x; ++j)
      if (!boxes_disjoint(items[i].box, items[j].box))
        pairs.emplace_back(std::min(items[i].ring, items[j].ring), std::max(items[i].ring, items[j].ring));
  std::sort(pairs.begin(), pairs.end());
  return pairs;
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
  if (!coordinates_safe(ring)) return pairwise_ring_is_simple(ring);
  const std::size_t n = ring.size() - 1;
  // Adjacent edges share an end point and never cross properly, nor do the
  // first and last edges of a closed ring. An open ring's first and last
  // edges are exempt as well: sweep without each of them in turn, so every
  // other pair is seen once.
  const bool closed = ring.front() == ring.back();
  const auto crosses_in = [&](std::size_t first, std::size_t last) {
    std::vector<Seg> segs;
    std::vector<std::uint32_t> edge_of;
    segs.reserve(last - first);
    edge_of.reserve(last - first);
    add_edges(ring, first, last, segs, edge_of);
    return any_crossing(segs);
  };
  if (closed) return !crosses_in(0, n);
  return !crosses_in(1, n) && !crosses_in(0, n - 1);
}

bool ring_touches_itself(std::span<const Point> ring) {
  if (ring.empty()) return false;
  if (!coordinates_safe(ring)) return pairwise_ring_touches_itself(ring);
  const std::vector<Point> v = distinct_vertices(ring);
  const std::size_t g = v.size();
  if (g < 4) return false;

  // A vertex visited twice: consecutive repeats and the closing point are
  // gone, so any repeat is a non-neighbouring one.
  std::vector<Point> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return true;

  // A vertex inside an edge that does not end at it or at its neighbours.
  // The closed distinct-vertex ring may cross itself where the original one
  // did not (an open ring's closing edge); the definition decides then.
  std::vector<Seg> segs;
  std::vector<std::uint32_t> edge_of;
  segs.reserve(g);
  edge_of.reserve(g);
  for (std::size_t t = 0; t < g; ++t) {
    segs.push_back(*make_seg(v[t], v[(t + 1) % g]));
    edge_of.push_back(static_cast<std::uint32_t>(t));
  }
  bool touches = false;
  Sweep sweep(segs);
  const bool complete = sweep.run(
      v,
      [&](std::uint32_t i, std::uint32_t s) {
        const std::size_t t = edge_of[s], u = (t + 1) % g;
        const std::size_t prev = (i + g - 1) % g, next = (i + 1) % g;
        for (std::size_t end : {t, u})
          if (end == prev || end == i || end == next) return;
        touches = true;
      },
      nullptr);
  if (!complete) return pairwise_ring_touches_itself(ring);
  return touches;
}

bool rings_cross(std::span<const Point> a, std::span<const Point> b) {
  if (a.size() < 2 || b.size() < 2) return false;
  if (boxes_disjoint(*ring_box(a), *ring_box(b))) return false;
  if (!coordinates_safe(a) || !coordinates_safe(b)) return pairwise_rings_cross(a, b);
  std::vector<Seg> segs;
  std::vector<std::uint32_t> edge_of;
  add_edges(a, 0, a.size() - 1, segs, edge_of);
  const std::size_t split = segs.size();
  add_edges(b, 0, b.size() - 1, segs, edge_of);
  std::pair<std::uint32_t, std::uint32_t> pair;
  if (!any_crossing(segs, &pair)) return false;
  if ((pair.first < split) != (pair.second < split)) return true;
  // Two edges of one ring cross: the sweep order breaks there, so the
  // definition decides (rings that reach this test are simple unless open).
  return pairwise_rings_cross(a, b);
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
  if (!coordinates_safe(a) || !coordinates_safe(b)) return pairwise_touch_point_count(a, b);
  std::vector<Point> touches;
  const auto gather = [&](std::span<const Point> from, std::span<const Point> onto) {
    std::vector<Seg> segs;
    std::vector<std::uint32_t> edge_of;
    add_edges(onto, 0, onto.size() - 1, segs, edge_of);
    return gather_touches(from, onto, segs, touches);
  };
  if (!gather(a, b) || !gather(b, a)) return pairwise_touch_point_count(a, b);
  std::sort(touches.begin(), touches.end());
  return static_cast<std::size_t>(std::unique(touches.begin(), touches.end()) - touches.begin());
}

std::optional<std::string> ring_topology_fault(std::span<const Ring> rings) {
  if (rings.empty()) return std::nullopt;
  const Ring& outer = rings[0];
  if (!ring_is_simple(outer)) return std::string("dış ring kendini kesiyor");
  if (ring_has_spike(outer)) return std::string("zero-area spike (spike/cut line) on the outer ring");
  if (ring_touches_itself(outer)) return std::string("dış ring kendine dokunuyor — iç kısım bölünüyor");

  // Many holes meet the outer ring through its grid, each only near itself.
  std::optional<OuterIndex> outer_index;
  if (outer.size() > 64 && rings.size() > 8) outer_index = OuterIndex::build(outer);

  for (std::size_t k = 1; k < rings.size(); ++k) {
    const Ring& hole = rings[k];
    if (!ring_is_simple(hole)) return fmt::format("{}. delik kendini kesiyor", k);
    if (ring_has_spike(hole)) return fmt::format("zero-area spike (spike/cut line) in hole {}", k);
    if (ring_touches_itself(hole)) return fmt::format("{}. delik kendine dokunuyor — iç kısım bölünüyor", k);
    if (outer_index ? outer_index->crosses(hole) : rings_cross(hole, outer))
      return fmt::format("{}. delik dış ring'i kesiyor", k);
    const bool outside = std::any_of(hole.begin(), hole.end(), [&](const Point& p) {
      return outer.size() < 3 || !(outer_index ? outer_index->contains(p) : point_in_ring(p, outer));
    });
    if (outside) return fmt::format("hole {} lies partly or wholly outside the outer ring", k);
  }

  // Holes whose boxes are apart neither cross nor nest; the boxes are widened
  // a little because the ray casting rounds where it meets an edge.
  for (const auto& [i, j] : overlapping_pairs(rings, 1, 1e-12)) {
    const Ring& hi = rings[i];
    const Ring& hj = rings[j];
    if (rings_cross(hi, hj)) return fmt::format("{}. ve {}. delikler birbirini kesiyor", i, j);
    const bool nested = (!hj.empty() && hi.size() >= 3 && point_in_ring(hj[0], hi)) ||
                        (!hi.empty() && hj.size() >= 3 && point_in_ring(hi[0], hj));
    if (nested) return fmt::format("{}. ve {}. delikler iç içe", i, j);
  }

  // Single-point touches may join rings into a chain but must never close a
  // loop: a loop of touching rings cuts the interior apart. Rings whose boxes
  // are apart do not touch.
  std::vector<std::size_t> group(rings.size());
  std::iota(group.begin(), group.end(), std::size_t{0});
  for (const auto& [a, b] : overlapping_pairs(rings, 0, 0.0)) {
    const std::size_t count =
        a == 0 && outer_index ? outer_index->touch_count(rings[b]) : touch_point_count(rings[a], rings[b]);
    if (count == 0) continue;
    if (count >= 2)
      return fmt::format("{} ile {} birden fazla noktada ({}) dokunuyor — iç kısım bölünüyor", label(a), label(b),
                         count);
    const std::size_t ga = find_group(group, a), gb = find_group(group, b);
    if (ga == gb)
      return fmt::format("ring temasları çevrim oluşturuyor ({} ile {} teması zinciri kapatıyor) — iç kısım bölünüyor",
                         label(a), label(b));
    group[ga] = gb;
  }
  return std::nullopt;
}

}  // namespace gtfs_pipeline::k1_parse
