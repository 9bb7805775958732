/*
 * Feeds small in-memory records to check_route_trip_quality and pins the notices that come back. A
 * test fills the Quality fixture with routes, trips, stops, agencies and calendar dates, then asks
 * for one rule; the fixture rebuilds the stop times index, runs the whole check and keeps the
 * notices of that rule as short strings. Several tests are tables whose cases start from a fresh
 * fixture, so records of one case can't touch the next. The last test looks at the notices of the
 * whole check together and so fixes their order and numbering.
 */
#include "pipeline/src/k6_analytics/route_trip_quality.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/records.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
namespace k2 = gtfs_pipeline::k2;
using k6_fixture::Call;
using k6_fixture::Feed;
using k6_fixture::NO_SEQ;
using Notices = std::vector<std::string>;

// Seconds since the start of the service day, with no wrap at 24 hours: hms(25, 40) is 92400, a
// departure after midnight.
constexpr std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) { return h * 3600 + m * 60 + s; }

// The records of a feed and the derived calendar, filled directly without parsing any text. The
// helpers append in file order, which matters: line numbers follow from it, and where an id is
// listed twice the later record can win.
struct Quality {
  Feed f;
  gtfs_pipeline::k5_derived::DerivedData derived;

  void agency(std::optional<std::string> id, std::string url) {
    k2::agency::AgencyRecord a;
    a.agency_id = std::move(id);
    a.agency_url = std::move(url);
    f.r.agency.push_back(std::move(a));
  }
  // The returned reference points into the routes vector, so finish with it before adding another
  // route: a further push_back may move the records.
  k2::routes::RouteRecord& route(std::string id, std::optional<std::string> short_name = std::nullopt,
                                 std::optional<std::string> long_name = std::nullopt) {
    k2::routes::RouteRecord rt;
    rt.route_id = std::move(id);
    rt.route_short_name = std::move(short_name);
    rt.route_long_name = std::move(long_name);
    rt.line = f.r.routes.size() + 2;
    f.r.routes.push_back(std::move(rt));
    return f.r.routes.back();
  }
  // Texts go through the feed's own intern tables, so the record holds values that mean something
  // only together with f.r.trip_intern. An argument left out is passed on as the empty string.
  void trip(std::string_view id, std::string_view route, std::string_view service = "", std::string_view headsign = "",
            std::string_view short_name = "") {
    auto& ti = f.r.trip_intern;
    k2::trips::TripRecord t;
    t.trip_id = platform::SmallStr(id);
    t.route_id = test_support::intern(ti.route_id, route);
    t.service_id = test_support::intern(ti.service_id, service);
    t.trip_headsign = test_support::intern(ti.trip_headsign, headsign);
    t.trip_short_name = test_support::intern(ti.trip_short_name, short_name);
    t.line = f.r.trips.size() + 2;
    f.r.trips.push_back(std::move(t));
  }
  // Appends the typed record through the Feed, then gives it raw row cells, as the parent station
  // is supplied by column name and not as a typed field.
  void stop(std::string id, std::string name, std::string parent = "") {
    f.stop(id, std::nullopt, std::nullopt, name);
    auto& s = f.r.stops.back();
    const std::vector<std::string> header{"stop_id", "parent_station"};
    s.raw.columns = k2::row_access::ColumnTable::from_header(header);
    // The cells must stand in the order of the header above. The parent is stored as given, so
    // spaces around it reach the check.
    s.raw.cells = {platform::SmallStr(id), platform::SmallStr(parent)};
  }
  // Indexing the calendar creates the entry even for an empty list, so a service can be known and
  // still have no dates, unlike a service that was never passed here.
  void dates(const std::string& service, std::vector<std::uint32_t> ds) {
    k6_fixture::fill_dates(derived.calendar[service], std::move(ds));
  }

  // Builds the index from the records as they are now and starts the counter at 0, so a test may
  // change the fixture between two calls and still get numbers from 1.
  std::vector<gtfs_core::notice::Notice> notices() const {
    const StopTimesIndex st = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
    std::vector<gtfs_core::notice::Notice> out;
    std::uint32_t counter = 0;
    check_route_trip_quality(f.r, derived, st, out, counter);
    return out;
  }
  // "RULE|entity|line|field|observed|message", for the given rule only.
  Notices run(std::string_view rule) const {
    Notices out;
    for (const auto& n : notices())
      if (n.rule_id == rule) {
        // Cuts everything up to and including the second bar, so the string starts with the
        // entity, as in "R2|-|-|-|...".
        const std::string s = k6_fixture::render(n);
        out.push_back(s.substr(s.find('|', s.find('|') + 1) + 1));
      }
    return out;
  }
};

// Trips are grouped by route_id. R1 and R3 have one trip, R2 and RX have two, and the trip with an
// empty route_id joins no group. A route is inactive when none of its trips runs on a date,
// whether the service has no dates, is unknown or is empty.
TEST(RouteTripQuality, SingleTripAndInactiveRoutes) {
  Quality q;
  q.route("R1", "1");
  q.route("R2", std::nullopt, "Long");
  q.route("R3", "");
  q.trip("T1", "R1", "WEEK");     // one trip, active
  q.trip("T2", "R2", "NODATES");  // two trips, neither active
  q.trip("T3", "R2", "UNKNOWN");  //
  q.trip("T4", "R3");             // one trip without service
  q.trip("T5", "RX", "WEEK");     // route missing from routes.txt
  q.trip("T6", "RX", "WEEK");     //
  q.trip("T7", "", "WEEK");       // no route: not grouped
  q.dates("WEEK", {20240101});
  q.dates("NODATES", {});

  // Formatted by hand so that the file and the service_id are pinned too; "-" marks the missing
  // service of T4.
  const auto all = q.notices();
  Notices single;
  for (const auto& n : all)
    if (n.rule_id == "TRP_013")
      single.push_back(fmt::format("{}|{}|{}|{}|{}|{}", *n.entity_id, *n.file, *n.line, *n.observed_value,
                                   n.service_id.value_or("-"), n.message));
  // The label in the message is the short name where there is one ('1') and the route_id where it
  // is empty ('R3').
  EXPECT_EQ(single, (Notices{"R1|trips.txt|2|1|WEEK|'1' hattında yalnızca 1 sefer var — düşük frekans sinyali.",
                             "R3|trips.txt|5|1|-|'R3' hattında yalnızca 1 sefer var — düşük frekans sinyali."}));
  // R2 has a long name, yet the text calls it by its id: the long name is no substitute for a
  // missing short name here.
  EXPECT_EQ(q.run("RTS_016"), (Notices{"R2|-|-|-|'R2' hattının hiçbir seferinde aktif takvim günü yok.",
                                       "R3|-|-|-|'R3' hattının hiçbir seferinde aktif takvim günü yok."}));

  // Without any calendar data every route with trips is inactive.
  q.derived.calendar.clear();
  // The four are R1, R2, R3 and RX. RX counts although routes.txt has no such record, and T7
  // without a route adds nothing.
  EXPECT_EQ(q.run("RTS_016").size(), 4u);
}

// A trip is reported when it has neither headsign nor short name and its route offers no name
// either. T2 is spared by a long route name, T3 by a short one, T4 by its headsign and T5 by its
// own short name; a route that is missing from routes.txt offers none.
TEST(RouteTripQuality, TripsWithoutAnyName) {
  Quality q;
  q.route("NONAME");
  q.route("LONG", std::nullopt, "Uzun Ad");
  q.route("SHORT", "7");
  q.route("LATER", "9");
  q.route("LATER", "");  // the later record of the id counts
  q.trip("T1", "NONAME");
  q.trip("T2", "LONG");
  q.trip("T3", "SHORT");
  q.trip("T4", "NONAME", "", "Merkez");
  q.trip("T5", "NONAME", "", "", "101");
  q.trip("T6", "MISSING");
  q.trip("T7", "LATER");
  // The first row's departure goes into the message and stays past 24 hours: 92400 seconds reads
  // 25:40.
  q.f.stop_times("T1", {{"A", 1, 2, hms(25, 40)}, {"B", 2, 3, hms(25, 50)}});
  // The first row has no time, so the text carries no departure; the 08:00 of the second row is
  // not used in its place.
  q.f.stop_times("T6", {{"A", 1, 4, k2::stop_times::NO_TIME}, {"B", 2, 5, hms(8, 0)}});
  EXPECT_EQ(q.run("TRP_011"),
            (Notices{"T1|2|trip_headsign|-|'NONAME' hattının 25:40 kalkışlı seferinde yön adı (trip_headsign) ve kısa "
                     "ad girilmemiş — yolcu bilgisi yok.",
                     "T6|7|trip_headsign|-|'MISSING' hattının seferinde yön adı (trip_headsign) ve kısa ad girilmemiş "
                     "— yolcu bilgisi yok.",
                     "T7|8|trip_headsign|-|'LATER' hattının seferinde yön adı (trip_headsign) ve kısa ad girilmemiş — "
                     "yolcu bilgisi yok."}));

  // With no route records whatever, the trip is still reported, just like T6 with its missing
  // route.
  Quality no_routes;
  no_routes.trip("T", "R");
  EXPECT_EQ(no_routes.run("TRP_011").size(), 1u);
}

// The headsign is compared with stop names without regard to letter case or outer spaces. A match
// with the last stop is fine, a match earlier on the way is reported. Two things silence it: first
// and last stop in one station, and a matching station that the trip leaves and comes back to.
TEST(RouteTripQuality, HeadsignNamingAStopOnTheWay) {
  struct Case {
    const char* name;
    const char* headsign;
    std::vector<Call> calls;
    Notices expected;
  };
  // The first case alone gives its first call a time, hence the 08:05 here and no clock in the
  // other texts. The observed value is the trimmed "Beta", not the padded headsign.
  const std::string beta =
      "T|2|trip_headsign|Beta|'H1' hattının 08:05 kalkışlı seferinde yön adı 'Beta' terminal "
      "durak değil, ara durak adıyla eşleşiyor.";
  // In the case with a second candidate, station DS is visited at 2 and again at 4 with B between,
  // so both Delta stops drop out; stop E at 5, named "delta" and in no station, is visited once
  // and is reported. With D1 and D2 next to each other the two rows form one visit, and Delta is
  // reported.
  const Case cases[] = {
      {"intermediate stop", "  Beta ", {{"A", 1, 0, hms(8, 5)}, {"B", 2}, {"C", 3}}, {beta}},
      {"first stop",
       "alpha",
       {{"A", 1}, {"B", 2}, {"C", 3}},
       {"T|2|trip_headsign|alpha|'H1' hattının seferinde yön adı 'alpha' terminal durak değil, ara durak adıyla "
        "eşleşiyor."}},
      {"terminus in another case", "GAMMA", {{"A", 1}, {"B", 2}, {"C", 3}}, {}},
      {"terminus by stop_sequence, not by file order", "Gamma", {{"A", 1}, {"C", 3}, {"B", 2}}, {}},
      {"missing sequences: the later row is last", "Beta", {{"A"}, {"C"}, {"B"}}, {}},
      {"circular within one station", "Beta", {{"A", 1}, {"B", 2}, {"A2", 3}}, {}},
      {"station visited twice is not a destination", "Delta", {{"A", 1}, {"D1", 2}, {"B", 3}, {"D2", 4}, {"C", 5}}, {}},
      {"station visited twice in one run counts once",
       "Delta",
       {{"A", 1}, {"D1", 2}, {"D2", 3}, {"C", 4}},
       {"T|2|trip_headsign|Delta|'H1' hattının seferinde yön adı 'Delta' terminal durak değil, ara durak adıyla "
        "eşleşiyor."}},
      {"a second candidate after one visited twice",
       "Delta",
       {{"A", 1}, {"D1", 2}, {"B", 3}, {"D2", 4}, {"E", 5}, {"C", 6}},
       {"T|2|trip_headsign|Delta|'H1' hattının seferinde yön adı 'Delta' terminal durak değil, ara durak adıyla "
        "eşleşiyor."}},
      {"no stop of that name", "Omega", {{"A", 1}, {"B", 2}, {"C", 3}}, {}},
      {"one row only", "Beta", {{"B", 1}}, {}},
      {"blank headsign", "   ", {{"A", 1}, {"B", 2}, {"C", 3}}, {}},
  };
  for (const Case& c : cases) {
    Quality q;
    q.route("R", "H1");
    q.stop("A", "Alpha", "P");
    // The spaces around P must be trimmed for A and A2 to share a station; otherwise the circular
    // case would report Beta.
    q.stop("A2", "Alpha 2", " P ");
    q.stop("B", "Beta");
    q.stop("C", "Gamma");
    q.stop("D1", "Delta", "DS");
    q.stop("D2", "Delta", "DS");
    // Same name as D1 and D2 apart from letter case, but without a parent, so it stands as a place
    // of its own.
    q.stop("E", "delta");
    q.trip("T", "R", "", c.headsign);
    q.f.stop_times("T", c.calls);
    EXPECT_EQ(q.run("TRP_020"), c.expected) << c.name;
  }
}

// A stop_id that stops.txt lists twice: its last named record gives the
// name, its last record with a parent_station the station; a name that only
// an earlier record held is no stop's name.
TEST(RouteTripQuality, HeadsignAgainstAStopListedTwice) {
  struct Case {
    const char* name;
    const char* headsign;
    // A plain function pointer, so the lambdas below must stay without captures to convert to it.
    void (*listed_again)(Quality&);
    bool reported;
  };
  const auto renamed = [](Quality& q) { q.stop("B", "Zeta"); };
  const auto unnamed = [](Quality& q) {
    q.stop("B", "Zeta");
    // The helper insists on a name, so it is taken away afterwards. Zeta then exists nowhere, and
    // B keeps Beta from its first record.
    q.f.r.stops.back().stop_name = std::nullopt;
  };
  // The terminus joins the first stop's station, then a record without a
  // parent keeps it there.
  const auto terminus_in_station = [](Quality& q) {
    q.stop("C", "Gamma", "P");
    q.stop("C", "Gamma");
  };
  // In the last case C ends up in station P, the station of A. The trip then counts as circular,
  // and Beta in the middle goes unreported.
  const Case cases[] = {
      {"the later name counts", "Zeta", renamed, true},
      {"the earlier name is gone", "Beta", renamed, false},
      {"a record without a name keeps the name", "Beta", unnamed, true},
      {"a record without a name adds none", "Zeta", unnamed, false},
      {"the terminus's station from an earlier record", "Beta", terminus_in_station, false},
  };
  for (const Case& c : cases) {
    Quality q;
    q.route("R", "H1");
    q.stop("A", "Alpha", "P");
    q.stop("B", "Beta");
    q.stop("C", "Gamma");
    // Must come after the three first records, since the tests are about what a later record of
    // the same stop_id changes.
    c.listed_again(q);
    q.trip("T", "R", "", c.headsign);
    q.f.stop_times("T", {{"A", 1}, {"B", 2}, {"C", 3}});
    EXPECT_EQ(q.run("TRP_020").size(), c.reported ? 1u : 0u) << c.name;
  }
}

// The two addresses are compared as plain text, with no normalising of slash, case or port. The
// agency is found by agency_id; if that fails, a feed with a single agency falls back to it. With
// two agencies there is no fallback, even when both have the same URL or one has no id. An empty
// route_url is not reported, although it equals an empty agency_url.
TEST(RouteTripQuality, RouteUrlEqualToTheAgencyUrl) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::optional<std::string>, std::string>> agencies;
    std::optional<std::string> agency_id;
    std::string route_url;
    bool reported;
  };
  const Case cases[] = {
      {"sole agency, same text", {{std::nullopt, "https://a.org/"}}, std::nullopt, "https://a.org/", true},
      {"trailing slash differs", {{std::nullopt, "https://a.org/"}}, std::nullopt, "https://a.org", false},
      {"letter case differs", {{std::nullopt, "https://a.org/"}}, std::nullopt, "https://A.org/", false},
      {"default port differs", {{std::nullopt, "https://a.org/"}}, std::nullopt, "https://a.org:443/", false},
      {"by agency_id", {{"A", "https://a.org"}, {"B", "https://b.org"}}, "B", "https://b.org", true},
      {"other agency's address", {{"A", "https://a.org"}, {"B", "https://b.org"}}, "A", "https://b.org", false},
      {"no agency_id among two agencies",
       {{"A", "https://a.org"}, {"B", "https://a.org"}},
       std::nullopt,
       "https://a.org",
       false},
      {"unknown agency_id falls back to the sole agency", {{"A", "https://a.org"}}, "X", "https://a.org", true},
      {"empty agency_id falls back to the sole agency", {{"A", "https://a.org"}}, "", "https://a.org", true},
      {"route without agency_id among two agencies, one of them without id",
       {{std::nullopt, "https://a.org"}, {"B", "https://b.org"}},
       std::nullopt,
       "https://a.org",
       false},
      {"empty route_url", {{std::nullopt, ""}}, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    Quality q;
    for (const auto& [id, url] : c.agencies) q.agency(id, url);
    // The reference is used up before anything else is added to the routes, so it stays valid.
    auto& r = q.route("R", "5");
    r.agency_id = c.agency_id;
    r.route_url = c.route_url;
    const Notices expected =
        c.reported ? Notices{fmt::format(
                         "R|2|route_url|{0}|'5' hattının route_url değeri acente URL'siyle aynı: '{0}'.", c.route_url)}
                   : Notices{};
    EXPECT_EQ(q.run("RTS_020"), expected) << c.name;
  }
}

// The short name must occur in the long one, ignoring case, with no letter or digit directly
// beside it. In "aaa aa" the places 0 and 1 fail because an "a" adjoins them, and place 4
// succeeds; "aaa" has only the two failing places. A short name of one character is reported when
// it equals the whole long name, but not when it is a word inside it.
TEST(RouteTripQuality, LongNameRepeatingTheShortName) {
  struct Case {
    const char* short_name;
    const char* long_name;
    bool reported;
  };
  const Case cases[] = {
      {"10", "Hat 10", true},
      {"10", "Hat 100", false},    // a digit follows
      {"10", "210 Hat", false},    // a digit precedes
      {"a", "A", true},            // equal ignoring case
      {"A", "A Hattı", false},     // one character only
      {"S1", "s1-Ekspres", true},  // the hyphen is no word character
      {"10", "Hat 10ş", false},    // a letter outside ASCII follows
      {"10", "Hat_10", true},      // the underscore is no word character
      {"aa", "aaa aa", true},      // the search resumes inside a failed occurrence
      {"aa", "aaa", false},        //
      {"ÇK", "Hat çk", true},      // Unicode lower case
      {"12", "Hat ١٢12", false},   // Arabic-Indic digits are numeric
      {"M2", "Yenikapı - Hacıosman", false},
  };
  for (const Case& c : cases) {
    Quality q;
    q.route("R", c.short_name, c.long_name);
    // This message names the route by its id, 'R', where the other rules prefer the short name.
    const Notices expected =
        c.reported ? Notices{fmt::format("R|2|route_long_name|{0}|'R' hattının uzun adı '{0}', kısa adı '{1}' zaten "
                                         "içeriyor.",
                                         c.long_name, c.short_name)}
                   : Notices{};
    EXPECT_EQ(q.run("RTS_022"), expected) << c.short_name << " / " << c.long_name;
  }
  // Neither route may be reported: the first has matching names but an empty route_id, the second
  // an empty long name.
  Quality unnamed;
  unnamed.route("", "10", "Hat 10");
  unnamed.route("R", "10", "");
  EXPECT_TRUE(unnamed.run("RTS_022").empty());
}

// One flexible stop_times row. The line ties the window to its row, and a null location_id or
// location_group_id leaves that field unset.
struct Window {
  std::uint32_t line;
  std::uint32_t start;
  std::uint32_t end;
  std::optional<std::uint32_t> pickup_type = std::nullopt;
  std::optional<std::uint32_t> drop_off_type = std::nullopt;
  const char* location_id = "Z";
  const char* location_group_id = nullptr;
};

// Splits seconds into hours, minutes and seconds without wrapping the hours: 32399 becomes 8, 539
// % 60 = 59 and 59.
k2::common::GtfsTime clock(std::uint32_t t) { return {t / 3600, t / 60 % 60, t % 60}; }

TEST(RouteTripQuality, OverlappingFlexWindows) {
  struct Case {
    const char* name;
    std::vector<Window> windows;
    Notices expected;
  };
  const std::string at =
      "T|{}|start_pickup_drop_off_window|-|trip_id 'T' için zone '{}' içinde aynı biniş/iniş "
      "rolüyle örtüşen pickup/drop-off pencereleri var.";
  // The template is an ordinary string, which fmt can't check while compiling, hence fmt::runtime.
  const auto notice = [&](std::uint32_t line, const char* zone) { return fmt::format(fmt::runtime(at), line, zone); };
  const Case cases[] = {
      {"windows that only touch", {{2, hms(8, 0), hms(9, 0)}, {3, hms(9, 0), hms(10, 0)}}, {}},
      {"overlap", {{2, hms(8, 0), hms(9, 0)}, {3, hms(8, 59, 59), hms(10, 0)}}, {notice(3, "Z")}},
      {"pickup-only against drop-off-only", {{2, hms(8, 0), hms(9, 0), 0, 1}, {3, hms(8, 30), hms(9, 30), 1, 0}}, {}},
      {"several overlapping pairs, one notice, the later row by start",
       {{4, hms(8, 30), hms(9, 30)}, {2, hms(8, 0), hms(9, 0)}, {3, hms(8, 45), hms(9, 0)}},
       {notice(4, "Z")}},
      {"the overlap is with a window further back",
       {{2, hms(8, 0), hms(12, 0), 0, 1}, {3, hms(8, 30), hms(8, 45), 1, 0}, {4, hms(11, 0), hms(11, 30), 0, 1}},
       {notice(4, "Z")}},
      {"different zones", {{2, hms(8, 0), hms(9, 0), {}, {}, "Z"}, {3, hms(8, 30), hms(9, 30), {}, {}, "Y"}}, {}},
      {"location group when there is no location",
       {{2, hms(8, 0), hms(9, 0), {}, {}, nullptr, "G"}, {3, hms(8, 30), hms(9, 30), {}, {}, nullptr, "G"}},
       {notice(3, "G")}},
      {"rows without a zone are left out",
       {{2, hms(8, 0), hms(9, 0), {}, {}, nullptr}, {3, hms(8, 30), hms(9, 30), {}, {}, nullptr}},
       {}},
  };
  for (const Case& c : cases) {
    Quality q;
    q.route("R", "1");
    q.trip("T", "R");
    std::vector<Call> calls;
    // Rows without stop or sequence; the line is what connects them to their flex data.
    for (const Window& w : c.windows) calls.push_back({"", NO_SEQ, w.line});
    q.f.stop_times("T", calls);
    for (const Window& w : c.windows) {
      k2::stop_times::StopTimeFlex flex;
      flex.start_pickup_drop_off_window = clock(w.start);
      flex.end_pickup_drop_off_window = clock(w.end);
      flex.pickup_type = w.pickup_type;
      flex.drop_off_type = w.drop_off_type;
      if (w.location_id) flex.location_id = platform::SmallStr(w.location_id);
      if (w.location_group_id) flex.location_group_id = platform::SmallStr(w.location_group_id);
      // The key must be the line given to the call above, or the window would belong to no row of
      // the trip.
      q.f.r.stop_times_index.flex[w.line] = flex;
    }
    EXPECT_EQ(q.run("PDW_006"), c.expected) << c.name;
  }
}

TEST(RouteTripQuality, WindowWithoutEndIsLeftOut) {
  Quality q;
  q.route("R", "1");
  q.trip("T", "R");
  q.f.stop_times("T", {{"", NO_SEQ, 2}, {"", NO_SEQ, 3}});
  k2::stop_times::StopTimeFlex full;
  full.start_pickup_drop_off_window = clock(hms(8, 0));
  full.end_pickup_drop_off_window = clock(hms(9, 0));
  full.location_id = platform::SmallStr("Z");
  // A copy of the full window, so the missing end is the one difference: with it, both rows would
  // cover 08:00 to 09:00 in zone Z and clash.
  k2::stop_times::StopTimeFlex open = full;
  open.end_pickup_drop_off_window.reset();
  q.f.r.stop_times_index.flex[2] = full;
  q.f.r.stop_times_index.flex[3] = open;
  EXPECT_TRUE(q.run("PDW_006").empty());
}

// One counter runs through the whole check, so the numbers after # show the order of the rules.
// Moving a step, or adding a notice to an early one, shifts the numbers behind it.
TEST(RouteTripQuality, RulesInStepOrder) {
  Quality q;
  q.agency(std::nullopt, "https://a.org/");
  auto& r = q.route("R", "10", "Hat 10");
  r.route_url = "https://a.org/";
  q.stop("S1", "Alpha");
  q.stop("S2", "Beta");
  // Differs from the agency's URL in letter case and in the final slash, differences that keep
  // RTS_020 silent for a route.
  q.f.r.stops.back().stop_url = "https://A.org";
  q.trip("T", "R", "", "Alpha");
  // Its route X has no record, so U yields a single-trip, an inactive-route and a no-name notice,
  // while T with its headsign Alpha yields the one about its first stop.
  q.trip("U", "X");
  q.f.stop_times("T", {{"S1", 1}, {"S2", 2}});
  EXPECT_EQ(test_support::notice_ids(q.notices()),
            (Notices{"k6/TRP_013#1", "k6/TRP_013#2", "k6/RTS_016#3", "k6/RTS_016#4", "k6/TRP_011#5", "k6/TRP_020#6",
                     "k6/RTS_020#7", "k6/RTS_022#8", "k6/STP_034#9", "k6/STP_035#10"}));
}

}  // namespace
