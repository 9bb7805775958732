/*
 * Checks the score arithmetic on hand-built notice lists, from rounding and count steps up to the
 * finished report. The expected values follow one formula: a class scores 5000 / (50 + e), where e
 * adds up severity weight times count multiplier over the rules of that class. The publication
 * score puts its penalty in place of e, and only CRITICAL notices of class SPEC add to that
 * penalty. Scores are compared with exact equality, so a rounded result has to be the very double
 * that the literal denotes.
 */
#include "pipeline/src/k7_reporting/scores.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/k7_reporting/notice_fixture.hpp"

namespace {

using namespace k7_fixture;
namespace k7 = gtfs_pipeline::k7_reporting;

TEST(K7Scores, RoundingTakesHalvesAwayFromZero) {
  struct Case {
    double x;
    double r1;
    double r2;
  };
  // 89.25 and 0.125 are exact in binary and so true halves: 89.25 x 10 = 892.5 goes to 893 and
  // 0.125 x 100 = 12.5 to 13, where rounding halves to even would give 892 and 12. The negative
  // rows mirror them, and 99.95 carries over into 100.0.
  const Case cases[] = {
      {89.25, 89.3, 89.25}, {-89.25, -89.3, -89.25}, {0.125, 0.1, 0.13},    {-0.125, -0.1, -0.13},
      {2.5, 2.5, 2.5},      {0.0, 0.0, 0.0},         {99.95, 100.0, 99.95},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k7::round1(c.x), c.r1) << c.x;
    EXPECT_EQ(k7::round2(c.x), c.r2) << c.x;
  }
}

TEST(K7Scores, CountMultiplierSteps) {
  // Both sides of each step are asked: up to 5 notices the factor is 1.0, from 6 to 50 it is 1.5,
  // from 51 on 2.0.
  const std::pair<std::size_t, double> cases[] = {{0, 1.0}, {5, 1.0}, {6, 1.5}, {50, 1.5}, {51, 2.0}, {100000, 2.0}};
  for (auto [n, m] : cases) EXPECT_EQ(k7::count_multiplier(n), m) << n;
}

// A list of many blocks whose rule, severity or class changes inside them
// and right at their borders: the runs cover it in order, each as long as
// its notices agree, so that what is read of a run is what every one of its
// notices holds.
TEST(K7Scores, RunsOfALongListAsOneWalkWould) {
  const char* rules[] = {"X_A", "X_B"};
  std::vector<Notice> v;
  for (std::uint32_t i = 0; i < 70000; ++i) {
    // k changes at 4096, 8192 and 12288, then at multiples of 5000 from 20000 on. At 32768 alone
    // it is 7 between two stretches of 6, which turns the severity from HIGH to LOW and back: a
    // run of a single notice. Neighbouring values of k differ in rule, severity or class, so the
    // list has 15 changes and 16 runs.
    const std::uint32_t k = i < 16384 ? i / 4096 : i / 5000 + (i == 32768 ? 1 : 0);
    const Severity severity = k % 3 == 0 ? Severity::HIGH : Severity::LOW;
    const RuleClass cls = k % 5 == 0 ? RuleClass::SPEC : RuleClass::QUALITY;
    v.push_back(make({rules[k / 2 % 2], severity, cls}));
  }
  const std::vector<k7::NoticeRun> runs = k7::notice_runs(v);
  // Stops the test here if there are no runs, since front() and back() of an empty vector are
  // undefined.
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front().first, 0u);
  EXPECT_EQ(runs.back().end, v.size());
  std::size_t changes = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    changes +=
        v[i].rule_id != v[i - 1].rule_id || v[i].severity != v[i - 1].severity || v[i].rule_class != v[i - 1].rule_class
            ? 1
            : 0;
  // Shows that the runs are as long as they can be: a run cut in two at a block border would pass
  // the other checks but raise this count.
  EXPECT_EQ(runs.size(), changes + 1);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r > 0) {
      ASSERT_EQ(runs[r].first, runs[r - 1].end);
    }
    // No run is empty. Together with the first start, the last end and the equal borders, this
    // means every notice lies in exactly one run.
    ASSERT_LT(runs[r].first, runs[r].end);
    for (std::uint32_t i = runs[r].first; i < runs[r].end; ++i) {
      ASSERT_EQ(runs[r].rule_id, v[i].rule_id) << i;
      ASSERT_EQ(runs[r].severity, v[i].severity) << i;
      ASSERT_EQ(runs[r].rule_class, v[i].rule_class) << i;
    }
  }
  EXPECT_TRUE(k7::notice_runs(std::vector<Notice>{}).empty());
}

struct R5Case {
  const char* what;
  std::vector<Notice> notices;
  gtfs_core::reports::R5Report expected;
};

class K7R5 : public ::testing::TestWithParam<R5Case> {};

TEST_P(K7R5, Scores) {
  const auto& c = GetParam();
  const auto r5 = k7::build_r5(c.notices);
  EXPECT_EQ(r5.score, c.expected.score);
  EXPECT_EQ(r5.pub_score, c.expected.pub_score);
  EXPECT_EQ(r5.spec_score, c.expected.spec_score);
  EXPECT_EQ(r5.interop_score, c.expected.interop_score);
  EXPECT_EQ(r5.quality_score, c.expected.quality_score);
  EXPECT_EQ(r5.analytics_score, c.expected.analytics_score);
}

// Weight 4: five notices give e = 4 and 5000/54 = 92.59, 51 give e = 4 x 2.0 = 8 and 5000/58 =
// 86.21. The overall score weighs spec 0.4, interop 0.3, quality 0.2 and analytics 0.1, so a
// single HIGH SPEC notice with e = 3 leaves 0.4 x 94.34 + 60 = 97.7.
const NoticeShape CRIT{"X_CRIT", Severity::CRITICAL, RuleClass::SPEC};

// {score, pub_score, spec_score, interop_score, quality_score, analytics_score}
INSTANTIATE_TEST_SUITE_P(
    Table, K7R5,
    ::testing::Values(R5Case{"no notices", {}, {100.0, 100.0, 100.0, 100.0, 100.0, 100.0}},
                      // e = 4 x 1.5 = 6: 5000/56 = 89.2857; overall 0.4 x 89.2857 + 60 = 95.714
                      R5Case{"ten blockers", repeat(CRIT, 10), {95.7, 89.3, 89.3, 100.0, 100.0, 100.0}},
                      R5Case{"five blockers", repeat(CRIT, 5), {97.0, 92.6, 92.6, 100.0, 100.0, 100.0}},
                      R5Case{"51 blockers", repeat(CRIT, 51), {94.5, 86.2, 86.2, 100.0, 100.0, 100.0}},
                      R5Case{"HIGH SPEC-class: no penalty",
                             repeat({"X_HIGH", Severity::HIGH, RuleClass::SPEC}, 1),
                             {97.7, 100.0, 94.3, 100.0, 100.0, 100.0}},
                      R5Case{"info and weight 0 lower nothing",
                             concat({repeat({"X_INFO", Severity::INFO, RuleClass::QUALITY}, 3),
                                     repeat({"STP_022", Severity::MEDIUM, RuleClass::QUALITY}, 3)}),
                             {100.0, 100.0, 100.0, 100.0, 100.0, 100.0}},
                      R5Case{"a group weighs as its first notice",
                             {make({"X_MIX", Severity::LOW, RuleClass::INTEROP}),
                              make({"X_MIX", Severity::CRITICAL, RuleClass::INTEROP})},
                             {99.4, 100.0, 100.0, 98.0, 100.0, 100.0}},
                      R5Case{"TRP_026 alone weighs as MEDIUM",
                             repeat({"TRP_026", Severity::MEDIUM, RuleClass::ANALYTICS}, 1),
                             {99.6, 100.0, 100.0, 100.0, 100.0, 96.2}},
                      R5Case{"TRP_026 weighs nothing beside OPR_011",
                             concat({repeat({"TRP_026", Severity::MEDIUM, RuleClass::ANALYTICS}, 1),
                                     repeat({"OPR_011", Severity::HIGH, RuleClass::ANALYTICS}, 1)}),
                             {99.4, 100.0, 100.0, 100.0, 100.0, 94.3}},
                      R5Case{"OPR_006 weighs nothing beside STM_033",
                             concat({repeat({"OPR_006", Severity::HIGH, RuleClass::ANALYTICS}, 2),
                                     repeat({"STM_033", Severity::HIGH, RuleClass::INTEROP}, 1)}),
                             {98.3, 100.0, 100.0, 94.3, 100.0, 100.0}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores and must differ within the suite,
      // so two descriptions may not differ in punctuation alone.
      std::string s = info.param.what;
      for (auto& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

TEST(K7Scores, OverallUsesUnroundedClassScores) {
  // quality and analytics 5000/52 = 96.1538: the exact overall is 98.846
  // (98.8); from the rounded class scores it would be 98.86 (98.9).
  const auto notices = concat({repeat({"X_Q", Severity::MEDIUM, RuleClass::QUALITY}, 1),
                               repeat({"X_A", Severity::MEDIUM, RuleClass::ANALYTICS}, 1)});
  const auto r5 = k7::build_r5(notices);
  EXPECT_EQ(r5.score, 98.8);
  EXPECT_EQ(r5.quality_score, 96.2);
  EXPECT_EQ(r5.analytics_score, 96.2);
  // The class score itself comes back unrounded; rounding to 96.2 happens only in the report
  // fields.
  EXPECT_EQ(k7::class_score(notices, RuleClass::QUALITY), 5000.0 / 52);
}

TEST(K7Scores, PenaltyMapPerBlockingRule) {
  // TRP_026's zeroing does not reach the penalty, and HIGH SPEC adds nothing.
  const auto notices = concat({repeat({"X_ONE", Severity::CRITICAL, RuleClass::SPEC}, 3),
                               repeat({"X_TWO", Severity::CRITICAL, RuleClass::SPEC}, 6),
                               repeat({"X_HIGH", Severity::HIGH, RuleClass::SPEC}, 9),
                               repeat({"X_INTEROP", Severity::CRITICAL, RuleClass::INTEROP}, 2)});
  // Three X_ONE notices cost 4 x 1.0 = 4 and six X_TWO cost 4 x 1.5 = 6. The multiplier is taken
  // per rule: the nine blockers counted as one group would cost 6 instead of 10.
  const auto p = k7::build_pub_penalty_map(notices);
  EXPECT_EQ(p.total, 10.0);
  // The HIGH SPEC rule and the CRITICAL INTEROP rule get no entry at all, not one with value 0.
  ASSERT_EQ(p.by_rule.size(), 2u);
  EXPECT_EQ(p.by_rule.at("X_ONE"), 4.0);
  EXPECT_EQ(p.by_rule.at("X_TWO"), 6.0);
  EXPECT_EQ(k7::build_pub_penalty_map(std::vector<Notice>{}).total, 0.0);
}

}  // namespace
