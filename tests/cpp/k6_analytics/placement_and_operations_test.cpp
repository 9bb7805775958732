/*
 * Runs single steps of the remaining k6 analytics on small feeds and compares the notices as text.
 * Tests fill a k6_fixture Feed, and where a step reads derived data they fill or build that too.
 * Harness::run then builds the indexes and shared maps, prepares the trips, runs the given steps
 * and renders each notice as one bar-separated line. Tests compare whole lines or pick out fields
 * with part. The crowded-stop search is also checked on random feeds against a comparison of every
 * pair, and the last group of tests reads the feed-wide notices that step_opr_013 adds after its
 * own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <random>

#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "platform/unicode.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/records.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using namespace gtfs_pipeline::k6_analytics::remaining;
using k6_fixture::BASE_LAT;
using k6_fixture::BASE_LON;
using k6_fixture::Call;
using k6_fixture::dlat_km;
using k6_fixture::dlon_km;
using k6_fixture::Feed;
using Step = void (*)(Context&);
namespace k2 = gtfs_pipeline::k2;
namespace k5 = gtfs_pipeline::k5_derived;

// "RULE|entity type|entity|line|file|field|observed|expected|message",
// then "|key=value" per details entry and "|service=..." when set.
std::string render(const gtfs_core::notice::Notice& n) {
  // Every notice has the same leading fields, so tests can address them by position. A field value
  // may hold a bar itself: with stop_lat|stop_lon the observed value moves from position 6 to 7
  // and the message from 8 to 9.
  return test_support::notice_text(
      n, "{rule}|{entity_type}|{entity}|{line}|{file}|{field}|{observed}|{expected}|{message}{details}{service_tag}",
      test_support::BAR_EACH);
}

// A harness can be run several times. The notices, the counter and the shared state start afresh
// on each run, while derived, config and rail keep what the test or an earlier run left in them.
struct Harness {
  k5::DerivedData derived;
  gtfs_config::ValidatorConfig config;
  TextSet rail;  // rail shapes; filled from the routes when left empty
  std::vector<gtfs_core::notice::Notice> notices;

  std::vector<std::string> run(const Feed& f, std::initializer_list<Step> steps) {
    setenv("GTFS_QUIET", "1", 1);
    const StopTimesIndex st = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
    const ShapeIndex shapes = ShapeIndex::build(f.r);
    const RailIndex rail_index = RailIndex::build(f.r);
    // An empty set means "work it out from the routes", so a test that wants no rail shape of its
    // own choosing to match has to insert some other id.
    const TextSet& rail_shapes = rail.empty() ? rail_index.shapes : rail;
    notices.clear();
    std::uint32_t counter = 0;
    SharedState state;
    Context ctx{f.r, derived, config, st, shapes, rail_shapes, notices, counter, state};
    // The maps need the stop time index, and prepare_trips takes the context with its maps filled,
    // so both come before the first step. The steps then share one context and run in the order
    // given.
    ctx.maps = build_shared_maps(f.r, st);
    prepare_trips(ctx);
    for (const Step step : steps) step(ctx);
    std::vector<std::string> out;
    for (const auto& n : notices) out.push_back(render(n));
    return out;
  }
};

std::vector<std::string> rules_of(const std::vector<std::string>& rendered) {
  std::vector<std::string> out;
  // A line without a bar would be kept whole, since find then returns npos.
  for (const auto& r : rendered) out.push_back(r.substr(0, r.find('|')));
  return out;
}

// The field at position `i` of a rendered notice.
std::string part(const std::string& rendered, std::size_t i) {
  std::size_t start = 0;
  // Each pass moves just behind the next bar. The position must exist: past the last bar find
  // returns npos, and adding 1 wraps round to the start of the line.
  for (std::size_t k = 0; k < i; ++k) start = rendered.find('|', start) + 1;
  // For the last field find returns npos, and the oversized length makes substr run to the end.
  return rendered.substr(start, rendered.find('|', start) - start);
}

// Meant to be called straight after f.trip, to set what that call does not take. The feed must
// already hold a trip.
k2::trips::TripRecord& last_trip(Feed& f) { return f.r.trips.back(); }

// ---- critical jumps between shape points

struct JumpCase {
  const char* name;
  double segment_km;
  bool rail;
  bool reported;
};

class CriticalJump : public ::testing::TestWithParam<JumpCase> {};

// The limits are three times the configured jumps, 3 x 5 = 15 km for other shapes and 3 x 20 = 60
// km for rail. A jump of exactly 15 km is still allowed, and a NaN length is not reported.
TEST_P(CriticalJump, ThreeTimesTheThreshold) {
  const JumpCase& c = GetParam();
  Harness h;
  h.config.max_shape_jump_km = 5;
  h.config.max_shape_jump_km_rail = 20;
  // The outer segments lie below both limits, so the middle one alone decides between one notice
  // and none.
  h.derived.shape_segments["S"].segment_km = {1.0, c.segment_km, 0.5};
  if (c.rail)
    h.rail.insert("S");
  else
    h.rail.insert("OTHER");
  // The feed can be empty because the lengths come from derived.shape_segments, set above.
  // Inserting OTHER keeps the rail set non-empty, so it is used as it stands and S is not a rail
  // shape.
  const auto got = h.run(Feed{}, {step_geo_007});
  EXPECT_EQ(got.size(), c.reported ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Segments, CriticalJump,
    ::testing::Values(JumpCase{"bus_at_limit", 15.0, false, false}, JumpCase{"bus_above", 15.01, false, true},
                      JumpCase{"bus_far_above", 15.3, false, true}, JumpCase{"rail_below", 59.9, true, false},
                      JumpCase{"rail_above", 60.1, true, true}, JumpCase{"nan_length", std::nan(""), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Z is entered before A, yet A is reported first. Segment index 2 appears as 2→3, the 1 km segment
// between the two long ones stays silent, and 16.254 km is printed with two decimals.
TEST(CriticalJump, EveryJumpOfEachShapeInShapeOrder) {
  Harness h;
  h.config.max_shape_jump_km = 5;
  h.derived.shape_segments["Z"].segment_km = {40.0};
  h.derived.shape_segments["A"].segment_km = {16.254, 1.0, 31.0};
  EXPECT_EQ(h.run(Feed{}, {step_geo_007}),
            (std::vector<std::string>{
                "GEO_007|Shape|A|-|shapes.txt|shape_pt_lat|shape_pt_lon|16.25 km (segment 0→1)|≤ 15 km|'A' "
                "güzergahının 0→1. segmentinde 16.25km kritik atlama (3× eşik).",
                "GEO_007|Shape|A|-|shapes.txt|shape_pt_lat|shape_pt_lon|31.00 km (segment 2→3)|≤ 15 km|'A' "
                "güzergahının 2→3. segmentinde 31.00km kritik atlama (3× eşik).",
                "GEO_007|Shape|Z|-|shapes.txt|shape_pt_lat|shape_pt_lon|40.00 km (segment 0→1)|≤ 15 km|'Z' "
                "güzergahının 0→1. segmentinde 40.00km kritik atlama (3× eşik)."}));
}

// ---- stops far from the shapes of their trips

// A straight shape running north from the base point, `east_km` east of it.
void north_shape(Feed& f, std::string_view id, double east_km) { f.shape_km(id, {{0, east_km}, {2, east_km}}); }

// The two feeds differ in the route of trip TB alone. With R, shape B at 5 m serves the same route
// as A and excuses it; with Q nothing does, and A is reported at 300 m.
TEST(StopFarFromShape, NearShapeOfTheSameRouteExcuses) {
  // The stop lies 300 m from A and 5 m from B.
  const auto feed = [](std::string_view route_of_b) {
    Feed f;
    f.route("R", 3);
    f.route("Q", 3);
    north_shape(f, "A", 0.3);
    north_shape(f, "B", 0.005);
    f.stop_km("X", 1, 0, std::string("Meydan"));
    f.trip("TA", "R", "S", "A");
    f.stop_times("TA", {{"X", 1, 0, 8 * 3600}});
    f.trip("TB", route_of_b, "S", "B");
    f.stop_times("TB", {{"X", 1, 0, 9 * 3600}});
    return f;
  };
  Harness h;
  EXPECT_TRUE(h.run(feed("R"), {step_geo_009_shp_013}).empty());
  const auto got = h.run(feed("Q"), {step_geo_009_shp_013});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(part(got[0], 7), "300.0m (shape 'A')");
}

TEST(StopFarFromShape, RoutesOfAShapeGatherAcrossInterleavedRecords) {
  // A's and B's records alternate, and B's route comes from any of its
  // trips: a shared one excuses A, wherever in the file it stands.
  struct Case {
    // Entry k is the route of trip TBk, which uses shape B; an empty entry is a trip without a
    // route. The trips on A all belong to R, so the stop is excused as soon as one entry is R.
    std::vector<std::string> routes_of_b;
    bool excused;
  };
  for (const Case& c : std::vector<Case>{{{"Q", "R", "Q"}, true}, {{"Q", "P", "Q"}, false}, {{"R", "", ""}, true}}) {
    Feed f;
    for (const char* r : {"R", "Q", "P"}) f.route(r, 3);
    north_shape(f, "A", 0.3);
    north_shape(f, "B", 0.005);
    f.stop_km("X", 1, 0);
    for (std::size_t k = 0; k < c.routes_of_b.size(); ++k) {
      const std::string a = "TA" + std::to_string(k), b = "TB" + std::to_string(k);
      f.trip(a, "R", "S", "A");
      // A's trips leave at 08:00, 09:00 and 10:00, so the earliest gives the example expected
      // below. B's trips have no departure.
      f.stop_times(a, {{"X", 1, 0, static_cast<std::uint32_t>((8 + k) * 3600)}});
      f.trip(b, c.routes_of_b[k], "S", "B");
      f.stop_times(b, {{"X", 1}});
    }
    Harness h;
    const auto got = h.run(f, {step_geo_009_shp_013});
    if (c.excused) {
      EXPECT_TRUE(got.empty()) << c.routes_of_b[1];
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(part(got[0], 7), "300.0m (shape 'A')");
      // The shape id is the last detail, so the text behind the final bar is the whole entry.
      EXPECT_EQ(got[0].substr(got[0].rfind('|') + 1), "shape_id=A");
      EXPECT_NE(got[0].find("example_dep=08:00"), std::string::npos) << got[0];
    }
  }
}

TEST(StopFarFromShape, ExactNoticeWithDirectionAndExample) {
  Feed f;
  f.route("R", 3);
  f.r.routes.back().route_short_name = "12";
  north_shape(f, "S1", 0.25);
  f.stop_km("X", 1, 0, std::string("Meydan"));
  f.stop_km("Y", 1.5, 0.25);
  f.trip("T1", "R", "WK", "S1");
  last_trip(f).direction_id = 1;
  // Y lies on the shape and stays silent. X is called at twice, first at 09:30:59 and again at
  // 06:00, and neither becomes the example: the notice shows T2's departure at X instead.
  f.stop_times("T1", {{"Y", 1, 0, 7 * 3600}, {"X", 2, 0, 9 * 3600 + 30 * 60 + 59}, {"X", 3, 0, 6 * 3600}});
  f.trip("T2", "R", "WK", "S1");
  last_trip(f).direction_id = 1;
  // The example is expected as 08:05, so the 40 seconds are cut off, not rounded up.
  f.stop_times("T2", {{"X", 1, 0, 8 * 3600 + 5 * 60 + 40}});
  f.trip("T3", "R", "WK", "S1");
  last_trip(f).direction_id = 1;
  f.stop_times("T3", {{"X", 1}});  // no departure: no example
  Harness h;
  EXPECT_EQ(h.run(f, {step_geo_009_shp_013}),
            (std::vector<std::string>{
                "GEO_009|Stop|X|2|stops.txt|stop_lat|stop_lon|250.0m (shape 'S1')|≤ 100m|'X' kodlu 'Meydan' durağı "
                "'12' hattının dönüş yönü güzergahından 250.0m uzakta, örn. 08:05 kalkışlı sefer (eşik: 100m).|"
                "example_dep=08:05|shape_id=S1"}));
}

TEST(StopFarFromShape, PhraseWithoutRouteAndWithoutExample) {
  // Two routes share the shape: it has no single route, so it is named by its id.
  Feed f;
  f.route("R", 3);
  f.route("Q", 3);
  north_shape(f, "S1", 0.25);
  f.stop_km("X", 1, 0);
  // The stop has no name, so its id stands in for the name in the text. T2 below has no stop times
  // but still gives the shape its second route.
  f.trip("T1", "R", "WK", "S1");
  f.stop_times("T1", {{"X", 1}});
  f.trip("T2", "Q", "WK", "S1");
  Harness h;
  const auto got = h.run(f, {step_geo_009_shp_013});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(part(got[0], 9), "'X' kodlu 'X' durağı 'S1' no'lu güzergahtan 250.0m uzakta (eşik: 100m).");
  // With no departure known there is no example_dep entry, and shape_id is the one detail left.
  EXPECT_EQ(got[0].substr(got[0].rfind('|') + 1), "shape_id=S1");
}

// B2 and RAIL both run 150 m from the stop, but only the bus shape exceeds its limit of 100 m. A1
// is entered after B2 and still reported first. Both belong to route BUS, and neither excuses the
// other since both are too far.
TEST(StopFarFromShape, OneNoticePerFarShapeAndRailLimit) {
  Feed f;
  f.route("BUS", 3);
  f.route("TRAIN", 2);
  north_shape(f, "B2", 0.15);
  north_shape(f, "A1", 0.12);
  north_shape(f, "RAIL", 0.15);
  f.stop_km("X", 1, 0);
  for (const char* s : {"B2", "A1", "RAIL"}) {
    const std::string trip = std::string("T_") + s;
    f.trip(trip, s == std::string("RAIL") ? "TRAIN" : "BUS", "WK", s);
    f.stop_times(trip, {{"X", 1}});
  }
  Harness h;
  const auto got = h.run(f, {step_geo_009_shp_013});
  ASSERT_EQ(got.size(), 2u);  // the rail shape is within its 200 m
  EXPECT_EQ(part(got[0], 7), "120.0m (shape 'A1')");
  EXPECT_EQ(part(got[1], 7), "150.0m (shape 'B2')");
}

TEST(StopFarFromShape, OutsideTheWidenedBoxMeasuresToTheBox) {
  // A diagonal shape; the stop lies 1 km south and 1 km east of the box's
  // south-east corner, far further from the line itself.
  Feed f;
  // The box spans 0 to 10 km north and east. From a stop at -1 north and 11 east the corner is
  // about 1.4 km away, while the nearest point of the line, near (5, 5), is about 8.5 km away.
  f.shape_km("D", {{0, 0}, {10, 10}});
  f.stop_km("X", -1, 11);
  f.trip("T", "", "WK", "D");
  f.stop_times("T", {{"X", 1}});
  Harness h;
  const auto got = h.run(f, {step_geo_009_shp_013});
  ASSERT_EQ(got.size(), 1u);
  const double lat = BASE_LAT + dlat_km(-1), lon = BASE_LON + dlon_km(11);
  // The nearest point of the box is its corner at 0 km north and 10 km east, so the expected
  // distance is measured to that point. The bound of 1500 m below rules out the distance to the
  // line.
  const double corner = haversine_km(lat, lon, BASE_LAT, BASE_LON + dlon_km(10)) * 1000;
  EXPECT_EQ(part(got[0], 7), fmt::format("{:.1f}m (shape 'D')", corner));
  EXPECT_LT(corner, 1500);
}

// ---- stops crowded together

struct ClusterStop {
  std::string id;
  double north_m;
  double east_m;
  std::string parent = {};  // raw parent_station cell
  std::optional<std::uint32_t> location_type = std::nullopt;
};

// Offsets in metres are turned into degrees around the given point. The longitude step is worked
// out for that latitude, so that metres east keep their length away from the base point too.
void add_cluster_stops(Feed& f, const std::vector<ClusterStop>& stops, double lat = BASE_LAT, double lon = BASE_LON) {
  const std::vector<std::string> header{"stop_id", "parent_station"};
  const auto columns = k2::row_access::ColumnTable::from_header(header);
  for (const auto& c : stops) {
    f.stop(c.id, lat + dlat_km(c.north_m / 1000), lon + dlon_km(c.east_m / 1000, lat), "Durak " + c.id);
    // Refers to the stop just added and is used before the next one is appended. The parent is set
    // as a raw cell, with its blanks kept, in the column order of the header above.
    auto& s = f.r.stops.back();
    s.location_type = c.location_type;
    s.raw.columns = columns;
    s.raw.cells = {platform::SmallStr(c.id), platform::SmallStr(c.parent)};
  }
}

std::vector<std::string> clusters(const std::vector<ClusterStop>& stops, double lat = BASE_LAT, double lon = BASE_LON) {
  Feed f;
  add_cluster_stops(f, stops, lat, lon);
  Harness h;
  h.config.stop_too_close_m = 20;
  // The step looks up neighbours in this index, so it must be built from the finished feed before
  // the run.
  k5::build_spatial_index(f.r, h.derived);
  std::vector<std::string> out;
  // The step also emits a count of stops for the feed; the filter drops it. Position 7 holds the
  // observed value because the field name contains a bar.
  for (const auto& r : h.run(f, {step_geo_012}))
    if (r.starts_with("GEO_012")) out.push_back(part(r, 2) + "=" + part(r, 7));
  return out;
}

// The observed number includes the stop itself, so "A=3" means that A has two unrelated
// neighbours, the fewest that are reported.
struct ClusterCase {
  const char* name;
  std::vector<ClusterStop> stops;
  std::vector<std::string> reported;  // stop_id=observed
};

class StopCluster : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(StopCluster, CountsUnrelatedNeighbours) { EXPECT_EQ(clusters(GetParam().stops), GetParam().reported); }

// Platforms sharing a station do not count each other, so P1 sees just X while X sees both and
// gives 3. In parent_and_child A and B skip each other and get C and D, hence 3, while C and D
// count all others and get 4. Stops of type 1 or 2 are neither reported nor counted, and the
// blanks around " ST " do not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopCluster,
    ::testing::Values(
        ClusterCase{"three_unrelated", {{"A", 0, 0, ""}, {"B", 5, 0, ""}, {"C", 10, 0, ""}}, {"A=3", "B=3", "C=3"}},
        ClusterCase{"two_far", {{"A", 0, 0, ""}, {"B", 5, 0, ""}, {"C", 30, 0, ""}}, {}},
        ClusterCase{"platforms_of_one_station", {{"P1", 0, 0, "ST"}, {"P2", 5, 0, " ST "}, {"X", 10, 0, ""}}, {"X=3"}},
        ClusterCase{"parent_and_child",
                    {{"A", 0, 0, ""}, {"B", 5, 0, "A"}, {"C", 10, 0, ""}, {"D", 0, 5, ""}},
                    {"A=3", "B=3", "C=4", "D=4"}},
        ClusterCase{"stations_are_not_stops",
                    {{"A", 0, 0, ""}, {"B", 5, 0, ""}, {"ST", 10, 0, "", 1u}, {"E", 0, 5, "", 2u}},
                    {}},
        ClusterCase{"location_type_zero_counts",
                    {{"A", 0, 0, "", 0u}, {"B", 5, 0, ""}, {"C", 10, 0, ""}},
                    {"A=3", "B=3", "C=3"}},
        ClusterCase{"radius_is_strict", {{"A", 0, 0, ""}, {"B", 0, 20.0001, ""}, {"C", 0, -20.0001, ""}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StopCluster, NullIslandIsNeverTheSubject) {
  // Two stops inside the null-island box, one just outside it.
  const std::vector<ClusterStop> stops{{"N1", 0, 0, ""}, {"N2", 5, 0, ""}, {"X", 0, 10, ""}};
  EXPECT_EQ(clusters(stops, 0.05, 0.02), (std::vector<std::string>{}));
  // N1 and N2 now lie 5 m west of longitude 0.1 and X 5 m east of it. X is reported with 3, so
  // stops inside the box still count as neighbours even though they are never reported themselves.
  EXPECT_EQ(clusters(stops, 0.05, 0.1 - dlon_km(0.005, 0.05)), (std::vector<std::string>{"X=3"}));
}

TEST(StopCluster, ExactNoticeAndFeedCount) {
  Feed f;
  add_cluster_stops(f, {{"A", 0, 0, ""}, {"B", 1, 0, ""}, {"C", 2, 0, ""}});
  // B loses its name, so its id is expected in the text. NOWHERE has no latitude and is left out
  // of the 3 stops counted for the feed.
  f.r.stops[1].stop_name.reset();
  f.stop("NOWHERE", std::nullopt, 29.0);
  // No radius is set here, so the 5 m in the texts comes from the default configuration.
  Harness h;
  k5::build_spatial_index(f.r, h.derived);
  const auto got = h.run(f, {step_geo_012});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0],
            "GEO_012|Stop|A|2|stops.txt|stop_lat|stop_lon|3|-|'Durak A' durağu (kod: 'A') çevresinde 3 durak 5m "
            "içinde kümelenmiş.");
  EXPECT_EQ(part(got[1], 9), "'B' durağu (kod: 'B') çevresinde 3 durak 5m içinde kümelenmiş.");
  EXPECT_EQ(got[3], "GEO_013|Feed|-|-|stops.txt|-|3|-|Feed 3 koordinatlı durak içeriyor.");
  Feed none;
  none.stop("A", std::nullopt, std::nullopt);
  // derived outlives a run, so the index of the first feed has to go before the second feed is
  // tried. With no coordinates at all even the feed count is not reported.
  h.derived.spatial_grid.clear();
  EXPECT_TRUE(h.run(none, {step_geo_012}).empty());
}

// Every pair compared, as the reference for the bucketed search.
std::vector<std::string> brute_force_clusters(const Feed& f, double radius_km) {
  // A missing cell and one holding nothing but blanks both mean no parent. The view points into
  // the stop's own cell and is good as long as the feed lives.
  const auto parent = [](const k2::stops::StopRecord& s) -> std::optional<std::string_view> {
    const auto cell = s.raw.get("parent_station");
    if (!cell || platform::unicode::trim_white_space(*cell).empty()) return std::nullopt;
    return platform::unicode::trim_white_space(*cell);
  };
  std::vector<std::string> out;
  const auto& stops = f.r.stops;
  for (const auto& a : stops) {
    // The loops read the coordinates without a check, so every stop handed in must have both. An
    // empty location_type counts as 0.
    if (a.location_type.value_or(0) != 0) continue;
    // The box near 0, 0 is tested for the subject alone; neighbours inside it are still counted
    // below.
    if (std::abs(*a.stop_lat) < 0.1 && std::abs(*a.stop_lon) < 0.1) continue;
    const auto pa = parent(a);
    std::uint64_t count = 0;
    for (const auto& b : stops) {
      // The stop itself is recognised by its address, because ids may repeat in the random feeds.
      if (&a == &b || b.location_type.value_or(0) != 0) continue;
      const auto pb = parent(b);
      // Parent, child and sibling are all left out. The test on pa is needed since two empty
      // optionals compare equal, which would make siblings of all stops without a parent.
      if (pb == a.stop_id || pa == b.stop_id || (pa && pa == pb)) continue;
      if (haversine_km(*a.stop_lat, *a.stop_lon, *b.stop_lat, *b.stop_lon) < radius_km) ++count;
    }
    if (count >= 2) out.push_back(a.stop_id + "=" + std::to_string(count + 1));
  }
  return out;
}

std::vector<std::string> cluster_notices(const Feed& f, double radius_m) {
  Harness h;
  h.config.stop_too_close_m = radius_m;
  k5::build_spatial_index(f.r, h.derived);
  std::vector<std::string> got;
  for (const auto& r : h.run(f, {step_geo_012}))
    if (r.starts_with("GEO_012")) got.push_back(part(r, 2) + "=" + part(r, 7));
  return got;
}

TEST(StopCluster, SameCountsAsComparingEveryPair) {
  // Dense random stops, inside one cell, at high latitude and near the pole,
  // where a degree of longitude is a few hundred metres.
  for (const auto& [lat0, lon0, spread_deg] : {std::tuple{41.2, 29.2, 0.002}, std::tuple{89.96, 10.2, 0.03},
                                               std::tuple{80.1, 10.2, 0.004}, std::tuple{-33.7, -70.7, 0.001}}) {
    // The generator restarts for each place, so a place draws the same numbers whichever others
    // are in the list.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, spread_deg);
    Feed f;
    // Latitude spreads over a tenth of the degrees that longitude does. Whole lists are compared
    // afterwards, so the order of the notices is checked along with the counts.
    for (int i = 0; i < 600; ++i) f.stop(fmt::format("S{:03}", i), lat0 + u(rng) / 10, lon0 + u(rng));
    const auto want = brute_force_clusters(f, 0.02);
    // Guards against an idle comparison: if no stop were crowded, two empty lists would agree.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(cluster_notices(f, 20), want) << lat0;
  }
}

TEST(StopCluster, PilesAtOnePositionCountLikePairs) {
  // Stops piled on a few positions, with repeated ids and parents that are
  // other stops' ids, so that every kind of relation meets large piles.
  std::mt19937_64 rng(11);
  const std::vector<std::string> ids{"A", "B", "C", "D", "E", "F"};
  const std::vector<std::string> parents{"", "", "A", "B", " A", "P", "Q"};
  Feed f;
  std::vector<ClusterStop> stops;
  for (int i = 0; i < 400; ++i) {
    // The piles stand at 0, 3, 6 and 9 m. With a radius of 5 m a stop meets its own pile and the
    // ones next to it, but not a pile 6 m away.
    const double north = static_cast<double>(rng() % 4) * 3;  // piles 3 m apart
    // About a third of the stops draw one of six shared ids, the rest get an id of their own. A
    // shared id lets one parent cell refer to many stops at once.
    std::string id = rng() % 3 == 0 ? ids[rng() % ids.size()] : fmt::format("U{}", i);
    std::string parent = parents[rng() % parents.size()];
    if (rng() % 9 == 0) parent = id;  // its own parent
    // About one stop in 17 becomes a station, which must be neither reported nor counted even
    // inside a pile.
    stops.push_back({std::move(id), north, 0, std::move(parent), rng() % 17 == 0 ? 1u : 0u});
  }
  add_cluster_stops(f, stops);
  const auto want = brute_force_clusters(f, 0.005);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(cluster_notices(f, 5), want);
}

// ---- headway outliers by route type

// One trip per start time, all on `route`, first departure at the start.
void starts(Feed& f, std::string_view route, std::optional<std::uint32_t> direction, std::string_view service,
            std::initializer_list<std::uint32_t> times) {
  for (const std::uint32_t t : times) {
    // The number of trips so far is part of the id, so two trips of a route with the same start
    // time still get different ids.
    const std::string id = fmt::format("{}_{}_{}", route, f.r.trips.size(), t);
    f.trip(id, route, service, "");
    last_trip(f).direction_id = direction;
    // The second call, ten minutes later, makes it a trip of two stops; the start is the first
    // call alone.
    f.stop_times(id, {{"A", 1, 0, t}, {"B", 2, 0, t + 600}});
  }
}

// Routes R1..R(n) of type 3, each one group with the given mean headway.
Feed headway_feed(const std::vector<std::uint32_t>& means) {
  Feed f;
  for (std::size_t i = 0; i < means.size(); ++i) {
    const std::string route = fmt::format("R{}", i + 1);
    f.route(route, 3);
    // Three starts with two equal gaps: for a mean of 600 s they are 06:00, 06:10 and 06:20.
    starts(f, route, 0u, "WK", {6 * 3600, 6 * 3600 + means[i], 6 * 3600 + 2 * means[i]});
  }
  return f;
}

std::vector<std::string> headway_outliers(const Feed& f, double sigma = 2.5) {
  Harness h;
  h.config.headway_outlier_sigma = sigma;
  return h.run(f, {step_opr_005});
}

// The median of the five means is 600 s. The distances from it are 300, 300, 0, 0 and 3000 s, with
// a median of 300 s. R5 lies ten times that far out and is reported; the others lie at most once
// that far.
TEST(HeadwayOutlier, MedianAbsoluteDeviation) {
  Feed f = headway_feed({300, 300, 600, 600, 3600});
  f.r.routes[4].route_short_name = "5A";
  EXPECT_EQ(headway_outliers(f, 3),
            (std::vector<std::string>{
                "OPR_005|Route|R5|-|stop_times.txt|-|60|-|'5A' hattının 0 yönünde WK takviminde ortalama sefer "
                "aralığı 60dk — aynı tür hatların feed medyanı 10dk (sıradışı seyrek).|service=WK"}));
}

struct RatioCase {
  const char* name;
  std::uint32_t odd_mean;
  std::vector<std::string> reported;  // observed values
};

class HeadwayRatio : public ::testing::TestWithParam<RatioCase> {};

// The median is 1200 s in every case. Headways of 600 and 2400 s, exactly half and twice, are
// accepted, while 599 and 2401 s are reported, shown in whole minutes as 10 and 40.
TEST_P(HeadwayRatio, SmallScaleComparesWithTheMedian) {
  // Five identical headways leave no spread: the ratio to the median decides.
  std::vector<std::uint32_t> means(5, 1200);
  means.push_back(GetParam().odd_mean);
  std::vector<std::string> observed;
  for (const auto& r : headway_outliers(headway_feed(means))) observed.push_back(part(r, 6));
  EXPECT_EQ(observed, GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Ratios, HeadwayRatio,
                         ::testing::Values(RatioCase{"exactly_half", 600, {}}, RatioCase{"below_half", 599, {"10"}},
                                           RatioCase{"exactly_twice", 2400, {}},
                                           RatioCase{"above_twice", 2401, {"40"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeadwayOutlier, FrequentWordAndEvenRounding) {
  // 1,350 s is 22.5 minutes and 1,410 s is 23.5: halves go to the even side.
  const auto got = headway_outliers(headway_feed({4000, 4000, 4000, 4000, 4000, 1350, 1410}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(part(got[0], 6), "22");
  EXPECT_EQ(part(got[1], 6), "24");
  EXPECT_NE(got[0].find("medyanı 67dk (sıradışı sık)."), std::string::npos);
}

// Groups are formed by route, direction and service, and compared within a route type. M has no
// route record, yet its groups set the 30-minute median that B, of type 3, is measured against.
// The expected order is by route and then by service, with the empty service first.
TEST(HeadwayOutlier, GroupsAndTheirOrder) {
  Feed f;
  f.route("B", 3);
  f.route("A", 3);
  f.route("TRAM", 0);
  // Seven ordinary 30-minute groups against five 2-hour ones, given in
  // reverse order of their keys.
  for (const char* service : {"S1", "S2", "S3", "S4", "S5", "S6", "S7"})
    starts(f, "M", 0u, service, {8 * 3600, 8 * 3600 + 1800});
  starts(f, "NOT_IN_ROUTES", 0u, "WK", {8 * 3600, 10 * 3600});
  // Equal starts count once, and direction 2 joins the "-" group.
  starts(f, "B", 2u, "WK", {8 * 3600, 8 * 3600, 10 * 3600});
  // This single start becomes a headway just because it joins the group above: together they have
  // starts at 8, 10 and 12 o'clock and a mean of 120 minutes.
  starts(f, "B", std::nullopt, "WK", {12 * 3600});
  starts(f, "A", 1u, "WK", {8 * 3600, 10 * 3600});
  starts(f, "A", 1u, "", {8 * 3600, 10 * 3600});
  starts(f, "A", 0u, "SAT", {8 * 3600});  // one start: no headway
  // Four tram headways give no statistics for their route type.
  starts(f, "TRAM", 0u, "WK", {0, 60});
  starts(f, "TRAM", 1u, "WK", {0, 60});
  starts(f, "TRAM", 0u, "SAT", {0, 60});
  // The 100-minute gap would stand out against three of one minute, so silence here shows that
  // four groups are too few to judge.
  starts(f, "TRAM", 1u, "SAT", {0, 6000});
  std::vector<std::string> keys;
  const auto got = headway_outliers(f);
  // The key is the route and the text after the last "service=", which is 8 characters long.
  for (const auto& r : got) keys.push_back(part(r, 2) + "/" + r.substr(r.rfind("service=") + 8));
  EXPECT_EQ(keys, (std::vector<std::string>{"A/", "A/WK", "B/WK", "NOT_IN_ROUTES/WK"}));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[2].find("'B' hattının - yönünde WK takviminde ortalama sefer aralığı 120dk — aynı tür hatların feed "
                        "medyanı 30dk (sıradışı seyrek)."),
            std::string::npos);
}

TEST(HeadwayOutlier, TripsWithoutStartsOrRoutesAreLeftOut) {
  Feed f = headway_feed({600, 600, 600, 600, 600});
  f.route("X", 3);
  // Without these exclusions X would be a sixth, far sparser group.
  f.trip("X1", "X", "WK", "");
  // The first call carries the all-ones departure, so the trip has no start although its second
  // call has a time. X2 is then the one start left for X, and a single start gives no headway.
  // Were 9000 taken as a start, the gap to 20000 would stand out against 600 s.
  f.stop_times("X1", {{"A", 1, 0, 0xFFFFFFFFu, std::nanf("")}, {"B", 2, 0, 9000}});
  f.trip("X2", "X", "WK", "");
  f.stop_times("X2", {{"A", 1, 0, 20000}});
  f.trip("X3", "X", "WK", "");  // no stop times
  f.trip("X4", "", "WK", "");
  f.stop_times("X4", {{"A", 1, 0, 90000}});
  f.trip("X5", "X", "WK", "");
  last_trip(f).route_id = 999;  // outside the intern table
  f.stop_times("X5", {{"A", 1, 0, 80000}});
  EXPECT_TRUE(headway_outliers(f).empty());
  // A service index outside the table groups under the empty service_id.
  Feed g = headway_feed({600, 600, 600, 600, 600});
  g.route("Y", 3);
  starts(g, "Y", 0u, "WK", {0, 5000});
  // Both trips of Y get the unknown service index, so they still share one group and keep their
  // 5000 s gap. The text then has two spaces where the service name would stand.
  g.r.trips.back().service_id = 999;
  g.r.trips[g.r.trips.size() - 2].service_id = 999;
  const auto got = headway_outliers(g);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with("|service=")) << got[0];
  EXPECT_NE(got[0].find("'Y' hattının 0 yönünde  takviminde"), std::string::npos);
}

// ---- one direction only

TEST(OneDirection, ReportsRoutesWithOneDirectionValue) {
  // A trip without a direction says nothing either way: T2 does not save OUT from being reported,
  // and NONE, with no direction at all, stays silent. BACK comes before OUT although it was added
  // later.
  Feed f;
  f.route("OUT", 3);
  f.r.routes.back().route_short_name = "34G";
  f.route("BACK", 3);
  f.route("BOTH", 3);
  const auto trip = [&](std::string id, std::string_view route, std::optional<std::uint32_t> dir) {
    f.trip(id, route, "WK", "");
    last_trip(f).direction_id = dir;
  };
  trip("T1", "OUT", 0u);
  trip("T2", "OUT", std::nullopt);
  trip("T3", "BACK", 1u);
  trip("T4", "BOTH", 0u);
  trip("T5", "BOTH", 1u);
  trip("T6", "NONE", std::nullopt);
  Harness h;
  std::vector<std::string> got;
  // The same step also emits feed-wide notices, and this feed has trips but no stop times, so the
  // others are filtered out.
  for (const auto& r : h.run(f, {step_opr_013}))
    if (r.starts_with("OPR_013")) got.push_back(r);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "OPR_013|Route|BACK|-|trips.txt|direction_id|direction_id=1|-|'BACK' kodlu hatta yalnızca dönüş "
                     "yönlü seferler var — karşı yön tanımlı değil.|route_label=BACK",
                     "OPR_013|Route|OUT|-|trips.txt|direction_id|direction_id=0|-|'34G' kodlu hatta yalnızca gidiş "
                     "yönlü seferler var — karşı yön tanımlı değil.|route_label=34G"}));
}

// ---- night departures

TEST(NightTrips, ServiceDayBounds) {
  Feed f;
  const auto trip = [&](std::string id, std::string_view route, std::uint32_t departure) {
    if (!route.empty()) f.trip(id, route, "WK", "");
    f.stop_times(id, {{"A", 1, 0, departure}});
  };
  // The bounds are tested to the second: 02:59:59 and 23:00:00 are night departures, 03:00:00 and
  // 22:59:59 are not. Times past midnight stay on the same service day, so 24:55 is the end of
  // R2's range and not its beginning.
  trip("N1", "R1", 2 * 3600 + 59 * 60 + 59);
  trip("N2", "R1", 23 * 3600);
  trip("D1", "R1", 3 * 3600);
  trip("D2", "R1", 22 * 3600 + 59 * 60 + 59);
  trip("N3", "R2", 23 * 3600 + 10 * 60);
  trip("N4", "R2", 23 * 3600 + 40 * 60);
  trip("N5", "R2", 24 * 3600 + 55 * 60);
  // Has stop times but no trip record, so it is reported under its trip id in place of a route.
  trip("ORPHAN", "", 25 * 3600 + 30 * 60);
  // The first call has no departure. The 23:30 of the second call is not taken instead, so R3 does
  // not appear.
  f.stop_times("NO_DEP", {{"A", 1}, {"B", 2, 0, 23 * 3600 + 30 * 60}});
  f.trip("NO_DEP", "R3", "WK", "");
  Harness h;
  EXPECT_EQ(h.run(f, {step_opr_009}),
            (std::vector<std::string>{
                "OPR_009|Route|ORPHAN|-|stop_times.txt|departure_time|1 trips, 25:30-25:30|-|'ORPHAN' hattında 1 "
                "gece seferi var (ilk kalkış aralığı 25:30-25:30).",
                "OPR_009|Route|R1|-|stop_times.txt|departure_time|2 trips, 02:59-23:00|-|'R1' hattında 2 gece "
                "seferi var (ilk kalkış aralığı 02:59-23:00).",
                "OPR_009|Route|R2|-|stop_times.txt|departure_time|3 trips, 23:10-24:55|-|'R2' hattında 3 gece "
                "seferi var (ilk kalkış aralığı 23:10-24:55)."}));
  Feed g;
  g.trip("EARLY", "R", "WK", "");
  g.stop_times("EARLY", {{"A", 1, 0, 30 * 60}});
  // With the service day starting at hour 0 there are no early hours before it, so a departure at
  // 00:30 is no longer a night trip.
  h.config.service_day_start_hour = 0;
  EXPECT_TRUE(h.run(g, {step_opr_009}).empty());
}

TEST(NightTrips, RepeatedTripIdCountsUnderItsLastRecordsRoute) {
  // Both records carry the id N1, while there is one set of stop times. The trip is counted once,
  // for R2.
  Feed f;
  f.trip("N1", "R1", "WK", "");
  f.trip("N1", "R2", "WK", "");
  f.stop_times("N1", {{"A", 1, 0, 23 * 3600}});
  Harness h;
  EXPECT_EQ(h.run(f, {step_opr_009}),
            (std::vector<std::string>{"OPR_009|Route|R2|-|stop_times.txt|departure_time|1 trips, 23:00-23:00|-|'R2' "
                                      "hattında 1 gece seferi var (ilk kalkış aralığı 23:00-23:00)."}));
}

// ---- trips that cover almost no distance

TEST(ShortTrip, StopDistanceOrShapeLength) {
  // Without a shape the distance is summed over neighbouring stops that both have coordinates.
  // GAPS has no such pair, as A and B are not joined across the stop between them, while
  // NOT_IN_TRIPS still measures its first pair. A distance of zero, as for SAME, is not reported.
  Feed f;
  f.route("R", 3);
  f.stop_km("A", 0, 0);
  f.stop_km("B", 0.05, 0);
  f.stop_km("FAR", 3, 0);
  f.stop("NOCOORD", std::nullopt, std::nullopt);
  const auto trip = [&](std::string id, std::string_view shape, std::vector<std::string> stops) {
    f.trip(id, "R", "WK", shape);
    f.unsequenced(id, stops);
  };
  trip("FIFTY", "", {"A", "B"});
  trip("SAME", "", {"A", "A"});
  // The stops are 3 km apart, but the shape's length of 0.05 km takes precedence and gives 50 m.
  // NO_GEOMETRY names a shape without a known length and is skipped, not measured by its stops.
  trip("SHORT_SHAPE", "SH", {"A", "FAR"});
  trip("NO_GEOMETRY", "NOSEG", {"A", "B"});
  trip("GAPS", "", {"A", "NOCOORD", "B"});
  trip("ONE_ROW", "", {"A"});
  trip("LONG", "", {"A", "FAR"});
  f.unsequenced("NOT_IN_TRIPS", {"A", "B", "NOCOORD"});
  Harness h;
  h.derived.shape_segments["SH"].total_km = 0.05;
  EXPECT_EQ(h.run(f, {step_opr_017}),
            (std::vector<std::string>{
                "OPR_017|Trip|FIFTY|-|trips.txt|-|50m|> 100m|'R' hattının seferi yalnızca 50m mesafe kapsıyor.",
                "OPR_017|Trip|NOT_IN_TRIPS|-|trips.txt|-|50m|> 100m|'NOT_IN_TRIPS' hattının seferi yalnızca 50m "
                "mesafe kapsıyor.",
                "OPR_017|Trip|SHORT_SHAPE|-|trips.txt|-|50m|> 100m|'R' hattının seferi yalnızca 50m mesafe "
                "kapsıyor."}));
}

// ---- conflicting accessibility and bicycle values

TEST(AccessConflict, WheelchairBeforeBicycles) {
  Feed f;
  f.route("Z", 3);
  f.r.routes.back().route_short_name = "Z1";
  const auto trip = [&](std::string_view route, std::optional<std::uint32_t> wheelchair,
                        std::optional<std::uint32_t> bikes) {
    f.trip(fmt::format("T{}", f.r.trips.size()), route, "WK", "");
    last_trip(f).wheelchair_accessible = wheelchair;
    last_trip(f).bikes_allowed = bikes;
  };
  // Z has both values of both fields, so it appears in each part of the result: wheelchair
  // conflicts of all routes come first, then bicycle conflicts by route. Just 1 and 2 contradict
  // each other; ZERO with 1 and 0 stays silent, and the 3 on A is ignored.
  trip("Z", 1u, 2u);
  trip("Z", 2u, 1u);
  trip("ZERO", 1u, std::nullopt);
  trip("ZERO", 0u, std::nullopt);
  trip("A", std::nullopt, 1u);
  trip("A", 3u, 2u);
  Harness h;
  EXPECT_EQ(h.run(f, {step_opr_010}),
            (std::vector<std::string>{
                "OPR_010|Route|Z|-|trips.txt|wheelchair_accessible|-|-|'Z1' kodlu hatta bazı seferler tekerlekli "
                "sandalye erişimli (1), bazıları erişimsiz (2) olarak işaretlenmiş.|route_label=Z1",
                "OPR_010|Route|A|-|trips.txt|bikes_allowed|-|-|'A' kodlu hatta bazı seferler bisiklete izin veriyor "
                "(1), bazıları vermiyor (2).|route_label=A",
                "OPR_010|Route|Z|-|trips.txt|bikes_allowed|-|-|'Z1' kodlu hatta bazı seferler bisiklete izin "
                "veriyor (1), bazıları vermiyor (2).|route_label=Z1"}));
}

// ---- feed coverage and reference use (after the one-direction step)

std::vector<std::string> coverage(const Feed& f) {
  // step_opr_013 goes on to the feed-wide checks after its own rule. Dropping OPR_013 here lets
  // those tests leave out directions without listing the notices that would follow.
  Harness h;
  std::vector<std::string> out;
  for (const auto& r : h.run(f, {step_opr_013}))
    if (!r.starts_with("OPR_013")) out.push_back(r);
  return out;
}

TEST(NoStopTimes, FeedWithTripsButNoRows) {
  Feed f;
  f.trip("T1", "", "WK", "");
  f.trip("T2", "", "WK", "");
  EXPECT_EQ(coverage(f), (std::vector<std::string>{"DQ_005b|Feed|-|-|stop_times.txt|-|-|-|Feed'deki hiçbir sefer "
                                                   "için stop_times kaydı bulunamadı."}));
  f.unsequenced("OTHER", {"A"});  // rows, but of no trip in trips.txt
  EXPECT_EQ(rules_of(coverage(f)), (std::vector<std::string>{"DQ_005b"}));
  // A row for one of the two trips is enough to silence the notice. A feed without trips is silent
  // as well, as the last line checks.
  f.unsequenced("T2", {"A"});
  EXPECT_TRUE(coverage(f).empty());
  EXPECT_TRUE(coverage(Feed{}).empty());
}

struct CoordCase {
  // observed is the percentage as it is printed, without the sign.
  const char* name;
  int stops;
  int missing;
  std::string observed;  // empty: not reported
};

class MissingCoordinates : public ::testing::TestWithParam<CoordCase> {};

TEST_P(MissingCoordinates, MoreThanHalf) {
  const CoordCase& c = GetParam();
  Feed f;
  for (int i = 0; i < c.stops; ++i) {
    // Of the stops without a position, odd ones keep a latitude and even ones have neither value.
    // Both kinds count as missing.
    if (i < c.missing)
      f.stop(fmt::format("S{}", i), i % 2 ? std::optional<double>(41.0) : std::nullopt, std::nullopt);
    else
      f.stop(fmt::format("S{}", i), 41.0, 29.0);
  }
  const auto got = coverage(f);
  if (c.observed.empty()) {
    EXPECT_TRUE(got.empty());
    return;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], fmt::format("DQ_005c|Feed|-|-|stops.txt|-|{0}%|≤ %50|Duraksaların %{0}'ında koordinat eksik — "
                                "coğrafi analiz kısıtlı.",
                                c.observed));
}

// Exactly half is still accepted. 2 of 3 is 66.7 and prints as 67; 5 of 8 is 62.5 and goes to the
// even 62. A feed with no stops has no share and gives no notice.
INSTANTIATE_TEST_SUITE_P(Shares, MissingCoordinates,
                         ::testing::Values(CoordCase{"half", 4, 2, ""}, CoordCase{"three_quarters", 4, 3, "75"},
                                           CoordCase{"two_thirds", 3, 2, "67"}, CoordCase{"tie_to_even", 8, 5, "62"},
                                           CoordCase{"none", 0, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

void agency(Feed& f, std::optional<std::string> id, std::string name) {
  k2::agency::AgencyRecord a;
  a.agency_id = std::move(id);
  a.agency_name = std::move(name);
  a.line = f.r.agency.size() + 2;
  f.r.agency.push_back(std::move(a));
}

void route_of(Feed& f, std::string id, std::optional<std::string> agency_id) {
  f.route(std::move(id), 3);
  f.r.routes.back().agency_id = std::move(agency_id);
}

// In the first feed a blank agency_id falls to the single agency, which is therefore used. In the
// second the route names A2, so A1 is unused, and it is quoted by its id as its name is empty.
// With several agencies a route without an id vouches for none of them, and the agency without an
// id is not reported.
TEST(UnusedAgency, OnlyAgencyOwnsRoutesWithoutAgencyId) {
  Feed one;
  agency(one, std::string("A1"), "Tek");
  route_of(one, "R1", std::string(" "));
  EXPECT_TRUE(coverage(one).empty());
  Feed wrong;
  agency(wrong, std::string("A1"), "");
  route_of(wrong, "R1", std::string("A2"));
  EXPECT_EQ(coverage(wrong), (std::vector<std::string>{"DQ_010|Agency|A1|2|agency.txt|agency_id|A1|-|'A1' "
                                                       "işleticisi hiçbir hatta kullanılmıyor."}));
  Feed two;
  agency(two, std::string("A1"), "Birinci");
  agency(two, std::nullopt, "Kimliksiz");
  agency(two, std::string("A2"), "İkinci Şirket");
  route_of(two, "R1", std::string("A1"));
  route_of(two, "R2", std::nullopt);
  EXPECT_EQ(coverage(two), (std::vector<std::string>{"DQ_010|Agency|A2|4|agency.txt|agency_id|A2|-|'İkinci Şirket' "
                                                     "işleticisi hiçbir hatta kullanılmıyor."}));
}

TEST(RouteWithoutShape, PerRouteRecordAndNotForZoneTrips) {
  Feed f;
  for (const char* r : {"SHAPED", "BARE", "BARE", "ZONES", "UNUSED"}) {
    f.route(r, 3);
    f.r.routes.back().line = f.r.routes.size() + 1;
  }
  // Just the first BARE record gets a short name, so the two notices differ in their label as well
  // as in their line.
  f.r.routes[1].route_short_name = "B1";
  f.trip("S1", "SHAPED", "WK", "");
  // One trip with a shape is enough for SHAPED, whichever of its trips it is. UNUSED has no trips
  // and is not reported.
  f.trip("S2", "SHAPED", "WK", "SH");
  f.trip("S3", "SHAPED", "WK", "");
  f.trip("B", "BARE", "WK", "");
  f.trip("Z", "ZONES", "WK", "");
  // The 50 ties this call to the flex entry stored under the same number below. Its location group
  // makes Z a zone trip, so ZONES is not blamed for having no shape.
  f.stop_times("Z", {{"", k6_fixture::NO_SEQ, 50}});
  k2::stop_times::StopTimeFlex flex;
  flex.location_group_id = platform::SmallStr("G");
  f.r.stop_times_index.flex[50] = flex;
  f.unsequenced("S1", {"A"});
  EXPECT_EQ(coverage(f), (std::vector<std::string>{
                             "RTS_017|Route|BARE|3|routes.txt|route_id|-|-|'B1' hattının hiçbir seferinde shape_id "
                             "tanımlı değil — harita gösterimi kısıtlı.",
                             "RTS_017|Route|BARE|4|routes.txt|route_id|-|-|'BARE' hattının hiçbir seferinde shape_id "
                             "tanımlı değil — harita gösterimi kısıtlı."}));
}

TEST(TripsWithoutDirection, BidirectionalRoutesOnly) {
  Feed f;
  f.route("R", 3);
  f.r.routes.back().route_short_name = "7";
  const auto trip = [&](std::string_view route, std::optional<std::uint32_t> dir, std::uint64_t line) {
    f.trip(fmt::format("T{}", line), route, "WK", "SH");
    last_trip(f).direction_id = dir;
    last_trip(f).line = line;
  };
  trip("R", 0u, 2);
  trip("R", std::nullopt, 7);
  trip("R", 1u, 3);
  trip("R", std::nullopt, 4);
  trip("R", std::nullopt, 9);
  trip("ONE_WAY", 0u, 5);
  trip("ONE_WAY", std::nullopt, 6);
  std::vector<std::string> got;
  for (const auto& r : coverage(f))
    if (r.starts_with("TRP_012")) got.push_back(r);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "TRP_012|Route|R|4|trips.txt|direction_id|3|-|'7' kodlu hattın 3 seferinde yön bilgisi "
                     "(direction_id) girilmemiş — hat çift yönlü.|route_label=7"}));
}

TEST(TripsWithoutDirection, ManyTripsTalliedInBlocksAsInOnePass) {
  // Enough trips for the route tallies to be taken in several blocks: what a
  // route's first and last trips say must be joined across them.
  Feed f;
  for (const char* r : {"PAD", "TURNS", "LATE", "R", "SHAPED_LATE", "NEVER_SHAPED"}) f.route(r, 3);
  std::uint64_t line = 1;
  const auto trip = [&](std::string_view route, std::optional<std::uint32_t> dir, std::string_view shape) {
    f.trip(fmt::format("T{}", line), route, "WK", shape);
    last_trip(f).direction_id = dir;
    last_trip(f).line = line++;
  };
  // TURNS has one direction before the 400 PAD trips and the other after them, so it must not be
  // reported as one-way. R likewise has a trip without direction on either side: the count must
  // come to 2 and the line must be that of the first.
  trip("TURNS", 0u, "SH");
  trip("R", std::nullopt, "SH");  // line 2
  trip("R", 0u, "SH");
  trip("SHAPED_LATE", 0u, "");
  trip("NEVER_SHAPED", 0u, "");
  for (int i = 0; i < 400; ++i) trip("PAD", 0u, "SH");
  trip("TURNS", 1u, "SH");
  trip("LATE", 1u, "SH");
  trip("R", std::nullopt, "SH");
  trip("R", 1u, "SH");
  // The one shape of this route comes on its last trip and must clear the record begun before the
  // padding. NEVER_SHAPED has none on either side.
  trip("SHAPED_LATE", 0u, "SH");
  trip("NEVER_SHAPED", 0u, "");
  Harness h;
  std::vector<std::string> got;
  for (const auto& r : h.run(f, {step_opr_013}))
    if (!r.starts_with("DQ_")) got.push_back(r.substr(0, r.find("|trips.txt")).substr(0, r.find("|routes.txt")));
  EXPECT_EQ(got, (std::vector<std::string>{"OPR_013|Route|LATE|-", "OPR_013|Route|NEVER_SHAPED|-",
                                           "OPR_013|Route|PAD|-", "OPR_013|Route|SHAPED_LATE|-",
                                           "RTS_017|Route|NEVER_SHAPED|0", "TRP_012|Route|R|2"}));
  // The harness clears its notices, so a second run on the same feed gives the same result. The
  // count of 2 is looked up right behind the field name.
  for (const auto& r : h.run(f, {step_opr_013}))
    if (r.starts_with("TRP_012")) {
      EXPECT_NE(r.find("|direction_id|2|"), std::string::npos) << r;
    }
}

TEST(SingleTripBlocks, OnlyWhenNoBlockGroupsTwoTrips) {
  // Both trips have block B. Under one service they form a group of two and nothing is reported;
  // with SAT for the second the same code counts as two blocks of one trip each, hence 2 trips and
  // 2 blocks. T3 and T4 do not enter the count.
  const auto feed = [](std::string_view service_of_second) {
    Feed f;
    f.route("R", 3);
    f.trip("T1", "R", "WK", "SH");
    last_trip(f).block_id = test_support::intern(f.r.trip_intern.block_id, "B");
    f.trip("T2", "R", service_of_second, "SH");
    last_trip(f).block_id = test_support::intern(f.r.trip_intern.block_id, "B");
    f.trip("T3", "R", "WK", "SH");
    last_trip(f).block_id = 999;  // outside the table: not a block
    f.trip("T4", "R", "WK", "SH");
    // One row of a known trip keeps the notice about missing stop times out of the result.
    f.unsequenced("T1", {"A"});
    return f;
  };
  EXPECT_TRUE(coverage(feed("WK")).empty());
  EXPECT_EQ(coverage(feed("SAT")),
            (std::vector<std::string>{"TRP_015|Feed|-|-|trips.txt|block_id|2|-|block_id taşıyan 2 seferin her biri "
                                      "kendi bloğunda tek — 2 blok kodunun hiçbiri iki seferi gruplamıyor, alan "
                                      "fiilen trip_id kopyası.|trips_with_block=2"}));
  // A feed that does not use blocks at all has nothing to report.
  Feed none;
  none.trip("T1", "R", "WK", "SH");
  none.unsequenced("T1", {"A"});
  EXPECT_TRUE(coverage(none).empty());
}

}  // namespace
