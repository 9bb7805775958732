#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Not built yet: no notices, nothing skipped.
K4Output check_with_files_and_whitespace_roots(const k2::EntityRecords& /*records*/,
                                               const k3_entity_graph::EntityMap& /*entity_map*/,
                                               std::uint32_t /*today*/, const FilesContext& /*files*/,
                                               const k2::WhitespaceRoots& /*whitespace_roots*/) {
  return {};
}

}  // namespace gtfs_pipeline::k4_cross_ref
