/*
 * Checks the shape notices of check_geo_shapes: jumps between consecutive points (GEO_006) and
 * points near 0,0 (GEO_017). Jumps are read from segment lengths in the derived data, which the
 * tests fill in directly, while the points near 0,0 come from the feed's own shape rows. One run
 * can therefore use different shapes for each rule, with the jump notices first.
 */
#include "pipeline/src/k6_analytics/geo_shapes.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Feed;

using Segments = std::vector<std::pair<std::string, std::vector<double>>>;

// Stores the given lengths under their shape ids and runs the check with default settings. A shape
// can have segments here without having points in the feed.
std::vector<std::string> run(const Feed& f, const Segments& segments = {}, const RailIndex& rail = {}) {
  gtfs_pipeline::k5_derived::DerivedData derived;
  for (const auto& [id, km] : segments) derived.shape_segments[id].segment_km = km;
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_geo_shapes(f.r, derived, gtfs_config::ValidatorConfig{}, rail, out, counter);
  return k6_fixture::render_all(out);
}

std::size_t count(const std::vector<std::string>& rendered, std::string_view rule) {
  std::size_t n = 0;
  for (const auto& s : rendered) n += s.find(rule) != std::string::npos;
  return n;
}

TEST(GeoShapes, JumpBetweenTheLimitAndThreeTimesIt) {
  struct Case {
    double km;
    bool rail;
    bool reported;
  };
  const double nan = std::nan("");
  // A jump is reported above the limit and up to three times the limit inclusive: 10 to 30 km
  // normally, 30 to 90 km for rail. Longer segments and NaN give no GEO_006.
  const Case cases[] = {
      {10.0, false, false}, {10.01, false, true}, {30.0, false, true}, {30.01, false, false}, {95, false, false},
      {25, true, false},    {85, true, true},     {90, true, true},    {90.01, true, false},  {nan, false, false},
  };
  for (const Case& c : cases) {
    RailIndex rail;
    if (c.rail) rail.shapes.insert("S");
    EXPECT_EQ(count(run(Feed{}, {{"S", {c.km}}}, rail), "GEO_006"), c.reported ? 1u : 0u)
        << c.km << (c.rail ? " rail" : " bus");
  }
}

TEST(GeoShapes, JumpNoticesShapeByShapeInSegmentOrder) {
  // T is given first but S is reported first. Segment k joins points k and k + 1, so the 12.004 at
  // index 2 of S reads 2→3; the 0.1 between takes no notice number but still counts as a segment.
  EXPECT_EQ(run(Feed{}, {{"T", {12.0}}, {"S", {10.5, 0.1, 12.004}}}),
            (std::vector<std::string>{
                "k6/GEO_006#1|GEO_006|S|-|shape_pt_lat|shape_pt_lon|10.50 km (segment 0→1)|'S' güzergahının 0→1. "
                "segmentinde 10.50km atlama — eşik 10km.",
                "k6/GEO_006#2|GEO_006|S|-|shape_pt_lat|shape_pt_lon|12.00 km (segment 2→3)|'S' güzergahının 2→3. "
                "segmentinde 12.00km atlama — eşik 10km.",
                "k6/GEO_006#3|GEO_006|T|-|shape_pt_lat|shape_pt_lon|12.00 km (segment 0→1)|'T' güzergahının 0→1. "
                "segmentinde 12.00km atlama — eşik 10km."}));
  RailIndex rail;
  rail.shapes.insert("R");
  // 40.125 has an exact binary value, so two decimals is a true tie; it goes to the even digit and
  // prints as 40.12, not 40.13.
  const auto out = run(Feed{}, {{"R", {40.125}}}, rail);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("40.12 km (segment 0→1)|'R' güzergahının 0→1. segmentinde 40.12km atlama — eşik 30km."),
            std::string::npos);
}

TEST(GeoShapes, NullIslandOncePerShapeAfterTheJumps) {
  Feed f;
  for (std::uint32_t i = 0; i < 3; ++i) {
    f.shape_point("N", 0.05, 0.02, i + 1);
    f.r.shapes.back().line = 10 + i;
  }
  f.shape_point("OUT", 0.05, 0.2, 1);
  f.shape_point("OUT", 0.0, -0.0999999, 2);
  f.r.shapes.back().line = 20;
  f.shape_point("NAN", std::nan(""), 0.0, 1);
  const auto out = run(f, {{"J", {11.0}}, {"N", {0.0, 0.0}}});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NE(out[0].find("GEO_006"), std::string::npos);
  EXPECT_EQ(out[1],
            "k6/GEO_017#2|GEO_017|N|10|shape_pt_lat|shape_pt_lon|0.050000,0.020000|'N' şeklinde Null Island "
            "yakınında nokta bulundu (0.050000,0.020000) — GPS veri hatası olabilir.");
  EXPECT_NE(out[2].find("|GEO_017|OUT|20|"), std::string::npos);
}

}  // namespace
