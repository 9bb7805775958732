#pragma once
// The stop_times section: the trips, stops, location groups and GeoJSON
// locations that stop_times.txt names must exist (STM_001, STM_002, XFL_024,
// XFL_025); then the tables that later sections read.
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Runs the reference checks, recording the label of a step whose file is
// unavailable in `skipped`, and returns the tables built from the index.
StopTimeTables check_stop_times_references(const k2::EntityRecords& records,
                                           const k3_entity_graph::EntityMap& entity_map, const FilesContext& files,
                                           std::vector<Notice>& notices, std::uint32_t& counter,
                                           std::vector<std::string>& skipped);

// The tables alone. A trip range outside the rows is an internal fault.
StopTimeTables build_stop_time_tables(const k2::stop_times::StopTimesIndex& index);

// stop_id -> stop number of the index; built into `scratch` when the index
// keeps no such map.
const StopNumbers& stop_numbers(const k2::stop_times::StopTimesIndex& index, StopNumbers& scratch);

}  // namespace gtfs_pipeline::k4_cross_ref
