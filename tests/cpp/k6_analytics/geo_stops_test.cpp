/*
 * Checks the stop notices of check_geo_stop_analytics: pairs on the same spot or too close, stops
 * far from the median, near 0,0, near a pole, outside the country of the feed language or on whole
 * degrees, and the extent of the whole feed. Small tables of stops pin down exact notices,
 * messages and details. The pair search is then compared with a plain double loop over
 * pseudo-random stops. A large mixed feed finally has to give identical notices on one thread and
 * on eight, in a fixed order.
 */
#include "pipeline/src/k6_analytics/geo_stops.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "k6_fixture.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using gtfs_core::notice::Notice;
using gtfs_pipeline::k6_analytics::check_geo_stop_analytics;
using k6_fixture::dlat_km;
using k6_fixture::dlon_km;
using platform::SmallStr;

// Type and name are optional because a missing value is a case of its own: a missing type pairs
// like 0, and a missing name is shown as the stop id while an empty name is shown as empty.
struct StopRow {
  std::string id;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<std::uint32_t> type = std::nullopt;
  std::string parent = "";
  std::optional<std::string> name = std::nullopt;
};

// Fills the typed fields and the raw cells alike. The parent is written only to the raw cells, so
// it reaches the check through the parent_station column.
k2::stops::StopRecord make_stop(const StopRow& s, std::uint64_t line) {
  k2::stops::StopRecord r;
  r.stop_id = s.id;
  r.stop_lat = s.lat;
  r.stop_lon = s.lon;
  r.location_type = s.type;
  r.stop_name = s.name;
  // The cells set below must keep this column order; RecoveredCoordinates also relies on it when
  // it overwrites cells 1 and 2. The table is static, so it is built once and shared by the
  // records.
  static const auto columns = k2::row_access::ColumnTable::from_header(
      std::vector<std::string>{"stop_id", "stop_lat", "stop_lon", "parent_station"});
  r.raw.columns = columns;
  r.raw.cells = {SmallStr(s.id), SmallStr(s.lat ? fmt::format("{}", *s.lat) : ""),
                 SmallStr(s.lon ? fmt::format("{}", *s.lon) : ""), SmallStr(s.parent)};
  r.line = line;
  return r;
}

k2::EntityRecords feed_of(const std::vector<StopRow>& stops, std::string feed_lang = "") {
  k2::EntityRecords r;
  for (const auto& s : stops) r.stops.push_back(make_stop(s, r.stops.size() + 2));
  if (!feed_lang.empty()) {
    // A feed_info row is added only when a language is given, so most cases run without one.
    k2::feed_info::FeedInfoRecord info;
    info.feed_lang = std::move(feed_lang);
    r.feed_info.push_back(info);
  }
  return r;
}

std::vector<Notice> run(const k2::EntityRecords& r, double too_close_m = 5.0) {
  gtfs_config::ValidatorConfig cfg;
  cfg.stop_too_close_m = too_close_m;
  std::vector<Notice> out;
  std::uint32_t counter = 0;
  check_geo_stop_analytics(r, cfg, out, counter);
  return out;
}

// "RULE:entity:observed"
std::vector<std::string> summary(const std::vector<Notice>& out) {
  return test_support::notice_texts(out, "{rule}:{entity}:{observed}");
}

// The longitude is deliberately not a whole number: a stop with both coordinates on whole degrees
// would also raise GEO_019, and the latitude here is whole.
constexpr double LAT = 41.0, LON = 29.0000123;
// Latitude of a point m metres north of LAT; dlat_km takes kilometres.
double north_m(double m) { return LAT + dlat_km(m / 1000); }

struct Case {
  const char* name;
  std::vector<StopRow> stops;
  std::vector<std::string> expected;
  std::string feed_lang = "";
};

class GeoStops : public ::testing::TestWithParam<Case> {};

TEST_P(GeoStops, ReportsExactly) {
  EXPECT_EQ(summary(run(feed_of(GetParam().stops, GetParam().feed_lang))), GetParam().expected);
}

// Several expectations depend on the number of stops. Two stops on one spot raise no GEO_018,
// while three or more within 200 m do, so the pile cases end with it and the plain pairs do not.
// In pile_of_three, C has no later stop on its own spot and reports only D, 2 m north. GEO_015
// follows ja and ja-JP but not the three-letter jpn. GEO_022 needs only a latitude, as the last
// case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeoStops,
    ::testing::Values(
        Case{"identical", {{"A", LAT, LON}, {"B", LAT, LON}}, {"STP_016:A:(41, 29.0000123) == 'B'"}},
        // The first in latitude order reports, whatever the file order.
        Case{"close", {{"N", north_m(4.9), LON}, {"S", LAT, LON}}, {"STP_017:S:4.9m → 'N'"}},
        Case{"not_close", {{"N", north_m(5.2), LON}, {"S", LAT, LON}}, {}},
        Case{"station_and_platform", {{"ST", LAT, LON, 1u}, {"P", LAT, LON, 0u, "ST"}}, {}},
        Case{"siblings", {{"P1", LAT, LON, 0u, "ST"}, {"P2", LAT, LON, std::nullopt, " ST "}}, {}},
        Case{"platform_whose_parent_is_a_platform", {{"P1", LAT, LON}, {"P2", LAT, LON, 0u, "P1"}}, {}},
        Case{"two_stations", {{"S1", LAT, LON, 1u}, {"S2", LAT, LON, 1u}}, {"STP_016:S1:(41, 29.0000123) == 'S2'"}},
        Case{"entrances_are_not_compared", {{"E1", LAT, LON, 2u}, {"E2", LAT, LON, 2u}}, {}},
        // Only the stop that starts the pair is tested against the box.
        Case{"null_island_pair",
             {{"Z1", 0.0, 0.0}, {"Z2", 0.0, 0.0}},
             {"GEO_016:Z1:0.000000,0.000000", "GEO_016:Z2:0.000000,0.000000"}},
        // One notice per stop and rule: the first later stop of each kind.
        Case{"pile_of_three",
             {{"A", LAT, LON}, {"B", LAT, LON}, {"C", LAT, LON}, {"D", north_m(2), LON}},
             {"STP_016:A:(41, 29.0000123) == 'B'", "STP_017:A:2.0m → 'D'", "STP_016:B:(41, 29.0000123) == 'C'",
              "STP_017:B:2.0m → 'D'", "STP_017:C:2.0m → 'D'", "GEO_018:-:2m"}},
        // Sibling of the next stop at the same spot: the search goes on to the next one.
        Case{"skips_siblings",
             {{"A", LAT, LON, 0u, "X"}, {"B", LAT, LON, 0u, "X"}, {"C", LAT, LON, 0u, "X"}, {"D", LAT, LON, 0u, "Y"}},
             {"STP_016:A:(41, 29.0000123) == 'D'", "STP_016:B:(41, 29.0000123) == 'D'",
              "STP_016:C:(41, 29.0000123) == 'D'", "GEO_018:-:0m"}},
        // Across the date line and at the pole, positions a few metres apart are close.
        Case{"date_line", {{"W", 10.0, 179.99999}, {"E", 10.00001, -179.99999}}, {"STP_017:W:2.5m → 'E'"}},
        Case{"pole",
             {{"P1", 89.99999, 0.5}, {"P2", 89.99999, 120.5}},
             {"STP_017:P1:1.9m → 'P2'", "GEO_022:P1:89.999990", "GEO_022:P2:89.999990"}},
        Case{"isolated",
             {{"A", LAT, LON, std::nullopt, "", "Merkez"},
              {"B", north_m(1000), LON},
              {"C", north_m(2000), LON},
              {"FAR", LAT + 3, LON}},
             {"GEO_002:FAR:(44.00000,29.00001) — median'dan 332km"}},
        Case{"two_stops_wide",
             {{"A", 40.0, 20.0}, {"B", 45.0, 25.0}},
             {"GEO_014:-:690 km", "GEO_019:A:40,20", "GEO_019:B:45,25"}},
        Case{
            "japan_edges", {{"IN", 20.25, 122.56}, {"OUT", 20.24, 122.56}}, {"GEO_015:OUT:20.240000,122.560000"}, "ja"},
        Case{"japan_tagged", {{"OUT", 10.5, 100.5}}, {"GEO_015:OUT:10.500000,100.500000"}, "ja-JP"},
        Case{"three_letter_code", {{"OUT", 10.5, 100.5}}, {}, "jpn"},
        Case{"one_spot",
             {{"A", LAT, LON}, {"B", LAT + dlat_km(0.1), LON + dlon_km(0.1)}, {"C", LAT + dlat_km(0.05), LON}},
             {"GEO_018:-:141m"}},
        Case{"pole_without_longitude", {{"N", 89.5, std::nullopt}}, {"GEO_022:N:89.500000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeoStops, MessagesAndFields) {
  // B has an empty name and C has none at all: the messages show '' for B and the id for C. B and
  // C share one position, so A, 4.9 m away, names B, the first of the two, and B reports C as
  // identical.
  const auto r = feed_of({{"A", LAT, LON, std::nullopt, "", "Durak A"},
                          {"B", north_m(4.9), LON, std::nullopt, "", ""},
                          {"C", north_m(4.9), LON}});
  const auto out = run(r);
  ASSERT_EQ(summary(out),
            (std::vector<std::string>{"STP_017:A:4.9m → 'B'", "STP_016:B:(41.00004406675869, 29.0000123) == 'C'",
                                      "GEO_018:-:5m"}));
  EXPECT_EQ(out[0].message, "'Durak A' (kod: 'A') ile '' (kod: 'B') arası 4.9m — eşik 5m.");
  EXPECT_EQ(out[0].expected_value, "> 5m");
  EXPECT_EQ(out[0].field, "stop_lat|stop_lon");
  EXPECT_EQ(out[0].line, 2u);
  EXPECT_EQ(out[1].message, "'' (kod: 'B') ve 'C' (kod: 'C') tam olarak aynı koordinatta (41.00004, 29.00001).");
  EXPECT_FALSE(out[1].expected_value);
  EXPECT_EQ(out[0].id, "k6/STP_017#1");
}

TEST(GeoStops, FeedLevelNotices) {
  const double lat = 41.0, lon = 29.0;
  // 150.7 m of diagonal: 151 in the observed value, 150 in the message.
  const auto r = feed_of({{"A", lat + 0.0001, lon + 0.0001},
                          {"B", lat + 0.0001 + dlat_km(0.1507), lon + 0.0001},
                          {"C", lat + 0.0001 + dlat_km(0.07), lon + 0.0001}});
  const auto out = run(r);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rule_id, "GEO_018");
  EXPECT_EQ(out[0].observed_value, "151m");
  EXPECT_EQ(out[0].expected_value, "≥200m");
  EXPECT_EQ(out[0].file, "");
  EXPECT_FALSE(out[0].entity_id);
  EXPECT_EQ(out[0].message, "Feed'deki tüm 3 durak 150m'lik bir alan içinde — test/yer tutucu veri olabilir.");

  const auto wide = run(feed_of({{"A", 40.0001, 20.0001}, {"B", 45.0001, 25.0001}}));
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].file, "stops.txt");
  EXPECT_EQ(wide[0].message, "Feed coğrafi kapsamı geniş: 690km köşegen (bbox: 40.000,20.000 → 45.000,25.000).");
}

TEST(GeoStops, IsolatedStopDetails) {
  // With an even number of stops the median is the upper of the two middle values: of 41, 41.01,
  // 41.02 and 44 it is 41.02, not 41.015. FAR is then 2.98 degrees away, about 331.4 km.
  const auto r = feed_of({{"A", LAT, LON}, {"B", LAT + 0.01, LON}, {"C", LAT + 0.02, LON}, {"FAR", LAT + 3, LON}});
  const auto out = run(r);
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out[0].rule_id, "GEO_002");
  ASSERT_TRUE(out[0].details);
  EXPECT_EQ(*out[0].details,
            (gtfs_core::notice::Details{{"dist_km", "331.4"}, {"med_lat", "41.020000"}, {"med_lon", "29.000012"}}));
  EXPECT_EQ(out[0].message,
            "'FAR' durağı (kod: 'FAR') feed medianından 331km uzakta (eşik 200km) — koordinat hatası olabilir.");
}

// A stop whose typed latitude was refused still takes part through its raw
// cell in the proximity scan and the median, but not in the per-stop tests.
TEST(GeoStops, RecoveredCoordinates) {
  auto r = feed_of({{"A", LAT, LON}, {"B", LAT + 0.01, LON}, {"C", LAT + 0.02, LON}});
  k2::stops::StopRecord raw = make_stop({"R", std::nullopt, std::nullopt}, 5);
  // The spaces around the number show that the raw cell is trimmed before it is read.
  raw.raw.cells[1] = SmallStr(" 41.0 ");
  raw.raw.cells[2] = SmallStr("29.0000123");
  r.stops.push_back(raw);
  r.stops.push_back(make_stop({"FAR", 44.0, 29.0}, 6));
  const auto got = summary(run(r));
  // The 332 km shows that R counts in the median. With R the latitudes are 41, 41, 41.01, 41.02
  // and 44, so the median is 41.01 and FAR is 2.99 degrees off. Without it the median would be
  // 41.02 and the distance 331 km.
  EXPECT_EQ(got, (std::vector<std::string>{"STP_016:A:(41, 29.0000123) == 'R'",
                                           "GEO_002:FAR:(44.00000,29.00000) — median'dan 332km", "GEO_019:FAR:44,29"}));
}

// One placeholder position shared by many stops: one notice per stop that
// has a later stop there, not one per pair.
TEST(GeoStops, PileOfStopsGivesOneNoticePerStop) {
  std::vector<StopRow> stops;
  constexpr int N = 3000;
  for (int i = 0; i < N; ++i) stops.push_back({fmt::format("S{}", i), 39.5, 32.5});
  auto out = run(feed_of(stops));
  // The N - 1 stops that have a later one on the spot give one notice each, and GEO_018 for the
  // whole feed makes the total N.
  ASSERT_EQ(out.size(), static_cast<std::size_t>(N));
  EXPECT_EQ(out.back().rule_id, "GEO_018");
  out.pop_back();
  EXPECT_EQ(out.front().observed_value, "(39.5, 32.5) == 'S1'");
  EXPECT_EQ(out.back().entity_id, fmt::format("S{}", N - 2));

  // All of them platforms of one station: every pair is exempt.
  for (auto& s : stops) s.parent = "ST";
  EXPECT_EQ(summary(run(feed_of(stops))), std::vector<std::string>{"GEO_018:-:0m"});
}

// ---------------------------------------------------------------------------
// The scan against the plain pair loop with one notice per stop and rule.

bool total_less(double a, double b) {
  // Orders doubles by their bits. For a negative value the shift gives a mask of all bits but the
  // sign, and flipping those reverses the order of magnitudes, so -2 sorts before -1. Unlike <,
  // this puts -0.0 before 0.0: their keys are -1 and 0.
  auto key = [](double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

// Works out the expected pairs the slow way: sort by latitude, then compare each stop with the
// later ones until the latitude gap exceeds the window. For each stop it keeps the first identical
// and the first close partner, in the order the loop meets them. The result uses the text form of
// scanned_pairs, so the two lists can be compared directly.
std::vector<std::string> reference_pairs(const std::vector<StopRow>& stops, double too_close_m) {
  struct E {
    double lat, lon;
    const StopRow* s;
  };
  std::vector<E> list;
  for (const auto& s : stops) list.push_back({*s.lat, *s.lon, &s});
  // The sort must be stable: stops on one latitude keep their file order, and that decides which
  // of them reports the pair.
  std::stable_sort(list.begin(), list.end(), [](const E& a, const E& b) { return total_less(a.lat, b.lat); });
  const auto trim = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  };
  // The window is in degrees of latitude and the limit in kilometres. At 111 km to the degree, 5 m
  // is about 0.000045 degrees. A degree is really slightly longer, so the window is a little wider
  // than the limit and leaving the loop early loses no close pair.
  const double window = too_close_m / 1000 / 111, limit = too_close_m / 1000;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const E& a = list[i];
    // Only the stop that starts the pair is skipped near 0,0; such a stop can still be named as
    // the partner of one outside the box.
    if (std::abs(a.lat) < 0.1 && std::abs(a.lon) < 0.1) continue;
    bool got16 = false, got17 = false;
    for (std::size_t j = i + 1; j < list.size() && list[j].lat - a.lat <= window; ++j) {
      const E& b = list[j];
      const auto ta = a.s->type.value_or(0), tb = b.s->type.value_or(0);
      // Platforms pair with platforms and stations with stations. A missing type counts as 0, and
      // other types are not compared.
      if (!((ta == 0 && tb == 0) || (ta == 1 && tb == 1))) continue;
      const auto pa = trim(a.s->parent), pb = trim(b.s->parent);
      // Exempts a stop and its own parent, in either direction, and two stops with the same
      // parent. The tests for an empty parent matter: without them, all stops without a parent
      // would count as siblings.
      if ((!pa.empty() && pa == b.s->id) || (!pb.empty() && pb == a.s->id) || (!pa.empty() && pa == pb)) continue;
      // Uses the haversine_km of k6_analytics instead of a second formula, which could round
      // differently right at the limit or at zero.
      const double d = gtfs_pipeline::k6_analytics::haversine_km(a.lat, a.lon, b.lat, b.lon);
      if (d == 0.0 && !got16) {
        got16 = true;
        out.push_back(fmt::format("STP_016:{}:{}", a.s->id, b.s->id));
      } else if (d != 0.0 && d < limit && !got17) {
        got17 = true;
        out.push_back(fmt::format("STP_017:{}:{}", a.s->id, b.s->id));
      }
    }
  }
  return out;
}

// Runs the check itself and reduces its pair notices to rule, stop and partner, dropping the
// notices of other rules.
std::vector<std::string> scanned_pairs(const std::vector<StopRow>& stops, double too_close_m) {
  std::vector<std::string> out;
  for (const auto& n : run(feed_of(stops), too_close_m)) {
    if (n.rule_id != "STP_016" && n.rule_id != "STP_017") continue;
    const std::string& obs = *n.observed_value;
    const auto q = obs.find('\'');
    // The partner's id is the quoted end of the observed value: from "4.9m → 'N'" this takes what
    // follows the first quote, less the closing one, and gives N.
    out.push_back(fmt::format("{}:{}:{}", n.rule_id, *n.entity_id, obs.substr(q + 1, obs.size() - q - 2)));
  }
  return out;
}

TEST(GeoStops, ScanMatchesThePairLoop) {
  // A fixed seed makes the rounds repeatable within one standard library. Distributions may differ
  // between libraries, but that does no harm because both sides get the same stops.
  std::mt19937_64 rng(7);
  // Besides an ordinary place, the centres lie near each pole, beside the date line and on the
  // edge of the box around 0,0, so that stops fall on both sides of these boundaries.
  const std::vector<std::pair<double, double>> centres = {
      {41.0, 29.0}, {89.99995, 10.0}, {-33.9, 179.99998}, {-0.1, 0.05}, {-89.99999, -45.0}};
  for (int round = 0; round < 40; ++round) {
    const auto [clat, clon] = centres[round % centres.size()];
    const double spread_m = std::array{3.0, 12.0, 40.0}[round % 3];
    // Rounding to a grid makes equal latitudes and equal positions common, which exercises ties in
    // the sort; 0 leaves the positions unrounded.
    const double grain = std::array{0.0, 1e-5, 1e-4, 1e-6}[round % 4];  // rounding of the positions
    const double too_close = std::array{5.0, 1.0, 20.0}[round % 3];
    std::uniform_real_distribution<double> off(-spread_m / 1000, spread_m / 1000);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<StopRow> stops;
    const int n = 60 + round * 5;
    for (int k = 0; k < n; ++k) {
      // The latitude given to dlon_km is capped at 89 because a degree of longitude shrinks to
      // nothing at the pole, and a few metres would become a huge angle.
      double lat = clat + dlat_km(off(rng)), lon = clon + dlon_km(off(rng), std::min(std::abs(clat), 89.0));
      if (grain > 0) lat = std::round(lat / grain) * grain, lon = std::round(lon / grain) * grain;
      // Stops that cross the date line eastwards continue from -180, so neighbours can have
      // longitudes almost 360 degrees apart.
      if (lon > 180) lon -= 360;
      if (k > 0 && pick(rng) < 3) {  // a repeated position
        const auto& prev = stops[std::uniform_int_distribution<int>(0, k - 1)(rng)];
        lat = *prev.lat, lon = *prev.lon;
      }
      StopRow s{fmt::format("S{}", k), lat, lon};
      const int t = pick(rng);
      // Draws 0 to 5 give type 0, 6 gives no type, and 7 to 9 give types 1 to 3, so pairs that
      // must not be compared occur as well.
      s.type = t < 6 ? std::optional<std::uint32_t>(0) : t < 7 ? std::nullopt : std::optional<std::uint32_t>(t - 6);
      const int p = pick(rng);
      // Four draws in ten pick one of four shared parents, which creates siblings; one in ten
      // names the previous stop as the parent. Both kinds of exemption therefore turn up among
      // close stops.
      if (p < 4) s.parent = fmt::format("P{}", p);
      if (p == 4 && k > 0) s.parent = fmt::format("S{}", k - 1);
      stops.push_back(s);
    }
    SCOPED_TRACE(round);
    const auto expected = reference_pairs(stops, too_close);
    // Guards against a round that proves nothing: two empty lists would compare equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(scanned_pairs(stops, too_close), expected);
  }
}

// ---------------------------------------------------------------------------
// The stops are read, paired and reported side by side: a feed large enough
// to be split into many parts gives, on one thread and on several, the same
// notices in the order and with the numbers of one pass over the stops.

std::vector<StopRow> mixed_feed(int n) {
  std::vector<StopRow> stops;
  for (int k = 0; k < n; ++k) {
    // 7919 is prime, so the ids are a permutation as long as n is not a multiple of it, and place
    // in the test below needs them unique. With n = 20000, rows 0 to 3 become S00000, S07919,
    // S15838 and S03757.
    const std::string id = fmt::format("S{:05}", (k * 7919) % n);  // ids out of file order
    switch (k % 9) {
      case 0:  // piles of a few stops, far apart from each other
      case 1:
        // k / 9 is the same for the rows of one block of nine, so cases 0 and 1 share a position.
        // The next block is 0.001 degrees, about 111 m, further north, beyond the reach of the
        // pair search.
        stops.push_back({id, LAT + (k / 9) * 1e-3, LON});
        break;
      case 2:  // a neighbour of the pile
        stops.push_back({id, north_m(3) + (k / 9) * 1e-3, LON});
        break;
      case 3:  // a station and its platform on one spot
        stops.push_back({id, LAT, LON + 0.5 + (k / 9) * 1e-3, 1u});
        break;
      case 4:
        stops.push_back({id, LAT, LON + 0.5 + (k / 9) * 1e-3, 0u, stops.back().id});
        // The parent is the stop just added, which is the station of case 3 because k runs in
        // order; the two cases must stay next to each other.
        break;
      case 5:  // whole degrees, far from the rest
        stops.push_back({id, 10.0 + k % 7, 100.0 + k % 5, std::nullopt, "", fmt::format("Durak {}", k)});
        break;
      case 6:
        stops.push_back({id, 0.01 * (k % 3), -0.02});
        break;
      case 7:
        stops.push_back({id, 89.5 + (k % 4) * 0.1, 1.0 * (k % 11)});
        break;
      default:
        stops.push_back({id, std::nullopt, LON});
    }
  }
  return stops;
}

TEST(GeoStops, SameNoticesOnOneThreadAndMany) {
  const std::vector<StopRow> stops = mixed_feed(20000);
  const k2::EntityRecords feed = feed_of(stops, "ja");
  const auto texts = [&](int threads) {
    // The arena limits how many threads can join work started inside it, so the same call runs
    // once on a single thread and once with up to eight.
    tbb::task_arena arena(threads);
    std::vector<Notice> out;
    arena.execute([&] { out = run(feed); });
    return test_support::notice_texts(out, "{id} {entity} {line} {observed} {expected} {message}{details}",
                                      test_support::BAR_EACH);
  };
  const auto one = texts(1);
  EXPECT_EQ(texts(8), one);

  // Numbered in order; each rule's notices together, in the family's order:
  // the pairs by the latitude of their first stop, then its place in the
  // file; the notices on one stop in stops.txt order.
  std::map<std::string, std::pair<double, std::uint64_t>> place;
  // Stores each stop's latitude and line, the key by which pair notices are ordered. Pairs compare
  // by latitude first and by line on a tie.
  for (std::size_t k = 0; k < stops.size(); ++k) place[stops[k].id] = {stops[k].lat.value_or(0), k + 2};
  const std::vector<std::string> order = {"STP_01",  "GEO_002", "GEO_014", "GEO_015",
                                          "GEO_016", "GEO_022", "GEO_018", "GEO_019"};
  // A further run outside the arenas, on the default number of threads. Its size is checked
  // against the first run because one[k] is read for each notice below.
  const auto out = run(feed);
  ASSERT_EQ(out.size(), one.size());
  std::set<std::string> seen;
  std::size_t stage = 0;
  std::uint64_t last_line = 0;
  std::pair<double, std::uint64_t> last_pair{-90.0, 0};
  for (std::size_t k = 0; k < out.size(); ++k) {
    const Notice& n = out[k];
    SCOPED_TRACE(one[k]);
    // The number in the id counts across all the rules, not within each one.
    EXPECT_EQ(n.id, fmt::format("k6/{}#{}", n.rule_id, k + 1));
    seen.insert(n.rule_id);
    // Finds the notice's place in the order list by prefix, so that STP_01 covers both STP_016 and
    // STP_017, whose notices are mixed stop by stop.
    const std::size_t at = static_cast<std::size_t>(
        std::find_if(order.begin(), order.end(), [&](const std::string& r) { return n.rule_id.starts_with(r); }) -
        order.begin());
    ASSERT_LT(at, order.size());
    // The place may stay or move forward but not go back, which proves that the notices of one
    // rule are together. Lines start over with each new rule.
    ASSERT_GE(at, stage);
    if (at != stage) last_line = 0;
    stage = at;
    if (at == 0) {
      const auto first = place.at(*n.entity_id);
      // Equality is allowed because one stop can give both an STP_016 and an STP_017 notice.
      EXPECT_GE(first, last_pair);
      last_pair = first;
      continue;
    }
    if (!n.line) continue;
    // Strictly greater, unlike the pair check above: each of these rules reports a stop at most
    // once. Notices without a line were skipped just before.
    EXPECT_GT(*n.line, last_line);
    last_line = *n.line;
  }
  // Makes sure the feed really triggered the rules whose order was checked. GEO_018 is absent
  // because these stops are spread far beyond 200 m.
  EXPECT_EQ(seen, (std::set<std::string>{"STP_016", "STP_017", "GEO_002", "GEO_014", "GEO_015", "GEO_016", "GEO_022",
                                         "GEO_019"}));
}

}  // namespace
