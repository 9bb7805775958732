#pragma once
// Fares v1: the origin-destination zone pairs that trips connect and no priced rule covers.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// At most one feed-level FRL_009. Runs only on feeds priced by origin and
// destination zones; feeds priced per route, by a catch-all rule or by
// contains_id are left alone.
void check_fare_origin_destination_coverage(const k2::EntityRecords& records,
                                            const k3_entity_graph::EntityMap& entity_map, std::vector<Notice>& notices,
                                            std::uint32_t& counter);

}  // namespace gtfs_pipeline::k4_cross_ref
