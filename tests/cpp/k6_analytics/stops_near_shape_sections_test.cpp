/*
 * Builds small feeds whose shapes pass the same place twice, runs check_shp022 on them and
 * compares the rendered notices. Each test fills a Feed first; run() then derives the stop-time
 * and shape indexes from it and passes both to the check. A notice needs two things at once: a
 * stop close to separate sections of its shape, and a trip whose stop_sequence doesn't fix the
 * order of its rows. The last test goes round the feed and compares shape_sections_near with and
 * without a SegmentGrid.
 */
#include "pipeline/src/k6_analytics/stops_near_shape_sections.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Call;
using k6_fixture::Feed;

// The indexes are taken from the feed as it stands at the call, so shapes, trips and stop times
// must be added before it. The counter starts at 0, which is why the first notice is rendered with
// #1.
std::vector<std::string> run(const Feed& f) {
  const StopTimesIndex st = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
  const ShapeIndex shapes = ShapeIndex::build(f.r);
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_shp022(f.r, st, shapes, out, counter);
  return k6_fixture::render_all(out);
}

// Out 1.5 km east and back 200 m further north: the legs are 3 km apart
// along the shape.
void out_and_back(Feed& f, std::string_view id) { f.shape_km(id, {{0, 0}, {0, 1.5}, {0.2, 1.5}, {0.2, 0}}); }

// East `km` and back along the same line.
void hairpin(Feed& f, std::string_view id, double km) { f.shape_km(id, {{0, 0}, {0, km}, {0, 0}}); }

// MID lies 100 m from both legs, at about 0.1 km and 1.5 + 0.2 + 1.4 = 3.1 km along the shape, so
// it has two sections. AWAY is 1.8 km from the nearer leg and has none.
TEST(Shp022, StopBetweenTheLegsOfAnOutAndBackShape) {
  Feed f;
  out_and_back(f, "OB");
  f.trip("T1", "R", "S", "OB");
  f.stop_km("MID", 0.1, 0.1, "Orta");
  f.stop_km("END", 0.1, 1.6);  // beside the turn: one section
  f.stop_km("AWAY", 2.0, 0.5);
  f.stop_times("T1", {{"MID", 1, 7}, {"END", 3, 8}, {"AWAY", 2, 9}});  // stop_sequence goes down
  EXPECT_EQ(run(f), (std::vector<std::string>{
                        "k6/SHP_022#1|SHP_022|MID|7|stop_id|MID|'Orta' (kod: 'MID') durağı 'OB' güzergah şeklinin 2 "
                        "ayrı bölümüne yakın — shape_dist_traveled eksikken hangi bölümle eşleşeceği belirsiz.|"
                        "shape_id=OB"}));
}

// X is given no coordinates, so the count comes from MID alone, which lies between the legs in
// each case. What changes is the sequence: one repeated, lowered or missing value is enough to
// have the trip examined.
TEST(Shp022, OnlyTripsWhoseSequenceLeavesTheOrderOpen) {
  struct Case {
    std::vector<Call> calls;
    bool examined;
  };
  const Case cases[] = {
      {{{"MID", 1}, {"X", 2}}, false},                  // strictly increasing
      {{{"MID", 1}, {"X", 1}}, true},                   // repeated
      {{{"MID", 2}, {"X", 1}}, true},                   // lowered
      {{{"MID", 1}, {"X", k6_fixture::NO_SEQ}}, true},  // missing
  };
  for (const Case& c : cases) {
    Feed f;
    out_and_back(f, "OB");
    f.trip("T1", "R", "S", "OB");
    f.stop_km("MID", 0.1, 0.1);
    f.stop_times("T1", c.calls);
    EXPECT_EQ(run(f).size(), c.examined ? 1u : 0u);
  }
}

// The two positions of A are 0.4 km apart for the shorter hairpin and 0.6 km for the longer one,
// on either side of the half kilometre.
TEST(Shp022, NearbyPositionsMoreThanHalfAKilometreApartAreSeparateSections) {
  for (const auto& [km, notices] : {std::pair{0.2, 0u}, std::pair{0.3, 1u}}) {
    Feed f;
    hairpin(f, "H", km);  // positions 0 and 2 x km along the shape
    f.trip("T1", "R", "S", "H");
    f.stop_km("A", 0, 0);
    f.unsequenced("T1", {"A"});
    EXPECT_EQ(run(f).size(), notices) << km;
  }
}

TEST(Shp022, FirstRowInTripIdOrderNamesTheLine) {
  Feed f;
  out_and_back(f, "OB");
  f.trip("T2", "R", "S", "OB");
  f.trip("T10", "R", "S", "OB");
  f.stop_km("MID", 0.1, 0.1);
  f.stop_times("T2", {{"MID", k6_fixture::NO_SEQ, 3}});
  f.stop_times("T10", {{"MID", k6_fixture::NO_SEQ, 50}, {"MID", k6_fixture::NO_SEQ, 51}});
  const auto out = run(f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("|MID|50|"), std::string::npos) << out[0];  // "T10" sorts before "T2"
}

// B is added before A throughout, so the case with equal lines passes just when the tie is settled
// by shape_id and not by insertion order.
TEST(Shp022, OneNoticePerStopSmallestLineThenShapeId) {
  struct Case {
    std::uint32_t line_b, line_a;
    std::string expected;  // line and shape
  };
  for (const Case& c : {Case{5, 9, "|5|"}, Case{9, 5, "|5|"}, Case{7, 7, "|7|"}}) {
    Feed f;
    out_and_back(f, "B");
    out_and_back(f, "A");
    f.trip("T1", "R", "S", "B");
    f.trip("T2", "R", "S", "A");
    f.stop_km("MID", 0.1, 0.1);
    f.stop_times("T1", {{"MID", k6_fixture::NO_SEQ, c.line_b}});
    f.stop_times("T2", {{"MID", k6_fixture::NO_SEQ, c.line_a}});
    const auto out = run(f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find(c.expected), std::string::npos) << out[0];
    const std::string shape = c.line_b < c.line_a ? "B" : "A";
    EXPECT_NE(out[0].find("|shape_id=" + shape), std::string::npos) << out[0];
    EXPECT_NE(out[0].find("'MID' (kod: 'MID')"), std::string::npos) << out[0];  // no stop_name
  }
}

// A single point makes no segment, so T1 has a shape in the feed but nothing to be near to.
TEST(Shp022, ShapesTooShortOrUnknownAreNotExamined) {
  Feed f;
  f.shape_km("ONE", {{0, 0}});
  f.trip("T1", "R", "S", "ONE");
  f.trip("T2", "R", "S", "MISSING");
  f.trip("T3", "R", "S", "");
  f.stop_km("A", 0, 0);
  f.unsequenced("T1", {"A", "A"});
  f.unsequenced("T2", {"A"});
  f.unsequenced("T3", {"A"});
  EXPECT_TRUE(run(f).empty());
}

// Ids are compared as text, so S10 comes before S2 although the trip visits S2 first.
TEST(Shp022, NoticesInStopIdOrder) {
  Feed f;
  out_and_back(f, "OB");
  f.trip("T1", "R", "S", "OB");
  f.stop_km("S2", 0.1, 0.1);
  f.stop_km("S10", 0.1, 0.3);
  f.unsequenced("T1", {"S2", "S10"});
  const auto out = run(f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NE(out[0].find("|S10|"), std::string::npos);
  EXPECT_NE(out[1].find("|S2|"), std::string::npos);
}

// With or without the grid, the same sections on winding shapes.
TEST(Shp022, GridAgreesWithTheFullWalk) {
  // The fixed seed repeats the same walks on each run, so a failing shape and query number can be
  // found again.
  std::mt19937_64 rng(777);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int multi = 0;
  for (int shape = 0; shape < 40; ++shape) {
    std::vector<LatLon> pts;
    double lat = 35 + unit(rng) * 5, lon = 139 + unit(rng);
    for (int i = 0; i < 60 + shape * 11; ++i) {
      lat += 0.0015 * unit(rng);
      lon += 0.0015 * unit(rng);
      pts.emplace_back(lat, lon);
    }
    std::vector<double> cum(pts.size(), 0.0);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
      cum[i + 1] = cum[i] + haversine_km(pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second);
    const double kx = 111.0 * std::cos(pts[0].first * DEG_TO_RAD);
    const SegmentGrid grid(pts);
    for (int q = 0; q < 300; ++q) {
      const auto& p = pts[static_cast<std::size_t>(q) % pts.size()];
      // Up to 0.003 degrees, about 330 m of latitude, from a shape point: close enough that many
      // queries find a section, far enough that some lie at the edge of the search distance.
      const double slat = p.first + 0.003 * unit(rng), slon = p.second + 0.003 * unit(rng);
      // Passing no grid walks the whole shape, and that count is the reference for the grid.
      const std::size_t full = shape_sections_near(slat, slon, pts, cum, kx, nullptr);
      ASSERT_EQ(shape_sections_near(slat, slon, pts, cum, kx, &grid), full) << shape << " " << q;
      if (full >= 2) ++multi;
    }
  }
  // Guards the test itself: of the 12000 queries, more than 100 must have several sections, or the
  // agreement above would say little about splitting them.
  EXPECT_GT(multi, 100);
}

}  // namespace
