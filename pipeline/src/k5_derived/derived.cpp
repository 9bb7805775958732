#include "pipeline/src/k5_derived/derived.hpp"

#include <cmath>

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

void build_pathway_graph(const k2::EntityRecords& records, DerivedData& derived) {
  for (std::size_t i = 0; i < records.pathways.size(); ++i) {
    const auto& p = records.pathways[i];
    if (p.from_stop_id.empty() || p.to_stop_id.empty()) continue;
    const auto n = static_cast<std::uint32_t>(i);
    derived.pathway_graph[p.from_stop_id].emplace_back(p.to_stop_id, n);
    if (p.is_bidirectional == 1u) derived.pathway_graph[p.to_stop_id].emplace_back(p.from_stop_id, n);
  }
}
}  // namespace gtfs_pipeline::k5_derived
