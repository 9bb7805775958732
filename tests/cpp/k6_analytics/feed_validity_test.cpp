/*
 * Checks the notices that check_feed_validity raises for one feed_info row: its start and end
 * against today, the length of the window, and the contact. Each parameterised case gives its
 * dates as yyyymmdd numbers, builds a record from them, runs the check with an empty notice list
 * and a counter at zero, and compares the rule and observed value of what comes out. Separate
 * tests cover the message and details of one notice, the flag that silences the not-started
 * notice, and the rule that decides whether a number is a calendar date at all.
 */
#include "pipeline/src/k6_analytics/feed_validity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_pipeline::k2::common::ServiceDate;
using gtfs_pipeline::k6_analytics::check_feed_validity;
using gtfs_pipeline::k6_analytics::is_calendar_date;
using gtfs_pipeline::k6_analytics::known_today;

// Splits a yyyymmdd number by division: 20250310 gives 2025, then 202503 % 100 = 3, then 10. Zero
// gives no date.
std::optional<ServiceDate> date(std::uint32_t v) {
  if (v == 0) return std::nullopt;
  return ServiceDate{v / 10000, v / 100 % 100, v % 100};
}

struct Case {
  const char* name;
  // A today of 0 counts as unknown, so the cases that use it expect only rules on the window's own
  // length, FIN_020 and CAL_020.
  std::uint32_t today, start, end;
  std::optional<std::string> email;
  std::vector<std::string> expected;  // rule:observed
};

class FeedValidity : public ::testing::TestWithParam<Case> {};

TEST_P(FeedValidity, ReportsTheWindow) {
  const Case& c = GetParam();
  gtfs_pipeline::k2::feed_info::FeedInfoRecord info;
  info.feed_start_date = date(c.start);
  info.feed_end_date = date(c.end);
  info.feed_contact_email = c.email;
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_feed_validity(info, known_today(c.today), 7, false, out, counter);
  EXPECT_EQ(test_support::notice_texts(out, "{rule}:{observed}"), c.expected);
}

const std::string MAIL = "ops@example.com";

// The cases sit on both sides of each limit. With today at 2025-03-10, an end on 2027-03-09 is 729
// days off and passes, while 731 days gives FIN_017; the distance runs from today, not from the
// January start. Window lengths are plain differences: 1 to 7 March is 6 days, and 2020-01-01 to
// 2024-12-31 is 366 + 3 × 365 + 365 = 1826.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedValidity,
    ::testing::Values(Case{"expired", 20250310, 20250101, 20250309, MAIL, {"FIN_010:2025-03-09"}},
                      Case{"ends_today", 20250310, 20250101, 20250310, MAIL, {"FIN_019:2025-03-10"}},
                      Case{"not_started", 20250310, 20250311, 20250601, MAIL, {"FIN_016:2025-03-11"}},
                      Case{"729_days", 20250310, 20250101, 20270309, MAIL, {}},
                      Case{"731_days", 20250310, 20250101, 20270311, MAIL, {"FIN_017:2027-03-11"}},
                      Case{"7_days_left", 20250310, 20250101, 20250317, MAIL, {"FIN_019:2025-03-17"}},
                      Case{"8_days_left", 20250310, 20250101, 20250318, MAIL, {}},
                      Case{"blank_contact", 20250310, 20250101, 20250601, "   ", {"FIN_018:-"}},
                      Case{"six_day_window", 0, 20250301, 20250307, std::nullopt, {"FIN_020:6"}},
                      Case{"seven_day_window", 0, 20250301, 20250308, std::nullopt, {}},
                      Case{"1826_days", 0, 20200101, 20241231, std::nullopt, {"CAL_020:5 years"}},
                      Case{"1825_days", 0, 20200101, 20241230, std::nullopt, {}},
                      Case{"end_before_start", 0, 20250310, 20250301, std::nullopt, {"FIN_020:0"}},
                      // A today that is no calendar day is unknown: nothing compares with it,
                      // where a day number of 0 would have flagged every end date.
                      Case{"day_zero_today", 20240100, 20240101, 20241231, std::nullopt, {}},
                      Case{"short_today", 2024, 20240101, 20241231, std::nullopt, {}},
                      Case{"month_15_today", 20241501, 20240101, 20241231, std::nullopt, {}},
                      Case{"feb_30_today", 20240230, 20240101, 20241231, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedValidity, DaysLeftDetailsAndMessage) {
  gtfs_pipeline::k2::feed_info::FeedInfoRecord info;
  // From 10 to 17 March is 7 days, equal to the warning limit passed below, and equality still
  // warns.
  info.feed_end_date = date(20250317);
  info.feed_contact_url = "https://example.com";
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_feed_validity(info, 20250310, 7, false, out, counter);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].expected_value, "> +7");
  EXPECT_EQ(out[0].message,
            "Feed'in geçerlilik süresi 2025-03-17 tarihinde doluyor — 7 gün kaldı (uyarı eşiği: 7 gün).");
  ASSERT_TRUE(out[0].details);
  EXPECT_EQ(out[0].details->at("days_left"), "7");
  EXPECT_EQ(out[0].details->at("warning_days"), "7");
}

// Has the today and start date of the not_started case, where the fourth argument is false and
// FIN_016 appears; passing true suppresses it.
TEST(FeedValidity, FutureOnlyFeedIsNotReportedAsNotStarted) {
  gtfs_pipeline::k2::feed_info::FeedInfoRecord info;
  info.feed_start_date = date(20250311);
  info.feed_contact_email = MAIL;
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_feed_validity(info, 20250310, 7, true, out, counter);
  EXPECT_TRUE(out.empty());
}

TEST(FeedValidity, CalendarDates) {
  // A century year is a leap year only when 400 divides it, so 20000229 passes and 19000229 fails.
  // 10101 is 1 January of year 1, while 2024 splits into year 0, month 20.
  for (std::uint32_t v : {20240229u, 20000229u, 19991231u, 10101u}) EXPECT_TRUE(is_calendar_date(v)) << v;
  for (std::uint32_t v : {20230229u, 19000229u, 20240100u, 20241301u, 2024u, 0u, 20240431u, 4294967295u})
    EXPECT_FALSE(is_calendar_date(v)) << v;
}

}  // namespace
