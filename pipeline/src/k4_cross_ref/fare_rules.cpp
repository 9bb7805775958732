#include "pipeline/src/k4_cross_ref/fare_rules.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/hash/hash.h"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/fare_zone_coverage.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::fare_rules::FareRuleRecord;

constexpr std::string_view kFile = "fare_rules.txt";

Notice with_affected_rows(Notice n, std::uint64_t count) {
  n.set_detail("affected_rows", std::to_string(count));
  return n;
}

struct FareTally {
  std::uint64_t first_line = 0;
  std::uint64_t rows = 0;
};

struct ZoneTally {
  std::string fare_id;
  std::uint64_t first_line = 0;
  std::uint64_t rows = 0;
};

// (rule id, field, zone value); the ordered map sorts by rule, then field, then value.
using ZoneKey = std::tuple<std::string_view, std::string_view, std::string_view>;

// The criteria of a rule; an absent value differs from every present one.
using Criteria = std::tuple<std::optional<std::string_view>, std::optional<std::string_view>,
                            std::optional<std::string_view>, std::optional<std::string_view>>;

std::optional<std::string_view> view_of(const std::optional<std::string>& v) {
  return v ? std::optional<std::string_view>(*v) : std::nullopt;
}

// What a row of fare_rules.txt has to report, found side by side: the
// lookups are the cost of the walk, and most rows report nothing.
enum RowFlag : std::uint8_t {
  kUnknownFare = 1,
  kUnknownRoute = 2,
  kUnknownOrigin = 4,
  kUnknownDestination = 8,
  kUnknownContains = 16,
  kCatchAll = 32,
};

std::vector<std::uint8_t> row_flags(const std::vector<FareRuleRecord>& rules, const k3_entity_graph::EntityMap& map) {
  std::vector<std::uint8_t> flags(rules.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rules.size(), 4096), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const FareRuleRecord& r = rules[i];
      const auto unknown_zone = [&](const std::optional<std::string>& v) { return v && !map.zone_ids.contains(*v); };
      std::uint8_t f = 0;
      if (!r.fare_id.empty() && !map.fare_by_id.contains(r.fare_id)) f |= kUnknownFare;
      if (r.route_id && !map.route_by_id.contains(*r.route_id)) f |= kUnknownRoute;
      if (unknown_zone(r.origin_id)) f |= kUnknownOrigin;
      if (unknown_zone(r.destination_id)) f |= kUnknownDestination;
      if (unknown_zone(r.contains_id)) f |= kUnknownContains;
      if (!r.route_id && !r.origin_id && !r.destination_id && !r.contains_id) f |= kCatchAll;
      flags[i] = f;
    }
  });
  return flags;
}

void check_rows(const std::vector<FareRuleRecord>& rules, const k3_entity_graph::EntityMap& map,
                std::vector<Notice>& notices, std::uint32_t& counter) {
  std::map<std::string_view, FareTally, std::less<>> unresolved_fares;
  std::map<ZoneKey, ZoneTally> unresolved_zones;
  const std::vector<std::uint8_t> flags = row_flags(rules, map);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (flags[i] == 0) continue;
    const FareRuleRecord& r = rules[i];
    if (flags[i] & kUnknownFare) {
      auto [it, fresh] = unresolved_fares.try_emplace(r.fare_id, FareTally{r.line, 0});
      ++it->second.rows;
    }
    if (flags[i] & kUnknownRoute) {
      notices.push_back(notice(counter, {.rule_id = "FRL_002",
                                         .entity_type = EntityType::Fare,
                                         .entity_id = r.fare_id,
                                         .scope_key = *r.route_id,
                                         .file = kFile,
                                         .line = r.line,
                                         .field = "route_id",
                                         .observed_value = *r.route_id,
                                         .message = fmt::format("'{}' hattı routes.txt'te tanımlı değil.", *r.route_id),
                                         .remediation = "Geçerli bir route_id kullanın."}));
    }
    const std::tuple<std::string_view, std::string_view, const std::optional<std::string>&, std::uint8_t> zones[] = {
        {"FRL_003", "origin_id", r.origin_id, kUnknownOrigin},
        {"FRL_004", "destination_id", r.destination_id, kUnknownDestination},
        {"FRL_005", "contains_id", r.contains_id, kUnknownContains},
    };
    for (const auto& [rule, field, value, flag] : zones) {
      if ((flags[i] & flag) == 0) continue;
      auto [it, fresh] = unresolved_zones.try_emplace(ZoneKey{rule, field, *value}, ZoneTally{r.fare_id, r.line, 0});
      ++it->second.rows;
    }
    if (flags[i] & kCatchAll) {
      notices.push_back(notice(
          counter,
          {.rule_id = "FRL_007",
           .entity_type = EntityType::Fare,
           .entity_id = r.fare_id,
           .scope_key = r.fare_id,
           .file = kFile,
           .line = r.line,
           .field = "route_id|origin_id|destination_id|contains_id",
           .message =
               fmt::format("'{}' ücret kuralı için route_id, origin_id, destination_id ve contains_id alanlarının tümü "
                           "boş; bu kural tüm seyahatlere uygulanır.",
                           r.fare_id),
           .remediation =
               "En az bir ayrıştırıcı kriter (route_id, origin_id, destination_id veya contains_id) belirtin."}));
    }
  }
  for (const auto& [fare_id, tally] : unresolved_fares) {
    notices.push_back(with_affected_rows(
        notice(counter, {.rule_id = "FRL_001",
                         .entity_type = EntityType::Fare,
                         .entity_id = std::string(fare_id),
                         .scope_key = std::string(fare_id),
                         .file = kFile,
                         .line = tally.first_line,
                         .field = "fare_id",
                         .observed_value = std::string(fare_id),
                         .message = fmt::format(
                             "'{}' ücret tarifesi fare_attributes.txt'te tanımlı değil ({} fare_rules satırında "
                             "kullanılıyor).",
                             fare_id, tally.rows),
                         .remediation = "Geçerli bir fare_id kullanın ya da fare_attributes.txt'e tanımını ekleyin."}),
        tally.rows));
  }
  for (const auto& [key, tally] : unresolved_zones) {
    const auto& [rule, field, zone] = key;
    notices.push_back(with_affected_rows(
        notice(counter, {.rule_id = rule,
                         .entity_type = EntityType::Fare,
                         .entity_id = tally.fare_id,
                         .scope_key = tally.fare_id,
                         .file = kFile,
                         .line = tally.first_line,
                         .field = field,
                         .observed_value = std::string(zone),
                         .message = fmt::format(
                             "{} '{}' stops.txt'te tanımlı bir zone_id değil ({} fare_rules satırında kullanılıyor).",
                             field, zone, tally.rows),
                         .remediation = "Geçerli bir zone_id kullanın."}),
        tally.rows));
  }
}

void check_uncovered_routes(const k2::EntityRecords& records, std::vector<Notice>& notices, std::uint32_t& counter) {
  if (records.fare_rules.empty() || records.fare_attributes.empty()) return;
  absl::flat_hash_set<std::string_view> used;
  for (const FareRuleRecord& r : records.fare_rules)
    if (r.route_id) used.insert(*r.route_id);
  if (used.empty()) return;
  std::vector<std::string_view> uncovered;
  for (const auto& route : records.routes) {
    const std::string_view id = route.route_id;
    if (!id.empty() && !used.contains(id)) uncovered.push_back(id);
  }
  if (uncovered.empty()) return;
  const std::string list = fmt::format("{}", fmt::join(uncovered, ", "));
  notices.push_back(
      notice(counter, {.rule_id = "FRL_008",
                       .entity_type = EntityType::Feed,
                       .file = kFile,
                       .field = "route_id",
                       .observed_value = list,
                       .message = fmt::format("Şu hatlar için fare_rules.txt'te ücret kuralı tanımlı değil: {}.", list),
                       .remediation = "Tüm hatlar için fare_rules.txt'e kapsayan kurallar ekleyin veya zone tabanlı "
                                      "ücretlendirmeye geçin."}));
}

// The rows whose criteria an earlier row with another fare already holds,
// each with that earlier row's fare, in file order. Every row's criteria are
// hashed side by side and the rows sorted by (hash, row), an integer sort, so
// only rows of one hash are compared as texts, each against the first row of
// its criteria; a hash table of every distinct criteria would cost a cache
// miss per row once fare_rules.txt runs to millions of rows.
std::vector<std::pair<std::size_t, std::string_view>> overlapping_rows(const std::vector<FareRuleRecord>& rules) {
  const auto criteria_of = [&](std::size_t row) {
    const FareRuleRecord& r = rules[row];
    return Criteria{view_of(r.route_id), view_of(r.origin_id), view_of(r.destination_id), view_of(r.contains_id)};
  };
  struct Keyed {
    std::uint64_t hash;
    std::size_t row;
    bool operator<(const Keyed& o) const { return hash != o.hash ? hash < o.hash : row < o.row; }
  };
  // A row without a fare takes part in nothing; it is dropped after the sort.
  constexpr std::size_t kNoFare = std::numeric_limits<std::size_t>::max();
  const std::size_t n = rules.size();
  const std::unique_ptr<Keyed[]> keyed(new Keyed[n]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      keyed[i] = rules[i].fare_id.empty() ? Keyed{0, kNoFare} : Keyed{absl::Hash<Criteria>{}(criteria_of(i)), i};
    }
  });
  tbb::parallel_sort(keyed.get(), keyed.get() + n);

  std::vector<std::pair<std::size_t, std::string_view>> found;
  std::vector<std::size_t> firsts;  // the first row of each distinct criteria of one hash
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && keyed[j].hash == keyed[i].hash) ++j;
    if (j - i >= 2) {
      firsts.clear();
      for (std::size_t k = i; k < j; ++k) {
        const std::size_t row = keyed[k].row;
        if (row == kNoFare) continue;
        const Criteria key = criteria_of(row);
        const auto first = std::find_if(firsts.begin(), firsts.end(),
                                        [&](std::size_t f) { return criteria_of(f) == key; });
        if (first == firsts.end()) {
          firsts.push_back(row);
        } else if (rules[*first].fare_id != rules[row].fare_id) {
          found.emplace_back(row, rules[*first].fare_id);
        }
      }
    }
    i = j;
  }
  std::sort(found.begin(), found.end());
  return found;
}

void check_overlapping_fares(const std::vector<FareRuleRecord>& rules, std::vector<Notice>& notices,
                             std::uint32_t& counter) {
  const std::vector<std::pair<std::size_t, std::string_view>> found = overlapping_rows(rules);
  // Each notice is built side by side with the number it would have had in
  // a walk in file order.
  const std::size_t base = notices.size();
  notices.resize(base + found.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, found.size(), 256), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      const FareRuleRecord& r = rules[found[k].first];
      const std::string_view earlier = found[k].second;
      std::uint32_t number = counter + static_cast<std::uint32_t>(k);
      notices[base + k] = notice(
          number,
          {.rule_id = "FAR_010",
           .entity_type = EntityType::Fare,
           .entity_id = r.fare_id,
           .scope_key = r.fare_id,
           .file = kFile,
           .line = r.line,
           .field = "fare_id",
           .observed_value = r.fare_id,
           .expected_value = std::string(earlier),
           .message = fmt::format("Ücret tarifesi '{}' için tanımlanan kural, '{}' ile çakışıyor — aynı koşul "
                                  "kümesine birden fazla tarife uygulanıyor.",
                                  r.fare_id, earlier),
           .remediation = "Her (route_id, origin_id, destination_id, contains_id) kombinasyonu için yalnızca bir "
                          "ücret tarifesi tanımlayın."});
    }
  });
  counter += static_cast<std::uint32_t>(found.size());
}

}  // namespace

void check_fare_rules(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                      std::vector<Notice>& notices, std::uint32_t& counter) {
  if (records.fare_rules.empty() && !records.fare_attributes.empty()) {
    notices.push_back(notice(
        counter, {.rule_id = "FRL_006",
                  .entity_type = EntityType::Fare,
                  .file = kFile,
                  .message = fmt::format("fare_attributes.txt'te {} ücret tarifesi tanımlı ama fare_rules.txt kaydı "
                                         "yok.",
                                         records.fare_attributes.size()),
                  .remediation = "fare_rules.txt'e ücret kuralları ekleyin veya ücret tarifelerini kaldırın."}));
  }
  check_rows(records.fare_rules, entity_map, notices, counter);
  check_uncovered_routes(records, notices, counter);
  check_fare_origin_destination_coverage(records, entity_map, notices, counter);
  check_overlapping_fares(records.fare_rules, notices, counter);
}

}  // namespace gtfs_pipeline::k4_cross_ref
