/*
 * Checks which shapes check_shp012 reports as lying too far from the stops their trips serve. Most
 * tests build a small in-memory feed, pass it through run, which derives the indexes and renders
 * the notices as strings, and compare the text. The distance helper also supplies the exact limit
 * for one test. The last test uses no feed: it sets the segment grid against the plain walk on
 * random shapes.
 */
#include "pipeline/src/k6_analytics/shapes_far_from_stops.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Feed;

// The three indexes come from the same feed that is checked, so a test must finish filling its
// Feed before calling this. The counter restarts at 0 on each call, so the first notice is
// numbered #1.
std::vector<std::string> run(const Feed& f, gtfs_config::ValidatorConfig cfg = {}) {
  const StopTimesIndex st = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
  const ShapeIndex shapes = ShapeIndex::build(f.r);
  const RailIndex rail = RailIndex::build(f.r);
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_shp012(f.r, cfg, st, shapes, rail, out, counter);
  return k6_fixture::render_all(out);
}

// A straight shape 2 km east from the base point.
void straight_shape(Feed& f, std::string_view id) { f.shape_km(id, {{0, 0}, {0, 1}, {0, 2}}); }

TEST(Shp012, FarStopsOfOneShape) {
  Feed f;
  f.route("BUS", 3);
  straight_shape(f, "SH");
  f.trip("T1", "BUS", "S", "SH");
  f.trip("T2", "BUS", "S", "SH");
  f.stop_km("NEAR", 0.05, 0.5);
  f.stop_km("FAR", 0.3, 1.5);
  f.stop_km("END", 0, 2.5);  // beyond the end: measured to the box
  // Neither this stop nor UNKNOWN, which has no stop record, may add to the count of 3.
  f.stop("NOCOORD", std::nullopt, std::nullopt);
  f.raw_stop("PADDED", " 41.0036 ", " 29.006 ");  // about 400 m north, read from the raw cells
  f.sequenced("T1", {"NEAR", "FAR", "NOCOORD", "PADDED"});
  f.sequenced("T2", {"FAR", "END", "UNKNOWN"});  // FAR counts once
  // The stops are met as FAR, PADDED, END but listed in byte order. NEAR is only 50 m off and
  // stays out.
  EXPECT_EQ(run(f), (std::vector<std::string>{
                        "k6/SHP_012#1|SHP_012|SH|-|shape_pt_lat|shape_pt_lon|3 (>100m)|'SH' güzergah şekli 3 duraktan "
                        ">100m uzakta — güzergah doğru çizilmemiş olabilir.|far_stops=END,FAR,PADDED"}));
}

// One rail trip is enough to give MIXED the rail limit, even though a bus trip shares it.
TEST(Shp012, RailShapesUseTheRailLimit) {
  Feed f;
  f.route("RAIL", 2);
  f.route("BUS", 3);
  straight_shape(f, "MIXED");
  straight_shape(f, "BUSONLY");
  f.trip("R1", "RAIL", "S", "MIXED");
  f.trip("B1", "BUS", "S", "MIXED");
  f.trip("B2", "BUS", "S", "BUSONLY");
  f.stop_km("X", 0.15, 1.0);  // 150 m: within the rail limit, beyond the bus limit
  f.sequenced("R1", {"X"});
  f.sequenced("B1", {"X"});
  f.sequenced("B2", {"X"});
  gtfs_config::ValidatorConfig cfg;
  cfg.stop_far_from_shape_m_rail = 200.4;
  const auto out = run(f, cfg);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("|BUSONLY|"), std::string::npos);

  // Now 150 m exceeds both limits. BUSONLY sorts before MIXED, so the rail shape is the second
  // notice.
  cfg.stop_far_from_shape_m_rail = 120.4;  // printed without decimals
  const auto rail = run(f, cfg);
  ASSERT_EQ(rail.size(), 2u);
  EXPECT_NE(rail[1].find("|MIXED|-|shape_pt_lat|shape_pt_lon|1 (>120m)|"), std::string::npos);
}

TEST(Shp012, LimitIsExclusive) {
  Feed f;
  f.route("BUS", 3);
  // The stop is 0.2 km short of the corner at (1, 1), and both legs run at 45 degrees, so the
  // nearest segment is about 0.2 / √2 = 0.141 km away. That is the reason for the 120 to 160 range
  // below.
  f.shape_km("SH", {{0, 0}, {1, 1}, {0, 2}});  // the stop lies inside the shape's box
  f.trip("T1", "BUS", "S", "SH");
  f.stop_km("X", 0.8, 1.0);
  f.sequenced("T1", {"X"});
  const ShapeIndex shapes = ShapeIndex::build(f.r);
  const auto& pts = shapes.points.at("SH");
  const auto& s = f.r.stops[0];
  const double d = stop_shape_distance_m(*s.stop_lat, *s.stop_lon, pts, nullptr, 100);
  ASSERT_GT(d, 120);
  ASSERT_LT(d, 160);
  gtfs_config::ValidatorConfig cfg;
  // The limit is the measured distance itself, so this holds only if the check computes no larger
  // a value and compares with a strict "greater than".
  cfg.stop_far_from_shape_m = d;
  EXPECT_TRUE(run(f, cfg).empty());
  cfg.stop_far_from_shape_m = d - 0.01;
  EXPECT_EQ(run(f, cfg).size(), 1u);
}

// All 30 stops are counted, but the list holds 25: S0, S1, S10 to S19, S2, S20 to S29, S3 and S4
// make 2 + 10 + 1 + 10 + 2.
TEST(Shp012, ManyFarStopsListTwentyFiveInByteOrder) {
  Feed f;
  f.route("BUS", 3);
  straight_shape(f, "SH");
  f.trip("T1", "BUS", "S", "SH");
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) {
    ids.push_back(fmt::format("S{}", i));
    f.stop_km(ids.back(), 0.5 + i * 0.01, 1.0);
  }
  f.sequenced("T1", ids);
  const auto out = run(f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("|30 (>100m)|"), std::string::npos);
  EXPECT_NE(out[0].find("|far_stops=S0,S1,S10,S11,S12,S13,S14,S15,S16,S17,S18,S19,S2,S20,S21,S22,S23,S24,S25,S26,"
                        "S27,S28,S29,S3,S4"),
            std::string::npos)
      << out[0];
}

TEST(Shp012, ShapesInByteOrderAndUnusableShapesSkipped) {
  Feed f;
  f.route("BUS", 3);
  for (std::string_view id : {"A2", "A10", "B"}) straight_shape(f, id);
  // A shape whose only point has NaN coordinates leaves nothing to measure against.
  f.shape_point("EMPTY", NAN, NAN, 1);
  f.stop_km("FAR", 1.0, 1.0);
  for (std::string_view id : {"A2", "A10", "B", "EMPTY", "NOTINFILE"}) {
    f.trip(fmt::format("T{}", id), "BUS", "S", id);
    f.sequenced(fmt::format("T{}", id), {"FAR"});
  }
  // A trip without stop_times rows must not disturb the result for B, which T B's own trip already
  // reports.
  f.trip("TNOROWS", "BUS", "S", "B");
  const auto out = run(f);
  ASSERT_EQ(out.size(), 3u);
  // '1' sorts before '2', so A10 precedes A2.
  EXPECT_EQ(out[0].substr(0, 22), "k6/SHP_012#1|SHP_012|A");
  EXPECT_NE(out[0].find("|A10|"), std::string::npos);
  EXPECT_NE(out[1].find("|A2|"), std::string::npos);
  EXPECT_NE(out[2].find("|B|"), std::string::npos);
}

// The grid only narrows the segments visited: on winding shapes and on stops
// at every distance its answer is the one of the walk over all segments.
TEST(Shp012, GridAgreesWithTheFullWalk) {
  // The fixed seed keeps a failure repeatable; the shape, query and limit printed on failure
  // identify the case.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int far = 0, near = 0;
  for (int shape = 0; shape < 60; ++shape) {
    std::vector<LatLon> pts;
    double lat = 41 + unit(rng), lon = 29 + unit(rng);
    const int n = 40 + shape * 7;
    for (int i = 0; i < n; ++i) {
      // Random walks with loops, repeated points and an occasional long jump.
      const double step = (i % 37 == 0) ? 0.05 : 0.002;
      // Every eleventh point repeats the one before it, which gives zero-length segments.
      if (i % 11 != 0) {
        lat += step * unit(rng);
        lon += step * unit(rng);
      }
      pts.emplace_back(lat, lon);
    }
    const SegmentGrid grid(pts);
    ASSERT_TRUE(grid.usable());
    Bbox box{pts[0].first, pts[0].first, pts[0].second, pts[0].second};
    for (const auto& [a, b] : pts) {
      box.min_lat = std::min(box.min_lat, a);
      box.max_lat = std::max(box.max_lat, a);
      box.min_lon = std::min(box.min_lon, b);
      box.max_lon = std::max(box.max_lon, b);
    }
    for (int q = 0; q < 200; ++q) {
      const auto& p = pts[static_cast<std::size_t>(q) % pts.size()];
      // Every fourth stop strays up to 0.01 degrees, about 1.1 km of latitude, the others about
      // 220 m, so distances fall on both sides of the limits.
      const double spread = (q % 4 == 0) ? 0.01 : 0.002;
      const double slat = p.first + spread * unit(rng), slon = p.second + spread * unit(rng);
      for (double limit : {20.0, 100.0, 200.0, 1000.0}) {
        const bool expected = stop_shape_distance_m(slat, slon, pts, &box, limit) > limit;
        ASSERT_EQ(stop_far_from_shape(slat, slon, pts, &box, limit, &grid), expected)
            << shape << " " << q << " " << limit;
        // Without the box the grid has to reach the same answer on its own.
        ASSERT_EQ(stop_far_from_shape(slat, slon, pts, nullptr, limit, &grid),
                  stop_shape_distance_m(slat, slon, pts, nullptr, limit) > limit);
        (expected ? far : near)++;
      }
    }
  }
  // Agreement would mean little if nearly every answer were the same, so both outcomes must be
  // well represented among the 48,000 cases.
  EXPECT_GT(far, 1000);
  EXPECT_GT(near, 1000);
}

}  // namespace
