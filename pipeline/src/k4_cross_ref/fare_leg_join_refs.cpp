/*
 * Checks the networks and stops that each fare leg join rule names. It first settles for the whole
 * file whether the referenced files can be relied on, then runs the same two tests on both sides
 * of each row: one for a network, which is required, and one for a stop, which is optional but
 * must come as a pair. Lookups are left out when the referenced files were not available, while
 * blank required cells are still reported.
 */
#include "pipeline/src/k4_cross_ref/fare_leg_join_refs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/referenced_files.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_fare_leg_join_rules(SectionContext& ctx) {
  using gtfs_core::enums::EntityType;
  const auto& rules = ctx.records.fare_leg_join_rules;
  if (rules.empty()) return;
  const auto& stops = ctx.records.stops;
  const auto& networks = ctx.entity_map.network_ids;
  // Stops unknown only because stops.txt could not be read are not reported.
  const bool names_stops = std::any_of(rules.begin(), rules.end(),
                                       [](const auto& r) { return !r.from_stop_id.empty() || !r.to_stop_id.empty(); });
  // Networks come from networks.txt and routes.txt.
  const bool names_networks = std::any_of(
      rules.begin(), rules.end(), [](const auto& r) { return !r.from_network_id.empty() || !r.to_network_id.empty(); });
  // Availability is asked for only when some rule names a network, so a file with both columns
  // blank throughout never reaches referenced_files_available for them.
  const bool networks_known = !names_networks || referenced_files_available(ctx, {"networks.txt", "routes.txt"},
                                                                            "K4::fare_leg_join_rules::network_id");
  const bool stops_known =
      !names_stops || referenced_files_available(ctx, {"stops.txt"}, "K4::fare_leg_join_rules::stop_id");

  for (const auto& r : rules) {
    // Fills in what the notices of one row share, so the callers give only the rule and the
    // wording. The entity type, file and line set here replace what a caller passed.
    const auto emit = [&](notice_factory::Fields fields) {
      fields.entity_type = EntityType::Row;
      fields.file = "fare_leg_join_rules.txt";
      fields.line = r.line;
      ctx.notices.push_back(notice(ctx.counter, std::move(fields)));
    };
    // A blank network is reported even when networks_known is false, since the gap lies in the
    // rule itself.
    const auto network = [&](std::string_view rule, std::string_view column, const std::string& value) {
      if (value.empty())
        emit({.rule_id = rule,
              .field = column,
              .observed_value = value,
              .message = fmt::format("fare_leg_join_rules.txt satırında {} zorunludur.", column),
              .remediation = "networks.txt veya routes.network_id içinde tanımlı bir ağ kodu girin."});
      else if (networks_known && !networks.contains(value))
        emit({.rule_id = rule,
              .field = column,
              .observed_value = value,
              .message = fmt::format("'{}' ağ kodu networks.txt/routes.txt içinde tanımlı değil.", value),
              .remediation = "networks.txt veya routes.network_id içinde tanımlı bir ağ kodu kullanın."});
    };
    // Both sides blank is valid. With from_stop_id "S1" and to_stop_id blank, the FLJ_003 call
    // looks up S1 and the FLJ_004 call reports the gap, so a half-filled pair gives one notice for
    // it.
    const auto stop = [&](std::string_view rule, std::string_view column, const std::string& value,
                          std::string_view partner_column, const std::string& partner) {
      if (value.empty()) {
        if (!partner.empty())
          emit({.rule_id = rule,
                .field = column,
                .observed_value = value,
                .message = fmt::format("{} tanımlıyken {} da zorunludur.", partner_column, column),
                .remediation = "İki durak alanını birlikte doldurun ya da ikisini de boş bırakın."});
        return;
      }
      // Placed after the pair test, which needs nothing from stops.txt.
      if (!stops_known) return;
      const auto it = ctx.entity_map.stop_by_id.find(value);
      // The map gives a position in the stops records. The bound test guards the indexing below
      // and treats a position past the end as an unknown stop.
      if (it == ctx.entity_map.stop_by_id.end() || it->second >= stops.size()) {
        emit({.rule_id = rule,
              .field = column,
              .observed_value = value,
              .message = fmt::format("'{}' durağı stops.txt'te tanımlı değil.", value),
              .remediation = "stops.txt'te tanımlı bir stop_id kullanın."});
        return;
      }
      // An absent location_type passes, as do 0 and 1; a value of 2, an entrance or exit, is
      // reported.
      const auto lt = stops[it->second].location_type;
      if (lt && *lt >= 2)
        emit({.rule_id = rule,
              .field = column,
              .observed_value = value,
              .expected_value = "location_type 0 or 1",
              .message = fmt::format("'{}' bir durak veya istasyon değil (location_type={}).", value, *lt),
              .remediation = "Durak (location_type 0/boş) veya istasyon (location_type=1) gösterin."});
    };
    network("FLJ_001", "from_network_id", r.from_network_id);
    network("FLJ_002", "to_network_id", r.to_network_id);
    stop("FLJ_003", "from_stop_id", r.from_stop_id, "to_stop_id", r.to_stop_id);
    stop("FLJ_004", "to_stop_id", r.to_stop_id, "from_stop_id", r.from_stop_id);
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
