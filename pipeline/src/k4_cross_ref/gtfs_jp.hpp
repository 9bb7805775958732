#pragma once
// The GTFS-JP profile checks; they decide themselves whether the feed is a GTFS-JP feed.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_gtfs_jp(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                   std::vector<Notice>& notices, std::uint32_t& counter, const FilesContext& files);

}  // namespace gtfs_pipeline::k4_cross_ref
