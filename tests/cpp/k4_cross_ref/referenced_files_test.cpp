/*
 * Runs four checks, each twice over the same records: first with the referenced file merely
 * absent, then with it listed as unavailable. The first run must report the unknown reference and
 * skip nothing; the second must drop that rule and record a label in its place. The two runs
 * differ in nothing but Options.unavailable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "pipeline/src/k4_cross_ref/fare_leg_join_refs.hpp"
#include "pipeline/src/k4_cross_ref/route_trip_refs.hpp"
#include "pipeline/src/k4_cross_ref/stop_hierarchy.hpp"
#include "tests/cpp/k4_cross_ref/sections_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using namespace k4_sections_test;
using namespace gtfs_pipeline::k4_cross_ref;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A reference into a file that could not be read is neither right nor wrong:
// the check is skipped and its label recorded; a file merely absent still
// leaves every reference unknown.
TEST(ReferencedFiles, UnavailableTargetsSkipTheirChecks) {
  // The section and the function that fills the feed are held as std::function, so that free
  // functions and lambdas fit in one table. A label need not end in a rule id: the one for join
  // networks ends in network_id.
  struct Case {
    const char* name;
    std::function<void(SectionContext&)> section;
    std::function<void(EntityRecords&)> feed;
    std::string unavailable;
    std::string rule;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"route agencies", check_route_references,
       [](EntityRecords& r) {
         auto& rt = r.routes.emplace_back();
         rt.route_id = "R1";
         rt.agency_id = "A1";
         add_trip(r, "T1", "R1");
       },
       "agency.txt", "RTS_002", "K4::routes::RTS_002"},
      {"trip services", check_trip_references, [](EntityRecords& r) { add_trip(r, "T1", "", "S1"); },
       "calendar_dates.txt", "TRP_003", "K4::trips::TRP_003"},
      {"stop levels", check_stop_hierarchy,
       [](EntityRecords& r) {
         add_stop(r, {"P", 0u, std::nullopt, "L1"});
       },
       "levels.txt", "STP_015", "K4::stops::STP_015"},
      {"join networks", check_fare_leg_join_rules,
       [](EntityRecords& r) {
         auto& j = r.fare_leg_join_rules.emplace_back();
         j.from_network_id = "N1";
         j.to_network_id = "N1";
       },
       "networks.txt", "FLJ_001", "K4::fare_leg_join_rules::network_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntityRecords r;
    c.feed(r);
    const auto absent = run_section(c.section, r);
    // Contains is used because a feed may raise other rules too: the join rule names N1 in both
    // columns, so its to_network_id is unknown as well.
    EXPECT_THAT(test_support::rule_ids(absent.notices), ::testing::Contains(c.rule));
    EXPECT_THAT(absent.skipped, IsEmpty());
    Options opt;
    opt.unavailable = {c.unavailable};
    const auto off = run_section(c.section, r, opt);
    EXPECT_THAT(test_support::rule_ids(off.notices), ::testing::Not(::testing::Contains(c.rule)));
    // The label list is matched whole, so a check that covers two columns may record its label
    // only once.
    EXPECT_THAT(off.skipped, ElementsAre(c.label));
  }
}

}  // namespace
