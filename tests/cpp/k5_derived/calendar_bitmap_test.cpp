/*
 * Checks that a service's running dates answer every question the same way as a plain sorted set
 * of YYYYMMDD numbers. A ServiceDates is filled through add_range, add_dates and remove_dates,
 * closed with finish() and only then read, while from_dates gives a readable one in a single call.
 * build_calendar_bitmap does that filling from feed records and leaves a table keyed by service
 * id. The tests climb from date arithmetic, through random calendars and a span of eight thousand
 * years, to the question of which calendar rows earn a table entry.
 */
#include "pipeline/src/k5_derived/calendar_bitmap.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "pipeline/src/k2/records.hpp"
#include "tests/cpp/k7_reporting/feed_records_fixture.hpp"

namespace gtfs_pipeline::k5_derived {
namespace {

// Both bounds are included and both must be real dates, because the optional day numbers are
// dereferenced directly; a first after last gives an empty list. Stepping by day number instead of
// by YYYYMMDD keeps numbers such as 20240132 out.
std::vector<std::uint32_t> dates_between(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  for (std::int64_t j = *jdn_of_yyyymmdd(first); j <= *jdn_of_yyyymmdd(last); ++j) out.push_back(yyyymmdd_of_jdn(j));
  return out;
}

TEST(CalendarDates, DayNumbersRoundTripAndNameWeekdays) {
  // The span crosses the end of February 1900, a year divisible by 4 that is not a leap year.
  for (std::uint32_t d : dates_between(18991201, 19010301)) EXPECT_EQ(yyyymmdd_of_jdn(*jdn_of_yyyymmdd(d)), d);
  EXPECT_EQ(weekday_of(20240101), 0u);  // a Monday
  EXPECT_EQ(weekday_of(20240106), 5u);
  EXPECT_EQ(weekday_of(20240107), 6u);
  EXPECT_EQ(weekday_of(99991231), 4u);
  // Month 0, day 0 and a number too short to hold a real month and day each give an empty
  // optional.
  EXPECT_FALSE(weekday_of(20240001));
  EXPECT_FALSE(weekday_of(20240100));
  EXPECT_FALSE(weekday_of(9999));
  EXPECT_FALSE(jdn_of_yyyymmdd(20230229));
  EXPECT_TRUE(jdn_of_yyyymmdd(20240229));
}

// Every question the readers ask, against the plain date set built day by day.
TEST(ServiceDatesBitmap, AnswersAsTheFullDateSetOnRandomCalendars) {
  std::mt19937 rng(20240101);
  // 388 days: the last 12 of 2023, the 366 of 2024 and the first 10 of 2025, so ranges can cross
  // two year ends and a leap day.
  const std::vector<std::uint32_t> window = dates_between(20231220, 20250110);
  std::vector<std::uint32_t> probes;  // every day number of the months, real or not
  for (std::uint32_t ym : {202312u, 202401u, 202402u, 202403u, 202412u, 202501u})
    for (std::uint32_t d = 0; d <= 32; ++d) probes.push_back(ym * 100 + d);
  probes.push_back(0);
  probes.push_back(99991231);
  // Draws an index from 0 to n - 1. n must not be 0, since n - 1 would wrap round; the removal
  // draw below therefore tests added.empty() first.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

  for (int trial = 0; trial < 400; ++trial) {
    ServiceDates bitmap;
    std::set<std::uint32_t> truth;
    const std::size_t ranges = pick(4);
    for (std::size_t r = 0; r < ranges; ++r) {
      std::uint32_t a = window[pick(window.size())], b = window[pick(window.size())];
      if (pick(4) != 0 && a > b) std::swap(a, b);  // now and then a reversed range, which adds nothing
      // Seven bits, bit 0 for Monday up to bit 6 for Sunday. A mask of 0 can come up too, and such
      // a range adds nothing.
      const auto mask = static_cast<std::uint8_t>(pick(128));
      bitmap.add_range(a, b, mask);
      if (a <= b)
        for (std::uint32_t d : dates_between(a, b))
          if (mask & (1u << *weekday_of(d))) truth.insert(d);
    }
    std::vector<std::uint32_t> added, removed;
    for (std::size_t k = pick(8); k > 0; --k) added.push_back(window[pick(window.size())]);
    // About one removal in three aims at a date just added, so a date in both lists is common; the
    // others may hit dates the service never had.
    for (std::size_t k = pick(12); k > 0; --k)
      removed.push_back(pick(3) == 0 && !added.empty() ? added[pick(added.size())] : window[pick(window.size())]);
    bitmap.add_dates(added);
    bitmap.remove_dates(removed);
    bitmap.finish();
    // Additions go in before removals are erased, which is the precedence the bitmap has to show:
    // a date in both lists ends up absent.
    truth.insert(added.begin(), added.end());
    for (std::uint32_t d : removed) truth.erase(d);

    SCOPED_TRACE(trial);
    ASSERT_EQ(bitmap.size(), truth.size());
    EXPECT_EQ(bitmap.empty(), truth.empty());
    ASSERT_EQ(std::vector<std::uint32_t>(bitmap.begin(), bitmap.end()),
              std::vector<std::uint32_t>(truth.begin(), truth.end()));
    EXPECT_EQ(bitmap.min(), truth.empty() ? std::nullopt : std::optional(*truth.begin()));
    EXPECT_EQ(bitmap.max(), truth.empty() ? std::nullopt : std::optional(*truth.rbegin()));
    // A probe need not be a real date. 20240230 is compared as a plain number, so the expected
    // answer is the first service date from 20240301 on.
    for (std::uint32_t p : probes) {
      EXPECT_EQ(bitmap.contains(p), truth.contains(p)) << p;
      auto it = truth.lower_bound(p);
      EXPECT_EQ(bitmap.first_at_or_after(p), it == truth.end() ? std::nullopt : std::optional(*it)) << p;
    }
    for (std::uint8_t mask : {WEEKEND, std::uint8_t{0x01}, std::uint8_t{0x1F}, ALL_WEEKDAYS}) {
      std::uint64_t n = 0;
      // Shifting by the weekday brings its bit to the bottom: a Saturday is 5, and 0x1F >> 5 is 0,
      // so it does not count.
      for (std::uint32_t d : truth) n += (mask >> *weekday_of(d)) & 1u;
      EXPECT_EQ(bitmap.count_on(mask), n);
    }
  }
}

TEST(ServiceDatesBitmap, FromDatesIsTheSetOfThoseDates) {
  const std::uint32_t dates[] = {20240106, 20240101, 20240106};
  const ServiceDates s = ServiceDates::from_dates(dates);
  EXPECT_EQ(std::vector<std::uint32_t>(s.begin(), s.end()), (std::vector<std::uint32_t>{20240101, 20240106}));
  EXPECT_EQ(s.count_on(WEEKEND), 1u);
  EXPECT_TRUE(ServiceDates::from_dates({}).empty());
}

TEST(ServiceDatesBitmap, EightThousandYearsStaySmall) {
  ServiceDates bitmap;
  bitmap.add_range(19000101, 99991231, ALL_WEEKDAYS);
  bitmap.add_range(19000101, 99991231, 0x01);  // a second row over the same span
  const std::uint32_t off[] = {19000101, 20240101, 99991231};
  bitmap.remove_dates(off);
  bitmap.finish();
  const std::uint64_t days = static_cast<std::uint64_t>(*jdn_of_yyyymmdd(99991231) - *jdn_of_yyyymmdd(19000101) + 1);
  // The three dates taken off lie at the start, inside and at the end of the span, so 2958464 days
  // become 2958461; the Mondays of the second row must not be counted twice.
  EXPECT_EQ(bitmap.size(), days - 3);
  EXPECT_LE(bitmap.stored_items(), 8u);
  EXPECT_EQ(bitmap.min(), 19000102u);
  EXPECT_EQ(bitmap.max(), 99991230u);
  EXPECT_FALSE(bitmap.contains(20240101));
  EXPECT_TRUE(bitmap.contains(20240229));
  EXPECT_EQ(bitmap.first_at_or_after(20240101), 20240102u);
  EXPECT_EQ(bitmap.first_at_or_after(20230229), 20230301u);
  auto it = bitmap.begin();
  EXPECT_EQ(*it++, 19000102u);
  EXPECT_EQ(*it, 19000103u);

  // A thousand such services cost a thousand ranges.
  CalendarTable table;
  k2::EntityRecords records;
  for (int i = 0; i < 1000; ++i) {
    k2::calendar::CalendarRecord c;
    c.service_id = std::to_string(i);
    c.monday = c.saturday = 1u;
    c.start_date = k2::common::ServiceDate{1900, 1, 1};
    c.end_date = k2::common::ServiceDate{9999, 12, 31};
    records.calendar.push_back(std::move(c));
  }
  build_calendar_bitmap(records, table);
  std::size_t stored = 0;
  for (const auto& [id, dates] : table) stored += dates.stored_items();
  EXPECT_EQ(table.size(), 1000u);
  EXPECT_LE(stored, 1000u);
  // The span starts on a Monday and ends on a Friday, 422637 full weeks and five days. That gives
  // 422638 Mondays and 422637 Saturdays, and the integer halving of 845275 drops the odd Monday.
  EXPECT_EQ(table.find("7")->second.count_on(WEEKEND), table.find("7")->second.size() / 2);
}

TEST(CalendarBitmapBuild, CalendarRowsMakeEntriesAsTheRowsSay) {
  k2::EntityRecords records;
  // One value goes into the five flags from Monday to Friday while the weekend stays 0, so passing
  // 2 tests a flag that is neither off nor on.
  const auto row = [](std::string id, std::optional<k2::common::ServiceDate> start,
                      std::optional<k2::common::ServiceDate> end, std::uint32_t weekdays) {
    k2::calendar::CalendarRecord c;
    c.service_id = std::move(id);
    c.monday = c.tuesday = c.wednesday = c.thursday = c.friday = weekdays;
    c.saturday = c.sunday = 0u;
    c.start_date = start;
    c.end_date = end;
    return c;
  };
  const k2::common::ServiceDate jan1{2024, 1, 1}, jan7{2024, 1, 7};
  records.calendar.push_back(row("WEEK", jan1, jan7, 1));
  records.calendar.push_back(row("NONE", jan1, jan7, 0));          // an entry without dates
  records.calendar.push_back(row("BACK", jan7, jan1, 1));          // end before start: no entry
  records.calendar.push_back(row("OPEN", jan1, std::nullopt, 1));  // no end date: no entry
  records.calendar.push_back(row("", jan1, jan7, 1));
  records.calendar.push_back(row("TWO", jan1, jan1, 2));  // a day flag other than 1 runs nothing
  CalendarTable table;
  build_calendar_bitmap(records, table);
  // ASSERT, because the next check dereferences the result of find.
  ASSERT_TRUE(table.contains("WEEK"));
  EXPECT_EQ(std::vector<std::uint32_t>(table.find("WEEK")->second.begin(), table.find("WEEK")->second.end()),
            (std::vector<std::uint32_t>{20240101, 20240102, 20240103, 20240104, 20240105}));
  ASSERT_TRUE(table.contains("NONE"));
  EXPECT_TRUE(table.find("NONE")->second.empty());
  EXPECT_TRUE(table.find("TWO")->second.empty());
  EXPECT_FALSE(table.contains("BACK"));
  EXPECT_FALSE(table.contains("OPEN"));
  EXPECT_FALSE(table.contains(""));
}

TEST(CalendarBitmapBuild, CalendarDatesAddAndRemoveAfterTheRanges) {
  quarvel_test::FeedRecords f;
  f.calendar_row("WEEK", 20240101, 20240107, 0x1F);
  // A false result means the removal was not kept, so the expectations below could not hold;
  // FAIL() leaves the test at once.
  if (!f.calendar_date("WEEK", 20240103, false)) FAIL() << "the calendar_dates index keeps no dates";
  // A Saturday, outside the 0x1F mask of the row, so only the added date can bring it in.
  f.calendar_date("WEEK", 20240106);
  f.calendar_date("ONLY_ADDED", 20240110);
  f.calendar_date("ONLY_ADDED", 20240111);
  f.calendar_date("ONLY_ADDED", 20240111, false);  // removal wins over addition
  f.calendar_date("ONLY_REMOVED", 20240110, false);
  const CalendarTable& table = f.bitmap();
  const auto dates = [&](std::string_view id) {
    const auto& d = table.find(id)->second;
    return std::vector<std::uint32_t>(d.begin(), d.end());
  };
  EXPECT_EQ(dates("WEEK"), (std::vector<std::uint32_t>{20240101, 20240102, 20240104, 20240105, 20240106}));
  EXPECT_EQ(dates("ONLY_ADDED"), (std::vector<std::uint32_t>{20240110}));
  // With no calendar row and no added date, a removal alone creates no entry.
  EXPECT_FALSE(table.contains("ONLY_REMOVED"));
}

}  // namespace
}  // namespace gtfs_pipeline::k5_derived
