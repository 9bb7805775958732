/*
 * Checks small K6 helpers against fixed answers: geometry on polylines, lookups through a
 * stop-time index, date arithmetic, letter case and short texts. Tables of cases drive some of the
 * pure functions, while helpers that read a feed get a Feed filled in memory, passed directly or
 * first through StopTimesIndex::build. Many distances are compared exactly, which works because
 * the inputs give an exact result or the expected value comes from the same haversine_km. Each
 * test builds its own data, so their order does not matter.
 */
#include "pipeline/src/k6_analytics/helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipeline/src/k5_derived/calendar_bitmap.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Feed;
namespace k2 = gtfs_pipeline::k2;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(K6ProjectArc, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<LatLon> points;
    std::vector<double> cum;
    LatLon query;
    double expected;
  };
  // In the equal-distance row the query projects to the middle of both legs, at 5 on the first and
  // 15 on the second, so 5 shows that a tie does not replace the earlier hit.
  const Case cases[] = {
      {"one point has no segment", {{1, 1}}, {7}, {2, 2}, 0.0},
      {"degenerate segment projects to its start", {{1, 1}, {1, 1}}, {5, 7}, {1.5, 1.5}, 5.0},
      {"beyond the last point clamps to its distance", {{0, 0}, {0, 1}}, {0, 100}, {0, 2}, 100.0},
      {"before the first point clamps to its distance", {{0, 0}, {0, 1}}, {3, 100}, {0, -2}, 3.0},
      // Both legs lie exactly 111 km from the query: the earlier one wins.
      {"equal distances keep the earlier segment", {{0, 0}, {0, 1}, {0, 0}}, {0, 10, 20}, {1, 0.5}, 5.0},
      {"a NaN distance never wins", {{NaN, NaN}, {0, 0}, {0, 1}}, {0, 0, 10}, {0, 0.5}, 5.0},
      // The longitude scale is floored at the pole, so the segment is not degenerate.
      {"pole keeps a positive longitude scale", {{90, 0}, {90, 1}}, {0, 10}, {90, 0.5}, 5.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(project_arc_km(c.points, c.cum, c.query.first, c.query.second), c.expected) << c.name;
}

// A limit of 1e9 would turn the two non-zero distances into 0 if it applied, so these checks show
// that a single point bypasses it.
TEST(K6SegMinDist, SinglePointIsAlwaysTheHaversineDistance) {
  const std::vector<LatLon> one{{41.0, 29.0}};
  EXPECT_EQ(seg_min_dist_km(one, 41.0, 29.0, 84.0, 1e9), 0.0);
  EXPECT_EQ(seg_min_dist_km(one, 41.01, 29.0, 84.0, 1e9), haversine_km(41.01, 29.0, 41.0, 29.0));
  EXPECT_GT(seg_min_dist_km(one, 41.01, 29.0, 84.0, 1e9), 1.0);
}

TEST(K6SegMinDist, LimitIsInclusiveAndOtherwiseTheNearestProjectedPoint) {
  // At the equator with kx = 111 the query lies exactly 111 km from the
  // segment's midpoint: d^2 = 12321 km^2.
  const std::vector<LatLon> line{{0, 0}, {0, 1}};
  // The last argument is a squared limit: a segment at or under it gives 0 at once instead of a
  // distance.
  EXPECT_EQ(seg_min_dist_km(line, 1, 0.5, 111, 12321.0), 0.0);
  EXPECT_EQ(seg_min_dist_km(line, 1, 0.5, 111, 12320.999), haversine_km(1, 0.5, 0, 0.5));
  // The first segment is within the limit; a later NaN segment is never reached.
  const std::vector<LatLon> early{{0, 0}, {0, 1}, {NaN, NaN}};
  EXPECT_EQ(seg_min_dist_km(early, 0.001, 0.5, 111, 0.25), 0.0);
  // Beyond the end the nearest point is the clamped end.
  EXPECT_EQ(seg_min_dist_km(line, 0, 3, 111, 0.01), haversine_km(0, 3, 0, 1));
  // A degenerate segment measures to its start point; NaN segments never win.
  const std::vector<LatLon> mixed{{2, 2}, {2, 2}, {NaN, NaN}};
  EXPECT_EQ(seg_min_dist_km(mixed, 3, 3, 111, 0.01), haversine_km(3, 3, 2, 2));
}

TEST(K6StopIdOf, OutOfRangeGivesTheEmptyText) {
  Feed f;
  f.unsequenced("T", {"A", "B"});
  const StopTimesIndex idx = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
  EXPECT_EQ(stop_id_of(idx, 0), "A");
  EXPECT_EQ(stop_id_of(idx, 1), "B");
  EXPECT_EQ(stop_id_of(idx, 2), "");
  EXPECT_EQ(stop_id_of(idx, 0xFFFFFFFFu), "");
  EXPECT_EQ(stop_id_of(StopTimesIndex{}, 0), "");
}

TEST(K6ZoneOnlyTrips, EveryRowMustBeAZone) {
  Feed f;
  auto& st = f.r.stop_times_index;
  // Stores a flex record under a source line number, which must equal the third value of a
  // stop_times row below for the two to meet.
  const auto zone = [&](std::uint32_t line, bool group, bool location, bool booking) {
    k2::stop_times::StopTimeFlex flex;
    if (group) flex.location_group_id = platform::SmallStr("G");
    if (location) flex.location_id = platform::SmallStr("L");
    if (booking) flex.pickup_booking_rule_id = platform::SmallStr("B");
    st.flex[line] = flex;
  };
  EXPECT_TRUE(zone_only_trip_ids(f.r).empty());
  f.stop_times("ZONES", {{"", k6_fixture::NO_SEQ, 10}, {"", k6_fixture::NO_SEQ, 11}});
  zone(10, true, false, false);
  zone(11, false, true, false);
  // Both rows carry a location group, but the second also names stop S1, and that one row is
  // enough to drop the trip.
  f.stop_times("MIXED", {{"", k6_fixture::NO_SEQ, 20}, {"S1", k6_fixture::NO_SEQ, 21}});
  zone(20, true, false, false);
  zone(21, true, false, false);
  f.stop_times("BOOKING_ONLY", {{"", k6_fixture::NO_SEQ, 30}});
  zone(30, false, false, true);
  f.stop_times("NO_FLEX_RECORD", {{"", k6_fixture::NO_SEQ, 40}});
  // With no rows, a plain test of every row would hold vacuously; the trip must still stay out.
  st.trip_ranges[platform::SmallStr("EMPTY")] = {0, 0};
  const TextSet zones = zone_only_trip_ids(f.r);
  EXPECT_EQ(zones, TextSet({"ZONES"}));
}

TEST(K6GtfsJpFutureOnly, EarliestDateStrictlyAfterToday) {
  CalendarBitmap cal;
  const std::vector<std::uint32_t> a{20250110, 20250111}, b{20250105};
  cal.emplace("A", gtfs_pipeline::k5_derived::ServiceDates::from_dates(a));
  cal.emplace("B", gtfs_pipeline::k5_derived::ServiceDates::from_dates(b));
  cal.emplace("EMPTY", gtfs_pipeline::k5_derived::ServiceDates::from_dates({}));
  // The earliest date over all services counts: 20250105 from B comes before A's 20250110, and the
  // service without dates changes nothing.
  EXPECT_EQ(gtfs_jp_future_only_date(true, cal, 20250101), std::make_pair(true, 20250105u));
  EXPECT_FALSE(gtfs_jp_future_only_date(true, cal, 20250105).first);  // first day is today
  EXPECT_FALSE(gtfs_jp_future_only_date(true, cal, 0).first);
  EXPECT_FALSE(gtfs_jp_future_only_date(false, cal, 20250101).first);
  EXPECT_FALSE(gtfs_jp_future_only_date(true, CalendarBitmap{}, 20250101).first);
}

TEST(K6DayNumber, JulianDayOfYyyymmdd) {
  EXPECT_EQ(day_number(20000101), 2451545);
  EXPECT_EQ(day_number(20240229) + 1, day_number(20240301));
  // A year, month or day of 0 gives 0; 9999 splits into year 0, month 99 and day 99.
  for (std::uint32_t v : {0u, 9999u, 20240100u, 20240001u}) EXPECT_EQ(day_number(v), 0) << v;
  // Months above 12 run on into the next year, without wrapping.
  EXPECT_EQ(day_number(20241301), day_number(20250101));
  // Month 14 falls where February 2025 would, yet the step to month 15 is 30 days, not 28: here
  // the result follows the formula's arithmetic, not real month lengths.
  EXPECT_EQ(day_number(20241501) - day_number(20241401), 30);
  // The largest 32-bit value splits into year 429496, month 72 and day 95; a wrapped result could
  // fall below that of an ordinary date.
  EXPECT_GT(day_number(4294967295u), day_number(99991231));
  // Real dates agree with the calendar's day numbers.
  for (std::int64_t y : {1600, 1899, 1900, 2000, 2023, 2024, 2100, 9999})
    for (std::int64_t m = 1; m <= 12; ++m)
      for (std::int64_t d : {1, 15, 28}) {
        // Days 1, 15 and 28 exist in every month, so each combination is a real date; 1900 and
        // 2100 are not leap years, 1600 and 2000 are.
        const auto v = static_cast<std::uint32_t>(y * 10000 + m * 100 + d);
        EXPECT_EQ(day_number(v), gtfs_pipeline::k5_derived::julian_day(y, m, d)) << v;
      }
}

TEST(K6LetterCase, AllCapsAndAllLower) {
  struct Case {
    const char* text;
    bool caps;
    bool lower;
  };
  // The rows pin the thresholds: five letters for capitals (ABCD fails, ABCDE passes), three for
  // lower case (ab fails, abc passes). Digits, spaces and punctuation neither count nor
  // disqualify, but one letter of the other case does.
  const Case cases[] = {
      {"İSTANBUL OTOGARI", true, false},
      {"ABCD", false, false},
      {"ABCDE", true, false},
      {"ABCDe", false, false},
      {"A.B-C 1 D/E", true, false},
      {"abc", false, true},
      {"ab", false, false},
      {"çarşı", false, true},
      {"abc D", false, false},
      {"a1b2c3!", false, true},
      {"12345", false, false},
      {"東京駅前通り", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_all_caps(c.text), c.caps) << c.text;
    EXPECT_EQ(is_all_lower(c.text), c.lower) << c.text;
  }
}

TEST(K6StopShapeDistances, BoxLineAndRailLimit) {
  ShapeIndex shapes;
  auto& points = shapes.points;
  auto& boxes = shapes.bbox;
  points["LINE"] = {{41.0, 29.0}, {41.0, 29.1}};
  boxes["LINE"] = {41.0, 41.0, 29.0, 29.1};
  points["EMPTY"] = {};
  points["NOBOX"] = {{41.0, 29.0}, {41.0, 29.1}};
  points["RAIL"] = {{41.0, 29.0}, {41.0, 29.1}};
  boxes["RAIL"] = {41.0, 41.0, 29.0, 29.1};
  const TextSet rail{"RAIL"};
  const gtfs_config::ValidatorConfig cfg;
  // Kilometres per degree of longitude at latitude 41, about 83.8.
  const double kx = 111.0 * std::cos(41.0 * DEG_TO_RAD);

  // MISSING has no entry and EMPTY has no points, so both drop out and the other three keep the
  // order asked for.
  const std::vector<std::string_view> on{"LINE", "MISSING", "EMPTY", "NOBOX", "RAIL"};
  const auto near = stop_shape_distances(41.0, 29.05, kx, on, shapes, rail, cfg);
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[0].shape_id, "LINE");
  EXPECT_EQ(near[0].distance_km, 0.0);
  EXPECT_EQ(near[0].limit_km, 0.1);
  EXPECT_EQ(near[1].shape_id, "NOBOX");
  EXPECT_EQ(near[1].distance_km, 0.0);
  EXPECT_EQ(near[2].shape_id, "RAIL");
  EXPECT_EQ(near[2].limit_km, 0.2);

  // Far north of the box: the distance to the box, not to the line.
  const std::vector<std::string_view> box_only{"LINE"};
  const auto far = stop_shape_distances(41.5, 29.2, kx, box_only, shapes, rail, cfg);
  ASSERT_EQ(far.size(), 1u);
  // Clamping the stop into the box gives its corner (41.0, 29.1), more than 55 km away.
  EXPECT_EQ(far[0].distance_km, haversine_km(41.5, 29.2, 41.0, 29.1));
  // 99 m north: inside the widened box, so the polyline decides; above the
  // squared limit (0.0098 km^2), so the distance is measured, not 0.
  const auto beside = stop_shape_distances(41.0 + 0.099 / 111, 29.05, kx, box_only, shapes, rail, cfg);
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_GT(beside[0].distance_km, 0.098);
  EXPECT_LT(beside[0].distance_km, 0.1);
  // 0.098 squared is 0.009604, under 0.0098, so 0 comes back; 0.099 squared, 0.009801, was just
  // over.
  const auto within = stop_shape_distances(41.0 + 0.098 / 111, 29.05, kx, box_only, shapes, rail, cfg);
  EXPECT_EQ(within[0].distance_km, 0.0);
}

TEST(K6RowSelectors, FirstAndLastRows) {
  Feed f;
  f.stop_times("T", {{"A", 5}, {"B", k6_fixture::NO_SEQ}});
  const StopTimesIndex idx = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
  // A view into the feed's rows, so f has to outlive it.
  const auto rows = idx.trip_rows.at("T");
  using V = std::vector<std::string>;
  EXPECT_EQ(first_stop_ids(idx, rows, 1), V{"A"});
  EXPECT_EQ(last_stop_ids(idx, rows, 1), V{"B"});
  // Asking for more rows than the trip has gives them all, still in trip order.
  EXPECT_EQ(last_stop_ids(idx, rows, 3), (V{"A", "B"}));
  EXPECT_EQ(first_sequences(rows, 3), (V{"5", "0"}));
  EXPECT_EQ(last_sequences(rows, 1), V{"0"});
  EXPECT_EQ(first_stop_ids(idx, rows, 0), V{});
  EXPECT_EQ(hh_mm(7, 5), "07:05");
  EXPECT_EQ(hh_mm(25, 30), "25:30");
  // The 59 seconds are cut off, not rounded, and the hour runs on past 24.
  EXPECT_EQ(departure_text(25 * 3600 + 10 * 60 + 59), " 25:10 kalkışlı");
  // The two highest 32-bit values do not stand for a time, so they give no text.
  EXPECT_EQ(departure_text(4294967294u), "");
  EXPECT_EQ(departure_text(4294967295u), "");
}

}  // namespace
