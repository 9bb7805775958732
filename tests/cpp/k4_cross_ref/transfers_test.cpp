/*
 * Tests the check of transfers.txt against stops, trips, routes and stop times. A Feed parses
 * small CSV texts with the stage-two readers, then run builds the entity map and stop-time tables
 * and passes them to check_transfers. Every test shares the same stops, routes and trips and
 * varies only the transfer rows, so a case's expected notices follow from which trip serves which
 * stop. Expected lists are compared in order, since the sequence of notices is part of what is
 * tested.
 */
#include "pipeline/src/k4_cross_ref/transfers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cpp/k4_cross_ref/k4_feed_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_pipeline::k2::EntityRecords;
using k345_test::make_index;
using k4_fixture::read;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace k2 = gtfs_pipeline::k2;
namespace k4 = gtfs_pipeline::k4_cross_ref;

// A and B share one position, so no walking speed arises between them. N lies 0.001 degrees of
// latitude further north, about 111 m. EN and NODE belong to station ST, and NOPOS has no
// coordinates.
constexpr std::string_view STOPS =
    "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
    "A,A,41.0,29.0,0,\n"
    "B,B,41.0,29.0,0,\n"
    "N,N,41.001,29.0,0,\n"
    "ST,İstasyon,41.0,29.0,1,\n"
    "EN,Giriş,41.0,29.0,2,ST\n"
    "NODE,Düğüm,41.0,29.0,3,ST\n"
    "NOPOS,Konumsuz,,,0,\n";

// Parses its input in the constructor and keeps the notices after run, so tests can read their
// fields. Because notices and counter are members, a second run would append to the first; each
// Feed is run once.
struct Feed {
  EntityRecords records;
  std::vector<gtfs_core::notice::Notice> notices;
  std::uint32_t counter = 0;

  explicit Feed(std::string_view transfers) {
    records.stops = read(k2::stops::validate_stops, "stops.txt", STOPS);
    // R1 and R2 have different route types and R3 has none, which the linked-trip cases rely on.
    records.routes = read(k2::routes::validate_routes, "routes.txt",
                          "route_id,agency_id,route_short_name,route_type\nR1,,1,3\nR2,,2,0\nR3,,3,\n");
    k4_fixture::add_trips(records, {{"T1", "R1"}, {"T2", "R1"}, {"T3", "R2"}, {"EMPTY", "R1"}, {"T4", "R3"}});
    // T1 serves A and B, T2 only B and T3 only A. EMPTY and T4 have no stop times at all.
    records.stop_times_index = make_index({{"T1", "A", 2}, {"T1", "B", 3}, {"T2", "B", 4}, {"T3", "A", 5}});
    records.transfers = read(k2::transfers::check_transfers, "transfers.txt", transfers);
  }

  // Builds what the check needs in order: the entity map and the tables come from the records, so
  // they must be filled before this call.
  std::vector<std::string> run() {
    const auto k3 = gtfs_pipeline::k3_entity_graph::build(records);
    const auto tables = k4::build_stop_time_tables(records.stop_times_index);
    // Declared outside the call, so whatever stop_numbers stores in it lives as long as
    // check_transfers runs.
    k4::StopNumbers scratch;
    k4::check_transfers(records, k3.entity_map, notices, counter, tables.stop_time_trips, records.stop_times_index,
                        k4::stop_numbers(records.stop_times_index, scratch));
    return k2_fixture::render_all(notices);
  }
};

constexpr std::string_view HEADER =
    "from_stop_id,to_stop_id,from_trip_id,to_trip_id,from_route_id,to_route_id,transfer_type,min_transfer_time\n";

// "RULE:field", or the rule alone for a notice without field.
std::vector<std::string> rules(const std::vector<gtfs_core::notice::Notice>& notices) {
  return test_support::each_notice(notices, [](const auto& n) { return n.rule_id + (n.field ? ":" + *n.field : ""); });
}

TEST(Transfers, LongMinimumTimesPrintTheirMinutesRoundedHalfToEven) {
  struct Case {
    std::string seconds;
    std::vector<std::string> expected;
  };
  // The limit of 3600 s is still allowed. Minutes are rounded with halves going to the even
  // number: 3630 / 60 = 60.5 prints 60 and 3690 / 60 = 61.5 prints 62, whereas rounding halves up
  // would print 61 for the first. Zero and an empty cell give nothing.
  const std::vector<Case> cases = {
      {"3600", {}},
      {"3601",
       {"TRF_010|-|2|min_transfer_time|3601s|≤ 3600s|'A' → 'B' aktarmasının min_transfer_time değeri 3601s (60 "
        "dakika) çok uzun."}},
      {"3630",
       {"TRF_010|-|2|min_transfer_time|3630s|≤ 3600s|'A' → 'B' aktarmasının min_transfer_time değeri 3630s (60 "
        "dakika) çok uzun."}},
      {"3690",
       {"TRF_010|-|2|min_transfer_time|3690s|≤ 3600s|'A' → 'B' aktarmasının min_transfer_time değeri 3690s (62 "
        "dakika) çok uzun."}},
      {"0", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    Feed f(std::string(HEADER) + "A,B,,,,,2," + c.seconds + "\n");
    EXPECT_THAT(f.run(), ElementsAreArray(c.expected));
    for (const auto& n : f.notices) EXPECT_EQ(n.scope_key, "A|B");
  }
}

// 111 m in 50 s is 2.22 m/s, above the limit of 2; in 60 s it is about 1.85 and passes. The rows
// use type 0, so the rule does not depend on a type that asks for a minimum time.
TEST(Transfers, WalkingFasterThanTwoMetresPerSecondIsReportedWhateverTheType) {
  Feed fast(std::string(HEADER) + "A,N,,,,,0,50\n");
  EXPECT_THAT(fast.run(), ElementsAre("TRF_020|-|2|min_transfer_time|2.22 m/s|≤ 2.00 m/s|'A' → 'N' aktarması 111m "
                                      "mesafeyi 50s içinde yürümeyi gerektiriyor (2.22 m/s)."));
  // Slower walking, a stop without coordinates, a stop missing from stops.txt.
  Feed slow(std::string(HEADER) + "A,N,,,,,0,60\nA,NOPOS,,,,,0,1\nA,GONE,,,,,0,1\n");
  // One second to NOPOS stays unreported, since there is no distance without coordinates, and GONE
  // yields only the missing reference.
  slow.run();
  EXPECT_THAT(rules(slow.notices), ElementsAre("TRF_003:to_stop_id"));
}

// An empty cell means no reference, but two spaces count as an identifier that is not in
// stops.txt, and the notice shows them as read.
TEST(Transfers, StopReferencesSkipEmptyCellsAndKeepBlankOnes) {
  Feed f(std::string(HEADER) + ",B,,,,,0,\n  ,GONE,,,,,0,\n");
  EXPECT_THAT(f.run(), ElementsAre("TRF_003|-|3|from_stop_id|  |-|from_stop_id '  ' stops.txt'te tanımlı değil.",
                                   "TRF_003|-|3|to_stop_id|GONE|-|to_stop_id 'GONE' stops.txt'te tanımlı değil."));
  // The scope key drops the blanks that the notice's value keeps, leaving nothing before the bar.
  EXPECT_EQ(f.notices[0].scope_key, "|GONE");
}

TEST(Transfers, TripAndRouteReferencesFollowTheRowOrder) {
  struct Case {
    std::string row;
    std::vector<std::string> expected;
  };
  // Each outcome follows from the fixture. In "B,A,T3,T2", T3 never stops at B and T2 never at A,
  // so both sides fail. T4's route has no type, so no type mismatch is raised, but the trip has no
  // stop times and so cannot serve B either. Stations pass in an ordinary transfer and are
  // reported only when the row links two trips.
  const std::vector<Case> cases = {
      // The same missing trip on both sides.
      {"A,B,X,X,,,,", {"TRF_018:from_trip_id", "TRF_006:from_trip_id", "TRF_007:to_trip_id"}},
      // A linked transfer with one trip that has no stop times.
      {"A,B,,EMPTY,,,4,", {"TRF_013:from_trip_id|to_trip_id", "TRF_014:to_trip_id", "XFL_021:to_stop_id"}},
      // A route that is not the trip's and is missing from routes.txt.
      {"A,B,T1,,RX,,,", {"TRF_008:from_route_id", "TRF_017:from_route_id", "XFL_020:from_route_id"}},
      // Stops the trips do not serve, on both sides.
      {"B,A,T3,T2,,,,", {"XFL_021:from_stop_id", "XFL_021:to_stop_id"}},
      // Linked trips of different route types; routes without a type give nothing.
      {"A,B,T1,T3,,,5,", {"TRF_019:from_trip_id", "XFL_021:to_stop_id"}},
      {"A,B,T1,T4,,,5,", {"TRF_014:to_trip_id", "XFL_021:to_stop_id"}},
      // Entrances and generic nodes, and stations in linked transfers only.
      {"EN,NODE,,,,,2,", {"TRF_021:from_stop_id", "TRF_021:to_stop_id"}},
      {"ST,ST,,,,,2,", {}},
      {"ST,ST,T1,T2,,,4,",
       {"XFL_021:from_stop_id", "XFL_021:to_stop_id", "TRF_015:from_stop_id", "TRF_015:to_stop_id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Feed f(std::string(HEADER) + c.row + "\n");
    f.run();
    EXPECT_THAT(rules(f.notices), ElementsAreArray(c.expected));
  }
}

// The two routes are swapped, so each trip disagrees with its cell on both sides and is reported
// twice, once by TRF_017 and once by XFL_020. T3 stops only at A, which adds the XFL_021 for B.
// Notices come grouped by rule, not by side.
TEST(Transfers, MismatchedRoutesAndTripsCarryTheirTexts) {
  Feed f(std::string(HEADER) + "A,B,T1,T3,R2,R1,5,\n");
  EXPECT_THAT(
      f.run(),
      ElementsAre("TRF_019|-|2|from_trip_id|from=3, to=0|-|In-seat aktarma: from_trip_id 'T1' route_type=3, "
                  "to_trip_id 'T3' route_type=0 — uyumsuz.",
                  "TRF_017|-|2|from_route_id|R2|R1|from_trip_id 'T1' route_id 'R1' ile ilişkili, ancak from_route_id "
                  "'R2' belirtilmiş.",
                  "TRF_017|-|2|to_route_id|R1|R2|to_trip_id 'T3' route_id 'R2' ile ilişkili, ancak to_route_id 'R1' "
                  "belirtilmiş.",
                  "XFL_021|-|2|to_stop_id|B|-|to_stop_id 'B', to_trip_id 'T3' seferinin stop_times kayıtlarında yer "
                  "almıyor.",
                  "XFL_020|-|2|from_route_id|R2|R1|from_trip_id 'T1' seferinin gerçek hattı 'R1', ancak "
                  "from_route_id 'R2' belirtilmiş.",
                  "XFL_020|-|2|to_route_id|R1|R2|to_trip_id 'T3' seferinin gerçek hattı 'R2', ancak to_route_id 'R1' "
                  "belirtilmiş."));
}

TEST(Transfers, RepeatedRowsAreConflictsOrDuplicatesNamingTheFirstLine) {
  Feed f(std::string(HEADER) +
         "A,B,,,,,0,\n"    // 2
         "A,B,,,,,1,\n"    // 3: duplicate, another type
         "A,B,,,,,2,\n"    // 4: duplicate
         "A,B,T1,,,,0,\n"  // 5
         "A,B,T1,,,,1,\n"  // 6: conflict
         "A,B,,T1,,,0,\n"  // 7: the trip on the other side is no conflict
         "B,A,,,,,0,\n");  // 8
  f.run();
  std::vector<std::string> last;
  // Keeps the two repetition rules only, so notices from other rules cannot disturb the
  // comparison. The conflict comes first although its line is later.
  for (const auto& n : f.notices)
    if (n.rule_id == "TRF_016" || n.rule_id == "TRF_012") last.push_back(k2_fixture::render(n));
  EXPECT_THAT(last, ElementsAre("TRF_016|-|6|from_stop_id|to_stop_id|from_trip_id|to_trip_id|from_route_id|to_route_id|"
                                "A|B|T1||||-|Aynı (from_stop, to_stop, trip, route) kombinasyonunda çakışan transfer "
                                "kaydı (ilk görünüm: satır 5); öncelik belirsiz.",
                                "TRF_012|-|3|from_stop_id|to_stop_id|A|B|-|'A' → 'B' aktarma çifti yineleniyor (ilk "
                                "görünüm: satır 2).",
                                "TRF_012|-|4|from_stop_id|to_stop_id|A|B|-|'A' → 'B' aktarma çifti yineleniyor (ilk "
                                "görünüm: satır 2)."));
}

TEST(Transfers, NoRowsNoNotices) {
  Feed f(HEADER);
  EXPECT_THAT(f.run(), IsEmpty());
}

}  // namespace
