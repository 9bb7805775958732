#include "pipeline/src/k2/pathways.hpp"

namespace gtfs_pipeline::k2::pathways {

// Not built yet: the file is read into no records.
Validated<PathwayRecord> validate_pathways(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::pathways
