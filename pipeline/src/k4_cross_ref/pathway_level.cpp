#include "pipeline/src/k4_cross_ref/pathway_level.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;

constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double MAX_STATION_LINK_M = 300.0;

double haversine_m(std::pair<double, double> from, std::pair<double, double> to) {
  const double lat1 = from.first * DEG_TO_RAD;
  const double lat2 = to.first * DEG_TO_RAD;
  const double dlat = lat2 - lat1;
  const double dlon = (to.second - from.second) * DEG_TO_RAD;
  const double s1 = std::sin(dlat * 0.5);
  const double s2 = std::sin(dlon * 0.5);
  const double h = s1 * s1 + std::cos(lat1) * std::cos(lat2) * s2 * s2;
  return 12742.0 * std::asin(std::sqrt(h)) * 1000.0;
}

bool usable_length(std::optional<double> length) { return length && std::isfinite(*length) && !(*length < 0.0); }

}  // namespace

void check_pathway_stations(SectionContext& ctx) {
  const auto& stops = ctx.records.stops;
  const auto& pathways = ctx.records.pathways;
  if (pathways.empty()) return;

  // A later record of the same stop_id replaces the earlier one.
  ParentMap parents;
  LocationTypeMap location_types;
  absl::flat_hash_map<std::string_view, std::pair<double, double>> coords;
  for (const auto& s : stops) {
    const std::string_view parent = row_field(s.raw, "parent_station");
    if (!parent.empty()) parents.insert_or_assign(std::string_view(s.stop_id), parent);
    location_types.insert_or_assign(std::string_view(s.stop_id), s.location_type);
    if (s.stop_lat && s.stop_lon)
      coords.insert_or_assign(std::string_view(s.stop_id), std::pair{*s.stop_lat, *s.stop_lon});
  }
  const auto lt_of = [&](std::string_view id) -> std::optional<std::uint32_t> {
    const auto it = location_types.find(id);
    return it == location_types.end() ? std::nullopt : it->second;
  };

  for (const auto& p : pathways) {
    if (p.pathway_id.empty()) continue;
    // An entrance or exit may well lead into another station.
    if (!location_types.empty() && (lt_of(p.from_stop_id) == 2u || lt_of(p.to_stop_id) == 2u)) continue;
    const auto from_station = station_context(p.from_stop_id, parents, location_types);
    const auto to_station = station_context(p.to_stop_id, parents, location_types);
    if (!from_station || !to_station || *from_station == *to_station) continue;
    bool far;
    if (usable_length(p.length)) {
      far = *p.length > MAX_STATION_LINK_M;
    } else {
      const auto a = coords.find(p.from_stop_id);
      const auto b = coords.find(p.to_stop_id);
      far = a == coords.end() || b == coords.end() || haversine_m(a->second, b->second) > MAX_STATION_LINK_M;
    }
    if (!far) continue;
    Notice n = notice(
        ctx.counter,
        {.rule_id = "PTH_014",
         .entity_type = EntityType::Pathway,
         .entity_id = p.pathway_id,
         .scope_key = p.pathway_id,
         .file = "pathways.txt",
         .line = p.line,
         .field = "from_stop_id|to_stop_id",
         .observed_value = fmt::format("from_station={}, to_station={}", *from_station, *to_station),
         .expected_value = "must be within the same station",
         .message = fmt::format(
             "pathway_id '{}' farklı istasyonlar arası bağlantı kuruyor (from_station='{}', to_station='{}').",
             p.pathway_id, *from_station, *to_station),
         .remediation =
             "İki ucun da aynı parent station'a çözüldüğünü doğrulayın. İki istasyon arasındaki geçit bilinçliyse dış "
             "ucunu giriş/çıkış (location_type=2) olarak modelleyin."});
    n.details = gtfs_core::notice::Details{{"from_station", std::string(*from_station)},
                                           {"to_station", std::string(*to_station)}};
    ctx.notices.push_back(std::move(n));
  }

  // Distinct neighbours, not pathways: three pathways to one stop are still a dead end.
  absl::flat_hash_map<std::string_view, absl::flat_hash_set<std::string_view>> neighbours;
  for (const auto& p : pathways) {
    if (p.from_stop_id == p.to_stop_id) continue;
    neighbours[p.from_stop_id].insert(p.to_stop_id);
    neighbours[p.to_stop_id].insert(p.from_stop_id);
  }
  if (!neighbours.empty()) {
    for (const auto& s : stops) {
      if (s.location_type != 3u) continue;
      const auto it = neighbours.find(std::string_view(s.stop_id));
      if (it == neighbours.end() || it->second.size() != 1) continue;
      ctx.notices.push_back(
          notice(ctx.counter,
                 {.rule_id = "PTH_019",
                  .entity_type = EntityType::Stop,
                  .entity_id = s.stop_id,
                  .scope_key = s.stop_id,
                  .file = "stops.txt",
                  .line = s.line,
                  .field = "stop_id",
                  .observed_value = "1",
                  .expected_value = "≥2",
                  .message = fmt::format(
                      "stop_id '{}' (generic node, location_type=3) yalnızca 1 pathway'e bağlı — geçiş ağında çıkmaz.",
                      s.stop_id),
                  .remediation = "Generic node en az 2 pathway ile bağlanmalıdır (giriş ve çıkış)."}));
    }
  }

  absl::flat_hash_map<std::string_view, bool> has_level;
  for (const auto& s : stops)
    has_level.insert_or_assign(std::string_view(s.stop_id), s.level_id.has_value() && !s.level_id->empty());
  TextSet reported;
  for (const auto& p : pathways) {
    if (p.pathway_mode != 5u) continue;
    for (const std::string_view id : {std::string_view(p.from_stop_id), std::string_view(p.to_stop_id)}) {
      if (reported.contains(id)) continue;
      if (!has_level.empty()) {
        const auto it = has_level.find(id);
        if (it != has_level.end() && it->second) continue;
      }
      reported.insert(id);
      std::optional<std::uint64_t> line;
      const auto stop = ctx.entity_map.stop_by_id.find(id);
      if (stop != ctx.entity_map.stop_by_id.end() && stop->second < stops.size()) line = stops[stop->second].line;
      ctx.notices.push_back(notice(
          ctx.counter,
          {.rule_id = "LVL_006",
           .entity_type = EntityType::Stop,
           .entity_id = std::string(id),
           .scope_key = std::string(id),
           .file = "stops.txt",
           .line = line,
           .field = "level_id",
           .expected_value = "dolu",
           .message = fmt::format("stop_id '{}' bir asansör pathway'ine bağlı ancak level_id tanımlı değil.", id),
           .remediation = "stops.txt'de bu durağa level_id atayın ve levels.txt'de ilgili katı tanımlayın."}));
    }
  }
}

void check_level_usage(SectionContext& ctx) {
  using gtfs_core::enums::EntityType;
  TextSet referenced;
  for (const auto& s : ctx.records.stops)
    if (s.level_id) referenced.insert(*s.level_id);
  for (const auto& l : ctx.records.levels) {
    if (l.level_id.empty() || referenced.contains(l.level_id)) continue;
    ctx.notices.push_back(
        notice(ctx.counter,
               {.rule_id = "LVL_004",
                .entity_type = EntityType::Level,
                .entity_id = l.level_id,
                .scope_key = l.level_id,
                .file = "levels.txt",
                .line = l.line,
                .field = "level_id",
                .observed_value = l.level_id,
                .message = fmt::format("level_id '{}' hiçbir durak tarafından referans edilmiyor.", l.level_id),
                .remediation = "Kullanılmayan level'ı silin veya bir durağın level_id'sini bu değere ayarlayın."}));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
