// The agency breakdown: counting (representatives weigh their members), trip
// counts through the route index, and the second pass's notice positions.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pipeline/src/agency_attribution.hpp"
#include "pipeline/src/aggregation.hpp"

namespace {

namespace aa = gtfs_pipeline::agency_attribution;
using gtfs_core::agency::AgencyAttribution;
using gtfs_core::notice::Notice;
using gtfs_pipeline::k2::EntityRecords;

// Direct/Inherited (kinds 0/1; detail 1: found only once trimmed), Unattributed (kind 3).
constexpr AgencyAttribution inherited(std::uint32_t agency, std::uint8_t trimmed = 0) { return {1, trimmed, agency}; }
// The reason goes into the detail field and the agency number stays 0, so a number of 0 means the
// first agency only when the kind is Direct or Inherited.
constexpr AgencyAttribution unattributed(gtfs_core::agency::UnattributedReason r) {
  return {3, static_cast<std::uint8_t>(r), 0};
}

// The five routes make lookups end differently: R1 and R2 name their agency exactly, R3 pads it
// with spaces, R4 names one that does not exist and R5 names none. Trips hold an intern index
// instead of a route id, so the table filled below has to match the numbers in the trip list.
EntityRecords two_agencies() {
  EntityRecords r;
  gtfs_pipeline::k2::agency::AgencyRecord a1;
  a1.agency_id = "A1";
  a1.agency_name = "Birinci";
  gtfs_pipeline::k2::agency::AgencyRecord a2;
  a2.agency_id = "A2";
  a2.agency_name = "İkinci";
  r.agency = {a1, a2};
  const std::pair<const char*, std::optional<std::string>> routes[] = {
      {"R1", "A1"}, {"R2", "A2"}, {"R3", " A2 "}, {"R4", "ZZ"}, {"R5", std::nullopt}};
  for (const auto& [id, agency] : routes) {
    gtfs_pipeline::k2::routes::RouteRecord route;
    route.route_id = id;
    route.agency_id = agency;
    r.routes.push_back(route);
  }
  auto& intern = r.trip_intern.route_id;
  // Appending has to start at index 1 for the trip list to hit the right routes: were the table
  // empty before this loop, t1 would point at R2 instead of R1.
  for (const char* id : {"R1", "R2", "R3", "R4", "R5", "nope"}) intern.emplace_back(id);
  // Route values by intern index: 1 R1, 2 R2, 3 R3, 4 R4, 5 R5, 6 unknown route, 99 out of range.
  const std::pair<const char*, std::uint32_t> trips[] = {{"t1", 1}, {"t1", 1}, {"t2", 2}, {"t3", 3},
                                                         {"t4", 4}, {"t5", 5}, {"t6", 6}, {"t7", 99}};
  for (const auto& [id, route] : trips) {
    gtfs_pipeline::k2::trips::TripRecord t;
    t.trip_id = platform::SmallStr(id);
    t.route_id = route;
    r.trips.push_back(t);
  }
  return r;
}

Notice notice(std::string rule, std::map<AgencyAttribution, std::uint64_t> counts = {}) {
  Notice n;
  n.rule_id = std::move(rule);
  // An empty map leaves agency_counts unset, which makes the notice a plain one that counts as a
  // single finding under its own attribution; a set map makes it stand for its members.
  if (!counts.empty()) n.agency_counts = std::move(counts);
  return n;
}

TEST(AgencyBreakdown, TripCountsFollowTheRouteIndex) {
  const EntityRecords records = two_agencies();
  const auto b = aa::count_agencies({}, records);
  EXPECT_EQ(b.agency_ids, (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(b.agency_names, (std::vector<std::string>{"Birinci", "İkinci"}));
  // Repeated trip ids count; a padded agency_id is found trimmed; unknown
  // agencies, routes without agency (two agencies) and unknown routes add nothing.
  EXPECT_EQ(b.trip_counts, (std::vector<std::uint64_t>{2, 2}));
  EXPECT_TRUE(b.rules.empty());
  EXPECT_TRUE(b.complete);

  const aa::AgencyResolver resolver(records);
  const auto padded = resolver.route("R3");
  ASSERT_TRUE(std::holds_alternative<aa::AgencyMatch>(padded));
  // The match names the agency by its position in the agency records, so 1 is A2.
  EXPECT_EQ(std::get<aa::AgencyMatch>(padded).agency, 1u);
  EXPECT_EQ(std::get<aa::AgencyMatch>(padded).resolution, aa::Resolution::Trimmed);
  // Here the padding is on the route id that is looked up and not on the stored agency_id; either
  // one lowers the resolution to Trimmed.
  EXPECT_EQ(std::get<aa::AgencyMatch>(resolver.route(" R1")).resolution, aa::Resolution::Trimmed);
  EXPECT_EQ(std::get<gtfs_core::agency::UnattributedReason>(resolver.route("R4")),
            gtfs_core::agency::UnattributedReason::UnknownAgency);
  EXPECT_EQ(std::get<gtfs_core::agency::UnattributedReason>(resolver.route("R5")),
            gtfs_core::agency::UnattributedReason::RouteWithoutAgency);
  EXPECT_EQ(std::get<gtfs_core::agency::UnattributedReason>(resolver.route("R9")),
            gtfs_core::agency::UnattributedReason::UnknownRoute);
}

TEST(AgencyBreakdown, OneAgencyOwnsRoutesWithoutAgencyId) {
  EntityRecords records = two_agencies();
  records.agency.pop_back();
  const auto b = aa::count_agencies({}, records);
  // R1, R1, R3 (" A2 " is unknown now), R5 (blank: the only agency).
  EXPECT_EQ(b.trip_counts, (std::vector<std::uint64_t>{3}));
}

TEST(AgencyBreakdown, RepresentativesWeighTheirMembers) {
  const EntityRecords records = two_agencies();
  const aa::AgencyResolver resolver(records);
  Notice plain = notice("STP_005");
  plain.entity_id = "s1";
  const std::vector<Notice> notices{
      notice("STP_005", {{inherited(0), 25}, {inherited(1, 1), 15}}),
      plain,
      notice("TRP_003", {{unattributed(gtfs_core::agency::UnattributedReason::UnknownTrip), 4}}),
  };
  const auto b = aa::count_agencies(notices, records);
  ASSERT_EQ(b.rules.size(), 2u);
  const auto& stp = b.rules.at("STP_005");
  EXPECT_EQ(stp.finding_count, 2u);
  EXPECT_EQ(stp.displayed_sample_count, 2u);
  // 25 + 15 members behind the representative plus 1 for the plain notice; finding_count sees just
  // the two notices.
  EXPECT_EQ(stp.affected_entity_count, 41u);
  std::map<AgencyAttribution, std::uint64_t> want{{inherited(0), 25}, {inherited(1, 1), 15}};
  ++want[resolver.attribute_member(plain)];  // a plain notice is attributed itself
  EXPECT_EQ(stp.counts, want);
  const auto& trp = b.rules.at("TRP_003");
  EXPECT_EQ(trp.finding_count, 1u);
  EXPECT_EQ(trp.affected_entity_count, 4u);
}

TEST(AgencyBreakdown, SecondPassListsEachAgencyOncePerNotice) {
  const EntityRecords records = two_agencies();
  // Notice 0 involves both agencies, notice 1 none, and notice 2 names the second agency twice,
  // once Direct and once Inherited, yet position 2 may appear only once. That gives {0} for A1 and
  // {0, 2} for A2.
  const std::vector<Notice> notices{
      notice("STP_005", {{inherited(1), 2}, {inherited(0, 1), 1}}),
      notice("TRP_003", {{unattributed(gtfs_core::agency::UnattributedReason::UnknownTrip), 4}}),
      notice("STM_008", {{{0, 0, 1}, 1}, {inherited(1), 3}}),
  };
  auto b = aa::count_agencies(notices, records);
  aa::assign_notice_positions(b, notices, records);
  EXPECT_EQ(b.notice_positions, (std::vector<std::vector<std::uint32_t>>{{0}, {0, 2}}));
}

TEST(AgencyBreakdown, NoAgencyRecords) {
  const EntityRecords records;
  const std::vector<Notice> notices{
      notice("STP_005", {{unattributed(gtfs_core::agency::UnattributedReason::UnusedEntity), 3}})};
  auto b = aa::count_agencies(notices, records);
  aa::assign_notice_positions(b, notices, records);
  EXPECT_TRUE(b.agency_ids.empty());
  EXPECT_TRUE(b.trip_counts.empty());
  EXPECT_TRUE(b.notice_positions.empty());
  // Without agencies the per-agency vectors stay empty, but the counts per rule must not be lost
  // with them.
  EXPECT_EQ(b.rules.at("STP_005").affected_entity_count, 3u);
}

// A representative made by the pass carries its group's counts into the breakdown.
TEST(AgencyBreakdown, AggregatedGroupCountsEveryMember) {
  const EntityRecords records = two_agencies();
  std::vector<Notice> list;
  for (const char* stop : {"s1", "s2", "s3", "s4"}) {
    Notice n = notice("STP_005");
    n.entity_id = stop;
    list.push_back(n);
  }
  const char* quiet = std::getenv("GTFS_QUIET");
  // Copied because setenv may invalidate the text that getenv returned.
  const std::string saved = quiet ? quiet : "";
  setenv("GTFS_QUIET", "1", 1);
  gtfs_pipeline::aggregate_feed_level_notices(list, records, {});
  if (quiet) {
    setenv("GTFS_QUIET", saved.c_str(), 1);
  } else {
    unsetenv("GTFS_QUIET");
  }
  ASSERT_EQ(list.size(), 1u);
  // One notice is left of four, so finding_count drops to 1 while the members live on in
  // agency_counts.
  const auto b = aa::count_agencies(list, records);
  EXPECT_EQ(b.rules.at("STP_005").finding_count, 1u);
  EXPECT_EQ(b.rules.at("STP_005").affected_entity_count, 4u);
}

// A list of many blocks, its rules changing inside them: each notice counts
// once under its own attribution and each agency lists its notices in list
// order, on one thread as on all.
TEST(AgencyBreakdown, LongListCountsAndPositionsAsOneWalkWould) {
  const EntityRecords records = two_agencies();
  const aa::AgencyResolver resolver(records);
  const char* trips[] = {"t1", "t2", "t3", "t4", "t6", "nope", " t2"};
  std::vector<Notice> list;
  for (std::size_t i = 0; i < 20000; ++i) {
    // Four of every seven notices get ZZZ_001; the rest switch rule every 3000 rows, so row 4 is
    // ZZZ_003 and row 3007 is ZZZ_002.
    Notice n = notice(i % 7 < 4 ? "ZZZ_001" : (i / 3000) % 2 ? "ZZZ_002" : "ZZZ_003");
    n.entity_type = gtfs_core::enums::EntityType::Trip;
    // The i / 11 term shifts the trips against the rule pattern: rows 4 and 11 both have i % 7 ==
    // 4 but take index 6 and index 0.
    n.entity_id = trips[(i * 5 + i / 11) % 7];
    if (i % 997 == 0) n.agency_counts = std::map<AgencyAttribution, std::uint64_t>{{inherited(1), 3}};
    list.push_back(n);
  }
  std::map<std::string, std::map<AgencyAttribution, std::uint64_t>, std::less<>> counts;
  std::vector<std::vector<std::uint32_t>> positions(2);
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    // A straight walk serves as the model. Rows that carry a map hold a single inherited(1) entry
    // of 3, so they can be booked without reading the map.
    const AgencyAttribution a = list[i].agency_counts ? inherited(1) : resolver.attribute_member(list[i]);
    counts[list[i].rule_id][a] += list[i].agency_counts ? 3 : 1;
    // Kinds 0 and 1 carry an agency number; an unattributed notice has 0 there and would wrongly
    // land under A1.
    if (a.kind <= 1) positions[a.number].push_back(i);
  }
  // Guards against a comparison of empty lists, which would pass without testing anything.
  ASSERT_FALSE(positions[0].empty());
  ASSERT_FALSE(positions[1].empty());
  for (const int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    std::optional<tbb::global_control> limit;
    // 0 sets no limit and leaves TBB at its default; the optional is destroyed at the end of each
    // round, which lifts the limit of 1 again.
    if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    const auto b = aa::breakdown_with_positions(list, records);
    ASSERT_EQ(b.rules.size(), counts.size());
    for (const auto& [rule, want] : counts) EXPECT_EQ(b.rules.at(rule).counts, want) << rule;
    EXPECT_EQ(b.notice_positions, positions);
    auto apart = aa::count_agencies(list, records);
    aa::assign_notice_positions(apart, list, records);
    EXPECT_EQ(apart.notice_positions, b.notice_positions);
    EXPECT_EQ(apart.rules.at("ZZZ_001").affected_entity_count, b.rules.at("ZZZ_001").affected_entity_count);
  }
}

}  // namespace
