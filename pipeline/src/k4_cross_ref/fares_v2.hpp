#pragma once
// Fares v2: products, rider categories, leg and transfer rules, areas and timeframes.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_fares_v2(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                    std::vector<Notice>& notices, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k4_cross_ref
