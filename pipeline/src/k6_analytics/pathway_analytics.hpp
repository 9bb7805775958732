#pragma once
#include <cstdint>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"

namespace gtfs_pipeline::k6_analytics {

// Station pathway reachability over the derived pathway graph.
// Appends its notices to `out`, numbered with the task's `counter`.
void check_pathway_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                             std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
