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

namespace gtfs_pipeline::k2::fare_transfer_rules {

using platform::SmallStr;

// Texts keep the raw cell when it is not blank.
struct FareTransferRuleRecord {
  std::optional<std::string> from_leg_group_id;
  std::optional<std::string> to_leg_group_id;
  std::optional<std::int32_t> transfer_count;        // -1 (unlimited) or above 0 only
  std::optional<std::uint32_t> duration_limit;       // a parsed 0 is kept
  std::optional<std::uint32_t> duration_limit_type;  // any parsed value, also one outside 0..3
  std::optional<std::uint32_t> fare_transfer_type;   // any parsed value, also one outside 0..2
  std::optional<std::string> fare_product_id;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Checks fare_transfer_rules.txt row by row and across rows.
Validated<FareTransferRuleRecord> validate_fare_transfer_rules(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::fare_transfer_rules
