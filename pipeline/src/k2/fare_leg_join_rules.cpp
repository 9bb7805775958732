#include "pipeline/src/k2/fare_leg_join_rules.hpp"

namespace gtfs_pipeline::k2::fare_leg_join_rules {

// Not built yet: the file is read into no records.
std::vector<FareLegJoinRuleRecord> parse_fare_leg_join_rules(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::fare_leg_join_rules
