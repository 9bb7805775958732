#pragma once
// Stops served by zone-priced routes must carry a zone_id.
#include <cstdint>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// JPN_031 once per stop without zone_id that a zone-priced route serves, in
// stop_id order. A route is zone-priced when a priced fare rule names it with
// known zones, or when its agency has priced route-less zone rules and one of
// its trips calls at a stop of those zones. Nothing under profile auto, nor
// when one of the files it reads is unavailable.
void check_jp_fare_zones(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                         const std::vector<std::string>& unavailable_files,
                         std::vector<gtfs_core::notice::Notice>& notices, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k4_cross_ref
