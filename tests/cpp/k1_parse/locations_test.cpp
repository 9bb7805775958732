/*
 * Checks ring topology on hand-written and random polygons, and the GeoJSON validator on small
 * documents. The random tests compare production answers with the plain loops in reference, which
 * borrow segments_cross, ring_has_spike and point_in_ring from production, so these three rest on
 * the hand-written tables. The GeoJSON tests build text with polygon, feature and collection, pass
 * it through run, and examine the Outcome: the return value, the notices in order, and the ids and
 * geometries filled in. Reason and message texts are compared whole, so a change of wording or of
 * check order fails here.
 */
#include "pipeline/src/k1_parse/locations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/ring_topology.hpp"
#include "platform/geom/orient2d.hpp"
#include "platform/json/parse.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace k1 = gtfs_pipeline::k1_parse;
using gtfs_core::notice::Notice;

namespace {

// The first corner is repeated at the end because the ring functions take a closed ring as n + 1
// points for n edges. With x0 < x1 and y0 < y1 the corners run counter-clockwise.
k1::Ring square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Crossing means that the interiors of both segments pass through each other. Shared end points,
// an end point lying on the other segment and collinear overlap all give false, and are left to
// the touch and spike tests.
TEST(RingTopology, SegmentsCross) {
  // In the near-collinear case p lies on the line y = x, and the two ends of q sit 2^-53 off 0.5
  // in opposite directions, so they fall on different sides of that line.
  struct Case {
    const char* name;
    double p1x, p1y, p2x, p2y, q1x, q1y, q2x, q2y;
    bool cross;
  } cases[] = {
      {"proper X", 0, 0, 2, 2, 0, 2, 2, 0, true},
      {"shared end point", 0, 0, 1, 1, 1, 1, 2, 0, false},
      {"end point on the other's interior", 0, 0, 2, 0, 1, 0, 1, 1, false},
      {"collinear overlap", 0, 0, 2, 0, 1, 0, 3, 0, false},
      {"parallel", 0, 0, 2, 0, 0, 1, 2, 1, false},
      {"apart on one line's extension", 0, 0, 1, 1, 2, 0, 3, -1, false},
      // Crossing decided by a margin far below the rounding of the plain
      // determinant.
      {"near-collinear crossing", 0.25, 0.25, 24, 24, 0.5 + 0x1p-53, 0.5 - 0x1p-53, 0.5 - 0x1p-53, 0.5 + 0x1p-53, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(k1::segments_cross(c.p1x, c.p1y, c.p2x, c.p2y, c.q1x, c.q1y, c.q2x, c.q2y), c.cross) << c.name;
}

// Several polygons below have more than one fault, so the table fixes which one is named first.
// The hole square(8, 2, 12, 4) both crosses the outer ring and has corners beyond it, and the
// crossing is the reason expected.
TEST(RingTopology, FirstReason) {
  const k1::Ring outer = square(0, 0, 10, 10);
  // An absent reason means a valid polygon. Ring 0 is the outer ring and the holes follow,
  // numbered from 1 in the texts. Touching at one point is allowed; two touch points between the
  // same pair, or a closed chain of single touches, are not.
  struct Case {
    const char* name;
    std::vector<k1::Ring> rings;
    std::optional<std::string> reason;
  } cases[] = {
      {"square", {outer}, std::nullopt},
      {"triangle", {{{0, 0}, {1, 0}, {0, 1}, {0, 0}}}, std::nullopt},
      {"counter-clockwise with a collinear vertex",
       {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
       std::nullopt},
      {"bow-tie", {{{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}}}, "dış ring kendini kesiyor"},
      {"out and back along a line",
       {{{0, 0}, {4, 0}, {4, 4}, {6, 4}, {4, 4}, {0, 4}, {0, 0}}},
       "zero-area spike (spike/cut line) on the outer ring"},
      {"figure eight through one vertex",
       {{{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}, {0, 0}}},
       "dış ring kendine dokunuyor — iç kısım bölünüyor"},
      {"vertex on a far edge",
       {{{0, 0}, {4, 0}, {4, 4}, {3, 4}, {2, 0}, {1, 4}, {0, 4}, {0, 0}}},
       "dış ring kendine dokunuyor — iç kısım bölünüyor"},
      {"hole inside", {outer, square(2, 2, 4, 4)}, std::nullopt},
      {"hole self-crossing", {outer, {{2, 2}, {4, 4}, {4, 2}, {2, 4}, {2, 2}}}, "1. delik kendini kesiyor"},
      {"hole spike",
       {outer, {{2, 2}, {4, 2}, {4, 4}, {4, 6}, {4, 4}, {2, 4}, {2, 2}}},
       "zero-area spike (spike/cut line) in hole 1"},
      {"hole crossing the boundary", {outer, square(8, 2, 12, 4)}, "1. delik dış ring'i kesiyor"},
      {"hole outside", {outer, square(20, 20, 22, 22)}, "hole 1 lies partly or wholly outside the outer ring"},
      {"hole of a degenerate outer ring",
       {{{0, 0}, {1, 1}}, square(2, 2, 3, 3)},
       "hole 1 lies partly or wholly outside the outer ring"},
      {"second hole outside",
       {outer, square(2, 2, 4, 4), square(20, 20, 22, 22)},
       "hole 2 lies partly or wholly outside the outer ring"},
      {"holes crossing", {outer, square(2, 2, 5, 5), square(4, 4, 7, 7)}, "1. ve 2. delikler birbirini kesiyor"},
      {"holes nested", {outer, square(1, 1, 9, 9), square(3, 3, 5, 5)}, "1. ve 2. delikler iç içe"},
      {"holes sharing an edge",
       {outer, square(2, 2, 4, 4), square(4, 2, 6, 4)},
       "1. delik ile 2. delik birden fazla noktada (2) dokunuyor — iç kısım bölünüyor"},
      {"holes touching at one vertex", {outer, square(2, 2, 4, 4), square(4, 4, 6, 6)}, std::nullopt},
      {"hole vertex on another hole's edge",
       {outer, square(2, 2, 4, 4), {{4, 3}, {6, 2}, {6, 4}, {4, 3}}},
       std::nullopt},
      {"three holes touching in a loop",
       {outer, square(2, 2, 4, 4), square(4, 4, 6, 6), {{2, 4}, {4, 6}, {2, 6}, {2, 4}}},
       "ring temasları çevrim oluşturuyor (2. delik ile 3. delik teması zinciri kapatıyor) — iç kısım bölünüyor"},
      {"hole touching the outer ring twice",
       {outer, {{0, 5}, {5, 0}, {5, 5}, {0, 5}}},
       "dış ring ile 1. delik birden fazla noktada (2) dokunuyor — iç kısım bölünüyor"},
  };
  // The rings are passed as they stand, so a case with one ring exercises the outer ring checks
  // alone.
  for (const Case& c : cases) EXPECT_EQ(k1::ring_topology_fault(c.rings), c.reason) << c.name;
}

// A ring with many vertices: the sweeps must agree with the definition, so a
// single crossing pair among thousands of edges is found.
TEST(RingTopology, LargeRing) {
  // The ring is a long strip: a bottom zigzag of 4001 points near y = 0 from left to right, a top
  // one near y = 1 back again, and the closing point, 8003 in all. The teeth are 0.0005 high, far
  // less than the gap between the two sides, so nothing meets.
  k1::Ring ring;
  const int n = 4000;
  for (int i = 0; i <= n; ++i) ring.emplace_back(i * 0.001, (i % 2) * 0.0005);
  // Running i downwards keeps the path continuous: the top starts above the last bottom point at x
  // = 4. Counting up instead would send a long diagonal back through the strip.
  for (int i = n; i >= 0; --i) ring.emplace_back(i * 0.001, 1.0 + (i % 2) * 0.0005);
  ring.push_back(ring.front());
  EXPECT_TRUE(k1::ring_is_simple(ring));
  EXPECT_FALSE(k1::ring_touches_itself(ring));
  EXPECT_EQ(k1::ring_topology_fault(std::vector<k1::Ring>{ring}), std::nullopt);
  // Pull one top vertex down through the bottom zigzag.
  ring[n + 1 + n / 2].second = -0.5;
  // Index n + 1 + n / 2 is 6001, the top vertex at x = 2.0. Its two edges now drop to y = -0.5 and
  // cut bottom edges thousands of positions away in the ring, so a check of nearby edges would
  // miss them.
  EXPECT_FALSE(k1::ring_is_simple(ring));
}

// The definitions written as plain pair loops, to hold the sweeps to.
namespace reference {

// Callers use just the test against zero, which means that the three points are collinear. The
// sign, which tells the side, is not used here.
double orient(const k1::Point& a, const k1::Point& b, const k1::Point& c) {
  return platform::geom::orient2d(a.first, a.second, b.first, b.second, c.first, c.second);
}
// This calls the production predicate, so the comparison covers how pairs are found and not how
// one pair is decided. SegmentsCross checks the latter.
bool cross(const k1::Point& a, const k1::Point& b, const k1::Point& c, const k1::Point& d) {
  return k1::segments_cross(a.first, a.second, b.first, b.second, c.first, c.second, d.first, d.second);
}
// The box includes its border. Together with a zero orient it means that p is on the closed
// segment a-b: (2, 0) is collinear with (0, 0)-(1, 0), but the box rejects it because 2 > 1.
bool in_box(const k1::Point& a, const k1::Point& b, const k1::Point& p) {
  return std::min(a.first, b.first) <= p.first && p.first <= std::max(a.first, b.first) &&
         std::min(a.second, b.second) <= p.second && p.second <= std::max(a.second, b.second);
}
// A ring is simple here when no two non-adjacent edges properly cross; touching does not count.
// Fewer than five points is simple by definition: a closed triangle has three edges, all adjacent,
// and an open path of four points is accepted without a test too.
bool simple(const k1::Ring& p) {
  if (p.size() < 5) return true;
  // This is the number of edges, one less than the number of points. The size check above keeps
  // the unsigned subtraction from wrapping.
  const std::size_t n = p.size() - 1;
  // Starting at i + 2 skips the next edge, which shares an end point with edge i. The first and
  // last edges are skipped as well, since they meet at the closing point. Five points give edges 0
  // to 3, and the pairs tested are (0, 2) and (1, 3).
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 2; j < n; ++j)
      if (!(i == 0 && j == n - 1) && cross(p[i], p[i + 1], p[j], p[j + 1])) return false;
  return true;
}
// Finds a vertex that lies on a part of the ring it does not belong to, either on another vertex
// or within a distant edge. The ring is treated as cyclic whether or not its closing point is
// present.
bool touches_itself(const k1::Ring& p) {
  std::vector<k1::Point> v;
  // Runs of equal points collapse into one, and then the closing copies of the first point go.
  // Left in, they would make zero-length edges and upset the index distances by which neighbours
  // are recognised.
  for (std::size_t i = 0; i + 1 < p.size(); ++i)
    if (v.empty() || p[i] != v.back()) v.push_back(p[i]);
  while (v.size() >= 2 && v.back() == v.front()) v.pop_back();
  // With three distinct positions in the cycle, all vertices are neighbours of one another, so
  // there is nothing distant to touch.
  const std::size_t g = v.size();
  if (g < 4) return false;
  // Equal vertices count unless they are neighbours in the cycle, that is, 1 or g - 1 apart. In
  // the figure eight g is 6 and (1, 1) stands at 2 and 5, a distance of 3, so it is a touch.
  for (std::size_t i = 0; i < g; ++i)
    for (std::size_t j = i + 1; j < g; ++j)
      if (v[i] == v[j] && j - i > 1 && j - i < g - 1) return true;
  // The second search takes vertex i against edge t-u. In the case with a vertex on a far edge,
  // (2, 0) is vertex 4 and lies within edge 0 from (0, 0) to (4, 0), which gives true.
  for (std::size_t i = 0; i < g; ++i)
    for (std::size_t t = 0; t < g; ++t) {
      // The modulo makes the edge from the last vertex back to the first, which stands in for the
      // closing point removed above.
      const std::size_t u = (t + 1) % g;
      bool excluded = false;
      // An edge is passed over if either end has the coordinates of vertex i or of one of its
      // neighbours. The comparison is by position and not by index, so it also drops edges that
      // merely pass through such a point elsewhere in the ring.
      for (std::size_t end : {t, u})
        for (std::size_t k : {(i + g - 1) % g, i, (i + 1) % g})
          if (v[end] == v[k]) excluded = true;
      if (!excluded && orient(v[t], v[u], v[i]) == 0.0 && in_box(v[t], v[u], v[i])) return true;
    }
  return false;
}
// True for a proper crossing of any edge pair. Writing i + 1 < size() instead of subtracting keeps
// empty rings and rings of one point from wrapping round; they have no edges and give false.
bool rings_cross(const k1::Ring& a, const k1::Ring& b) {
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    for (std::size_t k = 0; k + 1 < b.size(); ++k)
      if (cross(a[i], a[i + 1], b[k], b[k + 1])) return true;
  return false;
}
// Counts the distinct places where a vertex of one ring lies on the other. Both directions are
// needed, because a corner of one ring resting within an edge of the other is a vertex of just one
// of them.
std::size_t touch_points(const k1::Ring& a, const k1::Ring& b) {
  std::vector<k1::Point> found;
  const auto gather = [&](const k1::Ring& from, const k1::Ring& onto) {
    for (const k1::Point& p : from) {
      // Matching a vertex by value first settles shared corners, and also works for a ring of one
      // point, which has no edge to test. The edge loop runs if that found nothing.
      bool hit = std::find(onto.begin(), onto.end(), p) != onto.end();
      for (std::size_t k = 0; !hit && k + 1 < onto.size(); ++k)
        hit = orient(onto[k], onto[k + 1], p) == 0.0 && in_box(onto[k], onto[k + 1], p);
      if (hit) found.push_back(p);
    }
  };
  gather(a, b);
  gather(b, a);
  // The same place can be gathered several times, and unique removes adjacent copies alone, hence
  // the sort. For square(2, 2, 4, 4) and square(4, 2, 6, 4) the hits are two from the first ring
  // and three from the second, whose closing point counts again; they reduce to (4, 2) and (4, 4),
  // so the result is 2.
  std::sort(found.begin(), found.end());
  return static_cast<std::size_t>(std::unique(found.begin(), found.end()) - found.begin());
}
// Index 0 is the outer ring and a hole is named by its index, so label(2) gives "2. delik".
std::string label(std::size_t r) { return r == 0 ? std::string("dış ring") : std::to_string(r) + ". delik"; }

// Returns the first reason in a fixed order: the outer ring by itself, then the holes one after
// another, then crossing or nested pairs of holes, and last the touches among all rings. The
// production function must return the same text, so changing the order of its checks means
// changing this too.
std::optional<std::string> fault(const std::vector<k1::Ring>& rings) {
  if (rings.empty()) return std::nullopt;
  const k1::Ring& outer = rings[0];
  if (!simple(outer)) return "dış ring kendini kesiyor";
  // The spike test has to precede the touch test. A path that goes out and back repeats a vertex,
  // as (4, 4) in the table above, so touches_itself would also be true and would hide the more
  // exact reason.
  if (k1::ring_has_spike(outer)) return "zero-area spike (spike/cut line) on the outer ring";
  if (touches_itself(outer)) return "dış ring kendine dokunuyor — iç kısım bölünüyor";
  // A hole goes through all its own checks before the next one is looked at, so an outside hole 1
  // is reported ahead of a self-crossing hole 2.
  for (std::size_t k = 1; k < rings.size(); ++k) {
    const std::string n = std::to_string(k);
    if (!simple(rings[k])) return n + ". delik kendini kesiyor";
    if (k1::ring_has_spike(rings[k])) return "zero-area spike (spike/cut line) in hole " + n;
    if (touches_itself(rings[k])) return n + ". delik kendine dokunuyor — iç kısım bölünüyor";
    if (rings_cross(rings[k], outer)) return n + ". delik dış ring'i kesiyor";
    // An outer ring with fewer than three points encloses nothing, so the first point of a hole is
    // enough to put it outside, and point_in_ring is not called on such a ring. An empty hole has
    // no points and passes.
    for (const k1::Point& p : rings[k])
      if (outer.size() < 3 || !k1::point_in_ring(p, outer))
        return "hole " + n + " lies partly or wholly outside the outer ring";
  }
  // Pairs of holes wait until all holes have passed alone, so these two loops can rely on simple
  // rings inside the outer one.
  for (std::size_t i = 1; i < rings.size(); ++i)
    for (std::size_t j = i + 1; j < rings.size(); ++j) {
      const k1::Ring& hi = rings[i];
      const k1::Ring& hj = rings[j];
      const std::string names = std::to_string(i) + ". ve " + std::to_string(j) + ". delikler ";
      if (rings_cross(hi, hj)) return names + "birbirini kesiyor";
      // One vertex of each hole is enough, because the boundaries are already known not to cross.
      // Both directions are tried since either hole may be the larger: with square(1, 1, 9, 9) and
      // square(3, 3, 5, 5) it is the second one's corner that lies inside.
      if ((!hj.empty() && hi.size() >= 3 && k1::point_in_ring(hj[0], hi)) ||
          (!hi.empty() && hj.size() >= 3 && k1::point_in_ring(hi[0], hj)))
        return names + "iç içe";
    }
  // Rings are nodes and single touches are links between them. Each ring starts as a group of its
  // own, with group[x] == x marking the representative.
  std::vector<std::size_t> group(rings.size());
  std::iota(group.begin(), group.end(), std::size_t{0});
  // Follows the links to the representative without shortening them, which is quick enough for the
  // few rings used here.
  const auto find = [&](std::size_t x) {
    while (group[x] != x) x = group[x];
    return x;
  };
  // Index 0 takes part, so touches with the outer ring join the same chains as touches between
  // holes. The pair order decides which touch is named as the closing one.
  for (std::size_t a = 0; a < rings.size(); ++a)
    for (std::size_t b = a + 1; b < rings.size(); ++b) {
      const std::size_t count = touch_points(rings[a], rings[b]);
      if (count == 0) continue;
      // Two touch points close a loop by themselves, so this is decided before the groups are
      // consulted.
      if (count >= 2)
        return label(a) + " ile " + label(b) + " birden fazla noktada (" + std::to_string(count) +
               ") dokunuyor — iç kısım bölünüyor";
      const std::size_t ga = find(a), gb = find(b);
      // The two rings were already linked by earlier touches, so this one closes a loop. In the
      // case of three holes, 1-2 meet at (4, 4) and 1-3 at (2, 4); then 2-3 at (4, 6) finds both
      // in one group and is the pair named.
      if (ga == gb)
        return "ring temasları çevrim oluşturuyor (" + label(a) + " ile " + label(b) +
               " teması zinciri kapatıyor) — iç kısım bölünüyor";
      // Linking the representatives, and not a and b themselves, keeps the members joined earlier
      // in the merged group.
      group[ga] = gb;
    }
  return std::nullopt;
}

}  // namespace reference

// Random rings on a small integer grid are full of the cases that trouble a
// sweep: shared vertices, vertical and collinear edges, touching and
// overlapping rings, open rings. Every answer must match the definitions.
TEST(RingTopology, SweepsAgreeWithTheDefinitions) {
  // A fixed seed repeats the same rings on each run with a given standard library, so the
  // iteration number printed on failure leads back to the input.
  std::mt19937 rng(20260101);
  const auto random_ring = [&](int points, int grid, double x0, double y0, bool close) {
    std::uniform_int_distribution<int> coord(0, grid);
    k1::Ring r;
    for (int i = 0; i < points; ++i) r.emplace_back(x0 + coord(rng), y0 + coord(rng));
    if (close) r.push_back(r.front());
    return r;
  };
  // About one ring in ten stays open, which covers input whose last point does not repeat the
  // first.
  std::bernoulli_distribution mostly_closed(0.9);
  int simple_seen = 0, faults_seen = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    // Rings have 3 to 10 random points with coordinates from 0 up to a limit of 2 to 6. On so few
    // positions, repeated vertices and collinear edges come up often.
    const int points = 3 + static_cast<int>(rng() % 8);
    const int grid = 2 + static_cast<int>(rng() % 5);
    k1::Ring ring = random_ring(points, grid, 0, 0, mostly_closed(rng));
    ASSERT_EQ(k1::ring_is_simple(ring), reference::simple(ring)) << iter;
    ASSERT_EQ(k1::ring_touches_itself(ring), reference::touches_itself(ring)) << iter;
    simple_seen += reference::simple(ring);

    // The hole origins go from 0 to 9 and holes extend at most 3 further, so they stay within 0 to
    // 12. They can touch this outer square but not cross or leave it.
    std::vector<k1::Ring> rings{square(0, 0, 12, 12)};
    const int holes = 1 + static_cast<int>(rng() % 4);
    for (int h = 0; h < holes; ++h) {
      std::uniform_int_distribution<int> at(0, 9);
      const double x = at(rng), y = at(rng);
      rings.push_back(rng() % 3 == 0 ? square(x, y, x + 1 + rng() % 3, y + 1 + rng() % 3)
                                     : random_ring(3 + static_cast<int>(rng() % 3), 3, x, y, mostly_closed(rng)));
    }
    // In about a quarter of the rounds a random outer ring replaces the square, which brings in
    // faulty outer rings and holes that cross them or lie outside.
    if (rng() % 4 == 0) rings[0] = random_ring(6, 12, 0, 0, true);
    ASSERT_EQ(k1::ring_topology_fault(rings), reference::fault(rings)) << iter;
    // The pair functions are compared directly as well, because the fault search stops at its
    // first reason and often does not reach them. Index 1 is valid since there is at least one
    // hole.
    ASSERT_EQ(k1::rings_cross(rings[0], rings[1]), reference::rings_cross(rings[0], rings[1])) << iter;
    ASSERT_EQ(k1::touch_point_count(rings[0], rings[1]), reference::touch_points(rings[0], rings[1])) << iter;
    faults_seen += k1::ring_topology_fault(rings).has_value();
  }
  // The generator reaches both sides of every test.
  EXPECT_GT(simple_seen, 1000);
  EXPECT_GT(faults_seen, 1000);
}

// A large outer ring with many holes goes through the outer ring's grid;
// holes on, across and beyond its boundary must get the answers of the
// definitions.
TEST(RingTopology, ManyHolesInALargeOuterRing) {
  std::mt19937 rng(424242);
  // Gives 4 * side vertices one unit apart, 80 for side 20, plus the closing point. Each loop
  // stops short of the next corner, so no corner is doubled.
  const auto dense_square = [](int side) {
    k1::Ring r;
    for (int i = 0; i < side; ++i) r.emplace_back(i, 0);
    for (int i = 0; i < side; ++i) r.emplace_back(side, i);
    for (int i = side; i > 0; --i) r.emplace_back(i, side);
    for (int i = side; i > 0; --i) r.emplace_back(0, i);
    r.push_back(r.front());
    return r;
  };
  // The radius varies at random between 8 and 11, which makes a jagged outline.
  const auto star = [&](int points) {
    k1::Ring r;
    for (int i = 0; i < points; ++i) {
      const double a = 2 * 3.14159265358979 * i / points;
      const double radius = 8 + static_cast<double>(rng() % 4);
      // Scaling by four before rounding puts the coordinates on multiples of 0.25, which doubles
      // hold exactly and which holes can meet exactly. For i = 0 and radius 8 the point is
      // (round(42) / 4, round(10) / 4) = (10.5, 2.5).
      r.emplace_back(std::round(10 + radius * std::cos(a) * 4) / 4, std::round(10 + radius * std::sin(a) * 4) / 4);
    }
    r.push_back(r.front());
    return r;
  };
  int faults = 0, valid = 0;
  for (int iter = 0; iter < 400; ++iter) {
    std::vector<k1::Ring> rings{iter % 2 ? dense_square(20) : star(72)};
    const int holes = 9 + static_cast<int>(rng() % 12);
    for (int h = 0; h < holes; ++h) {
      // The origins go from -1 to 21, one unit past the dense square on both sides, so holes fall
      // inside, across and outside it.
      std::uniform_int_distribution<int> at(-1, 21);
      const double x = at(rng), y = at(rng);
      if (rng() % 4 == 0)
        rings.push_back({{x, y}, {x + 1, y + 0.5}, {x, y + 1}, {x, y}});
      else
        rings.push_back(square(x, y, x + 0.5 + rng() % 2, y + 0.5 + rng() % 2));
    }
    // Keep most polygons valid past the hole tests: move strays inside.
    if (iter % 3 != 0)
      for (std::size_t k = 1; k < rings.size(); ++k) {
        // The holes go into rows of eight, 2 apart and 1 wide, so they cannot touch one another.
        // For k = 10 the corner is (2 * 2 + 2.25, 2 * 1 + 5.25) = (6.25, 7.25); k / 8 has to stay
        // an integer division.
        const double dx = 2.0 * static_cast<double>(k % 8) + 2.25, dy = 2.0 * static_cast<double>(k / 8) + 5.25;
        rings[k] = square(dx, dy, dx + 1, dy + 1);
        // Two corners of this last hole lie on the side x = 0 of the dense square, so the two
        // rings meet in more than one point.
        if (k == rings.size() - 1 && iter % 5 == 0) rings[k] = square(0, dy, 1, dy + 1);  // on the boundary
      }
    const auto got = k1::ring_topology_fault(rings);
    ASSERT_EQ(got, reference::fault(rings)) << iter;
    (got ? faults : valid) += 1;
  }
  EXPECT_GT(faults, 50);
  EXPECT_GT(valid, 50);
}

// Holds what the validator returns and what it writes through its reference parameters. The
// containers start empty, so whatever a test finds in them came from the one call in run.
struct Outcome {
  bool usable = false;
  std::vector<Notice> notices;
  absl::flat_hash_set<std::string> ids;
  absl::flat_hash_map<std::string, k1::LocationGeometry> locations;
};

// The text goes in as raw bytes with its length, which lets a test hand over invalid UTF-8. The
// counter starts at 0 for each call, so the first notice id ends in #1.
Outcome run(std::string_view text) {
  Outcome r;
  std::uint32_t counter = 0;
  r.usable = k1::validate_locations_geojson(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                            "locations.geojson", r.notices, counter, r.ids, r.locations);
  return r;
}

// Keeps the order of the notices, so comparing the result also checks the order in which faults
// are reported.
std::vector<std::string> rules(const Outcome& r) { return test_support::rule_ids(r.notices); }

std::string polygon(std::string_view coordinates) {
  return std::string(R"({"type":"Polygon","coordinates":)") + std::string(coordinates) + "}";
}

// The id comes as the whole member, such as "id":5, so a test can use any JSON type for it; an
// empty string leaves the member out.
std::string feature(std::string_view id_member, std::string_view geometry) {
  std::string f = R"({"type":"Feature","properties":{},)";
  if (!id_member.empty()) f += std::string(id_member) + ",";
  return f + R"("geometry":)" + std::string(geometry) + "}";
}

std::string collection(std::initializer_list<std::string> features) {
  std::string s = R"({"type":"FeatureCollection","features":[)";
  bool first = true;
  for (const auto& f : features) {
    if (!first) s += ",";
    s += f;
    first = false;
  }
  return s + "]}";
}

// A closed square of 0.01 degrees a side, about 1.2 km², small enough to draw no area notice.
// Tests use it where the geometry should not add faults.
const std::string SMALL = polygon("[[[0,0],[0.01,0],[0.01,0.01],[0,0.01],[0,0]]]");

TEST(LocationsGeojson, ValidFileFillsIdsAndGeometry) {
  const Outcome r =
      run(collection({feature(R"("id":"z1")", polygon("[[[1,2],[1.05,2],[1.05,2.025],[1,2.025],[1,2]]]"))}));
  EXPECT_TRUE(r.usable);
  EXPECT_TRUE(r.notices.empty());
  EXPECT_EQ(r.ids, (absl::flat_hash_set<std::string>{"z1"}));
  ASSERT_TRUE(r.locations.contains("z1"));
  const k1::LocationGeometry& g = r.locations.at("z1");
  // The assertion stops the test before polygons[0] is read from an empty list. Its five points
  // include the closing one.
  ASSERT_EQ(g.polygons.size(), 1u);
  EXPECT_EQ(g.polygons[0].size(), 5u);
  EXPECT_EQ(g.min_lon, 1);
  EXPECT_EQ(g.max_lon, 1.05);
  EXPECT_EQ(g.min_lat, 2);
  EXPECT_EQ(g.max_lat, 2.025);
}

// Faults of the whole document: each gives exactly one notice, no ids and no geometry. The
// expected parser texts come from calling the parser itself, so its wording can change without
// breaking this table.
TEST(LocationsGeojson, DocumentFaults) {
  // The first text is sound JSON apart from the byte \xff and has an empty features array.
  // Expecting ARC_002 shows that the encoding is checked before the content, which would otherwise
  // give LOC_005.
  struct Case {
    std::string text;
    std::string rule;
    std::optional<std::string> field;
    std::optional<std::string> observed;
    std::string message;
  } cases[] = {
      {"{\"type\":\"FeatureCollection\",\"features\":[],\"x\":\"\xff\"}", "ARC_002", std::nullopt, std::nullopt,
       "'locations.geojson' UTF-8 kodlamasıyla okunamıyor."},
      {"[1,]", "LOC_012", std::nullopt, platform::json::parse("[1,]").error().to_string(),
       "'locations.geojson' geçerli bir GeoJSON belgesi değil: " + platform::json::parse("[1,]").error().to_string()},
      {"{\"type\":\"FeatureCollection\",\"features\":[]} x", "LOC_012", std::nullopt,
       platform::json::parse(R"({"type":"FeatureCollection","features":[]} x)").error().to_string(),
       "'locations.geojson' geçerli bir GeoJSON belgesi değil: " +
           platform::json::parse(R"({"type":"FeatureCollection","features":[]} x)").error().to_string()},
      {R"({"type":"Feature","geometry":null})", "LOC_012", "type", "Feature",
       "'locations.geojson' kök tipi 'FeatureCollection' olmalıdır; bulundu: 'Feature'."},
      {"[]", "LOC_012", "type", std::nullopt,
       "'locations.geojson' kök tipi 'FeatureCollection' olmalıdır; bulundu: 'yok'."},
      {R"({"type":7})", "LOC_012", "type", std::nullopt,
       "'locations.geojson' kök tipi 'FeatureCollection' olmalıdır; bulundu: 'yok'."},
      {R"({"type":"FeatureCollection","features":{}})", "LOC_012", "features", std::nullopt,
       "'locations.geojson' için 'features' dizisi eksik veya geçersiz."},
      {R"({"type":"FeatureCollection"})", "LOC_012", "features", std::nullopt,
       "'locations.geojson' için 'features' dizisi eksik veya geçersiz."},
      {R"({"type":"FeatureCollection","features":[]})", "LOC_005", "features", std::nullopt,
       "'locations.geojson' FeatureCollection'ı boş — hiç feature yok."},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.text);
    EXPECT_FALSE(r.usable) << c.text;
    EXPECT_TRUE(r.ids.empty() && r.locations.empty()) << c.text;
    ASSERT_EQ(r.notices.size(), 1u) << c.text;
    const Notice& n = r.notices[0];
    EXPECT_EQ(n.rule_id, c.rule) << c.text;
    EXPECT_EQ(n.field, c.field) << c.text;
    EXPECT_EQ(n.observed_value, c.observed) << c.text;
    EXPECT_EQ(n.message, c.message) << c.text;
    EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::File);
    EXPECT_EQ(n.entity_id, "locations.geojson");
    EXPECT_EQ(n.file, "locations.geojson");
    // A notice about the document has no line, unlike the feature notices, which carry the
    // position of the feature.
    EXPECT_EQ(n.line, std::nullopt);
    EXPECT_EQ(n.id, "k1/" + c.rule + "#1");
  }
}

// Ids of other JSON types are turned into text: 5 becomes "5", an explicit null becomes "null" and
// counts as present, and an object is written with its keys sorted. Leaving the member out is the
// one form reported as missing.
TEST(LocationsGeojson, FeatureIds) {
  const Outcome r = run(collection({
      feature(R"("id":"z1")", SMALL),
      feature(R"("id":5)", SMALL),
      feature(R"("id":null)", SMALL),
      feature("", SMALL),
      feature(R"("id":"z1")", polygon("[[[3,3],[3.01,3],[3.01,3.01],[3,3]]]")),
      feature(R"("id":{"b":1,"a":[2]})", R"({"type":"Point","coordinates":[0,0]})"),
  }));
  EXPECT_TRUE(r.usable);
  EXPECT_EQ(r.ids, (absl::flat_hash_set<std::string>{"z1", "5", "null", R"({"a":[2],"b":1})"}));
  EXPECT_EQ(r.locations.size(), 3u);           // z1, 5, null; the Point yields no polygon
  EXPECT_EQ(r.locations.at("z1").min_lon, 3);  // the later feature wins
  // The duplicate at feature 5 comes ahead of the missing id at feature 4, so the notices are not
  // in feature order and the indexes used below depend on this.
  EXPECT_EQ(rules(r), (std::vector<std::string>{"LOC_007", "LOC_003", "LOC_001"}));
  const Notice& dup = r.notices[0];
  // The line is the position of the feature counted from 1; the document itself is a single line
  // of text.
  EXPECT_EQ(dup.line, 5u);
  EXPECT_EQ(dup.field, "id");
  EXPECT_EQ(dup.observed_value, "z1");
  EXPECT_EQ(dup.message,
            "'locations.geojson' özellik 1 ve 5 aynı 'id' değerine sahip (z1) — GTFS Flex referansı belirsizleşir.");
  EXPECT_EQ(r.notices[1].line, 4u);
  EXPECT_EQ(r.notices[1].message,
            "'locations.geojson' özellik 4 için 'id' property eksik — stop_times çapraz referansı için zorunlu.");
}

// The cases split by what is left to use. A wrong type or properties member is reported but the
// document stays usable, while a missing or unsuitable geometry in the lone feature makes it
// unusable.
TEST(LocationsGeojson, FeatureFaults) {
  struct Case {
    std::string feature;
    std::vector<std::string> rules;
    std::optional<std::string> field;  // of the last notice
    std::optional<std::string> observed;
    std::string message;
    bool usable;
  } cases[] = {
      {R"({"id":"a","properties":{},"geometry":)" + SMALL + "}",
       {"LOC_008"},
       "type",
       std::nullopt,
       "'locations.geojson' özellik 1 için 'type' eksik veya \"Feature\" değil.",
       true},
      {R"({"type":"feature","id":"a","properties":{},"geometry":)" + SMALL + "}",
       {"LOC_008"},
       "type",
       "feature",
       "'locations.geojson' özellik 1 için 'type' eksik veya \"Feature\" değil.",
       true},
      {R"({"type":"Feature","id":"a","properties":[],"geometry":)" + SMALL + "}",
       {"LOC_009"},
       "properties",
       std::nullopt,
       "'locations.geojson' özellik 1 için 'properties' nesnesi eksik.",
       true},
      {R"({"type":"Feature","id":"a","properties":{}})",
       {"LOC_002"},
       "geometry",
       std::nullopt,
       "'locations.geojson' özellik 1 için geometry null veya eksik — GTFS Flex gerektiriyor.",
       false},
      {feature(R"("id":"a")", "null"),
       {"LOC_002"},
       "geometry",
       std::nullopt,
       "'locations.geojson' özellik 1 için geometry null veya eksik — GTFS Flex gerektiriyor.",
       false},
      {feature(R"("id":"a")", R"({"coordinates":[]})"),
       {"LOC_001"},
       "geometry.type",
       std::nullopt,
       "'locations.geojson' özellik 1 için geometri tipi eksik.",
       false},
      {feature(R"("id":"a")", "3"),
       {"LOC_001"},
       "geometry.type",
       std::nullopt,
       "'locations.geojson' özellik 1 için geometri tipi eksik.",
       false},
      {feature(R"("id":"a")", R"({"type":"Point","coordinates":[0,0]})"),
       {"LOC_001"},
       "geometry.type",
       "Point",
       "'locations.geojson' özellik 1 geçersiz geometri tipi: 'Point'. GTFS Flex yalnızca Polygon ve MultiPolygon "
       "destekler.",
       false},
      {feature(R"("id":"a")", R"({"type":"Polygon","coordinates":{}})"),
       {"LOC_010"},
       "coordinates",
       std::nullopt,
       "'locations.geojson' özellik 1 için geometry 'coordinates' eksik veya dizi değil.",
       false},
      {feature(R"("id":"a")", R"({"type":"MultiPolygon"})"),
       {"LOC_010"},
       "coordinates",
       std::nullopt,
       "'locations.geojson' özellik 1 için geometry 'coordinates' eksik veya dizi değil.",
       false},
      {R"({"properties":7})",
       {"LOC_008", "LOC_009", "LOC_003", "LOC_002"},
       "geometry",
       std::nullopt,
       "'locations.geojson' özellik 1 için geometry null veya eksik — GTFS Flex gerektiriyor.",
       false},
      {"42",
       {"LOC_008", "LOC_009", "LOC_003", "LOC_002"},
       "geometry",
       std::nullopt,
       "'locations.geojson' özellik 1 için geometry null veya eksik — GTFS Flex gerektiriyor.",
       false},
  };
  // The last two cases show that a feature which is not an object gets the same four notices as an
  // object lacking all valid members. Just the last notice is compared in detail; the rule list
  // covers the others.
  for (const Case& c : cases) {
    const Outcome r = run(collection({c.feature}));
    EXPECT_EQ(r.usable, c.usable) << c.feature;
    ASSERT_EQ(rules(r), c.rules) << c.feature;
    const Notice& n = r.notices.back();
    EXPECT_EQ(n.line, 1u) << c.feature;
    EXPECT_EQ(n.field, c.field) << c.feature;
    EXPECT_EQ(n.observed_value, c.observed) << c.feature;
    EXPECT_EQ(n.message, c.message) << c.feature;
  }
}

// Coordinate faults are reported without giving up the geometry: all these documents stay usable
// and keep their polygon, even one with no valid position.
TEST(LocationsGeojson, Polygons) {
  // The ends of a ring may differ by 1e-9 but not by 1e-7, and two open rings in one polygon give
  // a single notice, about the first. A hole reduces the area: the 0.25 degree square is about 769
  // km² and is reported, but with a hole of 0.2 by 0.15625 degrees half of it remains and nothing
  // is.
  struct Case {
    const char* name;
    std::string geometry;
    std::vector<std::string> rules;
    std::optional<std::string> observed;  // of the last notice
    std::string message;
    std::size_t polygons;
  } cases[] = {
      {"MultiPolygon skipping a number",
       R"({"type":"MultiPolygon","coordinates":[[[[0,0],[0.01,0],[0.01,0.01],[0,0]]],7]})",
       {},
       std::nullopt,
       "",
       1},
      {"closed within 1e-8", polygon("[[[0,0],[0.01,0],[0.01,0.01],[1e-9,0]]]"), {}, std::nullopt, "", 1},
      {"open by 1e-7",
       polygon("[[[0,0],[0.01,0],[0.01,0.01],[1e-7,0]]]"),
       {"LOC_004"},
       std::nullopt,
       "'locations.geojson' özellik 1 Polygon ring'i kapalı değil — ilk nokta [0,0] son nokta [0.0000001,0] ile "
       "eşleşmiyor.",
       1},
      {"two open rings, one notice",
       polygon("[[[0,0],[0.1,0],[0.1,0.1],[0,0.15]],[[0.02,0.02],[0.03,0.02],[0.03,0.03],[0.025,0.035]]]"),
       {"LOC_004"},
       std::nullopt,
       "'locations.geojson' özellik 1 Polygon ring'i kapalı değil — ilk nokta [0,0] son nokta [0,0.15] ile "
       "eşleşmiyor.",
       1},
      {"invalid positions skipped",
       polygon(R"([[[0,0],"x",[0.01],[0.01,0,9],[0.01,0.01],[0,0]], 5, [[1,1]]])"),
       {},
       std::nullopt,
       "",
       1},
      {"no valid position", polygon(R"([[["a","b"],null]])"), {}, std::nullopt, "", 1},
      {"bow-tie",
       polygon("[[[0,0],[0.01,0.01],[0.01,0],[0,0.01],[0,0]]]"),
       {"LOC_011"},
       "dış ring kendini kesiyor",
       "'locations.geojson' özellik 1 poligonu OpenGIS Simple Features 6.1.11'e göre geçersiz: dış ring kendini "
       "kesiyor.",
       1},
      {"about 769 km²",
       polygon("[[[0,0],[0.25,0],[0.25,0.25],[0,0.25],[0,0]]]"),
       {"LOC_006"},
       "769km²",
       "'locations.geojson' özellik 1 Polygon alanı çok büyük (~769km²) — GTFS Flex bölgesi için gerçekçi değil.",
       1},
      {"with a hole of half its area",
       polygon("[[[0,0],[0.25,0],[0.25,0.25],[0,0.25],[0,0]],[[0.025,0.05],[0.025,0.20625],[0.225,0.20625],[0.225,0.05]"
               ",[0.025,0.05]]]"),
       {},
       std::nullopt,
       "",
       1},
      {"open, crossing and large, in that order",
       polygon("[[[0,0],[1,0],[1,1],[0.4,1],[0.6,1.2],[0.6,0.8],[0,1.05]]]"),
       {"LOC_004", "LOC_011", "LOC_006"},
       "11508km²",
       "'locations.geojson' özellik 1 Polygon alanı çok büyük (~11508km²) — GTFS Flex bölgesi için gerçekçi değil.",
       1},
  };
  for (const Case& c : cases) {
    const Outcome r = run(collection({feature(R"("id":"a")", c.geometry)}));
    EXPECT_TRUE(r.usable) << c.name;
    ASSERT_EQ(rules(r), c.rules) << c.name;
    // Cases without rules leave the notice list empty, where back() would be undefined.
    if (!c.rules.empty()) {
      const Notice& n = r.notices.back();
      EXPECT_EQ(n.line, 1u) << c.name;
      EXPECT_EQ(n.field, "coordinates") << c.name;
      EXPECT_EQ(n.observed_value, c.observed) << c.name;
      EXPECT_EQ(n.message, c.message) << c.name;
    }
    ASSERT_TRUE(r.locations.contains("a")) << c.name;
    EXPECT_EQ(r.locations.at("a").polygons.size(), c.polygons) << c.name;
  }
}

}  // namespace
