#include "pipeline/src/k2/booking_rules.hpp"

namespace gtfs_pipeline::k2::booking_rules {

// Not built yet: the file is read into no records.
Validated<BookingRuleRecord> validate_booking_rules(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::booking_rules
