/*
 * Checks the calendar rules by running check_calendar_analytics on very small calendars and
 * comparing whole rendered notices. Each table row fills a fresh Cal with dates, trips and
 * calendar rows, and Cal::run renders the notices of the rules that row asks for. Most rows put
 * values on both sides of a limit, so a shifted comparison shows up as a missing or extra line.
 * The tests after the table compare ServiceDates::idle_gaps with a plain walk over the dates, and
 * check that de-duplication keeps notices of different services.
 */
#include "pipeline/src/k6_analytics/calendar_analytics.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k7_finishing.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using gtfs_pipeline::k5_derived::ServiceDates;
using k6_fixture::Feed;
namespace k2 = gtfs_pipeline::k2;

// Consecutive YYYYMMDD dates from `first`, `n` of them, every `step` days.
std::vector<std::uint32_t> days(std::uint32_t first, int n, int step = 1) {
  std::vector<std::uint32_t> out;
  const std::int64_t j = day_number(first);
  // Steps on day numbers, so month and year ends need no care: days(20240101, 5, 7) gives 1, 8,
  // 15, 22 and 29 January. Callers that take back() of the result must ask for at least one date.
  for (int i = 0; i < n; ++i) out.push_back(gtfs_pipeline::k5_derived::yyyymmdd_of_jdn(j + std::int64_t{i} * step));
  return out;
}

struct Cal {
  Feed f;
  gtfs_pipeline::k5_derived::DerivedData derived;
  gtfs_config::ValidatorConfig config;
  // 0 stands for no reference date, which is what a case gets unless it sets one.
  std::uint32_t today = 0;

  // Sets the active dates directly in the derived calendar, without a calendar.txt row. A case
  // that needs both has to call calendar_row as well.
  void dates(const std::string& service, const std::vector<std::uint32_t>& ds) {
    derived.calendar[service] = ServiceDates::from_dates(ds);
  }
  void trip(const std::string& id, const std::string& service) { f.trip(id, "R", service, ""); }
  // Appends a row and returns a reference into the feed's list. Set the field in the same
  // statement, as the callers here do, because the next append may move the rows.
  k2::calendar::CalendarRecord& calendar_row(const std::string& service, std::uint64_t line) {
    k2::calendar::CalendarRecord c;
    c.service_id = service;
    c.line = line;
    // Every weekday starts at 0, so a row names no regular service day until the case sets one to
    // 1.
    for (auto* d : {&c.monday, &c.tuesday, &c.wednesday, &c.thursday, &c.friday, &c.saturday, &c.sunday}) *d = 0u;
    f.r.calendar.push_back(c);
    return f.r.calendar.back();
  }
  // The notices of the given rules, rendered with severity and details.
  std::vector<std::string> run(std::set<std::string> rules = {}) const {
    std::vector<gtfs_core::notice::Notice> out;
    std::uint32_t counter = 0;
    check_calendar_analytics(f.r, derived, config, today, out, counter);
    std::vector<std::string> lines;
    // The filter works on finished notices, so every rule still runs, and an empty set keeps them
    // all. Cutting id.size() + 1 characters drops the id and its separator, so the expected lines
    // do not depend on how many notices came before. The severity is added as a number at the end.
    for (const auto& n : out)
      if (rules.empty() || rules.contains(n.rule_id))
        lines.push_back(
            fmt::format("{}|{}", k6_fixture::render(n).substr(n.id.size() + 1), static_cast<int>(n.severity)));
    return lines;
  }
};

struct Case {
  // Used only in the failure message, so it may hold spaces and punctuation.
  const char* name;
  std::set<std::string> rules;
  std::function<void(Cal&)> setup;
  // Compared in order, so a case also fixes the order in which the notices are added.
  std::vector<std::string> expected;
};

class CalendarAnalytics : public testing::TestWithParam<Case> {};

TEST_P(CalendarAnalytics, Notices) {
  Cal c;
  GetParam().setup(c);
  EXPECT_EQ(c.run(GetParam().rules), GetParam().expected) << GetParam().name;
}

// An expected line starts with the rule, the entity and the line number, with a dash where there
// is none. The field, value and message follow, then the details if there are any, and the
// severity comes last.
const Case CASES[] = {
    {"share of a 29-day window",
     {"CAL_010"},
     [](Cal& c) {
       // A spans 1 to 29 January, which sets the window. B is active on 5 of those 29 days, 17%,
       // and in a window this short the notice reports the share.
       c.dates("A", days(20240101, 29));
       c.dates("B", days(20240101, 5, 7));
     },
     {"CAL_010|B|-|-|5/29 days (17%)|'B' takvimi feed'in 29 günlük yayın penceresinin yalnızca 5 gününde (%17) "
      "aktif.|2"}},
    {"few days in a 30-day window",
     {"CAL_010"},
     [](Cal& c) {
       // One more day makes the window 30 days long, and the notice now gives a plain count. B
       // with 7 active days is reported and C with 8 is not.
       c.dates("A", days(20240101, 30));
       c.dates("B", days(20240101, 7, 4));
       c.dates("C", days(20240101, 8, 4));
     },
     {"CAL_010|B|-|-|7|'B' takviminde yalnızca 7 aktif gün var.|2"}},
    {"gaps of 14 and 13 idle days",
     {"CAL_007", "CAL_012"},
     [](Cal& c) {
       // A is idle from 2 to 15 January, 14 days, and is reported. B is idle from 2 to 14
       // February, 13 days, and is not.
       c.dates("A", {20240101, 20240116});
       c.dates("B", {20240201, 20240215});
     },
     {"CAL_007|20240101-20240116|-|-|14|20240101-20240116 arası 14 günlük boşluk 'A' servisinde.|services=A|4"}},
    {"one gap shared by two services",
     {"CAL_007"},
     [](Cal& c) {
       // Equal gaps are joined into one notice that lists the services in sorted order, although B
       // is added first here.
       c.dates("B", {20240101, 20240201});
       c.dates("A", {20240101, 20240201});
     },
     {"CAL_007|20240101-20240201|-|-|30|20240101-20240201 arası 30 günlük boşluk 2 serviste: A, B.|services=A,B|4"}},
    {"gaps near today and beyond",
     {"CAL_007", "CAL_012"},
     [](Cal& c) {
       // A gap is reported under one rule only: CAL_012 when its idle days touch the span from
       // today to 30 days ahead, else CAL_007. That span ends on 19 February, the first idle day
       // of B, while C's idle days begin on the 20th.
       c.today = 20240120;
       c.dates("A", {20231201, 20240121});            // idle days end on today
       c.dates("B", {20240218, 20240305});            // first idle day today + 30
       c.dates("C", {20240219, 20240306, 20240307});  // first idle day today + 31
     },
     {"CAL_012|20231201-20240121|-|-|50|20231201-20240121 arası 50 günlük yakın dönem inaktif aralık 'A' "
      "servisinde.|services=A|4",
      "CAL_012|20240218-20240305|-|-|15|20240218-20240305 arası 15 günlük yakın dönem inaktif aralık 'B' "
      "servisinde.|services=B|4",
      "CAL_007|20240219-20240306|-|-|15|20240219-20240306 arası 15 günlük boşluk 'C' servisinde.|services=C|4"}},
    {"without today every gap is far",
     {"CAL_012", "CAL_007"},
     [](Cal& c) {
       c.dates("A", {20231201, 20240121});
     },
     {"CAL_007|20231201-20240121|-|-|50|20231201-20240121 arası 50 günlük boşluk 'A' servisinde.|services=A|4"}},
    {"no active day in the coming week",
     {"CAL_021"},
     [](Cal& c) {
       // The week reaches up to and including today + 7, so B on the 17th is in time and A on the
       // 18th is not. Services without trips are passed over, and the message counts the trips of
       // A.
       c.today = 20240110;
       c.dates("A", {20240101, 20240118});  // next day today + 8
       c.dates("B", {20240101, 20240117});  // today + 7
       c.dates("C", {20240101, 20240120});  // no trips
       c.trip("t1", "A");
       c.trip("t2", "A");
       c.trip("t3", "B");
     },
     {"CAL_021|A|-|-|0 / 7|'A' servisi bugünü kapsıyor ama önümüzdeki 7 günde aktif günü yok (2 sefer "
      "etkileniyor).|4"}},
    {"end dates far ahead and close",
     {"CAL_023", "CAL_008"},
     [](Cal& c) {
       c.today = 20240615;
       c.calendar_row("FAR", 2).end_date = k2::common::ServiceDate{2027, 1, 1};
       c.calendar_row("SOON", 3).end_date = k2::common::ServiceDate{2024, 6, 16};
       // An end date equal to today gives no notice, nor does the row without an end date. The
       // nearest reported end is one day away.
       c.calendar_row("TODAY", 4).end_date = k2::common::ServiceDate{2024, 6, 15};
       c.calendar_row("NONE", 5);
     },
     {"CAL_023|FAR|2|end_date|20270101|'FAR' takviminin end_date'i 20270101 — bugünden 3 yıl veya daha fazla ileri; "
      "şüpheli/düşük-kaliteli veri (yer-tutucu tarih) olabilir.|2",
      "CAL_008|SOON|3|end_date|20240616|'SOON' takvimi 20240616 tarihinde bitiyor — 1 gün kaldı.|1"}},
    {"services outside the feed_info period",
     {"CAL_014"},
     [](Cal& c) {
       k2::feed_info::FeedInfoRecord info;
       info.feed_start_date = k2::common::ServiceDate{2024, 1, 1};
       info.feed_end_date = k2::common::ServiceDate{2024, 1, 31};
       c.f.r.feed_info.push_back(info);
       // 35 days from 30 December end on 2 February, which is 2 days before and 2 days after the
       // feed_info period. B fills the period exactly and is not reported.
       c.dates("A", days(20231230, 35));
       c.dates("B", days(20240101, 31));
       c.dates("C", days(20231201, 3));  // no trip names it
       c.trip("t1", "A");
       c.trip("t2", "B");
     },
     {"CAL_014|A|-|feed_start_date|feed_end_date|20231230..20240202|'A' servisinin aktif tarihleri "
      "(20231230–20240202) feed_info'nun yetkili dönemi (20240101–20240131) dışına taşıyor: 2 gün önce, 2 gün "
      "sonra.|days_after=2|days_before=2|4"}},
    {"exception-heavy services, each reported",
     {"CLD_007"},
     [](Cal& c) {
       // Every service here has 10 active days. A has 6 exceptions and is reported, while B has 5,
       // exactly half, and is not. C has no weekday set, D has no calendar row and E has no active
       // date, so their 9 exceptions count for nothing.
       for (const char* s : {"A", "B", "C", "D"}) c.dates(s, days(20240101, 10));
       c.calendar_row("A", 2).monday = 1u;
       c.calendar_row("B", 3).friday = 1u;
       c.calendar_row("C", 4);  // every weekday column 0
       c.f.r.calendar_dates.row_count = {{platform::SmallStr("A"), 6},
                                         {platform::SmallStr("B"), 5},
                                         {platform::SmallStr("C"), 9},
                                         {platform::SmallStr("D"), 9},
                                         {platform::SmallStr("E"), 9}};
       c.calendar_row("E", 5).monday = 1u;  // no active date
     },
     {"CLD_007|A|-|-|6 exception|'A' takviminde 6 özel gün tanımı — temel programdan çok sapma.|4"}},
    {"feed not started yet",
     {"CAL_015", "CAL_017"},
     [](Cal& c) {
       // The feed gets one notice with its earliest date, and each service gets its own. The
       // services come out as A, B whatever the order of the calls.
       c.today = 20240101;
       c.dates("B", {20240110});
       c.dates("A", {20240105, 20240106});
     },
     {"CAL_015|-|-|-|20240105|Feed'in en erken servis tarihi 20240105; bu tarih henüz gelmedi — seferler bugün için "
      "mevcut değil.|4",
      "CAL_017|A|-|start_date|20240105|'A' takvimi henüz başlamamış; en erken aktif tarih 20240105. Feed'de bugün "
      "aktif olan hiçbir servis yok.|4",
      "CAL_017|B|-|start_date|20240110|'B' takvimi henüz başlamamış; en erken aktif tarih 20240110. Feed'de bugün "
      "aktif olan hiçbir servis yok.|4"}},
    {"GTFS-JP feed published ahead of its service",
     {"CAL_015", "CAL_017"},
     [](Cal& c) {
       c.today = 20240101;
       // Changes the outcome in two ways: CAL_015 gets another message with a message_variant
       // detail, and the notices for single services are not given.
       c.f.r.is_gtfs_jp = true;
       c.dates("A", {20240105});
       c.dates("B", {20240110});
     },
     {"CAL_015|-|-|-|20240105|Yaklaşan servis veri kümesi — GTFS-JP feed'indeki tüm aktif servis tarihleri "
      "gelecekte başlıyor (20240105); bu beklenen yayınlama deseni kalite skorunu etkilemez.|first_service_date="
      "20240105|message_variant=future_only_jp|4"}},
    {"one started service silences the others",
     {"CAL_015", "CAL_017"},
     [](Cal& c) {
       c.today = 20240101;
       // One service active today is enough to silence both rules, even for B, which starts nine
       // days later.
       c.dates("A", {20240101});
       c.dates("B", {20240110});
     },
     {}},
    {"expired services by last date",
     {"CAL_013"},
     [](Cal& c) {
       // Services are grouped by last active date: A and B share 9 January and give one notice, C
       // has its own, and the groups are in date order. D is active today and so has not expired.
       c.today = 20240110;
       c.dates("B", {20240101, 20240109});
       c.dates("A", {20240105, 20240109});
       c.dates("C", {20240102});
       c.dates("D", {20240101, 20240110});
     },
     {"CAL_013|20240102|-|end_date|20240102|'C' takviminin süresi dolmuş (son aktif tarih: 20240102) — bu servise ait "
      "seferler bugün için bulunamaz.|services=C|4",
      "CAL_013|20240109|-|end_date|20240109|Son aktif tarihi 20240109 olan 2 servisin süresi dolmuş: A, B — bu "
      "servislere ait seferler bugün için bulunamaz.|services=A,B|4"}},
    {"last date more than two years ahead",
     {"CAL_016"},
     [](Cal& c) {
       // From 1 January 2024 to 1 January 2026 are 366 + 365 = 731 days, the first distance that
       // is reported.
       c.today = 20240101;
       c.dates("A", {20240101, 20260101});
     },
     {"CAL_016|-|-|-|20260101|Feed'in en son servis tarihi 20260101 — bugünden 2 yıldan fazla ileride; bu veri "
      "bozuk olabilir.|4"}},
    {"exactly two years ahead",
     {"CAL_016"},
     [](Cal& c) {
       // 31 December 2025 is 730 days ahead, which still counts as within two years.
       c.today = 20240101;
       c.dates("A", {20240101, 20251231});
     },
     {}},
    // A reference date that is no calendar day has no day number: counting
    // two years or a week from it would flag every feed.
    {"a today that is no date",
     {"CAL_016", "CAL_021", "CAL_012", "CAL_008"},
     [](Cal& c) {
       c.today = 20240100;
       // The dates, the trip and the end date give each listed rule something to look at. CAL_007
       // is not in the set, so the gaps of A may still be reported there without failing the case.
       c.dates("A", {20231201, 20240102, 20240120});
       c.trip("t", "A");
       c.calendar_row("A", 2).end_date = k2::common::ServiceDate{2024, 1, 5};
     },
     {}},
    {"an empty calendar reads calendar.txt only",
     {},
     [](Cal& c) {
       // The rule set is empty, so this asserts that the end date notice is the only one of any
       // rule. The trip's service has no active dates, and that alone adds nothing.
       c.today = 20240615;
       c.trip("t", "A");
       c.calendar_row("A", 2).end_date = k2::common::ServiceDate{2024, 6, 20};
     },
     {"CAL_008|A|2|end_date|20240620|'A' takvimi 20240620 tarihinde bitiyor — 5 gün kaldı.|1"}},
};

INSTANTIATE_TEST_SUITE_P(Rules, CalendarAnalytics, testing::ValuesIn(CASES));

// The idle gaps of a set built from weekday ranges, removals and additions
// are those a walk over every date finds.
TEST(ServiceDatesIdleGaps, MatchTheWalkOverEveryDate) {
  // A fixed seed makes every run draw the same sets, so a reported round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    ServiceDates s;
    const int ranges = static_cast<int>(rng() % 3);
    for (int r = 0; r < ranges; ++r) {
      const auto from = days(20240101, 1 + static_cast<int>(rng() % 200)).back();
      // Counted from `from` with at least one date, so the range ends on its first day at the
      // earliest and never runs backwards.
      const auto to = days(from, 1 + static_cast<int>(rng() % 120)).back();
      // Gives a mask of 1 to 127: seven weekday bits with at least one set.
      s.add_range(from, to, static_cast<std::uint8_t>(1 + rng() % 127));
    }
    std::vector<std::uint32_t> added, removed;
    for (int k = static_cast<int>(rng() % 6); k > 0; --k) added.push_back(days(20240101, 1 + rng() % 400).back());
    for (int k = static_cast<int>(rng() % 60); k > 0; --k) removed.push_back(days(20240101, 1 + rng() % 400).back());
    // Sorted but not made unique. The draws may repeat a date, and a removal may name a date that
    // is not in the set.
    std::sort(added.begin(), added.end());
    std::sort(removed.begin(), removed.end());
    s.add_dates(added);
    s.remove_dates(removed);
    s.finish();
    for (std::uint32_t idle : {7u, 14u}) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> walked;
      std::optional<std::uint32_t> prev;
      for (std::uint32_t d : s) {
        // Two dates have their difference minus one idle days between them: from 1 to 9 January, 9
        // - 1 - 1 = 7, which just counts for a limit of 7. The time before the first date and
        // after the last is no gap.
        if (prev && day_number(d) - day_number(*prev) - 1 >= idle) walked.emplace_back(*prev, d);
        prev = d;
      }
      ASSERT_EQ(s.idle_gaps(idle), walked) << "round " << round << " idle " << idle;
    }
  }
}

// A calendar row over thousands of years costs its rows, not its days.
TEST(ServiceDatesIdleGaps, LongRangeWithRemovedWeeks) {
  ServiceDates s;
  s.add_range(20000101, 99991231, 0x01);  // Mondays
  // Removes the Mondays 1, 8 and 15 January. The neighbours left are 25 December and 22 January
  // with 27 idle days between them, while the usual 6 idle days from Monday to Monday stay below
  // the limit of 14.
  std::vector<std::uint32_t> removed = days(20240101, 3, 7);
  s.remove_dates(removed);
  s.finish();
  EXPECT_EQ(s.idle_gaps(14), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{20231225, 20240122}}));
}

// Each exception-heavy service keeps its own notice through the
// de-duplication, though none of them has a line.
TEST(CalendarAnalyticsDedup, ExceptionHeavyServicesStayApart) {
  Cal c;
  for (const char* s : {"A", "B"}) {
    // Four active days and three exceptions put both services over the limit of CLD_007, and both
    // rows carry the same line number, so only the service tells the two notices apart.
    c.dates(s, days(20240101, 4));
    c.calendar_row(s, 2).monday = 1u;
  }
  c.f.r.calendar_dates.row_count = {{platform::SmallStr("A"), 3}, {platform::SmallStr("B"), 3}};
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_calendar_analytics(c.f.r, c.derived, c.config, 0, out, counter);
  // Works in place on the finished list, so the ids read below are those that survived it.
  gtfs_pipeline::k7_finishing::dedup(out);
  std::vector<std::string> ids;
  for (const auto& n : out)
    if (n.rule_id == "CLD_007") ids.push_back(*n.entity_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
