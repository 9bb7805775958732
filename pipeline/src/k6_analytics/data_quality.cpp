#include "pipeline/src/k6_analytics/data_quality.hpp"

namespace gtfs_pipeline::k6_analytics {

// Not built yet: finds nothing.
void check_data_quality(const k2::EntityRecords& /*records*/, const CalendarBitmap& /*calendar*/,
                        const gtfs_config::ValidatorConfig& /*config*/, std::uint32_t /*today*/,
                        const FilesContext& /*files*/, std::vector<gtfs_core::notice::Notice>& /*out*/,
                        std::uint32_t& /*counter*/) {}

}  // namespace gtfs_pipeline::k6_analytics
