#include "pipeline/src/name_index.hpp"

namespace gtfs_pipeline {

// The tables are not built yet; only the deferral decision is.
gtfs_core::result::NameIndex build_name_index_impl(const k2::EntityRecords& records,
                                                   std::span<const gtfs_core::notice::Notice> /*notices*/,
                                                   bool large_feed) {
  gtfs_core::result::NameIndex index;
  index.map_data_deferred = large_feed || records.shapes.size() > NAME_INDEX_MAX_SHAPE_POINTS;
  return index;
}

}  // namespace gtfs_pipeline
