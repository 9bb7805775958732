/*
 * Checks the reporting step from a list of notices to the R1 to R9 reports and the metrics.
 * Symptom tests call resolve_symptoms directly and look at its flags or its index by rule and
 * scope; the others go through prepare, which runs report_prepared on empty records and derived
 * data. That run renumbers the notices, so expected rows take their ids from the returned list.
 * Two tests use 50,000 notices and compare the result with a plain single walk.
 */
#include "pipeline/src/k7_reporting/reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/src/k7_reporting/reporting.hpp"
#include "tests/cpp/k7_reporting/notice_fixture.hpp"

namespace {

using namespace k7_fixture;
using gtfs_core::enums::ReportId;
namespace k7 = gtfs_pipeline::k7_reporting;

// Keeps just the flags, one per notice by position. The index borrows its texts from the list, and
// here it is dropped with the temporary result.
std::vector<bool> flags_of(const std::vector<Notice>& notices) { return k7::resolve_symptoms(notices).symptom; }

// The environment variable is set for the whole process and replaces any earlier value. The empty
// inputs are static, so they are built once and outlive the results of every call.
k7::K7Result prepare(std::vector<Notice> notices, bool coverage = true) {
  setenv("GTFS_QUIET", "1", 1);
  static const gtfs_pipeline::k2::EntityRecords records;
  static const gtfs_pipeline::k5_derived::DerivedData derived;
  return k7::report_prepared(std::move(notices), records, derived, {}, coverage);
}

// The two fields of a report item that the tests compare. It has no equality operator, so RowsAre
// compares the fields one by one.
struct Row {
  std::string id;
  std::string label;
};

// Besides reducing the items to rows, this checks that each one carries the expected report id and
// is primary. Those checks are not fatal, so the rows are still returned and compared.
std::vector<Row> rows(const gtfs_core::reports::ItemsReport& r, ReportId expected) {
  std::vector<Row> out;
  for (const auto& item : r.items) {
    EXPECT_EQ(item.report_id, expected);
    EXPECT_TRUE(item.is_primary);
    out.push_back({item.notice_id, item.display_label});
  }
  return out;
}

// Matches on length, order, id and label. The length is compared first, because the loop indexes
// both lists by the same position. The empty description lets gmock build one from the matcher's
// name.
MATCHER_P(RowsAre, expected, "") {
  if (arg.size() != expected.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i)
    if (arg[i].id != expected[i].id || arg[i].label != expected[i].label) return false;
  return true;
}

// The new id is the old prefix, a slash, the rule id and the position counted from 1. The text
// after the first slash is dropped, so "a/b/c" gives "a/Z#3". An id without a slash is kept whole
// as the prefix: "X#3" gives "X#3/R#2".
TEST(K7Reports, RenumberKeepsThePrefixBeforeTheFirstSlash) {
  std::vector<Notice> v{make({"STM_036"}), make({"R"}), make({"Z"})};
  v[0].id = "k6/STM_036#12";
  v[1].id = "X#3";
  v[2].id = "a/b/c";
  const auto out = prepare(v);
  ASSERT_EQ(out.notices.size(), 3u);
  EXPECT_EQ(out.notices[0].id, "k6/STM_036#1");
  EXPECT_EQ(out.notices[1].id, "X#3/R#2");
  EXPECT_EQ(out.notices[2].id, "a/Z#3");
}

TEST(K7Reports, SymptomsFollowTheBlockersScope) {
  const NoticeShape b1{"X_B", Severity::HIGH, RuleClass::SPEC, "S1"};
  const NoticeShape b2{"X_B", Severity::HIGH, RuleClass::SPEC, "S2"};
  // A blocked notice without a scope. The root scoped to S1 does not flag it; only the unscoped
  // root does.
  const NoticeShape bnone{"X_B"};
  // Shares the scope S1 with the root but is of a rule that is not blocked, so it must stay
  // unflagged in every case.
  const NoticeShape other{"X_OTHER", Severity::HIGH, RuleClass::SPEC, "S1"};
  struct Case {
    const char* what;
    NoticeShape root;
    std::vector<bool> flagged;  // of b1, b2, bnone, other
  };
  const Case cases[] = {
      {"scoped root flags its scope only", {"X_R", Severity::HIGH, RuleClass::SPEC, "S1", {"X_B"}}, {1, 0, 0, 0}},
      {"unscoped root flags every notice",
       {"X_R", Severity::HIGH, RuleClass::SPEC, std::nullopt, {"X_B"}},
       {1, 1, 1, 0}},
      {"root blocking nothing", {"X_R", Severity::HIGH, RuleClass::SPEC, "S1", {}}, {0, 0, 0, 0}},
      {"blocked rule absent", {"X_R", Severity::HIGH, RuleClass::SPEC, std::nullopt, {"X_NONE"}}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The root comes last: order does not matter to the flags.
    const auto flags = flags_of({make(b1), make(b2), make(bnone), make(other), make(c.root)});
    // The first four flags belong to the blocked candidates; the fifth is the root's own and is
    // checked apart, as nothing blocks the root.
    EXPECT_EQ(std::vector<bool>(flags.begin(), flags.begin() + 4), c.flagged) << c.what;
    EXPECT_FALSE(flags[4]) << c.what;
  }
}

TEST(K7Reports, SymptomIndexHoldsAscendingPositionsPerScope) {
  // The index borrows its texts from the list, and holds only the rules that
  // a notice blocks: X_C is never looked up.
  const std::vector<Notice> v{make({"X_A", Severity::HIGH, RuleClass::SPEC, "s"}),
                              make({"X_B"}),
                              make({"X_A"}),
                              make({"X_A", Severity::HIGH, RuleClass::SPEC, "s"}),
                              make({"X_C"}),
                              make({"X_R", Severity::HIGH, RuleClass::SPEC, "t", {"X_A", "X_B", "X_NONE"}})};
  const auto res = k7::resolve_symptoms(v);
  const auto& a = res.index.at("X_A");
  EXPECT_EQ(a.at(std::optional<std::string_view>("s")), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(a.at(std::nullopt), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(res.index.at("X_B").at(std::nullopt), (std::vector<std::uint32_t>{1}));
  // X_A and X_B only: X_NONE is blocked but has no notice, so it gets no key.
  EXPECT_EQ(res.index.size(), 2u);
  // Without the last notice, X_R, nothing is blocked and the index stays empty. The temporary list
  // lives until the end of the statement, long enough for the borrowed texts.
  EXPECT_TRUE(k7::resolve_symptoms(std::vector<Notice>(v.begin(), v.end() - 1)).index.empty());
}

// A list of many blocks whose rules and scopes change inside them and across
// their borders: each (rule, scope) of a blocked rule lists every position
// of its notices, in list order. X_A is blocked by the notices of X_C, X_B
// by one late notice; nothing blocks X_C.
TEST(K7Reports, SymptomIndexOfALongListAsOneWalkWould) {
  const char* rules[] = {"X_A", "X_B", "X_C"};
  const std::optional<std::string> scopes[] = {std::nullopt, "s1", "s2", "s3"};
  std::vector<Notice> v;
  std::map<std::pair<std::string, std::optional<std::string>>, std::vector<std::uint32_t>> want;
  for (std::uint32_t i = 0; i < 50000; ++i) {
    // i % 3 / 2 is 1 only for every third notice, which takes the next rule; the other two take
    // the rule of their stretch of 7000. At 7000 the rule is X_B, at 7001 it is X_C.
    const std::string rule = rules[(i / 7000 + i % 3 / 2) % 3];
    // The scope changes at uneven steps, first at 5, 10, 11 and 15, so its runs do not line up
    // with those of the rules.
    const std::optional<std::string> scope = scopes[(i / 5 + i / 11) % 4];
    std::vector<std::string> blocks;
    if (rule == "X_C") blocks = {"X_A"};
    // This notice is an X_A, so no block of an X_C is overwritten. It alone makes X_B a blocked
    // rule, yet the index must hold X_B positions from far earlier, the first being 2.
    if (i == 45000) blocks = {"X_B"};
    v.push_back(make({rule, Severity::HIGH, RuleClass::SPEC, scope, blocks}));
    if (rule != "X_C") want[{rule, scope}].push_back(i);
  }
  const auto res = k7::resolve_symptoms(v);
  std::size_t keys = 0;
  for (const auto& [rule, by_scope] : res.index)
    for (const auto& [scope, positions] : by_scope) {
      ++keys;
      // The index keys are views, while want is keyed by owned strings, so the scope is copied for
      // the lookup. An unexpected key makes at() throw, which fails the test.
      const std::optional<std::string> s = scope ? std::optional<std::string>(std::string(*scope)) : std::nullopt;
      EXPECT_EQ(positions, want.at({std::string(rule), s})) << rule << " " << s.value_or("-");
    }
  // The loop visits only keys that are present, so a missing rule and scope pair shows up in this
  // count alone.
  EXPECT_EQ(keys, want.size());
}

TEST(K7Reports, ManyBlockersOfOneRuleFlagEachNoticeOnce) {
  // The unscoped root repeated: every X_B notice is a symptom; the scoped
  // roots after it add nothing.
  std::vector<Notice> v = concat({repeat({"X_B", Severity::HIGH, RuleClass::SPEC, "S"}, 50),
                                  repeat({"X_R", Severity::HIGH, RuleClass::SPEC, std::nullopt, {"X_B"}}, 50),
                                  repeat({"X_R2", Severity::HIGH, RuleClass::SPEC, "S", {"X_B", "X_R"}}, 50)});
  const auto flags = flags_of(v);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_TRUE(flags[i]);
  // X_R stays unflagged although X_R2 blocks it: the X_R notices have no scope, and a root scoped
  // to S does not reach those. Nothing blocks X_R2.
  for (std::size_t i = 50; i < 150; ++i) EXPECT_FALSE(flags[i]) << i;
}

TEST(K7Reports, EmptyListGivesEmptyReportsAndFullScores) {
  for (bool coverage : {true, false}) {
    const auto out = prepare({}, coverage);
    const auto& r = out.reports;
    // With no blockers, coverage alone decides whether the feed is publishable.
    EXPECT_EQ(r.r1.publishable, coverage);
    EXPECT_EQ(r.r1.coverage_complete, coverage);
    EXPECT_TRUE(r.r1.blocker_notice_ids.empty());
    EXPECT_TRUE(r.r2.items.empty() && r.r3.items.empty() && r.r4.items.empty() && r.r7.items.empty() &&
                r.r8.items.empty() && r.r9.items.empty());
    EXPECT_EQ(r.r5.score, 100.0);
    EXPECT_EQ(r.r5.pub_score, 100.0);
    EXPECT_EQ(out.metrics.overall_score, 100.0);
    EXPECT_EQ(out.metrics.coverage_complete, coverage);
  }
}

// One notice may appear in several lists or be shown under another rule's label, as in R4.
// CRITICAL severity alone does not put a notice in R1: notice 8 is missing there. The
// publishability score is 5000 / (50 + 8) = 86.2.
TEST(K7Reports, EachListSelectsItsNotices) {
  std::vector<Notice> v{
      make({"SHP_016", Severity::HIGH, RuleClass::QUALITY}),        // 1: R4 as GEO_011
      make({"STP_011", Severity::CRITICAL, RuleClass::SPEC}),       // 2: blocker
      make({"STP_013", Severity::LOW, RuleClass::SPEC}),            // 3: R7
      make({"TRP_026", Severity::MEDIUM, RuleClass::ANALYTICS}),    // 4: R3
      make({"STM_033", Severity::HIGH, RuleClass::INTEROP}),        // 5: R8
      make({"SHP_014", Severity::HIGH, RuleClass::QUALITY}),        // 6: R4 as GEO_010
      make({"GEO_002", Severity::HIGH, RuleClass::ANALYTICS}),      // 7: R3 and R4
      make({"X_UNKNOWN", Severity::CRITICAL, RuleClass::INTEROP}),  // 8: R8 only
      make({"STP_012", Severity::CRITICAL, RuleClass::SPEC}),       // 9: blocker
      make({"STP_011", Severity::HIGH, RuleClass::SPEC}),           // 10: a HIGH notice does not block
  };
  const auto out = prepare(v);
  const auto& r = out.reports;
  // Takes positions counted from 1, to match the numbers beside the notices above.
  auto id = [&](int pos) { return out.notices[pos - 1].id; };
  // Pins one id as literal text. The other expected ids are read from the output itself and would
  // agree with any numbering.
  EXPECT_EQ(id(1), "k2/SHP_016#1");
  EXPECT_EQ(r.r1.blocker_notice_ids, (std::vector<std::string>{id(2), id(9)}));
  EXPECT_FALSE(r.r1.publishable);
  EXPECT_TRUE(r.r1.coverage_complete);

  std::vector<Row> all;
  for (int i = 1; i <= 10; ++i) all.push_back({id(i), out.notices[i - 1].rule_id});
  EXPECT_THAT(rows(r.r2, ReportId::R2), RowsAre(all));
  EXPECT_THAT(rows(r.r3, ReportId::R3), RowsAre(std::vector<Row>{{id(4), "TRP_026"}, {id(7), "GEO_002"}}));
  EXPECT_THAT(rows(r.r4, ReportId::R4),
              RowsAre(std::vector<Row>{{id(1), "GEO_011"}, {id(6), "GEO_010"}, {id(7), "GEO_002"}}));
  EXPECT_THAT(rows(r.r7, ReportId::R7), RowsAre(std::vector<Row>{{id(3), "STP_013"}}));
  EXPECT_THAT(rows(r.r8, ReportId::R8), RowsAre(std::vector<Row>{{id(5), "STM_033"}, {id(8), "X_UNKNOWN"}}));

  // Two blocking rules, 2 x 4.0; the HIGH STP_011 notice adds nothing.
  EXPECT_EQ(r.r5.pub_score, 86.2);
  // The class counts cover every notice once: 4 + 2 + 2 + 2 = 10.
  EXPECT_EQ(out.metrics.spec_notice_count, 4u);
  EXPECT_EQ(out.metrics.interop_notice_count, 2u);
  EXPECT_EQ(out.metrics.quality_notice_count, 2u);
  EXPECT_EQ(out.metrics.analytics_notice_count, 2u);
  EXPECT_EQ(out.metrics.overall_score, r.r5.score);
}

// A list long enough to be cut into blocks, with runs of one rule between
// single notices: every list keeps the order and the members one pass gives.
TEST(K7Reports, LongListsSelectAsOnePassDoes) {
  const Notice kinds[] = {
      make({"TRP_026", Severity::MEDIUM, RuleClass::ANALYTICS}), make({"STM_033", Severity::HIGH, RuleClass::INTEROP}),
      make({"STP_011", Severity::CRITICAL, RuleClass::SPEC}), make({"STP_013", Severity::LOW, RuleClass::SPEC})};
  std::vector<Notice> v;
  // Cycles through three neighbouring kinds and moves that window on by one every seven notices:
  // the first eight picks are 0, 1, 2, 0, 1, 2, 0, 2.
  for (std::size_t i = 0; i < 50'000; ++i) v.push_back(kinds[(i / 7 + i % 3) % std::size(kinds)]);
  const auto out = prepare(v);
  const auto& r = out.reports;
  std::vector<Row> all, analytics, interop, r7;
  // The expected lists come from one walk over the renumbered notices. R3 and R8 go by class, R7
  // by rule id, as STP_013 is the only kind here that belongs in it.
  for (const Notice& n : out.notices) {
    const Row row{n.id, n.rule_id};
    all.push_back(row);
    if (n.rule_class == RuleClass::ANALYTICS) analytics.push_back(row);
    if (n.rule_class == RuleClass::INTEROP) interop.push_back(row);
    if (n.rule_id == "STP_013") r7.push_back(row);
  }
  EXPECT_THAT(rows(r.r2, ReportId::R2), RowsAre(all));
  EXPECT_THAT(rows(r.r3, ReportId::R3), RowsAre(analytics));
  EXPECT_THAT(rows(r.r7, ReportId::R7), RowsAre(r7));
  EXPECT_THAT(rows(r.r8, ReportId::R8), RowsAre(interop));
}

// The HIGH notice does not block, so the missing coverage is the only reason for the refusal, and
// it adds no id to the blocker list.
TEST(K7Reports, NoBlockerButIncompleteCoverageIsNotPublishable) {
  const auto out = prepare({make({"STP_011", Severity::HIGH, RuleClass::SPEC})}, false);
  EXPECT_FALSE(out.reports.r1.publishable);
  EXPECT_FALSE(out.reports.r1.coverage_complete);
  EXPECT_TRUE(out.reports.r1.blocker_notice_ids.empty());
}

}  // namespace
