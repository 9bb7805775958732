/*
 * Runs the builders of the derived tables on small hand-made feeds and on wide generated ones, and
 * compares tables and notices with exact expectations. For shapes, ShapeFeed collects points and
 * trips, then run() builds the entity graph and passes it to build_shape_geometry, which fills the
 * segments and writes the notices. The stop grid, pathway graph and fare network builders take
 * just the records and a DerivedData to fill. The large feeds are there to show that order,
 * numbering and repeats do not depend on how the work is split up.
 */
#include "pipeline/src/k5_derived/derived.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/cpp/k3_entity_graph/records_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

// A prefix and a number, as an id.
std::string numbered(std::string_view prefix, std::int64_t n) {
  std::string id(prefix);
  id += std::to_string(n);
  return id;
}

using gtfs_pipeline::k2::EntityRecords;
using gtfs_pipeline::k2::shapes::ShapePointRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace k5 = gtfs_pipeline::k5_derived;

// NaN stands for a value the feed leaves out: a point with a NaN coordinate has no position, and
// dist stays NaN unless a case gives one.
struct Pt {
  double lat, lon;
  double dist = std::numeric_limits<double>::quiet_NaN();
};

// Shapes by id, each a list of points in sequence order (lines count up
// from 2 in that order); `used` shapes get a trip each.
struct ShapeFeed {
  EntityRecords records;
  // Call once per id. Points refer to their shape by its index in shape_ids, so the id has to be
  // appended before that number is taken. With `used` false no trip names the shape, which is what
  // brings out SHP_018.
  void shape(const std::string& id, const std::vector<Pt>& points, bool used = true) {
    records.shape_ids.emplace_back(id);
    const auto number = static_cast<std::uint32_t>(records.shape_ids.size() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
      ShapePointRecord p{};
      p.shape_id = number;
      p.shape_pt_sequence = static_cast<std::uint32_t>(i + 1);
      p.shape_pt_lat = points[i].lat;
      p.shape_pt_lon = points[i].lon;
      k345_test::set_shape_dist(p, points[i].dist);
      k345_test::set_line(p, records.shapes.size() + 2);
      records.shapes.push_back(p);
    }
    if (used) {
      records.trip_intern.shape_id.emplace_back(id);
      auto& trip = records.trips.emplace_back();
      trip.trip_id = platform::SmallStr("trip_" + id);
      // Trips number their shapes in an intern table of their own. This index differs from the one
      // in shape_ids as soon as an unused shape was added earlier.
      trip.shape_id = static_cast<std::uint32_t>(records.trip_intern.shape_id.size() - 1);
    }
  }
  // Each call starts with empty tables and a counter at 0, so notice numbers begin at 1 whatever
  // ran before. The entity graph must be built first, since the geometry step takes its entity
  // map.
  std::pair<k5::DerivedData, std::vector<gtfs_core::notice::Notice>> run() const {
    const auto k3 = gtfs_pipeline::k3_entity_graph::build(records);
    k5::DerivedData derived;
    std::vector<gtfs_core::notice::Notice> notices;
    std::uint32_t counter = 0;
    k5::build_shape_geometry(records, k3.entity_map, derived, notices, counter);
    return {std::move(derived), std::move(notices)};
  }
};

// Asked of the record type at compile time, as the point record may or may not hold distances and
// line numbers; the expectations below bend to the answer.
constexpr bool KEEPS_DIST = k345_test::shape_points_keep_distances<ShapePointRecord>();
constexpr bool KEEPS_LINES = k345_test::shape_points_keep_lines<ShapePointRecord>();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(ShapeGeometry, NoticesPerShapeCase) {
  struct Case {
    std::string name;
    std::vector<Pt> points;
    bool used;
    std::vector<std::string> notices;  // "rule line observed expected | message"
    bool needs_distances = false;
  };
  // Lines of the first, second and third point of the shape, or 0 where the records keep no lines.
  const std::uint64_t l2 = KEEPS_LINES ? 2 : 0, l3 = KEEPS_LINES ? 3 : 0, l4 = KEEPS_LINES ? 4 : 0;
  // An unused shape with one point reports only that it is unused, not that it is too short.
  // Distances may stay equal but not fall, and a point without coordinates still takes part in
  // that comparison. Of two repeated pairs in one shape only the first is named, and a point
  // lacking either coordinate does not break up a pair around it.
  const std::vector<Case> cases = {
      {"one point, used",
       {{1, 1}},
       true,
       {fmt::format("SHP_006 {} 1 >= 2 | 'S' güzergah şekli yalnızca 1 noktadan oluşuyor; en az 2 nokta gerekir.",
                    l2)}},
      {"one point, unused",
       {{1, 1}},
       false,
       {fmt::format("SHP_018 {} S - | 'S' güzergahı hiçbir sefer tarafından referans edilmiyor.", l2)}},
      {"two points, unused",
       {{1, 1}, {1, 2}},
       false,
       {fmt::format("SHP_018 {} S - | 'S' güzergahı hiçbir sefer tarafından referans edilmiyor.", l2)}},
      {"decreasing distance",
       {{1, 1, 0}, {1, 2, 5}, {1, 3, 3.5}},
       true,
       {fmt::format("SHP_005 {} 3.5 ≥ 5 (önceki sıra) | shape_id 'S' için shape_dist_traveled shape_pt_sequence ile "
                    "azalıyor: 5 → 3.5.",
                    l4)},
       true},
      {"equal distances", {{1, 1, 0}, {1, 2, 5}, {1, 3, 5}}, true, {}, true},
      {"distance without coordinates still counts",
       {{1, 1, 4}, {NaN, NaN, 6}, {1, 3, 5}},
       true,
       {fmt::format("SHP_005 {} 5 ≥ 6 (önceki sıra) | shape_id 'S' için shape_dist_traveled shape_pt_sequence ile "
                    "azalıyor: 6 → 5.",
                    l4)},
       true},
      {"repeated point",
       {{1.5, 2}, {1.5, 2}, {1, 3}, {1, 3}},
       true,
       {fmt::format("SHP_010 {} (1.5,2) - | shape_id 'S' satır {} ile {} arasında ardışık özdeş koordinat.", l3, l2,
                    l3)}},
      {"repeat across a point without coordinates",
       {{1, 2}, {NaN, 5}, {1, 2}},
       true,
       {fmt::format("SHP_010 {} (1,2) - | shape_id 'S' satır {} ile {} arasında ardışık özdeş koordinat.", l4, l2,
                    l4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_distances && !KEEPS_DIST) continue;
    ShapeFeed feed;
    feed.shape("S", c.points, c.used);
    const auto [derived, notices] = feed.run();
    EXPECT_EQ(test_support::notice_texts(notices, "{rule} {line0} {observed} {expected} | {message}"), c.notices);
    for (const auto& n : notices) EXPECT_EQ(n.file, "shapes.txt");
    // The points are counted with or without coordinates, so two of any kind are enough for an
    // entry.
    EXPECT_EQ(derived.shape_segments.contains("S"), c.points.size() >= 2);
  }
}

TEST(ShapeGeometry, SegmentsMeasureConsecutivePointsWithCoordinates) {
  ShapeFeed feed;
  // Four of the five points have coordinates, which makes three segments; the second point is
  // skipped and the first segment runs from (0,0) to (0,1).
  feed.shape("S", {{0, 0}, {NaN, NaN}, {0, 1}, {0, 1}, {1, 1}});
  feed.shape("E", {{NaN, NaN}, {NaN, NaN}});
  const auto [derived, notices] = feed.run();
  const auto& s = derived.shape_segments.at("S");
  ASSERT_EQ(s.segment_km.size(), 3u);
  // The haversine formula cut down to one degree along a great circle, on a sphere 12742 km
  // across: about 111.19 km. It serves for both the step along the equator and the step along the
  // meridian.
  const double one_degree = std::asin(std::sin(0.017453292519943295 / 2)) * 12742.0;
  EXPECT_DOUBLE_EQ(s.segment_km[0], one_degree);
  EXPECT_EQ(s.segment_km[1], 0.0);  // the repeated point still gives a segment
  EXPECT_DOUBLE_EQ(s.segment_km[2], one_degree);
  // Compared exactly, which holds because the expected sum adds the segments in the same order.
  EXPECT_EQ(s.total_km, s.segment_km[0] + s.segment_km[1] + s.segment_km[2]);
  EXPECT_EQ(std::tie(s.min_lat, s.max_lat, s.min_lon, s.max_lon), std::make_tuple(0.0, 1.0, 0.0, 1.0));
  const auto& e = derived.shape_segments.at("E");
  EXPECT_THAT(e.segment_km, IsEmpty());
  EXPECT_EQ(e.total_km, 0.0);
  // Without a single usable point the box keeps its starting values, minimum above maximum, so a
  // reader must not take it for a real area.
  EXPECT_EQ(e.min_lat, std::numeric_limits<double>::max());
  EXPECT_EQ(e.max_lon, -std::numeric_limits<double>::max());
  EXPECT_THAT(test_support::rule_ids(notices), ElementsAre("SHP_010"));
}

TEST(ShapeGeometry, MoreThanFiftyShapesWithRepeatedPointsGiveOneFeedNotice) {
  // The two sides of the limit: 50 affected shapes still get a notice each, 51 are folded into one
  // for the whole feed.
  for (const int shapes : {50, 51}) {
    SCOPED_TRACE(shapes);
    ShapeFeed feed;
    // Added from the highest id down, so the sorted output cannot come from insertion order.
    for (int i = shapes - 1; i >= 0; --i) feed.shape(fmt::format("S{:02}", i), {{1, 1}, {1, 1}});
    feed.shape("unused", {{1, 1}, {1, 2}}, false);
    const auto [derived, notices] = feed.run();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().rule_id, "SHP_018");
    if (shapes == 50) {
      ASSERT_EQ(notices.size(), 51u);
      // In byte order of the shape ids, whatever the map's order.
      EXPECT_EQ(notices[0].entity_id, "S00");
      EXPECT_EQ(notices[49].entity_id, "S49");
      // A notice for a single shape carries the same detail keys as the feed notice, with a count
      // of 1 and its own id as the example.
      EXPECT_EQ(notices[0].details->at("affected_shapes"), "1");
      EXPECT_EQ(notices[0].details->at("example_shapes"), "S00");
    } else {
      ASSERT_EQ(notices.size(), 2u);
      const auto& n = notices[0];
      EXPECT_EQ(n.rule_id, "SHP_010");
      EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Feed);
      EXPECT_EQ(n.entity_id, std::nullopt);
      EXPECT_EQ(n.line, std::nullopt);
      EXPECT_EQ(n.observed_value, "51");
      EXPECT_EQ(n.message, "51 güzergah şeklinde ardışık özdeş koordinat var — tekrarlanan güzergah noktaları.");
      EXPECT_EQ(n.details->at("affected_shapes"), "51");
      // Just the first five ids are given as examples, again in byte order.
      EXPECT_EQ(n.details->at("example_shapes"), "S00, S01, S02, S03, S04");
    }
  }
}

TEST(ShapeGeometry, NumbersFollowOneWalkOverTheShapesInIdOrder) {
  if (!KEEPS_DIST) GTEST_SKIP() << "shape points keep no distances";
  ShapeFeed feed;
  // Added out of id order; many shapes, so that they are walked in parts.
  for (int i = 199; i >= 0; --i) feed.shape(fmt::format("M{:03}", i), {{1, 1, 5}, {1, 2, 4}});
  // The repeated point is numbered where it is found, though listed later.
  feed.shape("A", {{1, 1, 0}, {1, 2, 5}, {1, 2, 3}, {1, 3, 2}});
  feed.shape("B", {{1, 1}});
  feed.shape("C", {{1, 1}, {1, 2}}, false);
  const auto [derived, notices] = feed.run();
  std::vector<std::string> got;
  for (const auto& n : notices) got.push_back(n.id + " " + n.entity_id.value_or("-"));
  // In A the third point falls from 5 to 3 and takes #1, then repeats the second point and takes
  // #2; the fourth falls from 3 to 2 and takes #3. The single point of B takes #4, so the M shapes
  // start at 5.
  std::vector<std::string> want = {"k5/SHP_005#1 A", "k5/SHP_005#3 A", "k5/SHP_006#4 B"};
  for (int i = 0; i < 200; ++i) want.push_back(fmt::format("k5/SHP_005#{} M{:03}", 5 + i, i));
  want.push_back("k5/SHP_010#2 A");
  // C sorts before the M shapes, yet its number follows theirs, since unused shapes are numbered
  // after the walk: 4 + 200 + 1 = 205.
  want.push_back("k5/SHP_018#205 C");
  EXPECT_EQ(got, want);
}

TEST(DerivedTables, StopGridCellsFloorAndSaturate) {
  EntityRecords r;
  const double huge = 1e300;
  for (const auto& [lat, lon] : std::vector<std::pair<std::optional<double>, std::optional<double>>>{
           {-0.2, 27.1}, {41.49, 29.0}, {41.2, 29.3}, {std::nullopt, 1.0}, {huge, -huge}}) {
    auto& s = r.stops.emplace_back();
    s.stop_lat = lat;
    s.stop_lon = lon;
  }
  k5::DerivedData d;
  EXPECT_EQ(d.grid_cell_deg, 0.0);
  k5::build_spatial_index(r, d);
  EXPECT_EQ(d.grid_cell_deg, 0.5);
  EXPECT_EQ(d.spatial_grid.size(), 3u);
  // A cell is the coordinate divided by 0.5 and floored: -0.2 gives -0.4 and so -1, where
  // truncation would give 0, and 27.1 gives 54.2 and so 54.
  EXPECT_THAT(d.spatial_grid.at({-1, 54}), ElementsAre(0u));
  // 41.49 and 41.2 both floor to row 82, and 29.0 and 29.3 both to column 58, so the two stops
  // share a cell.
  EXPECT_THAT(d.spatial_grid.at({82, 58}), ElementsAre(1u, 2u));
  constexpr auto lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  // The stop without a latitude is left out but keeps its index, so the huge one is still number
  // 4; its cell is clamped to the ends of the int32 range.
  EXPECT_THAT(d.spatial_grid.at({hi, lo}), ElementsAre(4u));
  // NaN has no floor and maps to 0. A value below the range stops at the minimum, and 2147483646.9
  // is floored, not rounded up to the maximum.
  EXPECT_EQ(k5::saturating_floor_i32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(k5::saturating_floor_i32(-2147483648.5), lo);
  EXPECT_EQ(k5::saturating_floor_i32(2147483646.9), 2147483646);
}

// Ways of one stop spread over many pathways, both ends, self-loops and
// stops of every shard: each stop's ways stay in pathway order, a way from
// to_stop_id right after the one from from_stop_id of the same pathway.
TEST(DerivedTables, PathwayGraphKeepsPathwayOrderOverAWideNetwork) {
  constexpr std::uint32_t N = 30000;
  EntityRecords r;
  const auto add = [&](std::string from, std::string to, std::optional<std::uint32_t> bidi) {
    auto& p = r.pathways.emplace_back();
    p.from_stop_id = std::move(from);
    p.to_stop_id = std::move(to);
    p.is_bidirectional = bidi;
  };
  // Even pathways leave the hub and run both ways. Odd ones arrive at it, and only those divisible
  // by 3 can also be walked back.
  for (std::uint32_t k = 0; k < N; ++k) {
    if (k % 2 == 0)
      add("HUB", numbered("N", k), 1u);
    else
      add(numbered("N", k), "HUB", k % 3 == 0 ? std::optional<std::uint32_t>(1u) : std::nullopt);
  }
  add("HUB", "HUB", 1u);
  k5::DerivedData d;
  k5::build_pathway_graph(r, d);
  using Edge = std::pair<std::string, std::uint32_t>;
  std::vector<Edge> hub;
  // The hub sees 15000 even pathways by their from end and 5000 odd multiples of 3 by their to
  // end; the other odd ones give it no way out.
  for (std::uint32_t k = 0; k < N; ++k)
    if (k % 2 == 0 || k % 3 == 0) hub.emplace_back(numbered("N", k), k);
  // A two-way self-loop gives the same way twice, once for each end.
  hub.emplace_back("HUB", N);
  hub.emplace_back("HUB", N);
  EXPECT_THAT(d.pathway_graph.at("HUB"), ::testing::ElementsAreArray(hub));
  // Every other stop has its one way to the hub, whichever end it is.
  ASSERT_EQ(d.pathway_graph.size(), N + 1);
  for (std::uint32_t k = 0; k < N; ++k)
    ASSERT_THAT(d.pathway_graph.at(numbered("N", k)), ElementsAre(Edge{"HUB", k})) << k;
}

TEST(DerivedTables, PathwayGraphAndFareNetwork) {
  EntityRecords r;
  // The number in an edge is the pathway's row. The third row has no from_stop_id and adds
  // nothing, but it still uses up number 2, so C to D is 3.
  for (const auto& [from, to, bidi] : std::vector<std::tuple<std::string, std::string, std::optional<std::uint32_t>>>{
           {"A", "B", 1}, {"B", "C", 0}, {"", "C", 1}, {"C", "D", std::nullopt}}) {
    auto& p = r.pathways.emplace_back();
    p.from_stop_id = from;
    p.to_stop_id = to;
    p.is_bidirectional = bidi;
  }
  k5::DerivedData d;
  k5::build_pathway_graph(r, d);
  using Edge = std::pair<std::string, std::uint32_t>;
  EXPECT_THAT(d.pathway_graph.at("A"), ElementsAre(Edge{"B", 0}));
  EXPECT_THAT(d.pathway_graph.at("B"), ElementsAre(Edge{"A", 0}, Edge{"C", 1}));
  EXPECT_THAT(d.pathway_graph.at("C"), ElementsAre(Edge{"D", 3}));
  // D is reached one way only, and a stop with no way out gets no entry; a missing
  // is_bidirectional counts as one way.
  EXPECT_FALSE(d.pathway_graph.contains("D"));

  const auto rule = [&](std::string fare, std::optional<std::string> route, std::optional<std::string> o,
                        std::optional<std::string> dst, std::optional<std::string> c) {
    auto& f = r.fare_rules.emplace_back();
    f.fare_id = std::move(fare);
    f.route_id = std::move(route);
    f.origin_id = std::move(o);
    f.destination_id = std::move(dst);
    f.contains_id = std::move(c);
  };
  // F names R1 twice and both stay. The rule without a fare id is dropped along with its zone Z9,
  // while G has no route and so no entry, though its zone still counts.
  rule("F", "R1", "Z1", "Z2", std::nullopt);
  rule("F", "R1", std::nullopt, std::nullopt, "Z3");
  rule("", "R9", "Z9", std::nullopt, std::nullopt);
  rule("G", std::nullopt, "Z1", std::nullopt, std::nullopt);
  k5::build_fare_network(r, d);
  EXPECT_THAT(d.fare_routes.at("F"), ElementsAre("R1", "R1"));
  EXPECT_FALSE(d.fare_routes.contains("G"));
  EXPECT_THAT(d.fare_zones, UnorderedElementsAre("Z1", "Z2", "Z3"));
}

// The fare network is grouped in blocks of rows side by side: a fare whose
// rules run through many blocks keeps every route in file order, repeats
// included, and a zone named in several blocks is held once.
TEST(FareNetwork, RoutesOfAFareSpreadOverBlocksStayInFileOrder) {
  EntityRecords r;
  std::map<std::string, std::vector<std::string>> expected;
  std::set<std::string> zones;
  for (int i = 0; i < 300'000; ++i) {
    auto& f = r.fare_rules.emplace_back();
    // Six rows have no fare id: 3, 50003 and so on up to 250003. Neither their routes nor their
    // zones may reach the tables.
    f.fare_id = i % 50'000 == 3 ? std::string() : numbered("F", i % 7);
    // Widened before multiplying, because 299999 * 7919 is 2375692081, beyond a 32-bit int.
    if (i % 5 != 0) f.route_id = numbered("R", (static_cast<std::int64_t>(i) * 7919) % 1000);
    if (i % 3 == 0) f.origin_id = numbered("Z", i % 101);
    if (f.fare_id.empty()) {
      // A zone named nowhere else, so it would show up in the final comparison if one of these
      // rows were taken in.
      f.destination_id = "only_without_fare";
      continue;
    }
    if (f.route_id) expected[f.fare_id.str()].emplace_back(*f.route_id);
    if (f.origin_id) zones.emplace(*f.origin_id);
  }
  k5::DerivedData d;
  k5::build_fare_network(r, d);
  ASSERT_EQ(d.fare_routes.size(), expected.size());
  // Compared as whole lists, so a lost repeat or two rows out of order fails here. Rows of one
  // fare are seven apart, which spreads each fare over the entire input.
  for (const auto& [fare, routes] : expected) EXPECT_EQ(d.fare_routes.at(fare), routes) << fare;
  EXPECT_EQ(std::set<std::string>(d.fare_zones.begin(), d.fare_zones.end()), zones);
}

}  // namespace
