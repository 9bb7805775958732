#include "pipeline/src/k4_cross_ref/fare_zone_coverage.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::fare_rules::FareRuleRecord;

constexpr std::uint8_t kNoBoarding = 1;   // pickup_type 1
constexpr std::uint8_t kNoAlighting = 2;  // drop_off_type 1
constexpr std::size_t kExamples = 5;
constexpr std::size_t kRuleBlock = std::size_t{1} << 16;
constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();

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

// The origin and destination of a covering rule as one integer: each end is
// 0 when absent, else its zone number plus one. A rule that names a zone no
// stop carries can cover no pair that trips connect, so it needs no key.
std::uint64_t ends_key(std::uint64_t origin, std::uint64_t destination) { return (origin << 32) | destination; }

// A covering rule of one route, by the route's group.
struct OwnEnds {
  std::uint32_t group;
  std::uint64_t ends;
};

// What one block of rules contributes; the blocks are read in any order, as
// nothing here depends on which rule came first.
struct RuleBlock {
  std::vector<std::uint64_t> anywhere;
  std::vector<OwnEnds> own;
  bool stops_check = false;  // a priced catch-all rule, or contains_id without a route
  bool global_zone_rules = false;
};

struct Missing {
  std::string_view origin;
  std::string_view destination;
  bool operator<(const Missing& o) const { return std::tie(origin, destination) < std::tie(o.origin, o.destination); }
};

// Per route its count of missing pairs and its first few in order.
struct RouteMissing {
  bool checked = false;
  std::uint64_t count = 0;
  std::vector<Missing> first;
};

// The covering ends of the rules without a route, ascending.
std::vector<std::uint64_t> gather_anywhere(std::vector<RuleBlock>& blocks) {
  std::vector<std::uint64_t> all;
  for (RuleBlock& block : blocks) {
    all.insert(all.end(), block.anywhere.begin(), block.anywhere.end());
    std::vector<std::uint64_t>().swap(block.anywhere);
  }
  tbb::parallel_sort(all.begin(), all.end());
  return all;
}

// The covering ends of each group's own rules, ascending within the group:
// group g holds ends[first[g], first[g + 1]). Counted, placed and sorted
// group by group side by side, which sorts millions of rules as many small
// sorts rather than one large one.
struct GroupedEnds {
  std::vector<std::size_t> first;
  std::unique_ptr<std::uint64_t[]> ends;
  std::span<const std::uint64_t> of(std::uint32_t group) const {
    return {ends.get() + first[group], ends.get() + first[group + 1]};
  }
};

GroupedEnds gather_own(std::vector<RuleBlock>& blocks, std::size_t groups) {
  const std::unique_ptr<std::atomic<std::size_t>[]> cursor(new std::atomic<std::size_t>[groups]);
  for (std::size_t g = 0; g < groups; ++g) cursor[g].store(0, std::memory_order_relaxed);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks.size(), 1), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b) {
      const std::vector<OwnEnds>& own = blocks[b].own;
      // The rules of one route mostly stand together: each run is counted once.
      for (std::size_t i = 0; i < own.size();) {
        std::size_t j = i + 1;
        while (j < own.size() && own[j].group == own[i].group) ++j;
        cursor[own[i].group].fetch_add(j - i, std::memory_order_relaxed);
        i = j;
      }
    }
  });
  GroupedEnds out;
  out.first.assign(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g) {
    out.first[g + 1] = out.first[g] + cursor[g].load(std::memory_order_relaxed);
    cursor[g].store(out.first[g], std::memory_order_relaxed);
  }
  // Left unset here: the pages are first touched by the threads that fill them.
  out.ends.reset(new std::uint64_t[out.first[groups]]);
  std::uint64_t* const placed = out.ends.get();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks.size(), 1), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b) {
      std::vector<OwnEnds>& own = blocks[b].own;
      for (std::size_t i = 0; i < own.size();) {
        std::size_t j = i + 1;
        while (j < own.size() && own[j].group == own[i].group) ++j;
        std::size_t at = cursor[own[i].group].fetch_add(j - i, std::memory_order_relaxed);
        for (std::size_t k = i; k < j; ++k) placed[at++] = own[k].ends;
        i = j;
      }
      std::vector<OwnEnds>().swap(own);
    }
  });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, 1), [&](const auto& range) {
    for (std::size_t g = range.begin(); g != range.end(); ++g)
      std::sort(placed + out.first[g], placed + out.first[g + 1]);
  });
  return out;
}

}  // namespace

void check_fare_origin_destination_coverage(const k2::EntityRecords& records,
                                            const k3_entity_graph::EntityMap& entity_map, std::vector<Notice>& notices,
                                            std::uint32_t& counter) {
  if (records.fare_attributes.empty() || records.fare_rules.empty() || records.routes.empty() ||
      records.trips.empty() || entity_map.fare_by_id.empty())
    return;
  timing::Timer timer = timing::Timer::fine("K4::fare_rules::coverage");

  absl::flat_hash_set<std::string_view> priced;
  for (const auto& fare : records.fare_attributes)
    if (is_priced(fare, entity_map)) priced.insert(fare.fare_id);
  if (priced.empty()) return;

  // The routes that trips name, one group per distinct text; a trip whose
  // route number is out of range names the empty text.
  const std::vector<platform::SmallStr>& route_texts = records.trip_intern.route_id;
  absl::flat_hash_map<std::string_view, std::uint32_t> group_by_text;
  std::vector<std::string_view> group_text;
  std::vector<std::uint32_t> group_of_number(route_texts.size());
  const auto add_group = [&](std::string_view text) {
    const auto [it, fresh] = group_by_text.try_emplace(text, static_cast<std::uint32_t>(group_text.size()));
    if (fresh) group_text.push_back(text);
    return it->second;
  };
  for (std::size_t i = 0; i < route_texts.size(); ++i) group_of_number[i] = add_group(route_texts[i].view());
  const std::uint32_t out_of_range_group = add_group(std::string_view());
  const std::size_t groups = group_text.size();

  // Every zone that a stop of stop_times.txt carries, interned before the
  // rules are read so that their ends are integers too; kNoZone for a stop
  // unknown or without zone.
  const k2::stop_times::StopTimesIndex& index = records.stop_times_index;
  constexpr std::int64_t kNoZone = -2;
  const auto zone_text = [&](std::string_view stop_id) -> std::string_view {
    const auto stop = entity_map.stop_by_id.find(stop_id);
    if (stop == entity_map.stop_by_id.end()) return {};
    return row_field(records.stops[stop->second].raw, "zone_id");
  };
  std::vector<std::string_view> stop_zone_text(index.stop_intern.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stop_zone_text.size(), 1024), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i)
      stop_zone_text[i] = zone_text(index.stop_intern[i].view());
  });
  ZoneIntern zones;
  std::vector<std::int64_t> stop_zone(stop_zone_text.size(), kNoZone);
  for (std::size_t i = 0; i < stop_zone_text.size(); ++i)
    if (!stop_zone_text[i].empty()) stop_zone[i] = zones.intern(stop_zone_text[i]);
  std::vector<std::string_view>().swap(stop_zone_text);
  // A row whose stop is not interned is looked up by the empty id.
  std::int64_t uninterned_zone = kNoZone;
  if (const std::string_view zone = zone_text(std::string_view()); !zone.empty()) uninterned_zone = zones.intern(zone);

  // The priced rules, read in blocks side by side: which groups some rule
  // names with contains_id or with a zone, and the covering ends of the
  // rules without a route and of each group's own.
  const std::vector<FareRuleRecord>& all_rules = records.fare_rules;
  const std::unique_ptr<std::atomic<std::uint8_t>[]> named(new std::atomic<std::uint8_t>[groups]);
  for (std::size_t g = 0; g < groups; ++g) named[g].store(0, std::memory_order_relaxed);
  constexpr std::uint8_t kContainsNamed = 1;
  constexpr std::uint8_t kZoneNamed = 2;
  const auto mark = [&](std::uint32_t group, std::uint8_t bit) {
    // Many rules name one route: read before writing keeps its line shared.
    std::atomic<std::uint8_t>& m = named[group];
    if ((m.load(std::memory_order_relaxed) & bit) == 0) m.fetch_or(bit, std::memory_order_relaxed);
  };
  const auto end_key = [&](const k2::fare_rules::OptionalRuleText& v) -> std::optional<std::uint64_t> {
    if (!v) return 0;
    const std::optional<std::uint32_t> zone = zones.find(*v);
    if (!zone) return std::nullopt;
    return std::uint64_t{*zone} + 1;
  };
  std::vector<RuleBlock> blocks((all_rules.size() + kRuleBlock - 1) / kRuleBlock);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks.size(), 1), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b) {
      RuleBlock& block = blocks[b];
      const std::size_t end = std::min(all_rules.size(), (b + 1) * kRuleBlock);
      for (std::size_t i = b * kRuleBlock; i < end; ++i) {
        const FareRuleRecord& r = all_rules[i];
        if (!priced.contains(r.fare_id)) continue;
        if (!r.route_id && (r.contains_id || !has_zone(r))) {
          block.stops_check = true;
          break;
        }
        std::uint32_t group = kNoGroup;
        if (r.route_id)
          if (const auto it = group_by_text.find(*r.route_id); it != group_by_text.end()) group = it->second;
        if (r.contains_id) {
          if (group != kNoGroup) mark(group, kContainsNamed);
          continue;
        }
        if (!r.route_id) {
          block.global_zone_rules = true;
        } else if (group != kNoGroup && has_zone(r)) {
          mark(group, kZoneNamed);
        }
        if (r.route_id && group == kNoGroup) continue;
        const std::optional<std::uint64_t> origin = end_key(r.origin_id);
        const std::optional<std::uint64_t> destination = end_key(r.destination_id);
        if (!origin || !destination) continue;
        if (!r.route_id) {
          block.anywhere.push_back(ends_key(*origin, *destination));
        } else {
          block.own.push_back({group, ends_key(*origin, *destination)});
        }
      }
    }
  });
  bool global_zone_rules = false;
  for (const RuleBlock& block : blocks) {
    if (block.stops_check) return;
    global_zone_rules |= block.global_zone_rules;
  }
  const std::vector<std::uint64_t> covered_anywhere = gather_anywhere(blocks);
  const GroupedEnds covered_own = gather_own(blocks, groups);
  std::vector<RuleBlock>().swap(blocks);

  // The trips of every checked route, grouped by the route's group: (group,
  // trip) sorted side by side, the others given kNoGroup so they sort last.
  std::vector<bool> checked(groups, false);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t m = named[g].load(std::memory_order_relaxed);
    checked[g] = entity_map.route_by_id.contains(group_text[g]) && (m & kContainsNamed) == 0 &&
                 (global_zone_rules || (m & kZoneNamed) != 0);
  }
  const std::size_t trip_count = records.trips.size();
  std::vector<std::uint64_t> trips_by_group(trip_count);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trip_count, 4096), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      const std::uint32_t number = records.trips[t].route_id;
      const std::uint32_t g = number < group_of_number.size() ? group_of_number[number] : out_of_range_group;
      trips_by_group[t] = (static_cast<std::uint64_t>(checked[g] ? g : kNoGroup) << 32) | t;
    }
  });
  tbb::parallel_sort(trips_by_group.begin(), trips_by_group.end());

  const auto is_covered = [&](std::span<const std::uint64_t> own, std::uint32_t origin, std::uint32_t destination) {
    for (const std::uint64_t o : {std::uint64_t{0}, std::uint64_t{origin} + 1})
      for (const std::uint64_t d : {std::uint64_t{0}, std::uint64_t{destination} + 1}) {
        const std::uint64_t key = ends_key(o, d);
        if (std::binary_search(covered_anywhere.begin(), covered_anywhere.end(), key) ||
            std::binary_search(own.begin(), own.end(), key))
          return true;
      }
    return false;
  };

  // Each checked route on its own: its distinct zone patterns, dropped whole
  // once a trip calls at a stop without zone, then the pairs they connect.
  std::vector<RouteMissing> per_group(groups);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, 1), [&](const auto& range) {
    Pattern sequence;
    absl::flat_hash_set<std::uint64_t> pairs;
    std::vector<Missing> missing;
    for (std::size_t g = range.begin(); g != range.end(); ++g) {
      if (!checked[g]) continue;
      const auto group = static_cast<std::uint32_t>(g);
      const std::uint64_t first_key = static_cast<std::uint64_t>(g) << 32;
      const auto first = std::lower_bound(trips_by_group.begin(), trips_by_group.end(), first_key);
      const auto end = std::lower_bound(first, trips_by_group.end(), first_key + (std::uint64_t{1} << 32));
      PatternSet patterns;
      bool zoneless = false;
      for (auto it = first; it != end && !zoneless; ++it) {
        const auto& trip = records.trips[static_cast<std::uint32_t>(*it)];
        const auto rows = index.trip_rows(trip.trip_id.view());
        if (!rows || rows->empty()) continue;
        sequence.clear();
        for (const auto& row : *rows) {
          const std::int64_t zone = row.stop < stop_zone.size() ? stop_zone[row.stop] : uninterned_zone;
          if (zone == kNoZone) {
            zoneless = true;
            break;
          }
          sequence.push_back((static_cast<std::uint32_t>(zone) << 2) | (index.no_service_flags_of(row) & 3u));
        }
        if (!zoneless && sequence.size() >= 2) patterns.insert(sequence);
      }
      if (zoneless || patterns.empty()) continue;
      pairs.clear();
      for (const Pattern& pattern : patterns) add_pairs(pattern, pairs);
      const std::span<const std::uint64_t> own = covered_own.of(group);
      missing.clear();
      for (const std::uint64_t key : pairs) {
        const auto origin = static_cast<std::uint32_t>(key >> 32);
        const auto destination = static_cast<std::uint32_t>(key & 0xffffffffu);
        if (!is_covered(own, origin, destination)) missing.push_back({zones.name(origin), zones.name(destination)});
      }
      RouteMissing& result = per_group[g];
      result.checked = true;
      result.count = missing.size();
      const std::size_t kept = std::min(kExamples, missing.size());
      std::partial_sort(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(kept), missing.end());
      result.first.assign(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(kept));
    }
  });

  // The examples are taken route by route in route order, as one walk would.
  std::vector<std::uint32_t> routes;
  for (std::size_t g = 0; g < groups; ++g)
    if (per_group[g].checked) routes.push_back(static_cast<std::uint32_t>(g));
  std::sort(routes.begin(), routes.end(),
            [&](std::uint32_t a, std::uint32_t b) { return group_text[a] < group_text[b]; });
  std::uint64_t missing_count = 0;
  std::vector<std::string> examples;
  for (const std::uint32_t g : routes) {
    missing_count += per_group[g].count;
    const std::size_t wanted = std::min(kExamples - examples.size(), per_group[g].first.size());
    for (std::size_t k = 0; k < wanted; ++k)
      examples.push_back(fmt::format("route_id={}, origin_id={}, destination_id={}", group_text[g],
                                     per_group[g].first[k].origin, per_group[g].first[k].destination));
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
