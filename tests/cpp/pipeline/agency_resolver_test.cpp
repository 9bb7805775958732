/*
 * Checks how a notice is assigned to an agency, or why it cannot be. The resolver takes the
 * notice's scope key, or its entity when the rule has no scope field, looks the id up exactly and
 * then trimmed, and follows the chain from trip to route to agency. Stops, shapes and services are
 * reached through the trips that use them: one agency makes an inherited answer, several make a
 * shared one that carries the number of a sorted agency set. These indexes are built on first use
 * and can be kept in a cache across resolvers, and their content must not depend on thread count
 * or question order.
 */
#include "pipeline/src/agency_resolver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/cpp/k7_reporting/feed_records_fixture.hpp"

namespace gtfs_pipeline::agency_attribution {
namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using quarvel_test::FeedRecords;
using R = UnattributedReason;
namespace at = attribution;

// States whether an id matched as written or only after trimming. One trimmed step anywhere in the
// chain makes the whole answer Trimmed.
constexpr auto EXACT = Resolution::Exact;
constexpr auto TRIMMED = Resolution::Trimmed;

// Scope fields of the registry: TRP_001 trip_id, RTS_001 route_id, STP_001
// stop_id, SHP_001 shape_id, CAL_001 service_id, AGN_002 agency_id, FAR_001
// fare_id, PTH_001 pathway_id; ARC_009 has none.
Notice scoped(std::string rule, std::optional<std::string> key, EntityType type = EntityType::Row,
              std::optional<std::string> entity = std::nullopt) {
  Notice n;
  n.rule_id = std::move(rule);
  // nullopt and an empty string are both treated as a missing key. The resolver then does not fall
  // back to the entity, as the first case shows with a valid trip T1.
  n.scope_key = std::move(key);
  n.entity_type = type;
  n.entity_id = std::move(entity);
  return n;
}
// ARC_009 has no scope field, so the entity type and id are the only things left for the resolver
// to follow.
Notice unscoped(EntityType type, std::optional<std::string> entity) {
  return scoped("ARC_009", std::nullopt, type, entity);
}

// Agencies A1 (0), A2 (1), A3 (2); routes of each; trips over shared stops,
// shapes and services.
void three_agencies(FeedRecords& f) {
  f.agency("A1").agency("A2").agency("A3");
  // The last three are the broken links: RX names no agency, RZ names one that does not exist, and
  // RT reaches A2 only after trimming.
  f.route("R1", "A1").route("R2", "A2").route("R3", "A3").route("RX").route("RZ", "ZZ").route("RT", "A2 ");
  // Gives SV1 the agencies {0, 1} and SH2 the agencies {1, 2}, while SH1 and SV3 belong to one
  // agency each.
  f.trip("T1", "R1", "SV1", "SH1").trip("T2", "R2", "SV1", "SH2").trip("T3", "R3", "SV3", "SH2");
  f.trip("TX", "RX", "SVX").trip("TN", "NOPE", "SVN").trip("TT", "RT", "SVT");
  // Both ids trim to TP but lead to different agencies, so asking for TP is ambiguous while " TP"
  // still matches exactly.
  f.trip(" TP", "R1", "SV1").trip("TP ", "R2", "SV1");
  f.stop("X").stop("Y").stop("U").stop("ONE");
  // T3 calls at Y before X, the reverse of T1. Both stops must still end up with the same set {0,
  // 2}. U has no calls and stays unused.
  f.stop_times("T1", {"X", "Y", "ONE"}).stop_times("T3", {"Y", "X"}).stop_times("T2", {"ONE"});
  f.shape_point("SH1").shape_point("SH2").shape_point("SHU");
  // SV3 is missing here on purpose: a service that only trips name is known as well. SVU is the
  // opposite, declared but without trips.
  f.calendar_row("SV1", 20240101, 20240107).calendar_row("SVU", 20240101, 20240107);
  f.fare("F1", "A2").fare("FX").fare("FZ", "ZZ");
}

void one_agency(FeedRecords& f) {
  // The route names no agency and so relies on the rule that a feed with a single agency owns its
  // blanks and its unused entities.
  f.agency("A1").route("R").trip("T", "R", "SV", "SH").stop("S").stop("UNUSED");
  f.stop_times("T", {"S"}).shape_point("SHU").calendar_row("SVU", 20240101, 20240107).fare("F");
}

// One attribution question with its own feed and the complete expected answer: kind, detail and
// number.
struct Case {
  const char* name;
  std::function<void(FeedRecords&)> feed;
  Notice notice;
  AgencyAttribution expected;
};

TEST(AgencyResolver, ReasonsAndAnswers) {
  // A1 is the trim of the first two ids, which makes it ambiguous; asked as " A1" it is the exact
  // second agency, number 1.
  const auto padded_agencies = [](FeedRecords& f) { f.agency("A1 ").agency(" A1").agency("B"); };
  // The number in a direct or inherited answer is the agency's position in the file, counted from
  // 0. In a shared answer it is the position of the set within its own kind, so {1, 2} is set 0
  // for shapes although stops have other sets.
  const Case cases[] = {
      // Scope field and entity fallback.
      {"scoped rule without key", three_agencies, scoped("TRP_001", std::nullopt, EntityType::Trip, "T1"),
       at::unattributed(R::MissingScopeKey)},
      {"scoped feed notice without key", three_agencies, scoped("TRP_001", "", EntityType::Feed, "T1"),
       at::unattributed(R::FeedLevelSummary)},
      {"unsupported scope field", three_agencies, scoped("PTH_001", "T1"), at::UNSUPPORTED},
      {"unscoped, no entity", three_agencies, unscoped(EntityType::Trip, ""), at::NOT_APPLICABLE},
      {"unscoped file entity", three_agencies, unscoped(EntityType::File, "trips.txt"), at::NOT_APPLICABLE},
      {"unscoped trip entity", three_agencies, unscoped(EntityType::Trip, "T2"), at::inherited(EXACT, 1)},
      {"unscoped agency entity", three_agencies, unscoped(EntityType::Agency, "A3"), at::direct(EXACT, 2)},
      // Agencies, routes, trips, fares.
      {"agency found", three_agencies, scoped("AGN_002", "A2"), at::direct(EXACT, 1)},
      {"agency found trimmed", three_agencies, scoped("AGN_002", " A2"), at::direct(TRIMMED, 1)},
      {"unknown agency", three_agencies, scoped("AGN_002", "ZZ"), at::unattributed(R::UnknownAgency)},
      {"ambiguous padded agency", padded_agencies, scoped("AGN_002", "A1"), at::unattributed(R::AmbiguousPaddedId)},
      {"padded agency exact", padded_agencies, scoped("AGN_002", " A1"), at::direct(EXACT, 1)},
      {"route of an agency", three_agencies, scoped("RTS_001", "R3"), at::inherited(EXACT, 2)},
      {"route whose agency_id is padded", three_agencies, scoped("RTS_001", "RT"), at::inherited(TRIMMED, 1)},
      {"trip of that route", three_agencies, scoped("TRP_001", "TT"), at::inherited(TRIMMED, 1)},
      {"route without agency", three_agencies, scoped("RTS_001", "RX"), at::unattributed(R::RouteWithoutAgency)},
      {"route of an unknown agency", three_agencies, scoped("RTS_001", "RZ"), at::unattributed(R::UnknownAgency)},
      {"unknown route", three_agencies, scoped("RTS_001", "NOPE"), at::unattributed(R::UnknownRoute)},
      {"trip of an unknown route", three_agencies, scoped("TRP_001", "TN"), at::unattributed(R::UnknownRoute)},
      {"trip of a route without agency", three_agencies, scoped("TRP_001", "TX"),
       at::unattributed(R::RouteWithoutAgency)},
      {"unknown trip", three_agencies, scoped("TRP_001", "T9"), at::unattributed(R::UnknownTrip)},
      {"trip found trimmed", three_agencies, scoped("TRP_001", "T1 "), at::inherited(TRIMMED, 0)},
      {"trim shared by two trips", three_agencies, scoped("TRP_001", "TP"), at::unattributed(R::AmbiguousPaddedId)},
      {"padded trip exact", three_agencies, scoped("TRP_001", " TP"), at::inherited(EXACT, 0)},
      {"fare of an agency", three_agencies, scoped("FAR_001", "F1"), at::inherited(EXACT, 1)},
      {"fare found trimmed", three_agencies, scoped("FAR_001", "F1\t"), at::inherited(TRIMMED, 1)},
      {"fare without agency", three_agencies, scoped("FAR_001", "FX"), at::unattributed(R::FareWithoutAgency)},
      {"fare of an unknown agency", three_agencies, scoped("FAR_001", "FZ"), at::unattributed(R::UnknownAgency)},
      {"unknown fare", three_agencies, scoped("FAR_001", "F9"), at::unattributed(R::UnknownFare)},
      // Stops, shapes and services through the trips that use them; the stop
      // sets are {0, 1} (ONE) and {0, 2} (X, Y).
      {"stop of two agencies", three_agencies, scoped("STP_001", "X"), at::shared(SharedKind::Stop, 1)},
      {"same agencies in the other order", three_agencies, scoped("STP_001", "Y"), at::shared(SharedKind::Stop, 1)},
      {"stop of agencies 0 and 1", three_agencies, scoped("STP_001", "ONE"), at::shared(SharedKind::Stop, 0)},
      {"unused stop", three_agencies, scoped("STP_001", "U"), at::unattributed(R::UnusedEntity)},
      {"unknown stop", three_agencies, scoped("STP_001", "Q"), at::unattributed(R::UnknownStop)},
      {"shape of one agency", three_agencies, scoped("SHP_001", "SH1"), at::inherited(EXACT, 0)},
      {"shape of two", three_agencies, scoped("SHP_001", "SH2"), at::shared(SharedKind::Shape, 0)},
      {"unused shape", three_agencies, scoped("SHP_001", "SHU"), at::unattributed(R::UnusedEntity)},
      {"unknown shape", three_agencies, scoped("SHP_001", "SHQ"), at::unattributed(R::UnknownShape)},
      {"service of two", three_agencies, scoped("CAL_001", "SV1"), at::shared(SharedKind::Service, 0)},
      {"service of one, only trips name it", three_agencies, scoped("CAL_001", "SV3"), at::inherited(EXACT, 2)},
      {"service found trimmed", three_agencies, scoped("CAL_001", " SV3"), at::inherited(TRIMMED, 2)},
      {"unused service", three_agencies, scoped("CAL_001", "SVU"), at::unattributed(R::UnusedEntity)},
      {"unknown service", three_agencies, scoped("CAL_001", "SVQ"), at::unattributed(R::UnknownService)},
      // With one agency the blanks and the unused default to it.
      {"one agency: route without agency", one_agency, scoped("RTS_001", "R"), at::inherited(EXACT, 0)},
      {"one agency: fare without agency", one_agency, scoped("FAR_001", "F"), at::inherited(EXACT, 0)},
      {"one agency: unused stop", one_agency, scoped("STP_001", "UNUSED"), at::inherited(EXACT, 0)},
      {"one agency: unused shape", one_agency, scoped("SHP_001", "SHU"), at::inherited(EXACT, 0)},
      {"one agency: unused service", one_agency, scoped("CAL_001", "SVU"), at::inherited(EXACT, 0)},
      {"no agencies: route", [](FeedRecords& f) { f.route("R"); }, scoped("RTS_001", "R"),
       at::unattributed(R::RouteWithoutAgency)},
  };
  for (const auto& c : cases) {
    FeedRecords f;
    c.feed(f);
    // Created once the feed is complete. Each case has its own records and resolver, so no index
    // is carried over from one case to the next.
    const AgencyResolver resolver(f.r);
    const auto got = resolver.attribute_member(c.notice);
    EXPECT_EQ(got, c.expected) << c.name << ": got kind " << int(got.kind) << " detail " << int(got.detail)
                               << " number " << got.number;
  }
}

TEST(AgencyResolver, SharedSetsAreSortedDistinctAndBuiltOnce) {
  FeedRecords f;
  three_agencies(f);
  // Z is served by agencies 1 and 2 and brings a third stop set, which sorts behind the two that
  // are already there.
  f.stop("Z").trip("T4", "R2", "SV4").trip("T5", "R3", "SV4").stop_times("T4", {"Z"}).stop_times("T5", {"Z"});
  const AgencyResolver resolver(f.r);
  const SharedIndex& stops = resolver.shared(SharedKind::Stop);
  // The same address twice means that the index is kept after the first request and not built
  // again.
  EXPECT_EQ(&stops, &resolver.shared(SharedKind::Stop));
  // X, Y: {0, 2}; ONE: {0, 1}; Z: {1, 2}.
  EXPECT_EQ(stops.sets, (std::vector<std::vector<AgencyRef>>{{0, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(resolver.attribute_scoped(3, "stop_id", "X"), at::shared(SharedKind::Stop, 1));
  EXPECT_EQ(resolver.attribute_scoped(3, "stop_id", "Z"), at::shared(SharedKind::Stop, 2));
  // The form with plain numbers takes the kind and then the set, as they stand in a shared answer:
  // kind 0 is Stop and set 2 is {1, 2}.
  EXPECT_EQ(resolver.shared(0, 2), (std::vector<AgencyRef>{1, 2}));
  // A set number past the end and an unknown kind both give an empty list instead of reading out
  // of range.
  EXPECT_TRUE(resolver.shared(0, 3).empty());
  EXPECT_TRUE(resolver.shared(7, 0).empty());
  // Answers do not depend on the order of the questions.
  const AgencyResolver fresh(f.r);
  // Here Z is the first question and still gets number 2, because the numbers come from the sorted
  // sets and not from the order in which stops are asked.
  EXPECT_EQ(fresh.attribute_scoped(3, "stop_id", "Z"), at::shared(SharedKind::Stop, 2));

  // The passes of one call share what the first one built.
  ResolverCache cache;
  const SharedIndex* built = nullptr;
  for (int pass = 0; pass < 3; ++pass) {
    // A new resolver in each pass, with only the cache in common.
    const AgencyResolver r(f.r, &cache);
    EXPECT_EQ(r.attribute_scoped(3, "stop_id", "Z"), at::shared(SharedKind::Stop, 2));
    if (!built) built = &r.shared(SharedKind::Stop);
    // The address outlives the resolver of the pass that built the index, so the index belongs to
    // the cache, which therefore has to live longer than the resolvers using it.
    EXPECT_EQ(&r.shared(SharedKind::Stop), built);
  }
  EXPECT_FALSE(cache.shared[1]);  // no shape question, no shape index
}

// Boarding area -> platform -> station: two rounds carry the agencies up,
// also when the boarding area comes after its platform in the file.
TEST(AgencyResolver, StationsCollectTheAgenciesOfTheirPlatforms) {
  FeedRecords f;
  // Both agencies have a trip, but neither calls at the station or at P2 directly.
  f.agency("A1").agency("A2").route("R1", "A1").route("R2", "A2").trip("T1", "R1", "S").trip("T2", "R2", "S");
  f.stop("STATION");
  f.stop("P1");
  // Sets the parent of the stop added last, so each call has to follow its own stop. It returns
  // false when the records cannot hold the value, and the rest of the test would then be
  // meaningless.
  if (!f.parent("STATION")) FAIL() << "stop records keep no parent_station cell";
  f.stop("P2");
  f.parent("STATION");
  // Comes after its parent P2. A single walk in file order would look at P2 while it is still
  // empty and pass its agency to P2 only afterwards; the second round takes it on to the station.
  f.stop("BOARD");
  f.parent("P2");
  f.stop("P3");
  f.parent(" STATION");  // a padded parent is no stop_id: nothing is carried
  f.stop_times("T1", {"P1", "P3"}).stop_times("T2", {"BOARD"});
  const AgencyResolver resolver(f.r);
  EXPECT_EQ(resolver.attribute_scoped(3, "stop_id", "BOARD"), at::inherited(EXACT, 1));
  EXPECT_EQ(resolver.attribute_scoped(3, "stop_id", "P2"), at::inherited(EXACT, 1));
  // Agency 0 arrives from P1 and agency 1 from BOARD by way of P2, which gives {0, 1}.
  EXPECT_EQ(resolver.attribute_scoped(3, "stop_id", "STATION"), at::shared(SharedKind::Stop, 0));
  EXPECT_EQ(resolver.shared(0, 0), (std::vector<AgencyRef>{0, 1}));

  // Without trips of its own the padded parent's platform leaves the station alone.
  FeedRecords g;
  // Two agencies are needed: with a single one the unused station would default to it and the
  // check could not tell the difference.
  g.agency("A1").agency("A2").route("R2", "A2").trip("T2", "R2", "S");
  g.stop("STATION");
  g.stop("P3");
  g.parent(" STATION");
  g.stop_times("T2", {"P3"});
  const AgencyResolver padded(g.r);
  EXPECT_EQ(padded.attribute_scoped(3, "stop_id", "STATION"), at::unattributed(R::UnusedEntity));
}

// A location group served by a flexible trip passes its agencies to its stops.
TEST(AgencyResolver, LocationGroupsCarryTheirAgenciesToTheirStops) {
  FeedRecords f;
  f.agency("A1").agency("A2").route("R1", "A1").route("R2", "A2").trip("T1", "R1", "S").trip("T2", "R2", "S");
  f.stop("G_STOP").stop("OTHER");
  // T2 serves the group G and no stop by name, so agency 1 can reach G_STOP only through the
  // group.
  if (!f.flex_row("T2", "G")) FAIL() << "the stop-time index keeps no flexible-service data";
  f.stop_times("T1", {"G_STOP"});
  f.r.location_group_stops.push_back({"G", "G_STOP", 2});
  // No trip serves the group EMPTY, so it has nothing to pass on and OTHER stays unused.
  f.r.location_group_stops.push_back({"EMPTY", "OTHER", 3});
  const AgencyResolver resolver(f.r);
  // Agency 0 comes from T1's own call and agency 1 from the group; the two sources are merged,
  // neither replaces the other.
  EXPECT_EQ(resolver.attribute_scoped(3, "stop_id", "G_STOP"), at::shared(SharedKind::Stop, 0));
  EXPECT_EQ(resolver.attribute_scoped(3, "stop_id", "OTHER"), at::unattributed(R::UnusedEntity));
  // The group id itself can be asked for in the place of a stop_id and answers with the agency of
  // its trip.
  EXPECT_EQ(resolver.attribute_scoped(3, "stop_id", "G"), at::inherited(EXACT, 1));
}

TEST(AgencyResolver, RouteLookupChainsTheResolutions) {
  FeedRecords f;
  f.agency("A1").agency("A2").route("R ", "A2\t");
  const AgencyResolver resolver(f.r);
  // The route id is exact, but its agency "A2\t" matches only when trimmed, and the weaker step
  // decides the result.
  EXPECT_EQ(resolver.route("R "), AgencyResult(AgencyMatch{1, TRIMMED}));
  EXPECT_EQ(resolver.route("R"), AgencyResult(AgencyMatch{1, TRIMMED}));
  EXPECT_EQ(resolver.route("Q"), AgencyResult(R::UnknownRoute));
  // The index reports the match of the route key alone. For "R " that is Exact even though the
  // full lookup above says Trimmed, so the two must not be used for one another.
  EXPECT_EQ(resolver.routes().get("R").outcome, IdIndex<AgencyResult>::Outcome::Trimmed);
  EXPECT_EQ(resolver.routes().get("R ").outcome, IdIndex<AgencyResult>::Outcome::Exact);
}

// Thousands of trips of three agencies, their rows walked in many parts: a
// stop that every agency calls at is shared by all three, one that a single
// agency calls at is that agency's, on one thread as on all.
TEST(AgencyResolver, StopOwnersOfManyTripsAsOnOneThread) {
  FeedRecords f;
  f.agency("A1").agency("A2").agency("A3").route("R0", "A1").route("R1", "A2").route("R2", "A3");
  for (int s = 0; s < 50; ++s) f.stop(fmt::format("S{}", s));
  f.stop("ONLY0").stop("ONLY1").stop("ONLY2").stop("NOBODY");
  // Trip i belongs to agency i % 3 and calls at S(i % 50), its agency's ONLY stop and the next S
  // stop. As 3 and 50 have no common factor, each S stop meets all three agencies: S0 is first
  // called at by T0, T50 and T100, of agencies 0, 2 and 1.
  for (int i = 0; i < 3000; ++i) {
    const std::string trip = fmt::format("T{}", i), a = fmt::format("S{}", i % 50),
                      b = fmt::format("S{}", (i + 1) % 50), own = fmt::format("ONLY{}", i % 3);
    f.trip(trip, fmt::format("R{}", i % 3), "SV");
    f.stop_times(trip, {a, own, b});
  }
  for (const int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    // Empty for 0, which leaves the parallelism unlimited. A set limit ends with the round.
    std::optional<tbb::global_control> limit;
    if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    // Has to be created inside the loop: the stop index is kept after its first use, so a shared
    // resolver would answer the second round from what one thread had built.
    const AgencyResolver resolver(f.r);
    for (int s = 0; s < 50; ++s)
      EXPECT_EQ(resolver.attribute_member(scoped("STP_001", fmt::format("S{}", s))), at::shared(SharedKind::Stop, 0))
          << s;
    for (std::uint32_t a = 0; a < 3; ++a)
      EXPECT_EQ(resolver.attribute_member(scoped("STP_001", fmt::format("ONLY{}", a))), at::inherited(EXACT, a));
    EXPECT_EQ(resolver.attribute_member(scoped("STP_001", "NOBODY")), at::unattributed(R::UnusedEntity));
    // Fifty stops share one set, which is stored once, and the stops of a single agency add none.
    EXPECT_EQ(resolver.shared(SharedKind::Stop).sets, (std::vector<std::vector<AgencyRef>>{{0, 1, 2}}));
  }
}

}  // namespace
}  // namespace gtfs_pipeline::agency_attribution
