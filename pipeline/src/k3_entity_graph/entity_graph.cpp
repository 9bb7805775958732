#include "pipeline/src/k3_entity_graph/entity_graph.hpp"

namespace gtfs_pipeline::k3_entity_graph {

// Not built yet: an empty map and no notices.
K3Output build(const k2::EntityRecords& /*records*/) { return {}; }

}  // namespace gtfs_pipeline::k3_entity_graph
