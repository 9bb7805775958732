/*
 * Checks how notices are grouped by rule into R9 entries and how those entries are labelled,
 * scored and ordered. r9_of runs the whole chain on a small list: number the notices, resolve the
 * symptoms, weigh the rest, then build. The expected scores follow one curve, 5000 / (50 + weight
 * sum), which is 100 for a sum of 0, so each delta is the curve after the fix minus the curve
 * before it. The sort is also driven directly with hand-made items, since not-a-number priorities
 * are rare in built ones.
 */
#include "pipeline/src/k7_reporting/r9.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/cpp/k7_reporting/notice_fixture.hpp"

namespace {

using namespace k7_fixture;
using gtfs_core::enums::R9Label;
using gtfs_core::reports::R9Item;
namespace k7 = gtfs_pipeline::k7_reporting;

// Takes the list by value because number() rewrites the ids, and must do so first: the ids end up
// in notice_ids. Symptoms, flags, sums and penalties are all computed from this one list, whose
// positions tie them together.
std::vector<R9Item> r9_of(std::vector<Notice> notices) {
  number(notices);
  const auto symptoms = k7::resolve_symptoms(notices);
  const auto flags = k7::weight_flags(notices);
  return k7::build_r9(notices, symptoms, k7::class_weight_sums(notices, flags),
                      k7::build_pub_penalty_map(notices).total, flags);
}

// Returns a reference into items, so the list must outlive it. An absent rule records a failure
// and yields the first entry, which lets the test run on; the list must therefore not be empty.
// ADD_FAILURE is used because the fatal gtest macros need a void function.
const R9Item& entry(const std::vector<R9Item>& items, std::string_view rule) {
  for (const auto& i : items)
    if (i.rule_id == rule) return i;
  ADD_FAILURE() << "no entry " << rule;
  return items.front();
}

using L = std::vector<R9Label>;

// One rule repeated count times, with everything its single entry should hold. Labels are compared
// in order, not as a set.
struct EntryCase {
  const char* what;
  NoticeShape shape;
  std::size_t count;
  L labels;
  // log2(1 + notices) x severity weight / fix_effort, to two decimals. For 21 CRITICAL notices:
  // 4.459 x 4 / 1.5 = 11.89.
  double priority;
  // The base effort for one notice, and 1.5 times that for the cases of 6 and 21: effort 2 gives
  // 3.0, effort 3 gives 4.5.
  double fix_effort;
  double score_delta;
  // Unlike score_delta, this does not grow with each notice: 21 blockers weigh 4 x 1.5 = 6 here
  // (5000 / 56), but 21 x 4 = 84 in the class sum (5000 / 134).
  double pub_delta;
};

TEST(K7R9, SingleRuleEntries) {
  const EntryCase cases[] = {
      // log2(2) x 4 / 1; E = A = 4 gives 0.4 x (100 - 5000/54); P = S = 4.
      {"one blocker",
       {"STP_011", Severity::CRITICAL, RuleClass::SPEC},
       1,
       {R9Label::Blocker, R9Label::QuickWin, R9Label::Single, R9Label::HighImpact},
       4.0,
       1.0,
       3.0,
       7.4},
      {"21 blockers: still a quick win",
       {"STP_011", Severity::CRITICAL, RuleClass::SPEC},
       21,
       {R9Label::Blocker, R9Label::QuickWin, R9Label::Widespread, R9Label::HighImpact},
       11.89,
       1.5,
       round(0.4 * (100 - 5000.0 / 134) * 10) / 10,
       round((100 - 5000.0 / 56) * 10) / 10},
      {"effort 2, 6 notices: neither quick nor hard",
       {"X_E2", Severity::HIGH, RuleClass::QUALITY, std::nullopt, {}, 2},
       6,
       {R9Label::Quality, R9Label::HighImpact},
       round(std::log2(7.0) * 3.0 / 3.0 * 100) / 100,
       3.0,
       round(0.2 * (100 - 5000.0 / 68) * 10) / 10,
       0.0},
      {"effort 3, 6 notices: hard",
       {"X_E3", Severity::LOW, RuleClass::INTEROP, std::nullopt, {}, 3},
       6,
       {R9Label::Interop, R9Label::Hard},
       round(std::log2(7.0) * 1.0 / 4.5 * 100) / 100,
       4.5,
       round(0.3 * (100 - 5000.0 / 56) * 10) / 10,
       0.0},
      {"info: no quick win, priority 0",
       {"X_INFO", Severity::INFO, RuleClass::ANALYTICS},
       1,
       {R9Label::Analytics, R9Label::Single},
       0.0,
       1.0,
       0.0,
       0.0},
  };
  // The doubles are compared exactly, which works because the expected values are rounded the same
  // way as the results. The size is asserted first, since items[0] needs an entry.
  for (const auto& c : cases) {
    const auto items = r9_of(repeat(c.shape, c.count));
    ASSERT_EQ(items.size(), 1u) << c.what;
    const auto& e = items[0];
    EXPECT_EQ(e.rule_id, c.shape.rule) << c.what;
    EXPECT_EQ(e.labels, c.labels) << c.what;
    EXPECT_EQ(e.priority_score, c.priority) << c.what;
    EXPECT_EQ(e.fix_effort, c.fix_effort) << c.what;
    EXPECT_EQ(e.score_delta, c.score_delta) << c.what;
    EXPECT_EQ(e.pub_score_delta, c.pub_delta) << c.what;
    EXPECT_EQ(e.affected_instance_count, c.count) << c.what;
    EXPECT_EQ(e.realized_dependent_count, 0u) << c.what;
    EXPECT_EQ(e.notice_ids.size(), c.count) << c.what;
    EXPECT_EQ(e.notice_ids.front(), fmt::format("k2/{}#1", c.shape.rule)) << c.what;
  }
}

// The scoped root leaves 12 - 9 = 3 of the SPEC weight, hence 5000 / 53 against 5000 / 62. X_D5 is
// blocked but has no notice, so it is not counted.
TEST(K7R9, PropagationCountsRealizedDependents) {
  // X_ROOT blocks four rules; three have notices in its scope, X_D4 only in
  // another. The dependents are symptoms: no entries of their own.
  const auto items = r9_of(
      {make({"X_ROOT", Severity::HIGH, RuleClass::SPEC, "s", {"X_D1", "X_D2", "X_D3", "X_D4", "X_D5"}}),
       make({"X_D1", Severity::HIGH, RuleClass::SPEC, "s"}), make({"X_D2", Severity::HIGH, RuleClass::SPEC, "s"}),
       make({"X_D3", Severity::LOW, RuleClass::QUALITY, "s"}), make({"X_D4", Severity::HIGH, RuleClass::SPEC, "t"})});
  ASSERT_EQ(items.size(), 2u);
  const auto& root = entry(items, "X_ROOT");
  EXPECT_EQ(root.realized_dependent_count, 3u);
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(root.labels, (L{R9Label::Propagation, R9Label::QuickWin, R9Label::Single, R9Label::HighImpact}));
  EXPECT_EQ(root.priority_score, 12.0);  // log2(2) x (3 + 1) x 3.0 / 1.0
  // Affected: the root, X_D1, X_D2 (SPEC 9 of E 12) and X_D3 (QUALITY 1 of 1).
  EXPECT_EQ(root.score_delta, k7::round1(0.4 * (5000.0 / 53 - 5000.0 / 62) + 0.2 * (100.0 - 5000.0 / 51)));
  EXPECT_EQ(entry(items, "X_D4").realized_dependent_count, 0u);
  // Unscoped, the root also counts X_D4 (every notice of it is reached).
  const auto unscoped = r9_of({make({"X_ROOT", Severity::HIGH, RuleClass::SPEC, std::nullopt, {"X_D4", "X_D5"}}),
                               make({"X_D4", Severity::HIGH, RuleClass::SPEC, "t"})});
  ASSERT_EQ(unscoped.size(), 1u);
  EXPECT_EQ(unscoped[0].realized_dependent_count, 1u);
}

// The dependent count and the score reach differently far: only X_MID, blocked directly, is
// counted, while the delta also takes in the X_LEAF notice in s1 behind it.
TEST(K7R9, ClosureIsTransitiveAndReachesExcludedNotices) {
  // X_ROOT (unscoped) flags every X_MID; X_MID in scope s1 flags X_LEAF s1.
  // X_LEAF s2 stays an entry. CAL_015 at INFO never forms an entry.
  const auto items = r9_of({make({"X_ROOT", Severity::HIGH, RuleClass::SPEC, std::nullopt, {"X_MID"}}),
                            make({"X_MID", Severity::HIGH, RuleClass::SPEC, "s1", {"X_LEAF"}}),
                            make({"X_LEAF", Severity::HIGH, RuleClass::SPEC, "s1"}),
                            make({"X_LEAF", Severity::HIGH, RuleClass::SPEC, "s2"}),
                            make({"CAL_015", Severity::INFO, RuleClass::ANALYTICS})});
  ASSERT_EQ(items.size(), 2u);
  const auto& root = entry(items, "X_ROOT");
  EXPECT_EQ(root.affected_instance_count, 1u);
  EXPECT_EQ(root.realized_dependent_count, 1u);
  EXPECT_EQ(root.score_delta, k7::round1(0.4 * (5000.0 / 53 - 5000.0 / 62)));  // 9 of 12
  const auto& leaf = entry(items, "X_LEAF");
  // Only the notice that is not a symptom is listed. Its number is its place in the whole list,
  // not within its rule.
  EXPECT_EQ(leaf.notice_ids, (std::vector<std::string>{"k2/X_LEAF#4"}));
  EXPECT_EQ(leaf.score_delta, k7::round1(0.4 * (5000.0 / 59 - 5000.0 / 62)));
}

TEST(K7R9, PublishabilityDeltaFromTheAffectedBlockers) {
  // Fixing X_ROOT (HIGH, not itself blocking) clears the 6 CRITICAL X_B
  // notices it blocks: S = 4 x 1.5 of P = 6 + 4.
  auto v = concat({repeat({"X_ROOT", Severity::HIGH, RuleClass::SPEC, std::nullopt, {"X_B"}}, 1),
                   repeat({"X_B", Severity::CRITICAL, RuleClass::SPEC}, 6),
                   repeat({"X_C", Severity::CRITICAL, RuleClass::SPEC}, 1)});
  const auto items = r9_of(v);
  const auto& root = entry(items, "X_ROOT");
  EXPECT_EQ(root.pub_score_delta, k7::round1(5000.0 / 54 - 5000.0 / 60));
  // No Blocker label, although the fix clears blockers, and no Propagation for a single dependent
  // rule.
  EXPECT_EQ(root.labels, (L{R9Label::QuickWin, R9Label::Single, R9Label::HighImpact}));
}

// The tier outranks the priority: X_I at 1 / 3 = 0.33 comes before X_QW at 1.0. Effort 3 keeps
// X_Q, X_WIDE and X_A from being quick wins, which would change their tier. X_BA and X_BB tie at
// 4.0 and fall back to the rule id.
TEST(K7R9, OrderByTierPriorityThenRuleId) {
  const auto items =
      r9_of(concat({repeat({"X_Q", Severity::HIGH, RuleClass::QUALITY, std::nullopt, {}, 3}, 1),      // quality
                    repeat({"X_WIDE", Severity::LOW, RuleClass::SPEC, std::nullopt, {}, 3}, 30),      // widespread
                    repeat({"X_I", Severity::LOW, RuleClass::INTEROP, std::nullopt, {}, 3}, 1),       // interop
                    repeat({"X_BB", Severity::CRITICAL, RuleClass::SPEC}, 1),                         // blocker 4.0
                    repeat({"X_BA", Severity::CRITICAL, RuleClass::SPEC}, 1),                         // blocker 4.0
                    repeat({"X_BIG", Severity::CRITICAL, RuleClass::SPEC}, 3),                        // blocker 8.0
                    repeat({"X_A", Severity::MEDIUM, RuleClass::ANALYTICS, std::nullopt, {}, 3}, 2),  // none
                    repeat({"X_QW", Severity::LOW, RuleClass::SPEC}, 1)}));                           // quick-win
  std::vector<std::string> order;
  for (const auto& i : items) order.push_back(i.rule_id);
  EXPECT_EQ(order, (std::vector<std::string>{"X_BIG", "X_BA", "X_BB", "X_I", "X_QW", "X_Q", "X_WIDE", "X_A"}));
}

TEST(K7R9, NotANumberPrioritiesSortAfterNumbersInTheirTier) {
  // A priority that does not compare must not break the ordering: it goes
  // after every number of its tier, ties by rule id.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<R9Item> items;
  auto add = [&](std::string id, double p, std::vector<R9Label> labels) {
    R9Item i;
    i.rule_id = std::move(id);
    i.priority_score = p;
    i.labels = std::move(labels);
    items.push_back(std::move(i));
  };
  // Starting at 100 keeps every id at three digits, so text order equals number order. The P items
  // share priorities 0 to 6, which also tests ties between numbers.
  for (int k = 0; k < 40; ++k) {
    add(fmt::format("N{}", 100 + k), nan, {R9Label::Interop});
    add(fmt::format("P{}", 100 + k), k % 7, {R9Label::Interop});
    // Numbers and not-a-number values mixed inside the blocker tier: every third item, from k = 0,
    // has 1.0.
    add(fmt::format("B{}", 100 + k), k % 3 ? nan : 1.0, {R9Label::Blocker});
  }
  k7::sort_r9(items);
  ASSERT_EQ(items.size(), 120u);
  // Checks each neighbouring pair by tier, then number before not-a-number, then falling priority,
  // then rising id. A pair that differs at one step is settled there, so the later steps are
  // skipped.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const auto& a = items[i];
    const auto& b = items[i + 1];
    const bool a_blocker = a.labels[0] == R9Label::Blocker, b_blocker = b.labels[0] == R9Label::Blocker;
    ASSERT_TRUE(a_blocker || !b_blocker) << i;
    if (a_blocker != b_blocker) continue;
    const bool na = std::isnan(a.priority_score), nb = std::isnan(b.priority_score);
    ASSERT_TRUE(!na || nb) << a.rule_id << " before " << b.rule_id;
    if (na != nb) continue;
    if (!na && a.priority_score != b.priority_score) {
      EXPECT_GT(a.priority_score, b.priority_score);
    } else {
      EXPECT_LT(a.rule_id, b.rule_id);
    }
  }
  // B100 has the lowest id of the blockers at 1.0; N139 has the highest id of the interop items
  // without a number.
  EXPECT_EQ(items.front().rule_id, "B100");
  EXPECT_EQ(items.back().rule_id, "N139");
}

TEST(K7R9, UnknownRuleWithoutEffortGivesNotANumberPriority) {
  // base effort 0 from the notice: 0 / 0 for an INFO rule.
  const auto items = r9_of(concat({repeat({"X_ZERO", Severity::INFO, RuleClass::SPEC, std::nullopt, {}, 0}, 1),
                                   repeat({"X_LOW", Severity::INFO, RuleClass::SPEC, std::nullopt, {}, 1}, 1)}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].rule_id, "X_LOW");
  // isnan is needed because a not-a-number value never equals anything, itself included. X_LOW
  // gets 0 / 1 = 0, a number, and so comes first.
  EXPECT_TRUE(std::isnan(items[1].priority_score));
}

}  // namespace
