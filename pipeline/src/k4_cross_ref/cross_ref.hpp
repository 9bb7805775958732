#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/recovery.hpp"
#include "pipeline/src/whitespace_suppression.hpp"

namespace gtfs_pipeline::k4_cross_ref {

struct K4Output {
  std::vector<gtfs_core::notice::Notice> notices;
  std::vector<std::string> skipped_checks;  // "K4::" and a section name
  whitespace_suppression::WhitespaceSuppressions whitespace_suppressions;
};

// Stage k4: references between files. Never fails.
K4Output check_with_files_and_whitespace_roots(const k2::EntityRecords& records,
                                               const k3_entity_graph::EntityMap& entity_map, std::uint32_t today,
                                               const FilesContext& files, const k2::WhitespaceRoots& whitespace_roots);

}  // namespace gtfs_pipeline::k4_cross_ref
