#pragma once
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::fare_zone_filter {

// Removes every STP_033 notice (a stop without zone_id) when the feed's
// fares cannot depend on stop zones; keeps the order of the rest.
void drop_stp033_when_zones_unused(std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records);

}  // namespace gtfs_pipeline::fare_zone_filter
