#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/enums.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/locations.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k3_entity_graph {

// Position of a record in its EntityRecords list.
using Row = std::uint32_t;
// Keys borrow the record texts: the records outlive the map and are not
// changed while it exists.
using IdIndex = absl::flat_hash_map<std::string_view, Row>;
using IdSet = absl::flat_hash_set<std::string_view>;

// Identifier indexes over the stage-k2 records; an index maps a key to the
// first record that carries it.
struct EntityMap {
  IdIndex agency_by_id;
  IdIndex stop_by_id;
  IdIndex route_by_id;
  IdIndex trip_by_id;
  IdSet service_ids;
  // shape_id -> rows of its points, by shape_pt_sequence (file order on ties).
  absl::flat_hash_map<std::string_view, std::vector<Row>> shape_points;
  IdIndex pathway_by_id;
  IdIndex level_by_id;
  IdIndex fare_by_id;
  IdSet zone_ids;
  IdIndex area_by_id;
  IdSet network_ids;
  IdSet rider_category_ids;
  IdIndex fare_media_by_id;
  IdIndex fare_product_by_id;
  IdSet leg_group_ids;
  IdSet timeframe_group_ids;
  IdSet location_group_ids;
  // Filled by the driver from stage k1 after `build`.
  absl::flat_hash_set<std::string> geojson_location_ids;
  absl::flat_hash_map<std::string, k1_parse::LocationGeometry> locations;
};

struct K3Output {
  std::vector<gtfs_core::notice::Notice> notices;
  EntityMap entity_map;
};

// Stage k3: the entity map, with one notice per repeated primary key.
K3Output build(const k2::EntityRecords& records);

// Groups the shape points of `records` into `entity_map.shape_points`.
void build_shapes(const k2::EntityRecords& records, EntityMap& entity_map);

// The stage-k3 notice builder: id prefix "k3", expected value "unique".
gtfs_core::notice::Notice make_notice(std::uint32_t& counter, notice_factory::Fields fields);

}  // namespace gtfs_pipeline::k3_entity_graph
