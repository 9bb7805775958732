#pragma once
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"

namespace gtfs_pipeline {

// Replaces the notices of each aggregated rule by one representative per group.
void aggregate_feed_level_notices(std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records,
                                  const k5_derived::CalendarTable& calendar);

}  // namespace gtfs_pipeline
