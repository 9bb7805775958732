#pragma once
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/notice_list.hpp"
#include "platform/json/value.hpp"

namespace gtfs_pipeline::k1_parse {

// The outer rings of one locations.geojson feature and their bounding box;
// a point is (longitude, latitude).
struct LocationGeometry {
  std::vector<std::vector<std::pair<double, double>>> polygons;
  double min_lon = std::numeric_limits<double>::max();
  double min_lat = std::numeric_limits<double>::max();
  double max_lon = -std::numeric_limits<double>::max();
  double max_lat = -std::numeric_limits<double>::max();
};

// Checks locations.geojson, appending its notices and filling the feature ids
// and geometries; true when at least one feature yields a polygon.
bool validate_locations_geojson(std::span<const std::uint8_t> bytes, std::string_view file, NoticeList notices,
                                std::uint32_t& counter, absl::flat_hash_set<std::string>& location_ids,
                                absl::flat_hash_map<std::string, LocationGeometry>& locations);

// LOC_010 for feature number `feature` (from 1).
void missing_coordinates(std::string_view file, std::uint64_t feature, NoticeList notices, std::uint32_t& counter);

// Checks the rings of one polygon (closure, topology, size) and appends its
// outer ring, possibly empty, to `geometry`.
void check_polygon_rings(std::string_view file, std::uint64_t feature, std::span<const platform::json::Value> rings,
                         NoticeList notices, std::uint32_t& counter, LocationGeometry& geometry);

}  // namespace gtfs_pipeline::k1_parse
