#include "pipeline/src/k2/calendar.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/src/notice_cap.hpp"
#include "rules/registry.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_pipeline::k2::calendar::check_calendar;
using gtfs_pipeline::k2::common::ServiceDate;
using k2_fixture::describe;
using k2_fixture::raw_file;

constexpr const char* CAL_006_TEXT =
    "takviminde haftalık gün alanlarının tümü 0 — haftalık tekrar yok; servis yalnızca calendar_dates.txt "
    "istisnalarıyla aktif olabilir.";

TEST(K2Calendar, RowNoticesInStepOrder) {
  const auto v = check_calendar(
      raw_file("calendar.txt",
               "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
               "S1,0,0,0,0,0,0,0,20240101,20241231\n"
               "S2,,,,,,,,20240101,20240101\n"
               "S3,0,2,,,,,,20240201,20240131\n"
               "S4, 1,x,,,,,,2024013, 20240101\n"
               ",1,,,,,,,,20240101\n"
               "S6,1,,,,,,, 20240301,20240201"));
  const std::string days = "'monday|tuesday|wednesday|thursday|friday|saturday|sunday'";
  const std::vector<std::string> want = {
      "CAL_006 id='S1' line=2 field=" + days + " observed=- expected=- | 'S1' " + CAL_006_TEXT,
      "CAL_002 id='S3' line=4 field='tuesday' observed='2' expected='0 or 1' | tuesday alanı 0 veya 1 olmalıdır.",
      "CAL_006 id='S3' line=4 field=" + days + " observed=- expected=- | 'S3' " + CAL_006_TEXT,
      "CAL_005 id='S3' line=4 field='end_date' observed='20240131' expected='>= 20240201' | end_date (20240131), "
      "start_date (20240201) tarihinden önce.",
      "CAL_002 id='S4' line=5 field='tuesday' observed='x' expected='0 or 1' | 'tuesday' için u32 bekleniyor, "
      "alınan: x",
      "CAL_003 id='S4' line=5 field='start_date' observed='2024013' expected='YYYYMMDD' | 'start_date' için "
      "YYYYMMDD bekleniyor, alınan: 2024013",
      "CAL_004 id='S4' line=5 field='end_date' observed='20240101' expected='YYYYMMDD' | 'end_date' için YYYYMMDD "
      "bekleniyor, alınan:  20240101",
      "CAL_022 id=- line=6 field='service_id' observed='' expected=- | service_id zorunludur.",
      "CAL_003 id=- line=6 field='start_date' observed='' expected=- | start_date zorunludur.",
      "CAL_003 id='S6' line=7 field='start_date' observed='20240301' expected='YYYYMMDD' | 'start_date' için "
      "YYYYMMDD bekleniyor, alınan:  20240301",
      "CAL_005 id='S6' line=7 field='end_date' observed='20240201' expected='>= 20240301' | end_date (20240201), "
      "start_date (20240301) tarihinden önce.",
  };
  EXPECT_EQ(describe(v.notices), want);
  ASSERT_EQ(v.records.size(), 6u);
  const auto& s3 = v.records[2];
  EXPECT_EQ(s3.monday, 0u);
  EXPECT_EQ(s3.tuesday, 2u);
  EXPECT_EQ(s3.wednesday, std::nullopt);
  const auto& s4 = v.records[3];
  EXPECT_EQ(s4.monday, 1u);  // padding around a valid day is accepted
  EXPECT_EQ(s4.tuesday, std::nullopt);
  EXPECT_EQ(s4.start_date, std::nullopt);
  EXPECT_EQ(s4.end_date, (ServiceDate{2024, 1, 1}));  // only padded: kept
  EXPECT_EQ(v.records[4].service_id, "");
}

// A calendar long enough to be checked in blocks side by side: every row
// raises what it raises alone, in row order, numbered as one pass numbers.
TEST(K2Calendar, LongCalendarAsOnePass) {
  const std::string rows =
      "S1,0,0,0,0,0,0,0,20240101,20241231\n"
      "S3,0,2,,,,,,20240201,20240131\n"
      ",1,,,,,,,,20240101\n";
  constexpr std::size_t REPEATS = 10'000;
  std::string text = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n";
  for (std::size_t i = 0; i < REPEATS; ++i) text += rows;
  const auto one = check_calendar(raw_file("calendar.txt",
                                           "service_id,monday,tuesday,wednesday,thursday,friday,"
                                           "saturday,sunday,start_date,end_date\n" +
                                               rows));
  const auto v = check_calendar(raw_file("calendar.txt", text));
  ASSERT_EQ(v.records.size(), 3 * REPEATS);
  // The first copy's notices, then of each later copy those that
  // de-duplication keeps beside the first copy's (the ones keyed by line),
  // numbered as one pass over all rows numbers them.
  std::size_t at = 0;
  for (std::size_t copy = 0; copy < REPEATS; ++copy)
    for (std::size_t k = 0; k < one.notices.size(); ++k) {
      const auto& m = one.notices[k];
      const auto kind = gtfs_rules::registry::get_rule(m.rule_id)->dedup_kind;
      if (copy > 0 && !gtfs_rules::registry::keys_by_line(kind)) continue;
      ASSERT_LT(at, v.notices.size());
      const auto& n = v.notices[at++];
      ASSERT_EQ(n.id, "k2/" + n.rule_id + "#" + std::to_string(copy * one.notices.size() + k + 1));
      ASSERT_EQ(n.rule_id, m.rule_id);
      ASSERT_EQ(n.field, m.field);
      ASSERT_EQ(n.line, *m.line + 3 * copy);
    }
  EXPECT_EQ(at, v.notices.size());
  EXPECT_EQ(v.records.back().line, 3 * REPEATS + 1);
}

// Rows repeated one after another, the way a generated or broken calendar
// repeats them: the notices are those that collapsing keeps when every row
// raises all of its own, numbered as if every one had been built.
TEST(K2Calendar, RepeatedRowsKeepWhatCollapsingEveryNoticeKeeps) {
  const std::string header =
      "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n";
  // Absorbed repeats; repeats with notices keyed by line; a padded date,
  // which the whitespace suppression judges notice by notice; an earlier row
  // again, after others.
  const std::vector<std::string> rows = {"c,1,1", "S3,0,2,,,,,,20240201,20240131", "S4, 1,x,,,,,,2024013, 20240101",
                                         "c,1,1"};
  const std::vector<std::size_t> repeats = {3, 3, 3, 1};
  std::string text = header;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < repeats[r]; ++c) text += rows[r] + "\n";
  const auto v = check_calendar(raw_file("calendar.txt", text));

  std::vector<gtfs_core::notice::Notice> every;
  gtfs_pipeline::notice_cap::Collapser collapse;
  std::uint64_t line = 2, number = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto one = check_calendar(raw_file("calendar.txt", header + rows[r]));
    for (std::size_t c = 0; c < repeats[r]; ++c, ++line)
      for (auto n : one.notices) {
        n.id = fmt::format("k2/{}#{}", n.rule_id, ++number);
        n.line = line;
        collapse.push(every, std::move(n));
      }
  }
  const auto shown = [](const std::vector<gtfs_core::notice::Notice>& list) {
    return test_support::each_notice(
        list, [](const auto& n) { return fmt::format("{} L{} {}", n.id, *n.line, describe(n)); });
  };
  EXPECT_EQ(shown(v.notices), shown(every));
  EXPECT_GT(every.size(), 8u);
}

TEST(K2Calendar, ServiceIdIsKeptAsStored) {
  const auto v = check_calendar(raw_file("calendar.txt", "service_id,monday\n S1 ,1"));
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].service_id, " S1 ");
  EXPECT_EQ(describe(v.notices), std::vector<std::string>{});
}

}  // namespace
