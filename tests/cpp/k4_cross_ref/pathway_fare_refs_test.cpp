/*
 * Feeds small hand-made GTFS records to the cross-reference checks for pathways, levels, booking
 * rules, fares, attributions and networks, and compares the notices with exact expected texts. A
 * test fills an EntityRecords through local helpers or lambdas, hands it to run_section with one
 * check function, and reads the notices, skip labels and suppression counts that come back. The
 * entity graph is built anew on each run, so records must be in place before the call but may be
 * changed between two calls. Most expectations are ordered lists, so the order in which a check
 * reports is part of what is tested.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/src/k4_cross_ref/attribution_network.hpp"
#include "pipeline/src/k4_cross_ref/booking_rule_refs.hpp"
#include "pipeline/src/k4_cross_ref/fare_attribute_agency.hpp"
#include "pipeline/src/k4_cross_ref/fare_leg_join_refs.hpp"
#include "pipeline/src/k4_cross_ref/pathway_level.hpp"
#include "tests/cpp/k4_cross_ref/sections_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using namespace k4_sections_test;
using namespace gtfs_pipeline::k4_cross_ref;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

void add_pathway(EntityRecords& r, std::string id, std::string from, std::string to,
                 std::optional<double> length = std::nullopt, std::optional<std::uint32_t> mode = std::nullopt) {
  auto& p = r.pathways.emplace_back();
  p.pathway_id = std::move(id);
  p.from_stop_id = std::move(from);
  p.to_stop_id = std::move(to);
  p.length = length;
  p.pathway_mode = mode;
  p.line = r.pathways.size() + 1;
}

// Two stations 0.0025° of latitude (about 278 m) or 0.0032° (about 356 m) apart, each with a platform.
EntityRecords two_stations(double lat_b) {
  EntityRecords r;
  add_stop(r, {"A", 1u, std::nullopt, std::nullopt, std::nullopt, 41.0, 29.0});
  add_stop(r, {"B", 1u, std::nullopt, std::nullopt, std::nullopt, lat_b, 29.0});
  add_stop(r, {"PA", 0u, "A", std::nullopt, std::nullopt, 41.0, 29.0});
  add_stop(r, {"PB", 0u, " B ", std::nullopt, std::nullopt, lat_b, 29.0});  // parents are trimmed here
  // EA is an entrance (location_type 2) under A and LONE has no parent, so a pathway from either
  // can be far longer than the limit without a PTH_014.
  add_stop(r, {"EA", 2u, "A"});
  add_stop(r, {"LONE", 0u});
  add_stop(r, {"NC", 1u});  // a station without coordinates
  return r;
}

// A length of zero or more is meant to win over the distance: 300.0 passes between stations 356 m
// apart, while 300.5 fires between stations 278 m apart. With a negative or unset length the
// distance between the stations decides. When a station has no coordinates the link is reported
// rather than passed over. Each case adds its pathway twice, the second time without an id, so a
// single notice also shows that the nameless row is left out.
TEST(PathwaysSection, StationLinksAbove300MetresByLengthOrDistance) {
  struct Case {
    const char* name;
    double lat_b;
    std::string from, to;
    std::optional<double> length;
    bool fires;
  };
  const std::vector<Case> cases = {
      {"length 300 passes", 41.0032, "PA", "PB", 300.0, false},
      {"length 300.5", 41.0025, "PA", "PB", 300.5, true},
      {"negative length: the distance decides (far)", 41.0032, "PA", "PB", -1.0, true},
      {"negative length: the distance decides (near)", 41.0025, "PA", "PB", -1.0, false},
      {"stations 278 m apart", 41.0025, "A", "B", std::nullopt, false},
      {"stations 356 m apart", 41.0032, "A", "B", std::nullopt, true},
      {"one end without coordinates", 41.0025, "A", "NC", std::nullopt, true},
      {"entrance to another station", 41.0032, "EA", "PB", std::nullopt, false},
      {"an end outside any station", 41.0032, "LONE", "PB", std::nullopt, false},
      {"same station", 41.0032, "PA", "A", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntityRecords r = two_stations(c.lat_b);
    add_pathway(r, "W1", c.from, c.to, c.length);
    add_pathway(r, "", c.from, c.to, c.length);  // no pathway_id: passed over
    const auto out = run_section(check_pathway_stations, r);
    if (!c.fires) {
      EXPECT_THAT(out.notices, IsEmpty());
      continue;
    }
    ASSERT_EQ(out.notices.size(), 1u);
    const auto& n = out.notices[0];
    // The notice names the parent stations, not the stops of the pathway, so a platform is mapped
    // to its station first. For PA to PB the expected text has A and B, although PB's parent cell
    // reads " B ".
    const std::string from = c.from == "PA" ? "A" : c.from;
    const std::string to = c.to == "PB" ? "B" : c.to;
    EXPECT_EQ(brief(n), fmt::format("PTH_014 W1 2 from_stop_id|to_stop_id from_station={}, to_station={} must be "
                                    "within the same station",
                                    from, to));
    EXPECT_EQ(n.message, fmt::format("pathway_id 'W1' farklı istasyonlar arası bağlantı kuruyor (from_station='{}', "
                                     "to_station='{}').",
                                     from, to));
    EXPECT_EQ(n.details, (gtfs_core::notice::Details{{"from_station", from}, {"to_station", to}}));
  }
}

// A generic node (location_type 3) is judged on distinct neighbours, not on its number of
// pathways. G1 has three pathways, all to X, so it counts 1 and fires; G2 starts Q1 and ends Q2,
// so X and Y make 2 in either direction. Mode 5 marks elevators: Y has an empty level and touches
// both E1 and E2, yet is reported once. NOSTOP has no stop record, hence no line in its notice.
TEST(PathwaysSection, DeadEndNodesAndElevatorsWithoutLevels) {
  EntityRecords r;
  add_stop(r, {"G1", 3u, "S"});
  add_stop(r, {"G2", 3u, "S"});
  add_stop(r, {"G3", 3u, "S"});  // no pathway: nothing
  add_stop(r, {"X", 0u, "S", "L1"});
  add_stop(r, {"Y", 0u, "S", ""});
  add_stop(r, {"S", 1u});
  for (int k = 0; k < 3; ++k) add_pathway(r, fmt::format("P{}", k), "G1", "X");
  add_pathway(r, "Q1", "G2", "X");
  add_pathway(r, "Q2", "Y", "G2");
  add_pathway(r, "E1", "X", "Y", std::nullopt, 5u);
  add_pathway(r, "E2", "Y", "NOSTOP", std::nullopt, 5u);
  const auto out = run_section(check_pathway_stations, r);
  ASSERT_THAT(brief(out.notices), ElementsAre("PTH_019 G1 2 stop_id 1 ≥2", "LVL_006 Y 6 level_id - dolu",
                                              "LVL_006 NOSTOP - level_id - dolu"));
  EXPECT_EQ(out.notices[1].message, "stop_id 'Y' bir asansör pathway'ine bağlı ancak level_id tanımlı değil.");
}

// Enough stops and pathways for the section to walk them in several parts:
// the notices still come in file order, numbered in that order, a dead end
// is judged on all its pathways wherever they lie, and a stop's level is its
// last record's.
TEST(PathwaysSection, LargeNetworkKeepsFileOrderAcrossParts) {
  constexpr int NODES = 9000;
  EntityRecords r;
  add_stop(r, {"S", 1u});
  // The nodes G0 to G8999 all lie in station S together with X, Z and W, so the pathways among
  // them cannot raise PTH_014. Only PT belongs to another station, T.
  for (int k = 0; k < NODES; ++k) add_stop(r, {fmt::format("G{}", k), 3u, "S"});
  add_stop(r, {"X", 0u, "S", "L1"});
  add_stop(r, {"Z", 0u, "S", "L1"});
  add_stop(r, {"W", 0u, "S"});
  add_stop(r, {"Z", 0u, "S", ""});    // the later record has no level
  add_stop(r, {"W", 0u, "S", "L1"});  // the later record has one
  add_stop(r, {"T", 1u});
  add_stop(r, {"PT", 0u, "T"});
  for (int k = 0; k < NODES; ++k) {
    add_pathway(r, fmt::format("A{}", k), fmt::format("G{}", k), "X");
    // A loop from a node to itself adds no neighbour. G3, for example, has pathways to X and to
    // G3, and is still expected as a dead end.
    if (k % 3 == 0) add_pathway(r, fmt::format("L{}", k), fmt::format("G{}", k), fmt::format("G{}", k));
    // These nine pathways, F7 to F8007, run from station S to station T with a length of 500 m and
    // are the ones expected under PTH_014.
    if (k % 1000 == 7) add_pathway(r, fmt::format("F{}", k), "X", "PT", 500.0);
  }
  // Second neighbours far behind the first ones: no dead ends there.
  for (int k = 0; k < NODES; k += 2) add_pathway(r, fmt::format("B{}", k), "W", fmt::format("G{}", k));
  // Of the two elevator pathways' ends only Z lacks a level: its later record has an empty one,
  // while W's later record has L1 and X has L1 throughout.
  add_pathway(r, "E1", "Z", "W", std::nullopt, 5u);
  add_pathway(r, "E2", "W", "X", std::nullopt, 5u);

  std::vector<std::string> want;
  // The expected order is by rule first and by file position within a rule: 9 station links, then
  // the 4500 odd nodes whose sole neighbour is X, then Z. Even nodes also have W as a neighbour
  // and so are left out.
  for (int k = 7; k < NODES; k += 1000) want.push_back(fmt::format("PTH_014 F{}", k));
  for (int k = 1; k < NODES; k += 2) want.push_back(fmt::format("PTH_019 G{}", k));
  want.push_back("LVL_006 Z");
  const auto out = run_section(check_pathway_stations, r);
  std::vector<std::string> got;
  for (const auto& n : out.notices) got.push_back(n.rule_id + " " + n.entity_id.value_or(""));
  ASSERT_THAT(got, ElementsAreArray(want));
  // The number after # runs on across rules and starts at 1, so the first PTH_019 is #10, after
  // the nine PTH_014 notices.
  for (std::size_t k = 0; k < out.notices.size(); ++k)
    ASSERT_EQ(out.notices[k].id, fmt::format("k4/{}#{}", out.notices[k].rule_id, k + 1));
}

// Level ids are compared exactly as written. Stop Q names " L2 " with blanks, which does not count
// as a use of L2, so that level is reported; L1 is used by P. The level with an empty id is passed
// over although no stop names it.
TEST(LevelsSection, LevelsNoStopNamesExactly) {
  EntityRecords r;
  add_stop(r, {"P", 0u, std::nullopt, "L1"});
  add_stop(r, {"Q", 0u, std::nullopt, " L2 "});
  for (const char* id : {"L1", "L2", ""}) {
    auto& l = r.levels.emplace_back();
    l.level_id = id;
    l.line = r.levels.size() + 1;
  }
  const auto out = run_section(check_level_usage, r);
  ASSERT_THAT(brief(out.notices), ElementsAre("LVL_004 L2 3 level_id L2 -"));
  EXPECT_EQ(out.notices[0].message, "level_id 'L2' hiçbir durak tarafından referans edilmiyor.");
}

void add_booking_rule(EntityRecords& r, std::string id, std::optional<std::string> service,
                      std::optional<std::uint8_t> type) {
  auto& b = r.booking_rules.emplace_back();
  b.booking_rule_id = std::move(id);
  b.prior_notice_service_id = std::move(service);
  b.booking_type = type;
  b.line = r.booking_rules.size() + 1;
}

TEST(BookingRulesSection, PriorNoticeServices) {
  EntityRecords r;
  r.calendar.emplace_back().service_id = "WK";
  add_booking_rule(r, "B0", "NOPE", 1);
  add_booking_rule(r, "B1", "NOPE", 2);
  add_booking_rule(r, "B2", "NOPE", std::nullopt);
  add_booking_rule(r, "", "NOPE", 2);
  add_booking_rule(r, "B4", "WK", 2);
  const auto out = run_section(check_booking_rule_references, r);
  ASSERT_THAT(brief(out.notices),
              ElementsAre("BKR_015 B1 3 prior_notice_service_id NOPE -", "BKR_015 B2 4 prior_notice_service_id NOPE -",
                          "BKR_015 - 5 prior_notice_service_id NOPE -"));
  EXPECT_FALSE(out.notices[2].scope_key.has_value());
  EXPECT_EQ(out.notices[0].message, "service_id 'NOPE' calendar veya calendar_dates'te tanımlı değil.");

  // NOPE could be defined in calendar_dates.txt, so once that file is unavailable BKR_015 is
  // dropped for every rule and its label is recorded instead, even though calendar has a record.
  Options opt;
  opt.unavailable = {"calendar_dates.txt"};
  const auto off = run_section(check_booking_rule_references, r, opt);
  EXPECT_THAT(off.notices, IsEmpty());
  EXPECT_THAT(off.skipped, ElementsAre("K4::booking_rules::BKR_015"));
}

// A template, so that the test compiles while the index keeps no flexible-service records.
template <typename I>
void booking_rules_of_flexible_rows() {
  // The condition asks whether the values of flex have a pickup_booking_rule_id. If they do not,
  // the other branch is discarded and the test fails when run instead of breaking the build. FAIL
  // and ASSERT_THAT return from the function, which therefore has to be void.
  if constexpr (!requires(I i) { i.flex.begin()->second.pickup_booking_rule_id; }) {
    FAIL() << "the stop-time index keeps no flexible-service records";
  } else {
    EntityRecords r;
    add_booking_rule(r, "OK", std::nullopt, std::nullopt);
    I& idx = r.stop_times_index;
    for (std::uint32_t line : {2u, 3u, 4u}) {
      gtfs_pipeline::k2::stop_times::CompactStopTime row;
      row.line = line;
      idx.rows.push_back(row);
    }
    // One trip covers all three rows. The flex entries below are keyed by the rows' line numbers,
    // 2 to 4, and not by their positions, 0 to 2.
    idx.trip_ranges[SmallStr("T")] = {0, 3};
    idx.flex[2].pickup_booking_rule_id = SmallStr("BAD");
    idx.flex[3].pickup_booking_rule_id = SmallStr("BAD");
    idx.flex[3].drop_off_booking_rule_id = SmallStr("BAD");
    idx.flex[4].pickup_booking_rule_id = SmallStr("OK");
    const auto out = run_section(check_booking_rule_references, r);
    ASSERT_THAT(brief(out.notices), ElementsAre("BKR_017 BAD 2 pickup_booking_rule_id BAD -",
                                                "BKR_018 BAD 3 drop_off_booking_rule_id BAD -"));
    EXPECT_EQ(out.notices[0].message, "'BAD' rezervasyon kuralı booking_rules.txt'te tanımlı değil.");
  }
}

// The type argument has to be the type of EntityRecords' stop_times_index, since the template
// binds a reference of that type to it.
TEST(BookingRulesSection, StopTimesBookingRulesOncePerFieldAndId) {
  booking_rules_of_flexible_rows<gtfs_pipeline::k2::stop_times::StopTimesIndex>();
}

void add_fare(EntityRecords& r, std::string id, std::optional<std::string> agency) {
  auto& f = r.fare_attributes.emplace_back();
  f.fare_id = std::move(id);
  f.agency_id = std::move(agency);
  f.line = r.fare_attributes.size() + 1;
}

// Agency ids are not trimmed, so " A1 " does not match A1 and the notice shows the blanks. Fares
// without an agency, F2, F4 and F5, are gathered into one FIN_013 with the count 3. That notice
// stands where the first of them was met, between F1 and F3, not at the end.
TEST(FareAttributesSection, UnknownAgenciesPaddingAndMissingIds) {
  EntityRecords r;
  r.agency.emplace_back().agency_id = "A1";
  add_fare(r, "F1", " A1 ");
  add_fare(r, "F2", std::nullopt);
  add_fare(r, "F3", "A9");
  add_fare(r, "F4", std::nullopt);
  add_fare(r, "F5", std::nullopt);

  const auto plain = run_section(check_fare_attribute_agencies, r);
  ASSERT_THAT(brief(plain.notices),
              ElementsAre("FAR_008 F1 2 agency_id  A1  -", "FIN_013 - - agency_id 3 missing records dolu",
                          "FAR_008 F3 4 agency_id A9 -"));
  EXPECT_EQ(plain.notices[1].message, "3 ücret tarifesinde agency_id eksik; tek kuruluşta önerilir.");
  EXPECT_EQ(plain.notices[2].message, "'A9' işletici kodu agency.txt'te tanımlı değil.");
  EXPECT_TRUE(plain.suppressions.empty());

  // With the file listed among the whitespace roots, the FAR_008 caused only by F1's blanks is
  // withheld and counted as a suppression. A9 is unknown with or without blanks, so its notice
  // stays.
  Options root;
  root.roots = {"fare_attributes.txt"};
  const auto rooted = run_section(check_fare_attribute_agencies, r, root);
  EXPECT_THAT(brief(rooted.notices),
              ElementsAre("FIN_013 - - agency_id 3 missing records dolu", "FAR_008 F3 4 agency_id A9 -"));
  EXPECT_EQ(rooted.suppressions.counts.at("fare_attributes.txt").at("FAR_008"), 1u);

  // FIN_013 goes away once there are two agencies, while both FAR_008 notices remain.
  r.agency.emplace_back().agency_id = "A2";
  EXPECT_THAT(brief(run_section(check_fare_attribute_agencies, r).notices),
              ElementsAre("FAR_008 F1 2 agency_id  A1  -", "FAR_008 F3 4 agency_id A9 -"));
}

TEST(FareAttributesSection, UnavailableAgencyFileIsNotAMissingAgency) {
  EntityRecords r;
  add_fare(r, "F1", "A1");
  add_fare(r, "F2", std::nullopt);
  // agency.txt merely absent: every named agency is unknown.
  EXPECT_THAT(test_support::rule_ids(run_section(check_fare_attribute_agencies, r).notices),
              ElementsAre("FAR_008", "FIN_013"));
  Options opt;
  opt.unavailable = {"agency.txt"};
  // FIN_013 rests on the empty cells of the fares themselves, so it is still raised when the
  // agency ids cannot be checked.
  const auto off = run_section(check_fare_attribute_agencies, r, opt);
  EXPECT_THAT(test_support::rule_ids(off.notices), ElementsAre("FIN_013"));
  EXPECT_THAT(off.skipped, ElementsAre("K4::fare_attributes::FAR_008"));
}

TEST(AttributionsSection, UnknownTargetsAndSeveralTargets) {
  EntityRecords r;
  r.agency.emplace_back().agency_id = "A1";
  const auto add = [&](std::optional<std::string> id, std::optional<std::string> agency,
                       std::optional<std::string> route, std::optional<std::string> trip) {
    auto& a = r.attributions.emplace_back();
    a.attribution_id = std::move(id);
    a.agency_id = std::move(agency);
    a.route_id = std::move(route);
    a.trip_id = std::move(trip);
    a.line = r.attributions.size() + 1;
  };
  add("AT1", "A9", std::nullopt, "T9");
  add("AT2", "A1", std::nullopt, std::nullopt);
  add(std::nullopt, std::nullopt, "", std::nullopt);
  add("AT4", "A1", "R", std::nullopt);
  const auto out = run_section(check_attributions, r);
  ASSERT_THAT(brief(out.notices), ElementsAre("ATR_010 AT1 2 agency_id A9 -", "ATR_012 AT1 2 trip_id T9 -",
                                              "ATR_011 - 4 route_id  -", "ATR_011 AT4 5 route_id R -",
                                              "ATR_009 - 2 agency_id|route_id|trip_id 2 rows at most one "
                                              "may be set (agency_id/route_id/trip_id)"));
  EXPECT_EQ(out.notices[4].message,
            "attributions.txt dosyasındaki 2 kayıtta agency_id, route_id ve trip_id alanlarından birden fazlası dolu "
            "(ör. satır 2).");

  Options opt;
  // Only the trip check depends on trips.txt: T9 is no longer reported, and the other four
  // notices, ATR_009 among them, remain.
  opt.unavailable = {"trips.txt"};
  const auto off = run_section(check_attributions, r, opt);
  EXPECT_EQ(off.notices.size(), 4u);
  EXPECT_THAT(off.skipped, ElementsAre("K4::attributions::ATR_012"));
}

// A network has to be in networks.txt here: ROUTES_ONLY is named by a route's network_id, and that
// is not enough. The two columns are judged separately, so the row with both cells empty gives two
// notices. The entity in a notice is the row's route id, even when the network is at fault.
TEST(RouteNetworksSection, BothColumnsOfEveryRow) {
  EntityRecords r;
  r.routes.emplace_back().route_id = "R1";
  r.routes.back().network_id = "ROUTES_ONLY";
  r.networks.emplace_back().network_id = "N1";
  const auto add = [&](std::string network, std::string route) {
    auto& rn = r.route_networks.emplace_back();
    rn.network_id = std::move(network);
    rn.route_id = std::move(route);
    rn.line = r.route_networks.size() + 1;
  };
  add("N1", "R1");
  add("ROUTES_ONLY", "R1");
  add("", "");
  add("N1", "R9");
  const auto out = run_section(check_route_networks, r);
  ASSERT_THAT(brief(out.notices), ElementsAre("NET_002 R1 3 network_id ROUTES_ONLY -", "NET_002 - 4 network_id  -",
                                              "NET_003 - 4 route_id  -", "NET_003 R9 5 route_id R9 -"));
  EXPECT_EQ(out.notices[0].message, "'ROUTES_ONLY' ağ kodu networks.txt'te tanımlı değil.");
  EXPECT_EQ(out.notices[1].message, "route_networks.txt satırında network_id zorunludur.");
}

TEST(FareLegJoinRulesSection, NetworksAndStopPairs) {
  EntityRecords r;
  auto& route = r.routes.emplace_back();
  route.route_id = "R1";
  route.network_id = "RN";
  add_stop(r, {"S0"});
  add_stop(r, {"ST", 1u});
  add_stop(r, {"EN", 2u, "ST"});
  const auto add = [&](std::string fn, std::string tn, std::string fs, std::string ts) {
    auto& j = r.fare_leg_join_rules.emplace_back();
    j.from_network_id = std::move(fn);
    j.to_network_id = std::move(tn);
    j.from_stop_id = std::move(fs);
    j.to_stop_id = std::move(ts);
    j.line = r.fare_leg_join_rules.size() + 1;
  };
  add("", "", "", "");
  add("RN", "N9", "S0", "");
  add("RN", "RN", "ST", "EN");
  add("RN", "RN", "", "XX");
  const auto out = run_section(check_fare_leg_join_rules, r);
  ASSERT_THAT(brief(out.notices), ElementsAre("FLJ_001 - 2 from_network_id  -", "FLJ_002 - 2 to_network_id  -",
                                              "FLJ_002 - 3 to_network_id N9 -", "FLJ_004 - 3 to_stop_id  -",
                                              "FLJ_004 - 4 to_stop_id EN location_type 0 or 1",
                                              "FLJ_003 - 5 from_stop_id  -", "FLJ_004 - 5 to_stop_id XX -"));
  EXPECT_EQ(out.notices[0].message, "fare_leg_join_rules.txt satırında from_network_id zorunludur.");
  EXPECT_EQ(out.notices[3].message, "from_stop_id tanımlıyken to_stop_id da zorunludur.");
  EXPECT_EQ(out.notices[4].message, "'EN' bir durak veya istasyon değil (location_type=2).");
  EXPECT_EQ(out.notices[6].message, "'XX' durağı stops.txt'te tanımlı değil.");
}

}  // namespace
