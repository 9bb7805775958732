#include "pipeline/src/k5_derived/derived.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string_view>
#include <vector>

#include "absl/hash/hash.h"

namespace gtfs_pipeline::k5_derived {

void build_calendar_bitmap(const k2::EntityRecords& records, DerivedData& derived) {
  build_calendar_bitmap(records, derived.calendar);
}

std::int32_t saturating_floor_i32(double v) {
  const double f = std::floor(v);
  if (std::isnan(f)) return 0;
  if (f <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

void build_spatial_index(const k2::EntityRecords& records, DerivedData& derived) {
  derived.grid_cell_deg = GRID_CELL_DEG;
  for (std::size_t i = 0; i < records.stops.size(); ++i) {
    const auto& stop = records.stops[i];
    if (!stop.stop_lat || !stop.stop_lon) continue;
    // Latitudes outside ±90 stay in the records; their cells saturate.
    const GridCell cell{saturating_floor_i32(*stop.stop_lat / GRID_CELL_DEG),
                        saturating_floor_i32(*stop.stop_lon / GRID_CELL_DEG)};
    derived.spatial_grid[cell].push_back(static_cast<std::uint32_t>(i));
  }
}

// The stops are spread over shards by their id; each shard gathers its
// stops' ways in pathway order and builds a map of its own, side by side, and
// the shards' entries then move into the one map.
void build_pathway_graph(const k2::EntityRecords& records, DerivedData& derived) {
  using Graph = decltype(derived.pathway_graph);
  constexpr std::size_t SHARDS = 64;
  constexpr std::size_t PART = 8192;
  const auto& pathways = records.pathways;
  const std::size_t parts = (pathways.size() + PART - 1) / PART;
  // Per part and shard, each way as pathway number * 2, plus one when it is
  // walked from to_stop_id.
  std::vector<std::array<std::vector<std::uint32_t>, SHARDS>> ways(parts);
  const auto shard_of = [](std::string_view id) { return absl::Hash<std::string_view>{}(id) % SHARDS; };
  tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t k) {
    for (std::size_t i = k * PART; i < std::min(pathways.size(), (k + 1) * PART); ++i) {
      const auto& p = pathways[i];
      if (p.from_stop_id.empty() || p.to_stop_id.empty()) continue;
      const auto n = static_cast<std::uint32_t>(i);
      ways[k][shard_of(p.from_stop_id)].push_back(2 * n);
      if (p.is_bidirectional == 1u) ways[k][shard_of(p.to_stop_id)].push_back(2 * n + 1);
    }
  });
  std::array<Graph, SHARDS> shards;
  tbb::parallel_for(std::size_t{0}, SHARDS, [&](std::size_t s) {
    for (std::size_t k = 0; k < parts; ++k)
      for (const std::uint32_t way : ways[k][s]) {
        const auto& p = pathways[way / 2];
        const bool back = (way & 1u) != 0;
        shards[s][back ? p.to_stop_id : p.from_stop_id].emplace_back(back ? p.from_stop_id : p.to_stop_id, way / 2);
      }
  });
  std::size_t total = derived.pathway_graph.size();
  for (const auto& shard : shards) total += shard.size();
  derived.pathway_graph.reserve(total);
  for (auto& shard : shards)
    for (auto it = shard.begin(); it != shard.end();) {
      const auto next = std::next(it);
      // A stop already in the map keeps its ways first.
      auto placed = derived.pathway_graph.insert(shard.extract(it));
      if (!placed.inserted) {
        auto& into = placed.position->second;
        auto& from = placed.node.mapped();
        into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
      }
      it = next;
    }
}
}  // namespace gtfs_pipeline::k5_derived
