#include "pipeline/src/k6_analytics/analytics.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: no notices, nothing skipped.
K6Output analyze_with_files(const k2::EntityRecords& /*records*/, const k5_derived::DerivedData& /*derived*/,
                            const gtfs_config::ValidatorConfig& /*settings*/, std::uint32_t /*today*/,
                            const FilesContext& /*files*/) {
  return {};
}

}  // namespace gtfs_pipeline::k6_analytics
