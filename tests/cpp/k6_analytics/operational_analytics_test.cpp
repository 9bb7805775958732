/*
 * Tests the operational checks on trips, services, stops and vehicle blocks. Most rules are
 * covered by a table in which each case fills a fresh Opr, runs the whole family and compares the
 * rendered notices of the rules it names. Separate tests hold the order and numbering of the
 * steps. The block checks are also run on random feeds and compared with slow reference searches
 * written here, which read the same feed and calendars. Fixed seeds keep those feeds the same from
 * run to run.
 */
#include "pipeline/src/k6_analytics/operational_analytics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/vehicle_blocks.hpp"
#include "pipeline/src/k7_finishing.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/records.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using gtfs_pipeline::k5_derived::ServiceDates;
using k6_fixture::Feed;
namespace k2 = gtfs_pipeline::k2;

// Times are seconds and may pass 24 hours: 25 * H is shown as 25:00.
constexpr std::uint32_t H = 3600;

// One feed with its calendars and reference date. notices builds the stop time index afresh on
// each call, so trips and rows can be added in any order before it.
struct Opr {
  Feed f;
  gtfs_pipeline::k5_derived::DerivedData derived;
  // A date written as the number YYYYMMDD. Left at zero there is no reference date, and the rules
  // TRP_023, CAL_024 and TRP_026 stay silent.
  std::uint32_t today = 0;

  // Returns the new record so that a test can change single fields. Use the reference at once,
  // because adding another trip may move the records.
  k2::trips::TripRecord& trip(const std::string& id, const std::string& route, const std::string& service,
                              std::string_view block = "") {
    f.trip(id, route, service, "");
    auto& t = f.r.trips.back();
    t.block_id = test_support::intern(f.r.trip_intern.block_id, block);
    // Set by default so that the rules on missing wheelchair data stay quiet unless a test changes
    // it.
    t.wheelchair_accessible = 1u;
    t.line = f.r.trips.size() + 1;
    return t;
  }
  void dates(const std::string& service, const std::vector<std::uint32_t>& ds) {
    // An empty list still creates an entry, which differs from a service that has no entry.
    derived.calendar[service] = ServiceDates::from_dates(ds);
  }
  // A trip's rows: (stop, departure); arrivals equal departures.
  void rows(std::string_view trip_id, const std::vector<std::pair<std::string, std::uint32_t>>& calls) {
    auto& idx = f.r.stop_times_index;
    const auto first = static_cast<std::uint32_t>(idx.rows.size());
    std::uint32_t seq = 1;
    for (const auto& [stop, time] : calls) {
      k2::stop_times::CompactStopTime row;
      row.stop = f.stop_number(stop);
      row.stop_sequence = seq++;
      row.line = static_cast<std::uint32_t>(idx.rows.size() + 2);
      row.departure = row.arrival = time;
      idx.rows.push_back(row);
    }
    idx.trip_ranges[platform::SmallStr(trip_id)] = {first, static_cast<std::uint32_t>(idx.rows.size())};
  }
  // A trip from `start` to `end` (seconds) over two stops.
  void span(std::string_view trip_id, std::uint32_t start, std::uint32_t end) {
    // The block checks compare a trip's first departure with its last arrival, so two rows are
    // enough to set the interval from start to end.
    rows(trip_id, {{"S1", start}, {"S2", end}});
  }
  std::vector<gtfs_core::notice::Notice> notices() const {
    const StopTimesIndex idx = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
    std::vector<gtfs_core::notice::Notice> out;
    std::uint32_t counter = 0;
    check_operational_analytics(f.r, derived, idx, today, out, counter);
    return out;
  }
  std::vector<std::string> run(const std::set<std::string>& rules) const {
    std::vector<std::string> lines;
    // The id and the bar after it are cut off, because the number in it depends on how many
    // notices the other rules raised before.
    for (const auto& n : notices())
      if (rules.contains(n.rule_id)) lines.push_back(k6_fixture::render(n).substr(n.id.size() + 1));
    return lines;
  }
};

// One table entry: setup fills the feed, and expected holds the lines of the notices whose rule is
// in rules, in the order they are raised.
struct Case {
  const char* name;
  std::set<std::string> rules;
  std::function<void(Opr&)> setup;
  std::vector<std::string> expected;
};

class OperationalAnalytics : public testing::TestWithParam<Case> {};

TEST_P(OperationalAnalytics, Notices) {
  Opr o;
  GetParam().setup(o);
  EXPECT_EQ(o.run(GetParam().rules), GetParam().expected) << GetParam().name;
}

const Case CASES[] = {
    {"trips of one stop time",
     {"OPR_006"},
     [](Opr& o) {
       o.trip("T1", "R1", "S");
       o.rows("T1", {{"A", 8 * H}});
       o.rows("X", {{"A", 8 * H}});
       o.rows("T2", {{"A", 8 * H}, {"B", 9 * H}});
     },
     {"OPR_006|T1|2|-|1|'R1' hattının seferinde yalnızca 1 durak var — işlevsel sefer için en az 2 durak gerekli.",
      "OPR_006|X|3|-|1|'X' hattının seferinde yalnızca 1 durak var — işlevsel sefer için en az 2 durak gerekli."}},
    {"stops passed again",
     {"OPR_007"},
     [](Opr& o) {
       // T1 comes back to A in mid-trip and is reported. T2 repeats A in neighbouring rows, and T3
       // and T4 just end where they began, so none of these counts. T5 is also a loop, but it
       // passes B twice on the way. In T6 C occurs twice and B three times, and B is named. Its
       // first row has no departure, so the text has no time, whereas T1 shows 07:05 for 7 * 3600
       // + 300 seconds.
       o.f.stop("A", 41, 29, "Alpha");
       o.trip("T1", "R1", "S");
       o.rows("T1", {{"A", 7 * H + 300}, {"B", 0}, {"A", 0}, {"C", 0}});
       o.rows("T2", {{"A", 0}, {"A", 0}, {"B", 0}});
       o.rows("T3", {{"A", 0}, {"B", 0}, {"A", 0}});
       o.rows("T4", {{"A", 0}, {"B", 0}, {"C", 0}, {"A", 0}});
       o.rows("T5", {{"A", 25 * H}, {"B", 0}, {"C", 0}, {"B", 0}, {"A", 0}});
       o.rows("T6", {{"C", 0xFFFFFFFFu}, {"B", 0}, {"D", 0}, {"C", 0}, {"B", 0}, {"B", 0}});
     },
     {"OPR_007|T1|-|-|2× repeat|'R1' hattının 07:05 seferinde 'Alpha' durağı (kod: 'A') 2× geçiyor — tekrarlayan "
      "operasyon deseni.|dup_stop=A|stops=A,B,A,C",
      "OPR_007|T5|-|-|2× repeat|'T5' hattının 25:00 seferinde 'B' durağı (kod: 'B') 2× geçiyor — tekrarlayan "
      "operasyon deseni.|dup_stop=B|stops=A,B,C,B,A",
      "OPR_007|T6|-|-|3× repeat|'T6' hattının seferinde 'B' durağı (kod: 'B') 3× geçiyor — tekrarlayan operasyon "
      "deseni.|dup_stop=B|stops=C,B,D,C,B,B"}},
    {"a repeat among many stops, and many stops without one",
     {"OPR_007"},
     [](Opr& o) {
       // 70 different stops in T1 give no notice. T2 has the same list with P7 put in before P50,
       // so P7 occurs at positions 7 and 50. P0 has no departure, which is why the expected text
       // has no time.
       std::vector<std::pair<std::string, std::uint32_t>> once, again;
       for (int k = 0; k < 70; ++k) once.emplace_back(fmt::format("P{}", k), k == 0 ? 0xFFFFFFFFu : 0u);
       again = once;
       again.insert(again.begin() + 50, {"P7", 0});
       o.rows("T1", once);
       o.rows("T2", again);
     },
     {[] {
       // Rebuilds the stop list of T2, with the extra P7 before P50 and no comma after the last
       // stop.
       std::string stops;
       for (int k = 0; k < 70; ++k) {
         if (k == 50) stops += "P7,";
         stops += fmt::format("P{}{}", k, k + 1 < 70 ? "," : "");
       }
       return "OPR_007|T2|-|-|2× repeat|'T2' hattının seferinde 'P7' durağı (kod: 'P7') 2× geçiyor — tekrarlayan "
              "operasyon deseni.|dup_stop=P7|stops=" +
              stops;
     }()}},
    {"services without active days",
     {"OPR_011", "OPR_016"},
     [](Opr& o) {
       // S1 has two trips but is reported once, and the empty service of T4 is reported as well.
       // S2 has a day, so the feed as a whole is not without service and OPR_016 stays silent.
       o.trip("T1", "R", "S1");
       o.trip("T2", "R", "S1");
       o.trip("T3", "R", "S2");
       o.trip("T4", "R", "");
       o.dates("S2", {20240101});
     },
     {"OPR_011|S1|-|service_id|0|'S1' takviminde hiçbir aktif gün yok — bu takvimi kullanan seferler çalışmayacak.",
      "OPR_011||-|service_id|0|'' takviminde hiçbir aktif gün yok — bu takvimi kullanan seferler çalışmayacak."}},
    // Trips are read in blocks side by side: a service is reported where
    // its first trip lies, its trips counted over every block.
    {"services of many trips",
     {"OPR_011", "CAL_024"},
     [](Opr& o) {
       o.today = 20240110;
       o.trip("t0", "R", "S2");
       for (int i = 1; i < 10000; ++i) o.trip(fmt::format("a{}", i), "R", "S1");
       for (int i = 0; i < 10000; ++i) o.trip(fmt::format("b{}", i), "R", i % 2 == 0 ? "S2" : "S3");
       o.trip("", "R", "S4");
       o.trip("t1", "R", "S4");
     },
     {"OPR_011|S2|-|service_id|0|'S2' takviminde hiçbir aktif gün yok — bu takvimi kullanan seferler çalışmayacak.",
      "OPR_011|S1|-|service_id|0|'S1' takviminde hiçbir aktif gün yok — bu takvimi kullanan seferler çalışmayacak.",
      "OPR_011|S3|-|service_id|0|'S3' takviminde hiçbir aktif gün yok — bu takvimi kullanan seferler çalışmayacak.",
      "OPR_011|S4|-|service_id|0|'S4' takviminde hiçbir aktif gün yok — bu takvimi kullanan seferler çalışmayacak.",
      "CAL_024|S1|3|service_id|9999|'S1' takvimi önümüzdeki 7 günde aktif değil — 9999 sefer etkileniyor.",
      "CAL_024|S2|2|service_id|5001|'S2' takvimi önümüzdeki 7 günde aktif değil — 5001 sefer etkileniyor.",
      "CAL_024|S3|10003|service_id|5000|'S3' takvimi önümüzdeki 7 günde aktif değil — 5000 sefer etkileniyor.",
      "CAL_024|S4|20003|service_id|1|'S4' takvimi önümüzdeki 7 günde aktif değil — 1 sefer etkileniyor."}},
    // The name of a stop listed more than once is that of its last named record.
    {"a repeated stop listed twice",
     {"OPR_007"},
     [](Opr& o) {
       // The third record of A has no name and does not erase Alfa. B has no name at all, so its
       // id is shown in the name's place. A departure of 0 is a real time and is printed as 00:00.
       o.f.stop("A", 41, 29, "Alpha");
       o.f.stop("A", 41, 29, "Alfa");
       o.f.stop("A", 41, 29);
       o.f.stop("B", 41, 29);
       o.rows("T1", {{"A", 0}, {"B", 0}, {"A", 0}, {"C", 0}});
       o.rows("T2", {{"B", 0}, {"A", 0}, {"C", 0}, {"B", 0}, {"D", 0}});
     },
     {"OPR_007|T1|-|-|2× repeat|'T1' hattının 00:00 seferinde 'Alfa' durağı (kod: 'A') 2× geçiyor — tekrarlayan "
      "operasyon deseni.|dup_stop=A|stops=A,B,A,C",
      "OPR_007|T2|-|-|2× repeat|'T2' hattının 00:00 seferinde 'B' durağı (kod: 'B') 2× geçiyor — tekrarlayan "
      "operasyon deseni.|dup_stop=B|stops=B,A,C,B,D"}},
    {"no active day in the feed",
     {"OPR_016"},
     [](Opr& o) {
       // S1 has a calendar entry, but with no day in it. That counts as no active day, so the
       // whole feed is reported.
       o.trip("T1", "R", "S1");
       o.dates("S1", {});
     },
     {"OPR_016|-|-|-|0|Feed'deki hiçbir service_id aktif takvim günü içermiyor — tüm seferler pasif."}},
    {"the coming week",
     {"TRP_023", "CAL_024", "TRP_026"},
     [](Opr& o) {
       // The week covers today and the six days after it, 20240110 to 20240116. W runs on its last
       // day, which also keeps TRP_023 silent. X misses it by one day but has yet to start, so it
       // is not reported. Y is over and counts its trips t3 and t5, with the line of t3. Z has no
       // dates, so it is reported both as a service and through its trip t4.
       o.today = 20240110;
       o.dates("W", {20240116});  // today + 6
       o.dates("X", {20240117});  // today + 7, not started
       o.dates("Y", {20240101, 20240109});
       o.trip("t1", "R", "W");
       o.trip("t2", "R", "X");
       o.trip("t3", "R", "Y");
       o.trip("t4", "R", "Z");
       o.trip("t5", "R", "Y");
     },
     {"CAL_024|Y|4|service_id|2|'Y' takvimi önümüzdeki 7 günde aktif değil — 2 sefer etkileniyor.",
      "CAL_024|Z|5|service_id|1|'Z' takvimi önümüzdeki 7 günde aktif değil — 1 sefer etkileniyor.",
      "TRP_026|t4|5|service_id|Z|service_id 'Z' için geçerli hizmet tarihi yok; 't4' seferi hiçbir zaman "
      "çalışmayacak."}},
    {"no service in the coming week",
     {"TRP_023"},
     [](Opr& o) {
       // The single service day is the first one after the week, so nothing runs in it.
       o.today = 20240110;
       o.dates("X", {20240117});
       o.trip("t1", "R", "X");
     },
     {"TRP_023|-|-|-|0|Önümüzdeki 7 günde aktif sefer bulunamadı — feed yakında devre dışı kalabilir."}},
    {"without today", {"TRP_023", "CAL_024", "TRP_026"}, [](Opr& o) { o.trip("t1", "R", "Z"); }, {}},
    // A reference date that is no calendar day has no week ahead; the trips
    // whose service never runs are still found.
    {"a today that is no date",
     {"TRP_023", "CAL_024", "TRP_026"},
     [](Opr& o) {
       // X has a date and Z has none, so t2 alone is reported. This differs from a today of zero,
       // where TRP_026 is silent too.
       o.today = 20240100;
       o.dates("X", {20240101});
       o.trip("t1", "R", "X");
       o.trip("t2", "R", "Z");
     },
     {"TRP_026|t2|3|service_id|Z|service_id 'Z' için geçerli hizmet tarihi yok; 't2' seferi hiçbir zaman "
      "çalışmayacak."}},
    {"a GTFS-JP feed ahead of its service",
     {"TRP_023", "CAL_024", "TRP_026"},
     [](Opr& o) {
       // The flag switches off the findings about the coming week: X starts in February and would
       // otherwise raise TRP_023, and Z would raise CAL_024. A service without any date is still
       // found through TRP_026.
       o.today = 20240110;
       o.f.r.is_gtfs_jp = true;
       o.dates("X", {20240201});
       o.trip("t1", "R", "X");
       o.trip("t2", "R", "Z");
     },
     {"TRP_026|t2|3|service_id|Z|service_id 'Z' için geçerli hizmet tarihi yok; 't2' seferi hiçbir zaman "
      "çalışmayacak."}},
    {"nine of ten trips without wheelchair data",
     {"TRP_028", "TRP_029", "TRP_025"},
     [](Opr& o) {
       // A value of 0 counts as missing, just like an absent one. At 9 of 10 both the plain count
       // and the 90% warning are raised.
       for (int i = 0; i < 10; ++i) o.trip(fmt::format("t{}", i), "R", "S").wheelchair_accessible = i == 0 ? 1u : 0u;
     },
     {"TRP_028|-|-|wheelchair_accessible|9/10|10 seferin 9 tanesinde wheelchair_accessible bilgisi eksik (90%).",
      "TRP_025|-|-|wheelchair_accessible|90%|Seferlerin %90'ında wheelchair_accessible bilgisi eksik veya bilinmiyor "
      "(0) — erişilebilirlik verisi yetersiz."}},
    {"eight of ten",
     {"TRP_028", "TRP_029", "TRP_025"},
     [](Opr& o) {
       // Here the value is absent instead of 0. At 80% the count is still reported, but TRP_025 is
       // not.
       for (int i = 0; i < 10; ++i)
         if (i < 8)
           o.trip(fmt::format("t{}", i), "R", "S").wheelchair_accessible.reset();
         else
           o.trip(fmt::format("t{}", i), "R", "S");
     },
     {"TRP_028|-|-|wheelchair_accessible|8/10|10 seferin 8 tanesinde wheelchair_accessible bilgisi eksik (80%)."}},
    {"no trip with wheelchair data",
     {"TRP_028", "TRP_029", "TRP_025"},
     [](Opr& o) {
       // When no trip has a value, TRP_029 replaces both the count and the percentage.
       for (int i = 0; i < 3; ++i) o.trip(fmt::format("t{}", i), "R", "S").wheelchair_accessible.reset();
     },
     {"TRP_029|-|-|wheelchair_accessible|3|3 seferin hiçbirinde wheelchair_accessible bilgisi girilmemiş."}},
    {"stops without wheelchair data",
     {"STP_037", "STP_038"},
     [](Opr& o) {
       // A has no value and B has 2, which counts as information given. The station, location_type
       // 1, is left out of the total, hence 1 of 2.
       o.f.stop("A", 41, 29);
       o.f.stop("B", 41, 29);
       o.f.r.stops.back().wheelchair_boarding = 2u;
       o.f.stop("ST", 41, 29);
       o.f.r.stops.back().location_type = 1u;
     },
     {"STP_037|-|-|wheelchair_boarding|1/2|2 fiziksel durağın 1 tanesinde wheelchair_boarding bilgisi eksik (50%)."}},
    {"stations only",
     {"STP_037", "STP_038"},
     [](Opr& o) {
       // With stations alone there is no stop to count, so neither rule has anything to report.
       o.f.stop("ST", 41, 29);
       o.f.r.stops.back().location_type = 1u;
     },
     {}},
    {"blocks of mixed route types",
     {"TRP_024"},
     [](Opr& o) {
       o.f.route("R3", 3u);
       o.f.route("R0", 0u);
       o.f.route("R1", 1u);
       o.f.route("RX", std::nullopt);
       o.trip("u", "RX", "S", "B1");  // no route type: not the first trip
       o.trip("a", "R3", "S", "B1");
       o.trip("b", "R3", "S", "B1");
       o.trip("c", "R0", "S", "B1");
       o.trip("z3", "R3", "S", "B2");
       o.trip("z0", "R0", "S", "B2");
       o.trip("z1", "R1", "S", "B2");
       o.trip("y0", "R0", "S", "B2");
     },
     {"TRP_024|B1|3|block_id|route_type=0|block_id 'B1' içinde farklı rota tipleri: 'a' tip-3 ve 'c' tip-0."
      "|block_id=B1|first_trip=a|trip_count=1|trips=c",
      "TRP_024|B2|6|block_id|route_type=0/1|block_id 'B2' içinde farklı rota tipleri: 'z3' tip-3, ayrıca 3 seferde "
      "tip-0/1. Tek blok, tek kök neden: seferler ayrı ayrı listelenmez.|block_id=B2|first_trip=z3|trip_count=3|"
      "trips=y0,z0,z1"}},
    {"overlapping trips of a block",
     {"TRP_022"},
     [](Opr& o) {
       // Touching at 9:00 is no overlap, but starting 60 seconds earlier is, so B1 is quiet and B2
       // is reported. S has no calendar here: two trips of one service need no common date. Trips
       // of different services do, which leaves out P with Q and reports P with PQ, who share
       // 20240101. e1 has no valid departure and so no interval to compare.
       o.trip("a1", "R", "S", "B1");
       o.trip("a2", "R", "S", "B1");  // starts when a1 ends
       o.span("a1", 8 * H, 9 * H);
       o.span("a2", 9 * H, 10 * H);
       o.trip("b1", "R", "S", "B2");
       o.trip("b2", "R", "S", "B2");
       o.span("b1", 8 * H, 9 * H);
       o.span("b2", 9 * H - 60, 10 * H);
       o.trip("c1", "R", "P", "B3");  // services without a common day
       o.trip("c2", "R", "Q", "B3");
       o.span("c1", 8 * H, 9 * H);
       o.span("c2", 8 * H, 9 * H);
       o.dates("P", {20240101});
       o.dates("Q", {20240102});
       o.trip("d1", "R", "P", "B4");  // one common day
       o.trip("d2", "R", "PQ", "B4");
       o.span("d1", 8 * H, 9 * H);
       o.span("d2", 8 * H, 9 * H);
       o.dates("PQ", {20240101, 20240102});
       o.trip("e1", "R", "S", "B5");  // no valid departure
       o.trip("e2", "R", "S", "B5");
       o.rows("e1", {{"S1", 0xFFFFFFFFu}});
       o.span("e2", 8 * H, 9 * H);
     },
     {"TRP_022|b1|-|block_id|b1 / b2|block_id 'B2' içinde 'b1' ve 'b2' seferlerinin saatleri çakışıyor.",
      "TRP_022|d1|-|block_id|d1 / d2|block_id 'B4' içinde 'd1' ve 'd2' seferlerinin saatleri çakışıyor."}},
    // Three trips that all overlap form three pairs; the de-duplication keeps
    // one per first trip, (1,2) and (2,3), and only those are made.
    {"three mutually overlapping trips",
     {"TRP_022"},
     [](Opr& o) {
       for (const char* t : {"x1", "x2", "x3"}) {
         o.trip(t, "R", "S", "B");
         o.span(t, 8 * H, 9 * H);
       }
     },
     {"TRP_022|x1|-|block_id|x1 / x2|block_id 'B' içinde 'x1' ve 'x2' seferlerinin saatleri çakışıyor.",
      "TRP_022|x2|-|block_id|x2 / x3|block_id 'B' içinde 'x2' ve 'x3' seferlerinin saatleri çakışıyor."}},
    {"one trip twice in trips.txt",
     {"TRP_022"},
     [](Opr& o) {
       // Two records share one trip_id and therefore the same rows. They are compared as two
       // members of the block, so the trip overlaps with itself.
       o.trip("t", "R", "S", "B");
       o.trip("t", "R", "S", "B");
       o.span("t", 8 * H, 9 * H);
     },
     {"TRP_022|t|-|block_id|t / t|block_id 'B' içinde 't' ve 't' seferlerinin saatleri çakışıyor."}},
};

INSTANTIATE_TEST_SUITE_P(Rules, OperationalAnalytics, testing::ValuesIn(CASES));

TEST(OperationalAnalytics, StepOrder) {
  Opr o;
  o.today = 20240110;
  o.f.stop("A", 41, 29);
  // One feed that sets off many steps at once. S has no calendar, so each of the ten trips raises
  // TRP_026, and nine of the ten lack wheelchair data. R has no route record, so no TRP_024
  // appears.
  for (int i = 0; i < 10; ++i) o.trip(fmt::format("t{}", i), "R", "S", "B").wheelchair_accessible = i == 0 ? 1u : 0u;
  o.span("t1", 8 * H, 9 * H);
  o.span("t2", 8 * H, 9 * H);
  o.rows("t3", {{"A", 8 * H}});
  const std::vector<std::string> rules = test_support::rule_ids(o.notices());
  EXPECT_EQ(rules,
            (std::vector<std::string>{"OPR_006", "OPR_011", "OPR_016", "TRP_023", "CAL_024", "TRP_026", "TRP_026",
                                      "TRP_026", "TRP_026", "TRP_026", "TRP_026", "TRP_026", "TRP_026", "TRP_026",
                                      "TRP_026", "TRP_028", "STP_038", "TRP_022", "TRP_025"}));
  // The steps run side by side, yet number their notices as one after the other.
  const StopTimesIndex idx = StopTimesIndex::build(o.f.r.stop_times_index, trip_shape_map(o.f.r), o.f.r.trips);
  std::vector<gtfs_core::notice::Notice> out;
  // Starting at 5 makes the first id #6 and leaves the counter at 5 plus the number of notices.
  std::uint32_t counter = 5;
  check_operational_analytics(o.f.r, o.derived, idx, o.today, out, counter);
  ASSERT_EQ(out.size(), rules.size());
  EXPECT_EQ(counter, 5 + rules.size());
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].id, fmt::format("k6/{}#{}", rules[i], 6 + i));
}

// Each block's trips in file order: trip, first departure, last arrival,
// service.
using TripsByBlock =
    std::map<std::string, std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, std::string>>>;

// The reference view of the blocks. A std::map keeps the blocks in byte order of block_id, so B10
// comes before B2. A trip needs at least one stop time row: at throws for a trip without a range,
// and the last row is read at range.second - 1.
TripsByBlock trips_by_block(const Opr& o) {
  TripsByBlock blocks;
  const auto& ti = o.f.r.trip_intern;
  for (const auto& t : o.f.r.trips) {
    const auto range = o.f.r.stop_times_index.trip_ranges.at(t.trip_id);
    const auto& rows = o.f.r.stop_times_index.rows;
    blocks[std::string(ti.block_id[t.block_id].view())].emplace_back(
        std::string(t.trip_id.view()), rows[range.first].departure, rows[range.second - 1].arrival,
        std::string(ti.service_id[t.service_id].view()));
  }
  return blocks;
}

// Every pair of a block, de-duplicated as the result is: what the block
// step keeps must be exactly that.
std::vector<std::string> all_pairs_deduplicated(const Opr& o) {
  std::vector<gtfs_core::notice::Notice> pairs;
  std::uint32_t counter = 0;
  const auto blocks = trips_by_block(o);
  for (const auto& [block, members] : blocks)
    for (std::size_t i = 0; i < members.size(); ++i)
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        const auto& [ti_, si, ei, vi] = members[i];
        const auto& [tj, sj, ej, vj] = members[j];
        // Both comparisons are strict, so 8:00 to 9:00 and 9:00 to 10:00 do not overlap.
        if (!(sj < ei && si < ej)) continue;
        // Trips of the same service overlap on any day it runs, so the calendar is read just for
        // two different services. A service without an entry then shares no day with another.
        if (vi != vj) {
          const auto* a = service_dates(o.derived.calendar, vi);
          const auto* b = service_dates(o.derived.calendar, vj);
          if (!a || !b || !first_common_date(*a, *b)) continue;
        }
        // Only the pair in observed_value is compared later, so the message is left empty.
        pairs.push_back(k6_notice(counter, {.rule_id = "TRP_022",
                                            .entity_type = gtfs_core::enums::EntityType::Trip,
                                            .entity_id = ti_,
                                            .scope_key = ti_,
                                            .file = "trips.txt",
                                            .field = "block_id",
                                            .observed_value = fmt::format("{} / {}", ti_, tj),
                                            .message = "",
                                            .remediation = ""}));
      }
  gtfs_pipeline::k7_finishing::dedup(pairs);
  std::vector<std::string> out;
  for (const auto& n : pairs) out.push_back(*n.observed_value);
  return out;
}

// Runs the block step alone and applies the same de-duplication as the reference, so that both
// lists have gone through the same last step before they are compared.
std::vector<std::string> block_step(const Opr& o) {
  const StopTimesIndex idx = StopTimesIndex::build(o.f.r.stop_times_index, trip_shape_map(o.f.r), o.f.r.trips);
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_block_overlaps(o.f.r, o.derived, idx, out, counter);
  gtfs_pipeline::k7_finishing::dedup(out);
  std::vector<std::string> lines;
  for (const auto& n : out) lines.push_back(*n.observed_value);
  return lines;
}

TEST(BlockOverlaps, KeepsWhatTheDeduplicationOfAllPairsKeeps) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    Opr o;
    // P and Q share 20240102, R shares no day with either, and NONE has no calendar entry. Random
    // draws thus give pairs with a common day, without one and without a calendar.
    o.dates("P", {20240101, 20240102});
    o.dates("Q", {20240102});
    o.dates("R", {20240103});
    const char* services[] = {"P", "Q", "R", "NONE"};
    const int trips = 40 + static_cast<int>(rng() % 160);
    for (int i = 0; i < trips; ++i) {
      // Ids are drawn from slightly more values than there are trips, and blocks are drawn
      // independently, so one id can occur several times in a block or in several blocks.
      const std::string id = fmt::format("t{}", rng() % (trips + 10));  // some ids repeat
      o.trip(id, "R", services[rng() % 4], fmt::format("B{}", rng() % 3));
      const std::uint32_t start = 600 + static_cast<std::uint32_t>(rng() % (20 * H));
      // The length runs from -600 to 6599 seconds, so an end can come before its start. As start
      // is at least 600, the unsigned subtraction cannot fall below zero.
      const std::uint32_t end = start + static_cast<std::uint32_t>(rng() % (2 * H)) - 600;  // some end first
      // A repeated id keeps the rows of its first record, so all records with that id share one
      // interval.
      if (!o.f.r.stop_times_index.trip_ranges.contains(platform::SmallStr(id))) o.span(id, start, end);
    }
    ASSERT_EQ(block_step(o), all_pairs_deduplicated(o)) << "round " << round;
  }
}

// Many blocks, named so that byte order differs from the order they first
// appear in, with trip_ids that come back in other blocks: the notices come
// block by block in byte order, each trip at its first overlapping member,
// numbered on from the counter as one pass over them numbers them.
TEST(BlockOverlaps, ManyBlocksComeInBlockOrderNumberedAsOnePass) {
  std::mt19937 rng(29);
  Opr o;
  o.dates("P", {20240101, 20240102});
  o.dates("Q", {20240102});
  o.dates("R", {20240103});
  const char* services[] = {"P", "Q", "R", "NONE"};
  constexpr int TRIPS = 6000;
  for (int i = 0; i < TRIPS; ++i) {
    const std::string id = fmt::format("t{}", rng() % (TRIPS - 400));  // some ids repeat, across blocks too
    // Around 700 block names of different lengths, so that byte order and number order disagree.
    o.trip(id, "R", services[rng() % 4], fmt::format("B{}", rng() % 700));
    const std::uint32_t start = 600 + static_cast<std::uint32_t>(rng() % (6 * H));
    if (!o.f.r.stop_times_index.trip_ranges.contains(platform::SmallStr(id)))
      o.span(id, start, start + static_cast<std::uint32_t>(rng() % (2 * H)));
  }

  // The pairs tried one by one, in the order the notices are raised in.
  const auto blocks = trips_by_block(o);
  std::vector<std::string> expected;
  // Shared by all blocks: a trip reported in an earlier block is skipped when its id comes back in
  // a later one.
  std::set<std::string> reported;
  // The same start as the counter passed to the check below, so the first notice expected is #8.
  std::uint32_t number = 7;
  for (const auto& [block, members] : blocks)
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto& [trip, si, ei, vi] = members[i];
      if (reported.contains(trip)) continue;
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        const auto& [other, sj, ej, vj] = members[j];
        if (!(sj < ei && si < ej)) continue;
        if (vi != vj) {
          const auto* a = service_dates(o.derived.calendar, vi);
          const auto* b = service_dates(o.derived.calendar, vj);
          if (!a || !b || !first_common_date(*a, *b)) continue;
        }
        reported.insert(trip);
        expected.push_back(
            fmt::format("k6/TRP_022#{}|{}|{} / {}|block_id '{}' içinde '{}' ve '{}' seferlerinin "
                        "saatleri çakışıyor.",
                        ++number, trip, trip, other, block, trip, other));
        // Only the first later member that overlaps is kept for a trip; its other pairs are not
        // looked at.
        break;
      }
    }
  // Makes sure the random feed really has many overlaps, so that the comparison below does not
  // pass on a nearly empty list.
  ASSERT_GT(expected.size(), 1000u);

  const StopTimesIndex idx = StopTimesIndex::build(o.f.r.stop_times_index, trip_shape_map(o.f.r), o.f.r.trips);
  // Two blank notices are already in the list. The check has to append after them, so reading
  // starts at position 2.
  std::vector<gtfs_core::notice::Notice> out(2);
  std::uint32_t counter = 7;
  check_block_overlaps(o.f.r, o.derived, idx, out, counter);
  EXPECT_EQ(counter, number);
  std::vector<std::string> got;
  for (std::size_t k = 2; k < out.size(); ++k)
    got.push_back(fmt::format("{}|{}|{}|{}", out[k].id, out[k].entity_id.value_or("-"),
                              out[k].observed_value.value_or("-"), out[k].message));
  EXPECT_EQ(got, expected);
}

// Mixed route types over many blocks: one notice per mixed block, in byte
// order of block_id, held to the first trip with a known route type.
TEST(BlockRouteTypes, ManyBlocksComeInBlockOrder) {
  std::mt19937 rng(5);
  Opr o;
  // R0 and R2 both have type 0, R1 has type 1 and R3 has type 3. A block can therefore use two
  // routes and still have one route type.
  for (std::uint32_t r = 0; r < 4; ++r) o.f.route(fmt::format("R{}", r), r == 3 ? 3u : r % 2);
  o.f.route("U", std::nullopt);  // no type: its trips take no part
  const char* routes[] = {"R0", "R1", "R2", "R3", "U", "NONE"};
  std::map<std::string, std::vector<std::tuple<std::string, std::uint32_t, std::uint64_t>>> blocks;
  for (int i = 0; i < 5000; ++i) {
    const std::string block = fmt::format("B{}", rng() % 900);
    // Most blocks keep to one route, so mixed and uniform ones both occur.
    const std::size_t route = rng() % 8 == 0 ? rng() % 6 : (block.size() % 4);
    auto& t = o.trip(fmt::format("t{}", i), routes[route], "S", block);
    // Trips on U, which has no type, and on NONE, which has no route record, are left out of the
    // reference. The type is worked out by the same rule as for the routes above.
    if (route < 4) blocks[block].emplace_back(std::string(t.trip_id.view()), route == 3 ? 3u : route % 2, t.line);
  }
  std::vector<std::string> expected;
  for (const auto& [block, members] : blocks) {
    // The first recorded trip sets the type for its block, and its line is the one expected in the
    // notice. Trips are added in file order, so front is the earliest.
    const auto& [first, type, line] = members.front();
    std::size_t n = 0;
    for (const auto& m : members) n += std::get<1>(m) != type;
    if (n > 0) expected.push_back(fmt::format("{}|{}|{}|{}", block, line, first, n));
  }
  // Guards against a feed with hardly any mixed blocks, on which the comparison would show little.
  ASSERT_GT(expected.size(), 50u);

  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_block_route_types(o.f.r, out, counter);
  std::vector<std::string> got;
  for (std::size_t k = 0; k < out.size(); ++k) {
    EXPECT_EQ(out[k].id, fmt::format("k6/TRP_024#{}", k + 1));
    // at throws if the notice lacks the detail, so a missing key fails the test as well.
    got.push_back(fmt::format("{}|{}|{}|{}", *out[k].entity_id, out[k].line.value_or(0),
                              out[k].details->at("first_trip"), out[k].details->at("trip_count")));
  }
  EXPECT_EQ(got, expected);
}

// 5,000 trips of one misused block that all overlap: one notice per trip
// but the last, none of the 12.5 million pairs built.
TEST(BlockOverlaps, ManyOverlappingTripsOfOneBlockStaySmall) {
  Opr o;
  constexpr int N = 5000;
  for (int i = 0; i < N; ++i) {
    const std::string id = fmt::format("t{:05}", i);
    o.trip(id, "R", "S", "B");
    // Starts differ by at most 6 seconds and all trips end at 20:00, so each pair overlaps.
    o.span(id, 8 * H + static_cast<std::uint32_t>(i % 7), 20 * H);
  }
  const auto out = block_step(o);
  // The first overlapping later member of a trip is the next one in the file. The last trip has
  // none after it, which leaves N - 1 notices.
  ASSERT_EQ(out.size(), static_cast<std::size_t>(N - 1));
  EXPECT_EQ(out.front(), "t00000 / t00001");
  EXPECT_EQ(out.back(), "t04998 / t04999");
  // A long block run one trip after the other finds nothing.
  Opr chain;
  for (int i = 0; i < N; ++i) {
    const std::string id = fmt::format("c{:05}", i);
    chain.trip(id, "R", "S", "B");
    // Each trip ends in the second in which the next one starts: c00000 runs from 0 to 600 and
    // c00001 from 600 to 1200. Touching intervals do not overlap, however long the block is.
    chain.span(id, static_cast<std::uint32_t>(i) * 600, static_cast<std::uint32_t>(i + 1) * 600);
  }
  EXPECT_TRUE(block_step(chain).empty());
}

}  // namespace
