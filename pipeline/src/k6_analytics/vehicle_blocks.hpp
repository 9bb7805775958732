#pragma once
// The trips that share a block_id are run one after the other by one
// vehicle: they should be of one route type and must not overlap in time on a
// day on which both run.
#include <cstdint>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

// Mixed route types in a block, one notice per block.
void check_block_route_types(const k2::EntityRecords& records, std::vector<gtfs_core::notice::Notice>& out,
                             std::uint32_t& counter);

// Overlapping trips of a block. A trip is reported once, as the first trip
// of its first overlapping pair (blocks in block_id order, pairs by their
// positions in trips.txt order): the later pairs of the trip say nothing
// more, so they are never built.
void check_block_overlaps(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                          const StopTimesIndex& stop_times, std::vector<gtfs_core::notice::Notice>& out,
                          std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
