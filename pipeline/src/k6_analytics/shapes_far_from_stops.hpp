#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"

namespace gtfs_pipeline::k6_analytics {

// SHP_012: shapes that pass farther than the limit from stops of their trips,
// one notice per shape in shape_id byte order.
void check_shp012(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                  const StopTimesIndex& stop_times, const ShapeIndex& shapes, const RailIndex& rail,
                  std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

// The distance in metres of a stop from a shape, as SHP_012 measures it:
// the distance to the shape's box when the stop lies clearly outside it
// (margin `limit_m`), otherwise to the nearest segment in a plane centred
// on the stop.
double stop_shape_distance_m(double lat, double lon, std::span<const LatLon> points, const Bbox* bbox, double limit_m);

// Whether stop_shape_distance_m(...) > limit_m, visiting only the segments
// that `grid` (built over `points`, may be null) offers near the stop.
bool stop_far_from_shape(double lat, double lon, std::span<const LatLon> points, const Bbox* bbox, double limit_m,
                         const SegmentGrid* grid);

}  // namespace gtfs_pipeline::k6_analytics
