#pragma once
#include <span>

#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline {

// More shape points than this defer the map geometry.
inline constexpr std::size_t NAME_INDEX_MAX_SHAPE_POINTS = 800'000;

// Lookup tables from identifiers to names and map geometry. With
// `large_feed` the trip- and shape-keyed tables keep only what the notices
// reference (plus up to four shapes per referenced route) and the shape
// geometry is deferred; stops and routes are always complete.
gtfs_core::result::NameIndex build_name_index_impl(const k2::EntityRecords& records,
                                                   std::span<const gtfs_core::notice::Notice> notices, bool large_feed);

}  // namespace gtfs_pipeline
