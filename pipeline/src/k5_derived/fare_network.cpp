#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k5_derived/derived.hpp"

namespace gtfs_pipeline::k5_derived {
namespace {

// fare_rules.txt can run to millions of rows: blocks of them are grouped side
// by side, and only what is distinct within a block is merged in file order.
constexpr std::size_t kBlockRows = std::size_t{1} << 16;

// The derived tables are keyed by std::string; they are looked up by view.
absl::string_view key(std::string_view s) { return {s.data(), s.size()}; }

struct Block {
  // fare_id -> the rows of the block with a route under it, in file order.
  absl::flat_hash_map<std::string_view, std::vector<std::size_t>> routes;
  absl::flat_hash_set<std::string_view> zones;
};

}  // namespace

void build_fare_network(const k2::EntityRecords& records, DerivedData& derived) {
  const auto& rules = records.fare_rules;
  std::vector<Block> blocks((rules.size() + kBlockRows - 1) / kBlockRows);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks.size(), 1), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b) {
      Block& block = blocks[b];
      const std::size_t end = std::min(rules.size(), (b + 1) * kBlockRows);
      for (std::size_t i = b * kBlockRows; i < end; ++i) {
        const auto& rule = rules[i];
        if (rule.fare_id.empty()) continue;
        if (rule.route_id) block.routes[rule.fare_id].push_back(i);
        for (const auto* zone : {&rule.origin_id, &rule.destination_id, &rule.contains_id})
          if (*zone) block.zones.insert(**zone);
      }
    }
  });

  // Per fare, its blocks' rows in block order; the fares' lists are then
  // filled side by side, once every fare has its entry.
  absl::flat_hash_map<std::string_view, std::size_t> ordinal;
  std::vector<std::string_view> fares;
  std::vector<std::vector<const std::vector<std::size_t>*>> pieces;
  for (const Block& block : blocks) {
    for (const auto& [fare, rows] : block.routes) {
      const auto [it, fresh] = ordinal.try_emplace(fare, fares.size());
      if (fresh) {
        fares.push_back(fare);
        pieces.emplace_back();
      }
      pieces[it->second].push_back(&rows);
    }
  }
  for (const std::string_view fare : fares) derived.fare_routes.try_emplace(std::string(fare));
  std::vector<std::vector<std::string>*> lists(fares.size());
  for (std::size_t f = 0; f < fares.size(); ++f) lists[f] = &derived.fare_routes.find(key(fares[f]))->second;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, fares.size(), 16), [&](const auto& range) {
    for (std::size_t f = range.begin(); f != range.end(); ++f) {
      std::vector<std::string>& list = *lists[f];
      std::size_t total = list.size();
      for (const auto* rows : pieces[f]) total += rows->size();
      list.reserve(total);
      for (const auto* rows : pieces[f])
        for (const std::size_t row : *rows) list.emplace_back(*rules[row].route_id);
    }
  });

  for (const Block& block : blocks)
    for (const std::string_view zone : block.zones)
      if (!derived.fare_zones.contains(key(zone))) derived.fare_zones.insert(std::string(zone));
}

}  // namespace gtfs_pipeline::k5_derived
