#include "pipeline/src/k4_cross_ref/gtfs_jp.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: finds nothing.
void check_gtfs_jp(const k2::EntityRecords& /*records*/, const k3_entity_graph::EntityMap& /*entity_map*/,
                   std::vector<Notice>& /*notices*/, std::uint32_t& /*counter*/, const FilesContext& /*files*/) {}

}  // namespace gtfs_pipeline::k4_cross_ref
