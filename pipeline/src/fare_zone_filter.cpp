#include "pipeline/src/fare_zone_filter.hpp"

namespace gtfs_pipeline::fare_zone_filter {

// Not built yet: comes with the stage-k2 fare records.
void drop_stp033_when_zones_unused(std::vector<gtfs_core::notice::Notice>& /*notices*/,
                                   const k2::EntityRecords& /*records*/) {}

}  // namespace gtfs_pipeline::fare_zone_filter
