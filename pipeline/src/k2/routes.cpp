#include "pipeline/src/k2/routes.hpp"

namespace gtfs_pipeline::k2::routes {

// Not built yet: the file is read into no records.
Validated<RouteRecord> validate_routes(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::routes
