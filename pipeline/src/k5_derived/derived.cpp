#include "pipeline/src/k5_derived/derived.hpp"

namespace gtfs_pipeline::k5_derived {

void build_calendar_bitmap(const k2::EntityRecords& records, DerivedData& derived) {
  build_calendar_bitmap(records, derived.calendar);
}

// Not built yet: these tables stay empty.
void build_shape_geometry(const k2::EntityRecords& /*records*/, const k3_entity_graph::EntityMap& /*entity_map*/,
                          DerivedData& /*derived*/, std::vector<gtfs_core::notice::Notice>& /*notices*/,
                          std::uint32_t& /*counter*/) {}
void build_spatial_index(const k2::EntityRecords& /*records*/, DerivedData& /*derived*/) {}
void build_pathway_graph(const k2::EntityRecords& /*records*/, DerivedData& /*derived*/) {}
void build_fare_network(const k2::EntityRecords& /*records*/, DerivedData& /*derived*/) {}

}  // namespace gtfs_pipeline::k5_derived
