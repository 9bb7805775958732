/*
 * Checks what the remaining analytics say about shape_dist_traveled: repeated or missing distances
 * in shapes, trips without them, stops far from where their distance puts them, and trips that run
 * past their shape. Tests add points, trips and stop times to a Feed, run the whole analysis on it
 * and compare the rendered notices after narrowing them to the rules of interest. Expected texts
 * often include the notice number, so a notice emitted earlier changes them. The direction, route
 * label and departure maps are built and tested directly near the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "pipeline/src/k6_analytics/remaining_analytics.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::BASE_LAT;
using k6_fixture::BASE_LON;
using k6_fixture::Call;
using k6_fixture::dlat_km;
using k6_fixture::Feed;

// Runs the complete analysis but keeps just the rules about distances, so that notices of other
// rules, which these tiny feeds may well cause, don't reach the comparisons.
std::vector<std::string> run(const Feed& f) {
  return k6_fixture::render_only(k6_fixture::remaining_notices(f),
                                 {"SHP_023", "SHP_024", "SHP_025", "SHP_028", "SHP_029", "SHP_030", "STM_017"});
}

// Appends one point; the order of calls is the file order, whatever seq says. The distance is set
// on the record just appended, and NaN stands for an absent one.
void point(Feed& f, std::string_view shape, double lat, double lon, std::uint32_t seq, double dist) {
  f.shape_point(shape, lat, lon, seq);
  f.r.shapes.back().shape_dist_traveled = dist;
}

// Takes the text between the first and second bar. In "k6/SHP_023#1|SHP_023|S" the bars are at 12
// and 20, so 7 characters from 13 on are kept: SHP_023.
std::vector<std::string> rules(const std::vector<std::string>& rendered) {
  std::vector<std::string> out;
  for (const auto& r : rendered)
    out.push_back(r.substr(r.find('|') + 1, r.find('|', r.find('|') + 1) - r.find('|') - 1));
  return out;
}

// ---- repeated distances between consecutive shape points

struct RepeatCase {
  const char* name;
  double second_north_m;  // how far north of the first point the second lies
  double second_dist;     // NaN: absent
  std::vector<std::string> rules;
};

// The parameterized cases are registered as Pairs/RepeatedDistance, so the plain tests named
// RepeatedDistance below form a suite of their own.
class RepeatedDistance : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedDistance, ClassifiesThePair) {
  const RepeatCase& c = GetParam();
  Feed f;
  point(f, "S", BASE_LAT, BASE_LON, 1, 5.0);
  // The case gives metres and the helper takes kilometres, hence the division by 1000. Both points
  // share one longitude, so the offset is the whole gap between them.
  point(f, "S", BASE_LAT + dlat_km(c.second_north_m / 1000), BASE_LON, 2, c.second_dist);
  EXPECT_EQ(rules(run(f)), c.rules);
}

// With equal distances the gap decides the rule: none gives SHP_023, 0.5 m SHP_029 and 2 m
// SHP_028. A difference of 1e-8 already makes two distances unequal, and a pair with an absent
// distance is not compared.
INSTANTIATE_TEST_SUITE_P(Pairs, RepeatedDistance,
                         ::testing::Values(RepeatCase{"same_place", 0, 5.0, {"SHP_023"}},
                                           RepeatCase{"half_metre", 0.5, 5.0, {"SHP_029"}},
                                           RepeatCase{"two_metres", 2, 5.0, {"SHP_028"}},
                                           RepeatCase{"distances_differ", 2, 5.0 + 1e-8, {}},
                                           RepeatCase{"one_absent", 2, std::nan(""), {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three pairs in a row share distance 5.0. The first lies on one spot and the second 0.5 m apart,
// one notice each; the third lies on one spot again and adds nothing, as SHP_023 has already been
// given for this shape.
TEST(RepeatedDistance, ExactTextsAndOncePerShape) {
  Feed f;
  // Route and trip are here for the "[R1]" prefix of the first message; the second message has no
  // such prefix.
  f.route("R1", 3);
  f.trip("T1", "R1", "S", "S");
  point(f, "S", 41.0, 29.0, 1, 5.0);
  point(f, "S", 41.0, 29.0, 2, 5.0);
  point(f, "S", 41.0 + dlat_km(0.0005), 29.0, 3, 5.0);  // 0.5 m on
  point(f, "S", 41.0 + dlat_km(0.0005), 29.0, 4, 5.0);  // a second repeat: nothing more
  const auto got = run(f);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "k6/SHP_023#1|SHP_023|S|-|shape_dist_traveled|dist=5.0000, (41.000000,29.000000)|[R1] kodlu hatta ait "
            "'S' şeklinde art arda iki noktanın shape_dist_traveled (5.0000) ve koordinatları aynı — tekrar eden "
            "nokta.");
  EXPECT_EQ(got[1],
            "k6/SHP_029#2|SHP_029|S|-|shape_dist_traveled|dist=5.0000, Δ≈0.50m|'S' şeklinde art arda iki noktanın "
            "shape_dist_traveled (5.0000) aynı, koordinat farkı çok küçük (eşik altı).");
}

TEST(RepeatedDistance, AbsentSequenceSortsFirst) {
  // The point without a sequence goes before sequence 1, beside its twin;
  // were it sorted last, the far point would sit between them.
  Feed f;
  point(f, "S", 41.0, 29.0, 1, 5.0);
  point(f, "S", 41.0, 29.0, k6_fixture::NO_SEQ, 5.0);
  point(f, "S", 41.1, 29.0, 2, 9.0);
  EXPECT_EQ(rules(run(f)), (std::vector<std::string>{"SHP_023"}));
  // Sequences 1 and 5 share distance 5.0, but sequence 3 with 9.0 lies between them, so they never
  // form a pair.
  Feed g;
  point(g, "S", 41.0, 29.0, 1, 5.0);
  point(g, "S", 41.01, 29.0, 3, 9.0);
  point(g, "S", 41.00001, 29.0, 5, 5.0);  // a metre off: no repeated point either
  EXPECT_TRUE(run(g).empty());
}

TEST(RepeatedDistance, ShapesInterleavedInTheFileAreWalkedApart) {
  // Points of many shapes mixed in the file: each shape's pairs come from its
  // own points alone, and the shapes are reported in byte order of their ids.
  Feed f;
  // The first points of 300 shapes are written before any second point, with ids running down, so
  // neither neighbouring rows nor file order can give the expected result by chance.
  for (int s = 299; s >= 0; --s) {
    // Padding to three digits makes byte order equal to numeric order; without it S10 would come
    // before S2.
    const std::string id = fmt::format("S{:03}", s);
    point(f, id, 41.0 + s * 0.01, 29.0, 1, 5.0);
  }
  for (int s = 299; s >= 0; --s) {
    const std::string id = fmt::format("S{:03}", s);
    // Odd shapes repeat their first point; even shapes move on 2 km.
    point(f, id, 41.0 + s * 0.01 + (s % 2 == 0 ? 0.02 : 0.0), 29.0, 2, s % 2 == 0 ? 7.0 : 5.0);
  }
  const auto got = run(f);
  ASSERT_EQ(got.size(), 150u);
  // The odd shapes in ascending order: index 0 is S001 with number 1, index 149 is S299 with
  // number 150.
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_EQ(got[k].substr(0, got[k].find("|dist=")),
              fmt::format("k6/SHP_023#{}|SHP_023|S{:03}|-|shape_dist_traveled", k + 1, 2 * k + 1));
}

// ---- trips without distances

Feed trips_without_distances(int trips, bool another_row_has_distance, std::uint32_t route_type = 3) {
  // Trips T1, T2 and so on share route R and have no distance in their rows. The flag adds a trip
  // of another route that does have one.
  Feed f;
  f.route("R", route_type);
  f.route("OTHER", 3);
  for (int i = 1; i <= trips; ++i) {
    const std::string id = "T" + std::to_string(i);
    // The first trip takes a shape of its own and the rest share another, so three trips make the
    // "2 güzergaha ait 3 sefer" of the feed-level text.
    f.trip(id, "R", "S", i == 1 ? "SH1" : "SH2");
    // 8 * 3600 + 5 * 60 = 29100 seconds, the 08:05 in the message for a single trip.
    f.stop_times(id, {{"A", 1, 0, 8 * 3600 + 5 * 60}, {"B", 2}});
  }
  if (another_row_has_distance) {
    f.trip("D", "OTHER", "S", "");
    // A distance of 0.0 counts as a distance: this one row is enough to turn the feed-level notice
    // into one per trip.
    f.stop_times("D", {{"A", 1, 0, 0xFFFFFFFFu, 0.0f}});
  }
  return f;
}

// Without any distance in the feed, several candidates are summed up in one notice that names no
// trip. A single candidate is named even then, as the last two checks show.
TEST(TripsWithoutDistances, FeedLevelOnlyWhenNoRowUsesDistances) {
  EXPECT_EQ(run(trips_without_distances(3, false)),
            (std::vector<std::string>{
                "k6/STM_017#1|STM_017|-|-|shape_dist_traveled|3|Feed genelinde shape_dist_traveled hiç "
                "kullanılmamış: 2 güzergaha ait 3 sefer etkileniyor — durak konumları güzergah üzerinde "
                "doğrulanamıyor."}));
  // One row elsewhere has a distance: every candidate is named.
  const auto got = run(trips_without_distances(2, true));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "k6/STM_017#1|STM_017|T1|2|shape_dist_traveled|-|'R' hattının 08:05 seferinde güzergah mesafe bilgisi "
            "(shape_dist_traveled) eksik — durak konumları doğrulanamıyor.");
  EXPECT_EQ(rules(run(trips_without_distances(1, false))), (std::vector<std::string>{"STM_017"}));
  // rfind with position 0 can match at the very start alone, so this is a test for the prefix.
  EXPECT_EQ(run(trips_without_distances(1, false))[0].rfind("k6/STM_017#1|STM_017|T1|2|", 0), 0u);
}

// Both the basic route type 2 and the extended 109 are left out; the same feed with the default
// type 3 gives a notice.
TEST(TripsWithoutDistances, RailIsNeverACandidate) {
  EXPECT_TRUE(run(trips_without_distances(3, false, 2)).empty());
  EXPECT_TRUE(run(trips_without_distances(3, false, 109)).empty());
}

// ---- shape points without distances while trips use them

TEST(ShapeWithoutDistances, CountsPointsAndTrips) {
  Feed f;
  // Points 1 to 7 get a distance and 8 to 10 none, which gives the 7/10 and 3/10 of the message.
  for (std::uint32_t i = 1; i <= 10; ++i) point(f, "S", 41.0 + i * 0.001, 29.0, i, i <= 7 ? i * 100.0 : std::nan(""));
  for (std::uint32_t i = 1; i <= 10; ++i) point(f, "FULL", 41.0 + i * 0.001, 29.0, i, i * 100.0);
  for (const char* t : {"T1", "T2", "T3"}) f.trip(t, "", "S", "S");
  // T4 uses distances too, but its shape has one at each point, so it causes no SHP_030.
  f.trip("T4", "", "S", "FULL");
  f.stop_times("T1", {{"A", 1, 0, 0xFFFFFFFFu, 100.0f}});
  f.stop_times("T2", {{"A", 1, 0, 0xFFFFFFFFu, 100.0f}});
  f.stop_times("T3", {{"A", 1}});  // no distance: not affected
  f.stop_times("T4", {{"A", 1, 0, 0xFFFFFFFFu, 100.0f}});
  std::vector<std::string> got;
  for (const auto& r : run(f))
    if (r.find("SHP_030") != std::string::npos) got.push_back(r);
  // T1 and T2 are the affected trips; T3 uses the shape without a distance of its own and is
  // neither counted nor listed. The number 2 means that one notice of another rule came first.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "k6/SHP_030#2|SHP_030|S|-|shape_dist_traveled|7/10 shape noktası|'S' shape'i kullanan 2 trip "
                     "stop_times.txt'te shape_dist_traveled kullanıyor, ancak shape noktalarının 3/10 tanesinde "
                     "shapes.txt shape_dist_traveled değeri eksik.|affected_trip_count=2|representative_trip_ids=T1,"
                     "T2|shape_point_count=10|shape_points_missing_dist=3|shape_points_with_dist=7"}));
}

// ---- stops far from the position their distance points to

TEST(StopFarFromDistancePosition, ReportsOncePerStopAndShape) {
  Feed f;
  // 0..1 km north along the meridian, distances in metres.
  point(f, "S", BASE_LAT, BASE_LON, 1, 0);
  point(f, "S", BASE_LAT + dlat_km(1.0), BASE_LON, 2, 1000);
  // Lies on the line at exactly 500 m, where its distance of 500 points, so it is not reported.
  f.stop("NEAR", BASE_LAT + dlat_km(0.5), BASE_LON);
  // Level with NEAR but 0.3 km to the east: its distance of 500 leads to a spot 300 m away, past
  // the 100 m threshold. It has a name, which the message uses; END has none and appears by its
  // id.
  f.stop("FAR", BASE_LAT + dlat_km(0.5), BASE_LON + k6_fixture::dlon_km(0.3), std::string("Uzak"));
  f.stop("END", BASE_LAT + dlat_km(1.15), BASE_LON);  // past the last point: compared with it
  f.trip("T1", "", "X", "S");
  f.trip("T2", "", "X", "S");
  // END claims 5000 on a shape that ends at 1000, so it is held against the last point: 1.15 km
  // less 1.0 km leaves 150 m.
  f.stop_times("T1", {{"NEAR", 1, 11, 0xFFFFFFFFu, 500.0f},
                      {"FAR", 2, 12, 0xFFFFFFFFu, 500.0f},
                      {"END", 3, 13, 0xFFFFFFFFu, 5000.0f}});
  f.stop_times("T2", {{"FAR", 1, 21, 0xFFFFFFFFu, 500.0f}});
  std::vector<std::string> got;
  for (const auto& r : run(f))
    if (r.find("SHP_024") != std::string::npos) got.push_back(r);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "k6/SHP_024#1|SHP_024|FAR|12|shape_dist_traveled|300.0m shape 'S'daki sdt=500.000|'Uzak' durağı "
                     "(shape_dist_traveled=500.000) shape_dist_traveled konumundan 300.0m uzakta (eşik: 100m).",
                     "k6/SHP_024#2|SHP_024|END|13|shape_dist_traveled|150.0m shape 'S'daki sdt=5000.000|'END' durağı "
                     "(shape_dist_traveled=5000.000) shape_dist_traveled konumundan 150.0m uzakta (eşik: 100m)."}));
}

TEST(StopFarFromDistancePosition, FirstFarRowInTripsFileOrderAcrossManyTrips) {
  Feed f;
  point(f, "S", BASE_LAT, BASE_LON, 1, 0);
  point(f, "S", BASE_LAT + dlat_km(1.0), BASE_LON, 2, 1000);
  f.stop("FAR", BASE_LAT + dlat_km(0.5), BASE_LON + k6_fixture::dlon_km(0.3));
  f.stop("LATE", BASE_LAT + dlat_km(0.2), BASE_LON + k6_fixture::dlon_km(0.3));
  // Enough trips for the rows to be walked in several parts; trip_ids fall
  // in the reverse of file order, which must not decide which row is named.
  constexpr int TRIPS = 2500;
  for (int i = 0; i < TRIPS; ++i) {
    std::string id(1, 'T');
    id += std::to_string(9999 - i);
    f.trip(id, "", "X", "S");
    std::vector<Call> calls{{"FAR", 1, static_cast<std::uint32_t>(10000 + i), 0xFFFFFFFFu, 500.0f}};
    // This stop occurs in the last trip alone, so its notice shows that the rows at the far end
    // are reached as well and that it follows FAR.
    if (i == TRIPS - 1) calls.push_back({"LATE", 2, 99999, 0xFFFFFFFFu, 200.0f});
    f.stop_times(id, calls);
  }
  std::vector<std::string> got;
  for (const auto& r : run(f))
    if (r.find("SHP_024") != std::string::npos) got.push_back(r.substr(0, r.find("|shape_dist_traveled")));
  EXPECT_EQ(got, (std::vector<std::string>{"k6/SHP_024#1|SHP_024|FAR|10000", "k6/SHP_024#2|SHP_024|LATE|99999"}));
}

TEST(StopFarFromDistancePosition, EqualShapeDistancesKeepFileOrder) {
  // Two points share distance 1000; the later of them in shapes.txt (not in
  // shape_pt_sequence) is where a row at 1000 lies.
  const auto far_stops = [](bool east_point_first) {
    Feed f;
    point(f, "S", BASE_LAT, BASE_LON, 1, 0);
    const double north = BASE_LAT + dlat_km(1.0);
    const double east = BASE_LON + k6_fixture::dlon_km(1.0);
    // East has sequence 2 and north 3 in both branches. Only the file order differs, so an answer
    // taken from the sequence would be the same both times.
    if (east_point_first) {
      point(f, "S", north, east, 2, 1000);
      point(f, "S", north, BASE_LON, 3, 1000);
    } else {
      point(f, "S", north, BASE_LON, 3, 1000);
      point(f, "S", north, east, 2, 1000);
    }
    point(f, "S", BASE_LAT + dlat_km(2.0), BASE_LON, 4, 2000);
    f.stop("NORTH", north, BASE_LON);
    f.stop("EAST", north, east);
    f.trip("T1", "", "X", "S");
    f.stop_times("T1", {{"NORTH", 1, 11, 0xFFFFFFFFu, 1000.0f}, {"EAST", 2, 12, 0xFFFFFFFFu, 1000.0f}});
    // Skips the 8 characters of "SHP_024|" and keeps 5, which NORTH fills exactly and EAST fills
    // with the bar behind it.
    std::vector<std::string> got;
    for (const auto& r : run(f))
      if (r.find("SHP_024") != std::string::npos) got.push_back(r.substr(r.find("SHP_024|") + 8, 5));
    return got;
  };
  // With the east point first in the file the north point is the later one, so distance 1000 lies
  // at NORTH and EAST is 1 km off; the other order swaps the two.
  EXPECT_EQ(far_stops(true), (std::vector<std::string>{"EAST|"}));
  EXPECT_EQ(far_stops(false), (std::vector<std::string>{"NORTH"}));
}

// ---- trip distances past the shape's largest distance

struct BeyondCase {
  const char* name;
  float row_max;
  bool one_point_without_distance;
  bool reported;
};

class DistanceBeyondShape : public ::testing::TestWithParam<BeyondCase> {};

// The shape's largest distance is 2.0, from its last point, and stop B brings the value to compare
// with it.
TEST_P(DistanceBeyondShape, ComparesWithTheLargestShapeDistance) {
  const BeyondCase& c = GetParam();
  Feed f;
  point(f, "S", 41.0, 29.0, 1, 0);
  point(f, "S", 41.01, 29.0, 2, c.one_point_without_distance ? std::nan("") : 1.0);
  point(f, "S", 41.02, 29.0, 3, 2.0);
  f.route("R", 3);
  f.trip("T", "R", "X", "S");
  // Row C lacks a distance, so STM_017 comes first.
  f.stop_times("T", {{"A", 1, 0, 0xFFFFFFFFu, 0.0f}, {"B", 2, 0, 0xFFFFFFFFu, c.row_max}, {"C", 3}});
  std::vector<std::string> got;
  for (const auto& r : run(f))
    if (r.find("SHP_025") != std::string::npos) got.push_back(r);
  if (!c.reported) {
    EXPECT_TRUE(got.empty());
    return;
  }
  // The row's distance and the shape's maximum are both printed with three decimals, so 2000 reads
  // 2000.000.
  EXPECT_EQ(got, (std::vector<std::string>{fmt::format(
                     "k6/SHP_025#2|SHP_025|T|-|shape_dist_traveled|{:.3f}|'R' hattının seferinde stop_times "
                     "shape_dist_traveled ({:.3f}) şeklin maksimum değerini (2.000) aşıyor.",
                     c.row_max, c.row_max)}));
}

// There is some slack above the maximum of 2.0: 2.0015 is 0.075 percent over and passes, 2.01 is
// 0.5 percent over and is reported. If one point of the shape lacks a distance nothing is
// reported, even at 2000.
INSTANTIATE_TEST_SUITE_P(Cases, DistanceBeyondShape,
                         ::testing::Values(BeyondCase{"metres_against_km", 2000.0f, false, true},
                                           BeyondCase{"within_a_tenth_percent", 2.0015f, false, false},
                                           BeyondCase{"just_past", 2.01f, false, true},
                                           BeyondCase{"not_fully_covered", 2000.0f, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the shared maps

TEST(SharedMaps, DirectionRouteLabelsAndClock) {
  Feed f;
  f.route("R1", 3);
  // An empty short name makes the label fall back to the route_id, so R1 is labelled "R1" and R2
  // "42".
  f.r.routes.back().route_short_name = "";
  f.route("R2", 3);
  f.r.routes.back().route_short_name = "42";
  // Sets the direction on the record that f.trip has just appended, so the two lines must stay
  // together.
  auto trip = [&](const char* id, const char* route, const char* shape, std::optional<std::uint32_t> dir) {
    f.trip(id, route, "S", shape);
    f.r.trips.back().direction_id = dir;
  };
  trip("A1", "R1", "MIXED", 0);
  trip("A2", "R2", "MIXED", 1);
  trip("A3", "R1", "MIXED", 0);
  trip("B1", "R1", "ONE", 1);
  trip("B2", "R1", "ONE", 1);
  trip("B3", "R1", "ONE", 1);
  trip("C1", "R1", "NODIR", std::nullopt);
  trip("C2", "R1", "NODIR", 1);
  // 90061 seconds are 25 hours, 1 minute and 1 second; the suffix reads " 25:01", past midnight
  // without a wrap and with the seconds dropped.
  f.stop_times("A1", {{"X", 1, 0, 90061}});
  const StopTimesIndex st = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
  // The label lists hold string_views, which own no text, so f and st are kept alive for as long
  // as m is read.
  const remaining::SharedMaps m = remaining::build_shared_maps(f.r, st);
  // A shape has a direction only if its trips agree on one: MIXED has 0 and 1, ONE has 1
  // throughout. In NODIR a trip without a direction is enough to leave it open, although the other
  // has 1.
  EXPECT_EQ(m.shape_direction.at("MIXED"), std::nullopt);
  EXPECT_EQ(m.shape_direction.at("ONE"), std::optional<std::uint32_t>(1));
  EXPECT_EQ(m.shape_direction.at("NODIR"), std::nullopt);
  EXPECT_EQ(m.shape_route.at("MIXED"), std::nullopt);
  EXPECT_EQ(m.shape_route_label.at("ONE"), "R1");
  EXPECT_FALSE(m.shape_route_label.contains("MIXED"));
  // Sorted and without repeats: A1 and A3 both bring R1, and "42" precedes "R1" in byte order. A
  // shape with more than one route gets such a list in place of a single label, and the prefix
  // turns plural.
  EXPECT_EQ(m.shape_route_label_lists.at("MIXED"), (std::vector<std::string_view>{"42", "R1"}));
  EXPECT_EQ(remaining::route_prefix(m, "MIXED"), "[42, R1] kodlu hatlara ait ");
  EXPECT_EQ(remaining::route_prefix(m, "ONE"), "[R1] kodlu hatta ait ");
  EXPECT_EQ(remaining::departure_suffix(m, "A1"), " 25:01");
  // A2 has no stop times, so the suffix is empty; the leading space belongs to the suffix, and the
  // text around it needs no case of its own.
  EXPECT_EQ(remaining::departure_suffix(m, "A2"), "");
}

// Pairs of points are checked even without trips, as the tests of repeated distances rely on;
// nothing is found here because the two distances, 0 and 1, differ.
TEST(RemainingAnalytics, FeedWithoutTripsFindsNothing) {
  Feed f;
  f.stop("A", 41.0, 29.0);
  point(f, "S", 41.0, 29.0, 1, 0.0);
  point(f, "S", 41.01, 29.0, 2, 1.0);
  EXPECT_TRUE(run(f).empty());
}

}  // namespace
