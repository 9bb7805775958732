#include "pipeline/src/k2/timeframes.hpp"

namespace gtfs_pipeline::k2::timeframes {

// Not built yet: the file is read into no records.
Validated<TimeframeRecord> validate_timeframes(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::timeframes
