#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "pipeline/src/k6_analytics/remaining_analytics.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Feed;

std::vector<std::string> run(const Feed& f) {
  return k6_fixture::render_only(k6_fixture::remaining_notices(f), {"SHP_009", "SHP_015", "SHP_020"});
}

// ---- point density

struct DensityCase {
  const char* name;
  double km;
  int points;
  bool reported;
};

class PointDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(PointDensity, NeedsTwoPointsPerTenKilometres) {
  const DensityCase& c = GetParam();
  Feed f;
  std::vector<std::pair<double, double>> km;
  for (int i = 0; i < c.points; ++i) km.emplace_back(c.km * i / (c.points - 1), 0);
  f.shape_km("S", km);
  const auto got = run(f);
  EXPECT_EQ(got.size(), c.reported ? 1u : 0u);
  if (c.reported && !got.empty()) {
    EXPECT_EQ(got[0],
              "k6/SHP_015#1|SHP_015|S|-|shape_pt_lat|shape_pt_lon|2 / 12.0km|'S' güzergahı 12.0 km uzunluğunda ancak "
              "yalnızca 2 nokta var — yoğunluk 1.7 nokta/10km.");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PointDensity,
                         ::testing::Values(DensityCase{"twelve_km_two_points", 12, 2, true},
                                           DensityCase{"twelve_km_three_points", 12, 3, false},
                                           DensityCase{"short_shape", 0.9, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a point repeated a little later

TEST(RepeatedPoint, FirstPairOnlyAndWithinTenPositions) {
  Feed f;
  // Point 0 comes back at 5 and again at 7: only (0, 5) counts.
  f.shape_km("NEAR", {{0, 0}, {0, 0.1}, {0, 0.2}, {0, 0.3}, {0, 0.4}, {0, 0}, {0, 0.6}, {0, 0}});
  // Point 0 comes back at 12: too far on.
  std::vector<std::pair<double, double>> far;
  for (int i = 0; i < 12; ++i) far.emplace_back(1, 0.1 * i);
  far.emplace_back(1, 0);
  f.shape_km("FAR", far);
  EXPECT_EQ(run(f), (std::vector<std::string>{
                        "k6/SHP_020#1|SHP_020|NEAR|-|shape_pt_lat|shape_pt_lon|0/5: (41.000000,29.000000)|'NEAR' "
                        "güzergahında nokta 0 ile 5 neredeyse aynı konumda (41.000000,29.000000) — tekrarlayan nokta."
                        "|affected_shapes=1|example_shapes=NEAR"}));
}

TEST(RepeatedPoint, SharedLocationGivesOneNoticeForTheSmallestShape) {
  Feed f;
  f.route("R", 3);
  f.trip("T", "R", "X", "B");
  f.shape_km("B", {{0, 0}, {0, 0.1}, {0, 0}});
  f.shape_km("A", {{0, 0}, {0, -0.1}, {0, 0}});
  EXPECT_EQ(run(f), (std::vector<std::string>{
                        "k6/SHP_020#1|SHP_020|A|-|shape_pt_lat|shape_pt_lon|0/2: (41.000000,29.000000)|'A' "
                        "güzergahında nokta 0 ile 2 neredeyse aynı konumda (41.000000,29.000000) — tekrarlayan nokta."
                        " Aynı konum 2 güzergah şeklinde tekrarlanıyor (istasyon/makas geometrisi).|affected_shapes=1|"
                        "example_shapes=A|repeated_shapes=2|shapes=A,B"}));
}

// ---- segments that cross

std::vector<std::string> rule_ids(const std::vector<std::string>& rendered) {
  std::vector<std::string> out;
  for (const auto& r : rendered) {
    const auto a = r.find('|') + 1;
    out.push_back(r.substr(a, r.find('|', a) - a));
  }
  return out;
}

// The SHP_009 notices without their numbers.
std::vector<std::string> crossings(const std::vector<std::string>& rendered) {
  std::vector<std::string> out;
  for (const auto& r : rendered)
    if (r.find("|SHP_009|") != std::string::npos) out.push_back(r.substr(r.find('|') + 1));
  return out;
}

TEST(SelfCrossing, FigureEightOnceAndClosedLoopNever) {
  Feed f;
  // A figure eight whose tail crosses the middle a second time.
  f.shape_km("EIGHT", {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0.1, 0.1}, {2.1, 2.1}});
  f.shape_km("LOOP", {{5, 0}, {5, 1}, {6, 1}, {6, 0}, {5, 0}});
  EXPECT_EQ(crossings(run(f)),
            (std::vector<std::string>{"SHP_009|EIGHT|-|shape_pt_lat|shape_pt_lon|segment 0-1 ∩ 2-3|'EIGHT' güzergah "
                                      "şekli segment 0→1 ile segment 2→3 arasında kendisiyle kesişiyor.|affected_"
                                      "shapes=1|example_shapes=EIGHT"}));
}

TEST(SelfCrossing, PointsAfterTheFirst301AreNotTested) {
  // A straight run out and a last segment that would cut across it.
  auto shape = [](int straight) {
    std::vector<std::pair<double, double>> km;
    for (int i = 0; i < straight; ++i) km.emplace_back(0, 0.01 * i);
    // The cut passes between two points of the run, never through one.
    km.emplace_back(1, 0.505);
    km.emplace_back(-1, 0.505);
    return km;
  };
  Feed within;
  within.shape_km("S", shape(299));  // 301 points
  EXPECT_EQ(rule_ids(run(within)), (std::vector<std::string>{"SHP_009"}));
  Feed beyond;
  beyond.shape_km("S", shape(300));  // the cutting segment ends at point 302
  EXPECT_TRUE(run(beyond).empty());
}

TEST(SelfCrossing, FindsTheSameFirstCrossingAsAFullWalk) {
  // A zigzag that returns across its own start late in the shape: the block
  // boxes must not hide the first crossing.
  std::vector<std::pair<double, double>> km;
  for (int i = 0; i < 200; ++i) km.emplace_back(i % 2 == 0 ? 0.0 : 0.05, 0.1 * i);
  km.emplace_back(0.3, 0.05);
  km.emplace_back(-0.3, 0.05);
  km.emplace_back(-0.3, 1.0);  // so that the cut is not the shape's last segment
  Feed f;
  f.shape_km("Z", km);
  const auto got = run(f);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("|segment 0-1 ∩ 200-201|"), std::string::npos) << got[0];
}

TEST(SelfCrossing, MoreThanFiftyLocationsGiveOneFeedNotice) {
  Feed f;
  for (int s = 0; s < 51; ++s) {
    const double n = 10.0 * s;  // each crossing at its own rounded location
    f.shape_km(fmt::format("X{:02}", s), {{n, 0}, {n + 2, 2}, {n + 2, 0}, {n, 2}, {n + 1, 3}});
  }
  EXPECT_EQ(run(f), (std::vector<std::string>{
                        "k6/SHP_009#1|SHP_009|-|-|shape_pt_lat|shape_pt_lon|51|51 güzergah şekli kendisiyle kesişiyor "
                        "— çoğu kavşak/durak geometrisindeki yakın-segment mikro-kesişmedir.|affected_shapes=51|"
                        "example_shapes=X00, X01, X02, X03, X04"}));
}

}  // namespace
