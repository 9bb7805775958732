/*
 * Checks that the ids written in attributions.txt and route_networks.txt lead to existing records.
 * Attributions are looked up in the entity map, but a reference kind is tested only once its
 * target file is known to be available. The same pass counts rows that name more than one target
 * and sums them up in one notice after the loop. Route networks are checked per row, with the
 * network looked up in a set built on the spot and the route in the entity map. In both functions
 * a local emit fills the fields that the notices of a row have in common.
 */
#include "pipeline/src/k4_cross_ref/attribution_network.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/referenced_files.hpp"

namespace gtfs_pipeline::k4_cross_ref {

using gtfs_core::enums::EntityType;

void check_attributions(SectionContext& ctx) {
  const auto& attributions = ctx.records.attributions;
  if (attributions.empty()) return;
  // Takes a pointer to member so that one lambda can ask, for each of the three optional id
  // columns, whether at least one row has it set.
  const auto any_names = [&](auto member) {
    return std::any_of(attributions.begin(), attributions.end(),
                       [&](const auto& a) { return (a.*member).has_value(); });
  };
  // A target file that could not be read makes every reference to it look broken.
  const bool agencies_known = !any_names(&k2::attributions::AttributionRecord::agency_id) ||
                              referenced_files_available(ctx, {"agency.txt"}, "K4::attributions::ATR_010");
  // The order inside the condition matters: the availability of routes.txt is asked about only
  // when some row names a route. If no row does, the flag is true without effect, since the test
  // in the loop also needs a route_id.
  const bool routes_known = !any_names(&k2::attributions::AttributionRecord::route_id) ||
                            referenced_files_available(ctx, {"routes.txt"}, "K4::attributions::ATR_011");
  const bool trips_known = !any_names(&k2::attributions::AttributionRecord::trip_id) ||
                           referenced_files_available(ctx, {"trips.txt"}, "K4::attributions::ATR_012");

  // These two outlive the loop: the number of rows naming several targets, and the line of the
  // first such row as the example in the summary.
  std::uint64_t several = 0;
  std::uint64_t first_line = 0;
  for (const auto& a : attributions) {
    // Callers pass only what differs between rules. The lambda is made anew for each row because
    // it captures that row for the id and line.
    const auto emit = [&](notice_factory::Fields fields) {
      fields.entity_type = EntityType::Attribution;
      fields.entity_id = a.attribution_id;
      fields.scope_key = a.attribution_id;
      fields.file = "attributions.txt";
      fields.line = a.line;
      ctx.notices.push_back(notice(ctx.counter, std::move(fields)));
    };
    if (agencies_known && a.agency_id && !ctx.entity_map.agency_by_id.contains(*a.agency_id))
      emit({.rule_id = "ATR_010",
            .field = "agency_id",
            .observed_value = *a.agency_id,
            .message = fmt::format("'{}' işletici kodu agency.txt'te tanımlı değil.", *a.agency_id),
            .remediation = "Geçerli bir agency_id kullanın."});
    if (routes_known && a.route_id && !ctx.entity_map.route_by_id.contains(*a.route_id))
      emit({.rule_id = "ATR_011",
            .field = "route_id",
            .observed_value = *a.route_id,
            .message = fmt::format("'{}' hattı routes.txt'te tanımlı değil.", *a.route_id),
            .remediation = "Geçerli bir route_id kullanın."});
    if (trips_known && a.trip_id && !ctx.entity_map.trip_by_id.contains(*a.trip_id))
      emit({.rule_id = "ATR_012",
            .field = "trip_id",
            .observed_value = *a.trip_id,
            .message = fmt::format("'{}' sefer kodu trips.txt'te tanımlı değil.", *a.trip_id),
            .remediation = "Geçerli bir trip_id kullanın."});
    // Counts the ids that are set, whether or not they resolve. A row with agency_id and trip_id
    // gives 1 + 0 + 1 = 2 and is counted below.
    const int named = int(a.agency_id.has_value()) + int(a.route_id.has_value()) + int(a.trip_id.has_value());
    if (named >= 2 && several++ == 0) first_line = a.line;
  }
  if (several > 0)
    ctx.notices.push_back(notice(
        ctx.counter, {.rule_id = "ATR_009",
                      .entity_type = EntityType::File,
                      .file = "attributions.txt",
                      .line = first_line,
                      .field = "agency_id|route_id|trip_id",
                      .observed_value = fmt::format("{} rows", several),
                      .expected_value = "at most one may be set (agency_id/route_id/trip_id)",
                      .message = fmt::format("attributions.txt dosyasındaki {} kayıtta agency_id, route_id ve trip_id "
                                             "alanlarından birden fazlası dolu (ör. satır {}).",
                                             several, first_line),
                      .remediation = "Bu alanlardan yalnızca birini doldurun."}));
}

void check_route_networks(SectionContext& ctx) {
  const auto& rows = ctx.records.route_networks;
  if (rows.empty()) return;
  // Filled from the networks.txt records alone, so a network_id known from elsewhere does not
  // satisfy NET_002.
  TextSet networks;
  for (const auto& n : ctx.records.networks)
    if (!n.network_id.empty()) networks.insert(n.network_id);
  for (const auto& r : rows) {
    const auto emit = [&](notice_factory::Fields fields) {
      fields.entity_type = EntityType::Row;
      // The scope repeats the entity, so a caller has to set entity_id in the fields it passes for
      // the notice to be scoped to a route.
      fields.scope_key = fields.entity_id.get();
      fields.file = "route_networks.txt";
      fields.line = r.line;
      ctx.notices.push_back(notice(ctx.counter, std::move(fields)));
    };
    // An empty route_id becomes no value, so a network notice on such a row names no entity
    // instead of an empty one.
    const OptText route = r.route_id.empty() ? std::nullopt : OptText(r.route_id);
    // The empty case is split off before the lookup, so a column gives at most one notice and the
    // message can tell a blank from an unknown id.
    if (r.network_id.empty())
      emit({.rule_id = "NET_002",
            .entity_id = route,
            .field = "network_id",
            .observed_value = r.network_id,
            .message = "route_networks.txt satırında network_id zorunludur.",
            .remediation = "networks.txt'te tanımlı bir network_id girin."});
    else if (!networks.contains(r.network_id))
      emit({.rule_id = "NET_002",
            .entity_id = route,
            .field = "network_id",
            .observed_value = r.network_id,
            .message = fmt::format("'{}' ağ kodu networks.txt'te tanımlı değil.", r.network_id),
            .remediation = "networks.txt'te tanımlı bir network_id kullanın."});
    // Independent of the network test above: a row with an empty network_id and an unknown
    // route_id yields both NET_002 and NET_003.
    if (r.route_id.empty())
      emit({.rule_id = "NET_003",
            .field = "route_id",
            .observed_value = r.route_id,
            .message = "route_networks.txt satırında route_id zorunludur.",
            .remediation = "routes.txt'te tanımlı bir route_id girin."});
    else if (!ctx.entity_map.route_by_id.contains(r.route_id))
      emit({.rule_id = "NET_003",
            .entity_id = route,
            .field = "route_id",
            .observed_value = r.route_id,
            .message = fmt::format("'{}' hattı routes.txt'te tanımlı değil.", r.route_id),
            .remediation = "routes.txt'te tanımlı bir route_id kullanın."});
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
