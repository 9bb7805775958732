#pragma once
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/locations.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::k3_entity_graph {

// Identifier indexes over the stage-k2 records.
struct EntityMap {
  absl::flat_hash_set<std::string> location_ids;
  absl::flat_hash_map<std::string, k1_parse::LocationGeometry> locations;
};

struct K3Output {
  std::vector<gtfs_core::notice::Notice> notices;
  EntityMap entity_map;
};

// Stage k3: the entity map, with notices about duplicate primary keys.
K3Output build(const k2::EntityRecords& records);

}  // namespace gtfs_pipeline::k3_entity_graph
