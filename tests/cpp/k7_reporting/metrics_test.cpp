#include "pipeline/src/k7_reporting/metrics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/k7_reporting/notice_fixture.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
namespace k7 = gtfs_pipeline::k7_reporting;
using gtfs_pipeline::k5_derived::CalendarTable;

// Records with interned services and shapes, built as stage k2 would.
struct Feed {
  k2::EntityRecords r;
  CalendarTable calendar;

  std::uint32_t intern(std::vector<platform::SmallStr>& column, std::string_view v) {
    for (std::uint32_t i = 0; i < column.size(); ++i)
      if (column[i] == v) return i;
    column.emplace_back(v);
    return static_cast<std::uint32_t>(column.size() - 1);
  }
  void trip(std::string_view id, std::string_view service) {
    k2::trips::TripRecord t;
    t.trip_id = platform::SmallStr(id);
    t.service_id = intern(r.trip_intern.service_id, service);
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
