/*
 * Checks when STP_033 notices are dropped because fares do not depend on zones. Each case fills an
 * empty record set through the small helpers, then runs the filter over the same four notices and
 * looks at which ids remain. Notices go when there are no fare rules, when a priced fare applies
 * without conditions, or when every known route with trips has a route-only price. In the other
 * cases they stay.
 */
#include "pipeline/src/fare_zone_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/cpp/support/notice_text.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using gtfs_core::notice::Notice;

Notice notice(std::string rule, std::string id) {
  Notice n;
  n.rule_id = std::move(rule);
  n.id = std::move(id);
  return n;
}

// The default currency is a known one, so a case that says nothing about currency is decided by
// the price and the rules.
void fare(k2::EntityRecords& r, std::string id, std::optional<double> price, std::string currency = "EUR") {
  k2::fare_attributes::FareAttributeRecord f;
  f.fare_id = std::move(id);
  f.price = price;
  f.currency_type = std::move(currency);
  r.fare_attributes.push_back(std::move(f));
}

void rule(k2::EntityRecords& r, std::string fare_id, std::optional<std::string> route = std::nullopt,
          std::optional<std::string> origin = std::nullopt) {
  k2::fare_rules::FareRuleRecord f;
  f.fare_id = std::move(fare_id);
  f.route_id = std::move(route);
  f.origin_id = std::move(origin);
  r.fare_rules.push_back(std::move(f));
}

void route(k2::EntityRecords& r, std::string id) {
  k2::routes::RouteRecord rt;
  rt.route_id = std::move(id);
  r.routes.push_back(std::move(rt));
}

void trip_on(k2::EntityRecords& r, std::string route_id) {
  auto& values = r.trip_intern.route_id;
  // Index 0 is the empty route id. A miss also leaves 0 here, so only a non-empty id that was not
  // found is added to the table; an empty one keeps 0.
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < values.size(); ++i)
    if (values[i].view() == route_id) index = i;
  if (index == 0 && !route_id.empty()) {
    index = static_cast<std::uint32_t>(values.size());
    values.emplace_back(route_id);
  }
  k2::trips::TripRecord t;
  t.route_id = index;
  r.trips.push_back(std::move(t));
}

// Priced route-only rules for R1 and R2, every route in routes.txt.
void route_priced(k2::EntityRecords& r) {
  fare(r, "F", 2.0);
  rule(r, "F", "R1");
  rule(r, "F", "R2");
  for (const char* id : {"R1", "R2", "R3"}) route(r, id);
}

struct FilterCase {
  const char* name;
  // A plain function pointer, which the lambdas below convert to because they capture nothing; the
  // constants NaN and INF are at namespace scope and need no capture.
  void (*fill)(k2::EntityRecords&);
  bool removed;
};

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(FareZoneFilter, DecisionTable) {
  const FilterCase cases[] = {
      {"no fare rules", [](auto&) {}, true},
      {"no fare priced: negative, absent, infinite, NaN",
       [](auto& r) {
         fare(r, "A", -1.0);
         fare(r, "B", std::nullopt);
         fare(r, "C", INF);
         fare(r, "D", NaN);
         rule(r, "A");
       },
       false},
      {"unknown currency only",
       [](auto& r) {
         fare(r, "A", 1.0, "ZZZ");
         rule(r, "A");
       },
       false},
      {"priced fare without id",
       [](auto& r) {
         fare(r, "", 1.0);
         rule(r, "");
       },
       false},
      {"priced fare applies everywhere",
       [](auto& r) {
         fare(r, "A", 0.0);
         rule(r, "A", std::nullopt, "Z1");
         rule(r, "A");
       },
       true},
      {"negative zero counts as priced",
       [](auto& r) {
         fare(r, "A", -0.0);
         rule(r, "A");
       },
       true},
      {"unpriced fare applies everywhere",
       [](auto& r) {
         // A is priced but tied to a zone, and B applies everywhere but has no price. Neither fare
         // meets both conditions, so the notices stay.
         fare(r, "A", 1.0);
         fare(r, "B", std::nullopt);
         rule(r, "A", std::nullopt, "Z1");
         rule(r, "B");
       },
       false},
      {"trips on R1, R2 and R3",
       [](auto& r) {
         // R3 has trips but no price, which is enough to keep the notices.
         route_priced(r);
         for (const char* id : {"R1", "R2", "R3"}) trip_on(r, id);
       },
       false},
      {"trips on R1 and R2 only",
       [](auto& r) {
         // R3 is still in routes.txt without a price, but no trip uses it, so it does not count.
         route_priced(r);
         for (const char* id : {"R1", "R2"}) trip_on(r, id);
       },
       true},
      {"R3 missing from routes.txt",
       [](auto& r) {
         route_priced(r);
         // Removes R3, which route_priced adds last. Its trip then refers to no known route and is
         // ignored.
         r.routes.pop_back();
         for (const char* id : {"R1", "R2", "R3"}) trip_on(r, id);
       },
       true},
      {"a zoned rule prices no route",
       [](auto& r) {
         fare(r, "F", 2.0);
         rule(r, "F", "R1", "Z1");
         route(r, "R1");
         trip_on(r, "R1");
       },
       false},
      {"no trips", [](auto& r) { route_priced(r); }, false},
      {"only trips on unknown routes",
       [](auto& r) {
         // Without a single trip on a known route there is nothing to show that prices cover the
         // service, as in the case without trips.
         route_priced(r);
         trip_on(r, "X");
         trip_on(r, "");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    k2::EntityRecords r;
    c.fill(r);
    // The STP_033 notices alternate with others, so the result also shows that the remaining ones
    // keep their order.
    std::vector<Notice> notices = {notice("STP_033", "a"), notice("STP_001", "b"), notice("STP_033", "c"),
                                   notice("RTS_001", "d")};
    gtfs_pipeline::fare_zone_filter::drop_stp033_when_zones_unused(notices, r);
    const std::vector<std::string> kept = {"b", "d"}, all = {"a", "b", "c", "d"};
    EXPECT_EQ(test_support::notice_ids(notices), c.removed ? kept : all);
  }
}

}  // namespace
