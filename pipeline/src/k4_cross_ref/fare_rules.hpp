#pragma once
// Fares v1: fare_rules.txt against fares, routes and zones, overlapping fares and zone-pair coverage.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_fare_rules(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                      std::vector<Notice>& notices, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k4_cross_ref
