#include "pipeline/src/k4_cross_ref/fares_v2.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_fares_v2(const k2::EntityRecords& /*records*/, const k3_entity_graph::EntityMap& /*entity_map*/,
                    std::vector<Notice>& /*notices*/, std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
