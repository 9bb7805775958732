/*
 * Checks how the notices of a rule are folded into representatives that carry the group's count,
 * examples and agency counts, and where these land in the list. The table cases turn short
 * literals into notices, run one aggregation step and compare the result as text or by id.
 * Placement in random lists is compared with a slow model that inserts into a vector, and that
 * model has to run first because the step rewrites the list. The last tests run the whole pass and
 * hold it against single steps, de-duplication and the timing lines on stderr; they change
 * GTFS_QUIET and put it back.
 */
#include "pipeline/src/aggregation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k7_finishing.hpp"
#include "rules/registry.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::enums::Severity;
using gtfs_core::notice::Notice;
using gtfs_pipeline::agency_attribution::AgencyResolver;
using Opt = std::optional<std::string>;

// The tables fill this by position, so reordering the fields would silently move values: {"x1",
// "STP_005", "s1", "200", "stops.txt", 4, "stop_lon"} is id, rule, entity, observed, file, line
// and field. A {} in a slot means absent, which the tests keep apart from the empty text "".
struct N {
  std::string id;
  std::string rule;
  Opt entity_id = {};
  Opt observed = {};
  Opt file = {};
  std::optional<std::uint64_t> line = {};
  Opt field = {};
  Opt expected = {};
};

Notice make(const N& n) {
  Notice x;
  x.id = n.id;
  x.rule_id = n.rule;
  // Without an entity id the notice is about the whole feed. The scope key below follows the
  // entity id, so a step that clears or replaces one has to do the same with the other to match
  // the tables.
  x.entity_type = n.entity_id ? EntityType::Stop : EntityType::Feed;
  x.entity_id = n.entity_id;
  x.scope_key = n.entity_id;
  x.observed_value = n.observed;
  x.file = n.file;
  x.line = n.line;
  x.field = n.field;
  x.expected_value = n.expected;
  // Service, message and detail are filled in on purpose: a representative is expected to lose the
  // service and, for most rules here, the producer's detail, and a leftover would show up as "svc"
  // or "producer=detail" in the described text.
  x.service_id = "svc";
  x.message = "producer message";
  x.set_detail("producer", "detail");
  return x;
}

// A notice of a rule that no step touches.
Notice other(std::string id) { return make({std::move(id), "RTS_001", "r", {}, "routes.txt", 2}); }

// Everything a step may rewrite, in one line; the details as "key=value,key=value", "-" without a map.
std::string describe(const Notice& n) {
  // An absent value prints as "-" and an empty text as nothing. That is how the tables tell a
  // group keyed by the empty text ("w4;trip;;;") from a feed notice without an entity
  // ("x1;feed;-;-;").
  return test_support::notice_text(
      n, "{id};{entity_type_lower};{entity};{scope};{file};{line};{field};{observed};{expected};{service};{details}",
      {.absent = "-", .between = ","});
}

// Holds one row of a table: the step for rule runs over in, and out must then match the list
// position by position, so it checks order and content together.
struct StepCase {
  const char* what;
  const char* rule;
  std::vector<N> in;
  std::vector<std::string> out;  // describe() of every notice, or its id alone for untouched ones
};

// The function-local static lives until the program ends, so a resolver built on the returned
// reference cannot outlive its records.
const gtfs_pipeline::k2::EntityRecords& no_records() {
  static const gtfs_pipeline::k2::EntityRecords r;
  return r;
}

// Bystanders that make placement visible: they differ in id and line, no step may alter them, and
// the tables expect them back by their bare id.
const N A{"A", "RTS_001", "r", {}, "routes.txt", 2};
const N B{"B", "RTS_001", "r", {}, "routes.txt", 3};
const N C{"C", "RTS_001", "r", {}, "routes.txt", 4};

class AggregationStep : public testing::TestWithParam<StepCase> {};

TEST_P(AggregationStep, ListAfterStep) {
  const StepCase& c = GetParam();
  std::vector<Notice> list;
  for (const N& n : c.in) list.push_back(make(n));
  const AgencyResolver resolver(no_records());
  gtfs_pipeline::aggregate_rule(c.rule, list, resolver);
  // Has to be an ASSERT: the loop below indexes c.out by positions of the list.
  ASSERT_EQ(list.size(), c.out.size()) << c.what;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The format in describe() contains literal semicolons, so an expected text without one can
    // only be a bare id.
    const bool id_only = c.out[i].find(';') == std::string::npos;
    EXPECT_EQ(id_only ? list[i].id : describe(list[i]), c.out[i]) << c.what << " at " << i;
  }
}

// These rules put their members into one group, and the representative's observed value becomes
// the member count as text. Counting and sampling are separate: in the five-example case s7, s1,
// s3, s1, s5, s2, s6 count as 7, while the examples are the distinct ids in text order cut after
// five, so s1 shows once and s7 drops out. GGL_001 lists its types without that cut. In FAR_010 a
// member needs both observed and expected to give a pair, so f3 is counted but gives no example.
INSTANTIATE_TEST_SUITE_P(
    SingleGroup, AggregationStep,
    testing::Values(
        StepCase{"one STP_005 notice becomes an aggregate, its details replaced",
                 "STP_005",
                 {{"x1", "STP_005", "s1", "200", "stops.txt", 4, "stop_lon"}},
                 {"x1;feed;-;-;stops.txt;-;stop_lon;1;valid longitude in [-180, 180];-;affected_stops=1,"
                  "example_stop_ids=s1"}},
        StepCase{"five smallest distinct examples",
                 "STP_005",
                 {{"x1", "STP_005", "s7"},
                  {"x2", "STP_005", "s1"},
                  {"x3", "STP_005", "s3"},
                  {"x4", "STP_005", "s1"},
                  {"x5", "STP_005", "s5"},
                  {"x6", "STP_005", "s2"},
                  {"x7", "STP_005", "s6"}},
                 {"x1;feed;-;-;stops.txt;-;-;7;valid longitude in [-180, 180];-;affected_stops=7,"
                  "example_stop_ids=s1, s2, s3, s5, s6"}},
        StepCase{"the representative stands where the first member stood",
                 "STP_005",
                 {A, {"x1", "STP_005", "s1"}, B, {"x2", "STP_005", "s2"}, C},
                 {"A",
                  "x1;feed;-;-;stops.txt;-;-;2;valid longitude in [-180, 180];-;affected_stops=2,"
                  "example_stop_ids=s1, s2",
                  "B", "C"}},
        StepCase{"the empty text is an example and sorts first; an absent value adds none",
                 "TRF_005",
                 {{"t1", "TRF_005", "b"}, {"t2", "TRF_005", ""}, {"t3", "TRF_005", {}}},
                 {"t1;feed;-;-;transfers.txt;-;-;3;non-negative integer seconds;-;affected_rows=3,"
                  "example_transfers=, b"}},
        StepCase{"no example value: the count key alone",
                 "STM_036",
                 {{"m1", "STM_036"}, {"m2", "STM_036"}},
                 {"m1;feed;-;-;stop_times.txt;-;trip_id;2;feed-level aggregate;-;affected_trips=2"}},
        StepCase{"six notices of one entity give one example",
                 "TRF_005",
                 {{"t1", "TRF_005", "e"},
                  {"t2", "TRF_005", "e"},
                  {"t3", "TRF_005", "e"},
                  {"t4", "TRF_005", "e"},
                  {"t5", "TRF_005", "e"},
                  {"t6", "TRF_005", "e"}},
                 {"t1;feed;-;-;transfers.txt;-;-;6;non-negative integer seconds;-;affected_rows=6,"
                  "example_transfers=e"}},
        StepCase{"TRN_001 and TRF_019 take their examples from the observed value",
                 "TRN_001",
                 {{"n1", "TRN_001", "id1", "stopz"}, {"n2", "TRN_001", "id2", "agencyx"}},
                 {"n1;feed;-;-;translations.txt;-;table_name;2;supported GTFS table name;-;affected_rows=2,"
                  "example_table_names=agencyx, stopz"}},
        StepCase{"TRF_019",
                 "TRF_019",
                 {{"n1", "TRF_019", "id1", "3"}, {"n2", "TRF_019", "id2", "1"}},
                 {"n1;feed;-;-;transfers.txt;-;route_type;2;from_trip_id ve to_trip_id aynı route_type;-;"
                  "affected_transfers=2,example_route_types=1, 3"}},
        StepCase{"TRP_003: two example lists",
                 "TRP_003",
                 {{"p1", "TRP_003", "t1", "s9"}, {"p2", "TRP_003", "t2", "s1"}, {"p3", "TRP_003", "t3", "s9"}},
                 {"p1;feed;-;-;trips.txt;-;service_id;3;service_id defined in calendar.txt or calendar_dates.txt;-;"
                  "affected_trips=3,example_service_ids=s1, s9,example_trips=t1, t2, t3"}},
        StepCase{"GGL_001: uncapped types",
                 "GGL_001",
                 {{"g1", "GGL_001", {}, "4"},
                  {"g2", "GGL_001", {}, "5"},
                  {"g3", "GGL_001", {}, "4"},
                  {"g4", "GGL_001", {}, "9"},
                  {"g5", "GGL_001", {}, "8"},
                  {"g6", "GGL_001", {}, "7"},
                  {"g7", "GGL_001", {}, "6"}},
                 {"g1;feed;-;-;transfers.txt;-;transfer_type;7;0, 1, 2 veya 3;-;affected_transfers=7,"
                  "transfer_types=4, 5, 6, 7, 8, 9"}},
        StepCase{"GGL_001: the types key is written even without values",
                 "GGL_001",
                 {{"g1", "GGL_001"}},
                 {"g1;feed;-;-;transfers.txt;-;transfer_type;1;0, 1, 2 veya 3;-;affected_transfers=1,"
                  "transfer_types="}},
        StepCase{"FAR_010: pairs of observed and expected, expected removed",
                 "FAR_010",
                 {{"f1", "FAR_010", {}, "F2", {}, {}, {}, "F1"},
                  {"f2", "FAR_010", {}, "F1", {}, {}, {}, "F2"},
                  {"f3", "FAR_010", {}, "F3"}},
                 {"f1;feed;-;-;fare_rules.txt;-;fare_id;3;-;-;affected_rows=3,example_fares=F1 ↔ F2, F2 ↔ F1"}},
        StepCase{"a list without the rule stays as it is", "STP_005", {A, B}, {"A", "B"}}));

// make() leaves the whitespace flags alone, so both members agree and the gate lets the group
// through. The cases where they disagree follow below, set up by hand.
INSTANTIATE_TEST_SUITE_P(Gates, AggregationStep,
                         testing::Values(StepCase{
                             "STP_004 with equal flags aggregates",
                             "STP_004",
                             {A, {"s1", "STP_004", "a"}, {"s2", "STP_004", "b"}},
                             {"A",
                              "s1;feed;-;-;stops.txt;-;-;2;valid floating-point latitude;-;affected_stops=2,"
                              "example_stop_ids=a, b"}}));

// Gate refusals depend on flags and details that N cannot express.
TEST(AggregationGate, RefusalMovesMembersBehindEveryOtherNotice) {
  const AgencyResolver resolver(no_records());
  {
    std::vector<Notice> list{make({"t1", "TRP_003", "T1", "S1", "trips.txt", 2}), make(A),
                             make({"t2", "TRP_003", "T2", "S1", "trips.txt", 3}), make(B),
                             make({"t3", "TRP_003", "T3", "S2", "trips.txt", 4})};
    // One member with this detail is enough to refuse the whole group; t1 and t3 do not carry it.
    list[2].set_detail("whitespace_join_file", "calendar.txt");
    // Taken before the step, because the step moves the notices. The members stand at 0, 2 and 4
    // now and at 2, 3 and 4 afterwards.
    const std::vector<std::string> before{describe(list[0]), describe(list[2]), describe(list[4])};
    gtfs_pipeline::aggregate_rule("TRP_003", list, resolver);
    // Refusing is not a no-op: the bystanders close up to the front and the members follow, both
    // in their old order.
    ASSERT_EQ(test_support::notice_ids(list), (std::vector<std::string>{"A", "B", "t1", "t2", "t3"}));
    EXPECT_EQ((std::vector<std::string>{describe(list[2]), describe(list[3]), describe(list[4])}), before);
    EXPECT_EQ(list[3].details->at("whitespace_join_file"), "calendar.txt");
  }
  {
    std::vector<Notice> list{make({"s1", "STP_004", "a"}), make(A), make({"s2", "STP_004", "b"})};
    // s1 is flagged and s2 is not, which is the disagreement that makes the STP_004 gate refuse.
    // Each flag has to stay with its own notice through the move.
    list[0].whitespace_derived = true;
    gtfs_pipeline::aggregate_rule("STP_004", list, resolver);
    ASSERT_EQ(test_support::notice_ids(list), (std::vector<std::string>{"A", "s1", "s2"}));
    EXPECT_TRUE(list[1].whitespace_derived);
    EXPECT_FALSE(list[2].whitespace_derived);
    EXPECT_EQ(list[1].entity_id, "a");
  }
  {
    std::vector<Notice> list{make({"s1", "STP_004", "a"}), make({"s2", "STP_004", "b"})};
    // Setting both flags on both members shows that the gate asks for agreement and not for unset
    // flags; the single representative then keeps both.
    for (Notice& n : list) n.whitespace_derived = n.whitespace_candidate = true;
    gtfs_pipeline::aggregate_rule("STP_004", list, resolver);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].whitespace_derived);
    EXPECT_TRUE(list[0].whitespace_candidate);
  }
}

// CAL_008 makes one representative per end date. The members are taken out first, then the groups
// go back in from the latest date to the earliest, each at the index of its first member in the
// old list or at the end if the list is shorter. For dates 1, 2, 3 with nothing else in the list:
// 3 goes to min(2, 0) = 0, 2 to min(1, 1) = 1 and 1 to 0, which gives c1, c3, c2.
INSTANTIATE_TEST_SUITE_P(
    EndDates, AggregationStep,
    testing::Values(
        StepCase{"one representative per end date, ascending",
                 "CAL_008",
                 {{"c1", "CAL_008", "svcA", "20231231", "calendar.txt", 2, "end_date", "20240101"},
                  {"c2", "CAL_008", "svcB", "20231231", "calendar.txt", 3, "end_date", "20240101"},
                  {"c3", "CAL_008", "svcC", "20240630", "calendar.txt", 4, "end_date", "20240101"}},
                 {"c1;feed;-;-;calendar.txt;-;end_date;20231231;20240101;-;affected_services=2,"
                  "example_services=svcA, svcB",
                  "c3;feed;-;-;calendar.txt;-;end_date;20240630;20240101;-;affected_services=1,"
                  "example_services=svcC"}},
        StepCase{"positions count the members taken out",
                 "CAL_008",
                 {{"c1", "CAL_008", "s1", "20230101"}, A, {"c2", "CAL_008", "s2", "20240101"}, B},
                 {"c1;feed;-;-;calendar.txt;-;end_date;20230101;-;-;affected_services=1,example_services=s1", "A", "B",
                  "c2;feed;-;-;calendar.txt;-;end_date;20240101;-;-;affected_services=1,example_services=s2"}},
        StepCase{"inserted from the latest date down: smallest, largest, middle",
                 "CAL_008",
                 {{"c1", "CAL_008", {}, "1"}, {"c2", "CAL_008", {}, "2"}, {"c3", "CAL_008", {}, "3"}},
                 {"c1;feed;-;-;calendar.txt;-;end_date;1;-;-;affected_services=1",
                  "c3;feed;-;-;calendar.txt;-;end_date;3;-;-;affected_services=1",
                  "c2;feed;-;-;calendar.txt;-;end_date;2;-;-;affected_services=1"}},
        StepCase{"a notice without end date falls into the empty group",
                 "CAL_008",
                 {{"c1", "CAL_008", "s1"}},
                 {"c1;feed;-;-;calendar.txt;-;end_date;;-;-;affected_services=1,example_services=s1"}}));

// Most of these rules place their groups as CAL_008 does, by descending key: for A X B Y C X the
// group b.txt goes in at 3 and then a.txt at 1, which gives A X B C Y. PTH_007 instead keeps the
// order of first positions. Line examples sort as numbers, so 9, 4, 12 become 4, 9, 12 and not 12,
// 4, 9. STM_047 splits its fields at each bar and keeps empty parts: "b||a" becomes the sorted set
// "", a, b and prints as "|a|b".
INSTANTIATE_TEST_SUITE_P(
    Grouped, AggregationStep,
    testing::Values(
        StepCase{"DQ_021 per file, in key order",
                 "DQ_021",
                 {{"d1", "DQ_021", "x", "k3", "stops.txt", 5},
                  {"d2", "DQ_021", "x", "k1", "stops.txt", 6},
                  {"d3", "DQ_021", "x", {}, "routes.txt", 7},
                  {"d4", "DQ_021", "x", "k1", "stops.txt", 8}},
                 {"d1;file;stops.txt;-;stops.txt;-;-;3;file-level aggregate;-;affected_duplicates=3,"
                  "example_keys=k1 | k3",
                  "d3;file;routes.txt;-;routes.txt;-;-;1;file-level aggregate;-;affected_duplicates=1"}},
        StepCase{"DQ_021 five smallest keys; no file: unknown file",
                 "DQ_021",
                 {{"d1", "DQ_021", {}, "g"},
                  {"d2", "DQ_021", {}, "b"},
                  {"d3", "DQ_021", {}, "f"},
                  {"d4", "DQ_021", {}, "a"},
                  {"d5", "DQ_021", {}, "e"},
                  {"d6", "DQ_021", {}, "c"},
                  {"d7", "DQ_021", {}, "d"}},
                 {"d1;file;unknown file;-;unknown file;-;-;7;file-level aggregate;-;affected_duplicates=7,"
                  "example_keys=a | b | c | d | e"}},
        StepCase{"grouped placement: A X B C Y",
                 "DQ_021",
                 {A,
                  {"x1", "DQ_021", {}, {}, "a.txt"},
                  B,
                  {"y1", "DQ_021", {}, {}, "b.txt"},
                  C,
                  {"x2", "DQ_021", {}, {}, "a.txt"}},
                 {"A", "x1;file;a.txt;-;a.txt;-;-;2;file-level aggregate;-;affected_duplicates=2", "B", "C",
                  "y1;file;b.txt;-;b.txt;-;-;1;file-level aggregate;-;affected_duplicates=1"}},
        StepCase{"CLD_003 lines sorted as numbers",
                 "CLD_003",
                 {{"e1", "CLD_003", "s", "9x", "calendar_dates.txt", 9},
                  {"e2", "CLD_003", "s", "9x", "calendar_dates.txt", 4},
                  {"e3", "CLD_003", "s", "9x", "calendar_dates.txt", 4},
                  {"e4", "CLD_003", "s", "9x", "calendar_dates.txt", 12},
                  {"e5", "CLD_003", "s", "9x", {}, {}}},
                 {"e1;file;calendar_dates.txt;-;calendar_dates.txt;-;exception_type;5;1 or 2;-;affected_rows=5,"
                  "example_lines=4, 9, 12"}},
        StepCase{"STM_008 per trip keeps locators and details",
                 "STM_008",
                 {{"m1", "STM_008", "T2", "x", "stop_times.txt", 8, "arrival_time"},
                  {"m2", "STM_008", "T1", "x", "stop_times.txt", 3, "departure_time"},
                  {"m3", "STM_008", "T2", "x", "stop_times.txt", 9, "arrival_time"},
                  {"m4", "STM_008", {}, "x", "stop_times.txt", 12}},
                 {"m1;trip;T2;T2;stop_times.txt;8;arrival_time;2;monotonic trip chronology;-;affected_segments=2,"
                  "producer=detail",
                  "m2;trip;T1;T1;stop_times.txt;3;departure_time;1;monotonic trip chronology;-;"
                  "affected_segments=1,producer=detail",
                  "m4;trip;unknown trip;unknown trip;stop_times.txt;12;-;1;monotonic trip chronology;-;"
                  "affected_segments=1,producer=detail"}},
        StepCase{"STM_047 field union; an absent trip id is the empty key",
                 "STM_047",
                 {{"w1", "STM_047", "T1", {}, "stop_times.txt", 2, "arrival_time"},
                  {"w2", "STM_047", "T2", {}, "stop_times.txt", 3},
                  {"w3", "STM_047", "T1", {}, "stop_times.txt", 4, "departure_time|arrival_time"},
                  {"w4", "STM_047", {}, {}, "stop_times.txt", 5, "b||a"}},
                 {"w1;trip;T1;T1;stop_times.txt;-;arrival_time|departure_time;2;filled at timepoint=1;-;"
                  "affected_rows=2",
                  "w2;trip;T2;T2;stop_times.txt;-;-;1;filled at timepoint=1;-;affected_rows=1",
                  "w4;trip;;;stop_times.txt;-;|a|b;1;filled at timepoint=1;-;affected_rows=1"}},
        StepCase{"PTH_007 merges at first positions",
                 "PTH_007",
                 {A,
                  {"p1", "PTH_007", "P", {}, "pathways.txt", 2, "traversal_time"},
                  B,
                  {"q1", "PTH_007", "Q", {}, "pathways.txt", 3, "traversal_time"},
                  {"p2", "PTH_007", "P", {}, "pathways.txt", 4, "traversal_time"},
                  C},
                 {"A", "p1;pathway;P;P;pathways.txt;-;traversal_time;2;positive integer seconds;-;affected_rows=2", "B",
                  "q1;pathway;Q;Q;pathways.txt;-;traversal_time;1;positive integer seconds;-;affected_rows=1", "C"}},
        StepCase{"PTH_007 after the last non-member when the list runs out",
                 "PTH_007",
                 {A, {"p1", "PTH_007", "P"}, {"p2", "PTH_007", "P"}, {"p3", "PTH_007", "P"}, {"q1", "PTH_007", "Q"}},
                 {"A", "p1;pathway;P;P;-;-;-;3;positive integer seconds;-;affected_rows=3",
                  "q1;pathway;Q;Q;-;-;-;1;positive integer seconds;-;affected_rows=1"}},
        StepCase{"ARC_012 lines",
                 "ARC_012",
                 {{"a1", "ARC_012", "f.txt", "x", "f.txt", 7},
                  {"a2", "ARC_012", "f.txt", "x", "f.txt", 3},
                  {"a3", "ARC_012", "f.txt", "x", "f.txt", 3},
                  {"a4", "ARC_012", "f.txt", "x", "f.txt", 19},
                  {"a5", "ARC_012", "f.txt", "x", "f.txt", 22},
                  {"a6", "ARC_012", "f.txt", "x", "f.txt", 40},
                  {"a7", "ARC_012", "f.txt", "x", "f.txt", 51},
                  {"a8", "ARC_012", {}, "x"}},
                 {"a1;file;f.txt;-;f.txt;-;-;7;file-level aggregate;-;affected_rows=7,example_lines=3, 7, 19, 22, 40",
                  "a8;file;unknown file;-;unknown file;-;-;1;file-level aggregate;-;affected_rows=1"}}));

TEST(AggregationGrouped, Arc012SplitsBySeverityAndMessages) {
  const AgencyResolver resolver(no_records());
  std::vector<Notice> list{make({"short", "ARC_012", "trips.txt", "x", "trips.txt", 2}), make(A),
                           make({"long", "ARC_012", "trips.txt", "x", "trips.txt", 3}),
                           make({"short2", "ARC_012", "trips.txt", "x", "trips.txt", 4})};
  list[0].severity = Severity::INFO;
  list[2].severity = Severity::CRITICAL;
  list[3].severity = Severity::INFO;
  gtfs_pipeline::aggregate_arc012(list, resolver);
  // INFO goes in first, at 0; CRITICAL then at min(2, 2).
  ASSERT_EQ(test_support::notice_ids(list), (std::vector<std::string>{"short", "A", "long"}));
  // The wording depends on the severity and not just on the count: the INFO group reports missing
  // trailing optional columns, the other one a column count that does not fit the header.
  EXPECT_EQ(list[0].message, "trips.txt içinde 2 satırda sondaki isteğe bağlı sütunlar eksik.");
  EXPECT_EQ(list[0].details->at("example_lines"), "2, 4");
  EXPECT_EQ(list[2].message, "trips.txt içinde 1 satırın sütun sayısı başlıkla uyuşmuyor.");
}

TEST(AggregationMessages, TemplatesAreFilled) {
  const AgencyResolver resolver(no_records());
  struct Case {
    const char* rule;
    N notice;
    const char* message;
  };
  // Each case runs a single notice, so the count in every message is 1. The remaining inserts come
  // from the group: the end date for CAL_008, the file for DQ_021, and the entity id for STM_047
  // and PTH_007. A change to a message template has to be repeated here word for word.
  const Case cases[] = {
      {"STP_005", {"x", "STP_005", "s"}, "stops.txt içinde 1 stop için stop_lon geçersiz veya aralık dışında."},
      {"CAL_008",
       {"x", "CAL_008", "s", "20240101"},
       "calendar.txt içinde 1 servisinin end_date değeri 20240101 "
       "tarihinde sona eriyor."},
      {"DQ_021",
       {"x", "DQ_021", {}, {}, "stops.txt"},
       "stops.txt içinde 1 birincil anahtar yinelenmesi tespit edildi."},
      {"CLD_003", {"x", "CLD_003"}, "calendar_dates.txt içinde 1 satırda exception_type eksik veya geçersiz."},
      {"STM_008", {"x", "STM_008", "T"}, "1 zaman geriye gidişi bu seferin kronolojisini bozuyor."},
      {"STM_047", {"x", "STM_047", "T"}, "trip_id 'T' için 1 kesin zaman noktası satırında saat eksik."},
      {"PTH_007", {"x", "PTH_007", "P"}, "pathway_id 'P' için 1 satırda traversal_time geçersiz."},
      {"GGL_001", {"x", "GGL_001"}, "transfers.txt içinde 1 kayıt Google Transit tarafından yoksayılıyor."},
  };
  for (const Case& c : cases) {
    std::vector<Notice> list{make(c.notice)};
    gtfs_pipeline::aggregate_rule(c.rule, list, resolver);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].message, c.message) << c.rule;
  }
}

TEST(AggregationRepresentative, FlagsAndCountsOverTheGroup) {
  const AgencyResolver resolver(no_records());
  std::vector<Notice> list{make({"x1", "STP_005", "a"}), make({"x2", "STP_005", "b"}), make({"x3", "STP_005", "c"})};
  for (Notice& n : list) n.whitespace_derived = n.whitespace_candidate = true;
  // One member without the flag clears it on the representative, although the first member, whose
  // slot and id it takes, has it set. whitespace_derived is set on all three and survives.
  list[1].whitespace_candidate = false;
  std::map<gtfs_core::agency::AgencyAttribution, std::uint64_t> expected;
  // Counted before the step consumes the members, and through the same resolver, so the test does
  // not depend on which attribution a stop gets without any records.
  for (const Notice& n : list) ++expected[resolver.attribute_member(n)];
  list[0].agency_counts.emplace();  // a map the notice carried is replaced
  (*list[0].agency_counts)[{0, 0, 7}] = 99;
  gtfs_pipeline::aggregate_rule("STP_005", list, resolver);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].whitespace_derived);
  EXPECT_FALSE(list[0].whitespace_candidate);
  ASSERT_TRUE(list[0].agency_counts);
  EXPECT_EQ(*list[0].agency_counts, expected);
}

TEST(AggregationRepresentative, TakeRepresentativeSwapsTheLastIntoTheFirstSlot) {
  const AgencyResolver resolver(no_records());
  std::vector<Notice> group{make({"a", "STP_005", "1"}), make({"b", "STP_005", "2"}), make({"c", "STP_005", "3"})};
  std::map<gtfs_core::agency::AgencyAttribution, std::uint64_t> expected;
  for (const Notice& n : group) ++expected[resolver.attribute_member(n)];
  // Moves the first notice out and fills its slot with the last one, so a, b, c leaves c, b: the
  // group shrinks by one and its order changes. Callers that still need the members in order have
  // to read them before this call.
  const Notice rep = gtfs_pipeline::take_representative(group, resolver);
  EXPECT_EQ(rep.id, "a");
  EXPECT_EQ(test_support::notice_ids(group), (std::vector<std::string>{"c", "b"}));
  ASSERT_TRUE(rep.agency_counts);
  EXPECT_EQ(*rep.agency_counts, expected);
  // The counts cover the representative itself as well, so they add up to the size of the group
  // before the call.
  std::uint64_t total = 0;
  for (const auto& [attribution, count] : *rep.agency_counts) total += count;
  EXPECT_EQ(total, 3u);
  std::vector<Notice> empty;
  // There is no first notice to take from an empty group, so the call throws instead of returning
  // a blank notice.
  EXPECT_THROW(gtfs_pipeline::take_representative(empty, resolver), gtfs_core::InternalFault);
}

// The placement rules, written out literally with insertions into a vector,
// against the step on lists with many groups (the larger ones take another
// path in the step than the small ones).
std::vector<std::string> naive_grouped_order(const std::vector<Notice>& list, const std::string& rule,
                                             bool merge_by_first) {
  std::vector<std::string> out;
  // Maps each key to the index of its first member in the full list, members included. The map's
  // text order of keys is also the insertion order used further down.
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].rule_id != rule) {
      out.push_back(list[i].id);
      continue;
    }
    // CAL_008 groups by the observed value; for the other rules the entity id stands in for the
    // key. Both are dereferenced without a check, so the lists passed in must set them on every
    // member.
    const std::string key = rule == "CAL_008" ? *list[i].observed_value : *list[i].entity_id;
    if (!first.contains(key)) first[key] = i;
  }
  std::map<std::string, std::string> rep_id;  // key -> id of its first notice
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].rule_id == rule) {
      const std::string key = rule == "CAL_008" ? *list[i].observed_value : *list[i].entity_id;
      if (first[key] == i) rep_id[key] = list[i].id;
    }
  if (!merge_by_first) {
    // Goes from the largest key down, because each insertion shifts what stands behind it and
    // another order would give another list. out starts as the bystanders alone, so an index from
    // the full list can lie past its end; the min() then appends.
    for (auto it = first.rbegin(); it != first.rend(); ++it)
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(it->second, out.size())), rep_id[it->first]);
    return out;
  }
  // Turns the map around so that the walk below can ask whether a group begins at a given index.
  std::map<std::size_t, std::string> by_first;
  for (const auto& [key, pos] : first) by_first[pos] = rep_id[key];
  std::vector<std::string> merged;
  std::size_t next = 0;
  // Walks the old slots: where a group began stands its representative, and any other slot takes
  // the next bystander. With A p1 B q1 p2 C, slot 4 of the dropped p2 takes C and slot 5 finds no
  // bystander left, which gives A p1 B q1 C.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (auto it = by_first.find(i); it != by_first.end()) {
      merged.push_back(it->second);
    } else if (next < out.size()) {
      merged.push_back(out[next++]);
    }
  }
  return merged;
}

TEST(AggregationPlacement, MatchesLiteralInsertionOnManyGroups) {
  for (const char* rule : {"STM_008", "CAL_008", "PTH_007", "DQ_021"}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      // With four notices per group, the lists have 20, 160 and 1600 entries. Two thirds of them
      // are members on average, so groups usually have several, while some keys may not occur at
      // all.
      for (std::size_t groups : {5u, 40u, 400u}) {
        std::mt19937 rng(seed);
        std::vector<Notice> list;
        const std::size_t n = groups * 4;
        for (std::size_t i = 0; i < n; ++i) {
          if (rng() % 3 == 0) {
            list.push_back(other(fmt::format("o{}", i)));
          } else {
            // The number is not padded, so the text order of the keys differs from the numeric
            // one: k10 sorts before k2. The step has to order its groups as text to match the
            // model.
            const std::string key = fmt::format("k{}", rng() % groups);
            // The key fills entity, observed value and file, so the same list works for a rule
            // that groups by any of the three.
            Notice x = make({fmt::format("m{}", i), rule, key, key, key});
            list.push_back(std::move(x));
          }
        }
        const auto expected = naive_grouped_order(list, rule, std::string(rule) == "PTH_007");
        const AgencyResolver resolver(no_records());
        gtfs_pipeline::aggregate_rule(rule, list, resolver);
        EXPECT_EQ(test_support::notice_ids(list), expected) << rule << " seed " << seed << " groups " << groups;
      }
    }
  }
}

// Lists long enough to be walked in several blocks side by side, with few
// groups (most notices are members: the list is laid out afresh), many, and
// one (its representative keeps its place). Each representative also counts
// and samples the members of every block.
TEST(AggregationPlacement, LongListsMatchLiteralInsertion) {
  for (const char* rule : {"STM_008", "CAL_008", "PTH_007", "DQ_021", "STP_005"}) {
    // Of 30,000 notices about 20,000 are members. One and three groups leave few representatives,
    // and 5000 groups have about four members each, spread over the whole list.
    for (std::size_t groups : {1u, 3u, 5000u}) {
      std::mt19937 rng(static_cast<unsigned>(groups));
      std::vector<Notice> list;
      std::map<std::string, std::size_t> members;
      const std::size_t n = 30'000;
      for (std::size_t i = 0; i < n; ++i) {
        if (rng() % 3 == 0) {
          list.push_back(other(fmt::format("o{}", i)));
        } else {
          const std::string key = fmt::format("k{:05}", rng() % groups);
          list.push_back(make({fmt::format("m{}", i), rule, key, key, key}));
          ++members[key];
        }
      }
      const bool single = std::string(rule) == "STP_005";
      // For STP_005 the model still makes one representative per key, which is more than the step
      // does; the branch below reduces that to one.
      const auto expected = single ? naive_grouped_order(list, rule, false)
                                   : naive_grouped_order(list, rule, std::string(rule) == "PTH_007");
      const AgencyResolver resolver(no_records());
      gtfs_pipeline::aggregate_rule(rule, list, resolver);
      if (single) {
        // One group whatever the keys: the first member's place, every member counted.
        std::vector<std::string> one;
        // Keeping the first "m" id of the model's order is enough: the earliest member at index p
        // has p bystanders before it, and every other group goes in at a higher index and so lands
        // behind it. That id is therefore the first member, in its own place.
        bool seen = false;
        for (const std::string& id : expected) {
          if (id[0] == 'm' && seen) continue;
          seen = seen || id[0] == 'm';
          one.push_back(id);
        }
        ASSERT_EQ(test_support::notice_ids(list), one) << rule << " groups " << groups;
        // The sum over all keys is the true group size, and a block whose members were not merged
        // in would make the representative's count fall short.
        std::size_t all = 0;
        for (const auto& [key, count] : members) all += count;
        const auto rep = std::find_if(list.begin(), list.end(), [](const Notice& x) { return x.id[0] == 'm'; });
        ASSERT_NE(rep, list.end());
        EXPECT_EQ(rep->observed_value, std::to_string(all));
        std::string smallest;
        auto it = members.begin();
        // The map iterates in text order, so its first five keys are the expected examples. With
        // one or three groups the list simply ends earlier.
        for (int k = 0; k < 5 && it != members.end(); ++k, ++it) smallest += (k ? ", " : "") + it->first;
        EXPECT_EQ(rep->details->at("example_stop_ids"), smallest);
        continue;
      }
      ASSERT_EQ(test_support::notice_ids(list), expected) << rule << " groups " << groups;
      // A STM_008 representative keeps its trip id, which is also the key into members, so its
      // count can be checked for each group.
      if (std::string(rule) == "STM_008")
        for (const Notice& x : list)
          if (x.rule_id == rule) {
            EXPECT_EQ(x.observed_value, std::to_string(members[*x.entity_id])) << *x.entity_id;
          }
    }
  }
}

// The whole pass without timing lines.
void run_pass(std::vector<Notice>& list) {
  // A null pointer means the variable was unset, which differs from set but empty; that is why the
  // restore below tests the pointer and not the saved text.
  const char* quiet = std::getenv("GTFS_QUIET");
  const std::string saved = quiet ? quiet : "";
  setenv("GTFS_QUIET", "1", 1);
  gtfs_pipeline::aggregate_feed_level_notices(list, no_records(), {});
  if (quiet) {
    setenv("GTFS_QUIET", saved.c_str(), 1);
  } else {
    unsetenv("GTFS_QUIET");
  }
}

// De-duplication must keep every representative the aggregation made.
TEST(AggregationDedup, SplitRepresentativesSurviveDedup) {
  const AgencyResolver resolver(no_records());
  {
    // A short row before a long row of the same file.
    std::vector<Notice> list{make({"short", "ARC_012", "stops.txt", "x", "stops.txt", 2}),
                             make({"long", "ARC_012", "stops.txt", "x", "stops.txt", 3})};
    // The differing severities make two groups of one file, so two representatives share rule,
    // file and entity. De-duplication must not take the second for a repeat of the first.
    list[0].severity = Severity::INFO;
    list[1].severity = Severity::CRITICAL;
    run_pass(list);
    gtfs_pipeline::k7_finishing::dedup(list);
    ASSERT_EQ(test_support::notice_ids(list), (std::vector<std::string>{"short", "long"}));
    EXPECT_EQ(list[1].severity, Severity::CRITICAL);
  }
  {
    // c1 and c3 share an end date and become one representative with a count of 2, while c2 stands
    // for its own date. Both representatives are feed notices of one rule and differ in the
    // observed date.
    std::vector<Notice> list{make({"c1", "CAL_008", "s1", "20231231"}), make({"c2", "CAL_008", "s2", "20240630"}),
                             make({"c3", "CAL_008", "s3", "20231231"})};
    run_pass(list);
    gtfs_pipeline::k7_finishing::dedup(list);
    ASSERT_EQ(test_support::notice_ids(list), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(list[0].details->at("affected_services"), "2");
  }
  {
    // Other rules keep their keys: two kind-0 notices with different values still collapse.
    std::vector<Notice> list{make({"f1", "FIN_001", {}, "a"}), make({"f2", "FIN_001", {}, "b"})};
    // Runs without the pass, so these are ordinary notices; the first of the two is the one that
    // stays.
    gtfs_pipeline::k7_finishing::dedup(list);
    EXPECT_EQ(test_support::notice_ids(list), (std::vector<std::string>{"f1"}));
  }
}

TEST(AggregationPass, OtherNoticesPassUnchangedAndEveryStepIsTimed) {
  std::vector<Notice> list{make(A), make(B), make({"x", "STP_005", "s"}), make(C)};
  // Index 2 is left out because x becomes an aggregate. It is the sole member and keeps its slot,
  // so the same three indexes can be compared afterwards.
  const std::vector<std::string> before{describe(list[0]), describe(list[1]), describe(list[3])};
  const char* quiet = std::getenv("GTFS_QUIET");
  const std::string saved = quiet ? quiet : "";
  // The timing lines are written only while GTFS_QUIET is unset, so it has to go before the pass
  // runs, whatever the environment of the test run says.
  unsetenv("GTFS_QUIET");
  testing::internal::CaptureStderr();
  gtfs_pipeline::aggregate_feed_level_notices(list, no_records(), {});
  // Ends the capture before the first assertion that could leave the test early; otherwise stderr
  // would stay redirected for the tests after it.
  const std::string err = testing::internal::GetCapturedStderr();
  // Needs no else branch: if the variable was unset at the start, it still is.
  if (quiet) setenv("GTFS_QUIET", saved.c_str(), 1);
  ASSERT_EQ(test_support::notice_ids(list), (std::vector<std::string>{"A", "B", "x", "C"}));
  EXPECT_EQ((std::vector<std::string>{describe(list[0]), describe(list[1]), describe(list[3])}), before);
  std::size_t at = 0;
  for (const gtfs_rules::registry::RuleMeta* rule : gtfs_rules::registry::aggregated_rules()) {
    const std::string label = "[timing] aggregate::" + std::string(rule->id) + ": ";
    // Each search starts behind the last hit, so the labels must appear in the order of the
    // registry. Only STP_005 has a notice here, which means a step without any work must write its
    // line too.
    const std::size_t found = err.find(label, at);
    ASSERT_NE(found, std::string::npos) << label;
    at = found + label.size();
  }
}

// Builds a member whose derived flag the caller chooses, since the flag decides whether the
// STP_004 gate lets its group through.
Notice flagged(std::string id, const char* rule, bool derived) {
  Notice x = make({std::move(id), rule, "s", "bad"});
  x.whitespace_derived = derived;
  return x;
}

// The pass leaves the members of one-group steps in their slots until its end
// (or until a step moves notices about); the list must come out as if each
// step had cut its own.
TEST(AggregationPass, SpentMembersAreCutAsEachStepWould) {
  std::vector<Notice> list;
  std::vector<std::string> expected;
  const std::size_t rows = 20'000;
  for (std::size_t i = 0; i < rows; ++i) {
    list.push_back(flagged(fmt::format("a{}", i), "STP_004", true));
    list.push_back(flagged(fmt::format("b{}", i), "STP_005", true));
    list.push_back(other(fmt::format("o{}", i)));
    // Both representatives keep the slots of a0 and b0 ahead of every bystander, so a0 b0 o0 a1 b1
    // o1 has to come out as a0 b0 o0 o1.
    if (i == 0) expected = {"a0", "b0"};
    expected.push_back(fmt::format("o{}", i));
  }
  // A copy of the untouched input, made before the pass rewrites list; the two steps run on it one
  // at a time further down.
  std::vector<Notice> stepwise = list;
  run_pass(list);
  EXPECT_EQ(test_support::notice_ids(list), expected);
  const AgencyResolver resolver(no_records());
  gtfs_pipeline::aggregate_rule("STP_004", stepwise, resolver);
  gtfs_pipeline::aggregate_rule("STP_005", stepwise, resolver);
  ASSERT_EQ(stepwise.size(), list.size());
  // Compares the full text and not just the ids, so a representative whose count or examples came
  // out differently in the pass would be caught.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(describe(list[i]), describe(stepwise[i])) << i;

  // A refusing gate (flags differing between blocks) moves its members last,
  // unchanged, behind the cut of an earlier step's spent members.
  list.clear();
  expected.clear();
  std::vector<std::string> last;
  for (std::size_t i = 0; i < rows; ++i) {
    list.push_back(flagged(fmt::format("h{}", i), "SHP_005", false));
    // The flag changes halfway, so a stretch of the list from either half looks uniform by itself.
    // The gate can notice the disagreement only if it compares flags across the entire list;
    // deciding by one part would aggregate the group.
    list.push_back(flagged(fmt::format("a{}", i), "STP_004", i < rows / 2));
    list.push_back(other(fmt::format("o{}", i)));
    if (i == 0) expected.push_back("h0");
    expected.push_back(fmt::format("o{}", i));
    last.push_back(fmt::format("a{}", i));
  }
  // The result is h0, then all bystanders, then the 20,000 refused members in their old order.
  // SHP_005 aggregates because its flags agree, and its spent members must be gone before the
  // refused ones are moved behind the rest.
  expected.insert(expected.end(), last.begin(), last.end());
  run_pass(list);
  EXPECT_EQ(test_support::notice_ids(list), expected);
}

}  // namespace
