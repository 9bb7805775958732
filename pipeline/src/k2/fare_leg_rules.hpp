#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::fare_leg_rules {

using platform::SmallStr;

struct FareLegRuleRecord {
  std::uint64_t line = 0;
};

// Checks fare_leg_rules.txt row by row and across rows.
Validated<FareLegRuleRecord> validate_fare_leg_rules(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::fare_leg_rules
