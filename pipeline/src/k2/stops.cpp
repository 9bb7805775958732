#include "pipeline/src/k2/stops.hpp"

namespace gtfs_pipeline::k2::stops {

// Not built yet: the file is read into no records.
Validated<StopRecord> validate_stops(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::stops
