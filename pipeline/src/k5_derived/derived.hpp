#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k5_derived/calendar_bitmap.hpp"

namespace gtfs_pipeline::k5_derived {

// The derived tables that stage k6 and the reports read.
struct DerivedData {
  CalendarTable calendar;  // "K5::calendar_bitmap"
};

// Fills the shape geometry and appends the notices of the shape rules ("k5").
void build_shape_geometry(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                          DerivedData& derived, std::vector<gtfs_core::notice::Notice>& notices,
                          std::uint32_t& counter);
void build_calendar_bitmap(const k2::EntityRecords& records, DerivedData& derived);
void build_spatial_index(const k2::EntityRecords& records, DerivedData& derived);
void build_pathway_graph(const k2::EntityRecords& records, DerivedData& derived);
void build_fare_network(const k2::EntityRecords& records, DerivedData& derived);

}  // namespace gtfs_pipeline::k5_derived
