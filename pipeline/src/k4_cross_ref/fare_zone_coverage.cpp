#include "pipeline/src/k4_cross_ref/fare_zone_coverage.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::fare_rules::FareRuleRecord;

constexpr std::uint8_t kNoBoarding = 1;   // pickup_type 1
constexpr std::uint8_t kNoAlighting = 2;  // drop_off_type 1
constexpr std::size_t kExamples = 5;

// Zones are interned to small integers so that patterns and pairs are plain
// integer vectors and sets. A pattern entry packs the zone number with the
// restriction byte in its two low bits.
using Pattern = std::vector<std::uint32_t>;
using PatternSet = absl::flat_hash_set<Pattern>;

std::uint32_t zone_of(std::uint32_t entry) { return entry >> 2; }
std::uint8_t restriction_of(std::uint32_t entry) { return static_cast<std::uint8_t>(entry & 3u); }
std::uint64_t pair_key(std::uint32_t origin, std::uint32_t destination) {
  return (static_cast<std::uint64_t>(origin) << 32) | destination;
}

class ZoneIntern {
 public:
  std::uint32_t intern(std::string_view zone) {
    const auto [it, fresh] = numbers_.try_emplace(zone, static_cast<std::uint32_t>(names_.size()));
    if (fresh) names_.push_back(zone);
    return it->second;
  }
  std::optional<std::uint32_t> find(std::string_view zone) const {
    const auto it = numbers_.find(zone);
    if (it == numbers_.end()) return std::nullopt;
    return it->second;
  }
  std::string_view name(std::uint32_t number) const { return names_[number]; }

 private:
  absl::flat_hash_map<std::string_view, std::uint32_t> numbers_;
  std::vector<std::string_view> names_;
};

// The distinct (origin, destination) pairs of one pattern: a passenger boards
// at a position without the no-boarding bit and alights at a later one without
// the no-alighting bit. Each destination remembers how many distinct boarding
// zones it has been paired with already, so every pair is formed once and the
// walk costs the pattern's length plus its distinct pairs.
void add_pairs(const Pattern& pattern, absl::flat_hash_set<std::uint64_t>& pairs) {
  std::vector<std::uint32_t> boarding;  // distinct boarding zones, in first-seen order
  absl::flat_hash_set<std::uint32_t> boarding_set;
  absl::flat_hash_map<std::uint32_t, std::size_t> paired_up_to;
  for (const std::uint32_t entry : pattern) {
    const std::uint32_t zone = zone_of(entry);
    if ((restriction_of(entry) & kNoAlighting) == 0) {
      std::size_t& done = paired_up_to[zone];
      for (; done < boarding.size(); ++done) pairs.insert(pair_key(boarding[done], zone));
    }
    if ((restriction_of(entry) & kNoBoarding) == 0 && boarding_set.insert(zone).second) boarding.push_back(zone);
  }
}

bool is_priced(const k2::fare_attributes::FareAttributeRecord& fare, const k3_entity_graph::EntityMap& map) {
  return fare.price && std::isfinite(*fare.price) && *fare.price >= 0.0 &&
         k2::common::iso4217_minor_unit(fare.currency_type).has_value() && map.fare_by_id.contains(fare.fare_id);
}

bool has_zone(const FareRuleRecord& r) { return r.origin_id || r.destination_id; }

// The origin and destination of a covering rule, each absent or a value; the
// zone text is kept, as a rule may name a zone that no stop carries.
using Ends = std::pair<std::optional<std::string_view>, std::optional<std::string_view>>;
using EndsSet = absl::flat_hash_set<Ends>;

std::optional<std::string_view> view_of(const std::optional<std::string>& v) {
  return v ? std::optional<std::string_view>(*v) : std::nullopt;
}

struct Missing {
  std::string_view origin;
  std::string_view destination;
  bool operator<(const Missing& o) const { return std::tie(origin, destination) < std::tie(o.origin, o.destination); }
};

}  // namespace

void check_fare_origin_destination_coverage(const k2::EntityRecords& records,
                                            const k3_entity_graph::EntityMap& entity_map, std::vector<Notice>& notices,
                                            std::uint32_t& counter) {
  if (records.fare_attributes.empty() || records.fare_rules.empty() || records.routes.empty() ||
      records.trips.empty() || entity_map.fare_by_id.empty())
    return;

  absl::flat_hash_set<std::string_view> priced;
  for (const auto& fare : records.fare_attributes)
    if (is_priced(fare, entity_map)) priced.insert(fare.fare_id);
  if (priced.empty()) return;
  std::vector<const FareRuleRecord*> rules;
  for (const FareRuleRecord& r : records.fare_rules)
    if (priced.contains(r.fare_id)) rules.push_back(&r);
  if (rules.empty()) return;
  for (const FareRuleRecord* r : rules)
    if (!r->route_id && !r->origin_id && !r->destination_id && !r->contains_id) return;

  absl::flat_hash_set<std::string_view> contains_routes;
  absl::flat_hash_set<std::string_view> zone_routes;
  bool global_zone_rules = false;
  for (const FareRuleRecord* r : rules) {
    if (r->contains_id && !r->route_id) return;
    if (r->contains_id) contains_routes.insert(*r->route_id);
    if (r->route_id && has_zone(*r)) zone_routes.insert(*r->route_id);
    if (!r->route_id && has_zone(*r)) global_zone_rules = true;
  }

  const k2::stop_times::StopTimesIndex& index = records.stop_times_index;
  ZoneIntern zones;
  // Per interned stop: its zone number, kUnknown before the first lookup, kNoZone without zone.
  constexpr std::int64_t kUnknown = -1;
  constexpr std::int64_t kNoZone = -2;
  std::vector<std::int64_t> stop_zone(index.stop_intern.size(), kUnknown);
  const auto zone_number = [&](const k2::stop_times::CompactStopTime& row) -> std::int64_t {
    const bool interned = row.stop < stop_zone.size();
    if (interned && stop_zone[row.stop] != kUnknown) return stop_zone[row.stop];
    std::int64_t number = kNoZone;
    const auto stop = entity_map.stop_by_id.find(index.stop_id_of(row).value_or(std::string_view()));
    if (stop != entity_map.stop_by_id.end()) {
      const std::string_view zone = row_field(records.stops[stop->second].raw, "zone_id");
      if (!zone.empty()) number = zones.intern(zone);
    }
    if (interned) stop_zone[row.stop] = number;
    return number;
  };

  absl::flat_hash_set<std::string_view> zoneless_routes;
  absl::flat_hash_map<std::string_view, PatternSet> patterns;
  Pattern sequence;
  for (const auto& trip : records.trips) {
    const std::string_view route = k2::trips::TripInternTable::at(records.trip_intern.route_id, trip.route_id);
    if (!entity_map.route_by_id.contains(route) || contains_routes.contains(route) ||
        (!global_zone_rules && !zone_routes.contains(route)) || zoneless_routes.contains(route))
      continue;
    const auto rows = index.trip_rows(trip.trip_id.view());
    if (!rows || rows->empty()) continue;
    sequence.clear();
    bool zoneless = false;
    for (const auto& row : *rows) {
      const std::int64_t zone = zone_number(row);
      if (zone == kNoZone) {
        zoneless = true;
        break;
      }
      sequence.push_back((static_cast<std::uint32_t>(zone) << 2) | (index.no_service_flags_of(row) & 3u));
    }
    if (zoneless) {
      zoneless_routes.insert(route);
      continue;
    }
    if (sequence.size() >= 2) patterns[route].insert(sequence);
  }

  std::vector<std::string_view> routes;
  for (const auto& [route, set] : patterns)
    if (!zoneless_routes.contains(route)) routes.push_back(route);
  std::sort(routes.begin(), routes.end());

  // The covered ends of the rules without a route, and of each checked
  // route its own rules': a pair of a route is covered by a rule of that
  // route or of none, so every route is checked against two small sets, side
  // by side, rather than all against one set of every rule.
  EndsSet covered_anywhere;
  absl::flat_hash_map<std::string_view, EndsSet> covered_on;
  for (const std::string_view route : routes) covered_on[route];
  for (const FareRuleRecord* r : rules) {
    if (r->contains_id) continue;
    const Ends ends{view_of(r->origin_id), view_of(r->destination_id)};
    if (!r->route_id) {
      covered_anywhere.insert(ends);
    } else if (const auto own = covered_on.find(*r->route_id); own != covered_on.end()) {
      own->second.insert(ends);
    }
  }
  const auto is_covered = [&](const EndsSet& own, std::string_view origin, std::string_view destination) {
    for (const std::optional<std::string_view> o : {std::optional<std::string_view>(), std::optional(origin)})
      for (const std::optional<std::string_view> d : {std::optional<std::string_view>(), std::optional(destination)})
        if (covered_anywhere.contains(Ends{o, d}) || own.contains(Ends{o, d})) return true;
    return false;
  };

  // Per route its count of missing pairs and its first few in order; the
  // examples are then taken route by route in route order, as one walk would.
  struct RouteMissing {
    std::uint64_t count = 0;
    std::vector<Missing> first;
  };
  std::vector<RouteMissing> per_route(routes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, routes.size(), 1), [&](const auto& range) {
    absl::flat_hash_set<std::uint64_t> pairs;
    std::vector<Missing> missing;
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const std::string_view route = routes[i];
      pairs.clear();
      for (const Pattern& pattern : patterns.at(route)) add_pairs(pattern, pairs);
      const EndsSet& own = covered_on.at(route);
      missing.clear();
      for (const std::uint64_t key : pairs) {
        const std::string_view origin = zones.name(static_cast<std::uint32_t>(key >> 32));
        const std::string_view destination = zones.name(static_cast<std::uint32_t>(key & 0xffffffffu));
        if (!is_covered(own, origin, destination)) missing.push_back({origin, destination});
      }
      per_route[i].count = missing.size();
      const std::size_t kept = std::min(kExamples, missing.size());
      std::partial_sort(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(kept), missing.end());
      per_route[i].first.assign(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(kept));
    }
  });

  std::uint64_t missing_count = 0;
  std::vector<std::string> examples;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    missing_count += per_route[i].count;
    const std::size_t wanted = std::min(kExamples - examples.size(), per_route[i].first.size());
    for (std::size_t k = 0; k < wanted; ++k)
      examples.push_back(fmt::format("route_id={}, origin_id={}, destination_id={}", routes[i],
                                     per_route[i].first[k].origin, per_route[i].first[k].destination));
  }
  if (missing_count == 0) return;

  const std::string count = std::to_string(missing_count);
  std::string joined;
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += examples[i];
  }
  Notice n = notice(
      counter,
      {.rule_id = "FRL_009",
       .entity_type = EntityType::Feed,
       .file = "fare_rules.txt",
       .field = "route_id|origin_id|destination_id",
       .observed_value = count,
       .expected_value = "0",
       .message = fmt::format("Seferlerin gerçekten bağladığı {} kalkış-varış bölge çifti için ücret kuralı yok "
                              "(örnekler: {}).",
                              count, joined),
       .remediation = "Her kalkış-varış bölge çifti için fare_rules.txt satırı ekleyin ya da ücreti hat bazında tek "
                      "fiyat veya tüm seferleri kapsayan ücret olarak tanımlayın."});
  n.details = gtfs_core::notice::Details{{"missing_pairs", count}, {"example_pairs", joined}};
  notices.push_back(std::move(n));
}

}  // namespace gtfs_pipeline::k4_cross_ref
