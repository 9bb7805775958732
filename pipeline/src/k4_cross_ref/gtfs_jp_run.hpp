#pragma once
// What every GTFS-JP check of one run reads, fixed before the first check.
#include <cstdint>
#include <string_view>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/support/recovery.hpp"

namespace gtfs_pipeline::k4_cross_ref {

using JpProfile = gtfs_config::GtfsJpProfile;

struct JpRun {
  const k2::EntityRecords& records;
  const k3_entity_graph::EntityMap& entity_map;
  const FilesContext& files;
  JpProfile profile;
  std::string_view profile_name;      // "auto", "v3" or "v4"
  std::string_view requirement_word;  // "beklenen", "zorunlu" or "önerilen"
  bool pattern_jp;                    // pattern_jp.txt was read or is in the archive
  std::vector<gtfs_core::notice::Notice>& notices;
  std::uint32_t& counter;

  bool explicit_profile() const { return profile != JpProfile::Auto; }
};

}  // namespace gtfs_pipeline::k4_cross_ref
