#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::fare_leg_rules {

using platform::SmallStr;

// The optional texts keep the raw cell when it is not blank; fare_product_id
// keeps the raw cell whatever it holds.
struct FareLegRuleRecord {
  std::optional<std::string> leg_group_id;
  std::optional<std::string> network_id;
  std::optional<std::string> from_area_id;
  std::optional<std::string> to_area_id;
  std::optional<std::string> from_timeframe_group_id;
  std::optional<std::string> to_timeframe_group_id;
  std::string fare_product_id;  // empty when the column is missing
  std::optional<std::uint32_t> rule_priority;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Checks fare_leg_rules.txt row by row and across rows.
Validated<FareLegRuleRecord> validate_fare_leg_rules(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::fare_leg_rules
