#pragma once
// Geometry shared by the shape families: the haversine distance and a grid
// over one shape's segments that answers which segments can lie near a
// position, so that nearest-segment searches visit a few segments instead of
// all of them while finding exactly what a walk over every segment finds.
#include <cstdint>
#include <span>
#include <vector>

#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

inline constexpr double DEG_TO_RAD = 0.017453292519943295;

// Haversine distance in kilometres on a sphere of diameter 12742 km.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

// Segment i joins points i and i+1 of a polyline. A segment is registered in
// every cell that its bounding box (in degrees) meets; a query returns every
// segment whose bounding box can meet the query box, so a search that keeps
// the first strictly smaller value over the candidates in ascending index
// order gives the same answer as the walk over all segments whenever the
// winner lies inside the box.
class SegmentGrid {
 public:
  // Polylines of fewer segments are cheaper to walk in full.
  static constexpr std::size_t MIN_SEGMENTS = 32;

  explicit SegmentGrid(std::span<const LatLon> points);

  // False when the points' extent is not finite: callers walk every segment.
  bool usable() const { return usable_; }

  // Fills `out` with the indexes of the segments whose bounding box may meet
  // [lat0, lat1] x [lon0, lon1], ascending and distinct, and returns true. A
  // box that is not finite or covers most of the grid returns false (walk
  // every segment instead); `out` is then unspecified.
  bool candidates(double lat0, double lat1, double lon0, double lon1, std::vector<std::uint32_t>& out) const;

 private:
  std::uint32_t cell_x(double lon) const;
  std::uint32_t cell_y(double lat) const;

  bool usable_ = false;
  double min_lat_ = 0, max_lat_ = 0, min_lon_ = 0, max_lon_ = 0;
  double cell_lat_ = 0, cell_lon_ = 0;
  std::uint32_t nx_ = 1, ny_ = 1;
  std::vector<std::uint32_t> cell_start_;  // CSR offsets into cell_items_, nx * ny + 1
  std::vector<std::uint32_t> cell_items_;  // segment indexes, ascending within a cell
  std::vector<std::uint32_t> long_items_;  // segments spanning many cells, always candidates
};

}  // namespace gtfs_pipeline::k6_analytics
