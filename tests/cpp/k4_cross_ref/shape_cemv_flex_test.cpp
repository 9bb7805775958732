/*
 * Drives three feed checks on records built by hand in memory: shape distances against trip
 * distances, contactless-payment flags against fare data, and overlaps between flexible-service
 * zones. Helpers fill an EntityRecords, run_section runs one check over it, and the notices that
 * come back are compared by brief text, rule id or full message. The stop-time helpers must append
 * rows before they record a trip's range, because the range is taken from the row count. Geometry
 * is also tested without a section, by calling zones_intersect on zones whose bounding boxes are
 * worked out here. Most tests are tables of named cases, with SCOPED_TRACE naming the case that
 * failed.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipeline/src/k4_cross_ref/cemv_fares.hpp"
#include "pipeline/src/k4_cross_ref/flex_zone_overlap.hpp"
#include "pipeline/src/k4_cross_ref/stm_shape_dist.hpp"
#include "tests/cpp/k4_cross_ref/sections_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using namespace k4_sections_test;
using namespace gtfs_pipeline::k4_cross_ref;
using gtfs_pipeline::k1_parse::LocationGeometry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Used for a shape point that carries no distance; stop-time rows use a float NaN in the same way.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

void add_shape_point(EntityRecords& r, std::string_view shape, double dist) {
  // Points hold the number intern gives for the shape's name, so two calls with "SH" must yield
  // the same number for their points to count as one shape.
  std::uint32_t n = intern(r.shape_ids, shape);
  auto& p = r.shapes.emplace_back();
  p.shape_id = n;
  p.shape_dist_traveled = dist;
}

// Appends one stop-time row per distance and registers them as the rows of the trip. Everything
// for a trip has to go in one call: the range is a single contiguous block, and a second call for
// the same trip would replace the first range.
void add_rows(EntityRecords& r, std::string_view trip, std::vector<float> dists) {
  auto& idx = r.stop_times_index;
  // Read before the loop adds rows. For three distances per trip, the first trip gets the range
  // {0, 3} and the second {3, 6}, with the end not included.
  const auto first = static_cast<std::uint32_t>(idx.rows.size());
  for (float d : dists) {
    gtfs_pipeline::k2::stop_times::CompactStopTime row;
    row.shape_dist_traveled = d;
    row.line = static_cast<std::uint32_t>(idx.rows.size() + 2);
    idx.rows.push_back(row);
  }
  idx.trip_ranges[SmallStr(trip)] = {first, static_cast<std::uint32_t>(idx.rows.size())};
}

// Both trips share the shape and the distances, so one expected notice, naming T1, proves that a
// shape is reported once and not once per trip. The ratio is the trip's largest distance over the
// shape's: 10 / 10000 = 0.001 lies below the band, while 250.5 / 100 = 2.505 lies just above it.
TEST(ShapeDistSection, RatiosOutsideTheBandOncePerShape) {
  struct Case {
    const char* name;
    double shape_max;
    std::vector<float> trip;
    std::vector<std::string> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The bounds 0.4 and 2.5 themselves still pass. NaN entries must not spoil a trip's maximum, as
  // {nan, 250.5} shows, and a trip with nothing but NaN, or a shape whose largest distance is 0,
  // gives no ratio to judge and so no notice.
  const std::vector<Case> cases = {
      {"metres against kilometres", 10000.0, {0.0f, 4.0f, 10.0f}, {"STM_024 T1 - shape_dist_traveled 10.00 10000.00"}},
      {"ratio 0.4 passes", 100.0, {40.0f}, {}},
      {"ratio 2.5 passes", 100.0, {250.0f}, {}},
      {"ratio above 2.5", 100.0, {nan, 250.5f}, {"STM_024 T1 - shape_dist_traveled 250.50 100.00"}},
      {"no trip distances", 100.0, {nan, nan}, {}},
      {"shape without distances", 0.0, {10.0f}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntityRecords r;
    // The NaN point comes first on purpose. Comparisons with NaN are false, so a maximum that
    // simply started from this value would never move on to shape_max.
    add_shape_point(r, "SH", NaN);
    add_shape_point(r, "SH", c.shape_max);
    add_trip(r, "T1", "R", "", "SH");
    add_trip(r, "T2", "R", "", "SH");
    add_rows(r, "T1", c.trip);
    add_rows(r, "T2", c.trip);
    const auto out = run_section(check_stm_shape_dist, r);
    EXPECT_THAT(brief(out.notices), ElementsAreArray(c.expected));
  }
  // One failing trip again, this time for the full text. The ratio 0.001 is printed with two
  // decimals and therefore reads 0.00.
  EntityRecords r;
  add_shape_point(r, "SH", 10000.0);
  add_trip(r, "T1", "R", "", "SH");
  add_rows(r, "T1", {10.0f});
  const auto out = run_section(check_stm_shape_dist, r);
  // An assertion and not an expectation, since the next statement indexes the first notice.
  ASSERT_EQ(out.notices.size(), 1u);
  EXPECT_EQ(out.notices[0].message,
            "'T1' seferinin stop_times.txt'teki shape_dist_traveled (max 10.00) ile shape 'SH' toplam mesafesi "
            "(10000.00) arasındaki oran 0.00× — birim uyumsuzluğu (metre/ayak/km karışımı) olabilir.");
}

// Many shapes and trips, the points of one shape spread through the file:
// each shape is reported once, for its first trip out of the band in trip
// order, and the shape's total is its largest distance wherever it lies.
TEST(ShapeDistSection, FirstTripOutOfTheBandOfEachShapeAmongMany) {
  EntityRecords r;
  constexpr int SHAPES = 40, POINTS = 5000, TRIPS = 3000;
  // Points form the outer loop, so neighbouring entries belong to different shapes. The largest
  // distance, 100, sits at point 2500 in the middle of each shape; the other points reach at most
  // 96, so taking the last point as the total would give a wrong ratio.
  for (int p = 0; p < POINTS; ++p)
    for (int s = 0; s < SHAPES; ++s) add_shape_point(r, fmt::format("S{}", s), p == 2500 ? 100.0 : p % 97);
  std::vector<std::string> expected;
  std::vector<bool> reported(SHAPES, false);
  for (int t = 0; t < TRIPS; ++t) {
    // 7 and 40 share no factor, so any 40 trips in a row visit each shape once. The parity of s
    // follows that of t, hence only the 20 odd-numbered shapes ever get a trip out of the band,
    // the first being T81 on S7 (567 % 40).
    const int s = (t * 7) % SHAPES;
    // Out of the band from the shape's third trip on, every other trip.
    const bool out = t / SHAPES >= 2 && t % 2 == 1;
    const std::string trip = fmt::format("T{}", t), shape = fmt::format("S{}", s);
    add_trip(r, trip, "R", "", shape);
    // Against the shape total of 100, 300 gives a ratio of 3 and is out, while 150 gives 1.5 and
    // stays inside.
    add_rows(r, trip, {1.0f, out ? 300.0f : 150.0f});
    // Records only the first offending trip of a shape. Because the loop runs in trip order, the
    // list is also in the order the section must report in.
    if (out && !reported[s]) {
      reported[s] = true;
      expected.push_back(fmt::format("STM_024 {} - shape_dist_traveled {} 100.00", trip, out ? "300.00" : ""));
    }
  }
  const auto out = run_section(check_stm_shape_dist, r);
  EXPECT_THAT(brief(out.notices), ElementsAreArray(expected));
}

// Settings for cemv_feed. The defaults describe a feed with no flags, one fare product and a
// medium that is not contactless; an empty optional leaves the flag unset, which differs from a
// flag of 2.
struct CemvFeed {
  std::optional<std::uint32_t> agency_flag;
  std::optional<std::uint32_t> route_flag;
  bool products = true;
  bool contactless = false;
};

// Builds one agency, one route R1, one medium M1 and, if wanted, a product P1 sold on M1. The
// medium is added even without products, so the case with products turned off tests the lack of
// products alone.
EntityRecords cemv_feed(const CemvFeed& f) {
  EntityRecords r;
  r.agency.emplace_back().cemv_support = f.agency_flag;
  auto& route = r.routes.emplace_back();
  route.route_id = "R1";
  route.cemv_support = f.route_flag;
  if (f.products) {
    auto& p = r.fare_products.emplace_back();
    p.fare_product_id = "P1";
    p.fare_media_id = "M1";
  }
  auto& m = r.fare_media.emplace_back();
  m.fare_media_id = "M1";
  // Type 3 is what makes the medium contactless for the check; 2 is some other medium.
  m.fare_media_type = f.contactless ? 3u : 2u;
  return r;
}

// A flag of 1 without a contactless medium gives XFL_028 for the agency and XFL_029 for the route,
// and a contactless medium without flags gives XFL_030. Without fare products there is nothing to
// compare the flags with, so both flags stay unreported.
TEST(CemvSection, FeedLevelFlags) {
  struct Case {
    const char* name;
    CemvFeed feed;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"agency flag, no contactless medium", {1u, std::nullopt}, {"XFL_028"}},
      {"agency and route flags", {1u, 1u}, {"XFL_028", "XFL_029"}},
      {"flag without fare products", {1u, 1u, false}, {}},
      {"contactless medium without flags", {std::nullopt, std::nullopt, true, true}, {"XFL_030"}},
      {"contactless medium and a flag", {1u, std::nullopt, true, true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = run_section(check_cemv_fares, cemv_feed(c.feed));
    EXPECT_THAT(test_support::rule_ids(out.notices), ElementsAreArray(c.expected));
    // These notices concern the feed as a whole, so they carry an empty file name and no line.
    for (const auto& n : out.notices) {
      EXPECT_EQ(n.file, "");
      EXPECT_FALSE(n.line.has_value());
    }
  }
}

// R1 is flagged 2 while P1 is sold on a contactless medium. XFL_027 depends on whether the leg
// rule for P1 reaches the route: through its network, through an area where one of its trips
// stops, or because the rule names neither.
TEST(CemvSection, RoutesFlaggedOffWhereFaresV2SellsContactless) {
  struct Case {
    const char* name;
    std::optional<std::string> rule_network, rule_area, route_network;
    bool stops_in_area;
    bool fires;
  };
  const std::vector<Case> cases = {
      {"network of the rule", "N1", std::nullopt, "N1", false, true},
      {"other network", "N1", std::nullopt, "N2", false, false},
      {"trip stopping in the rule's area", std::nullopt, "AR", std::nullopt, true, true},
      {"trip stopping elsewhere", std::nullopt, "AR", std::nullopt, false, false},
      {"rule applying everywhere", std::nullopt, std::nullopt, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A route flag of 2 does not count as support, so XFL_030 is expected in every case, ahead of
    // any XFL_027.
    EntityRecords r = cemv_feed({std::nullopt, 2u, true, true});
    r.routes[0].network_id = c.route_network;
    auto& leg = r.fare_leg_rules.emplace_back();
    leg.fare_product_id = "P1";
    leg.network_id = c.rule_network;
    leg.from_area_id = c.rule_area;
    auto& sa = r.stop_areas.emplace_back();
    sa.area_id = "AR";
    // T1 stops at S1 only. Putting S2 in the area instead leaves the rule with an area the trip
    // never touches.
    sa.stop_id = c.stops_in_area ? "S1" : "S2";
    add_trip(r, "T1", "R1");
    // Slot 0 holds the empty name, so S1 has number 1, the value the row's stop is set to below.
    r.stop_times_index.stop_intern = {SmallStr(), SmallStr("S1")};
    auto& ix = r.stop_times_index;
    ix.rows.emplace_back().stop = 1;
    ix.trip_ranges.emplace(SmallStr("T1"), std::pair(0u, 1u));
    // Called last, once the stop names, the row and the trip's range it has to draw on are in the
    // index.
    ix.build_trip_stops();
    const auto out = run_section(check_cemv_fares, r);
    std::vector<std::string> expected{"XFL_030"};
    if (c.fires) expected.push_back("XFL_027");
    // Stops the case on a mismatch, because the lines below read the second notice.
    ASSERT_THAT(test_support::rule_ids(out.notices), ElementsAreArray(expected));
    if (c.fires) {
      EXPECT_EQ(brief(out.notices[1]), "XFL_027 R1 - cemv_support - -");
      EXPECT_EQ(out.notices[1].message,
                "'R1' route'unda cEMV bayragi ile Fares v2 bilgisi farkli; GTFS precedence geregi Fares v2 bilgisi "
                "gecerlidir.");
    }
  }
}

// An axis-aligned square, closed by repeating its first point.
std::vector<std::pair<double, double>> square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Wraps rings into a LocationGeometry and works out its bounding box from the outer rings alone,
// as holes lie within them and cannot widen it. Holes are nested one level deeper than the outers:
// a list of rings for each polygon.
LocationGeometry zone(std::vector<std::vector<std::pair<double, double>>> outers,
                      std::vector<std::vector<std::vector<std::pair<double, double>>>> holes = {}) {
  LocationGeometry g;
  for (const auto& ring : outers)
    for (const auto& [x, y] : ring) {
      // The box can only grow here, so it fits the rings only if LocationGeometry starts with its
      // minima above and its maxima below the points. x is the longitude and y the latitude.
      g.min_lon = std::min(g.min_lon, x);
      g.max_lon = std::max(g.max_lon, x);
      g.min_lat = std::min(g.min_lat, y);
      g.max_lat = std::max(g.max_lat, y);
    }
  // Moved only after the loop has read the rings for the box.
  g.polygons = std::move(outers);
  g.holes = std::move(holes);
  return g;
}

TEST(FlexZoneGeometry, ZonesIntersectByCrossingOrContainmentButNotInHoles) {
  struct Case {
    const char* name;
    LocationGeometry a, b;
    bool intersect;
  };
  const auto big = square(0, 0, 10, 10);
  // The triangle case has overlapping boxes, but its long side runs along x + y = 4 while the
  // square's nearest corner sums to 6. In the case around the hole no edges cross, yet the ring
  // between hole and outer edge is shared. A two-point ring encloses no area, so it meets nothing
  // even though its line runs through the square.
  const std::vector<Case> cases = {
      {"crossing edges", zone({square(0, 0, 2, 2)}), zone({square(1, 1, 3, 3)}), true},
      {"one inside the other", zone({big}), zone({square(4, 4, 5, 5)}), true},
      {"apart", zone({square(0, 0, 1, 1)}), zone({square(2, 2, 3, 3)}), false},
      {"boxes overlap, rings do not", zone({{{0, 0}, {4, 0}, {0, 4}, {0, 0}}}), zone({square(3, 3, 4, 4)}), false},
      {"inside another zone's hole", zone({big}, {{square(2, 2, 8, 8)}}), zone({square(4, 4, 5, 5)}), false},
      {"across a hole's edge", zone({big}, {{square(2, 2, 8, 8)}}), zone({square(1, 4, 5, 5)}), true},
      {"around the hole, inside the outer ring", zone({big}, {{square(4, 4, 5, 5)}}), zone({square(2, 2, 8, 8)}), true},
      {"second polygon overlaps", zone({square(20, 20, 21, 21), square(0, 0, 2, 2)}), zone({square(1, 1, 3, 3)}), true},
      {"degenerate polygon", zone({{{0, 0}, {5, 5}}}), zone({square(1, 1, 3, 3)}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zones_intersect(c.a, c.b), c.intersect);
    // Swapped arguments must agree, which matters most for containment, where only one zone has
    // its points inside the other.
    EXPECT_EQ(zones_intersect(c.b, c.a), c.intersect);
  }
}

// One flexible stop-time row in short form. An empty location leaves location_id unset and a
// start_h of 99 leaves the window without a start; the end is set in any case.
struct FlexRow {
  std::string location;
  std::uint32_t start_h, start_m, end_h, end_m;
  std::optional<std::uint32_t> pickup_type{}, drop_off_type{};
};

// A template so that the requires test below depends on I. If the index type has no flex records,
// the other branch is then discarded without being compiled and the test fails with a message
// instead of breaking the build.
template <typename I>
void flex_case(const char* name, std::vector<std::vector<FlexRow>> trips, std::vector<std::string> expected,
               std::vector<std::string> messages = {}) {
  if constexpr (!requires(I i) { i.flex.begin()->second.start_pickup_drop_off_window; }) {
    FAIL() << "the stop-time index keeps no flexible-service records";
  } else {
    SCOPED_TRACE(name);
    EntityRecords r;
    I& idx = r.stop_times_index;
    for (std::size_t t = 0; t < trips.size(); ++t) {
      const auto first = static_cast<std::uint32_t>(idx.rows.size());
      for (const auto& fr : trips[t]) {
        gtfs_pipeline::k2::stop_times::CompactStopTime row;
        row.line = static_cast<std::uint32_t>(idx.rows.size() + 2);
        idx.rows.push_back(row);
        // Flexible fields are kept apart from the compact row and are keyed by its line number,
        // not by its position in rows.
        auto& f = idx.flex[row.line];
        if (!fr.location.empty()) f.location_id = SmallStr(fr.location);
        if (fr.start_h != 99) f.start_pickup_drop_off_window = {fr.start_h, fr.start_m, 0};
        f.end_pickup_drop_off_window = {fr.end_h, fr.end_m, 0};
        f.pickup_type = fr.pickup_type;
        f.drop_off_type = fr.drop_off_type;
      }
      idx.trip_ranges[SmallStr(fmt::format("T{}", trips.size() - t))] = {first,
                                                                         static_cast<std::uint32_t>(idx.rows.size())};
    }
    Options opt;
    // A, B and C overlap pairwise, FAR touches none of them, and A lies wholly inside the hole of
    // RING.
    opt.locations = {{"A", zone({square(0, 0, 2, 2)})},
                     {"B", zone({square(1, 1, 3, 3)})},
                     {"C", zone({square(1.5, 0, 4, 1.8)})},
                     {"FAR", zone({square(50, 50, 51, 51)})},
                     {"RING", zone({square(-10, -10, 10, 10)}, {{square(-5, -5, 5, 5)}})}};
    const auto out = run_section(check_flex_zone_overlap, r, opt);
    EXPECT_THAT(brief(out.notices), ElementsAreArray(expected));
    // Bounded by both lists, so a section that returns too few notices fails the comparison above
    // without an index past the end here.
    for (std::size_t k = 0; k < messages.size() && k < out.notices.size(); ++k)
      EXPECT_EQ(out.notices[k].message, messages[k]);
  }
}

using Index = gtfs_pipeline::k2::stop_times::StopTimesIndex;

// Windows that only touch at 10:00 do not overlap; one more minute is enough. The notice names the
// line of the pair's later row. In the case far beyond a day, 1193047 hours are 4294969200
// seconds, which in 32 bits would wrap to 1904, about half past midnight, and fall inside B's
// window from 0 to 2.
TEST(FlexZoneSection, OverlapsInSpaceTimeAndService) {
  flex_case<Index>("touching windows", {{{"A", 8, 0, 10, 0}, {"B", 10, 0, 12, 0}}}, {});
  flex_case<Index>("overlapping windows", {{{"A", 8, 0, 10, 1}, {"B", 10, 0, 12, 0}}},
                   {"STM_060 T1 3 location_id 'A' ve 'B' bölgeleri -"},
                   {"'T1' seferinde 'A' ve 'B' bölgeleri eşzamanlı örtüşüyor: geojson geometrileri kesişiyor, "
                    "pickup/drop-off pencereleri çakışıyor ve ikisi de aynı hizmeti sunuyor."});
  // A type of 1 means the service is not offered, so A only picks up and B only drops off, and
  // they share nothing although space and time overlap.
  flex_case<Index>("pickup only against drop-off only",
                   {{{"A", 8, 0, 12, 0, std::nullopt, 1u}, {"B", 8, 0, 12, 0, 1u, std::nullopt}}}, {});
  flex_case<Index>("same zone", {{{"A", 8, 0, 12, 0}, {"A", 9, 0, 12, 0}}}, {});
  flex_case<Index>("boxes apart", {{{"A", 8, 0, 12, 0}, {"FAR", 9, 0, 12, 0}}}, {});
  flex_case<Index>("zone in another zone's hole", {{{"RING", 8, 0, 12, 0}, {"A", 9, 0, 12, 0}}}, {});
  // All three pairs overlap, but a trip yields one notice, for the first pair in row order.
  flex_case<Index>("three overlapping rows: the first pair",
                   {{{"A", 8, 0, 12, 0}, {"B", 8, 0, 12, 0}, {"C", 8, 0, 12, 0}}},
                   {"STM_060 T1 3 location_id 'A' ve 'B' bölgeleri -"});
  // NOPE is not among the zones and B has no start. If B took part regardless, it would clash with
  // A.
  flex_case<Index>("unknown zone or missing bound take no part",
                   {{{"A", 8, 0, 12, 0}, {"NOPE", 8, 0, 12, 0}, {"B", 99, 0, 12, 0}}}, {});
  // Hours large enough to wrap 32-bit seconds still order correctly.
  flex_case<Index>("windows far beyond a day", {{{"A", 1193047, 0, 1193048, 0}, {"B", 0, 0, 2, 0}}}, {});
  // T1 is reported before T2 although its rows come later in the file.
  flex_case<Index>(
      "trips in byte order", {{{"A", 8, 0, 12, 0}, {"B", 8, 0, 12, 0}}, {{"B", 8, 0, 12, 0}, {"C", 8, 0, 12, 0}}},
      {"STM_060 T1 5 location_id 'B' ve 'C' bölgeleri -", "STM_060 T2 3 location_id 'A' ve 'B' bölgeleri -"});
}

}  // namespace
