/*
 * Builds small record tables by hand, passes them to build, and checks its two results: the
 * notices about repeated keys, and entity_map with its indexes, identifier sets and shape point
 * groups. The tests share no state: each makes its own EntityRecords, mostly through fill, which
 * writes one key column and numbers the rows. The duplicate test is driven by a table of cases,
 * with dup hiding the record type so that one loop can serve many tables. Notices are compared as
 * text, as rule ids or member by member; index values are compared as positions in the record
 * lists.
 */
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "pipeline/src/notice_cap.hpp"
#include "rules/registry.hpp"
#include "tests/cpp/k3_entity_graph/records_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_pipeline::k2::EntityRecords;
using gtfs_pipeline::k3_entity_graph::build;
using k345_test::describe;
using k345_test::set_line;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Key columns come in three types, a plain string, an optional one and a SmallStr. Overload
// resolution picks the right assign, so fill needs no branch on the type; a key column of a fourth
// type needs its own overload here.
void assign(std::string& to, const std::string& id) { to = id; }
void assign(std::optional<std::string>& to, const std::string& id) { to = id; }
void assign(platform::SmallStr& to, const std::string& id) { to = platform::SmallStr(id); }

// Records of one table whose key column holds `ids`, on lines 2, 3, ...
template <typename R, typename M>
void fill(std::vector<R>& list, M R::*member, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    R r{};
    assign(r.*member, ids[i]);
    set_line(r, i + 2);
    list.push_back(std::move(r));
  }
}

// The line a record of this type reports once the fixture has set it.
template <typename R>
std::uint64_t kept_line(std::uint64_t line) {
  // The line is written and read back through the record's own line member, so the result is the
  // number as that member's type holds it. Expected texts use this value, not the raw number.
  R r{};
  set_line(r, line);
  return static_cast<std::uint64_t>(r.line);
}

// The two functions hide the record type, which lets cases for different tables sit in one vector.
// The message may hold a {} for the line of the first record; NET_001 and RCT_001 have none.
struct DuplicateCase {
  std::string rule;
  std::string file;
  std::string field;
  std::string message;  // for id 'A', first seen on line 2
  std::function<void(EntityRecords&, const std::vector<std::string>&)> fill;
  std::function<std::uint64_t(std::uint64_t)> line;
};

// R and M are deduced from the two member pointers, so a list and a key member of different record
// types do not compile together. The lambdas capture the pointers by value and stay valid after
// dup returns.
template <typename R, typename M>
DuplicateCase dup(std::string rule, std::string file, std::string field, std::string message,
                  std::vector<R> EntityRecords::*list, M R::*member) {
  return {rule,
          file,
          field,
          message,
          [list, member](EntityRecords& r, const std::vector<std::string>& ids) { fill(r.*list, member, ids); },
          [](std::uint64_t l) { return kept_line<R>(l); }};
}

TEST(EntityGraph, EachRepeatedKeyGivesOneNoticeNamingTheFirstLine) {
  namespace k2 = gtfs_pipeline::k2;
  // FPD_001 is the case with a composite key: its field names three columns, but fill sets just
  // fare_product_id. The other two stay equal in all rows, so the repeat is decided by the product
  // id, which is also the observed value.
  const std::vector<DuplicateCase> cases = {
      dup("AGN_010", "agency.txt", "agency_id", "agency_id 'A' tekrarlanıyor (ilk görünüm: satır {}).",
          &EntityRecords::agency, &k2::agency::AgencyRecord::agency_id),
      dup("STP_001", "stops.txt", "stop_id", "'A' durağı tekrarlanıyor (ilk görünüm: satır {}).", &EntityRecords::stops,
          &k2::stops::StopRecord::stop_id),
      dup("RTS_001", "routes.txt", "route_id", "'A' hattı tekrarlanıyor (ilk görünüm: satır {}).",
          &EntityRecords::routes, &k2::routes::RouteRecord::route_id),
      dup("TRP_001", "trips.txt", "trip_id", "'A' sefer kodu tekrarlanıyor (ilk görünüm: satır {}).",
          &EntityRecords::trips, &k2::trips::TripRecord::trip_id),
      dup("CAL_001", "calendar.txt", "service_id", "'A' takvim kodu tekrarlanıyor (ilk görünüm: satır {}).",
          &EntityRecords::calendar, &k2::calendar::CalendarRecord::service_id),
      dup("PTH_001", "pathways.txt", "pathway_id", "pathway_id 'A' tekrarlanıyor (ilk görünüm: satır {}).",
          &EntityRecords::pathways, &k2::pathways::PathwayRecord::pathway_id),
      dup("LVL_001", "levels.txt", "level_id", "level_id 'A' tekrarlanıyor (ilk görünüm: satır {}).",
          &EntityRecords::levels, &k2::levels::LevelRecord::level_id),
      dup("FAR_001", "fare_attributes.txt", "fare_id", "'A' ücret tarifesi tekrarlanıyor (ilk görünüm: satır {}).",
          &EntityRecords::fare_attributes, &k2::fare_attributes::FareAttributeRecord::fare_id),
      dup("ARS_001", "areas.txt", "area_id", "'A' alan kodu tekrarlanıyor (ilk görünüm: satır {}).",
          &EntityRecords::areas, &k2::areas::AreaRecord::area_id),
      dup("NET_001", "networks.txt", "network_id", "'A' ağ kodu tekrarlanıyor.", &EntityRecords::networks,
          &k2::NetworkRecord::network_id),
      dup("RCT_001", "rider_categories.txt", "rider_category_id", "'A' yolcu kategorisi tekrarlanıyor.",
          &EntityRecords::rider_categories, &k2::rider_categories::RiderCategoryRecord::rider_category_id),
      dup("FMD_001", "fare_media.txt", "fare_media_id", "'A' ödeme aracı tekrarlanıyor (ilk görünüm: satır {}).",
          &EntityRecords::fare_media, &k2::fare_media::FareMediaRecord::fare_media_id),
      dup("FPD_001", "fare_products.txt", "fare_product_id|rider_category_id|fare_media_id",
          "'A' ücret ürünü aynı (rider_category_id, fare_media_id) kombinasyonuyla tekrarlanıyor (ilk görünüm: "
          "satır {}).",
          &EntityRecords::fare_products, &k2::fare_products::FareProductRecord::fare_product_id),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EntityRecords records;
    // A on lines 2, 4 and 5; B on lines 3 and 6; an empty id is never a key.
    c.fill(records, {"A", "B", "A", "A", "B", "", ""});
    const auto out = build(records);
    // The pattern is a run-time string, so it needs fmt::runtime. fmt ignores surplus arguments,
    // so the patterns without a {} pass through the same call.
    const std::string message = fmt::format(fmt::runtime(c.message), c.line(2));
    std::vector<std::string> expected;
    // The repeat on line 5 is kept only where de-duplication would keep it
    // (a rule keyed by line), or may need it (a rule judged at the end).
    gtfs_core::Notice probe;
    // droppable_early takes a whole notice, so the rule id is put on an otherwise default one. The
    // result of get_rule is dereferenced unchecked: a rule used in the table must be in the
    // registry.
    probe.rule_id = c.rule;
    const auto kind = gtfs_rules::registry::get_rule(c.rule)->dedup_kind;
    const bool both = gtfs_rules::registry::keys_by_line(kind) || !gtfs_pipeline::notice_cap::droppable_early(probe);
    for (int i : {4, 5})
      if (i == 4 || both)
        expected.push_back(
            fmt::format("k3/{}#{} {} id='A' file='{}' line={} field='{}' observed='A' expected='unique' | {}", c.rule,
                        i - 3, c.rule, c.file, c.line(i), c.field, message));
    // Numbered after every repeat of A, built or not.
    std::string message_b = fmt::format(fmt::runtime(c.message), c.line(3));
    // The search includes the quotes, so a capital A elsewhere in the text cannot match; 3 is the
    // length of 'A' with them. A pattern without 'A' would make replace throw.
    message_b.replace(message_b.find("'A'"), 3, "'B'");
    expected.push_back(fmt::format("k3/{}#3 {} id='B' file='{}' line={} field='{}' observed='B' expected='unique' | {}",
                                   c.rule, c.rule, c.file, c.line(6), c.field, message_b));
    EXPECT_EQ(describe(out.notices), expected);
    for (const auto& n : out.notices) {
      // describe prints neither scope_key nor details, so they are checked here.
      EXPECT_EQ(n.scope_key, n.entity_id);
      EXPECT_FALSE(n.details.has_value());
    }
  }
}

TEST(EntityGraph, IndexesKeepTheFirstRecordAndNoticesFollowTheTableOrder) {
  // The lists are filled in the order fare products, stops, agencies, while the notices must come
  // out as agencies, stops, fare products.
  EntityRecords r;
  fill(r.fare_products, &gtfs_pipeline::k2::fare_products::FareProductRecord::fare_product_id, {"P", "P"});
  fill(r.stops, &gtfs_pipeline::k2::stops::StopRecord::stop_id, {"S", "T", "S"});
  fill(r.agency, &gtfs_pipeline::k2::agency::AgencyRecord::agency_id, {"X", "X"});
  r.agency.emplace_back();  // no agency_id: skipped
  const auto out = build(r);
  EXPECT_THAT(test_support::rule_ids(out.notices), ElementsAre("AGN_010", "STP_001", "FPD_001"));
  // One counter runs through all the rules: the first FPD_001 notice is #3 because AGN_010 and
  // STP_001 took #1 and #2.
  EXPECT_EQ(out.notices[2].id, "k3/FPD_001#3");
  const auto& m = out.entity_map;
  // The indexes hold zero-based positions in the record list, not line numbers. S is at positions
  // 0 and 2 and keeps 0.
  EXPECT_EQ(m.stop_by_id.at("S"), 0u);
  EXPECT_EQ(m.stop_by_id.at("T"), 1u);
  EXPECT_EQ(m.agency_by_id.size(), 1u);
  EXPECT_EQ(m.fare_product_by_id.at("P"), 0u);
}

TEST(EntityGraph, AgenciesWithoutIdAreNeitherIndexedNorReported) {
  EntityRecords r;
  // Two agencies without an id would look like a repeat if an absent id were compared as a value.
  r.agency.resize(2);
  const auto out = build(r);
  EXPECT_THAT(out.notices, IsEmpty());
  EXPECT_TRUE(out.entity_map.agency_by_id.empty());
}

TEST(EntityGraph, FareProductsRepeatOnlyWithTheSameCategoryAndMedium) {
  EntityRecords r;
  const auto product = [&](std::optional<std::string> category, std::optional<std::string> medium) {
    gtfs_pipeline::k2::fare_products::FareProductRecord p;
    p.fare_product_id = "P";
    p.rider_category_id = std::move(category);
    p.fare_media_id = std::move(medium);
    p.line = r.fare_products.size() + 2;
    r.fare_products.push_back(std::move(p));
  };
  product("adult", "card");
  product("child", "card");
  product(std::nullopt, std::nullopt);
  product("adult", "card");
  product("", "");  // empty texts count as absent ones
  const auto out = build(r);
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_EQ(out.notices[0].line, 5u);
  EXPECT_THAT(out.notices[0].message, ::testing::HasSubstr("satır 2"));
  EXPECT_EQ(out.notices[1].line, 6u);
  EXPECT_THAT(out.notices[1].message, ::testing::HasSubstr("satır 4"));
  // The index goes by product id alone, so five rows named P leave one entry, for the first of
  // them.
  EXPECT_EQ(out.entity_map.fare_product_by_id.at("P"), 0u);
}

TEST(EntityGraph, IdentifierSetsCollectEveryNonEmptyValue) {
  namespace k2 = gtfs_pipeline::k2;
  EntityRecords r;
  // The zone is put only into the raw row, so build has to read it from there by column name. The
  // cells must follow the order of this header.
  const auto columns = k2::row_access::ColumnTable::from_header(std::vector<std::string>{"stop_id", "zone_id"});
  // A repeated stop still adds its zone, so Z2 is collected. Z3 is not, because its stop has no
  // id, and a zone of blanks is empty once trimmed.
  for (const auto& [id, zone] :
       std::vector<std::pair<std::string, std::string>>{{"S1", " Z1 "}, {"S1", "Z2"}, {"", "Z3"}, {"S2", "  "}}) {
    k2::stops::StopRecord s;
    s.stop_id = id;
    s.raw.columns = columns;
    s.raw.cells = {platform::SmallStr(id), platform::SmallStr(zone)};
    r.stops.push_back(std::move(s));
  }
  // network_ids joins three tables: N1 comes from networks, N2 from a route and N3 from
  // route_networks. Only the repeat within networks.txt is reported.
  fill(r.networks, &k2::NetworkRecord::network_id, {"N1", "N1"});
  k2::routes::RouteRecord route;
  route.route_id = "R";
  route.network_id = "N2";
  r.routes.push_back(route);
  fill(r.route_networks, &k2::route_networks::RouteNetworkRecord::network_id, {"N3", ""});
  fill(r.timeframes, &k2::timeframes::TimeframeRecord::timeframe_group_id, {"T", ""});
  fill(r.location_groups, &k2::LocationGroupRecord::location_group_id, {"G"});
  fill(r.fare_leg_rules, &k2::fare_leg_rules::FareLegRuleRecord::leg_group_id, {"L", ""});
  const auto out = build(r);
  EXPECT_THAT(test_support::rule_ids(out.notices), ElementsAre("STP_001", "NET_001"));
  EXPECT_EQ(out.notices[1].message, "'N1' ağ kodu tekrarlanıyor.");
  const auto& m = out.entity_map;
  EXPECT_THAT(m.zone_ids, UnorderedElementsAre("Z1", "Z2"));
  EXPECT_THAT(m.network_ids, UnorderedElementsAre("N1", "N2", "N3"));
  EXPECT_THAT(m.timeframe_group_ids, UnorderedElementsAre("T"));
  EXPECT_THAT(m.location_group_ids, UnorderedElementsAre("G"));
  EXPECT_THAT(m.leg_group_ids, UnorderedElementsAre("L"));
  EXPECT_TRUE(m.geojson_location_ids.empty());
  EXPECT_TRUE(m.locations.empty());
}

TEST(EntityGraph, ServicesComeFromCalendarAndCalendarDates) {
  EntityRecords r;
  fill(r.calendar, &gtfs_pipeline::k2::calendar::CalendarRecord::service_id, {"C1", ""});
  // The helper returns false when the index type has no members to hold such a service; then only
  // the calendar's own service can be expected. The empty service id must be missing in both
  // branches.
  if (k345_test::add_calendar_date_service(r.calendar_dates, "D1", 20240101)) {
    const auto out = build(r);
    EXPECT_THAT(out.entity_map.service_ids, UnorderedElementsAre("C1", "D1"));
  } else {
    const auto out = build(r);
    EXPECT_THAT(out.entity_map.service_ids, UnorderedElementsAre("C1"));
  }
}

TEST(EntityGraph, ShapePointsAreGroupedBySequenceKeepingFileOrderOnTies) {
  EntityRecords r;
  // A shape point stores an index into this table instead of the text: 1 is S and 2 is T.
  r.shape_ids = {platform::SmallStr(), platform::SmallStr("S"), platform::SmallStr("T")};
  for (const auto& [shape, seq] :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 3}, {1, 1}, {2, 5}, {1, 2}, {1, 1}, {0, 1}, {9, 1}}) {
    gtfs_pipeline::k2::shapes::ShapePointRecord p{};
    p.shape_id = shape;
    p.shape_pt_sequence = seq;
    r.shapes.push_back(p);
  }
  const auto out = build(r);
  const auto& points = out.entity_map.shape_points;
  EXPECT_EQ(points.size(), 3u);
  // The groups hold file positions sorted by sequence. S has sequences 3, 1, 2 and 1 at positions
  // 0, 1, 3 and 4, which gives 1, 4, 3, 0; the tie on sequence 1 keeps position 1 before 4. The
  // point at position 5, with index 0, is in no group.
  EXPECT_THAT(points.at("S"), ElementsAre(1u, 4u, 3u, 0u));
  EXPECT_THAT(points.at("T"), ElementsAre(2u));
  EXPECT_THAT(points.at(""), ElementsAre(6u));  // an index outside the table reads as the empty id
}

}  // namespace
