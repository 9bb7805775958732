/*
 * Checks the two headway limits on frequencies.txt rows: FRQ_006 for a headway above the maximum
 * and FRQ_010 for one at or below the bunching threshold. The tests describe rows as trip and
 * headway pairs, which run turns into a feed and passes to check_frequency_headway. They cover the
 * values around both default limits, the order and fields of the notices, and limits taken from
 * the settings.
 */
#include "pipeline/src/k6_analytics/frequency_headway.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
namespace k2 = gtfs_pipeline::k2;

std::vector<gtfs_core::notice::Notice> run(
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>>& rows,
    const gtfs_config::ValidatorConfig& cfg = {}) {
  k6_fixture::Feed f;
  std::uint64_t line = 2;
  for (const auto& [trip, headway] : rows) {
    k2::frequencies::FrequencyRecord r;
    r.trip_id = trip;
    r.headway_secs = headway;
    r.line = line++;
    f.r.frequencies.push_back(std::move(r));
  }
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_frequency_headway(f.r, cfg, out, counter);
  return out;
}

TEST(FrequencyHeadway, ThresholdsWithTheDefaults) {
  struct Case {
    std::optional<std::uint32_t> headway;
    std::vector<std::string> expected;
  };
  // The upper limit is exclusive and the lower one inclusive: 14400 and 121 pass, 14401 and 120
  // are reported. Minutes are rounded, not cut: 14490 / 60 = 241.5 reads as 242. A headway of 0
  // counts as bunching, but a missing one is skipped.
  const Case cases[] = {
      {14400, {}},
      {14401,
       {"k6/FRQ_006#1|FRQ_006|T|2|headway_secs|14401s (240dk)|'T' seferinde sefer aralığı 14401sn — eşik 14400sn "
        "(240 dk)."}},
      {14430 + 60,
       {"k6/FRQ_006#1|FRQ_006|T|2|headway_secs|14490s (242dk)|'T' seferinde sefer aralığı 14490sn — eşik "
        "14400sn (240 dk)."}},
      {120,
       {"k6/FRQ_010#1|FRQ_010|T|2|headway_secs|120s|'T' seferinde sefer aralığı 120sn ≤ sıkışma eşiği 120sn — "
        "sıkışma riski."}},
      {121, {}},
      {0,
       {"k6/FRQ_010#1|FRQ_010|T|2|headway_secs|0s|'T' seferinde sefer aralığı 0sn ≤ sıkışma eşiği 120sn — "
        "sıkışma riski."}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(k6_fixture::render_all(run({{"T", c.headway}})), c.expected) << c.headway.value_or(99999);
}

TEST(FrequencyHeadway, FileOrderAndFields) {
  const auto out = run({{"", 0}, {"A", 20000}, {"B", 60}, {"C", 600}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].rule_id, "FRQ_006");
  EXPECT_EQ(out[0].expected_value, "≤ 14400s");
  EXPECT_EQ(out[0].scope_key, "A");
  EXPECT_EQ(out[0].file, "frequencies.txt");
  EXPECT_EQ(out[0].line, 3u);
  EXPECT_EQ(out[0].remediation.view(), "Seferler arası süreyi azaltın veya ek sefer ekleyin.");
  EXPECT_EQ(out[1].rule_id, "FRQ_010");
  EXPECT_EQ(out[1].id, "k6/FRQ_010#2");
  EXPECT_EQ(out[1].expected_value, "> 120s");
  EXPECT_EQ(out[1].entity_type, gtfs_core::enums::EntityType::Trip);
}

TEST(FrequencyHeadway, LimitsFollowTheSettings) {
  gtfs_config::ValidatorConfig cfg;
  // The settings are in minutes and the headways in seconds: 60 becomes 3600, so 3601 is reported,
  // and 10 becomes 600, which catches B at 600 but not C at 601.
  cfg.max_headway_warning_min = 60;
  cfg.bunching_threshold_min = 10;
  const auto out = run({{"A", 3601}, {"B", 600}, {"C", 601}}, cfg);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].message, "'A' seferinde sefer aralığı 3601sn — eşik 3600sn (60 dk).");
  EXPECT_EQ(out[1].expected_value, "> 600s");
}

}  // namespace
