#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"

namespace gtfs_pipeline::k6_analytics {

// SHP_022: stops that lie near two or more separate sections of the shape of
// a trip whose stop_sequence values do not settle the order, one notice per
// stop, in stop_id byte order.
void check_shp022(const k2::EntityRecords& records, const StopTimesIndex& stop_times, const ShapeIndex& shapes,
                  std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

// The number of sections of the shape (points with their cumulative lengths
// `cum` in km, kilometres per degree of longitude `kx`) that pass within 150 m
// of the stop; sections are runs of nearby positions along the shape at most
// 0.5 km apart. `grid` (built over `points`, may be null) only narrows the
// segments visited.
std::size_t shape_sections_near(double lat, double lon, std::span<const LatLon> points, std::span<const double> cum,
                                double kx, const SegmentGrid* grid);

}  // namespace gtfs_pipeline::k6_analytics
