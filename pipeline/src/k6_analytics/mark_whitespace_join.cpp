/*
 * Stores a file name on a notice as a detail, under the key whitespace_join_file.
 */
#include "pipeline/src/k6_analytics/mark_whitespace_join.hpp"

#include <string>

namespace gtfs_pipeline::k6_analytics {

void mark_whitespace_join(gtfs_core::notice::Notice& notice, std::string_view file) {
  notice.set_detail("whitespace_join_file", std::string(file));
}

}  // namespace gtfs_pipeline::k6_analytics
