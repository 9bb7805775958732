/*
 * Builds small transit networks in memory, runs chosen rules over them and compares the resulting
 * notices with exact expected text. In the table-driven suites a builder or the case itself makes
 * the network, a callback may alter it, and run turns the notices for the requested rule ids into
 * lines, so one wrong label, count or position fails the case. Some callbacks address routes by
 * index and trips by position, which ties them to the order in which the builders add rows.
 * Separate tests probe distance and size limits, check that row order leaves the notices
 * unchanged, and compare the neighbour search with a plain scan over random networks.
 */
#include "pipeline/src/k6_analytics/vat_analytics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "tests/cpp/k6_analytics/vat_test_net.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using vat_net::Net;
using vat_net::run;
using Lines = std::vector<std::string>;

// Returns the first stop record with this id, or null when there is none. The pointer leads into
// the feed, so a case can edit the record in place, but it should be used only until the stop list
// changes. Callers here dereference it unchecked and so must name a stop that has been added.
k2::stops::StopRecord* find_stop(Net& n, const std::string& id) {
  for (auto& s : n.feed.r.stops)
    if (s.stop_id == id) return &s;
  return nullptr;
}

// A hub "H" where `routes` routes start, each towards its own far stop, and
// a stop "N" 300 m east of it served by route R9, which also reaches A1 so
// that the network stays one piece.
Net hub(int routes) {
  Net n;
  n.feed.stop_km("H", 0, 0, "Merkez");
  // The hub is reported only because this stop is within transfer distance and offers a route that
  // H lacks. Cases that take away its coordinates or its extra route expect silence from both
  // rules.
  n.feed.stop_km("N", 0, 0.3, "Komşu");
  for (int i = 1; i <= routes; ++i) {
    // The far ends lie 5, 10, 15 km and so on from the hub. A1 also carries R9, a route new to H,
    // so it must stay out of reach, or cases that disable N would still give a notice.
    n.feed.stop_km(fmt::format("A{}", i), 5.0 * i, 0);
    n.route(fmt::format("R{}", i));
    n.trip(fmt::format("T{}", i), fmt::format("R{}", i), {"H", fmt::format("A{}", i)});
  }
  n.route("R9");
  // T9 has to be the last trip added, because one case finds it through trips.back().
  n.trip("T9", "R9", {"N", "A1"});
  return n;
}

// The fields are rule id, entity id, observed value, a dash in the lines expected here, the
// message, and the details as key=value.
const std::string VAT_002_H4 =
    "VAT_002|H|4 routes|-|'Merkez' (kod: 'H') durağından 4 hat geçiyor (R1, R2, R3, R4); transfers.txt'te aktarma "
    "tanımlı değil.|routes=R1,R2,R3,R4";
// This rule counts the routes that have the stop as a terminus, not those that call there. In the
// base network both numbers agree, since the trips at H start there. The message shows at most
// five labels, while the routes detail keeps all ids, as the case with six termini checks.
const std::string VAT_007_H4 =
    "VAT_007|H|4|-|'Merkez' (kod: 'H') 4 hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. Hatlar: R1, "
    "R2, R3, R4.|routes=R1,R2,R3,R4";

// One row of the table: hub(routes) is built, change edits it, and expected is the complete list
// of lines in order. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct HubCase {
  const char* name;
  int routes;
  std::function<void(Net&)> change;
  Lines expected;
};

// The cases register under Cases/BusyStops, which keeps them apart from the plain tests that use
// the suite name BusyStops without this fixture.
class BusyStops : public ::testing::TestWithParam<HubCase> {};

TEST_P(BusyStops, ReportsExactly) {
  Net n = hub(GetParam().routes);
  GetParam().change(n);
  // Both rules run together, so the list also fixes that VAT_002 comes before VAT_007, and an
  // empty list demands silence from both.
  EXPECT_EQ(run(n, {"VAT_002", "VAT_007"}), GetParam().expected);
}

// Three routes are enough for VAT_007, while VAT_002 needs four. A transfer in either direction or
// a parent station silences both rules, and a parent of blanks counts as none. Location type 1
// silences only VAT_002.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusyStops,
    ::testing::Values(
        HubCase{"four_routes", 4, [](Net&) {}, {VAT_002_H4, VAT_007_H4}},
        HubCase{"three_routes_only_terminus",
                3,
                [](Net&) {},
                {"VAT_007|H|3|-|'Merkez' (kod: 'H') 3 hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. "
                 "Hatlar: R1, R2, R3.|routes=R1,R2,R3"}},
        HubCase{"transfer_from", 4, [](Net& n) { n.transfer("H", "X"); }, {}},
        HubCase{"transfer_to", 4, [](Net& n) { n.transfer("X", "H"); }, {}},
        HubCase{"station_is_still_a_terminus", 4, [](Net& n) { find_stop(n, "H")->location_type = 1; }, {VAT_007_H4}},
        HubCase{"child_stop", 4, [](Net& n) { n.parent("H", "P"); }, {}},
        HubCase{"blank_parent_is_no_parent", 4, [](Net& n) { n.parent("H", "  "); }, {VAT_002_H4, VAT_007_H4}},
        HubCase{
            "neighbour_offers_nothing_new",
            4,
            [](Net& n) { n.feed.r.trip_intern.route_id[n.feed.r.trips.back().route_id] = platform::SmallStr("R2"); },
            {}},
        HubCase{"neighbour_without_coordinates", 4, [](Net& n) { find_stop(n, "N")->stop_lat.reset(); }, {}},
        HubCase{"neighbour_with_raw_coordinates",
                4,
                [](Net& n) {
                  auto* s = find_stop(n, "N");
                  // The text has to be made before the resets below, which empty the optionals it
                  // is read from.
                  const std::string lat = fmt::format("{:.10f}", *s->stop_lat),
                                    lon = fmt::format("{:.10f}", *s->stop_lon);
                  s->stop_lat.reset();
                  s->stop_lon.reset();
                  const std::vector<std::string> header{"stop_id", "stop_lat", "stop_lon"};
                  s->raw.columns = k2::row_access::ColumnTable::from_header(header);
                  // The cells follow the order of the header. The typed fields are empty now, so
                  // the position can only come from here, and the space before the latitude checks
                  // that padding does not spoil the number.
                  s->raw.cells = {platform::SmallStr("N"), platform::SmallStr(" " + lat), platform::SmallStr(lon)};
                },
                {VAT_002_H4, VAT_007_H4}},
        HubCase{"hub_without_coordinates", 4, [](Net& n) { find_stop(n, "H")->stop_lon.reset(); }, {}},
        HubCase{"unnamed_hub",
                3,
                [](Net& n) { find_stop(n, "H")->stop_name.reset(); },
                {"VAT_007|H|3|-|'H' (kod: 'H') 3 hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. "
                 "Hatlar: R1, R2, R3.|routes=R1,R2,R3"}},
        HubCase{"labels_in_id_order_and_shown_sorted",
                4,
                [](Net& n) {
                  // Index 0 is R1, because the hub adds its routes in number order. The labels in
                  // id order are then Z, A, R3, R4, as VAT_002 prints them, and sorted they are A,
                  // R3, R4, Z, as VAT_007 does. The routes detail lists ids and does not change.
                  n.feed.r.routes[0].route_short_name = "Z";
                  n.feed.r.routes[1].route_short_name = "A";
                  // An empty short name counts as missing, so R3 is still shown by its id.
                  n.feed.r.routes[2].route_short_name = "";
                },
                {"VAT_002|H|4 routes|-|'Merkez' (kod: 'H') durağından 4 hat geçiyor (Z, A, R3, R4); transfers.txt'te "
                 "aktarma tanımlı değil.|routes=R1,R2,R3,R4",
                 "VAT_007|H|4|-|'Merkez' (kod: 'H') 4 hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. "
                 "Hatlar: A, R3, R4, Z.|routes=R1,R2,R3,R4"}},
        HubCase{"six_termini_show_five_labels",
                6,
                [](Net&) {},
                {"VAT_002|H|6 routes|-|'Merkez' (kod: 'H') durağından 6 hat geçiyor (R1, R2, R3, R4, R5, R6); "
                 "transfers.txt'te aktarma tanımlı değil.|routes=R1,R2,R3,R4,R5,R6",
                 "VAT_007|H|6|-|'Merkez' (kod: 'H') 6 hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. "
                 "Hatlar: R1, R2, R3, R4, R5.|routes=R1,R2,R3,R4,R5,R6"}},
        HubCase{"passing_routes_are_no_termini",
                4,
                [](Net& n) {
                  // Every hub trip gets a stop before the hub.
                  auto& idx = n.feed.r.stop_times_index;
                  // H moves from first to middle place in its four trips. Four routes still call
                  // there, which keeps VAT_002, but none starts or ends there, which silences
                  // VAT_007.
                  for (int i = 1; i <= 4; ++i) {
                    const std::string trip = fmt::format("T{}", i);
                    n.feed.stop_km(fmt::format("B{}", i), -5.0 * i, 0);
                    // Dropping the range detaches the trip from its old rows, in which H comes
                    // first, before the three-stop sequence is added under the same trip id.
                    idx.trip_ranges.erase(platform::SmallStr(trip));
                    n.feed.sequenced(trip, {fmt::format("B{}", i), "H", fmt::format("A{}", i)});
                  }
                },
                {VAT_002_H4}}),
    [](const auto& info) { return std::string(info.param.name); });

// The transfer distance bounds the neighbour test inclusively, also across
// the antimeridian and near a pole.
TEST(BusyStops, NeighbourDistance) {
  struct Case {
    const char* name;
    double hub_lat, hub_lon, lat, lon;
    double reach_m;  // NaN: exactly the distance; negative: the distance less 1 mm
    bool reported;
  };
  const double nan = std::nan("");
  // At latitude 41 the first two pairs are about 336 m apart. The next two are about 1890 m and
  // 2013 m apart, on either side of 2000. The pairs at the antimeridian and the pole are each
  // about 22 m apart although their longitudes differ by almost 360 and by 180 degrees. The last
  // pair shares a latitude but is 11 km apart, so a check of latitude alone would wrongly accept
  // it.
  const Case cases[] = {
      {"exactly_at_reach", 41.0, 29.0, 41.0, 29.004, nan, true},
      {"a_millimetre_beyond", 41.0, 29.0, 41.0, 29.004, -1, false},
      {"wide_reach", 41.0, 29.0, 41.017, 29.0, 2000, true},
      {"just_beyond_wide_reach", 41.0, 29.0, 41.0181, 29.0, 2000, false},
      {"across_the_antimeridian", 10.0, 179.9999, 10.0, -179.9999, 50, true},
      {"near_the_pole", 89.9999, 0.0, 89.9999, 180.0, 50, true},
      {"far_on_the_same_latitude", 0.0, 10.0, 0.0, 10.1, 500, false},
  };
  for (const Case& c : cases) {
    Net n;
    n.feed.stop("H", c.hub_lat, c.hub_lon);
    n.feed.stop("N", c.lat, c.lon);
    // Four routes pass through H, the fewest that VAT_002 reports, so the outcome depends on the
    // distance to N alone.
    for (int i = 1; i <= 4; ++i) {
      n.route(fmt::format("R{}", i));
      n.trip(fmt::format("T{}", i), fmt::format("R{}", i), {fmt::format("X{}", i), "H", fmt::format("Y{}", i)});
    }
    n.route("R9");
    n.trip("T9", "R9", {"N", "X1"});
    const double km = gtfs_pipeline::k6_analytics::haversine_km(c.hub_lat, c.hub_lon, c.lat, c.lon);
    double reach = c.reach_m;
    // The negated form is true for negative values and for NaN, because comparisons with NaN are
    // false. A plain reach < 0 would let NaN through into the configuration.
    if (!(reach >= 0)) {
      // Multiplying by 1000 and dividing again can miss km by a rounding step. The loops move
      // reach by one representable double at a time until the quotient equals km; otherwise the
      // case meant to sit on the limit could fall just inside or outside it.
      reach = km * 1000.0;
      while (reach / 1000.0 < km) reach = std::nextafter(reach, 1e9);
      while (reach / 1000.0 > km) reach = std::nextafter(reach, 0.0);
      ASSERT_EQ(reach / 1000.0, km) << c.name;
      // The value -1 is only a marker. What is taken off the exact distance is 0.001 m, one
      // millimetre.
      if (c.reach_m < 0) reach -= 0.001;
    }
    n.config.max_transfer_distance_m = reach;
    EXPECT_EQ(run(n, {"VAT_002"}).size(), c.reported ? 1u : 0u) << c.name;
  }
}

// Two routes of 20 stops; RB shares the first `shared` stops of RA.
Net twin_routes(int shared) {
  Net n;
  std::vector<std::string> a, b;
  for (int i = 1; i <= 20; ++i) a.push_back(fmt::format("S{:02}", i));
  for (int i = 1; i <= shared; ++i) b.push_back(fmt::format("S{:02}", i));
  // The X stops fill RB up to 20. With shared = 19 the routes have 19 stops in common out of 21
  // different ones, and 19 / 21 = 0.905 is shown as 90%. With shared = 18 it is 18 / 22 = 0.818,
  // which is too little for a notice.
  for (int i = shared + 1; i <= 20; ++i) b.push_back(fmt::format("X{:02}", i));
  n.route("RA");
  n.route("RB");
  // Each route gets its own service id so that a case can set its days separately. Without a call
  // to service neither route has dates, and the pair is still reported.
  n.trip("TA", "RA", a, "WK");
  n.trip("TB", "RB", b, "WE");
  return n;
}

// The smaller route id is the entity, and its partner appears as route_b.
const std::string VAT_001_AB =
    "VAT_001|RA|Jaccard=90%|-|'RA' ve 'RB' hatları %90 oranda aynı durağı paylaşıyor — muhtemel kopya hat.|route_b=RB|"
    "routes=RA,RB";

struct TwinCase {
  const char* name;
  int shared;
  std::function<void(Net&)> change;
  Lines expected;
};

class DuplicateRoutes : public ::testing::TestWithParam<TwinCase> {};

TEST_P(DuplicateRoutes, ReportsExactly) {
  Net n = twin_routes(GetParam().shared);
  GetParam().change(n);
  EXPECT_EQ(run(n, {"VAT_001"}), GetParam().expected);
}

// Index 0 is RA and index 1 is RB. A differing or missing route type rules the pair out even when
// all 20 stops are shared.
INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateRoutes,
    ::testing::Values(
        TwinCase{"nineteen_of_twenty_undated", 19, [](Net&) {}, {VAT_001_AB}},
        TwinCase{"eighteen_of_twenty", 18, [](Net&) {}, {}},
        TwinCase{"other_route_type", 20, [](Net& n) { n.feed.r.routes[1].route_type = 0; }, {}},
        TwinCase{"route_without_type", 20, [](Net& n) { n.feed.r.routes[0].route_type.reset(); }, {}},
        TwinCase{"never_on_the_same_day",
                 19,
                 [](Net& n) {
                   // Both routes have known days and none of them coincide, which rules the pair
                   // out in spite of the 90%.
                   n.service("WK", {20250106, 20250107});
                   n.service("WE", {20250111, 20250112});
                 },
                 {}},
        TwinCase{"a_common_day",
                 19,
                 [](Net& n) {
                   n.service("WK", {20250106, 20250111});
                   n.service("WE", {20250111, 20250112});
                 },
                 {VAT_001_AB}},
        TwinCase{"one_route_undated",
                 19,
                 [](Net& n) {
                   n.service("WK", {20250106});
                   // An empty list of days acts like no dates at all: the pair is reported
                   // although no common day can be found.
                   n.service("WE", {});
                 },
                 {VAT_001_AB}},
        TwinCase{"a_second_service_shares_the_day",
                 19,
                 [](Net& n) {
                   n.service("WK", {20250106});
                   n.service("WE", {20250111});
                   n.service("SA", {20250111});
                   // TA2 repeats two stops that RA already has, so the similarity stays at 19 /
                   // 21. It only gives RA a second service, which runs on RB's day, so the days of
                   // a route must be gathered over all its trips.
                   n.trip("TA2", "RA", {"S01", "S02"}, "SA");
                 },
                 {VAT_001_AB}},
        TwinCase{"days_beyond_the_bitset",
                 19,
                 [](Net& n) {
                   std::vector<std::uint32_t> many;
                   // This gives 70000 even numbers from 20000000 to 20139998. They serve as plain
                   // integers and are not all calendar dates.
                   for (std::uint32_t d = 0; d < 70000; ++d) many.push_back(20000000 + 2 * d);
                   n.service("WK", many);
                   // The single day is 20130000, which the loop above adds at d = 65000, so the
                   // match lies far along the list.
                   n.service("WE", {20000000 + 2 * 65000});
                 },
                 {VAT_001_AB}},
        TwinCase{"days_beyond_the_bitset_none_common",
                 19,
                 [](Net& n) {
                   std::vector<std::uint32_t> many;
                   for (std::uint32_t d = 0; d < 70000; ++d) many.push_back(20000000 + 2 * d);
                   n.service("WK", many);
                   // The day 20130001 is odd and so not in the list, though the numbers on both
                   // sides of it are. A notice here would mean that neighbouring days were mixed
                   // up.
                   n.service("WE", {20000000 + 2 * 65000 + 1});
                 },
                 {}},
        TwinCase{"labels_with_short_names",
                 20,
                 [](Net& n) { n.feed.r.routes[0].route_short_name = "12"; },
                 {"VAT_001|RA|Jaccard=100%|-|'12' (route_id 'RA') ve 'RB' hatları %100 oranda aynı durağı paylaşıyor — "
                  "muhtemel kopya hat.|route_b=RB|routes=RA,RB"}},
        TwinCase{"three_copies_pair_in_id_order",
                 20,
                 [](Net& n) {
                   n.route("RC");
                   std::vector<std::string> c;
                   // RC copies all the stops of RA, and RB shares them too, so three routes give
                   // three pairs, ordered by the first id and then by the second.
                   for (int i = 1; i <= 20; ++i) c.push_back(fmt::format("S{:02}", i));
                   n.trip("TC", "RC", c);
                 },
                 {"VAT_001|RA|Jaccard=100%|-|'RA' ve 'RB' hatları %100 oranda aynı durağı paylaşıyor — muhtemel kopya "
                  "hat.|route_b=RB|routes=RA,RB",
                  "VAT_001|RA|Jaccard=100%|-|'RA' ve 'RC' hatları %100 oranda aynı durağı paylaşıyor — muhtemel kopya "
                  "hat.|route_b=RC|routes=RA,RC",
                  "VAT_001|RB|Jaccard=100%|-|'RB' ve 'RC' hatları %100 oranda aynı durağı paylaşıyor — muhtemel kopya "
                  "hat.|route_b=RC|routes=RB,RC"}}),
    [](const auto& info) { return std::string(info.param.name); });

// More than 300 candidate routes skip the rule.
TEST(DuplicateRoutes, CandidateLimit) {
  for (const int candidates : {300, 301}) {
    Net n = twin_routes(20);
    // RA and RB are two of the candidates already, so the fillers bring the total to exactly 300
    // and then 301.
    for (int r = 0; r < candidates - 2; ++r) {
      const std::string id = fmt::format("F{:03}", r);
      n.route(id, 700);
      std::vector<std::string> stops;
      // The stop names contain the filler's own id, as in F000-0, so fillers share no stop with
      // any other route and the twins remain the only possible pair.
      for (int s = 0; s < 5; ++s) stops.push_back(fmt::format("{}-{}", id, s));
      n.trip("T" + id, id, stops);
    }
    EXPECT_EQ(run(n, {"VAT_001"}).size(), candidates == 300 ? 1u : 0u) << candidates;
  }
}

// ---------------------------------------------------------------------------

// A line of `n` stops with the prefix, as one trip.
void line_of(Net& net, const std::string& prefix, int n, const std::string& trip) {
  // No coordinates are set here. Callers that need positions add the stops with stop_km
  // beforehand. The route id is derived from the trip, so TC runs on RTC, and each call needs a
  // trip id of its own.
  std::vector<std::string> stops;
  for (int i = 1; i <= n; ++i) stops.push_back(fmt::format("{}{}", prefix, i));
  net.route("R" + trip);
  net.trip(trip, "R" + trip, stops);
}

// Builds the expected line for k stops in c clusters. The observed value puts the stops first, the
// message the clusters first, hence the order k, c, c, k. The name and id belong to the first stop
// in the list, and the name is the id when the stop has none.
std::string vat_005(std::size_t k, std::size_t c, const std::string& name, const std::string& id,
                    const std::string& listed) {
  return fmt::format(
      "VAT_005|-|{} / {}|-|Ağ grafında ana şebekeden (seferlerle bağlı en büyük durak kümesi) kopuk {} izole durak "
      "kümesi var ({} durak) — bu duraklar kendi aralarında seferlerle bağlı ama ana şebekeye hiçbir seferle "
      "bağlanmıyor. Örnek: '{}' ('{}').|isolated_stops={}",
      k, c, c, k, name, id, listed);
}

// Unlike the cases above, build starts from an empty network and makes all of it.
struct ClusterCase {
  const char* name;
  std::function<void(Net&)> build;
  Lines expected;
};

class IsolatedClusters : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(IsolatedClusters, ReportsExactly) {
  Net n;
  GetParam().build(n);
  EXPECT_EQ(run(n, {"VAT_005"}), GetParam().expected);
}

// A main line M1..M6 along the equator-ward axis, 1 km apart.
void main_line(Net& n) {
  // M3 at (3, 0) is the point the cases measure from: C1 at (3, 0.19) is 190 m away, and at (3,
  // 0.3) it is 300 m away.
  for (int i = 1; i <= 6; ++i) n.feed.stop_km(fmt::format("M{}", i), i, 0);
  line_of(n, "M", 6, "TM");
}

INSTANTIATE_TEST_SUITE_P(Cases, IsolatedClusters,
                         ::testing::Values(ClusterCase{"far_pair",
                                                       [](Net& n) {
                                                         main_line(n);
                                                         n.feed.stop_km("C1", 3, 1.0, "Kuzey");
                                                         n.feed.stop_km("C2", 3, 1.1);
                                                         line_of(n, "C", 2, "TC");
                                                       },
                                                       {vat_005(2, 1, "Kuzey", "C1", "C1,C2")}},
                                           ClusterCase{"pair_within_200_m",
                                                       [](Net& n) {
                                                         main_line(n);
                                                         // One near stop is enough: C1 is 190 m from M3, so
                                                         // the pair is not isolated although C2 is 1.1 km
                                                         // off.
                                                         n.feed.stop_km("C1", 3, 0.19);
                                                         n.feed.stop_km("C2", 3, 1.1);
                                                         line_of(n, "C", 2, "TC");
                                                       },
                                                       {}},
                                           ClusterCase{"pair_at_300_m",
                                                       [](Net& n) {
                                                         main_line(n);
                                                         n.feed.stop_km("C1", 3, 0.3);
                                                         n.feed.stop_km("C2", 3, 1.1);
                                                         line_of(n, "C", 2, "TC");
                                                       },
                                                       {vat_005(2, 1, "C1", "C1", "C1,C2")}},
                                           ClusterCase{"without_coordinates",
                                                       [](Net& n) {
                                                         // Without coordinates nearness cannot excuse the
                                                         // pair, so the missing trip link alone decides.
                                                         line_of(n, "M", 6, "TM");
                                                         line_of(n, "C", 2, "TC");
                                                       },
                                                       {vat_005(2, 1, "C1", "C1", "C1,C2")}},
                                           ClusterCase{"two_equal_lines",
                                                       [](Net& n) {
                                                         // Each line is half of the network, too large a
                                                         // share for either to count as a cut-off cluster.
                                                         line_of(n, "A", 3, "TA");
                                                         line_of(n, "B", 3, "TB");
                                                       },
                                                       {}},
                                           ClusterCase{"four_stops",
                                                       [](Net& n) {
                                                         // A pair this small is reported beside the line of
                                                         // six, but a network of only four stops gives no
                                                         // notice.
                                                         line_of(n, "M", 2, "TM");
                                                         line_of(n, "C", 2, "TC");
                                                       },
                                                       {}},
                                           ClusterCase{"six_of_a_hundred",
                                                       [](Net& n) {
                                                         // Six stops out of 100 are one too many; the next
                                                         // case shows that five still count.
                                                         line_of(n, "M", 94, "TM");
                                                         line_of(n, "C", 6, "TC");
                                                       },
                                                       {}},
                                           ClusterCase{"five_of_a_hundred",
                                                       [](Net& n) {
                                                         line_of(n, "M", 95, "TM");
                                                         line_of(n, "C", 5, "TC");
                                                       },
                                                       {vat_005(5, 1, "C1", "C1", "C1,C2,C3,C4,C5")}},
                                           ClusterCase{"missing_stop_breaks_the_chain",
                                                       [](Net& n) {
                                                         line_of(n, "M", 6, "TM");
                                                         n.route("RTC");
                                                         // The empty id cuts the trip in two, leaving C1 and
                                                         // C2 linked to each other but not to M6. If the gap
                                                         // were bridged, all eight stops would form one
                                                         // network and nothing would be reported.
                                                         n.trip("TC", "RTC", {"M6", "", "C1", "C2"});
                                                       },
                                                       {vat_005(2, 1, "C1", "C1", "C1,C2")}},
                                           ClusterCase{"walk_order",
                                                       [](Net& n) {
                                                         // 65 stops: clusters of up to 3 count.
                                                         line_of(n, "M", 60, "TM");
                                                         n.route("RTC");
                                                         // The links are C2-C1 and C1-C3. The walk starts at
                                                         // the smallest id, C1, and takes C3 before C2, as a
                                                         // stack filled in id order would give them back.
                                                         n.trip("TC", "RTC", {"C2", "C1", "C3"});
                                                         n.route("RTD");
                                                         // This cluster is listed first although its trip is
                                                         // added last, because B1 sorts before C1. That also
                                                         // makes B1 the example stop.
                                                         n.trip("TD", "RTD", {"B2", "B1"});
                                                       },
                                                       {vat_005(5, 2, "B1", "B1", "B1,B2,C1,C3,C2")}},
                                           ClusterCase{"tie_for_the_main_network_goes_to_the_last",
                                                       [](Net& n) {
                                                         // Lines A and B of six; the pair near A3 is still cut
                                                         // off, because B is the main network.
                                                         for (int i = 1; i <= 6; ++i)
                                                           n.feed.stop_km(fmt::format("A{}", i), i, 0);
                                                         for (int i = 1; i <= 6; ++i)
                                                           n.feed.stop_km(fmt::format("B{}", i), i, 20);
                                                         // C1 is only 50 m from A3, but nearness counts only
                                                         // towards the main network. Line A itself goes
                                                         // unreported, since six of 14 stops are too many for
                                                         // a cut-off cluster.
                                                         n.feed.stop_km("C1", 3, 0.05);
                                                         n.feed.stop_km("C2", 3, 0.1);
                                                         line_of(n, "A", 6, "TA");
                                                         line_of(n, "B", 6, "TB");
                                                         line_of(n, "C", 2, "TC");
                                                       },
                                                       {vat_005(2, 1, "C1", "C1", "C1,C2")}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsolatedClusters, ListsAtMost200Stops) {
  Net n;
  line_of(n, "M", 10, "TM");
  // The 125 pairs hold 250 stops, more than the list takes, and the M line of ten remains the
  // largest connected group.
  for (int c = 0; c < 125; ++c) {
    n.route(fmt::format("RC{:03}", c));
    n.trip(fmt::format("TC{:03}", c), fmt::format("RC{:03}", c),
           {fmt::format("C{:03}a", c), fmt::format("C{:03}b", c)});
  }
  const auto notices = vat_net::run_notices(n);
  ASSERT_EQ(notices.size(), 1u);
  const auto& v = notices[0];
  // The number of stops is the capped 200, while the number of clusters stays at the full 125.
  EXPECT_EQ(v.observed_value, "200 / 125");
  EXPECT_NE(v.message.find("125 izole durak kümesi var (200 durak)"), std::string::npos);
  const std::string& listed = v.details->at("isolated_stops");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), ','), 199);
  EXPECT_TRUE(listed.starts_with("C000a,C000b,C001a,C001b,"));
  // The first 100 pairs, C000 to C099, fill the 200 places, so the list ends on a whole cluster.
  EXPECT_TRUE(listed.ends_with(",C099a,C099b"));
}

// The same feed written in another row order gives the same notices, byte
// for byte: every walk is in identifier order.
TEST(VatAnalytics, SameNoticesWhateverTheRowOrder) {
  const auto build = [](bool reversed) {
    Net n;
    struct Trip {
      std::string id, route;
      std::vector<std::string> stops;
    };
    std::vector<Trip> trips;
    std::vector<std::string> copy;
    for (int i = 1; i <= 8; ++i) copy.push_back(fmt::format("S{}", i));
    // The four routes share all eight stops, which gives 4 * 3 / 2 = 6 pairs of copies. They are
    // added out of id order, so even the build that is not reversed relies on sorting.
    for (const char* r : {"RD", "RA", "RC", "RB"}) trips.push_back({std::string("T") + r, r, copy});
    // S8 ties the Q stops to the copies, making a main network of 58 stops. The I, J and K trips
    // add 3 + 2 + 2, for 65 in all.
    std::vector<std::string> link{"S8"};  // 65 stops: clusters of up to 3 count
    for (int i = 1; i <= 50; ++i) link.push_back(fmt::format("Q{}", i));
    trips.push_back({"TX", "RX", link});
    trips.push_back({"TI", "RI", {"I3", "I1", "I2"}});
    trips.push_back({"TJ", "RJ", {"J2", "J1"}});
    trips.push_back({"TK", "RK", {"K1", "K2"}});
    if (reversed) std::reverse(trips.begin(), trips.end());
    for (const auto& t : trips) {
      n.route(t.route);
      n.trip(t.id, t.route, t.stops);
    }
    return n;
  };
  const Net a = build(false), b = build(true);
  std::vector<std::string> first, second, third;
  for (const auto& v : vat_net::run_notices(a)) first.push_back(vat_net::line(v) + "|" + v.id);
  for (const auto& v : vat_net::run_notices(b)) second.push_back(vat_net::line(v) + "|" + v.id);
  // Running a again checks that a run leaves nothing behind: the notices are the same and their
  // numbers start from 1 again.
  for (const auto& v : vat_net::run_notices(a)) third.push_back(vat_net::line(v) + "|" + v.id);
  // S8 is served by five routes, but the stops have no coordinates, so no hub notice joins these
  // seven.
  ASSERT_EQ(first.size(), 7u);  // six pairs of copies and one set of clusters
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, third);
  EXPECT_EQ(run(a, {"VAT_005"}), Lines{vat_005(7, 3, "I1", "I1", "I1,I3,I2,J1,J2,K1,K2")});
  // The steps' notices come in step order, numbered on as one after the
  // other would number them.
  const auto notices = vat_net::run_notices(a);
  // The number runs on across the rules and does not restart for each, so the cluster notice after
  // six pairs is k6/VAT_005#7.
  for (std::size_t i = 0; i < notices.size(); ++i)
    EXPECT_EQ(notices[i].id, fmt::format("k6/{}#{}", notices[i].rule_id, i + 1));
  EXPECT_EQ(notices.front().rule_id, "VAT_001");
  EXPECT_EQ(notices.back().rule_id, "VAT_005");
}

}  // namespace

// The grid lookup of the neighbour test finds what a walk over the latitude
// band finds, on random networks with many stops on shared latitudes, stops
// at one spot and stops across the antimeridian.
TEST(BusyStops, GridAnswersAsTheLatitudeBandWalk) {
  // A linear congruential generator with 64-bit wraparound, which gives the same networks on every
  // platform. The low bits of such a generator repeat quickly, so the result comes from the top 31
  // bits. The bound n must not be zero.
  struct Rng {
    std::uint64_t s;
    std::uint64_t below(std::uint64_t n) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      return (s >> 33) % n;
    }
  };
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    Rng rng{seed};
    Net n;
    // The reach grows from 250 m for seed 1 to 1000 m for seed 6.
    n.config.max_transfer_distance_m = 100.0 + 150.0 * static_cast<double>(seed);
    const double lon0 = seed % 2 ? 29.0 : 179.99;
    std::vector<std::string> stops;
    for (int i = 0; i < 400; ++i) {
      const std::string id = fmt::format("S{:03}", i);
      // Every third stop lies on latitude 41.0 exactly; the others spread over the next 0.03
      // degrees to the north.
      const double lat = i % 3 == 0 ? 41.0 : 41.0 + static_cast<double>(rng.below(3000)) * 1e-5;
      double lon = lon0 + static_cast<double>(rng.below(3000)) * 1e-5;
      // With an even seed the longitudes run from 179.99 to almost 180.02, so 180.01 becomes
      // -179.99 and the network lies on both sides of the antimeridian.
      if (lon > 180.0) lon -= 360.0;
      // This places the eight stops 7, 57 and so on up to 357 at the same point, giving neighbours
      // at distance zero.
      if (i % 50 == 7)
        n.feed.stop(id, 41.0, lon0);  // one spot
      else
        n.feed.stop(id, lat, lon);
      stops.push_back(id);
    }
    for (int r = 0; r < 40; ++r) {
      const std::string route = fmt::format("R{:02}", r);
      n.route(route);
      std::vector<std::string> calls;
      // The 40 trips make 1200 calls on 400 stops, three per stop on average, so some stops reach
      // the four routes that the rule needs and others do not.
      for (int k = 0; k < 30; ++k) calls.push_back(stops[rng.below(stops.size())]);
      n.trip("T" + route, route, calls);
    }

    // The latitude band walk, over the same records.
    std::map<std::string, std::set<std::string>> routes_of;
    for (const auto& t : n.feed.r.trips) {
      // The range is half-open: last is one past the trip's final row.
      const auto [first, last] = n.feed.r.stop_times_index.trip_ranges.at(t.trip_id);
      for (auto i = first; i < last; ++i)
        routes_of[std::string(n.feed.r.stop_times_index.stop_intern[n.feed.r.stop_times_index.rows[i].stop].view())]
            .insert(std::string(n.feed.r.trip_intern.route_id[t.route_id].view()));
    }
    std::vector<std::tuple<double, double, std::string>> by_lat;
    for (const auto& s : n.feed.r.stops) by_lat.emplace_back(*s.stop_lat, *s.stop_lon, s.stop_id);
    std::stable_sort(by_lat.begin(), by_lat.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    // A degree of latitude is about 111.2 km, so dividing by 111 makes the band slightly wider
    // than the reach: 1 km gives 0.00901 degrees, or about 1.002 km. The band therefore drops no
    // stop that the exact distance below would accept.
    const double d = n.config.max_transfer_distance_m / 1000.0, band = d / 111.0;
    Lines expected;
    // The map is sorted by stop id, so expected comes out in id order, and the comparison below
    // also checks that the notices do.
    for (const auto& [stop, routes] : routes_of) {
      if (routes.size() < 4) continue;
      const auto* s = find_stop(n, stop);
      bool found = false;
      for (const auto& [lat, lon, id] : by_lat) {
        if (lat < *s->stop_lat - band || lat > *s->stop_lat + band || id == stop) continue;
        if (gtfs_pipeline::k6_analytics::haversine_km(*s->stop_lat, *s->stop_lon, lat, lon) > d) continue;
        const auto other = routes_of.find(id);
        if (other == routes_of.end()) continue;
        // One route that does not serve the stop itself is enough to make the neighbour count.
        for (const auto& r : other->second) found |= !routes.contains(r);
      }
      if (found) expected.push_back(stop);
    }
    Lines got;
    for (const auto& v : vat_net::run_notices(n))
      if (v.rule_id == "VAT_002") got.push_back(*v.entity_id);
    EXPECT_EQ(got, expected) << seed;
    // Guards against an empty comparison: two empty lists would agree without testing the search.
    EXPECT_GT(expected.size(), 5u) << seed;
  }
}
