#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k5_derived/calendar_bitmap.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k5_derived {

// Geometry of one shape over its points with coordinates, in
// shape_pt_sequence order.
struct ShapeSegments {
  std::vector<double> segment_km;  // haversine length of each consecutive pair
  double total_km = 0.0;
  // Without any point with coordinates the minima hold the largest finite
  // double and the maxima its negative.
  double min_lat = std::numeric_limits<double>::max();
  double max_lat = -std::numeric_limits<double>::max();
  double min_lon = std::numeric_limits<double>::max();
  double max_lon = -std::numeric_limits<double>::max();
};

// A cell of the stop grid: (floor(lat / cell), floor(lon / cell)).
using GridCell = std::pair<std::int32_t, std::int32_t>;

// The derived tables that stage k6 and the reports read.
struct DerivedData {
  absl::flat_hash_map<std::string, ShapeSegments> shape_segments;
  CalendarTable calendar;  // "K5::calendar_bitmap"
  // Cell -> stop record numbers in file order.
  absl::flat_hash_map<GridCell, std::vector<std::uint32_t>> spatial_grid;
  double grid_cell_deg = 0.0;  // 0.5 once the grid is built
  // stop_id -> (neighbour stop_id, pathway record number) per way it can be walked.
  absl::flat_hash_map<std::string, std::vector<std::pair<std::string, std::uint32_t>>> pathway_graph;
  // fare_id -> the route_ids of its fare rules, repeats kept.
  absl::flat_hash_map<std::string, std::vector<std::string>> fare_routes;
  absl::flat_hash_set<std::string> fare_zones;
};

inline constexpr double GRID_CELL_DEG = 0.5;

// floor(v) as a signed 32-bit integer, saturated at the type's bounds; NaN
// gives 0.
std::int32_t saturating_floor_i32(double v);

// The stage-k5 notice builder: id prefix "k5", file "shapes.txt".
gtfs_core::notice::Notice k5_notice(std::uint32_t& counter, notice_factory::Fields fields);

// Fills the shape geometry and appends the notices of the shape rules ("k5").
void build_shape_geometry(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                          DerivedData& derived, std::vector<gtfs_core::notice::Notice>& notices,
                          std::uint32_t& counter);
void build_calendar_bitmap(const k2::EntityRecords& records, DerivedData& derived);
void build_spatial_index(const k2::EntityRecords& records, DerivedData& derived);
void build_pathway_graph(const k2::EntityRecords& records, DerivedData& derived);
void build_fare_network(const k2::EntityRecords& records, DerivedData& derived);

}  // namespace gtfs_pipeline::k5_derived
