/*
 * Checks which notices check_fare_rules raises for a feed, in which order, and how it numbers
 * them. Each test fills a Feed with CSV texts, calls build() so that records and map exist, and
 * hands both to the check with a notice list and a counter. A table of small feeds pins the full
 * notice texts, one test pins the row counts in the details, and two large generated tables pin
 * order and numbering. The expected order throughout is unknown routes and catch-all rules in file
 * order, then tallies by rule and value, then uncovered routes, then overlaps in file order.
 */
#include "pipeline/src/k4_cross_ref/fare_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cpp/k4_cross_ref/fare_feed_fixture.hpp"

namespace {

using fare_test::brief;
using fare_test::Feed;
using ::testing::ElementsAreArray;

// One feed with the complete list of notices it must raise, in order. An empty list means that the
// feed must raise none.
struct Case {
  // Used as the suffix of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  const char* name;
  std::map<std::string, std::string> files;
  std::vector<std::string> expected;
};

// Fares A, B and C are the known ones; the cases use X for an unknown fare.
const std::string kFares = "fare_id,price,currency_type\nA,1,EUR\nB,2,EUR\nC,3,EUR\n";
// Z1 and Z2 are the known zones. A feed without this text knows no zone, so any zone a rule names
// is reported.
const std::string kStops = "stop_id,zone_id\nS1,Z1\nS2,Z2\n";

class FareRules : public ::testing::TestWithParam<Case> {};

TEST_P(FareRules, FindsExactlyTheseNotices) {
  // The records start null and the map empty; build() fills both from the files.
  Feed feed{GetParam().files, nullptr, {}};
  feed.build();
  std::vector<gtfs_core::notice::Notice> notices;
  std::uint32_t counter = 0;
  gtfs_pipeline::k4_cross_ref::check_fare_rules(*feed.records, feed.map, notices, counter);
  // Compares number, order and full text, so an extra notice fails the case just as a missing one
  // does.
  EXPECT_THAT(brief(notices), ElementsAreArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FareRules,
    ::testing::Values(
        Case{"empty_rules_with_fares",
             {{"fare_attributes.txt", kFares}},
             {"FRL_006 - - - - - - | fare_attributes.txt'te 3 ücret tarifesi tanımlı ama fare_rules.txt kaydı yok."}},
        Case{"nothing_at_all", {}, {}},
        Case{"unknown_fare_counted_once",
             {{"fare_attributes.txt", kFares},
              {"stops.txt", kStops},
              {"fare_rules.txt", "fare_id,origin_id\nX,Z1\nX,Z2\nA,Z1\nX,Z1\n"}},
             {"FRL_001 X X 2 fare_id X - | 'X' ücret tarifesi fare_attributes.txt'te tanımlı değil (3 fare_rules "
              "satırında kullanılıyor).",
              "FAR_010 A A 4 fare_id A X | Ücret tarifesi 'A' için tanımlanan kural, 'X' ile çakışıyor — aynı koşul "
              "kümesine birden fazla tarife uygulanıyor."}},
        Case{"unknown_zones_by_rule_then_value",
             {{"fare_attributes.txt", kFares},
              {"stops.txt", kStops},
              {"fare_rules.txt", "fare_id,origin_id,destination_id,contains_id\nA,Q,Q,\nB,Z1,,P\nC,P,,\n"}},
             {"FRL_003 C C 4 origin_id P - | origin_id 'P' stops.txt'te tanımlı bir zone_id değil (1 fare_rules "
              "satırında kullanılıyor).",
              "FRL_003 A A 2 origin_id Q - | origin_id 'Q' stops.txt'te tanımlı bir zone_id değil (1 fare_rules "
              "satırında kullanılıyor).",
              "FRL_004 A A 2 destination_id Q - | destination_id 'Q' stops.txt'te tanımlı bir zone_id değil (1 "
              "fare_rules satırında kullanılıyor).",
              "FRL_005 B B 3 contains_id P - | contains_id 'P' stops.txt'te tanımlı bir zone_id değil (1 fare_rules "
              "satırında kullanılıyor)."}},
        Case{"unknown_route_and_catch_all_in_file_order",
             {{"fare_attributes.txt", kFares},
              {"routes.txt", "route_id\nR1\n"},
              {"fare_rules.txt", "fare_id,route_id,contains_id\nA,R9,\nB,,\nC,,Z9\n"}},
             {"FRL_002 A R9 2 route_id R9 - | 'R9' hattı routes.txt'te tanımlı değil.",
              "FRL_007 B B 3 route_id|origin_id|destination_id|contains_id - - | 'B' ücret kuralı için route_id, "
              "origin_id, destination_id ve contains_id alanlarının tümü boş; bu kural tüm seyahatlere uygulanır.",
              "FRL_005 C C 4 contains_id Z9 - | contains_id 'Z9' stops.txt'te tanımlı bir zone_id değil (1 "
              "fare_rules satırında kullanılıyor).",
              "FRL_008 - - - route_id R1 - | Şu hatlar için fare_rules.txt'te ücret kuralı tanımlı değil: R1."}},
        Case{"uncovered_routes_in_file_order_with_repeats",
             {{"fare_attributes.txt", kFares},
              {"routes.txt", "route_id\nR3\nR1\nR2\nR3\n"},
              {"fare_rules.txt", "fare_id,route_id\nA,R1\n"}},
             {"FRL_008 - - - route_id R3, R2, R3 - | Şu hatlar için fare_rules.txt'te ücret kuralı tanımlı değil: "
              "R3, R2, R3."}},
        Case{"no_rule_names_a_route",
             {{"fare_attributes.txt", kFares},
              {"stops.txt", kStops},
              {"routes.txt", "route_id\nR1\nR2\n"},
              {"fare_rules.txt", "fare_id,origin_id\nA,Z1\n"}},
             {}},
        Case{"overlaps_name_the_first_fare",
             {{"fare_attributes.txt", kFares},
              {"routes.txt", "route_id\nR1\n"},
              {"fare_rules.txt", "fare_id,route_id\nA,R1\nB,R1\nA,R1\nC,R1\n,R1\n"}},
             {"FAR_010 B B 3 fare_id B A | Ücret tarifesi 'B' için tanımlanan kural, 'A' ile çakışıyor — aynı koşul "
              "kümesine birden fazla tarife uygulanıyor.",
              "FAR_010 C C 5 fare_id C A | Ücret tarifesi 'C' için tanımlanan kural, 'A' ile çakışıyor — aynı koşul "
              "kümesine birden fazla tarife uygulanıyor."}},
        Case{"absent_criteria_differ_from_present_ones",
             {{"fare_attributes.txt", kFares},
              {"stops.txt", kStops},
              {"routes.txt", "route_id\nR1\n"},
              {"fare_rules.txt", "fare_id,route_id,origin_id\nA,R1,\nB,R1,Z1\n"}},
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FareRules, AffectedRowsAreCountedOnTheTallies) {
  Feed feed{{{"fare_attributes.txt", kFares},
             {"stops.txt", kStops},
             {"fare_rules.txt", "fare_id,origin_id,destination_id\nX,Q,\nX,Q,Z1\nX,Z1,Q\nA,R,Q\n"}},
            nullptr,
            {}};
  feed.build();
  std::vector<gtfs_core::notice::Notice> notices;
  std::uint32_t counter = 0;
  gtfs_pipeline::k4_cross_ref::check_fare_rules(*feed.records, feed.map, notices, counter);
  std::vector<std::pair<std::string, std::string>> affected;
  for (const auto& n : notices) {
    // Has to be an ASSERT, as the next lines dereference the details.
    ASSERT_TRUE(n.details.has_value()) << n.rule_id;
    EXPECT_EQ(n.details->size(), 1u);
    affected.emplace_back(n.rule_id + " " + *n.observed_value, n.details->at("affected_rows"));
  }
  EXPECT_THAT(affected, ElementsAreArray(std::vector<std::pair<std::string, std::string>>{
                            {"FRL_001 X", "3"}, {"FRL_003 Q", "2"}, {"FRL_003 R", "1"}, {"FRL_004 Q", "2"}}));
}

// Overlaps are found on rows sorted by a hash of their criteria, side by side;
// across a table of many thousand rows they must still come in file order,
// numbered on from the counter as a walk in file order would number them, and
// a row without a fare must not become the first of its criteria.
TEST(FareRules, OverlapsOfALargeTableComeInFileOrder) {
  constexpr int kRoutes = 20000;
  std::string routes = "route_id\n";
  const auto route = [](int i) { return std::string("R").append(std::to_string(i)); };
  for (int i = 0; i < kRoutes; ++i) routes.append(route(i)).append("\n");
  std::string rules = "fare_id,route_id\n,R5\n";
  // Index of the next data row; it starts at 1 because the row without a fare took index 0. It has
  // to advance with each row added, since the expected lines are derived from it.
  std::size_t row = 1;
  // Names each route once with A, which makes A the first fare of all of them and leaves no route
  // uncovered.
  for (int i = 0; i < kRoutes; ++i, ++row) rules.append("A,").append(route(i)).append("\n");
  std::vector<std::string> expected;
  // Adds a second or later rule for a route and expects a notice unless the fare is A again, as a
  // repeated fare does not conflict with itself.
  const auto overlap = [&](const char* fare, int i) {
    rules.append(fare).append(",").append(route(i)).append("\n");
    if (std::string_view(fare) != "A")
      expected.push_back(std::string(fare).append(" ").append(std::to_string(fare_test::line_of(row))));
    ++row;
  };
  for (int i = kRoutes - 1; i >= 0; --i) overlap(i % 3 == 0 ? "B" : "A", i);
  // These routes already have an A rule, and some, such as R0, a B rule as well. C must still be
  // set against A.
  for (int i = 0; i < kRoutes; i += 997) overlap("C", i);
  Feed feed{{{"fare_attributes.txt", kFares}, {"routes.txt", routes}, {"fare_rules.txt", rules}}, nullptr, {}};
  feed.build();
  std::vector<gtfs_core::notice::Notice> notices;
  // Not zero, so that numbering which restarts instead of running on is noticed: the first notice
  // must end in #42.
  constexpr std::uint32_t kStart = 41;
  std::uint32_t counter = kStart;
  gtfs_pipeline::k4_cross_ref::check_fare_rules(*feed.records, feed.map, notices, counter);
  std::vector<std::string> found;
  for (std::size_t k = 0; k < notices.size(); ++k) {
    const auto& n = notices[k];
    // Stops at the first notice of another rule, since the checks below hold just for overlaps.
    ASSERT_EQ(n.rule_id, "FAR_010") << n.message;
    EXPECT_EQ(n.expected_value, "A");
    EXPECT_TRUE(n.id.ends_with(std::string("#").append(std::to_string(kStart + 1 + k)))) << n.id;
    // Data lines start at 2, so the 0 for a missing line cannot match an expected entry.
    found.push_back(std::string(*n.observed_value).append(" ").append(std::to_string(n.line.value_or(0))));
  }
  EXPECT_THAT(found, ElementsAreArray(expected));
  // The counter holds the last number given out, so it grows by exactly one per notice.
  EXPECT_EQ(counter, kStart + expected.size());
}

// The row checks run in blocks side by side and the overlaps in parts of the
// sorted rows: across a table of several blocks every finding must still come
// where one walk in file order raises it, the tallies must count and start
// from rows of every block, and the numbers must run on from the counter.
TEST(FareRules, FindingsOfATableOfManyBlocksComeInFileOrder) {
  constexpr int kRows = 200'000;
  // No rule below names R_unused, so it is the one uncovered route.
  std::string routes = "route_id\nR_unused\n";
  for (int i = 0; i < 100; ++i) routes.append("R").append(std::to_string(i)).append("\n");
  std::string rules = "fare_id,route_id,origin_id\n";
  std::vector<std::string> immediate;  // FRL_002 and FRL_007, then FAR_010 after the tallies
  std::vector<std::string> overlaps;
  std::uint64_t first_x = 0, first_q = 0;
  int x_rows = 0, q_rows = 0;
  for (int i = 0; i < kRows; ++i) {
    const std::uint64_t line = fare_test::line_of(static_cast<std::size_t>(i));
    const std::string at = std::to_string(line);
    if (i % 9973 == 5) {
      rules.append("A,RX").append(std::to_string(i)).append(",\n");
      immediate.push_back("FRL_002 " + at);
    } else if (i % 31337 == 7) {
      // All catch-all rows carry the same fare B, so their equal criteria do not count as an
      // overlap.
      rules.append("B,,\n");
      immediate.push_back("FRL_007 " + at);
    } else if (i % 20011 == 11) {
      rules.append("X,,Q\n");
      if (x_rows++ == 0) first_x = first_q = line;
      ++q_rows;
    } else if (i % 7919 == 13 && i > 100) {
      rules.append("C,R").append(std::to_string(i % 100)).append(",\n");
      overlaps.push_back("FAR_010 " + at);
    } else {
      rules.append("A,R").append(std::to_string(i % 100)).append(",\n");
    }
  }
  Feed feed{{{"fare_attributes.txt", kFares}, {"routes.txt", routes}, {"fare_rules.txt", rules}}, nullptr, {}};
  feed.build();
  std::vector<gtfs_core::notice::Notice> notices;
  constexpr std::uint32_t kStart = 17;
  std::uint32_t counter = kStart;
  gtfs_pipeline::k4_cross_ref::check_fare_rules(*feed.records, feed.map, notices, counter);

  // The findings of single rows come first, then the two tallies, the uncovered route and the
  // overlaps. FRL_008 has no line and is therefore written with 0.
  std::vector<std::string> expected = immediate;
  expected.push_back("FRL_001 " + std::to_string(first_x));
  expected.push_back("FRL_003 " + std::to_string(first_q));
  expected.push_back("FRL_008 0");
  expected.insert(expected.end(), overlaps.begin(), overlaps.end());
  std::vector<std::string> found;
  for (std::size_t k = 0; k < notices.size(); ++k) {
    const auto& n = notices[k];
    // Keeps the id up to its last '#' and puts the expected number behind it, so just the number
    // is tested; the first must be 18.
    EXPECT_EQ(n.id, n.id.substr(0, n.id.rfind('#') + 1) + std::to_string(kStart + 1 + k));
    found.push_back(n.rule_id + " " + std::to_string(n.line.value_or(0)));
    if (n.rule_id == "FRL_001") {
      // The count must include the X rows of the whole table, while the notice's line is that of
      // the first one.
      EXPECT_EQ(n.details->at("affected_rows"), std::to_string(x_rows));
    } else if (n.rule_id == "FRL_003") {
      EXPECT_EQ(n.details->at("affected_rows"), std::to_string(q_rows));
    } else if (n.rule_id == "FRL_008") {
      EXPECT_EQ(n.observed_value, "R_unused");
    }
  }
  EXPECT_THAT(found, ElementsAreArray(expected));
  EXPECT_EQ(counter, kStart + expected.size());
}

}  // namespace
