/*
 * Exercises the GTFS-JP cross-reference checks on small feeds built in memory. The add_ helpers
 * append records to one EntityRecords, zone_feed combines them into a base feed, and each table
 * case changes a fresh copy before zone_findings runs the fare-zone check. The locale and
 * fare-file tests go through RunFixture, whose run() bundles its members into a JpRun. The last
 * test calls check_gtfs_jp, which runs several checks in turn and stamps the profile on their
 * notices. Notices gather in a vector owned by the caller, so a test that checks twice must clear
 * it or allow for earlier entries.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/src/k4_cross_ref/gtfs_jp_fare_files.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_fare_zones.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_locale.hpp"
#include "tests/cpp/k3_entity_graph/records_fixture.hpp"

namespace {

using gtfs_config::GtfsJpProfile;
using gtfs_pipeline::FilesContext;
using gtfs_pipeline::k2::EntityRecords;
using gtfs_pipeline::k4_cross_ref::JpRun;
using gtfs_pipeline::k4_cross_ref::Notice;
using k345_test::make_index;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace k2 = gtfs_pipeline::k2;
namespace k3 = gtfs_pipeline::k3_entity_graph;

// Header names and cells are pushed in the same order, so column i describes cell i; the column
// table is built last because it needs the whole header.
k2::row_access::RawRow raw_row(std::initializer_list<std::pair<std::string, std::string>> cells) {
  std::vector<std::string> header;
  k2::row_access::RawRow row;
  for (const auto& [name, value] : cells) {
    header.push_back(name);
    row.cells.emplace_back(value);
  }
  row.columns = k2::row_access::ColumnTable::from_header(header);
  return row;
}

// The zone goes only into the raw row, not into a typed field, so a zone check has to find it
// through the zone_id column. An empty location_type leaves the typed field unset, and text that
// does not start with a number makes std::stoul throw.
void add_stop(EntityRecords& r, std::string id, std::string zone, std::string location_type = "") {
  k2::stops::StopRecord s;
  s.stop_id = id;
  if (!location_type.empty()) s.location_type = static_cast<std::uint32_t>(std::stoul(location_type));
  s.raw = raw_row({{"stop_id", id}, {"zone_id", zone}, {"location_type", location_type}});
  s.line = r.stops.size() + 2;
  r.stops.push_back(std::move(s));
}

void add_route(EntityRecords& r, std::string id, std::optional<std::string> agency) {
  k2::routes::RouteRecord route;
  route.route_id = id;
  route.agency_id = std::move(agency);
  route.route_type = 3;
  route.line = r.routes.size() + 2;
  r.routes.push_back(std::move(route));
}

// A trip stores an index into the feed's route id pool, not the text. An id already in the pool is
// reused, so trips of one route share an index.
void add_trip(EntityRecords& r, std::string id, const std::string& route_id) {
  k2::trips::TripRecord t;
  t.trip_id = platform::SmallStr(id);
  auto& routes = r.trip_intern.route_id;
  std::uint32_t index = 0;
  // The scan starts at 1 because index 0 doubles as "not found". With slot 0 already taken in the
  // pool, the trips of zone_feed get 1 for R1 and 2 for R2.
  for (std::uint32_t i = 1; i < routes.size(); ++i)
    if (routes[i].view() == route_id) index = i;
  if (index == 0) {
    index = static_cast<std::uint32_t>(routes.size());
    routes.emplace_back(route_id);
  }
  t.route_id = index;
  t.line = r.trips.size() + 2;
  r.trips.push_back(std::move(t));
}

void add_fare(EntityRecords& r, std::string id, std::optional<double> price, std::string currency,
              std::optional<std::string> agency = std::nullopt) {
  k2::fare_attributes::FareAttributeRecord f;
  f.fare_id = id;
  f.price = price;
  f.currency_type = currency;
  f.agency_id = std::move(agency);
  f.payment_method = 0;
  f.transfers = 0;
  f.line = r.fare_attributes.size() + 2;
  r.fare_attributes.push_back(std::move(f));
}

void add_rule(EntityRecords& r, std::string fare, std::optional<std::string> route, std::optional<std::string> origin) {
  k2::fare_rules::FareRuleRecord rule;
  rule.fare_id = fare;
  rule.route_id = std::move(route);
  rule.origin_id = std::move(origin);
  rule.line = r.fare_rules.size() + 2;
  r.fare_rules.push_back(std::move(rule));
}

void add_agency(EntityRecords& r, std::optional<std::string> id) {
  k2::agency::AgencyRecord a;
  a.agency_id = std::move(id);
  a.agency_name = "バス";
  a.agency_timezone = "Asia/Tokyo";
  a.line = r.agency.size() + 2;
  r.agency.push_back(std::move(a));
}

// Agency A with routes R1 and R2; T1 (R1) calls at S1 (zone Z1), S2 (no
// zone) and the station P1; T2 (R2) calls at S2 only.
EntityRecords zone_feed() {
  // No fare rule is added here, so a case states its own pricing. F1 names no agency, and A is the
  // only one until a case adds another.
  EntityRecords r;
  r.gtfs_jp_profile = GtfsJpProfile::V3;
  r.is_gtfs_jp = true;
  add_agency(r, "A");
  add_stop(r, "S1", "Z1");
  add_stop(r, "S2", "");
  // P1 has no zone either, yet no expected list names it: location_type 1 keeps a station out of
  // the findings.
  add_stop(r, "P1", "", "1");
  add_route(r, "R1", "A");
  add_route(r, "R2", "A");
  add_trip(r, "T1", "R1");
  add_trip(r, "T2", "R2");
  r.stop_times_index = make_index({{"T1", "S1", 2}, {"T1", "S2", 3}, {"T1", "P1", 4}, {"T2", "S2", 5}});
  add_fare(r, "F1", 200.0, "JPY");
  return r;
}

// Reduces each notice to "stop:routes", with "-" for a notice without an entity, so a case can
// state its result as plain strings. The entity map is rebuilt from the records on each call and
// therefore includes the case's changes.
std::vector<std::string> zone_findings(const EntityRecords& r, std::vector<std::string> unavailable = {}) {
  const auto map = k3::build(r).entity_map;
  std::vector<Notice> notices;
  std::uint32_t counter = 0;
  gtfs_pipeline::k4_cross_ref::check_jp_fare_zones(r, map, unavailable, notices, counter);
  std::vector<std::string> out;
  for (const auto& n : notices) {
    EXPECT_EQ(n.rule_id, "JPN_031");
    out.push_back(n.entity_id.value_or("-") + ":" + n.details->at("example_route_ids"));
  }
  return out;
}

TEST(GtfsJpFareZones, ZonePricedRoutesNeedZonesAtTheirStops) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(EntityRecords&);
    std::vector<std::string> unavailable;
    std::vector<std::string> expected;
  };
  // Expected strings name the stop lacking a zone, then the zone-priced routes calling there. For
  // "S2:R1", the rule prices R1 by Z1 and T1 of R1 also calls at S2. Origins are compared as
  // written and must be the zone of some stop, so " Z1" and "Z9" give no finding.
  const std::vector<Case> cases = {
      {"zone rule naming R1", [](EntityRecords& r) { add_rule(r, "F1", "R1", "Z1"); }, {}, {"S2:R1"}},
      {"profile auto",
       [](EntityRecords& r) {
         add_rule(r, "F1", "R1", "Z1");
         r.gtfs_jp_profile = GtfsJpProfile::Auto;
       },
       {},
       {}},
      {"routes.txt unavailable", [](EntityRecords& r) { add_rule(r, "F1", "R1", "Z1"); }, {"routes.txt"}, {}},
      {"padded origin", [](EntityRecords& r) { add_rule(r, "F1", "R1", " Z1"); }, {}, {}},
      {"unknown zone", [](EntityRecords& r) { add_rule(r, "F1", "R1", "Z9"); }, {}, {}},
      {"no price",
       [](EntityRecords& r) {
         // The rule is the one that yields S2:R1 elsewhere; without a price on its fare it no
         // longer makes R1 zone-priced.
         r.fare_attributes[0].price.reset();
         add_rule(r, "F1", "R1", "Z1");
       },
       {},
       {}},
      {"currency outside ISO 4217",
       [](EntityRecords& r) {
         r.fare_attributes[0].currency_type = "XXQ";
         add_rule(r, "F1", "R1", "Z1");
       },
       {},
       {}},
      {"negative zero is a price",
       [](EntityRecords& r) {
         // -0.0 compares equal to 0.0, so a free fare still counts as priced; only an absent or
         // unusable price drops the rule.
         r.fare_attributes[0].price = -0.0;
         add_rule(r, "F1", "R1", "Z1");
       },
       {},
       {"S2:R1"}},
      {"fare of another agency",
       [](EntityRecords& r) {
         // F1 now belongs to B while R1 stays with A, so the rule does not reach R1 even though it
         // names that route.
         add_agency(r, "B");
         r.fare_attributes[0].agency_id = "B";
         add_rule(r, "F1", "R1", "Z1");
       },
       {},
       {}},
      // Through the agency's zones only routes calling at a stop of those zones.
      {"route-less zone rule", [](EntityRecords& r) { add_rule(r, "F1", std::nullopt, "Z1"); }, {}, {"S2:R1"}},
      {"both routes zoned",
       [](EntityRecords& r) {
         // Both routes call at S2, which still gives a single finding with the route ids joined by
         // a comma.
         add_rule(r, "F1", "R1", "Z1");
         add_rule(r, "F1", "R2", "Z1");
       },
       {},
       {"S2:R1, R2"}},
      {"flat route stays out of agency zones",
       [](EntityRecords& r) {
         // R1 calls at S1 in Z1 and would be drawn in by the first rule, but its own rule without
         // a zone takes it out. R2 calls only at S2 and never touches Z1.
         add_rule(r, "F1", std::nullopt, "Z1");
         add_rule(r, "F1", "R1", std::nullopt);
       },
       {},
       {}},
      {"flat and directly zoned",
       [](EntityRecords& r) {
         // A zone rule naming the route outweighs a flat rule for the same route, unlike a zone
         // rule that names no route.
         add_rule(r, "F1", "R1", std::nullopt);
         add_rule(r, "F1", "R1", "Z1");
       },
       {},
       {"S2:R1"}},
      {"sole agency stands in for a missing route agency",
       [](EntityRecords& r) {
         // routes[0] is R1. It can still be matched to the route-less rule because the feed has
         // exactly one agency to assume.
         r.routes[0].agency_id.reset();
         add_rule(r, "F1", std::nullopt, "Z1");
       },
       {},
       {"S2:R1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh feed for each case keeps one change from leaking into the next.
    EntityRecords r = zone_feed();
    c.change(r);
    EXPECT_EQ(zone_findings(r, c.unavailable), c.expected);
  }
}

// Owns what a JpRun works on, so the fixture must outlive the run. Tests fill records or files
// first, call run(), then read notices.
struct RunFixture {
  EntityRecords records;
  k3::EntityMap map;
  FilesContext files;
  std::vector<Notice> notices;
  std::uint32_t counter = 0;

  JpRun run(GtfsJpProfile profile) {
    // The label stays "v3" whatever profile is passed, so the V4 tests differ from the others only
    // in the profile value.
    return JpRun{records, map, files, profile, "v3", "zorunlu", false, notices, counter};
  }
};

TEST(GtfsJpLocale, EveryRepeatedOfficeIdNamesTheFirstLine) {
  RunFixture f;
  for (const char* id : {"O1", " O1 ", "O1", ""}) {
    k2::OfficeJpRecord o;
    o.office_id = id;
    o.line = f.records.office_jp.size() + 2;
    f.records.office_jp.push_back(o);
  }
  gtfs_pipeline::k4_cross_ref::check_jp_office_ids(f.run(GtfsJpProfile::V3));
  std::vector<std::string> got;
  for (const auto& n : f.notices) got.push_back(std::to_string(*n.line) + " " + n.message);
  EXPECT_THAT(got, ElementsAre("3 office_id 'O1' tekrarlanıyor (ilk görünüm: satır 2).",
                               "4 office_id 'O1' tekrarlanıyor (ilk görünüm: satır 2).",
                               "5 office_jp.txt satırında office_id eksik — her ofis kaydı benzersiz bir kimlik "
                               "taşımalıdır."));
}

TEST(GtfsJpLocale, CorporateNumbersAreTestedUntrimmed) {
  RunFixture f;
  // Valid ids are exactly 13 digits, optionally followed by an underscore and a non-empty suffix,
  // which may contain further underscores. The leading space makes an otherwise valid number fail.
  const std::vector<std::pair<std::string, bool>> ids = {
      {"1234567890123", true},   {"1234567890123_b", true}, {"1234567890123_", false}, {"123456789012", false},
      {" 1234567890123", false}, {"12345678901234", false}, {"123456789012a", false},  {"1234567890123_b_c", true}};
  for (const auto& [id, valid] : ids) add_agency(f.records, id);
  // An agency without an id must give no notice; one would lengthen the reported list and break
  // the comparison.
  add_agency(f.records, std::nullopt);
  gtfs_pipeline::k4_cross_ref::check_jp_corporate_numbers(f.run(GtfsJpProfile::V3));
  std::vector<std::string> reported;
  for (const auto& n : f.notices) reported.push_back(*n.entity_id);
  std::vector<std::string> expected;
  for (const auto& [id, valid] : ids)
    if (!valid) expected.push_back(id);
  EXPECT_EQ(reported, expected);
}

TEST(GtfsJpFareFiles, WithoutAnArchiveListTheV4ReviewFormNeverOccurs) {
  RunFixture f;
  gtfs_pipeline::k4_cross_ref::check_jp_fare_files(f.run(GtfsJpProfile::V4));
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0].details->at("message_variant"), "unusable");
  EXPECT_THAT(f.notices[0].message, ::testing::StartsWith("GTFS-JP V4 ücret dosyası mevcut olsa da"));

  gtfs_pipeline::recovery::FileAvailability availability;  // the archive lacks fare_attributes.txt
  // A non-null list changes the outcome from "unusable" to "missing_review". The run sees it
  // through a pointer, so it has to stay alive until the check returns.
  f.files.availability = &availability;
  // Without this the first run's notice would stay at index 0 and be checked again.
  f.notices.clear();
  gtfs_pipeline::k4_cross_ref::check_jp_fare_files(f.run(GtfsJpProfile::V4));
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0].severity, gtfs_core::enums::Severity::INFO);
  EXPECT_EQ(*f.notices[0].details,
            (gtfs_core::notice::Details{{"message_variant", "missing_review"}, {"review_required", "true"}}));
}

TEST(GtfsJp, StampsOnlyItsOwnNoticesAndRunsOnlyForGtfsJpFeeds) {
  EntityRecords r = zone_feed();
  // Supplies the zone-priced route behind the JPN_031 entry expected at the end.
  add_rule(r, "F1", "R1", "Z1");
  const auto map = k3::build(r).entity_map;
  const FilesContext files{{}, nullptr};
  std::vector<Notice> notices(1);
  notices[0].rule_id = "JPN_001";  // from before the call
  std::uint32_t counter = 0;

  // The flag alone stops the checks: the profile is still V3 and the zone rule is in place, yet
  // nothing is added.
  r.is_gtfs_jp = false;
  gtfs_pipeline::k4_cross_ref::check_gtfs_jp(r, map, notices, counter, files);
  EXPECT_EQ(notices.size(), 1u);

  r.is_gtfs_jp = true;
  gtfs_pipeline::k4_cross_ref::check_gtfs_jp(r, map, notices, counter, files);
  // The notice present before the call must stay unstamped, which is why the loop below starts at
  // index 1.
  EXPECT_FALSE(notices[0].details.has_value());
  std::vector<std::string> rules;
  for (std::size_t i = 1; i < notices.size(); ++i) {
    rules.push_back(notices[i].rule_id);
    EXPECT_EQ(notices[i].details->at("jp_profile"), "v3");
  }
  // The agency name has no reading; no translations, no feed_info; the
  // agency id is no Corporate Number.
  EXPECT_THAT(rules, ElementsAre("JPN_010", "JPN_004", "JPN_032", "JPN_031", "JPN_007"));
}

}  // namespace
