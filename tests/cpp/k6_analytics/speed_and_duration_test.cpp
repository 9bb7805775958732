#include "pipeline/src/k6_analytics/speed_and_duration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using gtfs_core::notice::Notice;
using k6_fixture::Feed;

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

std::uint32_t hms(int h, int m, int s = 0) { return static_cast<std::uint32_t>(h * 3600 + m * 60 + s); }

struct Row {
  std::string stop;
  std::uint32_t arr = NONE;
  std::uint32_t dep = NONE;
};

// Rows numbered 1, 2, ... in stop_sequence; arrival and departure as given.
void trip_rows(Feed& f, std::string_view trip, const std::vector<Row>& rows) {
  std::vector<k6_fixture::Call> calls;
  std::uint32_t seq = 1;
  for (const Row& r : rows) calls.push_back({r.stop, seq++, 0, r.dep});
  f.stop_times(trip, calls);
  auto& all = f.r.stop_times_index.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) all[all.size() - rows.size() + i].arrival = rows[i].arr;
}

std::vector<Notice> run_notices(const Feed& f, const gtfs_config::ValidatorConfig& cfg = {}) {
  const StopTimesIndex st = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
  const ShapeIndex shapes = ShapeIndex::build(f.r);
  std::vector<Notice> out;
  std::uint32_t counter = 0;
  check_speed_and_duration(f.r, cfg, st, shapes, out, counter);
  return out;
}

// "RULE|observed" per notice.
std::vector<std::string> brief(const std::vector<Notice>& ns) {
  return test_support::notice_texts(ns, "{rule}|{observed}");
}

using Strings = std::vector<std::string>;

TEST(SpeedAndDuration, SpeedLimitPerRouteType) {
  gtfs_config::ValidatorConfig c;
  c.max_speed_bus_kmh = 1;
  c.max_speed_tram_kmh = 2;
  c.max_speed_metro_kmh = 3;
  c.max_speed_rail_kmh = 4;
  c.max_speed_ferry_kmh = 5;
  c.max_speed_cablecar_kmh = 6;
  const std::pair<std::uint32_t, double> cases[] = {
      {0, 2},   {900, 2},  {906, 2},  {907, 1},  {1, 3},    {400, 3},  {405, 3},  {2, 4},    {12, 4},
      {100, 4}, {117, 4},  {118, 1},  {4, 5},    {1200, 5}, {1000, 5}, {1021, 5}, {5, 6},    {6, 6},
      {7, 6},   {1300, 6}, {1307, 6}, {1400, 6}, {3, 1},    {11, 1},   {800, 1},  {1100, 1}, {1500, 1}};
  for (const auto& [type, want] : cases) EXPECT_EQ(max_speed_kmh(type, c), want) << type;
}

TEST(SpeedAndDuration, BackwardRowTimesAndTheMidnightWrap) {
  struct Case {
    std::uint32_t day_start;
    std::uint32_t arr, dep;
    bool flagged;
  };
  const Case cases[] = {
      {3, hms(23, 59), hms(0, 1), false},  // one step over midnight
      {0, hms(23, 59), hms(0, 1), true},   // no wrap allowed
      {3, hms(8, 10), hms(8, 5), true},
      {3, hms(23, 0), hms(2, 0), false},    // the step over midnight at the limit
      {3, hms(23, 0), hms(2, 0, 1), true},  // a second past it
      {3, hms(25, 0), hms(0, 30), false},   // more than a day back: the step floored at 0
      {3, hms(50, 0), hms(1, 0), false},
      {0, hms(25, 0), hms(0, 30), true},    // without a service-day start every step back counts
      {3, 4294967000u, 4294900000u, true},  // sums past 32 bits
      {3, 4294967295u - 1, 0u, false},
  };
  for (const Case& c : cases) {
    Feed f;
    f.stop_km("A", 0, 0, "Alfa");
    f.stop_km("B", 0.5, 0);
    f.route("R", 3);
    f.trip("T", "R", "S", "");
    trip_rows(f, "T", {{"A", c.arr, c.dep}, {"B", NONE, NONE}});
    gtfs_config::ValidatorConfig cfg;
    cfg.service_day_start_hour = c.day_start;
    const auto ns = run_notices(f, cfg);
    std::vector<const Notice*> hits;
    for (const auto& n : ns)
      if (n.rule_id == "STM_007") hits.push_back(&n);
    ASSERT_EQ(hits.size(), c.flagged ? 1u : 0u) << c.arr << " " << c.dep;
    if (c.day_start == 0 && c.arr == hms(23, 59)) {
      EXPECT_EQ(k6_fixture::render(*hits[0]),
                "k6/STM_007#1|STM_007|T|2|departure_time|00:01:00 < 23:59:00|'R' hattı 'T' 00:01 kalkışlı seferi: "
                "Alfa durağında (sıra 1) kalkış 00:01:00 < varış 23:59:00 — kalkış varıştan önce. (yön -)|"
                "affected_rows=1|arr=23:59:00|dep=00:01:00|dir=-|example_trips=T|route=R|seq=1|stop_name=Alfa");
    }
  }
}

TEST(SpeedAndDuration, BackwardRowTimesAreHeldBackAndFoldedPastFifty) {
  for (const int trips : {50, 51}) {
    Feed f;
    f.stop_km("A", 0, 0);
    f.stop_km("B", 0.5, 0);
    for (int t = 0; t < trips; ++t) {
      const std::string id = fmt::format("T{:02}", trips - 1 - t);
      trip_rows(f, id, {{"A", hms(8, 10), hms(8, 5)}, {"B", hms(8, 12), hms(8, 12)}});
    }
    const auto ns = run_notices(f);
    if (trips == 50) {
      ASSERT_EQ(ns.size(), 50u);
      for (const auto& n : ns) EXPECT_EQ(n.rule_id, "STM_007");
    } else {
      ASSERT_EQ(ns.size(), 1u);
      EXPECT_EQ(k6_fixture::render(ns[0]),
                "k6/STM_007#52|STM_007|-|-|departure_time|51|51 stop_times satırında departure_time arrival_time "
                "değerinden önce — aynı satır-içi zaman ihlali yüksek hacimde tekrarlanıyor.|affected_rows=51|"
                "example_trips=T00, T01, T02, T03, T04");
      EXPECT_EQ(ns[0].entity_type, gtfs_core::enums::EntityType::Feed);
    }
  }
}

TEST(SpeedAndDuration, TripDurationLimits) {
  struct Case {
    std::uint32_t route_type;
    std::uint32_t duration;
    Strings want;
  };
  const Case cases[] = {
      {3, 24 * 3600, {}},
      {3, 24 * 3600 + 1, {"STM_028|24:00:01"}},
      {2, 30 * 3600, {}},
      {2, 48 * 3600 + 1, {"STM_028|48:00:01"}},
      {3, 60, {}},
      {3, 59, {"STM_029|59s"}},
      // far past 32 bits of seconds once summed
      {3, 4294967000u, {"STM_028|1193046:23:20"}},
  };
  for (const Case& c : cases) {
    Feed f;
    f.stop_km("A", 0, 0);
    f.stop_km("B", 0.01, 0);
    f.route("R", c.route_type);
    f.trip("T", "R", "S", "");
    trip_rows(f, "T", {{"A", NONE, 0}, {"B", c.duration, c.duration}});
    const auto ns = run_notices(f);
    EXPECT_EQ(brief(ns), c.want) << c.duration;
    if (!ns.empty() && ns[0].rule_id == "STM_028") {
      EXPECT_EQ(ns[0].severity == gtfs_core::enums::Severity::INFO, c.route_type == 2);
    }
  }
  Feed f;
  f.stop_km("A", 0, 0);
  f.stop_km("B", 0.01, 0);
  trip_rows(f, "T", {{"A", NONE, hms(7, 5)}, {"B", hms(7, 5, 30), NONE}});
  EXPECT_EQ(run_notices(f)[0].message, "'T' hattının 07:05 seferinin toplam süresi 30sn — eşik 60sn.");
}

TEST(SpeedAndDuration, TimeGoingBackBetweenStopsAndRepeatedTimes) {
  Feed f;
  f.stop_km("A", 0, 0, "Alfa");
  f.stop_km("B", 0.3, 0, "Beta");
  f.stop_km("C", 0.6, 0);
  f.stop_km("D", 0.9, 0);
  f.route("R", 3);
  f.trip("T1", "R", "S", "");
  f.trip("T2", "R", "S", "");
  trip_rows(f, "T1", {{"A", NONE, hms(8, 6)}, {"B", hms(8, 5), hms(8, 7)}, {"C", hms(8, 7), hms(8, 9)}});
  trip_rows(f, "T2",
            {{"A", hms(8, 0), hms(8, 0)}, {"B", hms(8, 0), hms(8, 0)}, {"C", hms(8, 0), NONE}, {"D", hms(8, 0), NONE}});
  const auto ns = run_notices(f);
  ASSERT_EQ(brief(ns),
            (Strings{"STM_008|08:05:00 < 08:06:00", "STM_029|0s", "STM_053|1 trips; max 4 consecutive stops"}));
  EXPECT_EQ(k6_fixture::render(ns[0]),
            "k6/STM_008#1|STM_008|T1|3|arrival_time|08:05:00 < 08:06:00|'R' hattı 'T1' 08:06 kalkışlı seferi: Alfa "
            "durağından (sıra 1) kalkış 08:06:00, Beta durağına (sıra 2) varış 08:05:00 — varış kalkıştan önce, zaman "
            "geriye gidiyor. (yön -)|arr=08:05:00|dep=08:06:00|dir=-|headsign=|hs_sep=|route=R|seq_a=1|seq_b=2|"
            "stop_a=A|stop_a_name=Alfa|stop_b=B|stop_b_name=Beta");
  EXPECT_EQ(ns[2].message,
            "route_id 'R' içinde 1 seferde ardışık duraklar aynı zaman değerini kullanıyor (en uzun seri: 4; örnek: "
            "'T2').");
  EXPECT_EQ(ns[2].line, 5u);

  Feed two;  // two equal times in a row are no pattern
  two.stop_km("A", 0, 0);
  two.stop_km("B", 0.3, 0);
  two.stop_km("C", 0.6, 0);
  trip_rows(two, "T", {{"A", hms(8, 0), hms(8, 0)}, {"B", hms(8, 0), hms(8, 1)}, {"C", hms(8, 3), hms(8, 3)}});
  EXPECT_EQ(brief(run_notices(two)), Strings{});
}

TEST(SpeedAndDuration, SegmentRules) {
  struct Case {
    const char* name;
    double km_b;  // north of A
    std::uint32_t dep_a, arr_b;
    std::uint32_t route_type;
    bool same_stop;
    Strings want;
  };
  const Case cases[] = {
      {"zero time off the minute", 0.3, hms(8, 0, 30), hms(8, 0, 30), 3, false, {"STM_020|0s (300m mesafe)"}},
      {"zero time within the minute far", 2.5, hms(8, 0), hms(8, 0), 3, false, {"STM_012|sıfır süre, 2.5 km"}},
      {"zero time within the minute near", 1.9, hms(8, 0), hms(8, 0), 3, false, {}},
      {"same place, two stops", 0, hms(8, 0), hms(8, 1), 3, false, {"STM_021|A → B"}},
      {"same stop twice", 0, hms(8, 0), hms(8, 1), 3, true, {"STM_035|A"}},
      {"short planned time", 0.1, hms(8, 0), hms(8, 0, 9), 3, false, {"STM_025|9s"}},
      {"ten seconds is enough", 0.1, hms(8, 0), hms(8, 0, 10), 3, false, {}},
      {"far for a bus", 51, hms(8, 0), hms(9, 0), 3, false, {"STM_026|51.0 km"}},
      {"not far for rail", 51, hms(8, 0), hms(9, 0), 2, false, {}},
      {"physically impossible", 5, hms(8, 0), hms(8, 0, 20), 3, false, {"STM_012|900 km/h"}},
  };
  for (const Case& c : cases) {
    Feed f;
    f.stop_km("A", 0, 0);
    f.stop_km("B", c.km_b, 0);
    f.route("R", c.route_type);
    f.trip("T", "R", "S", "");
    trip_rows(f, "T", {{"A", NONE, c.dep_a}, {c.same_stop ? "A" : "B", c.arr_b, NONE}});
    gtfs_config::ValidatorConfig cfg;
    cfg.min_trip_duration_sec = 0;
    const auto ns = run_notices(f, cfg);
    EXPECT_EQ(brief(ns), c.want) << c.name;
    if (std::string_view(c.name) == "zero time within the minute far") {
      EXPECT_EQ(ns[0].message,
                "trip_id 'T' 08:00 kalkışlı stop_sequence 1-2 arası geçiş süresi sıfır ama mesafe 2.5 km — aynı dakika "
                "içinde kapatılamaz (≥ 150 km/h gerekirdi, eşik 120 km/h).");
    }
    if (std::string_view(c.name) == "far for a bus") {
      EXPECT_EQ(ns[0].expected_value, "<= 50 km");
    }
  }
}

// Three trips over one 10 km segment on a 90 km/h limit, one of them twice
// faster: one route-level notice, and the trip with two bad segments gets
// its own summary.
TEST(SpeedAndDuration, OverLimitSegmentsAggregatePerRouteAndDirection) {
  Feed f;
  f.stop_km("A", 0, 0);
  f.stop_km("B", 10, 0);
  f.stop_km("C", 20, 0);
  f.route("R", 3);
  for (const char* t : {"T1", "T2", "T3"}) f.trip(t, "R", "S", "");
  trip_rows(f, "T1", {{"A", NONE, hms(8, 0)}, {"B", hms(8, 6), NONE}});
  trip_rows(f, "T2", {{"A", NONE, hms(9, 0)}, {"B", hms(9, 6, 30), NONE}});
  trip_rows(f, "T3", {{"A", NONE, hms(10, 0)}, {"B", hms(10, 5), hms(10, 5)}, {"C", hms(10, 10), NONE}});
  gtfs_config::ValidatorConfig cfg;
  cfg.max_speed_bus_kmh = 90;
  const auto ns = run_notices(f, cfg);
  ASSERT_EQ(brief(ns), (Strings{"OPR_008|120.0 km/h", "STM_014|92.3-120.0 km/h (A → B)", "STM_014|120.0 km/h (B → C)",
                                "STM_061|120 km/h (20.0 km)"}));
  EXPECT_EQ(k6_fixture::render(ns[0]),
            "k6/OPR_008#1|OPR_008|T3|7|-|120.0 km/h|'R' kodlu hattın - yönünde S çalışma takviminde 'T3' 10:00 "
            "kalkışlı seferindeki 2 bozuk segmentte en yüksek hız 120.0 km/h — eşik 90 km/h.|bad_seg_0_a=A|"
            "bad_seg_0_b=B|bad_seg_1_a=B|bad_seg_1_b=C|dep_suffix= (10:00)|departure=10:00");
  EXPECT_EQ(k6_fixture::render(ns[1]),
            "k6/STM_014#2|STM_014|R:-:A→B|3|arrival_time|92.3-120.0 km/h (A → B)|'R' kodlu hattın - yönünde durak "
            "sırası 1-2 arası hız eşiği 3 seferde aşılıyor — 92.3-120.0 km/h, eşik 90 km/h. Tek segment, tek kök "
            "neden: seferler ayrı ayrı listelenmez.|direction_id=-|route_id=R|route_label=R|speed_max=120.0|"
            "speed_min=92.3|stop_a=A|stop_b=B|trip_count=3|trips=T1,T2,T3");
  EXPECT_EQ(ns[2].message,
            "'R' kodlu hattın - yönünde 'T3' seferinde durak sırası 2-3 arası hız 120.0 km/h — eşik 90 km/h.");
  EXPECT_EQ(ns[3].entity_id, "R:-:A→C");
  EXPECT_EQ(ns[3].expected_value, "<= 90 km/h");
}

TEST(SpeedAndDuration, LoopTripCountsOccurrencesAndListsTwelveTrips) {
  Feed f;
  f.stop_km("A", 0, 0);
  f.stop_km("B", 5, 0);
  for (int t = 0; t < 15; ++t) {
    const std::string id = fmt::format("T{:02}", 14 - t);
    trip_rows(
        f, id,
        {{"A", NONE, hms(8, 0)}, {"B", hms(8, 2), hms(8, 2)}, {"A", hms(8, 4), hms(8, 4)}, {"B", hms(8, 6), NONE}});
  }
  const auto ns = run_notices(f);
  const Notice* seg = nullptr;
  for (const auto& n : ns)
    if (n.rule_id == "STM_014" && n.entity_id == "T00:-:A→B") seg = &n;
  ASSERT_NE(seg, nullptr);  // trips missing from trips.txt are their own route key
  Feed loop;
  loop.stop_km("A", 0, 0);
  loop.stop_km("B", 5, 0);
  trip_rows(loop, "L",
            {{"A", NONE, hms(8, 0)}, {"B", hms(8, 2), hms(8, 2)}, {"A", hms(8, 4), hms(8, 4)}, {"B", hms(8, 6), NONE}});
  for (const auto& n : run_notices(loop))
    if (n.rule_id == "STM_014" && n.entity_id == "L:-:A→B") {
      EXPECT_NE(n.message.find("2 seferde"), std::string::npos) << n.message;
      EXPECT_EQ(n.details->at("trip_count"), "1");
    }
  Feed many;
  many.stop_km("A", 0, 0);
  many.stop_km("B", 5, 0);
  many.route("R", 3);
  for (int t = 0; t < 15; ++t) {
    const std::string id = fmt::format("T{:02}", 14 - t);
    many.trip(id, "R", "S", "");
    trip_rows(many, id, {{"A", NONE, hms(8, 0)}, {"B", hms(8, 2), NONE}});
  }
  const auto ms = run_notices(many);
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].details->at("trips"), "T00,T01,T02,T03,T04,T05,T06,T07,T08,T09,T10,T11");
  EXPECT_EQ(ms[0].details->at("trip_count"), "15");
}

// A trip whose rows lie apart in the file is reported once, by its first
// line, before the pass's other findings; a trip whose rows the read already
// found out of order is left to that finding.
TEST(SpeedAndDuration, TripsSpreadOverTheFileComeFirstByLine) {
  Feed f;
  f.stop_km("A", 0, 0);
  f.stop_km("B", 1, 0);
  // Lines: Z at 2-3 and 9, Y at 4-5 and 8, X at 6-7 (together), W at 10 and 12.
  f.stop_times("Z", {{"A", 1, 2, hms(8, 0)}, {"B", 2, 3, hms(8, 2)}, {"A", 3, 9, hms(8, 4)}});
  f.stop_times("Y", {{"A", 1, 4, hms(8, 0)}, {"B", 2, 5, hms(8, 2)}, {"A", 3, 8, hms(8, 4)}});
  f.stop_times("X", {{"A", 1, 6, hms(8, 0)}, {"B", 2, 7, hms(8, 2)}});
  f.stop_times("W", {{"A", 1, 10, hms(8, 0)}, {"B", 2, 12, hms(8, 2)}});
  f.r.stop_times_index.unsorted_seq.push_back({platform::SmallStr("W"), 2, 1, 12});
  const auto ns = run_notices(f);
  std::vector<std::string> spread;
  for (const auto& n : ns)
    if (n.rule_id == "STM_036") spread.push_back(*n.entity_id + "@" + std::to_string(*n.line));
  EXPECT_EQ(spread, (std::vector<std::string>{"Z@2", "Y@4"}));
  ASSERT_FALSE(ns.empty());
  EXPECT_EQ(ns[0].rule_id, "STM_036");
  EXPECT_EQ(ns[0].message,
            "'Z' seferinin stop_times satırları dosyada dağınık (trip_id'ye göre gruplu değil); 2–9 arasına yayılmış.");
}

// The path through the stops bounds every straight distance: a stop without
// a position breaks it, so the pair across it is still measured; a trip
// whose every stretch is within the limit has no distant pair.
TEST(SpeedAndDuration, DistantPairsAcrossStopsWithoutPosition) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    Strings want;
  };
  const std::vector<Case> cases = {
      {"a stop without position between",
       {{"A", NONE, hms(8, 0)}, {"X", NONE, NONE}, {"Z", hms(8, 15), NONE}},
       {"STM_061|160 km/h (40.0 km)"}},
      {"within the limit all along",
       {{"A", NONE, hms(8, 0)}, {"B", hms(8, 12), hms(8, 12)}, {"Z", hms(8, 24), NONE}},
       {}},
  };
  for (const Case& c : cases) {
    Feed f;
    f.stop_km("A", 0, 0);
    f.stop_km("B", 20, 0);
    f.stop_km("Z", 40, 0);
    trip_rows(f, "T", c.rows);
    EXPECT_EQ(brief(run_notices(f)), c.want) << c.name;
  }
}

// Rows without arrivals between two distant stops do not hide the pair, and
// a long run of them is jumped over rather than scanned for every start row.
TEST(SpeedAndDuration, DistantPairsAcrossRowsWithoutArrivals) {
  for (const std::size_t gap : {std::size_t{1}, std::size_t{20000}}) {
    Feed f;
    f.stop_km("A", 0, 0);
    f.stop_km("M", 1, 0);
    f.stop_km("Z", 40, 0);
    std::vector<Row> rows{{"A", NONE, hms(8, 0)}};
    for (std::size_t k = 0; k < gap; ++k) rows.push_back({"M", NONE, NONE});
    rows.push_back({"Z", hms(8, 15), NONE});
    trip_rows(f, "T", rows);
    const auto ns = run_notices(f);
    ASSERT_EQ(brief(ns), (Strings{"STM_061|160 km/h (40.0 km)"})) << gap;
    EXPECT_EQ(
        ns[0].message,
        fmt::format("'T' kodlu hattın - yönünde 'T' seferi: stop_sequence 1 ile {} arası 40.0 km kuş uçuşu "
                    "mesafeyi 160 km/h ile kapatıyor (eşik 120 km/h) — duraklar ardışık değil, ara segmentler tek "
                    "tek makul görünse de bütün imkânsız.",
                    gap + 2));
  }
  Feed small;  // a 9 km trip is never searched
  small.stop_km("A", 0, 0);
  small.stop_km("M", 1, 0);
  small.stop_km("Z", 9, 0);
  trip_rows(small, "T", {{"A", NONE, hms(8, 0)}, {"M", NONE, NONE}, {"Z", hms(8, 3), NONE}});
  EXPECT_EQ(brief(run_notices(small)), Strings{});
}

// A trip is ruled out before the search only when no pair of its rows can
// be run too fast even along the path through the stops: each case sits on
// an edge of that test (a pair at or one second past the limit, an arrival
// one second after a departure, runs of rows at the departure's time, times
// going back, a path too fast whose straight line is not).
TEST(SpeedAndDuration, DistantPairsNextToTheTripWideBound) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    Strings want;
  };
  const auto at = [](int h, int m, int s = 0) { return Row{"", hms(h, m, s), hms(h, m, s)}; };
  const auto on = [](const char* stop, Row r) {
    r.stop = stop;
    return r;
  };
  std::vector<Row> long_run{{"A", NONE, hms(8, 0)}};
  for (int k = 0; k < 20; ++k) long_run.push_back(on("M", at(8, 0)));
  long_run.push_back({"Z", hms(8, 15), NONE});
  const std::vector<Case> cases = {
      {"the pair at the limit", {{"A", NONE, hms(8, 0)}, on("B", at(8, 10)), {"Z", hms(8, 20), NONE}}, {}},
      {"the pair one second past the limit",
       {{"A", NONE, hms(8, 0)}, on("B", at(8, 10)), {"Z", hms(8, 19, 59), NONE}},
       {"STM_014|120.2 km/h (B → Z)", "STM_061|120 km/h (40.0 km)"}},
      {"a pair past the limit beyond the first arrival after the departure",
       {{"A", NONE, hms(8, 0)}, on("B", at(8, 5)), on("C", at(8, 16)), {"Z", hms(8, 19), NONE}},
       {"OPR_008|360.0 km/h", "STM_014|240.0 km/h (A → B)", "STM_014|360.0 km/h (C → Z)",
        "STM_061|126 km/h (40.0 km)"}},
      {"an arrival one second after the departure",
       {{"A", NONE, hms(8, 0)}, on("A", at(8, 0)), {"Z", hms(8, 0, 1), NONE}},
       {"STM_029|1s", "STM_025|1s", "STM_012|144000 km/h", "STM_061|144000 km/h (40.0 km)"}},
      {"a long run of rows at the departure's time",
       long_run,
       {"STM_053|1 trips; max 21 consecutive stops", "STM_014|156.0 km/h (M → Z)", "STM_061|160 km/h (40.0 km)"}},
      {"times going back before a far stop",
       {{"A", NONE, hms(8, 10)}, on("B", at(8, 0)), {"Z", hms(8, 20), NONE}},
       {"STM_008|08:00:00 < 08:10:00", "STM_061|240 km/h (40.0 km)"}},
      {"a path too fast along a straight line within the limit",
       {{"A", NONE, hms(8, 0)}, on("W", at(8, 6)), {"N", hms(8, 12), NONE}},
       {"OPR_008|141.4 km/h", "STM_014|141.4 km/h (A → W)", "STM_014|141.3 km/h (W → N)"}},
  };
  for (const Case& c : cases) {
    Feed f;
    f.stop_km("A", 0, 0);
    f.stop_km("M", 1, 0);
    f.stop_km("B", 20, 0);
    f.stop_km("C", 22, 0);
    f.stop_km("Z", 40, 0);
    f.stop_km("W", 10, 10);
    f.stop_km("N", 20, 0.0001);
    trip_rows(f, "T", c.rows);
    EXPECT_EQ(brief(run_notices(f)), c.want) << c.name;
  }
}

TEST(SpeedAndDuration, AlongShapeDistanceWhenPlausible) {
  struct Case {
    std::vector<std::pair<double, double>> shape;
    Strings want;
    double b_km = 10;             // stop B lies this far north of stop A
    std::uint32_t seconds = 300;  // from A to B
    double limit = 125;
  };
  // Stops 10 km apart in 5 minutes under a 150 km/h limit: 120 km/h straight.
  const Case cases[] = {
      {{{0, 0}, {10, 0}}, {}},
      {{{0, 0}, {5, 3}, {10, 0}}, {"STM_014|139.9 km/h (A → B)"}},
      {{{0, 0}, {0, 30}, {10, 30}, {10, 0}}, {}},  // 70 km along the shape: ignored
      // Nearly three times the straight distance still counts.
      {{{0, 0}, {5, 14}, {10, 0}}, {"STM_014|356.6 km/h (A → B)"}},
      // 30 m straight, 124 m along: counted, as the floor of 50 m lets it be.
      {{{0, 0}, {0.015, 0.06}, {0.03, 0}}, {"STM_029|10s", "STM_014|44.5 km/h (A → B)"}, 0.03, 10, 44},
  };
  for (const Case& c : cases) {
    Feed f;
    f.stop_km("A", 0, 0);
    f.stop_km("B", c.b_km, 0);
    f.route("R", 3);
    f.trip("T", "R", "S", "SH");
    f.shape_km("SH", c.shape);
    trip_rows(f, "T", {{"A", NONE, hms(8, 0)}, {"B", hms(8, 0) + c.seconds, NONE}});
    gtfs_config::ValidatorConfig cfg;
    cfg.max_speed_bus_kmh = c.limit;
    EXPECT_EQ(brief(run_notices(f, cfg)), c.want);
  }
}

}  // namespace

namespace {

// 12,000 trips of 40 rows: more rows than one part of the pass holds, so the
// trips are split; every trip has one too-fast segment (5 km in two minutes)
// and one very short hop, and every third trip repeats a time three times.
TEST(SpeedAndDuration, ASplitPassAggregatesAndNumbersAsOnePass) {
  Feed f;
  for (int s = 0; s < 40; ++s) f.stop_km(fmt::format("S{:02}", s), s == 20 ? 15.0 : s * 0.5, 0);
  f.route("R", 3);
  constexpr int TRIPS = 12'000;
  for (int t = TRIPS - 1; t >= 0; --t) {  // the pass walks trips in byte order, not file order
    const std::string id = fmt::format("T{:05}", t);
    f.trip(id, "R", "S", "");
    std::vector<Row> rows;
    std::uint32_t when = hms(5, 0) + static_cast<std::uint32_t>(t % 100) * 60;
    for (int s = 0; s < 40; ++s) {
      rows.push_back({fmt::format("S{:02}", s), when, when});
      const bool hold = t % 3 == 0 && (s == 30 || s == 31);
      when += hold ? 0 : (s == 19 || s == 20) ? 120 : (s == 35 ? 5 : 120);
    }
    trip_rows(f, id, rows);
  }
  const auto ns = run_notices(f);
  std::size_t stm014 = 0, stm025 = 0, stm053 = 0;
  std::string previous_trip;
  for (std::size_t i = 0; i < ns.size(); ++i) {
    ASSERT_EQ(ns[i].id, fmt::format("k6/{}#{}", ns[i].rule_id, i + 1));
    if (ns[i].rule_id == "STM_025") {
      ++stm025;
      EXPECT_LT(previous_trip, *ns[i].entity_id);
      previous_trip = *ns[i].entity_id;
    }
    if (ns[i].rule_id == "STM_014" && ns[i].entity_id == "R:-:S19→S20") {
      ++stm014;
      EXPECT_EQ(ns[i].details->at("trip_count"), std::to_string(TRIPS));
      EXPECT_EQ(ns[i].details->at("trips"),
                "T00000,T00001,T00002,T00003,T00004,T00005,T00006,T00007,T00008,"
                "T00009,T00010,T00011");
    }
    if (ns[i].rule_id == "STM_053") {
      ++stm053;
      EXPECT_EQ(ns[i].observed_value, "4000 trips; max 3 consecutive stops");
      // The example is the trip whose first row comes first in the file.
      EXPECT_NE(ns[i].message.find("örnek: 'T11997'"), std::string::npos) << ns[i].message;
    }
  }
  EXPECT_EQ(stm014, 1u);
  EXPECT_EQ(stm025, static_cast<std::size_t>(TRIPS));
  EXPECT_EQ(stm053, 1u);
}

}  // namespace
