// Stop usage and stations: stops that no trip serves, platforms far from their
// station, stations without platforms.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "platform/number_format.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

namespace {

using gtfs_core::enums::EntityType;
using platform::number_format::fixed;

// A record without a location_type counts as a platform, just like an explicit 0. Stations,
// entrances and other non-zero types are therefore outside STP_020 and STP_029.
bool is_platform(const k2::stops::StopRecord& s) { return !s.location_type || *s.location_type == 0; }

// The record's own name, even an empty one, else its id.
std::string_view own_name(const k2::stops::StopRecord& s) {
  return s.stop_name ? std::string_view(*s.stop_name) : std::string_view(s.stop_id);
}

// The trimmed parent_station cell; empty for no parent.
std::string_view parent_of(const k2::stops::StopRecord& s) {
  // A missing cell and one holding only white space both come out empty, so callers need a single
  // emptiness test.
  const std::optional<std::string_view> cell = s.raw.get("parent_station");
  return cell ? platform::unicode::trim_white_space(*cell) : std::string_view{};
}

// The parsed pair is used only when both halves are present. If either is missing, both are asked
// of recoverable_stop_coord, and a record that still lacks one half gives no coordinate.
std::optional<LatLon> usable_coordinate(const k2::stops::StopRecord& s) {
  if (s.stop_lat && s.stop_lon) return LatLon{*s.stop_lat, *s.stop_lon};
  const std::optional<double> lat = recoverable_stop_coord(s, "stop_lat");
  const std::optional<double> lon = recoverable_stop_coord(s, "stop_lon");
  if (lat && lon) return LatLon{*lat, *lon};
  return std::nullopt;
}

}  // namespace

void step_stp_020(Context& ctx) {
  const k2::stop_times::StopTimesIndex& st = ctx.records.stop_times_index;
  TextSet in_groups;
  // Membership of a location group counts as use, even when no stop_times row names the stop
  // itself. Without this set such stops would be reported as unused.
  for (const auto& g : ctx.records.location_group_stops)
    if (!g.stop_id.empty()) in_groups.insert(g.stop_id);
  for (const auto& s : ctx.records.stops) {
    // Nothing here merges repeated ids, so two unused platform records with the same stop_id give
    // two notices, each with its own line.
    if (s.stop_id.empty() || !is_platform(s) || in_groups.contains(s.stop_id) || st.has_stop(s.stop_id)) continue;
    ctx.out.push_back(k6_notice(
        ctx.counter,
        {.rule_id = "STP_020",
         .entity_type = EntityType::Stop,
         .entity_id = s.stop_id,
         .scope_key = s.stop_id,
         .file = "stops.txt",
         .line = s.line,
         .message = fmt::format("'{}' durağı (kod: '{}') hiçbir seferde kullanılmıyor.", own_name(s), s.stop_id),
         .remediation = "Durağı kaldırın veya ilgili bir sefere ekleyin."}));
  }
}

void step_stp_029(Context& ctx) {
  const double threshold = ctx.config.stop_far_from_parent_m;
  // The shared stop positions follow the same rule as a stop's usable
  // coordinate, a later record of an id replacing an earlier one.
  const TextMap<LatLon>& coordinates = ctx.maps.stop_positions;
  for (const auto& s : ctx.records.stops) {
    if (!is_platform(s)) continue;
    const std::string_view parent = parent_of(s);
    if (parent.empty()) continue;
    // The record's own position is measured, not the one the shared map holds for its id. When an
    // id is repeated the map keeps only one position, and the distance could then belong to
    // another line than the one reported.
    const std::optional<LatLon> own = usable_coordinate(s);
    if (!own) continue;
    const auto p = coordinates.find(parent);
    // A parent that is unknown, or known without a position, cannot be measured and is passed over
    // here.
    if (p == coordinates.end()) continue;
    const double d = haversine_m(own->first, own->second, p->second.first, p->second.second);
    // Written as a negation so that a NaN distance is skipped as well. A distance equal to the
    // threshold passes: with a limit of 100, 100.0 is accepted and 100.5 is reported.
    if (!(d > threshold)) continue;
    const std::string dist = fixed(d, 0);
    const std::string limit = fixed(threshold, 0);
    auto n = k6_notice(ctx.counter,
                       {.rule_id = "STP_029",
                        .entity_type = EntityType::Stop,
                        .entity_id = s.stop_id,
                        .scope_key = s.stop_id,
                        .file = "stops.txt",
                        .line = s.line,
                        .field = "parent_station",
                        .observed_value = fmt::format("{}m", dist),
                        .expected_value = fmt::format("≤ {}m", limit),
                        .message = fmt::format("'{}' kodlu '{}' durağı üst istasyonundan ({}) {}m uzakta (eşik: {}m).",
                                               s.stop_id, own_name(s), parent, dist, limit),
                        .remediation = "Durak koordinatlarını veya parent_station referansını düzeltin."});
    n.set_detail("parent_id", std::string(parent));
    ctx.out.push_back(std::move(n));
  }
}

void step_stp_030(Context& ctx) {
  TextSet parents;
  // All parents are gathered before any station is judged, since a platform may come after its
  // station in the records. Only platforms contribute, so a station referred to by entrances alone
  // is still reported.
  for (const auto& s : ctx.records.stops)
    if (is_platform(s))
      if (const std::string_view p = parent_of(s); !p.empty()) parents.insert(p);
  for (const auto& s : ctx.records.stops) {
    // An absent location_type compares unequal to 1, so such records are skipped together with the
    // other non-stations.
    if (s.location_type != 1u || s.stop_id.empty() || parents.contains(s.stop_id)) continue;
    ctx.out.push_back(k6_notice(
        ctx.counter,
        {.rule_id = "STP_030",
         .entity_type = EntityType::Stop,
         .entity_id = s.stop_id,
         .scope_key = s.stop_id,
         .file = "stops.txt",
         .line = s.line,
         .message = fmt::format(
             "'{}' kodlu '{}' istasyonunun hiç peronu yok — hiçbir durak (location_type=0) onu parent_station "
             "olarak kullanmıyor; yalnız giriş/düğüm kayıtları bağlı olabilir.",
             s.stop_id, own_name(s)),
         .remediation =
             "İstasyona bağlı peronlarda (location_type=0) parent_station alanını doldurun veya istasyonu kaldırın."}));
  }
  // Runs on each call of this step, whatever the loop above found, and after the last STP_030
  // notice has taken its number.
  scan_stop_headsigns(ctx);
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
