#include "pipeline/src/k2/agency.hpp"

namespace gtfs_pipeline::k2::agency {

// Not built yet: the file is read into no records.
Validated<AgencyRecord> validate_agency(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::agency
