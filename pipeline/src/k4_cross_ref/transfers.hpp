#pragma once
// transfers.txt against stops, trips, routes and stop_times, and its rows against each other.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_transfers(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                     std::vector<Notice>& notices, std::uint32_t& counter, const StopTimeTrips& stop_time_trips,
                     const k2::stop_times::StopTimesIndex& stop_times, const StopNumbers& stop_numbers);

}  // namespace gtfs_pipeline::k4_cross_ref
