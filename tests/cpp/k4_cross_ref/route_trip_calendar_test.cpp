/*
 * Checks how routes, trips, calendars, calendar dates and frequencies refer to one another, by
 * running one section at a time over hand-made records. Local helpers append records with line
 * numbers starting at 2, and run_section returns the notices in the order the section raised them.
 * What a section needs to know about stop times is not read from records here but passed in
 * through Options.tables, just as the current date goes in through Options.today. Several tests
 * run the same records again with a file marked unavailable, to tell unknown from missing.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/src/k4_cross_ref/calendar_refs.hpp"
#include "pipeline/src/k4_cross_ref/frequency_refs.hpp"
#include "pipeline/src/k4_cross_ref/route_trip_refs.hpp"
#include "tests/cpp/k4_cross_ref/sections_fixture.hpp"

namespace {

using namespace k4_sections_test;
using gtfs_pipeline::k4_cross_ref::check_calendar_date_references;
using gtfs_pipeline::k4_cross_ref::check_calendar_references;
using gtfs_pipeline::k4_cross_ref::check_frequency_references;
using gtfs_pipeline::k4_cross_ref::check_route_references;
using gtfs_pipeline::k4_cross_ref::check_trip_references;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Returns the new record so that a caller can set further fields. Callers finish with the
// reference before they add another route, as growth of the container could move the record.
gtfs_pipeline::k2::routes::RouteRecord& add_route(EntityRecords& r, std::string id,
                                                  std::optional<std::string> agency = std::nullopt) {
  auto& rt = r.routes.emplace_back();
  rt.route_id = std::move(id);
  rt.agency_id = std::move(agency);
  rt.line = r.routes.size() + 1;
  return rt;
}

TEST(RoutesSection, UnknownAgenciesAndRoutesWithoutTrips) {
  EntityRecords r;
  add_route(r, "R1", "A").route_short_name = "10";
  add_route(r, "R2");
  add_route(r, "");
  add_trip(r, "T1", "R2");
  const auto out = run_section(check_route_references, r);
  ASSERT_THAT(brief(out.notices), ElementsAre("RTS_002 R1 2 agency_id A -", "RTS_012 R1 2 route_id R1 -"));
  EXPECT_EQ(out.notices[0].message, "'A' işletici kodu agency.txt'te tanımlı değil.");
  EXPECT_EQ(out.notices[1].message, "'10' kodlu hattın hiçbir seferi bulunmamaktadır.");
}

// The route is at fault only because one of its trips, T1, is listed with a Flex window; T0 has
// none, so the message must name T1. With pickup 0 and drop-off 2 a single notice comes out, for
// the pickup. Unset fields, 1, and the value 4 raise no RTS_028.
TEST(RoutesSection, ContinuousServiceOnFlexWindowRoutes) {
  struct Case {
    std::optional<std::uint32_t> pickup, drop_off;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {0u, 2u, {"RTS_028 R 2 continuous_pickup 0 1 or empty"}},
      {1u, 3u, {"RTS_028 R 2 continuous_drop_off 3 1 or empty"}},
      {1u, 1u, {}},
      {std::nullopt, std::nullopt, {}},
      {4u, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EntityRecords r;
    auto& rt = add_route(r, "R");
    rt.continuous_pickup = c.pickup;
    rt.continuous_drop_off = c.drop_off;
    add_trip(r, "T0", "R");
    add_trip(r, "T1", "R");
    Options opt;
    opt.tables.flex_window_trip_ids = {"T1"};
    const auto out = run_section(check_route_references, r, opt);
    EXPECT_THAT(brief(out.notices), ElementsAreArray(c.expected));
    // The cases without a notice must not reach notices[0]. The expected message takes field and
    // value from the notice itself, as the line above has already fixed them.
    if (!out.notices.empty()) {
      EXPECT_EQ(out.notices[0].message, fmt::format("'R' hattının 'T1' seferinde Flex penceresi tanımlı — {}={} "
                                                    "yasaktır.",
                                                    *out.notices[0].field, *out.notices[0].observed_value));
    }
  }
}

// Missing shapes are gathered by shape id, not by trip. SZ is used by T1, T3 and T4 and gives one
// notice with the count 3, at the line of its first trip; SA is used by T2 alone and gets the
// other wording. They follow the route and service notices, sorted by id, so SA comes before SZ
// although SZ was met first. The trip without an id raises nothing for its unknown route and
// service.
TEST(TripsSection, RoutesServicesAndMissingShapesInKeyOrder) {
  EntityRecords r;
  add_route(r, "R");
  r.calendar.emplace_back().service_id = "WK";
  add_trip(r, "T1", "R9", "WK", "SZ");
  add_trip(r, "T2", "R", "XX", "SA");
  add_trip(r, "T3", "R", "WK", "SZ");
  add_trip(r, "T4", "R", "WK", "SZ");
  add_trip(r, "T5", "R", "WK", "  ");  // blanks only: no shape to miss
  add_trip(r, "", "R9", "XX");
  const auto out = run_section(check_trip_references, r);
  ASSERT_THAT(brief(out.notices), ElementsAre("TRP_002 T1 2 route_id R9 -", "TRP_003 T2 3 service_id XX -",
                                              "TRP_004 SA 3 shape_id SA -", "TRP_004 SZ 2 shape_id SZ -"));
  EXPECT_EQ(out.notices[2].message, "'SA' güzergahı shapes.txt'te tanımlı değil; 'T2' seferi bu güzergaha başvuruyor.");
  EXPECT_EQ(out.notices[3].message,
            "'SZ' güzergahı shapes.txt'te tanımlı değil; 3 sefer bu güzergaha başvuruyor (ör. 'T1').");
  EXPECT_EQ(out.notices[3].details, (gtfs_core::notice::Details{{"affected_trips", "3"}, {"example_trip", "T1"}}));

  // shapes.txt unavailable: no TRP_004 and no label.
  Options opt;
  opt.unavailable = {"shapes.txt"};
  const auto off = run_section(check_trip_references, r, opt);
  EXPECT_THAT(brief(off.notices), ElementsAre("TRP_002 T1 2 route_id R9 -", "TRP_003 T2 3 service_id XX -"));
  EXPECT_THAT(off.skipped, IsEmpty());
}

// A trip needs a shape if its route or its own stop times have continuous service. T1 is caught
// through the pickup value 0 of RC. T2 and T3 share R1, where both fields are 1, so only T2, which
// is listed in the stop-time table, is reported.
TEST(TripsSection, ContinuousServiceNeedsAShape) {
  EntityRecords r;
  add_route(r, "RC").continuous_pickup = 0u;
  auto& plain = add_route(r, "R1");
  plain.continuous_pickup = 1u;
  plain.continuous_drop_off = 1u;
  r.calendar.emplace_back().service_id = "WK";
  add_trip(r, "T1", "RC", "WK");
  add_trip(r, "T2", "R1", "WK");
  add_trip(r, "T3", "R1", "WK");
  add_trip(r, "T4", "RC", "WK", "  ");  // a shape index: not checked
  Options opt;
  opt.tables.continuous_stop_time_trip_ids = {"T2"};
  const auto out = run_section(check_trip_references, r, opt);
  ASSERT_THAT(brief(out.notices), ElementsAre("TRP_019 T1 2 shape_id - -", "TRP_019 T2 3 shape_id - -"));
  EXPECT_EQ(out.notices[0].message, "trip_id 'T1' için continuous_pickup/drop_off aktif — shape_id zorunludur.");
}

gtfs_pipeline::k2::calendar::CalendarRecord& add_calendar(EntityRecords& r, std::string id,
                                                          std::optional<std::uint32_t> end_date, bool weekly = true) {
  auto& c = r.calendar.emplace_back();
  c.service_id = std::move(id);
  // The date comes as one number and is split by division: 20240531 gives 2024, then 202405 % 100
  // = 5, then 31. With weekly set, Monday alone is marked, which is enough for the service to
  // count as running.
  if (end_date)
    c.end_date = gtfs_pipeline::k2::common::ServiceDate{*end_date / 10000, *end_date / 100 % 100, *end_date % 100};
  if (weekly) c.monday = 1u;
  c.line = r.calendar.size() + 1;
  return c;
}

// CAL_009 needs every service to have ended before today. With today 20240601 an end date of
// 20240531 is past, but 20240601 is not, so the last day still counts as running. One service
// without an end date is enough to silence the rule, and so is a today of 0. The notice speaks for
// the whole calendar: it has the count 2 but no entity or line.
TEST(CalendarSection, EndedServicesAgainstToday) {
  struct Case {
    std::uint32_t today;
    std::vector<std::optional<std::uint32_t>> ends;
    bool fires;
  };
  const std::vector<Case> cases = {
      {20240601, {20240101, 20240531}, true},
      {20240601, {20240101, 20240601}, false},
      {20240601, {20240101, std::nullopt}, false},
      {0, {20240101, 20240531}, false},
  };
  for (const auto& c : cases) {
    EntityRecords r;
    for (std::size_t k = 0; k < c.ends.size(); ++k) add_calendar(r, fmt::format("S{}", k), c.ends[k]);
    // Each service gets a trip, as an unused one would raise CAL_011 and spoil the exact lists
    // below.
    for (std::size_t k = 0; k < c.ends.size(); ++k) add_trip(r, fmt::format("T{}", k), "R", fmt::format("S{}", k));
    Options opt;
    opt.today = c.today;
    const auto out = run_section(check_calendar_references, r, opt);
    if (c.fires) {
      ASSERT_THAT(brief(out.notices), ElementsAre("CAL_009 - - - 2 -"));
      EXPECT_EQ(out.notices[0].message,
                "Feed'deki tüm calendar.txt servislerinin end_date'i geçmişte kaldı (2 servis).");
    } else {
      EXPECT_THAT(out.notices, IsEmpty());
    }
  }
}

// CAL_011 looks for a trip and CAL_018 for a day of service. ADDED has no weekday but one added
// date, so it runs; REMOVED has no weekday and only a removed date, so it never does.
TEST(CalendarSection, UnusedAndNeverRunningServices) {
  EntityRecords r;
  add_calendar(r, "USED", std::nullopt);
  add_calendar(r, "IDLE", std::nullopt);
  add_calendar(r, "ADDED", std::nullopt, false);
  add_calendar(r, "REMOVED", std::nullopt, false);
  add_trip(r, "T1", "R", "USED");
  add_trip(r, "T2", "R", "ADDED");
  add_trip(r, "T3", "R", "REMOVED");
  r.calendar_dates.added_dates[SmallStr("ADDED")].push_back(20240101);
  r.calendar_dates.removed_dates[SmallStr("REMOVED")].push_back(20240101);
  const auto out = run_section(check_calendar_references, r);
  EXPECT_THAT(brief(out.notices),
              ElementsAre("CAL_011 IDLE 3 service_id IDLE -",
                          "CAL_018 REMOVED 5 monday|tuesday|wednesday|thursday|friday|saturday|sunday - -"));

  // No trips: every service is unused.
  EntityRecords no_trips = r;
  no_trips.trips.clear();
  // The five are a CAL_011 for each of the four services and the CAL_018 of REMOVED, which does
  // not depend on trips.
  EXPECT_EQ(run_section(check_calendar_references, no_trips).notices.size(), 5u);
}

TEST(CalendarSection, UnreadableReferencedFilesSkipTheirChecks) {
  EntityRecords r;
  // S1 has no weekday, no dates and no trip, so it would raise both rules if the two files could
  // be read.
  add_calendar(r, "S1", std::nullopt, false);
  Options opt;
  opt.unavailable = {"trips.txt", "calendar_dates.txt"};
  const auto out = run_section(check_calendar_references, r, opt);
  EXPECT_THAT(out.notices, IsEmpty());
  EXPECT_THAT(out.skipped, ElementsAre("K4::calendar::CAL_011", "K4::calendar::CAL_018"));
}

// Without calendar records a service used by a trip needs an added date. S2 has only a removed one
// and takes its line from first_line; S3 occurs in no date record, so its notice has no line.
TEST(CalendarDatesSection, ServicesWithoutAddedDatesInCalendarDatesOnlyFeeds) {
  EntityRecords r;
  r.calendar_dates.added_dates[SmallStr("S1")].push_back(20240101);
  r.calendar_dates.first_line[SmallStr("S1")] = 2;
  r.calendar_dates.removed_dates[SmallStr("S2")].push_back(20240101);
  r.calendar_dates.first_line[SmallStr("S2")] = 3;
  add_trip(r, "T1", "R", "S1");
  add_trip(r, "T2", "R", "S2");
  add_trip(r, "T3", "R", "S3");
  const auto out = run_section(check_calendar_date_references, r);
  ASSERT_THAT(brief(out.notices), ElementsAre("CLD_004 S2 3 service_id S2 -", "CLD_004 S3 - service_id S3 -"));
  EXPECT_EQ(out.notices[0].message,
            "calendar.txt yok; service_id 'S2' için exception_type=1 (aktif gün) kaydı bulunamadı.");

  Options opt;
  opt.unavailable = {"calendar.txt"};
  const auto off = run_section(check_calendar_date_references, r, opt);
  EXPECT_THAT(off.notices, IsEmpty());
  EXPECT_THAT(off.skipped, ElementsAre("K4::calendar_dates::CLD_004"));

  // One calendar record, even for a service no trip uses, ends the check: S2 and S3 are no longer
  // reported.
  add_calendar(r, "S9", std::nullopt);
  EXPECT_THAT(run_section(check_calendar_date_references, r).notices, IsEmpty());
}

TEST(FrequenciesSection, UnknownTripsAndTripsWithoutRows) {
  EntityRecords r;
  add_trip(r, "T1", "R");
  add_trip(r, "T2", "R");
  for (const char* id : {"T9", "T1", "T1", "T2", ""}) {
    auto& f = r.frequencies.emplace_back();
    f.trip_id = id;
    f.line = r.frequencies.size() + 1;
  }
  Options opt;
  gtfs_pipeline::k2::stop_times::TripRanges rows;
  // T2 is the one trip with stop times, so its row is the only named one here that raises nothing.
  rows.emplace(platform::SmallStr("T2"), std::pair(0u, 1u));
  opt.tables.stop_time_trips = gtfs_pipeline::k4_cross_ref::StopTimeTrips(rows);
  const auto out = run_section(check_frequency_references, r, opt);
  ASSERT_THAT(brief(out.notices),
              ElementsAre("FRQ_001 T9 2 trip_id T9 -", "TRP_017 T1 3 trip_id T1 -", "TRP_017 T1 4 trip_id T1 -"));
  EXPECT_EQ(out.notices[1].message, "'T1' frekans tabanlı seferin stop_times.txt'te durağı tanımlanmamış.");

  // stop_times.txt unavailable: the rows of the trips are unknown, not missing.
  opt.unavailable = {"stop_times.txt"};
  // Now T2 has no known rows either, yet neither trip may raise TRP_017. FRQ_001 depends on the
  // trips alone and stays.
  opt.tables = {};
  const auto off = run_section(check_frequency_references, r, opt);
  EXPECT_THAT(brief(off.notices), ElementsAre("FRQ_001 T9 2 trip_id T9 -"));
  EXPECT_THAT(off.skipped, ElementsAre("K4::frequencies::TRP_017"));
}

}  // namespace
