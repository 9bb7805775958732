#include "pipeline/src/aggregation.hpp"

namespace gtfs_pipeline {

// Not built yet: the list stays as it is.
void aggregate_feed_level_notices(std::vector<gtfs_core::notice::Notice>& /*notices*/,
                                  const k2::EntityRecords& /*records*/, const k5_derived::CalendarTable& /*calendar*/) {
}

}  // namespace gtfs_pipeline
