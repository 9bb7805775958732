/*
 * Checks the notices of check_geo_shape_trip_analytics on shapes, stops and stop times: shapes
 * collapsed to one point, stops sharing coordinates, an oversized stop_times file, departures past
 * the service day, and trips or shapes with too many stops or points. Each test fills a Feed and
 * compares fully rendered notices, so ids, order and message text are all fixed. The run helper
 * calls both overloads of the check, with and without a prebuilt StopTimesIndex, and requires
 * equal results, which makes each scenario a test of both.
 */
#include "pipeline/src/k6_analytics/geo_shape_trips.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Call;
using k6_fixture::Feed;
namespace k2 = gtfs_pipeline::k2;

// Returns the notices of the overload that has no prebuilt index, after comparing them with those
// of the indexed one. Each call gets its own list and counter, because the counter numbers the
// notices and a shared one would make the ids differ.
std::vector<std::string> run(const Feed& f, const gtfs_config::ValidatorConfig& cfg = {}, const RailIndex& rail = {}) {
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_geo_shape_trip_analytics(f.r, cfg, rail, out, counter);
  // The stage's sorted trips give the same notices as a sort of its own.
  const StopTimesIndex st = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
  std::vector<gtfs_core::notice::Notice> indexed;
  std::uint32_t indexed_counter = 0;
  check_geo_shape_trip_analytics(f.r, cfg, rail, st, indexed, indexed_counter);
  EXPECT_EQ(k6_fixture::render_all(indexed), k6_fixture::render_all(out));
  EXPECT_EQ(indexed_counter, counter);
  return k6_fixture::render_all(out);
}

// Z2 comes first in the file but A1 is reported first: notices follow the shape id. ONE has a
// single point, which is not enough to be called collapsed, and NULL lies close to 0,0, where this
// rule stays silent. SPREAD fails on its third point alone, 2e-8 degrees from the first, while the
// 5e-9 offsets in Z2 are within the tolerance.
TEST(GeoShapeTrips, CollapsedShapes) {
  Feed f;
  f.shape_point("Z2", 41.0, 29.0, 1);
  f.shape_point("Z2", 41.0 + 5e-9, 29.0 - 5e-9, 2);
  f.shape_point("Z2", std::nan(""), 30.0, 3);  // not counted
  f.shape_point("A1", 40.5, 28.5, 1);
  f.shape_point("A1", 40.5, 28.5, 2);
  f.shape_point("A1", 40.5, 28.5, 3);
  f.shape_point("ONE", 40.0, 28.0, 1);
  f.shape_point("NULL", 0.05, 0.05, 1);
  f.shape_point("NULL", 0.05, 0.05, 2);
  f.shape_point("SPREAD", 40.0, 28.0, 1);
  f.shape_point("SPREAD", 40.0, 28.0, 2);
  f.shape_point("SPREAD", 40.0 + 2e-8, 28.0, 3);
  EXPECT_EQ(run(f), (std::vector<std::string>{
                        "k6/GEO_020#1|GEO_020|A1|-|shape_pt_lat|shape_pt_lon|40.500000,28.500000|'A1' şeklinin tüm 3 "
                        "noktası (40.500000,28.500000) koordinatında — dejenere geometri.",
                        "k6/GEO_020#2|GEO_020|Z2|-|shape_pt_lat|shape_pt_lon|41.000000,29.000000|'Z2' şeklinin tüm 2 "
                        "noktası (41.000000,29.000000) koordinatında — dejenere geometri."}));
}

TEST(GeoShapeTrips, CollapsedShapesMeasureFromTheirFirstPointInFileOrder) {
  // Enough points that they are read in many parts: a shape is collapsed when
  // every point lies near its first one in the file, wherever the parts fall.
  // NEAR's later points lie 1.8e-8 apart, each near its first point only.
  Feed f;
  // The 40000 points of BIG separate NEAR's first point from its other two. Measured from the
  // second point, the third would be 1.8e-8 away and NEAR would look spread out; measured from the
  // first, both are 9e-9 away.
  f.shape_point("NEAR", 40.0, 28.0, 1);
  for (std::uint32_t i = 0; i < 40000; ++i) f.shape_point("BIG", i == 0 ? 41.0 : 41.0 + 9e-9, 29.0, i + 1);
  f.shape_point("NEAR", 40.0 + 9e-9, 28.0, 2);
  f.shape_point("NEAR", 40.0 - 9e-9, 28.0, 3);
  EXPECT_EQ(run(f), (std::vector<std::string>{
                        "k6/GEO_020#1|GEO_020|BIG|-|shape_pt_lat|shape_pt_lon|41.000000,29.000000|'BIG' şeklinin tüm "
                        "40000 noktası (41.000000,29.000000) koordinatında — dejenere geometri.",
                        "k6/GEO_020#2|GEO_020|NEAR|-|shape_pt_lat|shape_pt_lon|40.000000,28.000000|'NEAR' şeklinin "
                        "tüm 3 noktası (40.000000,28.000000) koordinatında — dejenere geometri.",
                        "k6/SHP_026#3|SHP_026|BIG|-|-|40000|'BIG' şeklinde 40000 nokta var — harita render "
                        "performansını olumsuz etkiler."}));
}

TEST(GeoShapeTrips, SharedStopCoordinates) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> stops;
    bool station_on_shared = false;
    std::vector<std::string> expected;
  };
  // Coordinates are compared after rounding to six decimals: 41.0000001 and 41.0 meet, while
  // 41.0000004 and 41.0000006 round to 41.000000 and 41.000001. At least five stops are needed,
  // and the share must exceed 30%: 2 of 5 is 40% and reported, 3 of 10 is exactly 30% and not.
  const Case cases[] = {
      {"two of five share after rounding",
       {{41.0000001, 29.0}, {41.0, 29.0000004}, {41.1, 29.1}, {41.2, 29.2}, {41.3, 29.3}},
       false,
       {"k6/GEO_021#1|GEO_021|-|-|-|40%|2/5 durak (40%) koordinatını başka bir durakla paylaşıyor — sistematik "
        "koordinat sorunu."}},
      {"four at one point: too few", {{41.0, 29.0}, {41.0, 29.0}, {41.0, 29.0}, {41.0, 29.0}}, false, {}},
      {"rounding apart", {{41.0000004, 29.0}, {41.0000006, 29.0}, {41.1, 29.1}, {41.2, 29.2}, {41.3, 29.3}}, false, {}},
      {"exactly 30% is not above",
       {{41, 29}, {41, 29}, {41, 29}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}},
       false,
       {}},
      // A station on the shared point: four stops remain, below the minimum.
      {"stations are not counted", {{41.0, 29.0}, {41.0, 29.0}, {41.1, 29.1}, {41.2, 29.2}, {41.3, 29.3}}, true, {}},
  };
  for (const Case& c : cases) {
    Feed f;
    for (std::size_t i = 0; i < c.stops.size(); ++i) f.stop(fmt::format("S{}", i), c.stops[i].first, c.stops[i].second);
    if (c.station_on_shared) f.r.stops[0].location_type = 1;
    // A stop without a latitude must stay out of the total; counted, it would lift the four-stop
    // case to the minimum of five and turn 2/5 into 2/6.
    f.stop("NOCOORD", std::nullopt, 29.0);
    EXPECT_EQ(run(f), c.expected) << c.name;
  }
}

TEST(GeoShapeTrips, LargeStopTimesFile) {
  Feed f;
  gtfs_config::ValidatorConfig cfg;
  cfg.max_total_stop_times = 100;
  // Only the row count is set, with no stop times behind it, since the rule reads nothing else. A
  // count equal to the limit passes.
  f.r.stop_times_index.data_rows = 100;
  EXPECT_TRUE(run(f, cfg).empty());
  f.r.stop_times_index.data_rows = 101;
  EXPECT_EQ(run(f, cfg), (std::vector<std::string>{"k6/STM_044#1|STM_044|-|-|-|101|stop_times.txt'de 101 satır var — "
                                                   "WASM tüketicileri için ciddi bellek/performans riski."}));
}

TEST(GeoShapeTrips, DeparturesBeyondTheServiceDayWindow) {
  struct Case {
    const char* name;
    std::uint32_t start_hour;
    bool rail;
    std::uint32_t departure;
    std::string expected;
  };
  const std::uint32_t h = 3600;
  // A start hour of 3 gives a window of 24 + 3 = 27 hours, but 0 gives 26 rather than 24. Rail
  // trips get 48 hours. The last moment of the window still passes, so each limit is tried at the
  // exact hour and just beyond it.
  const Case cases[] = {
      {"27:00:00 passes", 3, false, 27 * h, ""},
      {"27:00:01", 3, false, 27 * h + 1,
       "k6/STM_045#1|STM_045|T|3|departure_time|27:00:01|'T' seferinde 27:00:01 kalkış saati — servis günü "
       "penceresini (27 saat) aşıyor."},
      {"start hour 0 gives 26 hours", 0, false, 26 * h + 60,
       "k6/STM_045#1|STM_045|T|3|departure_time|26:01:00|'T' seferinde 26:01:00 kalkış saati — servis günü "
       "penceresini (26 saat) aşıyor."},
      {"start hour 0 at 26:00:00", 0, false, 26 * h, ""},
      {"rail passes at 48:00:00", 3, true, 48 * h, ""},
      {"rail at 48:00:01", 3, true, 48 * h + 1,
       "k6/STM_045#1|STM_045|T|3|departure_time|48:00:01|'T' seferinde 48:00:01 kalkış saati — servis günü "
       "penceresini (48 saat) aşıyor."},
      {"unusable time is skipped", 3, false, 4294967294u, ""},
  };
  for (const Case& c : cases) {
    Feed f;
    f.stop_times("T", {{"A", 1, 2, 8 * h}, {"B", 2, 3, c.departure}, {"C", 3, 4, 9 * h}});
    gtfs_config::ValidatorConfig cfg;
    cfg.service_day_start_hour = c.start_hour;
    RailIndex rail;
    if (c.rail) rail.trips.insert("T");
    const auto out = run(f, cfg, rail);
    if (c.expected.empty())
      EXPECT_TRUE(out.empty()) << c.name;
    else
      EXPECT_EQ(out, std::vector<std::string>{c.expected}) << c.name;  // one notice per trip
  }
}

TEST(GeoShapeTrips, TripsWithManyStops) {
  Feed f;
  // Builds n calls at one stop and gives only the first a departure, the one quoted in the
  // message: 7 × 3600 + 5 × 60 reads as 07:05.
  const auto calls = [](std::size_t n, std::uint32_t first_departure) {
    std::vector<Call> out(n, Call{"S"});
    out[0].departure = first_departure;
    return out;
  };
  f.stop_times("T201", calls(201, 7 * 3600 + 5 * 60));
  f.stop_times("T200", calls(200, 0));
  f.stop_times("NOT_IN_TRIPS", calls(300, 0));
  f.stop_times("NO_DEPARTURE", calls(250, 0xFFFFFFFFu));
  // NOT_IN_TRIPS gets no trip row, and its 300 calls go unreported. NO_DEPARTURE is still
  // reported, with a message that leaves the time out. The notices follow trip ids, not the order
  // of insertion.
  for (const char* t : {"T201", "T200", "NO_DEPARTURE"}) f.trip(t, "R", "S", "");
  EXPECT_EQ(run(f), (std::vector<std::string>{
                        "k6/STM_043#1|STM_043|NO_DEPARTURE|-|-|250|'NO_DEPARTURE' seferinde 250 durak var — olası "
                        "veri birleştirme hatası.",
                        "k6/STM_043#2|STM_043|T201|-|-|201|'T201' 07:05 kalkışlı seferinde 201 durak var — olası "
                        "veri birleştirme hatası."}));
}

TEST(GeoShapeTrips, ShapesWithManyPoints) {
  Feed f;
  // The 1e-5 step keeps the points apart, so the collapsed check stays silent. EDGE has exactly
  // the default limit of 5000 points and passes; BIG goes over only through the NaN point added
  // next.
  for (std::uint32_t i = 0; i < 5000; ++i) f.shape_point("BIG", 41.0 + i * 1e-5, 29.0, i + 1);
  f.shape_point("BIG", std::nan(""), std::nan(""), 6000);  // counted too
  for (std::uint32_t i = 0; i < 5000; ++i) f.shape_point("EDGE", 40.0 + i * 1e-5, 29.0, i + 1);
  const auto out = run(f);
  EXPECT_EQ(out, (std::vector<std::string>{"k6/SHP_026#1|SHP_026|BIG|-|-|5001|'BIG' şeklinde 5001 nokta var — harita "
                                           "render performansını olumsuz etkiler."}));
}

// Shape number 0 and a number past the table both read as the empty text:
// counted apart for the collapsed check, as one shape for the point count.
TEST(GeoShapeTrips, ShapeNumbersThatReadAsTheEmptyText) {
  // The records are built by hand to set the shape number directly. Two points under each number
  // make two collapsed shapes, number 0 first although 1000 was added first. For the point count
  // they merge: 2 + 2 = 4 exceeds the limit of 3 set below, which neither reaches alone.
  Feed f;
  for (const std::uint32_t number : {1000u, 0u})
    for (std::uint32_t seq = 1; seq <= 2; ++seq) {
      k2::shapes::ShapePointRecord p;
      p.shape_id = number;
      p.shape_pt_lat = number == 0 ? 41.0 : 40.0;
      p.shape_pt_lon = number == 0 ? 29.0 : 28.0;
      p.shape_pt_sequence = seq;
      f.r.shapes.push_back(p);
    }
  gtfs_config::ValidatorConfig cfg;
  cfg.max_shape_points = 3;
  EXPECT_EQ(run(f, cfg),
            (std::vector<std::string>{
                "k6/GEO_020#1|GEO_020||-|shape_pt_lat|shape_pt_lon|41.000000,29.000000|'' şeklinin tüm 2 noktası "
                "(41.000000,29.000000) koordinatında — dejenere geometri.",
                "k6/GEO_020#2|GEO_020||-|shape_pt_lat|shape_pt_lon|40.000000,28.000000|'' şeklinin tüm 2 noktası "
                "(40.000000,28.000000) koordinatında — dejenere geometri.",
                "k6/SHP_026#3|SHP_026||-|-|4|'' şeklinde 4 nokta var — harita render performansını olumsuz etkiler."}));
}

// One feed triggers four rules at once, and the notices must come in the order of the steps:
// collapsed shapes, shared stop positions, file size, late departures. Five stops are used because
// fewer would not reach the minimum for GEO_021.
TEST(GeoShapeTrips, EmissionOrderAcrossSteps) {
  Feed f;
  f.shape_point("Z", 41.0, 29.0, 1);
  f.shape_point("Z", 41.0, 29.0, 2);
  for (int i = 0; i < 5; ++i) f.stop(fmt::format("S{}", i), 41.0, 29.0);
  f.r.stop_times_index.data_rows = 3000000;
  f.stop_times("T", {{"A", 1, 2, 30 * 3600}});
  const auto out = run(f);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NE(out[0].find("|GEO_020|"), std::string::npos);
  EXPECT_NE(out[1].find("|GEO_021|"), std::string::npos);
  EXPECT_NE(out[2].find("|STM_044|"), std::string::npos);
  EXPECT_NE(out[3].find("|STM_045|"), std::string::npos);
}

}  // namespace
