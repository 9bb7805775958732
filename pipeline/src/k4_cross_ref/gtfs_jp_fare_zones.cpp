/*
 * Finds stops without a zone_id that are served by routes whose fares depend on zones. Fare rules
 * are read first and split routes into zoned and flat ones, while zoned rules without a route are
 * gathered per agency. Those agency zones then turn further routes into zoned ones when a trip of
 * the route calls at a matching stop. A last pass over the trips collects the stops that lack a
 * zone, and one JPN_031 is raised per stop. The order is needed, since each step reads the sets
 * filled before it.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp_fare_zones.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k1_parse::text::trim;
using Zones = absl::flat_hash_set<std::string_view>;

constexpr std::array<std::string_view, 7> NEEDED = {"fare_attributes.txt", "fare_rules.txt", "routes.txt", "trips.txt",
                                                    "stop_times.txt",      "stops.txt",      "agency.txt"};

// A looser test than usable() in gtfs_jp_fare_files.cpp: payment_method and transfers play no part
// here.
bool priced(const k2::fare_attributes::FareAttributeRecord& fare) {
  return fare.price && std::isfinite(*fare.price) && !(*fare.price < 0.0) &&
         k2::common::iso4217_minor_unit(fare.currency_type).has_value();
}

// A zone criterion that names a known zone exactly (no padding).
bool usable_zone(const k2::fare_rules::OptionalRuleText& value, const k3_entity_graph::IdSet& zone_ids) {
  // An absent criterion passes, since it restricts nothing. A present one must match exactly: " A"
  // fails even if zone A exists.
  if (!value) return true;
  const std::string_view v = *value;
  return !trim(v).empty() && trim(v).size() == v.size() && zone_ids.contains(v);
}

}  // namespace

void check_jp_fare_zones(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                         const std::vector<std::string>& unavailable_files,
                         std::vector<gtfs_core::notice::Notice>& notices, std::uint32_t& counter) {
  if (records.gtfs_jp_profile == gtfs_config::GtfsJpProfile::Auto) return;
  for (const std::string_view file : NEEDED)
    if (std::find(unavailable_files.begin(), unavailable_files.end(), file) != unavailable_files.end()) return;

  std::optional<std::string_view> sole_agency;
  // Two or more agencies, or a single one without agency_id, leave no fallback, so a route without
  // its own agency_id stays unassigned.
  if (records.agency.size() == 1 && records.agency.front().agency_id) sole_agency = *records.agency.front().agency_id;
  // The route's own agency, else the feed's only one.
  const auto route_agency = [&](const k2::routes::RouteRecord& route) -> std::optional<std::string_view> {
    if (route.agency_id) return std::string_view(*route.agency_id);
    return sole_agency;
  };
  const auto route_of = [&](std::string_view route_id) -> const k2::routes::RouteRecord* {
    const auto it = entity_map.route_by_id.find(route_id);
    return it == entity_map.route_by_id.end() ? nullptr : &records.routes[it->second];
  };

  Zones zoned_routes;
  Zones flat_routes;
  absl::flat_hash_map<std::string_view, Zones> agency_zones;

  // A fare with an agency prices only the routes of that agency.
  const auto offer = [&](Zones& target, std::string_view route_id,
                         const k2::fare_attributes::FareAttributeRecord& fare) {
    const k2::routes::RouteRecord* route = route_of(route_id);
    if (!route) return;
    // The agency must be known and must be the route's own; if the route's agency cannot be told,
    // the rule is dropped rather than assumed to apply.
    if (fare.agency_id) {
      if (entity_map.agency_by_id.empty() || !entity_map.agency_by_id.contains(*fare.agency_id)) return;
      const auto agency = route_agency(*route);
      if (!agency || *agency != *fare.agency_id) return;
    }
    target.insert(route->route_id);
  };

  if (!records.fare_rules.empty() && !entity_map.fare_by_id.empty()) {
    const bool any_zones = !entity_map.zone_ids.empty();
    for (const auto& rule : records.fare_rules) {
      const auto fit = entity_map.fare_by_id.find(rule.fare_id);
      if (fit == entity_map.fare_by_id.end()) continue;
      const auto& fare = records.fare_attributes[fit->second];
      if (!priced(fare)) continue;
      const bool zoned = rule.origin_id || rule.destination_id || rule.contains_id;
      // With no zone in the map a zone criterion cannot name a known one, so zoned rules are
      // skipped and plain route rules are still noted as flat.
      if (!any_zones) {
        if (!zoned && rule.route_id) offer(flat_routes, *rule.route_id, fare);
        continue;
      }
      // One bad criterion discards the whole rule, which keeps unknown or padded zone texts out of
      // agency_zones.
      if (!usable_zone(rule.origin_id, entity_map.zone_ids) || !usable_zone(rule.destination_id, entity_map.zone_ids) ||
          !usable_zone(rule.contains_id, entity_map.zone_ids))
        continue;
      if (zoned && rule.route_id) {
        offer(zoned_routes, *rule.route_id, fare);
      } else if (zoned) {
        // A rule without route_id covers an agency's routes: the agency of the fare, or the feed's
        // only agency if the fare names none.
        const std::optional<std::string_view> agency =
            fare.agency_id ? std::optional<std::string_view>(*fare.agency_id) : sole_agency;
        if (!agency || entity_map.agency_by_id.empty() || !entity_map.agency_by_id.contains(*agency)) continue;
        Zones& zones = agency_zones[*agency];
        for (const auto* z : {&rule.origin_id, &rule.destination_id, &rule.contains_id})
          if (*z) zones.insert(**z);
      } else if (rule.route_id) {
        offer(flat_routes, *rule.route_id, fare);
      }
    }
  }

  const auto& index = records.stop_times_index;
  const auto stop_record = [&](std::uint32_t stop) -> const k2::stops::StopRecord* {
    // An index beyond the intern table gives an empty id, which then goes through the normal
    // lookup instead of reading out of bounds.
    const std::string_view id = stop < index.stop_intern.size() ? index.stop_intern[stop].view() : std::string_view();
    const auto it = entity_map.stop_by_id.find(id);
    return it == entity_map.stop_by_id.end() ? nullptr : &records.stops[it->second];
  };
  const auto zone_of = [](const k2::stops::StopRecord& stop) { return row_field(stop.raw, "zone_id"); };
  const auto trip_route = [&](const k2::trips::TripRecord& trip) {
    return k2::trips::TripInternTable::at(records.trip_intern.route_id, trip.route_id);
  };

  if (!agency_zones.empty()) {
    for (const auto& trip : records.trips) {
      const std::string_view route_id = trip_route(trip);
      const k2::routes::RouteRecord* route = route_of(route_id);
      // A flat rule that names the route outranks the agency-wide zones. A route already zoned
      // needs no second look.
      if (!route || flat_routes.contains(route_id) || zoned_routes.contains(route_id)) continue;
      const auto agency = route_agency(*route);
      if (!agency) continue;
      const auto zit = agency_zones.find(*agency);
      if (zit == agency_zones.end()) continue;
      for (const std::uint32_t stop : index.stops_of_trip(trip.trip_id.view())) {
        const k2::stops::StopRecord* rec = stop_record(stop);
        // One matching stop is enough. A stop without a zone never matches, because usable_zone
        // let no blank text into the set.
        if (rec && zit->second.contains(zone_of(*rec))) {
          zoned_routes.insert(route->route_id);
          break;
        }
      }
    }
  }
  if (zoned_routes.empty()) return;

  // Ordered containers make the output repeatable and merge repeats: trips of R2, R1 and R2 at
  // stop S1 give one notice with the list "R1, R2".
  std::map<std::string_view, std::set<std::string_view>> missing;
  for (const auto& trip : records.trips) {
    const std::string_view route_id = trip_route(trip);
    if (!zoned_routes.contains(route_id)) continue;
    for (const std::uint32_t stop : index.stops_of_trip(trip.trip_id.view())) {
      const k2::stops::StopRecord* rec = stop_record(stop);
      if (!rec) continue;
      // A station or entrance needs no zone of its own.
      if (rec->location_type ? *rec->location_type != 0 : !row_field(rec->raw, "location_type").empty()) continue;
      // Any non-empty text counts as a zone here, even one that no fare rule mentions.
      if (!zone_of(*rec).empty()) continue;
      missing[rec->stop_id].insert(route_id);
    }
  }

  for (const auto& [stop_id, routes] : missing) {
    const std::string list = fmt::format("{}", fmt::join(routes, ", "));
    const std::string id(stop_id);
    // at() throws on a missing key, so this relies on stop_by_id being keyed by the stop_id of the
    // record it points to.
    const auto line = records.stops[entity_map.stop_by_id.at(stop_id)].line;
    auto n = notice(
        counter,
        {.rule_id = "JPN_031",
         .entity_type = EntityType::Stop,
         .entity_id = id,
         .scope_key = id,
         .file = "stops.txt",
         .line = line,
         .field = "zone_id",
         .expected_value = "zone_id",
         .message = fmt::format("GTFS-JP: '{}' durağı bölgeye bağlı ücret kullanılan hatlarda ({}) hizmet görüyor "
                                "ancak zone_id eksik.",
                                stop_id, list),
         .remediation = "Bu durağın zone_id değerini ilgili hattın fare_rules bölge tanımlarıyla eşleştirin."});
    n.set_detail("example_route_ids", list);
    notices.push_back(std::move(n));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
