// The per-rule cap: dropping early, batch by batch, keeps what the cap at the
// end keeps and counts what it counts; collapsing keeps what de-duplication
// keeps.
#include "pipeline/src/notice_cap.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "pipeline/src/k7_finishing.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
namespace cap = gtfs_pipeline::notice_cap;

// The entity id also serves as the scope key, and file, field, message and remediation are fixed,
// so two notices differ in rule, type, entity, line, value and whatever the shared counter gives
// them.
Notice make(std::uint32_t& counter, const std::string& rule, EntityType type, std::string entity, std::uint64_t line,
            std::string observed = "x") {
  return gtfs_pipeline::notice_factory::build("K2", "k2", counter,
                                              {.rule_id = rule,
                                               .entity_type = type,
                                               .entity_id = entity,
                                               .scope_key = entity,
                                               .file = "stop_times.txt",
                                               .line = line,
                                               .field = "stop_sequence",
                                               .observed_value = observed,
                                               .message = "m",
                                               .remediation = "r"});
}

// What the early and the late way of capping are compared by. The order of `kept` counts too, so a
// right set in another order fails.
struct Outcome {
  std::vector<std::pair<std::string, std::uint64_t>> kept;  // (rule, line) in result order
  std::map<std::string, std::uint32_t, std::less<>> totals;
};

// Takes the list by value, so the caller's copy stays uncut for the next run. De-duplication comes
// before the cap, since totals count distinct notices; `ledger` brings in the counts of notices
// dropped before this point.
Outcome finish(std::vector<Notice> list, const cap::Ledger& ledger) {
  gtfs_pipeline::k7_finishing::dedup(list);
  Outcome o;
  cap::apply(list, ledger, o.totals);
  for (const auto& n : list) o.kept.emplace_back(n.rule_id, *n.line);
  return o;
}

// Per-row notices of trips in no useful order, some rows raising twice (which
// de-duplication collapses), beside an aggregated rule that is never cut.
std::vector<Notice> raised() {
  // A fixed seed: every run raises the same list.
  std::mt19937 rng(7);
  std::vector<Notice> list;
  std::uint32_t counter = 0;
  for (std::uint64_t row = 0; row < 2 * cap::NOTICE_CAP + 60'000; ++row) {
    const std::string trip = fmt::format("t{}", rng() % 50'000);
    list.push_back(make(counter, "STM_005", EntityType::Trip, trip, row + 2));
    // Same line, other value: this repeat collapses into the notice above, so STM_005 still totals
    // one per row.
    if (row % 7 == 0) list.push_back(make(counter, "STM_005", EntityType::Trip, trip, row + 2, "y"));
    if (row % 2 == 0) list.push_back(make(counter, "STP_004", EntityType::Stop, trip, row + 2));
  }
  return list;
}

TEST(NoticeCap, DroppingWhileRaisingKeepsAndCountsWhatTheEndKeepsAndCounts) {
  const std::vector<Notice> all = raised();
  // An empty ledger: nothing was dropped on the way, so this outcome is the reference for both
  // thresholds below.
  const Outcome at_end = finish(all, {});
  // STP_004 is one per feed once de-duplicated.
  ASSERT_EQ(at_end.totals.size(), 1u);
  EXPECT_EQ(at_end.totals.at("STM_005"), 2 * cap::NOTICE_CAP + 60'000);

  // The result must not depend on when cutting sets in, so a second threshold drops at other
  // moments.
  for (std::size_t above : {cap::PART_ABOVE, 2 * cap::NOTICE_CAP}) {
    SCOPED_TRACE(::testing::Message() << above);
    std::vector<Notice> list;
    cap::Pruner pruner(above);
    for (const Notice& n : all) {
      list.push_back(n);
      pruner.after_append(list);
    }
    // Cuts what has gathered since the pruner last acted.
    cap::prune(list);
    std::size_t aggregated = 0;
    for (const auto& n : list) aggregated += n.rule_id == "STP_004";
    // Every second of the 2 * NOTICE_CAP + 60,000 rows raised one, hence half that number.
    EXPECT_EQ(aggregated, cap::NOTICE_CAP + 30'000);  // its representatives need every member
    // Without this the test would also pass if nothing were ever dropped early.
    EXPECT_LT(list.size(), all.size());
    // Has to come before the list is moved into `finish`, as the counts are taken from it.
    const cap::Ledger ledger = cap::take_counts(list);
    const Outcome early = finish(std::move(list), ledger);
    EXPECT_EQ(early.totals, at_end.totals);
    EXPECT_EQ(early.kept, at_end.kept);
  }
}

TEST(NoticeCap, BelowTheCapNothingIsDroppedOrCounted) {
  std::vector<Notice> list;
  std::uint32_t counter = 0;
  for (std::uint64_t row = 0; row < cap::NOTICE_CAP; ++row)
    list.push_back(make(counter, "STM_005", EntityType::Trip, "t", row + 2));
  // The list is one longer than the second argument, while its rule stands exactly at the cap:
  // reaching the cap is not exceeding it.
  cap::prune(list, cap::NOTICE_CAP - 1);
  EXPECT_EQ(list.size(), cap::NOTICE_CAP);
  EXPECT_TRUE(cap::take_counts(list).empty());
  std::map<std::string, std::uint32_t, std::less<>> totals;
  // A rule that lost nothing gets no total either.
  EXPECT_TRUE(cap::apply(list, {}, totals).empty());
  EXPECT_TRUE(totals.empty());
  EXPECT_EQ(list.size(), cap::NOTICE_CAP);
}

TEST(NoticeCap, CollapsingKeepsWhatDeduplicationKeeps) {
  struct Case {
    const char* what;
    // Raised in this order, all with entity type Service.
    std::vector<std::tuple<std::string, std::string, std::uint64_t, std::string>> raised;  // rule, id, line, value
    // In the order of the output, not sorted.
    std::vector<std::uint64_t> kept_lines;
  };
  const std::vector<Case> cases = {
      {"one per id (kind 2), ids alternating",
       {{"CAL_003", "a", 9, ""}, {"CAL_003", "b", 3, ""}, {"CAL_003", "a", 4, ""}, {"CAL_003", "b", 8, ""}},
       {4, 3}},
      {"a different value may be judged apart by the whitespace suppression",
       {{"CAL_003", "a", 2, "x"}, {"CAL_003", "a", 3, "y"}},
       {2, 3}},
      {"a padded value is counted one by one where its padding is reported",
       {{"CAL_003", "a", 2, " x"}, {"CAL_003", "a", 3, " x"}},
       {2, 3}},
      {"keyed by line (kind 3): only the same line collapses",
       {{"STM_005", "t", 2, ""}, {"STM_005", "t", 2, ""}, {"STM_005", "t", 3, ""}},
       {2, 3}},
      {"an aggregated rule keeps every member", {{"STP_004", "s", 2, ""}, {"STP_004", "s", 3, ""}}, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Notice> out;
    // A new one per case, so that nothing remembered from one case collapses notices of the next.
    cap::Collapser collapse;
    std::uint32_t counter = 0;
    for (const auto& [rule, id, line, value] : c.raised)
      collapse.push(out, make(counter, rule, EntityType::Service, id, line, value));
    std::vector<std::uint64_t> lines;
    for (const auto& n : out) lines.push_back(*n.line);
    EXPECT_EQ(lines, c.kept_lines);
  }
}

}  // namespace
