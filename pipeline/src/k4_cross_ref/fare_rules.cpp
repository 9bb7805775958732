#include "pipeline/src/k4_cross_ref/fare_rules.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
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
using k2::fare_rules::OptionalRuleText;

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

std::optional<std::string_view> view_of(const OptionalRuleText& v) { return v.view(); }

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

// The flags of every row, and which routes records (by the position the
// entity map gives their id) some rule names: the route lookup of the flags
// answers that too, so the uncovered routes need no walk of their own.
struct RowScan {
  std::vector<std::uint8_t> flags;
  std::unique_ptr<std::atomic<std::uint8_t>[]> route_named;
  std::size_t routes = 0;
  bool any_route = false;
};

RowScan scan_rows(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& map) {
  const std::vector<FareRuleRecord>& rules = records.fare_rules;
  RowScan scan;
  scan.flags.resize(rules.size());
  scan.routes = records.routes.size();
  scan.route_named.reset(new std::atomic<std::uint8_t>[scan.routes]);
  for (std::size_t i = 0; i < scan.routes; ++i) scan.route_named[i].store(0, std::memory_order_relaxed);
  std::atomic<bool> any_route = false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rules.size(), 4096), [&](const auto& range) {
    bool named_one = false;
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const FareRuleRecord& r = rules[i];
      const auto unknown_zone = [&](const OptionalRuleText& v) { return v && !map.zone_ids.contains(*v); };
      std::uint8_t f = 0;
      if (!r.fare_id.empty() && !map.fare_by_id.contains(r.fare_id)) f |= kUnknownFare;
      if (r.route_id) {
        named_one = true;
        const auto route = map.route_by_id.find(*r.route_id);
        if (route == map.route_by_id.end()) {
          f |= kUnknownRoute;
        } else if (route->second < scan.routes) {
          // Many rules name one route: read before writing keeps its line shared.
          std::atomic<std::uint8_t>& named = scan.route_named[route->second];
          if (named.load(std::memory_order_relaxed) == 0) named.store(1, std::memory_order_relaxed);
        }
      }
      if (unknown_zone(r.origin_id)) f |= kUnknownOrigin;
      if (unknown_zone(r.destination_id)) f |= kUnknownDestination;
      if (unknown_zone(r.contains_id)) f |= kUnknownContains;
      if (!r.route_id && !r.origin_id && !r.destination_id && !r.contains_id) f |= kCatchAll;
      scan.flags[i] = f;
    }
    if (named_one) any_route.store(true, std::memory_order_relaxed);
  });
  scan.any_route = any_route.load();
  return scan;
}

// Rows are checked in blocks side by side; a block numbers its notices on a
// counter of its own and tallies its unresolved references, and the blocks
// are then taken in file order, as one walk would raise and tally them.
constexpr std::size_t kBlockRows = std::size_t{1} << 16;

struct RowBlock {
  std::vector<Notice> out;
  std::uint32_t counter = 0;
  std::map<std::string_view, FareTally, std::less<>> fares;
  std::map<ZoneKey, ZoneTally> zones;
};

void check_block(const std::vector<FareRuleRecord>& rules, const std::vector<std::uint8_t>& flags, std::size_t begin,
                 std::size_t end, RowBlock& block) {
  std::vector<Notice>& notices = block.out;
  std::uint32_t& counter = block.counter;
  for (std::size_t i = begin; i < end; ++i) {
    if (flags[i] == 0) continue;
    const FareRuleRecord& r = rules[i];
    if (flags[i] & kUnknownFare) {
      auto [it, fresh] = block.fares.try_emplace(r.fare_id, FareTally{r.line, 0});
      ++it->second.rows;
    }
    if (flags[i] & kUnknownRoute) {
      notices.push_back(notice(counter, {.rule_id = "FRL_002",
                                         .entity_type = EntityType::Fare,
                                         .entity_id = r.fare_id.str(),
                                         .scope_key = std::string(*r.route_id),
                                         .file = kFile,
                                         .line = r.line,
                                         .field = "route_id",
                                         .observed_value = std::string(*r.route_id),
                                         .message = fmt::format("'{}' hattı routes.txt'te tanımlı değil.", *r.route_id),
                                         .remediation = "Geçerli bir route_id kullanın."}));
    }
    const std::tuple<std::string_view, std::string_view, const OptionalRuleText&, std::uint8_t> zones[] = {
        {"FRL_003", "origin_id", r.origin_id, kUnknownOrigin},
        {"FRL_004", "destination_id", r.destination_id, kUnknownDestination},
        {"FRL_005", "contains_id", r.contains_id, kUnknownContains},
    };
    for (const auto& [rule, field, value, flag] : zones) {
      if ((flags[i] & flag) == 0) continue;
      auto [it, fresh] = block.zones.try_emplace(ZoneKey{rule, field, *value}, ZoneTally{r.fare_id.str(), r.line, 0});
      ++it->second.rows;
    }
    if (flags[i] & kCatchAll) {
      notices.push_back(notice(
          counter,
          {.rule_id = "FRL_007",
           .entity_type = EntityType::Fare,
           .entity_id = r.fare_id.str(),
           .scope_key = r.fare_id.str(),
           .file = kFile,
           .line = r.line,
           .field = "route_id|origin_id|destination_id|contains_id",
           .message =
               fmt::format("'{}' ücret kuralı için route_id, origin_id, destination_id ve contains_id alanlarının tümü "
                           "boş; bu kural tüm seyahatlere uygulanır.",
                           r.fare_id.view()),
           .remediation =
               "En az bir ayrıştırıcı kriter (route_id, origin_id, destination_id veya contains_id) belirtin."}));
    }
  }
}

void check_rows(const std::vector<FareRuleRecord>& rules, const std::vector<std::uint8_t>& flags,
                std::vector<Notice>& notices, std::uint32_t& counter) {
  std::vector<RowBlock> blocks((rules.size() + kBlockRows - 1) / kBlockRows);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks.size(), 1), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b)
      check_block(rules, flags, b * kBlockRows, std::min(rules.size(), (b + 1) * kBlockRows), blocks[b]);
  });
  std::map<std::string_view, FareTally, std::less<>> unresolved_fares;
  std::map<ZoneKey, ZoneTally> unresolved_zones;
  notice_factory::append_parts_numbered(notices, counter, blocks, &RowBlock::out, &RowBlock::counter);
  for (RowBlock& block : blocks) {
    for (const auto& [fare_id, tally] : block.fares) {
      auto [it, fresh] = unresolved_fares.try_emplace(fare_id, tally);
      if (!fresh) it->second.rows += tally.rows;
    }
    for (auto& [key, tally] : block.zones) {
      auto [it, fresh] = unresolved_zones.try_emplace(key, std::move(tally));
      if (!fresh) it->second.rows += tally.rows;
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

// FRL_008: routes that no rule names, once some rule names a route.
void check_uncovered_routes(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& map,
                            const RowScan& scan, std::vector<Notice>& notices, std::uint32_t& counter) {
  if (records.fare_rules.empty() || records.fare_attributes.empty() || !scan.any_route) return;
  // The names of the rules as texts, only for a map that lacks the id of a
  // routes record (stage k3 indexes every one).
  std::optional<absl::flat_hash_set<std::string_view>> named_texts;
  std::vector<std::string_view> uncovered;
  for (const auto& route : records.routes) {
    const std::string_view id = route.route_id;
    if (id.empty()) continue;
    bool named;
    if (const auto it = map.route_by_id.find(id); it != map.route_by_id.end() && it->second < scan.routes) {
      named = scan.route_named[it->second].load(std::memory_order_relaxed) != 0;
    } else {
      if (!named_texts) {
        named_texts.emplace();
        for (const FareRuleRecord& r : records.fare_rules)
          if (r.route_id) named_texts->insert(*r.route_id);
      }
      named = named_texts->contains(id);
    }
    if (!named) uncovered.push_back(id);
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

  // The groups of one hash are walked side by side, the sorted rows cut into
  // parts at group boundaries; a cut moves past the group it falls in, and
  // never back before the cut ahead of it, so the moves cost one walk at most.
  const std::size_t parts = std::min<std::size_t>(n / 65536 + 1, 256);
  std::vector<std::size_t> cuts(parts + 1, n);
  cuts[0] = 0;
  for (std::size_t p = 1; p < parts; ++p) {
    std::size_t c = std::max(cuts[p - 1], n / parts * p);
    while (c > 0 && c < n && keyed[c].hash == keyed[c - 1].hash) ++c;
    cuts[p] = c;
  }
  std::vector<std::vector<std::pair<std::size_t, std::string_view>>> found_in(parts);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts, 1), [&](const auto& range) {
    std::vector<std::size_t> firsts;  // the first row of each distinct criteria of one hash
    for (std::size_t p = range.begin(); p != range.end(); ++p) {
      std::vector<std::pair<std::size_t, std::string_view>>& found = found_in[p];
      const std::size_t end = cuts[p + 1];
      for (std::size_t i = cuts[p]; i < end;) {
        std::size_t j = i + 1;
        while (j < end && keyed[j].hash == keyed[i].hash) ++j;
        if (j - i >= 2) {
          firsts.clear();
          for (std::size_t k = i; k < j; ++k) {
            const std::size_t row = keyed[k].row;
            if (row == kNoFare) continue;
            const Criteria key = criteria_of(row);
            const auto first =
                std::find_if(firsts.begin(), firsts.end(), [&](std::size_t f) { return criteria_of(f) == key; });
            if (first == firsts.end()) {
              firsts.push_back(row);
            } else if (rules[*first].fare_id != rules[row].fare_id) {
              found.emplace_back(row, rules[*first].fare_id);
            }
          }
        }
        i = j;
      }
    }
  });
  std::vector<std::pair<std::size_t, std::string_view>> found;
  for (const auto& part : found_in) found.insert(found.end(), part.begin(), part.end());
  tbb::parallel_sort(found.begin(), found.end());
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
           .entity_id = r.fare_id.str(),
           .scope_key = r.fare_id.str(),
           .file = kFile,
           .line = r.line,
           .field = "fare_id",
           .observed_value = r.fare_id.str(),
           .expected_value = std::string(earlier),
           .message = fmt::format("Ücret tarifesi '{}' için tanımlanan kural, '{}' ile çakışıyor — aynı koşul "
                                  "kümesine birden fazla tarife uygulanıyor.",
                                  r.fare_id.view(), earlier),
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
  // The parts read the records only and run side by side, each numbering its
  // notices on a counter of its own; they are appended in the order one walk
  // would raise them. The zone-pair coverage walks the trips and is the
  // longest.
  struct Part {
    std::vector<Notice> out;
    std::uint32_t counter = 0;
  };
  Part rows, coverage, overlaps;
  tbb::task_group parts;
  parts.run([&] { check_fare_origin_destination_coverage(records, entity_map, coverage.out, coverage.counter); });
  parts.run([&] { check_overlapping_fares(records.fare_rules, overlaps.out, overlaps.counter); });
  parts.run([&] {
    const RowScan scan = scan_rows(records, entity_map);
    check_rows(records.fare_rules, scan.flags, rows.out, rows.counter);
    check_uncovered_routes(records, entity_map, scan, rows.out, rows.counter);
  });
  parts.wait();
  std::vector<Notice>* const lists[] = {&rows.out, &coverage.out, &overlaps.out};
  const std::uint32_t counted[] = {rows.counter, coverage.counter, overlaps.counter};
  notice_factory::append_all_numbered(notices, counter, lists, counted);
}

}  // namespace gtfs_pipeline::k4_cross_ref
