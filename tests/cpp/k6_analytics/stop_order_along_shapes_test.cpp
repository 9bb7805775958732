#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <random>

#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Call;
using k6_fixture::Feed;

// The notices of one rule, without their numbers.
std::vector<std::string> run(const Feed& f, std::string_view rule, const gtfs_config::ValidatorConfig& config = {}) {
  std::vector<std::string> got;
  for (const auto& r : k6_fixture::render_all(k6_fixture::remaining_notices(f, config)))
    if (r.find(fmt::format("|{}|", rule)) != std::string::npos) got.push_back(r.substr(r.find('|') + 1));
  return got;
}

// A straight shape `km` kilometres east, a point every kilometre.
void east_line(Feed& f, std::string_view id, int km) {
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i <= km; ++i) pts.emplace_back(0, i);
  f.shape_km(id, pts);
}

// ---- a stop's place along a shape

TEST(ArcBlocks, SkippingBlocksGivesTheFullScanToTheBit) {
  // Random walks with the cases a skipped block could get wrong: stops on
  // the line and on a point, roads driven twice (equal nearest distances in
  // two blocks), repeated points, stops far off, and points off the map.
  // Both blocked searches are held to their scans: the place along the
  // shape, and the distance to it under limits from none to wide (where the
  // search ends early).
  std::mt19937_64 rng(97);
  std::uniform_real_distribution<double> step(-0.002, 0.002), off(-0.01, 0.01);
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  for (int shape = 0; shape < 300; ++shape) {
    std::vector<LatLon> p{{41.0 + off(rng), 29.0 + off(rng)}};
    const std::size_t n = 2 + rng() % 200;
    while (p.size() < n) {
      const auto r = rng() % 10;
      if (r == 0)
        p.push_back(p.back());  // repeated point
      else if (r == 1 && p.size() > 20)
        p.push_back(p[rng() % p.size()]);  // back onto the road
      else
        p.push_back({p.back().first + step(rng), p.back().second + step(rng)});
    }
    if (shape % 50 == 7) p[rng() % p.size()] = {NaN, NaN};
    if (shape % 3 == 0)  // the way back over the same points
      for (std::size_t i = p.size(); i-- > 0 && p.size() < 2 * n;) p.push_back(p[i]);
    std::vector<double> cum(p.size(), 0.0);
    for (std::size_t i = 0; i + 1 < p.size(); ++i)
      cum[i + 1] = cum[i] + haversine_km(p[i].first, p[i].second, p[i + 1].first, p[i + 1].second);
    const remaining::ArcBlocks blocks = remaining::arc_blocks(p);
    const std::vector<SegmentBox> boxes = segment_boxes(p);
    for (int q = 0; q < 40; ++q) {
      LatLon at;
      const std::size_t i = rng() % p.size(), j = std::min(i + 1, p.size() - 1);
      const double f = std::uniform_real_distribution<double>(0, 1)(rng);
      switch (q % 4) {
        case 0:
          at = p[i];
          break;
        case 1:
          at = {p[i].first + f * (p[j].first - p[i].first), p[i].second + f * (p[j].second - p[i].second)};
          break;
        case 2:
          at = {p[i].first + off(rng), p[i].second + off(rng)};
          break;
        default:
          at = {p[i].first + 50 * off(rng), p[i].second - 50 * off(rng)};
          break;
      }
      const double want = project_arc_km(p, cum, at.first, at.second);
      const double got = remaining::project_arc_km_blocked(p, cum, blocks, at.first, at.second);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
          << "shape " << shape << " query " << q << ": " << got << " vs " << want;
      const double kx = 111.0 * std::max(std::cos(at.first * DEG_TO_RAD), 0.001);
      for (const double limit_sq : {-1.0, 0.0, 1e-6, 0.01, 0.25}) {
        const double want_km = seg_min_dist_km(p, at.first, at.second, kx, limit_sq);
        const double got_km = seg_min_dist_km_blocked(p, boxes, at.first, at.second, kx, limit_sq);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got_km), std::bit_cast<std::uint64_t>(want_km))
            << "shape " << shape << " query " << q << " limit " << limit_sq << ": " << got_km << " vs " << want_km;
      }
    }
  }
}

// ---- shapes drawn against their trips

struct ReversedCase {
  const char* name;
  double first_east, second_east;  // where the two trips' first stops lie
  std::vector<std::string> expected;
};

class ReversedShape : public ::testing::TestWithParam<ReversedCase> {};

TEST_P(ReversedShape, NamesTheTripNearestTheStart) {
  const ReversedCase& c = GetParam();
  Feed f;
  f.route("R", 3);
  east_line(f, "S", 10);
  f.stop_km("A", 0, c.first_east);
  f.stop_km("B", 0, c.second_east);
  f.stop_km("Z", 0, 0.2);
  f.trip("T1", "R", "X", "S");
  f.trip("T2", "R", "X", "S");
  f.sequenced("T1", {"A", "Z"});
  f.sequenced("T2", {"B", "Z"});
  EXPECT_EQ(run(f, "SHP_016"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReversedShape,
    ::testing::Values(ReversedCase{"one_trip_starts_at_the_start", 9.5, 0.0, {}},
                      ReversedCase{"both_beyond_the_middle",
                                   9.5,
                                   7.0,
                                   {"SHP_016|S|-|shape_id|S|'R' hattının 'S' güzergahı ters yönde çizilmiş — bu "
                                    "shape'i kullanan tüm seferlerin ilk durağı shape'in başından değil sonuna yakın "
                                    "projekte oluyor (en yakını 7000m / 10000m).|first_stop=B|trip_id=T2"}},
                      ReversedCase{"before_the_middle", 9.5, 4.0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReversedShape, FarFirstStopAndLoopsAreLeftAlone) {
  Feed f;
  east_line(f, "S", 10);
  f.stop_km("FAR", 0.8, 9.5);  // 800 m from every segment
  f.stop_km("Z", 0, 0.2);
  f.trip("T1", "", "X", "S");
  f.trip("T2", "", "X", "S");
  f.stop_km("A", 0, 9.5);
  f.sequenced("T1", {"FAR", "Z"});
  f.sequenced("T2", {"A", "Z"});
  EXPECT_TRUE(run(f, "SHP_016").empty());
  // A 20 km loop whose ends lie 200 m apart.
  Feed g;
  g.shape_km("L", {{0, 0}, {0, 5}, {5, 5}, {5, 0}, {0.2, 0}});
  g.stop_km("A", 4.9, 0);
  g.stop_km("B", 0, 1);
  g.trip("T", "", "X", "L");
  g.sequenced("T", {"A", "B"});
  EXPECT_TRUE(run(g, "SHP_016").empty());
  EXPECT_TRUE(run(g, "SHP_017").empty());
}

TEST(ReversedShape, ItsTripsAreNotCheckedForStopsGoingBackwards) {
  // R runs west while its trip runs east, so every stop of T1 lies behind the
  // one before along R: that is the reversal, not stops out of order. T2 on
  // the eastward S does go back, and is the one trip reported.
  Feed f;
  std::vector<std::pair<double, double>> west;
  for (int i = 10; i >= 0; --i) west.emplace_back(0, i);
  f.shape_km("R", west);
  east_line(f, "S", 10);
  f.stop_km("A", 0, 0.2);
  f.stop_km("B", 0, 5);
  f.stop_km("C", 0, 9.5);
  f.stop_km("D", 0, 9.8);
  f.stop_km("E", 0.01, 0);
  f.stop_km("F", 0.01, 2.5);
  f.stop_km("G", 0.01, 1.9);
  f.stop_km("H", 0.01, 2.0);
  f.stop_km("I", 0.01, 2.1);
  f.trip("T1", "", "X", "R");
  f.trip("T2", "", "X", "S");
  f.sequenced("T1", {"A", "B", "C", "D"});
  f.sequenced("T2", {"E", "F", "G", "H", "I"});
  const auto reversed = run(f, "SHP_016");
  ASSERT_EQ(reversed.size(), 1u);
  EXPECT_EQ(reversed[0].substr(0, 10), "SHP_016|R|");
  const auto backwards = run(f, "SHP_017");
  ASSERT_EQ(backwards.size(), 1u);
  EXPECT_EQ(backwards[0].substr(0, 11), "SHP_017|T2|");
}

// ---- stops going backwards along the shape

struct BackwardsCase {
  const char* name;
  std::vector<float> km;
  float unit;  // 1000 for distances in metres
  bool reported;
};

class StopsBackwards : public ::testing::TestWithParam<BackwardsCase> {};

TEST_P(StopsBackwards, ADropMustNotRecoverWithinThreeStops) {
  const BackwardsCase& c = GetParam();
  Feed f;
  f.route("R", 3);
  east_line(f, "S", 5);
  std::vector<Call> calls;
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G"};
  for (std::size_t i = 0; i < c.km.size(); ++i)
    calls.push_back({names[i], static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(20 + i),
                     i == 0 ? 8u * 3600 : 0xFFFFFFFFu, c.km[i] * c.unit});
  f.trip("T1", "R", "X", "S");
  f.trip("T2", "R", "X", "S");
  f.stop_times("T1", calls);
  f.stop_times("T2", calls);  // the same stop again: not reported twice
  const auto got = run(f, "SHP_017");
  if (!c.reported) {
    EXPECT_TRUE(got.empty());
    return;
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "SHP_017|T1|23|stop_sequence|4|'R' hattının 08:00 seferinde 'D' (kod: 'D') 4. sıradaki durak "
                     "güzergah sırası bozuk — başlangıca uzaklığı önceki durağın gerisinde (1900m < 2500m).|bad_stop=D|"
                     "ctx_a=E,F,G|ctx_b=A,B,C|seq_a=5,6,7|seq_b=1,2,3|shape_id=S"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopsBackwards,
    ::testing::Values(BackwardsCase{"recovers", {0, 1.2f, 2.5f, 1.9f, 3.0f}, 1, false},
                      BackwardsCase{"stays_behind", {0, 1.2f, 2.5f, 1.9f, 2.0f, 2.1f, 2.2f}, 1, true},
                      BackwardsCase{"stays_behind_in_metres", {0, 1.2f, 2.5f, 1.9f, 2.0f, 2.1f, 2.2f}, 1000, true},
                      BackwardsCase{"small_drop", {0, 1.2f, 2.5f, 2.1f, 2.2f, 2.3f, 2.4f}, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StopsBackwards, ProjectsStopsWithoutDistances) {
  Feed f;
  east_line(f, "S", 5);
  f.stop_km("A", 0, 0);
  f.stop_km("B", 0, 3);
  f.stop_km("C", 0.05, 1, std::string("Geri"));
  f.stop_km("D", 0, 1.5);
  f.trip("T", "", "X", "S");
  f.sequenced("T", {"A", "B", "C", "D"});
  ASSERT_EQ(run(f, "SHP_017").size(), 1u);
  EXPECT_NE(run(f, "SHP_017")[0].find("'' hattının seferinde 'Geri' (kod: 'C') 3. sıradaki"), std::string::npos)
      << run(f, "SHP_017")[0];
}

// ---- shape ends far from the end stops

// Shape S eastwards over 5 km; A1 (1 km in), A2 and END near its ends.
void far_ends(Feed& f) {
  east_line(f, "S", 5);
  f.stop_km("A1", 0, 1.0, std::string("Bir"));
  f.stop_km("A2", 0, 1.2);
  f.stop_km("END", 0, 5.1);
}

const std::vector<std::string> T1_START_FAR = {
    "SHP_014|S|-|shape_pt_sequence|1000m|'S' güzergah şeklinin başlangıç noktası, en yakın seferin ilk durağı 'Bir' "
    "(kod: 'A1') konumundan 1000m uzakta.|endpoint=start|problem_stop=A1|trip_id=T1"};

TEST(ShapeEnds, NearestTripsEndStopsAgainstTheThreshold) {
  Feed f;
  far_ends(f);
  f.trip("T1", "", "X", "S");
  f.trip("T2", "", "X", "S");
  f.sequenced("T2", {"A2", "END"});
  f.sequenced("T1", {"A1", "END"});
  gtfs_config::ValidatorConfig config;
  config.stop_far_from_shape_m = 150;
  EXPECT_EQ(run(f, "SHP_014", config), T1_START_FAR);
  config.stop_far_from_shape_m = 50;  // now the end, 100 m on, is too far as well
  const auto got = run(f, "SHP_014", config);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].find("bitiş noktası, en yakın seferin son durağı 'END' (kod: 'END') konumundan 100m uzakta.|"
                        "endpoint=end|problem_stop=END|trip_id=T1"),
            std::string::npos)
      << got[1];
}

TEST(ShapeEnds, RepeatedTripIdTakesTheLastRecordNamingAShape) {
  // T1's second record names no shape and T2's first names another: both
  // trips still run on S, and the nearest start is T1's as above.
  Feed f;
  far_ends(f);
  f.trip("T1", "", "X", "S");
  f.trip("T1", "", "X", "");
  f.trip("T2", "", "X", "GONE");
  f.trip("T2", "", "X", "S");
  f.sequenced("T2", {"A2", "END"});
  f.sequenced("T1", {"A1", "END"});
  gtfs_config::ValidatorConfig config;
  config.stop_far_from_shape_m = 150;
  EXPECT_EQ(run(f, "SHP_014", config), T1_START_FAR);
}

}  // namespace
