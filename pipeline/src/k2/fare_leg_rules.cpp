#include "pipeline/src/k2/fare_leg_rules.hpp"

namespace gtfs_pipeline::k2::fare_leg_rules {

// Not built yet: the file is read into no records.
Validated<FareLegRuleRecord> validate_fare_leg_rules(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::fare_leg_rules
