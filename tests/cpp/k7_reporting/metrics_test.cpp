#include "pipeline/src/k7_reporting/metrics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/cpp/k7_reporting/notice_fixture.hpp"
#include "tests/cpp/support/records.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
namespace k7 = gtfs_pipeline::k7_reporting;
using gtfs_pipeline::k5_derived::CalendarTable;
using gtfs_pipeline::k5_derived::ServiceDates;

// Records with interned services and shapes, built as stage k2 would.
struct Feed {
  k2::EntityRecords r;
  CalendarTable calendar;

  void trip(std::string_view id, std::string_view service) {
    k2::trips::TripRecord t;
    t.trip_id = platform::SmallStr(id);
    t.service_id = test_support::intern(r.trip_intern.service_id, service);
    r.trips.push_back(t);
  }
  void frequency(std::string id, std::uint32_t start_h, std::uint32_t end_h, std::optional<std::uint32_t> headway) {
    k2::frequencies::FrequencyRecord f;
    f.trip_id = std::move(id);
    f.start_time = k2::common::GtfsTime{start_h, 0, 0};
    f.end_time = k2::common::GtfsTime{end_h, 0, 0};
    f.headway_secs = headway;
    r.frequencies.push_back(std::move(f));
  }
  void dates(const std::string& service, std::uint32_t first, std::uint32_t n) {
    std::vector<std::uint32_t> days;
    for (std::uint32_t d = 0; d < n; ++d) days.push_back(first + d);
    calendar[service] = gtfs_pipeline::k5_derived::ServiceDates::from_dates(days);
  }
  gtfs_core::metrics::FeedMetrics metrics(std::vector<gtfs_core::metrics::FileInfo> stats = {}) const {
    return k7::build_metrics(r, calendar, {}, 97.5, true, std::move(stats));
  }
};

TEST(K7Metrics, TripsWithoutFrequenciesCountDistinctIds) {
  Feed f;
  f.trip("T1", "S");
  f.trip("T1", "OTHER");  // repeated: the first record stays
  f.trip("T2", "S");
  f.trip("", "S");
  f.dates("S", 20250101, 10);
  f.dates("OTHER", 20250201, 3);
  const auto m = f.metrics();
  EXPECT_EQ(m.trip_count, 2u);
  EXPECT_EQ(m.active_service_days, 13u);
  EXPECT_DOUBLE_EQ(m.avg_daily_trips, 20.0 / 13.0);
  EXPECT_EQ(m.service_start_date, 20250101u);
  EXPECT_EQ(m.service_end_date, 20250203u);
}

TEST(K7Metrics, FrequencyRunsCountAsTrips) {
  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, std::optional<std::uint32_t>>> windows;
    std::uint32_t trips;
    double avg;
  };
  // T1, T2, T3 run on 10 dates of S; T4 on 5 other dates of R.
  const Case cases[] = {
      {"no frequencies", {}, 4, 35.0 / 15},
      {"6 to 9 every 600 s: 18 runs", {{"T1", 6, 9, 600}}, 18 + 3, (18 * 10 + 20 + 5) / 15.0},
      {"a second window adds its runs", {{"T1", 6, 9, 600}, {"T1", 10, 11, 1200}}, 21 + 3, (21 * 10 + 25) / 15.0},
      {"end equal to start, headway 0 or none add nothing",
       {{"T1", 6, 6, 600}, {"T2", 6, 9, 0}, {"T3", 6, 9, std::nullopt}},
       4,
       35.0 / 15},
      {"runs of 0 or 1 count as 1", {{"T1", 6, 7, 7200}, {"T2", 6, 7, 3600}}, 4, 35.0 / 15},
      {"runs of a trip without a record are not counted", {{"T9", 6, 9, 60}}, 4, 35.0 / 15},
  };
  for (const auto& c : cases) {
    Feed f;
    for (auto id : {"T1", "T2", "T3"}) f.trip(id, "S");
    f.trip("T4", "R");
    f.dates("S", 20250101, 10);
    f.dates("R", 20250301, 5);
    for (const auto& [id, s, e, h] : c.windows) f.frequency(id, s, e, h);
    const auto m = f.metrics();
    EXPECT_EQ(m.trip_count, c.trips) << c.what;
    EXPECT_EQ(m.active_service_days, 15u) << c.what;
    EXPECT_DOUBLE_EQ(m.avg_daily_trips, c.avg) << c.what;
  }
}

TEST(K7Metrics, TripCountSaturatesAt32Bits) {
  Feed f;
  f.trip("T1", "S");
  f.trip("T2", "S");
  // Hours up to 2^32 - 1 at headway 1: about 1.5e13 runs per window.
  for (int i = 0; i < 3; ++i) f.frequency("T1", 0, 0xFFFFFFFFu, 1);
  f.frequency("T2", 0, 0xFFFFFFFFu, 1);
  f.dates("S", 20250101, 2);
  const auto m = f.metrics();
  EXPECT_EQ(m.trip_count, 4'294'967'295u);
  EXPECT_GT(m.avg_daily_trips, 1e13);
}

// A service as its calendar rows give it: weekday ranges, then added and
// removed dates.
struct ServiceRows {
  struct Range {
    std::uint32_t first, last;
    std::uint8_t mask;
  };
  std::vector<Range> ranges;
  std::vector<std::uint32_t> added, removed;
};

// The metrics' date figures worked out day by day over the union of the
// services' full date sets.
struct DayByDay {
  std::uint64_t days = 0, trip_days = 0;
  std::optional<std::uint32_t> first, last;
};

DayByDay day_by_day(const std::vector<ServiceRows>& services) {
  namespace k5 = gtfs_pipeline::k5_derived;
  std::int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const auto& s : services)
    for (const auto& r : s.ranges) {
      lo = std::min(lo, *k5::jdn_of_yyyymmdd(r.first));
      hi = std::max(hi, *k5::jdn_of_yyyymmdd(r.last));
    }
  const std::size_t span = lo <= hi ? static_cast<std::size_t>(hi - lo + 1) : 0;
  std::vector<char> any(span, 0);
  std::set<std::uint32_t> extra;  // active dates outside every range
  DayByDay out;
  for (const auto& s : services) {
    std::vector<char> own(span, 0);
    for (const auto& r : s.ranges)
      for (std::int64_t j = *k5::jdn_of_yyyymmdd(r.first); j <= *k5::jdn_of_yyyymmdd(r.last); ++j)
        if (r.mask & (1u << (j % 7))) own[static_cast<std::size_t>(j - lo)] = 1;
    std::set<std::uint32_t> own_extra;
    const auto slot = [&](std::uint32_t d) -> char* {
      const auto j = k5::jdn_of_yyyymmdd(d);
      return j && *j >= lo && *j <= hi ? &own[static_cast<std::size_t>(*j - lo)] : nullptr;
    };
    for (std::uint32_t d : s.added)
      if (char* c = slot(d))
        *c = 1;
      else
        own_extra.insert(d);
    for (std::uint32_t d : s.removed)
      if (char* c = slot(d))
        *c = 0;
      else
        own_extra.erase(d);
    const auto n = static_cast<std::uint64_t>(std::count(own.begin(), own.end(), 1)) + own_extra.size();
    out.trip_days += n;
    for (std::size_t k = 0; k < span; ++k) any[k] |= own[k];
    extra.insert(own_extra.begin(), own_extra.end());
  }
  std::set<std::uint32_t> ends(extra.begin(), extra.end());
  out.days = extra.size() + static_cast<std::uint64_t>(std::count(any.begin(), any.end(), 1));
  if (auto k = std::find(any.begin(), any.end(), 1); k != any.end())
    ends.insert(k5::yyyymmdd_of_jdn(lo + (k - any.begin())));
  if (auto k = std::find(any.rbegin(), any.rend(), 1); k != any.rend())
    ends.insert(k5::yyyymmdd_of_jdn(lo + (any.rend() - k - 1)));
  if (!ends.empty()) {
    out.first = *ends.begin();
    out.last = *ends.rbegin();
  }
  return out;
}

// One trip per service, so that the trip-days are the sum of the services' sizes.
void expect_as_day_by_day(const std::vector<ServiceRows>& services, const std::string& what) {
  Feed f;
  for (std::size_t i = 0; i < services.size(); ++i) {
    const std::string id = fmt::format("S{}", i);
    auto& set = f.calendar[id];
    for (const auto& r : services[i].ranges) set.add_range(r.first, r.last, r.mask);
    set.add_dates(services[i].added);
    set.remove_dates(services[i].removed);
    set.finish();
    f.trip(fmt::format("T{}", i), id);
  }
  const DayByDay truth = day_by_day(services);
  const auto m = f.metrics();
  EXPECT_EQ(m.active_service_days, truth.days) << what;
  EXPECT_EQ(m.service_start_date, truth.first) << what;
  EXPECT_EQ(m.service_end_date, truth.last) << what;
  EXPECT_DOUBLE_EQ(m.avg_daily_trips,
                   truth.days == 0 ? 0.0 : static_cast<double>(truth.trip_days) / static_cast<double>(truth.days))
      << what;
}

TEST(K7Metrics, ActiveDatesAnswerAsTheDayByDayUnion) {
  constexpr std::uint8_t ALL = 0x7F, WEEKDAYS = 0x1F, WEEKEND = 0x60, MON = 0x01, SUN = 0x40;
  struct Case {
    const char* what;
    std::vector<ServiceRows> services;
  };
  const Case cases[] = {
      {"no services", {}},
      {"a service with no dates at all", {{{{20240105, 20240101, ALL}}, {}, {}}}},
      {"weekdays and weekends of two services fill the weeks",
       {{{{20240101, 20240331, WEEKDAYS}}, {}, {}}, {{{20240101, 20240331, WEEKEND}}, {}, {}}}},
      {"overlapping ranges with different masks",
       {{{{20240101, 20240229, MON | SUN}, {20240201, 20240415, 0x0C}}, {}, {}},
        {{{20240115, 20240310, 0x22}}, {}, {}}}},
      {"a removed date another service still runs on",
       {{{{20240101, 20240131, ALL}}, {}, {20240110, 20240111}}, {{{20240108, 20240114, ALL}}, {}, {20240111}}}},
      {"a date removed by both services that run on it",
       {{{{20240101, 20240131, ALL}}, {}, {20240110}}, {{{20240108, 20240114, ALL}}, {}, {20240110}}}},
      {"a date removed by its only service and added by another",
       {{{{20240101, 20240131, ALL}}, {}, {20240115}}, {{}, {20240115, 20240201}, {}}}},
      {"added dates already active, and added by two services",
       {{{{20240101, 20240131, WEEKDAYS}}, {20240103, 20240106}, {}}, {{}, {20240103, 20240106, 20240301}, {}}}},
      {"the first and last dates removed, several deep",
       {{{{20240101, 20240131, MON}}, {}, {20240101, 20240108, 20240129, 20240122}},
        {{{20240201, 20240229, SUN}}, {}, {20240225}}}},
      {"every date removed", {{{{20240101, 20240107, 0x15}}, {}, {20240101, 20240103, 20240105, 20240107}}}},
      {"only added dates", {{{}, {20240301, 20240101}, {20240101}}, {{}, {20240101}, {}}}},
      {"ranges over year and century boundaries",
       {{{{19991225, 20000110, ALL}, {20000225, 20000305, 0x55}}, {20000229}, {19991231}},
        {{{20991220, 21000305, 0x2A}}, {}, {21000101}},
        {{{20991231, 21000102, ALL}}, {}, {21000101}}}},
      {"the ends of the proleptic calendar",
       {{{{10101, 10131, WEEKDAYS}}, {}, {10101}}, {{{99991201, 99991231, WEEKEND}}, {99991230}, {99991231}}}},
      {"added values that name no date",
       {{{{20230201, 20230228, ALL}}, {20230229, 99999999, 20230100}, {20230230}},
        {{}, {20230229, 20230100}, {20230229}}}},
  };
  for (const auto& c : cases) expect_as_day_by_day(c.services, c.what);

  // Random calendars over a century boundary and two leap days.
  std::mt19937 rng(20000229);
  const std::int64_t from = *gtfs_pipeline::k5_derived::jdn_of_yyyymmdd(19991201);
  const std::int64_t to = *gtfs_pipeline::k5_derived::jdn_of_yyyymmdd(20010131);
  const auto day = [&] {
    return gtfs_pipeline::k5_derived::yyyymmdd_of_jdn(std::uniform_int_distribution<std::int64_t>(from, to)(rng));
  };
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<ServiceRows> services(static_cast<std::size_t>(1 + pick(6)));
    std::vector<std::uint32_t> seen;
    for (auto& s : services) {
      for (int r = pick(4); r > 0; --r) {
        std::uint32_t a = day(), b = day();
        if (a > b) std::swap(a, b);
        // Short ranges now and then, so that the masks leave gaps of their own.
        if (pick(3) == 0)
          b = std::min(
              b, gtfs_pipeline::k5_derived::yyyymmdd_of_jdn(*gtfs_pipeline::k5_derived::jdn_of_yyyymmdd(a) + pick(10)));
        s.ranges.push_back({a, b, static_cast<std::uint8_t>(pick(128))});
        seen.push_back(a);
        seen.push_back(b);
      }
      for (int k = pick(6); k > 0; --k) s.added.push_back(day());
      // Removals often on ends and dates other services name.
      for (int k = pick(10); k > 0; --k)
        s.removed.push_back(!seen.empty() && pick(2) == 0
                                ? seen[static_cast<std::size_t>(pick(static_cast<int>(seen.size())))]
                                : day());
      seen.insert(seen.end(), s.added.begin(), s.added.end());
    }
    expect_as_day_by_day(services, fmt::format("random calendar {}", trial));
  }
}

// The hostile shapes, smaller: many services over the whole proleptic
// calendar, and many over one century, with removals at both ends.
TEST(K7Metrics, ActiveDatesOfLongOverlappingServices) {
  struct Case {
    const char* what;
    std::size_t services;
    std::uint32_t first, last;
  };
  const Case cases[] = {{"0001 to 9999", 12, 10101, 99991231}, {"2000 to 2099", 400, 20000101, 20991231}};
  for (const auto& c : cases) {
    std::vector<ServiceRows> services(c.services);
    for (std::size_t i = 0; i < services.size(); ++i) {
      services[i].ranges.push_back({c.first, c.last, i % 3 == 0 ? std::uint8_t{0x7F} : std::uint8_t(1u << (i % 7))});
      services[i].removed = {c.first, c.last};
      if (i % 2 == 0) services[i].added.push_back(c.last + 100000);
    }
    expect_as_day_by_day(services, c.what);
  }
}

TEST(K7Metrics, NoCalendarGivesNoActiveDays) {
  Feed f;
  f.trip("T1", "S");
  const auto m = f.metrics();
  EXPECT_EQ(m.trip_count, 1u);
  EXPECT_EQ(m.active_service_days, 0u);
  EXPECT_EQ(m.avg_daily_trips, 0.0);
  EXPECT_FALSE(m.service_start_date);
  EXPECT_FALSE(m.service_end_date);
}

TEST(K7Metrics, ShapesCountDistinctTextsWithTheEmptyOne) {
  Feed f;
  f.r.shape_ids = {platform::SmallStr(), platform::SmallStr("A")};
  auto point = [&](std::uint32_t ref) {
    k2::shapes::ShapePointRecord p;
    p.shape_id = ref;
    f.r.shapes.push_back(p);
  };
  point(7);
  point(9);
  EXPECT_EQ(f.metrics().shape_count, 1u);  // out of the table: the empty text
  point(1);
  point(1);
  point(0);
  EXPECT_EQ(f.metrics().shape_count, 2u);

  // Hundreds of thousands of points, shapes in stretches that cross the
  // borders of the blocks they are marked in, and one lone point far in.
  f.r.shape_ids.clear();
  f.r.shapes.clear();
  for (std::uint32_t k = 0; k < 40; ++k) f.r.shape_ids.push_back(platform::SmallStr(fmt::format("S{}", k)));
  for (std::uint32_t i = 0; i < 300000; ++i) point(1 + (i / 7001) % 30);
  point(35);
  for (std::uint32_t i = 0; i < 1000; ++i) point(2);
  EXPECT_EQ(f.metrics().shape_count, 31u);
}

TEST(K7Metrics, CountsDatesScoreAndProfile) {
  Feed f;
  f.r.stops.resize(3);
  f.r.routes.resize(2);
  k2::feed_info::FeedInfoRecord fi;
  fi.feed_start_date = k2::common::ServiceDate{2025, 1, 2};
  f.r.feed_info.push_back(fi);
  k2::feed_info::FeedInfoRecord second;
  second.feed_end_date = k2::common::ServiceDate{2026, 12, 31};
  f.r.feed_info.push_back(second);  // only the first record counts

  using namespace k7_fixture;
  const auto notices = concat({repeat({"X_S"}, 2), repeat({"X_I", Severity::LOW, RuleClass::INTEROP}, 1),
                               repeat({"X_A", Severity::LOW, RuleClass::ANALYTICS}, 4)});
  const std::vector<gtfs_core::metrics::FileInfo> stats{{"stops.txt", 3, 99}};
  const auto m = k7::build_metrics(f.r, f.calendar, notices, 97.5, false, stats);
  EXPECT_EQ(m.stop_count, 3u);
  EXPECT_EQ(m.route_count, 2u);
  EXPECT_EQ(m.feed_start_date, 20250102u);
  EXPECT_FALSE(m.feed_end_date);
  EXPECT_EQ(m.spec_notice_count, 2u);
  EXPECT_EQ(m.interop_notice_count, 1u);
  EXPECT_EQ(m.quality_notice_count, 0u);
  EXPECT_EQ(m.analytics_notice_count, 4u);
  EXPECT_EQ(m.overall_score, 97.5);
  EXPECT_FALSE(m.coverage_complete);
  ASSERT_EQ(m.file_stats.size(), 1u);
  EXPECT_EQ(m.file_stats[0].name, "stops.txt");

  struct Case {
    bool jp;
    gtfs_config::GtfsJpProfile profile;
    std::optional<std::string> expected;
  };
  const Case cases[] = {{true, gtfs_config::GtfsJpProfile::Auto, "auto"},
                        {false, gtfs_config::GtfsJpProfile::Auto, std::nullopt},
                        {false, gtfs_config::GtfsJpProfile::V3, "v3"},
                        {true, gtfs_config::GtfsJpProfile::V4, "v4"}};
  for (const auto& c : cases) {
    f.r.is_gtfs_jp = c.jp;
    f.r.gtfs_jp_profile = c.profile;
    const auto jm = f.metrics();
    EXPECT_EQ(jm.is_gtfs_jp, c.jp);
    EXPECT_EQ(jm.gtfs_jp_profile, c.expected);
  }
}

}  // namespace
