#include "pipeline/src/k2/fare_transfer_rules.hpp"

namespace gtfs_pipeline::k2::fare_transfer_rules {

// Not built yet: the file is read into no records.
Validated<FareTransferRuleRecord> validate_fare_transfer_rules(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::fare_transfer_rules
