#pragma once
// Fares v2: products, rider categories, leg and transfer rules, areas and timeframes.
#include <string>
#include <vector>

#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// `files` and `skipped`: the timeframe service check needs the service
// calendars; when neither calendar file is available it is skipped and
// "K4::fares_v2::timeframes" recorded in `skipped`.
void check_fares_v2(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                    std::vector<Notice>& notices, std::uint32_t& counter, const FilesContext& files,
                    std::vector<std::string>& skipped);

}  // namespace gtfs_pipeline::k4_cross_ref
