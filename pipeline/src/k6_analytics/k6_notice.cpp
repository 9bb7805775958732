/*
 * Forwards to the shared notice factory with the stage name and id prefix fixed, moving the fields
 * along.
 */
#include "pipeline/src/k6_analytics/k6_notice.hpp"

#include <utility>

#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k6_analytics {

gtfs_core::notice::Notice k6_notice(std::uint32_t& counter, notice_factory::Fields fields) {
  return notice_factory::build("K6", "k6", counter, std::move(fields));
}

}  // namespace gtfs_pipeline::k6_analytics
