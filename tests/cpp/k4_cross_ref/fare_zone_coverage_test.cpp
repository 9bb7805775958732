/*
 * Runs check_fare_origin_destination_coverage over small in-memory GTFS feeds and compares the
 * zone pairs it reports as having no fare rule. Each test starts from base_feed, swaps in its own
 * rules, stop times or fares, and hands the files to run, which builds the records and returns the
 * notices. Expected pairs are written in a short form that example() spells out as the notice
 * does, while missing_pairs() splits the notice's example text back into pairs. Both sides are
 * compared in order, so the tests fix the sorting as well as the content.
 */
#include "pipeline/src/k4_cross_ref/fare_zone_coverage.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "absl/strings/str_split.h"
#include "tests/cpp/k4_cross_ref/fare_feed_fixture.hpp"

namespace {

using fare_test::Feed;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Three stops in zones Z1, Z2, Z3 and a fourth without zone; route R1 with one trip.
std::map<std::string, std::string> base_feed(std::string rules, std::string stop_times,
                                             std::string fares = "fare_id,price,currency_type\nF,2.5,EUR\n") {
  // T1 and T2 run on R1 and T3 on R2, but a trip matters only once the caller's stop_times give it
  // rows. S4 has a blank zone_id, which the cases use to make a route impossible to judge.
  return {{"stops.txt", "stop_id,zone_id\nS1,Z1\nS2,Z2\nS3,Z3\nS4,\n"},
          {"routes.txt", "route_id\nR1\nR2\n"},
          {"trips.txt", "trip_id,route_id\nT1,R1\nT2,R1\nT3,R2\n"},
          {"stop_times.txt", std::move(stop_times)},
          {"fare_attributes.txt", std::move(fares)},
          {"fare_rules.txt", std::move(rules)}};
}

// There is no stop_sequence column, so the row order is the travel order: this trip links Z1 to
// Z2, Z1 to Z3 and Z2 to Z3.
const std::string kOneTrip = "trip_id,stop_id\nT1,S1\nT1,S2\nT1,S3\n";

// build() has to come before the check, which dereferences feed.records. The notices are returned
// after the feed is destroyed, so the tests can compare them without keeping it alive.
std::vector<gtfs_core::notice::Notice> run(const std::map<std::string, std::string>& files) {
  Feed feed{files, nullptr, {}};
  feed.build();
  std::vector<gtfs_core::notice::Notice> notices;
  std::uint32_t counter = 0;
  gtfs_pipeline::k4_cross_ref::check_fare_origin_destination_coverage(*feed.records, feed.map, notices, counter);
  return notices;
}

// "R1 Z1 Z2" as the notice writes an example pair.
std::string example(const std::string& short_form) {
  // The stream splits at blanks, so a short form needs exactly three words and no id in it may
  // contain a blank.
  std::istringstream in(short_form);
  std::string route, origin, destination;
  in >> route >> origin >> destination;
  return "route_id=" + route + ", origin_id=" + origin + ", destination_id=" + destination;
}

// The example pairs of the notice; none without notice.
std::vector<std::string> missing_pairs(const std::vector<gtfs_core::notice::Notice>& notices) {
  // An empty result lets a case with no expected pairs compare equal, and keeps notices[0] below
  // from being read out of range.
  if (notices.empty()) return {};
  // This is an EXPECT because the fatal ASSERT macros can only be used in functions returning
  // void.
  EXPECT_EQ(notices.size(), 1u);
  // Commas separate the parts of one pair and semicolons separate the pairs, so splitting at "; "
  // leaves each pair whole.
  return absl::StrSplit(notices[0].details->at("example_pairs"), "; ");
}

struct Case {
  const char* name;
  std::map<std::string, std::string> files;
  // Short forms in the order the notice lists them, at most five because the examples are capped
  // there.
  std::vector<std::string> missing;
};

// The table cases register under Cases/ZoneCoverage and the plain TESTs below under ZoneCoverage,
// so the shared name does not mix two fixtures in one suite.
class ZoneCoverage : public ::testing::TestWithParam<Case> {};

TEST_P(ZoneCoverage, ReportsTheUncoveredPairs) {
  std::vector<std::string> expected;
  for (const auto& m : GetParam().missing) expected.push_back(example(m));
  EXPECT_THAT(missing_pairs(run(GetParam().files)), ElementsAreArray(expected));
}

// A rule from Z9 to Z9 names a zone no stop has: it makes the check run but covers nothing. Trips
// S1 to S3 then miss three pairs, and a pickup_type of 1 at S1 leaves only Z2 to Z3. In the case
// with S4, T2 belongs to R1, so R1 is dropped together with its T1 pair and only R2 is reported. A
// price of -0 counts as priced, while -1, a blank price or the currency XYZ does not; without a
// priced rule nothing is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneCoverage,
    ::testing::Values(
        Case{"all_pairs_without_restrictions",
             base_feed("fare_id,origin_id,destination_id\nF,Z9,Z9\n", kOneTrip),
             {"R1 Z1 Z2", "R1 Z1 Z3", "R1 Z2 Z3"}},
        Case{"no_boarding_at_the_first_stop",
             base_feed("fare_id,origin_id,destination_id\nF,Z9,Z9\n",
                       "trip_id,stop_id,pickup_type\nT1,S1,1\nT1,S2,\nT1,S3,\n"),
             {"R1 Z2 Z3"}},
        Case{"no_alighting_at_the_last_stop",
             base_feed("fare_id,origin_id,destination_id\nF,Z9,Z9\n",
                       "trip_id,stop_id,pickup_type,drop_off_type\nT1,S1,,\nT1,S2,,\nT1,S3,,1\n"),
             {"R1 Z1 Z2"}},
        Case{"one_zone_makes_a_pair_with_itself",
             base_feed("fare_id,origin_id,destination_id\nF,Z1,Z2\n", "trip_id,stop_id\nT1,S1\nT1,S1\n"),
             {"R1 Z1 Z1"}},
        Case{"wildcard_destination_on_the_route",
             base_feed("fare_id,route_id,origin_id\nF,R1,Z1\n", kOneTrip),
             {"R1 Z2 Z3"}},
        Case{
            "wildcard_route", base_feed("fare_id,origin_id,destination_id\nF,Z1,Z2\nF,Z1,Z3\nF,Z2,Z3\n", kOneTrip), {}},
        Case{"a_stop_without_zone_drops_the_route_even_from_earlier_trips",
             base_feed("fare_id,origin_id,destination_id\nF,Z9,Z9\n",
                       "trip_id,stop_id\nT1,S1\nT1,S2\nT2,S1\nT2,S4\nT3,S2\nT3,S3\n"),
             {"R2 Z2 Z3"}},
        Case{"routes_in_order_examples_capped_at_five",
             base_feed("fare_id,origin_id,destination_id\nF,Z9,Z9\n",
                       "trip_id,stop_id\nT3,S1\nT3,S2\nT3,S3\nT1,S3\nT1,S2\nT1,S1\n"),
             {"R1 Z2 Z1", "R1 Z3 Z1", "R1 Z3 Z2", "R2 Z1 Z2", "R2 Z1 Z3"}},
        Case{"rules_of_unpriced_fares_do_not_count",
             base_feed("fare_id,origin_id,destination_id\nF,Z9,Z9\nG,Z1,Z2\n", "trip_id,stop_id\nT1,S1\nT1,S2\n",
                       "fare_id,price,currency_type\nF,1,EUR\nG,-1,EUR\n"),
             {"R1 Z1 Z2"}},
        Case{"zero_price_counts",
             base_feed("fare_id,origin_id\nF,Z9\n", "trip_id,stop_id\nT1,S1\nT1,S2\n",
                       "fare_id,price,currency_type\nF,-0,EUR\n"),
             {"R1 Z1 Z2"}},
        Case{"unknown_currency_is_not_priced",
             base_feed("fare_id,origin_id\nF,Z9\n", kOneTrip, "fare_id,price,currency_type\nF,1,XYZ\n"),
             {}},
        Case{"missing_price_is_not_priced",
             base_feed("fare_id,origin_id\nF,Z9\n", kOneTrip, "fare_id,price,currency_type\nF,,EUR\n"),
             {}},
        Case{"a_catch_all_priced_rule", base_feed("fare_id,origin_id\nF,Z9\nF,\n", kOneTrip), {}},
        Case{"contains_without_route", base_feed("fare_id,origin_id,contains_id\nF,Z9,\nF,,Z1\n", kOneTrip), {}},
        Case{"route_priced_by_contains_is_not_examined",
             base_feed("fare_id,route_id,origin_id,contains_id\nF,R1,,Z1\nF,,Z9,\n",
                       "trip_id,stop_id\nT1,S1\nT1,S2\nT3,S1\nT3,S2\n"),
             {"R2 Z1 Z2"}},
        Case{"without_global_zone_rules_only_zone_routes",
             base_feed("fare_id,route_id,origin_id\nF,R2,Z9\n", "trip_id,stop_id\nT1,S1\nT1,S2\nT3,S1\nT3,S2\n"),
             {"R2 Z1 Z2"}},
        Case{"a_single_stop_trip_contributes_nothing",
             base_feed("fare_id,origin_id\nF,Z9\n", "trip_id,stop_id\nT1,S1\n"),
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The number of ordered pairs along seven stops is 6+5+4+3+2+1 = 21, well above the example cap,
// so the count and the examples can be told apart.
TEST(ZoneCoverage, TheNoticeCountsEveryMissingPair) {
  // Seven zones along one trip, every rule naming another zone: 21 pairs.
  std::string stops = "stop_id,zone_id\n";
  std::string stop_times = "trip_id,stop_id\n";
  for (int i = 1; i <= 7; ++i) {
    stops += fmt::format("S{0},Z{0}\n", i);
    stop_times += fmt::format("T1,S{}\n", i);
  }
  auto files = base_feed("fare_id,origin_id,destination_id\nF,Z9,Z9\n", stop_times);
  // The default stops.txt ends at S4, so it is replaced by one that defines S1 to S7, each in its
  // own zone.
  files["stops.txt"] = stops;
  const auto notices = run(files);
  ASSERT_EQ(notices.size(), 1u);
  const auto& n = notices[0];
  EXPECT_EQ(n.rule_id, "FRL_009");
  EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Feed);
  EXPECT_FALSE(n.entity_id.has_value());
  EXPECT_FALSE(n.line.has_value());
  EXPECT_EQ(n.field, "route_id|origin_id|destination_id");
  EXPECT_EQ(n.observed_value, "21");
  EXPECT_EQ(n.expected_value, "0");
  // Six pairs start at Z1, so the five examples end at Z6 and never reach a pair starting at Z2.
  const std::string examples =
      "route_id=R1, origin_id=Z1, destination_id=Z2; route_id=R1, origin_id=Z1, destination_id=Z3; route_id=R1, "
      "origin_id=Z1, destination_id=Z4; route_id=R1, origin_id=Z1, destination_id=Z5; route_id=R1, origin_id=Z1, "
      "destination_id=Z6";
  EXPECT_EQ(n.message, "Seferlerin gerçekten bağladığı 21 kalkış-varış bölge çifti için ücret kuralı yok (örnekler: " +
                           examples + ").");
  // Comparing the whole map also fails on an additional detail key.
  EXPECT_EQ(*n.details, (gtfs_core::notice::Details{{"example_pairs", examples}, {"missing_pairs", "21"}}));
}

// Routes are checked side by side; the count still sums every route, the
// examples still come from the first routes in route order, and a rule of
// one route covers no pair of another.
TEST(ZoneCoverage, ManyRoutesKeepTheirOrderAndTheirOwnRules) {
  std::string routes = "route_id\n", trips = "trip_id,route_id\n", stop_times = "trip_id,stop_id\n";
  // The first rule has a blank route and therefore covers Z2 to Z3 on every route.
  std::string rules = "fare_id,route_id,origin_id,destination_id\nF,,Z2,Z3\n";
  // Counting down writes R299 first, so the expected R000 to R003 examples can only come from
  // sorting the routes, not from file order.
  for (int i = 299; i >= 0; --i) {
    routes += fmt::format("R{:03}\n", i);
    trips += fmt::format("T{0},R{0:03}\n", i);
    stop_times += fmt::format("T{0},S1\nT{0},S2\nT{0},S3\n", i);
    // Even routes get a rule of their own for Z1 to Z2; odd routes must not profit from it.
    if (i % 2 == 0) rules += fmt::format("F,R{:03},Z1,Z2\n", i);
  }
  auto files = base_feed(rules, stop_times);
  files["routes.txt"] = routes;
  files["trips.txt"] = trips;
  const auto notices = run(files);
  EXPECT_THAT(missing_pairs(notices),
              ElementsAreArray({example("R000 Z1 Z3"), example("R001 Z1 Z2"), example("R001 Z1 Z3"),
                                example("R002 Z1 Z3"), example("R003 Z1 Z2")}));
  ASSERT_EQ(notices.size(), 1u);
  // Each of the 150 even routes misses only Z1 to Z3 and each of the 150 odd ones also misses Z1
  // to Z2: 150 + 300 = 450.
  EXPECT_EQ(notices[0].observed_value, "450");
}

// fare_rules.txt of a big feed is read in blocks: a covering rule, or a
// catch-all that stops the check, counts wherever it stands among the rows.
TEST(ZoneCoverage, RulesFarDownALongFileStillCount) {
  struct Long {
    const char* name;
    const char* late_rule;
    std::vector<std::string> missing;
  };
  // Against the trip's three pairs, "F,,,Z3" covers both that end in Z3 and leaves Z1 to Z2, while
  // the R2 rule leaves R1 untouched.
  for (const Long& c : {Long{"covering_rule", "F,R1,Z1,Z2", {"R1 Z1 Z3", "R1 Z2 Z3"}},
                        Long{"other_routes_rule", "F,R2,Z1,Z2", {"R1 Z1 Z2", "R1 Z1 Z3", "R1 Z2 Z3"}},
                        Long{"wildcard_origin", "F,,,Z3", {"R1 Z1 Z2"}}, Long{"catch_all", "F,,,", {}}}) {
    SCOPED_TRACE(c.name);
    std::string rules = "fare_id,route_id,origin_id,destination_id\n";
    for (int i = 0; i < 150000; ++i) {
      // Each filler row has an origin zone that no stop uses, so it covers nothing and only adds
      // length.
      rules += fmt::format("F,R1,X{},Z9\n", i);
      // The late rule stands behind 140001 filler rows and ahead of the remaining 9999, so it is
      // neither in the first rows nor the last one.
      if (i == 140000) rules += std::string(c.late_rule) + "\n";
    }
    std::vector<std::string> expected;
    for (const auto& m : c.missing) expected.push_back(example(m));
    EXPECT_THAT(missing_pairs(run(base_feed(rules, kOneTrip))), ElementsAreArray(expected));
  }
}

TEST(ZoneCoverage, NothingWithoutFaresTripsOrRules) {
  // With the four files present this feed would miss three pairs, since no stop lies in Z9; the
  // empty result comes from the erased file alone.
  for (const char* file : {"fare_attributes.txt", "fare_rules.txt", "routes.txt", "trips.txt"}) {
    SCOPED_TRACE(file);
    auto files = base_feed("fare_id,origin_id\nF,Z9\n", kOneTrip);
    files.erase(file);
    EXPECT_THAT(run(files), IsEmpty());
  }
}

}  // namespace
