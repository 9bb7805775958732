#pragma once
// Cross-file consistency: trips that cannot run, pathway endpoints, empty identifiers, usage of shapes,
// services and routes, translation and attribution targets, identifier clashes.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_xfl(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
               std::vector<Notice>& notices, std::uint32_t& counter, const TextSet& stop_time_trip_ids,
               const absl::flat_hash_map<std::string_view, std::uint32_t>& stop_time_row_counts);

}  // namespace gtfs_pipeline::k4_cross_ref
