/*
 * Tests the whole cross-reference pass and some of its helpers. Records and a stop-time index are
 * made by hand, the stage-k3 build turns the records into an entity map, and run passes both to
 * the check with a list of unavailable files. The output has two parts that are checked together:
 * the notices, in section order on one counter, and the labels of the checks skipped because a
 * file could not be read. The map is built from the records, so these must be filled in first. The
 * helper tests call notice, row_field, station_context and build_stop_time_tables directly.
 */
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/stop_times_refs.hpp"
#include "tests/cpp/k3_entity_graph/records_fixture.hpp"
#include "tests/cpp/k4_cross_ref/sections_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_pipeline::FilesContext;
using gtfs_pipeline::k2::EntityRecords;
using gtfs_pipeline::k3_entity_graph::EntityMap;
using gtfs_pipeline::k4_cross_ref::check_with_files_and_whitespace_roots;
using k345_test::make_index;
using k345_test::StRow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Everything but the records, the map and the unavailable files is fixed here, so a difference
// between two calls comes from these three.
gtfs_pipeline::k4_cross_ref::K4Output run(const EntityRecords& records, const EntityMap& map,
                                          std::vector<std::string> unavailable = {}) {
  FilesContext files{std::move(unavailable), nullptr};
  return check_with_files_and_whitespace_roots(records, map, 20240101, files, {});
}

TEST(CrossRefFrame, SkipTestsRecordTheLabelsOfTheSectionsThatReadAnUnavailableFile) {
  struct Case {
    std::vector<std::string> unavailable;
    std::vector<std::string> labels;
  };
  // The label shows how much is skipped. Without stop_times.txt the whole stop_times section goes;
  // without stops.txt or trips.txt only the step that reads it, named by a longer label. Some
  // sections can do with a part of their files: fares_v2 still runs without fare_products.txt and
  // fare_media.txt, and is skipped when fare_leg_rules.txt is unavailable too.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"stop_times.txt"},
       {"K4::stop_times", "K4::stops", "K4::routes", "K4::transfers", "K4::flex_zone_overlap", "K4::xfl",
        "K4::stm_shape_dist"}},
      {{"agency.txt"}, {"K4::agency"}},
      {{"stops.txt"},
       {"K4::stop_times::stop_cross_reference", "K4::stops", "K4::pathways", "K4::transfers", "K4::fare_rules",
        "K4::levels"}},
      {{"routes.txt"}, {"K4::routes", "K4::trips", "K4::route_networks", "K4::xfl"}},
      {{"trips.txt"},
       {"K4::stop_times::trip_cross_reference", "K4::routes", "K4::trips", "K4::frequencies", "K4::transfers",
        "K4::xfl"}},
      {{"pathways.txt"}, {"K4::pathways", "K4::levels"}},
      {{"booking_rules.txt"}, {"K4::booking_rules"}},
      {{"calendar.txt"}, {"K4::calendar"}},
      {{"calendar_dates.txt"}, {"K4::calendar_dates"}},
      {{"frequencies.txt"}, {"K4::frequencies"}},
      {{"transfers.txt"}, {"K4::transfers"}},
      {{"fare_attributes.txt"}, {"K4::fare_attributes"}},
      {{"fare_rules.txt"}, {"K4::fare_rules"}},
      {{"fare_products.txt", "fare_media.txt"}, {}},
      {{"fare_products.txt", "fare_media.txt", "fare_leg_rules.txt"}, {"K4::fares_v2"}},
      {{"levels.txt"}, {"K4::levels"}},
      {{"translations.txt"}, {"K4::translations"}},
      {{"feed_info.txt"}, {"K4::translations"}},
      {{"attributions.txt"}, {"K4::attributions"}},
      {{"networks.txt"}, {"K4::route_networks"}},
      {{"route_networks.txt"}, {"K4::route_networks"}},
      {{"locations.geojson"}, {"K4::flex_zone_overlap"}},
      {{"location_groups.txt"}, {}},  // no flexible rows: nothing to skip
      {{"fare_leg_join_rules.txt"}, {}},
      {{"fare_leg_join_rules.txt", "fare_leg_rules.txt"}, {"K4::fare_leg_join_rules"}},
      {{"shapes.txt"}, {"K4::stm_shape_dist"}},
      {{"stops.txt.bak", "Stops.txt"}, {}},  // names match exactly or not at all
  };
  EntityRecords records;
  // The map stays empty, so neither trip T nor stop S is known and the stop_times section has
  // something to report when it runs.
  records.stop_times_index = make_index({{"T", "S", 2}});
  const EntityMap map;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.unavailable));
    const auto out = run(records, map, c.unavailable);
    // Whole lists are compared, so the order of the labels counts as well as their presence.
    EXPECT_EQ(out.skipped_checks, c.labels);
    // A skipped section emits nothing; here only section 1 finds anything.
    for (const auto& n : out.notices) EXPECT_THAT(n.rule_id, ::testing::StartsWith("STM_00"));
  }
}

// The sections run side by side, yet their notices come in section order,
// numbered on one counter as one pass would number them.
TEST(CrossRefFrame, SectionsJoinInOrderNumberedOnOneCounter) {
  EntityRecords records;
  // Each row has one bad reference: T1 is defined below but S9 is not, and S1 is defined but T9 is
  // not. The missing trip is numbered first although it is on the later line, because trips are
  // reported before stops.
  records.stop_times_index = make_index({{"T1", "S9", 2}, {"T9", "S1", 3}});
  k4_sections_test::add_stop(records, {.id = "S1", .parent = "P9"});
  k4_sections_test::add_trip(records, "T1", "R9", "XX");
  records.calendar.emplace_back().service_id = "WK";
  const auto map = gtfs_pipeline::k3_entity_graph::build(records).entity_map;
  const auto out = run(records, map);
  // The parent P9 gives STP_009, the route R9 and service XX give the two TRP notices, and the
  // calendar record with nothing but an id gives the two CAL ones. STM_033 comes last: the order
  // follows the sections, not the rule ids.
  EXPECT_THAT(test_support::notice_ids(out.notices),
              ElementsAre("k4/STM_001#1", "k4/STM_002#2", "k4/STP_009#3", "k4/TRP_002#4", "k4/TRP_003#5",
                          "k4/CAL_011#6", "k4/CAL_018#7", "k4/STM_033#8"));
}

TEST(CrossRefFrame, NoticeBuilderMarksObservedValuesWithPaddedParts) {
  struct Case {
    std::optional<std::string> observed;
    bool candidate;
  };
  // The observed value is split at the bars and each part is tested for padding, so "A| B" is
  // marked and "A|B" is not. An empty part has no padding, and a no-break space counts as padding.
  const std::vector<Case> cases = {
      {"A| B", true},  {"A|B", false},        {" A", true}, {"A|B ", true},
      {"A||B", false}, {std::nullopt, false}, {"", false},  {"\u00a0A", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.observed.value_or("(none)"));
    // The counter is raised before it is used: starting from 4, the notice is #5 and the counter
    // is left at 5 for the next one.
    std::uint32_t counter = 4;
    const auto n = gtfs_pipeline::k4_cross_ref::notice(counter, {.rule_id = "STM_001",
                                                                 .entity_type = gtfs_core::enums::EntityType::Trip,
                                                                 .entity_id = "T",
                                                                 .scope_key = "T",
                                                                 .file = "stop_times.txt",
                                                                 .line = 7,
                                                                 .field = "trip_id",
                                                                 .observed_value = c.observed,
                                                                 .message = "m",
                                                                 .remediation = "r"});
    EXPECT_EQ(n.whitespace_candidate, c.candidate);
    EXPECT_EQ(n.id, "k4/STM_001#5");
    EXPECT_EQ(counter, 5u);
  }
}

TEST(CrossRefFrame, RowFieldTrimsTheCellAndGivesEmptyForAMissingColumn) {
  gtfs_pipeline::k2::row_access::RawRow row;
  row.columns = gtfs_pipeline::k2::row_access::ColumnTable::from_header(std::vector<std::string>{"zone_id", "blank"});
  row.cells = {platform::SmallStr("  Z1 "), platform::SmallStr("   ")};
  // A cell of blanks and a missing column both read as empty, so a caller cannot tell them apart
  // by the result.
  EXPECT_EQ(gtfs_pipeline::k4_cross_ref::row_field(row, "zone_id"), "Z1");
  EXPECT_EQ(gtfs_pipeline::k4_cross_ref::row_field(row, "blank"), "");
  EXPECT_EQ(gtfs_pipeline::k4_cross_ref::row_field(row, "missing"), "");
  // The second row has a header without stop_id and shows that the lookup goes by the row's own
  // columns. A tab is trimmed like a blank.
  gtfs_pipeline::k2::row_access::RawRow raw;
  raw.columns = gtfs_pipeline::k2::row_access::ColumnTable::from_header(std::vector<std::string>{"zone_id"});
  raw.cells = {platform::SmallStr(" Z2\t")};
  EXPECT_EQ(gtfs_pipeline::k4_cross_ref::row_field(raw, "zone_id"), "Z2");
  EXPECT_EQ(gtfs_pipeline::k4_cross_ref::row_field(raw, "stop_id"), "");
}

TEST(CrossRefFrame, StationContextFollowsAtMostEightParentLinks) {
  using gtfs_pipeline::k4_cross_ref::station_context;
  // S1 is in the parent map but has no location type, and the walk from P still goes through it to
  // S2.
  gtfs_pipeline::k4_cross_ref::ParentMap parents{{"P", "S1"}, {"S1", "S2"}};
  gtfs_pipeline::k4_cross_ref::LocationTypeMap types{{"P", 0u}, {"S2", 1u}, {"ST", 1u}, {"PL", 0u}, {"N", {}}};
  std::vector<std::string> chain;
  for (int i = 0; i <= 10; ++i) chain.push_back("C" + std::to_string(i));
  // Eleven names make ten links, two more than the limit. From C0 the walk therefore stops at C8
  // and returns it, although C8 has a further parent and no known type.
  for (int i = 0; i < 10; ++i) parents.emplace(chain[i], chain[i + 1]);
  parents.emplace("L1", "L2");
  parents.emplace("L2", "L1");  // a loop ends after eight links too
  EXPECT_EQ(station_context("P", parents, types), "S2");
  EXPECT_EQ(station_context("ST", parents, types), "ST");
  // PL, N and the unknown stop have no parent and are not of type 1, so there is no station to
  // return. ST has no parent either, but being of type 1 it is its own station.
  EXPECT_EQ(station_context("PL", parents, types), std::nullopt);
  EXPECT_EQ(station_context("N", parents, types), std::nullopt);
  EXPECT_EQ(station_context("unknown", parents, types), std::nullopt);
  EXPECT_EQ(station_context("C0", parents, types), "C8");
  // Eight links around a loop of two end where they began, at L1.
  EXPECT_EQ(station_context("L1", parents, types), "L1");
}

// Call this once the records are complete; records added later are not in the returned map. The
// notices of build are dropped.
EntityMap map_with(const EntityRecords& records) { return gtfs_pipeline::k3_entity_graph::build(records).entity_map; }

TEST(StopTimesReferences, OneNoticePerMissingTripAndStopInFileOrder) {
  // 60 missing trips named in an order that is neither byte order nor a
  // likely hash order; each has two rows.
  std::vector<StRow> rows;
  std::vector<std::string> expected;
  std::uint32_t line = 2;
  for (int i = 59; i >= 0; --i) {
    // 37 and 60 share no factor, so i * 37 % 60 takes each value from 0 to 59 once. The first
    // trips are T23 (59 * 37 = 2183) and T46, and the last is T00.
    const std::string trip = fmt::format("T{:02}", (i * 37) % 60);
    rows.push_back({trip, "S1", line++});
    rows.push_back({trip, "S1", line++});
    expected.push_back(fmt::format("STM_001 {} {}", trip, line - 2));
  }
  rows.push_back({"KNOWN", "MISSING_B", line++});
  rows.push_back({"KNOWN", "MISSING_A", line++});
  rows.push_back({"KNOWN", "MISSING_B", line++});
  expected.push_back(fmt::format("STM_002 MISSING_B {}", line - 3));
  expected.push_back(fmt::format("STM_002 MISSING_A {}", line - 2));

  EntityRecords records;
  records.stop_times_index = make_index(rows);
  // KNOWN and S1 are defined so that the rows for missing trips raise nothing about stops, and the
  // rows for missing stops nothing about trips.
  records.trips.emplace_back().trip_id = platform::SmallStr("KNOWN");
  records.stops.emplace_back().stop_id = "S1";
  const auto map = map_with(records);
  const auto out = run(records, map);
  std::vector<std::string> got;
  for (const auto& n : out.notices) got.push_back(fmt::format("{} {} {}", n.rule_id, *n.entity_id, n.line.value_or(0)));
  EXPECT_THAT(got, ElementsAreArray(expected));
  const auto& stm001 = out.notices.front();
  EXPECT_EQ(stm001.message, fmt::format("'{}' sefer kodu trips.txt'te tanımlı değil.", *stm001.entity_id));
  EXPECT_EQ(stm001.field, "trip_id");
  EXPECT_EQ(stm001.file, "stop_times.txt");
  EXPECT_EQ(stm001.observed_value, stm001.entity_id);
  EXPECT_EQ(stm001.expected_value, std::nullopt);
  EXPECT_EQ(out.notices.back().message, "'MISSING_A' durağı stops.txt'te tanımlı değil.");
  // Sixty missing trips and two missing stops share the counter, which makes the last notice
  // number 62.
  EXPECT_EQ(out.notices.back().id, "k4/STM_002#62");
  EXPECT_THAT(out.skipped_checks, IsEmpty());
}

TEST(StopTimesReferences, FlexibleRowsNameKnownGroupsAndLocationsEachReportedOnce) {
  // Without flexible records in the index, the rows below would lose their groups and locations,
  // so the test fails at once and returns.
  if (!k345_test::index_keeps_flex()) FAIL() << "the stop-time index keeps no flexible-service records";
  EntityRecords records;
  records.stop_times_index = make_index({
      {"A", "", 2, "G_MISSING", "L_MISSING"},
      {"A", "", 3, "G_OK", "L_OK"},
      {"B", "", 4, "G_MISSING", std::nullopt},
      {"B", "", 5, "", "L_MISSING"},
      {"B", "", 6, std::nullopt, "L2_MISSING", true},
  });
  records.trips.emplace_back().trip_id = platform::SmallStr("A");
  records.trips.emplace_back().trip_id = platform::SmallStr("B");
  records.location_groups.push_back({"G_OK", 2});
  auto map = map_with(records);
  // The records hold no geojson locations, so the known one is put into the map by hand.
  map.geojson_location_ids = {"L_OK"};
  {
    const auto out = run(records, map);
    std::vector<std::string> got;
    for (const auto& n : out.notices) got.push_back(fmt::format("{} {} {}", n.rule_id, *n.entity_id, *n.line));
    EXPECT_THAT(got, ElementsAre("XFL_024 G_MISSING 2", "XFL_025 L_MISSING 2", "XFL_025 L2_MISSING 6"));
    EXPECT_EQ(out.notices[0].message, "'G_MISSING' konum grubu location_groups.txt'te tanimli degil.");
  }
  {
    // Each sub-label once, however many flexible rows there are.
    const auto out = run(records, map, {"locations.geojson"});
    // With the locations unavailable, the XFL_025 notices disappear while the group step still
    // runs and reports.
    EXPECT_THAT(test_support::rule_ids(out.notices), ElementsAre("XFL_024"));
    EXPECT_THAT(out.skipped_checks,
                ElementsAre("K4::stop_times::geojson_location_cross_reference", "K4::flex_zone_overlap"));
  }
  {
    // Here location_groups.txt gets a label because flexible rows exist. In the table of skip
    // cases the same file gives none, since that index has no such rows.
    const auto out = run(records, map, {"location_groups.txt", "locations.geojson"});
    EXPECT_THAT(out.notices, IsEmpty());
    EXPECT_THAT(out.skipped_checks,
                ElementsAre("K4::stop_times::location_group_cross_reference",
                            "K4::stop_times::geojson_location_cross_reference", "K4::flex_zone_overlap"));
  }
  const auto tables = gtfs_pipeline::k4_cross_ref::build_stop_time_tables(records.stop_times_index);
  EXPECT_THAT(tables.flex_window_trip_ids, UnorderedElementsAre("B"));
}

TEST(StopTimesReferences, TablesComeFromTheIndex) {
  EntityRecords records;
  records.stop_times_index = make_index({{"A", "S1", 2}, {"A", "S2", 3}, {"A", "S1", 4}, {"B", "S3", 5}});
  const auto t = gtfs_pipeline::k4_cross_ref::build_stop_time_tables(records.stop_times_index);
  EXPECT_TRUE(t.stop_time_trips.contains("A"));
  EXPECT_TRUE(t.stop_time_trips.contains("B"));
  EXPECT_FALSE(t.stop_time_trips.contains("C"));
  EXPECT_THAT(t.stop_time_stop_ids, UnorderedElementsAre("S1", "S2", "S3"));
  // rows counts stop_times rows and not distinct stops, so A has 3 although it visits S1 twice. An
  // unknown trip gives no value instead of zero.
  EXPECT_EQ(t.stop_time_trips.rows("A"), 3u);
  EXPECT_EQ(t.stop_time_trips.rows("B"), 1u);
  EXPECT_EQ(t.stop_time_trips.rows("C"), std::nullopt);
  EXPECT_FALSE(gtfs_pipeline::k4_cross_ref::StopTimeTrips().contains("A"));  // the section skipped
  EXPECT_THAT(t.flex_window_trip_ids, IsEmpty());

  // A trip range holds the first row position and the one past the last, so with four rows B is
  // {3, 4}. The copy is given one range that ends beyond the rows and one that ends before it
  // starts; both must throw.
  auto broken = records.stop_times_index;
  broken.trip_ranges.at(platform::SmallStr("B")) = {3, 9};
  EXPECT_THROW(gtfs_pipeline::k4_cross_ref::build_stop_time_tables(broken), gtfs_core::InternalFault);
  broken.trip_ranges.at(platform::SmallStr("B")) = {3, 2};
  EXPECT_THROW(gtfs_pipeline::k4_cross_ref::build_stop_time_tables(broken), gtfs_core::InternalFault);
}

// One stop_times row whose trip and stop no record defines, with one file
// unavailable: what the section still reports, and the first check it skips.
struct UnavailableCase {
  const char* name;
  StRow row;
  std::string unavailable;
  std::vector<std::string> rules;
  std::string first_skipped;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failing case would be printed as raw bytes.
void PrintTo(const UnavailableCase& c, std::ostream* os) { *os << c.name; }

class StopTimesReferencesWithout : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(StopTimesReferencesWithout, SkipsTheStepsThatReadIt) {
  const UnavailableCase& c = GetParam();
  EntityRecords records;
  // The map is built from records that define no trip and no stop, so with all files available the
  // row would give both STM_001 and STM_002.
  records.stop_times_index = make_index({c.row});
  const auto out = run(records, map_with(records), {c.unavailable});
  EXPECT_EQ(test_support::rule_ids(out.notices), c.rules);
  // Other sections add labels of their own for the same file, so only the first one is compared.
  // It comes from the stop_times section, which runs first in the order of labels; front() needs
  // at least one label.
  EXPECT_EQ(out.skipped_checks.front(), c.first_skipped);
}

// Without trips.txt the missing stop is still reported, but not the missing trip. Without
// stop_times.txt nothing is reported, neither by the skipped section nor by later ones. The names
// become parts of test names, so they must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Files, StopTimesReferencesWithout,
                         ::testing::Values(UnavailableCase{"TripsUnavailableSkipsOnlyTheTripStep",
                                                           {"T", "S", 2},
                                                           "trips.txt",
                                                           {"STM_002"},
                                                           "K4::stop_times::trip_cross_reference"},
                                           UnavailableCase{"SkippedSectionLeavesTheTablesEmptyForLaterSections",
                                                           {"A", "S1", 2},
                                                           "stop_times.txt",
                                                           {},
                                                           "K4::stop_times"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
