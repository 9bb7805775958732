#include "pipeline/src/k2/levels.hpp"

namespace gtfs_pipeline::k2::levels {

// Not built yet: the file is read into no records.
Validated<LevelRecord> validate_levels(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::levels
