#include "pipeline/src/k6_analytics/geo_shapes.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Feed;

std::vector<std::string> run(const Feed& f, const RailIndex& rail = {}) {
  const gtfs_pipeline::k5_derived::DerivedData derived;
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
  const Case cases[] = {
      {9.99, false, false}, {10.01, false, true}, {29.99, false, true}, {30.01, false, false},
      {95, false, false},   {25, true, false},    {85, true, true},     {90.01, true, false},
  };
  for (const Case& c : cases) {
    Feed f;
    f.shape_km("S", {{0, 0}, {c.km, 0}});
    RailIndex rail;
    if (c.rail) rail.shapes.insert("S");
    EXPECT_EQ(count(run(f, rail), "GEO_006"), c.reported ? 1u : 0u) << c.km << (c.rail ? " rail" : " bus");
  }
}

TEST(GeoShapes, JumpNoticeNamesTheSegment) {
  Feed f;
  f.shape_km("S", {{0, 0}, {10.5, 0}, {10.6, 0}, {22.6, 0}});
  EXPECT_EQ(run(f), (std::vector<std::string>{
                        "k6/GEO_006#1|GEO_006|S|-|shape_pt_lat|shape_pt_lon|10.50 km (segment 0→1)|'S' güzergahının "
                        "0→1. segmentinde 10.50km atlama — eşik 10km.",
                        "k6/GEO_006#2|GEO_006|S|-|shape_pt_lat|shape_pt_lon|12.00 km (segment 2→3)|'S' güzergahının "
                        "2→3. segmentinde 12.00km atlama — eşik 10km."}));
}

TEST(GeoShapes, SegmentsFollowTheSequenceAndSkipPointsWithoutCoordinates) {
  Feed f;
  // File order B, A; sequence order A then B. The point without
  // coordinates does not break the chain.
  f.shape_point("S", k6_fixture::BASE_LAT + k6_fixture::dlat_km(12), k6_fixture::BASE_LON, 3);
  f.shape_point("S", std::nan(""), std::nan(""), 2);
  f.shape_point("S", k6_fixture::BASE_LAT, k6_fixture::BASE_LON, 1);
  const auto out = run(f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("12.00 km (segment 0→1)"), std::string::npos);
}

TEST(GeoShapes, NullIslandOncePerShapeAfterTheJumps) {
  Feed f;
  f.shape_km("J", {{0, 0}, {11, 0}});
  for (std::uint32_t i = 0; i < 3; ++i) {
    f.shape_point("N", 0.05, 0.02, i + 1);
    f.r.shapes.back().line = 10 + i;
  }
  f.shape_point("OUT", 0.05, 0.2, 1);
  f.shape_point("OUT", 0.0, -0.0999999, 2);
  f.r.shapes.back().line = 20;
  f.shape_point("NAN", std::nan(""), 0.0, 1);
  const auto out = run(f);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NE(out[0].find("GEO_006"), std::string::npos);
  EXPECT_EQ(out[1],
            "k6/GEO_017#2|GEO_017|N|10|shape_pt_lat|shape_pt_lon|0.050000,0.020000|'N' şeklinde Null Island "
            "yakınında nokta bulundu (0.050000,0.020000) — GPS veri hatası olabilir.");
  EXPECT_NE(out[2].find("|GEO_017|OUT|20|"), std::string::npos);
}

}  // namespace
