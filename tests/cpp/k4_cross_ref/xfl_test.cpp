/*
 * Tests check_xfl, the set of feed-wide checks that tie several files together, from trips without
 * stop times to translations, attributions and clashing identifiers. Each test fills the records
 * of a Feed, by parsing CSV text or by setting fields directly, and then calls run, which builds
 * the entity map and the tables and returns the rendered notices. Since the tables derive from the
 * records, everything must be set before run. Order matters in the expected lists: notices are
 * grouped by rule, and within several rules sorted by identifier. Two internal helpers,
 * join_capped and TranslationTargets, are also tested by themselves.
 */
#include "pipeline/src/k4_cross_ref/xfl.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cpp/k4_cross_ref/k4_feed_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_pipeline::k2::EntityRecords;
using k345_test::make_index;
using k345_test::StRow;
using k4_fixture::read;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace k2 = gtfs_pipeline::k2;
namespace k4 = gtfs_pipeline::k4_cross_ref;

// Starts empty, so a test sees only notices caused by the records it sets. Notices stay in the
// member after run for checks on their fields.
struct Feed {
  EntityRecords records;
  std::vector<gtfs_core::notice::Notice> notices;

  // Geojson ids go into the entity map after it is built and before the check, standing in for a
  // parsed locations.geojson. The counter starts at 0 on each call, while notices would pile up
  // over several calls.
  std::vector<std::string> run(std::vector<std::string> geojson_ids = {}) {
    auto k3 = gtfs_pipeline::k3_entity_graph::build(records);
    for (auto& id : geojson_ids) k3.entity_map.geojson_location_ids.insert(id);
    const auto tables = k4::build_stop_time_tables(records.stop_times_index);
    std::uint32_t counter = 0;
    k4::check_xfl(records, k3.entity_map, notices, counter, tables.stop_time_trips);
    return k2_fixture::render_all(notices);
  }
  std::vector<std::string> rules() const { return test_support::rule_ids(notices); }
};

TEST(Xfl, TripsWithoutOrWithOneStopTime) {
  Feed f;
  // The fourth trip has an empty id. It has no stop times either, yet no notice is expected for
  // it.
  k4_fixture::add_trips(f.records, {{"T1", "R1"}, {"T2", "R1", "", "", "Merkez"}, {"ONE", "R1"}, {"", "R1"}});
  // A route number past the end of the table must give an empty route name in the message, as T1
  // shows, and not a read out of range.
  f.records.trips[0].route_id = 99;  // beyond the route table
  // TWO has stop times but no trip record and yields nothing. ONE has a single row, which gives
  // STM_033 in place of XFL_002.
  f.records.stop_times_index = make_index({{"ONE", "S", 2}, {"TWO", "S", 3}, {"TWO", "S", 4}});
  EXPECT_THAT(f.run(),
              ElementsAre("XFL_002|T1|2|trip_id|T1|-|'' hattının seferi tanımlanmış ama çalışma saatleri girilmemiş "
                          "(stop_times.txt'te kayıt yok).",
                          "XFL_002|T2|3|trip_id|T2|-|'R1' hattının 'Merkez' istikametli seferi tanımlanmış ama çalışma "
                          "saatleri girilmemiş (stop_times.txt'te kayıt yok).",
                          "STM_033|ONE|4|trip_id|1|≥ 2|'ONE' seferinin stop_times.txt'te yalnızca 1 durağı var; sefer "
                          "kullanılamaz."));
}

// BA's parent is written with spaces around P1. It must still make P1 a platform with boarding
// areas, or PTH_030 would not fire for W1. ST, STREET and EN all have stop_access 1, to show which
// of them the access rule picks out.
constexpr std::string_view STOPS =
    "stop_id,stop_name,location_type,parent_station,stop_access\n"
    "ST,İstasyon,1,,1\n"
    "P1,Peron,0,ST,\n"
    "BA,Biniş,4, P1 ,\n"
    "STREET,Sokak,0,,1\n"
    "EN,Giriş,2,ST,1\n";

TEST(Xfl, PathwayEndpoints) {
  Feed f;
  f.records.stops = read(k2::stops::validate_stops, "stops.txt", STOPS);
  // W1 fails at both ends. In W2 the station is reported as a station, not for its stop_access,
  // and STREET for its access. W3 writes P1 with spaces: unlike parent_station, a pathway's
  // endpoint is matched exactly, so it is not found. EN, an entrance with stop_access 1, passes.
  f.records.pathways = read(k2::pathways::validate_pathways, "pathways.txt",
                            "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\n"
                            "W1,GONE,P1,1,0\n"
                            "W2,ST,STREET,1,0\n"
                            "W3, P1 ,EN,1,0\n");
  EXPECT_THAT(f.run(),
              ElementsAre("PTH_002|W1|2|from_stop_id|GONE|-|from_stop_id 'GONE' stops.txt'te tanımlı değil.",
                          "PTH_002|W3|4|from_stop_id| P1 |-|from_stop_id ' P1 ' stops.txt'te tanımlı değil.",
                          "PTH_030|W1|2|to_stop_id|P1|-|pathway 'W1' to_stop_id='P1' platformuna bağlanıyor ama o "
                          "platformun boarding area'ları tanımlı — pathway'ler boarding area'lara bağlanmalıdır.",
                          "PTH_026|W2|3|from_stop_id|ST|location_type 0, 2, 3 or 4|from_stop_id 'ST' bir istasyon "
                          "(location_type=1); pathway uç noktası peron, giriş/çıkış, ara düğüm veya biniş alanı "
                          "olmalıdır.",
                          "PTH_031|W2|3|to_stop_id|STREET|stop_access ≠ 1|to_stop_id 'STREET' stop_access=1 ile "
                          "işaretli (sokaktan doğrudan erişilir); böyle bir durak pathway uç noktası olamaz."));
  // The positions rely on the order above, where both missing references precede the other rules.
  // PTH_030 is attached to the row, PTH_026 to the pathway.
  EXPECT_EQ(f.notices[2].entity_type, gtfs_core::enums::EntityType::Row);
  EXPECT_EQ(f.notices[3].entity_type, gtfs_core::enums::EntityType::Pathway);
}

TEST(Xfl, EmptyIdentifiersOfOptionalFiles) {
  Feed f;
  // A cell of spaces counts as empty here, so the first row is reported while A1 passes.
  f.records.areas = read(k2::areas::read_areas, "areas.txt", "area_id,area_name\n  ,A\nA1,B\n");
  // Monday holds a space and sunday nothing, and both are blank. Saturday's 0 is a value and
  // passes.
  f.records.calendar = read(k2::calendar::check_calendar, "calendar.txt",
                            "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                            "WK, ,1,1,1,1,0,,20250101,20251231\n");
  // The header lacks location_group_id, so has_group_id is false and the row is not blamed for the
  // empty id.
  const auto groups = k2::read_location_groups(k2_fixture::raw_file("location_groups.txt", "location_group_name\nG\n"));
  // Records and the header flag are separate fields; both must be copied, or the check could not
  // tell an absent column from an empty cell.
  f.records.location_groups = groups.records;
  f.records.location_groups_has_group_id = groups.has_group_id;
  f.records.stop_areas = read(k2::read_stop_areas, "stop_areas.txt", "area_id,stop_id\n,\n");
  EXPECT_THAT(f.run(), ElementsAre("ARS_002|-|2|area_id||(dolu)|areas.txt'te area_id zorunludur.",
                                   "CAL_025|WK|2|monday||(dolu)|service_id 'WK' için 'monday' alanı boş; gün alanları "
                                   "zorunludur (0 veya 1).",
                                   "CAL_025|WK|2|sunday||(dolu)|service_id 'WK' için 'sunday' alanı boş; gün alanları "
                                   "zorunludur (0 veya 1).",
                                   "SAR_003|-|2|area_id||(dolu)|stop_areas.txt'te area_id zorunludur.",
                                   "SAR_004|-|2|stop_id||(dolu)|stop_areas.txt'te stop_id zorunludur."));
  // The ids carry the prefix of the second stage although they are raised here, unlike those for
  // location groups further down.
  for (const auto& n : f.notices) EXPECT_TRUE(n.id.starts_with("k2/")) << n.id;
}

// The cells a calendar row keeps answer later stages as the row read: a
// repeated column reads its later cell, a short row's missing cells are
// blank, cells beyond the header are not there, and the scope key is the
// trimmed service id.
TEST(Xfl, CalendarRowsKeepTheirCellsAsRead) {
  Feed f;
  // Monday appears twice in the header and the later cell wins. WK is therefore blank on monday
  // despite its first 1, and SA is filled despite its empty first cell. SH ends after wednesday,
  // which leaves the later monday and thursday to sunday blank. The extra cell of EX has no column
  // and is ignored.
  f.records.calendar =
      read(k2::calendar::check_calendar, "calendar.txt",
           "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date,monday\n"
           " WK ,1,1,1,1,1,0,0,20250101,20251231, \n"
           "SA,,1,1,1,1,1,1,20250101,20251231,1\n"
           "SH,1,1,1\n"
           "EX,1,1,1,1,1,1,1,20250101,20251231,1,extra\n");
  f.run();
  std::vector<std::string> blank;
  for (const auto& n : f.notices) {
    if (n.rule_id != "CAL_025") continue;
    blank.push_back(std::to_string(*n.line) + " " + *n.field + " " + n.scope_key.value_or("-"));
  }
  EXPECT_THAT(
      blank, ElementsAre("2 monday WK", "4 monday SH", "4 thursday SH", "4 friday SH", "4 saturday SH", "4 sunday SH"));
  // The entity id keeps the spaces that the scope key has lost.
  EXPECT_EQ(f.notices.front().entity_id, " WK ");

  // The lookup has to see the same cells as the blank-day check. For monday these are " " from WK,
  // 1 from SA and EX, and nothing from SH, so three distinct values. A name that is not in the
  // header gives no set at all.
  k4::xfl_detail::TranslationTargets targets(f.records);
  const struct {
    std::string_view field;
    std::optional<std::vector<std::string>> values;
  } cases[] = {
      {"monday", std::vector<std::string>{"", " ", "1"}},
      {"service_id", std::vector<std::string>{" WK ", "EX", "SA", "SH"}},
      {"end_date", std::vector<std::string>{"", "20251231"}},
      {"extra", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field));
    const auto& got = targets.translation_target_values("calendar", c.field);
    // Must hold before the values are compared; the next line skips the case where both are
    // absent.
    ASSERT_EQ(got.has_value(), c.values.has_value());
    if (!got) continue;
    // Copied and sorted, so the comparison does not depend on the order in which the set is
    // walked.
    std::vector<std::string> sorted(got->begin(), got->end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, *c.values);
  }
}

// A long calendar with blank days on most rows: the notices come in row and
// day order, numbered one after another.
TEST(Xfl, BlankDaysOfALongCalendar) {
  Feed f;
  std::string text = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n";
  constexpr std::size_t ROWS = 5000;
  // Rows cycle through three patterns: no blank day, monday and sunday blank, wednesday blank.
  // With 5000 rows that makes 2 * 1667 + 1666 = 5000 notices.
  for (std::size_t i = 0; i < ROWS; ++i)
    text += i % 3 == 0   ? "S,1,1,1,1,1,1,1,20250101,20251231\n"
            : i % 3 == 1 ? "S,,1,1,1,1,1,,20250101,20251231\n"
                         : "S,1,1,,1,1,1,1,20250101,20251231\n";
  f.records.calendar = read(k2::calendar::check_calendar, "calendar.txt", text);
  f.run();
  std::vector<std::string> want;
  for (std::size_t i = 0; i < ROWS; ++i) {
    const std::string line = std::to_string(i + 2);
    if (i % 3 == 1) {
      want.push_back(line + " monday");
      want.push_back(line + " sunday");
    } else if (i % 3 == 2) {
      want.push_back(line + " wednesday");
    }
  }
  std::vector<std::string> got;
  for (std::size_t i = 0; i < f.notices.size(); ++i) {
    const auto& n = f.notices[i];
    // Numbering starts at 1 and has no gaps, so any notice dropped, doubled or put out of order
    // shows up in its id.
    ASSERT_EQ(n.id, "k2/CAL_025#" + std::to_string(i + 1));
    got.push_back(std::to_string(*n.line) + " " + *n.field);
  }
  EXPECT_EQ(got, want);
}

TEST(Xfl, LocationGroupIdentifiersAreCheckedWhenTheHeaderHasThem) {
  Feed f;
  // The header has the id column and the single cell is a space, so XFL_032 applies here, in
  // contrast to a file without the column.
  const auto groups = k2::read_location_groups(k2_fixture::raw_file("location_groups.txt", "location_group_id\n \n"));
  f.records.location_groups = groups.records;
  f.records.location_groups_has_group_id = groups.has_group_id;
  const auto members =
      k2::read_location_group_stops(k2_fixture::raw_file("location_group_stops.txt", "location_group_id,stop_id\n,\n"));
  // The two flags are tracked separately, as each of the two columns has its own rule: XFL_033 for
  // the group and XFL_034 for the stop.
  f.records.location_group_stops = members.records;
  f.records.location_group_stops_has_group_id = members.has_group_id;
  f.records.location_group_stops_has_stop_id = members.has_stop_id;
  EXPECT_THAT(f.run(), ElementsAre("XFL_032|-|2|location_group_id||(dolu)|location_groups.txt'te location_group_id "
                                   "zorunludur.",
                                   "XFL_033|-|2|location_group_id||(dolu)|location_group_stops.txt'te "
                                   "location_group_id zorunludur.",
                                   "XFL_034|-|2|stop_id||(dolu)|location_group_stops.txt'te stop_id zorunludur."));
  // These rules belong to this stage's own prefix and set no scope key.
  EXPECT_TRUE(f.notices[0].id.starts_with("k4/"));
  EXPECT_FALSE(f.notices[0].scope_key);
}

TEST(Xfl, JoinCappedRendersSetsForTheDirectionsOfAShape) {
  using k4::xfl_detail::join_capped;
  // Names are sorted and cut at the cap, with the number left out in brackets: seven names and a
  // cap of 5 give (+2). A list that exactly fills the cap gets no suffix, and an empty one gives a
  // dash.
  EXPECT_EQ(join_capped({}, 5), "—");
  EXPECT_EQ(join_capped({"R1", "R2", "R3", "R4", "R5", "R6", "R7"}, 5), "R1, R2, R3, R4, R5 (+2)");
  EXPECT_EQ(join_capped({"b", "a"}, 5), "a, b");
  EXPECT_EQ(join_capped({"a", "b", "c", "d", "e", "f"}, 6), "a, b, c, d, e, f");
}

TEST(Xfl, UsageOfShapesServicesAndRoutes) {
  Feed f;
  f.records.routes =
      read(k2::routes::validate_routes, "routes.txt", "route_id,route_short_name,route_type\nR1,1,3\nR2,2,3\nR3,3,3\n");
  // Both points belong to shape number 1, since slot 0 of shape_ids is the empty name. Their lines
  // are 7 and 8, and the SHP_019 notice has to show the first.
  f.records.shapes.resize(2);
  f.records.shape_ids = {{}, "SH_IDLE"};
  f.records.shapes[0].shape_id = 1;
  f.records.shapes[0].line = 7;
  f.records.shapes[1].shape_id = 1;
  f.records.shapes[1].line = 8;
  // A and B use SH_IDLE in opposite directions without stop times. C names a shape that is not in
  // the records, so its notice has no line, and it has no direction. D and E have stop times and
  // use SH_BOTH in opposite directions.
  k4_fixture::add_trips(f.records, {{"A", "R1", "WK", "SH_IDLE", "", 0},
                                    {"B", "R1", "WK", "SH_IDLE", "", 1},
                                    {"C", "R2", "", "SH_GHOST", "", std::nullopt},
                                    {"D", "R3", "SUN", "SH_BOTH", "", 0},
                                    {"E", "R3", "SAT", "SH_BOTH", "", 1}});
  f.records.stop_times_index = make_index({{"D", "S", 2}, {"D", "S", 3}, {"E", "S", 4}, {"E", "S", 5}});
  // Departures may pass midnight: 25 hours and 5 minutes is shown as 25:05, not wrapped to 01:05.
  f.records.stop_times_index.rows[0].departure = 25 * 3600 + 5 * 60;
  // The first row of E has no time, so the backward side shows a dash; a later row's time does not
  // fill in.
  f.records.stop_times_index.rows[2].departure = k2::stop_times::NO_TIME;
  f.records.stop_times_index.rows[3].departure = 7 * 3600 + 5 * 60;  // not the first row: ignored
  // Only S2 and S10 are left to report. KEEP also has an added date and CAL is defined in
  // calendar.txt, so both can be active. The two ids are joined in text order, which puts S10
  // before S2.
  for (const char* s : {"S2", "S10", "KEEP", "CAL"}) f.records.calendar_dates.removed_dates[s] = {20250101};
  f.records.calendar_dates.added_dates["KEEP"] = {20250102};
  f.records.calendar = read(k2::calendar::check_calendar, "calendar.txt",
                            "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                            "CAL,1,1,1,1,1,0,0,20250101,20251231\n");
  // R3 is missing from the XFL_012 notices because its trips have stop times; for R1 and R2 none
  // do. SH_IDLE is reported twice, once for lacking stop times and once for serving both
  // directions.
  const auto out = f.run();
  EXPECT_THAT(
      out,
      ElementsAre(
          "XFL_002|A|2|trip_id|A|-|'R1' hattının seferi tanımlanmış ama çalışma saatleri girilmemiş "
          "(stop_times.txt'te kayıt yok).",
          "XFL_002|B|3|trip_id|B|-|'R1' hattının seferi tanımlanmış ama çalışma saatleri girilmemiş "
          "(stop_times.txt'te kayıt yok).",
          "XFL_002|C|4|trip_id|C|-|'R2' hattının seferi tanımlanmış ama çalışma saatleri girilmemiş "
          "(stop_times.txt'te kayıt yok).",
          "SHP_019|SH_GHOST|-|shape_id|1|-|'SH_GHOST' güzergah şekli 1 sefer tarafından referans alınmış ama bu "
          "seferlerin hiçbirinde stop_times kaydı yok.",
          "SHP_019|SH_IDLE|7|shape_id|2|-|'SH_IDLE' güzergah şekli 2 sefer tarafından referans alınmış ama bu "
          "seferlerin hiçbirinde stop_times kaydı yok.",
          "XFL_006|-|-|service_id|S10, S2|-|calendar_dates.txt'te yalnızca exception_type=2 (iptal) kaydı olan ve "
          "calendar.txt'te tanımlı olmayan service_id'ler: S10, S2. Bu servisler hiç aktif olamaz.",
          "XFL_012|R1|2|route_id|R1|-|route_id 'R1' için tüm seferlerin stop_times.txt kaydı yok; rota fiilen "
          "hizmet vermiyor.",
          "XFL_012|R2|3|route_id|R2|-|route_id 'R2' için tüm seferlerin stop_times.txt kaydı yok; rota fiilen "
          "hizmet vermiyor.",
          "XFL_013|SH_BOTH|-|shape_id|SH_BOTH|-|shape_id 'SH_BOTH' hem gidiş (yön 0) hem dönüş (yön 1) seferlerinde "
          "kullanılıyor. Gidiş → hat R3, takvim SUN, kalkış 25:05; Dönüş → hat R3, takvim SAT, kalkış "
          "—.|bwd_deps=—;bwd_routes=R3;bwd_services=SAT;fwd_deps=25:05;fwd_routes=R3;fwd_services=SUN",
          "XFL_013|SH_IDLE|-|shape_id|SH_IDLE|-|shape_id 'SH_IDLE' hem gidiş (yön 0) hem dönüş (yön 1) seferlerinde "
          "kullanılıyor. Gidiş → hat R1, takvim WK, kalkış —; Dönüş → hat R1, takvim WK, kalkış "
          "—.|bwd_deps=—;bwd_routes=R1;bwd_services=WK;fwd_deps=—;fwd_routes=R1;fwd_services=WK"));
}

// C runs backward on SH but has no route, service or departure to show, so the shape is not
// reported as used both ways. The two XFL_002 are for B and C, which have no stop times.
TEST(Xfl, ABackwardDirectionWithNothingToShowIsNotUsed) {
  Feed f;
  k4_fixture::add_trips(f.records,
                        {{"A", "R1", "WK", "SH", "", 0}, {"B", "R1", "WK", "SH", "", 0}, {"C", "", "", "SH", "", 1}});
  f.records.stop_times_index = make_index({{"A", "S", 2}, {"A", "S", 3}});
  f.run();
  EXPECT_THAT(f.rules(), ElementsAre("XFL_002", "XFL_002"));
}

TEST(Xfl, BothDirectionsOfAShapeGatherDistinctRoutesServicesAndDepartures) {
  Feed f;
  // Repeats in either direction count once; the lists are capped in text order.
  std::vector<k4_fixture::Trip> trips;
  // Nine forward trips on seven distinct routes, out of order and with R1 and R7 repeated. Sorted
  // and capped at five, the list reads R1 to R5 (+2).
  const char* routes[] = {"R7", "R1", "R6", "R2", "R1", "R5", "R3", "R4", "R7"};
  const char* ids[] = {"F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"};
  for (std::size_t i = 0; i < std::size(routes); ++i)
    trips.push_back({ids[i], routes[i], i % 2 ? "WK" : "SAT", "SH", "", 0});
  trips.push_back({"B1", "R9", "WK", "SH", "", 1});
  trips.push_back({"B2", "R9", "WK", "SH", "", 1});
  k4_fixture::add_trips(f.records, trips);
  // Each listed trip has two rows, so its first is at an even position: 0, 2 and 4 for F0 to F2,
  // and 6 for B1. The trips without rows still add their routes and services but no departure.
  f.records.stop_times_index = make_index({{"F0", "S", 2},
                                           {"F0", "S", 3},
                                           {"F1", "S", 4},
                                           {"F1", "S", 5},
                                           {"F2", "S", 6},
                                           {"F2", "S", 7},
                                           {"B1", "S", 8},
                                           {"B1", "S", 9}});
  f.records.stop_times_index.rows[0].departure = 8 * 3600;
  // 08:00:30 prints as 08:00, and equal texts merge with F0's departure, so the forward side lists
  // two times and not three.
  f.records.stop_times_index.rows[2].departure = 8 * 3600 + 30;  // the same minute
  f.records.stop_times_index.rows[4].departure = 6 * 3600 + 15 * 60;
  f.records.stop_times_index.rows[6].departure = 9 * 3600;
  f.run();
  // Calling back on an empty vector is undefined, so the test stops here if nothing was reported.
  ASSERT_FALSE(f.notices.empty());
  // XFL_013 comes after the XFL_002 notices for the trips without stop times, so it is the last
  // one.
  const auto& n = f.notices.back();
  ASSERT_EQ(n.rule_id, "XFL_013");
  EXPECT_EQ(n.message,
            "shape_id 'SH' hem gidiş (yön 0) hem dönüş (yön 1) seferlerinde kullanılıyor. Gidiş → hat R1, R2, R3, "
            "R4, R5 (+2), takvim SAT, WK, kalkış 06:15, 08:00; Dönüş → hat R9, takvim WK, kalkış 09:00.");
}

TEST(Xfl, TranslationTargetsAndAttributionReferences) {
  Feed f;
  f.records.stops =
      read(k2::stops::validate_stops, "stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nS1,Merkez,41,29\n");
  k4_fixture::add_trips(f.records, {{"T1", "R1"}});
  f.records.stop_times_index = make_index({{"T1", "S1", 2}, {"T1", "S1", 3}});
  // "Merkez" matches a stop and passes. "Unknown" stands beside a record_id, so its text is not
  // looked up. S9 and R9 are ids that do not exist, and the two feed_info rows lead to a single
  // notice about the absent file.
  std::string rows =
      "table_name,field_name,language,translation,record_id,record_sub_id,field_value\n"
      "stops,stop_name,en,Centre,,,Merkez\n"
      "trips,trip_headsign,en,X,,,Nowhere\n"  // no headsign column and no headsign: left alone
      "office_jp,office_name,en,X,,,Y\n"      // a table that is not looked at
      "stops,stop_name,en,Centre,S1,,Unknown\n"
      "stops,stop_name,en,X,S9,,\n"
      "routes,route_long_name,en,X,R9,,\n"
      "feed_info,feed_publisher_name,en,X,,,P\n"
      "feed_info,feed_publisher_name,de,X,,,P\n";
  // Yok1 to Yok7 match no stop name. Together with the fr row for Yok1 that is eight rows but
  // seven distinct targets, so the count is 7; only the first five are shown as examples.
  for (int i = 1; i <= 7; ++i) rows += fmt::format("stops,stop_name,{},X,,,Yok{}\n", i == 1 ? "de" : "en", i);
  rows += "stops,stop_name,fr,X,,,Yok1\n";  // the same text in another language counts once
  f.records.translations = read([](const auto& file) { return k2::translations::check_translations(file, false); },
                                "translations.txt", rows);
  // AX and TX from the first row and R9 from the second are unknown, while T1 exists. References
  // from all rows are gathered into one notice.
  f.records.attributions =
      read(k2::attributions::check_attributions, "attributions.txt",
           "organization_name,agency_id,route_id,trip_id,is_producer\nOrg,AX,,TX,1\nOrg2,,R9,T1,1\n");
  const auto out = f.run();
  EXPECT_THAT(
      out,
      ElementsAre(
          "TRN_016|-|-|field_value|7|-|7 çeviri kaydının 'field_value' değeri hedef dosyada hiçbir satırla "
          "eşleşmiyor — bu çeviriler uygulanmaz. Örnek: stops.stop_name=Yok1, stops.stop_name=Yok2, "
          "stops.stop_name=Yok3, stops.stop_name=Yok4, stops.stop_name=Yok5.|examples=stops.stop_name=Yok1, "
          "stops.stop_name=Yok2, stops.stop_name=Yok3, stops.stop_name=Yok4, "
          "stops.stop_name=Yok5;unmatched_values=7",
          "XFL_014|-|-|record_id|routes:R9, stops:S9|-|translations.txt'te silinmiş veya tanımsız kayıtlara referans "
          "veren çeviriler: routes:R9, stops:S9.",
          "XFL_015|-|-|-|agency_id:AX, route_id:R9, trip_id:TX|-|attributions.txt'te geçersiz referanslar: "
          "agency_id:AX, route_id:R9, trip_id:TX.",
          "XFL_016|-|-|table_name|feed_info|-|translations.txt'te table_name='feed_info' kaydı var ama feed_info.txt "
          "dosyası yok."));
}

TEST(Xfl, TranslationTargetValuesAreExactAndCached) {
  EntityRecords r;
  r.stops = read(k2::stops::validate_stops, "stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nS1,Merkez,41,29\n");
  k4_fixture::add_trips(r, {{"T1", "R1"}});
  k4::xfl_detail::TranslationTargets targets(r);
  const auto& names = targets.translation_target_values("stops", "stop_name");
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->contains("Merkez"));
  EXPECT_FALSE(names->contains(" Merkez"));
  // Equal addresses show that the second lookup returns the stored set and does not build it
  // again.
  EXPECT_EQ(&names, &targets.translation_target_values("stops", "stop_name"));
  // No set is returned where the column or the whole table is absent, so a caller can tell this
  // from a column that holds no match.
  EXPECT_FALSE(targets.translation_target_values("stops", "stop_desc"));
  EXPECT_FALSE(targets.translation_target_values("trips", "trip_headsign"));
  EXPECT_FALSE(targets.translation_target_values("trips", "block_id"));
  EXPECT_FALSE(targets.translation_target_values("agency", "agency_name"));
  r.trip_intern.has_trip_headsign = true;  // a column whose cells are all empty
  // A new object is used so that no answer kept from before the flag was set can decide the
  // result.
  k4::xfl_detail::TranslationTargets fresh(r);
  const auto& headsigns = fresh.translation_target_values("trips", "trip_headsign");
  // The column now exists, so there is a set, though an empty one: any field_value aimed at it
  // would count as unmatched.
  ASSERT_TRUE(headsigns);
  EXPECT_TRUE(headsigns->empty());
}

TEST(Xfl, IdentifierClashesAndNetworkDefinitions) {
  Feed f;
  f.records.stops =
      read(k2::stops::validate_stops, "stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nX,X,41,29\nY,Y,41,29\n");
  // X is listed twice but reported once against the stops. L clashes only with the geojson id, and
  // Z with nothing.
  const auto groups =
      k2::read_location_groups(k2_fixture::raw_file("location_groups.txt", "location_group_id\nX\nX\nL\nZ\n"));
  f.records.location_groups = groups.records;
  f.records.location_groups_has_group_id = groups.has_group_id;
  f.records.routes =
      read(k2::routes::validate_routes, "routes.txt", "route_id,route_short_name,route_type,network_id\nR1,1,3,N1\n");
  f.records.networks_present = true;
  const std::string tail = " — stop_id, locations.geojson id ve location_group_id ortak bir isim alanını paylaşır.";
  // The three geojson ids meet a stop and a group in X, a group in L and a stop in Y. X therefore
  // gives two notices, one for group against stop and one for stop against geojson. They are
  // sorted by identifier, and the network notice follows.
  EXPECT_THAT(f.run({"X", "L", "Y"}),
              ElementsAre("XFL_031|L|-|location_group_id|L|-|'L' kimliği 'locations.geojson id' ile çakışıyor" + tail,
                          "XFL_031|X|-|location_group_id|X|-|'X' kimliği 'stops.stop_id' ile çakışıyor" + tail,
                          "XFL_031|X|-|location_group_id|X|-|'X' kimliği 'stops.stop_id (locations.geojson id ile)' "
                          "ile çakışıyor" +
                              tail,
                          "XFL_031|Y|-|location_group_id|Y|-|'Y' kimliği 'stops.stop_id (locations.geojson id ile)' "
                          "ile çakışıyor" +
                              tail,
                          "XFL_019|-|-|network_id|-|-|routes.txt'te network_id tanımlı VE networks.txt dosyası da "
                          "mevcut — ağ tanımı iki yerde çakışıyor."));
  // With both network files present there is still a single notice, and its text names
  // route_networks.txt too.
  Feed both;
  both.records.routes = f.records.routes;
  both.records.route_networks_present = true;
  both.records.networks_present = true;
  EXPECT_THAT(both.run(), ElementsAre(::testing::HasSubstr("VE route_networks.txt dosyası")));
  // The network_id column exists but its only cell is empty, so routes.txt defines no network and
  // networks.txt has nothing to clash with.
  Feed blank;
  blank.records.routes =
      read(k2::routes::validate_routes, "routes.txt", "route_id,route_short_name,route_type,network_id\nR1,1,3,\n");
  blank.records.networks_present = true;
  EXPECT_THAT(blank.run(), IsEmpty());
}

}  // namespace
